// The Logix driver against the in-test CIP server on port 44818 of a unique loopback
// address:
//  - route text, slot and micro800 parameters; the value coercion table;
//  - connect with the identity answer, failures with the status text, connection_info;
//  - writes coerced, range-checked ("BAD", never truncated) and read back;
//  - read_many: short packet replies padded without a transport marker, the per-tag
//    fallback, a dropped link failing every tag at once as transport;
//  - browse with root filter, "STRUCT", max_nodes;
//  - end to end through the communication manager and the tag table, link lost and back.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <thread>

#include "comm/communication_manager.h"
#include "comm/drivers/logix_driver.h"
#include "comm/driver_registry.h"
#include "comm/transport_errors.h"
#include "core/base/errors.h"
#include "core/tag_store.h"
#include "tests/platform/cip/fake_cip_server.h"

namespace orva {
namespace {

using namespace std::chrono_literals;
using cip::RouteHop;
using cip_test::FakeCipServer;

// A device on the fake's loopback address; a test must never dial the default host.
DeviceConfig logix_device(const FakeCipServer& server, Json params = Json::object()) {
    // The fake's host replaces any host already in params, so a caller cannot point the driver at
    // another machine by passing one.
    params["host"] = server.host();
    const std::string host = params["host"];
    // rfind with position 0 looks only at the start of the text, so this is a prefix test. EXPECT
    // records a failure but lets the function go on; the throw that follows is what keeps a driver
    // from being built for an outside address.
    EXPECT_EQ(host.rfind("127.", 0), 0u) << "test devices stay on loopback";
    if (host.rfind("127.", 0) != 0) throw std::logic_error("device host is not loopback");
    DeviceConfig d;
    d.device_id = "DEV_LOGIX";
    d.name = "Logix";
    d.driver = "ALLEN_BRADLEY";
    // The dropped-link test depends on this second: its 1500 ms server delay has to exceed the
    // time-out, and its 1400 ms limit has to lie between one time-out and two.
    d.timeout_s = 1.0;
    // Short poll and reconnect intervals keep the end-to-end waits far below their limits.
    d.poll_ms = 50;
    d.reconnect_ms = 100;
    d.params = std::move(params);
    return d;
}

// Each test gets its own server. Drivers are locals of the test body, so they are destroyed before
// the server member is.
class LogixDriverTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no driver is tried against a
    // server that did not start.
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // ASSERT macros need a void function, so a false result from connect() is only recorded here
    // and the driver is still returned. A connect() that throws ends the test instead.
    std::unique_ptr<AllenBradleyDriver> connected(Json params = Json::object()) {
        auto d = std::make_unique<AllenBradleyDriver>(logix_device(server, std::move(params)));
        EXPECT_TRUE(d->connect());
        return d;
    }

