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
#include "stage7/package_integrity.h"

class QAction;
class QDockWidget;
class QLabel;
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

    // Embedded communication only (service mode comes with the link client): `system`
    // marks the window's own requests.
    void start_communications(bool system = false);
    void stop_communications(bool system = true);

    void _apply_runtime_presentation();
    void _fit_screen();
    void _runtime_tick();
    void _security_session_changed();
    bool ensure_login();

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
    // Engines handed to deleteLater; deleted at once if the window goes first.
    std::vector<QPointer<QObject>> retired_;
};

}  // namespace orva
