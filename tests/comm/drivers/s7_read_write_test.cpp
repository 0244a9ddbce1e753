// S7 reads and writes against the Snap7 server on loopback:
//  - read of each area, and the "S7 READ" failure text;
//  - writes with read-back: bits as single-bit writes (no stale byte written back),
//    WRITE BLOCKED for the input area with nothing sent, WRITE ERROR for values out of
//    range with nothing sent, truncation of reals into integers, REAL rounding accepted;
//  - WRITE VERIFY FAILED when the PLC program overwrites the value, and for a string cut
//    to its declared length; string writes never pass the PLC string's declared maximum;
//  - read_many merges reads per area and block with the gap and window rules (request
//    counts seen by the server), falls back per entry, and answers in request order;
//  - a link that swallows traffic costs one time-out per cycle, not one per tag;
//  - the resilient read learns a safe size from a link that closes on large requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "comm/drivers/s7_driver.h"
#include "comm/drivers/s7_read_plan.h"
#include "comm/transport_errors.h"
#include "tests/comm/drivers/s7_test_peer.h"

namespace orva {
namespace {

using test::S7TestServer;
using test::S7WireProxy;

class TestS7Driver : public SiemensS7Driver {
public:
    using SiemensS7Driver::SiemensS7Driver;
    using SiemensS7Driver::read_many;
    std::vector<double> pauses;

protected:
    void pause(double seconds) override {
        pauses.push_back(seconds);
        SiemensS7Driver::pause(seconds);
    }
};

class S7ReadWrite : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<S7TestServer>(240);
        driver_ = std::make_unique<TestS7Driver>(server_->device());
        ASSERT_TRUE(driver_->connect());
        server_->clear_reads();
    }
    void TearDown() override { driver_->disconnect(); }

    TestS7Driver& drv() { return *driver_; }
    S7TestServer& srv() { return *server_; }
    std::vector<ReadRequest> requests(const std::vector<std::pair<std::string, std::string>>& tags) {
        std::vector<ReadRequest> out;
        for (const auto& [address, type] : tags) out.push_back({address, type, nullptr});
        return out;
    }

    std::unique_ptr<S7TestServer> server_;
    std::unique_ptr<TestS7Driver> driver_;
};

