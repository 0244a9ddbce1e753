// Export profiles: one configured CSV or Excel log of the project (what, when, where, how),
// with its defaults, the normaliser every reader applies and the validation messages.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "core/base/json.h"

namespace orva {

struct ProjectData;

// The sources valid for files; the direct event sources are delivered one event at a time.
inline constexpr std::array<const char*, 8> FILE_SOURCES{
    "TAG_SAMPLES", "TAG_CHANGES", "ALARM_EVENTS", "AUDIT_EVENTS",
    "CURRENT_TAGS", "HISTORIAN", "ALARM_HISTORY", "AUDIT_TRAIL_LOCAL"};
inline constexpr std::array<const char*, 3> DIRECT_EVENT_SOURCES{
    "TAG_CHANGES", "ALARM_EVENTS", "AUDIT_EVENTS"};

bool is_file_source(const std::string& source);
bool is_direct_event_source(const std::string& source);

// The 26 defaults with a fresh "EXP" id.
Json default_export_profile(const std::string& name = "Nueva exportación");

// The defaults, the stored record laid over them (other keys survive), then every known key
// coerced. A non-record counts as an empty one; it never fails.
Json normalize_export_profile(const Json& record = nullptr);

// The Spanish validation messages of the normalised profile, in rule order (empty = valid).
// `known_tags` empty means "not given"; `project` null skips the historian rule.
std::vector<std::string> export_profile_errors(const Json& profile,
                                               const std::vector<std::string>& known_tags = {},
                                               const ProjectData* project = nullptr);

}  // namespace orva
