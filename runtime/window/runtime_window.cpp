/*
 * Builds the runtime's main window, loads a project into it and takes both apart again. The
 * constructor creates the tag table, project, scene and view first, then the toolbar and docks,
 * and ends with load_project, which open_project also calls after installing a package. Loading
 * stops communication, reads the project, replaces the data storage and the project engines, shows
 * the start screen, then brings in cached values and communication. The engines refer to the tag
 * table, project and action engine without owning them, so they must be released before those
 * members go.
 */
#include "runtime/window/runtime_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "comm/communication_manager.h"
#include "comm/ui/communication_panel.h"
#include "core/action_engine.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/base/strings.h"
#include "core/base/version.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "designer/icons.h"
#include "runtime/cache/state_cache.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/runtime_settings.h"
#include "runtime/store/installed_program_store.h"
#include "runtime/window/runtime_heartbeat.h"
#include "runtime/window/runtime_test_hooks.h"
#include "runtime/window/runtime_window_parts.h"
#include "stage4/alarm_engine.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/export_manager.h"
#include "stage4/integration_manager.h"
#include "stage4/remote_alarm_mirror.h"
#include "stage4/stage4_services.h"
#include "stage4/stage4_storage.h"
#include "stage4/ui/active_alarm_panel.h"
#include "stage5/recipe_engine.h"
#include "stage5/security_engine.h"
#include "stage6/calculated_tag_engine.h"
#include "stage6/function_key_engine.h"
#include "stage6/macro_engine.h"
#include "stage6/popups/popup_controller.h"
#include "stage6/scheduler_engine.h"
#include "stage7/runtime_package.h"

namespace orva {

using runtime_window_parts::env_is_one;
using runtime_window_parts::guarded;

namespace {

const char* const ORVARUN_ONLY = "ORVA HMI Runtime de producción sólo abre archivos .orvarun.";

// Lower-cased so that Plant.ORVARUN is accepted like plant.orvarun; just the part after the last
// dot counts.
std::string lower_suffix(const std::string& path) {
    return QFileInfo(qs(path)).suffix().toLower().toStdString();
}

std::string absolute(const std::string& path) { return u8(QFileInfo(qs(path)).absoluteFilePath()); }

// A project field of the wrong JSON type becomes empty here, so the settings and configure calls
// in load_project receive an object or a list as they expect.
Json list_or_empty(const Json& value) { return value.is_array() ? value : Json::array(); }
Json map_or_empty(const Json& value) { return value.is_object() ? value : Json::object(); }

}  // namespace

// The order is fixed by dependencies: later steps use the logger, the docks take pointers to the
// project, communication manager and alarm mirror, and the hide calls need the toolbar and docks
// to exist. Loading comes last because it works on what the earlier steps built.
RuntimeWindow::RuntimeWindow(const std::optional<std::string>& project_path, const Json& deployment_record,
                             bool windowed, const std::optional<std::string>& comm_mode, QWidget* parent)
    : QMainWindow(parent) {
    // 1. Logger, title, icon, size.
    try {
        logger = &get_logger("Runtime", "runtime.log");
    } catch (const std::exception&) {
        logger = &named_logger("Runtime");
    }
    setWindowTitle(qs("ORVA HMI RUNTIME — " + product_version_part()));
    setWindowIcon(icon("app"));
    resize(1500, 900);
    // Never larger than the monitor: an empty or failed window must still show its edges.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize area = screen->availableGeometry().size();
        // With 1280x720 available the window becomes 1280x720; with 1920x1040 it stays 1500x900.
        // The lower limits of 320 and 240 keep a screen that reports a tiny or empty area from
        // shrinking the window to nothing.
        resize(std::min(width(), std::max(320, area.width())), std::min(height(), std::max(240, area.height())));
    }

    // 2. Tag table, project, embedded communication, alarm mirror, actions, scene, view.
    tags = std::make_unique<TagStore>();
    project = std::make_unique<HmiProject>(tags.get());
    embedded_comm = std::make_unique<CommunicationManager>(tags.get(), project.get());
    alarm_mirror = std::make_unique<RemoteAlarmMirror>(nullptr, tags.get());
    // Queued: an action runs inside an item's event handler, and a new screen replaces the items.
    action_engine = std::make_unique<ActionEngine>(*tags, [this](const std::string& name) {
        QMetaObject::invokeMethod(
            this, [this, name] { change_screen(name); }, Qt::QueuedConnection);
    });
    scene = std::make_unique<HmiScene>(tags.get(), action_engine.get());
    // Created without a parent; the layout of runtime_host adopts it, and the destructor deletes
    // it with the central widget, ahead of the scene it shows.
    view = new HmiView(scene.get());
    scene->set_runtime_mode(true);

