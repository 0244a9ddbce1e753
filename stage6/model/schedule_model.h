// Schedules, scheduler settings and function-key definitions: records, ids, normalisers and
// the rule that picks the function-key definition for a screen.
#pragma once
#include <array>
#include <string>

#include "core/base/json.h"

namespace orva {

inline constexpr std::array<const char*, 4> MODES{"STARTUP", "DAILY", "WEEKLY", "INTERVAL"};
inline constexpr std::array<const char*, 12> FUNCTION_KEYS{
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
inline constexpr std::array<const char*, 2> CONTEXTS{"GLOBAL", "SCREEN"};

std::string new_schedule_id();      // "SCH_" + 10 hex digits
std::string new_function_key_id();  // "FKEY_" + 10 hex digits

// {enabled: false, tick_ms: 500}
Json default_scheduler_settings();
// The defaults with the stored entries laid over them (further keys kept); bad numbers take
// their default. Raises TypeError on a non-record.
Json normalize_scheduler_settings(const Json& raw = nullptr);

// {schedule_id, name, enabled, mode, time, weekdays, interval_seconds, actions}. Bad fields
// take their fallback; raises TypeError on a non-record row, an action entry that is neither
// a record nor null, and `weekdays` that is neither a list nor null.
Json normalize_schedule(const Json& raw = nullptr);
// Each schedule in order; an id used earlier in the list is renewed.
Json normalize_schedules(const Json& rows = nullptr);

// {function_key_id, enabled, key, context, screen, press_actions, release_actions, roles,
//  description}. Raises TypeError like normalize_schedule.
Json normalize_function_key(const Json& raw = nullptr);
Json normalize_function_keys(const Json& rows = nullptr);

// The enabled definition of `key` for `screen` (context "SCREEN"), else the enabled global
// one, as a copy; null when neither exists.
Json resolve_function_key(const Json& rows, const Json& key, const Json& screen = "");

}  // namespace orva
