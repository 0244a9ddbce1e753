// Automation part of the project's "stage6" block:
//
//   settings:          {calculated_poll_ms (50..10000), macro_max_actions (1..1000),
//                       smart_pipe_default_width (1.0..30.0), smart_pipe_default_color,
//                       ...further keys kept}
//   calculated_tags:   [{calc_id, name, expression, data_type, enabled, description}]
//   macros:            [{macro_id, name, description, enabled, condition, actions: [action]}]
//   faceplates:        [{faceplate_id, name, description, revision (>= 1),
//                        parameters: [{name, default, description}], objects: [object]}]
//   smart_connections: [{connection_id, screen, source_object_id, target_object_id,
//                        route ("orthogonal" | "direct"), color, width (1.0..30.0), arrow,
//                        enabled}]
#include "stage6/model/automation_model.h"

#include <set>

#include "core/base/coerce.h"
#include "core/base/ids.h"
#include "core/record_rules.h"

namespace orva {

namespace {

constexpr const char* kDefaultPipeColor = "#2ca6ff";

// A record without the key counts as enabled, so older or hand-written rows need not mention it.
bool enabled_of(const Json& rec) {
    const auto it = rec.find("enabled");
    return it == rec.end() ? true : truthy(*it);
}

// Stripping the ends makes a name of blanks equal to an empty one, which the normalizers below
// rely on when they supply a default name or drop the row.
std::string trimmed_text(const Json& rec, const char* key) {
    return trimmed(to_text(field_of(rec, key)));
}

// Empty/null/false/0 gives 4.0; otherwise a real limited to 1.0..30.0 (raises on bad text).
double pipe_width(const Json& value, const char* field) {
    // Tested before the limits apply, so a stored 0 becomes 4.0 and not the minimum, whereas 0.5
    // becomes 1.0 and 45 becomes 30.0.
    if (is_falsy(value)) return 4.0;
    return clamp_real(real_strict(value, field), 1.0, 30.0);
}

// Any other value is kept as text, without checking that it names a colour.
std::string pipe_color(const Json& value) {
    return is_falsy(value) ? std::string(kDefaultPipeColor) : to_text(value);
}

// The record entries of a list field (missing: none); null and other kinds raise.
Json record_entries(const Json& rec, const char* key) {
    Json out = Json::array();
    const auto it = rec.find(key);
    if (it == rec.end()) return out;
    // Entries that are not records are dropped silently and the rest keep their order, so one
    // stray entry does not invalidate the list.
    for (const auto& entry : required_list(*it, key))
        if (entry.is_object()) out.push_back(entry);
    return out;
}

}  // namespace

// These four prefixes are the same ones the normalizers below pass for rows that need an id;
// change both places together.
std::string new_calc_id() { return new_prefixed_id("CALC", 10); }
std::string new_macro_id() { return new_prefixed_id("MACRO", 10); }
std::string new_faceplate_id() { return new_prefixed_id("FP", 10); }
std::string new_connection_id() { return new_prefixed_id("LINK", 10); }

// Starting point for normalize_stage6_settings, which repeats 250 and 100 as its fallbacks for
// falsy values, while pipe_width repeats 4.0. A changed default has to be changed there too.
Json default_stage6_settings() {
    return Json{{"calculated_poll_ms", 250},
                {"macro_max_actions", 100},
                {"smart_pipe_default_width", 4.0},
                {"smart_pipe_default_color", kDefaultPipeColor}};
}

Json normalize_stage6_settings(const Json& row) {
    // Null is accepted and yields the plain defaults; a list, number or text raises.
    if (!row.is_null() && !row.is_object()) raise_not_record("stage6.settings");
    Json out = default_stage6_settings();
    // Stored values overwrite the defaults, and unknown keys are carried along. A stored null also
    // overwrites, which is why each known key is tested again below.
    if (row.is_object())
        for (const auto& [key, value] : row.items()) out[key] = value;
    const Json& poll = out["calculated_poll_ms"];
    // For example 20 becomes 50, 20000 becomes 10000, and 0 or null goes back to 250.
    out["calculated_poll_ms"] =
        is_falsy(poll) ? 250 : clamp_int(whole_strict(poll, "calculated_poll_ms"), 50, 10000);
    const Json& actions = out["macro_max_actions"];
    // The lower limit of 1 matters to MacroEngine, which casts this number to an unsigned size;
    // 5000 is cut to 1000.
    out["macro_max_actions"] =
        is_falsy(actions) ? 100 : clamp_int(whole_strict(actions, "macro_max_actions"), 1, 1000);
    out["smart_pipe_default_width"] =
        pipe_width(out["smart_pipe_default_width"], "smart_pipe_default_width");
    out["smart_pipe_default_color"] = pipe_color(out["smart_pipe_default_color"]);
    return out;
}

// Builds a fresh record, so keys not listed here are lost. The expression is only trimmed, not
// parsed, and a bad one passes through.
Json normalize_calculated_tag(const Json& row) {
    const Json rec = record_or_empty(row, "calculated_tags");
    const auto data_type = rec.find("data_type");
    Json out = Json::object();
    out["calc_id"] = id_or_new(field_of(rec, "calc_id"), "CALC");
    out["name"] = trimmed_text(rec, "name");
    out["expression"] = trimmed_text(rec, "expression");
    // Only the letter case is unified; the type is not compared with a list of known types.
    out["data_type"] = data_type == rec.end() ? std::string("REAL") : upper_text(*data_type);
    out["enabled"] = enabled_of(rec);
    out["description"] = to_text(field_of(rec, "description"));
    return out;
}

Json normalize_macro(const Json& row) {
    const Json rec = record_or_empty(row, "macros");
    const std::string name = trimmed_text(rec, "name");
    Json out = Json::object();
    out["macro_id"] = id_or_new(field_of(rec, "macro_id"), "MACRO");
    // Several macros may end up with this same fallback name, since they are told apart by id.
    out["name"] = name.empty() ? std::string("Macro") : name;
    out["description"] = to_text(field_of(rec, "description"));
    out["enabled"] = enabled_of(rec);
    out["condition"] = trimmed_text(rec, "condition");
    // MacroEngine numbers actions after this filtering: in a stored list of a record, a text and a
    // record, the last one is reported as action 2. The key is written even when the list is
    // empty.
    out["actions"] = record_entries(rec, "actions");
    return out;
}

Json normalize_faceplate(const Json& row) {
    const Json rec = record_or_empty(row, "faceplates");
    const std::string name = trimmed_text(rec, "name");
    const Json& revision = field_of(rec, "revision");
    Json parameters = Json::array();
    for (const auto& entry : record_entries(rec, "parameters")) {
        const std::string param = trimmed_text(entry, "name");
        // A parameter without a name could not be referenced, so it is dropped. Repeated names are
        // kept.
        if (param.empty()) continue;
        parameters.push_back(Json{{"name", param},
                                  {"default", to_text(field_of(entry, "default"))},
                                  {"description", to_text(field_of(entry, "description"))}});
    }
    Json out = Json::object();
    out["faceplate_id"] = id_or_new(field_of(rec, "faceplate_id"), "FP");
    out["name"] = name.empty() ? std::string("Faceplate") : name;
    out["description"] = to_text(field_of(rec, "description"));
    // A revision of -3 or 0 becomes 1 and 7 stays 7; there is no upper limit.
    out["revision"] =
        is_falsy(revision) ? 1 : std::max<std::int64_t>(whole_strict(revision, "revision"), 1);
    out["parameters"] = std::move(parameters);
    out["objects"] = record_entries(rec, "objects");
    return out;
}

Json normalize_smart_connection(const Json& row) {
    const Json rec = record_or_empty(row, "smart_connections");
    const auto stored_route = rec.find("route");
    std::string route = stored_route == rec.end() ? "orthogonal" : lower_text(*stored_route);
    // Matching ignores case because the text was lowered first, so "Direct" is kept as "direct"
    // and "curved" falls back to "orthogonal" without an error.
    if (route != "orthogonal" && route != "direct") route = "orthogonal";
    const auto arrow = rec.find("arrow");
    Json out = Json::object();
    out["connection_id"] = id_or_new(field_of(rec, "connection_id"), "LINK");
    out["screen"] = trimmed_text(rec, "screen");
    // The object ids are only trimmed; whether such objects exist on the screen is not checked
    // here.
    out["source_object_id"] = trimmed_text(rec, "source_object_id");
    out["target_object_id"] = trimmed_text(rec, "target_object_id");
    out["route"] = route;
    out["color"] = pipe_color(field_of(rec, "color"));
    out["width"] = pipe_width(field_of(rec, "width"), "width");
    // A missing arrow means none, the opposite of "enabled", whose absence means true.
    out["arrow"] = arrow == rec.end() ? false : truthy(*arrow);
    out["enabled"] = enabled_of(rec);
    return out;
}

// Here the name is what must be unique, not the id. Nothing is caught, so a row that raises fails
// the whole list.
Json normalize_calculated_tags(const Json& rows) {
    Json out = Json::array();
    std::set<std::string> names;
    for (const auto& row : list_or_empty(rows, "calculated_tags")) {
        Json tag = normalize_calculated_tag(row);
        const std::string name = tag["name"].get<std::string>();
        // The first row wins and case is ignored: after "Flow", a later "FLOW" is dropped.
        // Nameless rows are dropped before they reach the set.
        if (name.empty() || !names.insert(to_lower(name)).second) continue;
        out.push_back(std::move(tag));
    }
    return out;
}

// MacroEngine::get returns the first row with a matching id, so a second row sharing it could not
// be reached; hence uniqueness is on macro_id.
Json normalize_macros(const Json& rows) {
    return with_unique_ids(rows, "macros", "macro_id", "MACRO", normalize_macro);
}

Json normalize_faceplates(const Json& rows) {
    return with_unique_ids(rows, "faceplates", "faceplate_id", "FP", normalize_faceplate);
}

// The connection's own id is the key, not its end points, so the same two objects may be joined by
// more than one connection.
Json normalize_smart_connections(const Json& rows) {
    return with_unique_ids(rows, "smart_connections", "connection_id", "LINK",
                           normalize_smart_connection);
}

}  // namespace orva
