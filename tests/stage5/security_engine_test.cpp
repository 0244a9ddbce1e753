// Security engine: identity answers off / guest / session; role matching; screen, object
// and action checks (the LOGIN exception); lockout on the wall clock (599 s left); unknown,
// disabled and reserved users; trimmed, case-free login; must-change signal order; idle
// timeout on the monotonic clock; password change; restart with a store; run-time save and
// restore (one transaction, MANAGE_USERS, sessions re-tested); audit rows; the fallbacks
// when the store cannot be opened or refuses writes.
#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>

#include <fstream>

#include "stage5/security_engine.h"
#include "tests/stage5/security_fixture.h"
#include "tests/support/fake_engines.h"

namespace orva {
namespace {

using namespace std::chrono_literals;
using test::PW_ADMIN;
using test::PW_OP;

// Tests set project.security_settings first and then call make(), as the engine works from that
// block. The fake audit keeps its actions in memory, and signals refers to the recorder of the
// engine built last.
class SecurityEngineTest : public ::testing::Test, public test::SecurityProject {
protected:
    // The recorder is attached after construction, so signals emitted by the constructor itself
    // are not in the list. With persist false the engine runs without a store, and tests that call
    // store() need the default.
    std::unique_ptr<SecurityEngine> make(bool persist = true) {
        auto engine = std::make_unique<SecurityEngine>(&project, &audit, persist);
        signals = test::record_signals(*engine);
        return engine;
    }
    // Rows come in the order they were recorded, as "ACTION|user|description|success", so back()
    // is the newest one.
    std::vector<std::string> audit_rows() const {
        std::vector<std::string> out;
        for (const AuditAction& a : audit.actions)
            out.push_back(a.action_type + "|" + a.user_name + "|" + a.description + "|" + (a.success ? "1" : "0"));
        return out;
    }
    test::FakeAudit audit;
    std::vector<std::string>* signals = nullptr;
};

// Each case fixes the whole identity at once: who the engine says the user is, how many
// permissions are held and what the tag database sees. With security off the default operator
// holds 16 permissions, as many as admin, while a guest has 0, or 1 when guest viewing is allowed.
TEST_F(SecurityEngineTest, IdentityOffGuestAndSession) {
    struct Case {
        const char* label;
        bool enabled;
        bool guest_view;
        const char* login;
        bool authenticated;
        const char* username;
        const char* display;
        std::size_t permissions;
        bool tag_write;
    };
    const Case cases[] = {
        {"off", false, false, nullptr, true, "OPERADOR", "Operador", 16, true},
        {"guest", true, false, nullptr, false, "GUEST", "Invitado", 0, false},
        {"guest view", true, true, nullptr, false, "GUEST", "Invitado", 1, false},
        {"operator", true, false, "op1", true, "op1", "op1 display", 7, true},
        {"admin", true, false, "admin", true, "admin", "admin display", 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        project.security_settings = test::secured_settings({{"enabled", c.enabled}, {"allow_guest_view", c.guest_view}});
        auto engine = make(false);
        // A null login leaves the engine in its starting state, which is the off or guest identity
        // under test.
        if (c.login) {
            ASSERT_TRUE(engine->login(c.login, c.login == std::string("admin") ? PW_ADMIN : PW_OP).ok);
        }
        EXPECT_EQ(engine->is_authenticated(), c.authenticated);
        EXPECT_EQ(engine->current_username(), c.username);
        EXPECT_EQ(engine->current_display_name(), c.display);
        EXPECT_EQ(engine->current_permissions().size(), c.permissions);
        EXPECT_EQ(engine->can("TAG_WRITE"), c.tag_write);
        EXPECT_EQ(engine->can("tag_write"), c.tag_write);
        // An empty permission means that nothing is required, so even a guest passes; an unknown
        // one is refused even for admin and with security off.
        EXPECT_TRUE(engine->can(""));
        EXPECT_FALSE(engine->can("NOT_A_PERMISSION"));
        // Building the engine also registers it as the security source of the tags, so both must
        // report the same user name.
        EXPECT_EQ(tags.current_user().value_or(""), c.username);
        EXPECT_EQ(tags.security_source(), engine.get());
    }
}

TEST_F(SecurityEngineTest, SecurityOffAllowsEverythingAndLoginOpensNoSession) {
    // The screen is restricted to an administrator role on purpose: with security off the list
    // must have no effect.
    project.security_settings = test::secured_settings({{"enabled", false}, {"screen_roles", {{"Main", Json::array({"ROLE_ADMIN"})}}}});
    auto engine = make();
    // A wrong password is still answered with ok, because no credentials are checked while
    // security is off.
    const OpResult result = engine->login("op1", "wrong");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Seguridad deshabilitada.");
    EXPECT_FALSE(engine->current_user());
    EXPECT_TRUE(engine->can_access_screen("Main"));
    EXPECT_TRUE(engine->can_execute_action("OPEN_USER_MANAGER"));
    EXPECT_TRUE(engine->can_view_object(Json{{"bindings", {{"security", {{"view_roles", Json::array({"X"})}}}}}}));
    engine->logout();
    // Neither the login nor the logout above may leave a signal or an audit row.
    EXPECT_TRUE(signals->empty());
    EXPECT_TRUE(audit.actions.empty());
}

TEST_F(SecurityEngineTest, GuestScreensAndTheLoginObject) {
    // The action type is in lower case here and in upper case in policed_login, so the login
    // exception must work for either spelling.
    const Json login_object = {{"events", {{"click", Json::array({Json{{"type", "login"}}})}}}};
    const Json plain_object = {{"events", {{"click", Json::array({Json{{"type", "SET_BIT"}}})}}}};
    // This object has a login action and also an explicit view permission that a guest lacks. It
    // stays hidden in both cases, so the exception does not override a permission set on the
    // object.
    const Json policed_login = {{"events", {{"click", Json::array({Json{{"type", "LOGIN"}}})}}},
                                {"bindings", {{"security", {{"view_permission", "audit_view"}}}}}};
    struct Case {
        bool guest_view;
        bool open_screen, listed_screen, login_visible, login_operable, plain_visible, policed_visible;
    };
    // Guest viewing opens screens without a role list and plain objects, but not the listed
    // screen. Without it, the login object is the one thing here that a guest can still see, which
    // leaves a way to sign in.
    for (const Case& c : {Case{true, true, false, true, true, true, false}, Case{false, false, false, true, true, false, false}}) {
        SCOPED_TRACE(c.guest_view);
        project.security_settings =
            test::secured_settings({{"allow_guest_view", c.guest_view}, {"screen_roles", {{"Listed", Json::array({"ROLE_OPERATOR"})}}}});
        auto engine = make(false);
        EXPECT_EQ(engine->can_access_screen("Open"), c.open_screen);
        EXPECT_EQ(engine->can_access_screen("Listed"), c.listed_screen);
        EXPECT_EQ(engine->can_view_object(login_object), c.login_visible);
        EXPECT_EQ(engine->can_operate_object(login_object), c.login_operable);
        EXPECT_EQ(engine->can_view_object(plain_object), c.plain_visible);
        EXPECT_EQ(engine->can_view_object(policed_login), c.policed_visible);
        EXPECT_FALSE(engine->can("TAG_WRITE"));
    }
}

TEST_F(SecurityEngineTest, RoleMatchByIdOrEnabledRoleName) {
    Json settings = test::secured_settings();
    // The role is disabled but stays assigned to the user, which separates a match by id from a
    // match by name.
    for (Json& role : settings["roles"])
        if (role["role_id"] == "ROLE_OPERATOR") role["enabled"] = false;  // sup keeps SCREEN_VIEW from its role
    settings["users"].push_back(test::make_user("both", PW_OP, {"ROLE_SUPERVISOR", "ROLE_OPERATOR"}));
    project.security_settings = settings;
    auto engine = make(false);
    ASSERT_TRUE(engine->login("both", PW_OP).ok);
    struct Case {
        Json roles;
        bool match;
    };
    // Blank entries are ignored, so a list holding nothing else restricts nobody, just like an
    // empty list. A non-blank entry is not trimmed: " ROLE_SUPERVISOR" fails although the user has
    // that role.
    const Case cases[] = {
        {Json::array(), true},
        {Json::array({"  ", ""}), true},
        {Json::array({"supervisor"}), true},          // enabled role by name, any case
        {Json::array({"ROLE_OPERATOR"}), true},       // id of a disabled role still matches
        {Json::array({"operador"}), false},           // the disabled role's name does not
        {Json::array({"ROLE_ADMIN", "x"}), false},
        {Json::array({" ROLE_SUPERVISOR"}), false},   // compared as it stands
    };
    // The same list is tried as view_roles and as operate_roles, because both checks must match
    // roles in the same way.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roles.dump());
        EXPECT_EQ(engine->can_view_object(Json{{"bindings", {{"security", {{"view_roles", c.roles}}}}}}), c.match);
        EXPECT_EQ(engine->can_operate_object(Json{{"bindings", {{"security", {{"operate_roles", c.roles}}}}}}), c.match);
    }
    engine->logout();
    // This list matched for the session above; a guest has no roles, so it now refuses.
    EXPECT_FALSE(engine->can_operate_object(Json{{"bindings", {{"security", {{"operate_roles", Json::array({"supervisor"})}}}}}}));
}

TEST_F(SecurityEngineTest, ActionsByTypeAndTargetScreen) {
    project.security_settings = test::secured_settings({{"screen_roles", {{"Admin", Json::array({"ROLE_ADMIN"})}}}});
    auto engine = make(false);
    struct Case {
        const char* type;
        Json action;
        bool guest;
        bool op;
    };
    // The last two columns are the answers for a guest and for op1. A null action carries no
    // target screen, so just the type is judged. For CHANGE_SCREEN the target counts too: op1 may
    // open Main but not Admin, which lists ROLE_ADMIN. A type the engine does not know is allowed
    // for both.
    const Case cases[] = {
        {"CHANGE_SCREEN", {{"screen", "Main"}}, false, true},
        {"change_screen", {{"screen", "Admin"}}, false, false},
        {"OPEN_POPUP", nullptr, false, true},
        {"LOGIN", nullptr, true, true},
        {"LOGOUT", nullptr, true, true},
        {"CHANGE_PASSWORD", nullptr, true, true},
        {"CLOSE_POPUP", nullptr, true, true},
        {"OPEN_USER_MANAGER", nullptr, false, false},
        {"OPEN_RECIPE_MANAGER", nullptr, false, true},
        {"SET_BIT", nullptr, false, true},
        {"RUN_MACRO", nullptr, false, true},
        {"EXPORT_PROFILE", nullptr, false, false},
        {"CAPTURE_RECIPE", nullptr, false, false},
        {"SOMETHING_ELSE", nullptr, true, true},
    };
    // The guest answers must all be taken before the login below, as one engine serves both
    // passes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(engine->can_execute_action(c.type, c.action), c.guest);
    }
    ASSERT_TRUE(engine->login("op1", PW_OP).ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("op1 ") + c.type);
        EXPECT_EQ(engine->can_execute_action(c.type, c.action), c.op);
    }
}