TEST_F(S7ReadWrite, ReadDecodesEachAreaAndReportsFailures) {
    srv().mk()[20] = 0xFF;
    srv().mk()[21] = 0x38;
    srv().db(1)[4] = 0x41;
    srv().db(1)[5] = 0x20;
    srv().pe()[0] = 0x02;
    srv().pa()[6] = 0x12;
    srv().pa()[7] = 0x34;
    struct Case {
        const char* address;
        const char* type;
        Json value;
    } cases[] = {
        {"MW20", "INT", -200}, {"VD4", "REAL", 10.0}, {"DB1.DBD4:REAL", "", 10.0},
        {"I0.1", "BOOL", true}, {"AW6", "", 0x1234},  {"AQW6", "WORD", 0x1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        DriverValue v = drv().read(c.address, c.type);
        EXPECT_EQ(v.quality, "GOOD");
        EXPECT_EQ(v.error, "");
        EXPECT_EQ(v.value, c.value);
    }
    DriverValue bad = drv().read("XYZ", "INT");
    EXPECT_EQ(bad.quality, "BAD");
    EXPECT_TRUE(bad.value.is_null());
    EXPECT_EQ(bad.error.rfind("S7 READ XYZ: Dirección S7 no reconocida.", 0), 0u);
    DriverValue beyond = drv().read("DB9.DBW0", "INT");  // no such block
    EXPECT_EQ(beyond.quality, "BAD");
    EXPECT_EQ(beyond.error.rfind("S7 READ DB9.DBW0: ", 0), 0u);
}

TEST_F(S7ReadWrite, BitWritesTouchOnlyTheirBit) {
    srv().db(1)[10] = 0x81;
    DriverValue v = drv().write("V10.3", true, "BOOL");
    EXPECT_EQ(v.quality, "GOOD");
    EXPECT_EQ(v.error, "");
    EXPECT_EQ(v.value, true);
    EXPECT_EQ(srv().db(1)[10], 0x89);
    // The byte is never read before the write: only the read-back reached the server.
    ASSERT_EQ(srv().reads().size(), 1u);

    // The PLC changes another bit of the byte; a write of bit 0 keeps that change.
    srv().mk()[3] = 0x40;
    EXPECT_EQ(drv().write("M3.0", "1", "BOOL").value, true);
    EXPECT_EQ(srv().mk()[3], 0x41);
    EXPECT_EQ(drv().write("M3.6", "false", "BOOL").value, false);  // the text "false" is off
    EXPECT_EQ(srv().mk()[3], 0x01);
}

TEST_F(S7ReadWrite, WritesToInputsAreBlockedAndBadValuesAreRefusedBeforeSending) {
    srv().pe()[0] = 0x00;
    for (const char* address : {"I0.0", "AIW0", "E0.0"}) {
        SCOPED_TRACE(address);
        DriverValue v = drv().write(address, 1, "");
        EXPECT_EQ(v.quality, "GOOD");
        EXPECT_TRUE(v.value.is_null());
        EXPECT_EQ(v.error, std::string("WRITE BLOCKED: S7 ") + address + ": Área I es de sólo lectura.");
    }
    EXPECT_EQ(srv().pe()[0], 0x00);

    srv().mk()[0] = 0xAA;
    DriverValue out_of_range = drv().write("MW0", 40000, "INT");
    EXPECT_EQ(out_of_range.quality, "BAD");
    EXPECT_EQ(out_of_range.error.rfind("WRITE ERROR: S7 MW0: ", 0), 0u);
    DriverValue bad_address = drv().write("MW0.3", 1, "INT");
    EXPECT_EQ(bad_address.error, "WRITE ERROR: S7 MW0.3: Dirección bit no debe incluir B/W/D.");
    EXPECT_EQ(srv().mk()[0], 0xAA);
    EXPECT_TRUE(srv().reads().empty());
}

TEST_F(S7ReadWrite, NothingIsWrittenAfterAnAbort) {
    drv().request_abort();
    srv().mk()[0] = 0x00;
    srv().mk()[4] = 0x00;
    for (const char* address : {"MW0", "M4.1"}) {
        SCOPED_TRACE(address);
        DriverValue v = drv().write(address, 1, "");
        EXPECT_EQ(v.quality, "BAD");
        EXPECT_EQ(v.error.rfind(std::string("WRITE ERROR: S7 ") + address + ": ", 0), 0u) << v.error;
    }
    EXPECT_EQ(srv().mk()[1], 0x00);
    EXPECT_EQ(srv().mk()[4], 0x00);
}

TEST_F(S7ReadWrite, WritesAnswerTheValueReadBack) {
    DriverValue i = drv().write("MW4", 12.9, "INT");
    EXPECT_EQ(i.quality, "GOOD");
    EXPECT_EQ(i.error, "");
    EXPECT_EQ(i.value, 12);
    EXPECT_EQ(srv().mk()[5], 12);

    DriverValue r = drv().write("DB2.DBD8:REAL", 1.2, "");
    EXPECT_EQ(r.quality, "GOOD");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.value, static_cast<double>(1.2f));

    DriverValue big = drv().write("DB3:16:ULINT", "18446744073709551615", "");
    EXPECT_EQ(big.error, "");
    EXPECT_EQ(big.value, std::numeric_limits<std::uint64_t>::max());

    DriverValue q = drv().write("QB2", 200, "");
    EXPECT_EQ(q.value, 200);
    EXPECT_EQ(srv().pa()[2], 200);
}

TEST_F(S7ReadWrite, VerifyFailsWhenThePlcOverwritesTheValue) {
    drv().config.params["write_verify_delay_ms"] = 60;
    srv().set_on_write([this](const S7TestServer::Request& r) {
        if (r.area == 0x84 && r.db == 1 && r.start == 20) {
            srv().db(1)[20] = 0;
            srv().db(1)[21] = 0;
        }
    });
    const auto t0 = std::chrono::steady_clock::now();
    DriverValue v = drv().write("DB1.DBW20", 5, "INT");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(55));
    EXPECT_EQ(v.quality, "GOOD");
    EXPECT_EQ(v.value, 0);
    EXPECT_EQ(v.error, "WRITE VERIFY FAILED: S7 se solicitó 5, pero el PLC devolvió 0. Dirección=DB1.DBW20:INT");
    EXPECT_EQ(drv().pauses.back(), 0.06);
}

