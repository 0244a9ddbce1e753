// Historian editors: the manager works on a copy (Cancel keeps the project), add / rename /
// clear follow the replace-or-remove rules, and the tag editor clamps, falls back to
// PERIODIC and replaces non-numeric stored values by their defaults; what Save writes is
// what the real historian engine loads (an entry it refused as stored loads once edited).
#include <QComboBox>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QTableWidget>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "core/base/errors.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/modal_driver.h"
#include "designer/dialogs/table_kit.h"
#include "stage4/historian_engine.h"
#include "stage4/ui/historian_dialogs.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/dialogs/shot.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

// Exercises the historian manager, the tag editor it opens and the engine that loads the result.
// The manager edits a working mapping of tag name to settings; adding or editing opens the modal
// tag editor, whose answer is merged into that mapping, and save() copies it to the project and
// signals the change. Since the editor blocks its caller, a ModalDriver set up beforehand fills it
// in and accepts it. The last test reads the tag editor's values() directly, without a manager.
// The entries built by this helper are complete, so a missing key in a test is put there by that
// test.
Json config(int sample_ms, const char* mode = "PERIODIC") {
    return Json{{"enabled", true}, {"mode", mode}, {"sample_ms", sample_ms}, {"deadband", 0.5}, {"retention_days", 7}};
}

class HistorianManagerDialogTest : public test::DialogTest {
protected:
    HistorianManagerDialogTest() {
        for (const char* name : {"Nivel", "Presion", "Temp"}) tags.add(name, "", "REAL");
        // Presion exists as a tag but has no entry, which gives the tests a free name to add or
        // rename to.
        project.historian_tags = Json{{"Temp", config(2000)}, {"Nivel", config(1000, "ON_CHANGE")}};
    }
    // Runs `command` with the editor answered by setting its TAG to `tag` and OK.
    static void with_editor(const QString& tag, int sample_ms, const std::function<void()>& command) {
        // Must be set up before the command runs, because the command does not return until the
        // editor closes. The captured references stay valid for that time, as the driver lives in
        // this scope.
        ModalDriver driver([&](QWidget* modal) {
            auto* editor = qobject_cast<HistorianTagDialog*>(modal);
            ASSERT_NE(editor, nullptr);
            editor->tag_field()->setEditText(tag);
            editor->sample_spin()->setValue(sample_ms);
            editor->accept();
        });
        command();
        EXPECT_TRUE(driver.fired());
    }
    TagStore tags;
    HmiProject project{&tags};
};

// Alfa has an empty entry and no tag in the store, yet gets a row: the table lists the keys of the
// mapping, and an absent setting is displayed as its default.
TEST_F(HistorianManagerDialogTest, TableSortedWithDefaultsForMissingKeys) {
    project.historian_tags["Alfa"] = Json::object();
    HistorianManagerDialog dialog(project, &tags);
    EXPECT_EQ(dialog.windowTitle(), "Historian / Registro de datos");
    QTableWidget* table = dialog.table();
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, 0)->text(), "Alfa");
    EXPECT_EQ(table->item(0, 1)->text(), "Sí");
    EXPECT_EQ(table->item(0, 2)->text(), "PERIODIC");
    EXPECT_EQ(table->item(0, 3)->text(), "1000 ms");
    EXPECT_EQ(table->item(0, 4)->text(), "0.0");
    EXPECT_EQ(table->item(0, 5)->text(), "30 días");
    EXPECT_EQ(table->item(1, 0)->text(), "Nivel");
    EXPECT_EQ(table->item(1, 2)->text(), "ON_CHANGE");
    EXPECT_EQ(table->item(2, 3)->text(), "2000 ms");
    test::shot(&dialog, "historian_manager");
}

// An answer is stored under the tag it names, replacing an entry already there. When editing, the
// old key goes away if the name changed: Nivel to Presion leaves Temp and Presion, and Nivel to
// Temp merges two entries into one with the edited settings. An empty name removes the entry being
// edited but does nothing when adding; a name of spaces counts as empty.
TEST_F(HistorianManagerDialogTest, AddRenameAndClearRules) {
    struct Case {
        const char* name;
        const char* edit_row;  // nullptr: "＋ TAG"
        const char* new_tag;
        std::vector<std::string> keys;
        const char* changed_tag;  // whose sample_ms becomes 777
    };
    const std::vector<Case> cases = {
        {"add new", nullptr, "Presion", {"Temp", "Nivel", "Presion"}, "Presion"},
        {"add existing replaces", nullptr, "Temp", {"Temp", "Nivel"}, "Temp"},
        {"add empty changes nothing", nullptr, "  ", {"Temp", "Nivel"}, nullptr},
        {"edit in place", "Nivel", "Nivel", {"Temp", "Nivel"}, "Nivel"},
        {"rename", "Nivel", "Presion", {"Temp", "Presion"}, "Presion"},
        {"rename onto configured", "Nivel", "Temp", {"Temp"}, "Temp"},
        {"clear removes", "Nivel", "", {"Temp"}, nullptr},
    };
    const Json original = project.historian_tags;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the two starting entries back, so that no case depends on the one before it.
        project.historian_tags = original;
        HistorianManagerDialog dialog(project, &tags);
        if (c.edit_row) {
            // Editing acts on the selected row, so the row is looked up by the tag name in column
            // 0 instead of by a fixed position.
            ASSERT_TRUE(reselect_id(dialog.table(), 0, c.edit_row));
            with_editor(c.new_tag, 777, [&] { dialog.edit_tag(); });
        } else {
            with_editor(c.new_tag, 777, [&] { dialog.add_tag(); });
        }
        std::vector<std::string> keys;
        for (const auto& entry : dialog.working().items()) keys.push_back(entry.key());
        // Both sides are sorted because the order of the keys is not part of the rule.
        std::sort(keys.begin(), keys.end());
        std::vector<std::string> expected = c.keys;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(keys, expected);
        EXPECT_EQ(dialog.table()->rowCount(), static_cast<int>(expected.size()));
        if (c.changed_tag) {
            EXPECT_EQ(dialog.working()[c.changed_tag]["sample_ms"], 777);
        }
        EXPECT_EQ(project.historian_tags, original);  // nothing reaches the project before Save
    }
}

