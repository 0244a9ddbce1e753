// Screens, session and operator commands of the runtime window, offscreen, on the real
// security engine (its state store in a private data root) and the audit trail of the
// window's data-services database. The project has 3 screens ("Principal" for every viewer,
// "Tendencias" and "Ajustes" for ROLE_FULL) and 2 roles; logins are engine calls. Proves:
// - screens: an unknown name changes nothing; a refused screen is denied with
//   "Pantalla {name}" and its status text; forced shows it anyway;
// - commands x (security off / no session / role without / role with the permission): the
//   recording factory saw the dialog and its arguments, or the status text and one
//   ACCESS_DENIED row; the security manager saves only an accepted, unrestored edit; the
//   recipe engine is reconfigured from the project; diagnostics by communication mode;
// - the toolbar state, security off and per permission;
// - session: a role losing its screen, no screen left, a refused login without guest view,
//   a later login filling a blank view, logout rejecting the open dialog and asking one
//   deferred login, one login dialog at a time, a forced password change opened after the
//   login, switching user answered No and Yes;
// - the real factory: each dialog opens (review PNGs in snapshots/runtime), a logout
//   closes the open one, the heartbeat ticks under a modal dialog, the save filters.
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "comm/communication_manager.h"
#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/hmi_scene.h"
#include "runtime/model/data_folders.h"
#include "runtime/window/dialog_factory.h"
#include "runtime/window/runtime_window.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/stage4_storage.h"
#include "stage5/recipe_engine.h"
#include "stage5/security_engine.h"
#include "stage7/runtime_package.h"
#include "tests/stage5/security_fixture.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/gui/snapshots.h"
#include "tests/support/scoped_env.h"

namespace orva::session_tests {
namespace {

using test::make_user;

// Packs a variant of the example project with a chosen security block, loads it into a runtime
// window and drives that window through its public commands and its security engine.
// Fixture::open() does the building and loading and, unless told otherwise, puts a recording
// factory in place of the real dialogs, so commands return at once and leave an entry in calls_.
// Tests then compare those entries, the status bar, the labels and the audit rows. The last group
// keeps the real factory, where a command blocks in a modal dialog and timers act from inside its
// event loop. The users share this one password.
const char* const PW = "Clave-segura1";

// Deferred deletions are sent explicitly because processEvents() alone does not deliver those
// posted outside a running event loop. Three rounds let an event handled in one round post another
// that the next one picks up. It does not wait for timers that have a real delay left.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

// Runs the event loop until `done` holds (or 10 s pass); the answer is `done`'s.
bool wait_for(const std::function<bool()>& done) {
    // The condition is tested before any event is processed, so one that already holds returns
    // without running the loop.
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        ::usleep(2000);
    }
    // Evaluated once more so that a condition met in the last round still counts. `done` is
    // therefore called repeatedly and must not change what it tests.
    return done();
}

// The folder is created first because QImage::save() does not create it. A failed save gives an
// empty string, which the callers test for.
QString snapshot(QWidget* widget, const QString& name) {
    const QString path = test::snapshot_path("runtime/" + name);
    QDir().mkpath(QFileInfo(path).path());
    return widget->grab().toImage().save(path, "PNG") ? path : QString();
}

// ---- the recording fake -----------------------------------------------------------------------

struct Call {
    std::string name;
    // Addresses of the objects the window passed, in the order of the method's parameters. They
    // are compared and not dereferenced, so a test can prove that the window handed over its own
    // project or engine and not a copy.
    std::vector<const void*> args;
    // Set by change_password() alone; the other calls leave it false.
    bool forced = false;
};

// Stands in for the dialogs: each method records its name and arguments and returns a prepared
// answer without opening anything. The window owns the object, while the list it writes to belongs
// to the fixture and so outlives it.
class RecordingFactory : public DialogFactory {
public:
    std::vector<Call>* calls;
    std::function<bool(SecurityEngine&)> login_answer;  // none: refused
    // Receives the project so that a test can edit its settings the way the dialog would. Without
    // it the default result is returned.
    std::function<SecurityManagerResult(HmiProject&)> manager_answer;
    std::function<void()> inside;  // run inside every dialog call
    // Counts the requests to close open dialogs. The fake has none to close, so it also counts a
    // logout that happens while no dialog is open.
    int rejects = 0;

    explicit RecordingFactory(std::vector<Call>* out) : calls(out) {}

