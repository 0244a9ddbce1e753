// Menus, ribbon and keys of the studio window.
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTableWidget>

#include "comm/communication_manager.h"
#include "comm/ui/communication_panel.h"
#include "core/hmi_project.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "designer/studio/ribbon_bar.h"
#include "designer/studio/shell_opener.h"
#include "tests/designer/studio/studio_shell_window.h"
#include "tests/designer/studio/window/studio_window_env.h"
#include "tests/support/studio/recording_dialogs.h"

namespace orva::test {
namespace {

using StudioMenus = StudioWindowTest;

// One expected menu entry. The menu and label are UTF-8 and must equal the action's text exactly,
// including accents and the closing ellipsis character.
struct MenuRow {
    const char* menu;
    const char* label;
    // An empty sequence is checked as well: the entry must then have no key. "Iniciar Online" is
    // such a row, because F6 belongs to a separate action on the window.
    QKeySequence key;
    const char* tooltip;  // empty: none checked
};

// The test's own copy of the entries that carry a key or a tooltip.
const std::vector<MenuRow>& keyed_entries() {
    // Built on the first call, not at program start. Standard keys such as QKeySequence::New are
    // resolved through the platform theme when constructed, so the application object should exist
    // by then.
    static const std::vector<MenuRow> rows = {
        {"Archivo", "Nuevo", QKeySequence::New, ""},
        {"Archivo", "Abrir .ruzi", QKeySequence::Open, ""},
        {"Archivo", "Guardar", QKeySequence::Save, ""},
        {"Archivo", "Exportar…", QKeySequence("Ctrl+E"), "Centro de exportación: respaldo, TAGs, JSON, Runtime y CSV/Excel."},
        {"Editar", "Deshacer", QKeySequence::Undo, ""},
        {"Editar", "Rehacer", QKeySequence::Redo, ""},
        {"Editar", "Copiar", QKeySequence::Copy, ""},
        {"Editar", "Cortar", QKeySequence::Cut, ""},
        {"Editar", "Pegar", QKeySequence::Paste, ""},
        {"Editar", "Duplicar", QKeySequence("Ctrl+D"), ""},
        {"Editar", "Eliminar selección", QKeySequence(Qt::Key_Delete), ""},
        {"Editar", "Agrupar selección", QKeySequence("Ctrl+G"), ""},
        {"Editar", "Desagrupar selección", QKeySequence("Ctrl+Shift+G"), ""},
        {"Ver", "Lienzo máximo", QKeySequence(Qt::Key_F11), ""},
        {"Proyecto", "Compilar / Validar proyecto", QKeySequence(Qt::Key_F7), ""},
        {"Proyecto", "Resolución del proyecto / HMI…", {}, "Cambia el tamaño lógico del lienzo del Zazovazir y del Runtime."},
        {"Simulación", "Simular Offline", QKeySequence(Qt::Key_F5), "Abre una ventana independiente y simula TAGs localmente sin PLC."},
        {"Simulación", "Simular Online", QKeySequence("Shift+F5"), "Abre una ventana independiente y usa los drivers/dispositivos reales del proyecto."},
        {"Comunicación", "Iniciar Online", {}, ""},
        {"Comunicación", "Detener comunicación", QKeySequence("Shift+F6"), ""},
        {"Ayuda", "Bienvenida / Inicio…", {}, "Abrir el centro de bienvenida, proyectos recientes y asistente."},
        {"Ayuda", "Centro de Ayuda completo…", QKeySequence(Qt::Key_F1), "Manual HTML completo del ORVA HMI Zazovazir."},
    };
    return rows;
}

// Looks only at the menu bar's top level and needs the exact title; null means that no such menu
// exists.
QMenu* menu_titled(StudioWindow& window, const QString& title) {
    for (QAction* action : window.menuBar()->actions())
        if (action->menu() && action->text() == title) return action->menu();
    return nullptr;
}

// Searches depth first and returns the first match. The label is compared before the submenu is
// entered, so a submenu's title can be found too: "Zoom" gives the action that opens that submenu.
// If a label occurs twice, the earlier one wins.
QAction* entry(QMenu* menu, const QString& label) {
    for (QAction* action : menu->actions()) {
        if (action->text() == label) return action;
        if (action->menu())
            if (QAction* inner = entry(action->menu(), label)) return inner;
    }
    return nullptr;
}

// Gathers the entries that can be run. Separators and the actions that merely open a submenu are
// left out, since triggering them runs no command. Results are appended, so one list can collect
// several menus.
void collect(QMenu* menu, std::vector<QAction*>& out) {
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        if (action->menu())
            collect(action->menu(), out);
        else
            out.push_back(action);
    }
}

TEST_F(StudioMenus, MenusTabsKeysAndTooltips) {
    auto window = make_window();
    QStringList menus;
    for (QAction* action : window->menuBar()->actions()) menus << action->text();
    // The whole list is compared, so an added, dropped or moved menu fails here.
    EXPECT_EQ(menus, QStringList({"Archivo", "Editar", "Ver", "Organizar", QString::fromUtf8("Galería"), "Proyecto",
                                  QString::fromUtf8("Simulación"), QString::fromUtf8("Comunicación"),
                                  "Alarmas / Datos", QString::fromUtf8("Dinámicos"), "Seguridad / Recetas",
                                  QString::fromUtf8("Ingeniería Avanzada"), "Herramientas", "Ayuda"}));
    for (const MenuRow& row : keyed_entries()) {
        SCOPED_TRACE(row.label);
        QMenu* menu = menu_titled(*window, QString::fromUtf8(row.menu));
        ASSERT_NE(menu, nullptr);
        QAction* action = entry(menu, QString::fromUtf8(row.label));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->shortcut(), row.key);
        // Reads the first character, which is the terminator for an empty text. The guard is
        // needed because QAction falls back to its own label when no tooltip is set, so comparing
        // with an empty string would fail.
        if (*row.tooltip) {
            EXPECT_EQ(action->toolTip(), QString::fromUtf8(row.tooltip));
        }
    }
    QMenu* see = menu_titled(*window, "Ver");
    for (const char* sub : {"Zoom", "Paneles laterales"}) EXPECT_NE(entry(see, QString::fromUtf8(sub)), nullptr) << sub;
    // The key is part of this label's text, three spaces included; the lookup says nothing about
    // the action's shortcut.
    EXPECT_NE(entry(see, QString::fromUtf8("Acercar   Ctrl++")), nullptr);
    QMenu* arrange = menu_titled(*window, "Organizar");
    for (const char* sub : {"Alinear", "Distribuir", "Igualar tamaño", "Voltear / espejo"})
        EXPECT_NE(entry(arrange, QString::fromUtf8(sub)), nullptr) << sub;
    // The panel menu: one submenu per dock, then the four bulk entries.
    QStringList panel;
    for (QAction* action : window->panel_menu->actions())
        if (!action->isSeparator()) panel << action->text();
    // Separators are not counted, so 12 stands for eight dock submenus and the four bulk entries.
    // Adding a dock changes this number.
    EXPECT_EQ(panel.size(), 12);
    EXPECT_EQ(panel.front(), "Proyecto");
    EXPECT_EQ(panel.back(), QString::fromUtf8("Restaurar disposición recomendada"));

