// Export profile dialogs: the editor's six field rules over a table of combinations, no
// re-entry, value() defaults and kept keys, the refusal box, browsing through the prompts;
// the list's cells, Cancel leaving the project, "Exportar ahora" against a recording export
// manager (unsaved list, both boxes, the chooser) and the manager put back on Cancel; the same
// on the real export manager writing into a temporary project folder.
#include <QCheckBox>
#include <QFileInfo>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/modal_driver.h"
#include "stage4/export_control.h"
#include "stage4/export_manager.h"
#include "stage4/export_profile.h"
#include "stage4/ui/export_profile_dialogs.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/dialogs/shot.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

// Records configure and trigger; trigger asks the chooser when `ask_path`.
class RecordingExportControl : public ExportControl {
public:
    // Lists are kept in call order, which lets a test tell the working list sent by an export from
    // the saved list put back later.
    void configure(const Json& profiles) override { configured.push_back(profiles); }
    // Writes no file. With ask_path set, the chooser gets a profile holding nothing but its id and
    // the name "log.csv", and an empty path comes back as nullopt, the sign for "no file made".
    // Otherwise the fixed answer is returned.
    std::optional<std::string> trigger(const std::string& profile_id, const ExportPathSelector& choose_path,
                                       const std::string& reason) override {
        triggers.emplace_back(profile_id, reason);
        if (ask_path && choose_path) {
            const std::string path = choose_path(Json{{"profile_id", profile_id}}, "log.csv");
            if (path.empty()) return std::nullopt;
            return path;
        }
        return answer;
    }
    std::vector<Json> configured;
    std::vector<std::pair<std::string, std::string>> triggers;
    std::optional<std::string> answer = std::string("/data/Exports/log.xlsx");
    bool ask_path = false;
};

// The cast gives nullptr for a field that is not a KeyedCombo, and callers use the result
// unchecked, so pass combo keys such as "trigger", "format" or "source".
KeyedCombo* combo(ExportProfileEditDialog& dialog, const char* key) {
    return qobject_cast<KeyedCombo*>(dialog.field(key));
}

class ExportProfileEdit : public test::DialogTest {
protected:
    QStringList names{"T1", "T2"};
};

