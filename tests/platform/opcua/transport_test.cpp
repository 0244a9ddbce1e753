// UA TCP framing and secure-conversation chunks:
// - the Hello layout; an Acknowledge with buffers below 8192 bytes is refused;
// - the stream splitter yields whole frames however the bytes arrive, and refuses unknown
//   types, sizes below the header and chunks above the limit;
// - a large body is split by the peer's receive buffer and reassembles to the same bytes;
// - the peer's message-size and chunk-count limits refuse a request before it is sent;
// - reassembly guards its size limit and the number of unfinished messages; an abort chunk
//   ends its message with the status;
// - sequence numbers wrap to below 1024.
#include <gtest/gtest.h>

#include "platform/opcua/binary_codec.h"
#include "platform/opcua/transport.h"

namespace orva::opcua {
namespace {

// Builds a 28-byte Acknowledge: four bytes of type and chunk letter, then six 32-bit fields, the
// first of which is the total size. The two trailing zeros are the message-size and chunk-count
// limits, where 0 means no limit.
std::string ack(std::uint32_t receive, std::uint32_t send) {
    BinaryWriter w;
    w.raw("ACKF");
    w.u32(28);
    w.u32(0);
    w.u32(receive);
    w.u32(send);
    w.u32(0);
    w.u32(0);
    return w.take();
}

// Passes the bytes through a real FrameReader with a 1 MiB limit. An incomplete frame raises
// runtime_error, not DecodeError, so it cannot satisfy a test that expects a decoding failure.
Frame frame_of(const std::string& bytes) {
    FrameReader r(1u << 20);
    r.append(bytes);
    auto f = r.next();
    if (!f) throw std::runtime_error("no frame");
    return *f;
}

TEST(Transport, HelloCarriesOurLimitsAndTheUrl) {
    const std::string h = encode_hello(TransportLimits{}, "opc.tcp://h:1");
    BinaryReader r(h);
    EXPECT_EQ(r.raw(4), "HELF");
    // The size field counts the whole message, including the eight header bytes already read.
    EXPECT_EQ(r.u32(), h.size());
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.u32(), kReceiveBufferSize);
    EXPECT_EQ(r.u32(), kSendBufferSize);
    EXPECT_EQ(r.u32(), kMaxMessageSize);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.string(), "opc.tcp://h:1");
    EXPECT_TRUE(r.at_end());
}

TEST(Transport, AcknowledgeLimitsAreReadAndTooSmallBuffersRefused) {
    const TransportLimits peer = decode_acknowledge(frame_of(ack(8192, 16384)));
    EXPECT_EQ(peer.receive_buffer_size, 8192u);
    EXPECT_EQ(peer.send_buffer_size, 16384u);
    // Only the receive buffer is too small here; the send buffer sits exactly at the accepted
    // minimum of 8192.
    EXPECT_THROW(decode_acknowledge(frame_of(ack(1024, 8192))), DecodeError);
    std::string truncated = ack(8192, 8192).substr(0, 20);
    // The size field is rewritten to 0x14 = 20 to match the cut. Otherwise the reader would wait
    // for 28 bytes and decode_acknowledge would never see the frame, which now ends just before
    // the last two limits.
    truncated.replace(4, 4, std::string("\x14\x00\x00\x00", 4));
    EXPECT_THROW(decode_acknowledge(frame_of(truncated)), DecodeError);
}

TEST(Transport, FrameReaderReassemblesAByteStream) {
    const std::string a = ack(8192, 8192);
    const std::string e = [] {
        BinaryWriter w;
        w.raw("ERRF");
        w.u32(16 + 4);
        w.status(0x80AE0000);
        w.string("adiós");
        std::string s = w.take();
        // Replaces the provisional size with the real one: "adiós" takes 6 bytes in UTF-8, so the
        // frame has 16 + 6 = 22. Writing only the low byte of the little-endian field is enough
        // below 256.
        s.replace(4, 4, std::string(1, static_cast<char>(s.size())) + std::string(3, '\0'));
        return s;
    }();
    const std::string stream = a + e + a;
    FrameReader reader;
    std::vector<Frame> frames;
    // With single-byte appends, next() has to return nothing for each partial header or body and
    // keep what it has buffered.
    for (char c : stream) {  // one byte at a time
        reader.append(std::string(1, c));
        while (auto f = reader.next()) frames.push_back(*f);
    }
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].type, "ACK");
    EXPECT_EQ(frames[1].type, "ERR");
    const auto err = decode_error_message(frames[1]);
    EXPECT_EQ(err.code, 0x80AE0000u);
    EXPECT_EQ(err.reason, "adiós");
    EXPECT_EQ(frames[2].bytes, a);
    EXPECT_EQ(reader.buffered(), 0u);
}

