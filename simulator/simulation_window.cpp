/*
 * Runs one HMI project as a live simulation inside a main window. Construction loads the project,
 * builds the engines around one shared tag table and one action engine, shows the start screen
 * and, when ONLINE, then starts communication. Screen changes asked for by actions or popups are
 * queued to the event loop, while the start screen is loaded directly. Closing, destruction and a
 * failed construction all run shutdown(), which stops the engines while they still exist; the last
 * two then run release_engines(), which deletes users before the objects they use.
 */
#include "simulator/simulation_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "comm/communication_manager.h"
#include "core/action_engine.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/log.h"
#include "runtime/model/data_folders.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "core/engine_refs.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "designer/icons.h"
#include "designer/panels/simulator_panel.h"
#include "platform/process/stop_signal_watcher.h"
#include "runtime/model/runtime_settings.h"
#include "runtime/window/dialog_factory.h"
#include "runtime/window/runtime_window_parts.h"
#include "stage4/alarm_engine.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/integration_manager.h"
#include "stage4/stage4_services.h"
#include "stage4/ui/active_alarm_panel.h"
#include "stage5/recipe_engine.h"
#include "stage5/security_engine.h"
#include "stage6/calculated_tag_engine.h"
#include "stage6/function_key_engine.h"
#include "stage6/macro_engine.h"
#include "stage6/popups/popup_controller.h"
#include "stage6/scheduler_engine.h"

