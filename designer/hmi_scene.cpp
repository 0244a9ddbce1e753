/*
 * Holds the graphics objects of the active screen in a Qt scene and carries out loading, editing,
 * grouping, clipboard work, alignment and snapping on them. Records become items through
 * add_object_with, which also wires their signals, and synced_items writes item state back into
 * the records before export. Edits report through _emit_modified, which stays silent during
 * suspended mutations; the resulting scene_modified queues a smart connection refresh. Tag changes
 * go only to the items listed for that tag, through two maps that must be changed together.
 * Several editing commands do nothing in runtime mode.
 */
#include "designer/hmi_scene.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/ids.h"
#include "core/base/log.h"
#include "core/base/number_text.h"
#include "core/base/strings.h"
#include "core/tag_store.h"
#include "designer/graphics_guard.h"
#include "designer/hmi_graphics_object.h"
#include "designer/input_provider.h"
#include "stage6/piping/smart_connection_layer.h"

namespace orva {
namespace {

constexpr double PASTE_STEP = 20.0;

std::string new_group_id() { return new_prefixed_id("GRP", 8); }

// The nearest multiple of the step; exactly halfway goes to the even multiple.
double snap_to_step(double value, int step) {
    // The divisor is at least 1. With step 20, 50 gives 2.5 and goes to 40, while 70 gives 3.5 and
    // goes to 80.
    const double s = std::max(1, step);
    // Adding 0.0 turns a negative zero into plain zero: -5 with step 20 would otherwise come out
    // as -0.
    return std::nearbyint(value / s) * s + 0.0;
}

void move_by(HmiGraphicsObject* item, double dx, double dy) {
    // An item already in place gets no setPos call, so it raises no needless position change.
    if (dx == 0.0 && dy == 0.0) return;
    item->setPos(item->pos() + QPointF(dx, dy));
}

}  // namespace

// Scopes can nest: each adds one to the depth, and notifications resume only when the outermost
// one has ended.
HmiScene::MutationScope::MutationScope(HmiScene& scene) : scene_(&scene) { ++scene.suspension_depth_; }

HmiScene::MutationScope::~MutationScope() {
    if (scene_ && scene_->suspension_depth_ > 0) --scene_->suspension_depth_;
}

HmiScene::HmiScene(TagStore* tag_store, ActionEngine* action_engine, QObject* parent)
    : QGraphicsScene(parent), tags(tag_store), action_engine(action_engine) {
    setSceneRect(0, 0, 1280, 720);
    smart_layer = new SmartConnectionLayer(this, this);
    // The object emitted is the front of selected_hmi, the one with the lowest selection serial.
    // An empty selection emits null, so receivers must accept it.
    connect(this, &QGraphicsScene::selectionChanged, this, [this] {
        guarded("selection", [this] {
            const auto selected = selected_hmi();
            Q_EMIT selected_object_changed(selected.empty() ? nullptr : selected.front());
        });
    });
    connect(this, &HmiScene::scene_modified, this, &HmiScene::schedule_smart_refresh);
    if (tags) connect(tags, &TagStore::changed, this, &HmiScene::_dispatch_tag_change);
}

// The scene's connections to itself also go first, because the base destructor removes items after
// this class's members are gone, and a selectionChanged raised then would run the lambda on dead
// state.
HmiScene::~HmiScene() {
    // Items still here are deleted by the base destructor; cut their tag connections first.
    disconnect(this, nullptr, this, nullptr);
    if (tags) disconnect(tags, nullptr, this, nullptr);
    tag_listeners_.clear();
    tag_interest_.clear();
    for (HmiGraphicsObject* item : hmi_items()) item->detach();
}

void HmiScene::_emit_modified() {
    if (!mutations_suspended()) Q_EMIT scene_modified();
}

void HmiScene::set_active_screen(const std::string& screen_id, const std::string& screen_name) {
    active_screen_id = screen_id;
    active_screen_name = screen_name;
}

void HmiScene::set_virtual_keyboard_settings(const Json& settings) {
    // Anything but a JSON object, null included, becomes an empty object, so readers can look up
    // keys without checking the type.
    virtual_keyboard_settings = settings.is_object() ? settings : Json::object();
}

void HmiScene::set_smart_connections(const Json& rows, const std::string& screen_name) {
    smart_layer->set_connections(rows, screen_name);
}

// ---- smart connection refresh ---------------------------------------------------------------

void HmiScene::refresh_smart_connections() {
    // Cleared before the update, so a request made during it can queue another pass. A direct call
    // also cancels a queued one, whose lambda then finds the flag false.
    smart_refresh_pending_ = false;
    guarded("smart connections", [this] { smart_layer->update(); });
}

void HmiScene::schedule_smart_refresh() {
    if (smart_refresh_pending_) return;
    smart_refresh_pending_ = true;
    // Queueing puts the work off to the event loop, so ten modifications in a row cost one update.
    // The lambda checks the flag again because end_geometry_edit may have refreshed directly in
    // the meantime.
    QMetaObject::invokeMethod(
        this, [this] { if (smart_refresh_pending_) refresh_smart_connections(); }, Qt::QueuedConnection);
}

// ---- tag change dispatch --------------------------------------------------------------------

void HmiScene::_refresh_tag_interest(HmiGraphicsObject* item) {
    if (!item) return;
    QStringList names;
    // An item that is not in this scene ends up with an empty list, so the call then removes its
    // entries instead of adding any.
    if (item->scene() == this) {
        for (const std::string& name : item->tag_interest()) names.push_back(qs(name));
    }
    auto known = tag_interest_.find(item);
    // Changes that leave the tag names alone, in the same order, stop here without touching either
    // map.
    if (known != tag_interest_.end() && known.value() == names) return;
    // The old entries must go before the new ones are added; otherwise a tag kept in both lists
    // would hold the item twice and notify it twice.
    _forget_tag_interest(item);
    if (names.isEmpty()) return;
    for (const QString& name : names) tag_listeners_[name].push_back(QPointer<HmiGraphicsObject>(item));
    tag_interest_.insert(item, names);
}

void HmiScene::_forget_tag_interest(const HmiGraphicsObject* item) {
    // The names stored for the item tell which listener lists hold it, so the others need no
    // search.
    auto known = tag_interest_.find(item);
    if (known == tag_interest_.end()) return;
    for (const QString& name : known.value()) {
        auto listeners = tag_listeners_.find(name);
        if (listeners == tag_listeners_.end()) continue;
        auto& list = listeners.value();
        // Pointers to items already destroyed are dropped on the same pass.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [item](const QPointer<HmiGraphicsObject>& p) { return !p || p.data() == item; }),
                   list.end());
        // Erasing here does not disturb the loop, which walks the names in tag_interest_. That
        // entry is erased last for the same reason.
        if (list.isEmpty()) tag_listeners_.erase(listeners);
    }
    tag_interest_.erase(known);
}

