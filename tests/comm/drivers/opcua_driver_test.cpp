// The OPC UA driver against node-opcua on loopback:
//  - value rules: type names, coercion (Boolean words, truncation, Float rounding), the
//    same-value test and the literal notation of messages;
//  - reads keep the value of a BAD item; read_many keeps each item's status, also behind a
//    malformed address;
//  - verified writes: good, blocked (CurrentWrite, unreadable node), verify failed (clamp),
//    reverted, write errors (text that is no whole number, out of range), the server's own
//    type for unknown names, and the capped delays;
//  - subscriptions: empty and all-rejected lists answer false, rejections reach the
//    callback, two tags on one node both update;
//  - browse limits, cancel and item fields; connection settings, security, user identity;
//  - end to end through manager, worker and tag table in polling and subscription mode,
//    including a server killed and restarted mid-run.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <signal.h>

#include "comm/communication_manager.h"
#include "comm/driver_registry.h"
#include "comm/drivers/opcua_driver.h"
#include "comm/transport_errors.h"
#include "core/tag_store.h"
#include "platform/opcua/ua_types.h"
#include "tests/support/data_root.h"
#include "tests/support/opcua_peer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

using namespace std::chrono_literals;
using opcua::BuiltinType;
using Clock = std::chrono::steady_clock;

// Tests the OPC UA driver at three depths: its conversion rules without a server, its calls
// against a live server process, and its work under a communication manager that fills a tag
// table. Tests of the fixture share one server, so a value written by one test is still there for
// the next; tests that kill, freeze or limit a server start their own. Where a server can't start,
// most of the tests that need it are skipped. Results that arrive through the manager or a
// subscription are awaited with wait_until, which keeps the Qt event loop running. This prefix
// completes the addresses of most nodes used below.
const std::string kDev = "ns=2;s=Channel1.Device1.";

// Handles Qt events of the calling thread between checks, so that queued signals and timers there
// get their turn; a plain sleep would hold them back. The predicate is called many times and
// should change nothing.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 8000ms) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        QCoreApplication::processEvents();
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last check, for a condition that came true during the final sleep.
    return pred();
}

long long elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Builds a device with short delays, so that a verified write takes milliseconds. An empty
// endpoint leaves the key out, which makes the driver use its fallback address.
DeviceConfig ua_device(const std::string& endpoint, Json extra = Json::object()) {
    DeviceConfig d;
    d.device_id = "UA1";
    d.name = "Servidor UA";
    d.driver = "OPC_UA";
    d.timeout_s = 2.0;
    d.poll_ms = 100;
    d.reconnect_ms = 200;
    d.params = Json::object();
    if (!endpoint.empty()) d.params["endpoint"] = endpoint;
    d.params["write_verify_delay_ms"] = 10;
    d.params["write_stable_delay_ms"] = 20;
    // Merged last, so a test's own setting wins: a write_stable_delay_ms of 250 replaces the 20
    // set above.
    for (auto it = extra.begin(); it != extra.end(); ++it) d.params[it.key()] = it.value();
    return d;
}

// ---- value rules ---------------------------------------------------------------------