    // The ribbon against the shell tests' copy of the commands.
    for (const StudioCommandRow& row : studio_commands()) {
        SCOPED_TRACE(std::string(row.tab) + " / " + row.group + " / " + row.label);
        RibbonGroup* group = window->ribbon->group(QString::fromUtf8(row.tab), QString::fromUtf8(row.group));
        FullTextToolButton* found = nullptr;
        // Buttons are matched by full_text() within their own group, so the same label may appear
        // in another group without confusion.
        for (auto* button : group->findChildren<FullTextToolButton*>())
            if (button->full_text() == QString::fromUtf8(row.label)) found = button;
        ASSERT_NE(found, nullptr);
        if (*row.object_name) {
            EXPECT_EQ(found->objectName(), QString::fromUtf8(row.object_name));
        }
    }

    // F6 is bound once, on the window.
    int f6 = 0;
    for (QAction* action : window->findChildren<QAction*>())
        if (action->shortcut() == QKeySequence(Qt::Key_F6)) ++f6;
    // Two enabled actions with the same key in one window make the shortcut ambiguous, and Qt then
    // triggers neither. A second F6 on a menu entry or ribbon button would therefore disable both.
    EXPECT_EQ(f6, 1);
}

TEST_F(StudioMenus, EveryEntryRunsItsCommand) {
    // The loop below opens dialogs that have no script here; rejecting them lets each command
    // return instead of stopping the run.
    dialogs.reject_unscripted = true;
    // Folders are only recorded.
    struct RecordingOpener : ShellOpener {
        bool open(const QUrl&) override { return true; }
    } opener;
    // Installed before the window is built, so no command can reach the desktop's file manager
    // during the run.
    set_shell_opener(&opener);
    auto window = make_window();
    std::vector<QAction*> actions;
    for (QAction* action : window->menuBar()->actions())
        if (action->menu()) collect(action->menu(), actions);
    // Keeps the loop below from passing just because few or no actions were collected.
    EXPECT_GT(actions.size(), 100u);
    for (QAction* action : actions) {
        SCOPED_TRACE(action->text().toStdString());
        QStringList ran;
        // The slot writes to ran, which lives for one pass of the loop. The connection is
        // therefore removed after each trigger; if it stayed, the next command would write to a
        // destroyed list.
        const auto connection = QObject::connect(window.get(), &StudioWindow::command_ran,
                                                 [&ran](const QString& name) { ran << name; });
        action->trigger();
        QObject::disconnect(connection);
        // Exactly one report is expected: none means that the entry is not connected to a command,
        // and two mean that it is connected twice.
        EXPECT_EQ(ran.size(), 1);
        // Entries placed directly in the panel menu are excused from the name check, though they
        // must still report once. Entries inside its dock submenus are not in this list, so their
        // names are compared.
        if (!ran.isEmpty() && !window->panel_menu->actions().contains(action)) {
            EXPECT_EQ(ran.front(), action->text());
        }
    }
    // The fixture's application root has no simulator program: the simulation entries (the
    // never-saved project goes on through its forced recovery write) end at that box.
    for (const auto& call : prompts.of("critical"))
        if (!call.text.startsWith(QString::fromUtf8("No se encontró ORVA_HMI_Simulator")))
            ADD_FAILURE() << u8(call.title) << ": " << u8(call.text);
    // The opener lives on this test's stack, so the registered pointer has to be withdrawn before
    // the function returns.
    set_shell_opener(nullptr);
}

