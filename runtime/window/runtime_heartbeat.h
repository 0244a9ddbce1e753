// The runtime heartbeat "runtime_heartbeat.json" in the runtime folder, rewritten atomically:
//   {"component": "runtime", "timestamp": ISO UTC, "pid": own pid, "project": loaded project
//    file (a package's extracted copy) or "", "screen": shown screen or "",
//    "comm_mode": "" | "embedded" | "service", "comm_connected": bool}
// Readers go by the file's modification time and `pid` (the supervisor, the start-up's test
// for another live runtime).
#pragma once
#include <string>

#include "core/base/json.h"

namespace orva {

struct RuntimeHeartbeat {
    std::string project;
    std::string screen;
    std::string comm_mode;
    bool comm_connected = false;
};

Json runtime_heartbeat_record(const RuntimeHeartbeat& beat);
// Raises IoError when the file cannot be written.
void write_runtime_heartbeat(const RuntimeHeartbeat& beat);
// Sets the existing file's times to now (the fallback when the write fails, so that its
// age stays fresh); false when there is no file or it cannot be touched.
bool touch_runtime_heartbeat();

// Another runtime is alive: the file exists, 0 <= age <= max_age_s by modification time,
// its JSON `pid` is > 0, not `own_pid`, and names a live process. Any failure: false.
bool runtime_heartbeat_is_recent_at(const std::string& path, double max_age_s, long long own_pid);

}  // namespace orva