int HmiScene::tag_listener_count(const QString& tag) const {
    const auto it = tag_listeners_.find(tag);
    if (it == tag_listeners_.end()) return 0;
    // Null pointers can stay in a list until _forget_tag_interest next visits it, so the list size
    // could be too high.
    return static_cast<int>(std::count_if(it->begin(), it->end(), [](const auto& p) { return !p.isNull(); }));
}

void HmiScene::_dispatch_tag_change(const QString& name, const Json& value) {
    const auto it = tag_listeners_.constFind(name);
    if (it == tag_listeners_.constEnd()) return;
    // A copy: an item's reaction may change the map (a screen change).
    const QVector<QPointer<HmiGraphicsObject>> listeners = it.value();
    // Both checks run just before each call, since the reaction of an earlier item may have
    // deleted a later one or taken it off the scene.
    for (const QPointer<HmiGraphicsObject>& item : listeners)
        if (item && item->scene() == this) item->_tag_changed(name, value);
}

// ---- items ----------------------------------------------------------------------------------

HmiGraphicsObject* HmiScene::add_object(HmiObject data, bool emit_modified, bool select, bool ensure_unique_name) {
    return add_object_with(std::move(data), emit_modified, select, ensure_unique_name, nullptr);
}

// With ids_in_use, the caller supplies the ids already on the scene and the set grows with each
// add, so a bulk load need not scan the items per record. The set must be complete, or a duplicate
// id goes unnoticed. With null, the top-level items are compared instead.
HmiGraphicsObject* HmiScene::add_object_with(HmiObject data, bool emit_modified, bool select,
                                             bool ensure_unique_name, std::unordered_set<std::string>* ids_in_use) {
    if (!active_screen_id.empty()) data.set("screen_id", active_screen_id);
    const std::string id = data.object_id();
    bool taken = false;
    std::vector<HmiGraphicsObject*> items;
    if (ids_in_use) {
        taken = ids_in_use->count(id) > 0;
    } else {
        items = hmi_items();
        taken = std::any_of(items.begin(), items.end(),
                            [&](HmiGraphicsObject* item) { return item->data.object_id() == id; });
    }
    // The first holder of an id keeps it: of two rows with id A, the second gets a new one. An
    // empty id is replaced as well.
    if (id.empty() || taken) data.set("object_id", new_id(data.kind()));
    if (ids_in_use) ids_in_use->insert(data.object_id());
    if (ensure_unique_name) {
        // The id check skipped the scan when a set was given, so the items are fetched here for
        // their names.
        if (ids_in_use) items = hmi_items();
        std::vector<std::string> names;
        names.reserve(items.size());
        for (HmiGraphicsObject* item : items) names.push_back(item->data.name());
        data.set("name", unique_object_name(names, data.kind(), data.name()));
    }
    auto* item = new HmiGraphicsObject(std::move(data), tags, action_engine);
    item->set_runtime_mode(runtime_mode);
    // Wiring comes before addItem, so signals raised while the item enters the scene are already
    // heard. From addItem on, the scene owns the item.
    wire(item);
    addItem(item);
    if (!runtime_mode && select) {
        // Clearing first makes the new item the whole selection instead of adding it to the old
        // one.
        clearSelection();
        item->setSelected(true);
    }
    // Comes last, so receivers find the item on the scene with its final id, name and selection
    // state.
    if (emit_modified) _emit_modified();
    return item;
}

