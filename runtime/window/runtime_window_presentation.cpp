/*
 * Shows the runtime window full screen or at the project's size, keeps the scene fitted to the
 * view, and on each tick takes a restart request and writes a heartbeat. A restart and a stop
 * request both set _closing and end in quit_with, which either hands the code to quit_application
 * or closes the window and queues the end of the event loop. _closing is what lets closeEvent past
 * its kiosk refusal, so it has to be set before quit_with. closeEvent then shuts the engines down
 * in an order that keeps each one usable while others may still need it.
 */
#include "runtime/window/runtime_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDockWidget>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "comm/communication_manager.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "platform/process/launcher.h"
#include "platform/process/stop_signal_watcher.h"
#include "platform/process/stop_signals.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"
#include "runtime/store/installed_program_store.h"
#include "runtime/window/runtime_heartbeat.h"
#include "stage4/stage4_services.h"
#include "stage4/stage4_storage.h"
#include "stage5/recipe_engine.h"
#include "stage5/security_engine.h"
#include "stage6/calculated_tag_engine.h"
#include "stage6/function_key_engine.h"
#include "stage6/popups/popup_controller.h"
#include "stage6/scheduler_engine.h"

#include "runtime/window/runtime_window_parts.h"

namespace orva {

using runtime_window_parts::env_is_one;
using runtime_window_parts::guarded;

namespace {

// Gates both the engineering bars and the Escape way out of full screen; unless it is set to 1,
// neither method does anything.
const char* const MAINTENANCE_UI = "ORVA_RUNTIME_MAINTENANCE_UI";

// Compared with requester_pid in _runtime_tick, so that a process does not restart on a request it
// wrote itself.
long long own_pid() {
#ifdef Q_OS_WIN
    return static_cast<long long>(::GetCurrentProcessId());
#else
    return static_cast<long long>(::getpid());
#endif
}

}  // namespace

// ---- presentation ------------------------------------------------------------------------------

void RuntimeWindow::_apply_runtime_presentation() {
    // A project without the setting runs full screen; force_windowed wins over whatever the
    // setting says.
    const bool fullscreen = truthy(settings.value("fullscreen", Json(true))) && !force_windowed;
    toolbar->hide();
    comm_dock->hide();
    alarm_dock->hide();
    statusBar()->hide();
    menuBar()->hide();
    try {
        if (fullscreen) {
            // Changing a window flag makes Qt hide the window, so a show call has to follow in
            // both branches.
            setWindowFlag(Qt::FramelessWindowHint, true);
            const QList<QScreen*> monitors = QGuiApplication::screens();
            if (!monitors.isEmpty()) {
                // With two screens `last` is 1, so a screen_index of 5 picks screen 1 and -1 picks
                // screen 0.
                const std::int64_t last = monitors.size() - 1;
                QScreen* monitor = monitors.at(static_cast<int>(
                    clamp_int(safe_int(settings.value("screen_index", Json(0)), 0), 0, last)));
                winId();  // the native window, so that it can be moved to the monitor
                if (QWindow* handle = windowHandle()) handle->setScreen(monitor);
                // Placed on the chosen monitor before showFullScreen, so that it fills that one
                // and not the monitor it was created on.
                setGeometry(monitor->geometry());
            }
            showFullScreen();
        } else {
            setWindowFlag(Qt::FramelessWindowHint, false);
            showNormal();
            auto [width, height] = project->target_size();
            if (const QScreen* monitor = screen()) {
                const QRect available = monitor->availableGeometry();
                // The project's width is kept unless the desktop area is narrower, and that cap
                // never drops below 320: a target of 1920 on 1366 free pixels gives 1366, a target
                // of 1280 stays 1280. Height works the same with 240.
                width = std::min<std::int64_t>(width, std::max(320, available.width()));
                height = std::min<std::int64_t>(height, std::max(240, available.height()));
            }
            resize(static_cast<int>(width), static_cast<int>(height));
        }
    } catch (const std::exception& e) {
        logger->warning(std::string("Tamaño de ventana: ") + e.what());
    }
    // Queued even after a failure above, so the fit runs once the event loop turns and the pending
    // layout has given the view its size.
    QTimer::singleShot(0, this, [this] { _fit_screen(); });
}

// An empty scene rectangle gives no scale to work out, so early calls do nothing until a screen
// has set its size.
void RuntimeWindow::_fit_screen() {
    if (scene->sceneRect().isEmpty()) return;
    view->fit_screen();
}

// The fit is queued because the view inside the window may not have its new size yet while this
// event is handled. With `this` as the timer's context, a fit still pending is dropped if the
// window is destroyed.
void RuntimeWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    QTimer::singleShot(0, this, [this] { _fit_screen(); });
}