TEST(OpcUaValueRules, TypeNamesCoercionAndComparison) {
    EXPECT_EQ(OpcUaDriver::variant_type("bool"), BuiltinType::Boolean);
    EXPECT_EQ(OpcUaDriver::variant_type("WORD"), BuiltinType::UInt16);
    EXPECT_EQ(OpcUaDriver::variant_type("lreal"), BuiltinType::Double);
    EXPECT_EQ(OpcUaDriver::variant_type("REAL"), BuiltinType::Float);
    // A name without a mapping gives no type and no error. The Duration row of
    // VerifiedWriteOutcomes writes with this same name and relies on the server's type.
    EXPECT_FALSE(OpcUaDriver::variant_type("TIME").has_value());

    struct Case {
        Json value;
        BuiltinType type;
        Json expected;
    };
    // Numbers are cut toward zero for integer types, so 12.7 gives 12 and -12.7 gives -12. Spaces
    // around text are ignored. A word outside the accepted list, like "high", becomes false and
    // doesn't fail.
    const Case cases[] = {
        {1, BuiltinType::Boolean, true},        {"1", BuiltinType::Boolean, true},
        {"on", BuiltinType::Boolean, true},     {" Yes ", BuiltinType::Boolean, true},
        {"si", BuiltinType::Boolean, true},     {"sí", BuiltinType::Boolean, true},
        {"set", BuiltinType::Boolean, true},    {"high", BuiltinType::Boolean, false},
        {"off", BuiltinType::Boolean, false},   {0, BuiltinType::Boolean, false},
        {12.7, BuiltinType::Int16, 12},         {-12.7, BuiltinType::Int32, -12},
        {" 42 ", BuiltinType::UInt32, 42},      {"2.5", BuiltinType::Double, 2.5},
        {12, BuiltinType::String, "12"},        {true, BuiltinType::Double, 1.0},
        // Single precision: what a Float node keeps.
        {100.3, BuiltinType::Float, static_cast<double>(100.3f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump() + " -> " + opcua::builtin_type_name(c.type));
        EXPECT_EQ(OpcUaDriver::coerce_ua_value(c.value, c.type), c.expected);
    }
    // Text is held to a stricter rule than numbers: 12.7 as a number becomes 12, but as text it is
    // refused for an integer type. 1e39 is above the largest single-precision value, about 3.4e38.
    EXPECT_THROW(OpcUaDriver::coerce_ua_value("12.7", BuiltinType::Int16), Error);
    EXPECT_THROW(OpcUaDriver::coerce_ua_value("abc", BuiltinType::Double), Error);
    EXPECT_THROW(OpcUaDriver::coerce_ua_value(1e39, BuiltinType::Float), Error);

    // 0.1f is about 0.0000000015 away from 0.1, which a Float node can't avoid, so REAL must
    // accept it.
    EXPECT_TRUE(OpcUaDriver::same_value(0.1f, 0.1, "REAL"));
    EXPECT_TRUE(OpcUaDriver::same_value(1, true, "BOOL"));
    // A number and a truth value compare equal under BOOL only, as the line above shows with the
    // same pair.
    EXPECT_FALSE(OpcUaDriver::same_value(1, true, "INT"));
    EXPECT_FALSE(OpcUaDriver::same_value("5", 5, "STRING"));
    // The pair brackets the tolerance near 5: a difference of 0.0000001 still counts as the same
    // value, one of 0.00001 does not.
    EXPECT_TRUE(OpcUaDriver::same_value(5, 5.0000001, "DINT"));
    EXPECT_FALSE(OpcUaDriver::same_value(5, 5.00001, "DINT"));
}

TEST(OpcUaSettings, FallbacksAndConnectionInfoWithoutCredentials) {
    // A verify delay of 0 counts as unset and gives the default of 40 ms. A test that wants no
    // such wait therefore has to pass a negative number.
    OpcUaDriver plain(ua_device("", Json{{"write_verify_delay_ms", 0}, {"write_stable_delay_ms", ""}}));
    EXPECT_EQ(plain.endpoint(), "opc.tcp://127.0.0.1:4840");
    EXPECT_EQ(plain.verify_delay_ms(), 40);
    EXPECT_EQ(plain.stable_delay_ms(), 250);
    EXPECT_EQ(plain.connection_info(), (Json{{"endpoint", ""}, {"mode", "OPC UA"}}));

    DeviceConfig kep = ua_device("", Json{{"username", "ana"}, {"password", "secreto"}});
    kep.driver = "KEPWARE_OPC_UA";
    // A time-out of 0 is no valid wait either; the driver answers with 3 seconds.
    kep.timeout_s = 0;
    KepwareOpcUaDriver kepware(kep);
    EXPECT_EQ(kepware.endpoint(), "opc.tcp://127.0.0.1:4840");
    EXPECT_DOUBLE_EQ(kepware.timeout_s(), 3.0);
    // Searches the whole dumped text, so a credential would be found under whatever key it
    // appeared.
    const std::string info = kepware.connection_info().dump();
    EXPECT_EQ(info.find("ana"), std::string::npos);
    EXPECT_EQ(info.find("secreto"), std::string::npos);

    // Looked up in lower case although the device above names its driver in capitals: the registry
    // ignores case.
    auto cls = driver_registry().get("kepware_opc_ua");
    ASSERT_TRUE(cls);
    EXPECT_EQ(cls->label, "Kepware / OPC UA");
    auto entry = driver_registry().get("OPC_UA");
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->dependency_status().ok);
    EXPECT_TRUE(entry->supports_browse);
}

TEST(OpcUaSettings, WithoutConnection) {
    OpcUaDriver d(ua_device("opc.tcp://127.0.0.1:1"));
    EXPECT_FALSE(d.is_connected());
    // Without a link each call reports in its own way: read returns a BAD value with an error
    // text, start_subscription returns false and browse throws. Callers must handle all three.
    const DriverValue r = d.read(kDev + "Int32", "DINT");
    EXPECT_EQ(r.quality, "BAD");
    EXPECT_FALSE(r.error.empty());
    EXPECT_FALSE(d.start_subscription({{"T", kDev + "Int32", "DINT", nullptr}}, [](auto&&...) {}));
    try {
        d.browse();
        FAIL() << "browse without a connection";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "OPC UA no conectado.");
    }
    EXPECT_THROW(d.connect(), Error);  // nothing listens on port 1
}

