/*
 * Turns stored alarm rows and viewer settings into complete records with every known field filled
 * and held in range. The file-local helpers each apply one rule for text, flags, numbers, colours
 * or word lists, and the two normalisers run stored values through them key by key. The state
 * functions build on that: the colour lookup normalises the definition, asks for the state name
 * and picks the matching colour field. Apart from the default viewer record, built once, calls
 * share no state.
 */
#include "stage4/model/alarm_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/base/coerce.h"
#include "core/base/ids.h"
#include "core/record_rules.h"

namespace orva {

namespace {

constexpr const char* kColorActive = "#D94B4B";
constexpr const char* kColorReturned = "#4B8BD9";
constexpr const char* kColorAcked = "#3E9B62";
constexpr const char* kColorNormal = "#7A8791";
constexpr const char* kColorUnacked = "#E3A12F";

// "Converted to text": empty values (empty text, null, false, 0, empty list or map) give
// the fallback, everything else its text form.
std::string text_or(const Json& value, const std::string& fallback = {}) {
    return is_falsy(value) ? fallback : to_text(value);
}

// Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): "#ñññ" is 7 bytes
// but counts as 4.
std::size_t code_points(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool color_shape(const std::string& text) {
    if (text.empty() || text.front() != '#') return false;
    const std::size_t n = code_points(text);
    return n == 4 || n == 7 || n == 9;
}

// The comparison is exact, so callers fold the word to the table's case first.
template <std::size_t N>
bool has_key(const std::array<AlarmChoice, N>& table, const std::string& key) {
    return std::any_of(table.begin(), table.end(),
                       [&](const AlarmChoice& c) { return key == c.key; });
}

// A stored boolean by its truth value; the default when the key is missing.
bool flag(const Json& row, const char* key, bool fallback) {
    const auto it = row.find(key);
    return it == row.end() ? fallback : truthy(*it);
}

// The entries of `wanted` (mapped by `fold`) found among `table`, in table order.
template <std::size_t N, typename Fold>
Json pick_in_order(const Json& stored, const std::array<const char*, N>& table, Fold fold) {
    Json out = Json::array();
    if (!stored.is_array()) return out;
    // Marking by table position collapses duplicates, drops unknown words and ignores the stored
    // order: ["low", "CRITICAL", "low"] folded to upper case against PRIORITIES gives ["CRITICAL",
    // "LOW"].
    std::array<bool, N> present{};
    for (const Json& entry : stored) {
        const std::string word = fold(entry);
        for (std::size_t i = 0; i < N; ++i)
            if (word == table[i]) present[i] = true;
    }
    for (std::size_t i = 0; i < N; ++i)
        if (present[i]) out.push_back(table[i]);
    return out;
}

// Viewer rule for a real: empty or 0 give the default, else the real (default when it does
// not read as one) held within [lo, hi].
double viewer_real(const Json& value, double fallback, double lo, double hi) {
    // Zero counts as not set, so it gives the default and not lo: a history_hours of 0 becomes
    // 24.0, while 0.01 is held at 0.1.
    if (is_falsy(value)) return fallback;
    return clamp_real(safe_float(value, fallback), lo, hi);
}

// Viewer rule for a whole number: empty or 0 give the default, else the whole number
// (reals truncated; default when it does not read as one) held within [lo, hi]. A real
// beyond the whole-number range is held like any other.
std::int64_t viewer_whole(const Json& value, std::int64_t fallback, std::int64_t lo,
                          std::int64_t hi) {
    if (is_falsy(value)) return fallback;
    if (value.is_number_float() && std::isfinite(value.get<double>())) {
        // The real is held before the cast because converting a double outside the int64 range is
        // undefined. With bounds 18 and 80, 30.9 gives 30 and 1e300 gives 80.
        const double held = clamp_real(std::trunc(value.get<double>()), static_cast<double>(lo),
                                       static_cast<double>(hi));
        return static_cast<std::int64_t>(held);
    }
    return clamp_int(safe_int(value, fallback), lo, hi);
}

// Unlike alarm_safe_color this does not trim, so a colour with a leading space gives the fallback.
std::string viewer_color(const Json& value, const char* fallback) {
    if (is_falsy(value)) return fallback;
    std::string text = to_text(value);
    return color_shape(text) ? text : fallback;
}

// Must hold each key that normalize_alarm_viewer_config reads through operator[], which would
// otherwise insert a null for it.
Json build_default_viewer_config() {
    Json out = Json::object();
    out["mode"] = "CURRENT";
    out["group"] = "";
    out["priorities"] = Json(PRIORITIES);
    out["show_active"] = true;
    out["show_returned"] = true;
    out["show_acked"] = true;
    out["show_unacked"] = true;
    out["history_hours"] = 24.0;
    out["max_rows"] = 50;
    out["sort_desc"] = true;
    out["show_headers"] = true;
    out["show_summary"] = true;
    out["show_ack_selected"] = true;
    out["show_ack_all"] = true;
    out["ack_method"] = "double_click";
    out["columns"] = Json(DEFAULT_ALARM_VIEWER_COLUMNS);
    out["font_size"] = 9.0;
    out["row_height"] = 24;
    out["color_active"] = kColorActive;
    out["color_returned"] = kColorReturned;
    out["color_acked"] = kColorAcked;
    out["color_unacked"] = kColorUnacked;
    return out;
}

// Keys turned into real booleans by the viewer normaliser. A new flag belongs here as well as in
// the defaults, or its stored value stays unconverted.
constexpr const char* kViewerFlags[] = {
    "show_active", "show_returned", "show_acked",        "show_unacked", "sort_desc",
    "show_headers", "show_summary", "show_ack_selected", "show_ack_all"};

}  // namespace

int alarm_priority_rank(std::string_view priority) {
    for (std::size_t i = 0; i < PRIORITIES.size(); ++i)
        if (priority == PRIORITIES[i]) return static_cast<int>(i);
    // The value 9 doubles as the mark for an unknown word, which normalize_alarm tests for, so the
    // table must stay shorter than that.
    return 9;
}

std::string new_alarm_id() { return new_prefixed_id("ALM", 10); }

std::string alarm_safe_color(const Json& value, const std::string& fallback) {
    std::string text = trimmed(to_text(value));
    return color_shape(text) ? text : fallback;
}

Json normalize_alarm_actions(const Json& actions) {
    Json out = Json::array();
    if (!actions.is_array()) return out;
    // The cap counts entries looked at, not entries kept: a valid action at index 64 is dropped
    // even when earlier ones were rejected.
    const std::size_t n = std::min(actions.size(), MAX_ALARM_ACTIONS);
    for (std::size_t i = 0; i < n; ++i) {
        const Json& entry = actions[i];
        if (entry.is_object() && truthy(field_of(entry, "type"))) out.push_back(entry);
    }
    return out;
}

// Builds a new record under fixed keys, which is how unknown ones drop out. A row without an id
// gets a fresh one on each call, so a caller must keep the result if the id is to stay the same.
Json normalize_alarm(const Json& row_in) {
    const Json row = record_or_empty(row_in, "alarms");
    const auto get = [&](const char* key) -> const Json& { return field_of(row, key); };

    std::string condition = upper_text(get("condition"));
    if (!has_key(CONDITIONS, condition)) condition = "BIT_ON";
    std::string priority = upper_text(get("priority"));
    if (alarm_priority_rank(priority) == 9) priority = "MEDIUM";

    std::string id = trimmed(text_or(get("alarm_id")));
    if (id.empty()) id = new_alarm_id();
    std::string group = trimmed(text_or(get("group")));
    if (group.empty()) group = "General";

    Json out = Json::object();
    out["alarm_id"] = id;
    out["name"] = text_or(get("name"), "Alarma");
    out["group"] = group;
    out["area"] = trimmed(text_or(get("area")));
    out["tag"] = trimmed(text_or(get("tag")));
    out["condition"] = condition;
    out["threshold"] = safe_float(get("threshold"), 1.0);
    // Negative values are raised to zero, so -2.5 gives 0.0; delay_ms below follows the same rule.
    out["deadband"] = std::max(0.0, safe_float(get("deadband"), 0.0));
    out["priority"] = priority;
    out["message"] = text_or(get("message"));
    // The key's presence decides, not its content: an empty stored info still wins over a filled
    // description.
    out["info"] = text_or(row.contains("info") ? get("info") : get("description"));
    out["delay_ms"] = std::max<std::int64_t>(0, safe_int(get("delay_ms"), 0));
    out["ack_required"] = flag(row, "ack_required", true);
    out["latching"] = flag(row, "latching", false);
    out["enabled"] = flag(row, "enabled", true);
    out["store_local_history"] = flag(row, "store_local_history", true);
    out["color_active"] = alarm_safe_color(get("color_active"), kColorActive);
    out["color_returned"] = alarm_safe_color(get("color_returned"), kColorReturned);
    out["color_acked"] = alarm_safe_color(get("color_acked"), kColorAcked);
    out["color_normal"] = alarm_safe_color(get("color_normal"), kColorNormal);
    out["actions_active"] = normalize_alarm_actions(get("actions_active"));
    out["actions_inactive"] = normalize_alarm_actions(get("actions_inactive"));
    out["actions_ack"] = normalize_alarm_actions(get("actions_ack"));
    out["actions_normal"] = normalize_alarm_actions(get("actions_normal"));
    return out;
}

const Json& default_alarm_viewer_config() {
    // Built on the first call, which C++ makes thread-safe, and never deleted, so the reference
    // stays valid even while other statics are being destroyed at exit.
    static const Json* defaults = new Json(build_default_viewer_config());
    return *defaults;
}

Json normalize_alarm_viewer_config(const Json& raw) {
    const Json stored = record_or_empty(raw, "alarm_viewer");
    Json out = default_alarm_viewer_config();
    // Stored values replace the defaults raw, whatever their type, and the steps below then repair
    // each known key. Missing keys keep their default and pass through those steps unchanged.
    for (const auto& [key, value] : stored.items()) out[key] = value;

    std::string mode = is_falsy(out["mode"]) ? std::string("CURRENT") : upper_text(out["mode"]);
    if (!has_key(ALARM_VIEWER_MODES, mode)) mode = "CURRENT";
    out["mode"] = mode;
    out["group"] = trimmed(text_or(out["group"]));

    Json priorities = pick_in_order(out["priorities"], PRIORITIES,
                                    [](const Json& e) { return upper_text(e); });
    // A list with no known priority falls back to all four, so the result is never empty; columns
    // fall back to the default seven in the same way.
    out["priorities"] = priorities.empty() ? Json(PRIORITIES) : std::move(priorities);

    for (const char* key : kViewerFlags) out[key] = truthy(out[key]);

    out["history_hours"] = viewer_real(out["history_hours"], 24.0, 0.1, 87600.0);
    out["max_rows"] = viewer_whole(out["max_rows"], 50, 1, 5000);

    std::string ack =
        is_falsy(out["ack_method"]) ? std::string("double_click") : lower_text(out["ack_method"]);
    if (!has_key(ALARM_VIEWER_ACK_METHODS, ack)) ack = "double_click";
    out["ack_method"] = ack;

    Json columns = pick_in_order(out["columns"], ALARM_VIEWER_COLUMNS,
                                 [](const Json& e) { return lower_text(e); });
    out["columns"] = columns.empty() ? Json(DEFAULT_ALARM_VIEWER_COLUMNS) : std::move(columns);

    out["font_size"] = viewer_real(out["font_size"], 9.0, 6.0, 32.0);
    out["row_height"] = viewer_whole(out["row_height"], 24, 18, 80);

    out["color_active"] = viewer_color(out["color_active"], kColorActive);
    out["color_returned"] = viewer_color(out["color_returned"], kColorReturned);
    out["color_acked"] = viewer_color(out["color_acked"], kColorAcked);
    out["color_unacked"] = viewer_color(out["color_unacked"], kColorUnacked);
    return out;
}

// The order of the tests matters: condition_active wins over returned, and returned counts only
// together with active. With active and returned set but not acked the name is "RETURNED_UNACK";
// active alone gives "NORMAL".
std::string alarm_state_name(const Json& state) {
    if (!state.is_object()) return "NORMAL";
    const auto on = [&](const char* key) { return truthy(field_of(state, key)); };
    if (on("condition_active")) return on("acked") ? "ACTIVE_ACK" : "ACTIVE_UNACK";
    if (on("active") && on("returned")) return on("acked") ? "RETURNED_ACK" : "RETURNED_UNACK";
    return "NORMAL";
}

std::string alarm_state_color(const Json& definition, const Json& state) {
    // Normalising first guarantees that each colour field exists as text, which the unchecked read
    // at the end relies on.
    const Json alarm = normalize_alarm(definition);
    const std::string name = alarm_state_name(state);
    const char* key = "color_normal";
    // The acknowledged colour applies only while the condition is active; a returned alarm uses
    // color_returned whether acknowledged or not.
    if (name == "ACTIVE_UNACK") key = "color_active";
    else if (name == "ACTIVE_ACK") key = "color_acked";
    else if (name == "RETURNED_UNACK" || name == "RETURNED_ACK") key = "color_returned";
    return alarm[key].get<std::string>();
}

}  // namespace orva
