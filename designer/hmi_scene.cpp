#include "designer/hmi_scene.h"

#include <algorithm>
#include <set>

#include "core/base/log.h"
#include "designer/hmi_graphics_object.h"
#include "designer/input_provider.h"

namespace orva {

HmiScene::MutationScope::MutationScope(HmiScene& scene) : scene_(&scene) { ++scene.suspension_depth_; }

HmiScene::MutationScope::~MutationScope() {
    if (scene_ && scene_->suspension_depth_ > 0) --scene_->suspension_depth_;
}

HmiScene::HmiScene(TagStore* tag_store, ActionEngine* action_engine, QObject* parent)
    : QGraphicsScene(parent), tags(tag_store), action_engine(action_engine) {
    setSceneRect(0, 0, 1280, 720);
    connect(this, &QGraphicsScene::selectionChanged, this, [this] {
        const auto selected = selected_hmi();
        Q_EMIT selected_object_changed(selected.empty() ? nullptr : selected.front());
    });
}

HmiScene::~HmiScene() {
    // Items still here are deleted by the base destructor; cut their tag connections first.
    disconnect(this, nullptr, this, nullptr);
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
    virtual_keyboard_settings = settings.is_object() ? settings : Json::object();
}

HmiGraphicsObject* HmiScene::add_object(HmiObject data, bool emit_modified, bool select, bool ensure_unique_name) {
    if (!active_screen_id.empty()) data.set("screen_id", active_screen_id);
    const auto items = hmi_items();
    const std::string id = data.object_id();
    const bool taken = std::any_of(items.begin(), items.end(),
                                   [&](HmiGraphicsObject* item) { return item->data.object_id() == id; });
    if (id.empty() || taken) data.set("object_id", new_id(data.kind()));
    if (ensure_unique_name) {
        std::vector<std::string> names;
        for (HmiGraphicsObject* item : items) names.push_back(item->data.name());
        data.set("name", unique_object_name(names, data.kind(), data.name()));
    }
    auto* item = new HmiGraphicsObject(std::move(data), tags, action_engine);
    item->set_runtime_mode(runtime_mode);
    wire(item);
    addItem(item);
    if (!runtime_mode && select) {
        clearSelection();
        item->setSelected(true);
    }
    if (emit_modified) _emit_modified();
    return item;
}

void HmiScene::wire(HmiGraphicsObject* item) {
    GraphicsSignals* s = item->signals;
    connect(s, &GraphicsSignals::changed, this, [this] { _emit_modified(); });
    connect(s, &GraphicsSignals::geometry_edit_started, this, [this] { begin_geometry_edit(); });
    connect(s, &GraphicsSignals::geometry_edit_finished, this, [this] { end_geometry_edit(); });
    connect(s, &GraphicsSignals::appearance_requested, this, &HmiScene::appearance_requested);
    connect(s, &GraphicsSignals::actions_requested, this, &HmiScene::actions_requested);
    connect(s, &GraphicsSignals::properties_requested, this, &HmiScene::properties_requested);
    connect(s, &GraphicsSignals::dynamics_requested, this, &HmiScene::dynamics_requested);
    connect(s, &GraphicsSignals::save_component_requested, this, [this] { Q_EMIT save_component_requested(); });
}

void HmiScene::begin_geometry_edit() {
    if (++geometry_edit_depth_ == 1) Q_EMIT geometry_edit_started();
}

void HmiScene::end_geometry_edit() {
    if (geometry_edit_depth_ == 0) return;
    if (--geometry_edit_depth_ == 0) {
        snap_selected();
        Q_EMIT geometry_edit_finished();
    }
}

std::vector<HmiGraphicsObject*> HmiScene::hmi_items() const {
    std::vector<HmiGraphicsObject*> out;
    const auto all = items(Qt::AscendingOrder);
    for (QGraphicsItem* item : all)
        if (item->type() == HmiGraphicsObject::Type && !item->parentItem())
            out.push_back(static_cast<HmiGraphicsObject*>(item));
    return out;
}

std::vector<HmiGraphicsObject*> HmiScene::selected_hmi() const {
    std::vector<HmiGraphicsObject*> out;
    for (QGraphicsItem* item : selectedItems())
        if (item->type() == HmiGraphicsObject::Type) out.push_back(static_cast<HmiGraphicsObject*>(item));
    std::stable_sort(out.begin(), out.end(), [](HmiGraphicsObject* a, HmiGraphicsObject* b) {
        return a->selection_serial() < b->selection_serial();
    });
    return out;
}

void HmiScene::remove_object(HmiGraphicsObject* item) {
    if (!item || item->scene() != this) return;
    item->detach();
    disconnect(item->signals, nullptr, this, nullptr);
    removeItem(item);
    item->deleteLater();
}

void HmiScene::clear_screen() {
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
        try {
            item->force_release_momentary();
        } catch (const std::exception& e) {
            named_logger("Graphics").warning(std::string("release_all_momentary: ") + e.what());
        }
    }
}

void HmiScene::select_group(const std::string& group_id) {
    if (runtime_mode || group_id.empty()) return;
    for (HmiGraphicsObject* item : hmi_items())
        if (item->data.group_id() == group_id) item->setSelected(true);
}

void HmiScene::delete_selected() {
    if (runtime_mode) return;
    for (HmiGraphicsObject* item : selected_hmi()) remove_object(item);
    _emit_modified();
}

// The editing commands below act on the selection; they are filled in with the scene's
// clipboard, grouping, stacking, alignment and snapping rules.
void HmiScene::copy_selected() {}
void HmiScene::cut_selected() {}
void HmiScene::paste_clipboard() {}
void HmiScene::duplicate_selected() {}
void HmiScene::select_all_hmi() {}
void HmiScene::group_selected() {}
void HmiScene::ungroup_selected() {}
void HmiScene::expand_group_selection() {}
void HmiScene::set_order_selected(const std::string&) {}
void HmiScene::align_selected(const std::string&) {}
void HmiScene::equalize_selected(const std::string&) {}
void HmiScene::flip_selected(const std::string&) {}
void HmiScene::distribute_selected(const std::string&) {}
void HmiScene::snap_selected() {}

}  // namespace orva