namespace orva {

using runtime_window_parts::guarded;

namespace {

// %1 is the background colour, filled in with arg() for each mode.
const char* const BADGE_STYLE = "background:%1;color:white;font-weight:800;padding:6px;border-radius:4px;";
const char* const BADGE_ONLINE = "  ⚡ ONLINE REAL — PLC / DRIVERS ACTIVOS  ";
const char* const BADGE_STOPPED = "  ⚠ ONLINE DETENIDO — SIN COMUNICACIÓN  ";

// If the log file cannot be set up, the logger is taken by name alone, so the window still has one
// to report to.
Logger& simulator_log() {
    try {
        return get_logger("Simulator", "simulator.log");
    } catch (const std::exception&) {
        return named_logger("Simulator");
    }
}

// Test builds: ORVA_TEST_SIMULATOR_FAIL_AFTER=<step> makes the construction fail after it.
void fail_point(int step) {
#ifdef ORVA_TEST_HOOKS
    // atoi() gives 0 for text that is not a number, which matches none of the steps used here (5,
    // 10, 11, 13).
    const char* at = std::getenv("ORVA_TEST_SIMULATOR_FAIL_AFTER");
    if (at && std::atoi(at) == step) throw Error("Fallo de prueba tras el paso " + std::to_string(step));
#else
    (void)step;
#endif
}

// The fallback is used twice: as the value of a missing key and as the second argument of
// safe_int.
int setting_int(const Json& settings, const char* key, int fallback) {
    return static_cast<int>(safe_int(settings.value(key, Json(fallback)), fallback));
}

}  // namespace

SimulationWindow::SimulationWindow(const std::string& path, const std::string& screen, bool online, QWidget* parent,
                                   std::unique_ptr<DialogFactory> dialogs)
    : QMainWindow(parent) {
    logger = &simulator_log();
    // Must exist before build(), which stores the runtime settings in it.
    dialog_factory_ = dialogs ? std::move(dialogs) : std::make_unique<QtDialogFactory>(logger);
    // 1. Arguments.
    project_path = path;
    requested_screen = screen;
    online_mode = online;
    // C++ runs no destructor for an object whose constructor throws, so the handler has to do the
    // destructor's two steps itself.
    try {
        build();
    } catch (...) {
        // Whatever started stops before the error goes on.
        shutdown();
        release_engines();
        throw;
    }
}

SimulationWindow::~SimulationWindow() {
    // Does nothing if closing the window has already run it; a window destroyed without being
    // closed is stopped here.
    shutdown();
    release_engines();
}

void SimulationWindow::build() {
    // 1. Tag table and project, loaded from the snapshot.
    tags = std::make_unique<TagStore>();
    project = std::make_unique<HmiProject>(tags.get());
    project->load(project_path);
    // 2. ONLINE only: communication (not started).
    if (online_mode) comm = std::make_unique<CommunicationManager>(tags.get(), project.get());
    // 3. Settings against the screen names.
    std::vector<std::string> names;
    for (const auto& entry : project->screens) names.push_back(entry.first);
    settings = normalize_runtime_settings(project->runtime_settings, names);
    dialog_factory_->runtime_settings = settings;
    // 4. Actions, scene, view. Queued: an action runs inside an item's event handler.
    action_engine = std::make_unique<ActionEngine>(*tags, [this](const std::string& name) {
        // The name is copied because the reference may end with the callback. With the window as
        // context object, Qt drops a call still queued when the window is destroyed.
        QMetaObject::invokeMethod(
            this, [this, name] { change_screen(name); }, Qt::QueuedConnection);
    });
    // The scene works on raw pointers to the tag table and the action engine, so release_engines()
    // resets it before both.
    scene = std::make_unique<HmiScene>(tags.get(), action_engine.get());
    scene->set_virtual_keyboard_settings(settings);
    view = new HmiView(scene.get());
    scene->set_runtime_mode(true);
    setCentralWidget(view);
    // Every resize of the view (window, docks, toolbar) fits the screen again.
    view->viewport()->installEventFilter(this);
    // 5. Data services, persistence off. OFFLINE keeps the data connectors stopped: the
    // simulated values reach no production endpoint.
    stage4 = new Stage4Services(*tags, *project, false, this);
    // The services get the action engine before they are configured and started.
    stage4->set_action_engine(action_engine.get());
    stage4->configure();
    stage4->start();
    if (!online_mode && stage4->integration_manager) stage4->integration_manager->stop();
    fail_point(5);
    // Security, recipes and macros share this pointer, which comes from stage4. It must outlive
    // them, so release_engines() deletes stage4 after all three.
    AuditSource* audit = stage4->audit_engine;
    // 6. Engines.
    security = new SecurityEngine(project.get(), audit, false, this);
    recipe_engine = new RecipeEngine(*project, *tags, security.data(), audit, false, this);
    calculated_engine = new CalculatedTagEngine(*project, *tags, this);
    calculated_engine->start();
    macro_engine = new MacroEngine(*project, *tags, *action_engine, audit, security.data(), this);
    popup_controller = new PopupController(
        project.get(), tags.get(),
        [this](const std::string& name) {
            QMetaObject::invokeMethod(
                this, [this, name] { change_screen(name); }, Qt::QueuedConnection);
        },
        security.data(), this);
    // 7. Session signals, scheduler and function keys.
    connect_session_signals();
    current_screen.clear();
    scheduler_engine = new SchedulerEngine(*project, *action_engine, this);
    // The key engine gets a function instead of a name, so it reads the screen that is current at
    // the time of the call.
    function_key_engine = new FunctionKeyEngine(
        *project, *action_engine, [this] { return current_screen; }, security.data(), this);
    // 8. Toolbar, docks, shortcuts.
    build_toolbar();
    // The alarm dock needs the alarm engine from step 5. The toolbar has to be there before step
    // 9, because change_screen() writes the screen name into its label.
    build_docks();
    build_shortcuts();
    // 9. The start screen, forced.
    change_screen(start_screen(), true);
    // 10. STARTUP schedules fire before any device is contacted.
    scheduler_engine->start();
    function_key_engine->start();
    fail_point(10);
    // 11. ONLINE: communication.
    if (comm) {
        // Both connections are made before start(), so states reported during the start already
        // reach the badge and the status bar.
        connect(comm.get(), &CommunicationManager::running_changed, this, [this](bool running) {
            mode_badge->setText(QString::fromUtf8(running ? BADGE_ONLINE : BADGE_STOPPED));
        });
        connect(comm.get(), &CommunicationManager::device_status, this,
                [this](const QString& device, const QString& state, const QString& message, const Json&) {
                    // Only these three states are shown, for DEVICE_STATUS_MS (7 seconds); the
                    // others leave the status bar as it is.
                    if (state == QLatin1String("ERROR") || state == QLatin1String("DISCONNECTED") ||
                        state == QLatin1String("MISSING_DRIVER"))
                        statusBar()->showMessage(QStringLiteral("%1: %2 — %3").arg(device, state, message),
                                                 DEVICE_STATUS_MS);
                });
        comm->start();
    }
    fail_point(11);
    // 12. Title, icon, permanent status.
    const char* mode_name = online_mode ? "ONLINE" : "OFFLINE";
    setWindowTitle(QStringLiteral("ORVA HMI SIMULATOR %1 — %2").arg(QLatin1String(mode_name), qs(project->name)));
    setWindowIcon(icon("app"));
    mode_status = new QLabel(
        online_mode ? QStringLiteral("SIMULACIÓN ONLINE — drivers reales activos. Las escrituras HMI pueden llegar al PLC.")
                    : QStringLiteral("SIMULACIÓN OFFLINE — sin conexión a PLC."),
        this);
    statusBar()->addPermanentWidget(mode_status);
    // The label exists only when there are connectors being held back; otherwise connector_status
    // stays null.
    if (!online_mode && project->data_connectors.is_array() && !project->data_connectors.empty()) {
        connector_status = new QLabel(QStringLiteral("Conectores de datos no iniciados (OFFLINE)."), this);
        statusBar()->addPermanentWidget(connector_status);
    }
    // 13-15. Display, security, login.
    apply_display_mode();
    fail_point(13);
    security_refresh();
    // The delay lets the constructor return first, so the login is asked from the event loop and
    // not from inside a half-finished start. The timer is tied to the window and dies with it.
    if (security_on() && truthy(security->settings().value("require_login", Json(false))))
        QTimer::singleShot(LOGIN_AT_START_MS, this, [this] { ensure_login(); });
}

// ---- toolbar, docks, shortcuts -------------------------------------------------------------

void SimulationWindow::build_toolbar() {
    toolbar = new QToolBar(QStringLiteral("Simulación"), this);
    toolbar->setObjectName(QStringLiteral("simulation_toolbar"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addToolBar(toolbar);
    QAction* stop = toolbar->addAction(QStringLiteral("■ Cerrar simulación (F5)"));
    // The toolbar creates the button for the action, so the object name must be set on the widget
    // looked up here, not on the action.
    if (auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(stop)))
        button->setObjectName(QStringLiteral("stopButton"));
    connect(stop, &QAction::triggered, this, [this] { close(); });
    toolbar->addSeparator();
    mode_badge = new QLabel(toolbar);
    // The ONLINE text is shown before communication has started; from then on the running_changed
    // connection made in build() sets the text.
    if (online_mode) {
        mode_badge->setText(QString::fromUtf8(BADGE_ONLINE));
        mode_badge->setStyleSheet(QString::fromLatin1(BADGE_STYLE).arg(QStringLiteral("#176b3a")));
        mode_badge->setToolTip(QStringLiteral(
            "Las acciones de escritura sobre TAGs industriales se envían a los dispositivos configurados."));
    } else {
        mode_badge->setText(QStringLiteral("  OFFLINE — SIN PLC  "));
        mode_badge->setStyleSheet(QString::fromLatin1(BADGE_STYLE).arg(QStringLiteral("#174c72")));
        mode_badge->setToolTip(QStringLiteral("Los cambios de TAG quedan sólo en esta simulación."));
    }
    toolbar->addWidget(mode_badge);
    // Offered only when ONLINE, the one mode in which a communication manager exists.
    if (online_mode) {
        QAction* diagnostics = toolbar->addAction(icon("diagnostic"), QStringLiteral("Diagnóstico"));
        diagnostics->setToolTip(QStringLiteral("Ver estado de dispositivos, lecturas, escrituras y errores."));
        connect(diagnostics, &QAction::triggered, this, [this] { open_communications_diagnostics(); });
    }
    toolbar->addSeparator();
    connect(toolbar->addAction(QStringLiteral("TAGs (F9)")), &QAction::triggered, this, [this] { toggle_tag_panel(); });
    connect(toolbar->addAction(QStringLiteral("⚠ Alarmas")), &QAction::triggered, this,
            [this] { toggle_alarm_panel(); });
    recipe_btn = toolbar->addAction(icon("recipe"), QStringLiteral("Recetas"));
    connect(recipe_btn, &QAction::triggered, this, [this] { open_recipes(); });
    user_btn = toolbar->addAction(icon("login"), QStringLiteral("Usuario"));
    connect(user_btn, &QAction::triggered, this, [this] { open_login(); });
    logout_btn = toolbar->addAction(icon("logout"), QStringLiteral("Salir sesión"));
    connect(logout_btn, &QAction::triggered, this, [this] { logout_user(); });
    toolbar->addSeparator();
    screen_label = new QLabel(QStringLiteral("Pantalla: "), toolbar);
    toolbar->addWidget(screen_label);
}

void SimulationWindow::build_docks() {
    tag_dock = new QDockWidget(online_mode ? QStringLiteral("TAGs ONLINE — escrituras reales")
                                           : QStringLiteral("Simulador de TAGs — OFFLINE"),
                               this);
    tag_dock->setObjectName(QStringLiteral("tag_dock"));
    tag_dock->setMinimumWidth(330);
    // The panel is a child of its dock, so deleting the dock in release_engines() deletes the
    // panel too. The same holds for the alarm panel.
    simulator_panel = new SimulatorPanel(tags.get(), tag_dock);
    tag_dock->setWidget(simulator_panel);
    addDockWidget(Qt::RightDockWidgetArea, tag_dock);
    // Without the setting the tag dock is visible, whereas the alarm dock starts hidden until it
    // is toggled.
    tag_dock->setVisible(truthy(settings.value("simulation_show_tag_panel", Json(true))));

    alarm_dock = new QDockWidget(QStringLiteral("Alarmas Activas"), this);
    alarm_dock->setObjectName(QStringLiteral("alarm_dock"));
    alarm_panel = new ActiveAlarmPanel(stage4 ? stage4->alarm_engine : nullptr, alarm_dock, tags.get());
    alarm_dock->setWidget(alarm_panel);
    addDockWidget(Qt::BottomDockWidgetArea, alarm_dock);
    alarm_dock->hide();
}

void SimulationWindow::build_shortcuts() {
    // Builds one window-wide key. The action has to be added to the window as well, since a
    // shortcut works only through a widget that holds its action.
    const auto shortcut = [this](Qt::Key key, auto handler) {
        auto* action = new QAction(this);
        action->setShortcut(QKeySequence(key));
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, handler);
        addAction(action);
    };
    shortcut(Qt::Key_F5, [this] { close(); });
    shortcut(Qt::Key_F9, [this] { toggle_tag_panel(); });
    shortcut(Qt::Key_Escape, [this] { escape_pressed(); });
}

void SimulationWindow::toggle_tag_panel() { tag_dock->setVisible(!tag_dock->isVisible()); }

void SimulationWindow::toggle_alarm_panel() { alarm_dock->setVisible(!alarm_dock->isVisible()); }

// In full screen the first Escape only returns to a normal window and brings back the two bars
// hidden by apply_display_mode(); a second one closes. F5 closes in either state.
void SimulationWindow::escape_pressed() {
    if (isFullScreen()) {
        showNormal();
        toolbar->show();
        statusBar()->show();
        return;
    }
    close();
}

// ---- screens and display -------------------------------------------------------------------

std::string SimulationWindow::start_screen() const {
    // Example: with the rule "current", a requested screen "Pump" that is not in the project and a
    // startup_screen "Main" that is, the answer is "Main". If neither is found, it is the first
    // screen. A project without screens gives an empty name, for which change_screen() answers
    // false.
    const std::string rule = to_text(settings.value("simulation_startup_screen", Json("current")));
    if (rule == "current" && project->screens.find(requested_screen)) return requested_screen;
    const std::string startup = to_text(settings.value("startup_screen", Json("")));
    if (project->screens.find(startup)) return startup;
    return project->screens.empty() ? std::string() : project->screens.front().first;
}

// Answers false, with the scene untouched, for an unknown or denied screen. `force` skips only the
// permission check, not the lookup; the check is also skipped while there is no security engine,
// so the start screen appears whatever the permissions say.
bool SimulationWindow::change_screen(const std::string& name, bool force) {
    const Screen* screen = project->screens.find(name);
    if (!screen) return false;
    if (!force && security && !fail_closed([&] { return security->can_access_screen(name); })) {
        // Recording the denial is guarded, so a failure there still leaves the operator the
        // message and the caller the answer false.
        guarded(logger, "Registro de permiso denegado", [&] { security->deny("SCREEN_VIEW", "Pantalla " + name); });
        statusBar()->showMessage(qs("Acceso denegado a pantalla: " + name), DENIED_STATUS_MS);
        return false;
    }
    // The scene takes the screen's own size, and fit_scene() below scales the view to this
    // rectangle.
    scene->setSceneRect(0, 0, static_cast<qreal>(screen->width), static_cast<qreal>(screen->height));
    view->set_screen_background(*screen);
    scene->load_objects(screen->objects, screen->screen_id, screen->name);
    scene->set_smart_connections(project->smart_connections, screen->name);
    scene->set_runtime_mode(true);
    // Set only after the objects have loaded: if loading throws, the function keys still read the
    // previous name.
    current_screen = name;
    screen_shown_ = true;
    screen_label->setText(qs("Pantalla: " + name));
    // Runs after the load so that it covers the objects of the new screen.
    scene->refresh_security();
    fit_scene();
    return true;
}

// Leaves current_screen as it was, so the last screen's name remains known; screen_shown_ is what
// tells that the canvas is empty.
void SimulationWindow::clear_view(const QString& label) {
    scene->clear_screen();
    screen_shown_ = false;
    screen_label->setText(label);
}

void SimulationWindow::fit_scene() {
    // Resize events can arrive during construction or teardown, when there is no view, scene or
    // valid rectangle yet or any more. The smaller ratio wins: a 1920x1080 screen in a 960x700
    // viewport is scaled by about 0.5 and leaves part of the height free.
    if (view && scene && scene->sceneRect().isValid()) view->fitInView(scene->sceneRect(), Qt::KeepAspectRatio);
}

void SimulationWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    fit_scene();
}

