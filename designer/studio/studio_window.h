// The studio's main window: the tag table, the open project, communication, data services
// and engines, the screen canvas with its screen tabs, the eight docks, the ribbon, the
// menus and the status bar; screen tabs and screen commands (studio_screens.cpp) and the
// per-screen undo (studio_undo.cpp). Menus and ribbon are filled in studio_menus.cpp.
#pragma once
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <cstdint>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compiler/diagnostic.h"
#include "core/base/json.h"
#include "core/undo_stack.h"
#include "designer/panels/panel_seams.h"

class QLabel;
class QMenu;
class QProcess;
class QSlider;
class QTabBar;
class QToolButton;

namespace orva {

class ActionEngine;
class ActiveAlarmPanel;
class AutoHideDock;
class CalculatedTagEngine;
class CommunicationManager;
class CommunicationPanel;
class CompilerPanel;
class DockManager;
class HmiGraphicsObject;
class HmiObject;
class HmiProject;
class HmiScene;
class HmiView;
class LibraryPanel;
class Logger;
class MacroEngine;
class PropertiesPanel;
class SimulatorPanel;
class PopupController;
class ProjectTreePanel;
class RecipeEngine;
class RecoveryManager;
class RibbonBar;
struct Screen;
class Stage4Services;
class TagManagerPanel;
class TagStore;

class StudioWindow : public QMainWindow, public DynamicsEditorHost {
    Q_OBJECT
public:
    StudioWindow();
    ~StudioWindow() override;

    // ---- models and engines --------------------------------------------------------------
    std::vector<std::string> loaded_plugins;
    TagStore* tags = nullptr;
    HmiProject* project = nullptr;
    CommunicationManager* comm = nullptr;
    Stage4Services* stage4 = nullptr;
    std::unique_ptr<ActionEngine> action_engine;
    RecipeEngine* recipe_engine = nullptr;
    CalculatedTagEngine* calculated_engine = nullptr;
    MacroEngine* macro_engine = nullptr;
    std::unique_ptr<PopupController> popup_controller;

    // ---- canvas and panels ---------------------------------------------------------------
    HmiScene* scene = nullptr;
    HmiView* view = nullptr;
    QWidget* editor_host = nullptr;
    QTabBar* screen_tabs = nullptr;
    LibraryPanel* library = nullptr;
    ProjectTreePanel* project_tree = nullptr;
    PropertiesPanel* properties = nullptr;
    TagManagerPanel* tag_manager = nullptr;
    SimulatorPanel* simulator = nullptr;
    CommunicationPanel* communication_panel = nullptr;
    ActiveAlarmPanel* alarm_panel = nullptr;
    CompilerPanel* compiler_panel = nullptr;

    // ---- workspace -------------------------------------------------------------------------
    DockManager* dock_manager = nullptr;
    AutoHideDock* project_dock = nullptr;
    AutoHideDock* library_dock = nullptr;
    AutoHideDock* properties_dock = nullptr;
    AutoHideDock* tag_dock = nullptr;
    AutoHideDock* sim_dock = nullptr;
    AutoHideDock* comm_dock = nullptr;
    AutoHideDock* alarm_dock = nullptr;
    AutoHideDock* compiler_dock = nullptr;
    RibbonBar* ribbon = nullptr;
    QMenu* panel_menu = nullptr;
    // Ribbon buttons other commands change later.
    QToolButton* align_ribbon_btn = nullptr;
    QToolButton* same_size_ribbon_btn = nullptr;
    QToolButton* flip_ribbon_btn = nullptr;
    QToolButton* zoom_ribbon_btn = nullptr;
    QToolButton* compile_action = nullptr;
    QToolButton* offline_sim_btn = nullptr;
    QToolButton* test_btn = nullptr;
    QToolButton* online_sim_btn = nullptr;
    QToolButton* online_btn = nullptr;
    QToolButton* ribbon_faceplates_btn = nullptr;
    QToolButton* ribbon_calc_btn = nullptr;
    QToolButton* ribbon_macro_btn = nullptr;
    QToolButton* ribbon_pipe_btn = nullptr;
    QToolButton* ribbon_popup_btn = nullptr;

    // ---- status bar ------------------------------------------------------------------------
    QToolButton* zoom_minus_btn = nullptr;
    QSlider* zoom_slider = nullptr;
    QToolButton* zoom_plus_btn = nullptr;
    QLabel* zoom_value_label = nullptr;
    QLabel* mode_label = nullptr;
    QLabel* compile_label = nullptr;
    QLabel* comm_label = nullptr;
    QLabel* autosave_label = nullptr;

    QTimer autosave_debounce;
    QTimer autosave_periodic;

