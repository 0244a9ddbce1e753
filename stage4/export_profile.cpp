// Export profile record (the project's "exports" list), 26 keys in this order:
//
//   profile_id "EXP_<10 hex>", name, enabled, source, format ("XLSX" | "CSV"), trigger,
//   interval_seconds (>= 1), trigger_tag, tags ([text], empty = all), lookback_minutes
//   (>= 0.01), max_rows (>= 1), destination, path, filename, write_mode, row_order,
//   max_file_rows (0..1000000, 0 = no limit), full_action, deduplicate, xlsx_pretty,
//   sheet_name (<= 31 code points), overwrite (write_mode == "SNAPSHOT_REPLACE"),
//   delimiter (";" | ","), folder_limit (>= 10), folder_strategy, include_header.
//
// Whole numbers are read as reals and truncated (whole_via_real), so "12.9" gives 12;
// keys outside the 26 are kept as stored.
#include "stage4/export_profile.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>

#include "core/base/coerce.h"
#include "core/base/ids.h"
#include "core/project_document.h"
#include "stage4/stage4_storage.h"

namespace orva {

namespace {

// Turns a stored export record, however incomplete or mistyped, into a full record with its known
// keys coerced, and lists the messages that tell the user what is still unusable in it. The
// normaliser starts from the defaults, lays the stored keys over them and then rewrites the known
// keys in place. The validator normalises its input first and judges only the result, so a raw
// record and a normalised one get the same messages. Coercion is silent, and an unsupported source
// text survives it so that the validator can report it.
constexpr std::int64_t kNoMax = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t kSheetNameMax = 31;
constexpr std::size_t kListedNamesMax = 10;

// The comparison is by content and case-sensitive, which is why callers working on stored text
// upper-case it first.
template <std::size_t N>
bool one_of(const std::string& text, const std::array<const char*, N>& words) {
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return text == w; });
}

template <std::size_t N>
std::string choice(const std::string& text, const std::array<const char*, N>& words,
                   const char* fallback) {
    return one_of(text, words) ? text : std::string(fallback);
}

constexpr std::array<const char*, 4> WRITE_MODES{"APPEND_LOG", "LIVE_TABLE", "SNAPSHOT_REPLACE",
                                                 "NEW_FILE_EACH_RUN"};
constexpr std::array<const char*, 2> ROW_ORDERS{"NEWEST_LAST", "NEWEST_FIRST"};
constexpr std::array<const char*, 4> FULL_ACTIONS{"ROTATE_NEW", "DROP_OLDEST", "STOP", "UNLIMITED"};

// The legacy rule, read from the stored record itself (not from the defaults).
std::string write_mode_of(const Json& stored) {
    const auto it = stored.find("write_mode");
    if (it != stored.end()) {
        const std::string mode = upper_text(*it);
        if (one_of(mode, WRITE_MODES)) return mode;
    }
    // Also reached when write_mode is present but not one of the four modes, so a misspelt mode
    // beside overwrite = true still gives SNAPSHOT_REPLACE.
    const auto legacy = stored.find("overwrite");
    if (legacy != stored.end()) return truthy(*legacy) ? "SNAPSHOT_REPLACE" : "NEW_FILE_EACH_RUN";
    return "APPEND_LOG";
}

// An empty result means all tags, and that is also what a value that is not a list gives. Blank
// entries are dropped, but a kept name is not trimmed and duplicates stay, so " T1" is later
// compared with the known tags with its space.
Json tag_list(const Json& value) {
    Json out = Json::array();
    if (!value.is_array()) return out;
    for (const auto& entry : value) {
        std::string name = to_text(entry);
        if (trimmed(name).empty()) continue;
        out.push_back(std::move(name));
    }
    return out;
}

// Keeps a message short: of 12 missing tags the first 10 are listed and the rest are left out
// without a mark.
std::string first_names_joined(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < kListedNamesMax; ++i) {
        if (i) out += ", ";
        out += names[i];
    }
    return out;
}

}  // namespace

bool is_file_source(const std::string& source) { return one_of(source, FILE_SOURCES); }
bool is_direct_event_source(const std::string& source) {
    return one_of(source, DIRECT_EVENT_SOURCES);
}

