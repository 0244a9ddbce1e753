// Audit trail dialog on a real audit trail engine and database: byte units, the 80 action
// rows, Save with "log all" kept and stale keys dropped, Cancel leaving project and engine
// alone, viewer filters and columns, CLOUD_ONLY, the export and integrity boxes (PASS and a
// row edited behind the chain's back).
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <memory>

#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/stage4_storage.h"
#include "stage4/ui/audit_trail_dialog.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/dialogs/shot.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

// Fixture with a real engine on a temporary database. The project settings hold one unknown action
// key and one logged tag the project lacks, so a save has stale entries to drop. Project and
// engine start from the same settings, and tests compare both to see what a dialog changed.
class AuditTrailDialogTest : public test::DialogTest {
protected:
    AuditTrailDialogTest() : project(&tags) {
        // Added unsorted and in mixed case, so the order of the table's rows shows how it sorts.
        tags.add("Motor");
        tags.add("level");
        tags.add("Bomba");
        storage = std::make_unique<Stage4Storage>(root.file("audit.sqlite3"));
        project.audit_settings = Json{{"enabled", true},
                                      {"actions", {"SET_BIT", "LOGIN", "NOT_A_KEY"}},
                                      {"logged_tags", {{"Motor", "de {0} a {1}"}, {"Gone", "x"}}}};
        // The engine gets a bare pointer to the storage, so the storage is created first and,
        // being declared earlier, destroyed last.
        engine = std::make_unique<AuditTrailEngine>(storage.get(), project.audit_settings);
    }
    // Records events with predictable fields. For 20 events: 10 LOGIN and 10 WRITE_VALUE, 7 by
    // admin (every third, from 0) and 1 failure, number 5, which is a WRITE_VALUE.
    void add_events(int count) {
        Json all = project.audit_settings;
        // Without this the engine would skip WRITE_VALUE, which the project does not list. Only
        // the engine gets the copy; the project's settings stay as they are.
        all["log_all_actions"] = true;
        engine->configure(all);
        for (int i = 0; i < count; ++i) {
            AuditAction action;
            action.action_type = i % 2 ? "WRITE_VALUE" : "LOGIN";
            action.user_name = i % 3 ? "op1" : "admin";
            action.description = "evento " + std::to_string(i);
            action.success = i != 5;
            engine->record_action(action);
        }
    }
    test::ScopedDataRoot root;
    TagStore tags;
    HmiProject project;
    std::unique_ptr<Stage4Storage> storage;
    std::unique_ptr<AuditTrailEngine> engine;
};