TEST_F(SecurityEngineTest, LockoutCountsOnTheWallClock) {
    project.security_settings = test::secured_settings({{"lockout_after_failures", 3}, {"lockout_minutes", 10}});
    auto engine = make();
    // The third failure sets the lock, yet its answer is the same as for the first two; the user
    // learns of the lock at the next attempt.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(engine->login("op1", "wrong").message, "Usuario o contraseña incorrectos.");
    }
    // Setting the lock puts the counter back to 0, so a fresh series of failures is needed once
    // the lock has run out.
    EXPECT_EQ(engine->store()->auth_state("op1").failed_attempts, 0);
    // The lock lasts 10 minutes, or 600 s. After half a second 599.5 s remain, and the message
    // shows whole seconds cut down to 599.
    advance(500ms);
    const std::size_t rows = audit.actions.size();
    EXPECT_EQ(engine->login("op1", PW_OP).message, "Usuario bloqueado. Reintenta en 599 s.");
    EXPECT_EQ(audit.actions.size(), rows);  // no record, no counting
    // Together with the half second above this is 600.5 s, just past the end of the lock.
    advance(10min);
    EXPECT_TRUE(engine->login("op1", PW_OP).ok);
    EXPECT_EQ(engine->store()->auth_state("op1").failed_attempts, 0);
    EXPECT_EQ(engine->store()->auth_state("op1").locked_until, 0.0);
    EXPECT_EQ(engine->login("op1", "wrong").ok, false);
    // One failure after the successful login counts as 1, which shows that the earlier series was
    // cleared.
    EXPECT_EQ(engine->store()->auth_state("op1").failed_attempts, 1);
}

