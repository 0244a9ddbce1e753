// The installed functional gate: on the machine where the runtime is installed it checks
// that the runtime's components are present and exercises ZIP reading, CSV writing, the
// data-services database, an HTTP connector against a loopback peer, a MySQL connector that
// cannot connect and must queue, Excel automation and the runtime window's navigation,
// popups and kiosk presentation, in a temporary folder "orva_runtime_gate_*" removed at the
// end. Every check raises (never an assert: release builds keep them); only the Excel step
// turns its failure into "SKIPPED:<kind>".
//
// Result line (one line on `out`, only when every check passed): a JSON object with sorted
// keys, ", " and ": " as separators, non-ASCII characters as themselves:
//   alarm_events 10000, elapsed_seconds (3 decimals, below 60), excel_com "PASS" or
//   "SKIPPED:<kind>", historian_samples 10000, http_loopback "PASS", kiosk "PASS",
//   logger_rows 10000, modules 12, mount_cycles 100, mysql_offline_queue "PASS",
//   navigation_cycles 1000, popup "PASS", status "PASS", tags 60.
// alarm_events and tags are fixed figures: nothing counts them.
#pragma once
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/base/json.h"

namespace orva {

class ExcelAutomation;

// The components that must be registered (core/base/component_registry.h) before
// anything runs: runtime window, installed-program store, maintenance gate, supervisor,
// state cache, service link client, S7 and Modbus drivers, the stage 4 to 7 engines.
extern const std::vector<std::string> FUNCTIONAL_GATE_MODULES;

// Replaceable parts for tests; the defaults are what the installed gate uses.
struct FunctionalGateSeams {
    int http_status = 200;               // the loopback peer's answer to a POST
    // Fields laid over the MySQL connector record (host, port, database, username, password).
    Json mysql_target = Json::object();
    ExcelAutomation* excel = nullptr;    // null: default_excel_automation()
};

// 0 after printing the result line on `out`; a failed check raises (nothing printed).
// Sets QT_QPA_PLATFORM to "offscreen" when unset and uses the running Qt application or
// makes one. Elapsed time is read from the process clock's monotonic reading.
int run_functional_gate(std::ostream& out, const FunctionalGateSeams& seams = {});

// The check that failed: its message names the step.
class FunctionalGateFailure : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace orva
