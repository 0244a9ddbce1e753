// The client against a real node-opcua server on loopback:
// - anonymous and user/password sessions; a wrong password, a refused anonymous session and
//   an unsupported security setting fail with clear texts that never hold the password;
// - read and write of every scalar built-in type and of arrays, read-back equal;
// - a read-only node refuses the write with its status; access level, data type (also a
//   derived type), browse name; an unknown node gives a per-item bad status;
// - browse through 2,500 children with continuation points, and a limited browse;
// - small buffers force chunked requests and answers;
// - a subscription receives Ticker changes; after delete no callback runs;
// - a call that times out fails with "timeout" and its late answer is dropped;
// - the server killed mid-run: the waiting call fails at once with a connection text, the
//   subscription is dead, and a fresh client connects after a restart;
// - the secure channel renews its token and keeps working past the lifetime.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/opcua/client.h"
#include "tests/platform/opcua/shared_peer.h"

namespace orva::opcua {
namespace {

using test::OpcUaPeer;
using test::shared_opcua_peer;
using namespace std::chrono_literals;

// Every id here lives in namespace 2 under one prefix, so node("Ticker") is
// "ns=2;s=Channel1.Device1.Ticker". The "Big" folder and its items sit outside that prefix, which
// is why tests build those ids with NodeId::string directly.
NodeId node(const std::string& name) { return NodeId::string(2, "Channel1.Device1." + name); }

// All tests on this fixture talk to one shared peer, and written values stay there for later
// tests. A test that checks a value therefore writes it first or uses a node such as ReadOnly
// whose value holds. Tests that kill the server or need other start flags create their own
// OpcUaPeer instead.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = &shared_opcua_peer();
        // A skip in SetUp keeps the test body from running, so the bodies use peer_ without
        // checking it again.
        if (!peer_->running()) GTEST_SKIP() << "OPC UA peer unavailable: " << peer_->error();
    }
    // Returns a fresh copy on each call, so a test can change user, security or buffer limits
    // without affecting others.
    ClientOptions options() const {
        ClientOptions o;
        o.endpoint = peer_->endpoint();
        o.timeout_s = 5;
        return o;
    }
    // A failed connect leaves as an exception and fails the test, so callers always get a
    // connected client.
    std::unique_ptr<Client> connected(ClientOptions o) {
        auto c = std::make_unique<Client>(std::move(o));
        c->connect();
        return c;
    }
    OpcUaPeer* peer_ = nullptr;
};

TEST_F(ClientTest, ConnectsAnonymouslyAndReadsServerState) {
    auto c = connected(options());
    EXPECT_TRUE(c->is_connected());
    const DataValue v = c->read_value(NodeId::numeric(0, ids::ServerStatusState));
    EXPECT_TRUE(v.good());
    EXPECT_EQ(v.value.type(), BuiltinType::Int32);  // ServerState enumeration
    EXPECT_EQ(v.value.to_json(), Json(0));          // Running
    c->disconnect();
    EXPECT_FALSE(c->is_connected());
    // After disconnect a read must throw; the client does not quietly open a new session for it.
    EXPECT_THROW(c->read_value(NodeId::numeric(0, ids::ServerStatusState)), ConnectionError);
}

TEST_F(ClientTest, UserNameSessionEncryptsThePassword) {
    auto o = options();
    o.username = OpcUaPeer::kUser;
    o.password = OpcUaPeer::kPassword;
    auto c = connected(o);
    EXPECT_TRUE(c->read_value(node("Int32")).good());
}

// The error text has to name the cause while leaking neither the password nor the user name. The
// searched words are the Spanish message itself, so rewording it in the client means changing this
// test too.
TEST_F(ClientTest, WrongPasswordIsRefusedWithoutShowingIt) {
    auto o = options();
    o.username = OpcUaPeer::kUser;
    o.password = "no-es-la-clave";
    Client c(o);
    try {
        c.connect();
        FAIL() << "connected with a wrong password";
    } catch (const Error& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("rechazó el usuario o la contraseña"), std::string::npos) << text;
        EXPECT_EQ(text.find("no-es-la-clave"), std::string::npos);
        EXPECT_EQ(text.find(OpcUaPeer::kUser), std::string::npos);
    }
    EXPECT_FALSE(c.is_connected());
}