// A limit of 0 still counts failures in the store but sets no lock. An engine built without
// persistence does not lock either: four failures against a limit of 2 leave the account open.
TEST_F(SecurityEngineTest, NoLockoutWithZeroAndNoCountingWithoutStore) {
    project.security_settings = test::secured_settings({{"lockout_after_failures", 0}});
    auto engine = make();
    for (int i = 0; i < 6; ++i) engine->login("op1", "wrong");
    EXPECT_EQ(engine->store()->auth_state("op1").failed_attempts, 6);
    EXPECT_TRUE(engine->login("op1", PW_OP).ok);

    project.security_settings = test::secured_settings({{"lockout_after_failures", 2}});
    auto simulator = make(false);
    for (int i = 0; i < 4; ++i) simulator->login("op1", "wrong");
    EXPECT_TRUE(simulator->login("op1", PW_OP).ok);
}

TEST_F(SecurityEngineTest, UnknownDisabledAndReservedUsersTouchNoCounter) {
    Json settings = test::secured_settings();
    // The account is enabled, has the administrator role and is tried with its correct password,
    // so the reserved name alone must cause the refusal.
    settings["users"].push_back(test::make_user("System", PW_OP, {"ROLE_ADMIN"}));
    project.security_settings = settings;
    auto engine = make();
    struct Case {
        const char* name;
        const char* password;
        const char* message;
        const char* description;
    };
    // The user sees the same message for an unknown and for a reserved name; the audit description
    // tells the two apart.
    const Case cases[] = {
        {"nadie", PW_OP, "Usuario o contraseña incorrectos.", "Usuario inexistente."},
        {"off", PW_OP, "El usuario está deshabilitado.", "Usuario deshabilitado."},
        {"system", PW_OP, "Usuario o contraseña incorrectos.", "Usuario reservado."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing both lists lets each case compare them as a whole, so an extra row or signal
        // fails as well.
        audit.actions.clear();
        signals->clear();
        const OpResult result = engine->login(c.name, c.password);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(audit_rows(), (std::vector<std::string>{std::string("LOGIN_FAILED|") + c.name + "|" + c.description + "|0"}));
        EXPECT_EQ(*signals, (std::vector<std::string>{std::string("login_failed:") + c.name}));
        // No counter row may exist for any of these names; otherwise attempts with made-up names
        // would fill the table.
        EXPECT_EQ(engine->store()->db().scalar("SELECT COUNT(*) FROM auth_state"), 0);
        EXPECT_FALSE(engine->current_user());
    }
}

TEST_F(SecurityEngineTest, TrimmedNameInAnyCaseAndTheSignalOrder) {
    auto engine = make();
    const OpResult result = engine->login("  OP1 ", PW_OP);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Inicio de sesión correcto.");
    // The order is part of the contract: the new user is in place before login_succeeded is sent.
    // The first signal carries the account name op1, the last one the trimmed name as typed, OP1.
    EXPECT_EQ(*signals, (std::vector<std::string>{"current_user_changed:op1", "session_changed", "login_succeeded:OP1"}));
    EXPECT_EQ(audit_rows(), (std::vector<std::string>{"LOGIN|OP1|Inicio de sesión correcto.|1"}));
    EXPECT_EQ(engine->current_username(), "op1");
    EXPECT_FALSE(engine->store()->auth_state("op1").last_login.empty());

    signals->clear();
    engine->logout("ACTION");
    // Logout follows the same pattern: the user is gone before the reason is announced. The record
    // below is still written under op1, so the name must be taken before the session is dropped.
    EXPECT_EQ(*signals, (std::vector<std::string>{"current_user_changed:null", "session_changed", "logout_occurred:ACTION"}));
    EXPECT_EQ(audit_rows().back(), "LOGOUT|op1|Cierre de sesión. Motivo: ACTION|1");
    EXPECT_FALSE(engine->store()->auth_state("op1").last_logout.empty());
    EXPECT_EQ(tags.current_user().value_or(""), "GUEST");
    const std::size_t rows = audit.actions.size();
    // Without an argument the reason is USER. With no session open there is nobody to record, but
    // listeners are still told.
    engine->logout();  // without a session: signals, no record
    EXPECT_EQ(audit.actions.size(), rows);
    EXPECT_EQ(signals->back(), "logout_occurred:USER");
}

TEST_F(SecurityEngineTest, MustChangeIsAnnouncedAfterLoginUntilChanged) {
    auto engine = make();
    ASSERT_TRUE(engine->login("must", PW_OP).ok);
    EXPECT_EQ(*signals, (std::vector<std::string>{"current_user_changed:must", "session_changed", "login_succeeded:must",
                                                  "password_change_required:must"}));
    // The duty to change the password is a signal and not an audit row, so the login remains the
    // last record.
    EXPECT_EQ(audit_rows().back(), "LOGIN|must|Inicio de sesión correcto.|1");
    ASSERT_TRUE(engine->change_password(PW_OP, "Otra-clave-1").ok);
    // The default of true makes a missing flag fail, so the change must leave an explicit false in
    // the session's user.
    EXPECT_FALSE(engine->current_user()->value("must_change_password", true));
    engine->logout();
    signals->clear();
    ASSERT_TRUE(engine->login("must", "Otra-clave-1").ok);
    // A password_change_required would come after login_succeeded, so finding the latter at the
    // end proves that the duty is gone for the next login too.
    EXPECT_EQ(signals->back(), "login_succeeded:must");
}

TEST_F(SecurityEngineTest, IdleTimeoutOnTheMonotonicClock) {
    // With 1 the session ends after a minute without activity; 0 switches the timeout off, and the
    // same steps must leave the session open.
    for (int minutes : {1, 0}) {
        SCOPED_TRACE(minutes);
        project.security_settings = test::secured_settings({{"session_timeout_minutes", minutes}});
        auto engine = make(false);
        ASSERT_TRUE(engine->login("op1", PW_OP).ok);
        advance(55s);
        engine->check_session();
        EXPECT_TRUE(engine->current_user());
        // Activity at 55 s restarts the count. The check 59 s later is 114 s after the login, yet
        // it passes because idle time is measured from this call.
        engine->touch();
        advance(59s);
        engine->check_session();
        EXPECT_TRUE(engine->current_user());
        // This makes exactly 60 s since touch(), and reaching the limit is enough to end the
        // session. It also shows that check_session() does not count as activity, since the check
        // one second earlier did not extend the session.
        advance(1s);
        engine->check_session();
        EXPECT_EQ(engine->current_user().has_value(), minutes == 0);
        if (minutes) {
            EXPECT_EQ(signals->back(), "logout_occurred:TIMEOUT");
            EXPECT_EQ(audit_rows().back(), "LOGOUT|op1|Cierre de sesión. Motivo: TIMEOUT|1");
        }
    }
}

TEST_F(SecurityEngineTest, ChangePasswordAnswers) {
    project.security_settings = test::secured_settings({{"min_password_length", 12}});
    auto engine = make();
    EXPECT_EQ(engine->change_password(PW_OP, "x").message, "No hay una sesión iniciada.");
    ASSERT_TRUE(engine->login("op1", PW_OP).ok);
    struct Case {
        const char* old_password;
        const char* new_password;
        bool ok;
        const char* message;
    };
    // The rows build on each other: the fourth one changes the password, so the fifth must give
    // the new one as the old. They also fix the order of the checks. The old password comes first,
    // then the length, then the difference: the second row repeats the current password but is
    // answered with the length message.
    const Case cases[] = {
        {"wrong", "Nueva-clave-larga", false, "La contraseña actual es incorrecta."},
        {PW_OP, PW_OP, false, "La contraseña debe tener al menos 12 caracteres."},
        {PW_OP, "", false, "La contraseña debe tener al menos 12 caracteres."},
        {PW_OP, "Nueva-clave-larga", true, "Contraseña actualizada."},
        {"Nueva-clave-larga", "Nueva-clave-larga", false, "La contraseña nueva debe ser diferente."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.new_password);
        const OpResult result = engine->change_password(c.old_password, c.new_password);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.message, c.message);
    }
    // The refused fifth row added no record, so the successful change is still the newest.
    EXPECT_EQ(audit_rows().back(), "PASSWORD_CHANGE|op1|El usuario cambió su contraseña.|1");
    EXPECT_TRUE(engine->store()->password_override("op1"));
    // The project block keeps the original hash; the new password exists as an override in the
    // store and takes precedence at login.
    EXPECT_EQ(project.security_settings["users"][0]["password_hash"], test::cached_hash(PW_OP)["password_hash"]);
    engine->logout();
    EXPECT_FALSE(engine->login("op1", PW_OP).ok);
    EXPECT_TRUE(engine->login("op1", "Nueva-clave-larga").ok);
}

