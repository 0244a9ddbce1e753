// The canvas of one screen: one HmiGraphicsObject per object record of the screen shown,
// the scene's mode (edit or runtime), the active screen, the on-screen keyboard settings that
// input objects hand on, the grid settings, the editing commands of the studio and the smart
// connection drawings.
//
// Tag changes reach the items through one connection of the scene to the tag table and a map
// from tag name to the items interested in it (own tag, text values of the bindings, tags of
// the dynamics); an item outside an HmiScene keeps its own connection.
//
// Items are never deleted synchronously: an item's own press, menu or action handler may be
// what removes it (a screen change, a logout, "Eliminar"), so removal takes the item out of
// the scene, cuts its tag connection, stops its timers and deletes it later. Use clear_screen()
// (never the toolkit's own clearing, which HmiScene hides) to empty the scene.
#pragma once
#include <QGraphicsScene>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/base/json.h"
#include "core/hmi_object.h"

namespace orva {

class ActionEngine;
class HmiGraphicsObject;
class InputProvider;
class SmartConnectionLayer;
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
    // The smart connection drawings; a child of the scene.
    SmartConnectionLayer* smart_layer = nullptr;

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
    // Draws the rows of that screen (an empty name: of every screen); see SmartConnectionLayer.
    void set_smart_connections(const Json& rows, const std::string& screen_name = {});

    // ---- items -----------------------------------------------------------------------------
    HmiGraphicsObject* add_object(HmiObject data, bool emit_modified = true, bool select = true,
                                  bool ensure_unique_name = true);
    // The object records from the bottom of the stacking order to the top. In runtime mode x,
    // y, rotation and opacity come from the records, never from what dynamics made of them.
    Json objects_to_dicts() const;
    // The items from the bottom of the stacking order to the top, each record first brought
    // up to date as objects_to_dicts does (no copies).
    std::vector<HmiGraphicsObject*> synced_items() const;
    // Shows a screen: releases held momentary bits, drops every item and the smart connection
    // drawings, and builds one item per row (unknown keys dropped, names kept, an empty or
    // repeated id made fresh), all without scene_modified; nothing is selected afterwards.
    // A row that cannot be built raises before anything was dropped.
    void load_objects(const Json& rows, const std::string& screen_id = {}, const std::string& screen_name = {});
    // The same from a screen's stored rows, without copying them into one list first.
    void load_objects(const std::vector<Json>& rows, const std::string& screen_id = {},
                      const std::string& screen_name = {});
    // The graphics items from the bottom of the stacking order to the top.
    std::vector<HmiGraphicsObject*> hmi_items() const;
    // The selected graphics items in the order they were selected.
    std::vector<HmiGraphicsObject*> selected_hmi() const;
    // Takes the item out of the scene now and deletes it later (see the header comment).
    void remove_object(HmiGraphicsObject* item);
    // Removes every item (deferred) and the smart connection drawings.
    void clear_screen();
    // Hides the toolkit's clear(), which would delete items synchronously.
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
    // Each given value replaces its field (steps at least 1); then repaints.
    void configure_grid(std::optional<bool> enabled = {}, std::optional<bool> snap_grid = {},
                        std::optional<bool> snap_objects = {}, std::optional<int> gx = {},
                        std::optional<int> gy = {});
    void snap_selected();

    int geometry_edit_depth() const { return geometry_edit_depth_; }

    // ---- smart connection refresh ----------------------------------------------------------
    // Refreshes the drawings now (errors are logged and ignored).
    void refresh_smart_connections();
    // Asks for one refresh at the next event-loop turn (many notices, one refresh).
    void schedule_smart_refresh();

    // ---- tag change dispatch -----------------------------------------------------------------
    // Re-reads the item's tag interest (the item calls it after configure_dynamics).
    void _refresh_tag_interest(HmiGraphicsObject* item);
    void _forget_tag_interest(const HmiGraphicsObject* item);
    // The items listening to the tag (for tests and benchmarks).
    int tag_listener_count(const QString& tag) const;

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
    // Drops the shown items and shows one per record (load_objects after its rows were built).
    void show_records(std::vector<HmiObject> records, const std::string& screen_id, const std::string& screen_name);
    HmiGraphicsObject* add_object_with(HmiObject data, bool emit_modified, bool select, bool ensure_unique_name,
                                       std::unordered_set<std::string>* ids_in_use);
    void _dispatch_tag_change(const QString& name, const Json& value);
    void wire(HmiGraphicsObject* item);
    void begin_geometry_edit();
    void end_geometry_edit();

    int suspension_depth_ = 0;
    int geometry_edit_depth_ = 0;
    bool smart_refresh_pending_ = false;
    QHash<QString, QVector<QPointer<HmiGraphicsObject>>> tag_listeners_;
    QHash<const HmiGraphicsObject*, QStringList> tag_interest_;
};

}  // namespace orva
