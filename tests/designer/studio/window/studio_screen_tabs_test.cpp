// Screen tabs and screen commands of the studio window.
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>

#include "core/hmi_project.h"
#include "core/screen.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "tests/designer/studio/window/studio_window_env.h"

namespace orva::test {
namespace {

// Each test starts with the window on "Principal" and three more screens. These are put straight
// into the project, so they have no tabs yet and the window is not dirty.
class StudioScreenTabs : public StudioWindowTest {
protected:
    void SetUp() override {
        window = make_window();
        for (const char* name : {"A", "B", "C"}) window->project->add_screen(name);
    }
    // Reads the name kept in the tab's data and not its label, since a popup's label carries an
    // extra mark.
    QStringList tab_names() const {
        QStringList names;
        for (int i = 0; i < window->screen_tabs->count(); ++i) names << window->screen_tabs->tabData(i).toString();
        return names;
    }
    // Counts the rows stored in the project, not the items in the scene. The screen must exist, as
    // find gives a null pointer for an unknown name.
    std::size_t rows_of(const std::string& name) const { return window->project->screens.find(name)->objects.size(); }
    std::unique_ptr<StudioWindow> window;
};

TEST_F(StudioScreenTabs, ClosingTabsKeepsTheShownScreensTab) {
    // The only tab comes back at once.
    window->_close_screen_tab(0);
    EXPECT_EQ(tab_names(), QStringList({"Principal"}));
    EXPECT_EQ(window->current_screen, "Principal");

    // Closing the current tab between two others shows its right neighbour, loaded once
    // and without the closed screen's objects stored into it.
    for (const char* name : {"A", "B", "C"}) window->change_screen(name);
    window->change_screen("B");
    window->add_object(HmiObject("button"));
    ASSERT_EQ(rows_of("B"), 1u);
    EXPECT_EQ(tab_names(), QStringList({"Principal", "A", "B", "C"}));
    // Index 2 is "B" in Principal, A, B, C. Once it is gone, "C" slides into index 2 and becomes
    // the current tab.
    window->_close_screen_tab(2);
    EXPECT_EQ(tab_names(), QStringList({"Principal", "A", "C"}));
    EXPECT_EQ(window->current_screen, "C");
    EXPECT_EQ(window->screen_tabs->currentIndex(), 2);
    EXPECT_EQ(rows_of("B"), 1u);
    // If the canvas were stored after the current screen had become "C", the button of "B" would
    // turn up here.
    EXPECT_EQ(rows_of("C"), 0u);
    EXPECT_TRUE(window->scene->hmi_items().empty());

    // Closing a tab that is not the current one leaves the canvas alone.
    window->_close_screen_tab(0);
    EXPECT_EQ(tab_names(), QStringList({"A", "C"}));
    EXPECT_EQ(window->current_screen, "C");
    // "C" was at index 2 and moves to 1 when the first tab goes, so the index changes while the
    // screen stays.
    EXPECT_EQ(window->screen_tabs->currentIndex(), 1);
    window->_close_screen_tab(7);  // out of range
    EXPECT_EQ(tab_names(), QStringList({"A", "C"}));
}

TEST_F(StudioScreenTabs, PopupTabTextAndTooltip) {
    prompts.text_answer = QStringLiteral("Aviso");
    window->add_popup_screen();
    const int index = window->_find_screen_tab("Aviso");
    ASSERT_GE(index, 0);
    // The lookup above found the tab by its plain name, though the label has a mark added.
    EXPECT_EQ(window->screen_tabs->tabText(index), QString::fromUtf8("Aviso  ◇"));
    EXPECT_EQ(window->screen_tabs->tabToolTip(index), QString::fromUtf8("Popup · 640×480 px"));
    // Creating the popup also writes its settings, with the window size equal to the screen's
    // 640×480.
    EXPECT_EQ(window->project->popup_settings["Aviso"],
              Json({{"enabled", true}, {"modal", false}, {"always_on_top", false}, {"window_width", 640},
                    {"window_height", 480}}));
    EXPECT_EQ(window->current_screen, "Aviso");
    const int principal = window->_find_screen_tab("Principal");
    EXPECT_EQ(window->screen_tabs->tabToolTip(principal), QString::fromUtf8("Pantalla · 1280×720 px"));
}

TEST_F(StudioScreenTabs, RenameCases) {
    // A lambda, so that the names are read anew for each comparison with the copy taken below.
    const auto names = [&] { return window->project->screens.keys(); };
    const auto before = names();
    // A name in use: a warning, nothing changes.
    prompts.text_answer = QStringLiteral("A");
    window->rename_screen("B");
    ASSERT_EQ(prompts.of("warning").size(), 1u);
    EXPECT_EQ(prompts.of("warning")[0].title, "Renombrar pantalla");
    EXPECT_EQ(prompts.of("warning")[0].text, "Ya existe una pantalla llamada 'A'.");
    EXPECT_EQ(names(), before);
    // Blanks, or the same name: nothing.
    for (const char* answer : {"   ", "B", " B "}) {
        prompts.text_answer = QString::fromUtf8(answer);
        window->rename_screen("B");
        EXPECT_EQ(names(), before);
    }
    // None of the refused renames may count as an edit.
    EXPECT_FALSE(window->dirty);
    // The current screen keeps its undo history under the new name.
    window->change_screen("B");
    window->add_object(HmiObject("button"));
    // Two states: the one taken when the screen was loaded and the one after the button was added.
    ASSERT_EQ(window->undo_stack->undo_size(), 2u);
    prompts.text_answer = QStringLiteral("  Bomba ");
    window->rename_screen("B");
    EXPECT_EQ(window->current_screen, "Bomba");
    EXPECT_EQ(window->scene->active_screen_name, "Bomba");
    EXPECT_EQ(window->_find_screen_tab("B"), -1);
    EXPECT_GE(window->_find_screen_tab("Bomba"), 0);
    EXPECT_EQ(window->statusBar()->currentMessage(), QString::fromUtf8("Pantalla renombrada: B → Bomba"));
    // Undoing across the rename must find the history and write the result under the new name, so
    // the rows of "Bomba" go back to zero.
    window->undo();
    EXPECT_TRUE(window->scene->hmi_items().empty());
    EXPECT_EQ(rows_of("Bomba"), 0u);
}

// Removes the shown screen, then the rest until one is left, and checks that neither that last one
// nor an unknown name can be removed.
TEST_F(StudioScreenTabs, RemovingTheCurrentScreenLoadsTheFirst) {
    window->change_screen("B");
    window->remove_screen("B");
    EXPECT_EQ(window->project->screens.find("B"), nullptr);
    EXPECT_EQ(window->current_screen, "Principal");
    EXPECT_EQ(window->_find_screen_tab("B"), -1);
    EXPECT_TRUE(window->dirty);
    // The only screen stays.
    for (const char* name : {"A", "C"}) window->remove_screen(name);
    window->remove_screen("Principal");
    EXPECT_NE(window->project->screens.find("Principal"), nullptr);
    window->remove_screen("nada");
    EXPECT_EQ(window->project->screens.size(), 1u);
}

// The rows go straight into the project, so they become scene items only through the load. Adding
// those items must not pass for edits by the user.
TEST_F(StudioScreenTabs, EditsDuringALoadNeitherMarkDirtyNorCheckpoint) {
    Screen* a = window->project->screens.find("A");
    a->objects.push_back(HmiObject("button").to_dict());
    a->objects.push_back(HmiObject("label").to_dict());
    window->change_screen("A");
    EXPECT_EQ(window->scene->hmi_items().size(), 2u);
    EXPECT_FALSE(window->dirty);
    // The single state is the loaded screen itself. It is the base to return to, so there is
    // nothing to undo yet.
    EXPECT_EQ(window->undo_stack->undo_size(), 1u);
    EXPECT_FALSE(window->undo_stack->can_undo());
}

// The scene carries the id of the screen it was loaded for. When that does not match, storing must
// be refused, or the objects of one screen could overwrite another's.
TEST_F(StudioScreenTabs, ForgedSceneIdRefusesTheStoreAndKeepsTheRows) {
    window->change_screen("A");
    window->add_object(HmiObject("button"));
    ASSERT_EQ(rows_of("A"), 1u);
    const Json rows_before = Json(window->project->screens.find("A")->objects);
    window->scene->active_screen_id = "forged";
    // Makes the canvas differ from the stored rows, so a store that went through would be seen in
    // the comparison below.
    window->scene->add_object(HmiObject("label"), false);
    EXPECT_FALSE(window->save_current_screen());
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QString::fromUtf8("Protección de integridad: se bloqueó un guardado cross-screen."));
    EXPECT_EQ(Json(window->project->screens.find("A")->objects), rows_before);
}

TEST_F(StudioScreenTabs, ObjectsFromTheLibrary) {
    // Shapes arm the drawing tool; other kinds land on the placement grid.
    window->insert_object_interactive(HmiObject("shape_rect"));
    EXPECT_TRUE(window->view->drawing_tool_active());
    // An armed tool may already show its preview item, so the scene is either empty or holds that
    // preview.
    EXPECT_TRUE(window->scene->hmi_items().empty() || window->view->preview_item());
    EXPECT_TRUE(window->statusBar()->currentMessage().endsWith(
        QString::fromUtf8(": arrastra sobre la pantalla para definir la geometría · Esc/clic derecho cancela")));
    // Puts the tool away before the buttons are inserted.
    window->view->cancel_draw_tool();
    for (int n = 0; n < 3; ++n) window->insert_object_interactive(HmiObject("button"));
    const auto items = window->scene->hmi_items();
    ASSERT_EQ(items.size(), 3u);
    const Json rows = window->scene->objects_to_dicts();
    // Each object lands 32 to the right of and 26 below the one before: (100, 90), (132, 116),
    // (164, 142). The remainders bring the row back after a while: x first wraps at n = 23, where
    // 736 % 720 = 16 gives 116. Three objects do not get that far.
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(rows[n]["x"], 100 + (32 * n) % 720);
        EXPECT_EQ(rows[n]["y"], 90 + (26 * n) % 440);
    }
}

