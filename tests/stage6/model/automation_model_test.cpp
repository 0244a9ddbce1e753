// Automation model: settings clamps, calculated tags (names unique ignoring case, first
// kept), macros, faceplates and smart connections (fresh ids for repeats, defaults, clamps,
// wrong kinds that raise) and idempotence of every normaliser.
#include "stage6/model/automation_model.h"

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

// Numeric settings have three outcomes here: a zero, null or false stored value takes the default,
// any other number is clamped to its limits, and text that does not parse raises instead of
// falling back.
TEST(AutomationSettings, DefaultsAndClamps) {
    EXPECT_EQ(normalize_stage6_settings(nullptr),
              J(R"({"calculated_poll_ms": 250, "macro_max_actions": 100,
                   "smart_pipe_default_width": 4.0, "smart_pipe_default_color": "#2ca6ff"})"));
    // Json compares 4 and 4.0 as equal, so the comparison above would also pass with an integer
    // width; the kind needs its own check.
    EXPECT_TRUE(normalize_stage6_settings(nullptr)["smart_pipe_default_width"].is_number_float());
    // Both values are JSON text that J parses, so "\"20000\"" is a stored string while "10" is a
    // stored number.
    struct Case {
        const char* key;
        const char* stored;
        const char* expected;
    };
    // Zero and out-of-range values part ways: a poll of 10 is raised to the minimum 50, but 0
    // counts as not set and gives 250. In the same way -1 macro actions clamps to 1 while null
    // gives 100. Numeric text is accepted, with outer spaces, and a fraction is cut, not rounded:
    // 120.8 gives 120.
    const Case table[] = {
        {"calculated_poll_ms", "10", "50"},
        {"calculated_poll_ms", "0", "250"},
        {"calculated_poll_ms", "\"20000\"", "10000"},
        {"calculated_poll_ms", "120.8", "120"},
        {"macro_max_actions", "5000", "1000"},
        {"macro_max_actions", "-1", "1"},
        {"macro_max_actions", "null", "100"},
        {"smart_pipe_default_width", "0.5", "1.0"},
        {"smart_pipe_default_width", "45", "30.0"},
        {"smart_pipe_default_width", "\" 2.5 \"", "2.5"},
        {"smart_pipe_default_width", "7", "7.0"},
        {"smart_pipe_default_width", "false", "4.0"},
        {"smart_pipe_default_color", "\"\"", "\"#2ca6ff\""},
        {"smart_pipe_default_color", "null", "\"#2ca6ff\""},
        {"smart_pipe_default_color", "\"rojo\"", "\"rojo\""},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored);
        Json stored = Json::object();
        stored[c.key] = J(c.stored);
        const Json out = normalize_stage6_settings(stored);
        EXPECT_EQ(out[c.key], J(c.expected));
        // Guards the number kind that == ignores: a stored width of 7 has to come back as 7.0, not
        // as the integer 7.
        EXPECT_EQ(out[c.key].type(), J(c.expected).type());
        // A second pass must change nothing, so settings that were already normalised can go
        // through again without drifting.
        EXPECT_EQ(normalize_stage6_settings(out), out);
    }
    // Unknown keys survive, and back() reads the last value of the object, so this also fixes
    // their place after the known settings.
    EXPECT_EQ(normalize_stage6_settings(J(R"({"later": 1})")).back(), 1);
    // The width text "inf" is refused even though many float parsers accept it, and "1e3" is no
    // valid integer text. An empty list raises too, whereas null stands for no settings at all.
    for (const char* text : {R"({"calculated_poll_ms": "rápido"})",
                             R"({"macro_max_actions": "1e3"})",
                             R"({"smart_pipe_default_width": "ancho"})",
                             R"({"smart_pipe_default_width": "inf"})", R"([])"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(normalize_stage6_settings(J(text)), Error);
    }
}