    // 3. The central host.
    runtime_host = new QWidget(this);
    auto* layout = new QVBoxLayout(runtime_host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    link_banner = new QLabel(QString::fromUtf8(LINK_DOWN_TEXT), runtime_host);
    link_banner->setObjectName(QStringLiteral("link_banner"));
    link_banner->setAlignment(Qt::AlignCenter);
    link_banner->setStyleSheet(QStringLiteral(
        "QLabel#link_banner { background: #b3261e; color: #ffffff; font-size: 16pt; font-weight: 700; padding: 8px; }"));
    link_banner->hide();
    layout->addWidget(link_banner);
    layout->addWidget(view, 1);
    setCentralWidget(runtime_host);
    view->viewport()->installEventFilter(this);
    // A child of the view and in no layout, so it lies over the screen instead of taking space
    // from it.
    login_panel = new QWidget(view);
    login_panel->setObjectName(QStringLiteral("login_panel"));
    auto* panel_layout = new QVBoxLayout(login_panel);
    login_panel_label = new QLabel(login_panel);
    login_panel_label->setAlignment(Qt::AlignCenter);
    login_panel_label->setStyleSheet(QStringLiteral("font-size: 18pt; font-weight: 700;"));
    login_panel_button = new QPushButton(QStringLiteral("Iniciar sesión"), login_panel);
    login_panel_button->setIcon(icon("login"));
    login_panel_button->setMinimumSize(220, 56);
    panel_layout->addWidget(login_panel_label);
    panel_layout->addWidget(login_panel_button, 0, Qt::AlignHCenter);
    connect(login_panel_button, &QPushButton::clicked, this, [this] {
        QTimer::singleShot(0, this, [this] { open_login(); });
    });
    login_panel->hide();

    // 4. Fields.
    try {
        integrity_config = load_package_integrity_config();
    } catch (const std::exception& e) {
        logger->error(std::string("Configuración de integridad ilegible: ") + e.what());
    }
    force_windowed = windowed;
    force_comm_mode = comm_mode;
    deployment = deployment_record.is_object() ? deployment_record : Json::object();
    deployment_managed = !deployment.empty();
    settings = normalize_runtime_settings(Json::object());

    // 5. Toolbar, docks, shortcuts and the heartbeat timer.
    build_toolbar();
    build_docks();
    build_shortcuts();
    heartbeat_timer.setInterval(TICK_MS);
    // Slots on one signal run in the order they were connected, so the dump and the picture below
    // show the state after this tick's work.
    connect(&heartbeat_timer, &QTimer::timeout, this, [this] { _runtime_tick(); });
    connect(&heartbeat_timer, &QTimer::timeout, this, [this] {
        runtime_test_hooks::dump_tags(*tags);
        runtime_test_hooks::shoot_window(*this);
    });
    heartbeat_timer.start();

    // 6. Engineering chrome hidden.
    toolbar->hide();
    comm_dock->hide();
    alarm_dock->hide();
    statusBar()->hide();
    menuBar()->hide();

    // 7. The project to load.
    std::string path = project_path.value_or("");
    // An explicit path wins over the deployment record, and package_path over project_path. With
    // no path given, {"package_path": "a.orvarun", "project_path": "b.orvarun"} loads a.orvarun.
    // If all three are missing, the window stays without a project.
    if (path.empty()) path = to_text(deployment.value("package_path", Json("")));
    if (path.empty()) path = to_text(deployment.value("project_path", Json("")));
    if (!path.empty()) load_project(path);
}

// Members held by unique_ptr are destroyed after this body, so the widgets and engines that point
// at them must be gone by its end. The timer stops first so that no tick meets a half-dismantled
// window, and communication stops before the data services close.
RuntimeWindow::~RuntimeWindow() {
    _closing = true;
    heartbeat_timer.stop();
    guarded(logger, "Parada de comunicaciones", [this] { embedded_comm->stop(); });
    if (stage4) {
        guarded(logger, "Cierre de servicios de datos", [this] { stage4->close(); });
        delete stage4.data();
    }
    // Engines go before the tag table and project they point at.
    release_engines();
    release_window_data_engines();
    // release_engines only queues its engines for deletion, and the event loop may not run again;
    // deleting them here ends them while the tag table and project still exist. A null entry has
    // already been deleted by the loop.
    for (const QPointer<QObject>& retired : retired_)
        if (retired) delete retired.data();
    retired_.clear();
    delete comm_dock;
    delete alarm_dock;
    // The viewport still sends events while the view around it is being destroyed.
    if (view) view->viewport()->removeEventFilter(this);
    // takeCentralWidget hands ownership back, and deleting the host takes the view with it while
    // its scene is still alive.
    delete takeCentralWidget();
}

std::string RuntimeWindow::runtime_version() const { return product_version_part(); }

// Logs the text before opening the box, so the record exists while the box waits for an answer.
// The kind "critical" also goes to stderr, flushed at once; any other kind is logged as
// information.
void RuntimeWindow::show_box(const char* kind, const QString& title, const QString& text) {
    const std::string line = u8(title) + ": " + u8(text);
    const std::string which = kind;
    if (which == "critical") {
        logger->error(line);
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        // A stop signal while the box is open ends it and the process in order.
        install_stop_handlers();
        ui_prompts().critical(this, title, text);
    } else {
        logger->info(line);
        ui_prompts().information(this, title, text);
    }
}

// ---- construction ---------------------------------------------------------------------------

void RuntimeWindow::build_toolbar() {
    toolbar = new QToolBar(QStringLiteral("Ingeniería"), this);
    toolbar->setObjectName(QStringLiteral("runtime_toolbar"));
    toolbar->setMovable(false);
    addToolBar(toolbar);
    const auto add = [this](const char* text, const char* icon_name) {
        QAction* action = toolbar->addAction(QString::fromUtf8(text));
        if (icon_name) action->setIcon(icon(icon_name));
        return action;
    };
    open_project_btn = add("Abrir programa .orvarun", "open");
    connect(open_project_btn, &QAction::triggered, this, [this] { open_project(); });
    toolbar->addSeparator();
    online_btn = add("▶ Online", nullptr);
    connect(online_btn, &QAction::triggered, this, [this] { start_communications(false); });
    stop_btn = add("■ Stop", "close");
    connect(stop_btn, &QAction::triggered, this, [this] { stop_communications(false); });
    diag_btn = add("Diagnóstico", "test");
    connect(diag_btn, &QAction::triggered, this, [this] { open_diagnostics(); });
    alarms_btn = add("⚠ Alarmas", nullptr);
    connect(alarms_btn, &QAction::triggered, this, [this] { show_alarms(); });
    trend_btn = add("▥ Históricos", "historian");
    connect(trend_btn, &QAction::triggered, this, [this] { open_historical_trends(); });
    recipe_btn = add("Recetas", "recipe");
    connect(recipe_btn, &QAction::triggered, this, [this] { open_recipes(); });
    toolbar->addSeparator();
    user_btn = add("Usuario", "login");
    connect(user_btn, &QAction::triggered, this, [this] { open_login(); });
    password_btn = add("Contraseña", "password");
    connect(password_btn, &QAction::triggered, this, [this] { open_change_password(); });
    manage_users_btn = add("Usuarios", "roles");
    connect(manage_users_btn, &QAction::triggered, this, [this] { open_runtime_security_manager(); });
    logout_btn = add("Salir sesión", "logout");
    connect(logout_btn, &QAction::triggered, this, [this] { logout_user(); });
    toolbar->addSeparator();
    screen_label = new QLabel(QStringLiteral("Sin proyecto"), toolbar);
    toolbar->addWidget(screen_label);
}

void RuntimeWindow::build_docks() {
    comm_dock = new QDockWidget(QStringLiteral("Comunicación Industrial"), this);
    comm_dock->setObjectName(QStringLiteral("comm_dock"));
    comm_dock->setMinimumWidth(380);
    communication_panel = new CommunicationPanel(project.get(), embedded_comm.get(), comm_dock);
    comm_dock->setWidget(communication_panel);
    addDockWidget(Qt::RightDockWidgetArea, comm_dock);

    alarm_dock = new QDockWidget(QStringLiteral("Alarmas Activas"), this);
    alarm_dock->setObjectName(QStringLiteral("alarm_dock"));
    alarm_dock->setMinimumHeight(230);
    alarm_panel = new ActiveAlarmPanel(alarm_mirror.get(), alarm_dock, tags.get());
    alarm_dock->setWidget(alarm_panel);
    addDockWidget(Qt::BottomDockWidgetArea, alarm_dock);
}

// The actions are added to the window itself, not to the toolbar or menu bar, so the keys work
// while both are hidden.
void RuntimeWindow::build_shortcuts() {
    const auto shortcut = [this](const char* keys, auto handler) {
        auto* action = new QAction(this);
        action->setShortcut(QKeySequence(QString::fromLatin1(keys)));
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, handler);
        addAction(action);
    };
    shortcut("Ctrl+Shift+D", [this] { open_diagnostics(); });
    shortcut("Ctrl+Shift+F12", [this] { toggle_engineering_ui(); });
    shortcut("Esc", [this] { _escape_pressed(); });
}