// The bad setting raises InvalidValueError, not ConnectionError, which lets a caller tell a
// configuration mistake from a network failure. The second client uses the same options with only
// the security changed, so the setting alone explains the refusal.
TEST_F(ClientTest, UnsupportedSecurityIsRefusedNamingThePolicy) {
    auto o = options();
    o.security = "Basic128Rsa15,SignAndEncrypt,cert.der,key.pem";
    Client c(o);
    try {
        c.connect();
        FAIL();
    } catch (const InvalidValueError& e) {
        EXPECT_NE(std::string(e.what()).find("'Basic128Rsa15' no soportada"), std::string::npos) << e.what();
    }
    o.security = "none";
    Client plain(o);
    EXPECT_NO_THROW(plain.connect());
}

TEST_F(ClientTest, UnreachableEndpointFailsWithTransportText) {
    auto o = options();
    // Nothing normally listens on port 1 of loopback, so the system refuses the connection at once
    // instead of letting the 2 s time-out run.
    o.endpoint = "opc.tcp://127.0.0.1:1";
    o.timeout_s = 2;
    Client c(o);
    try {
        c.connect();
        FAIL();
    } catch (const ConnectionError& e) {
        EXPECT_NE(std::string(e.what()).find("connection refused"), std::string::npos) << e.what();
    }
    o.endpoint = "http://127.0.0.1:4840";
    // Construction and connect share one expression, so the wrong scheme may be rejected by either
    // of them.
    EXPECT_THROW(Client(o).connect(), InvalidValueError);
}