TEST_F(SecurityEngineTest, LocksPasswordsAndOverlaySurviveARestart) {
    project.security_settings = test::secured_settings({{"lockout_after_failures", 2}});
    {
        auto engine = make();
        ASSERT_TRUE(engine->login("admin", PW_ADMIN).ok);
        ASSERT_TRUE(engine->change_password(PW_ADMIN, "Admin-nueva-1").ok);
        // The edited copy is taken after the password change, and the save below must not bring
        // the old password back.
        Json edited = engine->effective_settings_for_admin();
        edited["users"].push_back(test::make_user("nuevo", PW_OP, {"ROLE_VIEWER"}));
        ASSERT_TRUE(engine->save_runtime_settings(edited));
        EXPECT_FALSE(engine->store()->password_override("admin"));  // carried into the overlay
        // These failures do not disturb the open admin session. The second one reaches the limit
        // of 2 and locks op1 in the store.
        engine->login("op1", "wrong");
        engine->login("op1", "wrong");
        // The store is closed before the next engine opens the same file.
        engine->close();
    }
    auto engine = make();
    // Accounts, passwords and locks are kept across a restart, but a session is not.
    EXPECT_FALSE(engine->current_user());
    // Only the start of the message is compared, as the remaining seconds depend on the clock.
    EXPECT_EQ(engine->login("op1", PW_OP).message.rfind("Usuario bloqueado.", 0), 0u);
    EXPECT_TRUE(engine->login("nuevo", PW_OP).ok);
    EXPECT_FALSE(engine->login("admin", PW_ADMIN).ok);
    EXPECT_TRUE(engine->login("admin", "Admin-nueva-1").ok);
}