    // ---- recovery (studio_recovery.cpp) -----------------------------------------------------
    std::unique_ptr<RecoveryManager> recovery;
    // This window wrote or restored the current recovery files.
    bool _recovery_session_owned = false;
    // (pid, saved_at) of every record this window wrote or restored: only those are deleted
    // by a save, a clean close or "No guardar".
    std::set<std::pair<std::int64_t, std::string>> _recovery_records;
    QString _write_recovery_snapshot(bool force = false);
    void _periodic_recovery_snapshot();
    void _reset_autosave_indicator();
    void save_recovery_now();
    bool recover_latest_project(bool interactive = true);
    void open_recovery_folder();
    void clear_recovery_files();
    // Deletes the recovery files this window owns (see _recovery_records); clears the flag.
    void _delete_owned_recovery();
    // SIGTERM, SIGINT and SIGHUP end the studio: a forced recovery write when dirty, then the
    // shutdown steps without prompts (the recovery files stay). Once per process.
    void install_stop_handlers();
    void _stop_requested();
    // Set by the stop by signal: the close runs its shutdown steps without prompts.
    bool _close_without_prompt = false;

    // ---- editing state ---------------------------------------------------------------------
    std::string current_screen = "Principal";
    bool dirty = false;
    bool test_mode = false;
    std::string simulation_mode;
    std::map<std::string, std::unique_ptr<UndoStack>> _undo_stacks;
    UndoStack* undo_stack = nullptr;
    bool _checkpoint_suspended = false;
    int _screen_load_depth = 0;
    bool _tab_switch_guard = false;
    bool _clean_shutdown = false;
    bool _focus_workspace = false;

    // Every menu entry, ribbon button and key runs here: errors become a critical box titled
    // `name`, the run is logged, then command_ran(name) is emitted.
    void run_command(const QString& name, const std::function<void()>& fn);
    // A command whose handler is not built yet: logged and announced in the status bar.
    void not_built_yet(const QString& name);

    // ---- small commands (studio_menus.cpp) --------------------------------------------------
    void open_project();
    void import_gallery_images_massive();
    void open_project_folder();
    void open_help_center();
    // A text field or item view outside the canvas has the focus (editing keys are its own).
    bool _dock_field_has_focus() const;

    // ---- project (studio_lifecycle.cpp) ----------------------------------------------------
    bool new_project();
    bool open_project_path(const QString& path);
    bool save_project(bool save_as = false);
    bool _save_with_result(bool save_as = false);
    bool _confirm_replace_project();
    void _reset_blank_project();
    bool _save_before_simulation();
    std::vector<QString> _recent_projects() const;
    void _remember_project(const QString& path);
    void show_welcome_center(bool force = false);
    // The views after the project was replaced: tabs, tree, `current_screen` loaded, tag
    // grid, communication panel, data engines.
    void _show_replaced_project();
    bool offer_startup_recovery();
    // Before the project is replaced: the running simulation and the studio's communication.
    void _stop_simulation_and_online();
    void _stage4_reconfigure();

    // ---- workspace (studio_workspace.cpp) ---------------------------------------------------
    void _restore_workspace_state();
    void _save_workspace_state();
    void toggle_focus_workspace();
    void zoom_in();
    void zoom_out();
    void zoom_100();
    void fit_current_screen();
    void _set_zoom_from_slider(int value);
    void _sync_zoom_controls(double percent);
    void open_workspace_settings();
    void show_tag_manager();
    bool _focus_ribbon_collapsed = false;
    bool _focus_ribbon_remembered = false;
    bool _zoom_syncing = false;

    // ---- engine configuration (studio_engines.cpp) -----------------------------------------
    void _stage5_reconfigure();
    void open_security_manager();
    void _security_config_changed();
    void open_recipe_manager();
    void _recipe_config_changed();
    void open_alarm_manager();
    void _alarm_config_changed();
    void show_active_alarms();
    void open_alarm_history();
    void open_historian_manager();
    void _historian_config_changed();
    void open_historical_trends();
    void open_data_records();
    void open_audit_trail();
    void open_export_profiles();
    void open_data_connectors();
    void _data_io_config_changed();
    // The destination of an export that asks the user: "Excel (*.xlsx)" for an XLSX profile.
    // Empty while its chooser is already open (no nested chooser).
    QString _select_export_path(const Json& profile, const QString& proposed);
    bool _export_chooser_open = false;
    // Scales the normal screens' contents to the new display size; false when unchanged.
    bool _apply_project_target_size(const Json& width, const Json& height);
    void open_project_resolution();
    void open_runtime_settings(bool focus_resolution = false);

    // ---- dynamics and automation (studio_automation.cpp) -----------------------------------
    // The records of `items` with x and y relative to their common top-left corner (the
    // smallest left and top of their object rectangles); without the faceplate marking when
    // `drop_faceplate`.
    Json _selection_rows(const std::vector<HmiGraphicsObject*>& items, bool drop_faceplate = false) const;
    HmiGraphicsObject* _selected_dynamic_object();
    void open_dynamics_selected(const QString& section = QStringLiteral("general"));
    void open_dynamics_for_object(HmiGraphicsObject* item, const QString& section) override;
    void _stage6_reconfigure();
    void open_calculated_tags();
    void open_macro_manager();
    void create_faceplate_from_selection();
    void open_faceplate_manager();
    void insert_faceplate(const std::string& faceplate_id);
    bool update_faceplate_from_selection(const std::string& faceplate_id);
    bool rebuild_selected_faceplate_instance();
    void delete_faceplate(const std::string& faceplate_id);
    bool add_smart_connection_from_selection();
    void delete_smart_connection(const std::string& connection_id);
    void refresh_smart_connections();
    void open_smart_connections();
    void open_scheduler();
    void open_function_keys();
    void open_popup_settings();

