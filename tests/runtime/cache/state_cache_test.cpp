#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/tag_store.h"
#include "runtime/cache/state_cache.h"
#include "runtime/cache/state_cache_writer.h"
#include "runtime/model/data_folders.h"
#include "tests/support/data_root.h"

namespace orva::test {
namespace {

class StateCacheTest : public ::testing::Test {
protected:
    StateCacheTest() {
        tags_.add("Nivel", "40001", "INT", "MODBUS_TCP", 0, "", "DEV_1");
        tags_.add("Marcha", "", "BOOL", "SIM", 0);
        tags_.add("Temp", "DB1.DBD0", "REAL", "SIEMENS_S7", 0.0, "", "DEV_2");
    }
    ScopedDataRoot root_;
    TagStore tags_;
};

TEST_F(StateCacheTest, NoFileAppliesNothing) {
    EXPECT_EQ(read_cache(), Json::object());
    EXPECT_EQ(apply_cache_as_stale(tags_, read_cache()), 0);
    write_file_direct(state_cache_file(), "[1, 2]");
    EXPECT_EQ(read_cache(), Json::object());
    EXPECT_EQ(apply_cache_as_stale(tags_, Json::array()), 0);
}

TEST_F(StateCacheTest, ApplyTable) {
    const Json cache = parse_json(R"({"format": "ORVA-RUNTIME-CACHE", "version": 1, "project": "P", "tags": {
        "Nivel": {"value": "12.7", "quality": "BAD", "timestamp": "T1", "write_status": "PENDING", "write_error": ""},
        "Marcha": {"value": "on", "quality": "GOOD", "timestamp": "T2", "write_status": "OK"},
        "Desconocido": {"value": 5},
        "Temp": 17
    }})");
    int changed = 0;
    QObject::connect(&tags_, &TagStore::changed, [&](const QString&, const Json&) { ++changed; });
    EXPECT_EQ(apply_cache_as_stale(tags_, cache, "P"), 2);
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(tags_.get("Nivel"), 12);
    EXPECT_EQ(tags_.quality("Nivel"), "STALE");
    EXPECT_EQ(tags_.error("Nivel"), "Valor recuperado desde caché. Último estado: BAD · T1");
    EXPECT_EQ(tags_.meta("Nivel")["write_status"], "");  // a cached PENDING has no write behind it
    EXPECT_EQ(tags_.get("Marcha"), 1);
    EXPECT_EQ(tags_.quality("Marcha"), "GOOD");
    EXPECT_EQ(tags_.timestamp("Marcha"), "T2");
    EXPECT_EQ(tags_.meta("Marcha")["write_status"], "OK");
    EXPECT_EQ(tags_.get("Temp"), 0.0);  // non-record entry skipped
}

TEST_F(StateCacheTest, CacheOfAnotherProjectIsSkipped) {
    const Json cache = parse_json(R"({"project": "Viejo", "tags": {"Marcha": {"value": 1}}})");
    EXPECT_EQ(apply_cache_as_stale(tags_, cache, "Nuevo"), 0);
    EXPECT_EQ(tags_.get("Marcha"), 0);
    EXPECT_EQ(apply_cache_as_stale(tags_, cache, "Viejo"), 1);
}

TEST_F(StateCacheTest, WriteReadRoundTripFromTableAndSnapshot) {
    tags_.apply_driver_update("Nivel", 42);
    const Json devices = {{"DEV_1", {{"state", "ONLINE"}}}};
    const Json written = write_cache(tags_, devices, "Planta Ñ");
    const Json read = read_cache();
    EXPECT_EQ(read, written);
    EXPECT_EQ(read["format"], "ORVA-RUNTIME-CACHE");
    EXPECT_EQ(read["tags"]["Nivel"]["value"], 42);
    EXPECT_EQ(read["devices"]["DEV_1"]["state"], "ONLINE");
    EXPECT_NE(read_file_bytes(state_cache_file())->find("Planta Ñ"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(state_cache_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const Json from_snapshot = build_cache(*tags_.publish_snapshot(), devices, "Planta Ñ");
    EXPECT_EQ(from_snapshot["tags"], written["tags"]);
}

// The writer's path lays the text out straight from the rows: byte for byte the record's
// pretty form, from the table and from a snapshot, for an empty table and for one large
// enough to be laid out in pieces.
TEST_F(StateCacheTest, StoredTextIsThePrettyRecord) {
    auto manual = std::make_shared<ManualClock>(std::chrono::system_clock::now());
    ScopedClock scoped(manual);
    tags_.apply_driver_update("Nivel", 42, "GOOD", "", "WRITE ERROR: \"x\"\n");
    tags_.add("Ñandú \"1\"", "", "STRING", "SIM", "línea\tdos");
    const Json devices = {{"DEV_1", {{"state", "ONLINE"}, {"errors", Json::array()}}}};
    struct Case {
        const char* title;
        std::function<void()> store;
        std::function<Json()> build;
    };
    TagStore empty;
    TagStore large;  // laid out in several pieces at once
    for (int i = 0; i < 12000; ++i)
        large.add("T" + std::to_string(i), "40001", i % 2 ? "REAL" : "INT", "MODBUS_TCP", i * 0.25, "ñ", "DEV_1");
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

TEST_F(StateCacheTest, WriterWritesOnlyAfterChangesAndAtMostOncePerInterval) {
    auto manual = std::make_shared<ManualClock>();
    ScopedClock scoped(manual);
    StateCacheWriter writer(tags_, "P", 200);  // below the floor: 1000 ms
    EXPECT_EQ(writer.interval(), std::chrono::milliseconds(1000));
    EXPECT_FALSE(writer.tick());  // idle: nothing
    EXPECT_FALSE(std::filesystem::exists(state_cache_file()));
    tags_.apply_driver_update("Nivel", 1);
    EXPECT_TRUE(writer.tick());
    tags_.apply_driver_update("Nivel", 2);
    manual->advance(std::chrono::milliseconds(999));
    EXPECT_FALSE(writer.tick());
    manual->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(writer.tick());
    EXPECT_EQ(read_cache()["tags"]["Nivel"]["value"], 2);
    manual->advance(std::chrono::seconds(5));
    EXPECT_FALSE(writer.tick());  // nothing changed since
}

}  // namespace
}  // namespace orva::test