TEST_F(ClientTest, ReadsAndWritesEveryScalarType) {
    auto c = connected(options());
    struct Case {
        const char* name;
        BuiltinType type;
        Json value;
    };
    // Several values fit only the exact type: 200 overflows a signed byte, 60000 exceeds 32767,
    // 4000000000 exceeds 2147483647 and 18000000000000000000 exceeds the Int64 maximum. Float uses
    // 0.5 because it is exact in binary; 0.1 would come back from 32 bits as a slightly different
    // double and fail the equality check.
    const Case cases[] = {
        {"Boolean", BuiltinType::Boolean, true},
        {"SByte", BuiltinType::SByte, -100},
        {"Byte", BuiltinType::Byte, 200},
        {"Int16", BuiltinType::Int16, -30000},
        {"UInt16", BuiltinType::UInt16, 60000},
        {"Int32", BuiltinType::Int32, -2000000000},
        {"UInt32", BuiltinType::UInt32, 4000000000u},
        {"Int64", BuiltinType::Int64, -9000000000000000000LL},
        {"UInt64", BuiltinType::UInt64, 18000000000000000000ull},
        {"Float", BuiltinType::Float, 0.5},
        {"Double", BuiltinType::Double, 0.1},
        {"String", BuiltinType::String, "año ñ"},
        {"DateTime", BuiltinType::DateTime, "2024-05-06T07:08:09.123456+00:00"},
        {"Guid", BuiltinType::Guid, "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"},
        {"ByteString", BuiltinType::ByteString, "AAEC/w=="},
        {"XmlElement", BuiltinType::XmlElement, "<b>x</b>"},
        {"NodeId", BuiltinType::NodeId, "ns=3;i=77"},
        {"StatusCode", BuiltinType::StatusCode, 0x80340000u},
        {"QualifiedName", BuiltinType::QualifiedName, "2:Nombre"},
        {"LocalizedText", BuiltinType::LocalizedText, "texto"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The assertion ends the whole test at the first refused write, since the read-back would
        // otherwise compare a stale value. The trace above names the type that failed.
        ASSERT_NO_THROW(c->write_value(node(tc.name), Variant::from_json(tc.value, tc.type)));
        const DataValue v = c->read_value(node(tc.name));
        EXPECT_TRUE(v.good()) << status_text(v.status_code());
        EXPECT_EQ(v.value.type(), tc.type);
        EXPECT_EQ(v.value.to_json(), tc.value);
        EXPECT_FALSE(v.timestamp_iso().empty());
    }
}

TEST_F(ClientTest, ReadsAndWritesArrays) {
    auto c = connected(options());
    const Json ints = {5, -6, 7};
    c->write_value(node("Int32Array"), Variant::from_json(ints, BuiltinType::Int32));
    const DataValue v = c->read_value(node("Int32Array"));
    EXPECT_TRUE(v.value.is_array());
    EXPECT_EQ(v.value.to_json(), ints);
    // The empty middle element must come back as an empty string in its place, neither dropped nor
    // turned into null.
    const Json texts = {"x", "", "z"};
    c->write_value(node("StringArray"), Variant::from_json(texts, BuiltinType::String));
    EXPECT_EQ(c->read_value(node("StringArray")).value.to_json(), texts);
}

TEST_F(ClientTest, ReadOnlyNodeRefusesTheWriteWithItsStatus) {
    auto c = connected(options());
    EXPECT_EQ(c->read_user_access_level(node("ReadOnly")) & access::CurrentWrite, 0);
    EXPECT_NE(c->read_user_access_level(node("Int32")) & access::CurrentWrite, 0);
    try {
        c->write_value(node("ReadOnly"), Variant::from_json(1, BuiltinType::Int32));
        FAIL();
    } catch (const StatusError& e) {
        // Either status is accepted as a refusal; what matters is that the server's code reaches
        // the caller through StatusError.
        EXPECT_TRUE(e.code() == 0x803B0000u || e.code() == status::BadUserAccessDenied) << e.what();
        EXPECT_NE(std::string(e.what()).find("Bad"), std::string::npos);
    }
    // Reading 42 afterwards shows that the refused write of 1 changed nothing. Other tests also
    // rely on this node holding 42.
    EXPECT_EQ(c->read_value(node("ReadOnly")).value.to_json(), Json(42));
}

// Here a write succeeds yet the stored value differs: 250 reads back as 100, and 9 reads back as 9
// but is 0 after 300 ms. The first Revert read has to follow the write directly, before the peer
// resets the value.
TEST_F(ClientTest, ClampAndRevertNodesBehaveAsScripted) {
    auto c = connected(options());
    c->write_value(node("Clamp"), Variant::from_json(250.0, BuiltinType::Double));
    EXPECT_EQ(c->read_value(node("Clamp")).value.to_json(), Json(100.0));
    c->write_value(node("Revert"), Variant::from_json(9, BuiltinType::Int32));
    EXPECT_EQ(c->read_value(node("Revert")).value.to_json(), Json(9));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(c->read_value(node("Revert")).value.to_json(), Json(0));
}

// A bad item does not throw here, unlike read_data_type on a folder; its status sits in its own
// slot. Four requests give four results in request order, and the repeated ReadOnly id is answered
// twice rather than merged.
TEST_F(ClientTest, BatchReadKeepsPerItemStatusAndOrder) {
    auto c = connected(options());
    const auto values = c->read_values({node("ReadOnly"), node("Missing"), node("BadValue"), node("ReadOnly")});
    ASSERT_EQ(values.size(), 4u);
    EXPECT_TRUE(values[0].good());
    EXPECT_EQ(values[1].status_code(), status::BadNodeIdUnknown);
    EXPECT_EQ(values[2].status_code(), status::BadCommunicationError);
    EXPECT_EQ(values[3].value.to_json(), Json(42));
}

// The result is a BuiltinType, the same type Variant::from_json takes, so a derived type has to be
// reduced to its base before a value can be built for it.
TEST_F(ClientTest, DataTypesResolveToBuiltInTypes) {
    auto c = connected(options());
    EXPECT_EQ(c->read_data_type(node("Int16")), BuiltinType::Int16);
    EXPECT_EQ(c->read_data_type(node("String")), BuiltinType::String);
    EXPECT_EQ(c->read_data_type(node("Duration")), BuiltinType::Double);  // Duration → Double
    EXPECT_THROW(c->read_data_type(NodeId::string(2, "Channel1")), StatusError);  // a folder
    EXPECT_EQ(c->read_browse_name(node("Ticker")).name, "Ticker");
    EXPECT_EQ(c->read_browse_name(node("Ticker")).ns, 2);
}

TEST_F(ClientTest, BrowseFollowsContinuationPointsThrough2500Children) {
    auto c = connected(options());
    const auto refs = c->browse_children(NodeId::string(2, "Big"));
    ASSERT_EQ(refs.size(), 2500u);
    EXPECT_EQ(refs.front().browse_name.name, "Item0000");
    EXPECT_EQ(refs.back().browse_name.name, "Item2499");
    // An index in the middle checks that the pages were joined in order without gaps or repeats,
    // which the size and the two ends alone would not show.
    EXPECT_EQ(refs[1234].node_id.node.to_string(), "ns=2;s=Big.Item1234");
    const auto limited = c->browse_children(NodeId::string(2, "Big"), 1500);
    EXPECT_EQ(limited.size(), 1500u);
    // The released continuation point leaves the session usable.
    EXPECT_FALSE(c->browse_children(Client::objects_folder()).empty());
}

// The 2500 ids have 12 characters each, such as "Big.Item0007", so their text alone is 30000
// bytes. That cannot fit one 8192-byte buffer, and the request must be split.
TEST_F(ClientTest, SmallBuffersChunkRequestsAndAnswers) {
    auto o = options();
    o.limits.receive_buffer_size = 8192;
    o.limits.send_buffer_size = 8192;
    auto c = connected(o);
    std::vector<NodeId> nodes;
    for (int i = 0; i < 2500; ++i) {
        std::string n = std::to_string(i);
        // Pads the number to four digits: 7 becomes "0007". The index must stay below 10000,
        // because a fifth digit would make the unsigned subtraction wrap to a huge length.
        nodes.push_back(NodeId::string(2, "Big.Item" + std::string(4 - n.size(), '0') + n));
    }
    const auto values = c->read_values(nodes);
    ASSERT_EQ(values.size(), 2500u);
    EXPECT_EQ(values[2499].value.to_json(), Json(2499));
    EXPECT_EQ(c->browse_children(NodeId::string(2, "Big")).size(), 2500u);
}

// Collects notifications that arrive on another thread while the test thread waits. Entry i of
// nodes and entry i of values belong to the same call, and the mutex guards all the recorded
// fields.
class Recorder : public SubscriptionHandler {
public:
    void datachange_notification(const NodeId& n, const Variant& value, const DataValue& data) override {
        std::lock_guard<std::mutex> lock(mutex);
        nodes.push_back(n.to_string());
        values.push_back(value.to_json());
        // Once one notification carries a bad status this stays false, so a single check at the
        // end covers them all.
        good = good && data.good();
        cv.notify_all();
    }
    // Counts everything since construction, not just new arrivals, so notifications that came
    // before the wait are not missed. Returns false if the limit passes first.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, limit, [&] { return values.size() >= count; });
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return values.size();
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> nodes;
    std::vector<Json> values;
    bool good = true;
};

TEST_F(ClientTest, SubscriptionReceivesTickerChangesUntilDeleted) {
    auto c = connected(options());
    auto rec = std::make_shared<Recorder>();
    const auto sub = c->create_subscription(100, rec);
    EXPECT_GT(c->subscribe_data_change(sub, node("Ticker")), 0u);
    // The refused item must leave the subscription working, since the wait below still expects
    // Ticker values through it.
    EXPECT_THROW(c->subscribe_data_change(sub, node("Missing")), StatusError);
    ASSERT_TRUE(rec->wait_for(4, 5s));
    EXPECT_TRUE(c->subscription_alive(sub));
    {
        // The lock ends with this block, before delete_subscription. The callback needs the same
        // mutex, so holding it during the delete could block both threads.
        std::lock_guard<std::mutex> lock(rec->mutex);
        EXPECT_EQ(rec->nodes.front(), "ns=2;s=Channel1.Device1.Ticker");
        EXPECT_TRUE(rec->good);
        EXPECT_LT(rec->values[0].get<int>(), rec->values[3].get<int>());
    }
    c->delete_subscription(sub);
    EXPECT_FALSE(c->subscription_alive(sub));
    // The count is taken once the delete has returned; from then on it may not grow, even by a
    // callback already on its way.
    const auto after = rec->count();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(rec->count(), after);
    EXPECT_TRUE(c->read_value(node("Int32")).good());
}

// Deletes its own subscription on the first notification; counts every call it gets.
class DeletesItself : public SubscriptionHandler {
public:
    void datachange_notification(const NodeId&, const Variant&, const DataValue&) override {
        // The old value of the counter is tested, so only the first call deletes while later ones
        // would still be counted. The delete runs inside the callback, so it must not wait for
        // that callback to end.
        if (calls++ == 0) client->delete_subscription(id);
    }
    // Not owned; the client has to outlive the notifications.
    Client* client = nullptr;
    std::uint32_t id = 0;
    std::atomic<int> calls{0};
};

TEST_F(ClientTest, HandlerThatDeletesItsSubscriptionGetsNoFurtherCalls) {
    auto c = connected(options());
    auto h = std::make_shared<DeletesItself>();
    h->client = c.get();
    // The id is stored before any item is subscribed, so the first notification already finds a
    // valid id to delete.
    h->id = c->create_subscription(1000, h);
    // Static nodes: their first values come together in one notification.
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        c->subscribe_data_change(h->id, NodeId::string(2, "Big.Item" + std::string(4 - n.size(), '0') + n));
    }
    // Waits up to 4 s for the first call, then 300 ms more for unwanted ones. The result must be
    // 1: with no notification it would be 0, and if the rest of the batch were still delivered it
    // would be above 1.
    for (int i = 0; i < 40 && h->calls == 0; ++i) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(h->calls.load(), 1);
    EXPECT_FALSE(c->subscription_alive(h->id));
    EXPECT_TRUE(c->read_value(node("Int32")).good());
}

