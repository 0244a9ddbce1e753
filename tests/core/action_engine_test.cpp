// Action engine: the tag-write types with their audit records (old and asked value, the
// refused write recorded as refused), the operand errors recorded then raised, unknown
// types, the permission check and its denial, the audit gate and its exempt types, system
// actions skipping both, the user name, every engine hand-over (present, failing, absent,
// throwing), the screen switch, execute_list (momentary actions left out, context names,
// stop at an error) and execute_momentary, and a popup that closes its own window.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "core/action_engine.h"
#include "core/action_specs.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/tag_store.h"
#include "tests/support/fake_engines.h"

namespace orva {
namespace {

using test::FakeAlarms;
using test::FakeAudit;
using test::FakeExport;
using test::FakeIntegration;
using test::FakeMacros;
using test::FakePopups;
using test::FakeRecipes;
using test::FakeSecurity;

// Joins a real action engine to a real tag store, with fakes around them. The audit fake is
// attached for every test. The security fake exists but takes part only after a test calls
// set_security_source, so elsewhere it cannot refuse anything. Tests set the fakes' fields to
// choose their answers and read their lists to see what arrived.
class ActionEngineTest : public ::testing::Test {
protected:
    // The callback stands in for the runtime's screen switch and only notes the names it is given.
    ActionEngineTest() : engine(tags, [this](const std::string& screen) { screens.push_back(screen); }) {
        // The starting values matter to the tests below, for example Level 10 and Count 7. All
        // four tags use the SIM driver, and a write to them can be read back at once.
        tags.add("Bit", "", "BOOL", "SIM", 0);
        tags.add("Level", "", "REAL", "SIM", 10);
        tags.add("Count", "", "INT", "SIM", 7);
        tags.add("Label", "", "STRING", "SIM", "abc");
        tags.set_audit_source(&audit);
    }

    // Returns the single action record and reports any other count. On an empty list at(0) throws
    // instead of reading past the end. The reference points into audit.actions, so it must not be
    // used after the list is cleared or grows.
    const AuditAction& only_action() {
        EXPECT_EQ(audit.actions.size(), 1u);
        return audit.actions.at(0);
    }

