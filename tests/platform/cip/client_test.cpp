// The Logix client against the in-test CIP server on a unique loopback address:
//  - session, identity routed to the slot, routes with several hops, Micro800 without routing;
//  - reads and writes of every atomic type and STRING, read-before-write, refused values
//    that never reach the wire, unknown tags and bad names;
//  - multi-tag reads chunked under the unconnected limit, halved on "reply data too large",
//    per-tag when the packet service is missing, short packet replies;
//  - the paged tag list;
//  - time-out, dropped connection, garbage replies: ConnectionError, bounded in time.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "core/base/errors.h"
#include "platform/cip/logix_client.h"
#include "tests/platform/cip/fake_cip_server.h"

using namespace orva;
using namespace orva::cip;
using orva::cip_test::FakeCipServer;

namespace {

// Starts a new server for each test, and the client reaches it over real TCP. Clients are opened
// by the tests themselves, after any server setting that the opening depends on.
class LogixClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // settings() leaves the port at its default, so the server has to listen on 44818, the
        // registered EtherNet/IP port.
        ASSERT_TRUE(server.start(0 + 44818));
        ASSERT_EQ(server.host().rfind("127.", 0), 0u) << "test peers stay on loopback";
    }

    ClientSettings settings(double timeout_s = 2.0) {
        ClientSettings s;
        s.host = server.host();
        s.timeout_s = timeout_s;
        return s;
    }

    // A failed open() throws out of this helper and ends the test, so a returned client is
    // connected.
    std::unique_ptr<LogixClient> open_client(ClientSettings s) {
        auto c = std::make_unique<LogixClient>(std::move(s));
        c->open();
        return c;
    }

    FakeCipServer server;
};

}  // namespace

// The answer is compared as dumped text, which fixes the order of the keys and the hex form of the
// serial number as well as the values. One session on the server shows that the client didn't
// reconnect on the way.
TEST_F(LogixClientTest, IdentityOfTheRoutedProcessor) {
    auto client = open_client(settings());
    EXPECT_TRUE(client->is_open());
    const CipResponse id = client->get_device_properties();
    ASSERT_TRUE(id.ok()) << id.status;
    EXPECT_EQ(id.value.dump(),
              R"({"VendorID":1,"DeviceType":14,"ProductCode":166,"Revision":"32.11","Status":12384,)"
              R"("SerialNumber":"0xC0FFEE01","ProductName":"1756-L83E/B"})");
    EXPECT_EQ(server.sessions(), 1);
}

TEST_F(LogixClientTest, RouteAndSlotMustMatchThePeer) {
    // Route 1,0 then 2,10.0.0.5, then the backplane hop to slot 3.
    server.set_route(std::string("\x01\x00\x12\x08", 4) + "10.0.0.5" + std::string("\x01\x03", 2));
    auto s = settings();
    // The slot isn't part of route: the client adds it as the last hop. In the bytes above, 01 00
    // is port 1 with link 0, 12 08 is port 2 with an eight-character address, and 01 03 is the
    // backplane with slot 3. The explicit lengths keep the zero byte in the string.
    s.route = {RouteHop::to_slot(1, 0), RouteHop::to_address(2, "10.0.0.5")};
    s.slot = 3;
    auto client = open_client(s);
    EXPECT_TRUE(client->get_device_properties().ok());

    // A path the peer doesn't accept comes back as a status, not as an exception: the connection
    // itself works.
    auto wrong = settings();
    wrong.slot = 2;
    auto other = open_client(wrong);
    EXPECT_EQ(other->get_device_properties().status,
              "Connection failure (0x0312: Invalid link address in route)");
}

TEST_F(LogixClientTest, Micro800TalksWithoutUnconnectedSend) {
    server.set_micro800(true);
    server.set_dint("Count", 9);
    auto s = settings();
    s.micro800 = true;
    auto client = open_client(s);
    EXPECT_TRUE(client->get_device_properties().ok());
    EXPECT_EQ(client->read("Count").value, 9);
    // A routed client is refused by the same peer.
    auto routed = open_client(settings());
    EXPECT_EQ(routed->read("Count").status, "Service not supported");
}

