// The welcome centre (choices, the recent rows, the start switch stored on every end) and the
// new-project wizard (pages, presets, colour, technology, proposed file, summary, page checks,
// the 20 values); review pictures of both.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QKeyEvent>

#include "core/hmi_project.h"
#include "designer/studio/new_project_wizard.h"
#include "designer/studio/welcome_center_dialog.h"
#include "tests/designer/studio/window/studio_window_env.h"
#include "tests/support/studio/recording_dialogs.h"

namespace orva::test {
namespace {

using StudioWelcome = StudioWindowTest;
using StudioWizard = StudioWindowTest;

// The expected texts hold accented letters, "×" and "—", so the literals are decoded as UTF-8
// before they are compared; plain ASCII expectations are compared as they stand.
QString u(const char* text) { return QString::fromUtf8(text); }

TEST_F(StudioWelcome, LayoutAndTheEmptyList) {
    // Without the stored key the dialog has to fall back to its default. A value left in the
    // settings would decide the tick checked below instead.
    QSettings().remove("startup/show_welcome");
    WelcomeCenterDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), u("Bienvenido a ORVA HMI Studio"));
    EXPECT_EQ(dialog.size(), QSize(900, 610));
    EXPECT_TRUE(dialog.show_check->isChecked());  // missing switch: ticked
    // An empty list of recent files still gives one row: the disabled placeholder, which is why
    // the count is 1 and not 0.
    ASSERT_EQ(dialog.recent_list->count(), 1);
    QListWidgetItem* placeholder = dialog.recent_list->item(0);
    EXPECT_EQ(placeholder->text(), u("No hay proyectos recientes."));
    EXPECT_FALSE(placeholder->flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(dialog.new_button->text(), u("  CREAR PROYECTO NUEVO\n  Asistente paso a paso"));
    EXPECT_EQ(dialog.open_button->text(), u("  ABRIR PROYECTO\n  Seleccionar archivo .ruzi"));
    EXPECT_GE(dialog.new_button->minimumHeight(), 100);
    dialog.show();
    EXPECT_TRUE(shot(&dialog, "welcome_center_empty"));
    // The placeholder ignores a double click.
    dialog.open_recent(placeholder);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.choice.isEmpty());
    // A deleted recent file does raise a warning, so this also shows that the placeholder is not
    // treated as a path that no longer exists.
    EXPECT_TRUE(prompts.calls.empty());
    // Unticked, then Escape: stored false, no choice.
    dialog.show_check->setChecked(false);
    // The key event is sent to the dialog directly and handled before sendEvent returns, so the
    // checks below need no event loop.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(dialog.choice.isEmpty());
    // The value has to be written even though the dialog was left by Escape. A key still missing
    // would read as ticked at the next start, as the first check of this test shows.
    EXPECT_EQ(QSettings().value("startup/show_welcome"), QVariant(false));
}