// Each call draws a new id. The numeric defaults are repeated as fallbacks in
// normalize_export_profile(), so a change to one belongs in both. The overwrite flag here has to
// agree with write_mode, since it is true only for SNAPSHOT_REPLACE.
Json default_export_profile(const std::string& name) {
    Json p = Json::object();
    p["profile_id"] = new_prefixed_id("EXP", 10);
    p["name"] = name;
    p["enabled"] = true;
    p["source"] = "TAG_SAMPLES";
    p["format"] = "XLSX";
    p["trigger"] = "INTERVAL";
    p["interval_seconds"] = 30;
    p["trigger_tag"] = "";
    p["tags"] = Json::array();
    p["lookback_minutes"] = 60.0;
    p["max_rows"] = 10000;
    p["destination"] = "PROJECT_EXPORTS";
    p["path"] = "";
    p["filename"] = "orva_log";
    p["write_mode"] = "APPEND_LOG";
    p["row_order"] = "NEWEST_LAST";
    p["max_file_rows"] = 50000;
    p["full_action"] = "ROTATE_NEW";
    p["deduplicate"] = true;
    p["xlsx_pretty"] = true;
    p["sheet_name"] = "ORVA Log";
    p["overwrite"] = false;
    p["delimiter"] = ";";
    p["folder_limit"] = 900;
    p["folder_strategy"] = "DELETE_OLDEST_10_PERCENT";
    p["include_header"] = true;
    return p;
}

Json normalize_export_profile(const Json& record) {
    const Json stored = record.is_object() ? record : Json::object();
    Json p = default_export_profile();
    // Kept aside because the overlay below can replace it with an empty id. A record that brings
    // no id gets a different one on each call, so a caller that needs a stable id must keep the
    // result.
    const std::string fresh_id = p["profile_id"].get<std::string>();
    // A key stored as null also replaces its default, so the coercions below carry their own
    // fallbacks and do not rely on the defaults still being there.
    for (const auto& [key, value] : stored.items()) p[key] = value;

    const std::string id = to_text(p["profile_id"]);
    p["profile_id"] = id.empty() ? fresh_id : id;
    const std::string name = to_text(p["name"]);
    p["name"] = name.empty() ? std::string("Exportación") : name;
    p["enabled"] = truthy(p["enabled"]);

    const std::string source = upper_text(p["source"]);
    p["source"] = source;
    // Anything but XLSX becomes CSV, while a record without the key stays XLSX through the
    // default.
    p["format"] = upper_text(p["format"]) == "XLSX" ? "XLSX" : "CSV";
    std::string trigger = upper_text(p["trigger"]);
    // The source decides over the stored trigger: TAG_CHANGES with INTERVAL becomes SOURCE_EVENT,
    // and TAG_SAMPLES, which is not a direct event source, goes back from SOURCE_EVENT to
    // INTERVAL. Other sources keep the stored trigger.
    if (is_direct_event_source(source))
        trigger = "SOURCE_EVENT";
    else if (source == "TAG_SAMPLES" && trigger == "SOURCE_EVENT")
        trigger = "INTERVAL";
    p["trigger"] = trigger;

    p["interval_seconds"] = whole_via_real(p["interval_seconds"], 30, 1, kNoMax);
    p["trigger_tag"] = to_text(p["trigger_tag"]);
    p["tags"] = tag_list(p["tags"]);
    // The lower bound of 0.01 minutes is 0.6 seconds, which keeps the lookback window from being
    // zero or negative.
    p["lookback_minutes"] =
        clamp_real(safe_float(p["lookback_minutes"], 60.0), 0.01,
                   std::numeric_limits<double>::max());
    p["max_rows"] = whole_via_real(p["max_rows"], 10000, 1, kNoMax);
    p["destination"] = upper_text(p["destination"]);
    p["path"] = to_text(p["path"]);
    const std::string filename = to_text(p["filename"]);
    p["filename"] = filename.empty() ? std::string("orva_log") : filename;

    // Taken from the stored record because the merged one already holds the default write_mode.
    // Read from there, an old record with only overwrite = true would come out as APPEND_LOG.
    const std::string mode = write_mode_of(stored);
    p["write_mode"] = mode;
    p["row_order"] = choice(upper_text(p["row_order"]), ROW_ORDERS, "NEWEST_LAST");
    p["max_file_rows"] = whole_via_real(p["max_file_rows"], 50000, 0, 1000000);
    p["full_action"] = choice(upper_text(p["full_action"]), FULL_ACTIONS, "ROTATE_NEW");
    p["deduplicate"] = truthy(p["deduplicate"]);
    p["xlsx_pretty"] = truthy(p["xlsx_pretty"]);
    const std::string sheet = to_text(p["sheet_name"]);
    // Excel accepts at most 31 characters in a sheet name. The empty name is replaced before the
    // cut.
    p["sheet_name"] = Stage4Storage::cut_text(sheet.empty() ? std::string("ORVA Log") : sheet,
                                              kSheetNameMax);
    // Derived last from the mode, so a stored overwrite = true beside write_mode APPEND_LOG ends
    // as false and the two keys cannot disagree.
    p["overwrite"] = mode == "SNAPSHOT_REPLACE";
    // Only the exact text "," is kept; a tab, a null or ", " gives ";".
    p["delimiter"] = p["delimiter"] == "," ? "," : ";";
    p["folder_limit"] = whole_via_real(p["folder_limit"], 900, 10, kNoMax);
    p["folder_strategy"] = upper_text(p["folder_strategy"]);
    p["include_header"] = truthy(p["include_header"]);
    return p;
}