    // The call is recorded before the answer runs, so a login_answer that asks for another login
    // finds the first one already listed.
    bool login(QWidget*, SecurityEngine& s) override {
        add({"login", {&s}});
        return login_answer ? login_answer(s) : false;
    }
    bool change_password(QWidget*, SecurityEngine& s, bool forced) override {
        add({"change_password", {&s}, forced});
        return false;
    }
    SecurityManagerResult security_manager(QWidget*, HmiProject& p, SecurityEngine& s) override {
        add({"security_manager", {&p, &s}});
        return manager_answer ? manager_answer(p) : SecurityManagerResult{};
    }
    bool recipe_manager(QWidget*, HmiProject& p, TagStore& t, RecipeEngine& e, SecurityEngine* s) override {
        add({"recipe_manager", {&p, &t, &e, s}});
        return false;
    }
    bool alarm_history(QWidget*, Stage4Storage& st, TagStore& t) override {
        add({"alarm_history", {&st, &t}});
        return false;
    }
    bool historical_trends(QWidget*, HmiProject& p, Stage4Storage& st) override {
        add({"historical_trends", {&p, &st}});
        return false;
    }
    bool data_records(QWidget*, HmiProject& p, Stage4Storage& st) override {
        add({"data_records", {&p, &st}});
        return false;
    }
    bool comm_diagnostics(QWidget*, HmiProject& p, CommunicationManager& m, TagStore& t) override {
        add({"comm_diagnostics", {&p, &m, &t}});
        return false;
    }
    // The client pointer is recorded as it comes, null included; a null entry is how the tests
    // recognise the service dialog opened without a link.
    bool service_diagnostics(QWidget*, HmiProject& p, TagStore& t, RemoteCommClient* c) override {
        add({"service_diagnostics", {&p, &t, c}});
        return false;
    }
    void reject_open() override { ++rejects; }

private:
    // Records first and runs the hook second, so code in `inside` already sees the entry for the
    // dialog it is running under.
    void add(Call call) {
        calls->push_back(std::move(call));
        if (inside) inside();
    }
};

// ---- the project --------------------------------------------------------------------------------

Json role(const std::string& id, const std::vector<std::string>& permissions) {
    return Json{{"role_id", id}, {"name", id}, {"description", ""}, {"permissions", permissions}, {"enabled", true}};
}

// Sets the permissions of one role of a settings record.
void set_permissions(Json& settings, const std::string& role_id, const Json& permissions) {
    // An unknown role id changes nothing and gives no sign of it. The record is just a copy held
    // by the caller, so the new permissions count after it is passed to configure().
    for (Json& r : settings["roles"])
        if (r.value("role_id", "") == role_id) r["permissions"] = permissions;
}

// Has to contain the permission of each command in the command table, or the "role with it" state
// would be refused there.
const std::vector<std::string> FULL = {"SCREEN_VIEW",     "RECIPE_VIEW",          "HISTORY_VIEW",
                                       "DIAGNOSTICS",     "RUNTIME_CONTROL",      "RUNTIME_OPEN_PROJECT",
                                       "MANAGE_USERS",    "CHANGE_OWN_PASSWORD"};

// Two roles and three accounts: "limited" may just view screens, "full" has the whole list above,
// and "must" is the account of the forced password change test.
Json security_block(bool enabled, bool require_login, bool guest_view = false) {
    Json s = Json::object();
    s["enabled"] = enabled;
    s["require_login"] = require_login;
    s["allow_guest_view"] = guest_view;
    s["min_password_length"] = 8;
    s["roles"] = Json::array({role("ROLE_LIMITED", {"SCREEN_VIEW"}), role("ROLE_FULL", FULL)});
    // The order counts: the security manager test edits users[0] and then looks the change up
    // under "limited".
    s["users"] = Json::array({make_user("limited", PW, {"ROLE_LIMITED"}), make_user("full", PW, {"ROLE_FULL"}),
                              make_user("must", PW, {"ROLE_FULL"}, true, true)});
    // "Principal" has no entry here, and the tests rely on that meaning a role with SCREEN_VIEW
    // may open it.
    s["screen_roles"] = Json{{"Tendencias", {"ROLE_FULL"}}, {"Ajustes", {"ROLE_FULL"}}};
    return s;
}

// Starts from the example project on disk and overrides just what the tests depend on, so the
// names and texts expected further down also follow that example.
Json document(const Json& security) {
    Json d = parse_json(read_file_bytes(std::string(ORVA_SOURCE_ROOT) + "/examples/example.ruzi").value());
    // A deep copy, so the edits below leave "Tendencias" alone. The screen id is changed in the
    // copy and in each of its objects, otherwise the objects would still refer to the screen they
    // were copied from.
    Json third = d["screens"]["Tendencias"];
    third["name"] = "Ajustes";
    third["screen_id"] = "SCREEN_AJUSTES00001";
    for (Json& object : third["objects"]) object["screen_id"] = "SCREEN_AJUSTES00001";
    d["screens"]["Ajustes"] = third;
    // Communication stays stopped until a test starts it. The command table counts on this when it
    // expects the service dialog for the diagnostics command.
    d["runtime"]["auto_start_online"] = false;
    d["runtime"]["state_cache_enabled"] = false;
    // The denial and logout checks read their rows from this trail.
    d["audit_trail"] = Json{{"enabled", true}};
    d["security"] = security;
    return d;
}

// Holds one window at a time together with what it reports to. Tests that loop over configurations
// call open() again, which replaces the window and the fake but keeps the data root and the
// recorded calls.
class Fixture : public ::testing::Test {
protected:
    // A window on the project, with the recording factory unless `real_factory`.
    void open(const Json& security, bool real_factory = false) {
        // The counter gives each build its own file, plant1, plant2 and so on, because some tests
        // open several projects in one run.
        const std::string path = root_.file("plant" + std::to_string(++builds_) + ".orvarun");
        build_runtime_package(document(security), path);
        // The old window goes first and its deferred deletions are flushed before the next one is
        // created, so two windows do not work on the same data root at once. From here until the
        // new fake is in place factory_ points to a deleted object.
        window_.reset();
        settle();
        window_ = std::make_unique<orva::RuntimeWindow>(std::nullopt, Json::object(), true, std::string("embedded"));
        if (!real_factory) {
            auto fake = std::make_unique<RecordingFactory>(&calls_);
            // Taken before the move below, which leaves `fake` empty.
            factory_ = fake.get();
            // Installed ahead of load_project(), because loading a project that requires a login
            // leads to a login request, and that has to reach the fake and not a blocking dialog.
            window_->set_dialog_factory(std::move(fake));
        }
        ASSERT_TRUE(window_->load_project(path));
    }
    // Logs in through the engine and not through a dialog, so no "login" entry appears in the
    // recorded calls.
    void login(const std::string& user) { ASSERT_TRUE(window_->security->login(user, PW).ok) << user; }
    // Tests compare this with a count taken before the action, so rows from earlier steps do not
    // matter. The query stops at 1000 rows, far above what one test writes.
    int denied_rows() {
        return static_cast<int>(
            window_->remote_audit_engine->query(1000, Json{{"action_type", "ACCESS_DENIED"}}).size());
    }
    // Relies on the query returning the newest row first. Call it after a denial is known to
    // exist, because at(0) throws on an empty result.
    Json last_denied() {
        return window_->remote_audit_engine->query(1, Json{{"action_type", "ACCESS_DENIED"}}).at(0);
    }
    std::string status() { return window_->statusBar()->currentMessage().toStdString(); }
    std::vector<std::string> call_names() const {
        std::vector<std::string> out;
        for (const Call& c : calls_) out.push_back(c.name);
        return out;
    }

