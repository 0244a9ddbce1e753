// The data viewer objects on real items and a real tag table with the engine fakes: alarm
// rows (filters, groups, states, sorting, the cut), cell texts, painting geometry and hit
// areas, acknowledgement by click and button, the historical trend (newest samples of the
// window), the data table, the audit viewer, and the permission rule with a security engine.
#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/digest.h"
#include "core/base/number_text.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "tests/support/fake_engines.h"
#include "tests/support/gui/item_image.h"
#include "tests/support/gui/snapshots.h"

namespace orva {
namespace {

// Builds alarm, event, sample and audit records as JSON, puts them into fake engines, and checks
// what the viewer items make of them. A test attaches the fakes to the shared tag store, creates
// an item through the fixture and then either calls a row function directly or paints the item.
// Painting leaves the shown rows, row rectangles and button rectangles on the item, and the click
// tests take their points from those, so a paint has to come before a click. Later changes to a
// fake reach the same item on its next call.
Json alarm(const std::string& id, const std::string& priority, const std::string& time, Json extra = Json::object()) {
    Json a = {{"alarm_id", id}, {"name", "Alarma " + id}, {"priority", priority}, {"group", "General"},
              {"active", true}, {"condition_active", true}, {"returned", false}, {"acked", false},
              {"last_change", time}, {"tag", "T_" + id}, {"value", 1.5}, {"message", "Mensaje " + id}};
    // The extras go in last, so they replace defaults, even with null, and can add fields the
    // defaults lack. ColumnTexts uses this to supply computed fields such as _state and _acked
    // without running the row builder.
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
}

// A history record has a different shape from a current alarm: the group is under group_name and
// the value is text under value_text. The fixed group "Otro" matters in the group filter test,
// where it must not match "General".
Json event(const std::string& id, const std::string& type, const std::string& time) {
    return {{"alarm_id", id}, {"event_type", type}, {"ts_iso", time}, {"priority", "HIGH"}, {"tag", "T_" + id},
            {"value_text", "0"}, {"message", "Evento " + id}, {"name", id}, {"group_name", "Otro"}};
}

// Members are destroyed in reverse order of declaration, so the items go before the fakes and the
// tag store whose address they hold. Keep items declared after tags.
class DataViewers : public ::testing::Test {
protected:
    // Returns a reference that stays valid when later calls add more items: the vector holds
    // unique_ptrs, so growing it moves the pointers and not the objects. Bindings left out mean
    // the test runs on the viewer's default settings.
    HmiGraphicsObject& viewer(const std::string& kind, Json bindings = Json::object(), double w = 600,
                              double h = 300) {
        items.push_back(std::make_unique<HmiGraphicsObject>(
            HmiObject::from_dict({{"kind", kind}, {"width", w}, {"height", h}, {"bindings", bindings}}), &tags,
            nullptr));
        HmiGraphicsObject& item = *items.back();
        // The record is copied before runtime mode is switched on and before any paint, and pushed
        // in step with items, because TearDown compares the two vectors index by index.
        records.push_back(item.data.to_dict());
        item.set_runtime_mode(true);
        return item;
    }
    void TearDown() override {
        // Painting, clicks and acknowledgements never reach the record.
        for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i]->data.to_dict(), records[i]);
    }
    // Often called only for its effect: the rows and rectangles on the item are those of the
    // latest paint. Tests that need no pixels drop the image.
    QImage paint(HmiGraphicsObject& item) { return test::item_image(item); }
    // Reads the rows kept by the latest paint, in display order. A row without the key alarm_id
    // gives an empty string, so the length still equals the number of rows.
    std::vector<std::string> ids(const HmiGraphicsObject& item) const {
        std::vector<std::string> out;
        for (const auto& row : item._alarm_runtime_rows) out.push_back(row.value("alarm_id", ""));
        return out;
    }

    TagStore tags;
    test::FakeAlarms alarms;
    test::FakeHistorian history;
    test::FakeAudit audit;
    test::FakeSecurity security;
    std::vector<std::unique_ptr<HmiGraphicsObject>> items;
    std::vector<Json> records;
};

// With an alarm source but no historian, HISTORY must stay empty instead of falling back to the
// current alarm A1, while ALL still shows A1 and does without the history part.
TEST_F(DataViewers, ModesAndMissingSources) {
    alarms.alarms = {alarm("A1", "HIGH", "2026-01-01T10:00:00")};
    tags.set_alarm_source(&alarms);
    auto& hist = viewer("alarm_viewer", {{"alarm_viewer", {{"mode", "HISTORY"}}}});
    paint(hist);
    EXPECT_TRUE(hist._alarm_runtime_rows.empty());
    auto& all = viewer("alarm_viewer", {{"alarm_viewer", {{"mode", "ALL"}}}});
    paint(all);
    EXPECT_EQ(ids(all), std::vector<std::string>{"A1"});
    // Edit mode shows the two sample rows.
    auto& edit = viewer("alarm_viewer");
    // viewer() has already switched runtime mode on, so it is turned off here. The alarm source is
    // still attached, which shows that edit mode ignores the real alarm A1.
    edit.set_runtime_mode(false);
    paint(edit);
    EXPECT_EQ(ids(edit), (std::vector<std::string>{"PREVIEW1", "PREVIEW2"}));
    EXPECT_TRUE(test::save_snapshot(paint(edit), "data_viewers_alarm_edit"));
}

