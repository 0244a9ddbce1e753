// The project lifecycle of the studio window: the unsaved-changes prompt before new, open and
// close (every answer); save and save as (backup kept, failure keeps the changes); the backup
// road for a damaged document (the damaged copy kept); the recent list; the wizard's project
// on disk; the recovery files a save or close deletes (only the window's own records).
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabBar>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/hmi_object.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/studio/new_project_wizard.h"
#include "designer/studio/recovery_manager.h"
#include "tests/designer/studio/window/studio_window_env.h"
#include "tests/support/studio/recording_dialogs.h"

namespace orva::test {
namespace {

using StudioLifecycle = StudioWindowTest;

// Takes a StudioWindow through new, open, save, close and the write before a simulation, using
// real files in a temporary folder. After each command the tests compare three things: the
// window's state, the files on disk and the questions recorded in prompts. Answers, paths and
// dialog handlers have to be queued before the command, because it asks while it runs. The recent
// list lives in QSettings and the recovery record in a file, so both outlast a window and some
// tests clear them first.
QString u(const char* text) { return QString::fromUtf8(text); }

// Reads the file afresh, so the checks see what reached the disk and not what the window holds in
// memory.
Json read_json_file(const QString& path) { return parse_json(read_file_checked(u8(path))); }

// A window with unsaved changes on a project never saved.
std::unique_ptr<StudioWindow> dirty_blank(StudioWindowTest& test) {
    (void)test;
    // The project has no file yet, so a later "Guardar" has to ask for a path. The button is what
    // makes it count as changed; a clean window would not ask about saving.
    auto window = std::make_unique<StudioWindow>();
    window->add_object(HmiObject("button"));
    return window;
}

TEST_F(StudioLifecycle, PromptAnswersDecideNewOpenAndClose) {
    // A copy, because saving and restoring write to the file that was opened.
    const QString example = example_copy();
    // Answer of "Cambios sin guardar" / "Cerrar ...": 0 Guardar, 1 No guardar, 2 Cancelar, -1 closed.
    struct Row {
        const char* command;
        int answer;
        bool save_path_given;  // the save dialog after "Guardar"
        // Whether the command got past the question: for new the wizard ran, for open and close
        // the call returned true.
        bool goes_on;
    };
    // Five rows for each command: "Guardar" with and without a path, then "No guardar", "Cancelar"
    // and the closed box. "Guardar" without a path must stop the command just as "Cancelar" does.
    const Row rows[] = {
        {"new", 0, true, true},   {"new", 0, false, false},   {"new", 1, false, true},
        {"new", 2, false, false}, {"new", -1, false, false},  {"open", 0, true, true},
        {"open", 0, false, false}, {"open", 1, false, true},  {"open", 2, false, false},
        {"open", -1, false, false}, {"close", 0, true, true}, {"close", 0, false, false},
        {"close", 1, false, true}, {"close", 2, false, false}, {"close", -1, false, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " answer " + std::to_string(row.answer) +
                     (row.save_path_given ? " with path" : ""));
        prompts.calls.clear();
        prompts.choice_answers = {row.answer};
        // A new name for each row, so a file saved by an earlier row cannot satisfy the existence
        // check of a later one.
        const QString saved = QString::fromStdString(app_root_.file("saved_" + std::to_string(n++) + ".ruzi"));
        if (row.save_path_given) prompts.paths = {saved};
        dialogs.runs.clear();
        dialogs.reject("NewProjectWizard");
        auto window = dirty_blank(*this);
        // Shown because a refused close is checked by the window still being visible.
        window->show();
        bool went_on = false;
        if (std::string(row.command) == "new") {
            window->new_project();
            // The wizard is set to be rejected, so the result of new_project cannot show that the
            // question let it through. The recorded run can.
            went_on = dialogs.runs.contains("NewProjectWizard");
        } else if (std::string(row.command) == "open") {
            went_on = window->open_project_path(example);
        } else {
            went_on = window->close();
        }
        EXPECT_EQ(went_on, row.goes_on);
        const auto choices = prompts.of("choice");
        // Checked for every row: the command asks about the changes once, also when the answer
        // leads on to the save dialog.
        ASSERT_EQ(choices.size(), 1u);
        if (std::string(row.command) == "close") {
            EXPECT_EQ(choices[0].title, u("Cerrar ORVA HMI Zazovazir"));
            EXPECT_EQ(choices[0].text, u("Hay cambios sin guardar.\n\n¿Deseas guardar el proyecto antes de cerrar?"));
        } else {
            EXPECT_EQ(choices[0].title, u("Cambios sin guardar"));
            EXPECT_EQ(choices[0].text,
                      u("El proyecto actual tiene cambios sin guardar.\n\n¿Qué deseas hacer antes de continuar?"));
        }
        // The answers in the table are positions in this list, so a change in the order of the
        // buttons changes what each row means.
        EXPECT_EQ(prompts.choice_buttons.back().first, QStringList({"Guardar", "No guardar", "Cancelar"}));
        EXPECT_EQ(prompts.choice_buttons.back().second, 0);
        // Only "Guardar" opens the save dialog, and just once, even when that dialog is cancelled.
        EXPECT_EQ(prompts.of("save_file").size(), row.answer == 0 ? 1u : 0u);
        // The file is there only when "Guardar" was given a path, so the other answers are shown
        // to write nothing.
        EXPECT_EQ(QFileInfo::exists(saved), row.save_path_given);
        // A "Guardar" whose dialog was cancelled leaves the changes; the window stays.
        if (!row.goes_on && std::string(row.command) == "close") {
            EXPECT_TRUE(window->isVisible());
        }
    }
}

TEST_F(StudioLifecycle, SaveKeepsTheBackupAndAFailureKeepsTheChanges) {
    auto window = make_window();
    window->add_object(HmiObject("button"));
    const QString path = QString::fromStdString(app_root_.file("plant/planta"));  // no extension
    prompts.paths = {path};
    ASSERT_TRUE(window->save_project());
    // The extension is added when the chosen name has none, and the message and the recent list
    // use the completed path.
    const QString written = path + ".ruzi";
    EXPECT_TRUE(QFileInfo::exists(written));
    EXPECT_FALSE(window->dirty);
    EXPECT_FALSE(window->windowTitle().endsWith("*"));
    EXPECT_EQ(window->statusBar()->currentMessage(), u("Guardado: ") + written);
    ASSERT_EQ(prompts.of("save_file").size(), 1u);
    EXPECT_EQ(prompts.of("save_file")[0].title, u("Guardar proyecto"));
    EXPECT_EQ(prompts.of("save_file")[0].text, u("Proyecto.ruzi"));
    EXPECT_EQ(prompts.save_filters.back(), u("ORVA HMI (*.ruzi)"));
    ASSERT_FALSE(window->_recent_projects().empty());
    EXPECT_EQ(window->_recent_projects().front(), written);

    // The second save asks nothing and keeps the first text as the backup.
    const std::string first = read_file_checked(u8(written));
    window->add_object(HmiObject("button"));
    ASSERT_TRUE(window->save_project());
    // The calls were not cleared, so a count that is still 1 means the second save reused the
    // known file without asking.
    EXPECT_EQ(prompts.of("save_file").size(), 1u);
    EXPECT_EQ(read_file_checked(HmiProject::backup_path(u8(written))), first);
    EXPECT_EQ(read_json_file(written)["screens"]["Principal"]["objects"].size(), 2u);

    // Save as into a folder that cannot be written: the box, the changes and the file stay.
    window->add_object(HmiObject("button"));
    // A folder that cannot be made (a file stands in its place), also for root.
    const QString locked = QString::fromStdString(app_root_.file("locked"));
    write_file_direct(u8(locked), "file");
    prompts.paths = {locked + "/x.ruzi"};
    // The true asks for a new path although the project already has a file.
    EXPECT_FALSE(window->save_project(true));
    ASSERT_EQ(prompts.of("critical").size(), 1u);
    EXPECT_EQ(prompts.of("critical")[0].title, u("Error al guardar"));
    EXPECT_TRUE(window->dirty);
    EXPECT_TRUE(window->windowTitle().endsWith(" *"));
    // The project must not take over the failed path. It stays tied to the file it had, where the
    // next plain save will go.
    EXPECT_EQ(window->project->current_file, std::optional<std::string>(u8(written)));
}

TEST_F(StudioLifecycle, DamagedDocumentComesBackFromItsBackupAndIsKept) {
    const QString example = example_copy();
    {
        // Used only to get a backup: saving over the example puts the old text, without the
        // button, in the .bak file. The window is gone before the file is damaged.
        auto window = make_window();
        ASSERT_TRUE(window->open_project_path(example));
        window->add_object(HmiObject("button"));
        ASSERT_TRUE(window->save_project());  // example.ruzi.bak = the example
    }
    const std::string backup = read_file_checked(HmiProject::backup_path(u8(example)));
    // The format and version are there, but the text ends where a value is due, so it cannot be
    // parsed as JSON.
    const std::string damaged = "{\"format\": \"ORVA-RUZI\", \"version\": 21, \"screens\": ";  // cut short
    write_file_direct(u8(example), damaged);

    // No: nothing changes.
    auto window = make_window();
    const std::string before = window->project->name;
    // This question has two buttons: 0 is "Sí" and 1 is "No". The new window has no changes, so no
    // question about saving comes before it.
    prompts.choice_answers = {1};
    EXPECT_FALSE(window->open_project_path(example));
    ASSERT_EQ(prompts.of("choice").size(), 1u);
    const auto question = prompts.of("choice")[0];
    EXPECT_EQ(question.title, u("Proyecto dañado - respaldo disponible"));
    // Only the beginning is compared, because the text of the original error follows it.
    EXPECT_TRUE(question.text.startsWith(u("El archivo RUZI principal no se puede abrir.\n\nORVA encontró una copia "
                                           ".ruzi.bak validada. ¿Deseas restaurarla ahora?\n\nError original: ")));
    EXPECT_EQ(prompts.choice_buttons.back().first, QStringList({u("Sí"), u("No")}));
    EXPECT_EQ(prompts.choice_buttons.back().second, 0);
    EXPECT_EQ(read_file_checked(u8(example)), damaged);
    EXPECT_EQ(window->project->name, before);
    // The damaged copy is made only once the restore is accepted, so a refusal leaves no extra
    // file behind.
    EXPECT_TRUE(QDir(QFileInfo(example).path()).entryList({"example.ruzi.damaged-*"}).isEmpty());

    // Yes: the damaged text is kept aside, the backup's text replaces it and opens.
    prompts.calls.clear();
    prompts.choice_answers = {0};
    ASSERT_TRUE(window->open_project_path(example));
    EXPECT_EQ(read_file_checked(u8(example)), backup);
    const QStringList kept = QDir(QFileInfo(example).path()).entryList({"example.ruzi.damaged-*"});
    ASSERT_EQ(kept.size(), 1);
    // Checks the shape of the time stamp, eight digits, T, six digits and Z, since its value
    // differs from run to run.
    EXPECT_TRUE(QRegularExpression("^example\\.ruzi\\.damaged-\\d{8}T\\d{6}Z$").match(kept[0]).hasMatch());
    EXPECT_EQ(read_file_checked(u8(QFileInfo(example).path() + "/" + kept[0])), damaged);
    ASSERT_EQ(prompts.of("information").size(), 1u);
    EXPECT_EQ(prompts.of("information")[0].title, u("Proyecto recuperado"));
    EXPECT_EQ(prompts.of("information")[0].text, u("Se restauró la última copia RUZI validada."));
    EXPECT_FALSE(window->dirty);
    // The project is tied to the main file, not to the .bak or the damaged copy, so the next save
    // goes to the usual place.
    EXPECT_EQ(window->project->current_file, std::optional<std::string>(u8(example)));
}

TEST_F(StudioLifecycle, RecentListKeepsTwelveNewestFirstWithoutRepeats) {
    auto window = make_window();
    // The list is kept in the settings and not in the window, so entries stored earlier would
    // spoil the counts below.
    QSettings().remove("startup/recent_projects");
    EXPECT_TRUE(window->_recent_projects().empty());
    const auto path = [this](int i) { return QString::fromStdString(app_root_.file("p" + std::to_string(i) + ".ruzi")); };
    // One more than the list holds. After the last call it runs from p13 down to p2, and p1 has
    // dropped out.
    for (int i = 1; i <= 13; ++i) window->_remember_project(path(i));
    auto list = window->_recent_projects();
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list.front(), path(13));
    EXPECT_EQ(list.back(), path(2));  // the first one was pushed out
    // p5 is already in the list, so it moves to the front: the length stays 12 and no other path
    // is pushed out.
    window->_remember_project(path(5));
    list = window->_recent_projects();
    EXPECT_EQ(list.size(), 12u);
    EXPECT_EQ(list.front(), path(5));
    EXPECT_EQ(std::count(list.begin(), list.end(), path(5)), 1);

