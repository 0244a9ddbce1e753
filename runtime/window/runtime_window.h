// The operator's main window of the runtime process: it owns the tag table, the project,
// the embedded communication manager, the alarm mirror, the action engine, the scene and
// view, and rebuilds the data engines and project engines on every load of a package (or,
// where allowed, a project document). Its engineering toolbar, docks, status bar and menu
// bar exist but stay hidden.
#pragma once
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/engine_refs.h"
#include "runtime/link/remote_comm_client.h"
#include "runtime/window/dialog_factory.h"
#include "stage7/package_integrity.h"

class QAction;
class QDockWidget;
class QLabel;
class QPushButton;
class QToolBar;

namespace orva::platform {
class Launcher;
}

namespace orva {

class ActionEngine;
class ActiveAlarmPanel;
class AuditTrailEngine;
class CalculatedTagEngine;
class CommunicationManager;
class CommunicationPanel;
class ExportManager;
class FunctionKeyEngine;
class HmiProject;
class HmiScene;
class HmiView;
class IntegrationManager;
class Logger;
class MacroEngine;
class PopupController;
class RecipeEngine;
class RemoteAlarmMirror;
struct RuntimeHeartbeat;
class SchedulerEngine;
class SecurityEngine;
class Stage4Services;
class Stage4Storage;
class TagStore;

class RuntimeWindow : public QMainWindow {
    Q_OBJECT
public:
    // Answers the package file the operator chose, or empty text when cancelled.
    using PackageChooser = std::function<QString(QWidget* parent)>;

    static constexpr int TICK_MS = 1000;

    RuntimeWindow(const std::optional<std::string>& project_path = std::nullopt, const Json& deployment = nullptr,
                  bool force_windowed = false, const std::optional<std::string>& force_comm_mode = std::nullopt,
                  QWidget* parent = nullptr);
    ~RuntimeWindow() override;

    // The package install dialog: installs the chosen file through the installed-program
    // store and loads it here; true when a package was installed.
    bool open_project();
    // Loads a package (or a ".ruzi" where allowed) and rebuilds the engines; false, with
    // the previous project and engines kept, when the file cannot be opened or loaded.
    bool load_project(const std::string& path);
    // Shows a screen of the project; `force` skips the view right.
    bool change_screen(const std::string& name, bool force = false);

    // ---- communication modes (runtime_window_comm.cpp) ----
    // Starts the configured mode ("embedded", or "service" for a deployment-managed
    // window); `system` marks the window's own requests, an operator's needs RUNTIME_CONTROL.
    void start_communications(bool system = false);
    // Stops every mode; an operator's request (`system` false) needs RUNTIME_CONTROL.
    void stop_communications(bool system = true);
    void _start_embedded();
    void _start_remote();
    void _stop_remote();
    void _embedded_state(bool running);
    void _remote_state(bool connected, const QString& message);
    // The deployment record's service token, else the default deployment record's.
    std::string service_token() const;
    // The link client of service mode; none outside it.
    std::unique_ptr<RemoteCommClient> remote_comm;
    QMetaObject::Connection embedded_state_connection_;

    void _apply_runtime_presentation();
    void _fit_screen();
    void _runtime_tick();

    // ---- screens, session and operator commands ----------------------------------------
    // True when no login is needed or one succeeded; a refused login without guest viewing
    // leaves the view blank with "SIN SESIÓN".
    bool ensure_login();
    void open_login();
    void logout_user();
    void open_change_password();
    void open_runtime_security_manager();
    void open_recipes();
    void show_alarms();
    void open_alarm_history();
    void open_historical_trends();
    void open_data_records();
    void open_diagnostics();
    // The export path selector: chosen path, or empty text when cancelled.
    QString _select_export_path(const Json& profile, const QString& suggested);
    void _security_session_changed();
    void _permission_denied(const QString& permission, const QString& context);
    void _force_password_change(const QString& username);
    void _security_logout_event(const QString& reason);
    std::string _first_accessible_screen();
    // The window's export path selector as the tag table and export managers take it.
    ExportPathSelector export_path_selector();
    // After a load: the security and recipe engines' signals to the handlers above, the
    // export path selector to the tag table and the window's export manager.
    void connect_session_signals();
    // The dialogs the commands open (the real ones unless a test installs others).
    void set_dialog_factory(std::unique_ptr<DialogFactory> factory);
    DialogFactory& dialog_factory() { return *dialog_factory_; }
    // False when no screen is drawn (cleared for a refused login or no accessible screen).
    bool screen_shown() const { return screen_shown_; }

    void set_package_chooser(PackageChooser chooser) { package_chooser_ = std::move(chooser); }