    FakeCipServer server;
};

TEST(LogixRoute, ParsesPairs) {
    const std::vector<RouteHop> two = {RouteHop::to_slot(1, 0), RouteHop::to_address(2, "10.0.0.5")};
    struct Case {
        const char* text;
        std::vector<RouteHop> hops;
    } cases[] = {
        {"1,0;2,10.0.0.5", two},
        {"1,0;2,10.0.0.5;", two},
        {" 1 , 0 ; ; 2 , 10.0.0.5 ", two},
        {"", {}},
        {";", {}},
        {"18,3", {RouteHop::to_slot(18, 3)}},
        {"2,192.168.1.20,x", {RouteHop::to_address(2, "192.168.1.20,x")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AllenBradleyDriver::parse_route(c.text), c.hops);
    }
    // Refused are a hop without a link, a port that is not a positive whole number, and a numeric
    // link outside a byte, which must not pass as an address. One bad hop refuses the whole route,
    // as in "1,0;2".
    for (const char* bad : {"1", "x,1", "1.5,1", "0,1", "1,-1", "1,300", "1,0;2"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(AllenBradleyDriver::parse_route(bad), InvalidValueError);
    }
}

TEST(LogixCoerce, ValuesTakeTheFormOfTheType) {
    // BOOL never fails on a word it does not know: "maybe" is false. Numbers lose their fraction
    // towards zero, so 3.7 gives 3 and -3.7 gives -3. A type outside the known ones leaves the
    // value as it came.
    struct Case {
        Json value;
        const char* type;
        Json expected;
    } cases[] = {
        {"sí", "BOOL", true},         {"0", "BOOL", false},        {2, "BOOL", true},
        {" SET ", "bool", true},      {"off", "BOOLEAN", false},   {"maybe", "BOOL", false},
        {0.0, "BOOL", false},         {3.7, "DINT", 3},            {-3.7, "INT", -3},
        {"12", "DINT", 12},           {" 7 ", " dint ", 7},        {true, "SINT", 1},
        {"18446744073709551615", "ULINT", std::numeric_limits<std::uint64_t>::max()},
        {"2.5", "REAL", 2.5},         {4, "LREAL", 4.0},           {5, "STRING", "5"},
        {true, "STRING[20]", "True"}, {"x", "UDT_MOTOR", "x"},     {Json::array({1}), "", Json::array({1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.value.dump());
        const Json got = AllenBradleyDriver::_coerce_ab_value(c.value, c.type);
        EXPECT_EQ(got, c.expected);
        // Json compares numbers by value across its number types, so 4 equals 4.0. Only the type
        // check shows that LREAL made a float and that ULINT kept an unsigned integer.
        EXPECT_EQ(got.type(), c.expected.type());
    }
    // Text for an integer type has to be a whole number: "1.5" throws although the number 3.7 is
    // accepted and cut. Empty text and null throw too, rather than becoming 0.
    for (const auto& [value, type] : std::vector<std::pair<Json, const char*>>{
             {"1.5", "DINT"}, {"abc", "INT"}, {"", "UDINT"}, {"abc", "REAL"}, {nullptr, "DINT"}}) {
        SCOPED_TRACE(value.dump());
        EXPECT_THROW(AllenBradleyDriver::_coerce_ab_value(value, type), ValueError);
    }
}

TEST_F(LogixDriverTest, ConnectsWithIdentityAndReportsIt) {
    // The route bytes are port 1 and link 2, the same slot the driver is given on the next line.
    server.set_route(std::string("\x01\x02", 2));
    auto d = connected({{"slot", 2}});
    EXPECT_TRUE(d->is_connected());
    // Comparing the dumped text checks the order of the keys and the form of each value as well as
    // its content, for instance the serial number as hexadecimal text and the vendor as a number.
    EXPECT_EQ(d->connection_info().dump(),
              R"({"host":")" + server.host() +
                  R"(","slot":2,"micro800":false,"ProductName":"1756-L83E/B","Revision":"32.11",)"
                  R"("SerialNumber":"0xC0FFEE01","VendorID":1,"DeviceType":14})");
    // The health check asks the identity again.
    const int before = server.identity_requests();
    EXPECT_TRUE(d->is_connected());
    // The count rises by exactly one, so is_connected() is a round trip to the device and not a
    // stored flag. Callers pay for a request each time they ask.
    EXPECT_EQ(server.identity_requests(), before + 1);
    d->disconnect();
    EXPECT_FALSE(d->is_connected());
    // The eight keys are host, slot and micro800 plus the five identity fields, so disconnect()
    // must not clear the identity.
    EXPECT_EQ(d->connection_info().size(), 8u);  // the last identity stays
}

TEST_F(LogixDriverTest, EmptySlotAndMicro800Flag) {
    // An empty slot is a valid setting, not a bad number: the connect succeeds and the empty text
    // is reported back unchanged.
    auto d = connected({{"slot", ""}});
    EXPECT_EQ(d->connection_info()["slot"], "");
    server.set_micro800(true);
    // The flag may come as a number; connection_info gives it back as a real boolean.
    auto m = connected({{"micro800", 1}});
    EXPECT_EQ(m->connection_info()["micro800"], true);
    EXPECT_TRUE(m->is_connected());
}

TEST_F(LogixDriverTest, ConnectFailures) {
    // 0x08 is the CIP general status for an unsupported service. The link itself works here, so
    // the error has to carry the text of the status.
    server.set_identity_status(0x08);
    AllenBradleyDriver refused_id(logix_device(server));
    try {
        refused_id.connect();
        // Reached only when connect() returned; without it a connect that wrongly succeeds would
        // pass unnoticed.
        ADD_FAILURE();
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "Service not supported");
    }
    EXPECT_FALSE(refused_id.is_connected());
    // The identity has to answer again, or the next two failures could come from it and not from
    // the parameters.
    server.set_identity_status(0);

    // The constructor takes bad parameters without complaint; they are parsed in connect(), which
    // is where the exception is expected. 256 is the first slot that no longer fits a byte.
    AllenBradleyDriver bad_route(logix_device(server, {{"route", "1"}}));
    EXPECT_THROW(bad_route.connect(), InvalidValueError);
    AllenBradleyDriver bad_slot(logix_device(server, {{"slot", 256}}));
    EXPECT_THROW(bad_slot.connect(), InvalidValueError);

    server.stop();
    AllenBradleyDriver down(logix_device(server));
    try {
        down.connect();
        ADD_FAILURE();
    } catch (const ConnectionError& e) {
        // With no server there is no CIP status to report, and the text alone has to identify the
        // failure as a lost link.
        EXPECT_TRUE(is_transport_error(e.what())) << e.what();
    }
}

TEST_F(LogixDriverTest, WritesAreCoercedCheckedAndReadBack) {
    server.set_bool("Run", false);
    server.set_dint("Count", 0);
    server.set_sint("Small", 0);
    server.set_string("Msg", "");
    auto d = connected();
    // The rows run in order on the same tags, so a refused row expects what the row before it
    // left: after "12" is written, the refused "1.5" still reads back 12.
    struct Case {
        const char* tag;
        Json value;
        const char* type;
        const char* quality;
        Json read_back;  // the value the tag holds afterwards
        const char* error;
    } cases[] = {
        {"Run", "sí", "BOOL", "GOOD", true, ""},
        {"Run", "0", "BOOL", "GOOD", false, ""},
        {"Run", 2, "BOOL", "GOOD", true, ""},
        {"Count", 3.7, "DINT", "GOOD", 3, ""},
        {"Count", "12", "DINT", "GOOD", 12, ""},
        {"Count", "1.5", "DINT", "BAD", 12, "Valor entero inválido para DINT: '1.5'"},
        {"Count", 1099511627776LL, "DINT", "BAD", 12, "Valor fuera de rango para DINT: 1099511627776"},
        {"Small", 300, "SINT", "BAD", 0, "Valor fuera de rango para SINT: 300"},
        {"Small", -128, "SINT", "GOOD", -128, ""},
        {"Msg", 42, "STRING", "GOOD", "42", ""},
        {"Msg", std::string(83, 'x'), "STRING", "BAD", "42",
         "Texto demasiado largo para STRING (máximo 82 bytes): 83"},
        {"Missing", 1, "DINT", "BAD", nullptr, "Path segment error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + c.value.dump());
        const DriverValue r = d->write(c.tag, c.value, c.type);
        EXPECT_EQ(r.quality, c.quality);
        EXPECT_EQ(r.error, c.error);
        // On success the write's own answer must already hold the coerced value, 3 for 3.7 and the
        // text "42" for the number 42.
        if (std::string(c.quality) == "GOOD") {
            EXPECT_EQ(r.value, c.read_back);
        }
        // This second read proves that a refused write changed nothing. Cut to their type,
        // 1099511627776 (2 to the 40th) would have stored 0 in Count, and 300 would have stored 44
        // in Small. A null marks the tag that does not exist and cannot be read.
        if (!c.read_back.is_null()) {
            EXPECT_EQ(d->read(c.tag, c.type).value, c.read_back);
        }
    }
}

TEST_F(LogixDriverTest, ReadsAnswerGoodOrTheStatus) {
    // 21.5 has an exact binary form, so the 32-bit value widened to a double can be compared
    // without a tolerance.
    server.set_real("Temp", 21.5f);
    auto d = connected();
    const DriverValue good = d->read("Temp", "REAL");
    EXPECT_EQ(good.quality, "GOOD");
    EXPECT_EQ(good.value, 21.5);
    const DriverValue bad = d->read("Nope", "REAL");
    EXPECT_EQ(bad.quality, "BAD");
    EXPECT_EQ(bad.error, "Path segment error");
    // An unknown tag is still an answer from a live device, so its text must not read as a lost
    // link.
    EXPECT_FALSE(is_transport_error(bad.error));
}

TEST_F(LogixDriverTest, ShortPacketReplyIsPaddedWithoutReconnect) {
    server.set_dint("A", 1);
    server.set_dint("B", 2);
    server.set_dint("C", 3);
    // The server now answers at most two services of a packet, so the third of the three reads
    // gets no reply.
    server.set_msp_max_replies(2);
    auto d = connected();
    const auto results = d->read_many({{"A", "DINT", nullptr}, {"B", "DINT", nullptr}, {"C", "DINT", nullptr}});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].value, 1);
    EXPECT_EQ(results[1].quality, "GOOD");
    EXPECT_EQ(results[2].quality, "BAD");
    // Results keep the order and number of the requests; the gap is filled with this entry. Its
    // text must not count as a transport failure, as the link is fine and two tags were answered.
    EXPECT_EQ(results[2].error, "Respuesta Allen-Bradley incompleta.");
    EXPECT_FALSE(is_transport_error(results[2].error));
    EXPECT_TRUE(d->read_many({}).empty());
}

TEST_F(LogixDriverTest, BrokenPacketReplyFallsBackToSingleReads) {
    server.set_dint("A", 1);
    server.set_dint("B", 2);
    server.set_msp_corrupt(true);
    auto d = connected();
    const auto results = d->read_many({{"A", "DINT", nullptr}, {"B", "DINT", nullptr}, {"Z", "DINT", nullptr}});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].value, 1);
    EXPECT_EQ(results[1].value, 2);
    EXPECT_EQ(results[2].error, "Path segment error");
    // Three single reads, one per tag, show that the whole packet was discarded and repeated tag
    // by tag. The unknown Z then fails alone and A and B keep their values.
    EXPECT_EQ(server.single_reads(), 3);
}