    // Stored text: a JSON list, non-ASCII as is; other separators and blanks count as the same path.
    const QString odd = QString::fromStdString(app_root_.file("año")) + "//./x.ruzi";
    window->_remember_project(odd);
    const QString stored = QSettings().value("startup/recent_projects").toString();
    EXPECT_TRUE(stored.startsWith("[\"")) << u8(stored);
    EXPECT_TRUE(stored.contains(u("año/x.ruzi"))) << u8(stored);
    // Four entries that reduce to one: the first two are the same path once trimmed and cleaned,
    // the empty text is dropped, and so is the 7, which is not text.
    QSettings().setValue("startup/recent_projects",
                         qs(write_json(Json::array({"  " + u8(odd) + "  ", u8(QDir::cleanPath(odd)), "", 7}), {-1})));
    list = window->_recent_projects();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front(), QDir::cleanPath(odd));

    // Text that cannot be parsed counts as an empty list and must not stop the window.
    QSettings().setValue("startup/recent_projects", "[not json");
    EXPECT_TRUE(window->_recent_projects().empty());
}

TEST_F(StudioLifecycle, WizardValuesMakeTheProjectOnDisk) {
    const QString target = QString::fromStdString(app_root_.file("nuevo/Planta Norte.ruzi"));
    dialogs.on("NewProjectWizard", [&](QDialog& dialog) {
        auto& wizard = static_cast<NewProjectWizard&>(dialog);
        wizard.name_edit->setText("  Planta Norte ");
        wizard.code_edit->setText("PN_01");
        wizard.company_edit->setText("Aguas");
        wizard.author_edit->setText("Ana");
        wizard.description_edit->setPlainText("Bombeo");
        wizard.screen_edit->setText("Inicio");
        // The combo boxes are set by position, so these values rest on the order of their entries:
        // 3 gives 1920 x 1080 here, and 6 in the technology box gives SIEMENS_S7.
        wizard.resolution_combo->setCurrentIndex(3);
        wizard.background = "#336699";
        wizard.runtime_mode_combo->setCurrentIndex(1);
        wizard.kiosk_check->setChecked(true);
        wizard.runtime_monitor_spin->setValue(2);
        wizard.auto_online_check->setChecked(false);
        wizard.simulation_mode_combo->setCurrentIndex(1);
        wizard.simulation_monitor_spin->setValue(1);
        wizard.simulation_tags_check->setChecked(false);
        wizard.technology_combo->setCurrentIndex(6);
        wizard.open_devices_check->setChecked(true);
        wizard.file_edit->setText(target);
        return int(QDialog::Accepted);
    });
    // Both windows open later from timers, so their results are set before the project is made.
    // Rejecting the second one does not touch the project already written.
    dialogs.accept("TagDatabaseDialog");
    dialogs.reject("DeviceManagerDialog");
    auto window = make_window();
    window->show();
    ASSERT_TRUE(window->new_project());
    EXPECT_FALSE(window->dirty);
    EXPECT_EQ(window->windowTitle(), u("ORVA HMI ZAZOVAZIR — Planta Norte — Inicio"));
    EXPECT_EQ(window->statusBar()->currentMessage(), u("Proyecto creado: ") + target);
    EXPECT_EQ(window->_recent_projects().front(), target);
    // The wizard's screen is the only one: it takes the place of the blank project's screen and is
    // not added beside it.
    ASSERT_EQ(window->screen_tabs->count(), 1);
    EXPECT_EQ(window->screen_tabs->tabText(0), "Inicio");

    const Json doc = read_json_file(target);
    const Json& identity = doc["project"];
    EXPECT_EQ(identity["name"], "Planta Norte");
    EXPECT_EQ(identity["project_code"], "PN_01");
    EXPECT_EQ(identity["company"], "Aguas");
    EXPECT_EQ(identity["author"], "Ana");
    EXPECT_EQ(identity["description"], "Bombeo");
    EXPECT_EQ(identity["display"], Json({{"width", 1920}, {"height", 1080}}));
    ASSERT_EQ(doc["screens"].size(), 1u);
    const Json& screen = doc["screens"]["Inicio"];
    EXPECT_EQ(screen["width"], 1920);
    EXPECT_EQ(screen["height"], 1080);
    EXPECT_EQ(screen["background"], "#336699");
    EXPECT_EQ(screen["background_mode"], "color");
    // The wizard has one colour, which goes into both background fields while the mode stays
    // "color".
    EXPECT_EQ(screen["background_color2"], "#336699");
    const Json& runtime = doc["runtime"];
    EXPECT_EQ(runtime["startup_screen"], "Inicio");
    EXPECT_EQ(runtime["fullscreen"], true);
    EXPECT_EQ(runtime["kiosk_mode"], true);
    // The monitor number is stored as entered, with no shift to count from zero.
    EXPECT_EQ(runtime["screen_index"], 2);
    EXPECT_EQ(runtime["auto_start_online"], false);
    EXPECT_EQ(runtime["simulation_mode"], "fullscreen");
    EXPECT_EQ(runtime["simulation_screen_index"], 1);
    // Not set in the handler above, so this is the value a new project gets by itself.
    EXPECT_EQ(runtime["simulation_startup_screen"], "current");
    EXPECT_EQ(runtime["simulation_show_tag_panel"], false);
    // The chosen technology is kept as a hint only; the next check shows that no device is made
    // from it.
    EXPECT_EQ(doc["resources"]["new_project_wizard"], Json({{"communication_hint", "SIEMENS_S7"}}));
    EXPECT_TRUE(doc["devices"].empty());

    // The tag window follows after 100 ms ("Mostrar también el Gestor de TAGs" is on), the
    // device manager after 150 ms ("Abrir Dispositivos / Drivers al finalizar").
    EXPECT_TRUE(wait_until([&] { return dialogs.runs.contains("TagDatabaseDialog"); }));
    EXPECT_TRUE(wait_until([&] { return dialogs.runs.contains("DeviceManagerDialog"); }));

    // A first save that fails: the box, the blank project with the wizard's name, not dirty.
    // A folder that cannot be made (a file stands in its place), also for root.
    const QString locked = QString::fromStdString(app_root_.file("locked"));
    write_file_direct(u8(locked), "file");
    // Replaces the earlier handler. Only the path and the tag option are set, so the project's
    // name is the wizard's own default, as checked below.
    dialogs.on("NewProjectWizard", [&](QDialog& dialog) {
        static_cast<NewProjectWizard&>(dialog).file_edit->setText(locked + "/n.ruzi");
        static_cast<NewProjectWizard&>(dialog).open_tags_check->setChecked(false);
        return int(QDialog::Accepted);
    });
    EXPECT_FALSE(window->new_project());
    ASSERT_EQ(prompts.of("critical").size(), 1u);
    EXPECT_EQ(prompts.of("critical")[0].title, u("Nuevo proyecto"));
    EXPECT_TRUE(prompts.of("critical")[0].text.startsWith(u("No se pudo guardar el proyecto nuevo:\n\n")));
    // The earlier project does not come back after the failure: the window holds the new blank
    // one, with no file, so a later save has to ask for a path.
    EXPECT_EQ(window->project->name, "Nuevo Proyecto HMI");
    EXPECT_FALSE(window->dirty);
    EXPECT_FALSE(window->project->current_file.has_value());
}

