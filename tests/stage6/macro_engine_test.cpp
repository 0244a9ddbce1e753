// Macros on a real tag table and action engine with SIM tags, first with recording fakes of
// security and audit:
// - refusals in their order and words, none of which runs an action or writes a record;
// - a run: actions in order in operator mode, the RUN_MACRO record, the signals;
// - recursion A -> B -> A and the 17-deep chain, failing every outer macro;
// - a refused or raising action ends the run; later actions do not run;
// - a macro started by a system action runs its actions in system mode, audited as SYSTEM;
// - the engine destroyed inside an action (a project reload in a modal popup);
// then with the real security engine and audit trail on a temp-dir database: the denial
// stored with its context and no run record, runs stored under the session user, a refused
// action stored with the failed run, a system run stored as SYSTEM, a full FDA trail.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/action_engine.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/stage4_storage.h"
#include "stage5/security_engine.h"
#include "stage6/macro_engine.h"
#include "tests/stage5/security_fixture.h"
#include "tests/support/fake_engines.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

using test::FakeAudit;
using test::FakeSecurity;
using test::SignalRecorder;

// Runs macros against a real tag table and action engine, first with recording fakes and then with
// the real security engine and audit trail. A macro engine registers itself with the tag table, so
// a RUN_MACRO action executed by the action engine finds its way back to it; nested macros and
// macros started by buttons or by the system take that path. The engine reads the macro rows when
// it is built, so each fixture fills the project first. Outcomes are read from three places: the
// returned result, the tag values and the audit records.
Json set_bit(const std::string& tag) { return Json{{"type", "SET_BIT"}, {"tag", tag}}; }
Json run_macro(const std::string& id) { return Json{{"type", "RUN_MACRO"}, {"macro_id", id}}; }

// An empty condition means that the macro runs without a test.
Json macro(const std::string& id, const std::string& name, Json actions, const std::string& condition = "",
           bool enabled = true) {
    return Json{{"macro_id", id},       {"name", name},   {"enabled", enabled},
                {"condition", condition}, {"actions", std::move(actions)}};
}

class MacroEngineTest : public ::testing::Test {
protected:
    // The name Falta is left unregistered; a later condition relies on that. The audit fake is
    // attached to the table so that single actions leave records too, not only the runs.
    MacroEngineTest() {
        for (const char* name : {"A", "B", "C", "Permiso"}) tags.add(name, "", "BOOL");
        tags.add("Contador", "", "INT");
        tags.set_audit_source(&audit);
    }

    // The rows must be in the project before the engine is built, since it takes them over then.
    // With security, the fake is used at two points: the engine asks it for the permission to run
    // a macro, and the tag table asks it about each action in operator mode.
    std::unique_ptr<MacroEngine> make_engine(Json macros, bool with_security = false) {
        project.macros = std::move(macros);
        auto engine = std::make_unique<MacroEngine>(project, tags, actions, &audit,
                                                    with_security ? &security : nullptr);
        if (with_security) tags.set_security_source(&security);
        return engine;
    }

    // Single actions write to the same list as the runs, so the runs are picked out here, still in
    // the order they were written.
    std::vector<AuditAction> macro_records() const {
        std::vector<AuditAction> out;
        for (const AuditAction& a : audit.actions)
            if (a.action_type == "RUN_MACRO") out.push_back(a);
        return out;
    }

    // The project and the action engine refer to the tag table, so it is declared before them.
    TagStore tags;
    HmiProject project{&tags};
    ActionEngine actions{tags};
    FakeAudit audit;
    FakeSecurity security;
};

