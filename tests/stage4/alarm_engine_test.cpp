// The alarm engine against a real tag table and a real action engine (SIM tags): the
// condition table (deadband while active, qualities, text and missing tags), the lifecycle
// table row by row with the action lists it runs (as "SYSTEM"), on-delay on the manual
// clock, restart from stored states, acknowledgement and its permission check before the
// lookup (none while security is off), the current list's filters and order, local history off, signal passes limited
// to the changed tag, bounded re-entry, and end to end through ACK_ALARM/ACK_ALL_ALARMS.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <memory>

#include "core/action_engine.h"
#include "core/base/clock.h"
#include "core/tag_store.h"
#include "stage4/alarm_engine.h"
#include "stage4/model/alarm_model.h"
#include "stage4/stage4_storage.h"
#include "tests/stage4/data_root.h"
#include "tests/support/fake_engines.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

using namespace std::chrono_literals;

// Each run adds 1 to the counter and leaves one audit row naming the tag. actions_run() reads
// those rows, so a list that runs twice appears twice and the order between lists is kept.
Json counter_action(const std::string& tag) { return Json{{"type", "INCREMENT"}, {"tag", tag}, {"value", 1}}; }

// An alarm on tag "T" whose four action lists count into n_active, n_inactive, n_ack, n_normal.
Json alarm(Json overrides = Json::object()) {
    Json row = {{"alarm_id", "ALM_A"},
                {"name", "Alarma A"},
                {"tag", "T"},
                {"condition", "BIT_ON"},
                {"priority", "HIGH"},
                {"actions_active", Json::array({counter_action("n_active")})},
                {"actions_inactive", Json::array({counter_action("n_inactive")})},
                {"actions_ack", Json::array({counter_action("n_ack")})},
                {"actions_normal", Json::array({counter_action("n_normal")})}};
    // An override replaces the whole value of its key, so a given action list takes the place of
    // the counting one instead of extending it. Keys not in the defaults, such as delay_ms, are
    // added.
    for (auto& [key, value] : overrides.items()) row[key] = value;
    return row;
}

// The fixture owns what an engine refers to, while each test makes the engine itself and chooses
// when to load definitions and when to start. As a local of the test body the engine is destroyed
// before the tag table, the action engine and the storage.
class AlarmTest : public ::testing::Test {
protected:
    // Time stands at 1700000000 seconds after the epoch, 2023-11-14T22:13:20 UTC, and moves only
    // through advance(), so delays and time stamps can be compared exactly.
    AlarmTest() : clock_(std::make_shared<ManualClock>(std::chrono::system_clock::time_point(1700000000s))),
                  scoped_(clock_), actions_(tags_) {
        tags_.add("T", "", "REAL", "SIM", 0);
        tags_.add("S", "", "STRING", "SIM", "");
        for (const char* counter : {"n_active", "n_inactive", "n_ack", "n_normal"})
            tags_.add(counter, "", "DINT", "SIM", 0);
        tags_.set_audit_source(&audit_);
    }

    // A storage on the data root (opened on first use).
    Stage4Storage& storage() {
        // Opened on demand, so tests that use engine(false) alone open no database. After
        // storage_.reset() the next call opens a new one, which LifecycleTable uses to move each
        // case to its own data root.
        if (!storage_) storage_ = std::make_unique<Stage4Storage>(storage_path_for_project(std::nullopt, "Alarmas"));
        return *storage_;
    }
    // Without storage the engine keeps its states in memory only; the action lists run in both
    // forms. The engine is returned neither loaded nor started.
    std::unique_ptr<AlarmEngine> engine(bool with_storage = true) {
        auto made = std::make_unique<AlarmEngine>(tags_, with_storage ? &storage() : nullptr, nullptr, &actions_);
        return made;
    }
    std::vector<std::string> stored_events() {
        std::vector<std::string> types;
        AlarmHistoryQuery all;
        // Raised far above what a test produces, so no event is cut off by the query's limit.
        all.limit = 10000;
        auto rows = storage().query_alarm_history(all);
        // The query answers newest first; walking it backwards gives the events in the order they
        // happened, which is how the expected lists are written.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) types.push_back((*it)["event_type"]);
        return types;
    }
    // Audit rows of the action lists, in order: the counter tag each one wrote.
    std::vector<std::string> actions_run() {
        std::vector<std::string> tags;
        for (const AuditAction& action : audit_.actions) {
            // Checked on every row: the alarm's lists run as "SYSTEM" and without an object name,
            // even when an operator's acknowledgement set them off.
            EXPECT_EQ(action.user_name, "SYSTEM");
            EXPECT_EQ(action.object_name, "");
            tags.push_back(action.tag);
        }
        return tags;
    }

    // The order of these members matters. The clock exists before scoped_ installs it, and the tag
    // table before the action engine that refers to it. Destruction runs the other way, so the
    // storage is closed while its data root is still there.
    test::DataRoot root_;
    std::shared_ptr<ManualClock> clock_;
    ScopedClock scoped_;
    TagStore tags_;
    test::FakeAudit audit_;
    ActionEngine actions_;
    std::unique_ptr<Stage4Storage> storage_;
};