// Reads a value the server holds, writes another through the client and reads it back, so both
// directions of the encoding are covered for each type.
TEST_F(LogixClientTest, ReadsAndWritesEveryType) {
    server.set_dint("D", -5);
    server.set_int("I", 7);
    server.set_sint("S", -2);
    server.set_lint("L", 1LL << 40);
    server.set_udint("U", 4000000000u);
    server.set_bool("B", true);
    server.set_real("R", 1.5f);
    server.set_lreal("LR", 0.1);
    server.set_string("Txt", "hola");
    auto client = open_client(settings());
    // The values are picked to show a wrong width or sign: 4000000000 doesn't fit a signed 32-bit
    // number and 1 << 40 needs more than 32 bits. 1.5 and -2.25 are exact in a REAL, so plain
    // equality works, and the "í" has to survive the round trip.
    struct Case {
        const char* tag;
        Json before;
        const char* type;
        Json written;
    } cases[] = {
        {"D", -5, "DINT", 123456},      {"I", 7, "INT", -300},
        {"S", -2, "SINT", 100},         {"L", 1LL << 40, "LINT", -(1LL << 50)},
        {"U", 4000000000u, "UDINT", 5}, {"B", true, "BOOL", false},
        {"R", 1.5, "REAL", -2.25},      {"LR", 0.1, "LREAL", 1e300},
        {"Txt", "hola", "STRING", "Línea de prueba"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const CipResponse r = client->read(c.tag);
        ASSERT_TRUE(r.ok()) << r.status;
        EXPECT_EQ(r.value, c.before);
        EXPECT_EQ(r.type, c.type);
        const CipResponse w = client->write(c.tag, c.written);
        ASSERT_TRUE(w.ok()) << w.status;
        EXPECT_EQ(client->read(c.tag).value, c.written);
    }
}

// A write needs the tag's type to encode the value. The first write reads it from the controller
// and the second uses what was learned, so the count of single reads stays at one.
TEST_F(LogixClientTest, WriteReadsTheTypeFirstAndRefusesValuesThatDoNotFit) {
    server.set_sint("Small", 1);
    server.set_string("Txt", "a");
    auto client = open_client(settings());
    EXPECT_TRUE(client->write("Small", 12).ok());
    EXPECT_EQ(server.single_reads(), 1);  // the type, learned once
    EXPECT_TRUE(client->write("Small", 13).ok());
    EXPECT_EQ(server.single_reads(), 1);

    // This read teaches the client that Txt is a STRING. Without it the refused write below would
    // first ask for the type and the request count would rise.
    EXPECT_EQ(client->read("Txt").value, "a");
    const int before = server.requests();
    // SINT covers -128 to 127, so 300 is out of range. 2.5 is refused with the same message rather
    // than rounded.
    EXPECT_EQ(client->write("Small", 300).status, "Valor fuera de rango para SINT: 300");
    EXPECT_EQ(client->write("Small", 2.5).status, "Valor fuera de rango para SINT: 2.5");
    EXPECT_EQ(client->write("Txt", std::string(83, 'x')).status,
              "Texto demasiado largo para STRING (máximo 82 bytes): 83");
    EXPECT_EQ(server.requests(), before) << "refused values never reach the controller";
    EXPECT_EQ(client->read("Small").value, 13);
}

// Covers statuses sent by the controller, a structure the client can't decode and a name refused
// locally. They come back as statuses, and the connection stays open.
TEST_F(LogixClientTest, StatusesOfUnknownTagsAndBadNames) {
    server.set_dint("Faulty", 1);
    server.set_read_status("Faulty", 0x05);
    server.set_raw("Udt", 0x02A0, std::string(12, '\0'), 0x1234);
    auto client = open_client(settings());
    EXPECT_EQ(client->read("Nope").status, "Path segment error");
    EXPECT_EQ(client->read("Faulty").status, "Path destination unknown");
    EXPECT_EQ(client->read("Udt").status, "Tipo de dato CIP no soportado: estructura 0x1234");
    const int before = server.requests();
    EXPECT_EQ(client->read("bad name").status, "Nombre de TAG inválido: 'bad name'");
    EXPECT_EQ(client->write("Nope", 1).status, "Path segment error");
    // The bad name sends nothing. The write to Nope costs one request, the read of its type; that
    // read fails and its status is returned, so no write follows.
    EXPECT_EQ(server.requests(), before + 1);
    EXPECT_TRUE(client->is_open());
}

TEST_F(LogixClientTest, ManyTagsAreChunkedUnderTheUnconnectedLimit) {
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) {
        names.push_back("Tag_Number_" + std::to_string(i));
        server.set_dint(names.back(), i);
    }
    auto client = open_client(settings());
    // The first round starts without known types, the second with those learned from it; both have
    // to return the 200 values in the order of the names.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto results = client->read_many(names);
        ASSERT_EQ(results.size(), names.size());
        for (int i = 0; i < 200; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)].value, i);
    }
    // The count covers both rounds, so the bounds allow 11 to 39 packets in total: well below one
    // per tag, but more than a single packet could hold.
    EXPECT_GT(server.msp_packets(), 2 * 5);
    EXPECT_LT(server.msp_packets(), 2 * 20);
    // SendRRData body: 16 bytes of CPF around the Unconnected Send.
    EXPECT_LE(server.largest_request(), kUnconnectedMessageLimit + 16);
    EXPECT_EQ(server.single_reads(), 0);
}