// The runtime keys the store on the package it loaded: a new extraction (another project
// file) under the same key keeps the changed password; without the key it does not.
TEST_F(SecurityEngineTest, StoreFollowsTheStorageKeyAcrossProjectFiles) {
    project.security_settings = test::secured_settings();
    const std::string key = root.file("store/current.orvarun");
    {
        // The last argument takes the place of the project file when the store is located.
        SecurityEngine engine(&project, &audit, true, nullptr, key);
        ASSERT_TRUE(engine.login("admin", PW_ADMIN).ok);
        ASSERT_TRUE(engine.change_password(PW_ADMIN, "Admin-nueva-1").ok);
        engine.close();
    }
    // Stands for a new extraction: the project path changes while the key stays the same.
    project.current_file = root.file("cache/otro-paquete/project.ruzi");
    {
        SecurityEngine keyed(&project, &audit, true, nullptr, key);
        EXPECT_TRUE(keyed.login("admin", "Admin-nueva-1").ok);
        keyed.close();
    }
    // With no key the store follows the new project path, where no override exists, so the
    // password from the project block is valid again.
    SecurityEngine unkeyed(&project, &audit, true);
    EXPECT_TRUE(unkeyed.login("admin", PW_ADMIN).ok);
}

TEST_F(SecurityEngineTest, RestoreReturnsToTheProjectBlock) {
    auto engine = make();
    ASSERT_TRUE(engine->login("admin", PW_ADMIN).ok);
    Json edited = engine->effective_settings_for_admin();
    // The added user needs the administrator role, because it has to make the restore call itself
    // further down.
    edited["users"].push_back(test::make_user("nuevo", PW_ADMIN, {"ROLE_ADMIN"}));
    ASSERT_TRUE(engine->save_runtime_settings(edited));
    EXPECT_EQ(audit_rows().back(),
              "SECURITY_CONFIG_CHANGE|admin|Configuración de usuarios/roles modificada en Runtime.|1");
    // A save is applied to the project's settings in memory as well: the five original users
    // become six.
    EXPECT_EQ(project.security_settings["users"].size(), 6u);
    engine->logout();
    ASSERT_TRUE(engine->login("nuevo", PW_ADMIN).ok);
    // Leaves a password override for a user who exists in the overlay but not in the project
    // block, so that the restore has both to remove.
    ASSERT_TRUE(engine->change_password(PW_ADMIN, "Nuevo-cambio-1").ok);
    signals->clear();
    const std::size_t rows = audit.actions.size();
    ASSERT_TRUE(engine->clear_runtime_settings_override());
    EXPECT_FALSE(engine->current_user());
    // The session belongs to a user the project block does not know, so the restore has to end it.
    EXPECT_EQ(signals->back(), "logout_occurred:ACCOUNT_DISABLED");
    EXPECT_EQ(audit.actions.size(), rows + 1);  // the logout only
    EXPECT_FALSE(engine->store()->security_overlay());
    EXPECT_FALSE(engine->store()->password_override("nuevo"));
    EXPECT_EQ(project.security_settings["users"].size(), 5u);
    EXPECT_FALSE(engine->login("nuevo", "Nuevo-cambio-1").ok);
}