TEST(CalculatedTags, RowsAreNormalisedAndNamesUniqueIgnoringCase) {
    // One row exercises several conversions at once: outer spaces go but those inside the
    // expression stay, the type is upper-cased, the number 3 becomes text and the unknown key x is
    // dropped.
    const Json row = normalize_calculated_tag(J(R"({"name": "  Nivel ", "expression":
        " tag(\"A\") * 2 ", "data_type": "real", "enabled": "", "description": 3, "x": 1})"));
    // The vector comparison checks order as well as presence, so moving a field in the normaliser
    // breaks this test.
    EXPECT_EQ(keys_of(row), (std::vector<std::string>{"calc_id", "name", "expression",
                                                      "data_type", "enabled", "description"}));
    EXPECT_TRUE(has_prefix_id(row["calc_id"], "CALC"));
    EXPECT_EQ(row["name"], "Nivel");
    EXPECT_EQ(row["expression"], "tag(\"A\") * 2");
    EXPECT_EQ(row["data_type"], "REAL");
    // An empty string is read for its truth value, which is false; it is not treated as a missing
    // field.
    EXPECT_EQ(row["enabled"], false);
    EXPECT_EQ(row["description"], "3");
    EXPECT_EQ(normalize_calculated_tag(J("{}"))["data_type"], "REAL");
    // The REAL default applies to a missing key; a key that is present but empty stays empty.
    EXPECT_EQ(normalize_calculated_tag(J(R"({"data_type": ""})"))["data_type"], "");
    EXPECT_EQ(normalize_calculated_tag(J(R"({"calc_id": "calc_x"})"))["calc_id"], "calc_x");

    // Eight rows shrink to three. LEVEL and PRESIÓN repeat earlier names, so case folding has to
    // cover accented letters and not just ASCII; the empty, blank and null rows have no name and
    // are dropped without raising.
    const Json rows = normalize_calculated_tags(J(R"([
        {"name": "Level", "calc_id": "C1"}, {"name": "LEVEL"}, {"name": ""}, {"name": "  "},
        null, {"name": "Presión"}, {"name": "PRESIÓN"}, {"name": "Other", "calc_id": "C1"}])"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["name"], "Level");
    EXPECT_EQ(rows[1]["name"], "Presión");
    EXPECT_EQ(rows[2]["name"], "Other");
    EXPECT_EQ(rows[2]["calc_id"], "C1");  // ids are not compared
    // Presión had no id, so this also proves that an id generated in the first pass is kept by the
    // second.
    EXPECT_EQ(normalize_calculated_tags(rows), rows);
    EXPECT_EQ(normalize_calculated_tags(nullptr), Json::array());
}

TEST(Macros, RowsAreNormalised) {
    // The blank name falls back to a default, and the missing enabled field counts as true.
    const Json macro = normalize_macro(J(R"({"name": " ", "condition": " tag(\"X\") > 1 ",
        "actions": [{"type": "SET_BIT", "tag": "M"}, {"tag": "no type"}, "SET_BIT", 4, null],
        "other": true})"));
    EXPECT_EQ(keys_of(macro), (std::vector<std::string>{"macro_id", "name", "description",
                                                        "enabled", "condition", "actions"}));
    EXPECT_TRUE(has_prefix_id(macro["macro_id"], "MACRO"));
    EXPECT_EQ(macro["name"], "Macro");
    EXPECT_EQ(macro["enabled"], true);
    EXPECT_EQ(macro["condition"], "tag(\"X\") > 1");
    // Entries that are not objects are dropped silently, but an object without a type is kept:
    // macros do not check action types at this stage.
    EXPECT_EQ(macro["actions"], J(R"([{"type": "SET_BIT", "tag": "M"}, {"tag": "no type"}])"));
    EXPECT_EQ(normalize_macro(macro), macro);
}

TEST(Faceplates, RowsAreNormalised) {
    // Parameters are filtered by name after trimming, so the blank one goes along with the text
    // and null entries. Objects are filtered by kind alone.
    const Json fp = normalize_faceplate(J(R"({"name": "  ", "revision": 0, "parameters": [
        {"name": " TAG ", "default": 5}, {"name": "  ", "default": "x"}, "p", null,
        {"name": "TAG", "description": "otra"}, {"name": "Título"}],
        "objects": [{"kind": "label", "x": 1.5}, 3, {"kind": "lamp"}]})"));
    EXPECT_EQ(keys_of(fp), (std::vector<std::string>{"faceplate_id", "name", "description",
                                                     "revision", "parameters", "objects"}));
    EXPECT_TRUE(has_prefix_id(fp["faceplate_id"], "FP"));
    EXPECT_EQ(fp["name"], "Faceplate");
    EXPECT_EQ(fp["revision"], 1);
    // TAG appears twice on purpose: parameter names are not made unique, unlike the names of
    // calculated tags. The default 5 becomes the text "5".
    EXPECT_EQ(fp["parameters"],
              J(R"([{"name": "TAG", "default": "5", "description": ""},
                    {"name": "TAG", "default": "", "description": "otra"},
                    {"name": "Título", "default": "", "description": ""}])"));
    // Drawing objects pass through with their own fields untouched; the number 3 is discarded.
    EXPECT_EQ(fp["objects"], J(R"([{"kind": "label", "x": 1.5}, {"kind": "lamp"}])"));
    EXPECT_EQ(normalize_faceplate(fp), fp);
    EXPECT_EQ(normalize_faceplate(J(R"({"revision": "4"})"))["revision"], 4);
    // Revisions start at 1, so both 0 and negative numbers end there, while the text "4" above is
    // read as a number.
    EXPECT_EQ(normalize_faceplate(J(R"({"revision": -2})"))["revision"], 1);
}