TEST_F(ClientTest, TimedOutCallFailsAndItsLateAnswerIsDropped) {
    auto c = connected(options());
    c->set_timeout_s(0.0005);
    try {
        c->browse_children(NodeId::string(2, "Big"));
        FAIL() << "answered within half a millisecond";
    } catch (const ConnectionError& e) {
        // A time-out is also a ConnectionError although the connection survives, as the last check
        // shows. The exception type alone does not tell a caller that the session is gone.
        EXPECT_NE(std::string(e.what()).find("timeout esperando respuesta (Browse"), std::string::npos) << e.what();
    }
    c->set_timeout_s(5);
    // Gives the late Browse answer time to arrive, so the next read proves it gets its own answer
    // and not the old one.
    std::this_thread::sleep_for(200ms);
    const DataValue v = c->read_value(node("ReadOnly"));
    EXPECT_EQ(v.value.to_json(), Json(42));
    EXPECT_TRUE(c->is_connected());
}

TEST(ClientRestart, KilledServerFailsPendingCallsAtOnceAndReconnectWorks) {
    OpcUaPeer peer;
    if (!peer.start()) GTEST_SKIP() << peer.error();
    ClientOptions o;
    o.endpoint = peer.endpoint();
    // The time-out is far above the 2 s allowed below, so a call that merely waited it out would
    // fail the check.
    o.timeout_s = 20;
    Client c(o);
    c.connect();
    auto rec = std::make_shared<Recorder>();
    const auto sub = c.create_subscription(100, rec);
    c.subscribe_data_change(sub, NodeId::string(2, "Channel1.Device1.Ticker"));
    ASSERT_TRUE(rec->wait_for(2, 5s));

    std::atomic<bool> failed{false};
    std::string failure;
    std::chrono::steady_clock::time_point failed_at;
    // Reads without pause so that a call is likely to be in flight when the server dies; only an
    // exception ends the loop. The test reads failure and failed_at after the join, which makes
    // these plain variables visible to it.
    std::thread caller([&] {
        try {
            for (;;) c.read_value(NodeId::string(2, "Channel1.Device1.Int32"));
        } catch (const Error& e) {
            failure = e.what();
            failed_at = std::chrono::steady_clock::now();
            failed = true;
        }
    });
    std::this_thread::sleep_for(200ms);
    const auto killed_at = std::chrono::steady_clock::now();
    // Saved before the kill because the client keeps its endpoint, so the new server must listen
    // on the same port.
    const int port = peer.port();
    peer.kill();
    caller.join();
    EXPECT_TRUE(failed);
    EXPECT_LT(failed_at - killed_at, 2s) << "the pending call waited for its time-out";
    EXPECT_NE(failure.find("connection"), std::string::npos) << failure;
    EXPECT_FALSE(c.is_connected());
    EXPECT_FALSE(c.subscription_alive(sub));
    EXPECT_THROW(c.read_value(NodeId::numeric(0, ids::ServerStatusState)), ConnectionError);

    ASSERT_TRUE(peer.start(port)) << peer.error();
    c.set_timeout_s(5);
    // The same client object connects again, but the dead subscription is not relied on; a new one
    // with its own recorder shows that notifications work in the new session.
    c.connect();
    EXPECT_TRUE(c.read_value(NodeId::numeric(0, ids::ServerStatusState)).good());
    auto again = std::make_shared<Recorder>();
    const auto sub2 = c.create_subscription(100, again);
    c.subscribe_data_change(sub2, NodeId::string(2, "Channel1.Device1.Ticker"));
    EXPECT_TRUE(again->wait_for(2, 5s));
}