// A history event has no group that the filter can match, since its group_name is "Otro". The
// event of A1 can therefore pass only through the definition that maps A1 to "General".
TEST_F(DataViewers, GroupFilterUsesDefinitionsOnlyFromTheEngine) {
    alarms.alarms = {alarm("A1", "HIGH", "2026-01-01T10:00:00"), alarm("A2", "HIGH", "2026-01-01T10:00:00",
                                                                       {{"group", "Caldera"}})};
    alarms.definitions = {{"A1", {{"group", "General"}}}, {"A2", {{"group", "Caldera"}}}};
    history.alarm_history = {event("A1", "ACTIVE", "2026-01-01T09:00:00"), event("A2", "ACTIVE", "2026-01-01T09:00:00")};
    tags.set_alarm_source(&alarms);
    tags.set_historian_reader(&history);
    // The spaces and the lower case are deliberate: " general " has to match "General", so the
    // comparison trims and ignores case.
    const Json bindings = {{"alarm_viewer", {{"mode", "ALL"}, {"group", " general "}}}};
    auto& item = viewer("alarm_viewer", bindings);
    EXPECT_EQ(item._alarm_rows(item._alarm_viewer_config()).size(), 2u);  // A1 current + A1 history
    EXPECT_EQ(alarms.by_id_calls, 1);  // the definitions are asked once for all rows
    // With the mirror as source the historian still holds the event of A1, but its group can no
    // longer be looked up and the row drops out. The current alarm stays because it carries its
    // own group.
    test::FakeMirror mirror;
    mirror.alarms = alarms.alarms;
    tags.set_alarm_source(&mirror);
    const auto rows = item._alarm_rows(item._alarm_viewer_config());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["_kind"], "current");
}

// Newest first, the five times give C 11:00, R 10:00, N 09:00, M 08:00, X 07:00, and the checks
// below go by these positions. Each alarm stands for one case: returned but active again, returned
// and acknowledged, plain, without last_change, and inactive.
TEST_F(DataViewers, StatesSortingAndCut) {
    alarms.alarms = {
        alarm("R", "LOW", "2026-01-01T10:00:00", {{"returned", true}, {"condition_active", true}}),
        alarm("N", "LOW", "2026-01-01T09:00:00", {{"returned", true}, {"condition_active", false}, {"acked", true}}),
        alarm("C", "CRITICAL", "2026-01-01T11:00:00"),
        alarm("M", "MEDIUM", "", {{"last_change", nullptr}, {"first_active", "2026-01-01T08:00:00"}}),
        alarm("X", "HIGH", "2026-01-01T07:00:00", {{"active", false}}),
    };
    tags.set_alarm_source(&alarms);
    auto& item = viewer("alarm_viewer", {{"alarm_viewer", {{"sort_desc", true}}}});
    auto rows = item._alarm_rows(item._alarm_viewer_config());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0]["alarm_id"], "C");
    EXPECT_EQ(rows[1]["_state"], "ACTIVA");     // returned but its condition is active again
    EXPECT_EQ(rows[2]["_state"], "RETORNADA");
    // M has a null last_change, so its time comes from first_active. Without that fallback it
    // would not sort between N at 09:00 and X at 07:00.
    EXPECT_EQ(rows[3]["_time"], "2026-01-01T08:00:00");
    EXPECT_FALSE(rows[4]["_ackable"].get<bool>());  // inactive
    // The cut comes after the sort. Ascending order is X, M, N, R, C, and max_rows 3 keeps the
    // first three, which here are the oldest alarms.
    auto& asc = viewer("alarm_viewer", {{"alarm_viewer", {{"sort_desc", false}, {"max_rows", 3}}}});
    paint(asc);
    EXPECT_EQ(ids(asc), (std::vector<std::string>{"X", "M", "N"}));
    // Filters.
    auto& active_only = viewer("alarm_viewer", {{"alarm_viewer", {{"show_returned", false}, {"show_acked", false},
                                                                  {"priorities", {"LOW", "HIGH"}}}}});
    // N falls out as returned and acknowledged, C and M by their priority. R stays although its
    // returned flag is set, because its condition is active. The result R, X also shows that
    // newest first is the default order.
    rows = active_only._alarm_rows(active_only._alarm_viewer_config());
    std::vector<std::string> kept;
    for (const auto& row : rows) kept.push_back(row["alarm_id"]);
    EXPECT_EQ(kept, (std::vector<std::string>{"R", "X"}));
}

