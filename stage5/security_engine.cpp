/*
 * Decides who is logged in at run time and what that user may see, operate or run. Permission
 * answers combine settings_, a normalized record of users, roles and limits, with session_, a copy
 * of the logged-in user's record; while security is off, screens, objects and actions are open.
 * login fills session_, and a timer ends it through logout once no input has arrived for the
 * configured time. An optional store keeps password overrides, login counters and an overlay that
 * replaces the project's settings. Changes of user go to the tag store, the signals and the audit
 * trail.
 */
#include "stage5/security_engine.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/json_fields.h"
#include "core/base/log.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage5/model/security_model.h"

namespace orva {

namespace {

Logger& log() { return named_logger("stage5.security"); }

// A well-formed hash no password gives: an unknown user costs the same derivation as a
// known one, so the answer time does not tell whether the account exists.
constexpr const char* DUMMY_SALT = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
constexpr const char* DUMMY_HASH = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

const char* const MSG_DISABLED_SECURITY = "Seguridad deshabilitada.";
// Answers an unknown or reserved name as well as a wrong password, so the text does not tell which
// of them failed; the audit record keeps the difference.
const char* const MSG_WRONG = "Usuario o contraseña incorrectos.";
const char* const MSG_USER_DISABLED = "El usuario está deshabilitado.";
const char* const MSG_LOGIN_OK = "Inicio de sesión correcto.";

// A record that is not an object, a missing key and a null value all give the empty text, so
// callers cannot tell these cases apart and treat them as "not set".
std::string text_of(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it == record.end() || it->is_null() ? std::string() : to_text(*it);
}

// A role list as texts: a list of values, a single text, else nothing.
std::vector<std::string> text_list(const Json& value) {
    // Null entries are dropped but empty texts are kept: ["A", null, ""] gives two texts. A lone
    // string gives a list of one, even when it is empty.
    std::vector<std::string> out;
    if (value.is_array()) {
        for (const Json& entry : value)
            if (!entry.is_null()) out.push_back(to_text(entry));
    } else if (value.is_string()) {
        out.push_back(value.get<std::string>());
    }
    return out;
}

// Whether text_list(value) holds `key`, read in place.
bool list_holds(const Json& value, const std::string& key) {
    if (value.is_string()) return value.get_ref<const std::string&>() == key;
    if (!value.is_array()) return false;
    // Texts are compared by reference; other values are converted for the comparison, as text_list
    // would convert them. Both functions must keep the same reading of a list, or can() and
    // current_permissions() would disagree.
    for (const Json& entry : value)
        if (entry.is_string() ? entry.get_ref<const std::string&>() == key : !entry.is_null() && to_text(entry) == key)
            return true;
    return false;
}

// Lock times use the wall clock because they are stored and must still mean something after a
// restart. Idle time uses the monotonic clock instead, which a change of the system time does not
// move.
double wall_now() { return epoch_seconds(clock().now()); }

}  // namespace

// ---- activity filter ----------------------------------------------------------------------

_ActivityFilter::_ActivityFilter(SecurityEngine* engine) : QObject(engine), engine_(engine) {}

// Installed on the application, so it runs for events of its objects and must stay cheap. Moving
// the mouse does not count as activity. One press may pass here several times on its way through
// parent widgets, which is harmless because touch() merely overwrites a time. Exceptions are held
// back because they must not travel through Qt's event dispatch, and the base call returns false,
// so the event still reaches its target.
bool _ActivityFilter::eventFilter(QObject* watched, QEvent* event) {
    try {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::KeyPress:
            case QEvent::TouchBegin:
            case QEvent::Wheel:
                engine_->touch();
                break;
            default:
                break;
        }
    } catch (const std::exception& e) {
        log().error(std::string("Actividad de sesión no registrada: ") + e.what());
    } catch (...) {
    }
    return QObject::eventFilter(watched, event);
}

// ---- construction -------------------------------------------------------------------------