    Logger* logger = nullptr;
    std::unique_ptr<TagStore> tags;
    std::unique_ptr<HmiProject> project;
    std::unique_ptr<CommunicationManager> embedded_comm;
    std::unique_ptr<RemoteAlarmMirror> alarm_mirror;
    std::unique_ptr<ActionEngine> action_engine;
    std::unique_ptr<HmiScene> scene;
    HmiView* view = nullptr;
    QWidget* runtime_host = nullptr;
    // Above the view, shown while service mode has no link: LINK_DOWN_TEXT.
    QLabel* link_banner = nullptr;
    static constexpr const char* LINK_DOWN_TEXT = "Sin comunicación con el servicio";
    // Centred on the view while no screen is drawn for lack of a session or of access: the
    // reason and a button that opens the login.
    QWidget* login_panel = nullptr;
    QLabel* login_panel_label = nullptr;
    QPushButton* login_panel_button = nullptr;

    std::string active_comm_mode;
    QPointer<Stage4Services> stage4;
    QPointer<Stage4Storage> stage4_storage;
    QPointer<AuditTrailEngine> remote_audit_engine;
    QPointer<ExportManager> remote_export_manager;
    QPointer<IntegrationManager> remote_integration_manager;
    QPointer<SecurityEngine> security;
    QPointer<RecipeEngine> recipe_engine;
    QPointer<CalculatedTagEngine> calculated_engine;
    QPointer<MacroEngine> macro_engine;
    QPointer<PopupController> popup_controller;
    QPointer<SchedulerEngine> scheduler_engine;
    QPointer<FunctionKeyEngine> function_key_engine;

    Json package_manifest = Json::object();
    std::string active_package_path;
    PackageIntegrityConfig integrity_config;
    std::string current_screen;
    bool force_windowed = false;
    std::optional<std::string> force_comm_mode;
    Json deployment = Json::object();
    bool deployment_managed = false;
    Json settings;
    bool _closing = false;
    bool _update_restart_in_progress = false;

    QToolBar* toolbar = nullptr;
    QAction* open_project_btn = nullptr;
    QAction* online_btn = nullptr;
    QAction* stop_btn = nullptr;
    QAction* diag_btn = nullptr;
    QAction* alarms_btn = nullptr;
    QAction* trend_btn = nullptr;
    QAction* recipe_btn = nullptr;
    QAction* user_btn = nullptr;
    QAction* password_btn = nullptr;
    QAction* manage_users_btn = nullptr;
    QAction* logout_btn = nullptr;
    QLabel* screen_label = nullptr;
    QDockWidget* comm_dock = nullptr;
    QDockWidget* alarm_dock = nullptr;
    CommunicationPanel* communication_panel = nullptr;
    ActiveAlarmPanel* alarm_panel = nullptr;
    QTimer heartbeat_timer;

    // ---- presentation, kiosk, restart and orderly stop (runtime_window_presentation.cpp) ----
    // Maintenance staff only ("ORVA_RUNTIME_MAINTENANCE_UI" exactly "1" at the key press).
    void toggle_engineering_ui();
    void _escape_pressed();
    // Stops communication, marks the window closing and hands over: supervised
    // ("ORVA_SUPERVISED" "1") the loop ends with RESTART_EXIT_CODE for the supervisor;
    // otherwise a detached copy of the program starts with `relaunch_arguments` and the
    // loop ends with 0.
    void _restart_after_project_update();
    // SIGTERM and SIGINT (Windows: the event "Local\ORVA_HMI_Runtime_Stop_<pid>") close the
    // window in order and end the loop with 0. Once per process, by the start-up;
    // prepare_stop_signals, before the window is built, keeps a signal that arrives while
    // the project loads for the window to act on.
    static void prepare_stop_signals();
    void install_stop_handlers();
    // What the relaunch passes on (set by the start-up from its command line).
    std::vector<std::string> relaunch_arguments;
    // The code the loop is to end with, once a restart or stop asked for one.
    std::optional<int> exit_code;
    // Process-level effects, replaced by tests: the detached start (none: the platform's),
    // the end of the loop (none: close the window, then end the loop with the code) and the
    // heartbeat write (none: write_runtime_heartbeat).
    platform::Launcher* launcher = nullptr;
    std::function<void(int code)> quit_application;
    std::function<void(const RuntimeHeartbeat&)> heartbeat_writer;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The view's viewport: every resize (window, toolbar, dock, banner) fits the screen again.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_toolbar();
    void build_docks();
    void build_shortcuts();
    void release_engines();
    void release_window_data_engines();
    void build_engines();
    void write_heartbeat();
    void _stop_requested();
    void quit_with(int code);
    QObject* stop_notifier_ = nullptr;
    void show_box(const char* kind, const QString& title, const QString& text);
    std::string runtime_version() const;

    PackageChooser package_chooser_;

    // Screens, session and operator commands.
    bool security_on();
    bool allowed(const char* permission);
    // True when allowed; otherwise the refusal goes through the engine's deny.
    bool require(const char* permission, const char* context);
    void update_toolbar_state();
    void clear_view(const QString& label);
    void place_login_panel();
    std::unique_ptr<DialogFactory> dialog_factory_ = std::make_unique<QtDialogFactory>();
    bool screen_shown_ = false;
    bool login_open_ = false;
    // Engines handed to deleteLater; deleted at once if the window goes first.
    std::vector<QPointer<QObject>> retired_;
};

}  // namespace orva
