// The simulator's main window: the project under edit, loaded from the studio's snapshot,
// shown in run mode with the runtime's operator engines (persistence off), OFFLINE on its
// own tag table or ONLINE on the project's real devices. It keeps a toolbar, a status bar,
// a tag dock and an alarm dock, can always be closed, and never writes the snapshot back.
// Closing (and a failed construction, and a stop signal) runs one shutdown whose every step
// runs even when one before failed, so no worker or engine outlives the window.
#pragma once
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <memory>
#include <string>

#include "core/base/json.h"
#include "runtime/window/dialog_factory.h"

class QAction;
class QDockWidget;
class QLabel;
class QToolBar;
class QToolButton;

namespace orva {

class ActionEngine;
class ActiveAlarmPanel;
class CalculatedTagEngine;
class CommunicationManager;
class FunctionKeyEngine;
class HmiProject;
class HmiScene;
class HmiView;
class Logger;
class MacroEngine;
class PopupController;
class RecipeEngine;
class SchedulerEngine;
class SecurityEngine;
class SimulatorPanel;
class Stage4Services;
class TagStore;

class SimulationWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int DENIED_STATUS_MS = 5000;
    static constexpr int DEVICE_STATUS_MS = 7000;
    static constexpr int LOGIN_AT_START_MS = 100;
    static constexpr int LOGIN_AFTER_LOGOUT_MS = 50;
    // The longest the close waits for the release writes of momentary buttons (ONLINE): room
    // for a loaded machine, still below the studio's wait before it ends the simulator.
    static constexpr int RELEASE_WAIT_MS = 2000;

    // Builds and shows the simulation; raises (after releasing all it built) when the
    // snapshot cannot be loaded or any step fails. `dialogs`: the operator dialogs (none:
    // the real ones).
    SimulationWindow(const std::string& project_path, const std::string& current_screen = "", bool online = false,
                     QWidget* parent = nullptr, std::unique_ptr<DialogFactory> dialogs = nullptr);
    ~SimulationWindow() override;

    bool change_screen(const std::string& name, bool force = false);
    bool ensure_login();
    void open_login();
    void logout_user();
    void open_change_password();
    void open_recipes();
    void open_communications_diagnostics();
    void toggle_tag_panel();
    void toggle_alarm_panel();
    void apply_display_mode();
    // The start screen rule: the requested screen ("current"), else `startup_screen`, else
    // the first screen.
    std::string start_screen() const;
    // SIGTERM and SIGINT (through the stop-signal pipe): close in order, end the loop with 0.
    void install_stop_handlers();
    // The close steps (idempotent): release, ONLINE wait and stop, popups, keys, scheduler,
    // calculated tags, data services, security; every step logged when it fails.
    void shutdown();
    bool is_shut_down() const { return shut_down_; }

    DialogFactory& dialog_factory() { return *dialog_factory_; }
    // False while the canvas is cleared ("SIN SESIÓN", "SIN ACCESO A PANTALLAS").
    bool screen_shown() const { return screen_shown_; }
    // Login dialogs opened so far.
    int login_prompts() const { return login_prompts_; }

    // Members in the order they are built.
    std::string project_path;
    std::string requested_screen;
    bool online_mode = false;
    std::unique_ptr<TagStore> tags;
    std::unique_ptr<HmiProject> project;
    std::unique_ptr<CommunicationManager> comm;
    Json settings = Json::object();
    std::unique_ptr<ActionEngine> action_engine;
    std::unique_ptr<HmiScene> scene;
    HmiView* view = nullptr;
    QPointer<Stage4Services> stage4;
    QPointer<SecurityEngine> security;
    QPointer<RecipeEngine> recipe_engine;
    QPointer<CalculatedTagEngine> calculated_engine;
    QPointer<MacroEngine> macro_engine;
    QPointer<PopupController> popup_controller;
    std::string current_screen;
    QPointer<SchedulerEngine> scheduler_engine;
    QPointer<FunctionKeyEngine> function_key_engine;
    QToolBar* toolbar = nullptr;
    QLabel* mode_badge = nullptr;
    QAction* recipe_btn = nullptr;
    QAction* user_btn = nullptr;
    QAction* logout_btn = nullptr;
    QLabel* screen_label = nullptr;
    SimulatorPanel* simulator_panel = nullptr;
    QDockWidget* tag_dock = nullptr;
    ActiveAlarmPanel* alarm_panel = nullptr;
    QDockWidget* alarm_dock = nullptr;
    // The permanent status texts: the mode, and (OFFLINE, with connectors) that they are held.
    QLabel* mode_status = nullptr;
    QLabel* connector_status = nullptr;

    Logger* logger = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void build_toolbar();
    void build_docks();
    void build_shortcuts();
    void connect_session_signals();
    void security_refresh();
    void update_toolbar_state();
    void clear_view(const QString& label);
    void fit_scene();
    void escape_pressed();
    void stop_requested();
    void wait_for_release_writes();
    void release_engines();
    bool security_on() const;
    bool allowed(const char* permission) const;
    std::string first_viewable_screen() const;

    std::unique_ptr<DialogFactory> dialog_factory_;
    QObject* stop_notifier_ = nullptr;
    bool screen_shown_ = false;
    bool login_open_ = false;
    int login_prompts_ = 0;
    bool shut_down_ = false;
    bool released_ = false;
};

}  // namespace orva
