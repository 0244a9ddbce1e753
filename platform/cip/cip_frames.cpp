/*
 * Encodes and decodes the nested layers of an EtherNet/IP exchange without doing any I/O. A tag,
 * symbol or identity request becomes a Message Router request, which may be packed with others or
 * wrapped in an Unconnected Send, and then goes into a SendRRData frame. Replies are peeled in the
 * opposite order, each decoder handing its remaining bytes to the next. The functions share no
 * state; malformed input surfaces as ProtocolError, and paths that cannot be encoded as
 * InvalidValueError.
 */
#include "platform/cip/cip_frames.h"

#include <cmath>

#include "core/base/errors.h"
#include "platform/cip/byte_io.h"
#include "platform/cip/cip_status.h"
#include "platform/cip/epath.h"

namespace orva::cip {

std::string encode_encap(std::uint16_t cmd, std::uint32_t session, std::uint64_t context,
                         std::string_view data) {
    ByteWriter w;
    w.u16(cmd);
    // Counts only the data, not the 24 header bytes, so a receiver reads the header first and then
    // exactly this many bytes.
    w.u16(static_cast<std::uint16_t>(data.size()));
    w.u32(session);
    w.u32(0);
    w.u64(context);
    w.u32(0);
    w.bytes(data);
    return w.take();
}

EncapHeader decode_encap_header(std::string_view bytes) {
    ByteReader r(bytes);
    EncapHeader h;
    h.command = r.u16();
    h.length = r.u16();
    h.session = r.u32();
    h.status = r.u32();
    h.context = r.u64();
    h.options = r.u32();
    // Checked here so that a caller can reject the frame before reading its body: 4096 is
    // accepted, 4097 throws.
    if (h.length > kMaxEncapLength)
        throw ProtocolError("Trama EtherNet/IP demasiado larga: " + std::to_string(h.length) +
                            " bytes.");
    return h;
}

std::string encode_register_session(std::uint64_t context) {
    ByteWriter w;
    w.u16(1);  // protocol version
    w.u16(0);  // option flags
    return encode_encap(command::REGISTER_SESSION, 0, context, w.str());
}

std::string encode_unregister_session(std::uint32_t session) {
    return encode_encap(command::UNREGISTER_SESSION, session, 0, {});
}

std::string encode_send_rr_data(std::uint32_t session, std::uint64_t context,
                                std::string_view mr_request) {
    ByteWriter w;
    w.u32(0);  // interface handle: CIP
    w.u16(0);  // time-out: the Unconnected Send carries its own
    // Item count: the empty address item and the data item that follow.
    w.u16(2);
    w.u16(cpf::NULL_ADDRESS);
    w.u16(0);
    w.u16(cpf::UNCONNECTED_DATA);
    w.u16(static_cast<std::uint16_t>(mr_request.size()));
    w.bytes(mr_request);
    return encode_encap(command::SEND_RR_DATA, session, context, w.str());
}

std::string decode_send_rr_data(std::string_view data) {
    ByteReader r(data);
    r.u32();  // interface handle
    r.u16();  // time-out
    const std::uint16_t count = r.u16();
    std::string_view payload;
    bool found = false;
    // Items of other types are stepped over by their length, and the first data item wins. The
    // loop goes on after a match, so a truncated later item still raises ProtocolError.
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint16_t type = r.u16();
        const std::uint16_t length = r.u16();
        const std::string_view item = r.bytes(length);
        if (type == cpf::UNCONNECTED_DATA && !found) {
            payload = item;
            found = true;
        }
    }
    if (!found) throw ProtocolError("Respuesta EtherNet/IP sin datos no conectados.");
    return std::string(payload);
}

std::string encode_mr_request(std::uint8_t svc, std::string_view path, std::string_view data) {
    // The size field is one byte counting 16-bit words, so an odd path, or one above 510 bytes,
    // has no valid encoding.
    if (path.size() % 2 || path.size() / 2 > 0xFF)
        throw InvalidValueError("Ruta CIP de longitud inválida.");
    ByteWriter w;
    w.u8(svc);
    w.u8(static_cast<std::uint8_t>(path.size() / 2));
    w.bytes(path);
    w.bytes(data);
    return w.take();
}