    // Declared first so that it is destroyed last, after the window that keeps its files there.
    test::ScopedDataRoot root_;
    test::RecordingPrompts prompts_;
    ScopedUiPrompts scope_{&prompts_};
    test::ScopedEnv ruzi_{"ORVA_RUNTIME_ALLOW_RUZI", std::nullopt};
    // Stays above window_ on purpose: the window owns the factory that writes here, so the list
    // has to be destroyed after it.
    std::vector<Call> calls_;
    // Not owned. Valid from one open() to the next, and left null in tests that ask for the real
    // factory from the start.
    RecordingFactory* factory_ = nullptr;
    std::unique_ptr<orva::RuntimeWindow> window_;
    int builds_ = 0;
};

// ---- screens ----------------------------------------------------------------------------------

class RuntimeScreens : public Fixture {};

// Forcing a change skips the permission check but not the check that the screen exists, so both
// passes must fail alike. An unknown name is no denial, hence the unchanged row count.
TEST_F(RuntimeScreens, UnknownNameChangesNothing) {
    open(security_block(true, false));
    login("full");
    ASSERT_TRUE(window_->change_screen("Tendencias"));
    const QString title = window_->windowTitle();
    const int rows = denied_rows();
    for (const bool force : {false, true}) {
        EXPECT_FALSE(window_->change_screen("No existe", force));
        EXPECT_EQ(window_->current_screen, "Tendencias");
        EXPECT_EQ(window_->screen_label->text(), QStringLiteral("Pantalla: Tendencias"));
        EXPECT_EQ(window_->windowTitle(), title);
        EXPECT_EQ(denied_rows(), rows);
    }
}

TEST_F(RuntimeScreens, RefusedScreenIsDeniedAndForcedShowsIt) {
    open(security_block(true, false));
    login("limited");
    ASSERT_EQ(window_->current_screen, "Principal");
    const int rows = denied_rows();
    EXPECT_FALSE(window_->change_screen("Tendencias"));
    EXPECT_EQ(window_->current_screen, "Principal");
    EXPECT_EQ(status(), "Acceso denegado a pantalla: Tendencias");
    // Exactly one more row, so a refusal may not be logged twice on its way through the window and
    // the engine.
    ASSERT_EQ(denied_rows(), rows + 1);
    EXPECT_EQ(last_denied()["user_name"], "limited");
    EXPECT_EQ(last_denied()["description"], "Permiso denegado: SCREEN_VIEW");

    // Same user, same screen: the force flag alone makes the difference, and the row count checked
    // at the end shows that it logs no denial.
    EXPECT_TRUE(window_->change_screen("Tendencias", true));
    EXPECT_EQ(window_->current_screen, "Tendencias");
    EXPECT_EQ(window_->screen_label->text(), QStringLiteral("Pantalla: Tendencias"));
    EXPECT_EQ(window_->windowTitle().toStdString(), "ORVA HMI RUNTIME 7.6.21 — Ejemplo ORVA — Tendencias");
    EXPECT_EQ(denied_rows(), rows + 1);
}

TEST_F(RuntimeScreens, FirstAccessibleScreenFollowsTheRoles) {
    open(security_block(true, false));
    EXPECT_EQ(window_->_first_accessible_screen(), "");  // no session, no guest view
    login("limited");
    EXPECT_EQ(window_->_first_accessible_screen(), "Principal");
    Json settings = window_->security->settings();
    // The roles are swapped around "limited": "Principal" now needs ROLE_FULL, "Tendencias"
    // already did, and "Ajustes" is opened to ROLE_LIMITED. The search must pass over two refused
    // screens and return the third.
    settings["screen_roles"]["Principal"] = Json::array({"ROLE_FULL"});
    settings["screen_roles"]["Ajustes"] = Json::array({"ROLE_LIMITED"});
    ASSERT_TRUE(window_->security->configure(settings));
    EXPECT_EQ(window_->_first_accessible_screen(), "Ajustes");
}

// ---- operator commands --------------------------------------------------------------------------

class RuntimeOperatorCommands : public Fixture {};

// The four situations in which the command table tries each command.
enum class State { Off, NoSession, Without, With };
const char* state_name(State s) {
    switch (s) {
        case State::Off: return "security off";
        case State::NoSession: return "no session";
        case State::Without: return "role without the permission";
        case State::With: return "role with it";
    }
    // No enumerator gets here; the return gives the function a result on each path.
    return "";
}

// Runs six commands in four security states, 24 cases, with a new window for each state. What each
// case should do is worked out from the state and the command and not listed, so a new command
// needs one more row and, if it has its own arguments, a branch in the comparison below.
TEST_F(RuntimeOperatorCommands, CommandTable) {
    struct Command {
        const char* name;
        std::function<void(orva::RuntimeWindow&)> run;
        const char* dialog;      // what the factory sees when allowed
        const char* permission;  // denied with this
        const char* context;
    };
    // The dialog column must match the names that RecordingFactory records, and the permission and
    // context columns are pieces of the expected status text.
    const std::vector<Command> commands = {
        {"password", [](orva::RuntimeWindow& w) { w.open_change_password(); }, "change_password",
         "CHANGE_OWN_PASSWORD", "Cambiar contraseña"},
        {"users", [](orva::RuntimeWindow& w) { w.open_runtime_security_manager(); }, "security_manager",
         "MANAGE_USERS", "Administración de usuarios Runtime"},
        {"recipes", [](orva::RuntimeWindow& w) { w.open_recipes(); }, "recipe_manager", "RECIPE_VIEW",
         "Gestor de recetas"},
        {"trends", [](orva::RuntimeWindow& w) { w.open_historical_trends(); }, "historical_trends", "HISTORY_VIEW",
         "Tendencias históricas"},
        {"records", [](orva::RuntimeWindow& w) { w.open_data_records(); }, "data_records", "HISTORY_VIEW",
         "Registro de datos"},
        {"diagnostics", [](orva::RuntimeWindow& w) { w.open_diagnostics(); }, "service_diagnostics", "DIAGNOSTICS",
         "Diagnóstico Runtime"},
    };
    for (const State state : {State::Off, State::NoSession, State::Without, State::With}) {
        open(security_block(state != State::Off, false));
        if (state == State::Without) login("limited");
        if (state == State::With) login("full");
        for (const Command& c : commands) {
            SCOPED_TRACE(std::string(state_name(state)) + " / " + c.name);
            calls_.clear();
            prompts_.calls.clear();
            // Cleared before each command so that an empty status afterwards proves this command
            // wrote nothing, and a text proves it came from this one.
            window_->statusBar()->clearMessage();
            const int rows = denied_rows();
            c.run(*window_);
            const std::string command = c.name;
            // Without a session the password command asks for a login first.
            const bool login_first = command == "password" && (state == State::Off || state == State::NoSession);
            // With security off there is nobody to administer.
            const bool nothing = command == "users" && state == State::Off;
            // With security off a command needs no permission, so it counts as allowed just as it
            // does for a role that holds it.
            const bool allowed = state == State::Off || state == State::With;
            // The two exceptions are tested ahead of `allowed`. With security off both would count
            // as allowed, and the branch below would then wait for a dialog that does not open.
            if (login_first) {
                EXPECT_TRUE(calls_.empty());
                ASSERT_EQ(prompts_.of("information").size(), 1u);
                EXPECT_EQ(prompts_.calls[0].title, QStringLiteral("Contraseña"));
                EXPECT_EQ(prompts_.calls[0].text, QStringLiteral("Primero inicia sesión."));
                EXPECT_EQ(denied_rows(), rows);
            } else if (nothing) {
                EXPECT_TRUE(calls_.empty());
                EXPECT_TRUE(prompts_.calls.empty());
                EXPECT_EQ(denied_rows(), rows);
            } else if (allowed) {
                // Compares the whole list, so a second dialog opened by the same command would
                // fail too.
                ASSERT_EQ(call_names(), std::vector<std::string>{c.dialog});
                EXPECT_EQ(denied_rows(), rows);
                EXPECT_EQ(status(), "");
                const Call& call = calls_[0];
                orva::RuntimeWindow& w = *window_;
                const std::string dialog = c.dialog;
                if (dialog == "recipe_manager") {
                    // The order of the addresses has to match the one in
                    // RecordingFactory::recipe_manager().
                    EXPECT_EQ(call.args, (std::vector<const void*>{w.project.get(), w.tags.get(),
                                                                   w.recipe_engine.data(), w.security.data()}));
                } else if (dialog == "historical_trends" || dialog == "data_records") {
                    EXPECT_EQ(call.args, (std::vector<const void*>{w.project.get(), w.stage4_storage.data()}));
                } else if (dialog == "service_diagnostics") {
                    // Not embedded (stopped): the service dialog, without a link client here.
                    EXPECT_EQ(call.args, (std::vector<const void*>{w.project.get(), w.tags.get(), nullptr}));
                } else if (dialog == "change_password") {
                    EXPECT_EQ(call.args, (std::vector<const void*>{w.security.data()}));
                    EXPECT_FALSE(call.forced);
                } else if (dialog == "security_manager") {
                    EXPECT_EQ(call.args, (std::vector<const void*>{w.project.get(), w.security.data()}));
                }
            } else {
                EXPECT_TRUE(calls_.empty());
                // The refusal names the permission and the command, for example "Permiso denegado:
                // RECIPE_VIEW — Gestor de recetas", while the audit row holds the permission part
                // alone.
                EXPECT_EQ(status(), std::string("Permiso denegado: ") + c.permission + " — " + c.context);
                ASSERT_EQ(denied_rows(), rows + 1);
                const Json row = last_denied();
                EXPECT_EQ(row["description"], std::string("Permiso denegado: ") + c.permission);
                // Without a session the denial is still logged, under the name GUEST.
                EXPECT_EQ(row["user_name"], state == State::Without ? "limited" : "GUEST");
            }
        }
    }
}

// The same command leads to two dialogs: with the embedded manager running it gets that manager,
// and after the stop it falls back to the service dialog.
TEST_F(RuntimeOperatorCommands, DiagnosticsFollowTheCommunicationMode) {
    open(security_block(false, false));
    window_->start_communications(true);
    ASSERT_EQ(window_->active_comm_mode, "embedded");
    window_->open_diagnostics();
    ASSERT_EQ(call_names(), std::vector<std::string>{"comm_diagnostics"});
    EXPECT_EQ(calls_[0].args, (std::vector<const void*>{window_->project.get(), window_->embedded_comm.get(),
                                                        window_->tags.get()}));
    window_->stop_communications(true);
    // Emptied so that the second check sees just the dialog opened after the stop.
    calls_.clear();
    window_->open_diagnostics();
    EXPECT_EQ(call_names(), std::vector<std::string>{"service_diagnostics"});
}

// Security is on and nobody is logged in, yet both commands work: showing the alarms and opening
// their history ask for no permission.
TEST_F(RuntimeOperatorCommands, AlarmsAndAlarmHistory) {
    open(security_block(true, false));
    window_->show_alarms();
    EXPECT_FALSE(window_->alarm_dock->isHidden());
    window_->open_alarm_history();
    ASSERT_EQ(call_names(), std::vector<std::string>{"alarm_history"});
    EXPECT_EQ(calls_[0].args, (std::vector<const void*>{window_->stage4_storage.data(), window_->tags.get()}));
}

// The edit reaches the engine when the dialog was accepted and the settings were not restored to
// the project's. The third case shows that acceptance alone is not enough.
TEST_F(RuntimeOperatorCommands, SecurityManagerSavesOnlyAnAcceptedEdit) {
    struct Case {
        const char* name;
        bool accepted;
        bool restored;
        bool saved;
    };
    for (const Case& c : {Case{"accepted", true, false, true}, Case{"cancelled", false, false, false},
                          Case{"restored to the project", true, true, false}}) {
        SCOPED_TRACE(c.name);
        open(security_block(true, false));
        login("full");
        Json seen;
        // Plays the dialog: keeps the settings it was given, then changes them in each of the
        // three cases, even the cancelled one, so the two unsaved cases prove that the window
        // drops a change already made in the project.
        factory_->manager_answer = [&](HmiProject& project) {
            seen = project.security_settings;
            project.security_settings["users"][0]["display_name"] = "Cambiado";
            return DialogFactory::SecurityManagerResult{c.accepted, c.restored};
        };
        // Read before the command. The comparison after it shows that the window puts the engine's
        // effective settings into the project before the dialog opens, so the edit starts from
        // what is in force.
        const Json effective = window_->security->effective_settings_for_admin();
        window_->open_runtime_security_manager();
        EXPECT_EQ(seen, effective);
        const auto user = window_->security->find_user("limited");
        ASSERT_TRUE(user);
        // The left side is true when the new name arrived, so the same line checks both that it
        // was saved and that it was not.
        EXPECT_EQ(user->value("display_name", "") == "Cambiado", c.saved);
        // The administrator's session survives the command in the three cases, saved or not.
        EXPECT_EQ(window_->user_btn->text(), QStringLiteral("full display"));
    }
}

TEST_F(RuntimeOperatorCommands, RecipesAreReconfiguredFromTheProject) {
    open(security_block(false, false));
    Json recipes = window_->project->recipes;
    // The project may hold something other than an array here, and push_back() on an object would
    // throw.
    if (!recipes.is_array()) recipes = Json::array();
    recipes.push_back(Json{{"recipe_id", "RCP_NUEVA"}, {"name", "Nueva"}, {"items", Json::array()}});
    window_->project->recipes = recipes;
    // Tells three outcomes apart: -1 means the dialog was not reached, 0 that the engine does not
    // know the recipe, and 1 that it lists it exactly once.
    int seen = -1;
    // Runs within the dialog call, so the engine must already hold the recipe when the dialog
    // opens, not just after it closes.
    factory_->inside = [&] {
        seen = 0;
        for (const Json& r : window_->recipe_engine->list_recipes())
            if (r.value("recipe_id", "") == "RCP_NUEVA") ++seen;
    };
    window_->open_recipes();
    EXPECT_EQ(seen, 1);
}

// ---- toolbar ---------------------------------------------------------------------------------------

struct Buttons {
    // Filled by position in buttons() and in the expected tables, so a new or moved field has to
    // be changed there, in the comparison and in the printer together.
    bool logout, password, users, open, diag, online, stop, trend, recipe;
};
Buttons buttons(orva::RuntimeWindow& w) {
    return {w.logout_btn->isEnabled(), w.password_btn->isEnabled(), w.manage_users_btn->isEnabled(),
            w.open_project_btn->isEnabled(), w.diag_btn->isEnabled(), w.online_btn->isEnabled(),
            w.stop_btn->isEnabled(), w.trend_btn->isEnabled(), w.recipe_btn->isEnabled()};
}
bool operator==(const Buttons& a, const Buttons& b) {
    return a.logout == b.logout && a.password == b.password && a.users == b.users && a.open == b.open &&
           a.diag == b.diag && a.online == b.online && a.stop == b.stop && a.trend == b.trend && a.recipe == b.recipe;
}
// Prints nine digits in field order for a failed comparison; the state with security off reads
// 000111111.
std::ostream& operator<<(std::ostream& out, const Buttons& b) {
    return out << b.logout << b.password << b.users << b.open << b.diag << b.online << b.stop << b.trend << b.recipe;
}

TEST_F(RuntimeOperatorCommands, ToolbarWithSecurityOff) {
    open(security_block(false, false));
    EXPECT_EQ(window_->user_btn->text(), QStringLiteral("Operador"));
    // The three disabled buttons act on a session or on accounts, which do not exist with security
    // off; the other six are free for the operator.
    EXPECT_EQ(buttons(*window_), (Buttons{false, false, false, true, true, true, true, true, true}));
}

// Grants one permission at a time to a logged-in user and compares the nine buttons as a whole, so
// a permission that also enabled a button it should not would be caught.
TEST_F(RuntimeOperatorCommands, ToolbarPerPermission) {
    open(security_block(true, false));
    EXPECT_EQ(window_->user_btn->text(), QStringLiteral("Invitado"));
    // With no session and no guest view even the logout button is off.
    EXPECT_EQ(buttons(*window_), (Buttons{false, false, false, false, false, false, false, false, false}));
    login("limited");
    EXPECT_EQ(window_->user_btn->text(), QStringLiteral("limited display"));
    struct Case {
        const char* permission;
        Buttons expected;
    };
    // The first row, without an extra permission, is the base: logout follows from the session
    // alone. RUNTIME_CONTROL is the one that switches two buttons, online and stop.
    const std::vector<Case> cases = {
        {"", {true, false, false, false, false, false, false, false, false}},
        {"CHANGE_OWN_PASSWORD", {true, true, false, false, false, false, false, false, false}},
        {"MANAGE_USERS", {true, false, true, false, false, false, false, false, false}},
        {"RUNTIME_OPEN_PROJECT", {true, false, false, true, false, false, false, false, false}},
        {"DIAGNOSTICS", {true, false, false, false, true, false, false, false, false}},
        {"RUNTIME_CONTROL", {true, false, false, false, false, true, true, false, false}},
        {"HISTORY_VIEW", {true, false, false, false, false, false, false, true, false}},
        {"RECIPE_VIEW", {true, false, false, false, false, false, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.permission);
        Json settings = window_->security->settings();
        // The list is rebuilt on each pass, so the permissions do not add up from row to row.
        std::vector<std::string> granted = {"SCREEN_VIEW"};
        if (*c.permission) granted.push_back(c.permission);
        set_permissions(settings, "ROLE_LIMITED", granted);
        // The user stays logged in while the role changes. The buttons are read straight after
        // this call, so the window must follow a new configuration at once and without another
        // login.
        ASSERT_TRUE(window_->security->configure(settings));
        EXPECT_EQ(buttons(*window_), c.expected);
        EXPECT_EQ(window_->user_btn->text(), QStringLiteral("limited display"));
    }
}

// ---- session ------------------------------------------------------------------------------------

class RuntimeSession : public Fixture {};

// One session goes through losing its screen, losing each screen and getting them back, with no
// login in between.
TEST_F(RuntimeSession, RoleLosingItsScreenMovesOnThenClears) {
    open(security_block(true, false));
    login("full");
    ASSERT_TRUE(window_->change_screen("Ajustes"));
    Json settings = window_->security->settings();
    // "full" is looking at "Ajustes" when it is given to the other role, so the window moves to
    // the first screen still open to it, "Principal".
    settings["screen_roles"]["Ajustes"] = Json::array({"ROLE_LIMITED"});
    ASSERT_TRUE(window_->security->configure(settings));
    EXPECT_EQ(window_->current_screen, "Principal");
    EXPECT_TRUE(window_->screen_shown());

    // Works on the same local record, so the "Ajustes" change stays in force. Without SCREEN_VIEW
    // the role can see no screen, whatever the screen lists say.
    set_permissions(settings, "ROLE_FULL", Json::array({"HISTORY_VIEW"}));
    ASSERT_TRUE(window_->security->configure(settings));
    EXPECT_EQ(window_->screen_label->text(), QStringLiteral("SIN ACCESO A PANTALLAS"));
    // The name of the last screen is kept while the view is empty, so ask screen_shown(), not
    // current_screen, whether something is on display.
    EXPECT_EQ(window_->current_screen, "Principal");
    EXPECT_FALSE(window_->screen_shown());
    EXPECT_TRUE(window_->scene->items().isEmpty());
    window_->toolbar->show();
    window_->show();
    settle();
    EXPECT_FALSE(snapshot(window_.get(), "runtime_session_no_access").isEmpty());

    // Access back: the cleared view fills again.
    set_permissions(settings, "ROLE_FULL", FULL);
    ASSERT_TRUE(window_->security->configure(settings));
    EXPECT_TRUE(window_->screen_shown());
    EXPECT_EQ(window_->screen_label->text(), QStringLiteral("Pantalla: Principal"));
    EXPECT_FALSE(window_->scene->items().isEmpty());
    settle();
    // Called after the pending events are done, so the picture is fitted to the window's final
    // size.
    window_->_fit_screen();
    EXPECT_FALSE(snapshot(window_.get(), "runtime_session_full_user").isEmpty());
}

// No login_answer is set, so the fake refuses the login. The two passes differ just in the guest
// flag, which decides whether the refusal blanks the view or leaves the screen up.
TEST_F(RuntimeSession, RefusedLoginWithoutGuestViewLeavesTheViewBlank) {
    for (const bool guest : {false, true}) {
        SCOPED_TRACE(guest ? "guest view" : "no guest view");
        open(security_block(true, true, guest));
        if (guest) {
            ASSERT_TRUE(window_->screen_shown());
        }
        calls_.clear();
        EXPECT_FALSE(window_->ensure_login());
        EXPECT_EQ(call_names(), std::vector<std::string>{"login"});
        // Holds in both passes: even the blank view remembers the screen it would show.
        EXPECT_EQ(window_->current_screen, "Principal");
        if (!guest) {
            EXPECT_EQ(window_->screen_label->text(), QStringLiteral("SIN SESIÓN"));
            EXPECT_FALSE(window_->screen_shown());
            EXPECT_TRUE(window_->scene->items().isEmpty());
        } else {
            EXPECT_EQ(window_->screen_label->text(), QStringLiteral("Pantalla: Principal"));
            EXPECT_TRUE(window_->screen_shown());
        }
    }
}

TEST_F(RuntimeSession, LoginAfterABlankViewShowsTheScreen) {
    open(security_block(true, true));
    ASSERT_FALSE(window_->ensure_login());
    ASSERT_FALSE(window_->screen_shown());
    // Logs in through the engine inside the dialog call, so the session exists by the time the
    // window receives the answer.
    factory_->login_answer = [](SecurityEngine& s) { return s.login("limited", PW).ok; };
    EXPECT_TRUE(window_->ensure_login());
    EXPECT_TRUE(window_->screen_shown());
    EXPECT_EQ(window_->screen_label->text(), QStringLiteral("Pantalla: Principal"));
    // Logged in: no dialog.
    calls_.clear();
    // With a session in place the answer is true straight away and the factory is not asked.
    EXPECT_TRUE(window_->ensure_login());
    EXPECT_TRUE(calls_.empty());
}

TEST_F(RuntimeSession, OneLoginDialogAtATime) {
    open(security_block(true, true));
    // Starts as true so that the check for false proves the nested request really ran and was
    // turned down.
    bool inner = true;
    factory_->login_answer = [&](SecurityEngine& s) {
        // The nested request fails at once and opens nothing, which is why one "login" entry is
        // expected; the outer one still completes.
        inner = window_->ensure_login();  // a second request while the dialog is open
        return s.login("limited", PW).ok;
    };
    EXPECT_TRUE(window_->ensure_login());
    EXPECT_FALSE(inner);
    EXPECT_EQ(call_names(), std::vector<std::string>{"login"});
    EXPECT_TRUE(window_->screen_shown());
}

TEST_F(RuntimeSession, LoginAskedAfterLoadWhenRequired) {
    open(security_block(true, true));
    // The request is deferred: load_project() returns first and the dialog comes when the event
    // loop runs, so a caller is not held up inside the load.
    EXPECT_TRUE(calls_.empty());
    ASSERT_TRUE(wait_for([&] { return !calls_.empty(); }));
    EXPECT_EQ(call_names(), std::vector<std::string>{"login"});
}

TEST_F(RuntimeSession, LogoutRejectsTheOpenDialogAndAsksOneLogin) {
    open(security_block(true, true));
    // Lets the request from the load arrive and be refused first. Otherwise it could turn up later
    // and be taken for the one the logout asks for.
    ASSERT_TRUE(wait_for([&] { return !calls_.empty(); }));  // the login after the load
    login("full");
    settle();
    calls_.clear();
    factory_->rejects = 0;
    // The logout comes while the trend dialog is open.
    factory_->inside = [&] {
        factory_->inside = nullptr;
        window_->logout_user();
        EXPECT_EQ(factory_->rejects, 1);
    };
    window_->open_historical_trends();
    // Still one after the command has returned, so the logout asked once for the open dialog to
    // close.
    EXPECT_EQ(factory_->rejects, 1);
    // The login is not opened from within the trend dialog's call; it has to wait until that
    // command has returned and events run again.
    EXPECT_EQ(call_names(), std::vector<std::string>{"historical_trends"});
    EXPECT_EQ(window_->user_btn->text(), QStringLiteral("Invitado"));
    ASSERT_TRUE(wait_for([&] { return calls_.size() == 2; }));
    EXPECT_EQ(call_names(), (std::vector<std::string>{"historical_trends", "login"}));
    settle();
    // After further rounds of events there is still a single login request.
    EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(RuntimeSession, LogoutWithoutRequiredLoginAsksNothing) {
    open(security_block(true, false));
    login("full");
    window_->logout_user();
    // The request to close open dialogs is made on a logout even when none is open.
    EXPECT_EQ(factory_->rejects, 1);
    settle();
    EXPECT_TRUE(calls_.empty());
    // A logout without a required login ends on this text, while a refused login leaves "SIN
    // SESIÓN".
    EXPECT_EQ(window_->screen_label->text(), QStringLiteral("SIN ACCESO A PANTALLAS"));
}

// The login itself succeeds and ensure_login() returns true; the password dialog follows as a
// separate call, and the flag tells it apart from a change the user asked for.
TEST_F(RuntimeSession, ForcedPasswordChangeOpensTheForcedDialog) {
    open(security_block(true, false));
    factory_->login_answer = [](SecurityEngine& s) { return s.login("must", PW).ok; };
    EXPECT_TRUE(window_->ensure_login());
    ASSERT_TRUE(wait_for([&] { return calls_.size() == 2; }));
    EXPECT_EQ(call_names(), (std::vector<std::string>{"login", "change_password"}));
    EXPECT_TRUE(calls_[1].forced);
}

// The same session answers the question twice. No must leave the user logged in and open nothing;
// Yes must end the session and lead to one login dialog.
TEST_F(RuntimeSession, SwitchUser) {
    open(security_block(true, false));
    login("full");
    prompts_.answer_question = false;
    window_->open_login();
    ASSERT_EQ(prompts_.of("question").size(), 1u);
    EXPECT_EQ(prompts_.calls[0].title, QStringLiteral("Cambiar usuario"));
    EXPECT_EQ(prompts_.calls[0].text,
              QStringLiteral("Sesión actual: full display\n¿Cerrar sesión e iniciar con otro usuario?"));
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(window_->security->current_username(), "full");

    prompts_.answer_question = true;
    factory_->login_answer = [](SecurityEngine& s) { return s.login("limited", PW).ok; };
    window_->open_login();
    EXPECT_EQ(call_names(), std::vector<std::string>{"login"});
    EXPECT_EQ(window_->security->current_username(), "limited");
    const auto logouts = window_->remote_audit_engine->query(10, Json{{"action_type", "LOGOUT"}});
    ASSERT_FALSE(logouts.empty());
    // Searches the whole row as text for the logout reason, so the test does not depend on the
    // field that holds it.
    EXPECT_NE(logouts[0].dump().find("SWITCH_USER"), std::string::npos);
}

TEST_F(RuntimeSession, LoginWithSecurityOffShowsTheBox) {
    open(security_block(false, false));
    window_->open_login();
    ASSERT_EQ(prompts_.of("information").size(), 1u);
    EXPECT_EQ(prompts_.calls[0].title, QStringLiteral("Seguridad"));
    EXPECT_EQ(prompts_.calls[0].text, QStringLiteral("La seguridad está deshabilitada en este proyecto."));
    // With security off this means that no login is needed, not that somebody is logged in.
    EXPECT_TRUE(window_->ensure_login());
    EXPECT_TRUE(calls_.empty());
}

// The tag store learns the user from the window, so whatever reads the name there sees "GUEST"
// before the login and the account name after it.
TEST_F(RuntimeSession, SessionPublishesTheUser) {
    open(security_block(true, false));
    EXPECT_EQ(window_->tags->current_user().value_or(""), "GUEST");
    login("limited");
    EXPECT_EQ(window_->tags->current_user().value_or(""), "limited");
    // Cast to the interface type so that the two pointers compared have the same type and refer to
    // the same base part of the engine.
    EXPECT_EQ(window_->tags->security_source(), static_cast<SecuritySource*>(window_->security.data()));
}

// ---- the real factory ----------------------------------------------------------------------------

class RuntimeRealDialogs : public Fixture {
protected:
    // Valid just in tests that passed true for real_factory to open(); the cast is not checked,
    // and the recording fake is no QtDialogFactory.
    QtDialogFactory& real() { return static_cast<QtDialogFactory&>(window_->dialog_factory()); }
    // Runs `command`; while its dialog is open, `inside` gets it. A watchdog rejects a
    // dialog that is still open after 10 s and reports it.
    bool with_open_dialog(const std::function<void()>& command, const std::function<void(QDialog*)>& inside) {
        bool reached = false;
        // Fires from the dialog's own event loop, which is the one place where code can run while
        // `command` is blocked. It is single-shot, so the dialog has to be open by then; if none
        // is, the function returns false.
        QTimer probe;
        probe.setSingleShot(true);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (real().open_dialogs().empty()) return;
            reached = true;
            // The last in the list is the dialog opened most recently. `inside` has to see to it
            // that the dialog closes, or `command` stays blocked until the watchdog acts.
            inside(real().open_dialogs().back());
        });
        // Started ahead of command(), which does not return before the dialog is closed.
        probe.start(0);
        bool watchdog = false;
        QTimer dog;
        dog.setSingleShot(true);
        QObject::connect(&dog, &QTimer::timeout, [&] {
            watchdog = true;
            real().reject_open();
        });
        dog.start(10000);
        command();
        EXPECT_FALSE(watchdog);
        return reached;
    }
};

// Opens each dialog in turn on the same window, so one that stayed registered after closing would
// show up in the check of the next.
TEST_F(RuntimeRealDialogs, EachDialogOpens) {
    open(security_block(true, false), true);
    login("full");
    window_->show();
    settle();
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* title_part;
    };
    const std::vector<Case> cases = {
        {"trends", [&] { window_->open_historical_trends(); }, ""},
        {"records", [&] { window_->open_data_records(); }, ""},
        {"recipes", [&] { window_->open_recipes(); }, ""},
        {"alarm_history", [&] { window_->open_alarm_history(); }, ""},
        {"password", [&] { window_->open_change_password(); }, ""},
        {"users", [&] { window_->open_runtime_security_manager(); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString png;
        EXPECT_TRUE(with_open_dialog(c.run, [&](QDialog* dialog) {
            EXPECT_TRUE(dialog->isModal());
            png = snapshot(dialog, QStringLiteral("runtime_dialog_%1").arg(c.name));
            // Ends the dialog's loop; without it the command would hang until the watchdog reports
            // a failure.
            dialog->reject();
        }));
        EXPECT_FALSE(png.isEmpty());
        EXPECT_TRUE(real().open_dialogs().empty());
    }
    // Stopped communication: the service dialog opens without a link client.
    QString service_png;
    EXPECT_TRUE(with_open_dialog([&] { window_->open_diagnostics(); }, [&](QDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Diagnóstico Runtime — Communication Service"));
        service_png = snapshot(dialog, "runtime_dialog_service_diagnostics");
        dialog->reject();
    }));
    EXPECT_FALSE(service_png.isEmpty());
}

// Nobody is logged in at first, so the first dialog is the login. Rejecting it must give a false
// answer and the "no session" view.
TEST_F(RuntimeRealDialogs, LoginAndDiagnostics) {
    open(security_block(true, false), true);
    window_->start_communications(true);
    QString png;
    EXPECT_TRUE(with_open_dialog([&] { EXPECT_FALSE(window_->ensure_login()); }, [&](QDialog* dialog) {
        png = snapshot(dialog, "runtime_dialog_login");
        dialog->reject();
    }));
    EXPECT_FALSE(png.isEmpty());
    EXPECT_EQ(window_->screen_label->text(), QStringLiteral("SIN SESIÓN"));
    // The diagnostics command needs the DIAGNOSTICS permission, which "full" has; the embedded
    // communication started above makes it open the other diagnostics dialog.
    login("full");
    ASSERT_EQ(window_->active_comm_mode, "embedded");
    EXPECT_TRUE(with_open_dialog([&] { window_->open_diagnostics(); }, [&](QDialog* dialog) {
        png = snapshot(dialog, "runtime_dialog_diagnostics");
        dialog->reject();
    }));
}

TEST_F(RuntimeRealDialogs, LogoutClosesTheOpenDialog) {
    open(security_block(true, false), true);
    login("full");
    for (const char* which : {"trends", "users"}) {
        SCOPED_TRACE(which);
        // The first pass ends with a logout, so the second one needs a new session.
        if (!window_->security->is_authenticated()) login("full");
        // Becomes null when the dialog is destroyed, so the check after the command proves
        // deletion and not just closing.
        QPointer<QDialog> seen;
        EXPECT_TRUE(with_open_dialog(
            [&] {
                if (std::string(which) == "trends")
                    window_->open_historical_trends();
                else
                    window_->open_runtime_security_manager();
            },
            [&](QDialog* dialog) {
                seen = dialog;
                // Goes to the engine and not to the window's logout_user(), so the window has to
                // react to the end of the session itself, whoever caused it.
                window_->security->logout("TIMEOUT");
            }));
        EXPECT_FALSE(seen);  // rejected and deleted
        EXPECT_TRUE(real().open_dialogs().empty());
    }
}

// Blocks the window in a real dialog and shows that its heartbeat timer still fires in the nested
// loop. If it did not, the file would stay away and the watchdog would end the wait.
TEST_F(RuntimeRealDialogs, HeartbeatTicksUnderAModalDialog) {
    open(security_block(false, false), true);
    window_->heartbeat_timer.setInterval(20);
    bool beat = false;
    EXPECT_TRUE(with_open_dialog([&] { window_->open_alarm_history(); }, [&](QDialog* dialog) {
        ::unlink(runtime_heartbeat_file().c_str());
        // Belongs to the dialog and dies with it. The heartbeat file was removed just before, so
        // finding it again means that it was written while the dialog was open.
        auto* poll = new QTimer(dialog);
        QObject::connect(poll, &QTimer::timeout, dialog, [&beat, dialog] {
            if (!QFileInfo::exists(QString::fromStdString(runtime_heartbeat_file()))) return;
            beat = true;
            dialog->reject();
        });
        poll->start(10);
    }));
    EXPECT_TRUE(beat);
}

TEST_F(RuntimeRealDialogs, ExportPathFilters) {
    open(security_block(false, false), true);
    struct Case {
        Json profile;
        const char* filter;
    };
    // The format is matched without regard to case. Another format, such as PDF, and a profile
    // without one fall back to the CSV filter.
    const std::vector<Case> cases = {
        {Json{{"format", "XLSX"}}, "Excel (*.xlsx)"}, {Json{{"format", "xlsx"}}, "Excel (*.xlsx)"},
        {Json{{"format", "CSV"}}, "CSV (*.csv)"},     {Json{{"format", "PDF"}}, "CSV (*.csv)"},
        {Json::object(), "CSV (*.csv)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile.dump());
        prompts_.calls.clear();
        prompts_.save_filters.clear();
        // The extension fits neither filter on purpose: the chosen path must come back as it was,
        // with nothing added or replaced.
        prompts_.paths = {QStringLiteral("/tmp/elegido.dat")};
        // Through the selector the tag table holds.
        EXPECT_EQ(window_->tags->export_path_selector()(c.profile, "datos.csv"), "/tmp/elegido.dat");
        ASSERT_EQ(prompts_.of("save_file").size(), 1u);
        EXPECT_EQ(prompts_.calls[0].title, QStringLiteral("Seleccionar destino de exportación"));
        EXPECT_EQ(prompts_.calls[0].text, QStringLiteral("datos.csv"));
        ASSERT_EQ(prompts_.save_filters.size(), 1);
        EXPECT_EQ(prompts_.save_filters[0].toStdString(), c.filter);
    }
    // Cancelled: empty text.
    prompts_.paths.clear();
    // With no path prepared the prompt counts as cancelled. This calls the window's own method,
    // not the selector held by the tag store.
    EXPECT_EQ(window_->_select_export_path(Json::object(), QStringLiteral("x.csv")), QString());
}

}  // namespace
}  // namespace orva::session_tests