SecurityEngine::SecurityEngine(HmiProject* project, AuditSource* audit_source, bool persist, QObject* parent,
                               const std::optional<std::string>& storage_key)
    : QObject(parent), project_(project), persist_(persist) {
    audit_.reset(audit_source);
    // Keeps the project's block as it stood at construction. save_runtime_settings later
    // overwrites the block in the project itself, so this copy is what
    // clear_runtime_settings_override can go back to.
    base_settings_ = normalize_security_settings(project ? project->security_settings : Json());
    settings_ = normalize_security_settings(base_settings_);
    last_activity_ = clock().monotonic();

    if (persist_) {
        try {
            // A given storage key takes precedence over the project's own file; without either,
            // the path is made from no file and the project name.
            const std::optional<std::string> file =
                storage_key ? storage_key : (project ? project->current_file : std::nullopt);
            store_ = std::make_unique<SecurityStateStore>(
                security_state_path(file, project ? project->name : std::string("Proyecto")));
        } catch (const std::exception& e) {
            // With security off in the project's block the failure leaves the constructor: an
            // overlay that switches security on could not be read, and going on would leave the
            // checks open. With security on, the engine continues under the project's block with
            // store_ empty and keeps the reason in persistence_error_.
            if (!truthy(base_settings_["enabled"])) throw;
            persistence_error_ = e.what();
            log().error("Sin persistencia de seguridad (se aplica el bloque del proyecto): " + persistence_error_);
        }
        if (store_) {
            try {
                // The overlay replaces the project's block as a whole; nothing is merged. If it
                // cannot be read, settings_ stays at the project's block and the store remains in
                // use for passwords and login state.
                if (std::optional<Json> overlay = store_->security_overlay())
                    settings_ = normalize_security_settings(*overlay);
            } catch (const std::exception& e) {
                log().error(std::string("Configuración de seguridad en Runtime ignorada: ") + e.what());
            }
        }
    }

    // Idle sessions are found by polling, so a logout can come up to about one interval after the
    // timeout is reached.
    session_timer_.setInterval(SESSION_CHECK_MS);
    connect(&session_timer_, &QTimer::timeout, this, [this] { check_session(); });
    session_timer_.start();

    // The filter is a child of this object, which therefore deletes it. Without an application
    // object it is not installed, and activity then counts only through direct calls of touch().
    activity_filter_ = new _ActivityFilter(this);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(activity_filter_);
        filter_installed_ = true;
    }
    publish_context();
}

// The filter child is deleted by the QObject base, after the engine's own members are gone. It is
// taken off the application first so that no event can reach touch() in between.
SecurityEngine::~SecurityEngine() {
    remove_activity_filter();
    if (store_) store_->close();
}

void SecurityEngine::remove_activity_filter() {
    if (!filter_installed_) return;
    // Clearing the flag makes a second call do nothing, as happens when close() is followed by the
    // destructor.
    filter_installed_ = false;
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(activity_filter_);
}

// Ends the polling and the use of the store but not the session: session_ stays and no logout is
// recorded. With store_ empty, later password changes go to settings_ and login counters to
// memory.
void SecurityEngine::close() {
    session_timer_.stop();
    remove_activity_filter();
    if (store_) {
        store_->close();
        store_.reset();
    }
}

// Null settings mean the project's current block. A block that normalization rejects leaves
// settings_ as it was and returns false. Nothing is written to the store, and an open session
// keeps its copied user record until retest_session is called.
bool SecurityEngine::configure(const Json& settings) {
    try {
        // The conditional yields a temporary copy, whose life the const reference extends to the
        // end of the block.
        const Json& source = !settings.is_null() ? settings : (project_ ? project_->security_settings : Json());
        settings_ = normalize_security_settings(source);
    } catch (const std::exception& e) {
        log().error(std::string("Configuración de seguridad rechazada: ") + e.what());
        return false;
    }
    publish_context();
    Q_EMIT session_changed();
    return true;
}

void SecurityEngine::set_audit_source(AuditSource* audit_source) { audit_.reset(audit_source); }

// ---- identity ------------------------------------------------------------------------------

bool SecurityEngine::is_enabled() { return truthy(settings_["enabled"]); }

// With security off there is no session, yet callers must not ask for a login, so this answers
// true.
bool SecurityEngine::is_authenticated() { return !is_enabled() || session_.has_value(); }

// The two fixed names returned without a user are refused by reserved_name at login, so an entry
// under them cannot come from an account that logged in with the same name.
std::string SecurityEngine::current_username() {
    if (!is_enabled()) return "OPERADOR";
    if (!session_) return "GUEST";
    return text_of(*session_, "username");
}

std::string SecurityEngine::current_display_name() {
    if (!is_enabled()) return "Operador";
    if (!session_) return "Invitado";
    const std::string display = text_of(*session_, "display_name");
    return display.empty() ? text_of(*session_, "username") : display;
}

// The roles come from the record copied into the session, not from settings_; a changed role list
// for the user takes effect when retest_session renews that copy.
std::vector<std::string> SecurityEngine::current_role_ids() {
    if (!session_) return {};
    return text_list(session_->value("roles", Json::array()));
}

