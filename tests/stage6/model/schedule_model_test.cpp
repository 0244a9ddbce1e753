// Schedules and function keys: scheduler settings, schedule and function-key fields with
// their fallbacks, the action list rule, the kinds that raise, repeated ids, idempotence and
// the screen-over-global resolution of a key.
#include "stage6/model/schedule_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "core/base/errors.h"
#include "core/base/json.h"
#include "tests/support/json_helpers.h"

namespace orva {
namespace {

using test::J;
using test::keys_of;
using test::has_prefix_id;

// Scheduler settings are more lenient than the automation settings: an unreadable tick falls back
// to the default instead of raising, and a wrong kind is refused just for the settings object
// itself.
TEST(SchedulerSettings, DefaultsAndFallbacks) {
    EXPECT_EQ(normalize_scheduler_settings(), J(R"({"enabled": false, "tick_ms": 500})"));
    struct Case {
        const char* stored;
        const char* expected;
    };
    // A tick of 50 is raised to 100 and 9000 is cut to 5000, but 0, unreadable text and a list all
    // give 500. The text "false" is not empty and therefore counts as true. The unknown key later
    // is kept.
    const Case cases[] = {
        {R"({"tick_ms": 50})", R"({"enabled": false, "tick_ms": 100})"},
        {R"({"tick_ms": 9000})", R"({"enabled": false, "tick_ms": 5000})"},
        {R"({"tick_ms": "rápido"})", R"({"enabled": false, "tick_ms": 500})"},
        {R"({"tick_ms": " 250 "})", R"({"enabled": false, "tick_ms": 250})"},
        {R"({"tick_ms": 0})", R"({"enabled": false, "tick_ms": 500})"},
        {R"({"tick_ms": [5]})", R"({"enabled": false, "tick_ms": 500})"},
        {R"({"enabled": "false", "later": 1})", R"({"enabled": true, "tick_ms": 500, "later": 1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const Json out = normalize_scheduler_settings(J(c.stored));
        // The whole object is compared, so a case about one key also checks the default of the
        // other.
        EXPECT_EQ(out, J(c.expected));
        EXPECT_EQ(normalize_scheduler_settings(out), out);
    }
    // A list in place of the settings raises even though a list inside tick_ms, as in the table,
    // does not.
    EXPECT_THROW(normalize_scheduler_settings(J("[1]")), TypeError);
}

TEST(Schedules, FieldsTakeTheirFallbacks) {
    struct Case {
        const char* row;
        const char* key;
        const char* expected;
    };
    // Times need two ASCII digits on each side and a real clock value, so 7:30, 24:00, 23:60 and
    // non-ASCII digits all become 08:00; outer spaces are trimmed first. For weekdays, 9, -1 and
    // "x" are dropped, "3" is read as 3 and 2.5 is cut to 2, then the result is sorted without
    // repeats: [1, 2, 3, 6]. A missing list gives days 0 to 4, but null or an empty list means no
    // days. An interval of 0 takes the default 60, while -5 clamps to 1.
    const Case cases[] = {
        {"{}", "name", "\"Evento programado\""},
        {R"({"name": "  Arranque de bombas  "})", "name", "\"Arranque de bombas\""},
        {"{}", "enabled", "true"},
        {R"({"enabled": 0})", "enabled", "false"},
        {"{}", "mode", "\"DAILY\""},
        {R"({"mode": "weekly"})", "mode", "\"WEEKLY\""},
        {R"({"mode": "hourly"})", "mode", "\"DAILY\""},
        {R"({"mode": "startup"})", "mode", "\"STARTUP\""},
        {R"({"mode": 3})", "mode", "\"DAILY\""},
        {R"({"time": "07:30"})", "time", "\"07:30\""},
        {R"({"time": "7:30"})", "time", "\"08:00\""},
        {R"({"time": "24:00"})", "time", "\"08:00\""},
        {R"({"time": "23:60"})", "time", "\"08:00\""},
        {R"({"time": " 07:30 "})", "time", "\"07:30\""},
        {R"({"time": "٠٧:٣٠"})", "time", "\"08:00\""},
        {R"({"time": null})", "time", "\"08:00\""},
        {R"({"weekdays": [6, 1, 1, 9, "x", "3", 2.5, -1]})", "weekdays", "[1, 2, 3, 6]"},
        {"{}", "weekdays", "[0, 1, 2, 3, 4]"},
        {R"({"weekdays": []})", "weekdays", "[]"},
        {R"({"weekdays": null})", "weekdays", "[]"},
        {R"({"interval_seconds": 0})", "interval_seconds", "60"},
        {R"({"interval_seconds": -5})", "interval_seconds", "1"},
        {R"({"interval_seconds": 99999999})", "interval_seconds", "31536000"},
        {R"({"interval_seconds": 1.9})", "interval_seconds", "1"},
        {R"({"interval_seconds": "cada hora"})", "interval_seconds", "60"},
        {R"({"interval_seconds": "120"})", "interval_seconds", "120"},
        {R"({"schedule_id": "  sch_mío "})", "schedule_id", "\"sch_mío\""},
        {R"({"actions": null})", "actions", "[]"},
        {R"({"actions": [{"type": "MOMENTARY_BIT", "tag": "a"}, {"type": "FLY"},
                         {"type": " set_bit", "tag": "b"}, null,
                         {"type": "write_value", "tag": "c", "value": 3, "extra": "kept"}]})",
         "actions", R"([{"type": "WRITE_VALUE", "tag": "c", "value": 3, "extra": "kept"}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // Each row sets at most the field under test plus nothing else, so the other fields run on
        // their defaults through the second pass below.
        const Json schedule = normalize_schedule(J(c.row));
        // In the actions case one of five entries remains. MOMENTARY_BIT and FLY are not accepted
        // for schedules, " set_bit" fails because action types are not trimmed, and null is
        // skipped. The survivor has its type upper-cased and its additional field kept.
        EXPECT_EQ(schedule[c.key], J(c.expected));
        EXPECT_EQ(normalize_schedule(schedule), schedule);
    }
    // An id made of spaces is empty after trimming, so it is replaced like a missing one. The
    // unknown key other is dropped, unlike unknown keys in the scheduler settings.
    const Json fresh = normalize_schedule(J(R"({"schedule_id": "   ", "other": 1})"));
    EXPECT_TRUE(has_prefix_id(fresh["schedule_id"], "SCH"));
    EXPECT_EQ(keys_of(fresh), (std::vector<std::string>{"schedule_id", "name", "enabled", "mode",
                                                        "time", "weekdays", "interval_seconds",
                                                        "actions"}));
}

TEST(FunctionKeys, FieldsTakeTheirFallbacks) {
    struct Case {
        const char* row;
        const char* key;
        const char* expected;
    };
    // Key names are trimmed and upper-cased before the check, so " f12 " is valid, while F13 is
    // out of range and becomes F1. An unknown context becomes GLOBAL, and a GLOBAL definition
    // loses its screen name. Roles are trimmed and turned into text, blanks, nulls and repeats are
    // removed, and the order of first appearance stays.
    const Case cases[] = {
        {"{}", "key", "\"F1\""},
        {R"({"key": "f5"})", "key", "\"F5\""},
        {R"({"key": " f12 "})", "key", "\"F12\""},
        {R"({"key": "F13"})", "key", "\"F1\""},
        {"{}", "context", "\"GLOBAL\""},
        {R"({"context": "panel"})", "context", "\"GLOBAL\""},
        {R"({"context": "screen", "screen": " Caldera Ñ "})", "screen", "\"Caldera Ñ\""},
        {R"({"context": "GLOBAL", "screen": "Main"})", "screen", "\"\""},
        {R"({"roles": ["OPER", "OPER", " ", null, " ADMIN ", 5]})", "roles",
         R"(["OPER", "ADMIN", "5"])"},
        {R"({"roles": null})", "roles", "[]"},
        {R"({"description": null})", "description", "\"\""},
        {R"({"description": "  Paro ¡ya!  "})", "description", "\"Paro ¡ya!\""},
        {R"({"enabled": ""})", "enabled", "false"},
        {R"({"press_actions": [{"type": "momentary_bit"}, {"type": "toggle_bit", "tag": "t"}]})",
         "press_actions", R"([{"type": "TOGGLE_BIT", "tag": "t"}])"},
        {"{}", "release_actions", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const Json definition = normalize_function_key(J(c.row));
        EXPECT_EQ(definition[c.key], J(c.expected));
        // Normalising again must leave the definition alone, including its generated id and a
        // screen that was cleared because the context is GLOBAL.
        EXPECT_EQ(normalize_function_key(definition), definition);
    }
    // With no usable field in the row, the id is generated and the complete set of fields is still
    // written in this fixed order.
    const Json fresh = normalize_function_key(J(R"({"x": 1})"));
    EXPECT_TRUE(has_prefix_id(fresh["function_key_id"], "FKEY"));
    EXPECT_EQ(keys_of(fresh),
              (std::vector<std::string>{"function_key_id", "enabled", "key", "context", "screen",
                                        "press_actions", "release_actions", "roles",
                                        "description"}));
}

TEST(SchedulesAndFunctionKeys, WrongKindsRaise) {
    struct Case {
        const char* what;
        std::function<Json(const Json&)> normalize;
        const char* input;
    };
    // Null entries in an action list are skipped, but text, numbers and nested lists raise. One
    // bad entry refuses the whole row, as the number after a valid SET_BIT shows. Null is accepted
    // for weekdays, roles and schedule actions, yet text in their place raises. An empty list is
    // still no row.
    const Case cases[] = {
        {"schedule action text", normalize_schedule, R"({"actions": ["SET_BIT"]})"},
        {"schedule action number", normalize_schedule, R"({"actions": [{"type": "SET_BIT"}, 1]})"},
        {"schedule actions map", normalize_schedule, R"({"actions": {"type": "SET_BIT"}})"},
        {"weekdays text", normalize_schedule, R"({"weekdays": "1,2"})"},
        {"weekdays number", normalize_schedule, R"({"weekdays": 3})"},
        {"schedule row list", normalize_schedule, R"([])"},
        {"schedule list row", normalize_schedules, R"([7])"},
        {"schedules map", normalize_schedules, R"({"a": {}})"},
        {"press action text", normalize_function_key, R"({"press_actions": ["LOGIN"]})"},
        {"release action list", normalize_function_key, R"({"release_actions": [[1]]})"},
        {"roles text", normalize_function_key, R"({"roles": "ROLE_ADMIN"})"},
        {"function key row text", normalize_function_keys, R"(["F1"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No value errors are expected in this table: unreadable numbers in a schedule fall back
        // to defaults, so what raises here is the JSON kind.
        EXPECT_THROW(c.normalize(J(c.input)), TypeError);
    }
}

TEST(SchedulesAndFunctionKeys, RepeatedIdsGetFreshOnes) {
    struct Kind {
        const char* name;
        std::function<Json(const Json&)> normalize;
        const char* id_key;
        const char* prefix;
    };
    const Kind kinds[] = {
        {"schedules", [](const Json& rows) { return normalize_schedules(rows); }, "schedule_id",
         "SCH"},
        {"function keys", [](const Json& rows) { return normalize_function_keys(rows); },
         "function_key_id", "FKEY"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Json rows = Json::array();
        // Ids are trimmed before they are compared, so the second entry repeats the first, while
        // id_1 differs by case and is kept.
        for (const char* id : {"ID_1", " ID_1 ", "", "id_1"}) {
            Json row = Json::object();
            row[kind.id_key] = id;
            rows.push_back(row);
        }
        // A null row is not dropped; it turns into a default row with a fresh id, which is why
        // five rows are expected.
        rows.push_back(nullptr);
        const Json out = kind.normalize(rows);
        // ASSERT stops the test on a wrong size, so the indexing below cannot run past the end of
        // the list.
        ASSERT_EQ(out.size(), 5u);
        EXPECT_EQ(out[0][kind.id_key], "ID_1");
        EXPECT_TRUE(has_prefix_id(out[1][kind.id_key], kind.prefix));  // trimmed, then repeated
        EXPECT_TRUE(has_prefix_id(out[2][kind.id_key], kind.prefix));
        EXPECT_EQ(out[3][kind.id_key], "id_1");
        EXPECT_TRUE(has_prefix_id(out[4][kind.id_key], kind.prefix));
        // Fresh ids have to survive a second pass, otherwise references to a row would break on
        // the next normalisation.
        EXPECT_EQ(kind.normalize(out), out);
        EXPECT_EQ(kind.normalize(nullptr), Json::array());
    }
}

TEST(FunctionKeys, ScreenDefinitionWinsOverGlobal) {
    // Neither this row nor main_on sets enabled, yet both can be chosen, so a missing flag counts
    // as on.
    const char* global = R"({"function_key_id": "G", "key": "F2", "context": "GLOBAL"})";
    const char* main_on = R"({"function_key_id": "S", "key": "F2", "context": "SCREEN",
                              "screen": "Main"})";
    const char* main_off = R"({"function_key_id": "S", "key": "F2", "context": "SCREEN",
                               "screen": "Main", "enabled": false})";
    // The context is left out here; the defaults for function keys make such a row GLOBAL.
    const char* global_off = R"({"function_key_id": "G", "key": "F2", "enabled": false})";
    struct Case {
        std::vector<const char*> rows;
        const char* key;
        const char* screen;
        const char* expected_id;  // nullptr: no definition
    };
    // The global row comes first in the leading cases, so the screen definition wins by its
    // context and not by its position. A disabled screen definition does not block the key: the
    // lookup goes on to the global one, and gives null if that is disabled too. The requested key
    // ignores case, but its spaces count, unlike those in a stored key.
    const Case cases[] = {
        {{global, main_on}, "F2", "Main", "S"},
        {{global, main_on}, "f2", "Main", "S"},
        {{global, main_on}, "F2", "Other", "G"},
        {{global, main_on}, "F2", "main", "G"},  // screen names compare exactly
        {{main_off, global}, "F2", "Main", "G"},
        {{main_off, global_off}, "F2", "Main", nullptr},
        {{global, main_on}, "F3", "Main", nullptr},
        {{global, main_on}, " F2", "Main", nullptr},  // the key is not trimmed
        {{}, "F2", "Main", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " on " + c.screen);
        Json rows = Json::array();
        // Rows go in as stored, without a call to normalize_function_key first, so the lookup has
        // to cope with missing fields itself.
        for (const char* row : c.rows) rows.push_back(J(row));
        const Json found = resolve_function_key(rows, c.key, c.screen);
        // The two outcomes need separate checks because value() works on objects and throws on a
        // null Json. If a definition is expected but none is found, that exception fails the test.
        if (c.expected_id)
            EXPECT_EQ(found.value("function_key_id", ""), c.expected_id);
        else
            EXPECT_TRUE(found.is_null()) << found;
    }
    // The screen argument may be omitted, and a null list is treated as having no definitions.
    EXPECT_TRUE(resolve_function_key(nullptr, "F1").is_null());
}

}  // namespace
}  // namespace orva
