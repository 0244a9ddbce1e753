// The simulation window's session: the security refresh, login and logout, password changes,
// recipes and diagnostics. Every command asks the security engine when it runs; a call that
// throws counts as a refusal. One login prompt at a time: a logout that schedules the next
// prompt does not open a second one when a prompt was opened since.
#include "simulator/simulation_window.h"

#include <QAction>
#include <QStatusBar>
#include <QTimer>

#include "comm/communication_manager.h"
#include "core/base/coerce.h"
#include "core/base/log.h"
#include "core/base/strings.h"
#include "core/engine_refs.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/hmi_scene.h"
#include "runtime/window/dialog_factory.h"
#include "runtime/window/runtime_window_parts.h"
#include "runtime/window/session_state.h"
#include "stage5/recipe_engine.h"
#include "stage5/security_engine.h"
#include "stage6/macro_engine.h"
#include "stage6/popups/popup_controller.h"

namespace orva {

using runtime_window_parts::guarded;

// The engine is asked the opposite question on purpose: a call that throws yields false, which the
// outer negation turns into "on". Asking is_enabled() directly would switch security off whenever
// the engine failed.
bool SimulationWindow::security_on() const {
    return security && !fail_closed([this] { return !security->is_enabled(); });
}

// With security off or no engine set, the permission is granted without asking. With security on,
// a throw from can() gives false, so the command is refused.
bool SimulationWindow::allowed(const char* permission) const {
    return !security_on() || fail_closed([&] { return security->can(permission); });
}

void SimulationWindow::connect_session_signals() {
    connect(
        recipe_engine.data(), &RecipeEngine::manager_requested, this, [this] { open_recipes(); },
        Qt::QueuedConnection);
    SecurityEngine* engine = security.data();
    // Both signals lead to the same refresh, so it may run twice for one change. The second run
    // finds the screen already shown and leaves it alone.
    connect(engine, &SecurityEngine::current_user_changed, this, [this] { security_refresh(); });
    connect(engine, &SecurityEngine::session_changed, this, [this] { security_refresh(); });
    // Requests come from objects' event handlers: the dialogs open once the event loop turns.
    connect(engine, &SecurityEngine::login_dialog_requested, this, [this] { open_login(); }, Qt::QueuedConnection);
    connect(
        engine, &SecurityEngine::password_dialog_requested, this, [this] { open_change_password(); },
        Qt::QueuedConnection);
    connect(
        engine, &SecurityEngine::password_change_required, this,
        [this](const QString&) {
            // The queued call runs later than the signal, so the engine pointer is tested again
            // before it is dereferenced. The last argument marks the change as compulsory;
            // open_change_password() passes false for a voluntary one.
            if (security)
                guarded(logger, "Cambio de contraseña obligatorio",
                        [this] { dialog_factory_->change_password(this, *security, true); });
        },
        Qt::QueuedConnection);
    connect(engine, &SecurityEngine::logout_occurred, this, [this](const QString&) {
        // Dialogs still open belong to the session that has just ended, so they are rejected
        // before a new prompt is planned.
        dialog_factory_->reject_open();
        if (!security_on() || !truthy(security->settings().value("require_login", Json(false)))) return;
        // Remembers how many prompts had been opened at the logout. If the count is 3 here and a
        // user switch opens a prompt, ensure_login() makes it 4, and the timer sees that 3 no
        // longer matches and does nothing.
        const int mark = login_prompts_;
        QTimer::singleShot(LOGIN_AFTER_LOGOUT_MS, this, [this, mark] {
            // A prompt opened since the logout (a user switch) answered for it already.
            if (login_prompts_ == mark) ensure_login();
        });
    });
    connect(
        engine, &SecurityEngine::user_admin_dialog_requested, this,
        [this] {
            ui_prompts().information(
                this, QStringLiteral("Simulador"),
                QStringLiteral("La administración persistente de usuarios se prueba en Runtime. En Simulator puedes "
                               "probar login, logout, permisos y cambio de contraseña temporal."));
        },
        Qt::QueuedConnection);
}

// Brings the window in line with the current user. The new security context goes to the tag table,
// macros, popups and scene before a screen is chosen, so a screen opened in the last step is built
// for the right user.
void SimulationWindow::security_refresh() {
    if (!security || shut_down_) return;
    guarded(logger, "Sesión de seguridad", [this] {
        // 1. Context of the tag table, macros, popups and objects.
        tags->set_security_source(security.data());
        std::string user = "GUEST";
        // Has its own guard inside the outer one, so that a failing user lookup leaves the name at
        // GUEST and the rest of the refresh still runs.
        guarded(logger, "Usuario actual", [&] { user = security->current_username(); });
        tags->set_current_user(user);
        macro_engine->set_security(security.data());
        popup_controller->configure(project.get(), security.data());
        scene->refresh_security();
        // 2. Toolbar.
        update_toolbar_state();
        // 3. The screen shown, or the first one the user may view.
        if (current_screen.empty()) return;
        const bool visible = fail_closed([this] { return security->can_access_screen(current_screen); });
        // A permitted screen that is not on view at the moment, as after an earlier refusal, goes
        // on to be opened again.
        if (visible && screen_shown_) return;
        const std::string target = visible ? current_screen : first_viewable_screen();
        if (!target.empty())
            change_screen(target, true);
        else
            clear_view(QStringLiteral("SIN ACCESO A PANTALLAS"));
    });
}

// Tries the screens in the order the project holds them. A check that throws skips that screen,
// and an empty result makes security_refresh() show the no-access text.
std::string SimulationWindow::first_viewable_screen() const {
    for (const auto& entry : project->screens)
        if (fail_closed([&] { return security->can_access_screen(entry.first); })) return entry.first;
    return {};
}

void SimulationWindow::update_toolbar_state() {
    const SessionState session = session_state(security.data(), logger);
    show_session(user_btn, session);
    logout_btn->setEnabled(session.on && session.authenticated);
    recipe_btn->setEnabled(allowed("RECIPE_VIEW"));
}

// True means that work may go on: security is off, a user is already authenticated, or the dialog
// was accepted. False also covers a prompt that is already open, which the first caller will
// answer.
bool SimulationWindow::ensure_login() {
    if (!security_on()) return true;
    if (fail_closed([this] { return security->is_authenticated(); })) return true;
    if (login_open_) return false;
    login_open_ = true;
    // Counted before the dialog opens, so that a pending timer from the last logout can tell that
    // a prompt has appeared since.
    ++login_prompts_;
    logger->info("Diálogo de inicio de sesión abierto.");
    bool accepted = false;
    guarded(logger, "Inicio de sesión", [&] { accepted = dialog_factory_->login(this, *security); });
    // Reached even when the dialog throws, because guarded() absorbs the error. Left set, the flag
    // would block later prompts.
    login_open_ = false;
    if (accepted) return true;
    // The engine may have gone or the window may have shut down while the dialog was open, so both
    // are tested again. The view is emptied unless guests may look at it.
    if (security && !shut_down_ && !truthy(security->settings().value("allow_guest_view", Json(false))))
        clear_view(QStringLiteral("SIN SESIÓN"));
    return false;
}

void SimulationWindow::open_login() {
    if (!security_on()) {
        ui_prompts().information(this, QStringLiteral("Seguridad"), QStringLiteral("La seguridad está deshabilitada."));
        return;
    }
    if (login_open_) return;
    if (fail_closed([this] { return security->is_authenticated(); })) {
        if (!ui_prompts().question(this, QStringLiteral("Cambiar usuario"),
                                   QStringLiteral("¿Cerrar la sesión actual e ingresar con otro usuario?")))
            return;
        // The logout signal handler takes its prompt count during this call, before ensure_login()
        // below raises it. If the logout fails, the user is still authenticated and ensure_login()
        // returns without a prompt.
        guarded(logger, "Cierre de sesión", [this] { security->logout("SWITCH_USER"); });
        if (!security) return;
    }
    ensure_login();
}

void SimulationWindow::logout_user() {
    if (!security_on()) return;
    guarded(logger, "Cierre de sesión", [this] { security->logout("USER"); });
}

void SimulationWindow::open_change_password() {
    if (!security || !fail_closed([this] { return security->is_authenticated(); })) return;
    guarded(logger, "Cambio de contraseña", [this] { dialog_factory_->change_password(this, *security, false); });
}

void SimulationWindow::open_recipes() {
    if (!recipe_engine) return;
    // security_on() being true also means that the engine pointer is set, which the deny() call
    // below relies on.
    if (security_on() && !allowed("RECIPE_VIEW")) {
        guarded(logger, "Registro de permiso denegado", [this] { security->deny("RECIPE_VIEW", "Recetas Simulator"); });
        return;
    }
    guarded(logger, "Gestor de recetas", [this] {
        // Loaded from the project on each opening, and before the dialog is handed the engine.
        recipe_engine->configure(project->recipes, project->recipe_settings);
        dialog_factory_->recipe_manager(this, *project, *tags, *recipe_engine, security.data());
    });
}

void SimulationWindow::open_communications_diagnostics() {
    if (!comm) return;
    guarded(logger, "Diagnóstico de comunicaciones",
            [this] { dialog_factory_->comm_diagnostics(this, *project, *comm, *tags); });
}

}  // namespace orva