// The result is the union over the session's enabled roles: one role with A and B and another with
// B and C give A, B and C. A role id that settings_ does not list adds nothing.
std::set<std::string> SecurityEngine::current_permissions() {
    std::set<std::string> out;
    if (!is_enabled()) {
        for (const char* key : ALL_PERMISSIONS) out.insert(key);
        return out;
    }
    if (!session_) {
        // This is the one permission a guest can hold, and the setting decides whether it is
        // given.
        if (truthy(settings_["allow_guest_view"])) out.insert("SCREEN_VIEW");
        return out;
    }
    const std::vector<std::string> ids = current_role_ids();
    for (const Json& role : settings_["roles"]) {
        if (!truthy(role.value("enabled", Json(true)))) continue;
        if (std::find(ids.begin(), ids.end(), text_of(role, "role_id")) == ids.end()) continue;
        for (const std::string& permission : text_list(role.value("permissions", Json::array())))
            out.insert(permission);
    }
    return out;
}

// Whether current_permissions() holds the permission, without building the set (every role
// is still read, as current_permissions reads them).
bool SecurityEngine::can(const std::string& permission) {
    // The asked name is upper-cased, while the names stored in the roles are compared as they
    // stand. An empty name means that nothing is required and is granted even to a guest.
    const std::string key = to_upper(permission);
    if (key.empty()) return true;
    // Even with security off, a name outside ALL_PERMISSIONS is refused, which matches the set
    // that current_permissions builds.
    if (!is_enabled()) return std::find(std::begin(ALL_PERMISSIONS), std::end(ALL_PERMISSIONS), key) != std::end(ALL_PERMISSIONS);
    if (!session_) return truthy(settings_["allow_guest_view"]) && key == "SCREEN_VIEW";
    const std::vector<std::string> ids = current_role_ids();
    bool found = false;
    for (const Json& role : settings_["roles"]) {
        if (!truthy(role.value("enabled", Json(true)))) continue;
        if (std::find(ids.begin(), ids.end(), text_of(role, "role_id")) == ids.end()) continue;
        // Skipping instead of leaving the loop keeps value() running on the later roles, so an
        // entry that is not a record raises here whatever its position, as it does in
        // current_permissions.
        if (found) continue;
        const auto permissions = role.find("permissions");  // a record: value() above raises otherwise
        found = permissions != role.end() && list_holds(*permissions, key);
    }
    return found;
}

// One match is enough: an entry counts when it equals a session role id exactly, or the name of an
// enabled session role regardless of case. Blank entries are ignored, so ["", " "] requires
// nothing and passes without a session. Any other list fails without a session, even with security
// off, so callers test is_enabled first.
bool SecurityEngine::role_match(const Json& required) {
    std::vector<std::string> entries;
    for (const std::string& entry : text_list(required))
        if (!trimmed(entry).empty()) entries.push_back(entry);
    if (entries.empty()) return true;
    if (!session_) return false;
    const std::vector<std::string> ids = current_role_ids();
    std::vector<std::string> names;
    for (const Json& role : settings_["roles"]) {
        if (!truthy(role.value("enabled", Json(true)))) continue;
        if (std::find(ids.begin(), ids.end(), text_of(role, "role_id")) == ids.end()) continue;
        names.push_back(to_lower(text_of(role, "name")));
    }
    for (const std::string& entry : entries) {
        if (std::find(ids.begin(), ids.end(), entry) != ids.end()) return true;
        if (std::find(names.begin(), names.end(), to_lower(entry)) != names.end()) return true;
    }
    return false;
}

// ---- screens, objects, actions ---------------------------------------------------------------

bool SecurityEngine::can_access_screen(const std::string& screen_name) {
    if (!is_enabled()) return true;
    if (!can("SCREEN_VIEW")) return false;
    // A screen without an entry here needs no role, just SCREEN_VIEW. Names are looked up exactly,
    // including their case.
    const Json& screens = settings_["screen_roles"];
    const auto it = screens.is_object() ? screens.find(screen_name) : screens.end();
    return role_match(screens.is_object() && it != screens.end() ? *it : Json::array());
}

