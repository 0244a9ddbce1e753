// Alarm definitions and the alarm viewer configuration: the tables, the normalisers every
// reader runs before use, the alarm id, and the name and colour of an alarm's run-time state.
// Bad content never raises: each bad value takes its default; only a row that is not a
// key/value record (nor null) raises TypeError.
#pragma once
#include <array>
#include <string>
#include <string_view>

#include "core/base/json.h"

namespace orva {

struct AlarmChoice {
    const char* key;
    const char* label;
};

// Urgency order, most urgent first.
inline constexpr std::array<const char*, 4> PRIORITIES{"CRITICAL", "HIGH", "MEDIUM", "LOW"};

inline constexpr std::array<AlarmChoice, 9> CONDITIONS{{
    {"BIT_ON", "Bit = ON"},
    {"BIT_OFF", "Bit = OFF"},
    {"HIGH", "Valor > límite"},
    {"HIGH_HIGH", "Valor > límite alto-alto"},
    {"LOW", "Valor < límite"},
    {"LOW_LOW", "Valor < límite bajo-bajo"},
    {"EQUAL", "Valor = setpoint"},
    {"NOT_EQUAL", "Valor ≠ setpoint"},
    {"QUALITY_BAD", "Quality no GOOD"},
}};

inline constexpr std::array<AlarmChoice, 3> ALARM_VIEWER_MODES{{
    {"CURRENT", "Alarmas actuales"},
    {"HISTORY", "Histórico de alarmas"},
    {"ALL", "Actuales + histórico"},
}};

inline constexpr std::array<AlarmChoice, 2> ALARM_VIEWER_ACK_METHODS{{
    {"single_click", "Un clic"},
    {"double_click", "Doble clic"},
}};

// The viewer's column identifiers in their fixed display order, and the default seven.
inline constexpr std::array<const char*, 9> ALARM_VIEWER_COLUMNS{
    "time", "priority", "state", "ack", "tag", "value", "message", "name", "id"};
inline constexpr std::array<const char*, 7> DEFAULT_ALARM_VIEWER_COLUMNS{
    "time", "priority", "state", "ack", "tag", "value", "message"};

// Most actions looked at in one stored action list.
inline constexpr std::size_t MAX_ALARM_ACTIONS = 64;

// Sort rank of a priority: "CRITICAL" 0, "HIGH" 1, "MEDIUM" 2, "LOW" 3, anything else 9.
int alarm_priority_rank(std::string_view priority);

std::string new_alarm_id();  // "ALM_" + 10 hex digits

// The 24 fields of a definition in order; every other stored key is dropped (a stored
// `description` moves to `info` when `info` is absent). Null gives every default.
Json normalize_alarm(const Json& row = nullptr);

// The 22 keys of a viewer configuration with their defaults.
const Json& default_alarm_viewer_config();
// The same record by its table name; from other static initialisers call the function.
inline const Json& DEFAULT_ALARM_VIEWER_CONFIG = default_alarm_viewer_config();
// The defaults with the stored entries laid over them (further keys kept), the 22 keys
// normalised. Null gives the defaults.
Json normalize_alarm_viewer_config(const Json& raw = nullptr);

// The state's name from its truth fields condition_active, active, returned and acked:
// "ACTIVE_ACK"/"ACTIVE_UNACK", "RETURNED_ACK"/"RETURNED_UNACK" or "NORMAL" (also for
// null or a non-record).
std::string alarm_state_name(const Json& state);
// The normalised definition's colour for the state's name.
std::string alarm_state_color(const Json& definition, const Json& state);

// Alarm colour rule: the text, trimmed, when it starts with "#" and has 4, 7 or 9
// characters (the rest is not checked); otherwise the fallback.
std::string alarm_safe_color(const Json& value, const std::string& fallback);
// Of the first MAX_ALARM_ACTIONS entries, copies of the records with a non-empty `type`;
// anything that is not a list gives an empty list.
Json normalize_alarm_actions(const Json& actions);

}  // namespace orva