// ---- against the server ---------------------------------------------------------------

class OpcUaDriverTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, before a fixture object exists, which is why the server and
    // its start result are static.
    static void SetUpTestSuite() {
        server_ = new test::OpcUaPeer();
        started_ = server_->start();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the bodies may take a started
        // server for granted.
        if (!started_) GTEST_SKIP() << server_->error();
    }
    // Each call makes a driver and a session of its own; only the server behind them is shared.
    // connect() throws on failure, which fails the test here.
    std::unique_ptr<OpcUaDriver> connected(Json extra = Json::object()) {
        auto d = std::make_unique<OpcUaDriver>(ua_device(server_->endpoint(), std::move(extra)));
        d->connect();
        return d;
    }

    static test::OpcUaPeer* server_;
    static bool started_;
    test::ScopedDataRoot data_root_;  // a secure setting creates our certificate there
};
test::OpcUaPeer* OpcUaDriverTest::server_ = nullptr;
bool OpcUaDriverTest::started_ = false;

TEST_F(OpcUaDriverTest, ConnectProbeSecurityAndIdentity) {
    auto d = connected();
    EXPECT_TRUE(d->is_connected());
    d->disconnect();
    EXPECT_FALSE(d->is_connected());

    // The spaces around the setting must be trimmed, as the quoted policy name in the error shows.
    // The driver has to refuse and not fall back to an open connection when the server offers no
    // match.
    OpcUaDriver secure(ua_device(server_->endpoint(), Json{{"security_string", " Basic256Sha256,SignAndEncrypt "}}));
    try {
        secure.connect();
        FAIL() << "this server offers no secure endpoint";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("'Basic256Sha256'"), std::string::npos) << e.what();
    }
    OpcUaDriver none(ua_device(server_->endpoint(), Json{{"security_string", "None"}}));
    EXPECT_TRUE(none.connect());

    OpcUaDriver wrong(ua_device(server_->endpoint(), Json{{"username", " operador "}, {"password", "mal-7f3c"}}));
    try {
        wrong.connect();
        FAIL() << "a wrong password connected";
    } catch (const Error& e) {
        // The refusal may say what went wrong, but the password must not reach a message that ends
        // up in logs or on a screen.
        EXPECT_EQ(std::string(e.what()).find("mal-7f3c"), std::string::npos);
    }
    // Uses the same padded user name as the refused attempt, so that refusal was due to the
    // password and not to the spaces.
    OpcUaDriver user(ua_device(server_->endpoint(), Json{{"username", " operador "},
                                                         {"password", test::OpcUaPeer::kPassword}}));
    EXPECT_TRUE(user.connect());
    EXPECT_TRUE(user.is_connected());
}

TEST_F(OpcUaDriverTest, ReadsKeepEachItemsStatus) {
    auto d = connected();
    const DriverValue ro = d->read(kDev + "ReadOnly", "DINT");
    EXPECT_EQ(ro.quality, "GOOD");
    EXPECT_EQ(ro.value, 42);
    EXPECT_FALSE(ro.timestamp.empty());

    const DriverValue bad = d->read(kDev + "BadValue", "DINT");
    EXPECT_EQ(bad.quality, "BAD");
    EXPECT_EQ(bad.value, 0);  // the value as the server gave it
    EXPECT_NE(bad.error.find("BadCommunicationError"), std::string::npos) << bad.error;

    // A malformed address comes back as a BAD value; it must not throw out of read().
    EXPECT_EQ(d->read("ns=2;x=nada", "DINT").quality, "BAD");

    struct Case {
        std::vector<std::string> addresses;
        std::vector<std::string> qualities;
    };
    // Both lists put the failing items between good ones, so a result that slipped by one place
    // would show up as a wrong quality.
    const Case cases[] = {
        {{kDev + "ReadOnly", "no-es-un-nodo", "i=2259"}, {"GOOD", "BAD", "GOOD"}},
        // One request; the server's per-item status is kept.
        {{kDev + "ReadOnly", kDev + "BadValue", "ns=2;s=NoExiste", "i=2259"}, {"GOOD", "BAD", "BAD", "GOOD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addresses[1]);
        std::vector<ReadRequest> reqs;
        for (const auto& a : c.addresses) reqs.push_back({a, "DINT", nullptr});
        const auto out = d->read_many(reqs);
        // Checked with ASSERT because the loop below indexes both lists with the same i: one
        // result per request, in request order.
        ASSERT_EQ(out.size(), c.addresses.size());
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].quality, c.qualities[i]) << i << out[i].error;
        EXPECT_EQ(out[0].value, 42);
    }
}