TEST_F(StudioLifecycle, SaveAndCloseDeleteOnlyTheWindowsOwnRecoveryRecords) {
    const QString example = example_copy();
    auto window = make_window();
    ASSERT_TRUE(window->open_project_path(example));
    window->add_object(HmiObject("button"));
    // An empty result would mean that nothing was written. A successful write also makes this
    // window the owner of the recovery record.
    ASSERT_FALSE(window->_write_recovery_snapshot().isEmpty());
    EXPECT_TRUE(window->_recovery_session_owned);
    ASSERT_TRUE(window->save_project());
    EXPECT_FALSE(QFileInfo::exists(window->recovery->latest_file));
    // Ownership ends with the save, as there is no record of its own left to delete at close.
    EXPECT_FALSE(window->_recovery_session_owned);

    // Another studio writes after this one: its newer record stays at a clean close.
    window->add_object(HmiObject("button"));
    ASSERT_FALSE(window->_write_recovery_snapshot().isEmpty());
    Json other = read_json_file(window->recovery->latest_file);
    // The record tells its writer by process id. Adding to this window's own id makes sure that
    // the two differ.
    other["pid"] = other["pid"].get<std::int64_t>() + 100000;
    other["project_name"] = "Otro estudio";
    write_file_direct(u8(window->recovery->latest_file), pretty_json(other, true));
    // The window still counts itself as owner from its last write, yet the save has to look at who
    // wrote the record now on disk and leave it.
    ASSERT_TRUE(window->save_project());
    EXPECT_TRUE(QFileInfo::exists(window->recovery->latest_file));
    EXPECT_EQ(read_json_file(window->recovery->latest_file)["project_name"], "Otro estudio");

    // Not owned: a clean close leaves the files.
    auto second = make_window();
    second->show();
    // This window has no changes, so it closes without a question, and it has written no record of
    // its own.
    EXPECT_TRUE(second->close());
    EXPECT_TRUE(QFileInfo::exists(window->recovery->latest_file));

    // Owned, "No guardar" at close: its own record goes.
    window->recovery->clear();
    window->add_object(HmiObject("button"));
    ASSERT_FALSE(window->_write_recovery_snapshot().isEmpty());
    window->show();
    prompts.choice_answers = {1};
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(QFileInfo::exists(window->recovery->latest_file));
    // The backup copy has to go as well, or changes the user chose not to save could be offered
    // again from it.
    EXPECT_FALSE(QFileInfo::exists(window->recovery->backup_file));
}