TEST_F(MacroEngineTest, RefusalsInOrderRunNothing) {
    struct Refusal {
        const char* title;
        Json macro;
        std::string message;
        bool security_on = false;
        std::int64_t max_actions = 100;
    };
    // Two actions, so that a limit of 1 is exceeded in the last case while the default of 100
    // leaves room.
    const Json two = Json::array({set_bit("A"), set_bit("B")});
    // The order of the checks is shown by macros that are wrong in two ways. The condition tag(x)
    // is invalid by itself, so the answer about a disabled macro or a missing permission proves
    // that those checks come first. The division by zero can be parsed and fails only when
    // evaluated, yet it is reported under the same prefix. Permiso is still 0, so the comparison
    // with 1 is simply not met.
    const std::vector<Refusal> cases = {
        {"unknown", macro("MACRO_OTRA", "Otra", two), "Macro inexistente."},
        {"disabled before the condition", macro("MACRO_X", "X", two, "tag(x)", false), "Macro deshabilitada."},
        {"permission before the condition", macro("MACRO_X", "X", two, "tag(x)"), "Permiso denegado.", true},
        {"condition not met", macro("MACRO_X", "X", two, R"(tag("Permiso") == 1)"),
         "La condición de la macro no se cumple."},
        {"invalid condition", macro("MACRO_X", "X", two, "tag(x)"),
         "Condición inválida: tag() debe usar un nombre literal."},
        {"condition fault", macro("MACRO_X", "X", two, "1 / 0"), "Condición inválida: division by zero"},
        {"blank condition text", macro("MACRO_X", "X", two, R"("")"), "La condición de la macro no se cumple."},
        {"too many actions", macro("MACRO_X", "X", two), "La macro supera el máximo de 1 acciones.", false, 1},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.title);
        audit.actions.clear();
        // Only the permission case refuses TAG_WRITE. The list is set anew each round because the
        // fake is shared by all cases.
        security.refused_permissions = c.security_on ? std::set<std::string>{"TAG_WRITE"} : std::set<std::string>{};
        security.denials.clear();
        // The limit comes from the project's settings, which are filled before the engine is
        // built.
        project.stage6_settings = Json{{"macro_max_actions", c.max_actions}};
        auto engine = make_engine(Json::array({c.macro}), true);
        SignalRecorder<QString> started(engine.get(), &MacroEngine::macro_started);
        const OpResult result = engine->run("MACRO_X", std::string("ana"));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(tags.get("A"), 0);
        // A refusal happens before the run starts, so there is neither a run record nor a start
        // signal, and nothing is left on the stack of running macros.
        EXPECT_TRUE(audit.actions.empty());
        EXPECT_EQ(started.count(), 0u);
        EXPECT_TRUE(engine->running().empty());
        if (c.security_on) {
            ASSERT_EQ(security.denials.size(), 1u);
            // The denial carries the macro's name and not its id as the context.
            EXPECT_EQ(security.denials[0], (std::pair<std::string, std::string>{"TAG_WRITE", "Macro X"}));
        }
    }
}