// Each row builds its own dialog, performs one user action and compares the three things a caller
// can see: the choice, the selected path and whether the dialog closed.
TEST_F(StudioWelcome, ChoicesAndRecentRows) {
    const QString kept = example_copy();
    // Only a path is built here. The "deleted recent" row relies on no file being there.
    const QString gone = QString::fromStdString(app_root_.file("borrado.ruzi"));
    struct Row {
        const char* what;
        std::function<void(WelcomeCenterDialog&)> act;
        const char* choice;
        QString path;
        bool closed;
    };
    const std::vector<Row> rows = {
        {"new", [](WelcomeCenterDialog& d) { d.new_button->click(); }, "new", {}, true},
        {"blank", [](WelcomeCenterDialog& d) { d.blank_button->click(); }, "blank", {}, true},
        {"open chosen",
         [&](WelcomeCenterDialog& d) {
             // This answer serves one click only. The "open cancelled" row that follows sets none
             // and expects the file prompt to come back empty, and the loop clears the recorded
             // calls but not the answers, so the order of the rows matters.
             prompts.paths = {kept};
             d.open_button->click();
         },
         "open", kept, true},
        {"open cancelled", [](WelcomeCenterDialog& d) { d.open_button->click(); }, "", {}, false},
        {"recent row", [](WelcomeCenterDialog& d) { d.open_recent(d.recent_list->item(0)); }, "open", kept, true},
        {"deleted recent", [](WelcomeCenterDialog& d) { d.open_recent(d.recent_list->item(1)); }, "", {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Clearing the record for each row lets the size checks below expect exactly one prompt,
        // whatever the earlier rows asked.
        prompts.calls.clear();
        // Three entries go in and two rows come out, because the blank one is dropped. So the
        // deleted file, third in the input, is row 1 in the list; it stays listed although it is
        // gone and is only found missing when it is opened.
        WelcomeCenterDialog dialog({kept, "  ", gone});
        ASSERT_EQ(dialog.recent_list->count(), 2);
        EXPECT_EQ(dialog.recent_list->item(0)->text(), "example.ruzi");
        EXPECT_EQ(dialog.recent_list->item(0)->toolTip(), kept);
        dialog.show();
        row.act(dialog);
        EXPECT_EQ(dialog.choice, QString::fromUtf8(row.choice));
        EXPECT_EQ(dialog.selected_path, row.path);
        EXPECT_EQ(!dialog.isVisible(), row.closed);
        // The missing file gives a warning naming its full path. The dialog stays open with no
        // choice made, so the user can still pick something else.
        if (std::string(row.what) == "deleted recent") {
            ASSERT_EQ(prompts.of("warning").size(), 1u);
            EXPECT_EQ(prompts.of("warning")[0].title, u("Proyecto reciente"));
            EXPECT_EQ(prompts.of("warning")[0].text, u("El archivo ya no existe:\n\n") + gone);
        }
        if (std::string(row.what) == "open chosen") {
            ASSERT_EQ(prompts.of("open_file").size(), 1u);
            EXPECT_EQ(prompts.of("open_file")[0].title, u("Abrir proyecto ORVA HMI"));
        }
        if (std::string(row.what) == "new") {
            EXPECT_TRUE(shot(&dialog, "welcome_center_recent"));
        }
    }
}

TEST_F(StudioWelcome, StudioSkipsItWhenSwitchedOffUnlessForced) {
    auto window = make_window();
    // The handler plays the user: it runs in place of the modal dialog, writes the public result
    // fields and returns the dialog's result code.
    dialogs.on("WelcomeCenterDialog", [](QDialog& d) {
        static_cast<WelcomeCenterDialog&>(d).choice = "blank";
        return int(QDialog::Accepted);
    });
    QSettings().setValue("startup/show_welcome", false);
    window->show_welcome_center();
    EXPECT_TRUE(dialogs.runs.isEmpty());
    window->show_welcome_center(true);
    // Exactly one entry proves both halves: the forced call showed the dialog in spite of the
    // stored false, and the plain call before it added nothing.
    EXPECT_EQ(dialogs.runs, QStringList({"WelcomeCenterDialog"}));
    // "open" opens the chosen project.
    const QString example = example_copy();
    // Registering the same dialog name again makes this handler the one that answers from here on.
    dialogs.on("WelcomeCenterDialog", [&](QDialog& d) {
        auto& welcome = static_cast<WelcomeCenterDialog&>(d);
        welcome.choice = "open";
        welcome.selected_path = example;
        return int(QDialog::Accepted);
    });
    // The switch is still false from above; without this the unforced call below would skip the
    // dialog and open nothing.
    QSettings().setValue("startup/show_welcome", true);
    window->show_welcome_center();
    EXPECT_EQ(window->project->current_file, std::optional<std::string>(u8(example)));
}

// Moves the wizard forward one page; answers whether it moved.
bool forward(NewProjectWizard& wizard) {
    // QWizard::next() returns nothing, so a move is recognised by the page id. A page whose check
    // refuses leaves the id as it was.
    const int before = wizard.currentId();
    wizard.next();
    return wizard.currentId() != before;
}

TEST_F(StudioWizard, DefaultsGiveTheTwentyValues) {
    NewProjectWizard wizard;
    EXPECT_EQ(wizard.windowTitle(), u("Nuevo proyecto — Asistente ORVA HMI"));
    EXPECT_EQ(wizard.size(), QSize(860, 690));
    wizard.show();
    const char* titles[] = {"1. Identificación del proyecto", "2. Pantalla principal", "3. Runtime y simulación",
                            "4. Comunicación industrial", "5. Guardar proyecto"};
    for (int page = 0; page < 5; ++page) {
        EXPECT_EQ(wizard.currentPage()->title(), u(titles[page]));
        EXPECT_TRUE(shot(&wizard, QStringLiteral("new_project_wizard_page%1").arg(page + 1)));
        // Five pages need four moves. The loop ends on the last page, where the proposed path and
        // the summary are read.
        if (page < 4) {
            ASSERT_TRUE(forward(wizard));
        }
    }
    const QString proposed = QDir::homePath() + "/Documents/Nuevo Proyecto HMI.ruzi";
    EXPECT_EQ(wizard.file_edit->text(), proposed);
    EXPECT_EQ(wizard.summary_label->text(),
              u("<b>Resumen</b><br>Proyecto: Nuevo Proyecto HMI<br>Pantalla: Principal — 1280 × 720<br>Runtime: "
                "Ventana<br>Simulación: Ventana<br>Comunicación: Configurar después"));
    const Json values = wizard.values();
    std::vector<std::string> keys;
    // The keys are collected in iteration order, so comparing the lists fixes their order as well
    // as their names.
    for (const auto& item : values.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "name", "project_code", "company", "author", "description", "screen_name", "screen_width",
                        "screen_height", "background", "runtime_fullscreen", "runtime_kiosk", "runtime_monitor",
                        "auto_start_online", "simulation_mode", "simulation_monitor", "simulation_show_tag_panel",
                        "communication_hint", "open_device_manager", "open_tag_manager", "save_path"}));
    // Stored values differ from what the summary shows: the communication reads "Configurar
    // después" there but is stored as an empty text, and the window mode "Ventana" is stored as
    // "windowed".
    const Json expected = {{"name", "Nuevo Proyecto HMI"},
                           {"project_code", ""},
                           {"company", ""},
                           {"author", ""},
                           {"description", ""},
                           {"screen_name", "Principal"},
                           {"screen_width", 1280},
                           {"screen_height", 720},
                           {"background", "#10151a"},
                           {"runtime_fullscreen", false},
                           {"runtime_kiosk", false},
                           {"runtime_monitor", 0},
                           {"auto_start_online", true},
                           {"simulation_mode", "windowed"},
                           {"simulation_monitor", 0},
                           {"simulation_show_tag_panel", true},
                           {"communication_hint", ""},
                           {"open_device_manager", false},
                           {"open_tag_manager", true},
                           {"save_path", u8(proposed)}};
    EXPECT_EQ(values, expected);
}

