// Offline checks of the secure channel:
// - P_SHA256 gives the published TLS 1.2 PRF vector; derived keys have the policy lengths;
// - the security text parses into policy, mode and files, and bad texts are refused;
// - chunks protected by one side are read back by the other for each policy, mode and
//   chunk kind (OPN asymmetric, MSG symmetric), across several chunks; a flipped byte,
//   an unknown token or a chunk for another certificate is refused;
// - the own certificate is created once, owner-only, with the application URI;
// - a server certificate is accepted only when pinned or in the trust folder, and a refusal
//   names its SHA-1 thumbprint.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core/base/atomic_file.h"
#include "core/base/errors.h"
#include "platform/opcua/binary_codec.h"
#include "platform/opcua/pki.h"
#include "platform/opcua/secure_channel.h"
#include "platform/opcua/security_config.h"
#include "tests/support/temp_dir.h"

namespace orva::opcua {
namespace {

std::string unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(SecureCrypto, PSha256MatchesThePublishedVector) {
    const std::string secret = unhex("9bbe436ba940f017b17652849a71db35");
    const std::string seed = "test label" + unhex("a0ba9f936cda311827a6f796ffd5198c");
    EXPECT_EQ(hex_upper(p_sha256(secret, seed, 100)),
              "E3F229BA727BE17B8D122620557CD453C2AAB21D07C3D495329B52D4E61EDB5A6B301791E90D35C9C9A46B4E14BAF9AF"
              "0FA022F7077DEF17ABFD3797C0564BAB4FBC91666E9DEF9B97FCE34F796789BAA48082D122EE42C5A72E5A5110FFF701"
              "87347B66");
    // A shorter output is a prefix of a longer one.
    EXPECT_EQ(p_sha256(secret, seed, 20), p_sha256(secret, seed, 100).substr(0, 20));
}

TEST(SecureCrypto, DerivedKeysHaveThePolicyLengthsAndDependOnTheOrder) {
    const std::string a(32, 'a'), b(32, 'b');
    const struct {
        const PolicyParams* policy;
        std::size_t encrypting;
    } cases[] = {{&policy_basic256sha256(), 32}, {&policy_aes128_sha256_rsaoaep(), 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy->name);
        const SymmetricKeys k = derive_keys(*c.policy, a, b);
        EXPECT_EQ(k.signing.size(), 32u);
        EXPECT_EQ(k.encrypting.size(), c.encrypting);
        EXPECT_EQ(k.iv.size(), 16u);
        const std::string all = p_sha256(a, b, 32 + c.encrypting + 16);
        EXPECT_EQ(k.signing + k.encrypting + k.iv, all);
        EXPECT_NE(derive_keys(*c.policy, b, a).signing, k.signing);
    }
}

TEST(SecureCrypto, SecurityTextParses) {
    const struct {
        const char* text;
        const char* policy;
        MessageSecurityMode mode;
        const char* cert;
        const char* key;
        const char* server;
        const char* trust;
    } cases[] = {
        {"", "None", MessageSecurityMode::None, "", "", "", ""},
        {" none ", "None", MessageSecurityMode::None, "", "", "", ""},
        {"Basic256Sha256,SignAndEncrypt", "Basic256Sha256", MessageSecurityMode::SignAndEncrypt, "", "", "", ""},
        {"basic256sha256", "Basic256Sha256", MessageSecurityMode::SignAndEncrypt, "", "", "", ""},
        {"Aes128_Sha256_RsaOaep, sign", "Aes128_Sha256_RsaOaep", MessageSecurityMode::Sign, "", "", "", ""},
        {"http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep,Sign", "Aes128_Sha256_RsaOaep",
         MessageSecurityMode::Sign, "", "", "", ""},
        {"Basic256Sha256,Sign; cert=/a b/c,1.der ;key=/k.pem;server_cert=/s.der;trust_dir=/t", "Basic256Sha256",
         MessageSecurityMode::Sign, "/a b/c,1.der", "/k.pem", "/s.der", "/t"},
        {"Basic256Sha256,SignAndEncrypt,c.der,k.pem,s.der", "Basic256Sha256", MessageSecurityMode::SignAndEncrypt,
         "c.der", "k.pem", "s.der", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const SecurityConfig s = parse_security_string(c.text);
        EXPECT_STREQ(s.policy->name, c.policy);
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(s.certificate_file, c.cert);
        EXPECT_EQ(s.private_key_file, c.key);
        EXPECT_EQ(s.server_certificate_file, c.server);
        EXPECT_EQ(s.trust_dir, c.trust);
    }
    const struct {
        const char* text;
        const char* names;
    } bad[] = {
        {"Basic128Rsa15,Sign", "'Basic128Rsa15'"},
        {"Basic256Sha256,Encrypt", "'Encrypt'"},
        {"None,Sign", "'Sign'"},
        {"Basic256Sha256,Sign;cert=/c.der", "'cert' y 'key'"},
        {"Basic256Sha256,Sign;pin=/c.der", "'pin'"},
        {"Basic256Sha256,Sign;trust_dir", "falta '='"},
        {"Basic256Sha256,Sign;trust_dir=/a;trust_dir=/b", "repetida"},
        {"None;server_cert=/s.der", "None no usa"},
        {"Basic256Sha256,Sign,c.der", "certificado,clave"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        try {
            parse_security_string(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidValueError& e) {
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
        }
    }
}

struct Identities {
    OwnIdentity client, server, big;  // big: a 4096-bit server, with the extra padding byte
};

const Identities& identities() {
    static const Identities ids = [] {
        Identities i;
        for (auto* own : {&i.client, &i.server, &i.big}) {
            const GeneratedIdentity g =
                generate_self_signed("urn:orva:test", "test", "localhost", own == &i.big ? 4096 : 2048);
            own->certificate = parse_certificate(g.certificate_der);
            own->private_key = parse_private_key(g.private_key_pem);
        }
        return i;
    }();
    return ids;
}

// The client's security and the mirror a server would hold, sharing token 7.
struct Pair {
    SecureChannelSecurity client;
    SecureChannelSecurity server;
    Pair(const PolicyParams& p, MessageSecurityMode m, const OwnIdentity& peer = identities().server)
        : client(p, m, identities().client, peer.certificate), server(p, m, peer, identities().client.certificate) {
        const std::string cn(32, '\x11'), sn(32, '\x22');
        client.add_token(7, cn, sn);
        server.add_token(7, sn, cn);  // the mirror's "ours" are the client's "theirs"
    }
};

std::string body_of(const std::vector<std::string>& chunks, const ChannelSecurity& reader) {
    std::string body;
    for (const auto& c : chunks) {
        Frame f;
        f.type = c.substr(0, 3);
        f.chunk_type = c[3];
        f.bytes = c;
        BinaryReader r(std::string_view(c).substr(4, 4));
        EXPECT_EQ(r.u32(), c.size());
        body += decode_secure_chunk(f, reader).body;
    }
    return body;
}

TEST(SecureCrypto, ChunksRoundTripAndATamperedByteIsRefused) {
    const struct {
        const PolicyParams* policy;
        MessageSecurityMode mode;
    } cases[] = {{&policy_basic256sha256(), MessageSecurityMode::Sign},
                 {&policy_basic256sha256(), MessageSecurityMode::SignAndEncrypt},
                 {&policy_aes128_sha256_rsaoaep(), MessageSecurityMode::Sign},
                 {&policy_aes128_sha256_rsaoaep(), MessageSecurityMode::SignAndEncrypt}};
    std::string body;
    for (int i = 0; i < 20000; ++i) body.push_back(static_cast<char>(i * 7 + i / 256));
    TransportLimits peer;
    peer.receive_buffer_size = 8192;  // several chunks
    for (const auto& c : cases) {
        for (const char* type : {"OPN", "MSG"}) {
            SCOPED_TRACE(std::string(c.policy->name) + " " + mode_name(c.mode) + " " + type);
            Pair pair(*c.policy, c.mode);
            SequenceCounter seq;
            OutboundHeader h{type, 1, 7, 42};
            const auto chunks = encode_chunks(h, body, peer, pair.client, seq);
            ASSERT_GT(chunks.size(), 2u);
            for (const auto& chunk : chunks) EXPECT_LE(chunk.size(), peer.receive_buffer_size);
            EXPECT_EQ(body_of(chunks, pair.server), body);
            const bool clear = c.mode == MessageSecurityMode::Sign && std::string(type) == "MSG";
            EXPECT_EQ(chunks.front().find(body.substr(0, 64)) != std::string::npos, clear);
            // One flipped byte anywhere after the header: at the sequence number, in the
            // body, in the signature.
            for (std::size_t at : {std::size_t{16}, chunks[0].size() / 2, chunks[0].size() - 1}) {
                auto tampered = chunks;
                tampered[0][at] = static_cast<char>(tampered[0][at] ^ 0x01);
                EXPECT_THROW(body_of({tampered[0]}, pair.server), DecodeError) << "byte " << at;
            }
        }
    }
}

TEST(SecureCrypto, OpenRoundTripsWithA4096BitServerKey) {
    Pair pair(policy_basic256sha256(), MessageSecurityMode::SignAndEncrypt, identities().big);
    SequenceCounter seq;
    TransportLimits peer;
    peer.receive_buffer_size = 8192;
    const std::string body(5000, 'x');
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{469}, std::size_t{470}, body.size()}) {
        SCOPED_TRACE(size);
        const auto chunks = encode_chunks({"OPN", 1, 0, 5}, body.substr(0, size), peer, pair.client, seq);
        EXPECT_EQ(body_of(chunks, pair.server), body.substr(0, size));
        // and the answer the other way, encrypted for our 2048-bit key
        EXPECT_EQ(body_of(encode_chunks({"OPN", 1, 0, 5}, body.substr(0, size), peer, pair.server, seq), pair.client),
                  body.substr(0, size));
    }
}

TEST(SecureCrypto, UnknownTokenAndForeignReceiverAreRefused) {
    Pair pair(policy_basic256sha256(), MessageSecurityMode::SignAndEncrypt);
    SequenceCounter seq;
    TransportLimits peer;
    auto msg = encode_chunks({"MSG", 1, 7, 1}, "hola", peer, pair.client, seq);
    msg[0][12] = 99;  // token id
    EXPECT_THROW(body_of(msg, pair.server), DecodeError);
    // An OPN for the server read by a third party holding another key.
    SecureChannelSecurity other(policy_basic256sha256(), MessageSecurityMode::SignAndEncrypt, identities().client,
                                identities().client.certificate);
    const auto opn = encode_chunks({"OPN", 1, 0, 1}, "hola", peer, pair.client, seq);
    EXPECT_THROW(body_of(opn, other), DecodeError);
    // After a renewal the previous token still reads; the one before it no longer does.
    const std::string n1(32, '\x33'), n2(32, '\x44');
    pair.client.add_token(8, n1, n2);
    pair.server.add_token(8, n2, n1);
    const auto old_token = encode_chunks({"MSG", 1, 7, 2}, "previo", peer, pair.client, seq);
    EXPECT_EQ(body_of(old_token, pair.server), "previo");
    EXPECT_EQ(body_of(encode_chunks({"MSG", 1, 8, 3}, "nuevo", peer, pair.client, seq), pair.server), "nuevo");
    pair.server.add_token(9, n1, n2);
    EXPECT_THROW(body_of(old_token, pair.server), DecodeError);
}

TEST(SecurePki, OwnCertificateIsCreatedOnceOwnerOnly) {
    test::TempDir dir;
    const std::string pki = dir.file("pki");
    const SecurityConfig config = parse_security_string("Basic256Sha256,Sign");
    const OwnIdentity first = load_own_identity(config, pki, "urn:orva:hmi");
    EXPECT_EQ(first.certificate.application_uri, "urn:orva:hmi");
    EXPECT_TRUE(key_matches(first.certificate, first.private_key));
    struct stat st {};
    ASSERT_EQ(stat(own_key_path(pki).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((pki + "/own").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const OwnIdentity again = load_own_identity(config, pki, "urn:orva:hmi");
    EXPECT_EQ(again.certificate.thumbprint, first.certificate.thumbprint);

    // Half a pair is not silently replaced; a key of another certificate is refused.
    QFile::remove(QString::fromStdString(own_key_path(pki)));
    EXPECT_THROW(load_own_identity(config, pki, "urn:orva:hmi"), InvalidValueError);
    const GeneratedIdentity other = generate_self_signed("urn:x", "x", "");
    write_file_direct(own_key_path(pki), other.private_key_pem, true);
    try {
        load_own_identity(config, pki, "urn:orva:hmi");
        FAIL();
    } catch (const InvalidValueError& e) {
        EXPECT_EQ(std::string(e.what()).find("PRIVATE KEY"), std::string::npos) << e.what();
    }
    EXPECT_THROW(load_own_identity(config, "", "urn:orva:hmi"), InvalidValueError);
}

// A passphrase-protected key is refused; the passphrase is never asked for on the console
// (here stdin holds the right one, which must not be read).
TEST(SecurePki, PassphraseProtectedKeyIsRefusedWithoutAsking) {
    const GeneratedIdentity plain = generate_self_signed("urn:x", "x", "");
    const PKey key = parse_private_key(plain.private_key_pem);
    BIO* bio = BIO_new(BIO_s_mem());
    ASSERT_NE(bio, nullptr);
    ASSERT_EQ(PEM_write_bio_PrivateKey(bio, key.get(), EVP_aes_128_cbc(),
                                       reinterpret_cast<unsigned char*>(const_cast<char*>("secreto")), 7, nullptr,
                                       nullptr),
              1);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    const std::string encrypted(data, static_cast<std::size_t>(len));
    BIO_free(bio);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "secreto\n", 8), 8);
    close(fds[1]);
    const int saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    bool refused = false;
    try {
        parse_private_key(encrypted);
    } catch (const DecodeError&) {
        refused = true;
    }
    dup2(saved, 0);
    close(saved);
    clearerr(stdin);
    EXPECT_TRUE(refused);
}

TEST(SecurePki, ServerIsTrustedOnlyWhenPinnedOrInTheTrustFolder) {
    test::TempDir dir;
    const std::string pki = dir.file("pki");
    const Certificate& server = identities().server.certificate;
    const Certificate& other = identities().client.certificate;
    const std::string thumb = hex_upper(server.thumbprint);
    ASSERT_EQ(thumb.size(), 40u);
    SecurityConfig config = parse_security_string("Basic256Sha256,SignAndEncrypt");
    auto refused = [&](const SecurityConfig& c) {
        try {
            check_server_trusted(server, c, pki);
            return std::string("accepted");
        } catch (const ConnectionError& e) {
            return std::string(e.what());
        }
    };
    // Empty default trust folder: refused, naming the thumbprint and the folder.
    std::string text = refused(config);
    EXPECT_NE(text.find("no es de confianza (huella SHA-1 " + thumb + ")"), std::string::npos) << text;
    EXPECT_NE(text.find(trusted_dir(pki)), std::string::npos) << text;
    // Another certificate in the folder does not help; the server's own does.
    atomic_write_file(trusted_dir(pki) + "/other.der", other.der);
    atomic_write_file(trusted_dir(pki) + "/notes.txt", "not a certificate");
    EXPECT_NE(refused(config), "accepted");
    atomic_write_file(trusted_dir(pki) + "/server.der", server.der);
    EXPECT_EQ(refused(config), "accepted");
    // Pinning: only the pinned certificate, whatever the trust folder holds.
    atomic_write_file(dir.file("pin.der"), other.der);
    config.server_certificate_file = dir.file("pin.der");
    text = refused(config);
    EXPECT_NE(text.find("huella SHA-1 " + thumb), std::string::npos) << text;
    EXPECT_NE(text.find(hex_upper(other.thumbprint)), std::string::npos) << text;
    atomic_write_file(dir.file("pin.der"), server.der);
    EXPECT_EQ(refused(config), "accepted");
}

}  // namespace
}  // namespace orva::opcua