bool SimulationWindow::eventFilter(QObject* watched, QEvent* event) {
    // Showing or hiding a dock resizes the viewport but not the window, so resizeEvent() alone
    // would miss it. The event is only observed and goes on to its normal handling.
    if (view && watched == view->viewport() && event->type() == QEvent::Resize) fit_scene();
    return QMainWindow::eventFilter(watched, event);
}

// The on-top flag is set before the window is shown because Qt hides a window whose flags change;
// each path below ends by showing it.
void SimulationWindow::apply_display_mode() {
    // 1. The target monitor and its available area.
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* target = nullptr;
    if (!screens.isEmpty()) {
        // The index is limited to the monitors present: with two monitors, 3 becomes 1 and -1
        // becomes 0. With no monitor listed, target stays null and the window is shown without
        // being placed.
        const int index = std::clamp(setting_int(settings, "simulation_screen_index", 0), 0,
                                     static_cast<int>(screens.size()) - 1);
        target = screens.at(index);
    }
    // 2. Stays on top.
    if (truthy(settings.value("simulation_always_on_top", Json(false))))
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    const QRect area = target ? target->availableGeometry() : QRect();
    if (to_text(settings.value("simulation_mode", Json("windowed"))) == "fullscreen") {
        // 3. Placed on the monitor before it shows.
        if (target) {
            setScreen(target);
            move(area.topLeft());
        }
        // escape_pressed() shows both bars again when it leaves full screen.
        toolbar->hide();
        statusBar()->hide();
        showFullScreen();
        return;
    }
    // 4. Windowed, centred (a larger window sits at the area's top-left corner).
    const int width = setting_int(settings, "simulation_window_width", 1280);
    const int height = setting_int(settings, "simulation_window_height", 720);
    resize(width, height);
    if (target) {
        setScreen(target);
        // Example: a 1280x720 window in a 1920x1080 area starting at x 1920, y 0 goes to x 1920 +
        // 320 = 2240, y 180. A width of 2000 would give -40, which max() raises to 0.
        move(area.x() + std::max(0, (area.width() - width) / 2), area.y() + std::max(0, (area.height() - height) / 2));
    }
    showNormal();
}