TEST_F(OpcUaDriverTest, VerifiedWriteOutcomes) {
    // Replaces the 20 ms of ua_device, because the Revert row expects "250 ms" in its message.
    auto d = connected(Json{{"write_stable_delay_ms", 250}});
    struct Case {
        const char* node;
        Json value;
        const char* type;
        const char* error_start;  // "" for a good write
        Json after;               // the node's value afterwards (null: not checked)
    };
    // The rows run in order against the same nodes. The third Int16 row and the one before it
    // expect the 12 written by the first, which proves that a refused value never reached the
    // node.
    const Case cases[] = {
        {"Boolean", "sí", "BOOL", "", true},
        {"Boolean", "high", "BOOL", "", false},
        {"Boolean", "set", "BOOL", "", true},
        {"Int16", 12.7, "INT", "", 12},
        {"Int16", "12.7", "INT", "WRITE ERROR: ", 12},       // nothing sent
        {"Int16", 40000, "INT", "WRITE ERROR: ", 12},        // out of range, nothing sent
        {"Float", 0.1, "REAL", "", Json(static_cast<double>(0.1f))},
        {"Float", 100.3, "REAL", "", Json(static_cast<double>(100.3f))},
        {"Duration", 2500, "TIME", "", 2500.0},              // the server's type: Double
        {"String", 7, "STRING", "", "7"},
        {"ReadOnly", 5, "DINT",
         "WRITE BLOCKED: el servidor OPC UA no publica CurrentWrite para ns=2;s=Channel1.Device1.ReadOnly.", 42},
        {"BadValue", 5, "DINT",
         "WRITE BLOCKED: no se pudo verificar el valor actual del nodo ns=2;s=Channel1.Device1.BadValue. "
         "BadCommunicationError",
         nullptr},
        {"Clamp", 150, "LREAL",
         "WRITE VERIFY FAILED: Kepware/servidor devolvió 100.0 después de solicitar 150.0. "
         "NodeId=ns=2;s=Channel1.Device1.Clamp",
         100.0},
        {"Revert", 7, "DINT",
         "WRITE REVERTED: la escritura llegó al servidor, pero el valor volvió de 7 a 0 en 250 ms. Esto "
         "normalmente significa que la lógica del PLC u otra fuente está sobrescribiendo el TAG. "
         "NodeId=ns=2;s=Channel1.Device1.Revert",
         0},
        {"NoExiste", 1, "DINT", "WRITE BLOCKED: no se pudo verificar", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.node) + " <- " + c.value.dump());
        const DriverValue r = d->write(kDev + c.node, c.value, c.type);
        if (*c.error_start == 0) {
            EXPECT_EQ(r.quality, "GOOD");
            EXPECT_EQ(r.error, "") << r.error;
        } else {
            // rfind with position 0 matches only at the start, so this is a prefix test. It lets a
            // row give just the beginning of a long message.
            EXPECT_EQ(r.error.rfind(c.error_start, 0), 0u) << r.error;
        }
        // A failed write can still carry GOOD quality, because the quality belongs to the value
        // read afterwards. Whoever checks a write has to look at the error text.
        if (std::string(c.error_start).rfind("WRITE ERROR: ", 0) == 0) {
            EXPECT_NE(r.error.find(" | NodeId=" + kDev + c.node), std::string::npos) << r.error;
            EXPECT_EQ(r.quality, "GOOD");  // the node was read once more
        }
        if (!c.after.is_null()) {
            // Asks the node again with a separate read, so the check doesn't depend on what
            // write() reported.
            EXPECT_EQ(d->read(kDev + c.node, c.type).value, c.after);
        }
    }
}

