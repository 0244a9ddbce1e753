// Screens, the session and the operator commands of the runtime window. Every command asks
// the security engine when it runs (never the toolbar's state); a call that throws counts
// as a refusal, and every refusal goes through the engine's deny, which shows the status
// notice and records "ACCESS_DENIED". Denials are recorded like any security event, so a
// trail with an FDA size limit can be filled by them.
#include "runtime/window/runtime_window.h"

#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include "comm/communication_manager.h"
#include "core/base/coerce.h"
#include "core/base/log.h"
#include "core/base/strings.h"
#include "core/base/version.h"
#include "core/engine_refs.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "runtime/window/runtime_window_parts.h"
#include "runtime/window/session_state.h"
#include "stage4/export_manager.h"
#include "stage4/stage4_storage.h"
#include "stage5/recipe_engine.h"
#include "stage5/security_engine.h"
#include "stage6/macro_engine.h"
#include "stage6/popups/popup_controller.h"

namespace orva {

using runtime_window_parts::guarded;

namespace {

// Delay of the login asked for after a logout.
constexpr int LOGIN_AFTER_LOGOUT_MS = 80;
// Milliseconds that a refusal stays in the status bar.
constexpr int STATUS_MS = 5000;

}  // namespace

// Passing null brings back the Qt dialogs, so dialog_factory_ is set after this call; the commands
// below use it without a null check.
void RuntimeWindow::set_dialog_factory(std::unique_ptr<DialogFactory> factory) {
    // A copy, because the old factory is destroyed by the next assignment. It carries the runtime
    // settings over to the new one.
    const Json keep = dialog_factory_ ? dialog_factory_->runtime_settings : Json::object();
    dialog_factory_ = factory ? std::move(factory) : std::make_unique<QtDialogFactory>(logger);
    dialog_factory_->runtime_settings = keep;
}

// ---- permission helpers --------------------------------------------------------------------

// An engine that cannot say whether it is enabled counts as enabled.
bool RuntimeWindow::security_on() {
    // Asked in the negative on purpose: fail_closed turns a throw into false, so "is it disabled?"
    // failing leaves security on. Asking is_enabled directly would switch security off when the
    // engine throws. With no engine at all security is off.
    return security && !fail_closed([this] { return !security->is_enabled(); });
}

// With security off everything is permitted; with it on, a throwing engine gives false.
bool RuntimeWindow::allowed(const char* permission) {
    return !security_on() || fail_closed([&] { return security->can(permission); });
}

// Gate for the commands below, which return at once on false. deny can use `security` unchecked,
// because allowed() is true when there is no engine. If recording the denial throws, the refusal
// still stands.
bool RuntimeWindow::require(const char* permission, const char* context) {
    if (allowed(permission)) return true;
    guarded(logger, "Registro de permiso denegado", [&] { security->deny(permission, context); });
    return false;
}

// ---- screens -----------------------------------------------------------------------------------

bool RuntimeWindow::change_screen(const std::string& name, bool force) {
    // An unknown name returns false before anything is touched, so the screen on display stays.
    const Screen* screen = project->screens.find(name);
    if (!screen) return false;
    // `force` skips the access question; _security_session_changed passes it after asking the
    // engine itself.
    if (!force && security && !fail_closed([&] { return security->can_access_screen(name); })) {
        guarded(logger, "Registro de permiso denegado", [&] { security->deny("SCREEN_VIEW", "Pantalla " + name); });
        // Takes the place of the general notice that deny has just shown, naming the screen
        // instead.
        statusBar()->showMessage(qs("Acceso denegado a pantalla: " + name), STATUS_MS);
        return false;
    }
    // The window's own record of the screen changes after this block, so a load that throws
    // returns false with current_screen, label and title still as they were.
    try {
        scene->setSceneRect(0, 0, static_cast<qreal>(screen->width), static_cast<qreal>(screen->height));
        view->set_screen_background(*screen);
        scene->load_objects(screen->objects, screen->screen_id, screen->name);
        scene->set_smart_connections(project->smart_connections, screen->name);
        // Items are made in the scene's mode, which the window set when it was built.
        if (!scene->runtime_mode) scene->set_runtime_mode(true);
    } catch (const std::exception& e) {
        logger->error("No se pudo mostrar la pantalla " + name + ": " + e.what());
        return false;
    }
    current_screen = name;
    // Tells _security_session_changed that the view holds a real screen; clear_view resets it.
    screen_shown_ = true;
    login_panel->hide();
    screen_label->setText(qs("Pantalla: " + name));
    setWindowTitle(qs("ORVA HMI RUNTIME " + product_version_part() + " — " + project->name + " — " + name));
    // Each item's security gates were refreshed as it was put in runtime mode.
    QTimer::singleShot(0, this, [this] { _fit_screen(); });
    return true;
}

// Empties the view and puts the reason in its middle. current_screen is left alone on purpose:
// with screen_shown_ false, the next session change can load that same screen again if the new
// user may see it.
void RuntimeWindow::clear_view(const QString& label) {
    scene->clear_screen();
    screen_shown_ = false;
    screen_label->setText(label);
    login_panel_label->setText(label);
    // The panel is sized for the new text before it is placed, since placing goes by its size
    // hint.
    login_panel->adjustSize();
    place_login_panel();
    login_panel->show();
    login_panel->raise();
}

// Centres the panel in the view's coordinates. In an 800 by 600 view the centre is (399, 299), so
// a 200 by 100 panel starts at (299, 249).
void RuntimeWindow::place_login_panel() {
    const QRect area = view->rect();
    const QSize size = login_panel->sizeHint();
    login_panel->setGeometry(QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size));
}