TEST_F(MacroEngineTest, RunExecutesActionsAndAudits) {
    tags.set_current_user("luis");
    // Falta is not in the tag table. The run goes ahead, so an unknown tag compares equal to 0 in
    // a condition instead of making it invalid.
    auto engine = make_engine(Json::array({macro(
        "MACRO_1", "Arranque",
        Json::array({set_bit("A"), Json{{"type", "WRITE_VALUE"}, {"tag", "Contador"}, {"value", 42}}}),
        R"(tag("Falta") == 0)")}), true);
    // Building the engine is enough to make it the table's macro source; no separate step is
    // needed.
    EXPECT_EQ(tags.macro_source(), engine.get());
    ASSERT_TRUE(engine->get("MACRO_1").has_value());
    EXPECT_FALSE(engine->get("MACRO_9").has_value());

    SignalRecorder<QString> started(engine.get(), &MacroEngine::macro_started);
    SignalRecorder<QString, bool, QString> finished(engine.get(), &MacroEngine::macro_finished);
    const OpResult result = engine->run("MACRO_1", std::string("luis"));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Macro ejecutada correctamente.");
    EXPECT_EQ(tags.get("A"), 1);
    EXPECT_EQ(tags.get("Contador"), 42);
    // Each action was checked, in order. In system mode this list would stay empty.
    EXPECT_EQ(security.checked_types, (std::vector<std::string>{"SET_BIT", "WRITE_VALUE"}));  // operator mode

    // Two actions and then the run itself: the run's record comes last because it carries the
    // outcome.
    ASSERT_EQ(audit.actions.size(), 3u);
    EXPECT_EQ(audit.actions[0].action_type, "SET_BIT");
    EXPECT_EQ(audit.actions[0].user_name, "luis");
    EXPECT_EQ(audit.actions[0].object_name, "");
    const AuditAction& record = audit.actions[2];
    EXPECT_EQ(record.action_type, "RUN_MACRO");
    EXPECT_EQ(record.user_name, "luis");
    EXPECT_EQ(record.description, "Macro 'Arranque': OK");
    EXPECT_TRUE(record.success);
    EXPECT_EQ(record.details, (Json{{"macro_id", "MACRO_1"}, {"message", "Macro ejecutada correctamente."}}));
    ASSERT_EQ(started.count(), 1u);
    ASSERT_EQ(finished.count(), 1u);
    EXPECT_EQ(finished.at(0), std::make_tuple(QString("MACRO_1"), true, QString("Macro ejecutada correctamente.")));
    EXPECT_TRUE(engine->running().empty());

    // No user given: the table's current user, else OPERADOR.
    engine->run("MACRO_1");
    // The macro actions repeat without harm here, since only the user of the newest run record
    // matters.
    EXPECT_EQ(macro_records().back().user_name, "luis");
    tags.set_current_user(std::nullopt);
    engine->run("MACRO_1");
    EXPECT_EQ(macro_records().back().user_name, "OPERADOR");
}

TEST_F(MacroEngineTest, RecursionIsRefusedAndFailsTheOuterMacros) {
    auto engine = make_engine(Json::array({macro("MACRO_A", "A", Json::array({run_macro("MACRO_B")})),
                                           macro("MACRO_B", "B", Json::array({run_macro("MACRO_A")}))}));
    // The same run started again while B waits (as from a modal popup B opened).
    OpResult again;
    // The signal arrives while both A and B are running, so the call made from inside it meets the
    // same stack as a nested action would. It is made directly because the outer results only say
    // that action 1 was refused; the text with the whole chain is visible only to whoever called
    // the refused run.
    QObject::connect(engine.get(), &MacroEngine::macro_started, [&](const QString& id) {
        if (id == "MACRO_B") again = engine->run("MACRO_A");
    });
    const OpResult result = engine->run("MACRO_A");
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.message, "Recursión de macro detectada: MACRO_A → MACRO_B → MACRO_A");
    EXPECT_FALSE(result.ok);
    // The reason of the inner refusal does not travel outwards: each outer macro reports just the
    // number of its own failing action.
    EXPECT_EQ(result.message, "Acción 1 rechazada.");
    const auto records = macro_records();
    // The inner macro ends first, so its record comes first.
    ASSERT_EQ(records.size(), 2u);  // B, then A; the refused inner run writes none
    EXPECT_EQ(records[0].details["macro_id"], "MACRO_B");
    EXPECT_EQ(records[0].description, "Macro 'B': ERROR");
    EXPECT_EQ(records[0].details["message"], "Acción 1 rechazada.");
    EXPECT_FALSE(records[1].success);
    EXPECT_TRUE(engine->running().empty());
}