TEST_F(SecurityEngineTest, SaveDisablingTheSessionsAccountLogsOut) {
    auto engine = make();
    ASSERT_TRUE(engine->login("admin", PW_ADMIN).ok);
    Json edited = engine->effective_settings_for_admin();
    // The second user in the list is admin, the account that is saving.
    edited["users"][1]["enabled"] = false;
    const std::size_t rows = audit.actions.size();
    ASSERT_TRUE(engine->save_runtime_settings(edited));
    EXPECT_FALSE(engine->current_user());
    // The save succeeds and ends the session, and the logout is the one row it adds; no
    // SECURITY_CONFIG_CHANGE row is expected in this case.
    EXPECT_EQ(audit.actions.size(), rows + 1);
    EXPECT_EQ(audit_rows().back(), "LOGOUT|admin|Cierre de sesión. Motivo: ACCOUNT_DISABLED|1");
}

TEST_F(SecurityEngineTest, SaveSwitchingSecurityOffLogsOutFirst) {
    auto engine = make();
    ASSERT_TRUE(engine->login("admin", PW_ADMIN).ok);
    Json edited = engine->effective_settings_for_admin();
    edited["enabled"] = false;
    ASSERT_TRUE(engine->save_runtime_settings(edited));
    const std::vector<std::string> rows = audit_rows();
    ASSERT_GE(rows.size(), 2u);
    // The logout has to be recorded before the change takes effect. The configuration row follows
    // and still names admin, although the engine already answers as OPERADOR, so the name must be
    // kept from before the logout.
    EXPECT_EQ(rows[rows.size() - 2], "LOGOUT|admin|Cierre de sesión. Motivo: SECURITY_DISABLED|1");
    EXPECT_EQ(rows.back(), "SECURITY_CONFIG_CHANGE|admin|Configuración de usuarios/roles modificada en Runtime.|1");
    EXPECT_FALSE(engine->current_user());
    EXPECT_EQ(engine->current_username(), "OPERADOR");
}

TEST_F(SecurityEngineTest, AdministrationNeedsManageUsers) {
    auto engine = make();
    ASSERT_TRUE(engine->login("op1", PW_OP).ok);
    const Json edited = engine->effective_settings_for_admin();
    // Locks sup far into the future directly in the store, so that a reset that got through would
    // be visible as a changed value.
    engine->store()->update_auth_state("sup", 0, 1e12);
    EXPECT_FALSE(engine->save_runtime_settings(edited));
    EXPECT_FALSE(engine->clear_runtime_settings_override());
    EXPECT_FALSE(engine->reset_lockout("sup"));
    // The refusals must also leave the data alone: no overlay was written and the lock still has
    // its exact value.
    EXPECT_FALSE(engine->store()->security_overlay());
    EXPECT_EQ(engine->store()->auth_state("sup").locked_until, 1e12);
    EXPECT_EQ(audit_rows().back(), "ACCESS_DENIED|op1|Permiso denegado: MANAGE_USERS|0");
    engine->logout();
    ASSERT_TRUE(engine->login("admin", PW_ADMIN).ok);
    // The user name is matched in any case here too, as at login.
    EXPECT_TRUE(engine->reset_lockout("SUP"));
    EXPECT_EQ(engine->store()->auth_state("sup").locked_until, 0.0);
}

TEST_F(SecurityEngineTest, DenyEmitsAndRecordsUnderTheCurrentUser) {
    auto engine = make(false);
    engine->deny("TAG_WRITE", "Acción SET_BIT");
    EXPECT_EQ(signals->back(), "permission_denied:TAG_WRITE|Acción SET_BIT");
    ASSERT_EQ(audit.actions.size(), 1u);
    EXPECT_EQ(audit_rows()[0], "ACCESS_DENIED|GUEST|Permiso denegado: TAG_WRITE|0");
    // The row text names just the permission; the context in which it was refused is found in the
    // details.
    EXPECT_EQ(audit.actions[0].details, (Json{{"permission", "TAG_WRITE"}, {"context", "Acción SET_BIT"}}));
    EXPECT_EQ(audit.actions[0].source, "RUNTIME");
    EXPECT_EQ(audit.actions[0].category, "OPERATOR");
}