TEST_F(OpcUaDriverTest, WriteDelaysAreCapped) {
    {
        // The verify delay asks for 10 s but is held to 2 s, so the write takes between 2 and 3 s.
        // The stable delay is negative to keep it out of the measurement.
        auto d = connected(Json{{"write_verify_delay_ms", 10000}, {"write_stable_delay_ms", -1}});
        const auto t0 = Clock::now();
        EXPECT_EQ(d->write(kDev + "Int32", 3, "DINT").error, "");
        EXPECT_GE(elapsed_ms(t0), 2000);
        EXPECT_LT(elapsed_ms(t0), 3000);
    }
    {
        // The reverse case: the stable delay is held to 5 s, hence the range from 5 to 6.5 s.
        auto d = connected(Json{{"write_verify_delay_ms", -1}, {"write_stable_delay_ms", 10000}});
        const auto t0 = Clock::now();
        const DriverValue r = d->write(kDev + "Revert", 9, "DINT");
        EXPECT_GE(elapsed_ms(t0), 5000);
        EXPECT_LT(elapsed_ms(t0), 6500);
        // The message quotes the configured 10000 ms and not the 5 s really waited.
        EXPECT_NE(r.error.find("volvió de 9 a 0 en 10000 ms."), std::string::npos) << r.error;
    }
}

// Collects notifications by tag. The lock is there because they may come from another thread than
// the one that checks them, and the callback keeps a pointer to this object, which must therefore
// outlive the subscription.
struct Received {
    std::mutex mutex;
    std::map<std::string, std::vector<DriverValue>> by_tag;
    SubscriptionCallback callback() {
        return [this](const std::string& tag, const Json& v, const std::string& q, const std::string& ts,
                      const std::string& e) {
            std::lock_guard<std::mutex> lock(mutex);
            by_tag[tag].push_back(DriverValue(v, q, ts, e));
        };
    }
    std::size_t count(const std::string& tag) {
        std::lock_guard<std::mutex> lock(mutex);
        // An unknown tag gives 0, since the lookup creates an empty list for it.
        return by_tag[tag].size();
    }
    DriverValue first(const std::string& tag) {
        std::lock_guard<std::mutex> lock(mutex);
        // Needs at least one entry, so check count() before calling this. It returns a copy, which
        // stays valid after the lock is released.
        return by_tag[tag].front();
    }
};

TEST_F(OpcUaDriverTest, SubscriptionAcceptsRejectsAndSharesNodes) {
    auto d = connected();
    Received got;
    EXPECT_FALSE(d->start_subscription({}, got.callback()));

    // Only rejected tags: each reported at once, and false.
    EXPECT_FALSE(d->start_subscription({{"A", "ns=2;s=NoExiste", "DINT", nullptr}, {"B", "mal", "DINT", nullptr}},
                                       got.callback()));
    // Checked without waiting: the rejections have to be delivered before start_subscription
    // returns. ASSERT also protects the first() calls below from an empty list.
    ASSERT_EQ(got.count("A"), 1u);
    ASSERT_EQ(got.count("B"), 1u);
    EXPECT_EQ(got.first("A").quality, "BAD");
    EXPECT_EQ(got.first("A").error.rfind("SUBSCRIPTION REJECTED: ", 0), 0u) << got.first("A").error;
    EXPECT_NE(got.first("A").error.find(" | NodeId=ns=2;s=NoExiste"), std::string::npos);

    // One accepted tag is enough for true, even though C is rejected.
    ASSERT_TRUE(d->start_subscription({{"Tick1", kDev + "Ticker", "DINT", nullptr},
                                       {"Tick2", kDev + "Ticker", "DINT", nullptr},
                                       {"C", "ns=2;s=NoExiste", "DINT", nullptr}},
                                      got.callback(), 100));
    EXPECT_EQ(got.count("C"), 1u);
    // Both tags watch the same node, so neither may replace the other in the driver's bookkeeping.
    // Three values each show a running stream and not just the first notification.
    ASSERT_TRUE(wait_until([&] { return got.count("Tick1") >= 3 && got.count("Tick2") >= 3; }));
    EXPECT_EQ(got.first("Tick1").quality, "GOOD");
    EXPECT_TRUE(got.first("Tick1").value.is_number_integer());
    EXPECT_TRUE(d->is_connected());

    d->stop_subscription();
    const std::size_t after_stop = got.count("Tick1");
    // 400 ms is four times the 100 ms interval asked for, long enough for a subscription that is
    // still alive to give itself away.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(got.count("Tick1"), after_stop);  // nothing after stop returned
}