// Goes through the screens in the project's order. Without an engine the first one is taken; a
// check that throws skips that screen; an empty result means there is none to show.
std::string RuntimeWindow::_first_accessible_screen() {
    for (const auto& entry : project->screens) {
        if (!security) return entry.first;
        if (fail_closed([&] { return security->can_access_screen(entry.first); })) return entry.first;
    }
    return {};
}

// ---- session -----------------------------------------------------------------------------------

ExportPathSelector RuntimeWindow::export_path_selector() {
    // The selector is handed to the tag table and the export manager, which may outlive this
    // window. The guarded pointer then makes it return an empty path instead of calling a
    // destroyed window.
    QPointer<RuntimeWindow> self(this);
    return [self](const Json& profile, const std::string& suggested) -> std::string {
        return self ? u8(self->_select_export_path(profile, qs(suggested))) : std::string();
    };
}

// Wires the window to the engines. Requests for dialogs are queued, while session changes, denials
// and logouts use the default connection, which within one thread runs the handler inside the
// emit. The toolbar and scene have thus followed a session change before the engine's call
// returns. Export paths and recipes are connected first because they also work without a security
// engine.
void RuntimeWindow::connect_session_signals() {
    tags->set_export_path_selector(export_path_selector());
    if (remote_export_manager) remote_export_manager->path_selector = export_path_selector();
    if (recipe_engine)
        connect(
            recipe_engine.data(), &RecipeEngine::manager_requested, this, [this] { open_recipes(); },
            Qt::QueuedConnection);
    if (!security) return;
    SecurityEngine* engine = security.data();
    // Both signals lead to the same handler. If one login raises both, the second run stops at the
    // screen step, since a permitted screen is already shown.
    connect(engine, &SecurityEngine::current_user_changed, this, [this] { _security_session_changed(); });
    connect(engine, &SecurityEngine::session_changed, this, [this] { _security_session_changed(); });
    connect(engine, &SecurityEngine::permission_denied, this,
            [this](const QString& permission, const QString& context) { _permission_denied(permission, context); });
    // Requests come from objects' event handlers: the dialogs open once the event loop turns.
    connect(engine, &SecurityEngine::login_dialog_requested, this, [this] { open_login(); }, Qt::QueuedConnection);
    connect(
        engine, &SecurityEngine::password_dialog_requested, this, [this] { open_change_password(); },
        Qt::QueuedConnection);
    connect(
        engine, &SecurityEngine::user_admin_dialog_requested, this, [this] { open_runtime_security_manager(); },
        Qt::QueuedConnection);
    // Raised inside the login: the forced change follows once the login dialog has closed.
    connect(
        engine, &SecurityEngine::password_change_required, this,
        [this](const QString& username) { _force_password_change(username); }, Qt::QueuedConnection);
    connect(engine, &SecurityEngine::logout_occurred, this,
            [this](const QString& reason) { _security_logout_event(reason); });
}

// Brings the window into line with the current user: first the components that ask the engine,
// then the objects and toolbar, and last the screen. open_runtime_security_manager also calls it
// directly, as permissions may have changed without a new login.
void RuntimeWindow::_security_session_changed() {
    if (!security) return;
    guarded(logger, "Sesión de seguridad", [this] {
        // 1. The tag table's context (the alarm mirror checks acknowledgements through it),
        // the macro engine and the popups.
        tags->set_security_source(security.data());
        std::string user = "GUEST";
        // Has its own guard, so a name that cannot be read leaves "GUEST" and the remaining steps
        // still run.
        guarded(logger, "Usuario actual", [&] { user = security->current_username(); });
        tags->set_current_user(user);
        if (macro_engine) macro_engine->set_security(security.data());
        if (popup_controller) popup_controller->configure(project.get(), security.data());
        // 2. Objects.
        scene->refresh_security();
        // 3. Toolbar.
        update_toolbar_state();
        // 4. The screen shown, or the first one the user may see.
        if (current_screen.empty()) return;
        // A permitted screen that is on display stays untouched. A permitted one that was cleared
        // is loaded again, and a forbidden one gives way to the first permitted screen. If A is
        // shown and the new user may see just B, B is loaded; if none is permitted, the view is
        // cleared.
        const bool visible = fail_closed([this] { return security->can_access_screen(current_screen); });
        if (visible && screen_shown_) return;
        // A view cleared for a refused login or no access fills again once the user may see a screen.
        const std::string target = visible ? current_screen : _first_accessible_screen();
        if (!target.empty()) {
            change_screen(target, true);
        } else {
            clear_view(QStringLiteral("SIN ACCESO A PANTALLAS"));
        }
    });
}