// ---- close -----------------------------------------------------------------------------------

void SimulationWindow::install_stop_handlers() {
    // A repeated call keeps the existing watcher; after a failed attempt the pointer is still
    // null, so a later call tries again.
    if (stop_notifier_) return;
    std::string error;
    stop_notifier_ = platform::watch_stop_signals(this, L"Local\\ORVA_HMI_Simulator_Stop_", [this] { stop_requested(); },
                                                  &error);
    // The simulation goes on without the watcher; it can still be closed by hand.
    if (!stop_notifier_) logger->error("No se pudo preparar la parada ordenada: " + error + ".");
}

void SimulationWindow::stop_requested() {
    logger->info("Parada solicitada: cierre ordenado de la simulación.");
    // A dialog open now ends first; its own loop ends with the application's.
    guarded(logger, "Cierre de diálogos", [this] { dialog_factory_->reject_open(); });
    close();
    // The zero delay lets close() and the current handler return before the loop ends. The timer
    // is tied to the application, not the window, so it fires even if the window is gone by then.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
}

void SimulationWindow::closeEvent(QCloseEvent* event) {
    // Only stops things; the objects stay until the destructor runs. The guard ensures that the
    // event is accepted even if the shutdown throws, so the window can be closed.
    guarded(logger, "Cierre de la simulación", [this] { shutdown(); });
    event->accept();
}