TEST_F(LogixDriverTest, DroppedLinkFailsEveryTagAtOnceAsTransport) {
    std::vector<ReadRequest> many;
    for (int i = 0; i < 50; ++i) {
        server.set_dint("T" + std::to_string(i), i);
        many.push_back({"T" + std::to_string(i), "DINT", nullptr});
    }
    auto d = connected();
    // Set after connecting, so that only the read is late: 1500 ms against a time-out of 1 s.
    server.set_delay_ms(1500);
    const auto t0 = std::chrono::steady_clock::now();
    const auto results = d->read_many(many);
    // One time-out takes about 1000 ms and a second would bring it to 2000 ms, so the limit proves
    // that the driver gave up after the first and did not go on to wait for the rest.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1400ms);
    ASSERT_EQ(results.size(), many.size());
    for (const auto& r : results) {
        EXPECT_EQ(r.quality, "BAD");
        EXPECT_TRUE(is_transport_error(r.error)) << r.error;
    }
    EXPECT_FALSE(d->is_connected());
    server.set_delay_ms(0);
}

TEST_F(LogixDriverTest, BrokenRepliesAnswerBadWithAClearText) {
    server.set_dint("Good", 5);
    // 0xC4 is the CIP code for a DINT, which needs four bytes, and the reply carries two.
    server.set_raw("Short", 0xC4, std::string("\x01\x02", 2));
    // The length field claims 200 characters while only 84 bytes follow, so trusting it would read
    // past the reply.
    server.set_raw("LongText", 0x02A0, FakeCipServer::le(200, 4) + std::string(84, 'a'), 0x0FCE);
    server.set_raw("Udt", 0x02A0, std::string(8, '\0'), 0x0ABC);
    auto d = connected();
    struct Case {
        const char* tag;
        const char* error;
    } cases[] = {
        {"Short", "Respuesta CIP truncada."},
        {"LongText", "Longitud de STRING inválida en la respuesta: 200"},
        {"Udt", "Tipo de dato CIP no soportado: estructura 0x0ABC"},
    };
    // Each tag is read as "DINT", yet the errors speak of STRING and of a structure: the type code
    // in the reply decides how it is decoded, not the type asked for.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const DriverValue r = d->read(c.tag, "DINT");
        EXPECT_EQ(r.quality, "BAD");
        EXPECT_EQ(r.error, c.error);
        EXPECT_FALSE(is_transport_error(r.error));
    }
    // Inside a packet, a reply that cannot be decoded spoils its own tag only.
    const auto many = d->read_many({{"Short", "DINT", nullptr}, {"Good", "DINT", nullptr}});
    ASSERT_EQ(many.size(), 2u);
    EXPECT_EQ(many[0].error, "Respuesta CIP truncada.");
    EXPECT_EQ(many[1].value, 5);

    // A broken frame desynchronises the stream: transport, and the session is closed.
    server.reply_garbage_once(std::string("\x6F\x00\xFF\xFF", 4) + std::string(20, '\0'));
    // The garbage is 24 bytes, the size of one encapsulation header, and its length field
    // announces 65535 bytes that never come.
    const DriverValue broken = d->read("Good", "DINT");
    EXPECT_EQ(broken.quality, "BAD");
    EXPECT_TRUE(is_transport_error(broken.error)) << broken.error;
    EXPECT_FALSE(d->is_connected());
    // The same driver object can connect again after it closed its session, and the garbage was
    // sent only once.
    EXPECT_TRUE(d->connect());
    EXPECT_EQ(d->read("Good", "DINT").value, 5);
}

