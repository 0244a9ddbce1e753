// Per-screen undo of the studio window: one scripted sequence per behaviour.
#include "core/hmi_project.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "tests/designer/studio/window/studio_window_env.h"

namespace orva::test {
namespace {

// Drives a real studio window through edits, undo and redo, and compares the canvas, the project
// and the sizes of the undo stack after them. Each test starts with a fresh window on an empty
// "Principal" and a second screen "B". The stack counts the starting state as a checkpoint too, so
// its size is one more than the undos it can give.
class StudioUndo : public StudioWindowTest {
protected:
    void SetUp() override {
        window = make_window();
        window->project->add_screen("B");
    }
    std::size_t items() const { return window->scene->hmi_items().size(); }
    std::unique_ptr<StudioWindow> window;
};

TEST_F(StudioUndo, ScriptedSequence) {
    // Right after a load: nothing to undo.
    window->undo();
    EXPECT_EQ(items(), 0u);
    EXPECT_FALSE(window->dirty);

    window->add_object(HmiObject("button"));
    window->add_object(HmiObject("button"));
    // The empty start plus two additions makes three checkpoints.
    EXPECT_EQ(window->undo_stack->undo_size(), 3u);
    // Two notices without a change: one step.
    window->mark_dirty();
    window->mark_dirty();
    EXPECT_EQ(window->undo_stack->undo_size(), 3u);

    window->undo();
    EXPECT_EQ(items(), 1u);
    EXPECT_EQ(window->project->screens.find("Principal")->objects.size(), 1u);
    EXPECT_TRUE(window->undo_stack->can_redo());
    window->redo();
    EXPECT_EQ(items(), 2u);
    window->undo();
    // An edit after an undo empties redo.
    window->add_object(HmiObject("label"));
    EXPECT_FALSE(window->undo_stack->can_redo());
    window->redo();
    // The button left by the undo plus the new label; the redo with nothing to redo changes
    // neither.
    EXPECT_EQ(items(), 2u);
}

TEST_F(StudioUndo, RestoreTakesNoCheckpointAndSetsDirty) {
    window->add_object(HmiObject("button"));
    // Cleared by hand, so that only the undo can set it again.
    window->dirty = false;
    window->undo();
    EXPECT_TRUE(window->dirty);
    EXPECT_TRUE(window->windowTitle().endsWith(" *"));
    // Two checkpoints, empty and one button, become one on each side. A checkpoint taken by the
    // restore itself would change these sizes.
    EXPECT_EQ(window->undo_stack->undo_size(), 1u);
    EXPECT_EQ(window->undo_stack->redo_size(), 1u);
}

// The start and 130 additions make 131 checkpoints; the limit of 120 drops the oldest 11. The
// newest one is the current state, which leaves 119 to step back through, down to 130 - 119 = 11
// buttons.
TEST_F(StudioUndo, HundredTwentyCheckpointsGiveHundredNineteenUndos) {
    for (int n = 0; n < 130; ++n) window->add_object(HmiObject("button"));
    EXPECT_EQ(window->undo_stack->undo_size(), 120u);
    int undos = 0;
    while (window->undo_stack->can_undo()) {
        window->undo();
        ++undos;
    }
    EXPECT_EQ(undos, 119);
    EXPECT_EQ(items(), 11u);  // the oldest kept state: after the 11th addition
}

TEST_F(StudioUndo, DraggingThreeObjectsIsOneStep) {
    for (int n = 0; n < 3; ++n) window->add_object(HmiObject("button"));
    const std::size_t before = window->undo_stack->undo_size();
    const Json rows_before = window->scene->objects_to_dicts();
    // The two signals bracket the drag: the five notices between them, each after a real move,
    // must add a single checkpoint, from 4 to 5.
    Q_EMIT window->scene->geometry_edit_started();
    for (int step = 0; step < 5; ++step) {
        for (HmiGraphicsObject* item : window->scene->hmi_items()) item->moveBy(10, 4);
        window->mark_dirty();
    }
    Q_EMIT window->scene->geometry_edit_finished();
    EXPECT_EQ(window->undo_stack->undo_size(), before + 1);
    window->undo();
    EXPECT_EQ(window->scene->objects_to_dicts(), rows_before);
}

TEST_F(StudioUndo, HistoriesArePerScreen) {
    window->add_object(HmiObject("button"));
    window->change_screen("B");
    window->add_object(HmiObject("label"));
    window->add_object(HmiObject("label"));
    window->undo();
    EXPECT_EQ(items(), 1u);
    // The undo on "B" must not reach the project's copy of the other screen.
    EXPECT_EQ(window->project->screens.find("Principal")->objects.size(), 1u);
    window->change_screen("Principal");
    EXPECT_EQ(items(), 1u);
    window->undo();
    EXPECT_EQ(items(), 0u);
    EXPECT_EQ(window->project->screens.find("B")->objects.size(), 1u);
}

TEST_F(StudioUndo, RemovedScreenNameStartsAnEmptyHistory) {
    window->change_screen("B");
    window->add_object(HmiObject("button"));
    window->change_screen("Principal");
    window->remove_screen("B");
    // Set before add_screen, which takes the new screen's name from this answer. Reusing "B" shows
    // whether the removed screen's button and its undo step come back.
    prompts.text_answer = QStringLiteral("B");
    window->add_screen();
    EXPECT_EQ(window->current_screen, "B");
    EXPECT_EQ(items(), 0u);
    EXPECT_FALSE(window->undo_stack->can_undo());
}

}  // namespace
}  // namespace orva::test