std::string MrReply::status() const { return status_text(general, extended); }

MrReply decode_mr_reply(std::string_view bytes) {
    ByteReader r(bytes);
    MrReply m;
    m.service = r.u8();
    // A reply repeats the request's service with the top bit set, as 0xCC for Read Tag 0x4C;
    // without that bit these bytes are not a reply.
    if (!(m.service & service::REPLY)) throw ProtocolError("Respuesta CIP sin indicador de respuesta.");
    r.u8();
    m.general = r.u8();
    const std::uint8_t ext_words = r.u8();
    // The size is in words, not bytes; reading all of them leaves the reader at the start of the
    // service data.
    for (std::uint8_t i = 0; i < ext_words; ++i) m.extended.push_back(r.u16());
    m.data = std::string(r.rest());
    return m;
}

std::pair<std::uint8_t, std::uint8_t> timeout_ticks(double timeout_ms) {
    // The negated test also catches NaN, which a plain "<= 0" would let through.
    if (!(timeout_ms > 0)) timeout_ms = 1;
    // The smallest tick whose count fits in a byte gives the finest rounding. For 5000 ms, tick 4
    // needs 313 ticks, too many, while tick 5 needs 157, so the result is (5, 157), or 5024 ms.
    for (std::uint8_t tick = 0; tick <= 15; ++tick) {
        const double per_tick = std::ldexp(1.0, tick);
        const double ticks = std::ceil(timeout_ms / per_tick);
        if (ticks <= 255) return {tick, static_cast<std::uint8_t>(std::max(1.0, ticks))};
    }
    // Longer times are capped at 255 ticks of 32768 ms, about 139 minutes.
    return {15, 255};
}

std::string encode_unconnected_send(std::string_view embedded, std::string_view route_path,
                                    double timeout_ms) {
    if (route_path.size() % 2 || route_path.size() / 2 > 0xFF)
        throw InvalidValueError("Ruta CIP de longitud inválida.");
    const auto [tick, ticks] = timeout_ticks(timeout_ms);
    ByteWriter w;
    w.u8(tick);
    w.u8(ticks);
    w.u16(static_cast<std::uint16_t>(embedded.size()));
    w.bytes(embedded);
    // The pad keeps the route size on an even offset and is not included in the embedded size
    // written above.
    if (embedded.size() % 2) w.u8(0);
    w.u8(static_cast<std::uint8_t>(route_path.size() / 2));
    w.u8(0);
    w.bytes(route_path);
    return encode_mr_request(service::UNCONNECTED_SEND,
                             logical_path(object_class::CONNECTION_MANAGER, 1), w.str());
}

std::size_t multiple_service_size(const std::vector<std::size_t>& sizes) {
    std::size_t total = 2 + 4;  // service, path size, path 20 02 24 01
    // The count field plus one offset per request. Requests of 10 and 12 bytes give 6 + 6 + 22 =
    // 34.
    total += 2 + 2 * sizes.size();
    for (std::size_t s : sizes) total += s;
    return total;
}

std::string encode_multiple_service(const std::vector<std::string>& requests) {
    ByteWriter w;
    w.u16(static_cast<std::uint16_t>(requests.size()));
    // Offsets start at the count field, so the first request follows the table: with two requests
    // it is at 6, and if it has 10 bytes the second is at 16.
    std::size_t offset = 2 + 2 * requests.size();
    for (const auto& req : requests) {
        w.u16(static_cast<std::uint16_t>(offset));
        offset += req.size();
    }
    for (const auto& req : requests) w.bytes(req);
    return encode_mr_request(service::MULTIPLE_SERVICE_PACKET,
                             logical_path(object_class::MESSAGE_ROUTER, 1), w.str());
}