// ---- package install dialog ------------------------------------------------------------------

bool RuntimeWindow::open_project() {
    // A chooser set in package_chooser_ replaces the file dialog. An empty result from either ends
    // the method before anything has changed.
    const QString chosen = package_chooser_
                               ? package_chooser_(this)
                               : ui_prompts().open_file(this, QStringLiteral("Cargar desarrollo ORVA HMI"), QString(),
                                                        QStringLiteral("ORVA Runtime (*.orvarun)"));
    if (chosen.isEmpty()) return false;
    InstallResult result;
    try {
        const std::string reason = get_active_package() ? "UPDATE" : "FIRST_INSTALL";
        result = install_runtime_package(u8(chosen), runtime_version(), reason);
    } catch (const std::exception& e) {
        show_box("critical", QStringLiteral("No se pudo instalar el desarrollo"), QString::fromUtf8(e.what()));
        return false;
    }
    write_heartbeat();
    // The true returned below stands for the installation; load_project reports its own failure in
    // a box of its own.
    if (!result.active_package.empty()) load_project(result.active_package);
    show_box("information", QStringLiteral("Desarrollo instalado"),
             result.message.empty() ? QStringLiteral("Desarrollo instalado correctamente.") : qs(result.message));
    return true;
}

// ---- loading -----------------------------------------------------------------------------------

