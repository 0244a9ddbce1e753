/*
 * Exercises the runtime cache, the JSON file that carries tag values, qualities and device states
 * over to a later run. Some tests push hand-written records into a tag table and look at what is
 * accepted, converted or marked stale. Others store a table or its published snapshot and compare
 * the file with the record built from the same data, down to the bytes. Those byte comparisons run
 * under a fixed clock, because the file is written first and the expected record is built
 * afterwards. Within a test, each successful store replaces the file left by the one before.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/digest.h"
#include "core/tag_store.h"
#include "runtime/cache/state_cache.h"
#include "runtime/cache/state_cache_writer.h"
#include "runtime/model/data_folders.h"
#include "tests/support/data_root.h"

namespace orva::test {
namespace {

// Members are constructed in declaration order, so the data root exists before the tag table and
// is destroyed after it.
class StateCacheTest : public ::testing::Test {
protected:
    // The tags differ in type and source: an INT and a REAL with a driver address and device, and
    // a BOOL from SIM with neither. The apply tests rely on the types for conversion and on the
    // source for the resulting quality.
    StateCacheTest() {
        tags_.add("Nivel", "40001", "INT", "MODBUS_TCP", 0, "", "DEV_1");
        tags_.add("Marcha", "", "BOOL", "SIM", 0);
        tags_.add("Temp", "DB1.DBD0", "REAL", "SIEMENS_S7", 0.0, "", "DEV_2");
    }
    ScopedDataRoot root_;
    TagStore tags_;
};

// A missing file and a file of the wrong shape both read as an empty object, so a caller can pass
// the result of read_cache straight on.
TEST_F(StateCacheTest, NoFileAppliesNothing) {
    EXPECT_EQ(read_cache(), Json::object());
    EXPECT_EQ(apply_cache_as_stale(tags_, read_cache()), 0);
    // This is valid JSON with an array at its root, so the refusal comes from the shape and not
    // from a parse error.
    write_file_direct(state_cache_file(), "[1, 2]");
    EXPECT_EQ(read_cache(), Json::object());
    // The array goes in directly here, so apply_cache_as_stale has to reject a wrong root by
    // itself, without read_cache filtering it.
    EXPECT_EQ(apply_cache_as_stale(tags_, Json::array()), 0);
}

// Four entries give two applied tags: "Desconocido" is not in the table, and the entry for "Temp"
// is a bare number instead of a record.
TEST_F(StateCacheTest, ApplyTable) {
    const Json cache = parse_json(R"({"format": "ORVA-RUNTIME-CACHE", "version": 1, "project": "P", "tags": {
        "Nivel": {"value": "12.7", "quality": "BAD", "timestamp": "T1", "write_status": "PENDING", "write_error": ""},
        "Marcha": {"value": "on", "quality": "GOOD", "timestamp": "T2", "write_status": "OK"},
        "Desconocido": {"value": 5},
        "Temp": 17
    }})");
    // The lambda runs inside the emitting call, so the counter is final once apply_cache_as_stale
    // returns. One signal per applied tag is expected.
    int changed = 0;
    QObject::connect(&tags_, &TagStore::changed, [&](const QString&, const Json&) { ++changed; });
    EXPECT_EQ(apply_cache_as_stale(tags_, cache, "P"), 2);
    EXPECT_EQ(changed, 2);
    // The cached text "12.7" is parsed and cut to fit the INT tag; rounding would give 13.
    EXPECT_EQ(tags_.get("Nivel"), 12);
    // A driver tag comes back as STALE, with its cached quality and time moved into the error
    // text. The SIM tag below is restored as GOOD with its own timestamp.
    EXPECT_EQ(tags_.quality("Nivel"), "STALE");
    EXPECT_EQ(tags_.error("Nivel"), "Valor recuperado desde caché. Último estado: BAD · T1");
    EXPECT_EQ(tags_.meta("Nivel")["write_status"], "");  // a cached PENDING has no write behind it
    EXPECT_EQ(tags_.get("Marcha"), 1);
    EXPECT_EQ(tags_.quality("Marcha"), "GOOD");
    EXPECT_EQ(tags_.timestamp("Marcha"), "T2");
    EXPECT_EQ(tags_.meta("Marcha")["write_status"], "OK");
    EXPECT_EQ(tags_.get("Temp"), 0.0);  // non-record entry skipped
}

// The same record is offered under two project names, so the only thing that can decide between 0
// and 1 applied tags is the name. The record has no format or version, and it is still applied
// when the name matches.
TEST_F(StateCacheTest, CacheOfAnotherProjectIsSkipped) {
    const Json cache = parse_json(R"({"project": "Viejo", "tags": {"Marcha": {"value": 1}}})");
    EXPECT_EQ(apply_cache_as_stale(tags_, cache, "Nuevo"), 0);
    EXPECT_EQ(tags_.get("Marcha"), 0);
    EXPECT_EQ(apply_cache_as_stale(tags_, cache, "Viejo"), 1);
}

TEST_F(StateCacheTest, WriteReadRoundTripFromTableAndSnapshot) {
    tags_.apply_driver_update("Nivel", 42);
    const Json devices = {{"DEV_1", {{"state", "ONLINE"}}}};
    // write_cache returns the record it stored, which lets the test compare the parsed file with
    // exactly what was meant to be in it.
    const Json written = write_cache(tags_, devices, "Planta Ñ");
    const Json read = read_cache();
    EXPECT_EQ(read, written);
    EXPECT_EQ(read["format"], "ORVA-RUNTIME-CACHE");
    EXPECT_EQ(read["tags"]["Nivel"]["value"], 42);
    EXPECT_EQ(read["devices"]["DEV_1"]["state"], "ONLINE");
    EXPECT_NE(read_file_bytes(state_cache_file())->find("Planta Ñ"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(state_cache_file().c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Only the tags are compared, since the clock is not fixed in this test and the two records
    // are built at different moments.
    const Json from_snapshot = build_cache(*tags_.publish_snapshot(), devices, "Planta Ñ");
    EXPECT_EQ(from_snapshot["tags"], written["tags"]);
}

// The writer's path lays the text out straight from the rows: byte for byte the record's
// pretty form, from the table and from a snapshot, for an empty table and for one large
// enough to be laid out in pieces.
TEST_F(StateCacheTest, StoredTextIsThePrettyRecord) {
    auto manual = std::make_shared<ManualClock>(std::chrono::system_clock::now());
    ScopedClock scoped(manual);
    // The last argument is an error text with quotes and a newline, so this row needs escapes
    // inside a value; the next tag needs them in its name.
    tags_.apply_driver_update("Nivel", 42, "GOOD", "", "WRITE ERROR: \"x\"\n");
    tags_.add("Ñandú \"1\"", "", "STRING", "SIM", "línea\tdos");
    const Json devices = {{"DEV_1", {{"state", "ONLINE"}, {"errors", Json::array()}}}};
    // Both functions of a case must use the same table, devices and project, because build
    // supplies the expected text for what store has just written.
    struct Case {
        const char* title;
        std::function<void()> store;
        std::function<Json()> build;
    };
    TagStore empty;
    TagStore large;  // laid out in several pieces at once
    for (int i = 0; i < 12000; ++i)
        large.add("T" + std::to_string(i), "40001", i % 2 ? "REAL" : "INT", "MODBUS_TCP", i * 0.25, "ñ", "DEV_1");
    // The order matters a little: the long texts come first and the empty table last, so bytes
    // surviving from a longer file would break the comparison.
    const std::vector<Case> cases = {
        {"large table", [&] { store_cache(large, devices, "P"); }, [&] { return build_cache(large, devices, "P"); }},
        {"large snapshot", [&] { store_cache(*large.publish_snapshot()); }, [&] { return build_cache(*large.publish_snapshot()); }},
        {"table", [&] { store_cache(tags_, devices, "Planta Ñ"); }, [&] { return build_cache(tags_, devices, "Planta Ñ"); }},
        {"snapshot", [&] { store_cache(*tags_.publish_snapshot(), Json(), "P"); },
         [&] { return build_cache(*tags_.publish_snapshot(), Json(), "P"); }},
        {"empty table", [&] { store_cache(empty, devices); }, [&] { return build_cache(empty, devices); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        c.store();
        EXPECT_EQ(read_file_bytes(state_cache_file()).value(), pretty_json(c.build()));
        struct stat st {};
        ASSERT_EQ(::stat(state_cache_file().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// Odd tag records: every kind of value, texts that need escapes or hold non-ASCII, rows
// with other keys or in another order, rows that are not records, names that need escapes,
// and enough tags that the odd rows fall on either side of every piece boundary.
struct OddTable {
    TagStore tags;
    Json devices;

    // The list has 30 entries, and 30 shares no factor with the 7 edits chosen below, so in a
    // large table each edit that uses a value meets the whole range of them within 210 rows.
    static std::vector<Json> values() {
        const double inf = std::numeric_limits<double>::infinity();
        return {nullptr, true, false, 0, -1, std::numeric_limits<std::int64_t>::max(),
                std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(),
                1.0, 0.5, -0.0, 1e16, 1e-05, 1.7976931348623157e308, 5e-324, 0.1, 123456789.125, -2.5e-300,
                std::nan(""), inf, -inf, "", "texto", "esc \" \\ \n \r \t \b \f \x01 \x1f \x7f fin",
                "ñandú € 😀 日本", "\xff\xfe raw", Json::array(),
                Json::array({1, 2.5, "x", nullptr, Json::array(), Json::object(), std::nan("")}), Json::object(),
                Json{{"a", {{"b", Json::array({1, {{"c", inf}}})}}}, {"ñ \"k\"", "v\n"}}};
    }

    explicit OddTable(int count) {
        const std::vector<Json> odd = values();
        const char* names[] = {"a\"b", "back\\slash", "ctl\x01\x1f", "tab\tin", "Ñandú", "日本 😀", "del\x7f", "in ner  space"};
        for (int i = 0; i < count; ++i) {
            std::string name = "T" + std::to_string(i);
            // Every 37th row gets a name from the list, with the index appended to keep it unique:
            // row 5 is a"b5 and row 42 is back\slash42.
            if (i % 37 == 5) name = names[(i / 37) % 8] + std::to_string(i);
            const bool memory = i % 3 == 0;
            tags.add(name, "40001", i % 2 ? "REAL" : "INT", memory ? "SIM" : "MODBUS_TCP", i * 0.25,
                     i % 5 ? "" : "descripción \"" + std::to_string(i) + "\"", memory ? "" : "DEV_1");
            // The row is edited in place through the pointer from find, which lets it take shapes
            // that the store's own update calls would not produce.
            Json& row = *tags.find(name);
            const Json& value = odd[static_cast<std::size_t>(i) % odd.size()];
            // Row 4 lands in case 4 with 4 % 4 == 0, so the whole row becomes the number -1. Row
            // 11 lands there too, but 11 % 4 is 3, so only its quality changes, to 1e16.
            switch (i % 7) {
            case 0: row["value"] = value; break;
            case 1: row["pending_write"] = value; row["error"] = value; break;
            case 2: row["extra \"x\""] = value; row.erase("description"); break;
            case 3: {  // the same keys in reverse order
                Json reversed = Json::object();
                // The copy is built apart because the row cannot be rearranged while it is being
                // walked.
                for (auto it = row.rbegin(); it != row.rend(); ++it) reversed[it.key()] = *it;
                reversed["value"] = value;
                row = std::move(reversed);
                break;
            }
            case 4: if (i % 4 == 0) row = value; else row["quality"] = value; break;  // a row that is no record
            case 5: row = Json::object(); break;
            default: row["timestamp"] = value; row["write_status"] = "PENDING"; break;
            }
        }
        // The rows were changed behind the store's back, so a snapshot already held would not show
        // the edits. Dropping it makes the next publish_snapshot start from the current rows.
        tags.invalidate_snapshot();
        // Devices get odd shapes as well: 2 beside 2.0, empty containers, and a bare number where
        // the others have a record.
        devices = {{"DEV_1", {{"state", "ONLINE"}, {"errors", Json::array({"e\"1\"", 2, 2.0, nullptr})}}},
                   {"Ñ dev", {{"nan", std::nan("")}, {"list", Json::array()}, {"rec", Json::object()}}},
                   {"DEV_2", 1e16}};
    }
};

// The stored bytes of odd tables, from the table and from a snapshot, against digests
// recorded from the first layout of the text (and against the record's pretty form).
TEST_F(StateCacheTest, StoredBytesOfOddTablesAreUnchanged) {
    // The digests cover the whole file, so the time has to be a constant and not merely steady
    // during the run.
    const std::chrono::system_clock::time_point at(std::chrono::microseconds(1772600767089000));
    auto manual = std::make_shared<ManualClock>(at);
    ScopedClock scoped(manual);
    // Table and snapshot need separate digests because the table is stored with its devices and
    // the snapshot without them.
    struct Case {
        int count;
        const char* project;
        const char* table_digest;
        const char* snapshot_digest;
    };
    const std::vector<Case> cases = {
        {12001, "Bench", "f0093b0177d2ba0c951fc464941b88cfb66ac64464e91a1eb9a95e0015d06446",
         "a5ee7776c5001205844afe94a765a01ee9e88a32e69d0ab25cae39d90ef205e2"},
        {1, "P", "da31f7e5c1a0f80b148e3ea84607b2775c61fcab0d44a61584f3c3976317f969",
         "4cf5df5d5d360926c1ba86eaa5ab9c27fdf669906b36971228d579835a7c534a"},
        {20003, "", "3e58c015cc9921f5bfc25038096e30d3808dac1041dbd5ae22a3722588a29b27",
         "178d861cabc11409b63912fcd61caa7194bfde47e8f6a80f7bfcdd7e35308ace"},
        {40, "Planta \"Ñ\"\n", "bcc9339400cc994355ff7ed7505c09a2791994a3772300ec483bd63fef5fa919",
         "e7f7062cf9de261628035f98b44dccf04c826837cc49d6f2c676f3eaee98141d"},
    };
    // Starting with text in the buffer shows that a store does not carry old content into the
    // file. The counts go from large to 1 and up again, so the buffer also meets texts shorter
    // than its last one.
    std::string buffer = "left over from an earlier text";  // kept from case to case, as the writer keeps it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        OddTable odd(c.count);
        store_cache(odd.tags, odd.devices, c.project, &buffer);
        const std::string from_table = read_file_bytes(state_cache_file()).value();
        // This comparison catches a layout that disagrees with pretty_json, while the digest also
        // catches both of them changing together.
        EXPECT_EQ(from_table, pretty_json(build_cache(odd.tags, odd.devices, c.project)));
        EXPECT_EQ(sha256_hex(from_table), c.table_digest);
        // The devices argument is an array here and null in the expected record, so a value that
        // is not an object must give the same text as no devices.
        store_cache(*odd.tags.publish_snapshot(), Json::array({1}), c.project);
        const std::string from_snapshot = read_file_bytes(state_cache_file()).value();
        EXPECT_EQ(from_snapshot, pretty_json(build_cache(*odd.tags.publish_snapshot(), Json(), c.project)));
        EXPECT_EQ(sha256_hex(from_snapshot), c.snapshot_digest);
    }
}

// A row that cannot be written as text, after the first pieces of a large table have gone
// to the file: the write fails and the previous cache stays whole, with no file left beside it.
TEST_F(StateCacheTest, FailedLayoutKeepsThePreviousCache) {
    store_cache(tags_, Json(), "P");
    const std::string before = read_file_bytes(state_cache_file()).value();
    // The bad value sits at row 19000 of 20000, so the failure comes late, when most of the text
    // is already laid out.
    TagStore large;
    for (int i = 0; i < 20000; ++i) large.add("T" + std::to_string(i), "40001", "REAL", "MODBUS_TCP", i * 0.5, "", "DEV_1");
    (*large.find("T19000"))["value"] = Json::binary({1, 2, 3});
    std::string buffer;
    // The snapshot pass reuses the buffer that the failed table pass left behind.
    for (const bool snapshot : {false, true}) {
        SCOPED_TRACE(snapshot ? "snapshot" : "table");
        if (snapshot) {
            large.invalidate_snapshot();
            EXPECT_THROW(store_cache(*large.publish_snapshot(), Json(), "P", &buffer), std::exception);
        } else {
            EXPECT_THROW(store_cache(large, Json(), "P", &buffer), std::exception);
        }
        EXPECT_EQ(read_file_bytes(state_cache_file()).value(), before);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(cache_dir()))
            names.push_back(entry.path().filename().string());
        // The folder must hold exactly this one name, so a temporary file left after the exception
        // fails the test.
        EXPECT_EQ(names, std::vector<std::string>{"last_state.json"});
    }
}

TEST_F(StateCacheTest, WriterWritesOnlyAfterChangesAndAtMostOncePerInterval) {
    // Time moves only through advance, which makes the interval limits exact and keeps the test
    // from waiting.
    auto manual = std::make_shared<ManualClock>();
    ScopedClock scoped(manual);
    StateCacheWriter writer(tags_, "P", 200);  // below the floor: 1000 ms
    EXPECT_EQ(writer.interval(), std::chrono::milliseconds(1000));
    EXPECT_FALSE(writer.tick());  // idle: nothing
    EXPECT_FALSE(std::filesystem::exists(state_cache_file()));
    tags_.apply_driver_update("Nivel", 1);
    // The first change is written at once; the interval only holds back writes that follow another
    // one.
    EXPECT_TRUE(writer.tick());
    tags_.apply_driver_update("Nivel", 2);
    manual->advance(std::chrono::milliseconds(999));
    // A refused tick does not lose the change: the value 2 is written 1 ms later without a new
    // update. The limit is inclusive, at 999 + 1 = 1000 ms.
    EXPECT_FALSE(writer.tick());
    manual->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(writer.tick());
    EXPECT_EQ(read_cache()["tags"]["Nivel"]["value"], 2);
    // Time alone is no reason to write, even five intervals later.
    manual->advance(std::chrono::seconds(5));
    EXPECT_FALSE(writer.tick());  // nothing changed since
}

}  // namespace
}  // namespace orva::test