TEST_F(S7ReadWrite, StringWritesStayInsideThePlcString) {
    // STRING[4] written with more text: cut, so the read-back differs.
    DriverValue cut = drv().write("DB1:40:STRING[4]", "ABCDEFGH", "");
    EXPECT_EQ(cut.quality, "GOOD");
    EXPECT_EQ(cut.value, "ABCD");
    EXPECT_EQ(cut.error, "WRITE VERIFY FAILED: S7 se solicitó 'ABCDEFGH', pero el PLC devolvió 'ABCD'. "
                         "Dirección=DB1:40:STRING[4]");
    EXPECT_EQ(srv().db(1)[40], 4);
    EXPECT_EQ(srv().db(1)[41], 4);

    // The PLC declares STRING[3] where the tag says STRING[6]: the bytes after it are kept.
    std::uint8_t* m = srv().db(1) + 100;
    const std::uint8_t before[] = {3, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE};
    std::memcpy(m, before, sizeof before);
    DriverValue small = drv().write("DB1:100:STRING[6]", "ABCDEF", "");
    EXPECT_EQ(small.value, "ABC");
    const std::uint8_t after[] = {3, 3, 'A', 'B', 'C', 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(m, after, sizeof after), 0);

    // The PLC declares STRING[10] where the tag says STRING[4]: its header stays 10.
    std::uint8_t* w = srv().db(1) + 200;
    w[0] = 10;
    DriverValue wide = drv().write("DB1:200:STRING[4]", "xy", "");
    EXPECT_EQ(wide.error, "");
    EXPECT_EQ(wide.value, "xy");
    EXPECT_EQ(w[0], 10);
    EXPECT_EQ(w[1], 2);

    // A fresh string (header 0) gets the tag's length as its maximum.
    DriverValue fresh = drv().write("V300:STRING[5]", "hola", "");
    EXPECT_EQ(fresh.error, "");
    EXPECT_EQ(srv().db(1)[300], 5);
}

TEST(S7ReadPlan, BatchesFollowGapAndWindowRules) {
    auto plan = [](std::vector<const char*> addresses, int window) {
        std::vector<std::optional<S7Address>> entries;
        for (const char* a : addresses) {
            if (std::string(a) == "bad") {
                entries.emplace_back();
            } else {
                entries.push_back(parse_s7_address(a));
            }
        }
        std::vector<std::string> out;
        for (const S7ReadBatch& b : plan_s7_reads(entries, window)) {
            std::string e;
            for (std::size_t i : b.entries) e += std::to_string(i);
            out.push_back(b.area + std::to_string(b.db_number) + "@" + std::to_string(b.start) + "+" +
                          std::to_string(b.size) + ":" + e);
        }
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(plan({"MW0", "MW2", "MW12"}, 180), (V{"M0@0+14:012"}));
    EXPECT_EQ(plan({"MW0", "MW2", "MW14"}, 180), (V{"M0@0+4:01", "M0@14+2:2"}));
    EXPECT_EQ(plan({"MW12", "bad", "MW0", "M0.1", "DB1.DBW0", "MW2"}, 180),
              (V{"M0@0+14:2350", "DB1@0+2:4"}));
    EXPECT_EQ(plan({"DB1.DBD0:REAL", "V4:REAL", "DB2.DBD0"}, 180), (V{"DB1@0+8:01", "DB2@0+4:2"}));
    // A value larger than the window reads alone.
    EXPECT_EQ(plan({"DB1.DBW0", "DB1.DBW6", "DB1:0:STRING[100]"}, 32),
              (V{"DB1@0+2:0", "DB1@0+102:2", "DB1@6+2:1"}));
    EXPECT_EQ(plan({"DB1.DBW0", "DB1.DBW8", "DB1.DBW16", "DB1.DBW24", "DB1.DBW30"}, 32),
              (V{"DB1@0+32:01234"}));
    EXPECT_EQ(plan({"DB1.DBW0", "DB1.DBW8", "DB1.DBW16", "DB1.DBW24", "DB1.DBW31"}, 32),
              (V{"DB1@0+26:0123", "DB1@31+2:4"}));
    Json w1000 = 1000, w10 = 10, w0 = 0, text = "x";
    EXPECT_EQ(s7_batch_window(&w1000), 220);
    EXPECT_EQ(s7_batch_window(&w10), 32);
    EXPECT_EQ(s7_batch_window(&w0), 180);
    EXPECT_EQ(s7_batch_window(&text), 180);
    EXPECT_EQ(s7_batch_window(nullptr), 180);
}

TEST_F(S7ReadWrite, ReadManyMergesReadsAndAnswersInRequestOrder) {
    srv().mk()[1] = 7;
    srv().mk()[3] = 9;
    srv().mk()[13] = 11;
    auto v = drv().read_many(requests({{"MW0", "INT"}, {"MW2", "INT"}, {"MW12", "INT"}}));
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].value, 7);
    EXPECT_EQ(v[1].value, 9);
    EXPECT_EQ(v[2].value, 11);
    auto reads = srv().reads();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].area, 0x83);
    EXPECT_EQ(reads[0].start, 0);
    EXPECT_EQ(reads[0].size, 14);

    srv().clear_reads();
    drv().read_many(requests({{"MW0", "INT"}, {"MW2", "INT"}, {"MW14", "INT"}}));
    reads = srv().reads();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].start, 14);
    EXPECT_EQ(reads[1].size, 2);

    // Window 1000 is held at 220, 10 at 32: 150 contiguous INTs in DB1 (300 bytes).
    std::vector<std::pair<std::string, std::string>> ints;
    for (int i = 0; i < 150; ++i) ints.push_back({"DB1.DBW" + std::to_string(2 * i), "INT"});
    struct Case {
        int window;
        std::size_t requests;
    } cases[] = {{1000, 2}, {10, 10}, {0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        drv().config.params["batch_window_bytes"] = c.window;
        srv().clear_reads();
        auto all = drv().read_many(requests(ints));
        EXPECT_EQ(srv().reads().size(), c.requests);
        EXPECT_EQ(all.size(), 150u);
        for (const DriverValue& d : all) EXPECT_EQ(d.quality, "GOOD");
    }
}