TEST_F(StudioLifecycle, NoSaveThenOpenShowsTheNewProjectWithoutMark) {
    const QString example = example_copy();
    auto window = dirty_blank(*this);
    prompts.choice_answers = {1};
    ASSERT_TRUE(window->open_project_path(example));
    EXPECT_FALSE(window->dirty);
    // The whole title is compared, so a leftover " *" would fail, and so would the name or screen
    // of the project that was dropped.
    EXPECT_EQ(window->windowTitle(), u("ORVA HMI ZAZOVAZIR — ") + qs(window->project->name) + u(" — ") +
                                         qs(window->current_screen));
}

// Covers both ways: a project without a file gets a recovery record and stays changed, a project
// with a file is saved to it.
TEST_F(StudioLifecycle, SaveBeforeSimulationSavesOrForcesARecoveryWrite) {
    auto window = dirty_blank(*this);
    window->test_mode = true;  // no automatic write, the forced one still happens
    ASSERT_TRUE(window->_save_before_simulation());
    EXPECT_TRUE(QFileInfo::exists(window->recovery->latest_file));
    // A recovery record is not a save, so the project still counts as changed and the user will be
    // asked later.
    EXPECT_TRUE(window->dirty);
    EXPECT_TRUE(prompts.of("save_file").empty());

    const QString example = example_copy();
    window->test_mode = false;
    // The window still holds the changed blank project, so opening the example asks first; 1 is
    // "No guardar".
    prompts.choice_answers = {1};
    ASSERT_TRUE(window->open_project_path(example));
    window->add_object(HmiObject("button"));
    // Written on purpose, so that there is a record for the save to delete and the check on the
    // file below means something.
    window->_write_recovery_snapshot();
    ASSERT_TRUE(window->_save_before_simulation());
    EXPECT_FALSE(window->dirty);
    EXPECT_FALSE(QFileInfo::exists(window->recovery->latest_file));
    // The save goes to the file that was opened, and the message names it.
    EXPECT_EQ(window->statusBar()->currentMessage(), u("Auto-guardado antes de simular: ") + example);
}

}  // namespace
}  // namespace orva::test
