// The studio main window as built: title, docks, lamps, data services, undo, wiring.
#include <QDir>
#include <QLabel>
#include <QSlider>
#include <QStatusBar>
#include <QTabBar>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "comm/communication_manager.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "designer/studio/dock_manager.h"
#include "designer/panels/library_panel.h"
#include "designer/panels/project_tree_panel.h"
#include "designer/panels/properties_panel.h"
#include "designer/panels/simulator_panel.h"
#include "designer/panels/tag_grid_model.h"
#include "designer/panels/tag_manager_panel.h"
#include "stage4/stage4_services.h"
#include "tests/designer/studio/studio_shell_window.h"
#include "tests/designer/studio/window/studio_window_env.h"

namespace orva::test {
namespace {

using StudioMainWindow = StudioWindowTest;

// The blank-window checks come before show() and before add_object, because the first edit turns
// dirty on, changes the compile lamp and title, and adds an undo entry.
TEST_F(StudioMainWindow, ConstructionGivesTitleDocksLampsAndOneUndoEntry) {
    auto window = make_window();
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("ORVA HMI ZAZOVAZIR — Proyecto HMI — Principal"));
    EXPECT_EQ(window->size(), QSize(1780, 1000));
    EXPECT_EQ(window->screen_tabs->objectName(), "ScreenEditorTabs");
    ASSERT_EQ(window->screen_tabs->count(), 1);
    EXPECT_EQ(window->screen_tabs->tabText(0), "Principal");

    const auto& docks = window->dock_manager->docks();
    // A fatal check: the loop below indexes both lists with the same i, so a shorter
    // studio_docks() would be read past its end.
    ASSERT_EQ(docks.size(), studio_docks().size());
    // Docks are compared by position, so the dock manager must keep them in the order of the
    // studio_docks() table, not merely hold the same set.
    for (std::size_t i = 0; i < docks.size(); ++i) {
        const StudioDockRow& row = studio_docks()[i];
        SCOPED_TRACE(row.key);
        EXPECT_EQ(docks[i].first, QString::fromUtf8(row.key));
        EXPECT_EQ(docks[i].second->objectName(), QStringLiteral("dock_") + row.key);
        EXPECT_EQ(docks[i].second->windowTitle(), QString::fromUtf8(row.title));
        EXPECT_EQ(window->dockWidgetArea(docks[i].second), row.area);
        EXPECT_EQ(window->dock_manager->mode(docks[i].second), QString::fromUtf8(row.first_run));
    }

    EXPECT_EQ(window->mode_label->text(), QString::fromUtf8("● EDICIÓN"));
    EXPECT_EQ(window->compile_label->text(), QString::fromUtf8("● SIN COMPILAR"));
    EXPECT_EQ(window->comm_label->text(), QString::fromUtf8("● OFFLINE"));
    EXPECT_EQ(window->autosave_label->text(), QString::fromUtf8("● RECOVERY ACTIVO"));
    // Only the colour code is searched for, so the rest of a lamp's style sheet can change without
    // breaking these checks.
    EXPECT_TRUE(window->mode_label->styleSheet().contains("#40a9e8"));
    EXPECT_TRUE(window->comm_label->styleSheet().contains("#d5a13d"));
    EXPECT_TRUE(window->autosave_label->styleSheet().contains("#65c6f4"));
    EXPECT_EQ(window->statusBar()->currentMessage(), "ORVA HMI Studio listo.");
    // The slider works in whole percent, the same unit as the label beside it.
    EXPECT_EQ(window->zoom_slider->minimum(), 10);
    EXPECT_EQ(window->zoom_slider->maximum(), 400);
    EXPECT_EQ(window->zoom_value_label->text(), "100%");

    // The unsaved project's data-services database and the references on the tag table.
    const QStringList databases =
        QDir(QString::fromStdString(std::string(std::getenv("PROGRAMDATA")) + "/ORVA_HMI/data"))
            .entryList({"Proyecto_HMI*.sqlite3"}, QDir::Files);
    // The pattern ends in .sqlite3, so companion files with a longer ending, such as a -wal file,
    // are not counted. The count is 1 only if the data folder held no matching database before
    // this window was built.
    EXPECT_EQ(databases.size(), 1);
    EXPECT_NE(window->tags->alarm_source(), nullptr);
    EXPECT_NE(window->tags->historian_reader(), nullptr);
    EXPECT_NE(window->tags->audit_source(), nullptr);
    EXPECT_NE(window->tags->export_source(), nullptr);
    EXPECT_NE(window->tags->integration_source(), nullptr);

