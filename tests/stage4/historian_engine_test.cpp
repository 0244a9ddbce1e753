// Historian engine, driven by a manual clock and explicit ticks: configuration rules,
// deadband from the last recorded value (0 records repeats, text compares as text),
// periodic cadence (first tick at or after the due time), missing tags (0, "BAD"), other
// modes (nothing recorded, still cleaned), flush thresholds, a database that refuses and
// recovers, the bounded buffer, persistence off, the hourly clean-up and its clock-jump
// guard (which skips one pass, then resumes), stop writing the buffer, the recent cache and its database fallback.
#include "stage4/historian_engine.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/base/clock.h"
#include "core/base/errors.h"
#include "core/tag_store.h"
#include "tests/support/fake_engines.h"
#include "tests/support/signal_recorder.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

using namespace std::chrono_literals;

TEST(HistorianEngine, NormalizeConfig) {
    EXPECT_EQ(normalize_config("T", nullptr),
              (Json{{"tag", "T"}, {"enabled", true}, {"mode", "PERIODIC"}, {"sample_ms", 1000},
                    {"deadband", 0.0}, {"retention_days", 30}}));
    struct Case { Json record; const char* key; Json expected; };
    const Case cases[] = {
        {{{"mode", "on_change"}}, "mode", "ON_CHANGE"},
        {{{"mode", "sometimes"}}, "mode", "SOMETIMES"},
        {{{"enabled", 0}}, "enabled", false},
        {{{"enabled", "false"}}, "enabled", true},  // a non-empty text is true
        {{{"sample_ms", "250"}}, "sample_ms", 250},
        {{{"sample_ms", 10}}, "sample_ms", 50},
        {{{"sample_ms", 0}}, "sample_ms", 1000},
        {{{"sample_ms", ""}}, "sample_ms", 1000},
        {{{"sample_ms", 777.9}}, "sample_ms", 777},
        {{{"deadband", "0.5"}}, "deadband", 0.5},
        {{{"deadband", -2}}, "deadband", 0.0},
        {{{"deadband", ""}}, "deadband", 0.0},
        {{{"retention_days", 0}}, "retention_days", 30},
        {{{"retention_days", -5}}, "retention_days", 1},
        {{{"retention_days", 2.7}}, "retention_days", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.dump());
        EXPECT_EQ(normalize_config("T", c.record)[c.key], c.expected);
    }
    for (const Json& bad : {Json{{"sample_ms", "12.5"}}, Json{{"sample_ms", "abc"}}, Json{{"deadband", "x"}},
                           Json{{"retention_days", Json::array()}}}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW(normalize_config("T", bad), ValueError);
    }
}

class HistorianEngineCycle : public ::testing::Test {
protected:
    HistorianEngineCycle()
        : clock_(std::make_shared<ManualClock>(std::chrono::system_clock::time_point(1700000000s))),
          scoped_(clock_) {}

    std::unique_ptr<Stage4Storage> open_storage() {
        return std::make_unique<Stage4Storage>(dir_.file("data.sqlite3"));
    }
    // Advances the clock and ticks `n` times, 100 ms apart.
    void ticks(HistorianEngine& engine, int n) {
        for (int i = 0; i < n; ++i) {
            clock_->advance(100ms);
            engine.tick();
        }
    }
    std::int64_t stored(Stage4Storage& storage, const std::string& tag) {
        return storage.db().scalar("SELECT COUNT(*) FROM historian_samples WHERE tag = ?", {tag}).get<std::int64_t>();
    }

    test::TempDir dir_;
    std::shared_ptr<ManualClock> clock_;
    ScopedClock scoped_;
    TagStore tags_;
};

