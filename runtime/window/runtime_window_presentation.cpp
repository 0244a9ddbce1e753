#include "runtime/window/runtime_window.h"

#include <QCloseEvent>
#include <QDockWidget>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <cstdint>

#include "comm/communication_manager.h"
#include "core/base/log.h"
#include "core/hmi_project.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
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

using runtime_window_parts::guarded;

// ---- presentation, tick, close ---------------------------------------------------------------

// Until kiosk and full-screen presentation come: a decorated window at the project's size.
void RuntimeWindow::_apply_runtime_presentation() {
    toolbar->hide();
    comm_dock->hide();
    alarm_dock->hide();
    statusBar()->hide();
    menuBar()->hide();
    try {
        setWindowFlags(windowFlags() & ~Qt::FramelessWindowHint);
        showNormal();
        auto [width, height] = project->target_size();
        if (const QScreen* monitor = screen()) {
            const QRect available = monitor->availableGeometry();
            width = std::min<std::int64_t>(width, std::max(320, available.width()));
            height = std::min<std::int64_t>(height, std::max(240, available.height()));
        }
        resize(static_cast<int>(width), static_cast<int>(height));
    } catch (const std::exception& e) {
        logger->warning(std::string("Tamaño de ventana: ") + e.what());
    }
    QTimer::singleShot(0, this, [this] { _fit_screen(); });
}

void RuntimeWindow::_fit_screen() {
    const QRectF rect = scene->sceneRect();
    if (rect.isEmpty()) return;
    view->fitInView(rect, Qt::KeepAspectRatio);
}

void RuntimeWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    QTimer::singleShot(0, this, [this] { _fit_screen(); });
}

void RuntimeWindow::write_heartbeat() {
    try {
        RuntimeHeartbeat beat;
        beat.project = project->current_file.value_or("");
        beat.screen = current_screen;
        beat.comm_mode = active_comm_mode;
        beat.comm_connected = remote_comm ? remote_comm->connected() : embedded_comm->running();
        write_runtime_heartbeat(beat);
    } catch (const std::exception& e) {
        logger->error(std::string("No se pudo escribir runtime heartbeat: ") + e.what());
    }
}

// Restart requests are picked up once the restart after an update comes; the tick writes
// the heartbeat.
void RuntimeWindow::_runtime_tick() { write_heartbeat(); }

void RuntimeWindow::closeEvent(QCloseEvent* event) {
    _closing = true;
    guarded(logger, "Liberación de pulsadores", [this] { scene->release_all_momentary(); });
    stop_communications(true);
    guarded(logger, "Parada del planificador", [this] {
        if (scheduler_engine) scheduler_engine->stop();
    });
    guarded(logger, "Parada de teclas de función", [this] {
        if (function_key_engine) function_key_engine->stop();
    });
    guarded(logger, "Cierre de servicios de datos", [this] {
        if (stage4) stage4->close();
    });
    guarded(logger, "Cierre de la base", [this] {
        if (stage4_storage) stage4_storage->close();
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
    event->accept();
}

}  // namespace orva
