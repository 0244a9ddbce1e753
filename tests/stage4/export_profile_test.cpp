// Export profile model: defaults and fresh ids, the numeric, text and choice coercions
// (one table), the legacy write-mode rule, the source/trigger rules, unknown keys kept,
// and the nine validation messages with their order.
#include "stage4/export_profile.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "core/project_document.h"

namespace orva {
namespace {

const double kInf = std::numeric_limits<double>::infinity();

TEST(ExportProfile, DefaultsAndFreshIds) {
    const Json a = normalize_export_profile(nullptr);
    const Json b = normalize_export_profile(Json::object());
    // The full default record has 26 keys. UnknownKeysSurvive expects 27 for one extra key, so a
    // new default field changes both numbers.
    EXPECT_EQ(a.size(), 26u);
    // regex_match has to cover the whole text, so a longer id or lowercase hex digits fail here.
    EXPECT_TRUE(std::regex_match(a["profile_id"].get<std::string>(), std::regex("EXP_[0-9A-F]{10}")));
    EXPECT_NE(a["profile_id"], b["profile_id"]);
    EXPECT_EQ(a["name"], "Nueva exportación");
    // A missing name and an empty one have different fallbacks: the first gets the default name,
    // the second the shorter "Exportación".
    EXPECT_EQ(normalize_export_profile(Json{{"name", ""}})["name"], "Exportación");
    EXPECT_EQ(default_export_profile("Turno")["name"], "Turno");

    Json expected = default_export_profile();
    // The id is copied from a so that the comparison of whole records rests on the other 25
    // fields.
    expected["profile_id"] = a["profile_id"];
    EXPECT_EQ(a, expected);
    // Key order is the defaults' order.
    std::vector<std::string> keys;
    // Only the two ends are checked, yet that is enough to catch a container that sorts its keys:
    // "delimiter" would then come before "profile_id".
    for (const auto& item : a.items()) keys.push_back(item.key());
    EXPECT_EQ(keys.front(), "profile_id");
    EXPECT_EQ(keys.back(), "include_header");
    // A stored id is kept; an empty one is renewed; a non-record is an empty record.
    EXPECT_EQ(normalize_export_profile(Json{{"profile_id", "EXP_X"}})["profile_id"], "EXP_X");
    EXPECT_NE(normalize_export_profile(Json{{"profile_id", ""}})["profile_id"], "");
    // The array's contents are ignored rather than refused, so the source is the default one.
    EXPECT_EQ(normalize_export_profile(Json::array({1, 2}))["source"], "TAG_SAMPLES");
}

TEST(ExportProfile, FieldCoercions) {
    // Numeric text is parsed and then truncated, so "12.9" gives 12. Text that is no number gives
    // the default, and a number out of range gives the nearest bound: folder_limit 3 becomes 10,
    // but "x" becomes 900. Sheet names are cut at 31 characters, not bytes: the accented example
    // keeps 31 characters in 34 UTF-8 bytes, so a cut by bytes would fail. Unknown choices differ
    // by field: format "PDF" falls back to CSV, while destination "elsewhere" is only put in upper
    // case.
    const struct { const char* key; Json stored; Json expected; } cases[] = {
        {"interval_seconds", "12.9", 12},
        {"interval_seconds", "abc", 30},
        {"interval_seconds", 0, 1},
        {"interval_seconds", 1e18, 1000000000000000000},
        {"interval_seconds", 1e300, std::numeric_limits<std::int64_t>::max()},
        {"max_file_rows", 5000000, 1000000},
        {"max_file_rows", -5, 0},
        {"max_file_rows", kInf, 50000},
        {"max_rows", 0, 1},
        {"max_rows", true, 1},
        {"folder_limit", 3, 10},
        {"folder_limit", "x", 900},
        {"lookback_minutes", kInf, 60.0},
        {"lookback_minutes", "0", 0.01},
        {"lookback_minutes", "2.5", 2.5},
        {"sheet_name", std::string(40, 'S'), std::string(31, 'S')},
        {"sheet_name", "Producción línea número uno 2024 ñ", "Producción línea número uno 202"},
        {"sheet_name", "", "ORVA Log"},
        {"delimiter", "\t", ";"},
        {"delimiter", ",", ","},
        {"delimiter", " ,", ";"},
        {"format", "csv", "CSV"},
        {"format", "xlsx", "XLSX"},
        {"format", "PDF", "CSV"},
        {"tags", Json::array({"A", " ", "", "B "}), Json::array({"A", "B "})},
        {"tags", "A", Json::array()},
        {"row_order", "newest_first", "NEWEST_FIRST"},
        {"row_order", "random", "NEWEST_LAST"},
        {"full_action", "stop", "STOP"},
        {"full_action", "?", "ROTATE_NEW"},
        {"enabled", "false", true},  // a non-empty text is true
        {"enabled", 0, false},
        {"destination", "ask_runtime", "ASK_RUNTIME"},
        {"destination", "elsewhere", "ELSEWHERE"},
        {"folder_strategy", "none", "NONE"},
        {"filename", "", "orva_log"},
        {"include_header", Json::array(), false},
    };
    for (const auto& c : cases) {
        // dump() writes infinity as null, so a failure in a kInf row is traced as "= null".
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored.dump());
        // The record holds just the one key, so every other field is at its default and cannot
        // influence the result.
        const Json p = normalize_export_profile(Json{{c.key, c.stored}});
        EXPECT_EQ(p[c.key], c.expected);
        // Json equality compares numbers across types, so 60 would equal 60.0. The type check
        // keeps lookback_minutes a float and the row counts integers.
        EXPECT_EQ(p[c.key].type(), c.expected.type());
    }
}

TEST(ExportProfile, LegacyWriteMode) {
    // A recognised write_mode wins and overwrite is recomputed from it, so LIVE_TABLE with a
    // stored true ends up false. If the mode is missing or unknown, overwrite decides: true gives
    // SNAPSHOT_REPLACE, false gives NEW_FILE_EACH_RUN and an absent key gives APPEND_LOG. Absent
    // and false must therefore be told apart before defaults are filled in.
    const struct { Json stored; const char* mode; bool overwrite; } cases[] = {
        {Json{{"overwrite", true}}, "SNAPSHOT_REPLACE", true},
        {Json{{"overwrite", false}}, "NEW_FILE_EACH_RUN", false},
        {Json::object(), "APPEND_LOG", false},
        {Json{{"write_mode", "live_table"}, {"overwrite", true}}, "LIVE_TABLE", false},
        {Json{{"write_mode", "snapshot_replace"}, {"overwrite", false}}, "SNAPSHOT_REPLACE", true},
        {Json{{"write_mode", "bogus"}, {"overwrite", 1}}, "SNAPSHOT_REPLACE", true},
        {Json{{"write_mode", "bogus"}}, "APPEND_LOG", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        const Json p = normalize_export_profile(c.stored);
        EXPECT_EQ(p["write_mode"], c.mode);
        EXPECT_EQ(p["overwrite"], c.overwrite);
    }
}

TEST(ExportProfile, TriggerRules) {
    // The three event sources force SOURCE_EVENT whatever trigger is stored, and TAG_SAMPLES turns
    // SOURCE_EVENT into INTERVAL. The rules apply after upper-casing, as the lowercase rows show.
    // HISTORIAN keeps SOURCE_EVENT, and unknown texts pass through for validation to report.
    const struct { const char* source; const char* trigger; const char* source_out; const char* trigger_out; } cases[] = {
        {"ALARM_EVENTS", "INTERVAL", "ALARM_EVENTS", "SOURCE_EVENT"},
        {"tag_changes", "action", "TAG_CHANGES", "SOURCE_EVENT"},
        {"AUDIT_EVENTS", "TAG_CHANGE", "AUDIT_EVENTS", "SOURCE_EVENT"},
        {"TAG_SAMPLES", "SOURCE_EVENT", "TAG_SAMPLES", "INTERVAL"},
        {"tag_samples", "source_event", "TAG_SAMPLES", "INTERVAL"},
        {"HISTORIAN", "SOURCE_EVENT", "HISTORIAN", "SOURCE_EVENT"},
        {"CURRENT_TAGS", "alarm_event", "CURRENT_TAGS", "ALARM_EVENT"},
        {"whatever", "anything", "WHATEVER", "ANYTHING"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + "/" + c.trigger);
        const Json p = normalize_export_profile(Json{{"source", c.source}, {"trigger", c.trigger}});
        EXPECT_EQ(p["source"], c.source_out);
        EXPECT_EQ(p["trigger"], c.trigger_out);
    }
}

TEST(ExportProfile, UnknownKeysSurvive) {
    const Json p = normalize_export_profile(Json{{"editor_hint", Json{{"x", 1}}}, {"name", "N"}});
    EXPECT_EQ(p.size(), 27u);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(p["editor_hint"], (Json{{"x", 1}}));
    // The unknown key was stored first, yet the defaults still lead the result.
    EXPECT_EQ(p.items().begin().key(), "profile_id");
}

TEST(ExportProfile, ValidationMessages) {
    ProjectData no_historian;
    // An empty set of historised tags is an error for a HISTORIAN source, whereas a null project
    // skips that rule altogether.
    no_historian.historian_tags = Json::object();
    ProjectData with_historian;
    // T3 is a known tag but not historised, which separates the historian rule from the
    // missing-tag rule.
    with_historian.historian_tags = Json{{"T1", Json::object()}, {"T2", Json::object()}};
    Json twelve_tags = Json::array();
    // Twelve names exceed the ten that the message lists; X11 and X12 are left out without any
    // mark.
    for (int i = 1; i <= 12; ++i) twelve_tags.push_back("X" + std::to_string(i));
    const std::vector<std::string> known{"T1", "T2", "T3"};

    const struct {
        const char* what;
        Json profile;
        // An empty list switches the missing-tag rule off instead of making every tag unknown.
        std::vector<std::string> known;
        const ProjectData* project;
        std::vector<std::string> expected;
    } cases[] = {
        {"defaults are valid", Json::object(), {}, nullptr, {}},
        {"unsupported source", Json{{"source", "pdf_report"}}, {}, nullptr,
         {"Fuente no soportada para archivo: PDF_REPORT"}},
        {"tag change without tag", Json{{"trigger", "TAG_CHANGE"}}, {}, nullptr,
         {"El disparo por cambio de TAG requiere un TAG disparador."}},
        {"fixed folder without path", Json{{"destination", "FIXED_DIRECTORY"}, {"path", "  "}}, {}, nullptr,
         {"El destino fijo requiere una ruta."}},
        {"fixed file without path", Json{{"destination", "fixed_file"}}, {}, nullptr,
         {"El destino fijo requiere una ruta."}},
        {"ask on interval", Json{{"destination", "ASK_RUNTIME"}}, {}, nullptr,
         {"'Preguntar ubicación' solo es válido para exportación manual/por acción; un log "
          "automático necesita una ruta fija o la carpeta Exports."}},
        {"ask on action", Json{{"destination", "ASK_RUNTIME"}, {"trigger", "ACTION"}}, {}, nullptr, {}},
        {"live table csv historian",
         Json{{"write_mode", "LIVE_TABLE"}, {"format", "CSV"}, {"source", "HISTORIAN"}}, {}, nullptr,
         {"Tabla viva requiere formato Excel (.xlsx).",
          "Tabla viva solo admite fuentes de TAGs actuales, muestreados o cambios de TAG."}},
        {"file name with a slash", Json{{"filename", "../up/log"}}, {}, nullptr,
         {"El nombre de archivo no puede contener separadores de ruta ni '..'."}},
        {"file name with a backslash", Json{{"filename", "a\\b"}}, {}, nullptr,
         {"El nombre de archivo no puede contener separadores de ruta ni '..'."}},
        {"file name with dots", Json{{"filename", "log..old"}}, {}, nullptr,
         {"El nombre de archivo no puede contener separadores de ruta ni '..'."}},
        {"file name with one dot", Json{{"filename", "log.v2"}}, {}, nullptr, {}},
        {"log limit too low", Json{{"max_file_rows", 1}, {"full_action", "STOP"}}, {}, nullptr,
         {"El límite del log es demasiado bajo."}},
        {"missing tags, first ten", Json{{"tags", twelve_tags}}, known, nullptr,
         {"TAG(s) inexistente(s): X1, X2, X3, X4, X5, X6, X7, X8, X9, X10"}},
        {"known tags not given", Json{{"tags", twelve_tags}}, {}, nullptr, {}},
        {"historian without historised tags", Json{{"source", "HISTORIAN"}}, {}, &no_historian,
         {"No hay TAGs configurados en Historian/Data Logger."}},
        {"historian tags not historised", Json{{"source", "HISTORIAN"}, {"tags", {"T1", "T3", "T4"}}},
         {}, &with_historian, {"Estos TAGs no están historizados: T3, T4"}},
        {"historian all historised", Json{{"source", "HISTORIAN"}, {"tags", {"T2"}}}, {}, &with_historian, {}},
        {"historian rule needs a project", Json{{"source", "HISTORIAN"}}, {}, nullptr, {}},
        {"several rules in order",
         Json{{"source", "NOPE"}, {"trigger", "TAG_CHANGE"}, {"destination", "FIXED_FILE"},
              {"write_mode", "LIVE_TABLE"}, {"format", "CSV"}, {"tags", {"Z"}}},
         known, &with_historian,
         {"Fuente no soportada para archivo: NOPE",
          "El disparo por cambio de TAG requiere un TAG disparador.",
          "El destino fijo requiere una ruta.", "Tabla viva requiere formato Excel (.xlsx).",
          "Tabla viva solo admite fuentes de TAGs actuales, muestreados o cambios de TAG.",
          "TAG(s) inexistente(s): Z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Profiles go in as stored, without a prior normalize call: "fixed_file" still triggers
        // the path rule and "pdf_report" is reported in upper case. Comparing whole vectors also
        // catches extra messages and a changed order.
        EXPECT_EQ(export_profile_errors(c.profile, c.known, c.project), c.expected);
    }
}

}  // namespace
}  // namespace orva
