// UA TCP and UA Secure Conversation framing (OPC UA Part 6, 6.7 and 7.1).
//
// Every message starts with an 8-byte header:
//   [0..2]  message type, ASCII: HEL, ACK, ERR, RHE (connection protocol), OPN, MSG, CLO
//   [3]     chunk type: 'F' final, 'C' intermediate, 'A' abort (secure messages; 'F' otherwise)
//   [4..7]  UInt32 size of the whole chunk, header included
//
// Hello (client → server), after the header:
//   UInt32 protocol version, UInt32 receive buffer size, UInt32 send buffer size,
//   UInt32 max message size (0 = no limit), UInt32 max chunk count (0 = no limit),
//   String endpoint URL (at most 4096 bytes)
// Acknowledge (server → client): the same five UInt32 without the URL. The server's receive
//   buffer is the largest chunk we may send; its send buffer the largest it sends us.
// Error: UInt32 status code, String reason. The server closes the socket after it.
//
// Secure chunks (OPN, MSG, CLO), after the header:
//   UInt32 secure channel id
//   security header
//     asymmetric (OPN): String policy URI, ByteString sender certificate,
//                       ByteString receiver certificate thumbprint
//     symmetric (MSG, CLO): UInt32 token id
//   sequence header: UInt32 sequence number, UInt32 request id
//   body part; with signing/encryption also padding and a signature (none for policy None;
//   see secure_channel.cpp)
// A message is the concatenation of the body parts of its chunks C … C F, all with the same
// request id. An abort chunk 'A' ends the message; its body is UInt32 status + String reason.
// The first chunk's body starts with the NodeId of the structure's binary encoding.
#include "platform/opcua/transport.h"

#include "core/base/number_text.h"
#include "platform/opcua/binary_codec.h"

namespace orva::opcua {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw DecodeError("OPC UA: trama no válida: " + what);
}

bool known_type(std::string_view t) {
    return t == "HEL" || t == "ACK" || t == "ERR" || t == "RHE" || t == "MSG" || t == "OPN" ||
           t == "CLO";
}

void write_header(BinaryWriter& w, std::string_view type, char chunk_type) {
    w.raw(type);
    w.u8(static_cast<std::uint8_t>(chunk_type));
    w.u32(0);  // size, patched when the chunk is complete
}

}  // namespace

std::string encode_hello(const TransportLimits& ours, std::string_view endpoint_url) {
    BinaryWriter w;
    write_header(w, "HEL", 'F');
    w.u32(kProtocolVersion);
    w.u32(ours.receive_buffer_size);
    w.u32(ours.send_buffer_size);
    w.u32(ours.max_message_size);
    w.u32(ours.max_chunk_count);
    w.string(endpoint_url);
    w.patch_u32(4, static_cast<std::uint32_t>(w.size()));
    return w.take();
}

TransportLimits decode_acknowledge(const Frame& frame) {
    BinaryReader r(frame.bytes);
    r.skip(kMessageHeaderSize);
    r.u32();  // protocol version: the server answers with one it supports
    TransportLimits peer;
    peer.receive_buffer_size = r.u32();
    peer.send_buffer_size = r.u32();
    peer.max_message_size = r.u32();
    peer.max_chunk_count = r.u32();
    r.expect_end("Acknowledge");
    if (peer.receive_buffer_size < kMinBufferSize || peer.send_buffer_size < kMinBufferSize)
        fail("búferes del Acknowledge por debajo de 8192 bytes");
    return peer;
}

TransportError decode_error_message(const Frame& frame) {
    BinaryReader r(frame.bytes);
    r.skip(kMessageHeaderSize);
    TransportError e;
    e.code = r.status();
    e.reason = r.string();
    return e;
}

std::optional<Frame> FrameReader::next() {
    if (buffer_.size() - pos_ < kMessageHeaderSize) {
        if (pos_ > 0 && pos_ == buffer_.size()) {
            buffer_.clear();
            pos_ = 0;
        }
        return std::nullopt;
    }
    const std::string_view head(buffer_.data() + pos_, kMessageHeaderSize);
    const std::string type(head.substr(0, 3));
    if (!known_type(type)) fail("tipo de mensaje desconocido");
    const char chunk = head[3];
    if (chunk != 'F' && chunk != 'C' && chunk != 'A') fail("tipo de fragmento desconocido");
    BinaryReader r(head.substr(4));
    const std::uint32_t size = r.u32();
    if (size < kMessageHeaderSize) fail("tamaño de fragmento menor que su cabecera");
    if (size > max_) fail("fragmento de " + uint_text(size) + " bytes, más que el límite de " + uint_text(max_));
    if (buffer_.size() - pos_ < size) return std::nullopt;
    Frame f;
    f.type = type;
    f.chunk_type = chunk;
    f.bytes = buffer_.substr(pos_, size);
    pos_ += size;
    if (pos_ == buffer_.size()) {
        buffer_.clear();
        pos_ = 0;
    } else if (pos_ > 65536) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
    return f;
}