// The steps of a case share one engine and run in order, because with a deadband the answer
// depends on whether the condition was already true.
TEST_F(AlarmTest, ConditionTable) {
    struct Step {
        Json value;
        const char* quality;
        bool expected;
    };
    struct Case {
        const char* label;
        Json definition;
        std::vector<Step> steps;
    };
    // HIGH with threshold 80 and deadband 5 needs a value above 80 to become true, then holds down
    // to but not including 80-5 = 75: 76 and 75.01 keep it, 75 clears it, and 79 afterwards does
    // not raise it. LOW mirrors this with 20 and 25. For EQUAL the deadband is a tolerance: 10.5
    // is within 10±0.5, 10.6 is not. Text is true for BIT_ON when not empty, so "0" is true. In
    // numeric conditions "7.5" is read as 7.5 and "abc" counts as 0.
    const Case cases[] = {
        {"HIGH deadband while active",
         {{"condition", "HIGH"}, {"threshold", 80}, {"deadband", 5}},
         {{79, "GOOD", false}, {80, "GOOD", false}, {80.1, "GOOD", true}, {76, "GOOD", true},
          {75.01, "GOOD", true}, {75, "GOOD", false}, {79, "GOOD", false}}},
        {"HIGH_HIGH as HIGH", {{"condition", "HIGH_HIGH"}, {"threshold", 80}}, {{81, "GOOD", true}, {80, "GOOD", false}}},
        {"LOW mirrored",
         {{"condition", "LOW"}, {"threshold", 20}, {"deadband", 5}},
         {{21, "GOOD", false}, {20, "GOOD", false}, {19.9, "GOOD", true}, {24.99, "GOOD", true},
          {25, "GOOD", false}}},
        {"LOW_LOW as LOW", {{"condition", "LOW_LOW"}, {"threshold", 20}}, {{19, "GOOD", true}, {20, "GOOD", false}}},
        {"EQUAL deadband 0 exact only",
         {{"condition", "EQUAL"}, {"threshold", 10}},
         {{10, "GOOD", true}, {10.0001, "GOOD", false}, {9.9999, "GOOD", false}, {10.0, "GOOD", true}}},
        {"EQUAL within deadband",
         {{"condition", "EQUAL"}, {"threshold", 10}, {"deadband", 0.5}},
         {{10.5, "GOOD", true}, {10.6, "GOOD", false}}},
        {"NOT_EQUAL",
         {{"condition", "NOT_EQUAL"}, {"threshold", 10}, {"deadband", 1}},
         {{10.5, "GOOD", false}, {11.5, "GOOD", true}, {10, "GOOD", false}}},
        {"BIT_ON", {{"condition", "BIT_ON"}}, {{0.0, "GOOD", false}, {1.0, "GOOD", true}, {0.0, "GOOD", false}}},
        {"BIT_ON text", {{"condition", "BIT_ON"}, {"tag", "S"}},
         {{"", "GOOD", false}, {"0", "GOOD", true}, {"x", "GOOD", true}, {"", "GOOD", false}}},
        {"BIT_OFF", {{"condition", "BIT_OFF"}}, {{0.0, "GOOD", true}, {1.0, "GOOD", false}}},
        {"BIT_OFF text", {{"condition", "BIT_OFF"}, {"tag", "S"}}, {{"", "GOOD", true}, {"0", "GOOD", false}}},
        {"bad qualities make it false",
         {{"condition", "HIGH"}, {"threshold", 50}},
         {{100, "GOOD", true}, {100, "BAD", false}, {100, "OFFLINE", false}, {100, "stale", true}}},
        {"QUALITY_BAD",
         {{"condition", "QUALITY_BAD"}},
         {{1, "GOOD", false}, {1, "BAD", true}, {1, "OFFLINE", true}, {1, "STALE", true}, {1, "good", false}}},
        {"text counts as 0", {{"condition", "LOW"}, {"threshold", 5}, {"tag", "S"}},
         {{"abc", "GOOD", true}, {"7.5", "GOOD", false}, {"abc", "GOOD", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Json definition = {{"alarm_id", "C"}, {"tag", "T"}, {"ack_required", false}};
        for (auto& [key, value] : c.definition.items()) definition[key] = value;
        // Read after the merge, since the text cases replace "T" with the string tag "S".
        const std::string tag = definition["tag"];
        // The tag table is shared by all cases, so the first step's value is put in place before
        // the engine starts. Otherwise the pass at start would see the value left by the previous
        // case and could begin with the condition already true.
        tags_.apply_driver_update(tag, c.steps.front().value, c.steps.front().quality);
        auto eng = engine(false);
        eng->load_definitions(Json::array({definition}));
        eng->start();
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.value.dump() + " " + step.quality);
            // A driver update carries a quality along with the value, which the quality rows
            // depend on.
            tags_.apply_driver_update(tag, step.value, step.quality);
            // An explicit pass, so the check does not depend on whether the update changed
            // anything and signalled it.
            eng->evaluate_all();
            EXPECT_EQ(eng->state("C")["condition_active"], step.expected);
            EXPECT_EQ(eng->state("C")["value"], step.value);
        }
    }
}

// A tag that does not exist reads as value 0 with quality BAD. That makes QUALITY_BAD true, while
// for LOW the bad quality makes the condition false, whatever a comparison with 0 would give.
TEST_F(AlarmTest, MissingTagSeesZeroAndBad) {
    auto eng = engine(false);
    eng->load_definitions(Json::array({Json{{"alarm_id", "Q"}, {"tag", "nope"}, {"condition", "QUALITY_BAD"}},
                                       Json{{"alarm_id", "L"}, {"tag", "nope"}, {"condition", "LOW"}}}));
    eng->start();
    EXPECT_EQ(eng->state("Q")["condition_active"], true);
    EXPECT_EQ(eng->state("Q")["value"], 0);
    EXPECT_EQ(eng->state("Q")["quality"], "BAD");
    EXPECT_EQ(eng->state("L")["condition_active"], false);
}

TEST_F(AlarmTest, LifecycleTable) {
    // Each case plays a script against one alarm and compares four results: the stored events, the
    // action lists run, the final state, and the stored state row.
    struct Case {
        const char* label;
        Json overrides;
        std::vector<std::string> script;  // "1"/"0" tag value, "ack", "pass", "disable", "+N" ms
        std::vector<std::string> events;
        std::vector<std::string> actions;
        std::string final_state;
    };
    // Two cases are easy to misread. When an unacknowledged alarm returns and becomes true again,
    // it goes back to ACTIVE_UNACK without a new event or action, as the same occurrence. If it is
    // then acknowledged, ACK and NORMAL follow although the tag is still 1, and the next pass
    // raises it as a new occurrence, so n_active appears twice. The on-delay counts as reached at
    // exactly its length: 499 ms of 500 raises nothing, 500 ms does.
    const Case cases[] = {
        {"raise", {}, {"1"}, {"ACTIVE"}, {"n_active"}, "ACTIVE_UNACK"},
        {"raise without ack", {{"ack_required", false}}, {"1"}, {"ACTIVE"}, {"n_active"}, "ACTIVE_ACK"},
        {"ack while active", {}, {"1", "ack"}, {"ACTIVE", "ACK"}, {"n_active", "n_ack"}, "ACTIVE_ACK"},
        {"acked returns to normal in one pass", {}, {"1", "ack", "0"}, {"ACTIVE", "ACK", "RETURN", "NORMAL"},
         {"n_active", "n_ack", "n_inactive", "n_normal"}, "NORMAL"},
        {"no ack needed returns to normal", {{"ack_required", false}}, {"1", "0"}, {"ACTIVE", "RETURN", "NORMAL"},
         {"n_active", "n_inactive", "n_normal"}, "NORMAL"},
        {"unacked returns", {}, {"1", "0"}, {"ACTIVE", "RETURN"}, {"n_active", "n_inactive"}, "RETURNED_UNACK"},
        {"returned then acked", {}, {"1", "0", "ack"}, {"ACTIVE", "RETURN", "ACK", "NORMAL"},
         {"n_active", "n_inactive", "n_ack", "n_normal"}, "NORMAL"},
        {"returned, true again", {}, {"1", "0", "1"}, {"ACTIVE", "RETURN"}, {"n_active", "n_inactive"},
         "ACTIVE_UNACK"},
        {"true again, acked, raised anew next pass", {}, {"1", "0", "1", "ack", "pass"},
         {"ACTIVE", "RETURN", "ACK", "NORMAL", "ACTIVE"},
         {"n_active", "n_inactive", "n_ack", "n_normal", "n_active"}, "ACTIVE_UNACK"},
        {"disabled while raised", {}, {"1", "disable"}, {"ACTIVE", "NORMAL"}, {"n_active", "n_normal"}, "NORMAL"},
        {"disabled while pending", {{"delay_ms", 500}}, {"1", "disable", "+600", "pass"}, {}, {}, "NORMAL"},
        {"latching waits for ack", {{"latching", true}}, {"1", "0", "pass"}, {"ACTIVE", "RETURN"},
         {"n_active", "n_inactive"}, "RETURNED_UNACK"},
        {"latching without ack clears", {{"latching", true}, {"ack_required", false}}, {"1", "0"},
         {"ACTIVE", "RETURN", "NORMAL"}, {"n_active", "n_inactive", "n_normal"}, "NORMAL"},
        {"on-delay not reached", {{"delay_ms", 500}}, {"1", "+499", "pass", "0"}, {}, {}, "NORMAL"},
        {"on-delay reached", {{"delay_ms", 500}}, {"1", "+500", "pass"}, {"ACTIVE"}, {"n_active"}, "ACTIVE_UNACK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::DataRoot fresh_root;  // a fresh database per case
        // Dropped once the new root is in place, so the next storage() call opens its database
        // there.
        storage_.reset();
        audit_.actions.clear();
        // Set before the engine exists, so a case that ended with the tag at 1 does not start the
        // next one already raised.
        tags_.set("T", 0);
        auto eng = engine();
        test::SignalRecorder<Json> emitted(eng.get(), &AlarmEngine::event_added);
        eng->load_definitions(Json::array({alarm(c.overrides)}));
        eng->start();
        for (const std::string& step : c.script) {
            // Setting the tag signals the engine, so "1" and "0" need no pass of their own.
            // Advancing the clock evaluates nothing, which is why the delay scripts follow "+N"
            // with "pass" or a tag change. "disable" loads the same alarm id again with enabled
            // false and then runs a pass, because it is the pass that takes a raised alarm back to
            // normal.
            if (step == "1" || step == "0") tags_.set("T", std::stoi(step));
            else if (step == "ack") EXPECT_TRUE(eng->ack("ALM_A", "op1"));
            else if (step == "pass") eng->evaluate_all();
            else if (step == "disable") eng->load_definitions(Json::array({alarm(Json{{"enabled", false}})})), eng->evaluate_all();
            else clock_->advance(std::chrono::milliseconds(std::stoi(step.substr(1))));
        }
        EXPECT_EQ(stored_events(), c.events);
        // Signals and stored rows must match in number: one emitted event for each event in the
        // history.
        EXPECT_EQ(emitted.count(), c.events.size());
        EXPECT_EQ(actions_run(), c.actions);
        EXPECT_EQ(alarm_state_name(eng->state("ALM_A")), c.final_state);
        // The stored state row agrees with memory.
        const Json row = *storage().get_alarm_state("ALM_A");
        const Json state = eng->state("ALM_A");
        // The database keeps the flags as 0 or 1 and the engine as booleans, so the memory side is
        // converted. The row exists even in cases that store no event.
        for (const char* flag : {"active", "condition_active", "returned", "acked"})
            EXPECT_EQ(row[flag], state[flag].get<bool>() ? 1 : 0) << flag;
        EXPECT_EQ(row["occurrence_count"], state["occurrence_count"]);
        // The engine holds a pointer to the storage, so it goes first; both must be gone before
        // fresh_root ends with this turn of the loop.
        eng.reset();
        storage_.reset();
    }
}

TEST_F(AlarmTest, EventFieldsAndUserOfAcknowledgement) {
    auto eng = engine();
    eng->load_definitions(Json::array({alarm(Json{{"message", ""}, {"group", "Tanques"}, {"area", "Z1"}})}));
    eng->start();
    tags_.set("T", 1);
    // The alarm returns without having been acknowledged, so the single ack() below produces both
    // ACK and NORMAL. With ACTIVE and RETURN that makes the four rows expected.
    tags_.set("T", 0);
    // Separates the acknowledgement from the raise: 1700000000 + 1.5 gives the epoch value
    // 1700000001.5 and the ".500000" in the ISO text.
    clock_->advance(1500ms);
    ASSERT_TRUE(eng->ack("ALM_A", "op1"));
    AlarmHistoryQuery all;
    const auto rows = storage().query_alarm_history(all);
    ASSERT_EQ(rows.size(), 4u);
    // Rows come newest first, so index 0 is the NORMAL event and index 3 the ACTIVE one.
    const Json& normal = rows[0];
    EXPECT_EQ(normal["event_type"], "NORMAL");
    EXPECT_EQ(normal["user_name"], "op1");  // the NORMAL caused by the acknowledgement
    EXPECT_EQ(normal["state"], "NORMAL");
    EXPECT_EQ(normal["message"], "Alarma A");  // the name when the message is empty
    EXPECT_EQ(normal["group_name"], "Tanques");
    EXPECT_EQ(normal["area"], "Z1");
    EXPECT_EQ(normal["ts_epoch"], 1700000001.5);
    EXPECT_EQ(normal["ts_iso"], "2023-11-14T22:13:21.500000+00:00");
    const Json& active = rows[3];
    EXPECT_EQ(active["event_type"], "ACTIVE");
    // A raise comes from the tag, not from a person, so it carries no user.
    EXPECT_EQ(active["user_name"], "");
    EXPECT_EQ(active["value_text"], "1.0");  // REAL tag
    EXPECT_EQ(active["occurrence_count"], 1);
    EXPECT_EQ(active["state"], "ACTIVE_UNACK");
    const Json state = eng->state("ALM_A");
    EXPECT_EQ(state["first_active"], "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(state["last_ack"], "2023-11-14T22:13:21.500000+00:00");
    // The change to normal was the last thing that happened to the alarm, so both stamps are the
    // same.
    EXPECT_EQ(state["last_change"], state["last_normal"]);
}

TEST_F(AlarmTest, OnDelayStartsAgainAfterRestart) {
    {
        // Leaving this scope destroys the engine, which plays the part of the restart; the storage
        // and the tag, still at 1, carry on.
        auto first = engine();
        first->load_definitions(Json::array({alarm(Json{{"delay_ms", 1000}})}));
        first->start();
        tags_.set("T", 1);
        clock_->advance(400ms);
        first->evaluate_all();
        EXPECT_EQ(first->state("ALM_A")["condition_active"], true);
        EXPECT_EQ(first->active_count(), 0);  // pending, not listed
        EXPECT_TRUE(first->snapshot().empty());
    }
    // The pending condition is stored although no event has been written and the alarm is not in
    // the current list.
    EXPECT_EQ((*storage().get_alarm_state("ALM_A"))["condition_active"], 1);
    clock_->advance(5000ms);  // down time does not count
    auto second = engine();
    second->load_definitions(Json::array({alarm(Json{{"delay_ms", 1000}})}));
    // The delay counts from this start. The condition had been true for 400 ms before the restart
    // and 5000 ms passed in between, yet 999 ms more is not enough; the following 1 ms completes
    // the full 1000.
    second->start();
    clock_->advance(999ms);
    second->evaluate_all();
    EXPECT_EQ(second->active_count(), 0);
    clock_->advance(1ms);
    second->evaluate_all();
    EXPECT_EQ(second->active_count(), 1);
    // A single ACTIVE: the pending time before the restart left no event behind.
    EXPECT_EQ(stored_events(), (std::vector<std::string>{"ACTIVE"}));
}

TEST_F(AlarmTest, RestartBringsBackARaisedAlarmThatThenReturns) {
    {
        auto first = engine();
        first->load_definitions(Json::array({alarm()}));
        first->start();
        tags_.set("T", 1);
        ASSERT_EQ(first->active_count(), 1);
    }
    // A new tag table whose tag is back at 0, while the stored state still says the alarm is
    // raised.
    TagStore restarted;
    restarted.add("T", "", "REAL", "SIM", 0);
    AlarmEngine second(restarted, &storage());
    // Loading the definitions is what brings the stored state back, before start() and without
    // looking at the tag; the occurrence count comes with it.
    second.load_definitions(Json::array({alarm()}));
    EXPECT_EQ(alarm_state_name(second.state("ALM_A")), "ACTIVE_UNACK");
    EXPECT_EQ(second.state("ALM_A")["occurrence_count"], 1);
    // The first pass finds the tag at 0 and lets the alarm return. It was not acknowledged, so it
    // stays in the current list.
    second.start();
    EXPECT_EQ(alarm_state_name(second.state("ALM_A")), "RETURNED_UNACK");
    ASSERT_EQ(second.snapshot().size(), 1u);
    EXPECT_EQ(second.snapshot()[0]["state"], "RETURNED_UNACK");
    // Bringing the state back adds no second ACTIVE; the only new event is the return.
    EXPECT_EQ(stored_events(), (std::vector<std::string>{"ACTIVE", "RETURN"}));
}

TEST_F(AlarmTest, RepeatedIdsGetFreshOnesAndRemovedStatesStay) {
    auto eng = engine();
    // Both definitions carry the id ALM_A. The first keeps it and the second is given another, so
    // neither is lost from the map by id.
    eng->load_definitions(Json::array({alarm(), alarm(Json{{"name", "copia"}})}));
    const Json defs = eng->definitions();
    ASSERT_EQ(defs.size(), 2u);
    EXPECT_EQ(defs[0]["alarm_id"], "ALM_A");
    EXPECT_NE(defs[1]["alarm_id"], "ALM_A");
    EXPECT_EQ(eng->by_id().size(), 2u);
    eng->start();
    // Loading an empty list removes the alarm from memory, but its stored state row stays in the
    // database.
    eng->load_definitions(Json::array());
    EXPECT_TRUE(storage().get_alarm_state("ALM_A").has_value());
    EXPECT_TRUE(eng->state("ALM_A").is_null());
}

TEST_F(AlarmTest, AcknowledgementRules) {
    test::FakeSecurity security;
    auto eng = engine();
    // ALM_B names a tag that is added only on the next line: definitions can be loaded before
    // their tags exist.
    eng->load_definitions(Json::array({alarm(), alarm(Json{{"alarm_id", "ALM_B"}, {"tag", "T2"}})}));
    tags_.add("T2", "", "BOOL", "SIM", 0);
    eng->start();
    tags_.set("T", 1);

    EXPECT_FALSE(eng->ack("ALM_X", "op1"));  // unknown
    EXPECT_FALSE(eng->ack("ALM_B", "op1"));  // not active
    EXPECT_TRUE(eng->ack("ALM_A", "op1"));
    // The result is true because the alarm is in the acknowledged state, not because this call
    // changed something. The history below holds a single ACK.
    EXPECT_TRUE(eng->ack("ALM_A", "op2"));  // already acknowledged: no event
    EXPECT_EQ(stored_events(), (std::vector<std::string>{"ACTIVE", "ACK"}));

    // No security source was set until here, so the acknowledgements above went through without a
    // permission check.
    tags_.set_security_source(&security);
    security.refused_permissions = {"ALARM_ACK"};
    tags_.set("T2", 1);
    EXPECT_FALSE(eng->ack("ALM_B", "guest"));
    EXPECT_FALSE(eng->ack("ALM_X", "guest"));  // the check comes before the lookup
    // The refusal is recorded with the id that was asked for, even for ALM_X, which no definition
    // has.
    EXPECT_EQ(security.denials, (std::vector<std::pair<std::string, std::string>>{
                                    {"ALARM_ACK", "Alarma ALM_B"}, {"ALARM_ACK", "Alarma ALM_X"}}));
    security.denials.clear();
    // ALM_A is already acknowledged, so only ALM_B is checked and refused.
    EXPECT_FALSE(eng->ack_all("guest"));
    EXPECT_EQ(security.denials.size(), 1u);  // one per unacknowledged alarm
    // Makes the check itself fail instead of giving an answer; the engine must treat that as a
    // refusal and not let the failure reach the caller.
    security.raise = "caído";
    EXPECT_FALSE(eng->ack("ALM_B", "op1"));  // a failing check refuses
    security.raise.reset();
    // Security switched off: a source that would refuse does not deny.
    security.enabled = false;
    security.denials.clear();
    // The permission is still on the refused list, so the acknowledgement passes only because
    // security is off, and no refusal is recorded.
    EXPECT_TRUE(eng->ack("ALM_B", "op1"));
    EXPECT_TRUE(security.denials.empty());
    security.enabled = true;
    // ALM_A was acknowledged, so 0 takes it to normal and 1 raises it as a new, unacknowledged
    // occurrence. This gives ack_all() something to do, as ALM_B has just been acknowledged.
    tags_.set("T", 0);
    tags_.set("T", 1);
    security.refused_permissions.clear();
    EXPECT_TRUE(eng->ack_all("op1"));
    // With no unacknowledged alarm the answer is false, unlike ack() on a single alarm that is
    // already acknowledged.
    EXPECT_FALSE(eng->ack_all("op1"));  // nothing left to acknowledge
}

// The change counter moves whenever the current list (or the definitions) answers
// differently, values included, and stays over passes that change nothing.
TEST_F(AlarmTest, RevisionMovesWithEveryChangeOfTheCurrentList) {
    auto eng = engine();
    std::uint64_t last = eng->revision().value();
    std::vector<Json> shown = eng->snapshot();
    Json by_id = eng->by_id();
    // The flag says whether the step should alter what a reader sees. Both alarms watch "T". Going
    // from 1 to 2 leaves them raised but changes the value shown. On return the acknowledged ALM_A
    // leaves the list while ALM_B stays as returned. Disabling takes two steps: loading changes
    // the definitions, and the pass after it clears the alarm that was still raised.
    const struct {
        const char* step;
        std::function<void()> act;
        bool changes;
    } steps[] = {
        {"definitions", [&] { eng->load_definitions(Json::array({alarm(), alarm({{"alarm_id", "ALM_B"}})})); }, true},
        {"start", [&] { eng->start(); }, false},
        {"raise", [&] { tags_.set("T", 1); }, true},
        {"idle pass", [&] { eng->evaluate_all(); }, false},
        {"value", [&] { tags_.set("T", 2); }, true},
        {"same value", [&] { tags_.set("T", 2); }, false},
        {"ack", [&] { eng->ack("ALM_A", "op"); }, true},
        {"ack again", [&] { eng->ack("ALM_A", "op"); }, false},
        {"return and clear", [&] { tags_.set("T", 0); }, true},
        {"idle pass", [&] { eng->evaluate_all(); }, false},
        {"raise again", [&] { tags_.set("T", 1); }, true},
        {"disabled", [&] { eng->load_definitions(Json::array({alarm({{"enabled", false}})})); }, true},
        {"disabled pass", [&] { eng->evaluate_all(); }, true},
        {"idle pass", [&] { eng->evaluate_all(); }, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.act();
        const std::vector<Json> now = eng->snapshot();
        const Json definitions = eng->by_id();
        const std::uint64_t revision = eng->revision().value();
        // First holds the table's flag against what really changed, so a wrong expectation in a
        // row is not mistaken for an error of the counter.
        EXPECT_EQ(now != shown || definitions != by_id, step.changes);
        // The counter is compared with the observed change. It need only grow, by any amount,
        // since one step may cover several changes.
        if (now != shown || definitions != by_id) {
            EXPECT_GT(revision, last);
        } else if (!step.changes) {
            // An unchanged counter lets a reader skip rebuilding its list, so a pass without
            // changes must leave it exactly as it was.
            EXPECT_EQ(revision, last);
        }
        last = revision;
        shown = now;
        by_id = definitions;
    }
    eng->stop();
}

TEST_F(AlarmTest, CurrentListFiltersAndOrder) {
    for (const char* tag : {"A", "B", "C", "D"}) tags_.add(tag, "", "BOOL", "SIM", 0);
    auto eng = engine(false);
    // The two critical alarms are defined in the opposite order to the one they will be raised in,
    // so the expected order cannot come from the definitions. The alarm "idle" stays false and
    // must be missing from every answer.
    eng->load_definitions(Json::array({
        Json{{"alarm_id", "low"}, {"tag", "A"}, {"priority", "LOW"}, {"name", "Bomba"}, {"group", "G1"}},
        Json{{"alarm_id", "crit_late"}, {"tag", "B"}, {"priority", "CRITICAL"}, {"message", "Fuga de gas"}},
        Json{{"alarm_id", "crit_early"}, {"tag", "C"}, {"priority", "CRITICAL"}, {"info", "Válvula"}},
        Json{{"alarm_id", "idle"}, {"tag", "D"}},
    }));
    eng->start();
    // The raise times are A at 0 s, C at 1 s and B at 2 s.
    tags_.set("A", 1);
    clock_->advance(1s);
    tags_.set("C", 1);
    clock_->advance(1s);
    tags_.set("B", 1);
    ASSERT_TRUE(eng->ack("low"));
    tags_.set("A", 0);  // acked: back to normal, not listed
    // Raised again at 2 s as a new, unacknowledged occurrence. This is why the "acked" filter
    // below finds nothing although "low" was acknowledged once.
    tags_.set("A", 1);
    struct Case {
        const char* label;
        CurrentAlarmQuery query;
        std::vector<std::string> ids;
    };
    // Builds a query from the defaults with a single edit, so each row shows only the filter it is
    // about.
    auto q = [](auto&& edit) {
        CurrentAlarmQuery query;
        edit(query);
        return query;
    };
    // CRITICAL ranks above LOW, and within a rank the older raise comes first: crit_early at 1 s
    // before crit_late at 2 s. The text search ignores case and surrounding blanks. "general"
    // finds the two alarms defined without a group but not "low", whose group is G1. A negative
    // limit gives an empty list, not an unlimited one.
    const Case cases[] = {
        {"rank, then oldest first", {}, {"crit_early", "crit_late", "low"}},
        {"group trimmed", q([](auto& x) { x.group = " G1 "; }), {"low"}},
        {"priorities upper-cased", q([](auto& x) { x.priorities = {"critical"}; }), {"crit_early", "crit_late"}},
        {"states", q([](auto& x) { x.states = {"active_unack"}; }), {"crit_early", "crit_late", "low"}},
        {"acked", q([](auto& x) { x.acked = true; }), {}},
        {"text in message", q([](auto& x) { x.text = " FUGA "; }), {"crit_late"}},
        {"text in info, Unicode folding", q([](auto& x) { x.text = "VÁLVULA"; }), {"crit_early"}},
        {"text in group", q([](auto& x) { x.text = "general"; }), {"crit_early", "crit_late"}},
        {"limit", q([](auto& x) { x.limit = 1; }), {"crit_early"}},
        {"negative limit", q([](auto& x) { x.limit = -3; }), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> ids;
        for (const Json& item : eng->query_current(c.query)) ids.push_back(item["alarm_id"]);
        EXPECT_EQ(ids, c.ids);
    }
    const Json item = eng->snapshot().at(0);
    EXPECT_EQ(item["state"], "ACTIVE_UNACK");
    EXPECT_EQ(item["state_color"], "#D94B4B");
    EXPECT_EQ(item["last_occurrence"], item["last_active"]);
    EXPECT_EQ(item["condition"], "BIT_ON");  // definition fields are there too
    EXPECT_EQ(eng->active_count(), 3);
}

TEST_F(AlarmTest, LocalHistoryOffStillEmitsAndStoresTheState) {
    auto eng = engine();
    test::SignalRecorder<Json> emitted(eng.get(), &AlarmEngine::event_added);
    // Both recorders are connected before the definitions are loaded, so signals sent by loading
    // and starting are counted too.
    test::SignalRecorder<> changes(eng.get(), &AlarmEngine::changed);
    eng->load_definitions(Json::array({alarm(Json{{"store_local_history", false}})}));
    eng->start();
    tags_.set("T", 1);
    EXPECT_EQ(emitted.count(), 1u);
    // A lower bound only: how often the list announces a change is not fixed here.
    EXPECT_GE(changes.count(), 2u);
    // Only the history is switched off. The event was still emitted above, and the state row
    // checked below is still written, so a restart can bring the alarm back.
    EXPECT_TRUE(stored_events().empty());
    EXPECT_EQ((*storage().get_alarm_state("ALM_A"))["active"], 1);
}

TEST_F(AlarmTest, SignalPassesEvaluateOnlyTheChangedTag) {
    tags_.add("U", "", "BOOL", "SIM", 0);
    auto eng = engine(false);
    eng->load_definitions(Json::array({alarm(), alarm(Json{{"alarm_id", "ALM_U"}, {"tag", "U"}})}));
    eng->start();
    // A value stored without a signal is seen by the next timer pass only.
    tags_.meta("U")["value"] = 1;
    // The signal for "T" evaluates ALM_A alone. ALM_U's tag already holds 1 but is not looked at,
    // hence one active alarm.
    tags_.set("T", 1);
    EXPECT_EQ(eng->active_count(), 1);
    // A full pass covers every alarm and so finds the value that was stored without a signal.
    eng->evaluate_all();
    EXPECT_EQ(eng->active_count(), 2);
    eng->stop();
    tags_.set("T", 0);  // stopped: signals do nothing
    // Although the tag is 0, the alarm keeps the state it had when the engine was stopped.
    EXPECT_EQ(alarm_state_name(eng->state("ALM_A")), "ACTIVE_UNACK");
}

TEST_F(AlarmTest, ReentryByActionsRaisesEachOnceAndIsBounded) {
    tags_.add("T2", "", "BOOL", "SIM", 0);
    auto eng = engine();
    // Raising ALM_A sets "T2" while the engine is still inside its pass, and that write signals
    // the engine again. ALM_B must be raised by this nested or the outer pass, but not by both.
    eng->load_definitions(Json::array({
        alarm(Json{{"actions_active", Json::array({Json{{"type", "SET_BIT"}, {"tag", "T2"}}})}}),
        alarm(Json{{"alarm_id", "ALM_B"}, {"tag", "T2"}, {"actions_active", Json::array({counter_action("n_active")})}}),
    }));
    eng->start();
    tags_.set("T", 1);
    EXPECT_EQ(eng->active_count(), 2);
    EXPECT_EQ(stored_events(), (std::vector<std::string>{"ACTIVE", "ACTIVE"}));
    // ALM_A's own list was replaced by the SET_BIT action, so the one count comes from ALM_B.
    EXPECT_EQ(tags_.get("n_active"), 1);

    // A pair that writes each other's tags for ever: every call returns, nesting is bounded
    // and the rest goes to one queued pass per event-loop turn.
    tags_.add("P", "", "DINT", "SIM", 0);
    tags_.add("Q", "", "DINT", "SIM", 0);
    // Writes another tag from an action list, which signals the engine again from inside its own
    // pass.
    auto bump = [](const char* tag) { return Json::array({Json{{"type", "INCREMENT"}, {"tag", tag}, {"value", 1}}}); };
    eng->load_definitions(Json::array({
        Json{{"alarm_id", "P"}, {"tag", "P"}, {"condition", "NOT_EQUAL"}, {"threshold", -1}, {"ack_required", false},
             {"actions_active", bump("Q")}, {"actions_normal", bump("Q")}},
        Json{{"alarm_id", "Q"}, {"tag", "Q"}, {"condition", "BIT_ON"}, {"ack_required", false},
             {"actions_active", bump("P")}, {"actions_normal", bump("P")}},
    }));
    tags_.set("P", 5);
    const auto after_call = tags_.get("P").get<std::int64_t>();
    // The set() above has returned, and "P" has grown from 5 by an amount limited by the nesting
    // depth: the bound allows two steps per level plus a small margin.
    EXPECT_LT(after_call, 5 + 2 * AlarmEngine::MAX_PASS_DEPTH + 2);
    // Two turns of the event loop for passes that were queued when the depth limit was reached.
    // The actions only add 1, so "P" can grow or stay but not fall.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_GE(tags_.get("P").get<std::int64_t>(), after_call);
    eng->stop();
    // Runs after stop() while the engine still exists, so a pass left in the queue is delivered to
    // a stopped engine before the test ends.
    QCoreApplication::processEvents();
}

TEST_F(AlarmTest, ReloadDuringAPassLeavesThePassOnItsOwnDefinitions) {
    tags_.add("T2", "", "BOOL", "SIM", 1);
    auto eng = engine();
    AlarmEngine* raw = eng.get();
    int reloads = 0;
    // The engine is also the context object, so the handler is called directly, inside the pass
    // that emits the event.
    QObject::connect(raw, &AlarmEngine::event_added, raw, [&](const Json&) {
        // Only the first event reloads; later events, including those of ALM_C, leave the list
        // alone.
        if (reloads++ == 0) raw->load_definitions(Json::array({alarm(Json{{"alarm_id", "ALM_C"}})}));
    });
    // "T" is set before the start and "T2" was created with 1, so both conditions are true in the
    // first pass and it still has ALM_B to handle when the list is replaced.
    tags_.set("T", 1);
    eng->load_definitions(Json::array({alarm(), alarm(Json{{"alarm_id", "ALM_B"}, {"tag", "T2"}})}));
    eng->start();  // the first event replaces the list in the middle of the pass
    EXPECT_EQ(eng->definitions().size(), 1u);
    // The rest of the old pass must not put the state of a removed alarm back into memory.
    EXPECT_TRUE(eng->state("ALM_A").is_null());
    // The next pass works on the new list and raises ALM_C, whose tag "T" is still 1.
    eng->evaluate_all();
    EXPECT_EQ(alarm_state_name(eng->state("ALM_C")), "ACTIVE_UNACK");
}

TEST_F(AlarmTest, EndToEndThroughTheAlarmSource) {
    tags_.add("T2", "", "BOOL", "SIM", 0);
    test::FakeSecurity security;
    auto eng = engine();
    // Registers the engine on the tag table, which is how acknowledgement actions reach it: the
    // operator's action engine below knows the table but not the alarm engine.
    tags_.set_alarm_source(eng.get());
    tags_.set_security_source(&security);
    // Kept apart from the fixture's action engine, which runs the alarms' own lists, so operator
    // commands and alarm reactions do not share one.
    ActionEngine operator_actions(tags_);
    eng->load_definitions(Json::array({alarm(), alarm(Json{{"alarm_id", "ALM_B"}, {"tag", "T2"}})}));
    eng->start();
    tags_.set("T", 1);
    tags_.set("T2", 1);

    operator_actions.execute(Json{{"type", "ACK_ALARM"}, {"alarm_id", "ALM_A"}});
    EXPECT_EQ(alarm_state_name(eng->state("ALM_A")), "ACTIVE_ACK");
    // No user has been set on the tag table yet, so the acknowledgement is recorded under
    // "OPERADOR". Index 0 is the newest event, the ACK just made.
    EXPECT_EQ(storage().query_alarm_history({}).at(0)["user_name"], "OPERADOR");

    security.refused_permissions = {"ALARM_ACK"};  // the engine's own check refuses
    operator_actions.execute(Json{{"type", "ACK_ALL_ALARMS"}});
    // ALM_A is already acknowledged, so the only refusal is for ALM_B.
    EXPECT_EQ(security.denials, (std::vector<std::pair<std::string, std::string>>{{"ALARM_ACK", "Alarma ALM_B"}}));
    EXPECT_EQ(alarm_state_name(eng->state("ALM_B")), "ACTIVE_UNACK");
    security.refused_permissions.clear();
    // From now on the acknowledgement is recorded under this name instead of the default.
    tags_.set_current_user(std::string("op7"));
    operator_actions.execute(Json{{"type", "ACK_ALL_ALARMS"}});
    EXPECT_EQ(alarm_state_name(eng->state("ALM_B")), "ACTIVE_ACK");
    EXPECT_EQ(storage().query_alarm_history({}).at(0)["user_name"], "op7");
    // Destroyed without unregistering it from the tag table first.
    eng.reset();
    EXPECT_EQ(tags_.alarm_source(), nullptr);  // the reference clears itself
}

}  // namespace
}  // namespace orva