// Covers how event types become states and what the viewer asks of the historian. The clock stands
// still at 1,000,000 s so that the start of the query can be compared with an exact number.
TEST_F(DataViewers, HistoryRowsAndQueryBounds) {
    auto manual = std::make_shared<ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000)));
    ScopedClock scoped(manual);
    history.alarm_history = {event("E1", "ACTIVE", "2026-01-01T10:00:00"), event("E2", "RETURN", "2026-01-01T10:01:00"),
                             event("E3", "ack", "2026-01-01T10:02:00"), event("E4", "NORMAL", "2026-01-01T10:03:00"),
                             event("E5", "", "2026-01-01T10:04:00"), event("E6", "RARE", "2026-01-01T10:05:00")};
    tags.set_historian_reader(&history);
    auto& item = viewer("alarm_viewer", {{"alarm_viewer", {{"mode", "HISTORY"}, {"max_rows", 10}, {"history_hours", 2},
                                                           {"sort_desc", false}}}});
    // Ascending order keeps the rows in the order E1 to E6, so index i in the loop below matches
    // the same entry of the states table.
    const auto rows = item._alarm_rows(item._alarm_viewer_config());
    ASSERT_EQ(rows.size(), 6u);
    // The third event is written "ack" in lower case and still reads RECONOCIDA, so the type is
    // matched without regard to case. An empty type becomes EVENTO, and an unknown one such as
    // RARE is shown as it is.
    const char* states[] = {"ACTIVA", "RETORNADA", "RECONOCIDA", "NORMAL", "EVENTO", "RARE"};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i]["_state"], states[i]);
        EXPECT_FALSE(rows[i]["_ackable"].get<bool>());
        // A history row must not gain a group field: the event has only group_name, and the group
        // filter finds the group through the definitions.
        EXPECT_FALSE(rows[i].contains("group"));
    }
    EXPECT_TRUE(rows[2]["_acked"].get<bool>());
    ASSERT_FALSE(history.history_queries.empty());
    // The query asks for 100 events although the viewer shows at most 10, so the limit sent is not
    // simply max_rows.
    EXPECT_EQ(history.history_queries.back().limit, 100);
    // Two hours are 7200 s, so the window starts at 1,000,000 - 7200 = 992,800. A missing start
    // reads as 0 here and fails the comparison.
    EXPECT_DOUBLE_EQ(history.history_queries.back().start_epoch.value_or(0), 1'000'000.0 - 7200.0);
    // Errors are empty answers.
    history.raise = "db";
    EXPECT_TRUE(item._alarm_rows(item._alarm_viewer_config()).empty());
}

// Column texts are checked on plain records, without an item or a paint. The time loses its
// fraction and offset and gets a space for the T. The empty message falls back to the alarm's
// name, and both a missing field and an unknown column give an empty text.
TEST_F(DataViewers, ColumnTexts) {
    const Json current = alarm("A", "HIGH", "", {{"value", 0}, {"_time", "2026-01-01T10:00:00.123456+00:00"},
                                                  {"_state", "ACTIVA"}, {"_acked", false}, {"message", ""}});
    // A history row has no value field, so its value column is taken from value_text. The "0" here
    // and the number 0 above both have to appear as "0" and not as an empty cell.
    const Json hist = {{"alarm_id", "H"}, {"value_text", "0"}, {"_acked", true}};
    const std::tuple<Json, const char*, const char*> cases[] = {
        {current, "time", "2026-01-01 10:00:00"}, {current, "value", "0"},  {current, "ack", "PEND."},
        {current, "message", "Alarma A"},          {current, "state", "ACTIVA"}, {current, "id", "A"},
        {hist, "value", "0"},                      {hist, "ack", "ACK"},        {hist, "tag", ""},
        {current, "name", "Alarma A"},             {current, "priority", "HIGH"}, {current, "bogus", ""},
    };
    for (const auto& [row, key, text] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(HmiGraphicsObject::_alarm_column_text(row, key), text);
    }
    // A boolean value is written with a capital letter, "False", not in the JSON form "false".
    EXPECT_EQ(HmiGraphicsObject::_alarm_column_text(alarm("F", "LOW", "", {{"value", false}}), "value"), "False");
}

// Fixes the layout in numbers, because clicks are resolved against these same rectangles. Rows are
// inset by 2 on each side, so a 600 wide item gives rows 596 wide, and the second row starts at 52
// + 24 = 76.
TEST_F(DataViewers, PaintGeometryAndTooLowViewer) {
    alarms.alarms = {alarm("A", "HIGH", "1"), alarm("B", "HIGH", "2"), alarm("C", "HIGH", "3")};
    tags.set_alarm_source(&alarms);
    auto& item = viewer("alarm_viewer");
    paint(item);
    ASSERT_EQ(item._alarm_row_rects.size(), 3u);
    EXPECT_EQ(item._alarm_row_rects[0].rect, QRectF(2, 52, 596, 24));
    EXPECT_EQ(item._alarm_row_rects[1].rect.top(), 76.0);
    // Buttons are placed from the right edge inwards: 598 - 4 - 84 puts ack_all at x 510, and
    // ack_selected ends 5 before it, so it starts at 510 - 5 - 58 = 447. Both lie 3 below the top
    // of the bottom bar at 273.
    EXPECT_EQ(item._alarm_button_rects.at("ack_all"), QRectF(598 - 4 - 84, 273 + 3, 84, 20));
    EXPECT_EQ(item._alarm_button_rects.at("ack_selected"), QRectF(598 - 4 - 84 - 5 - 58, 276, 58, 20));
    // At height 70 no row fits between the headers and the bottom bar. The rows are still
    // collected, but without rectangles there is nothing to click.
    auto& low = viewer("alarm_viewer", Json::object(), 600, 70);
    paint(low);
    EXPECT_TRUE(low._alarm_row_rects.empty());
    EXPECT_EQ(low._alarm_runtime_rows.size(), 3u);
    auto& bare = viewer("alarm_viewer", {{"alarm_viewer", {{"show_summary", false}, {"show_ack_selected", false},
                                                            {"show_ack_all", false}, {"show_headers", false}}}},
                        600, 100);
    paint(bare);
    EXPECT_TRUE(bare._alarm_button_rects.empty());
    // The division gives 2.83, and only whole rows are drawn. Three alarms are available, so it is
    // the height and not the data that limits the count.
    EXPECT_EQ(bare._alarm_row_rects.size(), 2u);  // (100 - 28 - 4) / 24
}

