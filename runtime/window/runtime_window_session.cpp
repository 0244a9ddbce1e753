#include "runtime/window/runtime_window.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include "core/base/log.h"
#include "core/base/strings.h"
#include "core/base/version.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "stage5/security_engine.h"
#include "stage6/macro_engine.h"
#include "stage6/popups/popup_controller.h"

namespace orva {

// ---- screens -----------------------------------------------------------------------------------

bool RuntimeWindow::change_screen(const std::string& name, bool force) {
    const Screen* screen = project->screens.find(name);
    if (!screen) return false;
    if (!force && security && !security->can_access_screen(name)) {
        security->deny("SCREEN_VIEW", "Pantalla " + name);
        statusBar()->showMessage(qs("Acceso denegado a pantalla: " + name), 5000);
        return false;
    }
    try {
        scene->setSceneRect(0, 0, static_cast<qreal>(screen->width), static_cast<qreal>(screen->height));
        view->set_screen_background(*screen);
        scene->load_objects(Json(screen->objects), screen->screen_id, screen->name);
        scene->set_smart_connections(project->smart_connections, screen->name);
        scene->set_runtime_mode(true);
    } catch (const std::exception& e) {
        logger->error("No se pudo mostrar la pantalla " + name + ": " + e.what());
        return false;
    }
    current_screen = name;
    screen_label->setText(qs("Pantalla: " + name));
    setWindowTitle(qs("ORVA HMI RUNTIME " + product_version_part() + " — " + project->name + " — " + name));
    scene->refresh_security();
    QTimer::singleShot(0, this, [this] { _fit_screen(); });
    return true;
}

// Publishes the session on the tag table; the toolbar state and screen access checks come
// with the operator dialogs.
void RuntimeWindow::_security_session_changed() {
    if (!security) return;
    tags->set_security_source(security.data());
    tags->set_current_user(security->current_username());
    if (macro_engine) macro_engine->set_security(security.data());
    if (popup_controller) popup_controller->configure(project.get(), security.data());
    scene->refresh_security();
}

// Login dialogs come with the operator dialogs: no login is asked for yet.
bool RuntimeWindow::ensure_login() { return true; }

}  // namespace orva