TEST_F(StudioWizard, PresetsColourAndTechnology) {
    NewProjectWizard wizard;
    EXPECT_FALSE(wizard.width_spin->isEnabled());
    EXPECT_FALSE(wizard.height_spin->isEnabled());
    // A preset writes both sizes even though the boxes are locked: index 3 gives 1920 × 1080.
    wizard.resolution_combo->setCurrentIndex(3);
    EXPECT_EQ(wizard.width_spin->value(), 1920);
    EXPECT_EQ(wizard.height_spin->value(), 1080);
    wizard.resolution_combo->setCurrentIndex(5);  // "Personalizada"
    EXPECT_TRUE(wizard.width_spin->isEnabled());
    EXPECT_TRUE(wizard.height_spin->isEnabled());
    // The custom entry unlocks the boxes without resetting them, so editing starts from the last
    // preset.
    EXPECT_EQ(wizard.width_spin->value(), 1920);
    EXPECT_EQ(wizard.height_spin->value(), 1080);

    // The button shows the colour in capitals, while the style sheet and the stored background use
    // lower case.
    EXPECT_EQ(wizard.color_button->text(), "#10151A");
    EXPECT_EQ(wizard.color_button->styleSheet(), "background:#10151a;color:white;min-height:30px;font-weight:700;");
    prompts.color_answer = QColor("#F0E68C");
    wizard.choose_color();
    EXPECT_EQ(wizard.background, "#f0e68c");
    // The text colour follows the brightness of the background: white on the dark #10151a (16, 21,
    // 26), #111111 on the light #f0e68c (240, 230, 140).
    EXPECT_EQ(wizard.color_button->styleSheet(), "background:#f0e68c;color:#111111;min-height:30px;font-weight:700;");
    EXPECT_EQ(prompts.of("color")[0].title, u("Color inicial del HMI"));
    // An invalid QColor is what a cancelled colour dialog returns; the earlier colour has to
    // survive it.
    prompts.color_answer = QColor();
    wizard.choose_color();
    EXPECT_EQ(wizard.background, "#f0e68c");

    wizard.technology_combo->setCurrentIndex(6);
    EXPECT_EQ(wizard.technology_combo->currentText(), "Siemens S7");
    EXPECT_TRUE(wizard.open_devices_check->isChecked());
    // The tick follows the technology in both directions, so going back to the first entry also
    // takes it away.
    wizard.technology_combo->setCurrentIndex(0);
    EXPECT_FALSE(wizard.open_devices_check->isChecked());
}