// In the first cycle the client doesn't know how long the replies will be and packs by the size of
// the requests, so the twelve names go out together and have to be halved after each refusal.
TEST_F(LogixClientTest, OversizedPacketRepliesAreSplit) {
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        names.push_back("S" + std::to_string(i));
        server.set_string(names.back(), "text " + std::to_string(i));
    }
    // A controller's reply buffer: five STRING replies fit one packet.
    server.set_msp_reply_limit(kUnconnectedMessageLimit);
    auto client = open_client(settings());
    const auto results = client->read_many(names);
    ASSERT_EQ(results.size(), names.size());
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(results[static_cast<std::size_t>(i)].value, "text " + std::to_string(i));
    // 12 refused, 6 + 6 refused, then 3 + 3 + 3 + 3.
    EXPECT_EQ(server.msp_packets(), 7);
    // The learned STRING size packs the next cycle right away: 5 + 5 + 2.
    EXPECT_EQ(client->read_many(names).size(), names.size());
    // The counter runs on: 7 packets from the first cycle and 3 from the second.
    EXPECT_EQ(server.msp_packets(), 10);
}

// When the packet service is refused, the tags are read one at a time. The unknown C then gets its
// own status and leaves the values of A and B alone.
TEST_F(LogixClientTest, PacketsWithoutTheServiceFallBackToSingleReads) {
    server.set_msp_supported(false);
    server.set_dint("A", 1);
    server.set_dint("B", 2);
    auto client = open_client(settings());
    const auto results = client->read_many({"A", "B", "C"});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].value, 1);
    EXPECT_EQ(results[1].value, 2);
    EXPECT_EQ(results[2].status, "Path segment error");
}

TEST_F(LogixClientTest, ShortPacketRepliesLeaveTheMissingOut) {
    server.set_dint("A", 1);
    server.set_dint("B", 2);
    server.set_dint("C", 3);
    server.set_msp_max_replies(2);
    auto client = open_client(settings());
    const auto results = client->read_many({"A", "B", "C"});
    // The result may be shorter than the list of names, so callers have to check its size before
    // they index by position.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].value, 2);

    // Bad names are answered in place and do not shift the others.
    const auto mixed = client->read_many({"A", "bad name", "B"});
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_EQ(mixed[0].value, 1);
    EXPECT_EQ(mixed[1].status, "Nombre de TAG inválido: 'bad name'");
    EXPECT_EQ(mixed[2].value, 2);
}

// Six entries at two per page take at least three requests. The ids 12 and 15 missing from the
// result belong to the hidden and the system entry, so filtering must not upset the paging.
TEST_F(LogixClientTest, TagListIsPaged) {
    server.set_dint("Alpha", 1);
    server.set_real("Beta", 1);
    server.set_string("Gamma", "g");
    server.set_list_type("__Hidden", 0x00C4);
    server.set_list_type("Program:Main", 0x1068);  // system entry
    server.set_list_type("Arr", 0x20C4);            // one-dimensional DINT array
    server.set_tag_list_page(2);
    auto client = open_client(settings());
    const CipResponse list = client->get_tag_list();
    ASSERT_TRUE(list.ok()) << list.status;
    EXPECT_EQ(list.value.dump(),
              R"([{"tag_name":"Alpha","data_type":"DINT","instance_id":3,"dimensions":0},)"
              R"({"tag_name":"Beta","data_type":"REAL","instance_id":6,"dimensions":0},)"
              R"({"tag_name":"Gamma","data_type":"","instance_id":9,"dimensions":0},)"
              R"({"tag_name":"Arr","data_type":"DINT","instance_id":18,"dimensions":1}])");
    // Listing the tags also teaches the client the type of a plain atomic tag. The array's type
    // isn't taken over, although the list shows its element type.
    EXPECT_EQ(client->known_type("Beta"), CipType::atomic(type_code::REAL));
    EXPECT_FALSE(client->known_type("Arr"));
    EXPECT_GE(server.requests(), 3);
}