TEST(Transport, FrameReaderRefusesBadHeaders) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each case is just the 8-byte header, so the refusal must come before any body arrives. The
    // explicit length 8 keeps the embedded zero bytes. The oversized case declares 0x00010001 =
    // 65537, one byte over the reader's 65536 limit.
    const Case cases[] = {
        {"unknown type", std::string("XYZF\x10\x00\x00\x00", 8)},
        {"unknown chunk type", std::string("MSGX\x10\x00\x00\x00", 8)},
        {"size below header", std::string("MSGF\x04\x00\x00\x00", 8)},
        {"oversized chunk", std::string("MSGF\x01\x00\x01\x00", 8)},
        {"size near 4 GiB", std::string("MSGF\xff\xff\xff\xff", 8)},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        FrameReader reader(65536);
        reader.append(tc.bytes);
        EXPECT_THROW(reader.next(), DecodeError);
    }
}

TEST(Transport, LargeBodyIsChunkedByThePeerBufferAndReassembled) {
    std::string body;
    // The pattern repeats every 256 bytes, while a full chunk carries 8168, so neighbouring chunks
    // start at different points of it and a swap would show.
    for (int i = 0; i < 50000; ++i) body += static_cast<char>(i * 7);
    TransportLimits peer;
    peer.receive_buffer_size = 8192;
    SecurityPolicyNone none;
    SequenceCounter seq;
    const auto chunks = encode_chunks({"MSG", 5, 9, 77}, body, peer, none, seq);
    // Rounded-up division: each MSG chunk spends 24 bytes on headers, leaving 8168 for the body.
    // 50000 bytes give six full chunks and a seventh with 992.
    ASSERT_EQ(chunks.size(), (body.size() + 8192 - 24 - 1) / (8192 - 24));
    MessageAssembler assembler;
    std::optional<MessageAssembler::Message> done;
    std::uint32_t last_seq = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_LE(chunks[i].size(), 8192u);
        const Frame f = frame_of(chunks[i]);
        EXPECT_EQ(f.chunk_type, i + 1 == chunks.size() ? 'F' : 'C');
        SecureChunk c = decode_secure_chunk(f, none);
        EXPECT_EQ(c.channel_id, 5u);
        EXPECT_EQ(c.token_id, 9u);
        EXPECT_EQ(c.request_id, 77u);
        // last_seq starts at 0, so this also requires the first number to be at least 1.
        EXPECT_GT(c.sequence_number, last_seq);
        last_seq = c.sequence_number;
        // The chunk is moved into the assembler, so its fields are checked beforehand. Only the
        // final chunk may yield a message.
        done = assembler.add(std::move(c));
        EXPECT_EQ(done.has_value(), i + 1 == chunks.size());
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(done->body, body);
    EXPECT_EQ(assembler.partial_count(), 0u);
}

TEST(Transport, PeerLimitsRefuseARequestBeforeSending) {
    SecurityPolicyNone none;
    SequenceCounter seq;
    TransportLimits by_size;
    // The body below is 1001 bytes, one more than this limit.
    by_size.max_message_size = 1000;
    EXPECT_THROW(encode_chunks({"MSG", 1, 1, 1}, std::string(1001, 'x'), by_size, none, seq), StatusError);
    TransportLimits by_count;
    by_count.receive_buffer_size = 8192;
    // Two chunks of 8192 carry at most 2 * 8168 = 16336 body bytes: 20000 would need a third and
    // is refused, while 16000 still fits.
    by_count.max_chunk_count = 2;
    try {
        encode_chunks({"MSG", 1, 1, 1}, std::string(20000, 'x'), by_count, none, seq);
        FAIL();
    } catch (const StatusError& e) {
        EXPECT_EQ(e.code(), status::BadRequestTooLarge);
    }
    EXPECT_EQ(encode_chunks({"MSG", 1, 1, 1}, std::string(16000, 'x'), by_count, none, seq).size(), 2u);
}

TEST(Transport, OpenChunkCarriesTheAsymmetricHeader) {
    SecurityPolicyNone none;
    SequenceCounter seq;
    const auto chunks = encode_chunks({"OPN", 0, 0, 3}, "body", TransportLimits{}, none, seq);
    ASSERT_EQ(chunks.size(), 1u);
    const SecureChunk c = decode_secure_chunk(frame_of(chunks[0]), none);
    // An OPN chunk names its policy by URI in the header, where a MSG chunk has a token id.
    EXPECT_EQ(c.policy_uri, SecurityPolicyNone::kUri);
    EXPECT_EQ(c.body, "body");
    EXPECT_EQ(c.request_id, 3u);
}