namespace {

// The object's bindings.security, read where it stands (value() would copy the whole
// bindings record).
const Json& security_binding(const Json& object) {
    // The fallback is static because a reference to it may be returned. Otherwise the result
    // points into `object`, which must outlive it.
    static const Json empty_record = Json::object();
    return json_field_or(json_field_or(object, "bindings", empty_record), "security", empty_record);
}

// Whether text_list(value) is not empty, without building it.
bool has_list_texts(const Json& value) {
    // Follows text_list: a lone string counts even when empty, while a list holding nothing but
    // nulls does not.
    if (value.is_string()) return true;
    return value.is_array() && std::any_of(value.begin(), value.end(), [](const Json& v) { return !v.is_null(); });
}

const Json& no_value() {
    static const Json none;
    return none;
}

}  // namespace

// Gives a separate copy of the object's rules, with permission names in upper case. An empty
// permission means that the object names none; the defaults are applied by the two checks below,
// not here.
Json SecurityEngine::object_policy(const Json& object) {
    const Json& security = security_binding(object);
    Json policy = Json::object();
    policy["view_permission"] = to_upper(text_of(security, "view_permission"));
    policy["operate_permission"] = to_upper(text_of(security, "operate_permission"));
    policy["view_roles"] = text_list(json_field_or(security, "view_roles", no_value()));
    policy["operate_roles"] = text_list(json_field_or(security, "operate_roles", no_value()));
    return policy;
}

// Looks through the action lists of all the object's events and ignores entries of another shape.
// The answer lets an unrestricted login control work before anyone is logged in.
bool SecurityEngine::object_has_login_action(const Json& object) {
    if (!object.is_object()) return false;
    const auto events = object.find("events");
    if (events == object.end() || !events->is_object()) return false;
    for (const auto& [name, actions] : events->items()) {
        (void)name;
        if (!actions.is_array()) continue;
        for (const Json& action : actions)
            if (to_upper(text_of(action, "type")) == "LOGIN") return true;
    }
    return false;
}

// The two object checks read object_policy's fields in place: role_match gives the same
// answer for a role list as for its text_list.
bool SecurityEngine::can_view_object(const Json& object) {
    if (!is_enabled()) return true;
    const Json& security = security_binding(object);
    const std::string permission = to_upper(text_of(security, "view_permission"));
    const Json& roles = json_field_or(security, "view_roles", no_value());
    // Without this exception a guest who may not view screens could not see the control that
    // starts the login. Naming a permission or a role on the object switches the exception off.
    if (permission.empty() && !has_list_texts(roles) && object_has_login_action(object)) return true;
    return can(permission.empty() ? "SCREEN_VIEW" : permission) && role_match(roles);
}

bool SecurityEngine::can_operate_object(const Json& object) {
    if (!is_enabled()) return true;
    const Json& security = security_binding(object);
    const std::string permission = to_upper(text_of(security, "operate_permission"));
    const Json& roles = json_field_or(security, "operate_roles", no_value());
    if (permission.empty() && !has_list_texts(roles) && object_has_login_action(object)) return true;
    // Viewing falls back to SCREEN_VIEW, but operating has no default permission: an object that
    // names none is held back by its role list alone.
    return (permission.empty() || can(permission)) && role_match(roles);
}

bool SecurityEngine::can_execute_action(const std::string& type, const Json& action) {
    if (!is_enabled()) return true;
    const std::string kind = to_upper(type);
    // The target screen's own rules decide, so a button cannot lead to a screen the user may not
    // open. An action without a screen text is checked under the empty name.
    if (kind == "CHANGE_SCREEN" || kind == "OPEN_POPUP") return can_access_screen(text_of(action, "screen"));
    if (kind == "LOGIN" || kind == "LOGOUT" || kind == "CHANGE_PASSWORD" || kind == "CLOSE_POPUP") return true;
    if (kind == "OPEN_USER_MANAGER") return can("MANAGE_USERS");
    if (kind == "OPEN_RECIPE_MANAGER") return can("RECIPE_VIEW");
    // The kinds handled above take precedence over this table; a kind that neither knows is
    // allowed.
    if (const std::optional<std::string> permission = action_permission_of(kind)) return can(*permission);
    return true;
}

// Reports a refusal and does not itself stop anything; the caller must refuse the operation, as
// admin_allowed does by returning false.
void SecurityEngine::deny(const std::string& permission, const std::string& context) {
    Q_EMIT permission_denied(qs(permission), qs(context));
    record("ACCESS_DENIED", current_username(), "Permiso denegado: " + permission, false,
           Json{{"permission", permission}, {"context", context}});
}