std::vector<MrReply> decode_multiple_service(std::string_view data) {
    ByteReader r(data);
    const std::uint16_t count = r.u16();
    // Each offset takes two bytes, so a count the data cannot hold is refused before anything is
    // reserved for it.
    if (static_cast<std::size_t>(count) * 2 > r.remaining())
        throw ProtocolError("Respuesta múltiple CIP truncada.");
    std::vector<std::size_t> offsets;
    offsets.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) offsets.push_back(r.u16());
    const std::size_t table_end = 2 + 2 * static_cast<std::size_t>(count);
    std::vector<MrReply> out;
    out.reserve(count);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        // A reply carries no length of its own: it ends where the next one begins, and the last
        // ends with the data. Offsets must therefore lie past the table and never decrease. Two
        // equal offsets give an empty slice, which decode_mr_reply rejects.
        const std::size_t begin = offsets[i];
        const std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] : data.size();
        if (begin < table_end || end < begin || end > data.size())
            throw ProtocolError("Desplazamiento inválido en la respuesta múltiple CIP.");
        out.push_back(decode_mr_reply(data.substr(begin, end - begin)));
    }
    return out;
}

std::string encode_read_tag(std::string_view tag_path, std::uint16_t elements) {
    ByteWriter w;
    w.u16(elements);
    return encode_mr_request(service::READ_TAG, tag_path, w.str());
}

std::string encode_write_tag(std::string_view tag_path, const CipType& type,
                             std::string_view value_bytes, std::uint16_t elements) {
    ByteWriter w;
    w.u16(type.code);
    // Structures carry a second type word, the handle, before the element count;
    // decode_read_tag_data applies the same rule when reading.
    if (type.is_struct()) w.u16(type.handle);
    w.u16(elements);
    w.bytes(value_bytes);
    return encode_mr_request(service::WRITE_TAG, tag_path, w.str());
}

TagData decode_read_tag_data(std::string_view data) {
    ByteReader r(data);
    TagData t;
    t.type.code = r.u16();
    if (t.type.is_struct()) t.type.handle = r.u16();
    t.data = std::string(r.rest());
    return t;
}

std::string encode_identity_request() {
    return encode_mr_request(service::GET_ATTRIBUTES_ALL, logical_path(object_class::IDENTITY, 1),
                             {});
}

Identity decode_identity(std::string_view data) {
    ByteReader r(data);
    Identity id;
    id.vendor_id = r.u16();
    id.device_type = r.u16();
    id.product_code = r.u16();
    id.revision_major = r.u8();
    id.revision_minor = r.u8();
    id.status = r.u16();
    id.serial_number = r.u32();
    const std::uint8_t len = r.u8();
    id.product_name = std::string(r.bytes(len));
    return id;
}

CipType SymbolEntry::element_type() const {
    // In a structure's type word the low byte belongs to the template instance, so it must not be
    // taken for an atomic code. For the array word 0x20C4 the mask leaves 0xC4.
    if (is_struct()) return {};
    return CipType::atomic(static_cast<std::uint16_t>(type_word & 0x00FF));
}

std::string encode_symbol_list_request(std::uint32_t start_instance) {
    ByteWriter w;
    w.u16(2);
    w.u16(1);  // symbol name
    w.u16(2);  // symbol type
    // The instance always in its 16- or 32-bit form, so that paging keeps one layout.
    ByteWriter p;
    p.u8(0x20);
    p.u8(static_cast<std::uint8_t>(object_class::SYMBOL));
    // The zero after the segment byte is padding that keeps the path in whole words: 6 bytes in
    // the 16-bit form, 8 in the 32-bit form.
    if (start_instance <= 0xFFFF) {
        p.u8(0x25);
        p.u8(0);
        p.u16(static_cast<std::uint16_t>(start_instance));
    } else {
        p.u8(0x26);
        p.u8(0);
        p.u32(start_instance);
    }
    return encode_mr_request(service::GET_INSTANCE_ATTRIBUTE_LIST, p.str(), w.str());
}

std::vector<SymbolEntry> decode_symbol_list(std::string_view data) {
    ByteReader r(data);
    std::vector<SymbolEntry> out;
    // Entries have no count and run to the end of the data; empty data gives an empty list, and a
    // cut entry throws, discarding those already decoded. The reply's general status, which tells
    // whether more symbols follow, is not seen here.
    while (r.remaining() > 0) {
        SymbolEntry e;
        e.instance = r.u32();
        const std::uint16_t len = r.u16();
        e.name = std::string(r.bytes(len));
        e.type_word = r.u16();
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace orva::cip