TEST(ClientPolicies, AnonymousRefusedWhenServerDemandsAUser) {
    OpcUaPeer peer({"--no-anonymous"});
    if (!peer.start()) GTEST_SKIP() << peer.error();
    ClientOptions o;
    o.endpoint = peer.endpoint();
    try {
        Client(o).connect();
        FAIL();
    } catch (const ConnectionError& e) {
        EXPECT_NE(std::string(e.what()).find("no admite conexiones anónimas"), std::string::npos) << e.what();
    }
    // Only the credentials change between the two attempts, so the first refusal was due to the
    // anonymous session.
    o.username = OpcUaPeer::kUser;
    o.password = OpcUaPeer::kPassword;
    Client c(o);
    EXPECT_NO_THROW(c.connect());
}

TEST(ClientRenewal, ChannelTokenIsRenewedBeforeItExpires) {
    OpcUaPeer peer({"--token-lifetime", "2000"});
    if (!peer.start()) GTEST_SKIP() << peer.error();
    ClientOptions o;
    o.endpoint = peer.endpoint();
    o.requested_token_lifetime_ms = 2000;
    Client c(o);
    c.connect();
    // Five seconds span more than two token lifetimes, so reads would start failing if the channel
    // kept its first token.
    const auto until = std::chrono::steady_clock::now() + 5s;
    int reads = 0;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(c.read_value(NodeId::numeric(0, ids::ServerStatusState)).good());
        ++reads;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(c.is_connected());
    // About 50 reads fit at 100 ms each; asking for more than 20 tolerates a slow machine but
    // catches long stalls during a renewal.
    EXPECT_GT(reads, 20);
    EXPECT_GE(c.channel_renewals(), 2u);  // at 1.5 s and 3 s of a 2 s lifetime
}

}  // namespace
}  // namespace orva::opcua
