// Scheduler editors over a real project and the real normalisers:
// - a new event's defaults; a cleared name; weekly with no day; the interval kept when the
//   mode changes; the fields enabled by mode (table);
// - delete asks first (No keeps the row); Save writes `enabled`, keeps `tick_ms`, emits
//   `changed` once; two events of one name keep distinct ids.
#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeEdit>

#include "stage6/ui/scheduler_dialogs.h"
#include "tests/stage6/ui/engine_editor_fixture.h"

namespace orva {
namespace {

using SchedulerEditors = test::EngineEditorTest;

// The dialog is built with no row, so value() returns the defaults. It is read again after the
// widgets change, which shows it collects the current fields on each call.
TEST_F(SchedulerEditors, NewEventDefaultsAndStoredFields) {
    ScheduleItemDialog item(project);
    EXPECT_EQ(item.windowTitle(), "Evento programado");
    Json value = item.value();
    EXPECT_EQ(value["name"], "Evento programado");
    EXPECT_EQ(value["enabled"], true);
    EXPECT_EQ(value["mode"], "DAILY");
    EXPECT_EQ(value["time"], "08:00");
    // Day numbers start at Monday: the manager test further down shows {0, 6} as "Lun, Dom", so 0
    // to 4 is Monday to Friday.
    EXPECT_EQ(value["weekdays"], Json::array({0, 1, 2, 3, 4}));
    EXPECT_EQ(value["interval_seconds"], 60);
    EXPECT_EQ(value["actions"], Json::array());
    EXPECT_NE(find_button(&item, "Acciones… (0)"), nullptr);

    // A name of spaces only counts as empty, and value() puts the default name back.
    item.name_field()->setText("   ");
    item.mode_choice()->select_key("WEEKLY");
    // Clearing each box must give an empty list; the Monday to Friday default must not return by
    // itself.
    for (QCheckBox* day : item.day_boxes()) day->setChecked(false);
    value = item.value();
    EXPECT_EQ(value["name"], "Evento programado");
    EXPECT_EQ(value["weekdays"], Json::array());
    test::shot(&item, "schedule_item", "studio");
}

TEST_F(SchedulerEditors, FieldsEnabledByModeAndIntervalKept) {
    struct Case {
        const char* mode;
        bool time, interval, days;
    };
    // 900 and "13:45" differ from the defaults 60 and "08:00", so a field that was reset on a mode
    // change would show up below.
    const Json row = Json{{"mode", "INTERVAL"}, {"interval_seconds", 900}, {"time", "13:45"}};
    ScheduleItemDialog item(project, &row);
    // INTERVAL comes last, so the interval field is enabled just before the later switch to DAILY
    // disables it.
    for (const Case& c : {Case{"STARTUP", false, false, false}, Case{"DAILY", true, false, false},
                          Case{"WEEKLY", true, false, true}, Case{"INTERVAL", false, true, false}}) {
        SCOPED_TRACE(c.mode);
        item.mode_choice()->select_key(c.mode);
        EXPECT_EQ(item.time_field()->isEnabled(), c.time);
        EXPECT_EQ(item.interval_field()->isEnabled(), c.interval);
        for (QCheckBox* day : item.day_boxes()) EXPECT_EQ(day->isEnabled(), c.days);
    }
    item.mode_choice()->select_key("DAILY");
    const Json value = item.value();
    EXPECT_EQ(value["mode"], "DAILY");
    // The interval field is disabled in DAILY mode, yet its 900 must still be written; leaving it
    // out would lose the user's number on a mode change.
    EXPECT_EQ(value["interval_seconds"], 900);
    EXPECT_EQ(value["time"], "13:45");
}

TEST_F(SchedulerEditors, DeleteAskedAndSaveKeepsTick) {
    project.scheduler_settings = Json{{"enabled", false}, {"tick_ms", 1500}};
    // Both rows share a name, so only schedule_id tells them apart. The first has no enabled, time
    // or interval_seconds, and the table must fill these in as a tick, 08:00 and 60.
    project.schedules = Json::array({Json{{"schedule_id", "SCH_0000000001"}, {"name", "Purga"}, {"mode", "WEEKLY"},
                                          {"weekdays", {0, 6}}, {"actions", Json::array({Json{{"type", "SET_BIT"}, {"tag", "Nivel"}}})}},
                                     Json{{"schedule_id", "SCH_0000000002"}, {"name", "Purga"}, {"mode", "STARTUP"}}});
    SchedulerManagerDialog dialog(project);
    EXPECT_EQ(dialog.windowTitle(), "Scheduler / Programador");
    const QStringList row0{"✓ Purga", "Semanal", "08:00", "60", "Lun, Dom", "1"};
    for (int c = 0; c < row0.size(); ++c) EXPECT_EQ(dialog.table()->item(0, c)->text(), row0[c]);
    EXPECT_EQ(dialog.table()->item(1, 1)->text(), "Inicio");

    dialog.table()->setCurrentCell(1, 0);
    prompts.answer_question = false;
    dialog.remove();
    ASSERT_EQ(prompts.of("question").size(), 1u);
    EXPECT_EQ(prompts.of("question")[0].title, "Eliminar");
    EXPECT_EQ(prompts.of("question")[0].text, "¿Eliminar el evento programado seleccionado?");
    EXPECT_EQ(dialog.rows().size(), 2u);
    // The row is not selected again: after a No the selection stays, so the second remove() acts
    // on the same event.
    prompts.answer_question = true;
    dialog.remove();
    EXPECT_EQ(dialog.rows().size(), 1u);

    // The handler fills in and accepts the editor that dialog.add() opens, and it reuses the name
    // of the surviving event on purpose.
    answer_next<ScheduleItemDialog>([](ScheduleItemDialog& item) {
        item.name_field()->setText("Purga");
        item.accept();
    }, [&] { dialog.add(); });
    dialog.scheduler_box()->setChecked(true);
    // Removing, adding and ticking the box emit nothing; the single signal comes from save().
    EXPECT_TRUE(changed->count() == 0);
    dialog.save();
    EXPECT_EQ(changed->count(), 1u);
    EXPECT_EQ(project.scheduler_settings, (Json{{"enabled", true}, {"tick_ms", 1500}}));
    ASSERT_EQ(project.schedules.size(), 2u);
    EXPECT_EQ(project.schedules[0]["name"], project.schedules[1]["name"]);
    EXPECT_NE(project.schedules[0]["schedule_id"], project.schedules[1]["schedule_id"]);
    EXPECT_EQ(project.schedules[0]["schedule_id"], "SCH_0000000001");
}

TEST_F(SchedulerEditors, OnlyOnClickActionsTaken) {
    ScheduleItemDialog item(project);
    // The three lists hold 1, 2 and 1 actions. Merging them would give 4, so a count of 1 shows
    // that the press and release lists were dropped.
    answer_next<ActionEditorDialog>(add_actions({{"on_click", 1}, {"on_press", 2}, {"on_release", 1}}),
                                    [&] { item.edit_actions(); });
    EXPECT_NE(find_button(&item, "Acciones… (1)"), nullptr);
    EXPECT_EQ(item.value()["actions"].size(), 1u);
}

}  // namespace
}  // namespace orva