void HmiScene::wire(HmiGraphicsObject* item) {
    GraphicsSignals* s = item->signals;
    // The tag lists are brought up to date even while mutations are suspended; only the
    // notification is held back.
    connect(s, &GraphicsSignals::changed, this, [this](HmiGraphicsObject* changed) {
        _refresh_tag_interest(changed);
        _emit_modified();
    });
    connect(s, &GraphicsSignals::geometry_edit_started, this, [this] { begin_geometry_edit(); });
    connect(s, &GraphicsSignals::geometry_edit_finished, this, [this] { end_geometry_edit(); });
    connect(s, &GraphicsSignals::appearance_requested, this, &HmiScene::appearance_requested);
    connect(s, &GraphicsSignals::actions_requested, this, &HmiScene::actions_requested);
    connect(s, &GraphicsSignals::properties_requested, this, &HmiScene::properties_requested);
    connect(s, &GraphicsSignals::dynamics_requested, this, &HmiScene::dynamics_requested);
    connect(s, &GraphicsSignals::save_component_requested, this, [this] { Q_EMIT save_component_requested(); });
}

void HmiScene::begin_geometry_edit() {
    // Edits are counted: if three items each report a start, only the first is announced, and only
    // the third finish ends the edit.
    if (++geometry_edit_depth_ == 1) Q_EMIT geometry_edit_started();
}