TEST_F(S7ReadWrite, ReadManyKeepsBadEntriesApartAndFallsBackPerEntry) {
    srv().db(1)[0] = 0x41;
    srv().db(1)[1] = 0x20;
    srv().db(1)[4] = 0x41;
    srv().db(1)[5] = 0x20;
    auto v = drv().read_many(requests({{"DB1.DBD0", "REAL"}, {"nonsense", "INT"}, {"V4", "REAL"},
                                       {"DB1.DBD4094", "REAL"}, {"M0.0", "BOOL"}}));
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[0].value, 10.0);
    EXPECT_EQ(v[1].quality, "BAD");
    EXPECT_EQ(v[1].error.rfind("S7 READ nonsense: Dirección S7 no reconocida.", 0), 0u);
    EXPECT_EQ(v[2].value, 10.0);
    // DB1 is 4096 bytes long: the batch holding DBD4090 is refused, each entry read alone.
    EXPECT_EQ(v[3].quality, "BAD");
    EXPECT_EQ(v[3].error.rfind("S7 READ DB1.DBD4094: ", 0), 0u);
    EXPECT_EQ(v[4].value, false);
    EXPECT_TRUE(drv().read_many({}).empty());
}

TEST_F(S7ReadWrite, RequestsPerCycleOfTheBenchmarkLayouts) {
    std::vector<std::pair<std::string, std::string>> contiguous, mixed, sparse;
    for (int i = 0; i < 500; ++i) contiguous.push_back({"DB1.DBW" + std::to_string(2 * i), "INT"});
    const char* areas[] = {"DB1.DB", "DB2.DB", "DB3.DB", "M"};
    for (int g = 0; g < 4; ++g) {
        for (int k = 0; k < 50; ++k) {
            const std::string off = std::to_string(6 * k);
            if (k % 3 == 0) mixed.push_back({areas[g] + std::string("D") + off, "REAL"});
            else if (k % 3 == 1) mixed.push_back({areas[g] + std::string("D") + off, "DINT"});
            else mixed.push_back({areas[g] + std::string(g < 3 ? "X" : "") + off + "." + std::to_string(k % 8), "BOOL"});
        }
    }
    for (int i = 0; i < 100; ++i) sparse.push_back({"DB2.DBW" + std::to_string(20 * i), "INT"});
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>>* tags;
        int window;
        std::size_t requests;
    } cases[] = {
        {"contiguous", &contiguous, 0, 6},  // 1000 bytes in reads of at most 180
        {"contiguous", &contiguous, 220, 5},
        {"mixed", &mixed, 0, 8},            // 300 bytes in each of four blocks
        {"sparse", &sparse, 0, 100},        // gaps of 18 bytes: one read per tag
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.window));
        drv().config.params["batch_window_bytes"] = c.window;
        srv().clear_reads();
        auto v = drv().read_many(requests(*c.tags));
        EXPECT_EQ(srv().reads().size(), c.requests);
        for (const DriverValue& d : v) ASSERT_EQ(d.quality, "GOOD") << d.error;
    }
}

