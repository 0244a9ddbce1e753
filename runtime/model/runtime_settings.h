// The project's "runtime" block: its 36 defaults and the normaliser that every reader
// runs before use (runtime window, simulator, settings dialog, project document,
// deployment builder).
#pragma once
#include <string>
#include <vector>

#include "core/base/json.h"

namespace orva {

// The 36 defaults in their stored order. Built at start-up: do not read it from another
// file's static initialiser.
extern const Json DEFAULT_RUNTIME_SETTINGS;

// A new record: the defaults overlaid with `value` (a key/value map; anything else counts
// as empty), further keys kept after the 36 in their given order, the start screen fixed
// against `screens` (when non-empty), then the converted and limited keys. Raises
// ValueError naming the key for a whole-number key that holds no whole number.
Json normalize_runtime_settings(const Json& value, const std::vector<std::string>& screens = {});

// The settings' "comm_mode" trimmed and lower-cased ("service" when missing or not text):
// the one rule of the runtime and the supervisor.
std::string comm_mode_of(const Json& settings);

}  // namespace orva
