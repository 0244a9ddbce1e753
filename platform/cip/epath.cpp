/*
 * Builds the byte paths that address objects, tags and routes, and refuses names or numbers that
 * have no encoding. A tag name is parsed in a single pass from left to right that writes each
 * segment as soon as it is recognised; a bad character further on throws and the partial path is
 * lost with its local writer. Logical numbers and array indices take the narrowest form that holds
 * them. Segments end on an even byte, so finished ones can simply be joined.
 */
#include "platform/cip/epath.h"

#include "core/base/errors.h"
#include "platform/cip/byte_io.h"

namespace orva::cip {

namespace {

// Looks at the total size written so far, so it is right only while the segments before the
// current one have an even length.
void pad_even(ByteWriter& w) {
    if (w.size() % 2) w.u8(0);
}

[[noreturn]] void bad_tag(std::string_view name) {
    throw InvalidValueError("Nombre de TAG inválido: '" + std::string(name) + "'");
}

// Compares ASCII ranges directly, so the locale has no influence and the bytes of accented letters
// are refused.
bool ident_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

// Index 5 gives 28 05, and index 300 gives 29 00 2C 01. The zero after the wider type bytes keeps
// the number on a word boundary.
void element_segment(ByteWriter& w, std::uint32_t index) {
    if (index <= 0xFF) {
        w.u8(0x28);
        w.u8(static_cast<std::uint8_t>(index));
    } else if (index <= 0xFFFF) {
        w.u8(0x29);
        w.u8(0);
        w.u16(static_cast<std::uint16_t>(index));
    } else {
        w.u8(0x2A);
        w.u8(0);
        w.u32(index);
    }
}

}  // namespace

// Port 1 to slot 0 gives 01 00. Port 20 to slot 3 gives 0F 14 00 03, with the port number moved to
// its own 16 bits.
std::string encode_port_segment(const RouteHop& hop) {
    if (hop.port < 1 || hop.port > 0xFFFF)
        throw InvalidValueError("Puerto de ruta inválido: " + std::to_string(hop.port));
    std::string link;
    if (hop.link_is_address) {
        link = hop.address;
        // The length is sent in one byte, hence the limit of 255.
        if (link.empty() || link.size() > 0xFF)
            throw InvalidValueError("Dirección de ruta inválida: '" + hop.address + "'");
    } else {
        if (hop.slot > 0xFF)
            throw InvalidValueError("Slot de ruta inválido: " + std::to_string(hop.slot));
        link.push_back(static_cast<char>(hop.slot));
    }
    // An address of a single character still takes the extended form, so its length is sent and it
    // cannot be read as a slot number.
    const bool extended = link.size() > 1 || hop.link_is_address;
    ByteWriter w;
    // 15 is the mark for a 16-bit port number, so port 15 itself must use that long form.
    std::uint8_t first = hop.port < 15 ? static_cast<std::uint8_t>(hop.port) : 0x0F;
    if (extended) first |= 0x10;
    w.u8(first);
    if (extended) w.u8(static_cast<std::uint8_t>(link.size()));
    if (hop.port >= 15) w.u16(static_cast<std::uint16_t>(hop.port));
    w.bytes(link);
    pad_even(w);
    return w.take();
}

std::string encode_route_path(const std::vector<RouteHop>& hops) {
    std::string out;
    for (const auto& hop : hops) out += encode_port_segment(hop);
    return out;
}

std::string logical_path(std::uint16_t class_id, std::uint32_t instance,
                         std::optional<std::uint8_t> attribute) {
    ByteWriter w;
    if (class_id <= 0xFF) {
        w.u8(0x20);
        w.u8(static_cast<std::uint8_t>(class_id));
    } else {
        w.u8(0x21);
        w.u8(0);
        w.u16(class_id);
    }
    if (instance <= 0xFF) {
        w.u8(0x24);
        w.u8(static_cast<std::uint8_t>(instance));
    } else if (instance <= 0xFFFF) {
        w.u8(0x25);
        w.u8(0);
        w.u16(static_cast<std::uint16_t>(instance));
    } else {
        w.u8(0x26);
        w.u8(0);
        w.u32(instance);
    }
    if (attribute) {
        w.u8(0x30);
        w.u8(*attribute);
    }
    return w.take();
}

// "Motor[3].Speed" becomes 91 05 "Motor" 00, 28 03, 91 05 "Speed" 00; the zeros pad the odd names.
std::string encode_tag_path(std::string_view tag_name) {
    ByteWriter w;
    const std::string_view name = tag_name;
    std::size_t i = 0;
    const std::size_t n = name.size();
    if (n == 0) bad_tag(tag_name);
    bool first = true;
    while (true) {
        // One member: identifier, or "Program:Identifier" as the first member.
        const std::size_t start = i;
        // Also catches an empty member, as in "A..B" or a name that ends in a dot.
        if (i >= n || !ident_start(name[i])) bad_tag(tag_name);
        while (i < n && ident_char(name[i])) ++i;
        // A colon is accepted only in the first member and only after "Program" in this exact
        // case. Since start does not move, "Program:Main" goes out as one symbol of 12 bytes.
        if (first && i < n && name[i] == ':') {
            if (name.substr(start, i - start) != "Program") bad_tag(tag_name);
            ++i;
            if (i >= n || !ident_start(name[i])) bad_tag(tag_name);
            while (i < n && ident_char(name[i])) ++i;
        }
        const std::string_view symbol = name.substr(start, i - start);
        if (symbol.size() > kMaxSymbolLength) bad_tag(tag_name);
        w.u8(0x91);
        w.u8(static_cast<std::uint8_t>(symbol.size()));
        w.bytes(symbol);
        pad_even(w);
        first = false;
        if (i < n && name[i] == '[') {
            ++i;
            std::size_t dims = 0;
            while (true) {
                std::uint64_t index = 0;
                const std::size_t digits_start = i;
                while (i < n && name[i] >= '0' && name[i] <= '9') {
                    index = index * 10 + static_cast<std::uint64_t>(name[i] - '0');
                    // Checking after each digit keeps the 64-bit sum from overflowing, however
                    // many digits follow.
                    if (index > 0xFFFFFFFFull) bad_tag(tag_name);
                    ++i;
                }
                // No digit was read: this refuses "[]", "[1,]", a minus sign and blanks.
                if (i == digits_start) bad_tag(tag_name);
                if (++dims > kMaxArrayDimensions) bad_tag(tag_name);
                element_segment(w, static_cast<std::uint32_t>(index));
                if (i < n && name[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < n && name[i] == ']') {
                    ++i;
                    break;
                }
                bad_tag(tag_name);
            }
        }
        if (i == n) break;
        // After an index list only a dot may follow, so "A[1][2]" is refused; several indices must
        // be written "A[1,2]".
        if (name[i] != '.') bad_tag(tag_name);
        ++i;
    }
    return w.take();
}

}  // namespace orva::cip
