// StudioWindow: screen tabs, storing and loading the canvas, and the screen commands.
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>

#include <cstring>
#include <exception>

#include "core/base/log.h"
#include "core/base/strings.h"
#include "core/hmi_object.h"
#include "core/hmi_project.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "designer/panels/project_tree_panel.h"
#include "designer/shapes.h"
#include "designer/panels/properties_panel.h"
#include "designer/studio/studio_window.h"

namespace orva {

namespace {

// Keeps three views of a screen in step: its entry in the project, its tab and the one canvas
// shared by all screens. Switching is always a store of the canvas into the old screen followed by
// a load of the new one; load_screen itself stores nothing, so its callers must. Tab changes made
// by code run under _tab_switch_guard, leaving only the user's own to reach change_screen. Edits
// end in mark_dirty, which stores the canvas, takes the undo checkpoint and restarts the recovery
// delay. Both storing and marking are refused while a screen loads.
QString tab_text(const Screen& screen) {
    return screen.is_popup() ? qs(screen.name) + QString::fromUtf8("  ◇") : qs(screen.name);
}

// For a popup of 640 by 480 this reads "Popup · 640×480 px".
QString tab_tooltip(const Screen& screen) {
    return QString::fromUtf8(screen.is_popup() ? "Popup" : "Pantalla") + QString::fromUtf8(" · ") +
           QString::number(screen.width) + QString::fromUtf8("×") + QString::number(screen.height) + " px";
}

// Sets a flag for a scope and puts its previous value back.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag), previous_(flag) { flag_ = true; }
    // Puts back the earlier value instead of plain false, so an inner scope that ends doesn't
    // release an outer one still open.
    ~FlagScope() { flag_ = previous_; }
    // A copy would restore the flag a second time, at the end of its own life.
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
    bool previous_;
};

// Whether `row` is what storing `record` on the screen `screen_id` writes: the same keys in
// the same order, the same kinds and values.
bool row_reads_as(const Json& row, const HmiObject& record, const std::string& screen_id) {
    // The size test must come first: the loop below advances one entry per field name and never
    // checks for the end.
    if (!row.is_object() || row.size() != HmiObject::FIELD_COUNT) return false;
    auto it = row.begin();
    for (const char* field : HmiObject::field_names()) {
        if (it.key() != field) return false;
        // screen_id is compared with the target screen, not with the record's own value, because
        // _write_scene_rows overwrites that field when it stores.
        const bool same = std::strcmp(field, "screen_id") == 0
                              ? it->is_string() && it->get_ref<const std::string&>() == screen_id
                              : json_identical(*it, record.get(field));
        if (!same) return false;
        ++it;
    }
    return true;
}

}  // namespace

// ---- tabs --------------------------------------------------------------------------------------

int StudioWindow::_find_screen_tab(const std::string& name) const {
    // Matches on the tab data, which holds the bare name; the visible text of a popup carries an
    // extra mark.
    const QString wanted = qs(name);
    for (int i = 0; i < screen_tabs->count(); ++i)
        if (screen_tabs->tabData(i).toString() == wanted) return i;
    return -1;
}

// Returns the tab's index, creating the tab if needed, or -1 when the project has no such screen.
int StudioWindow::_ensure_screen_tab(const std::string& name) {
    const int found = _find_screen_tab(name);
    if (found >= 0) return found;
    const Screen* screen = project->screens.find(name);
    if (!screen) return -1;
    // Adding the first tab to an empty bar emits currentChanged, before setTabData has given the
    // tab its name.
    FlagScope guard(_tab_switch_guard);
    const int index = screen_tabs->addTab(tab_text(*screen));
    screen_tabs->setTabData(index, qs(name));
    screen_tabs->setTabToolTip(index, tab_tooltip(*screen));
    // A hidden tab bar does not tell its layout that its height changed.
    screen_tabs->updateGeometry();
    return index;
}