void HmiScene::end_geometry_edit() {
    // A finish without a start is ignored, which keeps the depth from going below zero.
    if (geometry_edit_depth_ == 0) return;
    if (--geometry_edit_depth_ == 0) {
        // The order matters: snapping moves the items, the connections are then updated at once
        // for the final positions, and only after that do receivers hear that the edit is over.
        guarded("snap", [this] { snap_selected(); });
        refresh_smart_connections();
        Q_EMIT geometry_edit_finished();
    }
}

std::vector<HmiGraphicsObject*> HmiScene::hmi_items() const {
    std::vector<HmiGraphicsObject*> out;
    // Ascending order runs from the bottom of the stack to the top, and exported rows keep that
    // order. Items with a parent are left out below, so parts of an object are not taken for
    // objects.
    const auto all = items(Qt::AscendingOrder);
    out.reserve(all.size());
    for (QGraphicsItem* item : all)
        if (item->type() == HmiGraphicsObject::Type && !item->parentItem())
            out.push_back(static_cast<HmiGraphicsObject*>(item));
    return out;
}

std::vector<HmiGraphicsObject*> HmiScene::selected_hmi() const {
    std::vector<HmiGraphicsObject*> out;
    for (QGraphicsItem* item : selectedItems())
        if (item->type() == HmiGraphicsObject::Type) out.push_back(static_cast<HmiGraphicsObject*>(item));
    // Qt gives selectedItems in no particular order. Sorting by serial fixes which item is at the
    // front, and align_selected and equalize_selected use that one as their reference.
    std::stable_sort(out.begin(), out.end(), [](HmiGraphicsObject* a, HmiGraphicsObject* b) {
        return a->selection_serial() < b->selection_serial();
    });
    return out;
}

Json HmiScene::objects_to_dicts() const {
    Json out = Json::array();
    for (HmiGraphicsObject* item : synced_items()) out.push_back(item->data.to_dict());
    return out;
}

std::vector<HmiGraphicsObject*> HmiScene::synced_items() const {
    std::vector<HmiGraphicsObject*> items = hmi_items();
    for (HmiGraphicsObject* item : items) {
        HmiObject& record = item->data;
        // In runtime mode position, rotation and opacity are not copied, so whatever changes them
        // on the running item stays out of its record. The z value is copied in both modes.
        if (!runtime_mode) {
            const QPointF p = item->pos();
            // Two decimals are kept, so 12.3456 is stored as 12.35.
            record.set("x", round_decimals(p.x(), 2));
            record.set("y", round_decimals(p.y(), 2));
            record.set("rotation", item->rotation() + 0.0);
            record.set("opacity", item->opacity() + 0.0);
        }
        record.set("z", item->zValue() + 0.0);
        if (!active_screen_id.empty()) record.set("screen_id", active_screen_id);
        const std::string asset = record.visual_asset_id();
        const std::string appearance = record.appearance();
        // An asset id fills in only for a missing or "default" appearance; any other choice stays.
        if (!asset.empty() && (appearance.empty() || appearance == "default")) record.set("appearance", asset);
    }
    return items;
}

namespace {

// Built first, so that a bad row leaves the screen shown as it was.
template <typename Rows>
std::vector<HmiObject> records_of(const Rows& rows) {
    std::vector<HmiObject> records;
    records.reserve(rows.size());
    for (const Json& row : rows) records.push_back(HmiObject::from_dict(row));
    return records;
}

}  // namespace

void HmiScene::load_objects(const Json& rows, const std::string& screen_id, const std::string& screen_name) {
    // Null means an empty screen, whereas any other value that is not a list throws before the
    // current screen is touched.
    if (rows.is_null()) return show_records({}, screen_id, screen_name);
    if (!rows.is_array()) throw TypeError("Los objetos de la pantalla deben ser una lista.");
    show_records(records_of(rows), screen_id, screen_name);
}