TEST_F(LogixDriverTest, BrowseListsTheTagsFlat) {
    server.set_dint("MotorSpeed", 1);
    server.set_real("motor_temp", 1);
    server.set_string("Name", "x");
    server.set_list_type("", 0x00C4);
    server.set_bool("Pump", false);
    // Without a connection browse() throws; an empty list would look like a controller without
    // tags.
    AllenBradleyDriver offline(logix_device(server));
    try {
        offline.browse();
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "PLC no conectado.");
    }
    auto d = connected();
    // Joining names and types into one text lets a single comparison check the order, the count
    // and the types.
    auto names = [](const std::vector<BrowseItem>& items) {
        std::string out;
        for (const auto& i : items) out += i.name + ":" + i.data_type + " ";
        return out;
    };
    EXPECT_EQ(names(d->browse()), "MotorSpeed:DINT motor_temp:REAL Name:STRUCT Pump:BOOL ");
    // The filter ignores case: "MOTOR" finds both MotorSpeed and motor_temp.
    EXPECT_EQ(names(d->browse("MOTOR")), "MotorSpeed:DINT motor_temp:REAL ");
    EXPECT_EQ(names(d->browse("", 2)), "MotorSpeed:DINT motor_temp:REAL ");
    // at(0) throws on an empty list, so a filter that finds nothing fails the test rather than
    // reading out of bounds.
    const BrowseItem item = d->browse("pump").at(0);
    EXPECT_EQ(item.address, "Pump");
    EXPECT_EQ(item.path, "Pump");
    EXPECT_TRUE(item.writable);
    EXPECT_TRUE(item.children.empty());
}