// With security off the session buttons are disabled, as there is no session to manage, while the
// others are enabled because allowed() permits everything.
void RuntimeWindow::update_toolbar_state() {
    const SessionState session = session_state(security.data(), logger);
    const bool on = session.on;
    const bool authenticated = session.authenticated;
    show_session(user_btn, session);
    logout_btn->setEnabled(on && authenticated);
    password_btn->setEnabled(on && authenticated && allowed("CHANGE_OWN_PASSWORD"));
    manage_users_btn->setEnabled(on && authenticated && allowed("MANAGE_USERS"));
    open_project_btn->setEnabled(allowed("RUNTIME_OPEN_PROJECT"));
    diag_btn->setEnabled(allowed("DIAGNOSTICS"));
    online_btn->setEnabled(allowed("RUNTIME_CONTROL"));
    stop_btn->setEnabled(allowed("RUNTIME_CONTROL"));
    trend_btn->setEnabled(allowed("HISTORY_VIEW"));
    recipe_btn->setEnabled(allowed("RECIPE_VIEW"));
}

// Returns true when work may go on: security is off, someone is signed in, or the login was
// accepted.
bool RuntimeWindow::ensure_login() {
    if (!security_on()) return true;
    if (fail_closed([this] { return security->is_authenticated(); })) return true;
    // One login dialog at a time (a request may arrive while one is open).
    if (login_open_) return false;
    login_open_ = true;
    bool accepted = false;
    // The guard also makes sure that login_open_ is reset when the dialog throws; otherwise later
    // logins would be turned away. A throw leaves `accepted` false and counts as a cancelled
    // login.
    guarded(logger, "Inicio de sesión", [&] { accepted = dialog_factory_->login(this, *security); });
    login_open_ = false;
    if (accepted) return true;
    // The engine is tested again because the dialog ran an event loop in which it may have gone.
    // Unless guests may look, a refused login leaves no screen in view.
    if (security && !truthy(security->settings().value("allow_guest_view", Json(false))))
        clear_view(QStringLiteral("SIN SESIÓN"));
    return false;
}

void RuntimeWindow::open_login() {
    if (!security_on()) {
        ui_prompts().information(this, QStringLiteral("Seguridad"),
                                 QStringLiteral("La seguridad está deshabilitada en este proyecto."));
        return;
    }
    // Someone is signed in, so this becomes a change of user. The logout has to come first,
    // because ensure_login returns at once while a session is still authenticated. Declining the
    // question keeps the session.
    if (fail_closed([this] { return security->is_authenticated(); })) {
        QString name;
        guarded(logger, "Nombre de usuario", [&] { name = qs(security->current_display_name()); });
        if (!ui_prompts().question(this, QStringLiteral("Cambiar usuario"),
                                   QStringLiteral("Sesión actual: %1\n¿Cerrar sesión e iniciar con otro usuario?")
                                       .arg(name)))
            return;
        guarded(logger, "Cierre de sesión", [this] { security->logout("SWITCH_USER"); });
        if (!security) return;
    }
    ensure_login();
}

void RuntimeWindow::logout_user() {
    if (!security_on()) return;
    // The view is not changed here: that follows from the signals the engine raises for the
    // logout.
    guarded(logger, "Cierre de sesión", [this] { security->logout("USER"); });
}

void RuntimeWindow::_security_logout_event(const QString&) {
    // Nothing opened under one user stays open for the next.
    dialog_factory_->reject_open();
    if (!security_on() || !truthy(security->settings().value("require_login", Json(false)))) return;
    // The timer lets the logout finish before a dialog opens. ensure_login checks the session
    // again when it fires, so a user who signed in within those 80 ms is not asked, nor is a
    // second dialog opened over one already showing.
    QTimer::singleShot(LOGIN_AFTER_LOGOUT_MS, this, [this] { ensure_login(); });
}

void RuntimeWindow::_permission_denied(const QString& permission, const QString& context) {
    statusBar()->showMessage(QStringLiteral("Permiso denegado: %1 — %2").arg(permission, context), STATUS_MS);
}