// A row without an alarm id is never the selected one: not while nothing is selected (both
// ids would read "") and not after a click on it.
TEST_F(DataViewers, RowsWithoutAnIdAreNeverDrawnSelected) {
    history.alarm_history = {event("", "ACTIVE", "2026-01-01T00:00:00"), event("H1", "ACTIVE", "2026-01-01T00:00:01")};
    tags.set_alarm_source(&alarms);
    tags.set_historian_reader(&history);
    // 87,600,000 hours are about 10,000 years, so the events with fixed dates lie inside the
    // window whatever day the test runs. This test uses the real clock.
    auto& item = viewer("alarm_viewer", {{"alarm_viewer", {{"mode", "HISTORY"}, {"history_hours", 87600000}}}});
    // Finds selected rows by colour: it probes one pixel 105 to the right of the row's left edge
    // at mid height and compares it with the selection background. The argument is painted before
    // the body runs, so the rectangles read here belong to the same image.
    const auto highlighted = [&](const QImage& image) {
        std::vector<std::string> out;
        for (const auto& row : item._alarm_row_rects)
            if (image.pixelColor(int(row.rect.left() + 105), int(row.rect.center().y())) == QColor("#36556a"))
                out.push_back(row.alarm_id);
        return out;
    };
    EXPECT_TRUE(highlighted(paint(item)).empty());
    ASSERT_EQ(item._alarm_row_rects.size(), 2u);
    const auto idless = std::find_if(item._alarm_row_rects.begin(), item._alarm_row_rects.end(),
                                     [](const auto& row) { return row.alarm_id.empty(); });
    ASSERT_NE(idless, item._alarm_row_rects.end());
    // The click is reported as handled even though the row has no id, yet the next paint shows
    // nothing highlighted.
    EXPECT_TRUE(item._alarm_runtime_click(idless->rect.center(), false));
    EXPECT_TRUE(highlighted(paint(item)).empty());
    EXPECT_TRUE(item._alarm_runtime_click(item._alarm_row_rects[idless == item._alarm_row_rects.begin() ? 1 : 0].rect.center(), false));
    EXPECT_EQ(highlighted(paint(item)), std::vector<std::string>{"H1"});
    EXPECT_TRUE(test::save_snapshot(paint(item), "data_viewers_alarm_idless_row"));
}

// Rows come newest first, so row 0 is the current alarm A of 2 January and row 1 the event H1 of 1
// January. The click positions below depend on that order.
TEST_F(DataViewers, ClicksSelectAndAcknowledge) {
    history.alarm_history = {event("H1", "ACTIVE", "2026-01-01T00:00:00")};
    alarms.alarms = {alarm("A", "HIGH", "2026-01-02T00:00:00")};
    tags.set_alarm_source(&alarms);
    tags.set_historian_reader(&history);
    // With an empty user name the acknowledgement is booked under the fallback name OPERADOR,
    // which the check on acks[0] expects.
    tags.set_current_user(std::string());
    auto& item = viewer("alarm_viewer", {{"alarm_viewer", {{"mode", "ALL"}, {"ack_method", "single_click"},
                                                           {"history_hours", 87600000}}}});
    paint(item);
    ASSERT_EQ(item._alarm_row_rects.size(), 2u);
    // The second argument tells whether the click is a double click. With the single_click method
    // a plain press both selects the row and acknowledges it.
    EXPECT_TRUE(item._alarm_runtime_click(item._alarm_row_rects[0].rect.center(), false));
    ASSERT_EQ(alarms.acks.size(), 1u);
    EXPECT_EQ(alarms.acks[0], std::make_pair(std::string("A"), std::string("OPERADOR")));
    // The selected row is drawn highlighted.
    const QRectF row0 = item._alarm_row_rects[0].rect;
    EXPECT_EQ(paint(item).pixelColor(int(row0.left() + 105), int(row0.center().y())), QColor("#36556a"));
    // A history row only selects; the ACK button then does nothing.
    item._alarm_runtime_click(item._alarm_row_rects[1].rect.center(), false);
    EXPECT_EQ(item._alarm_selected_id, "H1");
    // The selected id H1 belongs to a history row, which cannot be acknowledged. The button
    // answers false, and the count of acknowledgements stays at 1.
    EXPECT_FALSE(item._alarm_runtime_click(item._alarm_button_rects.at("ack_selected").center(), false));
    EXPECT_EQ(alarms.acks.size(), 1u);
    // ACK TODAS as the session's user; a point outside keeps the selection.
    tags.set_current_user(std::string("ana"));
    EXPECT_TRUE(item._alarm_runtime_click(item._alarm_button_rects.at("ack_all").center(), false));
    EXPECT_EQ(alarms.ack_all_users, std::vector<std::string>{"ana"});
    // The point (300, 10) lies above the first row and hits no button, so the click is not
    // handled.
    EXPECT_FALSE(item._alarm_runtime_click(QPointF(300, 10), false));
    EXPECT_EQ(item._alarm_selected_id, "H1");
    // Double-click method: the press selects, the double click acknowledges.
    auto& dbl = viewer("alarm_viewer");
    paint(dbl);
    dbl._alarm_runtime_click(dbl._alarm_row_rects[0].rect.center(), false);
    EXPECT_EQ(alarms.acks.size(), 1u);
    dbl._alarm_runtime_click(dbl._alarm_row_rects[0].rect.center(), true);
    ASSERT_EQ(alarms.acks.size(), 2u);
    EXPECT_EQ(alarms.acks[1].second, "ana");
    // An engine that throws answers false.
    alarms.raise = "boom";
    // Alarm A is still selected in this viewer, so the call has something to acknowledge and the
    // false comes from the engine's error. The exception must not leave the item.
    EXPECT_FALSE(dbl._alarm_ack_selected());
    EXPECT_FALSE(dbl._alarm_ack_all());
}