// The client gives up after 0.3 s while the server answers after 0.8 s; the limit of 1.2 s leaves
// room for a slow machine.
TEST_F(LogixClientTest, SilentPeerTimesOutWithinTheTimeout) {
    server.set_dint("A", 1);
    auto client = open_client(settings(0.3));
    server.set_delay_ms(800);
    const auto t0 = std::chrono::steady_clock::now();
    try {
        client->read("A");
        ADD_FAILURE() << "no time-out";
    } catch (const ConnectionError& e) {
        EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1200));
    // The client closes itself after a time-out, as a late reply could otherwise be taken for the
    // answer to the next request. It doesn't reconnect on its own: read() throws until open() is
    // called.
    EXPECT_FALSE(client->is_open());
    EXPECT_THROW(client->read("A"), ConnectionError);
    server.set_delay_ms(0);
    // At the time-out about 500 ms of the server's 800 ms delay are left, so 700 ms is enough for
    // it to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the peer ends its late reply
    client->open();
    EXPECT_EQ(client->read("A").value, 1);
}

TEST_F(LogixClientTest, DroppedConnectionAndGarbageRaiseConnectionError) {
    server.set_dint("A", 1);
    auto client = open_client(settings());
    // The server drops the connection without answering, which has to show up as a ConnectionError
    // and not as a list of statuses.
    server.drop_after(0);
    try {
        client->read_many({"A", "A"});
        ADD_FAILURE();
    } catch (const ConnectionError& e) {
        EXPECT_NE(std::string(e.what()).find("remote host closed"), std::string::npos) << e.what();
    }
    // An encapsulation header has 24 bytes: command, length (low byte first) and 20 more. The
    // first reply announces 65535 bytes that don't follow, the second carries another command than
    // 6F, and the third has a correct length of 6 but ends before its item count.
    struct Garbage {
        const char* what;
        std::string bytes;
    } garbage[] = {
        {"oversized length", std::string("\x6F\x00\xFF\xFF", 4) + std::string(20, '\0')},
        {"other command", std::string("\x65\x00\x00\x00", 4) + std::string(20, '\0')},
        {"no items", std::string("\x6F\x00\x06\x00", 4) + std::string(20, '\0') + std::string(6, '\0')},
    };
    for (const auto& g : garbage) {
        SCOPED_TRACE(g.what);
        // Needed in each round, because the failure before it has closed the client.
        client->open();
        server.reply_garbage_once(g.bytes);
        EXPECT_THROW(client->read("A"), ConnectionError);
        EXPECT_FALSE(client->is_open());
    }
    client->open();
    EXPECT_EQ(client->read("A").value, 1);
}

TEST_F(LogixClientTest, RefusedConnectionIsAConnectionError) {
    // Stopping the server leaves nothing listening at its address, so the connection is refused at
    // once instead of running into the time-out.
    server.stop();
    auto s = settings(0.5);
    LogixClient client(s);
    try {
        client.open();
        ADD_FAILURE();
    } catch (const ConnectionError& e) {
        EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
    }
}

// A time-out beyond what the socket waits take (int milliseconds) would turn into "wait
// forever" there; it is held to one day, and a silly value still falls back to 3 s.
TEST_F(LogixClientTest, TimeOutStaysBoundedForTheSocketWaits) {
    // An int of milliseconds ends at 2147483647, a little under 25 days, so 30 days would overflow
    // it while one day, 86400000 ms, fits. Zero and negative values get the default of 3 s.
    const struct {
        double given;
        double used;
    } cases[] = {{1e12, 86400.0}, {86400.0 * 30, 86400.0}, {2.5, 2.5}, {0.0, 3.0}, {-1.0, 3.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // The value is corrected in the constructor, so it can be checked without opening a
        // connection.
        LogixClient client(settings(c.given));
        EXPECT_EQ(client.settings().timeout_s, c.used);
    }
    // NaN compares false with any number, so a plain range check could let it through; it has to
    // end at the default. Infinity counts as too large and is held to one day.
    LogixClient nan_client(settings(std::nan("")));
    EXPECT_EQ(nan_client.settings().timeout_s, 3.0);
    LogixClient inf_client(settings(INFINITY));
    EXPECT_EQ(inf_client.settings().timeout_s, 86400.0);
    // A huge time-out still opens and reads normally.
    server.set_dint("A", 4);
    auto client = open_client(settings(1e12));
    EXPECT_EQ(client->read("A").value, 4);
}