void RuntimeWindow::release_window_data_engines() {
    // The integration and export managers go before the audit engine and the storage, whose
    // pointers they were given at construction.
    for (QObject* engine : std::initializer_list<QObject*>{remote_integration_manager.data(),
                                                           remote_export_manager.data(), remote_audit_engine.data()})
        if (engine) delete engine;
    if (stage4_storage) {
        // Only this window's own storage is detached; a reader set by other code stays. The cast
        // gives the address of the HistorianReader base, which is what the tag table's pointer can
        // be compared with.
        if (tags && tags->historian_reader() == static_cast<HistorianReader*>(stage4_storage.data()))
            tags->set_historian_reader(nullptr);
        try {
            stage4_storage->close();
        } catch (...) {
        }
        delete stage4_storage.data();
    }
}

// Works in three passes: stop or close the engines, detach them from the tag table, then queue
// them for deletion. Stopping comes first so that they no longer act while the rest is taken down.
// On the first load there is nothing to release, and the null checks skip each step.
void RuntimeWindow::release_engines() {
    guarded(logger, "Parada del planificador", [this] {
        if (scheduler_engine) scheduler_engine->stop();
    });
    guarded(logger, "Parada de teclas de función", [this] {
        if (function_key_engine) function_key_engine->stop();
    });
    guarded(logger, "Cierre de ventanas emergentes", [this] {
        if (popup_controller) popup_controller->close_all();
    });
    guarded(logger, "Parada de TAGs calculados", [this] {
        if (calculated_engine) calculated_engine->stop();
    });
    guarded(logger, "Cierre de recetas", [this] {
        if (recipe_engine) recipe_engine->close();
    });
    guarded(logger, "Cierre de seguridad", [this] {
        if (security) security->close();
    });
    // Nothing on the tag table may keep naming a released engine.
    if (tags) {
        if (security && tags->security_source() == static_cast<SecuritySource*>(security.data()))
            tags->set_security_source(nullptr);
        if (recipe_engine && tags->recipe_source() == static_cast<RecipeSource*>(recipe_engine.data()))
            tags->set_recipe_source(nullptr);
        if (macro_engine && tags->macro_source() == static_cast<MacroSource*>(macro_engine.data()))
            tags->set_macro_source(nullptr);
        if (popup_controller && tags->popup_source() == static_cast<PopupSource*>(popup_controller.data()))
            tags->set_popup_source(nullptr);
    }
    // deleteLater: the load may run inside one of these engines' own signals.
    for (QObject* engine : std::initializer_list<QObject*>{scheduler_engine.data(), function_key_engine.data(),
                                                           calculated_engine.data(), macro_engine.data(),
                                                           popup_controller.data(), recipe_engine.data(),
                                                           security.data()}) {
        if (!engine) continue;
        engine->deleteLater();
        // Remembered because deleteLater needs the event loop; the destructor deletes what is left
        // here.
        retired_.emplace_back(engine);
    }
    // Cleared at once although the objects still live, so the window does not reach a closed
    // engine in the meantime, and build_engines starts from empty pointers should a constructor
    // throw.
    scheduler_engine = nullptr;
    function_key_engine = nullptr;
    calculated_engine = nullptr;
    macro_engine = nullptr;
    popup_controller = nullptr;
    recipe_engine = nullptr;
    security = nullptr;
    // Drops entries whose engine is gone by now. The engines queued a moment ago are still alive
    // and stay; once the event loop has deleted them, the next call finds their entries null and
    // removes them, so the list does not grow with each load.
    retired_.erase(std::remove_if(retired_.begin(), retired_.end(), [](const QPointer<QObject>& p) { return !p; }),
                   retired_.end());
}

