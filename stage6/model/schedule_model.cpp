// Scheduler part of the project's "stage6" block:
//
//   scheduler_settings: {enabled, tick_ms (100..5000), ...further keys kept}
//   schedules:          [{schedule_id, name, enabled, mode (MODES), time ("HH:MM"),
//                         weekdays ([0..6], 0 = Monday), interval_seconds (1..31536000),
//                         actions: [action]}]
//   function_keys:      [{function_key_id, enabled, key ("F1".."F12"),
//                         context ("GLOBAL" | "SCREEN"), screen, press_actions: [action],
//                         release_actions: [action], roles: [role id], description}]
//
// Action lists keep the records whose upper-cased type is an action type other than
// "MOMENTARY_BIT" (which only means something on a screen object).
#include "stage6/model/schedule_model.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "core/action_specs.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/ids.h"
#include "core/record_rules.h"

namespace orva {

namespace {

// Compares with case, so callers pass text that is already upper-cased.
template <std::size_t N>
bool one_of(const std::string& text, const std::array<const char*, N>& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const char* word) { return text == word; });
}

// A record without the key counts as enabled, so a row is switched off only by a stored value that
// truthy() rejects.
bool enabled_of(const Json& rec) {
    const auto it = rec.find("enabled");
    return it == rec.end() ? true : truthy(*it);
}

std::string trimmed_text(const Json& rec, const char* key) {
    return trimmed(to_text(field_of(rec, key)));
}

// Upper-cased enumeration value; empty, missing or unknown give the fallback.
template <std::size_t N>
std::string choice(const std::string& text, const std::array<const char*, N>& words,
                   const char* fallback) {
    return one_of(text, words) ? text : std::string(fallback);
}

// Empty/null/false/0 gives the default; otherwise a whole number limited to lo..hi, and the
// default when it cannot be converted.
std::int64_t bounded_whole(const Json& value, std::int64_t fallback, std::int64_t lo,
                           std::int64_t hi) {
    // Tested before the clamp, so 0 means the default and not the lower limit: tick_ms 0 becomes
    // 500, while 20 is raised to 100 and 9000 is cut to 5000.
    if (is_falsy(value)) return fallback;
    try {
        return clamp_int(whole_strict(value), lo, hi);
    } catch (const ValueError&) {
        return fallback;
    }
}

// Two kinds of bad input are told apart here: a wrong shape (a field that is no list, an entry
// that is no record) raises, while a record with an unusable type is left out, so the result may
// be shorter than the stored list.
Json action_list(const Json& rec, const char* key) {
    Json out = Json::array();
    const Json& stored = field_of(rec, key);
    if (stored.is_null()) return out;
    if (!stored.is_array()) raise_not_list(key);
    for (const auto& entry : stored) {
        if (entry.is_null()) continue;  // an empty record, which has no type
        if (!entry.is_object()) raise_not_record(key);
        const std::string type = upper_text(field_of(entry, "type"));
        if (type == "MOMENTARY_BIT" || !find_action_spec(type)) continue;
        // The whole record is copied and only its type rewritten, so the action's other parameters
        // are kept and the stored row stays as it was.
        Json action = entry;
        action["type"] = type;
        out.push_back(std::move(action));
    }
    return out;
}

// The text must be exactly five characters, which also makes the indexing below valid. "7:30"
// fails on its length and "24:00" on its hour; normalize_schedule then puts "08:00" in their
// place.
bool valid_time(const std::string& text) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.size() != 5 || text[2] != ':') return false;
    if (!digit(text[0]) || !digit(text[1]) || !digit(text[3]) || !digit(text[4])) return false;
    const int hour = (text[0] - '0') * 10 + (text[1] - '0');
    const int minute = (text[3] - '0') * 10 + (text[4] - '0');
    return hour <= 23 && minute <= 59;
}

// A missing key and an empty choice differ: without the key the schedule gets Monday to Friday,
// while null or an empty list means no day at all.
Json weekdays_of(const Json& rec) {
    const auto it = rec.find("weekdays");
    if (it == rec.end()) return Json{0, 1, 2, 3, 4};
    if (it->is_null()) return Json::array();
    if (!it->is_array()) raise_not_list("weekdays");
    // The set both sorts and removes repeats: [6, 2, 2, 9] comes out as [2, 6], the 9 being out of
    // range.
    std::set<std::int64_t> days;
    for (const auto& entry : *it) {
        // -1 lies outside 0..6, so an entry that falls back to it is dropped by the range test and
        // never taken for Monday.
        const std::int64_t day = safe_int(entry, -1);
        if (day >= 0 && day <= 6) days.insert(day);
    }
    return Json(std::vector<std::int64_t>(days.begin(), days.end()));
}