TEST_F(HistorianEngineCycle, DeadbandFromLastRecordedValue) {
    tags_.add("R", "", "REAL", "SIM", 0.0);
    tags_.add("Z", "", "REAL", "SIM", 0.0);
    tags_.add("S", "", "STRING", "SIM", "");
    HistorianEngine engine(&tags_, nullptr);
    engine.load_configs({{"R", {{"mode", "ON_CHANGE"}, {"deadband", 0.5}}},
                         {"Z", {{"mode", "ON_CHANGE"}}},
                         {"S", {{"mode", "ON_CHANGE"}, {"deadband", 5}}}});
    test::SignalRecorder<QString, Json> added(&engine, &HistorianEngine::sample_added);
    engine.start();
    for (double v : {10.0, 10.4, 10.5, 10.9, 10.1, 11.0}) tags_.apply_driver_update("R", v);
    for (double v : {1.0, 1.0, 1.0}) tags_.apply_driver_update("Z", v);
    for (const char* v : {"a", "a", "b", "b", "a"}) tags_.apply_driver_update("S", v);
    std::vector<std::string> got;
    for (const auto& [tag, sample] : added.calls()) got.push_back(tag.toStdString() + "=" + sample["value_text"].get<std::string>());
    EXPECT_EQ(got, (std::vector<std::string>{"R=10.0", "R=10.5", "R=11.0", "Z=1.0", "Z=1.0", "Z=1.0", "S=a", "S=b",
                                             "S=a"}));
    const Json& s = std::get<1>(added.at(0));
    EXPECT_EQ(s["tag"], "R");
    EXPECT_EQ(s["value_real"], 10.0);
    EXPECT_EQ(s["quality"], "GOOD");
    EXPECT_EQ(s["ts_iso"], "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(s["ts_epoch"], 1700000000.0);
    // Stopped: nothing is recorded.
    engine.stop();
    tags_.apply_driver_update("R", 50.0);
    EXPECT_EQ(added.count(), 9u);
}

TEST_F(HistorianEngineCycle, PeriodicCadenceAndMissingTag) {
    tags_.add("A", "", "INT", "SIM", 7);
    HistorianEngine engine(&tags_, nullptr);
    engine.load_configs({{"A", {{"sample_ms", 250}}}, {"Fast", {{"sample_ms", 50}}}, {"Odd", {{"mode", "X"}}}});
    test::SignalRecorder<QString, Json> added(&engine, &HistorianEngine::sample_added);
    engine.start();
    std::vector<int> a_ticks, fast_ticks;
    for (int t = 0; t < 10; ++t) {
        const std::size_t before = added.count();
        engine.tick();
        for (std::size_t i = before; i < added.count(); ++i)
            (std::get<0>(added.at(i)) == "A" ? a_ticks : fast_ticks).push_back(t);
        clock_->advance(100ms);
    }
    EXPECT_EQ(a_ticks, (std::vector<int>{0, 3, 6, 9}));
    EXPECT_EQ(fast_ticks.size(), 10u);
    const Json& missing = std::get<1>(added.at(1));
    EXPECT_EQ(missing["tag"], "Fast");
    EXPECT_EQ(missing["value_text"], "0");
    EXPECT_EQ(missing["quality"], "BAD");
    // load_configs while running: every periodic tag is due at the next tick.
    engine.load_configs({{"A", {{"sample_ms", 5000}}}});
    const std::size_t before = added.count();
    engine.tick();
    EXPECT_EQ(added.count(), before + 1);
}

TEST_F(HistorianEngineCycle, FlushThresholdsAndRecovery) {
    auto storage = open_storage();
    HistorianEngine engine(&tags_, storage.get());
    Json configs = Json::object();
    for (int i = 0; i < 99; ++i) configs["T" + std::to_string(i)] = Json{{"sample_ms", 60000}};
    engine.load_configs(configs);
    engine.start();
    clock_->advance(100ms);
    engine.tick();  // 99 rows, 0.1 s
    EXPECT_EQ(engine.buffered(), 99u);
    clock_->advance(800ms);
    engine.tick();  // 0.9 s
    EXPECT_EQ(engine.buffered(), 99u);
    clock_->advance(100ms);
    engine.tick();  // 1.0 s since the last flush
    EXPECT_EQ(engine.buffered(), 0u);
    EXPECT_EQ(stored(*storage, "T0"), 1);

    configs["T99"] = Json{{"sample_ms", 60000}};
    engine.load_configs(configs);
    clock_->advance(100ms);
    engine.tick();  // 100 rows at once
    EXPECT_EQ(engine.buffered(), 0u);
    EXPECT_EQ(stored(*storage, "T99"), 1);

    // The database refuses writes: rows stay and are written once it accepts them again.
    storage->db().execute("PRAGMA query_only = ON");
    engine.load_configs(configs);
    clock_->advance(100ms);
    engine.tick();
    EXPECT_EQ(engine.buffered(), 100u);
    EXPECT_FALSE(engine.flush());
    storage->db().execute("PRAGMA query_only = OFF");
    clock_->advance(1s);
    engine.tick();
    EXPECT_EQ(engine.buffered(), 0u);
    EXPECT_EQ(stored(*storage, "T0"), 3);
    const auto row = storage->db().query_one("SELECT source, value_text, quality FROM historian_samples LIMIT 1");
    EXPECT_EQ(*row, (Json{{"source", "ORVA"}, {"value_text", "0"}, {"quality", "BAD"}}));
}

TEST_F(HistorianEngineCycle, BufferIsBoundedWhileTheDatabaseRefuses) {
    auto storage = open_storage();
    tags_.add("R", "", "INT", "SIM", 0);
    HistorianEngine engine(&tags_, storage.get());
    engine.load_configs({{"R", {{"mode", "ON_CHANGE"}}}});
    engine.start();
    storage->db().execute("PRAGMA query_only = ON");
    const std::size_t extra = 5;
    for (std::size_t i = 0; i < HistorianEngine::BUFFER_LIMIT + extra; ++i)
        tags_.apply_driver_update("R", static_cast<std::int64_t>(i));
    EXPECT_EQ(engine.buffered(), HistorianEngine::BUFFER_LIMIT);
    EXPECT_EQ(engine.dropped(), extra);
    storage->db().execute("PRAGMA query_only = OFF");
    ASSERT_TRUE(engine.flush());
    // The oldest were given up; the newest are all there.
    EXPECT_EQ(storage->db().scalar("SELECT MIN(value_text + 0) FROM historian_samples").get<std::int64_t>(),
              static_cast<std::int64_t>(extra));
    EXPECT_EQ(stored(*storage, "R"), static_cast<std::int64_t>(HistorianEngine::BUFFER_LIMIT));
}

TEST_F(HistorianEngineCycle, WithoutStorageSamplesStillReachCacheAndSignal) {
    tags_.add("A", "", "INT", "SIM", 3);
    HistorianEngine engine(&tags_, nullptr);
    engine.load_configs({{"A", {{"sample_ms", 100}}}});
    engine.start();
    ticks(engine, 5);
    EXPECT_EQ(engine.recent_samples("A").size(), 5u);
    EXPECT_EQ(engine.buffered(), 5u);
    ticks(engine, 5);
    EXPECT_EQ(engine.buffered(), 0u);  // emptied unwritten at the flush after 1 s
    EXPECT_EQ(engine.recent_samples("A", 3).size(), 3u);
    EXPECT_EQ(engine.recent_samples("A", 3).back()["ts_epoch"], 1700000001.0);
}

TEST_F(HistorianEngineCycle, CleanupHourlyWithClockJumpGuard) {
    auto storage = open_storage();
    const double now = 1700000000.0;
    std::vector<SampleRow> rows;
    for (const char* tag : {"Odd", "Gone"}) {
        rows.push_back(SampleRow{tag, now - 3 * 86400.0, "old", std::string("1"), 1.0, "GOOD", "ORVA"});
        rows.push_back(SampleRow{tag, now - 3600.0, "new", std::string("1"), 1.0, "GOOD", "ORVA"});
    }
    storage->insert_samples(rows);
    HistorianEngine engine(&tags_, storage.get());
    engine.load_configs({{"Odd", {{"mode", "NEVER"}, {"retention_days", 1}}}});
    engine.start();
    clock_->advance(3599s);
    engine.tick();
    EXPECT_EQ(stored(*storage, "Odd"), 2);
    clock_->advance(1s);
    engine.tick();
    EXPECT_EQ(stored(*storage, "Odd"), 1);   // a mode that records nothing is still cleaned
    EXPECT_EQ(stored(*storage, "Gone"), 2);  // tags no longer configured are never cleaned

    // The wall clock jumps a year forward: the next clean-up is skipped, history stays.
    clock_->set(clock_->now() + 365 * 24h);
    clock_->advance(3600s);
    engine.tick();
    EXPECT_EQ(stored(*storage, "Odd"), 1);
    // The jumped wall time is the new base: one hour later the clean-up runs again.
    clock_->advance(3599s);
    engine.tick();
    EXPECT_EQ(stored(*storage, "Odd"), 1);
    clock_->advance(1s);
    engine.tick();
    EXPECT_EQ(stored(*storage, "Odd"), 0);
}

TEST_F(HistorianEngineCycle, StopWritesTheBufferAndRecentFallsBackToTheDatabase) {
    auto storage = open_storage();
    std::vector<SampleRow> old;
    for (int i = 0; i < 30; ++i)
        old.push_back(SampleRow{"A", 1600000000.0 + i, "t", std::to_string(i), double(i), "GOOD", "ORVA"});
    storage->insert_samples(old);
    tags_.add("A", "", "INT", "SIM", 100);
    HistorianEngine engine(&tags_, storage.get());
    engine.load_configs({{"A", {{"sample_ms", 100}}}});
    engine.start();
    ticks(engine, 3);
    ASSERT_EQ(engine.buffered(), 3u);
    engine.stop();
    EXPECT_EQ(engine.buffered(), 0u);
    EXPECT_EQ(stored(*storage, "A"), 33);
    // Three cached samples are fewer than min(300, 20): the database answers.
    const auto recent = engine.recent_samples("A");
    ASSERT_EQ(recent.size(), 33u);
    EXPECT_EQ(recent.front()["value_text"], "0");
    EXPECT_EQ(recent.back()["value_text"], "100");
    // Asking for 2: the cache holds enough.
    EXPECT_EQ(engine.recent_samples("A", 2).size(), 2u);
}

TEST_F(HistorianEngineCycle, RefusedConfigurationChangesNothing) {
    HistorianEngine engine(&tags_, nullptr);
    engine.load_configs({{"A", {{"sample_ms", 200}}}});
    EXPECT_THROW(engine.load_configs({{"B", {{"sample_ms", 100}}}, {"C", {{"sample_ms", "fast"}}}}), ValueError);
    EXPECT_EQ(engine.configs().size(), 1u);
    EXPECT_EQ(engine.configs()["A"]["sample_ms"], 200);
}

TEST_F(HistorianEngineCycle, TrendWindowsAndChunkedCleanup) {
    auto storage = open_storage();
    std::vector<SampleRow> rows;
    for (int i = 0; i < 10; ++i) rows.push_back(SampleRow{"A", 100.0 + i, "t", std::to_string(i), double(i), "GOOD", "ORVA"});
    storage->insert_samples(rows);
    const auto ts = [](const std::vector<Json>& list) {
        std::vector<double> out;
        for (const Json& s : list) out.push_back(s["ts_epoch"].get<double>());
        return out;
    };
    HistorianReader& reader = *storage;
    EXPECT_EQ(ts(reader.query_samples({"A"}, 102.0, 108.0, 3).at("A")), (std::vector<double>{102, 103, 104}));
    EXPECT_EQ(ts(reader.query_samples({"A"}, 102.0, 108.0, 3, SampleWindow::Newest).at("A")),
              (std::vector<double>{106, 107, 108}));
    EXPECT_TRUE(reader.query_samples({"A"}, 102.0, 108.0, 0, SampleWindow::Newest).at("A").empty());
    // A reader that only knows the stored rule still answers the newest window.
    test::FakeHistorian fake;
    fake.samples["A"] = reader.query_samples({"A"}, std::nullopt, std::nullopt, 100).at("A");
    HistorianReader& plain = fake;
    EXPECT_EQ(ts(plain.query_samples({"A"}, std::nullopt, std::nullopt, 2, SampleWindow::Newest).at("A")),
              (std::vector<double>{108, 109}));
    // The newest samples of one tag, oldest first, from the database and from a plain reader.
    EXPECT_EQ(ts(reader.recent_samples("A", 3)), (std::vector<double>{107, 108, 109}));
    EXPECT_EQ(ts(plain.recent_samples("A", 3)), (std::vector<double>{107, 108, 109}));
    EXPECT_TRUE(plain.recent_samples("A", 0).empty());
    EXPECT_TRUE(plain.recent_samples("B", 5).empty());

    // Clean-up of more than one chunk deletes everything due and nothing else.
    rows.clear();
    const double now = 1700000000.0;
    for (int i = 0; i < Stage4Storage::CLEANUP_CHUNK_ROWS * 2 + 7; ++i)
        rows.push_back(SampleRow{"C", now - 40 * 86400.0 + i, "t", std::string("1"), 1.0, "GOOD", "ORVA"});
    rows.push_back(SampleRow{"C", now - 3600.0, "t", std::string("1"), 1.0, "GOOD", "ORVA"});
    storage->insert_samples(rows);
    EXPECT_EQ(storage->cleanup_historian("C", 30), Stage4Storage::CLEANUP_CHUNK_ROWS * 2 + 7);
    EXPECT_EQ(stored(*storage, "C"), 1);
}

}  // namespace
}  // namespace orva