// ---- end to end ---------------------------------------------------------------------

class LogixEndToEndTest : public LogixDriverTest {
protected:
    // The base has to run first, because the device below takes its host from the started server.
    void SetUp() override {
        LogixDriverTest::SetUp();
        registry.register_driver(driver_class<AllenBradleyDriver>());
        // 7 and 2.5 differ from the 0 that both table tags start with, so seeing them proves a
        // poll.
        server.set_dint("Counter", 7);
        server.set_real("Level", 2.5f);
        devices = {logix_device(server)};
        // The manager holds a pointer to tags and a callback into this fixture, so both must
        // outlive it.
        manager = std::make_unique<CommunicationManager>(&tags, [this] { return devices; });
        manager->set_driver_registry(&registry);
        tags.add("COUNTER", "Counter", "DINT", "ALLEN_BRADLEY", 0, "", "DEV_LOGIX", 50);
        tags.add("LEVEL", "Level", "REAL", "ALLEN_BRADLEY", 0.0, "", "DEV_LOGIX", 50);
    }
    // Destroying the manager here, also after a failed ASSERT, ends its work while the table, the
    // registry and the server still exist.
    void TearDown() override { manager.reset(); }

    // Qt events queued for this thread are delivered only when it processes them, so a plain sleep
    // would not do. The last pump and check after the deadline still count a change that came
    // during the final sleep.
    bool wait(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents();
            if (pred()) return true;
            std::this_thread::sleep_for(5ms);
        }
        QCoreApplication::processEvents();
        return pred();
    }
    std::string state() { return manager->get_device_state("DEV_LOGIX")["state"]; }

    DriverRegistry registry;
    TagStore tags;
    std::vector<DeviceConfig> devices;
    std::unique_ptr<CommunicationManager> manager;
};

