// StudioWindow: one undo history of whole-screen snapshots ({screen, objects}) per screen.
#include "core/hmi_project.h"
#include "designer/hmi_scene.h"
#include "designer/studio/studio_window.h"

namespace orva {

namespace {
constexpr int UNDO_STEPS = 120;
}

// The map owns the stacks and undo_stack merely borrows one, so the pointer is valid until the map
// entry goes. An unknown name gets a new, empty history.
void StudioWindow::_activate_undo_stack(const std::string& name, bool initialize) {
    std::unique_ptr<UndoStack>& stack = _undo_stacks[name];
    if (!stack) stack = std::make_unique<UndoStack>(UNDO_STEPS);
    undo_stack = stack.get();
    // The scene test is needed because the constructor calls this before the canvas exists.
    if (initialize && stack->undo_size() == 0 && scene)
        stack->checkpoint(Json{{"screen", name}, {"objects", scene->objects_to_dicts()}});
}

Json StudioWindow::current_snapshot() {
    // Saving first brings the stored rows up to date; during a load, or when the save returns
    // false, the rows are read from the live scene.
    if (!_loading_screen() && save_current_screen()) return _stored_snapshot();
    return Json{{"screen", current_screen}, {"objects", scene->objects_to_dicts()}};
}

Json StudioWindow::_stored_snapshot() const {
    const Screen* screen = project->screens.find(current_screen);
    return Json{{"screen", current_screen}, {"objects", screen ? Json(screen->objects) : Json::array()}};
}

void StudioWindow::checkpoint() {
    if (_checkpoint_suspended || _loading_screen()) return;
    if (save_current_screen()) return _checkpoint_stored();
    _activate_undo_stack(current_screen);
    undo_stack->checkpoint(Json{{"screen", current_screen}, {"objects", scene->objects_to_dicts()}});
}

void StudioWindow::_checkpoint_stored() {
    if (_checkpoint_suspended || _loading_screen()) return;
    _activate_undo_stack(current_screen);
    // The stored rows go in as they are: only rows the newest snapshot lacks are copied.
    const Screen* screen = project->screens.find(current_screen);
    // A named empty vector lets the conditional below yield a reference; a temporary would force a
    // copy of all rows.
    static const std::vector<Json> none;
    undo_stack->checkpoint(Json{{"screen", current_screen}}, screen ? screen->objects : none);
}

void StudioWindow::reset_undo_history() {
    _undo_stacks.clear();
    // clear() has just destroyed the stack this pointed to.
    undo_stack = nullptr;
    _activate_undo_stack(current_screen);
    undo_stack->checkpoint(current_snapshot());
}

void StudioWindow::restore_snapshot(const Json& snapshot) {
    if (!snapshot.is_object() || snapshot.empty()) return;
    // A snapshot of another screen is ignored, so it cannot overwrite the rows of the open one.
    if (snapshot.value("screen", std::string()) != current_screen) return;
    Screen* screen = project->screens.find(current_screen);
    if (!screen) return;
    const bool suspended = _checkpoint_suspended;
    // Keeps checkpoint() from recording the restore as a new step. The earlier value is put back
    // on both exits, so a restore during a geometry edit leaves checkpoints suspended.
    _checkpoint_suspended = true;
    ++_screen_load_depth;
    try {
        scene->load_objects(snapshot.value("objects", Json::array()), screen->screen_id, screen->name);
        scene->set_smart_connections(project->smart_connections, screen->name);
        _write_scene_rows(*screen);
    } catch (...) {
        _screen_load_depth = std::max(0, _screen_load_depth - 1);
        _checkpoint_suspended = suspended;
        throw;
    }
    _screen_load_depth = std::max(0, _screen_load_depth - 1);
    _checkpoint_suspended = suspended;
    dirty = true;
    update_title();
}

void StudioWindow::undo() {
    if (!undo_stack) return;
    const Json snapshot = undo_stack->undo(current_snapshot());
    if (!snapshot.is_null()) restore_snapshot(snapshot);
}

void StudioWindow::redo() {
    if (!undo_stack) return;
    const Json snapshot = undo_stack->redo(current_snapshot());
    if (!snapshot.is_null()) restore_snapshot(snapshot);
}

// Changes reported during a drag leave no steps of their own.
void StudioWindow::begin_geometry_edit() { _checkpoint_suspended = true; }

void StudioWindow::end_geometry_edit() {
    // Cleared before mark_dirty(), since a checkpoint made while the flag is set is dropped.
    _checkpoint_suspended = false;
    mark_dirty();
}

}  // namespace orva