// Covers viewport size changes that come without a window resize, such as a dock opening beside
// the view. The login panel is placed by absolute geometry and not by a layout, so it has to be
// centred again here. The event is observed and still passed on to the base class.
bool RuntimeWindow::eventFilter(QObject* watched, QEvent* event) {
    if (view && watched == view->viewport() && event->type() == QEvent::Resize) {
        QTimer::singleShot(0, this, [this] { _fit_screen(); });
        if (login_panel && login_panel->isVisible()) place_login_panel();
    }
    return QMainWindow::eventFilter(watched, event);
}

void RuntimeWindow::toggle_engineering_ui() {
    if (!env_is_one(MAINTENANCE_UI)) return;
    // The toolbar's own hidden flag decides for the whole group. Showing opens the communication
    // dock but leaves the alarm dock closed; hiding closes both.
    const bool visible = toolbar->isHidden();
    toolbar->setVisible(visible);
    statusBar()->setVisible(visible);
    if (visible) {
        comm_dock->show();
    } else {
        comm_dock->hide();
        alarm_dock->hide();
    }
}

void RuntimeWindow::_escape_pressed() {
    if (env_is_one(MAINTENANCE_UI) && truthy(settings.value("allow_escape_windowed", Json(false)))) showNormal();
}

// ---- heartbeat and tick ------------------------------------------------------------------------

void RuntimeWindow::write_heartbeat() {
    try {
        RuntimeHeartbeat beat;
        // A project that has no file yet is reported with an empty path.
        beat.project = project->current_file.value_or("");
        beat.screen = current_screen;
        beat.comm_mode = active_comm_mode;
        // With a remote service the link's state counts; otherwise it is whether the embedded
        // manager runs.
        beat.comm_connected = remote_comm ? remote_comm->connected() : embedded_comm->running();
        // A writer that has been set replaces the default one, and its exceptions take the same
        // path to the touch below.
        if (heartbeat_writer)
            heartbeat_writer(beat);
        else
            write_runtime_heartbeat(beat);
    } catch (const std::exception& e) {
        logger->error(std::string("No se pudo escribir runtime heartbeat: ") + e.what());
        // The watchdog goes by the file's age: a full disk must not make a live runtime stale.
        touch_runtime_heartbeat();
    }
}

void RuntimeWindow::_runtime_tick() {
    // Once a restart is accepted no further request is read, but the heartbeat goes on until the
    // window closes. An unreadable request is logged and does not cost the beat of this tick.
    if (!_update_restart_in_progress) {
        try {
            const Json request = consume_restart_request();
            if (!request.empty()) {
                // A request without requester_pid reads as 0, which differs from this process's
                // id, so it is accepted.
                if (safe_int(request.value("requester_pid", Json(0)), 0) != own_pid()) {
                    // Set before the timer starts, so that a tick within the 100 ms cannot
                    // schedule a second restart.
                    _update_restart_in_progress = true;
                    std::string reason = to_text(request.value("reason", Json("PROJECT_UPDATE")));
                    logger->info("Reinicio solicitado por actualización de desarrollo: " + reason);
                    QTimer::singleShot(100, this, [this] { _restart_after_project_update(); });
                }
            }
        } catch (const std::exception& e) {
            logger->error(std::string("Solicitud de reinicio ilegible: ") + e.what());
        }
    }
    write_heartbeat();
}

// ---- restart after an update -------------------------------------------------------------------

void RuntimeWindow::_restart_after_project_update() {
    // Communications stop before the successor is launched, so the two processes do not hold the
    // links together. A failure is logged and the restart goes on. The close that may follow calls
    // stop_communications again, so that method has to bear being repeated.
    try {
        stop_communications(true);
    } catch (const std::exception& e) {
        logger->error(std::string("Error deteniendo comunicaciones antes de reinicio: ") + e.what());
    } catch (...) {
        logger->error("Error deteniendo comunicaciones antes de reinicio");
    }
    _closing = true;
    if (env_is_one("ORVA_SUPERVISED")) {
        // The supervisor starts the runtime again with its own command line.
        logger->info("Runtime supervisado: fin con código de reinicio " + std::to_string(RESTART_EXIT_CODE) + ".");
        quit_with(RESTART_EXIT_CODE);
        return;
    }
    try {
        // Without a supervisor this process launches its own executable, with relaunch_arguments
        // and the program's folder as working directory. If that fails the error is logged and the
        // process still quits.
        const QFileInfo program(QCoreApplication::applicationFilePath());
        if (!program.isFile()) throw Error("programa no encontrado: " + u8(program.filePath()));
        platform::LaunchCommand command{u8(program.absoluteFilePath()), relaunch_arguments,
                                        u8(program.absolutePath())};
        platform::Launcher& start = launcher ? *launcher : platform::default_launcher();
        const long long pid = start.start_detached(command);
        logger->info("Runtime relanzado tras actualización (pid " + std::to_string(pid) + ").");
    } catch (const std::exception& e) {
        logger->error(std::string("No se pudo relanzar Runtime después de actualizar: ") + e.what());
    }
    quit_with(0);
}