// Surrounding blanks and case are ignored, so " Ana " finds "ana", and the first match wins. The
// record is returned as a copy and stays valid when settings_ is replaced.
std::optional<Json> SecurityEngine::find_user(const std::string& username) {
    const std::string wanted = to_lower(trimmed(username));
    const Json& users = settings_["users"];
    if (!users.is_array()) return std::nullopt;
    for (const Json& user : users)
        if (to_lower(text_of(user, "username")) == wanted) return user;
    return std::nullopt;
}

// ---- credentials and login state ---------------------------------------------------------------

SecurityEngine::Credentials SecurityEngine::credentials_of(const Json& user) {
    Credentials out;
    const std::string name = text_of(user, "username");
    if (store_) {
        try {
            // A stored override is used as a whole. Hash, salt and iteration count belong to one
            // derivation, so mixing them with the project's values would make the right password
            // fail. If the row cannot be read, the project's values apply.
            if (const std::optional<PasswordOverride> row = store_->password_override(name)) {
                out.hash = row->password_hash;
                out.salt = row->password_salt;
                out.iterations = row->password_iterations;
                out.must_change = row->must_change_password;
                return out;
            }
        } catch (const std::exception& e) {
            log().error(std::string("Contraseña de Runtime no legible; se usa la del proyecto: ") + e.what());
        }
    }
    out.hash = user.value("password_hash", Json(""));
    out.salt = user.value("password_salt", Json(""));
    const Json iterations = user.value("password_iterations", Json());
    out.iterations = iterations.is_null() ? Json(DEFAULT_PASSWORD_ITERATIONS) : iterations;
    out.must_change = truthy(user.value("must_change_password", Json(false)));
    return out;
}

AuthState SecurityEngine::auth_state_of(const std::string& username) {
    const std::string key = to_lower(username);
    AuthState state;
    state.username = key;
    // Without persistence no login state is kept, so the caller gets zero failures and no lock.
    if (!persist_) return state;
    // Memory is asked first because it holds what the store failed to save and is therefore newer
    // than the stored row.
    const auto held = memory_auth_.find(key);
    if (held != memory_auth_.end()) return held->second;
    if (store_) {
        try {
            return store_->auth_state(username);
        } catch (const std::exception& e) {
            log().error(std::string("Estado de inicio de sesión no legible: ") + e.what());
        }
    }
    return state;
}

void SecurityEngine::write_auth_state(const std::string& username, std::int64_t failed, double locked_until,
                                      std::optional<std::string> last_login) {
    if (!persist_) return;
    const std::string key = to_lower(username);
    if (store_) {
        try {
            store_->update_auth_state(username, failed, locked_until, last_login);
            // The entry may go only after the write has succeeded. Left in place, it would hide
            // the newer row from auth_state_of.
            memory_auth_.erase(key);
            return;
        } catch (const std::exception& e) {
            log().error(std::string("Estado de inicio de sesión no guardado; se mantiene en memoria: ") + e.what());
        }
    }
    // Reached when there is no store or its write failed. An absent last_login keeps the time
    // already held, so a failed attempt does not erase it.
    AuthState& state = memory_auth_[key];
    state.username = key;
    state.failed_attempts = failed;
    state.locked_until = locked_until;
    if (last_login) state.last_login = *last_login;
}

bool SecurityEngine::reserved_name(const std::string& username) {
    const std::string upper = to_upper(trimmed(username));
    return upper == "SYSTEM" || upper == "GUEST" || upper == "OPERADOR";
}

// ---- login, logout, session ----------------------------------------------------------------------