TEST(AuditTrailDialogBytes, Units) {
    // Covers both sides of the step at 1024 and the end of the scale: GB is the largest unit, so
    // 2048 GB is not turned into a larger one. The factors start as doubles because the products
    // exceed an int.
    const std::pair<double, const char*> cases[] = {
        {0, "0.0 B"},
        {1023, "1023.0 B"},
        {1024, "1.0 KB"},
        {262144, "256.0 KB"},
        {5.0 * 1024 * 1024 * 1024, "5.0 GB"},
        {2048.0 * 1024 * 1024 * 1024, "2048.0 GB"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(format_bytes(bytes), text);
    }
}

TEST_F(AuditTrailDialogTest, ActionRowsAndTagRows) {
    AuditTrailDialog dialog(project, &tags, engine.get());
    EXPECT_EQ(dialog.windowTitle(), "Audit Trail");
    QListWidget* list = dialog.action_list();
    ASSERT_EQ(list->count(), 80);
    // A row reads as a label, two spaces and a part in square brackets.
    EXPECT_TRUE(list->item(0)->text().endsWith("]"));
    EXPECT_TRUE(list->item(0)->text().contains("  ["));
    int checked = 0;
    for (int i = 0; i < list->count(); ++i) checked += list->item(i)->checkState() == Qt::Checked;
    // SET_BIT and LOGIN. The unknown key has no row and so no tick.
    EXPECT_EQ(checked, 2);
    QTableWidget* table = dialog.tag_table();
    ASSERT_EQ(table->rowCount(), 3);
    // Sorted without regard to case; by plain character codes "level" would come after "Motor".
    // The logged tag "Gone" gets no row, as the project has no such tag.
    EXPECT_EQ(table->item(0, 1)->text(), "Bomba");
    EXPECT_EQ(table->item(1, 1)->text(), "level");
    EXPECT_EQ(table->item(2, 1)->text(), "Motor");
    EXPECT_EQ(table->item(2, 0)->checkState(), Qt::Checked);
    EXPECT_EQ(table->item(2, 2)->text(), "de {0} a {1}");
    // Only the first three tabs; the viewer is pictured in a test that has events to show.
    for (int tab = 0; tab < 3; ++tab) {
        dialog.tabs()->setCurrentIndex(tab);
        test::shot(&dialog, QString("audit_%1").arg(QStringList{"general", "acciones", "tags"}[tab]));
    }
}

TEST_F(AuditTrailDialogTest, SaveDropsStaleKeysAndConfiguresOnce) {
    AuditTrailDialog dialog(project, &tags, engine.get());
    // Attached after the dialog is built, so it counts only what the save causes.
    test::SignalRecorder<> engine_changed(engine.get(), &AuditTrailEngine::changed);
    test::SignalRecorder<> spy(&dialog, &AuditTrailDialog::changed);
    dialog.tag_table()->item(0, 0)->setCheckState(Qt::Checked);  // Bomba, empty description
    dialog.save();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(engine_changed.count(), 1);  // configure, once
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const Json& saved = project.audit_settings;
    // The unknown key is gone and the remaining two keep their order.
    EXPECT_EQ(saved["actions"], Json::array({"SET_BIT", "LOGIN"}));
    EXPECT_EQ(saved["logged_tags"], (Json{{"Bomba", ""}, {"Motor", "de {0} a {1}"}}));
    EXPECT_EQ(saved["log_all_actions"], false);
    // The fixture gives no limit, so the save fills in the default.
    EXPECT_EQ(saved["max_events"], 50000);
    // Project and engine must end up with the same settings, or the engine would log by other
    // rules than those stored.
    EXPECT_EQ(engine->settings(), saved);
}

TEST_F(AuditTrailDialogTest, LogAllOpensTickedAndStaysLogAll) {
    project.audit_settings["log_all_actions"] = true;
    AuditTrailDialog dialog(project, &tags, engine.get());
    for (int i = 0; i < dialog.action_list()->count(); ++i)
        ASSERT_EQ(dialog.action_list()->item(i)->checkState(), Qt::Checked);
    dialog.save();
    EXPECT_EQ(project.audit_settings["log_all_actions"], true);
    // The flag is stored along with all 80 keys. Full ticks alone would not show that the user
    // asked for everything.
    EXPECT_EQ(project.audit_settings["actions"].size(), 80u);

    AuditTrailDialog again(project, &tags, engine.get());
    // Clears all ticks and the flag. It must come before the single tick below, which it would
    // otherwise remove.
    again.log_all(false);
    again.action_list()->item(3)->setCheckState(Qt::Checked);
    again.save();
    EXPECT_EQ(project.audit_settings["log_all_actions"], false);
    EXPECT_EQ(project.audit_settings["actions"].size(), 1u);
}

TEST_F(AuditTrailDialogTest, CancelLeavesProjectAndEngine) {
    const Json before = project.audit_settings;
    // The engine has its own copy of the settings, so both have to be checked for an untouched
    // state.
    const Json engine_before = engine->settings();
    AuditTrailDialog dialog(project, &tags, engine.get());
    test::SignalRecorder<> spy(&dialog, &AuditTrailDialog::changed);
    test::SignalRecorder<> engine_changed(engine.get(), &AuditTrailEngine::changed);
    // Touches the switch, the actions, the storage mode and a tag, so that a control writing
    // straight through would be noticed.
    dialog.enabled_box()->setChecked(false);
    dialog.log_all(true);
    dialog.storage_combo()->select_key("BOTH");
    dialog.tag_table()->item(0, 0)->setCheckState(Qt::Checked);
    dialog.reject();
    EXPECT_EQ(project.audit_settings, before);
    EXPECT_EQ(engine->settings(), engine_before);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(engine_changed.count(), 0);
}

TEST_F(AuditTrailDialogTest, ViewerColumnsFiltersAndStateLine) {
    // Recorded before the dialog is built, because its constructor loads the viewer.
    add_events(20);
    AuditTrailDialog dialog(project, &tags, engine.get());
    QTableWidget* events = dialog.event_table();
    ASSERT_EQ(events->columnCount(), 13);
    ASSERT_EQ(events->rowCount(), 20);
    EXPECT_EQ(events->item(0, 3)->text(), "evento 19");  // newest first
    // With the newest first, row 14 holds event 19 - 14 = 5, the one recorded as failed.
    EXPECT_EQ(events->item(14, 3)->text(), "evento 5");
    EXPECT_EQ(events->item(14, 9)->text(), "ERROR");
    EXPECT_EQ(events->item(0, 9)->text(), "OK");
    EXPECT_EQ(events->columnWidth(0), 190);
    EXPECT_TRUE(dialog.state_label()->text().startsWith("20 eventos · "));
    EXPECT_TRUE(dialog.state_label()->text().endsWith("Integridad: OK (20 verificados)"))
        << dialog.state_label()->text().toStdString();
    dialog.tabs()->setCurrentIndex(3);
    test::shot(&dialog, "audit_visor");

    struct Case {
        QString text, user, action;
        int result;
        int rows;
    };
    // Each row count follows from add_events: "evento 1" matches 1 and 10 to 19, so 11 events;
    // result 1 means successes, 19 of 20, and result 2 means errors, just event 5.
    const Case cases[] = {
        {"", "", "", 0, 20},          {"evento 1", "", "", 0, 11}, {"", "admin", "", 0, 7},
        {"", "", "LOGIN", 0, 10},     {"", "", "WRITE_VALUE", 2, 1}, {"", "", "", 2, 1},
        {"", "", "NO_SUCH", 0, 0},    {"", "", "", 1, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.text + "|" + c.user + "|" + c.action).toStdString());
        dialog.search_line()->setText(c.text);
        dialog.user_line()->setText(c.user);
        dialog.action_filter()->setEditText(c.action);
        dialog.result_filter()->setCurrentIndex(c.result);
        // The filters are read here, so they can be set in any order before it.
        dialog.load_viewer();
        EXPECT_EQ(events->rowCount(), c.rows);
    }
    dialog.action_filter()->setCurrentIndex(0);
    dialog.search_line()->clear();
    dialog.user_line()->clear();
    dialog.result_filter()->setCurrentIndex(0);
    const Json filters = dialog.filters();
    EXPECT_EQ(filters["action_type"], "");
    // The key must be absent when all results are wanted; a value of false would select the
    // failures only.
    EXPECT_FALSE(filters.contains("success"));
}

