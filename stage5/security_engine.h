// Who is logged in and what they may do while a project runs: the effective security
// settings (the project's block, or the run-time overlay of the security side database),
// login with failure counting and lockout, the idle timeout, permission answers for
// screens, screen objects and actions, the password change, run-time user administration,
// the tag context (`security_source`, `current_user`) and an audit record of every
// security event. Lockout times use the wall clock, idle times the monotonic clock (both
// through orva::clock()). Main thread only.
#pragma once
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/engine_refs.h"
#include "stage5/security_state_store.h"
#include "stage6/role_source.h"

namespace orva {

class HmiProject;
class SecurityEngine;

// Application-wide event filter: a button press, key press, touch or wheel anywhere counts
// as activity of the session. Never consumes an event.
class _ActivityFilter : public QObject {
    Q_OBJECT
public:
    explicit _ActivityFilter(SecurityEngine* engine);
    bool eventFilter(QObject* watched, QEvent* event) override;
private:
    SecurityEngine* engine_;
};

class SecurityEngine : public QObject, public SecuritySource, public RoleSource {
    Q_OBJECT
public:
    static constexpr int SESSION_CHECK_MS = 5000;

    // Builds the engine on the project's security block; with `persist` it opens the
    // state store of the project's file and name and takes its overlay when there is one.
    // When the store cannot be opened and the project enables security, the engine runs
    // without persistence (persistence_error() tells why); otherwise the error is raised.
    // `storage_key` names the file the store is keyed on instead of the project's file (the
    // runtime keys it on the package it loaded, so that its state survives package updates).
    explicit SecurityEngine(HmiProject* project, AuditSource* audit_source = nullptr, bool persist = true,
                            QObject* parent = nullptr, const std::optional<std::string>& storage_key = std::nullopt);
    ~SecurityEngine() override;

    // Stops the session timer, removes the activity filter and closes the store.
    void close();
    // Effective settings := the normalised given settings (null: the project's current
    // block); publishes the tag context; session_changed. False for settings that do not
    // normalise (nothing changes).
    bool configure(const Json& settings = nullptr);

    // The effective settings with every password override merged into its user.
    Json effective_settings_for_admin();
    // Applies settings edited at run time and stores them as the overlay (overrides
    // dropped in the same transaction). Needs "MANAGE_USERS" while security is on; false
    // when refused, when the settings do not normalise or when the store refuses (nothing
    // changes then).
    bool save_runtime_settings(const Json& settings);
    // Drops the overlay and every override and returns to the project's block. Needs
    // "MANAGE_USERS" while security is on.
    bool clear_runtime_settings_override();
    void set_audit_source(AuditSource* audit_source);

    bool is_enabled() override;
    bool is_authenticated();
    std::string current_username() override;
    std::string current_display_name();
    std::vector<std::string> current_role_ids() override;
    std::set<std::string> current_permissions();
    bool can(const std::string& permission) override;
    bool can_access_screen(const std::string& screen_name) override;
    // {view_permission, operate_permission, view_roles, operate_roles} of a stored object.
    Json object_policy(const Json& object);
    bool can_view_object(const Json& object) override;
    bool can_operate_object(const Json& object) override;
    bool can_execute_action(const std::string& type, const Json& action = nullptr) override;
    void deny(const std::string& permission, const std::string& context = {}) override;
    // The user record of the effective settings with that name (trimmed, any case).
    std::optional<Json> find_user(const std::string& username);

    OpResult login(const std::string& username, const std::string& password);
    void logout(const std::string& reason = "USER") override;
    void request_login() override;
    void request_password_change() override;
    void request_user_admin() override;
    void touch();
    // The session timer's check: ends an idle session with "TIMEOUT".
    void check_session();
    OpResult change_password(const std::string& old_password, const std::string& new_password);
    // Unlocks the name (failures 0, lock 0). Needs "MANAGE_USERS" while security is on.
    bool reset_lockout(const std::string& username);

    // The effective settings (read by windows and dialogs).
    const Json& settings() const { return settings_; }
    // The session record, nullopt without a session.
    const std::optional<Json>& current_user() const { return session_; }
    SecurityStateStore* store() const { return store_.get(); }
    // Why persistence was asked for but is not in use (empty when it is, or was not asked).
    const std::string& persistence_error() const { return persistence_error_; }

Q_SIGNALS:
    void current_user_changed(const orva::Json& user);
    void session_changed();
    void permission_denied(const QString& permission, const QString& context);
    void login_failed(const QString& username);
    void login_succeeded(const QString& username);
    void logout_occurred(const QString& reason);
    void password_change_required(const QString& username);
    void login_dialog_requested();
    void password_dialog_requested();
    void user_admin_dialog_requested();

private:
    struct Credentials {
        Json hash;
        Json salt;
        Json iterations;
        bool must_change = false;
    };
    Credentials credentials_of(const Json& user);
    AuthState auth_state_of(const std::string& username);
    void write_auth_state(const std::string& username, std::int64_t failed, double locked_until,
                          std::optional<std::string> last_login);
    bool role_match(const Json& required);
    bool object_has_login_action(const Json& object);
    bool admin_allowed(const char* context);
    // After a save or restore: a session whose user is gone or disabled ends.
    bool retest_session();
    void publish_context();
    void record(const std::string& type, const std::string& user, const std::string& description, bool success,
                const Json& details = Json::object());
    void remove_activity_filter();
    static bool reserved_name(const std::string& username);

    QPointer<HmiProject> project_;
    EngineRef<AuditSource> audit_;
    bool persist_ = true;
    Json base_settings_;
    Json settings_;
    std::optional<Json> session_;
    std::chrono::steady_clock::time_point last_activity_;
    std::unique_ptr<SecurityStateStore> store_;
    std::string persistence_error_;
    // Login state kept in memory where the store is missing or refused a write.
    std::map<std::string, AuthState> memory_auth_;
    QTimer session_timer_;
    _ActivityFilter* activity_filter_ = nullptr;
    bool filter_installed_ = false;
};

}  // namespace orva
