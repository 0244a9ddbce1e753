// Active alarm panel: set_source (same source no rebuild, null empties), cells and colours
// with the state fallback, acknowledgements naming the session's operator and hitting the
// row the operator chose after rebuilds, and a real alarm engine on a real tag table.
#include <QLabel>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "core/tag_store.h"
#include "stage4/alarm_engine.h"
#include "stage4/ui/active_alarm_panel.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/dialogs/shot.h"
#include "tests/support/fake_engines.h"

namespace orva {
namespace {

// Counts the snapshots the panel takes.
class CountingAlarms : public test::FakeAlarms {
    Q_OBJECT
public:
    using FakeAlarms::FakeAlarms;
    // Each call counts as one redraw of the panel, so a test can tell that a rebuild took place or
    // was skipped even when the cells would look the same.
    std::vector<Json> snapshot() override {
        ++snapshots;
        return alarms;
    }
    int snapshots = 0;
};

// Builds an active, unacknowledged alarm with its own state text and colour, so the panel needs no
// fallback. Tag and message come from the id: "A1" gives "T_A1" and "Msg A1".
Json row(const std::string& id, const std::string& priority) {
    return {{"alarm_id", id}, {"priority", priority}, {"state", "ACTIVE_UNACK"}, {"state_color", "#ff0000"},
            {"acked", false}, {"tag", "T_" + id}, {"value", 1.0}, {"message", "Msg " + id},
            {"last_active", "2026-01-01T10:00:00+00:00"}};
}

class ActiveAlarmPanelTest : public test::DialogTest {};

TEST_F(ActiveAlarmPanelTest, SetSourceRebuildsOnlyOnChange) {
    CountingAlarms alarms;
    alarms.alarms = {row("A1", "HIGH")};
    ActiveAlarmPanel panel;
    EXPECT_EQ(panel.count_text(), "0");
    panel.set_source(&alarms);
    EXPECT_EQ(alarms.snapshots, 1);
    // Setting the same pointer again must return early, so the count stays at 1.
    panel.set_source(&alarms);
    EXPECT_EQ(alarms.snapshots, 1);
    EXPECT_EQ(panel.count_text(), "1");
    Q_EMIT alarms.changed();
    EXPECT_EQ(alarms.snapshots, 2);
    // Null empties the table without a snapshot and also cuts the signal link to the old source,
    // which is still alive here and emits once more below.
    panel.set_source(nullptr);
    EXPECT_EQ(panel.table()->rowCount(), 0);
    EXPECT_EQ(panel.count_text(), "0");
    Q_EMIT alarms.changed();  // disconnected
    EXPECT_EQ(alarms.snapshots, 2);
}

TEST_F(ActiveAlarmPanelTest, CellsColoursAndStateFallback) {
    CountingAlarms alarms;
    // Has no state, state_color, last_active or message. The time must come from first_active, the
    // message from name and the state from the flags; acked fills the ACK column but does not
    // alter the derived state.
    Json returned = {{"alarm_id", "R"}, {"priority", "LOW"}, {"returned", true}, {"condition_active", false},
                     {"acked", true}, {"first_active", "t0"}, {"name", "Nombre R"}, {"value", 2}};
    // Both flags are true, and condition_active wins over returned: the derived state is
    // ACTIVE_UNACK.
    Json active = {{"alarm_id", "S"}, {"priority", "ODD"}, {"returned", true}, {"condition_active", true}};
    alarms.alarms = {row("A1", "CRITICAL"), returned, active};
    ActiveAlarmPanel panel(&alarms);
    QTableWidget* table = panel.table();
    ASSERT_EQ(table->rowCount(), 3);
    // Expected texts in column order: time, priority, state, acknowledgement, tag, value, message,
    // id. The value 1.0 keeps its decimal.
    const QStringList first{"2026-01-01T10:00:00+00:00", "CRITICAL", "ACTIVE_UNACK", "NO ACK", "T_A1", "1.0",
                            "Msg A1", "A1"};
    for (int c = 0; c < first.size(); ++c) EXPECT_EQ(table->item(0, c)->text(), first[c]) << c;
    EXPECT_EQ(table->item(0, 1)->foreground().color(), QColor("#ff4040"));
    EXPECT_EQ(table->item(0, 2)->foreground().color(), QColor("#ff0000"));
    EXPECT_EQ(table->item(0, 3)->foreground().color(), QColor("#ff5b5b"));
    EXPECT_EQ(table->item(1, 0)->text(), "t0");
    EXPECT_EQ(table->item(1, 2)->text(), "RETURNED_UNACK");
    EXPECT_EQ(table->item(1, 2)->foreground().color(), QColor("#ddd"));
    EXPECT_EQ(table->item(1, 3)->text(), "ACK");
    EXPECT_EQ(table->item(1, 6)->text(), "Nombre R");
    EXPECT_EQ(table->item(2, 2)->text(), "ACTIVE_UNACK");
    // A priority outside the known four is still shown, in the neutral colour.
    EXPECT_EQ(table->item(2, 1)->foreground().color(), QColor("#ddd"));
}

TEST_F(ActiveAlarmPanelTest, AckSelectedHitsTheChosenRowAfterRebuilds) {
    CountingAlarms alarms;
    alarms.alarms = {row("A1", "HIGH"), row("A2", "LOW")};
    TagStore tags;
    tags.set_current_user(std::string("maria"));
    // The tag store is passed only as the source of the session's operator; construction already
    // takes the first snapshot.
    ActiveAlarmPanel panel(&alarms, nullptr, &tags);
    panel.ack_selected();  // no current row
    EXPECT_TRUE(alarms.acks.empty());
    panel.table()->selectRow(1);
    // A new alarm arrives in front: the operator's row moves, the selection follows it.
    alarms.alarms.insert(alarms.alarms.begin(), row("A0", "CRITICAL"));
    // The rebuild turns A1, A2 into A0, A1, A2. The chosen A2 moves from row 1 to row 2, so a
    // selection kept by row number would now acknowledge A1.
    Q_EMIT alarms.changed();
    panel.ack_selected();
    ASSERT_EQ(alarms.acks.size(), 1u);
    EXPECT_EQ(alarms.acks[0], std::make_pair(std::string("A2"), std::string("maria")));
    panel.ack_all();
    EXPECT_EQ(alarms.ack_all_users, std::vector<std::string>{"maria"});
    // No acknowledgement redraws by itself.
    EXPECT_EQ(alarms.snapshots, 2);
    // Without an operator: "OPERADOR".
    tags.set_current_user(std::nullopt);
    // The operator is read at the moment of the acknowledgement, not when the panel is built, so
    // the change of user takes effect at once.
    panel.ack_all();
    EXPECT_EQ(alarms.ack_all_users.back(), "OPERADOR");
}

TEST_F(ActiveAlarmPanelTest, ASourceThatGoesAwayIsDropped) {
    // Held by pointer so that the source can be destroyed while the panel is still in use.
    auto alarms = std::make_unique<CountingAlarms>();
    alarms->alarms = {row("A1", "HIGH")};
    ActiveAlarmPanel panel(alarms.get());
    panel.table()->selectRow(0);
    alarms.reset();
    // The panel must notice the destruction by itself, since nobody called set_source(nullptr). A
    // kept pointer would dangle in the three calls below.
    EXPECT_EQ(panel.source(), nullptr);
    panel.rebuild();
    panel.ack_selected();
    panel.ack_all();
    EXPECT_EQ(panel.table()->rowCount(), 0);
    EXPECT_EQ(panel.count_text(), "0");
}

TEST_F(ActiveAlarmPanelTest, AckWithoutSourceDoesNothing) {
    ActiveAlarmPanel panel;
    panel.ack_selected();
    panel.ack_all();
    // Acknowledging without a source is silent: no message box tells the operator about it.
    EXPECT_TRUE(prompts.calls.empty());
}

// Runs the path from tag value to engine to panel and back: the tags raise the alarms, the panel
// lists them, and its acknowledgement returns to the engine as an event with the operator's name.
TEST_F(ActiveAlarmPanelTest, RealEngineFourPriorities) {
    TagStore tags;
    tags.set_current_user(std::string("juan"));
    Json definitions = Json::array();
    int i = 0;
    for (const char* priority : {"CRITICAL", "HIGH", "MEDIUM", "LOW"}) {
        const std::string tag = std::string("B") + std::to_string(i);
        tags.add(tag);
        definitions.push_back({{"alarm_id", "ALM_" + std::to_string(i)}, {"name", std::string("Alarma ") + priority},
                               {"tag", tag}, {"condition", "BIT_ON"}, {"priority", priority},
                               {"message", std::string("Mensaje ") + priority}});
        ++i;
    }
    // Tags, engine and panel are declared in this order because each later one uses the earlier
    // ones; locals are destroyed in reverse, so the panel goes first.
    AlarmEngine engine(tags);
    engine.load_definitions(definitions);
    engine.start();
    std::vector<Json> events;
    QObject::connect(&engine, &AlarmEngine::event_added, [&](const Json& event) { events.push_back(event); });
    ActiveAlarmPanel panel(&engine, nullptr, &tags);
    EXPECT_EQ(panel.count_text(), "0");
    // Sets B0 to B3 to 1, which meets the BIT_ON condition of the definition with the same number.
    for (int n = 0; n < 4; ++n) tags.set("B" + std::to_string(n), 1);
    // Evaluates at once, so the test does not depend on any timing of the engine.
    engine.evaluate_all();
    ASSERT_EQ(panel.table()->rowCount(), 4);
    EXPECT_EQ(panel.count_text(), "4");
    panel.table()->selectRow(2);
    // The id is read from the table, so the test does not assume in which order the engine lists
    // the four alarms.
    const QString chosen = panel.table()->item(2, 7)->text();
    panel.ack_selected();
    engine.evaluate_all();
    int acked_rows = 0;
    // Looks through all rows because the order may change after the acknowledgement. Exactly one
    // may read ACK, and it must carry the chosen id.
    for (int r = 0; r < panel.table()->rowCount(); ++r) {
        if (panel.table()->item(r, 3)->text() == "ACK") {
            ++acked_rows;
            EXPECT_EQ(panel.table()->item(r, 7)->text(), chosen);
        }
    }
    EXPECT_EQ(acked_rows, 1);
    ASSERT_FALSE(events.empty());
    // The evaluation after the acknowledgement must add no further event, or ACK would not be the
    // last one.
    EXPECT_EQ(events.back()["event_type"], "ACK");
    EXPECT_EQ(events.back()["alarm_id"], chosen.toStdString());
    EXPECT_EQ(events.back()["user_name"], "juan");
    panel.resize(1100, 260);
    EXPECT_TRUE(test::shot(&panel, "active_alarm_panel"));
}

}  // namespace
}  // namespace orva

#include "test_active_alarm_panel.moc"
