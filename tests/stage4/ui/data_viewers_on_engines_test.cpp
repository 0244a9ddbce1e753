// The four data viewer objects on the real engines, not fakes: a Stage4Storage in the test's
// data root, the historian, alarm and audit trail engines over it and a real tag table.
// Proves:
// - the historical trend draws one pen per tag, up to four, from the samples the historian
//   stored (a fifth tag is not drawn), and shows "HISTÓRICO" without a reader;
// - the alarm viewer shows the engine's current alarm and the storage's alarm events;
// - the data table shows the tag table's values; the audit viewer the stored audit events;
// - the alarm viewer and the trend with their cache draw what they draw without it while
//   alarms rise and are acknowledged, samples arrive through another connection of the file
//   and the window that ends at "now" moves past stored events and samples.
#include <gtest/gtest.h>

#include <QPainter>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "core/base/clock.h"
#include "core/engine_refs.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/paint_cache.h"
#include "stage4/alarm_engine.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/historian_engine.h"
#include "stage4/stage4_storage.h"
#include "tests/support/data_root.h"
#include "tests/support/gui/item_image.h"
#include "tests/support/gui/snapshots.h"

namespace orva {
namespace {

const char* const PENS[] = {"#00a8e8", "#39c172", "#ffb84d", "#ff5a5a"};

// Pixels of each trend pen colour.
std::map<std::string, int> pen_pixels(const QImage& image) {
    std::map<std::string, int> count;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            for (const char* pen : PENS)
                if (image.pixelColor(x, y) == QColor(pen)) ++count[pen];
    return count;
}

class DataViewersOnEngines : public ::testing::Test {
protected:
    void SetUp() override {
        storage = std::make_unique<Stage4Storage>(root.file("viewers.db"));
        for (const char* name : {"A", "B", "C", "D", "E"}) tags.add(name, "", "REAL", "SIM", 0.0);
    }
    HmiGraphicsObject& viewer(const std::string& kind, Json bindings, double w = 480, double h = 240) {
        items.push_back(std::make_unique<HmiGraphicsObject>(
            HmiObject::from_dict({{"kind", kind}, {"width", w}, {"height", h}, {"bindings", bindings}}), &tags,
            nullptr));
        items.back()->set_runtime_mode(true);
        return *items.back();
    }
    static QImage paint(HmiGraphicsObject& item) { return test::item_image(item); }

    test::ScopedDataRoot root;
    TagStore tags;
    std::unique_ptr<Stage4Storage> storage;
    std::vector<std::unique_ptr<HmiGraphicsObject>> items;
};

TEST_F(DataViewersOnEngines, TrendDrawsUpToFourPensFromStoredSamples) {
    HistorianEngine historian(&tags, storage.get());
    Json configs = Json::object();
    for (const char* name : {"A", "B", "C", "D", "E"}) configs[name] = Json{{"mode", "ON_CHANGE"}};
    historian.load_configs(configs);
    historian.start();
    // Four shapes that do not cover each other: rising, falling, a step, a zigzag.
    for (int i = 1; i <= 14; ++i) {
        tags.set("A", double(i));
        tags.set("B", double(100 - i));
        tags.set("C", i < 7 ? 0.0 : 50.0);
        tags.set("D", double(i % 2 ? 10 : 20) + i * 0.001);
        tags.set("E", double(i));
    }
    ASSERT_TRUE(historian.flush());
    const auto stored = storage->query_samples({"A", "B", "C", "D"}, std::nullopt, std::nullopt, 1000);
    for (const auto& [tag, samples] : stored) EXPECT_GE(samples.size(), 14u) << tag;

    auto& trend = viewer("historical_trend", {{"trend_tags", {"A", "B", "C", "D", "E"}}, {"history_minutes", 5}});
    const QImage empty = paint(trend);
    EXPECT_TRUE(pen_pixels(empty).empty());  // no historian reader: "HISTÓRICO"

    tags.set_historian_reader(storage.get());
    const QImage image = paint(trend);
    const auto pixels = pen_pixels(image);
    for (const char* pen : PENS) EXPECT_GT(pixels.count(pen) ? pixels.at(pen) : 0, 40) << pen;
    EXPECT_TRUE(test::save_snapshot(image, "data_viewers_engines_trend"));
    historian.stop();
}

TEST_F(DataViewersOnEngines, AlarmDataTableAndAuditViewers) {
    AlarmEngine alarms(tags, storage.get());
    alarms.load_definitions(Json::array({Json{{"alarm_id", "ALTO_A"},
                                              {"name", "Nivel alto"},
                                              {"tag", "A"},
                                              {"condition", "HIGH"},
                                              {"threshold", 50},
                                              {"priority", "HIGH"},
                                              {"message", "Nivel A alto"}}}));
    alarms.start();
    tags.set("A", 80.0);
    alarms.evaluate_all();
    ASSERT_EQ(alarms.active_count(), 1);
    tags.set_alarm_source(&alarms);
    tags.set_historian_reader(storage.get());
    auto& current = viewer("alarm_viewer", {{"alarm_viewer", {{"mode", "ALL"}}}}, 640, 200);
    const QImage alarm_image = paint(current);
    std::vector<std::string> kinds;
    for (const Json& row : current._alarm_runtime_rows)
        if (row.value("alarm_id", "") == "ALTO_A") kinds.push_back(row.value("_kind", ""));
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "current"), kinds.end());
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "history"), kinds.end());  // the stored event
    EXPECT_TRUE(test::save_snapshot(alarm_image, "data_viewers_engines_alarms"));

    auto& table = viewer("data_table", {{"trend_tags", {"A", "B"}}}, 300, 100);
    EXPECT_TRUE(test::save_snapshot(paint(table), "data_viewers_engines_data_table"));

    AuditTrailEngine audit(storage.get(), Json{{"enabled", true}});
    ASSERT_TRUE(audit.record_message("Consigna A cambiada", "ana", "OPERATOR"));
    tags.set_audit_source(&audit);
    auto& trail = viewer("audit_viewer", Json::object(), 600, 160);
    QImage image(600, 160, QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        EXPECT_EQ(trail._paint_audit_viewer(&painter, trail.objectRect()), 1u);
    }
    EXPECT_TRUE(test::save_snapshot(image, "data_viewers_engines_audit"));
    alarms.stop();
}

