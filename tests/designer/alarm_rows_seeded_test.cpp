// The alarm viewer's rows and drawn cells on seeded odd answers, against answers recorded in
// fixtures/alarm_rows_seeded.json: current alarms and history events with entries that are
// not records, fields missing, null or of another kind (numbers, booleans and texts where
// the other is usual), lower-case event types, unknown states and priorities, many equal
// times (ties of the sort), source records with keys the rows do not take, groups from the
// record or from the engine's definitions, and a table of filters, modes, sort orders and
// cuts. For each case the rows, the pending count and the visible rows' cell texts, ids and
// ack flags must be those recorded, also on a viewer whose earlier rows (of other cases and
// of its own) lend their storage to the new ones. A mismatch writes the actual answer next
// to the review snapshots (alarm_rows_seeded.actual.json).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/paint_cache.h"
#include "tests/support/fake_engines.h"
#include "tests/support/gui/item_image.h"
#include "tests/support/gui/snapshots.h"

namespace orva {
namespace {

const std::string FIXTURES = ORVA_DESIGNER_FIXTURES;

// Deterministic picks (the output of mt19937 is fixed by the standard; the distributions are not).
class Picker {
public:
    explicit Picker(std::uint32_t seed) : rng_(seed) {}
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
    const Json& of(const std::vector<Json>& choices) { return choices[below(choices.size())]; }

private:
    std::mt19937 rng_;
};

const std::vector<Json>& priorities() {
    static const std::vector<Json> v = {"CRITICAL", "HIGH", "MEDIUM", "LOW", "LOW", "HIGH", "high", "", 3, nullptr};
    return v;
}
const std::vector<Json>& groups() {
    static const std::vector<Json> v = {"General", "General", " general ", "Caldera", "", nullptr, 5, "GENERAL"};
    return v;
}
const std::vector<Json>& truths() {
    static const std::vector<Json> v = {true, false, true, false, 0, 1, "", "false", nullptr, 0.0};
    return v;
}
const std::vector<Json>& times() {
    // Few distinct times, so the sort meets many ties; some not texts at all.
    static const std::vector<Json> v = {"2026-01-01T10:00:00",          "2026-01-01T10:00:00",
                                        "2026-01-01T09:30:00.250000+00:00", "2026-01-02T00:00:00",
                                        "2026-01-01T10:00:00",          "",
                                        nullptr,                        17,
                                        "2026-01-01 08:00",             "2025-12-31T23:59:59.999999+00:00"};
    return v;
}
const std::vector<Json>& values() {
    static const std::vector<Json> v = {1, 0, 1.5, -2.25, true, false, "ON", "", nullptr, 1e16, Json::array({1, 2})};
    return v;
}
const std::vector<Json>& texts() {
    static const std::vector<Json> v = {"Presión alta",
                                        "Un mensaje bastante largo que no cabe en su columna del visor de alarmas",
                                        "",
                                        nullptr,
                                        42,
                                        "Motor"};
    return v;
}
const std::vector<Json>& event_types() {
    static const std::vector<Json> v = {"ACTIVE", "ACTIVE", "RETURN", "ACK", "ack", "NORMAL", "normal", "", "RARE",
                                        nullptr,  7,        "active"};
    return v;
}

// One answer entry: mostly records, now and then something else.
Json odd_entry(Picker& pick) {
    switch (pick.below(4)) {
    case 0: return 12;
    case 1: return "A";
    case 2: return nullptr;
    default: return Json::array({"alarm_id", "X"});
    }
}

void maybe(Picker& pick, Json& record, const char* key, const Json& value, int percent = 85) {
    if (pick.chance(percent)) record[key] = value;
}

Json current_alarm(Picker& pick, int i) {
    if (pick.chance(4)) return odd_entry(pick);
    Json a = Json::object();
    // Keys in a shuffled order, the row takes them in its own.
    if (pick.chance(50)) maybe(pick, a, "message", pick.of(texts()));
    maybe(pick, a, "alarm_id", pick.chance(90) ? Json("A" + std::to_string(i % 23)) : pick.of(values()), 95);
    maybe(pick, a, "priority", pick.of(priorities()), 95);
    maybe(pick, a, "group", pick.of(groups()), 70);
    maybe(pick, a, "active", pick.of(truths()), 80);
    maybe(pick, a, "condition_active", pick.of(truths()), 60);
    maybe(pick, a, "returned", pick.of(truths()), 60);
    maybe(pick, a, "acked", pick.of(truths()), 80);
    maybe(pick, a, "last_change", pick.of(times()), 75);
    maybe(pick, a, "first_active", pick.of(times()), 50);
    maybe(pick, a, "state_color", pick.chance(50) ? Json("#22aa44") : Json(pick.chance(50) ? "bogus" : ""), 40);
    maybe(pick, a, "tag", "T_" + std::to_string(i), 80);
    maybe(pick, a, "value", pick.of(values()), 80);
    if (pick.chance(50)) maybe(pick, a, "message", pick.of(texts()));
    maybe(pick, a, "name", pick.of(texts()), 60);
    // Keys a row never takes.
    maybe(pick, a, "info", "extra", 30);
    maybe(pick, a, "_time", "9999", 10);
    maybe(pick, a, "_kind", "bogus", 10);
    maybe(pick, a, "ts_epoch", 5.0, 10);
    return a;
}

Json history_event(Picker& pick, int i) {
    if (pick.chance(4)) return odd_entry(pick);
    Json e = Json::object();
    if (pick.chance(30)) maybe(pick, e, "name", pick.of(texts()));
    maybe(pick, e, "id", i, 60);
    maybe(pick, e, "alarm_id", pick.chance(90) ? Json("A" + std::to_string(i % 23)) : pick.of(values()), 95);
    maybe(pick, e, "event_type", pick.of(event_types()), 90);
    maybe(pick, e, "ts_epoch", pick.chance(90) ? Json(1000.0 + i) : Json("x"), 90);
    maybe(pick, e, "ts_iso", pick.of(times()), 85);
    maybe(pick, e, "priority", pick.of(priorities()), 90);
    maybe(pick, e, "tag", "T_" + std::to_string(i), 80);
    maybe(pick, e, "value_text", pick.of(values()), 80);
    maybe(pick, e, "message", pick.of(texts()), 80);
    if (pick.chance(70)) maybe(pick, e, "name", pick.of(texts()));
    maybe(pick, e, "group_name", pick.of(groups()), 50);
    maybe(pick, e, "group", pick.of(groups()), 20);
    maybe(pick, e, "_state", "bogus", 10);
    return e;
}

struct Case {
    const char* name;
    Json config;
    bool engine;  // the alarm source answers definitions (by_id)
};

std::vector<Case> cases() {
    const Json all_columns = {"time", "priority", "state", "ack", "tag", "value", "message", "name", "id"};
    return {
        {"all, newest first", {{"mode", "ALL"}, {"max_rows", 500}, {"columns", all_columns}}, true},
        {"all, oldest first, cut", {{"mode", "ALL"}, {"sort_desc", false}, {"max_rows", 17}, {"columns", all_columns}},
         true},
        {"current only", {{"mode", "CURRENT"}, {"max_rows", 500}}, true},
        {"history only", {{"mode", "HISTORY"}, {"max_rows", 500}, {"columns", all_columns}}, true},
        {"group general (engine)", {{"mode", "ALL"}, {"group", " General "}, {"max_rows", 500}}, true},
        {"group caldera (mirror)", {{"mode", "ALL"}, {"group", "caldera"}, {"max_rows", 500}}, false},
        {"high and low",
         {{"mode", "ALL"}, {"priorities", {"HIGH", "low"}}, {"max_rows", 500}, {"columns", all_columns}},
         false},
        {"no returned, no acked",
         {{"mode", "ALL"}, {"show_returned", false}, {"show_acked", false}, {"max_rows", 500}},
         true},
        {"no active, no unacked",
         {{"mode", "ALL"}, {"show_active", false}, {"show_unacked", false}, {"max_rows", 500}},
         true},
        {"one row", {{"mode", "ALL"}, {"max_rows", 1}, {"columns", all_columns}}, true},
    };
}

Json answer_of(HmiGraphicsObject& item) {
    Json drawn = Json::array();
    const Json config = item._alarm_viewer_config();
    for (std::size_t i = 0; i < item._alarm_row_rects.size(); ++i) {
        const Json& row = item._alarm_runtime_rows.at(i);
        Json cells = Json::array();
        for (const auto& column : config["columns"])
            cells.push_back(HmiGraphicsObject::_alarm_column_text(row, column.get<std::string>()));
        drawn.push_back({{"id", item._alarm_row_rects[i].alarm_id},
                         {"ackable", item._alarm_row_rects[i].ackable},
                         {"cells", cells}});
    }
    std::size_t pending = 0;
    for (const Json& row : item._alarm_runtime_rows)
        if (!(row.contains("_acked") && row["_acked"].get<bool>())) ++pending;
    return {{"rows", item._alarm_runtime_rows}, {"pending", pending}, {"drawn", drawn}};
}

TEST(AlarmRowsSeeded, RowsAndDrawnCellsAreThoseRecorded) {
    ScopedClock clock(std::make_shared<ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(5000))));
    Picker pick(20261228);
    test::FakeAlarms engine;
    test::FakeMirror mirror;
    test::FakeHistorian history;
    for (int i = 0; i < 60; ++i) engine.alarms.push_back(current_alarm(pick, i));
    for (int i = 0; i < 120; ++i) history.alarm_history.push_back(history_event(pick, i));
    for (int i = 0; i < 23; i += 2) {
        Json definition = Json::object();
        if (i % 3 == 0) definition["group"] = i % 4 ? "General" : "";
        if (i % 5 != 0) definition["group_name"] = "Caldera";
        engine.definitions["A" + std::to_string(i)] = definition;
    }
    engine.definitions["A3"] = "not a record";
    mirror.alarms = engine.alarms;

