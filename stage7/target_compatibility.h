// Target compatibility: which drivers and features of a project document run on the
// publishing targets "windows", "android" and "universal". Windows-only and not yet
// verified findings block Android and universal; Windows is never blocked.
//
// Report "ORVA-TARGET-COMPATIBILITY-V1":
//   {schema, items: [item...], counts: {status: n} (keys sorted), android_blockers: [item...],
//    android_limited: [item...]} plus {target, can_publish} from validate_publish_target.
// Item: {feature, status, reason, alternative}.
#pragma once
#include <string>
#include <vector>

#include "core/base/json.h"

namespace orva {

inline constexpr const char* COMPATIBILITY_SCHEMA = "ORVA-TARGET-COMPATIBILITY-V1";
inline constexpr const char* WINDOWS_ANDROID = "WINDOWS+ANDROID";
inline constexpr const char* WINDOWS_ONLY = "WINDOWS_ONLY";
inline constexpr const char* LIMITED_ANDROID = "LIMITED_ANDROID";
inline constexpr const char* UNVERIFIED_ANDROID = "UNVERIFIED_ANDROID";

// One finding (immutable once made).
struct CompatibilityItem {
    std::string feature;
    std::string status;
    std::string reason;
    std::string alternative;

    Json to_dict() const;
};

// Driver names in sorted order: every non-blank text under "driver", "driver_id",
// "driver_type", "protocol" or "kind" at any depth, trimmed, lower-cased, with "-" and
// blanks turned into "_".
std::vector<std::string> collect_driver_names(const Json& document);

// The report without target and can_publish.
Json analyze_target_compatibility(const Json& document);

// The full report. The target is trimmed and lower-cased; anything but "windows",
// "android" or "universal" raises ValueError "Target debe ser windows, android o universal".
Json validate_publish_target(const Json& document, const std::string& target);

// The trimmed, lower-cased target, or ValueError as above.
std::string normalize_publish_target(const std::string& target);

}  // namespace orva
