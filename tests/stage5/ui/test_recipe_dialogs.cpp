// Recipe dialogs over the real recipe engine on SIM tags and the real security engine:
// buttons follow the session's rights (re-checked at the click, re-greyed on logout), the
// settings reach the project only outside runtime mode, progress and outcome show in the
// bar and status line, a closed manager hears nothing more, and the editor converts values
// by the tag types and refuses a numeric tag's non-number.
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/modal_driver.h"
#include "designer/dialogs/table_kit.h"
#include "stage5/recipe_engine.h"
#include "stage5/ui/recipe_dialogs.h"
#include "tests/stage5/ui/security_dialog_fixture.h"
#include "tests/support/dialogs/shot.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

using test::make_user;
using test::PW_OP;

// Builds a role entry whose id also serves as its name. The permission list is taken by value and
// moved into the JSON.
Json role(const std::string& id, std::vector<std::string> permissions) {
    return Json{{"role_id", id}, {"name", id}, {"permissions", std::move(permissions)}};
}

// Holds the recipe engine beside the project, tags and security engine of the base. A test first
// calls secure() to work with users and rights, or start_recipes(nullptr) to work without them,
// and then opens a dialog on the result. The recipe engine reads the shared project, so recipes
// and settings changed there are what both the engine and the dialogs work on.
class RecipeDialogTest : public test::SecurityDialogTest {
protected:
    RecipeDialogTest() {
        tags.add("B", "", "BOOL", "SIM", 0);
        tags.add("I", "", "INT", "SIM", 7);
        tags.add("R", "", "REAL", "SIM", 1.5);
        tags.add("S", "", "STRING", "SIM", "hola");
        tags.add("RO", "", "INT", "SIM", 0, "", "", 500, false);
        // RCP_1 can be applied in full. RCP_2 writes to the read-only tag and is therefore
        // refused, which gives the tests a ready failure.
        project.recipes = Json::array(
            {Json{{"recipe_id", "RCP_1"}, {"name", "Mezcla"}, {"enabled", true}, {"revision", 1},
                  {"items", Json::array({Json{{"tag", "I"}, {"value", 5}}, Json{{"tag", "R"}, {"value", 2.5}}})}},
             Json{{"recipe_id", "RCP_2"}, {"name", "Fallo"}, {"enabled", true}, {"revision", 1},
                  {"items", Json::array({Json{{"tag", "RO"}, {"value", 3}}})}}});
    }
    // The engine is closed first and then destroyed as a member of this class, before the base
    // members it refers to. The check covers a test that ends before creating one.
    ~RecipeDialogTest() override {
        if (recipes) recipes->close();
    }
    // The security engine with one user per role below, and the recipe engine on it.
    void secure() {
        // Each role carries a small set of rights, so that a button's state can be traced to one
        // permission. All but the admin can at least view recipes.
        Json roles = Json::array({role("R_VIEW", {"RECIPE_VIEW"}), role("R_EXPORT", {"RECIPE_VIEW", "DATA_EXPORT"}),
                                  role("R_EDIT", {"RECIPE_VIEW", "RECIPE_EDIT"}),
                                  role("R_RUN", {"RECIPE_VIEW", "RECIPE_APPLY", "RECIPE_CAPTURE"})});
        Json users = Json::array({make_user("view", PW_OP, {"R_VIEW"}), make_user("export", PW_OP, {"R_EXPORT"}),
                                  make_user("edit", PW_OP, {"R_EDIT"}), make_user("run", PW_OP, {"R_RUN"}),
                                  make_user("admin", test::PW_ADMIN, {"ROLE_ADMIN"})});
        // The order is fixed: build() creates the security engine whose pointer the recipe engine
        // receives on the next line.
        build(Json{{"roles", roles}, {"users", users}});
        start_recipes(engine.get());
    }
    // A null source means that no rights are checked, and the tests using it find all the buttons
    // enabled.
    void start_recipes(SecuritySource* security) {
        recipes = std::make_unique<RecipeEngine>(project, tags, security, nullptr, false);
    }
    void login(const std::string& user) {
        const OpResult result = engine->login(user, user == "admin" ? test::PW_ADMIN : PW_OP);
        // A failed assertion here leaves just this helper, not the calling test, which then goes
        // on without the session; the message names the reason.
        ASSERT_TRUE(result.ok) << result.message;
    }
    // Returns false for a button that does not exist as well as for a disabled one. Tests that
    // need to tell them apart call find_button() themselves.
    static bool enabled(QWidget* dialog, const char* text) {
        QAbstractButton* button = find_button(dialog, QString::fromUtf8(text));
        return button && button->isEnabled();
    }
    // Applying a recipe continues in the event loop after apply() has returned, so the test has to
    // process events itself. The limit of 5 seconds turns a stuck run into a false result instead
    // of a hang.
    bool run_until_finished() {
        QElapsedTimer timer;
        timer.start();
        while (recipes->active() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return !recipes->active();
    }
    std::unique_ptr<RecipeEngine> recipes;
};

TEST_F(RecipeDialogTest, RecipeManagerDialogStudioHasEverythingAndNoRestore) {
    start_recipes(nullptr);
    RecipeManagerDialog dialog(project, tags, *recipes);
    EXPECT_EQ(dialog.windowTitle(), "Gestor de recetas");
    for (const char* text : {"Nueva receta", "Editar receta", "Eliminar receta", "Capturar valores actuales",
                             "Aplicar receta", "Importar CSV", "Exportar CSV"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(enabled(&dialog, text));
    }
    // The restore button is checked for absence and not just for being disabled: outside runtime
    // mode it is not created at all.
    EXPECT_EQ(find_button(&dialog, "Restaurar proyecto"), nullptr);
    EXPECT_TRUE(dialog.settings_group()->isEnabled());
    ASSERT_EQ(dialog.table()->rowCount(), 2);
    const QStringList row0{"Mezcla", "RCP_1", "1", "2", "Sí"};
    for (int c = 0; c < row0.size(); ++c) EXPECT_EQ(dialog.table()->item(0, c)->text(), row0[c]);
    dialog.show();
    test::shot(&dialog, "recipe_manager_studio");
}

TEST_F(RecipeDialogTest, RecipeManagerDialogPermissionsToButtons) {
    secure();
    struct Case {
        const char* user;
        bool runtime;
        std::vector<bool> expected;  // new, edit, delete, capture, apply, import, export, restore, form
    };
    // The rows with user "edit" show the effect of the mode alone: in runtime the restore button
    // works and the settings form is locked, in studio it is the reverse. Exporting needs either
    // DATA_EXPORT or RECIPE_EDIT, since both "export" and "edit" may do it while "run" may not.
    const std::vector<Case> cases = {
        {"view", true, {false, false, false, false, false, false, false, false, false}},
        {"export", true, {false, false, false, false, false, false, true, false, false}},
        {"edit", true, {true, true, true, false, false, true, true, true, false}},
        {"edit", false, {true, true, true, false, false, true, true, false, true}},
        {"run", true, {false, false, false, true, true, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + (c.runtime ? " runtime" : " studio"));
        login(c.user);
        RecipeManagerDialog dialog(project, tags, *recipes, engine.get(), c.runtime);
        const std::vector<const char*> buttons = {"Nueva receta", "Editar receta", "Eliminar receta",
                                                  "Capturar valores actuales", "Aplicar receta", "Importar CSV",
                                                  "Exportar CSV", "Restaurar proyecto"};
        // The button names stand in the same order as the expected flags. The ninth flag belongs
        // to the settings form and is checked separately below.
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            SCOPED_TRACE(buttons[i]);
            EXPECT_EQ(enabled(&dialog, buttons[i]), c.expected[i]);
        }
        // Whether the button exists depends on the mode, whether it is enabled depends on the
        // rights: "view" in runtime has it, greyed.
        EXPECT_EQ(find_button(&dialog, "Restaurar proyecto") != nullptr, c.runtime);
        EXPECT_EQ(dialog.settings_group()->isEnabled(), c.expected[8]);
        // Ends the session so that the next case logs in from a clean state.
        engine->logout("USER");
    }
}

TEST_F(RecipeDialogTest, RecipeManagerDialogLogoutGreysAndClicksAreRechecked) {
    secure();
    login("edit");
    RecipeManagerDialog dialog(project, tags, *recipes, engine.get(), true);
    EXPECT_TRUE(enabled(&dialog, "Nueva receta"));
    int denied = 0;
    QString context;
    // Counts the refusals and keeps the context text, which names the window where the action was
    // tried.
    QObject::connect(engine.get(), &SecurityEngine::permission_denied, [&](const QString&, const QString& c) {
        ++denied;
        context = c;
    });
    engine->logout("USER");
    // The open dialog reacts to the logout by itself; it is neither refreshed nor opened again.
    EXPECT_FALSE(enabled(&dialog, "Nueva receta"));
    EXPECT_FALSE(enabled(&dialog, "Exportar CSV"));
    // A row is selected so that the missing right, and not a missing selection, is what stops the
    // deletion.
    dialog.table()->selectRow(0);
    dialog.delete_recipe();  // a click that raced the greying
    EXPECT_EQ(denied, 1);
    EXPECT_EQ(context, "Gestor de recetas");
    // The right is checked before the confirmation is asked, so a user without it does not even
    // see the question.
    EXPECT_TRUE(prompts.of("question").empty());
    EXPECT_EQ(recipes->list_recipes().size(), 2u);
    login("edit");
    // Logging in again enables the buttons of the same dialog, so the update works in both
    // directions.
    EXPECT_TRUE(enabled(&dialog, "Nueva receta"));
}

TEST_F(RecipeDialogTest, RecipeManagerDialogSavesSettingsOutsideRuntimeOnly) {
    start_recipes(nullptr);
    // Both values matter below: "enabled" starts as false to make a save visible, and 900 has to
    // come through the form unchanged.
    project.recipe_settings = Json{{"enabled", false}, {"verify_timeout_ms", 900}};
    // Settings assigned straight to the project reach the engine through this call.
    recipes->configure();
    for (bool runtime : {false, true}) {
        SCOPED_TRACE(runtime ? "runtime" : "studio");
        const Json before = project.recipe_settings;
        RecipeManagerDialog dialog(project, tags, *recipes, nullptr, runtime);
        test::SignalRecorder<> changed(&dialog, &RecipeManagerDialog::changed);
        // new_recipe() blocks in the modal editor, so the driver that fills in the name and
        // accepts has to exist before it.
        ModalDriver driver([](QWidget* modal) {
            auto* editor = qobject_cast<RecipeEditDialog*>(modal);
            ASSERT_NE(editor, nullptr);
            EXPECT_EQ(editor->windowTitle(), "Nueva receta");
            editor->name_field()->setText("  Nueva  ");
            editor->accept();
        });
        dialog.new_recipe();
        EXPECT_TRUE(driver.fired());
        // The signal is emitted once in both modes, because the new recipe is stored even when the
        // settings are not.
        EXPECT_EQ(changed.count(), 1u);
        if (runtime) {
            EXPECT_EQ(project.recipe_settings, before);
        } else {
            // Saving from the studio turns "enabled" from false to true, while the timeout keeps
            // its 900. The engine is updated in the same step, so its settings equal those of the
            // project.
            EXPECT_EQ(project.recipe_settings["enabled"], true);
            EXPECT_EQ(project.recipe_settings["verify_timeout_ms"], 900);
            EXPECT_EQ(recipes->settings(), project.recipe_settings);
        }
        // The recipes add up over the two rounds: 2 from the fixture, 3 after the studio round and
        // 4 after the runtime round.
        EXPECT_EQ(dialog.table()->rowCount(), runtime ? 4 : 3);
    }
}

TEST_F(RecipeDialogTest, RecipeManagerDialogConfirmationProgressAndFailure) {
    start_recipes(nullptr);
    project.recipe_settings = Json{{"require_confirmation", true}};
    recipes->configure();
    RecipeManagerDialog dialog(project, tags, *recipes, nullptr, true);
    dialog.show();
    // Column 1 holds the recipe id, so the row is found by id and not by its position.
    reselect_id(dialog.table(), 1, "RCP_1");
    // The first answer is no: the question must appear with the recipe's name and its number of
    // tags, and nothing may start.
    prompts.answer_question = false;
    dialog.apply();
    ASSERT_EQ(prompts.of("question").size(), 1u);
    EXPECT_EQ(prompts.of("question")[0].title, "Aplicar receta");
    EXPECT_EQ(prompts.of("question")[0].text, "¿Aplicar la receta 'Mezcla' con 2 TAGs?");
    EXPECT_FALSE(recipes->active());

    // The signal is emitted by hand because a real run may pass too quickly to inspect. 3 of 5
    // gives 60 percent.
    Q_EMIT recipes->apply_progress("RCP_1", 3, 5, "R");
    EXPECT_EQ(dialog.progress()->value(), 60);
    EXPECT_EQ(dialog.status()->text(), "Aplicando 3/5: R");
    EXPECT_TRUE(dialog.status()->styleSheet().contains("#1677c8"));
    test::shot(&dialog, "recipe_manager_applying");
    // A total of zero must not lead to a division by zero; the bar shows 0 instead.
    Q_EMIT recipes->apply_progress("RCP_1", 0, 0, "R");
    EXPECT_EQ(dialog.progress()->value(), 0);

    prompts.answer_question = true;
    dialog.apply();
    ASSERT_TRUE(run_until_finished());
    // The real run ends at 100 and without a warning box, as the box is reserved for failed runs.
    EXPECT_EQ(dialog.progress()->value(), 100);
    EXPECT_EQ(tags.get("I"), 5);
    EXPECT_TRUE(prompts.of("warning").empty());

    // Refused at the start: the message in red, no box.
    reselect_id(dialog.table(), 1, "RCP_2");
    dialog.apply();
    EXPECT_EQ(dialog.status()->text(), "TAG sólo lectura: RO");
    EXPECT_TRUE(dialog.status()->styleSheet().contains("#c43d3d"));
    // A recipe refused before it starts has no finish to report, so the status line alone carries
    // the message.
    EXPECT_TRUE(prompts.of("warning").empty());
    // A failed finish: bar to 0 and the warning box.
    Q_EMIT recipes->apply_finished("RCP_1", false, "Error de verificación");
    EXPECT_EQ(dialog.progress()->value(), 0);
    // Exactly one box in the whole test: neither the successful run nor the refusal at the start
    // has added one.
    ASSERT_EQ(prompts.of("warning").size(), 1u);
    EXPECT_EQ(prompts.of("warning")[0].text, "Error de verificación");
    EXPECT_EQ(prompts.of("warning")[0].title, "Aplicación de receta");
    EXPECT_TRUE(dialog.status()->styleSheet().contains("#c43d3d"));
}

TEST_F(RecipeDialogTest, RecipeManagerDialogAppliesAtOnceWithoutConfirmation) {
    start_recipes(nullptr);
    // Confirmation is switched off to skip the question, and "enabled" starts as false to show
    // that applying saves the form first.
    project.recipe_settings = Json{{"require_confirmation", false}, {"enabled", false}};
    recipes->configure();
    RecipeManagerDialog dialog(project, tags, *recipes);
    test::SignalRecorder<> changed(&dialog, &RecipeManagerDialog::changed);
    reselect_id(dialog.table(), 1, "RCP_1");
    // Uses the real button, so the connection from the click to the apply step is covered too.
    find_button(&dialog, "Aplicar receta")->click();
    EXPECT_TRUE(prompts.of("question").empty());
    EXPECT_EQ(changed.count(), 1u);  // the settings were saved first
    EXPECT_EQ(project.recipe_settings["enabled"], true);
    // The click just starts the run; the tag values can be checked once the loop reports that it
    // has ended.
    ASSERT_TRUE(run_until_finished());
    EXPECT_EQ(tags.get("I"), 5);
    EXPECT_EQ(tags.get("R"), 2.5);
    EXPECT_EQ(dialog.progress()->value(), 100);
    EXPECT_TRUE(dialog.status()->styleSheet().contains("#18864b"));
}

TEST_F(RecipeDialogTest, RecipeManagerDialogClosedThreeWaysHearsNothing) {
    start_recipes(nullptr);
    const std::vector<std::pair<const char*, std::function<void(RecipeManagerDialog&)>>> ways = {
        {"Close button",
         [](RecipeManagerDialog& d) {
             d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();
         }},
        {"Escape", [](RecipeManagerDialog& d) { test::SecurityDialogTest::press(&d, Qt::Key_Escape); }},
        {"close()", [](RecipeManagerDialog& d) { d.close(); }},
    };
    // The closed dialogs are kept alive on purpose. A destroyed dialog loses its connections
    // anyway, so only living ones can show that closing itself disconnects them.
    std::vector<std::unique_ptr<RecipeManagerDialog>> closed;
    for (const auto& [name, close] : ways) {
        SCOPED_TRACE(name);
        auto dialog = std::make_unique<RecipeManagerDialog>(project, tags, *recipes, nullptr, true);
        dialog->show();
        // Pending events are handled first, so that each dialog is fully shown before it is
        // closed.
        QApplication::processEvents();
        EXPECT_TRUE(dialog->connected());
        close(*dialog);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_FALSE(dialog->connected());
        closed.push_back(std::move(dialog));
    }
    // One successful run, one refusal and one failed finish follow, so each kind of outcome passes
    // by the closed dialogs.
    ASSERT_TRUE(recipes->apply("RCP_1").ok);
    ASSERT_TRUE(run_until_finished());
    EXPECT_FALSE(recipes->apply("RCP_2").ok);  // refused: read-only tag
    Q_EMIT recipes->apply_finished("RCP_2", false, "fallo");
    // A dialog still listening in runtime mode would have opened a warning box for the failed
    // finish.
    EXPECT_TRUE(prompts.of("warning").empty());
    for (const auto& dialog : closed) {
        EXPECT_EQ(dialog->progress()->value(), 0);
        // The empty status is the telling check: a failed finish sets a listening dialog's bar to
        // 0 as well, but would also leave its message here.
        EXPECT_TRUE(dialog->status()->text().isEmpty());
    }
}

TEST_F(RecipeDialogTest, RecipeManagerDialogDeleteCaptureImportExport) {
    start_recipes(nullptr);
    RecipeManagerDialog dialog(project, tags, *recipes);
    test::SignalRecorder<> changed(&dialog, &RecipeManagerDialog::changed);
    reselect_id(dialog.table(), 1, "RCP_2");
    // Refused first and accepted afterwards on the same selection, so the row count of 2 and then
    // 1 shows that the answer decides.
    prompts.answer_question = false;
    dialog.delete_recipe();
    ASSERT_EQ(prompts.of("question").size(), 1u);
    EXPECT_EQ(prompts.of("question")[0].title, "Eliminar receta");
    EXPECT_EQ(prompts.of("question")[0].text, "¿Eliminar 'Fallo'?");
    EXPECT_EQ(dialog.table()->rowCount(), 2);
    prompts.answer_question = true;
    dialog.delete_recipe();
    EXPECT_EQ(dialog.table()->rowCount(), 1);
    EXPECT_EQ(changed.count(), 1u);

    reselect_id(dialog.table(), 1, "RCP_1");
    tags.set("I", 42);
    dialog.capture();
    EXPECT_TRUE(dialog.status()->styleSheet().contains("#18864b"));
    EXPECT_EQ(changed.count(), 2u);
    EXPECT_EQ(recipes->get("RCP_1")->at("items")[0]["value"], 42);

    const QString path = QString::fromStdString(root.file("recetas.csv"));
    // One queue of paths serves both the save and the open prompt, so a path is added right before
    // each call.
    prompts.paths.push_back(path);
    dialog.export_csv();
    ASSERT_EQ(prompts.of("save_file").size(), 1u);
    EXPECT_EQ(prompts.of("save_file")[0].title, "Exportar recetas");
    // For a save prompt the recorded text is the suggested file name.
    EXPECT_EQ(prompts.of("save_file")[0].text, "recetas_orva.csv");
    ASSERT_EQ(prompts.of("information").size(), 1u);
    EXPECT_EQ(prompts.of("information")[0].text, "Recetas exportadas correctamente.");

    prompts.paths.push_back(path);
    // Reads back the file just exported. Its recipe RCP_1 already exists, so it is updated and
    // counted as one.
    dialog.import_csv();
    ASSERT_EQ(prompts.of("information").size(), 2u);
    EXPECT_EQ(prompts.of("information")[1].text, "Se importaron/actualizaron 1 recetas.");
    // Deleting, capturing and importing each emitted the signal once. Exporting did not, since it
    // leaves the project as it is.
    EXPECT_EQ(changed.count(), 3u);

    const QString bad = QString::fromStdString(root.file("mala.csv"));
    prompts.paths.push_back(bad);  // does not exist
    dialog.import_csv();
    ASSERT_EQ(prompts.of("critical").size(), 1u);
    EXPECT_EQ(prompts.of("critical")[0].title, "Recetas");
    // A failed import shows the error and emits nothing, so the project is not marked as changed.
    EXPECT_EQ(changed.count(), 3u);
}

TEST_F(RecipeDialogTest, RecipeEditDialogValuesByTagType) {
    // The tag exists as INT while the dialog is built and is removed right after.
    tags.add("Gone", "", "INT", "SIM", 0);
    const Json recipe{{"recipe_id", "RCP_9"}, {"name", "Prueba"}, {"enabled", true}, {"revision", 4},
                      {"items", Json::array({Json{{"tag", "B"}, {"value", 0}}, Json{{"tag", "I"}, {"value", 1}},
                                             Json{{"tag", "R"}, {"value", 1.0}}, Json{{"tag", "S"}, {"value", "x"}},
                                             Json{{"tag", "Gone"}, {"value", 2}}})}};
    RecipeEditDialog dialog(&tags, recipe);
    // The type is looked up when the values are read, not when the rows are filled: under INT the
    // entry would be a whole number, but without the tag 3.25 is kept.
    tags.remove("Gone");  // vanished while editing: REAL
    EXPECT_EQ(dialog.windowTitle(), "Editar receta");
    struct Case {
        int row;
        const char* text;
        Json stored;
    };
    // Conversion follows the tag type: "si" becomes 1 for a BOOL, " 12 " loses its blanks and
    // becomes the number 12 for an INT, and a STRING keeps its text.
    const std::vector<Case> cases = {{0, "si", 1}, {1, " 12 ", 12}, {2, "2.5", 2.5}, {3, "abc", "abc"},
                                     {4, "3.25", 3.25}};
    for (const Case& c : cases) dialog.table()->item(c.row, 1)->setText(c.text);
    // A name made of blanks counts as empty and is replaced by "Receta".
    dialog.name_field()->setText("   ");
    EXPECT_TRUE(dialog.invalid_values().isEmpty());
    const Json value = dialog.value();
    EXPECT_EQ(value["name"], "Receta");
    EXPECT_EQ(value["recipe_id"], "RCP_9");
    // The editor passes the id and the revision through unchanged; it does not raise the revision
    // itself.
    EXPECT_EQ(value["revision"], 4);
    ASSERT_EQ(value["items"].size(), cases.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(value["items"][c.row]["value"], c.stored);
    }
    dialog.show();
    test::shot(&dialog, "recipe_edit");
}

TEST_F(RecipeDialogTest, RecipeEditDialogRefusesNonNumbers) {
    const Json recipe{{"recipe_id", "RCP_9"}, {"name", "Prueba"},
                      {"items", Json::array({Json{{"tag", "I"}, {"value", 1}}, Json{{"tag", "R"}, {"value", 1.0}},
                                             Json{{"tag", "Gone"}, {"value", 2}}, Json{{"tag", "S"}, {"value", "x"}},
                                             Json{{"tag", "B"}, {"value", 0}}})}};
    RecipeEditDialog dialog(&tags, recipe);
    dialog.show();
    // One entry per tag type, four of them wrong. A decimal comma is refused, and so is "nan",
    // although common number parsers accept it. "Gone" is not in the tag store and is judged as
    // REAL. "texto" is fine for a STRING and so is missing from the message.
    dialog.table()->item(0, 1)->setText("abc");
    dialog.table()->item(1, 1)->setText("1,5");
    dialog.table()->item(2, 1)->setText("nan");
    dialog.table()->item(3, 1)->setText("texto");
    dialog.table()->item(4, 1)->setText("abc");
    dialog.accept();
    // All the wrong entries are collected in a single box in row order, each with its tag and
    // type, so the user can correct them in one go.
    ASSERT_EQ(prompts.of("warning").size(), 1u);
    EXPECT_EQ(prompts.of("warning")[0].title, "Receta");
    EXPECT_EQ(prompts.of("warning")[0].text,
              "Valores no numéricos:\n\n• I (INT): abc\n• R (REAL): 1,5\n• Gone (REAL): nan\n• B (BOOL): abc");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.table()->item(1, 1)->text(), "1,5");  // entries kept for correction
    test::shot(&dialog, "recipe_refused");
    dialog.table()->item(0, 1)->setText("4");
    dialog.table()->item(1, 1)->setText("1.5");
    // The exponent form is accepted: "-2e3" is stored as -2000.
    dialog.table()->item(2, 1)->setText("-2e3");
    // A BOOL accepts the word with its accent and surrounding blanks and stores 1, just as it does
    // for the plain "si".
    dialog.table()->item(4, 1)->setText(" Sí ");
    dialog.accept();
    // The count is still the 1 from the first attempt, so the second accept raised no new warning.
    EXPECT_EQ(prompts.of("warning").size(), 1u);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const Json items = dialog.value()["items"];
    EXPECT_EQ(items[0]["value"], 4);
    EXPECT_EQ(items[1]["value"], 1.5);
    EXPECT_EQ(items[2]["value"], -2000.0);
    EXPECT_EQ(items[3]["value"], "texto");
    EXPECT_EQ(items[4]["value"], 1);
}

TEST_F(RecipeDialogTest, RecipeEditDialogAddsOnlyMissingTags) {
    RecipeEditDialog dialog(&tags);
    EXPECT_EQ(dialog.windowTitle(), "Nueva receta");
    // The answer is set before the call, because the prompt returns it at once instead of waiting
    // for a user.
    prompts.item_answer = QString("I");
    dialog.add_tag();
    ASSERT_EQ(prompts.of("item").size(), 1u);
    EXPECT_EQ(prompts.of("item")[0].title, "Agregar TAG a receta");
    ASSERT_EQ(dialog.table()->rowCount(), 1);
    // A new row starts with the tag's current value, which is 7 for I.
    EXPECT_EQ(dialog.table()->item(0, 1)->text(), "7");
    // These are the four remaining tags of the fixture, so the table ends up with all five.
    for (const char* name : {"B", "R", "RO", "S"}) {
        prompts.item_answer = QString(name);
        dialog.add_tag();
    }
    EXPECT_EQ(dialog.table()->rowCount(), 5);
    // With nothing left to offer, the user gets a message instead of an empty choice, and no
    // second row for a tag is added.
    dialog.add_tag();
    ASSERT_EQ(prompts.of("information").size(), 1u);
    EXPECT_EQ(prompts.of("information")[0].text, "No quedan TAGs disponibles para agregar.");
}

}  // namespace
}  // namespace orva