TEST_F(MacroEngineTest, SeventeenDeepChainIsRefusedAtTheLast) {
    Json macros = Json::array();
    // M1 runs M2 and so on up to M17, the only one that touches a tag. A therefore tells whether
    // the end of the chain was reached.
    for (int i = 1; i <= 17; ++i) {
        const std::string next = "M" + std::to_string(i + 1);
        macros.push_back(macro("M" + std::to_string(i), "M" + std::to_string(i),
                               Json::array({i == 17 ? set_bit("A") : run_macro(next)})));
    }
    auto engine = make_engine(macros);
    OpResult deepest;
    // M16 is the sixteenth run in progress when its signal comes, so a direct run of M17 would be
    // the seventeenth. The direct call is needed to see the message about the depth, which M16
    // itself hides behind its own failure text.
    const auto watch = QObject::connect(engine.get(), &MacroEngine::macro_started, [&](const QString& id) {
        if (id == "M16") {
            EXPECT_EQ(engine->running().size(), 16u);
            deepest = engine->run("M17");
        }
    });
    const OpResult result = engine->run("M1");
    EXPECT_EQ(deepest.message, "Profundidad máxima de macros alcanzada.");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(tags.get("A"), 0);
    const auto records = macro_records();
    // M17 was refused before it started and has no record. The other sixteen all failed, because
    // each waited for the next one.
    ASSERT_EQ(records.size(), 16u);
    for (const AuditAction& r : records) EXPECT_FALSE(r.success);
    // A chain of 16 is within the bound.
    QObject::disconnect(watch);
    // From M2 to M17 there are exactly sixteen runs, so the last one is still allowed.
    EXPECT_TRUE(engine->run("M2").ok);
    EXPECT_EQ(tags.get("A"), 1);
}

TEST_F(MacroEngineTest, FailedActionEndsTheRun) {
    struct Failing {
        const char* title;
        // Placed second in the list, between an action that works and one that must not be
        // reached.
        Json action;
        std::string message;
    };
    // A star at the end means that only the beginning of the message is fixed, because the rest is
    // the text of the raised error.
    const std::vector<Failing> cases = {
        {"raises", Json{{"type", "INCREMENT"}, {"tag", "Contador"}, {"value", "abc"}}, "Acción 2: *"},
        {"momentary", Json{{"type", "MOMENTARY_BIT"}, {"tag", "B"}}, "Acción 2 rechazada."},
        {"unknown type", Json{{"type", "FORMAT_DISK"}}, "Acción 2 rechazada."},
        {"refused by security", set_bit("Permiso"), "Acción 2 rechazada."},
    };
    for (const Failing& c : cases) {
        SCOPED_TRACE(c.title);
        // The first action toggles A, so it has to start from 0 for the check on 1 to mean that it
        // ran once.
        tags.set("A", 0);
        tags.set("C", 0);
        // SET_BIT is refused in every round, but only the last case uses it. The surrounding
        // actions toggle and write a value so that this does not affect them.
        security.refused_types = {"SET_BIT"};
        auto engine = make_engine(Json::array({macro(
            "MACRO_F", "F", Json::array({Json{{"type", "TOGGLE_BIT"}, {"tag", "A"}}, c.action,
                                         Json{{"type", "WRITE_VALUE"}, {"tag", "C"}, {"value", 1}}}))}));
        // Here the fake is attached only to the table. The macro engine has none, so the run
        // starts and the refusal comes from the action check inside it.
        tags.set_security_source(&security);
        const OpResult result = engine->run("MACRO_F");
        EXPECT_FALSE(result.ok);
        if (c.message.back() == '*') {
            EXPECT_EQ(result.message.substr(0, c.message.size() - 1), c.message.substr(0, c.message.size() - 1));
            // There must be some text after the prefix, so the raised error is passed on and not
            // swallowed.
            EXPECT_GT(result.message.size(), c.message.size());
        } else {
            EXPECT_EQ(result.message, c.message);
        }
        EXPECT_EQ(tags.get("A"), 1);  // done and not undone
        EXPECT_EQ(tags.get("C"), 0);  // never run
        // The record keeps the same words the caller got.
        EXPECT_EQ(macro_records().back().details["message"], result.message);
        EXPECT_TRUE(engine->running().empty());
        tags.set_security_source(nullptr);
    }
}

TEST_F(MacroEngineTest, SecurityOffRunsForAnyone) {
    // The fake refuses nothing unless a test says so, and here that stands for security being off.
    auto engine = make_engine(Json::array({macro("MACRO_1", "Uno", Json::array({set_bit("A")}))}), true);
    tags.set_current_user("GUEST");
    EXPECT_TRUE(engine->run("MACRO_1", std::string("GUEST")).ok);
    EXPECT_TRUE(security.denials.empty());
}