// Waits until no tag has a write marked PENDING or RELEASE_WAIT_MS has passed. It looks at all
// tags, so other writes still on their way are waited for too.
void SimulationWindow::wait_for_release_writes() {
    const auto pending = [this] {
        bool any = false;
        tags->for_each_tag([&](const std::string&, const Json& row) {
            // The walk has no early end, so after the first hit the remaining rows are passed over
            // without a lookup.
            if (!any && row.value("write_status", Json("")) == Json("PENDING")) any = true;
        });
        return any;
    };
    QElapsedTimer timer;
    timer.start();
    // Events are processed in slices of up to 20 ms, so that results delivered through the event
    // loop can arrive while this blocks. The 5 ms sleep keeps the loop from spinning and is left
    // out once nothing is pending.
    while (pending() && timer.elapsed() < RELEASE_WAIT_MS) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (pending()) QThread::msleep(5);
    }
    // Running out of time is only a warning; shutdown() goes on to stop communication.
    if (pending()) logger->warning("Escrituras de liberación sin confirmar al detener la comunicación.");
}

void SimulationWindow::shutdown() {
    if (shut_down_) return;
    // Set before the first step, because the wait for writes processes events: a second close
    // arriving there comes back into this method and must return at once.
    shut_down_ = true;
    // Every step runs, each failure logged.
    guarded(logger, "Liberación de botones momentáneos", [this] {
        // Comes first, since releasing a held button may write to a device and communication is
        // still running at this point. The null checks here and below cover a construction that
        // failed before the object was made.
        if (scene) scene->release_all_momentary();
    });
    // The wait comes before the stop; the other way round, release writes still pending could no
    // longer be sent.
    if (comm) {
        guarded(logger, "Espera de escrituras de liberación", [this] { wait_for_release_writes(); });
        guarded(logger, "Parada de comunicaciones", [this] { comm->stop(); });
    }
    guarded(logger, "Cierre de ventanas emergentes", [this] {
        if (popup_controller) popup_controller->close_all();
    });
    guarded(logger, "Parada de teclas de función", [this] {
        if (function_key_engine) function_key_engine->stop();
    });
    guarded(logger, "Parada del planificador", [this] {
        if (scheduler_engine) scheduler_engine->stop();
    });
    guarded(logger, "Parada de TAGs calculados", [this] {
        if (calculated_engine) calculated_engine->stop();
    });
    guarded(logger, "Cierre de servicios de datos", [this] {
        if (stage4) stage4->close();
    });
    guarded(logger, "Cierre de seguridad", [this] {
        if (security) security->close();
    });
    guarded(logger, "Cierre de recetas", [this] {
        if (recipe_engine) recipe_engine->close();
    });
    // Nothing on the tag table keeps naming an engine of this window.
    if (tags) {
        tags->set_security_source(nullptr);
        tags->set_current_user(std::nullopt);
        tags->set_recipe_source(nullptr);
        tags->set_macro_source(nullptr);
        tags->set_popup_source(nullptr);
        tags->set_export_path_selector({});
    }
}