TEST_F(LogixEndToEndTest, PollsWritesAndSurvivesLinkLoss) {
    manager->start();
    // Being connected does not yet mean that a value has arrived, so the quality is awaited too.
    ASSERT_TRUE(wait([&] { return state() == "CONNECTED" && tags.quality("COUNTER") == "GOOD"; }));
    EXPECT_EQ(tags.get("COUNTER"), 7);
    EXPECT_EQ(tags.get("LEVEL"), 2.5);

    tags.set("COUNTER", 41);
    // Both conditions are awaited because the server may hold 41 before the table has recorded the
    // outcome.
    ASSERT_TRUE(wait([&] { return server.dint("Counter") == 41 && tags.meta("COUNTER").value("write_status", "") == "OK"; }));
    tags.set("COUNTER", 1LL << 40);
    // The status was OK after the previous write, so ERROR can only belong to this one.
    ASSERT_TRUE(wait([&] { return tags.meta("COUNTER").value("write_status", "") == "ERROR"; }));
    EXPECT_EQ(tags.meta("COUNTER").value("write_error", ""), "Valor fuera de rango para DINT: 1099511627776");
    EXPECT_EQ(server.dint("Counter"), 41);

    server.stop();
    ASSERT_TRUE(wait([&] { return state() != "CONNECTED" && tags.quality("COUNTER") == "BAD"; }));
    // Changed while the server is down, so 99 can reach the table only through a fresh read after
    // the reconnect.
    server.set_dint("Counter", 99);
    ASSERT_TRUE(server.restart());
    ASSERT_TRUE(wait([&] { return state() == "CONNECTED" && tags.get("COUNTER") == 99 &&
                                  tags.quality("COUNTER") == "GOOD"; },
                     10000ms));
    manager->stop();
    // A deliberate stop is marked OFFLINE, which keeps it apart from the BAD of a lost link.
    EXPECT_EQ(tags.quality("COUNTER"), "OFFLINE");
}

}  // namespace
}  // namespace orva