TEST_F(DataViewers, ReviewAlarmViewerWithEightAlarms) {
    const char* priorities[] = {"CRITICAL", "HIGH", "MEDIUM", "LOW"};
    // Priorities repeat every four alarms, so AL7 gets index 7 % 4 = 3, which is LOW. Its minute
    // 07 is the latest, which puts it in the top row. AL0, AL3 and AL6 are acknowledged, so the
    // snapshot holds both kinds.
    for (int i = 0; i < 8; ++i)
        alarms.alarms.push_back(alarm("AL" + std::to_string(i), priorities[i % 4],
                                      "2026-01-01T10:0" + std::to_string(i) + ":00", {{"acked", i % 3 == 0}}));
    tags.set_alarm_source(&alarms);
    auto& item = viewer("alarm_viewer", Json::object(), 700, 300);
    const QImage image = paint(item);
    EXPECT_EQ(item._alarm_runtime_rows.size(), 8u);
    // Rows begin at x 2, so x 3 falls on the strip at the left edge that carries the colour of the
    // priority.
    EXPECT_EQ(image.pixelColor(3, int(item._alarm_row_rects[0].rect.center().y())), QColor("#4da6ff"));  // AL7 LOW, newest
    EXPECT_TRUE(test::save_snapshot(image, "data_viewers_alarm_8"));
}

// Only a number fills value_real; any other value leaves it null and stays in value_text alone.
// That is how sample(t, "5") tests a number that has to be read from text.
Json sample(double t, const Json& value) {
    Json s = {{"tag", "T"}, {"ts_epoch", t}, {"ts_iso", ""}, {"value_text", to_text(value)}, {"quality", "GOOD"}};
    s["value_real"] = value.is_number() ? value : Json(nullptr);
    return s;
}