// Each row opens a fresh editor on a stored profile and checks it at once, so the rules must have
// run by the end of construction. In the second row TAG_SAMPLES cannot keep SOURCE_EVENT, so the
// trigger becomes INTERVAL and the interval field opens; FIXED_FILE opens the path; XLSX closes
// the delimiter.
TEST_F(ExportProfileEdit, FieldRulesTable) {
    struct Case {
        const char *source, *trigger, *destination, *mode, *format;
        int max_file_rows;
        // Keys expected after the rules ran; they differ from the stored ones where a rule forces
        // a value.
        const char *want_trigger, *want_format;
        // One flag can stand for several fields: csv_on covers the delimiter and, inverted, the
        // two XLSX fields, while log_on covers the row limit, row order and deduplication.
        bool trigger_on, interval_on, tag_on, path_on, format_on, csv_on, log_on, full_on;
    };
    // Forced values come with a locked field: AUDIT_EVENTS and TAG_CHANGES turn the trigger into
    // SOURCE_EVENT and disable it, and LIVE_TABLE turns CSV into XLSX and disables the format.
    const Case cases[] = {
        {"AUDIT_EVENTS", "INTERVAL", "PROJECT_EXPORTS", "APPEND_LOG", "CSV", 10, "SOURCE_EVENT", "CSV",
         false, false, false, false, true, true, true, true},
        {"TAG_SAMPLES", "SOURCE_EVENT", "FIXED_FILE", "APPEND_LOG", "XLSX", 0, "INTERVAL", "XLSX",
         true, true, false, true, true, false, true, false},
        {"HISTORIAN", "TAG_CHANGE", "FIXED_DIRECTORY", "LIVE_TABLE", "CSV", 10, "TAG_CHANGE", "XLSX",
         true, false, true, true, false, false, false, false},
        {"CURRENT_TAGS", "ACTION", "ASK_RUNTIME", "SNAPSHOT_REPLACE", "CSV", 10, "ACTION", "CSV",
         true, false, false, false, true, true, false, false},
        {"TAG_CHANGES", "TAG_CHANGE", "PROJECT_EXPORTS", "NEW_FILE_EACH_RUN", "XLSX", 5, "SOURCE_EVENT", "XLSX",
         false, false, false, false, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + "/" + c.trigger + "/" + c.mode);
        ExportProfileEditDialog dialog(names, Json{{"source", c.source}, {"trigger", c.trigger},
                                                   {"destination", c.destination}, {"write_mode", c.mode},
                                                   {"format", c.format}, {"max_file_rows", c.max_file_rows}});
        EXPECT_EQ(combo(dialog, "trigger")->current_key(), c.want_trigger);
        EXPECT_EQ(combo(dialog, "format")->current_key(), c.want_format);
        EXPECT_EQ(dialog.field("trigger")->isEnabled(), c.trigger_on);
        EXPECT_EQ(dialog.field("interval_seconds")->isEnabled(), c.interval_on);
        EXPECT_EQ(dialog.field("trigger_tag")->isEnabled(), c.tag_on);
        EXPECT_EQ(dialog.field("path")->isEnabled(), c.path_on);
        // Browsing stays enabled in these rows even where the path field itself is disabled.
        EXPECT_TRUE(dialog.field("browse")->isEnabled());
        EXPECT_EQ(dialog.field("format")->isEnabled(), c.format_on);
        EXPECT_EQ(dialog.field("delimiter")->isEnabled(), c.csv_on);
        EXPECT_EQ(dialog.field("xlsx_pretty")->isEnabled(), !c.csv_on);
        EXPECT_EQ(dialog.field("sheet_name")->isEnabled(), !c.csv_on);
        for (const char* key : {"max_file_rows", "row_order", "deduplicate"})
            EXPECT_EQ(dialog.field(key)->isEnabled(), c.log_on) << key;
        // The action for a full file needs both APPEND_LOG and a row limit above zero. Row one
        // (limit 10) has it on; row two appends but has limit 0, and row five has limit 5 but
        // makes a new file per run, so both are off.
        EXPECT_EQ(dialog.field("full_action")->isEnabled(), c.full_on);
    }
}

// Uses one dialog throughout, so each selection starts from the state the previous one left
// behind, and forced values must be released as well as set.
TEST_F(ExportProfileEdit, ChangesRunRulesOnceWithoutReentry) {
    ExportProfileEditDialog dialog(names, Json{{"format", "CSV"}});
    // Construction has already run the rules, so the check is on the increase and not on an
    // absolute count.
    const int before = dialog.rule_runs();
    combo(dialog, "source")->select_key("AUDIT_EVENTS");
    EXPECT_EQ(dialog.rule_runs(), before + 1);  // the forced trigger does not run them again
    EXPECT_EQ(combo(dialog, "trigger")->current_key(), "SOURCE_EVENT");
    EXPECT_FALSE(dialog.field("trigger")->isEnabled());
    combo(dialog, "source")->select_key("TAG_SAMPLES");
    // SOURCE_EVENT, forced a moment ago, does not fit TAG_SAMPLES, so leaving the event source
    // must both replace the key and unlock the field.
    EXPECT_EQ(combo(dialog, "trigger")->current_key(), "INTERVAL");
    EXPECT_TRUE(dialog.field("trigger")->isEnabled());
    combo(dialog, "write_mode")->select_key("LIVE_TABLE");
    EXPECT_EQ(combo(dialog, "format")->current_key(), "XLSX");
    EXPECT_FALSE(dialog.field("format")->isEnabled());
    // The dialog started as CSV; the delimiter closes because the forced XLSX is seen within the
    // same rule run.
    EXPECT_FALSE(dialog.field("delimiter")->isEnabled());
}