void HmiScene::load_objects(const std::vector<Json>& rows, const std::string& screen_id,
                            const std::string& screen_name) {
    show_records(records_of(rows), screen_id, screen_name);
}

void HmiScene::show_records(std::vector<HmiObject> records, const std::string& screen_id,
                            const std::string& screen_name) {
    // Must run while the old items still exist, since they do the releasing themselves.
    release_all_momentary();
    {
        // Lasts to the end of this block, so replacing the whole screen raises no scene_modified.
        auto quiet = suspend_mutations();
        smart_layer->clear();
        clear_screen();
        // Set after the old screen is gone and before the first add, because add_object_with
        // stamps the active id on each record.
        set_active_screen(screen_id, screen_name);
        // Can start empty because the scene has just been cleared; it then catches ids repeated
        // among the rows.
        std::unordered_set<std::string> ids;
        for (HmiObject& record : records) {
            if (!active_screen_id.empty()) record.set("screen_id", active_screen_id);
            add_object_with(std::move(record), false, false, false, &ids);
        }
    }
    clearSelection();
}

void HmiScene::remove_object(HmiGraphicsObject* item) {
    // An item that is null or already off this scene is ignored, so a second call before the
    // deletion does nothing.
    if (!item || item->scene() != this) return;
    item->detach();
    // With the signals cut and the tag entries forgotten, nothing the item still emits can
    // register it again or mark the scene as modified.
    disconnect(item->signals, nullptr, this, nullptr);
    _forget_tag_interest(item);
    removeItem(item);
    // removeItem hands ownership back, so the item must be deleted here. Deferring it matters
    // because the removal may come from one of the item's own signals or events.
    item->deleteLater();
}

void HmiScene::clear_screen() {
    smart_layer->clear();
    // hmi_items returns a separate vector, so removing items does not disturb the loop.
    for (HmiGraphicsObject* item : hmi_items()) remove_object(item);
}

void HmiScene::set_runtime_mode(bool active) {
    runtime_mode = active;
    for (HmiGraphicsObject* item : hmi_items()) item->set_runtime_mode(active);
    clearSelection();
}

void HmiScene::refresh_security() {
    for (HmiGraphicsObject* item : hmi_items()) item->refresh_security();
}

void HmiScene::release_all_momentary() {
    if (!runtime_mode) return;
    for (HmiGraphicsObject* item : hmi_items()) {
        // Each item has its own try block, so one failed release is logged and the rest are still
        // released.
        try {
            item->force_release_momentary();
        } catch (const std::exception& e) {
            named_logger("Graphics").warning(std::string("release_all_momentary: ") + e.what());
        } catch (...) {
            named_logger("Graphics").warning("release_all_momentary: unknown error");
        }
    }
}

// ---- clipboard ------------------------------------------------------------------------------

void HmiScene::copy_selected() {
    // The clipboard holds JSON copies, not items, so later edits or deletion of the originals do
    // not affect it. Copying with nothing selected empties it.
    clipboard_data = Json::array();
    for (HmiGraphicsObject* item : selected_hmi()) clipboard_data.push_back(item->data.to_dict());
    paste_counter = 0;
}

void HmiScene::cut_selected() {
    if (runtime_mode) return;
    copy_selected();
    delete_selected();
}

void HmiScene::delete_selected() {
    if (runtime_mode) return;
    for (HmiGraphicsObject* item : selected_hmi()) remove_object(item);
    _emit_modified();
}