OpResult SecurityEngine::login(const std::string& username, const std::string& password) {
    // The checks run in a fixed order: account known and not reserved, enabled, not locked,
    // password correct. With security off the call succeeds without opening a session.
    if (!is_enabled()) return {true, MSG_DISABLED_SECURITY};
    const std::string typed = trimmed(username);
    const std::optional<Json> user = find_user(typed);
    if (!user || reserved_name(typed)) {
        (void)verify_password(password, DUMMY_HASH, DUMMY_SALT, DEFAULT_PASSWORD_ITERATIONS);
        Q_EMIT login_failed(qs(typed));
        record("LOGIN_FAILED", typed, user ? "Usuario reservado." : "Usuario inexistente.", false);
        return {false, MSG_WRONG};
    }
    if (!truthy(user->value("enabled", Json(true)))) {
        Q_EMIT login_failed(qs(typed));
        record("LOGIN_FAILED", typed, "Usuario deshabilitado.", false);
        return {false, MSG_USER_DISABLED};
    }
    const std::string stored_name = text_of(*user, "username");
    const AuthState state = auth_state_of(stored_name);
    const double now = wall_now();
    // While the lock runs, the password is not verified and the attempt is neither counted nor
    // recorded, so trying again does not lengthen it. The lock ends by time alone; nothing has to
    // clear it.
    if (state.locked_until > now) {
        // Rounded down: 90.7 seconds left are shown as 90, and less than one second as 0.
        const auto seconds = static_cast<std::int64_t>(std::floor(state.locked_until - now));
        return {false, "Usuario bloqueado. Reintenta en " + std::to_string(seconds) + " s."};
    }
    const Credentials credentials = credentials_of(*user);
    if (!verify_password(password, credentials.hash, credentials.salt, credentials.iterations)) {
        std::int64_t failures = state.failed_attempts + 1;
        double lock = 0.0;
        const std::int64_t limit = safe_int(settings_["lockout_after_failures"], 5);
        // With a limit of 5 and 10 lockout minutes, failures 1 to 4 are just counted; the fifth
        // sets the lock to now + 600 seconds and the count back to 0, so a full new series is
        // allowed afterwards. A limit of 0 or less disables the lock.
        if (limit > 0 && failures >= limit) {
            lock = now + static_cast<double>(safe_int(settings_["lockout_minutes"], 10)) * 60.0;
            failures = 0;
        }
        write_auth_state(stored_name, failures, lock, std::nullopt);
        Q_EMIT login_failed(qs(typed));
        record("LOGIN_FAILED", typed, "Credenciales inválidas.", false);
        return {false, MSG_WRONG};
    }

    // The session is a copy of the user's record. Its must-change flag comes from the credentials
    // actually used, because an override may differ from the project's record.
    Json session = *user;
    session["must_change_password"] = credentials.must_change;
    session_ = session;
    last_activity_ = clock().monotonic();
    write_auth_state(stored_name, 0, 0.0, utc_now_iso());
    // Renewal has to happen here, where the verified plain password is at hand. The must-change
    // flag is passed on unchanged, since the user has not chosen a new password, and a failure is
    // logged without undoing the login.
    if (password_needs_rehash(credentials.iterations)) {
        // A hash made with fewer iterations than new ones get is renewed with this password.
        try {
            const Json renewed = hash_password(password);
            if (store_) {
                store_->set_password_override(stored_name, renewed["password_hash"].get<std::string>(),
                                              renewed["password_salt"].get<std::string>(),
                                              renewed["password_iterations"].get<std::int64_t>(),
                                              credentials.must_change);
            } else {
                for (Json& row : settings_["users"])
                    if (to_lower(text_of(row, "username")) == to_lower(stored_name))
                        for (const char* key : {"password_hash", "password_salt", "password_iterations"})
                            row[key] = renewed[key];
            }
        } catch (const std::exception& e) {
            log().error(std::string("Contraseña no renovada: ") + e.what());
        }
    }
    // The tag store gets the new user before the signals go out, so connected handlers already
    // find the new name there. The request to change the password comes last, when the login is
    // complete.
    publish_context();
    Q_EMIT current_user_changed(session);
    Q_EMIT session_changed();
    Q_EMIT login_succeeded(qs(typed));
    record("LOGIN", typed, MSG_LOGIN_OK, true);
    if (credentials.must_change) Q_EMIT password_change_required(qs(typed));
    return {true, MSG_LOGIN_OK};
}

// Does nothing while security is off, so a caller that switches it off must log out first. Without
// a session the signals are still sent, but nothing is stored or recorded.
void SecurityEngine::logout(const std::string& reason) {
    if (!is_enabled()) return;
    if (session_) {
        const std::string name = text_of(*session_, "username");
        if (store_) {
            try {
                store_->update_auth_state(name, std::nullopt, std::nullopt, std::nullopt, utc_now_iso());
            } catch (const std::exception& e) {
                log().error(std::string("Hora de cierre de sesión no guardada: ") + e.what());
            }
        }
        record("LOGOUT", name, "Cierre de sesión. Motivo: " + reason, true);
    }
    // The name was read and the audit entry written above because both need the session that ends
    // here.
    session_.reset();
    publish_context();
    Q_EMIT current_user_changed(Json());
    Q_EMIT session_changed();
    Q_EMIT logout_occurred(qs(reason));
}

void SecurityEngine::request_login() { Q_EMIT login_dialog_requested(); }
void SecurityEngine::request_password_change() { Q_EMIT password_dialog_requested(); }
void SecurityEngine::request_user_admin() { Q_EMIT user_admin_dialog_requested(); }