TEST(SmartConnections, RowsAreNormalised) {
    struct Case {
        const char* row;
        const char* key;
        const char* expected;
    };
    // An unknown or null route falls back to orthogonal, and a known one is lower-cased. Width
    // follows the settings rule: 0 means not set and gives 4.0, while "0.2" is a real value and is
    // raised to 1.0. The arrow text "no" is true because it is not empty.
    const Case cases[] = {
        {"{}", "route", "\"orthogonal\""},
        {R"({"route": "DIRECT"})", "route", "\"direct\""},
        {R"({"route": "curved"})", "route", "\"orthogonal\""},
        {R"({"route": null})", "route", "\"orthogonal\""},
        {R"({"width": 45})", "width", "30.0"},
        {R"({"width": 0})", "width", "4.0"},
        {R"({"width": "0.2"})", "width", "1.0"},
        {R"({"width": 6})", "width", "6.0"},
        {R"({"color": ""})", "color", "\"#2ca6ff\""},
        {R"({"color": "#fff"})", "color", "\"#fff\""},
        {R"({"arrow": "no"})", "arrow", "true"},
        {"{}", "arrow", "false"},
        {"{}", "enabled", "true"},
        {R"({"screen": " Caldera Ñ "})", "screen", "\"Caldera Ñ\""},
        {R"({"source_object_id": 12})", "source_object_id", "\"12\""},
        {R"({"connection_id": "link_a"})", "connection_id", "\"link_a\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const Json link = normalize_smart_connection(J(c.row));
        EXPECT_EQ(link[c.key], J(c.expected));
        EXPECT_EQ(link[c.key].type(), J(c.expected).type());
        EXPECT_EQ(normalize_smart_connection(link), link);
    }
    // The unknown key x is dropped, and all nine fields are present even though the row supplied
    // none of them.
    EXPECT_EQ(keys_of(normalize_smart_connection(J(R"({"x": 1})"))),
              (std::vector<std::string>{"connection_id", "screen", "source_object_id",
                                        "target_object_id", "route", "color", "width", "arrow",
                                        "enabled"}));
}

TEST(Automation, RepeatedIdsGetFreshOnesOfTheirKind) {
    struct Kind {
        const char* name;
        std::function<Json(const Json&)> normalize;
        const char* id_key;
        const char* prefix;
    };
    const Kind kinds[] = {
        {"macros", normalize_macros, "macro_id", "MACRO"},
        {"faceplates", normalize_faceplates, "faceplate_id", "FP"},
        {"smart_connections", normalize_smart_connections, "connection_id", "LINK"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Json rows = Json::array();
        // The first ID_1 keeps its id and the two later ones need new ones. The differing case of
        // id_1 makes it a separate id, and the empty string counts as having none.
        for (const char* id : {"ID_1", "ID_1", "", "id_1", "ID_1"}) {
            Json row = Json::object();
            row[kind.id_key] = id;
            rows.push_back(row);
        }
        // A null row becomes a full default row here, so six rows go in and six come out; the
        // calculated tag list drops such a row instead.
        rows.push_back(nullptr);
        const Json out = kind.normalize(rows);
        ASSERT_EQ(out.size(), 6u);
        EXPECT_EQ(out[0][kind.id_key], "ID_1");
        EXPECT_TRUE(has_prefix_id(out[1][kind.id_key], kind.prefix));
        EXPECT_TRUE(has_prefix_id(out[2][kind.id_key], kind.prefix));
        EXPECT_EQ(out[3][kind.id_key], "id_1");
        EXPECT_TRUE(has_prefix_id(out[4][kind.id_key], kind.prefix));
        // Both repeats of ID_1 get a generated id, and these must differ from each other too.
        EXPECT_NE(out[1][kind.id_key], out[4][kind.id_key]);
        EXPECT_EQ(kind.normalize(out), out);
        EXPECT_EQ(kind.normalize(nullptr), Json::array());
    }
}

TEST(Automation, WrongKindsRaise) {
    struct Case {
        const char* what;
        std::function<Json(const Json&)> normalize;
        const char* input;
        // True for a value of the wrong JSON kind, false for text of an acceptable kind whose
        // content is not a usable number.
        bool type_error;
    };
    // An explicit null for actions or parameters raises, although leaving the key out is accepted.
    // The text "nan" is rejected as a value error, so a width cannot become not-a-number.
    const Case cases[] = {
        {"macro actions null", normalize_macro, R"({"actions": null})", true},
        {"macro actions map", normalize_macro, R"({"actions": {"type": "SET_BIT"}})", true},
        {"faceplate parameters null", normalize_faceplate, R"({"parameters": null})", true},
        {"faceplate objects text", normalize_faceplate, R"({"objects": "x"})", true},
        {"faceplate revision text", normalize_faceplate, R"({"revision": "nueva"})", false},
        {"connection width text", normalize_smart_connection, R"({"width": "grueso"})", false},
        {"connection width nan", normalize_smart_connection, R"({"width": "nan"})", false},
        {"row not a record", normalize_macro, R"([1])", true},
        {"calc row text", normalize_calculated_tag, R"("Nivel")", true},
        {"list of numbers", normalize_calculated_tags, R"([1])", true},
        {"list not a list", normalize_faceplates, R"({"a": 1})", true},
        {"connection list text", normalize_smart_connections, R"("x")", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // EXPECT_THROW takes the exception type as a macro argument, which cannot come from a
        // table row, so the flag selects between two calls.
        if (c.type_error)
            EXPECT_THROW(c.normalize(J(c.input)), TypeError);
        else
            EXPECT_THROW(c.normalize(J(c.input)), ValueError);
    }
}

}  // namespace
}  // namespace orva