TEST_F(SecurityEngineTest, AuditErrorsNeverChangeTheOutcome) {
    // The fake audit now fails, which must not reach the caller of login, deny or logout.
    audit.raise = "disco lleno";
    auto engine = make(false);
    EXPECT_TRUE(engine->login("op1", PW_OP).ok);
    engine->deny("X", "y");
    engine->logout();
    EXPECT_FALSE(engine->current_user());
}

TEST_F(SecurityEngineTest, BrokenOverlayLeavesTheProjectBlock) {
    {
        SecurityStateStore store(security_state_path(project.current_file, project.name));
        // The overlay would switch security off if it were applied, so security still being on
        // shows that the damaged text was ignored. It has to be stored first, as the UPDATE below
        // needs a row to change.
        store.set_security_overlay(Json{{"enabled", false}});
        store.db().execute("UPDATE security_overlay SET payload_json = 'not json'");
    }
    auto engine = make();
    EXPECT_TRUE(engine->is_enabled());
}

TEST_F(SecurityEngineTest, UnreadableStoreWithSecurityOnStillEnforces) {
    const std::string path = security_state_path(project.current_file, project.name);
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(4096, 'x'); }
    project.security_settings = test::secured_settings({{"lockout_after_failures", 2}});
    auto engine = make();
    EXPECT_FALSE(engine->persistence_error().empty());
    // No store exists now, but this differs from an engine built without persistence: persistence
    // was asked for, so failures are counted in memory and the limit of 2 still locks the account.
    EXPECT_EQ(engine->store(), nullptr);
    EXPECT_FALSE(engine->can("TAG_WRITE"));
    EXPECT_FALSE(engine->can_execute_action("SET_BIT"));
    engine->login("op1", "wrong");
    engine->login("op1", "wrong");
    EXPECT_EQ(engine->login("op1", PW_OP).message.rfind("Usuario bloqueado.", 0), 0u);

    project.security_settings = test::secured_settings({{"enabled", false}});
    // With security off there is nothing to enforce, and the same unreadable file makes the
    // constructor throw.
    EXPECT_THROW(SecurityEngine(&project, nullptr, true), std::exception);
}

TEST_F(SecurityEngineTest, StoreThatRefusesWritesStillCountsFailures) {
    project.security_settings = test::secured_settings({{"lockout_after_failures", 2}});
    auto engine = make();
    // The store stays open but each access to this table now fails, so the counter must come from
    // memory. The first two answers keep their usual text, and the third attempt is locked out
    // despite the correct password.
    engine->store()->db().exec_script("DROP TABLE auth_state");
    EXPECT_EQ(engine->login("op1", "wrong").message, "Usuario o contraseña incorrectos.");
    EXPECT_EQ(engine->login("op1", "wrong").message, "Usuario o contraseña incorrectos.");
    EXPECT_EQ(engine->login("op1", PW_OP).message.rfind("Usuario bloqueado.", 0), 0u);
}

TEST_F(SecurityEngineTest, CloseRemovesTheActivityFilter) {
    auto engine = make(false);
    ASSERT_TRUE(engine->login("op1", PW_OP).ok);
    engine->close();
    engine.reset();
    // An event filter on the application sees events for other objects in its thread, so a plain
    // QObject is enough to reach a filter left behind by the destroyed engine.
    QEvent press(QEvent::KeyPress);
    QObject target;
    QCoreApplication::sendEvent(&target, &press);  // no dangling filter
    SUCCEED();
}

// can() answers what current_permissions() holds, for odd permission lists of a role, a
// disabled role, the guest and security off.
TEST_F(SecurityEngineTest, CanAnswersWhatTheCurrentPermissionsHold) {
    // The lists mix null, numbers, booleans, lower case, duplicates and an empty string. The test
    // does not fix what each entry turns into, only that both methods read it in the same way.
    const Json shapes[] = {Json::array({nullptr, 1, true, "ALARM_ACK", "recipe_view", "RECIPE_VIEW", ""}),
                           Json::array({"tag_write", "TAG_WRITE", "TAG_WRITE"}), Json::array()};
    std::vector<std::string> keys(ALL_PERMISSIONS.begin(), ALL_PERMISSIONS.end());
    // The extra keys look for differences in conversion: 1 and TRUE resemble the non-text entries
    // above, and " SCREEN_VIEW" has a space that must not be trimmed away by just one of the two
    // methods.
    for (const char* odd : {"1", "TRUE", "True", "tag_write", "x", " SCREEN_VIEW", "", "recipe_view"}) keys.push_back(odd);
    const auto check = [&](SecurityEngine& engine, const std::string& where) {
        const std::set<std::string> held = engine.current_permissions();
        for (const std::string& key : keys) {
            SCOPED_TRACE(where + " / " + key);
            const std::string upper = to_upper(key);
            // The expected answer is worked out from the set: the key in upper case must be in it,
            // and an empty key is allowed without a look-up.
            EXPECT_EQ(engine.can(key), upper.empty() || held.count(upper) > 0);
        }
    };
    for (const Json& shape : shapes)
        for (const bool enabled : {true, false}) {
            Json settings = test::secured_settings();
            settings["roles"].push_back(Json{{"role_id", "ROLE_ODD"}, {"name", "Odd"}, {"enabled", enabled}, {"permissions", shape}});
            // The second role gives the user ordinary permissions as well, so the odd list is
            // tested as part of a union, and the disabled variant still leaves something to hold.
            settings["users"].push_back(test::make_user("odd", PW_OP, {"ROLE_ODD", "ROLE_OPERATOR"}));
            project.security_settings = settings;
            auto engine = make(false);
            const std::string where = shape.dump() + (enabled ? " enabled" : " disabled");
            check(*engine, where + " / guest");
            ASSERT_TRUE(engine->login("odd", PW_OP).ok);
            check(*engine, where + " / session");
        }
    for (const bool guest_view : {true, false}) {
        project.security_settings = test::secured_settings(Json{{"allow_guest_view", guest_view}});
        auto engine = make(false);
        check(*engine, guest_view ? "guest view" : "no guest view");
    }
    project.security_settings = test::secured_settings(Json{{"enabled", false}});
    auto off = make(false);
    check(*off, "security off");
}