    // ---- editing commands (studio_editing.cpp) ----------------------------------------------
    // The format of the last object copied with copy_selected_format (null until then).
    Json _format_painter_payload;
    void open_grid_settings();
    void save_selection_as_component();
    void open_component_gallery();
    void open_selected_appearance();
    void open_appearance_for_object(HmiGraphicsObject* item);
    void open_actions_for_object(HmiGraphicsObject* item);
    void focus_text_properties();
    void copy_selected_format();
    void apply_copied_format();
    void change_selected_line_color();
    void focus_properties_for_object(HmiGraphicsObject* item);

    // ---- exports (studio_exports.cpp) ------------------------------------------------------
    // Stores the edited screen and saves the project (asking for a file when it has none);
    // the saved document's path, or nullopt when cancelled or failed (box shown).
    // The export centre; the card chosen runs its export.
    void open_export_center();
    std::optional<QString> _prepare_project_export();
    void export_project_backup();
    void export_tags_definition_csv();
    void export_project_json();

    // ---- screens (studio_screens.cpp) -----------------------------------------------------
    int _find_screen_tab(const std::string& name) const;
    int _ensure_screen_tab(const std::string& name);
    void _activate_screen_tab(const std::string& name);
    void _screen_tab_changed(int index);
    void _close_screen_tab(int index);
    void _screen_tab_double_clicked(int index);
    void _reset_screen_tabs();
    void _rename_screen_tab(const std::string& old_name, const std::string& new_name);
    void _remove_screen_tab(const std::string& name);
    bool save_current_screen();
    bool load_screen(const std::string& name);
    bool _loading_screen() const { return _screen_load_depth > 0; }
    void change_screen(const std::string& name);
    void _hold_screen_origin(bool hold);
    void add_screen();
    void add_popup_screen();
    void rename_screen(const std::string& old_name);
    void remove_screen(const std::string& name);
    void insert_object_interactive(const HmiObject& object);
    void _drawing_tool_status(const QString& kind);
    void add_object(const HmiObject& object);
    void mark_dirty();
    void update_title();

    // ---- undo (studio_undo.cpp) -----------------------------------------------------------
    void _activate_undo_stack(const std::string& name, bool initialize = false);
    Json current_snapshot();
    void checkpoint();
    void reset_undo_history();
    void restore_snapshot(const Json& snapshot);
    void undo();
    void redo();
    void begin_geometry_edit();
    void end_geometry_edit();

    // ---- compile, publish, Online, communication dialogs (studio_engineering.cpp) -----------
    QString _compile_output_dir() const;
    // The result, or nullopt when the compile raised or its reports could not be written
    // (a critical box "Compilar" was shown; panel, lamp and status bar are unchanged): the
    // callers treat nullopt as blocked.
    std::optional<CompileResult> compile_project(bool checked = false, bool show_message = true);
    void publish_runtime_package();
    void prepare_runtime_deployment();
    void toggle_online();
    void start_online();
    void stop_online();
    void _online_state_changed(bool running);
    void open_device_manager();
    void open_tag_browser();
    void open_s7_active_scanner();
    void open_kepware_native_explorer();
    void open_diagnostics();
    void _communication_configuration_changed();
    // The screen properties dialog on the current screen (screen_properties_dialog.h).
    void open_screen_properties();

    // ---- simulation (studio_simulation.cpp) ---------------------------------------------------
    QProcess* simulator_process = nullptr;
    QString simulator_snapshot;
    void toggle_offline_simulation();
    void toggle_online_simulation();
    void toggle_test();
    void _toggle_simulation(const std::string& mode);
    void start_simulation(const std::string& mode = "offline");
    void stop_simulation();
    QString _simulation_snapshot_path() const;
    void _simulation_finished(int exit_code, int exit_status);
    void _simulation_error(int error);
    void _reset_simulation_ui();

    // ---- lamps -----------------------------------------------------------------------------
    static void set_lamp(QLabel* lamp, const QString& text, const QString& color, int weight = 700);

Q_SIGNALS:
    void command_ran(const QString& name);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _write_scene_rows(Screen& screen);
    Json _stored_snapshot() const;
    void _checkpoint_stored();
    void _make_panels();
    void _make_docks();
    void _make_menu();
    void _make_toolbar();
    void _apply_visual_depth();
    void _build_panel_menu();
    void _make_status();
    void _wire();
    void _shutdown();
    AutoHideDock* _dock(const QString& key, const QString& title, QWidget* panel, Qt::DockWidgetArea area,
                        int minimum, const QString& first_run);

    Logger* logger_ = nullptr;
    bool shut_down_ = false;
    // A stop the studio asked for: the child's crash report after the kill is not an error.
    bool simulation_stopping_ = false;
};

}  // namespace orva
