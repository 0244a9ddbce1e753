// The real runtime program on a package, for the studio's publish tests (kept apart from the
// studio test environment, which has its own wait helper).
#pragma once
#include <QString>

#include <string>

#include "core/base/json.h"

namespace orva::test {

struct RuntimeRun {
    bool beat_on_start_screen = false;  // a heartbeat of the process named `start_screen`
    Json active_state;                  // active_program.json afterwards (null when missing)
    std::string log;                    // the runtime's log
};

// Runs ORVA_HMI_Runtime "--package P --windowed --embedded" on a data root of its own until
// its heartbeat names `start_screen` (or a generous bound passes), then ends it by pid.
RuntimeRun run_runtime_on_package(const QString& package, const std::string& start_screen);

}  // namespace orva::test