TEST_F(OpcUaDriverTest, BrowseLimitsCancelAndItems) {
    auto d = connected();
    // A limit of 0 means no items; it doesn't mean unlimited.
    EXPECT_TRUE(d->browse("", 0).empty());
    // Set before the call, so browse must look at the flag before it collects its first item.
    std::atomic<bool> cancel{true};
    EXPECT_TRUE(d->browse("", 100, &cancel).empty());

    const auto big = d->browse("ns=2;s=Big", 10);
    ASSERT_EQ(big.size(), 10u);
    EXPECT_EQ(big[0].name, "Item0000");
    EXPECT_EQ(big[0].address, "ns=2;s=Big.Item0000");
    EXPECT_EQ(big[0].data_type, "INT32");
    EXPECT_EQ(big[0].path, "Item0000");

    // Counts an item and its descendants: one item with two leaf children gives 3. It is a
    // std::function because the lambda has to call itself by name.
    std::function<int(const std::vector<BrowseItem>&)> count = [&](const std::vector<BrowseItem>& items) {
        int n = 0;
        for (const auto& i : items) n += 1 + count(i.children);
        return n;
    };
    // The limit covers the whole tree and not each level, so items and nested children together
    // come to exactly 40.
    EXPECT_EQ(count(d->browse("", 40)), 40);

    const auto device = d->browse("ns=2;s=Channel1", 200);
    ASSERT_EQ(device.size(), 1u);
    EXPECT_EQ(device[0].name, "Device1");
    EXPECT_EQ(device[0].data_type, "OBJECT");
    EXPECT_FALSE(device[0].writable);
    std::map<std::string, const BrowseItem*> by_name;
    // The pointers lead into device, which must stay alive and unchanged while the map is used.
    for (const auto& i : device[0].children) by_name[i.name] = &i;
    // Stops the test when a name is missing; otherwise by_name[...] below would create a null
    // pointer and then follow it.
    ASSERT_TRUE(by_name.count("ReadOnly") && by_name.count("Int16") && by_name.count("Duration"));
    EXPECT_FALSE(by_name["ReadOnly"]->writable);
    EXPECT_TRUE(by_name["Int16"]->writable);
    EXPECT_EQ(by_name["Int16"]->data_type, "INT16");
    // The server's Duration type is reported by the basic type it is built on, the same Double
    // that the write test relies on.
    EXPECT_EQ(by_name["Duration"]->data_type, "DOUBLE");
    // Paths begin below the node where the browse started, so Channel1 itself doesn't appear.
    EXPECT_EQ(by_name["Int16"]->path, "Device1/Int16");
}

// ---- end to end -----------------------------------------------------------------------

struct EndToEnd {
    explicit EndToEnd(DeviceConfig d) : device(std::move(d)) {
        // The manager asks for its devices through this function, which reads the member of this
        // very object. An EndToEnd must therefore stay where it was built.
        manager = std::make_unique<CommunicationManager>(&tags, [this] { return std::vector<DeviceConfig>{device}; });
    }
    std::string state() { return manager->get_device_state("UA1")["state"].get<std::string>(); }
    // Gives an empty text while the tag has no write status yet, so it can be polled from the
    // start.
    std::string write_status(const char* tag) { return tags.meta(tag).value("write_status", std::string()); }

    // The order of these members matters: the manager is declared last and so destroyed first,
    // while the tag table and device it uses still exist.
    DeviceConfig device;
    TagStore tags;
    std::unique_ptr<CommunicationManager> manager;
};

TEST_F(OpcUaDriverTest, EndToEndPolling) {
    EndToEnd e(ua_device(server_->endpoint()));
    e.tags.add("Fijo", kDev + "ReadOnly", "DINT", "OPC_UA", 0, "", "UA1", 100);
    e.tags.add("Consigna", kDev + "UInt16", "WORD", "OPC_UA", 0, "", "UA1", 100);
    e.tags.add("Malo", kDev + "BadValue", "DINT", "OPC_UA", 0, "", "UA1", 100);
    e.manager->start();
    ASSERT_TRUE(wait_until([&] { return e.tags.quality("Fijo") == "GOOD" && e.tags.get("Fijo") == 42; }))
        << e.tags.error("Fijo");
    EXPECT_EQ(e.manager->get_device_state("UA1")["message"], "Adquisición: POLLING");
    ASSERT_TRUE(wait_until([&] { return e.tags.quality("Malo") == "BAD"; }));
    // Malo and Fijo are polled on the same device, so one failing item must not pull the others
    // down.
    EXPECT_EQ(e.tags.quality("Fijo"), "GOOD");

    e.tags.set("Consigna", 321);
    ASSERT_TRUE(wait_until([&] { return e.write_status("Consigna") == "OK"; })) << e.write_status("Consigna");
    EXPECT_EQ(e.tags.get("Consigna"), 321);
    // The node is read-only, so the write ends as BLOCKED, and the table must show the 42 of the
    // device and not the 1 that was asked for.
    e.tags.set("Fijo", 1);
    ASSERT_TRUE(wait_until([&] { return e.write_status("Fijo") == "BLOCKED"; })) << e.write_status("Fijo");
    EXPECT_EQ(e.tags.get("Fijo"), 42);
    e.manager->stop();
}