void StudioWindow::_activate_screen_tab(const std::string& name) {
    const int index = _ensure_screen_tab(name);
    if (index < 0) return;
    // Only the marker moves here. Without the guard, setCurrentIndex would call back into
    // change_screen while a caller such as load_screen is still at work.
    FlagScope guard(_tab_switch_guard);
    screen_tabs->setCurrentIndex(index);
}

void StudioWindow::_screen_tab_changed(int index) {
    // Qt reports -1 when the bar becomes empty; there is no screen to show then.
    if (_tab_switch_guard || index < 0) return;
    const std::string name = u8(screen_tabs->tabData(index).toString());
    if (project->screens.find(name)) change_screen(name);
}

// Closes the tab only: the screen stays in the project and gets a new tab the next time it is
// activated.
void StudioWindow::_close_screen_tab(int index) {
    if (index < 0 || index >= screen_tabs->count()) return;
    // Must be read before removal, which shifts the later tabs down by one.
    const bool was_current = screen_tabs->tabData(index).toString() == qs(current_screen);
    {
        // removeTab emits currentChanged: the guard keeps it from storing or loading.
        FlagScope guard(_tab_switch_guard);
        screen_tabs->removeTab(index);
    }
    // The bar is never left empty: closing the last tab brings back one for the current screen.
    if (screen_tabs->count() == 0) {
        _activate_screen_tab(current_screen);
        return;
    }
    // Another screen's tab went away, so the canvas is untouched and only the marker is set again.
    if (!was_current) {
        _activate_screen_tab(current_screen);
        return;
    }
    // The right-hand neighbour has moved into the freed index; at the end the left one is taken.
    // With three tabs, closing index 0 gives min(0, 1) = 0, the former second tab, and closing
    // index 2 gives min(2, 1) = 1.
    const int next = std::min(index, screen_tabs->count() - 1);
    const std::string name = u8(screen_tabs->tabData(next).toString());
    // Stored first because load_screen replaces the canvas contents.
    save_current_screen();
    load_screen(name);
}

void StudioWindow::_screen_tab_double_clicked(int index) {
    if (index < 0 || index >= screen_tabs->count()) return;
    rename_screen(u8(screen_tabs->tabData(index).toString()));
}

void StudioWindow::_reset_screen_tabs() {
    FlagScope guard(_tab_switch_guard);
    // Runs from the back so that the indices still to be visited don't shift.
    for (int i = screen_tabs->count() - 1; i >= 0; --i) screen_tabs->removeTab(i);
}

// The project must have been renamed already, since the screen is looked up under its new name;
// otherwise the tab is left as it was.
void StudioWindow::_rename_screen_tab(const std::string& old_name, const std::string& new_name) {
    const int index = _find_screen_tab(old_name);
    const Screen* screen = project->screens.find(new_name);
    if (index < 0 || !screen) return;
    screen_tabs->setTabText(index, tab_text(*screen));
    screen_tabs->setTabData(index, qs(new_name));
    screen_tabs->setTabToolTip(index, tab_tooltip(*screen));
}

void StudioWindow::_remove_screen_tab(const std::string& name) {
    const int index = _find_screen_tab(name);
    if (index < 0) return;
    FlagScope guard(_tab_switch_guard);
    screen_tabs->removeTab(index);
}

// ---- canvas ------------------------------------------------------------------------------------

bool StudioWindow::save_current_screen() {
    // During a load the canvas may be half filled, and storing it would overwrite good rows with
    // that partial state.
    if (_loading_screen()) return false;
    Screen* screen = project->screens.find(current_screen);
    if (!screen) return false;
    // Name and canvas can disagree, for instance after a load that failed midway. Comparing ids
    // keeps one screen's objects from being written into another.
    if (scene->active_screen_id != screen->screen_id) {
        statusBar()->showMessage(
            QString::fromUtf8("Protección de integridad: se bloqueó un guardado cross-screen."), 7000);
        return false;
    }
    _write_scene_rows(*screen);
    return true;
}