TEST_F(StudioMenus, F1OpensTheHelpCentreMaximised) {
    auto window = make_window();
    bool maximised = false;
    // The dialog opens and ends inside trigger(), so its window state can be read only here, while
    // it is running. The returned code becomes its result.
    dialogs.on("HelpCenterDialog", [&](QDialog& dialog) {
        maximised = dialog.windowState().testFlag(Qt::WindowMaximized);
        return int(QDialog::Accepted);
    });
    for (QAction* action : window->findChildren<QAction*>())
        if (action->shortcut() == QKeySequence(Qt::Key_F1)) action->trigger();
    // The list must hold exactly one run, so a second action bound to F1 would show up as a second
    // entry.
    EXPECT_EQ(dialogs.runs, QStringList{"HelpCenterDialog"});
    EXPECT_TRUE(maximised);
}

TEST_F(StudioMenus, F6StartsThenStopsOnlineAndShiftF6Stops) {
    auto window = make_window();
    window->show();
    window->activateWindow();
    window->project->add_device(DeviceConfig());  // Online needs a device
    // The action is found by object name and triggered directly, so the test does not depend on
    // the window receiving keyboard input.
    QAction* f6 = window->findChild<QAction*>("online_f6_action");
    ASSERT_NE(f6, nullptr);
    f6->trigger();
    EXPECT_TRUE(window->comm->running());
    EXPECT_EQ(window->comm_label->text(), QString::fromUtf8("● ONLINE"));
    f6->trigger();
    EXPECT_FALSE(window->comm->running());
    EXPECT_EQ(window->comm_label->text(), QString::fromUtf8("● OFFLINE"));
    // "Iniciar Online" only starts; Shift+F6 stops.
    QMenu* comm = menu_titled(*window, QString::fromUtf8("Comunicación"));
    entry(comm, "Iniciar Online")->trigger();
    // The second trigger is the point: if the entry toggled as F6 does, two runs from the stopped
    // state would end stopped, and the check below would fail.
    entry(comm, "Iniciar Online")->trigger();
    EXPECT_TRUE(window->comm->running());
    entry(comm, QString::fromUtf8("Detener comunicación"))->trigger();
    EXPECT_FALSE(window->comm->running());
}