TEST_F(OpcUaDriverTest, EndToEndSubscriptionSurvivesServerRestart) {
    // Has a server of its own because the test kills it, which would break the tests that share
    // the fixture's server.
    test::OpcUaPeer own;
    ASSERT_TRUE(own.start()) << own.error();
    EndToEnd e(ua_device(own.endpoint(), Json{{"mode", "subscription"}, {"subscription_ms", 100}}));
    // The poll time of 60000 ms is longer than each wait in this test, at most 20 s, so a changing
    // value has to come through the subscription.
    e.tags.add("Tick", kDev + "Ticker", "DINT", "OPC_UA", -1, "", "UA1", 60000);
    e.tags.add("Fijo", kDev + "ReadOnly", "DINT", "OPC_UA", 0, "", "UA1", 60000);
    e.manager->start();
    ASSERT_TRUE(wait_until([&] { return e.tags.get("Fijo") == 42 && e.tags.get("Tick").get<long long>() > 0; }));
    EXPECT_EQ(e.manager->get_device_state("UA1")["message"], "Adquisición: SUBSCRIPTION");
    const long long before = e.tags.get("Tick").get<long long>();
    ASSERT_TRUE(wait_until([&] { return e.tags.get("Tick").get<long long>() > before; }));  // pushed, not polled

    const int port = own.port();
    own.kill();
    ASSERT_TRUE(wait_until([&] { return e.state() != "CONNECTED"; }, 6000ms)) << e.state();
    // Which of these states is seen depends on how far the reconnect cycle has come at that
    // moment, so all three are accepted.
    EXPECT_TRUE(e.state() == "DISCONNECTED" || e.state() == "ERROR" || e.state() == "CONNECTING") << e.state();
    // The same port again, since the device's endpoint was fixed when the manager started.
    ASSERT_TRUE(own.start(port)) << own.error();
    ASSERT_TRUE(wait_until([&] { return e.state() == "CONNECTED"; }, 20000ms)) << e.state();
    // Tags are polled once a minute only: changes now come from the new subscription.
    const long long restarted = e.tags.get("Tick").get<long long>();
    // The first change may be just the initial value of the new session. Waiting for a second one,
    // below, shows that the subscription keeps delivering.
    ASSERT_TRUE(wait_until([&] { return e.tags.get("Tick").get<long long>() != restarted; }));
    const long long next = e.tags.get("Tick").get<long long>();
    ASSERT_TRUE(wait_until([&] { return e.tags.get("Tick").get<long long>() != next; }));
    EXPECT_EQ(e.tags.quality("Tick"), "GOOD");
    EXPECT_EQ(e.manager->get_device_state("UA1")["message"], "Adquisición: SUBSCRIPTION");
    e.manager->stop();
}

// A signed and encrypted session through the driver: its own certificate is made under the
// data root, the pinned server certificate is checked, values read back.
TEST(OpcUaSecureDriver, SignAndEncryptWithAPinnedServerCertificate) {
    test::ScopedDataRoot root;
    // The server writes its certificate to this path and the driver reads it from there through
    // server_cert, so the server has to be started before the driver connects.
    const std::string server_cert = root.file("server.der");
    test::OpcUaPeer server({"--secure", "--cert-out", server_cert});
    if (!server.start()) GTEST_SKIP() << server.error();

    OpcUaDriver d(ua_device(server.endpoint(),
                            Json{{"security_string", "Basic256Sha256,SignAndEncrypt;server_cert=" + server_cert}}));
    ASSERT_TRUE(d.connect());
    const DriverValue ro = d.read(kDev + "ReadOnly", "DINT");
    EXPECT_EQ(ro.quality, "GOOD") << ro.error;
    EXPECT_EQ(ro.value, 42);
    // The directory appears only if the driver made its own certificate under the temporary data
    // root.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(root.path() + "/ORVA_HMI/pki/own")));
}

}  // namespace
}  // namespace orva