TEST_F(DataViewersOnEngines, CachedViewersDrawWhatUncachedOnesDraw) {
    using namespace std::chrono_literals;
    auto manual = std::make_shared<ManualClock>(std::chrono::system_clock::time_point(1'700'000'000s));
    ScopedClock scoped(manual);
    const double start = epoch_now();
    AlarmEngine alarms(tags, storage.get());
    Json definitions = Json::array();
    for (const char* name : {"A", "B"})
        definitions.push_back(Json{{"alarm_id", std::string("ALTO_") + name}, {"name", "Nivel alto"},
                                   {"tag", name}, {"condition", "HIGH"}, {"threshold", 50}, {"priority", "HIGH"}});
    alarms.load_definitions(definitions);
    alarms.start();
    tags.set_alarm_source(&alarms);
    tags.set_historian_reader(storage.get());
    Stage4Storage writer(storage->path());
    std::vector<SampleRow> rows;
    for (int i = 0; i < 300; ++i)
        rows.push_back(SampleRow{i % 2 ? "A" : "B", start - 590 + i, "", std::nullopt, double(i % 17), "GOOD", ""});
    storage->insert_samples(rows);

    std::vector<std::pair<HmiGraphicsObject*, HmiGraphicsObject*>> pairs;
    for (const Json& record : {Json{{"kind", "alarm_viewer"}, {"bindings", {{"alarm_viewer", {{"mode", "ALL"},
                                                                                             {"history_hours", 0.05}}}}}},
                               Json{{"kind", "historical_trend"},
                                    {"bindings", {{"trend_tags", {"A", "B"}}, {"history_minutes", 10}}}}}) {
        auto& cached = viewer(record["kind"], record["bindings"], 640, 220);
        auto& fresh = viewer(record["kind"], record["bindings"], 640, 220);
        fresh.viewer_cache_enabled = false;
        pairs.emplace_back(&cached, &fresh);
    }
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"first paint", [] {}},
        {"unchanged", [] {}},
        {"alarm A rises", [&] { tags.set("A", 80.0); }},
        {"idle pass", [&] { alarms.evaluate_all(); }},
        {"value of A", [&] { tags.set("A", 81.0); }},
        {"acknowledged", [&] { alarms.ack("ALTO_A", "ana"); }},
        {"60 s later", [&] { manual->advance(60s); }},
        {"alarm B rises", [&] { tags.set("B", 90.0); }},
        {"samples from another connection",
         [&] { writer.insert_samples({SampleRow{"A", epoch_now(), "", std::nullopt, 99.0, "GOOD", ""}}); }},
        {"the event of A leaves the window", [&] { manual->advance(150s); }},
        {"the oldest samples leave the window", [&] { manual->advance(200s); }},
    };
    for (const auto& [name, act] : steps) {
        SCOPED_TRACE(name);
        act();
        for (const auto& [cached, fresh] : pairs) {
            // Each from an empty layer cache: a blitted text may differ in a blended pixel's last bit.
            clear_cached_layers();
            const QImage image = paint(*cached);
            clear_cached_layers();
            EXPECT_TRUE(image == paint(*fresh));
            EXPECT_EQ(cached->_alarm_runtime_rows, fresh->_alarm_runtime_rows);
        }
    }
    EXPECT_TRUE(test::save_snapshot(paint(*pairs[0].first), "data_viewers_engines_cached_alarms"));
    alarms.stop();
}

}  // namespace
}  // namespace orva
