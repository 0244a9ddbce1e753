// Alarm configuration dialogs: manager cells and colours, Cancel leaving the project equal,
// Save normalising and emitting once, the editor's setpoint enabling over the nine
// conditions, trimmed values with defaults, the colour picker through the prompts seam, the
// action editor opened on one OnClick list with the project's targets, the viewer
// configuration and its fallbacks.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include "tests/support/signal_recorder.h"
#include <QTabWidget>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/action_editor_dialog.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/modal_driver.h"
#include "stage4/model/alarm_model.h"
#include "stage4/ui/alarm_dialogs.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/dialogs/shot.h"

namespace orva {
namespace {

// Fixture with two contrasting alarms: the first is nearly complete, the second is sparse,
// disabled, latching and has an unknown priority. The dialogs work on copies, so tests compare
// project.alarms before and after to see whether a save took place.
class AlarmDialogs : public test::DialogTest {
protected:
    AlarmDialogs() : project(&tags) {
        tags.add("Level");
        tags.add("motor");
        project.alarms = Json::array({
            {{"alarm_id", "ALM_1"}, {"name", "Alta"}, {"tag", "Level"}, {"condition", "HIGH"}, {"threshold", 1},
             {"priority", "HIGH"}, {"delay_ms", 500}, {"ack_required", true}, {"message", "Nivel alto"}},
            {{"alarm_id", "ALM_2"}, {"name", "Paro"}, {"tag", "motor"}, {"condition", "BIT_ON"},
             {"priority", "ODD"}, {"enabled", false}, {"latching", true}},
        });
    }
    // Must stay above project, whose initialiser takes its address: members are built in the order
    // of declaration and destroyed in reverse.
    TagStore tags;
    HmiProject project;
};

// The lookup is exact and case sensitive: "HIGH" has its own colour while "high" falls back to the
// neutral one.
TEST(PriorityColors, TableAndFallback) {
    for (const auto& [priority, color] : std::vector<std::pair<QString, QString>>{
             {"CRITICAL", "#ff4040"}, {"HIGH", "#ff8a3d"}, {"MEDIUM", "#ffd23f"}, {"LOW", "#4aa3ff"},
             {"high", "#ddd"}, {"", "#ddd"}}) {
        SCOPED_TRACE(priority.toStdString());
        EXPECT_EQ(priority_color(priority), color);
    }
}

TEST_F(AlarmDialogs, AlarmManagerDialogCells) {
    AlarmManagerDialog dialog(project, &tags);
    QTableWidget* table = dialog.table();
    ASSERT_EQ(table->rowCount(), 2);
    // The cells show the normalised alarm, not the raw one: the missing group reads General, the
    // integer threshold 1 reads "1.0" and the delay gets its unit.
    const QStringList first{"Alta", "General", "Level", "Valor > límite", "1.0", "HIGH", "500 ms", "Sí", "No", "Sí",
                            "Sí", "Nivel alto"};
    for (int column = 0; column < first.size(); ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(table->item(0, column)->text(), first[column]);
    }
    EXPECT_EQ(table->item(0, 5)->foreground().color(), QColor("#ff8a3d"));
    EXPECT_EQ(table->item(1, 3)->text(), "Bit = ON");
    // Column 8 is latching and column 10 is enabled. The two alarms have opposite values in both,
    // so swapped columns would fail here or in the first row's check.
    EXPECT_EQ(table->item(1, 8)->text(), "Sí");
    EXPECT_EQ(table->item(1, 10)->text(), "No");
    EXPECT_EQ(table->item(1, 5)->text(), "MEDIUM");  // the normaliser's fallback
    // The colour follows the normalised priority MEDIUM; the raw "ODD" would have given the
    // neutral colour.
    EXPECT_EQ(table->item(1, 5)->foreground().color(), QColor("#ffd23f"));
    // Cells are read-only, so an alarm changes only through the editor and its normalising.
    EXPECT_FALSE(table->item(0, 0)->flags() & Qt::ItemIsEditable);
    test::shot(&dialog, "alarm_manager");
}

TEST_F(AlarmDialogs, AlarmManagerDialogCancelLeavesProjectEqual) {
    // The whole list is compared, because one removal and one addition bring the row count back to
    // 2 and a count alone would hide a change.
    const Json before = project.alarms;
    AlarmManagerDialog dialog(project, &tags);
    test::SignalRecorder<> spy(&dialog, &AlarmManagerDialog::changed);
    dialog.table()->selectRow(0);
    dialog.remove_alarm();
    EXPECT_EQ(dialog.table()->rowCount(), 1);
    // The driver has to exist before add_alarm, which does not return until the modal editor is
    // closed; the callback closes it.
    ModalDriver add([](QWidget* modal) { qobject_cast<QDialog*>(modal)->accept(); });
    dialog.add_alarm();
    EXPECT_EQ(dialog.table()->rowCount(), 2);
    dialog.reject();
    EXPECT_EQ(project.alarms, before);
    EXPECT_EQ(static_cast<int>(spy.count()), 0);
}

TEST_F(AlarmDialogs, AlarmManagerDialogSaveNormalisesAndEmitsOnce) {
    AlarmManagerDialog dialog(project, &tags);
    test::SignalRecorder<> spy(&dialog, &AlarmManagerDialog::changed);
    // A new alarm with an empty TAG is accepted; it keeps the id it got at opening.
    std::string new_id;
    // Reads the id while the editor is open and then accepts, so the test can check that the
    // working copy keeps that same id.
    ModalDriver add([&](QWidget* modal) {
        auto* editor = qobject_cast<AlarmEditDialog*>(modal);
        new_id = editor->value()["alarm_id"].get<std::string>();
        editor->accept();
    });
    dialog.add_alarm();
    ASSERT_EQ(dialog.working().size(), 3u);
    EXPECT_EQ(dialog.working()[2]["alarm_id"], new_id);
    EXPECT_EQ(dialog.working()[2]["tag"], "");
    // Cancelling a new alarm adds nothing.
    ModalDriver cancel([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    dialog.add_alarm();
    EXPECT_EQ(dialog.working().size(), 3u);
    // Editing without a current row does nothing.
    dialog.table()->setCurrentCell(-1, -1);
    // With no current cell the call has to return without opening an editor.
    dialog.edit_alarm();
    dialog.save();
    // Adding and cancelling only touch the working copy. The signal belongs to the save, and comes
    // once however many alarms were changed.
    EXPECT_EQ(static_cast<int>(spy.count()), 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(project.alarms.size(), 3u);
    // An alarm equal to its own normalised form was normalised before it was written, and
    // normalising it again changes nothing.
    for (const Json& alarm : project.alarms) EXPECT_EQ(alarm, normalize_alarm(alarm));
    EXPECT_EQ(project.alarms[0]["alarm_id"], "ALM_1");
}

TEST_F(AlarmDialogs, AlarmEditDialogSetpointEnabling) {
    // Without an alarm argument the editor starts a new one, which also decides the window title.
    AlarmEditDialog dialog({"Level"});
    EXPECT_EQ(dialog.windowTitle(), "Nueva alarma");
    // The conditions that compare against a number. A condition added to CONDITIONS is expected to
    // disable both fields unless it is also listed here.
    const std::set<std::string> enabled{"HIGH", "HIGH_HIGH", "LOW", "LOW_LOW", "EQUAL", "NOT_EQUAL"};
    for (const auto& condition : CONDITIONS) {
        SCOPED_TRACE(condition.key);
        dialog.condition_choice()->select_key(condition.key);
        const bool on = enabled.count(condition.key) > 0;
        // Setpoint and deadband follow the same rule, since a deadband has no meaning without a
        // setpoint.
        EXPECT_EQ(dialog.threshold_field()->isEnabled(), on);
        EXPECT_EQ(dialog.deadband_field()->isEnabled(), on);
        EXPECT_EQ(dialog.value()["condition"], condition.key);
    }
}

TEST_F(AlarmDialogs, AlarmEditDialogValueTrimsDefaultsAndClamps) {
    Json alarm = project.alarms[0];
    // Beyond the field's range: 5e13 goes in and 1e12 comes out of value().
    alarm["threshold"] = 5e13;
    AlarmEditDialog dialog({"Level"}, alarm);
    EXPECT_EQ(dialog.windowTitle(), "Editar alarma");
    // The indices follow the order in which the form creates its children. A line edit placed
    // before name, group or area shifts them and the test would fill the wrong fields.
    auto edits = dialog.findChildren<QLineEdit*>();
    edits[0]->setText("   ");  // Nombre
    edits[1]->setText("  ");   // Grupo
    edits[2]->setText("  Línea 2 ");
    const Json value = dialog.value();
    // Spaces alone are trimmed to nothing, and then the default takes over; a text such as the
    // area only loses its outer spaces.
    EXPECT_EQ(value["name"], "Alarma");
    EXPECT_EQ(value["group"], "General");
    EXPECT_EQ(value["area"], "Línea 2");
    EXPECT_EQ(value["threshold"], 1e12);
    // Fields the test did not touch come through the editor unchanged.
    EXPECT_EQ(value["alarm_id"], "ALM_1");
    EXPECT_EQ(value["delay_ms"], 500);
    EXPECT_EQ(value, normalize_alarm(value));
}

TEST_F(AlarmDialogs, AlarmEditDialogColourPickThroughPrompts) {
    AlarmEditDialog dialog({"Level"}, project.alarms[0]);
    const Json before = dialog.value();
    // An invalid QColor is what a cancelled colour dialog returns; the stored colour must then
    // stay as it was.
    prompts.color_answer = QColor();  // cancelled
    dialog.pick_color("color_active");
    EXPECT_EQ(dialog.value()["color_active"], before["color_active"]);
    prompts.color_answer = QColor(0xAB, 0xCD, 0xEF);
    dialog.pick_color("color_acked");
    // Both picks asked the user, the cancelled one included, so index 1 is the second pick.
    ASSERT_EQ(prompts.of("color").size(), 2u);
    EXPECT_EQ(prompts.of("color")[1].title, "Color de estado de alarma");
    EXPECT_EQ(dialog.value()["color_acked"], "#abcdef");
    // The colour button is found by its caption, which is the colour itself. Finding it shows that
    // the button was refreshed along with the value.
    auto* button = find_button(&dialog, "#abcdef");
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->styleSheet().contains("font-weight: 700"));
}

TEST_F(AlarmDialogs, AlarmEditDialogActionEditorGetsOneListAndTheProjectTargets) {
    project.export_profiles = Json::array({{{"name", "Turno"}, {"profile_id", "EXP_1"}}});
    // The targets are collected after the export profile was added, so the action editor can offer
    // EXP_1.
    AlarmEditDialog dialog({"Level"}, project.alarms[0], nullptr, ActionTargets::of(project));
    ASSERT_TRUE(find_button(&dialog, "Active… (0)"));
    // Shows that the callback ran to its end: a failed ASSERT inside the lambda leaves only the
    // lambda, not the test.
    bool checked = false;
    ModalDriver drive([&](QWidget* modal) {
        auto* editor = qobject_cast<ActionEditorDialog*>(modal);
        ASSERT_TRUE(editor);
        // An alarm list has a single event, so there is no event to choose.
        EXPECT_FALSE(editor->event_choice()->isVisible());
        // findData gives -1 for a type that is not offered. The momentary action and its quick
        // button are both left out for alarms.
        EXPECT_EQ(editor->type_choice()->findData("MOMENTARY_BIT"), -1);
        EXPECT_EQ(find_button(editor, "⚡ Momentáneo rápido"), nullptr);
        EXPECT_GT(editor->screen_choice()->count(), 0);  // the project's screens
        // The type is chosen first because it decides which targets are listed; the only profile
        // is then already current.
        editor->type_choice()->select_key("EXPORT_PROFILE");
        EXPECT_EQ(editor->target_choice()->current_key(), "EXP_1");
        editor->add_action();
        editor->type_choice()->select_key("SET_BIT");
        editor->tag_choice()->setCurrentText("Level");
        editor->add_action();
        checked = true;
        editor->accept();
    });
    dialog.edit_actions("actions_active");
    EXPECT_TRUE(checked);
    // The caption counts the stored actions: it was 0 and the driver added an export and a bit
    // action.
    EXPECT_TRUE(find_button(&dialog, "Active… (2)"));
    const Json value = dialog.value();
    ASSERT_EQ(value["actions_active"].size(), 2u);
    EXPECT_EQ(value["actions_active"][0]["profile_id"], "EXP_1");
    // Cancel keeps the list.
    ModalDriver cancel([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    dialog.edit_actions("actions_active");
    EXPECT_EQ(dialog.value()["actions_active"].size(), 2u);
    // HIGH enables the setpoint fields and BIT_ON disables them, so the two pictures show both
    // looks of the form.
    dialog.condition_choice()->select_key("HIGH");
    test::shot(&dialog, "alarm_editor_high");
    dialog.condition_choice()->select_key("BIT_ON");
    test::shot(&dialog, "alarm_editor_bit_on");
}

TEST_F(AlarmDialogs, AlarmViewerConfigFallbacks) {
    // A null configuration normalises to a full set of defaults. The colour changed next has no
    // control set by this test and must still come out of value().
    Json config = normalize_alarm_viewer_config(nullptr);
    config["color_active"] = "#123456";
    AlarmViewerConfigDialog dialog(config, {" Proceso ", "General", "", "Proceso", "Agua"});
    auto* group = by_test_id<QComboBox>(&dialog, "group");
    ASSERT_TRUE(group && group->isEditable());
    ASSERT_EQ(group->count(), 4);
    // The entry for all groups leads and the names follow sorted. " Proceso " is trimmed and
    // merges with "Proceso", so that group is listed once.
    EXPECT_EQ(group->itemText(0), "Todos los grupos");
    EXPECT_EQ(group->itemText(1), "Agua");
    EXPECT_EQ(group->itemText(3), "Proceso");
    // Nothing ticked: the normaliser's fallbacks.
    for (const char* priority : PRIORITIES)
        qobject_cast<QCheckBox*>(find_button(&dialog, priority))->setChecked(false);
    // Boxes are found by their visible label, so a renamed label must match COLUMN_LABELS.
    for (const auto& [key, label] : AlarmViewerConfigDialog::COLUMN_LABELS)
        qobject_cast<QCheckBox*>(find_button(&dialog, QString::fromUtf8(label)))->setChecked(false);
    group->setCurrentIndex(0);
    Json value = dialog.value();
    // No tick means the defaults, not an empty viewer: all four priorities and seven columns. The
    // id column is not among the seven, which makes it a useful single tick below.
    EXPECT_EQ(value["priorities"], Json::array({"CRITICAL", "HIGH", "MEDIUM", "LOW"}));
    EXPECT_EQ(value["columns"], Json::array({"time", "priority", "state", "ack", "tag", "value", "message"}));
    EXPECT_EQ(value["group"], "");
    EXPECT_EQ(value["color_active"], "#123456");
    // A group that no alarm uses yet can be typed in, and is trimmed when the value is read.
    group->setCurrentText("  Zona 3 ");
    qobject_cast<QCheckBox*>(find_button(&dialog, "ID"))->setChecked(true);
    qobject_cast<QCheckBox*>(find_button(&dialog, "LOW"))->setChecked(true);
    value = dialog.value();
    EXPECT_EQ(value["group"], "Zona 3");
    EXPECT_EQ(value["columns"], Json::array({"id"}));
    EXPECT_EQ(value["priorities"], Json::array({"LOW"}));
    EXPECT_EQ(value, normalize_alarm_viewer_config(value));
}

TEST_F(AlarmDialogs, AlarmViewerConfigReviewTabs) {
    AlarmViewerConfigDialog dialog(nullptr, {"General", "Proceso"});
    auto* tabs = dialog.findChild<QTabWidget*>();
    ASSERT_TRUE(tabs);
    // Also guards the loop, which takes one file name for each tab from a list of four.
    ASSERT_EQ(tabs->count(), 4);
    const QStringList names{"basico", "filtros", "visual", "ack"};
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        EXPECT_TRUE(test::shot(&dialog, "alarm_viewer_config_" + names[i]));
    }
}

}  // namespace
}  // namespace orva