TEST_F(HistorianManagerDialogTest, CancelKeepsProjectSaveReplacesAndSignals) {
    const Json original = project.historian_tags;
    {
        HistorianManagerDialog dialog(project, &tags);
        // Rows are sorted by tag, so row 0 is Nivel and Temp is the one left.
        dialog.table()->selectRow(0);
        dialog.remove_tag();
        EXPECT_EQ(dialog.table()->rowCount(), 1);
        dialog.reject();
        EXPECT_EQ(project.historian_tags, original);
    }
    HistorianManagerDialog dialog(project, &tags);
    test::SignalRecorder<> changed(&dialog, &HistorianManagerDialog::changed);
    dialog.table()->selectRow(0);  // Nivel
    dialog.remove_tag();
    dialog.save();
    EXPECT_EQ(changed.count(), 1u);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(project.historian_tags, (Json{{"Temp", config(2000)}}));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(HistorianManagerDialogTest, SavedMappingLoadsIntoTheHistorianEngine) {
    // Both values are unusable: a text that is no number and an unknown mode. Below, Temp gets a
    // sample time of 10, under the minimum of 50.
    project.historian_tags["Presion"] = Json{{"sample_ms", "rápido"}, {"mode", "sometimes"}};
    project.historian_tags["Temp"]["sample_ms"] = 10;
    HistorianEngine historian(&tags, nullptr);
    EXPECT_THROW(historian.load_configs(project.historian_tags), Error);  // refused as stored
    HistorianManagerDialog dialog(project, &tags);
    for (const char* tag : {"Presion", "Temp"}) {
        SCOPED_TRACE(tag);
        ASSERT_TRUE(reselect_id(dialog.table(), 0, tag));
        // The editor is accepted untouched: reading the stored values into its fields is enough to
        // repair them, and values() returns what the fields hold.
        ModalDriver driver([](QWidget* modal) { qobject_cast<QDialog*>(modal)->accept(); });
        dialog.edit_tag();
        EXPECT_TRUE(driver.fired());
    }
    dialog.save();
    ASSERT_NO_THROW(historian.load_configs(project.historian_tags));
    const Json configs = historian.configs();
    // "rápido" became the default 1000 and "sometimes" became PERIODIC, while Temp's 10 was raised
    // to 50 and its valid retention of 7 days was kept.
    EXPECT_EQ(configs["Presion"]["sample_ms"], 1000);
    EXPECT_EQ(configs["Presion"]["mode"], "PERIODIC");
    EXPECT_EQ(configs["Temp"]["sample_ms"], 50);
    EXPECT_EQ(configs["Temp"]["retention_days"], 7);
    EXPECT_EQ(configs["Nivel"]["mode"], "ON_CHANGE");
}

// Stored settings go in and values() comes out with no user input between, so the results show how
// the editor reads bad data.
TEST(HistorianTagDialogTest, ClampsFallsBackAndReplacesNonNumbers) {
    struct Case {
        const char* name;
        Json stored;
        Json expected;
    };
    const Json defaults{{"enabled", true}, {"mode", "PERIODIC"}, {"sample_ms", 1000}, {"deadband", 0.0},
                        {"retention_days", 30}};
    // Numbers out of range move to the nearest limit: 10 ms becomes 50, 99999 days 3650, a
    // deadband of -3 becomes 0. Values that are not numbers take the default instead, but a
    // numeric text such as "250" is read as 250. Modes match regardless of case.
    const std::vector<Case> cases = {
        {"missing keys take defaults", Json::object(), defaults},
        {"range before value", Json{{"sample_ms", 10}, {"retention_days", 99999}, {"deadband", -3}},
         Json{{"enabled", true}, {"mode", "PERIODIC"}, {"sample_ms", 50}, {"deadband", 0.0}, {"retention_days", 3650}}},
        {"unknown mode", Json{{"mode", "SOMETIMES"}}, defaults},
        {"lower-case mode", Json{{"mode", "on_change"}, {"enabled", false}},
         Json{{"enabled", false}, {"mode", "ON_CHANGE"}, {"sample_ms", 1000}, {"deadband", 0.0}, {"retention_days", 30}}},
        {"non-numeric values", Json{{"sample_ms", "rápido"}, {"deadband", "x"}, {"retention_days", Json::array()}},
         defaults},
        {"numeric text", Json{{"sample_ms", "250"}, {"deadband", 1.25}},
         Json{{"enabled", true}, {"mode", "PERIODIC"}, {"sample_ms", 250}, {"deadband", 1.25}, {"retention_days", 30}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tag arrives with spaces around it and must come back trimmed.
        HistorianTagDialog dialog({"A", "B"}, " A ", c.stored);
        EXPECT_EQ(dialog.windowTitle(), "Configurar registro histórico");
        const auto [tag, values] = dialog.values();
        EXPECT_EQ(tag, "A");
        // Compares the whole object, so a missing or an extra key fails as well as a wrong value.
        EXPECT_EQ(values, c.expected);
    }
}

}  // namespace
}  // namespace orva