// The rules do not stop at the first hit, so one profile can return several messages.
std::vector<std::string> export_profile_errors(const Json& profile,
                                               const std::vector<std::string>& known_tags,
                                               const ProjectData* project) {
    const Json p = normalize_export_profile(profile);
    const std::string source = p["source"].get<std::string>();
    const std::string trigger = p["trigger"].get<std::string>();
    const std::string destination = p["destination"].get<std::string>();
    const std::string mode = p["write_mode"].get<std::string>();
    std::vector<std::string> tags;
    // The typed reads cannot fail here, because normalisation has made each entry a text.
    for (const auto& tag : p["tags"]) tags.push_back(tag.get<std::string>());

    std::vector<std::string> errors;
    if (!is_file_source(source)) errors.push_back("Fuente no soportada para archivo: " + source);
    // Direct event sources do not reach this rule with TAG_CHANGE, since normalisation has already
    // set their trigger to SOURCE_EVENT.
    if (trigger == "TAG_CHANGE" && p["trigger_tag"].get<std::string>().empty())
        errors.push_back("El disparo por cambio de TAG requiere un TAG disparador.");
    if ((destination == "FIXED_DIRECTORY" || destination == "FIXED_FILE") &&
        trimmed(p["path"].get<std::string>()).empty())
        errors.push_back("El destino fijo requiere una ruta.");
    // For the same reason a direct event source is always refused with ASK_RUNTIME, whatever
    // trigger was stored.
    if (destination == "ASK_RUNTIME" && trigger != "ACTION")
        errors.push_back(
            "'Preguntar ubicación' solo es válido para exportación manual/por acción; un log "
            "automático necesita una ruta fija o la carpeta Exports.");
    // The test for ".." looks anywhere in the name, so "log..old" is refused as well.
    const std::string filename = to_text(p["filename"]);
    if (filename.find('/') != std::string::npos || filename.find('\\') != std::string::npos ||
        filename.find("..") != std::string::npos)
        errors.push_back("El nombre de archivo no puede contener separadores de ruta ni '..'.");
    if (mode == "LIVE_TABLE" && p["format"] != "XLSX")
        errors.push_back("Tabla viva requiere formato Excel (.xlsx).");
    if (mode == "LIVE_TABLE" && source != "TAG_SAMPLES" && source != "CURRENT_TAGS" &&
        source != "TAG_CHANGES")
        errors.push_back(
            "Tabla viva solo admite fuentes de TAGs actuales, muestreados o cambios de TAG.");
    if (mode == "APPEND_LOG" && p["max_file_rows"] == 1 && p["full_action"] == "STOP")
        errors.push_back("El límite del log es demasiado bajo.");
    // An empty tag list stands for all tags and leaves nothing to compare.
    if (!known_tags.empty() && !tags.empty()) {
        const std::set<std::string> known(known_tags.begin(), known_tags.end());
        std::vector<std::string> missing;
        for (const auto& tag : tags)
            if (!known.count(tag)) missing.push_back(tag);
        if (!missing.empty()) errors.push_back("TAG(s) inexistente(s): " + first_names_joined(missing));
    }
    // Independent of the check above: a tag that is both unknown and not historised is named in
    // both messages. With no tags listed, one historised tag is enough to pass.
    if (project && source == "HISTORIAN") {
        std::set<std::string> historised;
        // Only the keys count, so an entry is taken as historised whatever its settings say.
        if (project->historian_tags.is_object())
            for (const auto& item : project->historian_tags.items()) historised.insert(item.key());
        if (historised.empty()) {
            errors.push_back("No hay TAGs configurados en Historian/Data Logger.");
        } else {
            std::vector<std::string> missing;
            for (const auto& tag : tags)
                if (!historised.count(tag)) missing.push_back(tag);
            if (!missing.empty())
                errors.push_back("Estos TAGs no están historizados: " + first_names_joined(missing));
        }
    }
    return errors;
}

}  // namespace orva