// The object checks, read in place, give the answers recorded for objects of every shape.
TEST_F(SecurityEngineTest, ObjectChecksGiveTheRecordedAnswers) {
    const Json login = Json{{"click", Json::array({Json{{"type", "login"}}})}};
    // Nine shapes for the security entry, including wrong types: a bare string or a number in
    // place of a list, null entries, and a value that is no object at all. The checks must give an
    // answer for each of them and not throw.
    const Json security_values[] = {
        Json::object(),
        Json{{"view_permission", "alarm_ack"}, {"operate_permission", "TAG_WRITE"}},
        Json{{"view_permission", nullptr}, {"operate_permission", 7}},
        Json{{"view_roles", "supervisor"}, {"operate_roles", "ROLE_OPERATOR"}},
        Json{{"view_roles", Json::array({nullptr})}, {"operate_roles", Json::array({nullptr, " "})}},
        Json{{"view_roles", Json::array({1, true})}, {"operate_roles", 3}},
        Json{{"view_roles", Json::array({"ROLE_ADMIN", "Supervisor"})}, {"operate_permission", "manage_users"}},
        Json{{"view_permission", "SCREEN_VIEW"}, {"view_roles", Json::array()}, {"operate_roles", nullptr}},
        Json("not a record"),
    };
    // Four objects without a security record come first, followed by the nine shapes, each without
    // and with a login click. That makes 4 + 18 = 22 objects and 44 letters for each call of
    // check.
    std::vector<Json> objects = {Json::object(), Json::array(), Json{{"bindings", "none"}}, Json{{"events", login}}};
    for (const Json& security : security_values)
        for (const bool with_login : {false, true}) {
            Json object = {{"bindings", {{"security", security}}}};
            if (with_login) object["events"] = login;
            objects.push_back(object);
        }
    // One letter per object and check: v/o allowed, - refused; recorded from the first engine.
    std::string answers;
    const auto check = [&](SecurityEngine& engine) {
        for (const Json& object : objects) {
            // View and operate are asked separately, as neither implies the other: with view_roles
            // [1, true] and operate_roles 3, a guest gets "-o".
            answers += engine.can_view_object(object) ? 'v' : '-';
            answers += engine.can_operate_object(object) ? 'o' : '-';
        }
        answers += '|';
    };
    for (const bool guest_view : {true, false}) {
        project.security_settings = test::secured_settings(Json{{"allow_guest_view", guest_view}});
        auto engine = make(false);
        check(*engine);
        for (const char* user : {"op1", "admin"}) {
            ASSERT_TRUE(engine->login(user, user == std::string("admin") ? PW_ADMIN : PW_OP).ok);
            check(*engine);
            // Returns to the guest, so that the next user starts from the same state.
            engine->logout();
        }
    }
    project.security_settings = test::secured_settings(Json{{"enabled", false}});
    auto off = make(false);
    check(*off);
    // Seven groups: guest, op1 and admin with guest viewing, the same three without it, then
    // security off. Take the object with view_roles "supervisor" and operate_roles
    // "ROLE_OPERATOR", at letters 21 and 22: a guest gets "--", op1 gets "-o" through its role,
    // and admin gets "--", because holding the permissions does not satisfy a role list. With
    // security off each pair is "vo". A change in the order of the objects or users shifts the
    // letters, so the text must then be recorded again.
    EXPECT_EQ(answers,
              "vovovovovovo----v-v-----vovo-o-o----vovovovo|"
              "vovovovovovovovov-v--o-ovovo-o-o----vovovovo|"
              "vovovovovovovovov-v-----vovo-o-ovovovovovovo|"
              "-o-o-ovo-ovo------v------ovo-o-o-----o-o-ovo|"
              "vovovovovovovovov-v--o-ovovo-o-o----vovovovo|"
              "vovovovovovovovov-v-----vovo-o-ovovovovovovo|"
              "vovovovovovovovovovovovovovovovovovovovovovo|");
}

}  // namespace
}  // namespace orva