    // The order of the members matters. The engine takes the tag store in its constructor and its
    // callback writes to screens, so it is declared last: built after both and destroyed before
    // them.
    TagStore tags;
    FakeAudit audit;
    FakeSecurity security;
    std::vector<std::string> screens;
    ActionEngine engine;
};

TEST_F(ActionEngineTest, TagWritesAndTheirRecords) {
    // One row per write. The tag is set to "initial", the action runs, and the tag must then hold
    // "stored". Types in lower case, a padded tag name and a numeric text operand are all
    // accepted. Without a value, writing uses 1 and decrementing takes away 1.
    struct Case {
        const char* name;
        Json action;
        const char* tag;
        Json initial;
        Json stored;
        // The value as worked out, before the tag type changes it. For Count, 7 + 0.9 is recorded
        // as 7.9, while the INT tag stores 7.
        Json recorded_new;
    } cases[] = {
        {"set", {{"type", "SET_BIT"}, {"tag", "Bit"}}, "Bit", 0, 1, 1},
        {"reset", {{"type", "reset_bit"}, {"tag", " Bit "}}, "Bit", 1, 0, 0},
        {"toggle on", {{"type", "TOGGLE_BIT"}, {"tag", "Bit"}}, "Bit", 0, 1, 1},
        {"toggle off", {{"type", "TOGGLE_BIT"}, {"tag", "Bit"}}, "Bit", 1, 0, 0},
        {"write", {{"type", "WRITE_VALUE"}, {"tag", "Level"}, {"value", 42.5}}, "Level", 10, 42.5, 42.5},
        {"write without value", {{"type", "WRITE_VALUE"}, {"tag", "Level"}}, "Level", 10, 1.0, 1},
        {"increment", {{"type", "INCREMENT"}, {"tag", "Level"}, {"value", 2.5}}, "Level", 10, 12.5, 12.5},
        {"increment numeric text", {{"type", "INCREMENT"}, {"tag", "Level"}, {"value", "0.5"}}, "Level", 10, 10.5, 10.5},
        {"decrement default", {{"type", "DECREMENT"}, {"tag", "Level"}}, "Level", 10, 9.0, 9.0},
        {"increment int tag truncates", {{"type", "INCREMENT"}, {"tag", "Count"}, {"value", 0.9}}, "Count", 7, 7, 7.9},
        {"press", {{"type", "MOMENTARY_BIT"}, {"tag", "Bit"}, {"_momentary_phase", "press"}}, "Bit", 0, 1, 1},
        {"release", {{"type", "MOMENTARY_BIT"}, {"tag", "Bit"}, {"_momentary_phase", "RELEASE"}}, "Bit", 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tags.set(c.tag, c.initial);
        // Read back from the store, so the expected old value already has the form the tag type
        // gives it.
        const Json old_value = tags.get(c.tag);
        // Cleared after the preparing write, so only the records of the action under test are
        // counted.
        audit.actions.clear();
        audit.tag_changes.clear();

        EXPECT_TRUE(engine.execute(c.action));
        EXPECT_EQ(tags.get(c.tag), c.stored);
        const AuditAction& entry = only_action();
        // The recorded type is always the upper-case one: the row with "reset_bit" must give
        // RESET_BIT.
        EXPECT_EQ(entry.action_type, upper_text(c.action["type"]));
        // The reset row asks for " Bit " with blanks around it, and the record must name the
        // trimmed tag.
        EXPECT_EQ(entry.tag, c.tag);
        EXPECT_EQ(entry.old_value, old_value);
        EXPECT_EQ(entry.new_value, c.recorded_new);
        EXPECT_TRUE(entry.success);
        // A write leaves two records, one for the action and one for the tag change, and their
        // values must agree.
        ASSERT_EQ(audit.tag_changes.size(), 1u);
        EXPECT_EQ(audit.tag_changes[0].action_type, entry.action_type);
        EXPECT_EQ(audit.tag_changes[0].old_value, old_value);
        EXPECT_EQ(audit.tag_changes[0].new_value, c.recorded_new);
    }
}

TEST_F(ActionEngineTest, RecordCarriesUserDescriptionObjectAndStoredKeysOnly) {
    tags.set_current_user("ana");
    // Keys that start with an underscore belong to the running call and not to the stored action.
    // Object and screen get their own fields in the record, and all three such keys must be absent
    // from its details.
    const Json action = {{"type", "SET_BIT"},        {"tag", "Bit"},          {"audit_description", "Arranque"},
                         {"_object_name", "Btn1"}, {"_screen", "Principal"}, {"_momentary_phase", "PRESS"}};
    ASSERT_TRUE(engine.execute(action));
    const AuditAction& entry = only_action();
    EXPECT_EQ(entry.user_name, "ana");
    EXPECT_EQ(entry.description, "Arranque");
    EXPECT_EQ(entry.object_name, "Btn1");
    EXPECT_EQ(entry.screen, "Principal");
    EXPECT_EQ(entry.details, (Json{{"action", {{"type", "SET_BIT"}, {"tag", "Bit"}, {"audit_description", "Arranque"}}}}));
    ASSERT_EQ(audit.tag_changes.size(), 1u);
    EXPECT_EQ(audit.tag_changes[0].user_name, "ana");
    EXPECT_EQ(audit.tag_changes[0].object_name, "Btn1");
    EXPECT_EQ(audit.tag_changes[0].screen, "Principal");
}

TEST_F(ActionEngineTest, UserFallsBackToOperador) {
    // A missing user and an empty user name are treated alike.
    for (const auto& user : {std::optional<std::string>(), std::optional<std::string>("")}) {
        audit.actions.clear();
        tags.set_current_user(user);
        ASSERT_TRUE(engine.execute(Json{{"type", "SET_BIT"}, {"tag", "Bit"}}));
        EXPECT_EQ(only_action().user_name, "OPERADOR");
    }
}

TEST_F(ActionEngineTest, ActionsWithoutTagWriteNothingAndRecordNoTagChange) {
    const auto before = tags.to_dict();
    // A write without a tag is not an error: it returns true and is recorded as an action.
    // Comparing the whole store shows that no other tag was touched.
    EXPECT_TRUE(engine.execute(Json{{"type", "SET_BIT"}}));
    EXPECT_TRUE(engine.execute(Json{{"type", "WRITE_VALUE"}, {"value", 5}}));
    EXPECT_EQ(tags.to_dict(), before);
    ASSERT_EQ(audit.actions.size(), 2u);
    // SET_BIT has no new value without a tag, in contrast to WRITE_VALUE, whose operand is known
    // anyway.
    EXPECT_TRUE(audit.actions[0].new_value.is_null());
    EXPECT_EQ(audit.actions[1].new_value, 5);  // worked out even without a tag
    EXPECT_TRUE(audit.tag_changes.empty());
}

TEST_F(ActionEngineTest, NullValueIsAnOperandNotAnAbsentOne) {
    // A stored null is written (coerced by the tag type) and leaves no tag-change record.
    ASSERT_TRUE(engine.execute(Json{{"type", "WRITE_VALUE"}, {"tag", "Level"}, {"value", nullptr}}));
    EXPECT_EQ(tags.get("Level"), 0.0);
    // The action record keeps the null that was asked for, although the REAL tag now holds 0.0.
    EXPECT_TRUE(only_action().new_value.is_null());
    EXPECT_TRUE(audit.tag_changes.empty());
}

TEST_F(ActionEngineTest, NonNumericOperandIsRecordedAsFailureThenRaised) {
    // The failure is recorded before the error leaves execute. The old value 10 is known by then,
    // but the sum was never worked out, so the new value is null and no tag change exists.
    EXPECT_THROW(engine.execute(Json{{"type", "INCREMENT"}, {"tag", "Level"}, {"value", "abc"}}), ValueError);
    EXPECT_EQ(tags.get("Level"), 10.0);
    const AuditAction& entry = only_action();
    EXPECT_FALSE(entry.success);
    EXPECT_EQ(entry.old_value, 10.0);
    EXPECT_TRUE(entry.new_value.is_null());
    EXPECT_TRUE(audit.tag_changes.empty());

    audit.actions.clear();
    // No operand is given, so the default of 1 applies. It is the tag's own text "abc" that cannot
    // be read as a number.
    EXPECT_THROW(engine.execute(Json{{"type", "DECREMENT"}, {"tag", "Label"}}), ValueError);
    EXPECT_EQ(tags.get("Label"), "abc");
    EXPECT_FALSE(only_action().success);
}

TEST_F(ActionEngineTest, BadMomentaryPhaseFailsAndIsRecorded) {
    // A momentary action needs the phase PRESS or RELEASE. A missing phase or "HOLD" makes execute
    // return false instead of throwing, and each attempt still leaves a failed record.
    EXPECT_FALSE(engine.execute(Json{{"type", "MOMENTARY_BIT"}, {"tag", "Bit"}}));
    EXPECT_FALSE(engine.execute(Json{{"type", "MOMENTARY_BIT"}, {"tag", "Bit"}, {"_momentary_phase", "HOLD"}}));
    EXPECT_EQ(tags.get("Bit"), 0);
    ASSERT_EQ(audit.actions.size(), 2u);
    EXPECT_FALSE(audit.actions[0].success);
    EXPECT_TRUE(audit.tag_changes.empty());
}

TEST_F(ActionEngineTest, UnknownTypesAndNonRecordsDoNothing) {
    tags.set_security_source(&security);
    // An unknown type, no type, a null type and two values that are not objects.
    for (const Json& action : {Json{{"type", "EXPLODE"}, {"tag", "Bit"}}, Json{{"tag", "Bit"}}, Json{{"type", nullptr}},
                               Json("SET_BIT"), Json(nullptr)}) {
        SCOPED_TRACE(action.dump());
        EXPECT_FALSE(engine.execute(action));
    }
    EXPECT_EQ(tags.get("Bit"), 0);
    EXPECT_TRUE(audit.actions.empty());
    // Neither gate was asked, so the type is checked before permission and audit. A malformed
    // action causes neither a denial nor a record.
    EXPECT_TRUE(security.checked_types.empty());
    EXPECT_EQ(audit.gate_checks, 0);
}

TEST_F(ActionEngineTest, RefusedPermissionDeniesWithTheActionsPermission) {
    tags.set_security_source(&security);
    security.refused_types = {"SET_BIT", "CHANGE_SCREEN", "OPEN_USER_MANAGER"};
    struct Case {
        Json action;
        // The permission in the denial is not always the action type. SET_BIT is refused as
        // TAG_WRITE, while the other two go by their own names.
        const char* permission;
        const char* context;
    } cases[] = {
        {{{"type", "SET_BIT"}, {"tag", "Bit"}}, "TAG_WRITE", "Acción SET_BIT"},
        {{{"type", "CHANGE_SCREEN"}, {"screen", "Hornos"}}, "CHANGE_SCREEN", "Acción CHANGE_SCREEN"},
        {{{"type", "OPEN_USER_MANAGER"}}, "OPEN_USER_MANAGER", "Acción OPEN_USER_MANAGER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.permission);
        security.denials.clear();
        EXPECT_FALSE(engine.execute(c.action));
        ASSERT_EQ(security.denials.size(), 1u);
        EXPECT_EQ(security.denials[0].first, c.permission);
        EXPECT_EQ(security.denials[0].second, c.context);
    }
    EXPECT_EQ(tags.get("Bit"), 0);
    EXPECT_TRUE(screens.empty());
    // The refusal must stop everything after it: no dialog is requested, no screen changes and
    // nothing is recorded.
    EXPECT_TRUE(security.requests.empty());
    EXPECT_TRUE(audit.actions.empty());
    // Zero gate checks fix the order: permission is asked first, and a refused action never gets
    // as far as the audit gate.
    EXPECT_EQ(audit.gate_checks, 0);
}

TEST_F(ActionEngineTest, SecurityEngineThatThrowsRefuses) {
    tags.set_security_source(&security);
    // Makes the security fake throw. A check that fails this way counts as a refusal: the error
    // stays inside the engine, the tag keeps its value and a denial is reported as usual.
    security.raise = "motor de seguridad caído";
    EXPECT_FALSE(engine.execute(Json{{"type", "SET_BIT"}, {"tag", "Bit"}}));
    EXPECT_EQ(tags.get("Bit"), 0);
    EXPECT_TRUE(audit.actions.empty());
    ASSERT_EQ(security.denials.size(), 1u);
    EXPECT_EQ(security.denials[0].first, "TAG_WRITE");
}

TEST_F(ActionEngineTest, ClosedAuditGateStopsSilently) {
    tags.set_security_source(&security);
    // Permission is granted here and only the audit gate is closed. The engine must return false
    // without reporting a denial, because the user was not refused.
    audit.gate_open = false;
    EXPECT_FALSE(engine.execute(Json{{"type", "SET_BIT"}, {"tag", "Bit"}}));
    EXPECT_FALSE(engine.execute(Json{{"type", "CHANGE_SCREEN"}, {"screen", "Hornos"}}));
    EXPECT_EQ(tags.get("Bit"), 0);
    EXPECT_TRUE(screens.empty());
    EXPECT_TRUE(audit.actions.empty());
    EXPECT_TRUE(security.denials.empty());
}

TEST_F(ActionEngineTest, GateExemptTypesRunWithTheGateClosed) {
    FakeExport exports;
    FakeIntegration integration;
    tags.set_security_source(&security);
    tags.set_export_source(&exports);
    tags.set_integration_source(&integration);
    audit.gate_open = false;
    // These types need no open gate. The "tag" value serves as the identifier for the export and
    // the connector, and the session types have no use for it.
    for (const char* type : {"LOGIN", "LOGOUT", "CHANGE_PASSWORD", "EXPORT_PROFILE", "PUSH_CONNECTOR"}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(engine.execute(Json{{"type", type}, {"tag", "ID1"}}));
    }
    EXPECT_EQ(security.requests, (std::vector<std::string>{"login", "password"}));
    EXPECT_EQ(security.logouts, std::vector<std::string>{"ACTION"});
    EXPECT_EQ(exports.calls.size(), 1u);
    EXPECT_EQ(integration.calls.size(), 1u);
    // The gate was not even asked, so the exemption is decided before the question and not by
    // ignoring its answer.
    EXPECT_EQ(audit.gate_checks, 0);
    // The security engine records its own actions; export and push are recorded here.
    ASSERT_EQ(audit.actions.size(), 2u);
    EXPECT_EQ(audit.actions[0].action_type, "EXPORT_PROFILE");
    EXPECT_EQ(audit.actions[1].action_type, "PUSH_CONNECTOR");
}

TEST_F(ActionEngineTest, AuditGateThatThrowsIsClosed) {
    // An error from the gate counts as a closed gate: the action is refused and the error does not
    // reach the caller.
    audit.raise = "base de datos bloqueada";
    EXPECT_FALSE(engine.execute(Json{{"type", "SET_BIT"}, {"tag", "Bit"}}));
    EXPECT_EQ(tags.get("Bit"), 0);
}

TEST_F(ActionEngineTest, SystemActionsSkipBothGatesAndRecordSystem) {
    tags.set_security_source(&security);
    tags.set_current_user("ana");
    // Both gates are set to refuse, so the write can succeed only if neither is asked.
    security.refused_types = {"SET_BIT"};
    audit.gate_open = false;
    // The second argument marks a system action. Its records must carry the user SYSTEM, although
    // "ana" is logged in.
    EXPECT_TRUE(engine.execute(Json{{"type", "SET_BIT"}, {"tag", "Bit"}}, true));
    EXPECT_EQ(tags.get("Bit"), 1);
    EXPECT_TRUE(security.checked_types.empty());
    EXPECT_TRUE(security.denials.empty());
    EXPECT_EQ(audit.gate_checks, 0);
    EXPECT_EQ(only_action().user_name, "SYSTEM");
    ASSERT_EQ(audit.tag_changes.size(), 1u);
    EXPECT_EQ(audit.tag_changes[0].user_name, "SYSTEM");
}

TEST_F(ActionEngineTest, NoAuditSourceMeansNoGateAndNoRecord) {
    tags.set_audit_source(nullptr);
    // The fake would say no if asked, so a successful write shows that a detached audit source is
    // not consulted.
    audit.gate_open = false;
    EXPECT_TRUE(engine.execute(Json{{"type", "SET_BIT"}, {"tag", "Bit"}}));
    EXPECT_EQ(tags.get("Bit"), 1);
    EXPECT_TRUE(audit.actions.empty());
    EXPECT_EQ(audit.gate_checks, 0);
}

TEST_F(ActionEngineTest, RefusedWritesAreRecordedAsRefused) {
    tags.add("Calc", "", "REAL", "SIM", 0);
    // Marks the tag as calculated, which makes the store block a write coming from an action.
    tags.meta("Calc")["_stage6_calculated"] = true;
    tags.add("Valve", "DB1.DBX0.0", "BOOL", "S7", 0, "", "DEV_1", 500, false);
    tags.set_online_mode(true);
    struct Case {
        const char* tag;
        // The two refusals leave their mark under different metadata keys, so the key is part of
        // each case: Calc shows it in write_status and Valve in quality.
        const char* status_key;
        const char* status;
    } cases[] = {{"Calc", "write_status", "BLOCKED"}, {"Valve", "quality", "WRITE_BLOCKED"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        audit.actions.clear();
        audit.tag_changes.clear();
        EXPECT_FALSE(engine.execute(Json{{"type", "SET_BIT"}, {"tag", c.tag}}));
        EXPECT_EQ(tags.meta(c.tag)[c.status_key], c.status);
        EXPECT_FALSE(only_action().success);
        // The record keeps the value that was asked for, although the tag did not take it.
        EXPECT_EQ(only_action().new_value, 1);
        // A refused write still leaves a tag-change record, marked as failed. This differs from a
        // bad operand, where no value was ever offered to the store.
        ASSERT_EQ(audit.tag_changes.size(), 1u);
        EXPECT_FALSE(audit.tag_changes[0].success);
    }
}

TEST_F(ActionEngineTest, MomentaryPressOnOnlineDeviceTagIsPending) {
    tags.add("Motor", "40001", "BOOL", "MODBUS_TCP", 0, "", "DEV_2");
    tags.set_online_mode(true);
    // For an online device tag the press is only requested. The status becomes PENDING and the tag
    // still reads 0, yet the action counts as successful and is recorded with 1.
    EXPECT_TRUE(engine.execute_momentary(Json{{"tag", "Motor"}, {"release_delay_ms", 200}}, true,
                                         Json{{"object_name", "Pulsador"}, {"screen", "Bombas"}}));
    EXPECT_EQ(tags.meta("Motor")["write_status"], "PENDING");
    EXPECT_EQ(tags.get("Motor"), 0);
    const AuditAction& entry = only_action();
    EXPECT_EQ(entry.action_type, "MOMENTARY_BIT");
    EXPECT_EQ(entry.new_value, 1);
    EXPECT_TRUE(entry.success);
    EXPECT_EQ(entry.object_name, "Pulsador");
    EXPECT_EQ(entry.screen, "Bombas");
    // execute_momentary adds the phase itself, so it must not appear in the recorded action. The
    // release delay belongs to the stored action and must stay.
    EXPECT_FALSE(entry.details["action"].contains("_momentary_phase"));
    EXPECT_EQ(entry.details["action"]["release_delay_ms"], 200);
}

TEST_F(ActionEngineTest, MomentaryPhasesAreOperatorActions) {
    tags.set_security_source(&security);
    // The flag selects the phase, true for press and false for release. The type is set by the
    // method too: the SET_BIT given here runs as MOMENTARY_BIT, and the later calls give no type
    // at all.
    EXPECT_TRUE(engine.execute_momentary(Json{{"type", "SET_BIT"}, {"tag", "Bit"}}, true));
    EXPECT_EQ(tags.get("Bit"), 1);
    EXPECT_TRUE(engine.execute_momentary(Json{{"tag", "Bit"}}, false));
    EXPECT_EQ(tags.get("Bit"), 0);
    // Press and release are two separate operator actions, and permission is asked for each of
    // them.
    EXPECT_EQ(security.checked_types, (std::vector<std::string>{"MOMENTARY_BIT", "MOMENTARY_BIT"}));
    security.refused_types = {"MOMENTARY_BIT"};
    EXPECT_FALSE(engine.execute_momentary(Json{{"tag", "Bit"}}, true));
    EXPECT_EQ(tags.get("Bit"), 0);
    ASSERT_EQ(security.denials.size(), 1u);
    EXPECT_EQ(security.denials[0].first, "TAG_WRITE");
}

TEST_F(ActionEngineTest, ScreenSwitch) {
    EXPECT_TRUE(engine.execute(Json{{"type", "CHANGE_SCREEN"}, {"screen", "Hornos"}}));
    // A missing screen name is handed over as an empty string, and the action still succeeds.
    EXPECT_TRUE(engine.execute(Json{{"type", "CHANGE_SCREEN"}}));
    EXPECT_EQ(screens, (std::vector<std::string>{"Hornos", ""}));
    // This engine is built without a callback. Changing the screen then has no effect, but it is
    // not a failure.
    ActionEngine without_switch(tags);
    EXPECT_TRUE(without_switch.execute(Json{{"type", "CHANGE_SCREEN"}, {"screen", "Hornos"}}));
}

// ---- engine hand-over ---------------------------------------------------------------------

class HandOverTest : public ActionEngineTest {
protected:
    // The action engine finds the other engines through the tag store, so attaching them there is
    // enough. This is a method and not part of the constructor, which lets a test run with the
    // engines absent.
    void attach_all() {
        tags.set_security_source(&security);
        tags.set_alarm_source(&alarms);
        tags.set_export_source(&exports);
        tags.set_integration_source(&integration);
        tags.set_recipe_source(&recipes);
        tags.set_macro_source(&macros);
        tags.set_popup_source(&popups);
    }
    FakeAlarms alarms;
    FakeExport exports;
    FakeIntegration integration;
    FakeRecipes recipes;
    FakeMacros macros;
    FakePopups popups;
};

TEST_F(HandOverTest, EachTypeReachesItsEngine) {
    attach_all();
    tags.set_current_user("luis");
    // The fake export engine notes whether it was given a chooser, and this selector is what makes
    // had_chooser true below.
    tags.set_export_path_selector([](const Json&, const std::string&) { return std::string("/tmp/x.csv"); });

    EXPECT_TRUE(engine.execute(Json{{"type", "ACK_ALL_ALARMS"}}));
    // The alarm_id goes before the tag: ALM_1 is acknowledged and ALM_9 ignored. In the next call
    // the alarm_id is empty, so the tag ALM_2 is used.
    EXPECT_TRUE(engine.execute(Json{{"type", "ACK_ALARM"}, {"alarm_id", "ALM_1"}, {"tag", "ALM_9"}}));
    EXPECT_TRUE(engine.execute(Json{{"type", "ACK_ALARM"}, {"alarm_id", ""}, {"tag", "ALM_2"}}));
    EXPECT_TRUE(engine.execute(Json{{"type", "ACK_ALARM"}}));  // no id: nothing to acknowledge
    EXPECT_TRUE(engine.execute(Json{{"type", "EXPORT_PROFILE"}, {"profile_id", "EXP_1"}}));
    // The connector has no key of its own here, so its identifier comes from "tag". CAPTURE_RECIPE
    // below does the same with RCP_2.
    EXPECT_TRUE(engine.execute(Json{{"type", "PUSH_CONNECTOR"}, {"tag", "CONN_1"}}));
    EXPECT_TRUE(engine.execute(Json{{"type", "APPLY_RECIPE"}, {"recipe_id", "RCP_1"}}));
    EXPECT_TRUE(engine.execute(Json{{"type", "CAPTURE_RECIPE"}, {"tag", "RCP_2"}}));
    EXPECT_TRUE(engine.execute(Json{{"type", "OPEN_RECIPE_MANAGER"}}));
    EXPECT_TRUE(engine.execute(Json{{"type", "OPEN_USER_MANAGER"}}));
    EXPECT_TRUE(engine.execute(Json{{"type", "RUN_MACRO"}, {"macro_id", "MACRO_1"}}));
    EXPECT_TRUE(engine.execute(Json{{"type", "OPEN_POPUP"}, {"screen", "Detalle"}}));
    EXPECT_TRUE(engine.execute(Json{{"type", "CLOSE_POPUP"}}));

    EXPECT_EQ(alarms.ack_all_users, std::vector<std::string>{"luis"});
    EXPECT_EQ(alarms.acks, (std::vector<std::pair<std::string, std::string>>{{"ALM_1", "luis"}, {"ALM_2", "luis"}}));
    ASSERT_EQ(exports.calls.size(), 1u);
    EXPECT_EQ(exports.calls[0].profile_id, "EXP_1");
    EXPECT_EQ(exports.calls[0].reason, "ACTION");
    EXPECT_TRUE(exports.calls[0].had_chooser);
    EXPECT_EQ(integration.calls, (std::vector<std::pair<std::string, std::string>>{{"CONN_1", "ACTION"}}));
    EXPECT_EQ(recipes.calls, (std::vector<std::tuple<std::string, std::string, std::string>>{
                                 {"apply", "RCP_1", "luis"}, {"capture", "RCP_2", "luis"}}));
    EXPECT_EQ(recipes.manager_requests, 1);
    // Opening the user manager is a request to the security engine under the name "user_admin",
    // not a call to an engine of its own.
    EXPECT_EQ(security.requests, std::vector<std::string>{"user_admin"});
    EXPECT_EQ(macros.calls, (std::vector<std::pair<std::string, std::string>>{{"MACRO_1", "luis"}}));
    EXPECT_EQ(popups.opened, std::vector<std::string>{"Detalle"});
    EXPECT_EQ(popups.closes, 1);

    // Recipes, managers and macros are recorded by their own engines.
    std::vector<std::string> recorded;
    for (const auto& entry : audit.actions) recorded.push_back(entry.action_type);
    EXPECT_EQ(recorded, (std::vector<std::string>{"ACK_ALL_ALARMS", "ACK_ALARM", "ACK_ALARM", "ACK_ALARM",
                                                  "EXPORT_PROFILE", "PUSH_CONNECTOR", "OPEN_POPUP", "CLOSE_POPUP"}));
}

TEST_F(HandOverTest, MacroLearnsTheModeExplicitly) {
    attach_all();
    tags.set_current_user("SYSTEM");  // a user name never implies system mode
    EXPECT_TRUE(engine.execute(Json{{"type", "RUN_MACRO"}, {"macro_id", "MACRO_1"}}));
    EXPECT_TRUE(engine.execute(Json{{"type", "RUN_MACRO"}, {"macro_id", "MACRO_2"}}, true));
    EXPECT_EQ(macros.calls, (std::vector<std::pair<std::string, std::string>>{{"MACRO_1", "SYSTEM"},
                                                                              {"MACRO_2", "SYSTEM"}}));
    // Both calls hand over the user SYSTEM, so only this flag lets the macro engine tell the
    // operator's run from the system's.
    EXPECT_EQ(macros.system_flags, (std::vector<bool>{false, true}));
}

TEST_F(HandOverTest, EngineFailuresMakeTheActionFail) {
    attach_all();
    // The engines report failure in different forms: an empty optional, a plain false, or false
    // with a message. Each of them must become a false result of execute.
    exports.answer = std::nullopt;
    integration.answer = false;
    recipes.answer = {false, "Receta inexistente."};
    macros.answer = {false, "Macro deshabilitada."};
    popups.open_answer = {false, "Pantalla inexistente."};
    popups.close_answer = {false, "No hay Popup abierto."};
    alarms.answer = false;  // the alarm engines' answers are not used
    for (const char* type : {"EXPORT_PROFILE", "PUSH_CONNECTOR", "APPLY_RECIPE", "CAPTURE_RECIPE", "RUN_MACRO",
                             "OPEN_POPUP", "CLOSE_POPUP"}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(engine.execute(Json{{"type", type}, {"tag", "X1"}}));
    }
    // Both acknowledgements succeed although the alarm fake now answers false.
    EXPECT_TRUE(engine.execute(Json{{"type", "ACK_ALARM"}, {"alarm_id", "ALM_1"}}));
    EXPECT_TRUE(engine.execute(Json{{"type", "ACK_ALL_ALARMS"}}));
    ASSERT_FALSE(audit.actions.empty());
    EXPECT_FALSE(audit.actions[0].success);  // EXPORT_PROFILE
}

TEST_F(HandOverTest, ExportWithCancelledChooserFails) {
    attach_all();
    // Makes the fake ask the chooser for a path. The empty string returned below stands for a
    // cancelled dialog and must make the export fail.
    exports.ask_path = true;
    tags.set_export_path_selector([](const Json&, const std::string&) { return std::string(); });
    EXPECT_FALSE(engine.execute(Json{{"type", "EXPORT_PROFILE"}, {"profile_id", "EXP_1"}}));
    // An empty function removes the selector. The next export must then reach the engine without a
    // chooser.
    tags.set_export_path_selector({});
    engine.execute(Json{{"type", "EXPORT_PROFILE"}, {"profile_id", "EXP_1"}});
    EXPECT_FALSE(exports.calls.back().had_chooser);
}

TEST_F(HandOverTest, AbsentEnginesAreSuccessfulNoOps) {
    // Goes through the table of action types, so a type added there is covered without changing
    // this test.
    for (const auto& spec : ACTION_SPECS) {
        const std::string type = spec.type;
        // Left out because it fails without a phase, whether or not any engine is present.
        if (type == "MOMENTARY_BIT") continue;
        SCOPED_TRACE(type);
        EXPECT_TRUE(engine.execute(Json{{"type", type}, {"tag", "Bit"}, {"screen", "Hornos"}}));
    }
    EXPECT_TRUE(alarms.acks.empty());
    EXPECT_TRUE(exports.calls.empty());
    EXPECT_TRUE(popups.opened.empty());
}

TEST_F(HandOverTest, ThrowingEngineIsRecordedAsFailureAndRaised) {
    attach_all();
    struct Case {
        const char* type;
        // Points to the fake's own field, so the loop can switch on the failure of one engine at a
        // time and switch it off again afterwards.
        std::optional<std::string>* raise;
        bool recorded_here;
    } cases[] = {
        {"ACK_ALL_ALARMS", &alarms.raise, true},    {"EXPORT_PROFILE", &exports.raise, true},
        {"PUSH_CONNECTOR", &integration.raise, true}, {"OPEN_POPUP", &popups.raise, true},
        {"APPLY_RECIPE", &recipes.raise, false},    {"RUN_MACRO", &macros.raise, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        audit.actions.clear();
        *c.raise = "fallo del motor";
        // A try block is used so that the text can be checked as well as the type: the engine's
        // message must reach the caller unchanged.
        try {
            engine.execute(Json{{"type", c.type}, {"tag", "X1"}});
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "fallo del motor");
        }
        *c.raise = std::nullopt;
        if (c.recorded_here) {
            EXPECT_FALSE(only_action().success);
        } else {
            // The fakes for recipes and macros write no audit records, so a record found here
            // could only come from the action engine itself.
            EXPECT_TRUE(audit.actions.empty());
        }
    }
}

TEST_F(HandOverTest, LoginIsNeitherGatedNorRecordedHere) {
    attach_all();
    audit.gate_open = false;
    EXPECT_TRUE(engine.execute(Json{{"type", "LOGIN"}}));
    EXPECT_EQ(security.requests, std::vector<std::string>{"login"});
    EXPECT_TRUE(audit.actions.empty());
    EXPECT_EQ(audit.gate_checks, 0);
}

// A popup controller whose close ends the window that owns the calling engine.
class SelfClosingPopups : public QObject, public PopupSource {
public:
    OpResult open(const std::string&) override { return {true, "Popup abierto."}; }
    OpResult close_current() override {
        // Destroys the engine while its own execute is still on the call stack. After this
        // returns, the engine must not touch any of its members.
        window_engine.reset();
        return {true, "Popup cerrado."};
    }
    // Held here the way a window would own its engine. It is null once close_current has run.
    std::unique_ptr<ActionEngine> window_engine;
};

TEST_F(ActionEngineTest, PopupClosingItsOwnWindowFinishesTheAction) {
    SelfClosingPopups popups;
    tags.set_popup_source(&popups);
    popups.window_engine = std::make_unique<ActionEngine>(tags);
    // The plain pointer is needed because the owner gives up the engine during the call. It must
    // not be used after execute returns.
    ActionEngine* popup_engine = popups.window_engine.get();
    EXPECT_TRUE(popup_engine->execute(Json{{"type", "CLOSE_POPUP"}, {"_object_name", "Cerrar"}}));
    EXPECT_FALSE(popups.window_engine);
    // The action is still recorded with its object name, so whatever the record needs has to
    // survive the engine that ran it.
    EXPECT_EQ(only_action().object_name, "Cerrar");
}

// A modal popup during which the screen is rebuilt: the object record that held the running
// actions is gone when the popup returns.
class ReloadingPopups : public QObject, public PopupSource {
public:
    // Replaces the whole record, which frees the JSON that held the running actions. A reference
    // the engine kept into it would dangle after this call.
    OpResult open(const std::string&) override {
        *object_record = Json{{"events", Json::object()}, {"padding", std::string(200, 'x')}};
        return {true, "Popup abierto."};
    }
    OpResult close_current() override { return {true, "Popup cerrado."}; }
    // Not owned. It must point to the test's record before open is called.
    Json* object_record = nullptr;
};

TEST_F(ActionEngineTest, ActionsRemovedWhileAPopupIsOpenStillFinishAsGiven) {
    tags.add("A", "", "BOOL", "SIM", 0);
    ReloadingPopups popups;
    tags.set_popup_source(&popups);
    // A separate copy of the actions. It serves to rebuild the object and as the expected value,
    // since the object itself is overwritten during the run.
    const Json on_click = Json::array({Json{{"type", "OPEN_POPUP"}, {"screen", "Detalle"}},
                                       Json{{"type", "SET_BIT"}, {"tag", "A"}}});
    Json object = Json{{"events", Json{{"on_click", on_click}}}};
    popups.object_record = &object;

    // The argument is a reference into the record that open replaces. The audit details must still
    // show the action as it was given.
    EXPECT_TRUE(engine.execute(object["events"]["on_click"][0]));
    ASSERT_EQ(audit.actions.size(), 1u);
    EXPECT_EQ(audit.actions[0].details, (Json{{"action", on_click[0]}}));

    // The first part emptied the record's events, so the list is put back before it runs as a
    // whole.
    object = Json{{"events", Json{{"on_click", on_click}}}};
    audit.actions.clear();
    // The second action has to run after the popup returns, when the list passed in no longer
    // exists. The engine therefore cannot read the next action from the caller's list.
    engine.execute_list(object["events"]["on_click"], false, Json{{"object_name", "Boton"}});
    EXPECT_EQ(tags.get("A"), 1);
    ASSERT_EQ(audit.actions.size(), 2u);
    EXPECT_EQ(audit.actions[0].action_type, "OPEN_POPUP");
    EXPECT_EQ(audit.actions[1].action_type, "SET_BIT");
    EXPECT_EQ(audit.actions[1].object_name, "Boton");
}

// ---- lists --------------------------------------------------------------------------------

TEST_F(ActionEngineTest, ListSkipsMomentaryAndAddsContext) {
    tags.add("A", "", "BOOL", "SIM", 0);
    tags.add("B", "", "BOOL", "SIM", 0);
    tags.add("C", "", "BOOL", "SIM", 0);
    // The middle entry has a valid phase and would work through execute. The list must leave it
    // out because of its type, in lower case too, so B stays 0 and only two records appear.
    const Json list = Json::array({Json{{"type", "SET_BIT"}, {"tag", "A"}},
                                   Json{{"type", "momentary_bit"}, {"tag", "B"}, {"_momentary_phase", "PRESS"}},
                                   Json{{"type", "SET_BIT"}, {"tag", "C"}, {"_object_name", "Propio"}}});
    // The context fills in only what an action lacks. The write to A is recorded under "Panel",
    // while the write to C keeps its own "Propio".
    engine.execute_list(list, false, Json{{"object_name", "Panel"}, {"screen", "Principal"}});
    EXPECT_EQ(tags.get("A"), 1);
    EXPECT_EQ(tags.get("B"), 0);
    EXPECT_EQ(tags.get("C"), 1);
    ASSERT_EQ(audit.actions.size(), 2u);
    EXPECT_EQ(audit.actions[0].object_name, "Panel");
    EXPECT_EQ(audit.actions[0].screen, "Principal");
    EXPECT_EQ(audit.actions[1].object_name, "Propio");
    EXPECT_EQ(list[0].size(), 2u);  // the caller's records are not changed
}

TEST_F(ActionEngineTest, ListWithoutContextAndAsSystem) {
    tags.set_security_source(&security);
    security.refused_types = {"SET_BIT"};
    // The flag covers the whole list: SET_BIT is refused for operators here, but it runs as a
    // system action.
    engine.execute_list(Json::array({Json{{"type", "SET_BIT"}, {"tag", "Bit"}}}), true);
    EXPECT_EQ(tags.get("Bit"), 1);
    EXPECT_EQ(only_action().user_name, "SYSTEM");
    EXPECT_EQ(only_action().object_name, "");
    // Null counts as an empty list. A single action object is not taken as a list of one and
    // raises a TypeError.
    EXPECT_NO_THROW(engine.execute_list(nullptr));
    EXPECT_THROW(engine.execute_list(Json{{"type", "SET_BIT"}}), TypeError);
}

TEST_F(ActionEngineTest, ListStopsAtTheFailingAction) {
    tags.add("A", "", "BOOL", "SIM", 0);
    tags.add("C", "", "BOOL", "SIM", 0);
    const Json list = Json::array({Json{{"type", "SET_BIT"}, {"tag", "A"}},
                                   Json{{"type", "INCREMENT"}, {"tag", "Level"}, {"value", "abc"}},
                                   Json{{"type", "SET_BIT"}, {"tag", "C"}}});
    // The error leaves execute_list at the second action. The write to A stays in place, as
    // nothing is rolled back, and C is never reached. The two records are the success and the
    // failure.
    EXPECT_THROW(engine.execute_list(list), ValueError);
    EXPECT_EQ(tags.get("A"), 1);
    EXPECT_EQ(tags.get("C"), 0);
    ASSERT_EQ(audit.actions.size(), 2u);
    EXPECT_FALSE(audit.actions[1].success);
}

TEST_F(ActionEngineTest, RefusedActionDoesNotEndTheList) {
    tags.set_security_source(&security);
    security.refused_types = {"RESET_BIT"};
    tags.add("C", "", "BOOL", "SIM", 0);
    // A refusal only makes its own action return false, so the list goes on to the write of C.
    // Only an error ends a list early.
    engine.execute_list(Json::array({Json{{"type", "RESET_BIT"}, {"tag", "Bit"}}, Json{{"type", "SET_BIT"}, {"tag", "C"}}}));
    EXPECT_EQ(tags.get("C"), 1);
}

}  // namespace
}  // namespace orva