// value() starts from the profile the dialog was given, so keys without special handling such as
// "custom" survive, and the field texts are trimmed on top. A text that is blank after trimming is
// replaced by a default: "   " as the name gives "Exportación", while "  /srv/x  " just loses its
// spaces.
TEST_F(ExportProfileEdit, ValueDefaultsTrimsAndKeptKeys) {
    ExportProfileEditDialog dialog(names, Json{{"profile_id", "EXP_1"}, {"include_header", false},
                                               {"custom", 7}, {"write_mode", "SNAPSHOT_REPLACE"}});
    qobject_cast<QLineEdit*>(dialog.field("name"))->setText("   ");
    qobject_cast<QLineEdit*>(dialog.field("filename"))->setText("  ");
    qobject_cast<QLineEdit*>(dialog.field("sheet_name"))->setText("");
    qobject_cast<QLineEdit*>(dialog.field("path"))->setText("  /srv/x  ");
    qobject_cast<QComboBox*>(dialog.field("trigger_tag"))->setEditText(" T1 ");
    Json value = dialog.value();
    EXPECT_EQ(value["name"], "Exportación");
    EXPECT_EQ(value["filename"], "orva_log");
    EXPECT_EQ(value["sheet_name"], "ORVA Log");
    EXPECT_EQ(value["path"], "/srv/x");
    EXPECT_EQ(value["trigger_tag"], "T1");
    EXPECT_EQ(value["profile_id"], "EXP_1");
    EXPECT_EQ(value["include_header"], false);
    EXPECT_EQ(value["custom"], 7);
    // No overwrite key was passed in: it is derived from the write mode, true for SNAPSHOT_REPLACE
    // and false for APPEND_LOG below.
    EXPECT_EQ(value["overwrite"], true);
    combo(dialog, "write_mode")->select_key("APPEND_LOG");
    EXPECT_EQ(dialog.value()["overwrite"], false);
}