TEST_F(DataViewers, TrendDrawsNewestSamplesOfWindow) {
    auto manual = std::make_shared<ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(100'000)));
    ScopedClock scoped(manual);
    // 1500 samples in the window: the first 1000 at 0, the last 500 at 100. The newest 1000
    // draw a step to the top on the right; the oldest 1000 would be a flat bottom line.
    for (int i = 0; i < 1500; ++i) history.samples["T"].push_back(sample(100'000 - 1500 + i, i < 1000 ? 0 : 100));
    history.samples["X"] = {sample(99'990, 1)};  // one sample: skipped
    tags.set_historian_reader(&history);
    auto& trend = viewer("historical_trend", {{"trend_tags", {"T", "X"}}}, 400, 200);
    const QImage image = paint(trend);
    EXPECT_EQ(history.sample_queries.back(), (std::vector<std::string>{"T", "X"}));
    EXPECT_EQ(history.sample_limits.back(), 1000);
    EXPECT_EQ(history.sample_windows.back(), SampleWindow::Newest);
    // T + 12 is the top of the value range: y = B - 6 - (H - 18).
    EXPECT_EQ(image.pixelColor(390, 12), QColor("#00a8e8"));
    // y 194 is 200 - 6, the line of the lowest value. Near the right edge the curve must have left
    // it; had the oldest 1000 samples been asked for, it would still run there.
    EXPECT_NE(image.pixelColor(390, 194), QColor("#00a8e8"));
    EXPECT_TRUE(test::save_snapshot(image, "data_viewers_trend"));
    // Equal values lie on the bottom line.
    history.samples["T"] = {sample(99'000, 5), sample(99'500, "5"), sample(99'600, "x")};
    const QImage flat = paint(trend);
    EXPECT_EQ(flat.pixelColor(200, 194), QColor("#00a8e8"));
    // An error leaves only the grid.
    history.raise = "db";
    const QImage grid = paint(trend);
    EXPECT_NE(grid.pixelColor(200, 194), QColor("#00a8e8"));
}

// Stored samples of every kind of time and value a record can hold (numbers, whole numbers,
// text numbers, null, missing, non-finite, booleans), out of order and tied, outside the
// window of `now` on both sides, one-sample and two-sample tags, and 1200 samples at 1 s.
std::map<std::string, std::vector<Json>> odd_samples(double now) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // A discarded value marks a field to be left out of the record altogether. Null could not
    // serve for this, because a stored null is one of the cases wanted.
    const Json none = Json(Json::value_t::discarded);
    const auto odd = [&](Json epoch, Json real, Json text) {
        Json s = {{"tag", "A"}, {"ts_epoch", std::move(epoch)}, {"ts_iso", ""}, {"quality", "GOOD"}};
        if (!text.is_discarded()) s["value_text"] = std::move(text);
        if (!real.is_discarded()) s["value_real"] = std::move(real);
        return s;
    };
    std::map<std::string, std::vector<Json>> stored;
    // The last two entries lie 5000 s before and 50 s after now. The two samples at now - 350 are
    // tied and come after the one at now - 300, so the reader meets both a tie and a wrong order.
    stored["A"] = {odd(now - 900, 10.0, "10"),      odd(std::int64_t(now) - 800, nullptr, "12.5"),
                   odd(now - 700, nullptr, " 7 "),  odd(now - 650, nullptr, "nan"),
                   odd(now - 600, inf, "inf"),      odd(now - 550, "3", none),
                   odd(now - 500, none, "-4"),      odd(now - 450, nullptr, "abc"),
                   odd(now - 400, 8.0, "x"),        odd(now - 300, nan, none),
                   odd(now - 350, 2.0, none),       odd(now - 350, 6.0, none),
                   odd(now - 200, true, none),      odd(now - 100, -0.0, "0"),
                   odd(now - 5000, 50.0, "50"),     odd(now + 50, 1.0, "1")};
    stored["B"] = {sample(now - 100, 3), sample(now - 300, 9), sample(now - 200, 1), sample(now - 200, 4)};
    stored["C"] = {sample(now - 10, 1)};
    // D has two stored samples but only one that can be drawn, unlike C, which has a single sample
    // from the start.
    stored["D"] = {sample(now - 20, "1"), sample(now - 10, "x")};
    // E lies 3000 to 2900 s back, about 50 minutes, so a window of 90 minutes includes it and one
    // of 10 minutes does not.
    stored["E"] = {sample(now - 3000, 1), sample(now - 2900, 2)};
    // One sample per second from now - 1199 up to now. The values jump, for example 0, 37.25,
    // 74.5, 11 for i = 0 to 3, so a shifted or missing sample changes the picture.
    for (int i = 0; i < 1200; ++i) stored["N"].push_back(sample(now - 1199 + i, (i * 37) % 100 + (i % 3) * 0.25));
    return stored;
}

// A record whose time is text: the fake's window filter raises on it.
Json late_sample() { return {{"tag", "B"}, {"ts_epoch", "late"}, {"value_real", 1.0}, {"value_text", "1"}}; }

// Trend images of odd stored samples, as digests of their pixels (recorded from the trend
// that read the sample records themselves): every kind of time and value a record can hold,
// out of order and tied, tags listed twice, missing or past the fourth, the window's newest
// of more than it shows, and an answer that fails. Painted twice: asked, then kept.
TEST_F(DataViewers, TrendImagesOfOddSamples) {
    auto manual = std::make_shared<ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(100'000)));
    ScopedClock scoped(manual);
    const std::map<std::string, std::vector<Json>> stored = odd_samples(100'000);
    std::map<std::string, std::vector<Json>> failing = stored;
    failing["B"].push_back(late_sample());
    struct Case {
        const char* name;
        Json bindings;
        const std::map<std::string, std::vector<Json>>* samples;
        const char* digest[2];  // asked; kept (blitted from the layer cache)
    };
    // Each case has a digest for both passes because a kept image need not match a fresh one to
    // the pixel. They differ only in the case of the tag N alone.
    const Case cases[] = {
        {"odd kinds", {{"trend_tags", {"A", "B"}}}, &stored,
         {"f9c9d9e94ca8e42b7b98252cf1d19014a826f73be82fb843c797035604f28a36",
          "f9c9d9e94ca8e42b7b98252cf1d19014a826f73be82fb843c797035604f28a36"}},
        {"listed twice, missing, past the fourth", {{"trend_tags", {"B", "missing", "B", "A", "E", "N"}}}, &stored,
         {"e1fb444db9a5fb9afedfbd0cc57febf5c9cb8bbefa4dcd8c6f2641ce91872a63",
          "e1fb444db9a5fb9afedfbd0cc57febf5c9cb8bbefa4dcd8c6f2641ce91872a63"}},
        {"one drawable sample", {{"trend_tags", {"C", "D", "B"}}, {"history_minutes", 0}}, &stored,
         {"e3429628b3e9b5e5c182aaebbaa7f5233f0e0da614359f4623a59c67bf23b427",
          "e3429628b3e9b5e5c182aaebbaa7f5233f0e0da614359f4623a59c67bf23b427"}},
        {"newest of more than shown", {{"trend_tags", {"N"}}, {"history_minutes", 10}}, &stored,
         {"40461fe72c0336fead9da55de4be417dd3c79f87c79c773345bde88f74098cba",
          "6c36fe62760a0d2bc50fb8602462e99285be7e93b59d7b654f0de00a2936df74"}},
        {"whole window", {{"trend_tags", {"N", "E", "A"}}, {"history_minutes", 90}}, &stored,
         {"ab42b33d24c0a08303637786b82ed82d93a36234f1877138fb6db17457b9ad97",
          "ab42b33d24c0a08303637786b82ed82d93a36234f1877138fb6db17457b9ad97"}},
        {"a failing answer", {{"trend_tags", {"A", "B"}}}, &failing,
         {"44340505f9ed95040334e6dcb29d98f5c89df80e4475bd924983939636a1bc81",
          "44340505f9ed95040334e6dcb29d98f5c89df80e4475bd924983939636a1bc81"}},
    };
    history.change_counter = 1;
    tags.set_historian_reader(&history);
    int shot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++shot;
        history.samples = *c.samples;
        // The new counter value marks the samples as changed for this case. It then stays the same
        // over both passes, so the second paint can use what the first one kept.
        ++*history.change_counter;
        auto& trend = viewer("historical_trend", c.bindings, 420, 220);
        for (int pass = 0; pass < 2; ++pass) {
            const QImage image = paint(trend);
            // The digest covers the raw image buffer, so the size and the pixel format count as
            // well as the colours. An intended change to the drawing needs new digests in the
            // table above.
            const std::string digest =
                sha256_hex(std::string_view(reinterpret_cast<const char*>(image.constBits()),
                                            static_cast<std::size_t>(image.sizeInBytes())));
            EXPECT_EQ(digest, c.digest[pass]) << "pass " << pass;
            if (pass == 0) {
                EXPECT_TRUE(test::save_snapshot(image, ("trend_odd_samples_" + std::to_string(shot)).c_str()));
            }
        }
    }
}

// The fake's points, read in place, are the default conversion of its records: every tag
// list shape, bound, limit and window end; a failing answer fails both ways.
TEST_F(DataViewers, TrendPointsOfTheFakeHistorianAreItsRecordsConverted) {
    const double now = 100'000, nan = std::numeric_limits<double>::quiet_NaN();
    history.samples = odd_samples(now);
    history.samples["A"].push_back({{"tag", "A"}, {"value_real", 2.0}});  // no time: 0 to the filter
    // Points are compared as text because NaN is not equal to itself, and both times and values
    // can be NaN here. The line break after each list also shows a point that landed under the
    // wrong tag.
    const auto text = [](const std::vector<std::vector<SamplePoint>>& all) {
        std::string out;
        for (const auto& points : all) {
            for (const SamplePoint& p : points)
                out += py_repr(p.stored) + "|" + py_repr(p.t) + "|" + py_repr(p.v) + (p.drawable ? "|y;" : "|n;");
            out += "\n";
        }
        return out;
    };
    const std::vector<std::vector<std::string>> lists = {{}, {"A", "missing", "A", "B"}, {"N", "E", "D", "C"}};
    // The pairs are no bounds, a normal window, NaN as start, NaN as end, and a window whose start
    // lies after its end.
    const std::optional<double> bounds[][2] = {{std::nullopt, std::nullopt}, {now - 600, now}, {nan, now - 300},
                                               {now - 1000, nan},            {now, now - 600}};
    // These counters show that the comparison was not made on empty or uniform answers: drawable
    // points, points that cannot be drawn and points without a time must each have occurred.
    std::size_t drawable = 0, not_drawable = 0, no_time = 0;
    for (const auto& list : lists)
        for (const auto& bound : bounds)
            for (const int limit : {-1, 0, 1, 3, 1000})
                for (const SampleWindow window : {SampleWindow::Oldest, SampleWindow::Newest}) {
                    const auto direct = history.query_sample_points(list, bound[0], bound[1], limit, window);
                    // The answer has one entry per requested name, in step with the list,
                    // including names that are missing or given twice.
                    ASSERT_EQ(direct.size(), list.size());
                    // The qualified name calls the base class conversion directly and bypasses the
                    // fake's own override, so the two ways can be compared on the same object.
                    EXPECT_EQ(text(direct),
                              text(history.HistorianReader::query_sample_points(list, bound[0], bound[1], limit, window)));
                    for (const auto& points : direct)
                        for (const SamplePoint& p : points) {
                            ++(p.drawable ? drawable : not_drawable);
                            no_time += std::isnan(p.stored);
                        }
                }
    EXPECT_GT(drawable, 0u);
    EXPECT_GT(not_drawable, 0u);
    EXPECT_GT(no_time, 0u);
    // 3 lists, 5 bounds, 5 limits and 2 windows make 150 combinations, each asked both ways, so
    // 300 queries. The count is taken before the failing queries below.
    EXPECT_EQ(history.sample_queries.size(), 2 * std::size(lists) * std::size(bounds) * 5 * 2);
    EXPECT_EQ(history.sample_windows.back(), SampleWindow::Newest);
    history.samples["B"].push_back(late_sample());
    EXPECT_ANY_THROW(history.query_sample_points({"B"}, std::nullopt, std::nullopt, 10, SampleWindow::Newest));
    EXPECT_ANY_THROW(history.HistorianReader::query_sample_points({"B"}, std::nullopt, std::nullopt, 10,
                                                                  SampleWindow::Newest));
    // Tag A has no record with a text time, so this exception comes from the fake's error setting
    // and not from the late sample.
    history.raise = "db";
    EXPECT_ANY_THROW(history.query_sample_points({"A"}, std::nullopt, std::nullopt, 10, SampleWindow::Oldest));
}

// The table takes its names from trend_tags, the same binding as the trend. Only ON and LEVEL
// exist in the tag store, so the snapshot also covers names without a tag.
TEST_F(DataViewers, DataTableListsWhatFits) {
    tags.add("ON", "", "BOOL", "SIM", true);
    tags.add("LEVEL", "", "REAL", "SIM", 12.5);
    Json names = Json::array();
    for (const char* n : {"ON", "LEVEL", "MISSING", "D", "E", "F"}) names.push_back(n);
    auto& table = viewer("data_table", {{"trend_tags", names}}, 300, 120);
    table.set_runtime_mode(false);  // reads its source in every mode
    EXPECT_TRUE(test::save_snapshot(paint(table), "data_viewers_data_table"));
}

// Success is stored as the integer 1 or 0, not as a boolean, so the viewer has to read it in that
// form.
Json audit_event(const std::string& time, const std::string& user, const std::string& type, bool ok) {
    return {{"ts_iso", time}, {"user_name", user}, {"action_type", type},
            {"description", "Descripción de " + type}, {"success", ok ? 1 : 0}};
}

// Six events exist, but an item 100 high has room for two. The paint function is called directly
// because its return value is the number of rows drawn.
TEST_F(DataViewers, AuditViewerRowsLimitsAndFailures) {
    for (int i = 0; i < 6; ++i)
        audit.events.push_back(audit_event("2026-01-01T10:00:0" + std::to_string(i) + ".5+00:00", "ana",
                                           i == 1 ? "ACCESS_DENIED" : "WRITE_VALUE", i != 1));
    tags.set_audit_source(&audit);
    auto& small = viewer("audit_viewer", Json::object(), 400, 100);
    QImage image(400, 100, QImage::Format_ARGB32);
    {
        // The inner block ends the painter before the test goes on.
        QPainter painter(&image);
        EXPECT_EQ(small._paint_audit_viewer(&painter, small.objectRect()), 2u);
    }
    EXPECT_EQ(audit.query_limits.back(), 50);
    // The pairs hold the max_rows configured and the limit sent. The value is held between 1 and
    // 200: 0 becomes 1, 500 becomes 200 and 7 passes unchanged.
    const std::pair<int, int> limits[] = {{0, 1}, {500, 200}, {7, 7}};
    for (const auto& [asked, sent] : limits) {
        SCOPED_TRACE(asked);
        auto& item = viewer("audit_viewer", {{"audit_viewer", {{"max_rows", asked}}}});
        paint(item);
        EXPECT_EQ(audit.query_limits.back(), sent);
    }
    auto& big = viewer("audit_viewer", Json::object(), 600, 220);
    EXPECT_TRUE(test::save_snapshot(paint(big), "data_viewers_audit"));
    audit.raise = "db";
    QImage empty(400, 100, QImage::Format_ARGB32);
    QPainter painter(&empty);
    // The same item drew two rows before the error. It now reports none and lets no exception out.
    EXPECT_EQ(small._paint_audit_viewer(&painter, small.objectRect()), 0u);
}

// The same two items are read under four conditions: no security engine, permissions refused,
// permissions given back, and an engine that fails. The permission therefore has to be asked at
// each read and not kept from an earlier one.
TEST_F(DataViewers, SecurityEngineGatesHistoryAndAudit) {
    audit.events = {audit_event("2026-01-01T10:00:00", "ana", "LOGIN", true)};
    history.alarm_history = {event("H1", "ACTIVE", "2026-01-01T00:00:00")};
    history.samples["T"] = {sample(1, 1), sample(2, 2)};
    tags.set_audit_source(&audit);
    tags.set_historian_reader(&history);
    auto& audit_view = viewer("audit_viewer");
    auto& alarm_view = viewer("alarm_viewer", {{"alarm_viewer", {{"mode", "HISTORY"}, {"history_hours", 87600000}}}});
    QImage scratch(600, 300, QImage::Format_ARGB32);
    // Each call opens its own painter on the scratch image and closes it on return, so the lambda
    // can be repeated after each change of the rules.
    const auto audit_rows = [&] {
        QPainter painter(&scratch);
        return audit_view._paint_audit_viewer(&painter, audit_view.objectRect());
    };
    // Studio: no security engine, everything shown.
    EXPECT_EQ(audit_rows(), 1u);
    EXPECT_EQ(alarm_view._alarm_rows(alarm_view._alarm_viewer_config()).size(), 1u);
    tags.set_security_source(&security);
    security.refused_permissions = {"AUDIT_VIEW", "HISTORY_VIEW"};
    const std::size_t queries = audit.query_limits.size();
    EXPECT_EQ(audit_rows(), 0u);
    EXPECT_EQ(audit.query_limits.size(), queries);  // not even asked
    EXPECT_TRUE(alarm_view._alarm_rows(alarm_view._alarm_viewer_config()).empty());
    const std::size_t sample_queries = history.sample_queries.size();
    paint(viewer("historical_trend", {{"trend_tags", {"T"}}}));
    // The trend falls under the same rule: with the permission refused, painting sends no sample
    // query at all.
    EXPECT_EQ(history.sample_queries.size(), sample_queries);
    security.refused_permissions.clear();
    EXPECT_EQ(audit_rows(), 1u);
    security.raise = "down";  // a failing `can` refuses
    EXPECT_EQ(audit_rows(), 0u);
    EXPECT_TRUE(alarm_view._alarm_rows(alarm_view._alarm_viewer_config()).empty());
}

}  // namespace
}  // namespace orva