void SecurityEngine::touch() {
    // Activity without a session is ignored; login sets the starting time itself.
    if (session_) last_activity_ = clock().monotonic();
}

void SecurityEngine::check_session() {
    try {
        if (!is_enabled() || !session_) return;
        // A timeout of 0 or less keeps the session open without limit. With 15 minutes and the
        // last input at second 100, the first check at or after second 1000 logs out. Exceptions
        // stop in this method because it is called from a timer.
        const std::int64_t minutes = safe_int(settings_["session_timeout_minutes"], 15);
        if (minutes <= 0) return;
        if (clock().monotonic() - last_activity_ >= std::chrono::minutes(minutes)) logout("TIMEOUT");
    } catch (const std::exception& e) {
        log().error(std::string("Comprobación de sesión fallida: ") + e.what());
    } catch (...) {
        log().error("Comprobación de sesión fallida.");
    }
}

// ---- password change ----------------------------------------------------------------------------

OpResult SecurityEngine::change_password(const std::string& old_password, const std::string& new_password) {
    if (!session_) return {false, "No hay una sesión iniciada."};
    const std::string name = text_of(*session_, "username");
    // The account is looked up again, as the settings may have changed since the login. The old
    // password is then verified against the credentials in force, override included.
    const std::optional<Json> user = find_user(name);
    if (!user) return {false, "No hay una sesión iniciada."};
    const Credentials credentials = credentials_of(*user);
    if (!verify_password(old_password, credentials.hash, credentials.salt, credentials.iterations))
        return {false, "La contraseña actual es incorrecta."};
    const std::vector<std::string> problems = validate_password(new_password, settings_);
    if (!problems.empty()) {
        std::string joined;
        for (const std::string& problem : problems) joined += (joined.empty() ? "" : "\n") + problem;
        return {false, joined};
    }
    // Comparing the plain texts is enough, because old_password has just been verified as the
    // current one.
    if (new_password == old_password) return {false, "La contraseña nueva debe ser diferente."};

    const Json hashed = hash_password(new_password);
    // With a store the new password counts only once it is saved; a failure returns before the
    // session's flag or the audit trail is touched. Without one, the user's row in settings_ is
    // changed in memory.
    if (store_) {
        try {
            store_->set_password_override(name, hashed["password_hash"].get<std::string>(),
                                          hashed["password_salt"].get<std::string>(),
                                          hashed["password_iterations"].get<std::int64_t>(), false);
        } catch (const std::exception& e) {
            log().error(std::string("Contraseña nueva no guardada: ") + e.what());
            return {false, "No se pudo guardar la contraseña nueva."};
        }
    } else {
        for (Json& row : settings_["users"]) {
            if (to_lower(text_of(row, "username")) != to_lower(name)) continue;
            for (const char* key : {"password_hash", "password_salt", "password_iterations"}) row[key] = hashed[key];
            row["must_change_password"] = false;
        }
    }
    (*session_)["must_change_password"] = false;
    record("PASSWORD_CHANGE", name, "El usuario cambió su contraseña.", true);
    Q_EMIT session_changed();
    return {true, "Contraseña actualizada."};
}

// ---- run-time administration -------------------------------------------------------------------

bool SecurityEngine::admin_allowed(const char* context) {
    // With security off, administration is open to whoever operates the panel. A refusal is
    // signalled and recorded here, so callers just return false.
    if (!is_enabled() || can("MANAGE_USERS")) return true;
    deny("MANAGE_USERS", context);
    return false;
}

Json SecurityEngine::effective_settings_for_admin() {
    Json copy = normalize_security_settings(settings_);
    if (!store_) return copy;
    // The stored overrides are written into the copy so that an editor starts from the passwords
    // in force. Saving replaces the overlay and clears the overrides, so a list still carrying the
    // project's hashes would bring old passwords back.
    for (Json& user : copy["users"]) {
        try {
            if (const auto row = store_->password_override(text_of(user, "username"))) {
                user["password_hash"] = row->password_hash;
                user["password_salt"] = row->password_salt;
                user["password_iterations"] = row->password_iterations;
                user["must_change_password"] = row->must_change_password;
            }
        } catch (const std::exception& e) {
            log().error(std::string("Contraseña de Runtime no legible: ") + e.what());
        }
    }
    return copy;
}