TEST_F(StudioWizard, FileNamesAndPageChecks) {
    // The slash and the colon each become an underscore, and the space is kept.
    EXPECT_EQ(NewProjectWizard::proposed_file_name("A/B: C"), "A_B_ C");
    // A name with nothing but spaces would leave only an extension, so a fixed name takes its
    // place.
    EXPECT_EQ(NewProjectWizard::proposed_file_name("   "), "Proyecto HMI");
    EXPECT_EQ(NewProjectWizard::proposed_file_name(u("Estación ñ-1_2")), u("Estación ñ-1_2"));

    NewProjectWizard wizard;
    wizard.show();
    wizard.name_edit->setText("   ");
    EXPECT_FALSE(forward(wizard));
    ASSERT_EQ(prompts.of("warning").size(), 1u);
    EXPECT_EQ(prompts.of("warning")[0].title, u("Nuevo proyecto"));
    EXPECT_EQ(prompts.of("warning")[0].text, u("Escribe un nombre para el proyecto."));
    wizard.name_edit->setText("A/B: C");
    ASSERT_TRUE(forward(wizard));
    wizard.screen_edit->setText(" ");
    EXPECT_FALSE(forward(wizard));
    // Warnings add up during this test, so the newest is read with back(); the one about the
    // project name is still first.
    EXPECT_EQ(prompts.of("warning").back().text, u("Escribe un nombre para la pantalla."));
    wizard.screen_edit->setText("Inicio");
    ASSERT_TRUE(forward(wizard));
    ASSERT_TRUE(forward(wizard));
    ASSERT_TRUE(forward(wizard));
    EXPECT_EQ(wizard.file_edit->text(), QDir::homePath() + "/Documents/A_B_ C.ruzi");

    // Back to page 1, renamed: the path stays, the summary follows.
    wizard.back();
    wizard.back();
    wizard.back();
    wizard.back();
    wizard.name_edit->setText("Otra");
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(forward(wizard));
    EXPECT_EQ(wizard.file_edit->text(), QDir::homePath() + "/Documents/A_B_ C.ruzi");
    // The closing tag is part of the text looked for, so a longer name that merely starts with
    // "Otra" would not match.
    EXPECT_TRUE(wizard.summary_label->text().contains("Proyecto: Otra<br>"));

    // Browse: ".ruzi" appended; a typed path is taken as typed.
    prompts.paths = {"/tmp/elegido"};
    wizard.browse_button->click();
    EXPECT_EQ(wizard.file_edit->text(), "/tmp/elegido.ruzi");
    EXPECT_EQ(prompts.of("save_file")[0].title, u("Guardar nuevo proyecto"));
    // The save prompt proposes a name made from the current project name, not from the path field,
    // which still holds the older "A_B_ C.ruzi".
    EXPECT_EQ(prompts.of("save_file")[0].text, u("Otra.ruzi"));
    // The extension is recognised whatever its case; otherwise this would end as "X.RUZI.ruzi".
    prompts.paths = {"/tmp/X.RUZI"};
    wizard.browse_button->click();
    EXPECT_EQ(wizard.file_edit->text(), "/tmp/X.RUZI");
    wizard.file_edit->setText("/tmp/sin_extension");
    EXPECT_EQ(wizard.values()["save_path"], "/tmp/sin_extension");

    wizard.file_edit->setText("  ");
    // The check is called directly because this is the last page: next() has nowhere to go, so
    // forward() would answer false even for a good path.
    EXPECT_FALSE(wizard.validateCurrentPage());
    EXPECT_EQ(prompts.of("warning").back().text, u("Selecciona dónde guardar el .ruzi."));
}

}  // namespace
}  // namespace orva::test
