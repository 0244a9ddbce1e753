// UA TCP framing and secure-conversation chunks, without sockets: Hello/Acknowledge/Error
// messages, a stream splitter, chunk headers, outbound chunking and inbound reassembly.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/opcua/status_codes.h"

namespace orva::opcua {

// Our side of the Hello (UA Part 6, 7.1.2.3). A buffer is at least 8192 bytes.
constexpr std::uint32_t kProtocolVersion = 0;
constexpr std::uint32_t kMinBufferSize = 8192;
constexpr std::uint32_t kReceiveBufferSize = 65536;
constexpr std::uint32_t kSendBufferSize = 65536;
constexpr std::uint32_t kMaxMessageSize = 16u * 1024u * 1024u;
// We advertise no chunk-count limit but cap what we reassemble by kMaxMessageSize.
constexpr std::uint32_t kMaxChunkCount = 0;
// Message header: 3-byte type, 1-byte chunk type, UInt32 size (UA Part 6, 7.1.2.2).
constexpr std::size_t kMessageHeaderSize = 8;
// Header + channel id + token id + sequence number + request id of a symmetric chunk.
constexpr std::size_t kSymmetricOverhead = 24;
// Messages being reassembled at once (each waits for its final chunk).
constexpr std::size_t kMaxUnfinishedMessages = 1024;

struct TransportLimits {
    std::uint32_t receive_buffer_size = kReceiveBufferSize;
    std::uint32_t send_buffer_size = kSendBufferSize;
    std::uint32_t max_message_size = kMaxMessageSize;
    std::uint32_t max_chunk_count = kMaxChunkCount;
};

// One complete UA TCP message or chunk as read from the stream.
struct Frame {
    std::string type;     // "HEL", "ACK", "ERR", "RHE", "MSG", "OPN", "CLO"
    char chunk_type = 'F';
    std::string bytes;    // the whole frame, header included
};

std::string encode_hello(const TransportLimits& ours, std::string_view endpoint_url);
// The server's Acknowledge; raises DecodeError when malformed or its buffers are too small.
TransportLimits decode_acknowledge(const Frame& frame);
struct TransportError {
    StatusCode code = 0;
    std::string reason;
};
TransportError decode_error_message(const Frame& frame);

// Splits a byte stream into frames. Raises DecodeError on an unknown message type, a size
// below the header or above `max_frame_size`; after that the stream is unusable.
class FrameReader {
public:
    explicit FrameReader(std::uint32_t max_frame_size = kReceiveBufferSize) : max_(max_frame_size) {}
    void set_max_frame_size(std::uint32_t max) { max_ = max; }
    void append(std::string_view bytes) { buffer_.append(bytes.data(), bytes.size()); }
    std::optional<Frame> next();
    std::size_t buffered() const { return buffer_.size() - pos_; }

private:
    std::string buffer_;
    std::size_t pos_ = 0;
    std::uint32_t max_;
};

// Security of the channel. Policy None adds no signature or padding; the signing and
// encrypting policies (secure_channel.h) add their asymmetric header fields, protect()
// outbound chunks (sign, pad, encrypt) and unprotect() inbound ones, raising DecodeError on
// a chunk that fails its checks. `header_size` is where the sequence header starts.
class ChannelSecurity {
public:
    virtual ~ChannelSecurity() = default;
    virtual std::string policy_uri() const = 0;
    virtual std::string sender_certificate() const { return {}; }
    virtual std::string receiver_thumbprint() const { return {}; }
    // Bytes of body that fit in one chunk of `chunk_size` after headers (`header_size`
    // includes the sequence header), padding and signature; OPN chunks are asymmetric.
    virtual std::size_t max_body_size(std::size_t chunk_size, std::size_t header_size, bool asymmetric) const {
        return chunk_size - header_size;
    }
    virtual void protect(std::string& chunk, std::size_t header_size) const {}
    virtual void unprotect(std::string& chunk, std::size_t header_size) const {}
};

class SecurityPolicyNone : public ChannelSecurity {
public:
    static constexpr const char* kUri = "http://opcfoundation.org/UA/SecurityPolicy#None";
    std::string policy_uri() const override { return kUri; }
};

// A decoded secure-conversation chunk ("OPN", "MSG", "CLO").
struct SecureChunk {
    std::string type;
    char chunk_type = 'F';
    std::uint32_t channel_id = 0;
    std::string policy_uri;          // OPN only
    std::uint32_t token_id = 0;      // MSG / CLO only
    std::uint32_t sequence_number = 0;
    std::uint32_t request_id = 0;
    std::string body;
};
SecureChunk decode_secure_chunk(const Frame& frame, const ChannelSecurity& security);

// Sequence numbers of our chunks: they start below 1024 and wrap to below 1024 after
// 4294966271 (UA Part 6, 6.7.2.4).
class SequenceCounter {
public:
    explicit SequenceCounter(std::uint32_t first = 1) : next_(first) {}
    std::uint32_t next();
private:
    std::uint32_t next_ = 1;
};

// Splits one message body into chunks of at most the server's receive buffer, with the
// symmetric (MSG, CLO) or asymmetric (OPN) security header. Raises StatusError
// BadRequestTooLarge when the message exceeds the peer's message-size or chunk-count limit.
struct OutboundHeader {
    std::string type;  // "OPN", "MSG", "CLO"
    std::uint32_t channel_id = 0;
    std::uint32_t token_id = 0;
    std::uint32_t request_id = 0;
};
std::vector<std::string> encode_chunks(const OutboundHeader& header, std::string_view body,
                                       const TransportLimits& peer, const ChannelSecurity& security,
                                       SequenceCounter& sequence);

// Reassembles messages from chunks, per request id. Guards total size, chunk count and the
// number of unfinished messages.
class MessageAssembler {
public:
    explicit MessageAssembler(std::uint32_t max_message_size = kMaxMessageSize,
                              std::uint32_t max_chunk_count = 0)
        : max_size_(max_message_size), max_chunks_(max_chunk_count) {}
    struct Message {
        std::string type;
        std::uint32_t request_id = 0;
        bool aborted = false;
        StatusCode abort_code = 0;
        std::string abort_reason;
        std::string body;  // the complete message body (type id + structure)
    };
    // A complete (or aborted) message when this chunk ends one; raises DecodeError when a
    // limit is passed (the partial message is dropped).
    std::optional<Message> add(SecureChunk chunk);
    std::size_t partial_count() const { return partial_.size(); }

private:
    struct Partial {
        std::string body;
        std::uint32_t chunks = 0;
    };
    void drop(std::uint32_t request_id);
    std::map<std::uint32_t, Partial> partial_;
    std::size_t buffered_ = 0;
    std::uint32_t max_size_;
    std::uint32_t max_chunks_;
};

}  // namespace orva::opcua