// Unlike open_change_password, this asks for no CHANGE_OWN_PASSWORD permission, since the change
// is demanded by the engine; the last argument marks it as forced.
void RuntimeWindow::_force_password_change(const QString&) {
    if (!security) return;
    guarded(logger, "Cambio de contraseña obligatorio",
            [this] { dialog_factory_->change_password(this, *security, true); });
}

// ---- operator commands -----------------------------------------------------------------------

void RuntimeWindow::open_change_password() {
    // Security that is off and a user who is not signed in get the same message, as neither has a
    // password to change.
    if (!security_on() || !fail_closed([this] { return security->is_authenticated(); })) {
        ui_prompts().information(this, QStringLiteral("Contraseña"), QStringLiteral("Primero inicia sesión."));
        return;
    }
    if (!require("CHANGE_OWN_PASSWORD", "Cambiar contraseña")) return;
    guarded(logger, "Cambio de contraseña", [this] { dialog_factory_->change_password(this, *security, false); });
}

void RuntimeWindow::open_runtime_security_manager() {
    if (!security_on()) return;
    if (!require("MANAGE_USERS", "Administración de usuarios Runtime")) return;
    guarded(logger, "Administración de usuarios Runtime", [this] {
        // The dialog edits the project's copy, so that copy is first filled with the settings the
        // engine has in effect.
        project->security_settings = security->effective_settings_for_admin();
        const DialogFactory::SecurityManagerResult result =
            dialog_factory_->security_manager(this, *project, *security);
        // Saved when the dialog was accepted and the settings were not returned to the project's
        // own. A cancelled dialog saves nothing.
        if (security && result.accepted && !result.restored_to_project)
            security->save_runtime_settings(project->security_settings);
    });
    // Runs after a cancel or an exception too, so the toolbar and screen match whatever the engine
    // now permits.
    _security_session_changed();
}

void RuntimeWindow::open_recipes() {
    if (!recipe_engine) return;
    if (!require("RECIPE_VIEW", "Gestor de recetas")) return;
    guarded(logger, "Gestor de recetas", [this] {
        // Security and recipes are handed over at each opening, so the manager works with the
        // project as it is now.
        recipe_engine->set_security(security.data());
        recipe_engine->configure(project->recipes, project->recipe_settings);
        dialog_factory_->recipe_manager(this, *project, *tags, *recipe_engine, security.data());
    });
}

void RuntimeWindow::show_alarms() {
    alarm_dock->show();
    alarm_dock->raise();
}

// Without storage there is no history to read, so the command does nothing.
void RuntimeWindow::open_alarm_history() {
    if (!stage4_storage) return;
    guarded(logger, "Histórico de alarmas", [this] { dialog_factory_->alarm_history(this, *stage4_storage, *tags); });
}

void RuntimeWindow::open_historical_trends() {
    // Asked before the storage check, so a refusal is recorded even when there is no storage to
    // show.
    if (!require("HISTORY_VIEW", "Tendencias históricas")) return;
    if (!stage4_storage) return;
    guarded(logger, "Tendencias históricas",
            [this] { dialog_factory_->historical_trends(this, *project, *stage4_storage); });
}

// Shares HISTORY_VIEW with the trends, so one permission opens both views.
void RuntimeWindow::open_data_records() {
    if (!require("HISTORY_VIEW", "Registro de datos")) return;
    if (!stage4_storage) return;
    guarded(logger, "Registro de datos", [this] { dialog_factory_->data_records(this, *project, *stage4_storage); });
}

void RuntimeWindow::open_diagnostics() {
    if (!require("DIAGNOSTICS", "Diagnóstico Runtime")) return;
    guarded(logger, "Diagnóstico Runtime", [this] {
        // The embedded manager has its own diagnostics; in other modes the service dialog is used
        // and may receive a null remote client.
        if (active_comm_mode == "embedded")
            dialog_factory_->comm_diagnostics(this, *project, *embedded_comm, *tags);
        else
            dialog_factory_->service_diagnostics(this, *project, *tags, remote_comm.get());
    });
}

// The format is compared in upper case, so "xlsx" also gives the Excel filter. A missing or null
// format, or one not known here, gives CSV.
QString RuntimeWindow::_select_export_path(const Json& profile, const QString& suggested) {
    std::string format = "CSV";
    if (profile.is_object() && profile.contains("format") && !profile["format"].is_null())
        format = upper_text(profile["format"]);
    const QString filter = format == "XLSX" ? QStringLiteral("Excel (*.xlsx)") : QStringLiteral("CSV (*.csv)");
    return ui_prompts().save_file(this, QStringLiteral("Seleccionar destino de exportación"), suggested, filter);
}

}  // namespace orva