// Call it after settings_ has been replaced. A user who is gone or disabled is logged out and the
// result is false; otherwise the session gets a fresh copy of the record, so changed roles apply
// at once. No session, or security off, counts as passed.
bool SecurityEngine::retest_session() {
    if (!session_ || !is_enabled()) return true;
    const std::optional<Json> user = find_user(text_of(*session_, "username"));
    if (!user || !truthy(user->value("enabled", Json(true)))) {
        logout("ACCOUNT_DISABLED");
        return false;
    }
    Json renewed = *user;
    renewed["must_change_password"] = credentials_of(*user).must_change;
    session_ = renewed;
    return true;
}

bool SecurityEngine::save_runtime_settings(const Json& settings) {
    if (!admin_allowed("Administración de usuarios")) return false;
    Json normalized;
    // Normalizing and storing come before any change in memory, so a failure in either returns
    // false with the running settings and the session untouched.
    try {
        normalized = normalize_security_settings(settings);
    } catch (const std::exception& e) {
        log().error(std::string("Configuración de seguridad rechazada: ") + e.what());
        return false;
    }
    if (store_) {
        try {
            store_->replace_overlay_clearing_overrides(normalized);
        } catch (const std::exception& e) {
            log().error(std::string("Configuración de seguridad no guardada: ") + e.what());
            return false;
        }
    }
    // A save that switches security off ends the open session first, while it is still on,
    // and records the change under that session's user.
    std::string actor;
    if (session_ && is_enabled() && !truthy(normalized["enabled"])) {
        actor = text_of(*session_, "username");
        // logout() does nothing once security is off, hence the call before settings_ is replaced.
        // The name is taken beforehand because logout empties the session, and record() would
        // otherwise fall back to the fixed operator name.
        logout("SECURITY_DISABLED");
    }
    settings_ = normalized;
    if (project_) project_->security_settings = normalize_security_settings(normalized);
    // The settings are already saved and in force, so the answer is true even when the session had
    // to end; logout has then published the user and sent session_changed.
    if (!retest_session()) return true;
    publish_context();
    record("SECURITY_CONFIG_CHANGE", actor, "Configuración de usuarios/roles modificada en Runtime.", true);
    Q_EMIT session_changed();
    return true;
}

bool SecurityEngine::clear_runtime_settings_override() {
    if (!admin_allowed("Restaurar seguridad del proyecto")) return false;
    if (store_) {
        try {
            store_->clear_overlay_and_overrides();
        } catch (const std::exception& e) {
            log().error(std::string("Seguridad del proyecto no restaurada: ") + e.what());
            return false;
        }
    }
    // The project gets back the block it had when the engine was built, undoing what
    // save_runtime_settings wrote into it. The session is tested after configure, because its user
    // may be missing or disabled in that block.
    if (project_) project_->security_settings = normalize_security_settings(base_settings_);
    configure(base_settings_);
    retest_session();
    return true;
}

bool SecurityEngine::reset_lockout(const std::string& username) {
    if (!admin_allowed("Desbloquear usuario")) return false;
    // The memory entry must go as well, since auth_state_of prefers it and would go on reporting
    // the lock after the stored row is reset.
    memory_auth_.erase(to_lower(username));
    if (!store_) return true;
    try {
        store_->update_auth_state(username, 0, 0.0);
        return true;
    } catch (const std::exception& e) {
        log().error(std::string("Bloqueo no restablecido: ") + e.what());
        return false;
    }
}

// ---- tag context and audit -------------------------------------------------------------------------

void SecurityEngine::publish_context() {
    // Has to run after each change of session or settings that can alter the current name, because
    // the tag store is given the name as it is now. Without a project or a tag store there is
    // nothing to tell.
    if (!project_) return;
    if (TagStore* tags = project_->tag_store()) {
        tags->set_security_source(this);
        tags->set_current_user(current_username());
    }
}

// Audit failures are logged and stop here, so they cannot break the login, logout or change being
// reported. An empty user is replaced by the name current at the time of the call; once the
// session has ended, that is no longer the user who acted.
void SecurityEngine::record(const std::string& type, const std::string& user, const std::string& description,
                            bool success, const Json& details) {
    AuditSource* audit = audit_.get();
    if (!audit) return;
    AuditAction action;
    action.action_type = type;
    action.user_name = user.empty() ? current_username() : user;
    action.description = description;
    action.success = success;
    action.details = details;
    try {
        audit->record_action(action);
    } catch (const std::exception& e) {
        log().error("Evento de seguridad no registrado en el Audit Trail (" + type + ", " + action.user_name +
                    "): " + e.what());
    } catch (...) {
        log().error("Evento de seguridad no registrado en el Audit Trail (" + type + ").");
    }
}

}  // namespace orva