TEST_F(MacroEngineTest, SystemActionRunsTheMacroInSystemMode) {
    // Both checks would fail for a normal user: TAG_WRITE stops the macro itself and SET_BIT stops
    // its action.
    security.refused_permissions = {"TAG_WRITE"};  // nobody with rights is logged in
    security.refused_types = {"SET_BIT"};
    tags.set_current_user("GUEST");
    auto engine = make_engine(Json::array({macro("MACRO_S", "Turno", Json::array({set_bit("A")}))}), true);

    // The flag marks a system action. It is carried into the macro and on to its actions, so
    // neither check is made, and the records name SYSTEM although GUEST is the current user.
    EXPECT_TRUE(actions.execute(run_macro("MACRO_S"), true));
    EXPECT_EQ(tags.get("A"), 1);
    EXPECT_TRUE(security.denials.empty());
    EXPECT_TRUE(security.checked_types.empty());
    ASSERT_EQ(audit.actions.size(), 2u);
    EXPECT_EQ(audit.actions[0].user_name, "SYSTEM");  // the macro's action
    EXPECT_EQ(audit.actions[1].action_type, "RUN_MACRO");
    EXPECT_EQ(audit.actions[1].user_name, "SYSTEM");

    // The same macro from an operator's button is refused.
    tags.set("A", 0);
    // Without the flag the run stops at the macro's own permission, so there is one denial with
    // the macro as its context.
    EXPECT_FALSE(actions.execute(run_macro("MACRO_S")));
    EXPECT_EQ(tags.get("A"), 0);
    ASSERT_EQ(security.denials.size(), 1u);
    EXPECT_EQ(security.denials[0].second, "Macro Turno");
}

TEST_F(MacroEngineTest, AuditFailureDoesNotChangeTheOutcome) {
    // With no actions in the list, the only thing left to write is the run's own record, so the
    // audit failure hits exactly that step. An empty macro counts as a success.
    auto engine = make_engine(Json::array({macro("MACRO_0", "Vacía", Json::array())}));
    audit.raise = "disco lleno";
    const OpResult result = engine->run("MACRO_0");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Macro ejecutada correctamente.");
}

// A popup that reloads the project while it is open: the window rebuilds its engines.
class ReloadingPopup : public QObject, public PopupSource {
public:
    // Called before open returns, while the macro that opened the popup is still running its
    // action.
    std::function<void()> on_open;
    OpResult open(const std::string&) override {
        on_open();
        return {true, "Popup abierto."};
    }
    OpResult close_current() override { return {true, ""}; }
};

TEST_F(MacroEngineTest, EngineDestroyedInsideAnAction) {
    auto engine = make_engine(Json::array({macro(
        "MACRO_P", "P", Json::array({Json{{"type", "OPEN_POPUP"}, {"screen", "Detalle"}}, set_bit("C")}))}));
    ReloadingPopup popup;
    // This destroys the engine while its own run is still on the call stack. After the action
    // returns, the run must not touch the engine any more.
    popup.on_open = [&] { engine.reset(); };
    tags.set_popup_source(&popup);
    // The run counts as failed although the popup itself answered with success, and the second
    // action, which would set C, is not reached.
    EXPECT_FALSE(actions.execute(run_macro("MACRO_P")));
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(tags.get("C"), 0);
    // The dying engine takes itself out of the tag table, so no later action can reach it through
    // a dangling pointer.
    EXPECT_EQ(tags.macro_source(), nullptr);
}

TEST_F(MacroEngineTest, ReconfigurePicksUpEditedRows) {
    auto engine = make_engine(Json::array({macro("MACRO_1", "Uno", Json::array({set_bit("A")}))}));
    project.macros = Json::array({macro("MACRO_1", "Uno", Json::array({set_bit("B")}), "", false)});
    // The edited row is disabled and would be refused. The success shows that the engine works on
    // its own copy of the rows until configure is called.
    EXPECT_TRUE(engine->run("MACRO_1").ok);  // not re-read yet
    engine->configure();
    EXPECT_EQ(engine->run("MACRO_1").message, "Macro deshabilitada.");
}


