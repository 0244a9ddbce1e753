/*
 * Walks UTF-8 text one sequence at a time to validate, repair, measure and cut it.
 * sequence_length() decides what is well formed, and the public functions that read text step by
 * its result. Where it reports 0, the repair skips a whole malformed part through bad_length(),
 * while the counting and cutting functions step one byte. The functions keep no state, and the
 * cuts fall on sequence boundaries in valid text.
 */
#include "core/base/utf8.h"

#include <cstdint>
#include <cstring>

namespace orva {

namespace {

// Length of the well-formed sequence at `i`, or 0 when the bytes there are malformed.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    // Bytes are compared as unsigned, since plain char may be signed and would make bytes from
    // 0x80 up negative. The index must be inside the text.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    // Leads C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF, so
    // they fall through to 0.
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) { n = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) n = 3;
    else if (c == 0xED) { n = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) n = 3;
    else if (c == 0xF0) { n = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else if (c == 0xF4) { n = 4; hi = 0x8F; }
    else return 0;
    if (i + n > s.size()) return 0;
    // The narrowed second-byte range does the finer checks: E0 80 80 is overlong, ED A0 80 is a
    // surrogate and F4 90 80 80 lies beyond U+10FFFF, and all three fail here.
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    return n;
}

// Bytes of the maximal malformed part at `i` (at least 1): a valid lead byte with the
// continuation bytes that still fit it, else the single byte.
std::size_t bad_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) { n = 3; lo = 0xA0; }
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) n = 3;
    else if (c == 0xED) { n = 3; hi = 0x9F; }
    else if (c == 0xF0) { n = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else if (c == 0xF4) { n = 4; hi = 0x8F; }
    if (n == 0) return 1;
    std::size_t k = i + 1;
    // In E2 82 41 the first two bytes form one bad part and the "A" survives. In ED A0 80 the
    // second byte is out of range, so the lead stands alone and the next two bytes are bad parts
    // of their own.
    if (k < s.size() && b(k) >= lo && b(k) <= hi) {
        ++k;
        while (k < s.size() && k - i < n && (b(k) & 0xC0) == 0x80) ++k;
    }
    return k - i;
}

}  // namespace

// Puts the low six bits in each continuation byte and the rest in the lead byte: U+20AC becomes E2
// 82 AC. The value is not checked here.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // ASCII runs 32, then eight bytes at a time.
        while (i + 32 <= text.size()) {
            std::uint64_t words[4];
            std::memcpy(words, text.data() + i, 32);
            // A set top bit in any byte marks non-ASCII, whatever the byte order of the machine.
            // memcpy allows the load from an unaligned position.
            if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) break;
            i += 32;
        }
        while (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        // The block loops can end exactly at the end of the text, where sequence_length() would
        // read past it.
        if (i == text.size()) break;
        const std::size_t n = sequence_length(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequence_length(text, i);
        if (n > 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            // U+FFFD takes three bytes and may replace a single one, so the result can be longer
            // than the input.
            out += "\xEF\xBF\xBD";
            i += bad_length(text, i);
        }
    }
    return out;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        const std::size_t n = sequence_length(text, i);
        // A malformed byte still advances by one, or the loop would not end. The cut-off pair E2
        // 82 thus counts as two here, though to_valid_utf8() replaces it with one character.
        i += n == 0 ? 1 : n;
    }
    return count;
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < count && i < text.size(); ++k) {
        const std::size_t n = sequence_length(text, i);
        i += n == 0 ? 1 : n;
    }
    return std::string(text.substr(0, i));
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequence_length(text, i);
        // Four-byte sequences are the code points above U+FFFF, which need a surrogate pair in
        // UTF-16.
        units += n == 4 ? 2 : 1;
        i += n == 0 ? 1 : n;
    }
    return units;
}

std::string utf16_prefix(std::string_view text, std::size_t units) {
    std::size_t i = 0, used = 0;
    while (i < text.size()) {
        const std::size_t n = sequence_length(text, i);
        const std::size_t u = n == 4 ? 2 : 1;
        // Stops rather than splitting a pair: with units 2, "a" followed by a four-byte character
        // yields just "a".
        if (used + u > units) break;
        used += u;
        i += n == 0 ? 1 : n;
    }
    return std::string(text.substr(0, i));
}

}  // namespace orva