void StudioWindow::_write_scene_rows(Screen& screen) {
    // A stored row that already reads as the item's record is kept: an edit copies only the
    // rows it changed, not every embedded image of the screen.
    const std::vector<HmiGraphicsObject*> items = scene->synced_items();
    std::vector<Json> objects;
    objects.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const HmiObject& record = items[i]->data;
        // Rows are compared by position. With rows A, B, C and B deleted from the canvas, A is
        // kept, while C now meets B's old row, differs and is built anew: still correct, only with
        // more copying.
        if (i < screen.objects.size() && row_reads_as(screen.objects[i], record, screen.screen_id)) {
            // Moving leaves an emptied entry in screen.objects, which is acceptable because the
            // whole vector is replaced after the loop and each index is read once.
            objects.push_back(std::move(screen.objects[i]));
            continue;
        }
        Json row = record.to_dict();
        // Stamped with the target screen's id whatever the record says, so a stored row always
        // names the screen that holds it.
        row["screen_id"] = screen.screen_id;
        objects.push_back(std::move(row));
    }
    screen.objects = std::move(objects);
}

// Shows the named screen without storing the previous one. False means an unknown name, with the
// current screen unchanged, or a load that threw.
bool StudioWindow::load_screen(const std::string& name) {
    view->cancel_draw_tool(true, false);
    const Screen* screen = project->screens.find(name);
    if (!screen) return false;
    // Kept so that a caller which had already suspended checkpoints finds them still suspended
    // afterwards.
    const bool suspended = _checkpoint_suspended;
    ++_screen_load_depth;
    _checkpoint_suspended = true;
    bool loaded = true;
    try {
        // Set before the canvas is filled, and not taken back on failure: the tab, title and undo
        // stack below then follow the new name even if the objects didn't load.
        current_screen = name;
        properties->set_object(nullptr);
        scene->set_active_screen(screen->screen_id, screen->name);
        scene->set_virtual_keyboard_settings(project->runtime_settings);
        scene->setSceneRect(0, 0, static_cast<qreal>(screen->width), static_cast<qreal>(screen->height));
        view->set_screen_background(*screen);
        scene->load_objects(screen->objects, screen->screen_id, screen->name);
        scene->set_smart_connections(project->smart_connections, screen->name);
    } catch (const std::exception& e) {
        named_logger("Studio").error("No se pudo cargar la pantalla " + name + ": " + e.what());
        loaded = false;
    }
    // Placed after the catch so that a failed load also ends the loading state; otherwise storing
    // and marking would stay blocked.
    _screen_load_depth = std::max(0, _screen_load_depth - 1);
    _checkpoint_suspended = suspended;
    _hold_screen_origin(true);
    _activate_undo_stack(name, true);
    _activate_screen_tab(name);
    update_title();
    return loaded;
}

void StudioWindow::_hold_screen_origin(bool hold) {
    // A loaded screen shows from its top-left corner and keeps it while the window is first
    // shown and the docks' layout resizes the view (the view's anchors would centre it); from
    // the user's first scroll or zoom on, the view's own anchors hold again.
    view->setTransformationAnchor(hold ? QGraphicsView::NoAnchor : QGraphicsView::AnchorUnderMouse);
    view->setResizeAnchor(hold ? QGraphicsView::NoAnchor : QGraphicsView::AnchorViewCenter);
    if (!hold) return;
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->minimum());
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->minimum());
}

// Entry point for a switch; unknown names are ignored.
void StudioWindow::change_screen(const std::string& name) {
    const Screen* screen = project->screens.find(name);
    if (!screen) return;
    // The name alone isn't enough. If the canvas holds another screen's id, the load below runs
    // even for the current name.
    if (name == current_screen && scene->active_screen_id == screen->screen_id) {
        _activate_screen_tab(name);
        return;
    }
    // The result is not checked: a refused store doesn't prevent the switch.
    save_current_screen();
    load_screen(name);
}