void HmiScene::paste_clipboard() {
    if (runtime_mode || !clipboard_data.is_array() || clipboard_data.empty()) return;
    // Records first: a bad clipboard row changes nothing.
    std::vector<HmiObject> records;
    for (const Json& row : clipboard_data) records.push_back(HmiObject::from_dict(row));
    clearSelection();
    ++paste_counter;
    // Each further paste lands one step further out: the first at 20, the second at 40, until the
    // next copy resets the counter.
    const double offset = PASTE_STEP * paste_counter;
    // Each old group id maps to one new id, so two copies from the same group stay together
    // without joining the group of their originals.
    std::map<std::string, std::string> groups;
    for (const HmiObject& record : records) {
        const std::string group = record.group_id();
        if (!group.empty() && !groups.count(group)) groups[group] = new_group_id();
    }
    // Names and ids are gathered once and extended per copy, so the copies are checked against
    // each other as well as against the scene.
    std::vector<std::string> names;
    std::unordered_set<std::string> ids;
    for (HmiGraphicsObject* item : hmi_items()) {
        names.push_back(item->data.name());
        ids.insert(item->data.object_id());
    }
    for (HmiObject& record : records) {
        record.set("object_id", new_id(record.kind()));
        record.set("screen_id", active_screen_id);
        record.set("name", unique_object_name(names, record.kind(), record.name()));
        names.push_back(record.name());
        record.set("x", record.x() + offset);
        record.set("y", record.y() + offset);
        const std::string group = record.group_id();
        if (!group.empty()) record.set("group_id", groups[group]);
        HmiGraphicsObject* item = add_object_with(std::move(record), false, false, false, &ids);
        // Every copy is added to the selection cleared above, so the pasted set can be moved
        // straight away.
        item->setSelected(true);
    }
    _emit_modified();
}

void HmiScene::duplicate_selected() {
    if (runtime_mode || selected_hmi().empty()) return;
    // Goes through the clipboard, so it replaces what was copied before. The counter restarts too,
    // which puts each duplicate 20 from its source.
    copy_selected();
    paste_clipboard();
}

// ---- selection and groups -------------------------------------------------------------------

void HmiScene::select_all_hmi() {
    if (runtime_mode) return;
    for (HmiGraphicsObject* item : hmi_items()) item->setSelected(true);
}

void HmiScene::select_group(const std::string& group_id) {
    if (runtime_mode || group_id.empty()) return;
    for (HmiGraphicsObject* item : hmi_items())
        if (item->data.group_id() == group_id) item->setSelected(true);
}

void HmiScene::expand_group_selection() {
    std::set<std::string> groups;
    for (HmiGraphicsObject* item : selected_hmi()) {
        const std::string group = item->data.group_id();
        // Ungrouped items are left out; an empty id in the set would select every other ungrouped
        // item below.
        if (!group.empty()) groups.insert(group);
    }
    if (groups.empty()) return;
    for (HmiGraphicsObject* item : hmi_items())
        if (!item->isSelected() && groups.count(item->data.group_id())) item->setSelected(true);
}

void HmiScene::group_selected() {
    const auto selected = selected_hmi();
    if (selected.size() < 2) return;
    const std::string group = new_group_id();
    // An earlier group id is overwritten; members of that group outside the selection keep it.
    for (HmiGraphicsObject* item : selected) item->data.set("group_id", group);
    _emit_modified();
}

void HmiScene::ungroup_selected() {
    const auto selected = selected_hmi();
    if (selected.empty()) return;
    std::set<std::string> groups;
    for (HmiGraphicsObject* item : selected) groups.insert(item->data.group_id());
    // Goes over all items, not just the selected ones, so selecting one member dissolves its whole
    // group.
    for (HmiGraphicsObject* item : hmi_items())
        if (groups.count(item->data.group_id())) item->data.set("group_id", "");
    _emit_modified();
}

// ---- stacking, alignment, sizes -------------------------------------------------------------