// Security is built first because the recipe, macro, popup and function key engines take its
// pointer. Calculated tags start here, while the scheduler and function keys wait for load_project
// to start them once the first screen is up. Call release_engines before this, or the pointers to
// the old engines are overwritten without those engines being stopped.
void RuntimeWindow::build_engines() {
    guarded(logger, "Motor de seguridad", [this] {
        security = new SecurityEngine(project.get(), remote_audit_engine.data(), true, this, active_package_path);
    });
    guarded(logger, "Motor de recetas", [this] {
        recipe_engine = new RecipeEngine(*project, *tags, security.data(), remote_audit_engine.data(), true, this,
                                         active_package_path);
    });
    guarded(logger, "TAGs calculados", [this] {
        calculated_engine = new CalculatedTagEngine(*project, *tags, this);
        calculated_engine->start();
    });
    guarded(logger, "Motor de macros", [this] {
        macro_engine =
            new MacroEngine(*project, *tags, *action_engine, remote_audit_engine.data(), security.data(), this);
    });
    guarded(logger, "Ventanas emergentes", [this] {
        popup_controller = new PopupController(
            project.get(), tags.get(),
            [this](const std::string& name) {
                // Queued like the action engine's screen change, so the popup's request returns
                // before the screen is replaced.
                QMetaObject::invokeMethod(
                    this, [this, name] { change_screen(name); }, Qt::QueuedConnection);
            },
            security.data(), this);
    });
    guarded(logger, "Planificador", [this] { scheduler_engine = new SchedulerEngine(*project, *action_engine, this); });
    guarded(logger, "Teclas de función", [this] {
        // The name is read at the time of each call, so the engine sees later screen changes
        // without being told.
        function_key_engine = new FunctionKeyEngine(
            *project, *action_engine, [this] { return current_screen; }, security.data(), this);
    });
    connect_session_signals();
}