    ASSERT_NE(window->undo_stack, nullptr);
    // The stack counts the starting state as an entry, so a size of 1 goes together with dirty
    // being false. The add_object at the end of the test brings it to 2.
    EXPECT_EQ(window->undo_stack->undo_size(), 1u);
    EXPECT_FALSE(window->dirty);

    window->show();
    EXPECT_TRUE(shot(window.get(), "studio_window_blank"));

    // The first change: the compile lamp and the title, never back to "SIN COMPILAR".
    window->add_object(HmiObject("button"));
    EXPECT_TRUE(window->dirty);
    EXPECT_EQ(window->compile_label->text(), QString::fromUtf8("● CAMBIOS SIN COMPILAR"));
    EXPECT_TRUE(window->windowTitle().endsWith(" *"));
    EXPECT_EQ(window->undo_stack->undo_size(), 2u);
}

// Both windows stay alive through the whole test. That is what makes the pointer comparisons
// meaningful, since an object created after the first window's destruction could reuse an old
// address.
TEST_F(StudioMainWindow, TwoWindowsAreIndependentAndEachLoadsThePlugins) {
    auto first = make_window();
    auto second = make_window();
    EXPECT_NE(first->tags, second->tags);
    EXPECT_NE(first->project, second->project);
    EXPECT_NE(first->stage4->storage, second->stage4->storage);
    // Fatal, because front() on an empty list is undefined behaviour.
    ASSERT_EQ(first->loaded_plugins.size(), 1u);
    ASSERT_EQ(second->loaded_plugins.size(), 1u);
    EXPECT_EQ(first->loaded_plugins.front(), second->loaded_plugins.front());
    // Only the first window is edited; a dirty flag or an object appearing in the second would
    // mean that the two share state.
    first->add_object(HmiObject("button"));
    EXPECT_TRUE(first->dirty);
    EXPECT_FALSE(second->dirty);
    EXPECT_TRUE(second->scene->hmi_items().empty());
}

// Each wired signal, fired by hand, and the effect it must have.
TEST_F(StudioMainWindow, WiringRowsReachTheirHandlers) {
    auto window = make_window();
    window->project->add_screen("Dos");
    struct Row {
        const char* signal;
        std::function<void(StudioWindow&)> fire;
        std::function<bool(StudioWindow&)> effect;
    };
    // Each fire emits the signal or moves the widget that emits it, and does not call the window's
    // handler. A lost connection therefore leaves the effect false. The prompt rows capture this
    // to read the fixture's record of questions asked.
    const std::vector<Row> rows = {
        {"tag_manager.engineering_changed", [](StudioWindow& w) { Q_EMIT w.tag_manager->engineering_changed(); },
         [](StudioWindow& w) { return w.dirty; }},
        {"scene.scene_modified", [](StudioWindow& w) { Q_EMIT w.scene->scene_modified(); },
         [](StudioWindow& w) { return w.dirty; }},
        {"project_tree.screen_requested", [](StudioWindow& w) { Q_EMIT w.project_tree->screen_requested("Dos"); },
         [](StudioWindow& w) { return w.current_screen == "Dos"; }},
        {"screen_tabs.currentChanged",
         [](StudioWindow& w) {
             // QTabBar emits currentChanged when the index really moves, so the tab for "Dos" has
             // to exist before it can be found and selected.
             w._ensure_screen_tab("Dos");
             w.screen_tabs->setCurrentIndex(w._find_screen_tab("Dos"));
         },
         [](StudioWindow& w) { return w.current_screen == "Dos"; }},
        {"project_tree.add_screen_requested", [](StudioWindow& w) { Q_EMIT w.project_tree->add_screen_requested(); },
         [this](StudioWindow&) { return prompts.of("text").size() == 1 && prompts.of("text")[0].title == "Nueva pantalla"; }},
        {"project_tree.add_popup_requested", [](StudioWindow& w) { Q_EMIT w.project_tree->add_popup_requested(); },
         [this](StudioWindow&) { return !prompts.of("text").empty() && prompts.of("text")[0].title == "Nueva ventana Popup"; }},
        {"view.rename_screen_requested", [](StudioWindow& w) { Q_EMIT w.view->rename_screen_requested(); },
         [this](StudioWindow&) { return !prompts.of("text").empty() && prompts.of("text")[0].title == "Renombrar pantalla"; }},
        {"project_tree.remove_screen_requested",
         [](StudioWindow& w) { Q_EMIT w.project_tree->remove_screen_requested("Dos"); },
         [](StudioWindow& w) { return w.project->screens.find("Dos") == nullptr; }},
        {"comm.running_changed", [](StudioWindow& w) { Q_EMIT w.comm->running_changed(true); },
         [](StudioWindow& w) { return w.comm_label->text() == QString::fromUtf8("● ONLINE"); }},
        {"view.zoom_changed", [](StudioWindow& w) { w.view->set_zoom_percent(150); },
         [](StudioWindow& w) { return w.zoom_value_label->text() == "150%" && w.zoom_slider->value() == 150; }},
        {"library.object_requested", [](StudioWindow& w) { Q_EMIT w.library->object_requested(HmiObject("button")); },
         [](StudioWindow& w) { return w.scene->hmi_items().size() == 1; }},
        {"view.drawing_tool_changed", [](StudioWindow& w) { Q_EMIT w.view->drawing_tool_changed(QString()); },
         [](StudioWindow& w) {
             return w.statusBar()->currentMessage() == QString::fromUtf8("Herramienta de selección activa");
         }},
    };
    // The check inside the loop is not fatal, so one broken connection does not hide the result of
    // the later rows; the trace names the signal that failed.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.signal);
        // Every row gets a fresh window and an empty prompt record, so a dirty flag, open screen
        // or question left by one row cannot satisfy the next. The old window is destroyed before
        // the record is cleared, which also drops anything recorded during its teardown.
        window.reset();
        prompts.calls.clear();
        window = make_window();
        // Rows that open or remove "Dos" need a second screen, and a new window starts with
        // "Principal" alone.
        window->project->add_screen("Dos");
        // No text answer is queued in this test, so the prompt rows check only that the question
        // was asked under the right title, not what follows from an answer.
        row.fire(*window);
        EXPECT_TRUE(row.effect(*window));
    }
}