TEST_F(AuditTrailDialogTest, CloudOnlyShowsNothing) {
    // These events reach the local database before the mode changes, so the empty viewer comes
    // from the mode and not from a lack of rows.
    add_events(20);
    project.audit_settings["storage_mode"] = "CLOUD_ONLY";
    engine->configure(project.audit_settings);
    AuditTrailDialog dialog(project, &tags, engine.get());
    EXPECT_EQ(dialog.event_table()->rowCount(), 0);
    EXPECT_TRUE(dialog.state_label()->text().startsWith("0 eventos"));
}

TEST_F(AuditTrailDialogTest, ExportAndVerifyBoxes) {
    add_events(20);
    AuditTrailDialog dialog(project, &tags, engine.get());
    const QString path = QString::fromStdString(root.file("out.csv"));
    prompts.paths = {path, ""};
    dialog.export_csv();
    ASSERT_EQ(prompts.of("save_file").size(), 1u);
    EXPECT_EQ(prompts.of("save_file")[0].title, "Exportar Audit Trail");
    ASSERT_EQ(prompts.of("information").size(), 1u);
    EXPECT_TRUE(prompts.of("information")[0].text.startsWith("Exportación creada:\n"));
    EXPECT_TRUE(prompts.of("information")[0].text.endsWith("\n\nEl histórico local no fue eliminado."));
    dialog.export_csv();  // cancelled chooser: nothing
    EXPECT_EQ(prompts.of("information").size(), 1u);

    dialog.verify();
    ASSERT_EQ(prompts.of("information").size(), 2u);
    EXPECT_EQ(prompts.of("information")[1].title, "Integridad Audit Trail");
    EXPECT_TRUE(prompts.of("information")[1].text.startsWith("PASS · 20 evento(s) verificados\n"));

    // Writes past the engine, so the stored check data no longer fits the row. This is what verify
    // has to find.
    storage->db().execute("UPDATE audit_events SET description = 'x' WHERE id = 3");
    dialog.verify();
    ASSERT_EQ(prompts.of("critical").size(), 1u);
    EXPECT_TRUE(prompts.of("critical")[0].text.startsWith("FAIL · "));
    dialog.load_viewer();  // the state line walks only newer events: an older edit is the button's
    EXPECT_TRUE(dialog.state_label()->text().contains("Integridad: OK"));
    // Row 20 is the newest event, and unlike the change to row 3 an edit there does reach the
    // state line.
    storage->db().execute("UPDATE audit_events SET description = 'x' WHERE id = 20");
    dialog.load_viewer();
    EXPECT_TRUE(dialog.state_label()->text().contains("Integridad: ERROR"));
}

TEST_F(AuditTrailDialogTest, WithoutEngine) {
    // Without an engine the viewer stays empty, and export and verify return before any chooser or
    // box opens.
    AuditTrailDialog dialog(project, &tags, nullptr);
    EXPECT_EQ(dialog.event_table()->rowCount(), 0);
    EXPECT_TRUE(dialog.state_label()->text().isEmpty());
    dialog.export_csv();
    dialog.verify();
    EXPECT_TRUE(prompts.calls.empty());
    // Settings can still be edited without an engine: the project gets the cleaned list, and only
    // the engine's configuring is left out.
    dialog.save();
    EXPECT_EQ(project.audit_settings["actions"], Json::array({"SET_BIT", "LOGIN"}));
}

}  // namespace
}  // namespace orva