void HmiScene::set_order_selected(const std::string& mode) {
    const auto selected = selected_hmi();
    if (selected.empty()) return;
    double top = -std::numeric_limits<double>::infinity();
    double bottom = std::numeric_limits<double>::infinity();
    // The limits are taken over the whole screen before anything moves. With z values 0, 3 and 5,
    // "front" gives 6 to each selected item and "back" gives -1.
    for (HmiGraphicsObject* item : hmi_items()) {
        top = std::max(top, item->zValue());
        bottom = std::min(bottom, item->zValue());
    }
    for (HmiGraphicsObject* item : selected) {
        double z = item->zValue();
        if (mode == "front") z = top + 1.0;
        else if (mode == "back") z = bottom - 1.0;
        else if (mode == "forward") z += 1.0;
        else if (mode == "backward") z -= 1.0;
        item->setZValue(z);
        item->data.set("z", z + 0.0);
    }
    _emit_modified();
}

void HmiScene::align_selected(const std::string& mode) {
    const auto selected = selected_hmi();
    if (selected.size() < 2) return;
    // The front item of the selection stays put and the others move to it. With its left edge at
    // 100, an item whose left edge is at 130 moves by -30.
    const QRectF ref = selected.front()->hmi_scene_rect();
    for (std::size_t i = 1; i < selected.size(); ++i) {
        HmiGraphicsObject* item = selected[i];
        const QRectF r = item->hmi_scene_rect();
        if (mode == "left") move_by(item, ref.left() - r.left(), 0.0);
        else if (mode == "right") move_by(item, ref.right() - r.right(), 0.0);
        else if (mode == "top") move_by(item, 0.0, ref.top() - r.top());
        else if (mode == "bottom") move_by(item, 0.0, ref.bottom() - r.bottom());
        else if (mode == "center_h") move_by(item, ref.center().x() - r.center().x(), 0.0);
        else if (mode == "center_v") move_by(item, 0.0, ref.center().y() - r.center().y());
    }
    _emit_modified();
}

void HmiScene::equalize_selected(const std::string& mode) {
    const auto selected = selected_hmi();
    if (selected.size() < 2) return;
    const double width = selected.front()->data.width();
    const double height = selected.front()->data.height();
    for (std::size_t i = 1; i < selected.size(); ++i) {
        HmiGraphicsObject* item = selected[i];
        // Only the named dimension is taken from the reference item; the other keeps the item's
        // own value.
        if (mode == "width") item->set_size(width, item->data.height());
        else if (mode == "height") item->set_size(item->data.width(), height);
        else if (mode == "size") item->set_size(width, height);
    }
    _emit_modified();
}

void HmiScene::flip_selected(const std::string& axis) {
    const auto selected = selected_hmi();
    if (selected.empty()) return;
    const std::string a = to_lower(axis);
    // Any axis not listed here, whatever its letter case, flips vertically. Flipping the same axis
    // twice restores the item.
    const char* field = (a == "horizontal" || a == "h" || a == "x") ? "flip_horizontal" : "flip_vertical";
    for (HmiGraphicsObject* item : selected) {
        item->data.set(field, !item->data.flag(field));
        item->update();
    }
    _emit_modified();
}

void HmiScene::distribute_selected(const std::string& axis) {
    auto items = selected_hmi();
    // The outer two items mark the ends, so fewer than three leave nothing to place between them.
    if (items.size() < 3) return;
    const bool horizontal = axis == "horizontal";
    auto start = [horizontal](const QRectF& r) { return horizontal ? r.left() : r.top(); };
    auto end = [horizontal](const QRectF& r) { return horizontal ? r.right() : r.bottom(); };
    auto extent = [horizontal](const QRectF& r) { return horizontal ? r.width() : r.height(); };
    std::vector<std::pair<HmiGraphicsObject*, QRectF>> placed;
    for (HmiGraphicsObject* item : items) placed.emplace_back(item, item->hmi_scene_rect());
    // Sorting by left or top edge makes the order in which the items were selected irrelevant,
    // except for ties.
    std::stable_sort(placed.begin(), placed.end(),
                     [&](const auto& a, const auto& b) { return start(a.second) < start(b.second); });
    double total = 0.0;
    for (const auto& [item, rect] : placed) total += extent(rect);
    // For widths 20, 30 and 10 starting at 0, 25 and 90, the span is 100, the free space 40 and
    // the gap 20, so the middle item moves to 40. If the items need more room than the span, the
    // gap is negative and they overlap evenly.
    const double free_space = end(placed.back().second) - start(placed.front().second) - total;
    const double gap = free_space / static_cast<double>(placed.size() - 1);
    double cursor = start(placed.front().second);
    for (const auto& [item, rect] : placed) {
        const double delta = cursor - start(rect);
        if (horizontal) move_by(item, delta, 0.0);
        else move_by(item, 0.0, delta);
        cursor += extent(rect) + gap;
    }
    _emit_modified();
}