TEST_F(StudioMainWindow, OpensTheExampleAndShowsPrincipal) {
    auto window = make_window();
    const QString path = example_copy();
    ASSERT_TRUE(window->open_project_path(path));
    EXPECT_EQ(window->current_screen, "Principal");
    EXPECT_TRUE(window->windowTitle().endsWith(QString::fromUtf8("— Principal")));
    EXPECT_FALSE(window->dirty);
    EXPECT_FALSE(window->scene->hmi_items().empty());
    // Loading starts the undo history afresh: the size is 1 again, not 2, so undo cannot step back
    // into the blank project that was open before.
    EXPECT_EQ(window->undo_stack->undo_size(), 1u);
    EXPECT_EQ(window->screen_tabs->count(), 1);
    window->show();
    EXPECT_TRUE(shot(window.get(), "studio_window_example"));
    // isVisible() is true only when the parents are shown too, hence the show() first. The height
    // check catches a tab bar that is visible but squeezed flat by the layout.
    EXPECT_TRUE(window->screen_tabs->isVisible());
    EXPECT_GT(window->screen_tabs->height(), 10);

    // A file that does not load: a box, the open project stays.
    const QString broken = QString::fromStdString(app_root_.file("broken.ruzi"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ not json");
    // QFile buffers its writes; closing puts the text on disk before the window tries to read it.
    file.close();
    EXPECT_FALSE(window->open_project_path(broken));
    ASSERT_EQ(prompts.of("critical").size(), 1u);
    EXPECT_EQ(prompts.of("critical")[0].title, "No se pudo abrir");
    EXPECT_EQ(window->current_screen, "Principal");
}

// Gives the screen names in the order the tree shows them. Rows that stand for something else
// yield an empty name and are left out, so callers can compare the result with a plain list of
// screens.
QStringList tree_screens(const ProjectTreePanel& panel) {
    QStringList names;
    for (QTreeWidgetItemIterator it(panel.tree()); *it; ++it)
        if (const QString name = ProjectTreePanel::screen_of(*it); !name.isEmpty()) names << name;
    return names;
}

// Walks the tree from the top, children included, and returns the first row that matches, or null
// when none does. Callers check for null before using the row.
QTreeWidgetItem* find_row(QTreeWidget* tree, const std::function<bool(QTreeWidgetItem*)>& match) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if (match(*it)) return *it;
    return nullptr;
}

// The library, project tree and tag grid are the real panels: they show the open project,
// follow its changes, and their own gestures reach the window.
TEST_F(StudioMainWindow, RealPanelsFollowTheProjectAndReachTheWindow) {
    auto window = make_window();
    EXPECT_EQ(tree_screens(*window->project_tree), QStringList{"Principal"});
    ASSERT_TRUE(window->open_project_path(example_copy()));

    // The names are collected in the project's own iteration order, so the comparison also
    // requires the tree to list screens in that order.
    QStringList screens;
    for (const auto& entry : window->project->screens) screens << QString::fromStdString(entry.first);
    EXPECT_EQ(tree_screens(*window->project_tree), screens);
    window->tag_manager->flush_rebuild();
    EXPECT_EQ(window->tag_manager->grid_model()->rowCount(), int(window->tags->names().size()));
    // Without this, the equality above would also pass with no tags in the project and no rows in
    // the grid.
    EXPECT_GT(window->tag_manager->grid_model()->rowCount(), 0);

    // A double click on a library kind inserts it into the open screen.
    const std::size_t before = window->scene->hmi_items().size();
    // The row is found by the kind stored in its item data, so the visible label can be reworded
    // freely.
    QTreeWidgetItem* kind = find_row(window->library->tree(), [](QTreeWidgetItem* item) {
        return item->data(0, LibraryPanel::KIND_ROLE).toString() == "button";
    });
    ASSERT_NE(kind, nullptr);
    // The signal comes from the tree inside the panel, so the path runs through the panel's own
    // slot and then the window, one step longer than the object_requested row in the wiring test.
    Q_EMIT window->library->tree()->itemDoubleClicked(kind, 0);
    EXPECT_EQ(window->scene->hmi_items().size(), before + 1);
    EXPECT_TRUE(window->dirty);

    // The object selected on the canvas is the properties panel's; a screen change clears it.
    HmiGraphicsObject* inserted = window->scene->hmi_items().back();
    // Setting a selected item as selected again changes nothing and sends no notice. Clearing
    // first guarantees a real selection change for the properties panel to follow, even if the
    // insertion had already selected the object.
    window->scene->clearSelection();
    inserted->setSelected(true);
    EXPECT_EQ(window->properties->current(), inserted);

    // The offline test panel lists the tag table.
    window->simulator->flush_rebuild();
    ASSERT_NE(window->simulator->findChild<QTableWidget*>(), nullptr);
    EXPECT_EQ(window->simulator->findChild<QTableWidget*>()->rowCount(), int(window->tags->names().size()));

    // A new screen shows in the tree; a double click on its row opens it.
    prompts.text_answers.push_back(QStringLiteral("Nueva"));
    // The name comes from the answer queued just above, so the push has to precede this call.
    window->add_screen();
    ASSERT_TRUE(tree_screens(*window->project_tree).contains("Nueva"));
    // Leaves the new screen, so that the double click below has a real change to make and cannot
    // pass because "Nueva" was already open.
    window->change_screen("Principal");
    QTreeWidgetItem* row = find_row(window->project_tree->tree(), [](QTreeWidgetItem* item) {
        return ProjectTreePanel::screen_of(item) == "Nueva";
    });
    ASSERT_NE(row, nullptr);
    Q_EMIT window->project_tree->tree()->itemDoubleClicked(row, 0);
    EXPECT_EQ(window->current_screen, "Nueva");

    // The review picture with the library and the tag grid pinned.
    window->change_screen("Principal");
    window->show();
    window->dock_manager->show_pinned(QStringLiteral("library"));
    window->dock_manager->show_pinned(QStringLiteral("tags"));
    EXPECT_TRUE(shot(window.get(), "studio_window_panels"));
}

TEST_F(StudioMainWindow, DestructorStopsEverythingAlsoAfterClose) {
    auto window = make_window();
    window->show();
    window->close();
    // Read while the window object still exists: close() alone must stop the services, before the
    // destructor has its turn.
    EXPECT_FALSE(window->stage4->running);
    window.reset();  // a second stop must be harmless
    // There is no value left to compare; the test passes by getting here without a crash.
    SUCCEED();
}

}  // namespace
}  // namespace orva::test