// Qt would delete the window's children only in the base class destructor, after members such as
// the tag table are gone. Deleting them here keeps what they refer to alive until they are
// finished. Null pointers left by a failed construction are harmless to delete.
void SimulationWindow::release_engines() {
    if (released_) return;
    released_ = true;
    // Widgets on the tag table and scene go first, then the engines, before the table.
    delete tag_dock;
    tag_dock = nullptr;
    simulator_panel = nullptr;
    delete alarm_dock;
    alarm_dock = nullptr;
    alarm_panel = nullptr;
    // The viewport still sends events while the view around it is being destroyed.
    if (view) view->viewport()->removeEventFilter(this);
    // takeCentralWidget() hands over ownership, so the view can be deleted now, before the scene
    // it shows.
    delete takeCentralWidget();
    view = nullptr;
    // Users go before what they use: function keys, popups, macros and recipes hold the security
    // engine, and stage4, the source of the audit pointer, is last. The QPointer members become
    // null by themselves.
    for (QObject* engine : std::initializer_list<QObject*>{function_key_engine.data(), scheduler_engine.data(),
                                                           popup_controller.data(), macro_engine.data(),
                                                           calculated_engine.data(), recipe_engine.data(),
                                                           security.data(), stage4.data()})
        delete engine;
    // The same rule for the owned members: the scene uses the action engine, communication uses
    // the project, and all of them use the tag table, which therefore goes last.
    scene.reset();
    action_engine.reset();
    comm.reset();
    project.reset();
    tags.reset();
}

}  // namespace orva