// One dialog goes through two refusals and one success. The recorded boxes add up, so the count of
// critical boxes runs 1, 2 and then stays at 2 when the profile is accepted.
TEST_F(ExportProfileEdit, RefusesInvalidAndFileNameWithSeparators) {
    ExportProfileEditDialog dialog(names, Json{{"destination", "ASK_RUNTIME"}, {"trigger", "INTERVAL"}});
    dialog.tabs()->setCurrentIndex(2);
    dialog.accept();
    ASSERT_EQ(prompts.of("critical").size(), 1u);
    EXPECT_EQ(prompts.of("critical")[0].title, "Configuración inválida");
    EXPECT_TRUE(prompts.of("critical")[0].text.startsWith("No se puede guardar este perfil:\n\n• 'Preguntar ubicación'"));
    // A refusal must leave the dialog open with the input in place, as the next steps correct that
    // same input.
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    test::shot(&dialog, "exportedit_invalid");
    // Prompts are recorded instead of shown, so a box is rebuilt from the recorded title and text
    // to have something to take an image of.
    QMessageBox box(QMessageBox::Critical, prompts.of("critical")[0].title, prompts.of("critical")[0].text,
                    QMessageBox::Ok);  // the refusal as the engineer sees it
    test::shot(&box, "exportedit_invalid_box");

    // Leaving ASK_RUNTIME removes the clash with the INTERVAL trigger, so the file name is the one
    // remaining reason for the next refusal.
    combo(dialog, "destination")->select_key("PROJECT_EXPORTS");
    qobject_cast<QLineEdit*>(dialog.field("filename"))->setText("../../etc/x");
    dialog.accept();
    ASSERT_EQ(prompts.of("critical").size(), 2u);
    EXPECT_TRUE(prompts.of("critical")[1].text.contains("• El nombre de archivo no puede contener separadores de ruta ni '..'."));
    qobject_cast<QLineEdit*>(dialog.field("filename"))->setText("planta");
    dialog.accept();
    EXPECT_EQ(prompts.of("critical").size(), 2u);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// The destination selects the chooser: FIXED_FILE opens a save-file prompt and FIXED_DIRECTORY a
// folder prompt, and both write into the same path field.
TEST_F(ExportProfileEdit, BrowseThroughPrompts) {
    ExportProfileEditDialog dialog(names, Json{{"destination", "FIXED_FILE"}, {"path", "/a.xlsx"}});
    // Answers are used up in order: the first browse gets "/b.xlsx", the second an empty path,
    // which stands for Cancel.
    prompts.paths = {"/b.xlsx", ""};
    dialog.browse();
    ASSERT_EQ(prompts.of("save_file").size(), 1u);
    EXPECT_EQ(prompts.of("save_file")[0].title, "Ruta fija");
    EXPECT_EQ(prompts.save_filters.value(0), "Excel (*.xlsx)");
    EXPECT_EQ(qobject_cast<QLineEdit*>(dialog.field("path"))->text(), "/b.xlsx");
    combo(dialog, "destination")->select_key("FIXED_DIRECTORY");
    dialog.browse();  // cancelled: path kept
    ASSERT_EQ(prompts.of("folder").size(), 1u);
    EXPECT_EQ(prompts.of("folder")[0].title, "Carpeta fija");
    EXPECT_EQ(qobject_cast<QLineEdit*>(dialog.field("path"))->text(), "/b.xlsx");
}

// The editor also opens without a stored profile. The names in shots follow the tab order, so
// moving a tab means moving its name.
TEST_F(ExportProfileEdit, Tabs) {
    ExportProfileEditDialog dialog(names);
    EXPECT_EQ(dialog.windowTitle(), "Configurar log CSV / Excel");
    const char* shots[] = {"exportedit_datos", "exportedit_log", "exportedit_archivo"};
    for (int tab = 0; tab < 3; ++tab) {
        dialog.tabs()->setCurrentIndex(tab);
        test::shot(&dialog, shots[tab]);
    }
}

class ExportProfilesDialogTest : public test::DialogTest {
protected:
    ExportProfilesDialogTest() : project(&tags) {
        tags.add("T1");
        // Both profiles leave out many keys, so what the list displays for those is a default or a
        // derived value.
        project.export_profiles = Json::array(
            {Json{{"profile_id", "EXP_A"}, {"name", "Turno"}, {"write_mode", "LIVE_TABLE"}, {"include_header", false}},
             Json{{"profile_id", "EXP_B"}, {"name", "Alarmas"}, {"source", "ALARM_EVENTS"}, {"format", "CSV"}}});
    }
    TagStore tags;
    HmiProject project;
    // Tests pass its address to dialogs that live inside the test body, so it outlives them.
    RecordingExportControl manager;
};

// Deletes a line and cancels. The removal shows in the table at once, yet the project keeps both
// profiles and no changed signal is sent.
TEST_F(ExportProfilesDialogTest, CellsAndCancel) {
    const Json before = project.export_profiles;
    ExportProfilesDialog dialog(project, &tags, &manager);
    test::SignalRecorder<> spy(&dialog, &ExportProfilesDialog::changed);
    QTableWidget* table = dialog.table();
    ASSERT_EQ(table->rowCount(), 2);
    // Only the name, the write mode and the id come from the stored profile. XLSX fits LIVE_TABLE,
    // which permits no other format, and the source, INTERVAL, 30 s and PROJECT_EXPORTS are
    // defaults.
    const QStringList first{"Turno", "TAG_SAMPLES", "XLSX", "INTERVAL", "30 s", "PROJECT_EXPORTS", "", "TABLA VIVA",
                            "EXP_A"};
    for (int column = 0; column < first.size(); ++column) EXPECT_EQ(table->item(0, column)->text(), first[column]);
    // EXP_B states no write mode and is displayed as LOG, the label of the default.
    EXPECT_EQ(table->item(1, 7)->text(), "LOG");
    test::shot(&dialog, "exportlist");
    table->setCurrentCell(0, 0);
    dialog.remove();
    EXPECT_EQ(table->rowCount(), 1);
    dialog.reject();
    EXPECT_EQ(project.export_profiles, before);
    EXPECT_EQ(spy.count(), 0);
    // No export ran, so Cancel has nothing to put back and leaves the manager alone.
    EXPECT_TRUE(manager.configured.empty());
}

// An export first configures the manager with the working list, then triggers the current profile
// with the reason MANUAL, then shows a box that depends on the result: a path gives the
// information box, nullopt the warning. The manager thus runs on unsaved edits, which is why
// Cancel has to configure it again.
TEST_F(ExportProfilesDialogTest, ExportNowUsesWorkingListAndIsUndoneOnCancel) {
    ExportProfilesDialog dialog(project, &tags, &manager);
    dialog.export_now();  // no current line: nothing
    EXPECT_TRUE(manager.triggers.empty());
    dialog.table()->setCurrentCell(1, 0);
    dialog.remove();  // unsaved deletion
    dialog.table()->setCurrentCell(0, 0);
    dialog.export_now();
    ASSERT_EQ(manager.configured.size(), 1u);
    // The list sent has one entry, since EXP_B was deleted in the dialog though it is still in the
    // project.
    EXPECT_EQ(manager.configured[0].size(), 1u);
    // Settings the list does not display must reach the manager unchanged.
    EXPECT_EQ(manager.configured[0][0]["include_header"], false);
    ASSERT_EQ(manager.triggers.size(), 1u);
    EXPECT_EQ(manager.triggers[0], (std::pair<std::string, std::string>{"EXP_A", "MANUAL"}));
    ASSERT_EQ(prompts.of("information").size(), 1u);
    EXPECT_EQ(prompts.of("information")[0].text, "Archivo creado:\n/data/Exports/log.xlsx");

    manager.ask_path = true;
    // The empty answer cancels the chooser; the manager then returns nullopt and the warning box
    // appears.
    prompts.paths = {""};
    dialog.export_now();
    ASSERT_EQ(prompts.of("save_file").size(), 1u);
    EXPECT_EQ(prompts.of("save_file")[0].title, "Guardar exportación");
    EXPECT_EQ(prompts.of("save_file")[0].text, "log.csv");
    // The filter is the Excel one although the suggested name ends in .csv; the name itself is
    // passed on as the manager gave it.
    EXPECT_EQ(prompts.save_filters.value(0), "Excel (*.xlsx)");
    ASSERT_EQ(prompts.of("warning").size(), 1u);
    EXPECT_EQ(prompts.of("warning")[0].text, "No se creó el archivo. Revisa destino/configuración.");

    dialog.reject();
    // Three calls: one for each of the two exports and one made by Cancel.
    ASSERT_EQ(manager.configured.size(), 3u);
    EXPECT_EQ(manager.configured.back().size(), 2u);  // back on the saved profiles
    EXPECT_EQ(project.export_profiles.size(), 2u);
}

// Adds a profile through the editor, then empties the list and saves it, so an empty list must be
// stored as such and not ignored.
TEST_F(ExportProfilesDialogTest, AddThroughEditorAndSaveEmptyList) {
    ExportProfilesDialog dialog(project, &tags, &manager);
    // The driver has to exist before add(), which does not return until the modal editor is
    // closed; the callback fills in and accepts that editor from inside the call.
    ModalDriver driver([](QWidget* modal) {
        auto* editor = qobject_cast<ExportProfileEditDialog*>(modal);
        ASSERT_NE(editor, nullptr);
        qobject_cast<QLineEdit*>(editor->field("name"))->setText("Nuevo");
        editor->accept();
    });
    dialog.add();
    EXPECT_TRUE(driver.fired());
    ASSERT_EQ(dialog.working().size(), 3u);
    EXPECT_EQ(dialog.working()[2]["name"], "Nuevo");
    // Row 0 is selected again before each removal, so three passes clear the two stored profiles
    // and the new one.
    for (int i = 0; i < 3; ++i) {
        dialog.table()->setCurrentCell(0, 0);
        dialog.remove();
    }
    // Attached after the edits, so the count below covers save() alone.
    test::SignalRecorder<> spy(&dialog, &ExportProfilesDialog::changed);
    dialog.save();
    EXPECT_EQ(spy.count(), 1);
    // The stored value is an empty array and not null, so code that walks the profiles still finds
    // a list.
    EXPECT_EQ(project.export_profiles, Json::array());
    // Saving does not configure the manager itself; the changed signal is what tells others about
    // the new list.
    EXPECT_TRUE(manager.configured.empty());
}

// The real export manager: a file in the project's Exports folder, the chooser of an
// ASK_RUNTIME profile (cancelled: the warning; chosen: the file there), and Cancel putting the
// manager back on the saved profiles after a run on an unsaved list.
TEST_F(ExportProfilesDialogTest, ExportNowOnTheRealManager) {
    // Declared first so that the temporary folder outlives the manager and the dialog that work in
    // it.
    test::ScopedDataRoot root;
    tags.add("T2", "DB1.DBW0", "INT", "SIM", 7);
    // The project file fixes where PROJECT_EXPORTS writes: with proj/plant.ruzi the folder is
    // proj/Exports. The project file itself is never created here.
    project.current_file = root.file("proj/plant.ruzi");
    project.export_profiles = Json::array(
        {Json{{"profile_id", "EXP_F"}, {"name", "Fijo"}, {"source", "CURRENT_TAGS"}, {"format", "CSV"},
              {"trigger", "ACTION"}, {"destination", "PROJECT_EXPORTS"}, {"filename", "turno"}},
         Json{{"profile_id", "EXP_Q"}, {"name", "Preguntar"}, {"source", "CURRENT_TAGS"}, {"format", "CSV"},
              {"trigger", "ACTION"}, {"destination", "ASK_RUNTIME"}, {"filename", "pedido"}}});
    ExportManager real(project, tags, nullptr);
    real.configure(project.export_profiles);
    ExportProfilesDialog dialog(project, &tags, &real);

    dialog.table()->setCurrentCell(0, 0);
    dialog.export_now();
    ASSERT_EQ(prompts.of("information").size(), 1u);
    const QString text = prompts.of("information")[0].text;
    ASSERT_TRUE(text.startsWith("Archivo creado:\n")) << text.toStdString();
    // The path is cut out of the message behind its prefix, so the test opens the very file that
    // the user is told about.
    const QFileInfo written(text.mid(QString("Archivo creado:\n").size()));
    EXPECT_TRUE(written.isFile());
    EXPECT_EQ(written.absolutePath(), QString::fromStdString(root.file("proj/Exports")));

    dialog.table()->setCurrentCell(1, 0);
    // Two answers for two exports of the same line: the first is cancelled and leads to the
    // warning, the second names a file outside the Exports folder.
    prompts.paths = {"", QString::fromStdString(root.file("elegido.csv"))};
    dialog.export_now();
    ASSERT_EQ(prompts.of("save_file").size(), 1u);
    EXPECT_EQ(prompts.of("save_file")[0].title, "Guardar exportación");
    EXPECT_EQ(prompts.save_filters.value(0), "CSV (*.csv)");
    ASSERT_EQ(prompts.of("warning").size(), 1u);
    EXPECT_EQ(prompts.of("warning")[0].text, "No se creó el archivo. Revisa destino/configuración.");
    dialog.export_now();
    ASSERT_EQ(prompts.of("information").size(), 2u);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(root.file("elegido.csv"))));

    dialog.remove();  // unsaved: the manager runs without it
    // The current line was just deleted, so another is chosen before exporting; without a current
    // line export_now does nothing.
    dialog.table()->setCurrentCell(0, 0);
    dialog.export_now();
    ASSERT_EQ(real.profiles().size(), 1u);
    dialog.reject();
    ASSERT_EQ(real.profiles().size(), 2u);
    // The manager holds profiles in normalized form, with defaults filled in, so the project's
    // sparse entries are normalized before comparing.
    EXPECT_EQ(Json(real.profiles()), Json::array({normalize_export_profile(project.export_profiles[0]),
                                                  normalize_export_profile(project.export_profiles[1])}));
}

}  // namespace
}  // namespace orva