Json roles_of(const Json& rec) {
    Json out = Json::array();
    const Json& stored = field_of(rec, "roles");
    if (is_falsy(stored)) return out;
    // A single text or a number is not a role list: refusing it keeps the key from opening
    // to every user.
    if (!stored.is_array()) raise_not_list("roles");
    std::set<std::string> seen;
    for (const auto& entry : stored) {
        std::string role = trimmed(to_text(entry));
        // The first appearance of a role wins and the stored order is kept. Case counts: "op", "
        // op " and "OP" give "op" and "OP".
        if (role.empty() || !seen.insert(role).second) continue;
        out.push_back(std::move(role));
    }
    return out;
}

}  // namespace

// The prefixes of these two functions are repeated as literals in the normalisers below; change
// them together, or generated ids will differ in form.
std::string new_schedule_id() { return new_prefixed_id("SCH", 10); }
std::string new_function_key_id() { return new_prefixed_id("FKEY", 10); }

// The 500 is written again as the fallback in normalize_scheduler_settings, so both have to change
// together.
Json default_scheduler_settings() { return Json{{"enabled", false}, {"tick_ms", 500}}; }

Json normalize_scheduler_settings(const Json& raw) {
    if (!raw.is_null() && !raw.is_object()) raise_not_record("scheduler_settings");
    Json out = default_scheduler_settings();
    if (raw.is_object())
        for (const auto& [key, value] : raw.items()) out[key] = value;
    // The two known keys are normalised after the stored entries are laid over the defaults,
    // because a stored value may have replaced a good default with null or text.
    out["enabled"] = truthy(out["enabled"]);
    out["tick_ms"] = bounded_whole(out["tick_ms"], 500, 100, 5000);
    return out;
}

// The result is built from nothing, so keys not named here are dropped, unlike in the scheduler
// settings. An empty record gives an enabled DAILY schedule at "08:00", Monday to Friday, with
// interval 60 and no actions.
Json normalize_schedule(const Json& raw) {
    const Json rec = record_or_empty(raw, "schedules");
    const std::string name = trimmed_text(rec, "name");
    const std::string time = trimmed_text(rec, "time");
    Json out = Json::object();
    out["schedule_id"] = trimmed_id_or_new(field_of(rec, "schedule_id"), "SCH");
    out["name"] = name.empty() ? std::string("Evento programado") : name;
    out["enabled"] = enabled_of(rec);
    out["mode"] = choice(upper_text(field_of(rec, "mode")), MODES, "DAILY");
    out["time"] = valid_time(time) ? time : std::string("08:00");
    out["weekdays"] = weekdays_of(rec);
    out["interval_seconds"] = bounded_whole(field_of(rec, "interval_seconds"), 60, 1, 31536000);
    out["actions"] = action_list(rec, "actions");
    return out;
}

Json normalize_schedules(const Json& rows) {
    return with_unique_ids(rows, "schedules", "schedule_id", "SCH", normalize_schedule);
}

Json normalize_function_key(const Json& raw) {
    const Json rec = record_or_empty(raw, "function_keys");
    const std::string context = choice(upper_text(field_of(rec, "context")), CONTEXTS, "GLOBAL");
    Json out = Json::object();
    out["function_key_id"] = trimmed_id_or_new(field_of(rec, "function_key_id"), "FKEY");
    out["enabled"] = enabled_of(rec);
    out["key"] = choice(trimmed(upper_text(field_of(rec, "key"))), FUNCTION_KEYS, "F1");
    out["context"] = context;
    // A global definition loses its stored screen. As an unknown context becomes "GLOBAL", a row
    // with context "PANEL" and screen "Main" ends up global with an empty screen.
    out["screen"] = context == "GLOBAL" ? std::string() : trimmed_text(rec, "screen");
    out["press_actions"] = action_list(rec, "press_actions");
    out["release_actions"] = action_list(rec, "release_actions");
    out["roles"] = roles_of(rec);
    out["description"] = trimmed_text(rec, "description");
    return out;
}

Json normalize_function_keys(const Json& rows) {
    return with_unique_ids(rows, "function_keys", "function_key_id", "FKEY",
                           normalize_function_key);
}

// Normalises the whole list on each call, so raw rows may be passed, but one malformed row raises
// even when another row would have matched.
Json resolve_function_key(const Json& rows, const Json& key, const Json& screen) {
    const std::string wanted = upper_text(key);
    const std::string on_screen = to_text(screen);
    const Json definitions = normalize_function_keys(rows);
    // The screen pass runs to its end before the global one, so a screen definition wins wherever
    // it stands in the list. Within a pass the first match wins, and a disabled screen row does
    // not hold back the global one. Roles are not looked at; they travel in the returned copy.
    for (const auto& row : definitions)
        if (row["enabled"].get<bool>() && row["key"] == wanted && row["context"] == "SCREEN" &&
            row["screen"] == on_screen)
            return row;
    for (const auto& row : definitions)
        if (row["enabled"].get<bool>() && row["key"] == wanted && row["context"] == "GLOBAL")
            return row;
    return nullptr;
}

}  // namespace orva