TEST(Transport, AssemblerGuardsSizeAndHandlesAbort) {
    MessageAssembler assembler(100, 0);
    SecureChunk c;
    c.type = "MSG";
    c.chunk_type = 'C';
    c.request_id = 4;
    c.body = std::string(60, 'a');
    EXPECT_FALSE(assembler.add(c));
    EXPECT_THROW(assembler.add(c), DecodeError);  // 120 bytes > 100
    // Exceeding the limit discards the partial message as well, so request 4 can start again from
    // nothing below.
    EXPECT_EQ(assembler.partial_count(), 0u);
    SecureChunk other = c;
    other.request_id = 5;
    EXPECT_FALSE(assembler.add(c));
    // The 100-byte limit covers the unfinished messages together: 60 bytes are held for request 4
    // and 60 more arrive for request 5. Only the newcomer is refused; request 4 keeps its data.
    EXPECT_THROW(assembler.add(other), DecodeError);  // two unfinished messages, 120 bytes
    EXPECT_EQ(assembler.partial_count(), 1u);
    SecureChunk last = c;
    last.chunk_type = 'F';
    last.body = "z";
    ASSERT_TRUE(assembler.add(last));  // the first one still completes

    EXPECT_FALSE(assembler.add(c));
    SecureChunk abort = c;
    abort.chunk_type = 'A';
    BinaryWriter w;
    w.status(status::BadResponseTooLarge);
    w.string("demasiado");
    // An abort chunk's body is a status code followed by a reason string, not a continuation of
    // the message. The assembler returns these as an aborted message and drops the 60 bytes it
    // held.
    abort.body = w.take();
    const auto m = assembler.add(abort);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->aborted);
    EXPECT_EQ(m->abort_code, status::BadResponseTooLarge);
    EXPECT_EQ(m->abort_reason, "demasiado");
    EXPECT_EQ(assembler.partial_count(), 0u);
}

// Empty intermediate chunks, each for another request id, cost no body bytes: their number
// is bounded all the same.
TEST(Transport, AssemblerBoundsTheUnfinishedMessages) {
    MessageAssembler assembler(1000, 0);
    SecureChunk c;
    c.type = "MSG";
    c.chunk_type = 'C';
    bool refused = false;
    // The upper bound ends the loop even if nothing is refused, so a missing limit shows up as a
    // failed expectation instead of an endless run.
    for (std::uint32_t id = 1; id <= 100000 && !refused; ++id) {
        c.request_id = id;
        try {
            assembler.add(c);
        } catch (const DecodeError&) {
            refused = true;
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_LE(assembler.partial_count(), kMaxUnfinishedMessages);
    // A message already under way still takes its next chunks.
    c.request_id = 1;
    // Request 1 was accepted first and is still open, so this adds no entry; the count limit
    // applies to new request ids only.
    EXPECT_FALSE(assembler.add(c));
    c.chunk_type = 'F';
    c.body = "fin";
    const auto m = assembler.add(c);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->body, "fin");
}

TEST(Transport, TruncatedSecureChunksFailCleanly) {
    SecurityPolicyNone none;
    SequenceCounter seq;
    const std::string chunk = encode_chunks({"OPN", 0, 0, 3}, "", TransportLimits{}, none, seq)[0];
    // Starts at 8 because type and size are taken as already read. The frame is built by hand
    // since FrameReader would hold back a cut chunk, and with an empty body the cuts fall inside
    // the headers.
    for (std::size_t n = 8; n < chunk.size(); ++n) {
        SCOPED_TRACE(n);
        Frame f;
        f.type = "OPN";
        f.bytes = chunk.substr(0, n);
        EXPECT_THROW(decode_secure_chunk(f, none), DecodeError);
    }
}

TEST(Transport, SequenceNumbersWrapBelow1024) {
    // Starts one below 4294966271, which is the largest 32-bit value minus 1024 and the last
    // number handed out before the wrap. The third call must therefore restart between 1 and 1023.
    SequenceCounter seq(4294966270u);
    EXPECT_EQ(seq.next(), 4294966270u);
    EXPECT_EQ(seq.next(), 4294966271u);
    const std::uint32_t wrapped = seq.next();
    EXPECT_GE(wrapped, 1u);
    EXPECT_LT(wrapped, 1024u);
    EXPECT_EQ(seq.next(), wrapped + 1);
}

}  // namespace
}  // namespace orva::opcua