namespace orva {
namespace {

// Pads the number to four digits, as the node names need: 7 becomes ns=2;s=Big.Item0007.
std::vector<ReadRequest> big_items(int n) {
    std::vector<ReadRequest> tags;
    for (int i = 0; i < n; ++i) {
        std::string digits = std::to_string(i);
        while (digits.size() < 4) digits.insert(digits.begin(), '0');
        tags.push_back({"ns=2;s=Big.Item" + digits, "DINT", nullptr});
    }
    return tags;
}

// A server that stops answering is a lost link: the whole cycle fails with the time-out of
// its one batch, not one time-out per tag.
TEST(OpcUaStrictServer, FrozenServerFailsTheWholeCycleAtOnce) {
    test::ScopedDataRoot root;
    test::OpcUaPeer peer;
    if (!peer.start()) GTEST_SKIP() << peer.error();
    DeviceConfig d = ua_device(peer.endpoint());
    // The time-out that the frozen read is measured against, a quarter of the 2 s that ua_device
    // sets.
    d.timeout_s = 0.5;
    OpcUaDriver drv(d);
    ASSERT_TRUE(drv.connect());
    const std::vector<ReadRequest> tags = big_items(40);
    // Shows that all 40 items are readable beforehand, so a BAD value after the signal comes from
    // the freeze.
    for (const DriverValue& v : drv.read_many(tags)) ASSERT_EQ(v.quality, "GOOD") << v.error;

    // A stopped process keeps its sockets open, so the link isn't closed or refused; the silence
    // can be noticed only by a time-out.
    ASSERT_EQ(::kill(static_cast<pid_t>(peer.pid()), SIGSTOP), 0);
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<DriverValue> frozen = drv.read_many(tags);
    const auto took = std::chrono::steady_clock::now() - t0;
    ::kill(static_cast<pid_t>(peer.pid()), SIGCONT);
    // The first ASSERT comes after the server was told to continue; a test that left earlier would
    // leave it stopped.
    ASSERT_EQ(frozen.size(), tags.size());
    for (const DriverValue& v : frozen) {
        EXPECT_EQ(v.quality, "BAD");
        // The text itself must be recognised as a lost link, which separates this case from a
        // single BAD tag on a working connection.
        EXPECT_TRUE(is_transport_error(v.error)) << v.error;
    }
    // One per-tag time-out each would take 20 s; the batch's alone is 0.5 s.
    EXPECT_LT(took, std::chrono::seconds(8));
    drv.disconnect();
}

// The server's MaxNodesPerRead splits every cycle: 150 tags at 100 per request are two
// requests, in every cycle (no refused batch, no read per tag). A server that enforces the
// limit without telling it refuses the first batch once; the halved split then holds.
TEST(OpcUaStrictServer, ReadsAreSplitByTheServersOperationLimit) {
    struct Case {
        std::vector<std::string> args;
        // With the limit known, 150 tags go out as 100 and 50, so 2 requests. With it hidden, the
        // first cycle sends 150, is refused and sends 75 and 75, so 3; the second cycle starts
        // from the smaller size and needs 2.
        std::vector<long long> requests;  // per cycle
    } cases[] = {
        {{"--max-nodes-per-read", "100"}, {2, 2}},
        {{"--max-nodes-per-read", "100", "--hide-limits"}, {3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        // A new server and driver for each case, so the counter and the learned batch size don't
        // carry over.
        test::ScopedDataRoot root;
        test::OpcUaPeer peer(c.args);
        if (!peer.start()) GTEST_SKIP() << peer.error();
        OpcUaDriver drv(ua_device(peer.endpoint()));
        ASSERT_TRUE(drv.connect());
        const std::vector<ReadRequest> tags = big_items(150);
        // Reads the server's own count of read requests. This costs one request itself, which the
        // difference below has to allow for.
        auto requests_so_far = [&] {
            const DriverValue v = drv.read("ns=2;s=Stats.ReadRequests", "UDINT");
            EXPECT_EQ(v.quality, "GOOD") << v.error;
            return v.value.get<long long>();
        };
        for (std::size_t cycle = 0; cycle < c.requests.size(); ++cycle) {
            SCOPED_TRACE(cycle);
            // The two counts must enclose nothing but read_many; another read in between would
            // raise the difference.
            const long long before = requests_so_far();
            const std::vector<DriverValue> values = drv.read_many(tags);
            const long long after = requests_so_far();
            ASSERT_EQ(values.size(), tags.size());
            for (std::size_t i = 0; i < values.size(); ++i) {
                ASSERT_EQ(values[i].quality, "GOOD") << values[i].error;
                // Item number i holds the value i, so this also shows that the pieces were put
                // together in the right order.
                EXPECT_EQ(values[i].value, static_cast<long long>(i));
            }
            // If the count is 10 before and the cycle takes 2 requests, the closing read reports
            // 13, and 13 - 10 - 1 gives 2.
            EXPECT_EQ(after - before - 1, c.requests[cycle]);  // the count's own read is counted too
        }
    }
}

}  // namespace
}  // namespace orva