void StudioWindow::update_title() {
    QString title = QString::fromUtf8("ORVA HMI ZAZOVAZIR — ") + qs(project->name) + QString::fromUtf8(" — ") +
                    qs(current_screen);
    if (dirty) title += QStringLiteral(" *");
    setWindowTitle(title);
}

// ---- screen commands ---------------------------------------------------------------------------

void StudioWindow::add_screen() {
    const auto name = ui_prompts().text(this, QStringLiteral("Nueva pantalla"), QStringLiteral("Nombre:"), {});
    if (!name) return;
    // Stored before the project gains a screen and the canvas moves on to it.
    save_current_screen();
    // From here on the name returned by the project is used, not the text typed.
    const std::string made = project->add_screen(u8(name->trimmed()));
    project_tree->rebuild(*project);
    load_screen(made);
    // Comes after the load, since marking is ignored while one is in progress; the store and
    // checkpoint therefore concern the new screen.
    mark_dirty();
}

void StudioWindow::add_popup_screen() {
    const auto name =
        ui_prompts().text(this, QStringLiteral("Nueva ventana Popup"), QStringLiteral("Nombre:"), {});
    if (!name) return;
    save_current_screen();
    const auto [target_w, target_h] = project->target_size();
    // At most 640 by 480 and never larger than the target: a 1920×1080 target gives 640×480, a
    // 480×272 target gives 480×272.
    const std::string made = project->add_screen(u8(name->trimmed()), "popup", std::min<std::int64_t>(640, target_w),
                                                 std::min<std::int64_t>(480, target_h));
    const Screen* screen = project->screens.find(made);
    // Entries are added by key, which needs an object, so any other JSON kind is replaced by an
    // empty one.
    if (!project->popup_settings.is_object()) project->popup_settings = Json::object();
    project->popup_settings[made] = Json{{"enabled", true},
                                         {"modal", false},
                                         {"always_on_top", false},
                                         {"window_width", screen ? screen->width : 640},
                                         {"window_height", screen ? screen->height : 480}};
    project_tree->rebuild(*project);
    load_screen(made);
    mark_dirty();
}

void StudioWindow::rename_screen(const std::string& old_name) {
    if (!project->screens.find(old_name)) return;
    const QString title = QStringLiteral("Renombrar pantalla");
    const auto answer = ui_prompts().text(this, title, QStringLiteral("Nuevo nombre:"), qs(old_name));
    if (!answer) return;
    const std::string new_name = u8(answer->trimmed());
    if (new_name.empty() || new_name == old_name) return;
    if (project->screens.find(new_name)) {
        ui_prompts().warning(this, title, QString::fromUtf8("Ya existe una pantalla llamada '%1'.").arg(qs(new_name)));
        return;
    }
    // Must precede the rename: the store finds its screen through current_screen, which still
    // holds the old name.
    save_current_screen();
    std::string renamed;
    try {
        // May throw. Tabs, undo stacks and current_screen are changed only afterwards, so a
        // refusal leaves them matching the project.
        renamed = project->rename_screen(old_name, new_name);
    } catch (const std::exception& e) {
        ui_prompts().warning(this, title, QString::fromUtf8(e.what()));
        return;
    }
    auto stack = _undo_stacks.find(old_name);
    if (stack != _undo_stacks.end()) {
        // Taken out before the erase, which would destroy the stack, and put back under the new
        // key. The UndoStack object keeps its address, so pointers to it remain valid.
        std::unique_ptr<UndoStack> moved = std::move(stack->second);
        _undo_stacks.erase(stack);
        // Snapshots carry the screen's name too; without this rewrite an undo after the rename
        // would refer to a screen that no longer exists.
        moved->rewrite([&renamed](Json& snapshot) {
            if (snapshot.is_object()) snapshot["screen"] = renamed;
        });
        _undo_stacks[renamed] = std::move(moved);
    }
    const bool was_current = current_screen == old_name;
    if (was_current) {
        // The name and the canvas change together, ahead of the tab, the tree and the reload,
        // which all look for the new name.
        current_screen = renamed;
        const Screen* screen = project->screens.find(renamed);
        scene->set_active_screen(screen ? screen->screen_id : std::string(), renamed);
    }
    _rename_screen_tab(old_name, renamed);
    project_tree->rebuild(*project);
    if (was_current) load_screen(renamed);
    mark_dirty();
    statusBar()->showMessage(QString::fromUtf8("Pantalla renombrada: %1 → %2").arg(qs(old_name), qs(renamed)), 5000);
}

