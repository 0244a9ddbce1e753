// The canvas of one screen: one HmiGraphicsObject per object record of the screen shown,
// the scene's mode (edit or runtime), the active screen, the on-screen keyboard settings that
// input objects hand on, the grid settings and the editing commands of the studio.
//
// Items are never deleted synchronously: an item's own press, menu or action handler may be
// what removes it (a screen change, a logout, "Eliminar"), so removal takes the item out of
// the scene, cuts its tag connection, stops its timers and deletes it later. Use clear_screen()
// (never QGraphicsScene::clear(), which HmiScene hides) to empty the scene.
#pragma once
#include <QGraphicsScene>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/hmi_object.h"

namespace orva {

class ActionEngine;
class HmiGraphicsObject;
class InputProvider;
class TagStore;

class HmiScene : public QGraphicsScene {
    Q_OBJECT
public:
    HmiScene(TagStore* tag_store, ActionEngine* action_engine, QObject* parent = nullptr);
    ~HmiScene() override;

    TagStore* tags = nullptr;
    ActionEngine* action_engine = nullptr;
    bool runtime_mode = false;
    Json clipboard_data = Json::array();
    int paste_counter = 0;
    std::string active_screen_id;
    std::string active_screen_name;
    Json virtual_keyboard_settings = Json::object();
    // Where input objects get operator entries; null: the keyboard and Qt's dialogs.
    std::shared_ptr<InputProvider> input_provider;
    bool grid_enabled = true;
    bool snap_grid = true;
    bool snap_objects = true;
    int grid_x = 20;
    int grid_y = 20;
    double snap_tolerance = 7.0;

    // ---- modification notices -------------------------------------------------------------
    class MutationScope {
    public:
        explicit MutationScope(HmiScene& scene);
        ~MutationScope();
        MutationScope(const MutationScope&) = delete;
        MutationScope& operator=(const MutationScope&) = delete;
    private:
        QPointer<HmiScene> scene_;
    };
    // While a scope lives (scopes nest) the scene emits no scene_modified.
    MutationScope suspend_mutations() { return MutationScope(*this); }
    bool mutations_suspended() const { return suspension_depth_ > 0; }
    void _emit_modified();

    // ---- screen and settings ---------------------------------------------------------------
    void set_active_screen(const std::string& screen_id = {}, const std::string& screen_name = {});
    void set_virtual_keyboard_settings(const Json& settings);

    // ---- items -----------------------------------------------------------------------------
    HmiGraphicsObject* add_object(HmiObject data, bool emit_modified = true, bool select = true,
                                  bool ensure_unique_name = true);
    // The graphics items from the bottom of the stacking order to the top.
    std::vector<HmiGraphicsObject*> hmi_items() const;
    // The selected graphics items in the order they were selected.
    std::vector<HmiGraphicsObject*> selected_hmi() const;
    // Takes the item out of the scene now and deletes it later (see the header comment).
    void remove_object(HmiGraphicsObject* item);
    // Removes every item (deferred) and the smart connection drawings.
    void clear_screen();
    // Hides QGraphicsScene::clear, which would delete items synchronously.
    void clear() { clear_screen(); }

    void set_runtime_mode(bool active);
    void refresh_security();
    void release_all_momentary();

    // ---- editing commands ------------------------------------------------------------------
    void delete_selected();
    void copy_selected();
    void cut_selected();
    void paste_clipboard();
    void duplicate_selected();
    void select_all_hmi();
    void select_group(const std::string& group_id);
    void group_selected();
    void ungroup_selected();
    void expand_group_selection();
    void set_order_selected(const std::string& mode);
    void align_selected(const std::string& mode);
    void equalize_selected(const std::string& mode);
    void flip_selected(const std::string& axis);
    void distribute_selected(const std::string& axis);
    void snap_selected();

    int geometry_edit_depth() const { return geometry_edit_depth_; }

Q_SIGNALS:
    void selected_object_changed(orva::HmiGraphicsObject* item);
    void scene_modified();
    void geometry_edit_started();
    void geometry_edit_finished();
    void appearance_requested(orva::HmiGraphicsObject* item);
    void actions_requested(orva::HmiGraphicsObject* item);
    void properties_requested(orva::HmiGraphicsObject* item);
    void dynamics_requested(orva::HmiGraphicsObject* item);
    void save_component_requested();

private:
    void wire(HmiGraphicsObject* item);
    void begin_geometry_edit();
    void end_geometry_edit();

    int suspension_depth_ = 0;
    int geometry_edit_depth_ = 0;
};

}  // namespace orva