// The top-left scene point the view shows (negative when the screen is narrower and centred).
QPointF shown_origin(const HmiView& view) { return view.mapToScene(view.viewport()->rect().topLeft()); }

// Follows the view's corner through loading, a change of screen, a resize and a scroll. The
// screens are made far larger than the window so that there is room to scroll in both directions.
TEST_F(StudioScreenTabs, ALoadedScreenShowsFromItsTopLeftCorner) {
    for (const char* name : {"A", "B"}) {
        Screen* screen = window->project->screens.find(name);
        screen->width = 3000;
        screen->height = 2000;
    }
    window->resize(1200, 800);
    window->show();
    window->change_screen("A");
    // Lets the event loop run, so that the layout after show has settled before the corner is
    // measured.
    wait_ms(50);
    // Without a scroll range the corner checks would pass whatever the load did.
    ASSERT_GT(window->view->horizontalScrollBar()->maximum(), 0);
    EXPECT_LE(shown_origin(*window->view).x(), 0.5);
    EXPECT_LE(shown_origin(*window->view).y(), 0.5);

    // Scrolled to the far corner, the next screen still opens at its top-left corner.
    window->view->horizontalScrollBar()->setValue(window->view->horizontalScrollBar()->maximum());
    window->view->verticalScrollBar()->setValue(window->view->verticalScrollBar()->maximum());
    window->change_screen("B");
    wait_ms(50);
    EXPECT_LE(shown_origin(*window->view).x(), 0.5);
    EXPECT_LE(shown_origin(*window->view).y(), 0.5);

    // The view shrinks afterwards (docks shown): the corner stays.
    window->resize(1000, 700);
    wait_ms(50);
    EXPECT_LE(shown_origin(*window->view).x(), 0.5);
    EXPECT_LE(shown_origin(*window->view).y(), 0.5);

    // Once the user scrolled, a resize keeps the view's centre again.
    window->view->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    const double scrolled = shown_origin(*window->view).x();
    ASSERT_GT(scrolled, 0.5);
    window->resize(1200, 800);
    wait_ms(50);
    // Widening the window by 200 pixels about a fixed centre uncovers some of it on the left,
    // about 100 scene points at a scale of 1. The corner therefore moves left but must not jump
    // back to the screen's edge.
    EXPECT_LT(shown_origin(*window->view).x(), scrolled);
    EXPECT_GT(shown_origin(*window->view).x(), 0.5);
}

}  // namespace
}  // namespace orva::test
