// libFuzzer target for the secure channel's inbound checks: chunks as a server would send
// them (OPN and MSG, each policy and mode), either as raw bytes or as a genuine protected
// chunk with bytes overwritten. Any input must end in a decoded chunk or an orva::Error,
// never a crash or a leak; an overwritten genuine chunk must never decode to other bytes.
//
// Built with -DORVA_FUZZ=ON (see tests/CMakeLists.txt); run e.g.
//   build-fuzz/fuzz/fuzz_secure_chunk_fuzz -max_total_time=60 -max_len=20000
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.h"
#include "platform/opcua/secure_channel.h"
#include "platform/opcua/transport.h"

using namespace orva::opcua;

namespace {

struct Side {
    std::unique_ptr<SecureChannelSecurity> client, server;
};

OwnIdentity make_identity() {
    const GeneratedIdentity g = generate_self_signed("urn:orva:fuzz", "fuzz", "localhost");
    return OwnIdentity{parse_certificate(g.certificate_der), parse_private_key(g.private_key_pem)};
}

// One client/server pair per policy × mode, sharing token 1.
std::vector<Side>& sides() {
    static std::vector<Side>* all = [] {
        auto* v = new std::vector<Side>;
        const OwnIdentity c = make_identity(), s = make_identity();
        for (const PolicyParams* p : {&policy_basic256sha256(), &policy_aes128_sha256_rsaoaep()})
            for (MessageSecurityMode m : {MessageSecurityMode::Sign, MessageSecurityMode::SignAndEncrypt}) {
                Side side;
                side.client = std::make_unique<SecureChannelSecurity>(*p, m, c, s.certificate);
                side.server = std::make_unique<SecureChannelSecurity>(*p, m, s, c.certificate);
                const std::string cn(32, '\x01'), sn(32, '\x02');
                side.client->add_token(1, cn, sn);
                side.server->add_token(1, sn, cn);
                v->push_back(std::move(side));
            }
        return v;
    }();
    return *all;
}

std::string read_back(const std::string& bytes, const ChannelSecurity& reader) {
    Frame f;
    f.type = bytes.substr(0, 3);
    f.chunk_type = bytes.size() > 3 ? bytes[3] : 'F';
    f.bytes = bytes;
    return decode_secure_chunk(f, reader).body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const Side& side = sides()[data[0] % 4];
    const bool opn = data[1] & 1;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
    // 1. Raw bytes behind a plausible header.
    try {
        std::string raw = std::string(opn ? "OPNF" : "MSGF") + std::string(4, '\0') + std::string(rest);
        read_back(raw, *side.client);
    } catch (const orva::Error&) {
    }
    // 2. A genuine chunk from the server with the input overwriting bytes from an offset.
    try {
        SequenceCounter seq;
        TransportLimits peer;
        const std::string body(rest.substr(0, rest.size() / 2));
        auto chunks = encode_chunks({opn ? "OPN" : "MSG", 5, 1, 9}, body, peer, *side.server, seq);
        std::string& chunk = chunks.front();
        const std::string_view patch = rest.substr(rest.size() / 2);
        const std::size_t at = 8 + data[2] % (chunk.size() - 8);
        bool changed = false;
        for (std::size_t i = 0; i < patch.size() && at + i < chunk.size(); ++i) {
            changed = changed || chunk[at + i] != patch[i];
            chunk[at + i] = patch[i];
        }
        const std::string got = read_back(chunk, *side.client);
        if (changed && chunks.size() == 1 && got != body.substr(0, got.size())) std::abort();
    } catch (const orva::Error&) {
    }
    return 0;
}