// The same engine with the real security engine and audit trail on a temp-dir database.
class MacroEngineSecuredTest : public ::testing::Test, public test::SecurityProject {
protected:
    // Built from the bottom up, since each part keeps a pointer to one before it: storage, audit
    // trail, security engine, macro engine. The macros have to be in the project before the last
    // step.
    void SetUp() override {
        tags.add("A", "", "BOOL", "SIM", 0);
        tags.add("B", "", "BOOL", "SIM", 0);
        storage = std::make_unique<Stage4Storage>(storage_path_for_project(project.current_file, project.name));
        audit = std::make_unique<AuditTrailEngine>(storage.get(), Json{{"enabled", true}, {"log_all_actions", true}});
        tags.set_audit_source(audit.get());
        security = std::make_unique<SecurityEngine>(&project, audit.get(), false);
        // The second macro starts with an action an operator may do and ends with one he may not,
        // so the same row can fail for one user and succeed for another.
        project.macros = Json::array(
            {macro("MACRO_1", "Arranque", Json::array({set_bit("A")})),
             macro("MACRO_2", "Usuarios", Json::array({set_bit("B"), Json{{"type", "OPEN_USER_MANAGER"}}}))});
        engine = std::make_unique<MacroEngine>(project, tags, actions, audit.get(), security.get());
    }
    // The macro engine points to the security engine, so it goes before that one is closed.
    void TearDown() override {
        engine.reset();
        security->close();
    }
    // Stored rows oldest first as "ACTION|user|description|success".
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        // The query gives the newest rows first, hence the reversed loop below. The success column
        // holds 0 or 1, which becomes the last field of the text.
        const std::vector<Json> stored = audit->query(1000, nullptr);
        for (auto it = stored.rbegin(); it != stored.rend(); ++it)
            out.push_back((*it)["action_type"].get<std::string>() + "|" + (*it)["user_name"].get<std::string>() + "|" +
                          (*it)["description"].get<std::string>() + "|" + std::to_string((*it)["success"].get<int>()));
        return out;
    }
    Json details_of_last(const std::string& action_type) {
        // A limit of 1 gives the newest match. With no match the result is a null value, which
        // makes the comparison in the test fail instead of reading past an empty list.
        const std::vector<Json> found = audit->query(1, Json{{"action_type", action_type}});
        // The details are stored as text and parsed here, so the comparison does not depend on
        // their spacing or key order.
        return found.empty() ? Json() : parse_json(found[0]["details_json"].get<std::string>());
    }

    // Declared in the order they are built, so that they are destroyed in the reverse order and no
    // part outlives what it points to.
    ActionEngine actions{tags};
    std::unique_ptr<Stage4Storage> storage;
    std::unique_ptr<AuditTrailEngine> audit;
    std::unique_ptr<SecurityEngine> security;
    std::unique_ptr<MacroEngine> engine;
};

TEST_F(MacroEngineSecuredTest, NobodyLoggedInIsDeniedAndOnlyTheDenialIsStored) {
    const OpResult result = engine->run("MACRO_1");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Permiso denegado.");
    EXPECT_EQ(tags.get("A"), 0);
    // The comparison covers the whole trail: the denial under GUEST is the only row, and no run
    // record follows it.
    EXPECT_EQ(rows(), (std::vector<std::string>{"ACCESS_DENIED|GUEST|Permiso denegado: TAG_WRITE|0"}));
    EXPECT_EQ(details_of_last("ACCESS_DENIED"), (Json{{"permission", "TAG_WRITE"}, {"context", "Macro Arranque"}}));
}