// Returns false, after showing the reason, if the project cannot be opened or read. By then
// communication is stopped and the package fields are empty, but the engines and data storage have
// not been released, because that happens only after the read succeeds.
bool RuntimeWindow::load_project(const std::string& path) {
    // 1-2. Communication stops; the previous package is forgotten.
    stop_communications(true);
    package_manifest = Json::object();
    active_package_path.clear();

    // 3-5. Open, load, settings.
    Json manifest = Json::object();
    std::string package_path;
    try {
        const std::string suffix = lower_suffix(path);
        std::string project_file;
        // A .orvarun package is unpacked and the project read from the extracted file, while
        // package_path keeps naming the package itself. A .ruzi file is read directly, with an
        // empty manifest, and needs the ORVA_RUNTIME_ALLOW_RUZI switch.
        if (suffix == "orvarun") {
            ExtractResult extracted = extract_runtime_package(path, {}, integrity_config.public_key_b64, false);
            project_file = extracted.project_path;
            manifest = extracted.manifest;
            package_path = absolute(path);
        } else if (suffix == "ruzi" && env_is_one("ORVA_RUNTIME_ALLOW_RUZI")) {
            project_file = path;
            package_path = absolute(path);
        } else {
            throw RuntimePackageError(ORVARUN_ONLY);
        }
        // The load blocks the main thread, so the window's timer cannot fire; the heartbeat is
        // therefore written before and after the slow read.
        write_heartbeat();
        runtime_test_hooks::delay_load();
        project->load(project_file);
        write_heartbeat();
        std::vector<std::string> names;
        for (const auto& entry : project->screens) names.push_back(entry.first);
        settings = normalize_runtime_settings(project->runtime_settings, names);
    } catch (const std::exception& e) {
        logger->error("No se pudo abrir programa Runtime: " + path + "\n" + e.what());
        show_box("critical", QStringLiteral("Programa Runtime inválido"), QString::fromUtf8(e.what()));
        return false;
    }
    // Held in locals until here, so that the members do not describe a package whose load failed.
    package_manifest = manifest;
    active_package_path = package_path;
    scene->set_virtual_keyboard_settings(settings);
    dialog_factory_->runtime_settings = settings;

    // 6-7. The window's own data-services storage and engines, keyed on the package file so
    // that history, alarms and the audit chain survive package updates.
    release_window_data_engines();
    // The storage path comes from active_package_path, which must be set already. The steps form a
    // chain: storage, then the audit engine, then the two managers that take both. If one throws,
    // the later ones are skipped.
    guarded(logger, "Base de servicios de datos", [this] {
        stage4_storage = new Stage4Storage(storage_path_for_project(active_package_path, project->name), this);
        tags->set_historian_reader(stage4_storage.data());
        remote_audit_engine = new AuditTrailEngine(
            stage4_storage.data(), normalize_audit_settings(map_or_empty(project->audit_settings)), this);
        remote_export_manager =
            new ExportManager(*project, *tags, stage4_storage.data(), remote_audit_engine.data(), false, this);
        remote_export_manager->configure(list_or_empty(project->export_profiles));
        remote_integration_manager =
            new IntegrationManager(*project, *tags, stage4_storage.data(), remote_audit_engine.data(), this);
        remote_integration_manager->configure(list_or_empty(project->data_connectors));
    });

    // 8-14. The project's engines.
    release_engines();
    build_engines();

    // 15-16. Forced mode, start screen.
    if (force_comm_mode) settings["comm_mode"] = *force_comm_mode;
    const std::string wanted = to_text(settings.value("startup_screen", Json("")));
    // With screens Overview and Alarms, a startup_screen of "Alarms" opens Alarms, and an unknown
    // "Old" falls back to Overview, the first in the list. A project without screens opens none.
    std::string start = project->screens.find(wanted) ? wanted : std::string();
    if (start.empty() && !project->screens.empty()) start = project->screens.front().first;
    if (!start.empty()) change_screen(start, true);

    // 17-19. Presentation, session, scheduler and keys, login.
    _apply_runtime_presentation();
    _security_session_changed();
    guarded(logger, "Arranque del planificador", [this] {
        if (scheduler_engine) scheduler_engine->start();
    });
    guarded(logger, "Arranque de teclas de función", [this] {
        if (function_key_engine) function_key_engine->start();
    });
    // The login opens from the event loop about 150 ms later, not in the middle of the load.
    if (security && security->is_enabled() && truthy(security->settings().value("require_login", Json(false))))
        QTimer::singleShot(150, this, [this] { ensure_login(); });

    // 20. Cached values, stale until fresh ones arrive.
    if (truthy(settings.value("state_cache_enabled", Json(true)))) {
        // Applied before communication starts, so that live values overwrite the cached ones and
        // not the reverse. A cache that cannot be read is logged and the load goes on.
        try {
            apply_cache_as_stale(*tags, read_cache(), project->name);
        } catch (const std::exception& e) {
            logger->error(std::string("Error cargando state cache: ") + e.what());
        }
    }

    // 21-22. Communication, log.
    if (truthy(settings.value("auto_start_online", Json(true)))) start_communications(true);
    write_heartbeat();
    logger->info("Programa Runtime cargado: " + (active_package_path.empty() ? path : active_package_path));
    return true;
}

}  // namespace orva