TEST(S7DeadLink, SwallowedTrafficCostsOneTimeoutPerCycle) {
    S7TestServer server(240);
    S7WireProxy proxy(server.port());
    DeviceConfig d = server.device();
    d.params["port"] = proxy.port();
    TestS7Driver drv(d);
    ASSERT_TRUE(drv.connect());
    std::vector<ReadRequest> tags;
    for (int i = 0; i < 50; ++i) {
        const std::string area = i % 3 == 0 ? "DB1.DBW" : i % 3 == 1 ? "DB2.DBW" : "MW";
        tags.push_back({area + std::to_string(40 * i), "INT", nullptr});
    }
    ASSERT_EQ(drv.read_many(tags)[0].quality, "GOOD");

    proxy.black_hole = true;
    const auto t0 = std::chrono::steady_clock::now();
    auto v = drv.read_many(tags);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::seconds(5));
    ASSERT_EQ(v.size(), 50u);
    for (const DriverValue& r : v) {
        EXPECT_EQ(r.quality, "BAD");
        EXPECT_TRUE(is_transport_error(r.error)) << r.error;
    }
    drv.disconnect();
}

TEST(S7DeadLink, DisconnectFromAnotherThreadDoesNotWaitForTheExchange) {
    S7TestServer server(240);
    S7WireProxy proxy(server.port());
    DeviceConfig d = server.device();
    d.params["port"] = proxy.port();
    TestS7Driver drv(d);
    ASSERT_TRUE(drv.connect());
    ASSERT_EQ(drv.read("MW0", "INT", nullptr).quality, "GOOD");

    proxy.black_hole = true;
    std::atomic<bool> started{false}, ended{false};
    DriverValue got;
    std::thread owner([&] {
        started = true;
        got = drv.read("MW0", "INT", nullptr);
        ended = true;
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // inside the read now
    ASSERT_FALSE(ended.load());
    drv.disconnect();
    // Back before the exchange under way has ended (it waits out Snap7's receive time-out).
    const bool ended_before = ended.load();
    owner.join();
    EXPECT_FALSE(ended_before);
    EXPECT_EQ(got.quality, "BAD");
    EXPECT_NE(got.error.find("la conexión se cerró durante el intercambio"), std::string::npos) << got.error;
    EXPECT_TRUE(is_transport_error(got.error));
    EXPECT_FALSE(drv.is_connected());
    // Every later exchange of the instance fails at once.
    EXPECT_EQ(drv.read("MW0", "INT", nullptr).quality, "BAD");
}

TEST(S7Resilient, LearnsASafeSizeFromALinkThatClosesOnLargeReads) {
    S7TestServer server;
    for (int i = 0; i < 64; ++i) server.db(1)[i] = static_cast<std::uint8_t>(i + 1);
    S7WireProxy proxy(server.port());
    DeviceConfig d = server.device();
    d.params["port"] = proxy.port();
    d.params["scan_reconnect_settle_ms"] = 150;
    TestS7Driver drv(d);
    ASSERT_TRUE(drv.connect());
    proxy.close_reads_above = 16;

    const S7Address v0 = parse_s7_address("VB0");
    S7Bytes bytes = drv.read_resilient(v0, 0, 64);
    ASSERT_EQ(bytes.size(), 64u);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[static_cast<std::size_t>(i)], i + 1);
    // Snap7 notices a peer that closes while it waits only at its next request, so the
    // size learned is 16 or, when the close raced the wait, a halving below it.
    ASSERT_TRUE(drv.scan_safe_chunk_bytes().has_value());
    const int safe = *drv.scan_safe_chunk_bytes();
    EXPECT_TRUE(safe == 16 || safe == 8) << safe;
    EXPECT_GE(drv.scan_reconnects(), 1);
    EXPECT_EQ(drv.connection_info()["scan_safe_chunk_bytes"], safe);

    // Later reads never ask for more than the safe size.
    const int closes = proxy.closed_on_large_read;
    ASSERT_EQ(drv.read_resilient(v0, 0, 48).size(), 48u);
    EXPECT_EQ(proxy.closed_on_large_read, closes);
    EXPECT_TRUE(drv.read_resilient(v0, 0, 0).empty());
    drv.disconnect();
}

}  // namespace
}  // namespace orva