// ---- grid and snapping ----------------------------------------------------------------------

void HmiScene::configure_grid(std::optional<bool> enabled, std::optional<bool> snap_grid_on,
                              std::optional<bool> snap_objects_on, std::optional<int> gx, std::optional<int> gy) {
    // An option without a value keeps its current setting, so callers can change one at a time.
    if (enabled) grid_enabled = *enabled;
    if (snap_grid_on) snap_grid = *snap_grid_on;
    if (snap_objects_on) snap_objects = *snap_objects_on;
    // A grid step below 1 is raised to 1.
    if (gx) grid_x = std::max(1, *gx);
    if (gy) grid_y = std::max(1, *gy);
    invalidate(sceneRect(), QGraphicsScene::BackgroundLayer);
    update();
}

void HmiScene::snap_selected() {
    if (runtime_mode) return;
    const auto selected = selected_hmi();
    if (selected.empty()) return;
    // The grid comes first and object lines second, so a close enough edge or centre of another
    // object can pull an item off the grid again.
    if (snap_grid) {
        for (HmiGraphicsObject* item : selected) {
            if (item->data.locked()) continue;
            const QPointF p = item->pos();
            const QPointF snapped(snap_to_step(p.x(), grid_x), snap_to_step(p.y(), grid_y));
            if (snapped != p) item->setPos(snapped);
        }
    }
    if (!snap_objects) return;
    struct Lines {
        double v[3];
        double h[3];
    };
    auto lines_of = [](const QRectF& r) {
        return Lines{{r.left(), r.center().x(), r.right()}, {r.top(), r.center().y(), r.bottom()}};
    };
    std::vector<Lines> others;
    // Only unselected items serve as targets. They do not move here, so their lines can be
    // collected once, and selected items do not snap to each other.
    for (HmiGraphicsObject* item : hmi_items())
        if (!item->isSelected()) others.push_back(lines_of(item->hmi_scene_rect()));
    if (others.empty()) return;
    // The smallest distance within the tolerance; the first one found wins a tie.
    auto best_shift = [&](const double (&own)[3], bool vertical) -> std::optional<double> {
        std::optional<double> best;
        for (double line : own) {
            for (const Lines& other : others) {
                for (double target : vertical ? other.v : other.h) {
                    // The sign gives the direction to move. If an item's lines lie 3 past one
                    // target and 2 short of another, the shifts are -3 and 2, and 2 wins when it
                    // is within the tolerance.
                    const double d = target - line;
                    if (std::fabs(d) > snap_tolerance) continue;
                    if (!best || std::fabs(d) < std::fabs(*best)) best = d;
                }
            }
        }
        return best;
    };
    for (HmiGraphicsObject* item : selected) {
        if (item->data.locked()) continue;
        // Measured after the grid step, so the shifts start from the item's present position. Each
        // axis is decided on its own, and one with no line in reach stays where it is.
        const Lines own = lines_of(item->hmi_scene_rect());
        const auto dx = best_shift(own.v, true);
        const auto dy = best_shift(own.h, false);
        move_by(item, dx.value_or(0.0), dy.value_or(0.0));
    }
}

}  // namespace orva
