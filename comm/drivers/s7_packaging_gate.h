// The S7 packaging gate of an installed runtime. `run_bounded` starts the program again as
// a worker ("--qa-s7-packaging-worker"), waits for it a bounded time and passes its one
// line and exit code on; `run_probe`, in that worker, starts a Snap7 server on 127.0.0.1,
// and through the "SIEMENS_S7_300_ETHERNET" driver writes with verification, reads, is
// refused while the server is down and reconnects.
//
// Gate output (one line): the worker's standard output trimmed, else its error output
// trimmed; "S7_INSTALLED_PACKAGING_FAIL_TIMEOUT seconds=<limit>" after a time-out (exit 3);
// "S7_INSTALLED_PACKAGING_FAIL_CRASH signal=<n>" for a worker killed by a signal that said
// nothing (exit 1). Probe output: "S7_INSTALLED_PACKAGING_SIMULATED_PASS read=PASS
// write=PASS reconnect=PASS", or nothing and a raised failure.
//
// The probe's "timeout_ms", "connect_timeout_ms" and "retries" are not read by the S7
// driver (it reads "max_retries"); step 7 is quick only because the RACK_SLOT mode tries
// one profile and the loopback refuses at once. Tuning those keys changes nothing.
#pragma once
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orva {

class BaseDriver;
struct DeviceConfig;

inline constexpr int S7_PROBE_PORT = 11112;
inline constexpr double S7_GATE_TIMEOUT_S = 20.0;
inline constexpr const char* S7_PROBE_PASS_LINE =
    "S7_INSTALLED_PACKAGING_SIMULATED_PASS read=PASS write=PASS reconnect=PASS";

// The worker's command line.
struct WorkerCommand {
    std::string program;
    std::vector<std::string> arguments;
};
// This executable (/proc/self/exe) with "--qa-s7-packaging-worker".
WorkerCommand s7_worker_command();

// A limit in its shortest form: 20.0 -> "20", 2.5 -> "2.5".
std::string seconds_text(double seconds);

// The worker's exit code (3 on time-out, 1 for a signal); raises Error when the worker
// cannot be started at all. The worker's process group is killed and reaped on time-out.
int run_bounded(double timeout_seconds, std::ostream& out, const std::optional<WorkerCommand>& worker = std::nullopt);
int run_bounded(double timeout_seconds = S7_GATE_TIMEOUT_S);

struct S7PackagingProbeOptions {
    int port = S7_PROBE_PORT;
    // Builds the driver on the probe's device record (tests); default: the S7-300 driver.
    std::function<std::unique_ptr<BaseDriver>(const DeviceConfig&)> make_driver;
};

// 0 after the pass line; any failed step raises (ConnectionError, Error).
int run_probe(std::ostream& out, const S7PackagingProbeOptions& options = {});

}  // namespace orva
