// Alarm model: definition defaults, each field's rule (text, trimming, tables, safe numbers,
// truth values, colours, the action list rule, description moving to info), the viewer
// configuration's clamps, tables and further keys, wrong kinds, state names and colours,
// priority ranks, and that a second pass changes nothing.
#include "stage4/model/alarm_model.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/base/errors.h"
#include "core/base/json.h"
#include "tests/support/json_helpers.h"

namespace orva {
namespace {

using test::J;
using test::keys_of;

// Meant for generated ids. A stored id does not need this form: "alm_low_1" is kept as it is.
bool is_alarm_id(const Json& value) { return test::has_prefix_id(value, "ALM"); }

TEST(AlarmDefinition, NullGivesEveryDefault) {
    // Null counts as an empty record here, while the other non-record kinds raise a TypeError.
    const Json alarm = normalize_alarm(nullptr);
    EXPECT_TRUE(is_alarm_id(alarm["alarm_id"]));
    Json rest = alarm;
    // The generated id differs from call to call, so it is checked by its form and removed before
    // the rest is compared as a whole.
    rest.erase("alarm_id");
    EXPECT_EQ(rest, J(R"({"name": "Alarma", "group": "General", "area": "", "tag": "",
        "condition": "BIT_ON", "threshold": 1.0, "deadband": 0.0, "priority": "MEDIUM",
        "message": "", "info": "", "delay_ms": 0, "ack_required": true, "latching": false,
        "enabled": true, "store_local_history": true, "color_active": "#D94B4B",
        "color_returned": "#4B8BD9", "color_acked": "#3E9B62", "color_normal": "#7A8791",
        "actions_active": [], "actions_inactive": [], "actions_ack": [],
        "actions_normal": []})"));
    EXPECT_EQ(keys_of(alarm).front(), "alarm_id");
    // Two records without an id must not end up sharing one.
    EXPECT_NE(normalize_alarm(J("{}"))["alarm_id"], alarm["alarm_id"]);
}

// Text rules: name and message keep their outer blanks, while alarm_id, group, area and tag are
// trimmed. Numbers become text, so 12 gives "12", but a zero or empty name gives the default. A
// group of three blanks trims to nothing and so becomes General. Condition and priority are
// matched without regard to case, and an unknown word takes the default. The description fills
// info only when the info key is missing: an info that is present but empty stays empty.
TEST(AlarmDefinition, FieldsAreNormalised) {
    // Number rules: numeric text is accepted with blanks around it, and NaN, lists or words give
    // the default. A fractional delay_ms is cut, 1500.9 to 1500, but the text "2.5" is not a whole
    // number and gives 0. Negative deadbands and delays become 0. Truth values go by emptiness and
    // not by meaning, so the text "false" is true, and a stored null is false even where a missing
    // key would default to true.
    struct Case {
        const char* row;       // stored record
        // Field to look at in the result; it can differ from the stored one, as with description
        // and info.
        const char* key;
        const char* expected;  // JSON text
    };
    // Colour rules: blanks are trimmed, then a leading # and the length decide. "#abc", "#112233"
    // and "#11223344" pass, "#12345" does not, and the digits are not checked, so "#zzz" stays.
    // Action rules: anything but a list gives an empty list; inside a list an entry stays if it is
    // a record with a non-empty type. The type is not looked up in a table and further keys such
    // as x are kept.
    const Case cases[] = {
        {R"({"alarm_id": "  alm_low_1 "})", "alarm_id", R"("alm_low_1")"},
        {R"({"alarm_id": 15})", "alarm_id", R"("15")"},
        {R"({"name": "Presión alta ñ"})", "name", R"("Presión alta ñ")"},
        {R"({"name": "  x "})", "name", R"("  x ")"},
        {R"({"name": ""})", "name", R"("Alarma")"},
        {R"({"name": 0})", "name", R"("Alarma")"},
        {R"({"name": 12})", "name", R"("12")"},
        {R"({"group": "   "})", "group", R"("General")"},
        {R"({"group": " Hornos "})", "group", R"("Hornos")"},
        {R"({"area": " Zona Ñ "})", "area", R"("Zona Ñ")"},
        {R"({"tag": " T1 "})", "tag", R"("T1")"},
        {R"({"tag": null})", "tag", R"("")"},
        {R"({"condition": "high_high"})", "condition", R"("HIGH_HIGH")"},
        {R"({"condition": "quality_bad"})", "condition", R"("QUALITY_BAD")"},
        {R"({"condition": "ABOVE"})", "condition", R"("BIT_ON")"},
        {R"({"condition": ["HIGH"]})", "condition", R"("BIT_ON")"},
        {R"({"priority": "urgent"})", "priority", R"("MEDIUM")"},
        {R"({"priority": "critical"})", "priority", R"("CRITICAL")"},
        {R"({"threshold": "75.5"})", "threshold", "75.5"},
        {R"({"threshold": " 1e2 "})", "threshold", "100.0"},
        {R"({"threshold": "alto"})", "threshold", "1.0"},
        {R"({"threshold": 80})", "threshold", "80.0"},
        {R"({"threshold": NaN})", "threshold", "1.0"},
        {R"({"threshold": [5]})", "threshold", "1.0"},
        {R"({"deadband": -3})", "deadband", "0.0"},
        {R"({"deadband": "2.5"})", "deadband", "2.5"},
        {R"({"delay_ms": 1500.9})", "delay_ms", "1500"},
        {R"({"delay_ms": -10})", "delay_ms", "0"},
        {R"({"delay_ms": "2.5"})", "delay_ms", "0"},
        {R"({"delay_ms": " 250 "})", "delay_ms", "250"},
        {R"({"delay_ms": true})", "delay_ms", "1"},
        {R"({"delay_ms": {}})", "delay_ms", "0"},
        {R"({"message": "  Bomba ñ  "})", "message", R"("  Bomba ñ  ")"},
        {R"({"message": false})", "message", R"("")"},
        {R"({"message": 2.0})", "message", R"("2.0")"},
        {R"({"description": "Ver manual"})", "info", R"("Ver manual")"},
        {R"({"description": "Ver manual", "info": ""})", "info", R"("")"},
        {R"({"description": "a", "info": "b"})", "info", R"("b")"},
        {R"({"ack_required": "false"})", "ack_required", "true"},
        {R"({"ack_required": 0})", "ack_required", "false"},
        {R"({"ack_required": null})", "ack_required", "false"},
        {R"({"latching": "no"})", "latching", "true"},
        {R"({"enabled": []})", "enabled", "false"},
        {R"({"store_local_history": ""})", "store_local_history", "false"},
        {R"({"color_active": "  #112233 "})", "color_active", R"("#112233")"},
        {R"({"color_active": "red"})", "color_active", R"("#D94B4B")"},
        {R"({"color_returned": "#12345"})", "color_returned", R"("#4B8BD9")"},
        {R"({"color_acked": "#abc"})", "color_acked", R"("#abc")"},
        {R"({"color_acked": "#zzz"})", "color_acked", R"("#zzz")"},
        {R"({"color_normal": "#11223344"})", "color_normal", R"("#11223344")"},
        {R"({"color_normal": null})", "color_normal", R"("#7A8791")"},
        {R"({"color_normal": 123})", "color_normal", R"("#7A8791")"},
        {R"({"color_normal": "#ñññ"})", "color_normal", R"("#ñññ")"},
        {R"({"actions_active": "SET_BIT"})", "actions_active", "[]"},
        {R"({"actions_ack": {"type": "SET_BIT"}})", "actions_ack", "[]"},
        {R"({"actions_normal": [{"type": "SET_BIT", "tag": "A", "x": 1}, {"tag": "B"},
             {"type": ""}, "RESET_BIT", null, {"type": "anything"}]})",
         "actions_normal", R"([{"type": "SET_BIT", "tag": "A", "x": 1}, {"type": "anything"}])"},
    };
    for (const auto& c : cases) {
        // Row and key together identify the failing case, since several rows share a key.
        SCOPED_TRACE(std::string(c.row) + " -> " + c.key);
        const Json out = normalize_alarm(J(c.row));
        EXPECT_EQ(out[c.key], J(c.expected));
        // The result has the same 24 keys however little or much was stored.
        EXPECT_EQ(out.size(), 24u);
        EXPECT_FALSE(out.contains("description"));
        // Normalising a stored result again must change nothing, or records would drift with each
        // load and save.
        EXPECT_EQ(normalize_alarm(out), out);
    }
}

// The limit counts entries looked at, not entries kept. Of the 70 entries, positions 0 to 63 are
// read and the text at position 0 is dropped, which leaves 63 records with tags 1 to 63. A limit
// on kept entries would give 64, ending at tag 64.
TEST(AlarmDefinition, ActionListLooksAtTheFirst64Entries) {
    Json actions = Json::array();
    actions.push_back("not a record");
    for (int i = 1; i < 70; ++i) actions.push_back(Json{{"type", "SET_BIT"}, {"tag", i}});
    Json row = Json::object();
    row["actions_inactive"] = actions;
    const Json out = normalize_alarm(row)["actions_inactive"];
    ASSERT_EQ(out.size(), 63u);
    EXPECT_EQ(out.front()["tag"], 1);
    EXPECT_EQ(out.back()["tag"], 63);
}

// The input has its keys in another order, plus one unknown key and the old description, so the
// result shows that order and key set come from the definition and not from the record.
TEST(AlarmDefinition, UnknownKeysAreDroppedAndFieldOrderHolds) {
    const Json out = normalize_alarm(
        J(R"({"later": 1, "tag": "T", "alarm_id": "A1", "description": "d", "name": "N"})"));
    EXPECT_EQ(keys_of(out),
              (std::vector<std::string>{
                  "alarm_id", "name", "group", "area", "tag", "condition", "threshold",
                  "deadband", "priority", "message", "info", "delay_ms", "ack_required",
                  "latching", "enabled", "store_local_history", "color_active",
                  "color_returned", "color_acked", "color_normal", "actions_active",
                  "actions_inactive", "actions_ack", "actions_normal"}));
}

// Each call sees a single record and cannot notice a duplicate, so code that takes a list of
// alarms must not assume that ids are unique after normalisation.
TEST(AlarmDefinition, RepeatedIdsAreKeptForTheEngineToSettle) {
    const Json a = normalize_alarm(J(R"({"alarm_id": "ALM_X", "name": "Uno"})"));
    const Json b = normalize_alarm(J(R"({"alarm_id": "ALM_X", "name": "Dos"})"));
    EXPECT_EQ(a["alarm_id"], b["alarm_id"]);
}

TEST(AlarmDefinition, NonRecordsRaise) {
    // An empty list is refused too; it is not treated as an empty record.
    for (const char* text : {"[]", R"("ALM_1")", "5", "true"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(normalize_alarm(J(text)), TypeError);
        EXPECT_THROW(normalize_alarm_viewer_config(J(text)), TypeError);
        // Here the definition is the wrong kind. A state of the wrong kind is tolerated instead
        // and counts as NORMAL, as the state test shows.
        EXPECT_THROW(alarm_state_color(J(text), Json::object()), TypeError);
    }
}

TEST(AlarmViewerConfig, DefaultsHoldTheTwentyTwoKeys) {
    const Json& d = DEFAULT_ALARM_VIEWER_CONFIG;
    EXPECT_EQ(d, J(R"({"mode": "CURRENT", "group": "",
        "priorities": ["CRITICAL", "HIGH", "MEDIUM", "LOW"], "show_active": true,
        "show_returned": true, "show_acked": true, "show_unacked": true,
        "history_hours": 24.0, "max_rows": 50, "sort_desc": true, "show_headers": true,
        "show_summary": true, "show_ack_selected": true, "show_ack_all": true,
        "ack_method": "double_click",
        "columns": ["time", "priority", "state", "ack", "tag", "value", "message"],
        "font_size": 9.0, "row_height": 24, "color_active": "#D94B4B",
        "color_returned": "#4B8BD9", "color_acked": "#3E9B62", "color_unacked": "#E3A12F"})"));
    // No argument and an empty record both give the defaults unchanged, which also shows that the
    // defaults satisfy their own rules.
    EXPECT_EQ(normalize_alarm_viewer_config(), d);
    EXPECT_EQ(normalize_alarm_viewer_config(J("{}")), d);
}

// Lists and tables: priorities and columns come out in table order without repeats, whatever order
// was stored, so ["message", "TIME", "foo"] gives time, message. If no known word is left, or the
// value is not a list, the full default list returns, so a viewer cannot end up with no columns.
// Mode and ack_method ignore case, each in its own spelling: mode is stored in capitals,
// ack_method in small letters.
TEST(AlarmViewerConfig, KeysAreNormalised) {
    const char* kDefaultColumns =
        R"(["time", "priority", "state", "ack", "tag", "value", "message"])";
    // Number rules: zero counts as unset and gives the default, while other values are clamped, so
    // max_rows 0 becomes 50 but -5 becomes 1. A row_height of 10.7 is raised to the minimum of 18.
    // The value 1e300 does not fit an integer and must still end at 5000, so it cannot be
    // converted before it is bounded. The text "8.5" is not a whole number and gives 50.
    struct Case {
        const char* key;
        const char* stored;    // JSON text
        const char* expected;  // JSON text
    };
    // Colours are not trimmed here, unlike those of an alarm definition. " #112233" does not start
    // with #, and "#112233 " has eight characters, so both give the default; "#11223 " has exactly
    // seven and is kept with its blank. The two rules differ on purpose of these rows, so sharing
    // one helper would break a test.
    const Case cases[] = {
        {"mode", R"("history")", R"("HISTORY")"},
        {"mode", R"("all")", R"("ALL")"},
        {"mode", R"("live")", R"("CURRENT")"},
        {"mode", "null", R"("CURRENT")"},
        {"group", R"("  Hornos Ñ ")", R"("Hornos Ñ")"},
        {"group", "0", R"("")"},
        {"priorities", R"(["low", "high"])", R"(["HIGH", "LOW"])"},
        {"priorities", R"(["low", "LOW", "x"])", R"(["LOW"])"},
        {"priorities", "[]", R"(["CRITICAL", "HIGH", "MEDIUM", "LOW"])"},
        {"priorities", R"(["urgent"])", R"(["CRITICAL", "HIGH", "MEDIUM", "LOW"])"},
        {"priorities", R"("HIGH")", R"(["CRITICAL", "HIGH", "MEDIUM", "LOW"])"},
        {"show_active", R"("false")", "true"},
        {"show_returned", "0", "false"},
        {"show_ack_all", "null", "false"},
        {"sort_desc", "{}", "false"},
        {"history_hours", "0", "24.0"},
        {"history_hours", "-5", "0.1"},
        {"history_hours", "100000", "87600.0"},
        {"history_hours", R"("12.5")", "12.5"},
        {"history_hours", R"("mucho")", "24.0"},
        {"history_hours", "[1]", "24.0"},
        {"max_rows", "0", "50"},
        {"max_rows", "-5", "1"},
        {"max_rows", "9999", "5000"},
        {"max_rows", "120.9", "120"},
        {"max_rows", R"(" 80 ")", "80"},
        {"max_rows", R"("8.5")", "50"},
        {"max_rows", "1e300", "5000"},
        {"max_rows", R"("todas")", "50"},
        {"ack_method", R"("Single_Click")", R"("single_click")"},
        {"ack_method", R"("triple")", R"("double_click")"},
        {"ack_method", R"("")", R"("double_click")"},
        {"columns", R"(["message", "TIME", "foo"])", R"(["time", "message"])"},
        {"columns", R"(["id", "name", "id"])", R"(["name", "id"])"},
        {"columns", R"(["foo"])", kDefaultColumns},
        {"columns", R"("time")", kDefaultColumns},
        {"font_size", R"("grande")", "9.0"},
        {"font_size", "100", "32.0"},
        {"font_size", "2", "6.0"},
        {"font_size", "11", "11.0"},
        {"row_height", "10.7", "18"},
        {"row_height", "500", "80"},
        {"row_height", "null", "24"},
        {"color_active", R"(" #112233")", R"("#D94B4B")"},
        {"color_active", R"("#11223 ")", R"("#11223 ")"},
        {"color_returned", R"("#112233 ")", R"("#4B8BD9")"},
        {"color_acked", R"("green")", R"("#3E9B62")"},
        {"color_unacked", R"("#fff")", R"("#fff")"},
        {"color_unacked", "null", R"("#E3A12F")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored);
        // A single stored key, so the other 21 have to come from the defaults.
        Json stored = Json::object();
        stored[c.key] = J(c.stored);
        const Json out = normalize_alarm_viewer_config(stored);
        EXPECT_EQ(out[c.key], J(c.expected));
        EXPECT_EQ(out.size(), 22u);
        // A clamped or replaced value must itself be valid input, for example 0.1 hours stays 0.1.
        EXPECT_EQ(normalize_alarm_viewer_config(out), out);
    }
}

// Unlike an alarm definition, the viewer configuration keeps keys it does not know, so data stored
// beside its own survives a load and save.
TEST(AlarmViewerConfig, FurtherKeysSurviveAfterTheDefaults) {
    const Json out = normalize_alarm_viewer_config(
        J(R"({"title": "Alarmas Ñ", "mode": "history", "extra": {"a": [1]}})"));
    // The 22 known keys plus title and extra.
    EXPECT_EQ(out.size(), 24u);
    EXPECT_EQ(keys_of(out).front(), "mode");
    EXPECT_EQ(out["mode"], "HISTORY");
    EXPECT_EQ(out["title"], "Alarmas Ñ");
    EXPECT_EQ(out["extra"], J(R"({"a": [1]})"));
    // Known keys take positions 0 to 21 even though title was stored first, so the first further
    // key sits at 22.
    EXPECT_EQ(keys_of(out)[22], "title");
    EXPECT_EQ(normalize_alarm_viewer_config(out), out);
}

// The live condition decides first: if condition_active is true, acked picks ACTIVE_ACK or
// ACTIVE_UNACK and the active field is ignored. Otherwise both active and returned must be true
// for a RETURNED state, again split by acked. All else is NORMAL, including active without
// returned. The fields are read as truth values, so 1 and "x" count as true, while "" and 0 count
// as false.
TEST(AlarmState, NamesAndColours) {
    // Four different colours, so a mix-up between states shows. Five names share them: both
    // RETURNED states use color_returned, while an acknowledged active alarm uses color_acked.
    const Json definition = J(R"({"color_active": "#A00", "color_returned": "#00B",
                                  "color_acked": "#0C0", "color_normal": "#DDD"})");
    struct Case {
        const char* state;
        const char* name;
        const char* color;
    };
    const Case cases[] = {
        {"null", "NORMAL", "#DDD"},
        {"{}", "NORMAL", "#DDD"},
        {R"("ACTIVE")", "NORMAL", "#DDD"},
        {R"({"condition_active": true, "active": false})", "ACTIVE_UNACK", "#A00"},
        {R"({"condition_active": 1, "acked": true})", "ACTIVE_ACK", "#0C0"},
        {R"({"active": true, "returned": true})", "RETURNED_UNACK", "#00B"},
        {R"({"active": true, "returned": true, "acked": "x"})", "RETURNED_ACK", "#00B"},
        {R"({"active": true, "returned": false, "acked": true})", "NORMAL", "#DDD"},
        {R"({"returned": true, "acked": true})", "NORMAL", "#DDD"},
        {R"({"condition_active": "", "active": true, "returned": 0})", "NORMAL", "#DDD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(alarm_state_name(J(c.state)), c.name);
        EXPECT_EQ(alarm_state_color(definition, J(c.state)), c.color);
    }
    // A null definition falls back to the default colours.
    EXPECT_EQ(alarm_state_color(nullptr, J(R"({"condition_active": true})")), "#D94B4B");
}

TEST(AlarmTables, PriorityRanksAndLabels) {
    EXPECT_EQ(alarm_priority_rank("CRITICAL"), 0);
    EXPECT_EQ(alarm_priority_rank("HIGH"), 1);
    EXPECT_EQ(alarm_priority_rank("MEDIUM"), 2);
    EXPECT_EQ(alarm_priority_rank("LOW"), 3);
    // The rank lookup is case-sensitive, so it expects a priority that has been normalised
    // already. Unknown text gets 9, which places it after LOW when sorting upwards.
    EXPECT_EQ(alarm_priority_rank("low"), 9);
    EXPECT_EQ(alarm_priority_rank(""), 9);
    // These pin positions as well as texts, so inserting or reordering table entries fails here.
    // The entries are C strings, and EXPECT_STREQ compares their text where EXPECT_EQ would
    // compare pointers.
    EXPECT_STREQ(CONDITIONS[7].label, "Valor ≠ setpoint");
    EXPECT_STREQ(ALARM_VIEWER_MODES[1].label, "Histórico de alarmas");
    EXPECT_STREQ(ALARM_VIEWER_ACK_METHODS[0].key, "single_click");
}

}  // namespace
}  // namespace orva