SecureChunk decode_secure_chunk(const Frame& frame, const ChannelSecurity& security) {
    if (frame.type != "OPN" && frame.type != "MSG" && frame.type != "CLO")
        fail("se esperaba un fragmento seguro");
    std::string bytes = frame.bytes;
    BinaryReader r(bytes);
    r.skip(kMessageHeaderSize);
    SecureChunk c;
    c.type = frame.type;
    c.chunk_type = frame.chunk_type;
    c.channel_id = r.u32();
    if (frame.type == "OPN") {
        c.policy_uri = r.string();
        r.string();  // sender certificate
        r.string();  // receiver thumbprint
    } else {
        c.token_id = r.u32();
    }
    const std::size_t header_size = r.position();
    security.unprotect(bytes, header_size);
    BinaryReader body(std::string_view(bytes).substr(header_size));
    c.sequence_number = body.u32();
    c.request_id = body.u32();
    c.body = std::string(body.rest());
    return c;
}

std::uint32_t SequenceCounter::next() {
    const std::uint32_t out = next_;
    next_ = next_ >= 4294966271u ? 1 : next_ + 1;
    return out;
}

std::vector<std::string> encode_chunks(const OutboundHeader& header, std::string_view body,
                                       const TransportLimits& peer, const ChannelSecurity& security,
                                       SequenceCounter& sequence) {
    if (peer.max_message_size != 0 && body.size() > peer.max_message_size)
        throw StatusError("OPC UA: la petición de " + uint_text(body.size()) +
                              " bytes supera el tamaño máximo del servidor (" +
                              status_text(status::BadRequestTooLarge) + ")",
                          status::BadRequestTooLarge);
    // The security header of this chunk kind, built once.
    BinaryWriter sec;
    sec.u32(header.channel_id);
    if (header.type == "OPN") {
        sec.string(security.policy_uri());
        const auto cert = security.sender_certificate();
        const auto thumb = security.receiver_thumbprint();
        if (cert.empty()) sec.null_string(); else sec.string(cert);
        if (thumb.empty()) sec.null_string(); else sec.string(thumb);
    } else {
        sec.u32(header.token_id);
    }
    const std::size_t header_size = kMessageHeaderSize + sec.size();
    const std::size_t chunk_size = peer.receive_buffer_size;
    const std::size_t per_chunk = security.max_body_size(chunk_size, header_size + 8, header.type == "OPN");
    if (per_chunk == 0 || chunk_size <= header_size + 8) fail("búfer del servidor demasiado pequeño");
    const std::size_t count = body.empty() ? 1 : (body.size() + per_chunk - 1) / per_chunk;
    if (peer.max_chunk_count != 0 && count > peer.max_chunk_count)
        throw StatusError("OPC UA: la petición necesita " + uint_text(count) +
                              " fragmentos, más de los que admite el servidor (" +
                              status_text(status::BadRequestTooLarge) + ")",
                          status::BadRequestTooLarge);
    std::vector<std::string> chunks;
    chunks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view part = body.substr(i * per_chunk, per_chunk);
        BinaryWriter w;
        write_header(w, header.type, i + 1 == count ? 'F' : 'C');
        w.raw(sec.bytes());
        w.u32(sequence.next());
        w.u32(header.request_id);
        w.raw(part);
        std::string chunk = w.take();
        BinaryWriter size;
        size.u32(static_cast<std::uint32_t>(chunk.size()));
        chunk.replace(4, 4, size.bytes());
        security.protect(chunk, header_size);
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

void MessageAssembler::drop(std::uint32_t request_id) {
    auto it = partial_.find(request_id);
    if (it == partial_.end()) return;
    buffered_ -= it->second.body.size();
    partial_.erase(it);
}

std::optional<MessageAssembler::Message> MessageAssembler::add(SecureChunk chunk) {
    if (chunk.chunk_type == 'A') {
        drop(chunk.request_id);
        Message m;
        m.type = chunk.type;
        m.request_id = chunk.request_id;
        m.aborted = true;
        BinaryReader r(chunk.body);
        try {
            m.abort_code = r.status();
            m.abort_reason = r.string();
        } catch (const DecodeError&) {
            m.abort_code = status::BadDecodingError;
        }
        return m;
    }
    if (chunk.chunk_type == 'C' && partial_.size() >= kMaxUnfinishedMessages &&
        partial_.find(chunk.request_id) == partial_.end())
        fail("más de " + uint_text(kMaxUnfinishedMessages) + " mensajes a medio llegar");
    auto& p = partial_[chunk.request_id];
    p.chunks += 1;
    // The limit holds for one message and for all unfinished ones together.
    if (p.body.size() + chunk.body.size() > max_size_ || buffered_ + chunk.body.size() > max_size_ ||
        (max_chunks_ != 0 && p.chunks > max_chunks_)) {
        drop(chunk.request_id);
        fail("mensaje mayor que el límite de " + uint_text(max_size_) + " bytes");
    }
    p.body += chunk.body;
    buffered_ += chunk.body.size();
    if (chunk.chunk_type == 'C') return std::nullopt;
    Message m;
    m.type = chunk.type;
    m.request_id = chunk.request_id;
    buffered_ -= p.body.size();
    m.body = std::move(p.body);
    partial_.erase(chunk.request_id);
    return m;
}

}  // namespace orva::opcua