TEST_F(MacroEngineSecuredTest, OperatorRunIsStoredUnderTheSessionUser) {
    ASSERT_TRUE(security->login("op1", test::PW_OP).ok);
    // No user is passed along this path, so the name in the records must come from the session.
    EXPECT_TRUE(actions.execute(run_macro("MACRO_1")));
    EXPECT_EQ(tags.get("A"), 1);
    const std::vector<std::string> stored = rows();
    // The login leaves a row as well, followed by the action and then the run.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].rfind("LOGIN|op1|", 0), 0u);
    EXPECT_EQ(stored[1].rfind("SET_BIT|op1|", 0), 0u);
    EXPECT_EQ(stored[2], "RUN_MACRO|op1|Macro 'Arranque': OK|1");
    EXPECT_EQ(details_of_last("RUN_MACRO"),
              (Json{{"macro_id", "MACRO_1"}, {"message", "Macro ejecutada correctamente."}}));
    EXPECT_TRUE(audit->verify_integrity().ok);
}

TEST_F(MacroEngineSecuredTest, AnActionTheRoleLacksEndsTheRunAndIsStored) {
    ASSERT_TRUE(security->login("op1", test::PW_OP).ok);  // an operator may not manage users
    const OpResult result = engine->run("MACRO_2", std::string("op1"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Acción 2 rechazada.");
    EXPECT_EQ(tags.get("B"), 1);  // the first action ran and stays
    const std::vector<std::string> stored = rows();
    // Only the last two rows are compared exactly, so they are counted from the end.
    ASSERT_GE(stored.size(), 3u);
    // The denial is stored when the action is refused and the run record when the macro ends, so
    // they appear in this order.
    EXPECT_EQ(stored[stored.size() - 2], "ACCESS_DENIED|op1|Permiso denegado: OPEN_USER_MANAGER|0");
    EXPECT_EQ(stored.back(), "RUN_MACRO|op1|Macro 'Usuarios': ERROR|0");
    EXPECT_EQ(details_of_last("RUN_MACRO"), (Json{{"macro_id", "MACRO_2"}, {"message", "Acción 2 rechazada."}}));

    // The same macro from an administrator's session runs to the end.
    ASSERT_TRUE(security->login("admin", test::PW_ADMIN).ok);
    // B is still 1 from the failed run; without this reset the check below would prove nothing.
    tags.set("B", 0);
    EXPECT_TRUE(engine->run("MACRO_2").ok);
    EXPECT_EQ(tags.get("B"), 1);
    EXPECT_EQ(rows().back(), "RUN_MACRO|admin|Macro 'Usuarios': OK|1");
}

TEST_F(MacroEngineSecuredTest, SystemActionRunsWithNobodyLoggedInAndIsStoredAsSystem) {
    EXPECT_TRUE(actions.execute(run_macro("MACRO_1"), true));
    EXPECT_EQ(tags.get("A"), 1);
    const std::vector<std::string> stored = rows();
    ASSERT_EQ(stored.size(), 2u);  // no denial
    EXPECT_EQ(stored[0].rfind("SET_BIT|SYSTEM|", 0), 0u);
    EXPECT_EQ(stored[1], "RUN_MACRO|SYSTEM|Macro 'Arranque': OK|1");
}

TEST_F(MacroEngineSecuredTest, FullFdaTrailRefusesTheMacroActions) {
    ASSERT_TRUE(security->login("op1", test::PW_OP).ok);
    while (storage->audit_count() < 100) storage->record_audit_event(Json{{"action_type", "LOG_ONCE"}});
    // The trail already holds the hundred events allowed here, so with the FDA strategy there is
    // no room for another record.
    audit->configure(Json{{"enabled", true}, {"log_all_actions", true}, {"strategy", "FDA"}, {"max_events", 100}});
    const std::int64_t before = storage->audit_count();
    const OpResult result = engine->run("MACRO_1");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Acción 1 rechazada.");
    // The action is refused before the tag is written: a change that cannot be recorded is not
    // made.
    EXPECT_EQ(tags.get("A"), 0);
    EXPECT_EQ(storage->audit_count(), before);  // the run's own record is refused too
}

}  // namespace
}  // namespace orva
