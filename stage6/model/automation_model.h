// Automation records of a project: calculated tags, macros, faceplates, smart connections
// and their settings, with the normalisers that every reader runs before use.
#pragma once
#include <string>

#include "core/base/json.h"

namespace orva {

std::string new_calc_id();        // "CALC_" + 10 hex digits
std::string new_macro_id();       // "MACRO_" + 10 hex digits
std::string new_faceplate_id();   // "FP_" + 10 hex digits
std::string new_connection_id();  // "LINK_" + 10 hex digits

// {calculated_poll_ms, macro_max_actions, smart_pipe_default_width, smart_pipe_default_color}
Json default_stage6_settings();
// The defaults with the stored entries laid over them (further keys kept), the four keys
// normalised. Raises ValueError on non-numeric text, TypeError on a non-record.
Json normalize_stage6_settings(const Json& row);

// One record each (null counts as an empty record; other non-records raise TypeError).
Json normalize_calculated_tag(const Json& row);
Json normalize_macro(const Json& row);
Json normalize_faceplate(const Json& row);
Json normalize_smart_connection(const Json& row);

// Lists (null: empty). Calculated tags drop rows with an empty name or a name seen earlier
// (ignoring case); the others keep every row and give a repeated id a fresh one.
Json normalize_calculated_tags(const Json& rows);
Json normalize_macros(const Json& rows);
Json normalize_faceplates(const Json& rows);
Json normalize_smart_connections(const Json& rows);

}  // namespace orva