void RuntimeWindow::quit_with(int code) {
    // Recorded first, because _stop_requested tests exit_code before it acts. When
    // quit_application is set it takes over entirely: the window is not closed here and no loop
    // exit is queued.
    exit_code = code;
    if (quit_application) {
        quit_application(code);
        return;
    }
    close();
    // Queued: a stop handled before the loop runs (a signal during the load) still ends it.
    QTimer::singleShot(0, QCoreApplication::instance(), [code] { QCoreApplication::exit(code); });
}

// ---- orderly stop ------------------------------------------------------------------------------

void RuntimeWindow::prepare_stop_signals() { platform::install_stop_signals(); }

// Repeated calls are harmless while a watcher exists. A failed attempt leaves stop_notifier_
// empty, so a later call tries again.
void RuntimeWindow::install_stop_handlers() {
    if (stop_notifier_) return;
    std::string error;
    stop_notifier_ = platform::watch_stop_signals(this, L"Local\\ORVA_HMI_Runtime_Stop_", [this] { _stop_requested(); },
                                                  &error);
    if (!stop_notifier_) logger->error("No se pudo preparar la parada ordenada: " + error + ".");
}

void RuntimeWindow::_stop_requested() {
    if (exit_code) return;
    logger->info("Parada solicitada: cierre ordenado del Runtime.");
    _closing = true;
    quit_with(0);
}

// ---- close -------------------------------------------------------------------------------------

void RuntimeWindow::closeEvent(QCloseEvent* event) {
    // An operator's attempt to close a kiosk window is ignored, and kiosk mode is the default.
    // Restart and stop requests pass because they set _closing first.
    if (truthy(settings.value("kiosk_mode", Json(true))) && !_closing) {
        event->ignore();
        return;
    }
    _closing = true;
    // Logged after a step has succeeded, so the last such line in the log tells how far the close
    // got.
    const auto step = [this](const char* what) { logger->info(std::string("Cierre ordenado: ") + what + "."); };
    // Has to come before communications stop: releasing a held button may write its tag, and that
    // write still needs the link.
    guarded(logger, "Liberación de pulsadores", [&] {
        scene->release_all_momentary();
        step("pulsadores liberados");
    });
    stop_communications(true);
    step("comunicación detenida");
    // Separate guards keep an engine that throws from stopping the closes after it; an engine that
    // was not created is passed over without a log line. The scheduler and function keys stop
    // ahead of the data services, so they start no work on closed storage.
    guarded(logger, "Parada del planificador", [&] {
        if (!scheduler_engine) return;
        scheduler_engine->stop();
        step("planificador detenido");
    });
    guarded(logger, "Parada de teclas de función", [&] {
        if (!function_key_engine) return;
        function_key_engine->stop();
        step("teclas de función detenidas");
    });
    guarded(logger, "Cierre de servicios de datos", [&] {
        if (!stage4) return;
        stage4->close();
        step("servicios de datos cerrados");
    });
    // Closed after the data services, so that a last write from them still finds the database
    // open.
    guarded(logger, "Cierre de la base", [&] {
        if (!stage4_storage) return;
        stage4_storage->close();
        step("base de datos cerrada");
    });
    guarded(logger, "Cierre de ventanas emergentes", [&] {
        if (!popup_controller) return;
        popup_controller->close_all();
        step("ventanas emergentes cerradas");
    });
    guarded(logger, "Parada de TAGs calculados", [&] {
        if (!calculated_engine) return;
        calculated_engine->stop();
        step("TAGs calculados detenidos");
    });
    guarded(logger, "Cierre de recetas", [&] {
        if (!recipe_engine) return;
        recipe_engine->close();
        step("recetas cerradas");
    });
    // Comes after the popups and recipes, since both are handed this engine by the session code.
    guarded(logger, "Cierre de seguridad", [&] {
        if (!security) return;
        security->close();
        step("seguridad cerrada");
    });
    // A closed window neither beats nor takes restart requests any more.
    heartbeat_timer.stop();
    event->accept();
}

}  // namespace orva
