// The client over signed and encrypted channels against node-opcua (server.mjs --secure):
// - read, write, browse and a subscription work for each policy and mode, the server
//   pinned, with our certificate created on first use;
// - a server without the policy and mode is refused naming them;
// - a server not in the trust folder is refused naming its thumbprint, and accepted once its
//   certificate is copied there; a wrong pinned certificate is refused;
// - the UserName token works over the secure channel; a wrong password is refused without
//   the password in the text, and the log holds neither password nor key;
// - the security token is renewed several times while reads go on, past its lifetime.
#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "platform/opcua/client.h"
#include "platform/opcua/crypto.h"
#include "platform/opcua/pki.h"
#include "tests/platform/opcua/shared_peer.h"
#include "tests/support/temp_dir.h"

namespace orva::opcua {
namespace {

using test::OpcUaPeer;
using test::shared_opcua_peer;

NodeId device(const std::string& name) { return NodeId::string(2, "Channel1.Device1." + name); }

struct SecurePeer {
    test::TempDir dir;
    std::unique_ptr<OpcUaPeer> peer;
    std::string certificate;  // the server's DER file
    explicit SecurePeer(std::vector<std::string> extra = {}) {
        certificate = dir.file("server.der");
        extra.insert(extra.end(), {"--secure", "--cert-out", certificate});
        peer = std::make_unique<OpcUaPeer>(extra);
        peer->start();
    }
};

class SecureClientTest : public ::testing::Test {
protected:
    static SecurePeer& shared();
    void SetUp() override {
        if (!shared().peer->running()) GTEST_SKIP() << shared().peer->error();
    }
    ClientOptions options(const std::string& security, const SecurePeer& p) const {
        ClientOptions o;
        o.endpoint = p.peer->endpoint();
        o.timeout_s = 5;
        o.security = security;
        o.pki_dir = pki_.file("pki");
        return o;
    }
    ClientOptions pinned(const std::string& policy_mode) const {
        return options(policy_mode + ";server_cert=" + shared().certificate, shared());
    }
    test::TempDir pki_;
};

// The secure peer of this binary, ended with the test run (never left behind).
std::unique_ptr<SecurePeer> g_secure_peer;
class SecurePeerEnvironment : public ::testing::Environment {
public:
    void TearDown() override { g_secure_peer.reset(); }
};
const auto* const kSecurePeerRegistered = ::testing::AddGlobalTestEnvironment(new SecurePeerEnvironment);

SecurePeer& SecureClientTest::shared() {
    if (!g_secure_peer) g_secure_peer = std::make_unique<SecurePeer>();
    return *g_secure_peer;
}

class Recorder : public SubscriptionHandler {
public:
    void datachange_notification(const NodeId&, const Variant&, const DataValue&) override { ++count; }
    std::atomic<int> count{0};
};

const char* const kPolicyModes[] = {"Basic256Sha256,Sign", "Basic256Sha256,SignAndEncrypt",
                                    "Aes128_Sha256_RsaOaep,Sign", "Aes128_Sha256_RsaOaep,SignAndEncrypt"};

TEST_F(SecureClientTest, ReadWriteBrowseAndSubscribeOverEachPolicyAndMode) {
    int value = 100;
    for (const char* pm : kPolicyModes) {
        SCOPED_TRACE(pm);
        Client c(pinned(pm));
        ASSERT_NO_THROW(c.connect());
        ASSERT_TRUE(c.is_connected());
        c.write_value(device("Int32"), Variant::from_json(++value, BuiltinType::Int32));
        EXPECT_EQ(c.read_value(device("Int32")).value.to_json(), value);
        EXPECT_EQ(c.read_value(device("ReadOnly")).value.to_json(), 42);
        // A message larger than one chunk both ways.
        std::vector<NodeId> many;
        for (int i = 0; i < 1500; ++i) many.push_back(NodeId::string(2, "Big.Item" + std::string(4 - std::to_string(i).size(), '0') + std::to_string(i)));
        const auto values = c.read_values(many);
        ASSERT_EQ(values.size(), many.size());
        EXPECT_EQ(values[1499].value.to_json(), 1499);
        bool ticker = false;
        for (const auto& ref : c.browse_children(NodeId::string(2, "Channel1.Device1")))
            ticker = ticker || ref.browse_name.name == "Ticker";
        EXPECT_TRUE(ticker);
        auto rec = std::make_shared<Recorder>();
        const auto sub = c.create_subscription(100, rec);
        c.subscribe_data_change(sub, device("Ticker"));
        for (int i = 0; i < 50 && rec->count < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_GE(rec->count.load(), 3);
        EXPECT_TRUE(c.subscription_alive(sub));
        c.delete_subscription(sub);
        c.disconnect();
    }
    // Our certificate was created once, owner-only, under the PKI folder.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(own_certificate_path(pki_.file("pki")))));
}

TEST_F(SecureClientTest, UntrustedServerIsRefusedUntilItsCertificateIsTrusted) {
    const std::string thumb = hex_upper(parse_certificate(*read_file_bytes(shared().certificate)).thumbprint);
    Client c(options("Basic256Sha256,SignAndEncrypt", shared()));
    try {
        c.connect();
        FAIL() << "untrusted server accepted";
    } catch (const ConnectionError& e) {
        EXPECT_NE(std::string(e.what()).find("no es de confianza (huella SHA-1 " + thumb + ")"), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(c.is_connected());
    atomic_write_file(trusted_dir(pki_.file("pki")) + "/peer.der", *read_file_bytes(shared().certificate));
    ASSERT_NO_THROW(c.connect());
    EXPECT_EQ(c.read_value(device("ReadOnly")).value.to_json(), 42);
}

TEST_F(SecureClientTest, WrongPinnedCertificateIsRefused) {
    // Our own certificate is as good a wrong pin as any.
    Client first(pinned("Aes128_Sha256_RsaOaep,Sign"));
    ASSERT_NO_THROW(first.connect());
    first.disconnect();
    Client c(options("Aes128_Sha256_RsaOaep,Sign;server_cert=" + own_certificate_path(pki_.file("pki")), shared()));
    try {
        c.connect();
        FAIL() << "wrong pin accepted";
    } catch (const ConnectionError& e) {
        EXPECT_NE(std::string(e.what()).find("no coincide"), std::string::npos) << e.what();
    }
}

TEST_F(SecureClientTest, ServerWithoutThePolicyIsRefusedNamingIt) {
    OpcUaPeer& plain = shared_opcua_peer();  // endpoints without security only
    if (!plain.running()) GTEST_SKIP() << plain.error();
    ClientOptions o = pinned("Basic256Sha256,Sign");
    o.endpoint = plain.endpoint();
    Client c(o);
    try {
        c.connect();
        FAIL() << "connected without the policy";
    } catch (const ConnectionError& e) {
        EXPECT_NE(std::string(e.what()).find("no ofrece la política de seguridad 'Basic256Sha256' con el modo Sign"),
                  std::string::npos)
            << e.what();
    }
    o.pki_dir.clear();
    Client no_pki(o);
    EXPECT_THROW(no_pki.connect(), InvalidValueError);
}

TEST_F(SecureClientTest, UserNameTokenOverTheSecureChannel) {
    // Everything the client logs meanwhile, at every level.
    Logger& logger = named_logger("OPCUA");
    const LogLevel level = logger.level();
    logger.set_level(LogLevel::Debug);
    logger.set_sink(std::make_shared<RotatingFileSink>(pki_.file("client.log")));
    struct Detach {
        Logger& l;
        LogLevel level;
        ~Detach() {
            l.set_sink(nullptr);
            l.set_level(level);
        }
    } detach{logger, level};
    for (const char* pm : {"Basic256Sha256,SignAndEncrypt", "Aes128_Sha256_RsaOaep,Sign"}) {
        SCOPED_TRACE(pm);
        auto o = pinned(pm);
        o.username = OpcUaPeer::kUser;
        o.password = OpcUaPeer::kPassword;
        Client c(o);
        ASSERT_NO_THROW(c.connect());
        EXPECT_EQ(c.read_value(device("ReadOnly")).value.to_json(), 42);
        c.disconnect();
        o.password = "Mala-Clave-99";
        Client wrong(o);
        try {
            wrong.connect();
            FAIL() << "wrong password accepted";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()).find("Mala-Clave-99"), std::string::npos);
            EXPECT_NE(std::string(e.what()).find("usuario o la contraseña"), std::string::npos) << e.what();
        }
    }
    logger.set_sink(nullptr);
    const std::string log = read_file_bytes(pki_.file("client.log")).value_or("");
    EXPECT_NE(log.find("certificado de instancia"), std::string::npos) << log;
    for (const char* secret : {OpcUaPeer::kPassword, "Mala-Clave-99", "PRIVATE KEY"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    const std::string key = read_file_bytes(own_key_path(pki_.file("pki"))).value_or("");
    ASSERT_GT(key.size(), 200u);
    EXPECT_EQ(log.find(key.substr(100, 40)), std::string::npos);
}

TEST_F(SecureClientTest, TokenIsRenewedWhileReadsGoOn) {
    SecurePeer short_lived({"--token-lifetime", "2000"});
    if (!short_lived.peer->running()) GTEST_SKIP() << short_lived.peer->error();
    std::vector<std::unique_ptr<Client>> clients;
    for (const char* pm : {"Basic256Sha256,SignAndEncrypt", "Aes128_Sha256_RsaOaep,Sign"}) {
        auto o = options(std::string(pm) + ";server_cert=" + short_lived.certificate, short_lived);
        o.requested_token_lifetime_ms = 2000;
        clients.push_back(std::make_unique<Client>(o));
        ASSERT_NO_THROW(clients.back()->connect()) << pm;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(8000);
    while (std::chrono::steady_clock::now() < end) {
        for (auto& c : clients) ASSERT_EQ(c->read_value(device("ReadOnly")).value.to_json(), 42);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (auto& c : clients) {
        EXPECT_GE(c->channel_renewals(), 3u);  // every 1.5 s of a 2 s lifetime, if not revised upwards
        EXPECT_TRUE(c->is_connected()) << c->lost_reason();
    }
}

}  // namespace
}  // namespace orva::opcua

namespace orva::opcua {
namespace {

// A server with secure endpoints only (no channel without security, so no discovery over
// one): reached with its certificate pinned, and with it in the trust folder.
TEST(SecureOnlyServer, PinnedOrTrustedCertificateOpensTheSecureChannelDirectly) {
    test::TempDir dir;
    const std::string certificate = dir.file("server.der");
    OpcUaPeer peer({"--secure-only", "--cert-out", certificate});
    if (!peer.start()) GTEST_SKIP() << peer.error();
    ClientOptions o;
    o.endpoint = peer.endpoint();
    o.timeout_s = 5;
    o.pki_dir = dir.file("pki");

    {
        // Discovery without security is refused by this server.
        ClientOptions plain = o;
        Client c(plain);
        EXPECT_THROW(c.connect(), Error);
    }
    struct Case {
        std::string security;
        bool trust;
    } cases[] = {
        {"Basic256Sha256,SignAndEncrypt;server_cert=" + certificate, false},
        {"Aes128_Sha256_RsaOaep,Sign;server_cert=" + certificate, false},
        {"Basic256Sha256,Sign", true},
    };
    int value = 500;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.security);
        if (k.trust) atomic_write_file(trusted_dir(o.pki_dir) + "/peer.der", *read_file_bytes(certificate));
        ClientOptions co = o;
        co.security = k.security;
        Client c(co);
        ASSERT_NO_THROW(c.connect());
        c.write_value(device("Int32"), Variant::from_json(++value, BuiltinType::Int32));
        EXPECT_EQ(c.read_value(device("Int32")).value.to_json(), value);
        auto rec = std::make_shared<Recorder>();
        const auto sub = c.create_subscription(100, rec);
        c.subscribe_data_change(sub, device("Ticker"));
        for (int i = 0; i < 50 && rec->count < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_GE(rec->count.load(), 2);
        c.delete_subscription(sub);
        c.disconnect();
    }
}

}  // namespace
}  // namespace orva::opcua