    // Each case on a new viewer, and on one viewer that goes through all of them, painting
    // each twice (its new rows take the storage of the rows before).
    Json actual = Json::object();
    TagStore walker_tags;
    walker_tags.set_historian_reader(&history);
    HmiGraphicsObject walker(HmiObject::from_dict({{"kind", "alarm_viewer"}, {"width", 900}, {"height", 700}}),
                             &walker_tags, nullptr);
    walker.set_runtime_mode(true);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        TagStore tags;
        if (c.engine)
            tags.set_alarm_source(&engine);
        else
            tags.set_alarm_source(&mirror);
        tags.set_historian_reader(&history);
        Json config = c.config;
        config["history_hours"] = 87600;
        const Json bindings = {{"alarm_viewer", config}};
        HmiGraphicsObject item(
            HmiObject::from_dict({{"kind", "alarm_viewer"}, {"width", 900}, {"height", 700}, {"bindings", bindings}}),
            &tags, nullptr);
        item.set_runtime_mode(true);
        // From an empty layer cache each (a blitted text layer may differ from a direct draw
        // in the last bit of a blended pixel).
        clear_cached_layers();
        const QImage image = test::item_image(item);
        actual[c.name] = answer_of(item);
        if (std::string(c.name) == "all, newest first") {
            EXPECT_TRUE(test::save_snapshot(image, "alarm_rows_seeded"));
        }
        if (c.engine)
            walker_tags.set_alarm_source(&engine);
        else
            walker_tags.set_alarm_source(&mirror);
        walker.data.set("bindings", bindings);
        for (int paint = 0; paint < 2; ++paint) {
            clear_cached_layers();
            EXPECT_TRUE(test::item_image(walker) == image);
            EXPECT_TRUE(json_identical(answer_of(walker), actual[c.name]));
        }
    }
    const auto recorded = read_file_bytes(FIXTURES + "/alarm_rows_seeded.json");
    ASSERT_TRUE(recorded.has_value());
    const Json expected = parse_json(*recorded);
    if (!json_identical(actual, expected)) {
        QDir().mkpath(QStringLiteral(ORVA_SNAPSHOT_DIR));
        QFile out(QStringLiteral(ORVA_SNAPSHOT_DIR "/alarm_rows_seeded.actual.json"));
        if (out.open(QIODevice::WriteOnly)) out.write(QByteArray::fromStdString(pretty_json(actual, true)));
    }
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(expected.contains(c.name));
        EXPECT_TRUE(json_identical(actual[c.name]["rows"], expected[c.name]["rows"]));
        EXPECT_EQ(actual[c.name]["pending"], expected[c.name]["pending"]);
        EXPECT_EQ(actual[c.name]["drawn"], expected[c.name]["drawn"]);
    }
}

}  // namespace
}  // namespace orva