TEST_F(StudioMenus, BulkImportOfFifteenUnreadableFiles) {
    auto window = make_window();
    QStringList paths;
    for (int n = 0; n < 15; ++n) {
        // Unreadable: the files do not exist.
        paths << QString::fromStdString(app_root_.file("missing" + std::to_string(n) + ".png"));
    }
    prompts.path_lists.push_back(paths);
    // Takes the list queued above as the user's choice of files and uses it up, which leaves
    // nothing for the second call.
    window->import_gallery_images_massive();
    ASSERT_EQ(prompts.of("open_files").size(), 1u);
    EXPECT_EQ(prompts.of("open_files")[0].title, QString::fromUtf8("Importar imágenes masivamente a Mi Galería"));
    ASSERT_EQ(prompts.of("warning").size(), 1u);
    const QString text = prompts.of("warning")[0].text;
    EXPECT_EQ(prompts.of("warning")[0].title, QString::fromUtf8("Importación masiva"));
    EXPECT_TRUE(text.startsWith("Importadas: 0\nCon error: 15\n\n")) << text.toStdString();
    // The box names at most 12 failed files while its count still gives the full total: 15 files
    // fail, "Con error: 15" is shown, and 12 bullets follow.
    EXPECT_EQ(text.count(QString::fromUtf8("• ")), 12);
    // Nothing chosen: nothing happens.
    window->import_gallery_images_massive();
    EXPECT_EQ(prompts.of("warning").size(), 1u);
}

TEST_F(StudioMenus, ProjectFolderOfAnUnsavedProject) {
    struct RecordingOpener : ShellOpener {
        bool open(const QUrl& url) override {
            urls << url;
            return true;
        }
        QList<QUrl> urls;
    } opener;
    set_shell_opener(&opener);
    auto window = make_window();
    window->open_project_folder();
    ASSERT_EQ(prompts.of("information").size(), 1u);
    EXPECT_EQ(prompts.of("information")[0].title, "Carpeta del proyecto");
    EXPECT_EQ(prompts.of("information")[0].text,
              QString::fromUtf8("Este proyecto todavía no tiene un archivo .ruzi asignado.\n\n"
                                "El auto-guardado sigue protegido en la carpeta de recuperación."));
    // Without a project file there is no folder to show, so the message box must replace the
    // opener call, not accompany it.
    EXPECT_TRUE(opener.urls.isEmpty());
    ASSERT_TRUE(window->open_project_path(example_copy()));
    window->open_project_folder();
    ASSERT_EQ(opener.urls.size(), 1);
    // The folder that holds the project file is opened, not the file itself; the example copy lies
    // directly in the application root.
    EXPECT_EQ(opener.urls.front().toLocalFile(), QString::fromStdString(app_root_.path()));
    set_shell_opener(nullptr);
}

// Delete in a dock's table must not delete canvas objects.
TEST_F(StudioMenus, EditingKeysLeaveTheCanvasAloneWhileADockTableHasFocus) {
    auto window = make_window();
    // Keyboard focus needs a visible window, and for the same reason the dock is shown before its
    // table is given focus.
    window->show();
    window->add_object(HmiObject("button"));
    // Gives the delete command something to remove. With no selection, the object would survive
    // whatever had the focus, and the first check would prove nothing.
    window->scene->select_all_hmi();
    QAction* remove = entry(menu_titled(*window, "Editar"), QString::fromUtf8("Eliminar selección"));
    window->comm_dock->show();
    QTableWidget* table = window->communication_panel->device_table();
    table->setFocus();
    QApplication::processEvents();
    // If the table did not get the focus, the situation under test does not exist, so the test is
    // skipped instead of reporting a false failure.
    if (QApplication::focusWidget() != table) GTEST_SKIP() << "no keyboard focus on this platform";
    remove->trigger();
    EXPECT_EQ(window->scene->hmi_items().size(), 1u);
    window->view->setFocus();
    QApplication::processEvents();
    // The same action now deletes the object. This shows that the selection was still in place,
    // and that it was the focus on the table that held the first trigger back.
    remove->trigger();
    EXPECT_EQ(window->scene->hmi_items().size(), 0u);
}

}  // namespace
}  // namespace orva::test