void StudioWindow::remove_screen(const std::string& name) {
    // The only screen can't be removed while it is shown. This also guarantees that begin() below
    // has a screen to give.
    if (name == current_screen && project->screens.size() <= 1) return;
    if (!project->remove_screen(name)) return;
    // Each undo history is keyed by screen name, so it goes with the screen; a later screen of the
    // same name starts without it.
    _undo_stacks.erase(name);
    _remove_screen_tab(name);
    project_tree->rebuild(*project);
    if (name == current_screen) {
        // Pointed to the stack erased above. Cleared before load_screen, which activates the stack
        // of the next screen.
        undo_stack = nullptr;
        load_screen(project->screens.begin()->first);
    }
    mark_dirty();
}

// ---- objects -----------------------------------------------------------------------------------

void StudioWindow::insert_object_interactive(const HmiObject& object) {
    const std::string kind = object.kind();
    // Other kinds are placed at once. A shape is only armed here, and its geometry comes from the
    // user's clicks or drag on the view.
    if (!is_shape_kind(kind)) {
        add_object(object);
        return;
    }
    if (!view->activate_draw_tool(object)) return;
    const char* hint = kind == "shape_triangle"       ? "marca 3 vértices · se termina con el tercer clic"
                       : kind == "shape_free_polygon" ? "clic por vértice · doble clic o Enter termina y cierra"
                       : kind == "shape_polyline"     ? "clic por vértice · doble clic o Enter termina abierta"
                                                      : "arrastra sobre la pantalla para definir la geometría";
    const std::string name = object.name().empty() ? kind : object.name();
    statusBar()->showMessage(QString::fromUtf8("Dibujar %1: %2 · Esc/clic derecho cancela").arg(qs(name), QString::fromUtf8(hint)));
}

void StudioWindow::_drawing_tool_status(const QString& kind) {
    // Only the return to selection is announced here; the hint for an active tool comes from
    // insert_object_interactive.
    if (kind.isEmpty()) statusBar()->showMessage(QString::fromUtf8("Herramienta de selección activa"), 1800);
}

void StudioWindow::add_object(const HmiObject& object) {
    const int n = static_cast<int>(scene->hmi_items().size());
    HmiObject placed = object;
    // Positions cascade so that new objects don't hide each other, and wrap to stay near the
    // origin. With no items the place is (100, 90); with 23, x = 100 + 736 % 720 = 116 and y = 90
    // + 598 % 440 = 248.
    placed.set("x", 100 + (32 * n) % 720);
    placed.set("y", 90 + (26 * n) % 440);
    scene->add_object(std::move(placed));
}

void StudioWindow::mark_dirty() {
    // Loading a screen or a suspended scene also changes items, but those are not user edits.
    if (_loading_screen() || scene->mutations_suspended()) return;
    const bool stored = save_current_screen();
    // Set even when the store was refused, so the edit still counts as unsaved.
    dirty = true;
    set_lamp(compile_label, QString::fromUtf8("● CAMBIOS SIN COMPILAR"), "#7f8b94");
    update_title();
    // The scene was just stored: the checkpoint takes the stored rows.
    if (!_checkpoint_suspended) stored ? _checkpoint_stored() : checkpoint();
    // Starting a running timer begins its wait again, so a burst of edits leads to one recovery
    // write after the last of them.
    autosave_debounce.start();
}

}  // namespace orva
