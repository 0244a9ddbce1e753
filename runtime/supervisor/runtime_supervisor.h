// The watchdog of an operator station: starts the runtime and (in service mode) the
// communication service as children, wakes once a second, writes "supervisor_status.json",
// restarts a dead or stale service child and a dead or hung runtime with a growing pause.
// Liveness comes only from the heartbeat files' modification times: a file counts as
// stale when the monotonic time since its mtime last changed (or since the child started,
// when later) passes the time-out, so clock steps and slow first heartbeats cause no
// restart. One thread, no event loop; the clock, the sleeps and the service control are
// injected so tests can drive it.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/clock.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "runtime/model/deployment.h"

namespace orva::platform {
class ChildProcess;
class ServiceControl;
}  // namespace orva::platform

namespace orva::supervisor {

inline constexpr const char* WINDOWS_SERVICE_NAME = "ORVA_HMI_Comm";
using orva::RESTART_EXIT_CODE;

struct SupervisorOptions {
    const Clock* clock = nullptr;                 // the process clock when null
    std::function<void(double)> sleep;            // seconds; a real sleep when empty
    platform::ServiceControl* service_control = nullptr;  // null: no service control here
    std::chrono::milliseconds terminate_grace{5000};
};

class RuntimeSupervisor {
public:
    // Reads the record (the default deployment file for an empty path); raises
    // "No existe deployment.json." for a missing, unreadable or non-object record.
    explicit RuntimeSupervisor(std::string deployment_path, std::optional<std::string> app_root = std::nullopt,
                               SupervisorOptions options = {});
    ~RuntimeSupervisor();

    // Starts the children and cycles until the runtime is not to be restarted or a stop is
    // requested; then ends the children. Answers 0. A child that cannot be started raises
    // (children ended).
    int run();
    // Ends the loop at the next cycle; any thread (the program's SIGTERM/SIGINT do the same).
    void request_stop();

    // The parts of run(), for tests.
    void start();
    bool cycle();  // false when the loop ends
    bool stop_requested() const;
    void finish();

    int runtime_pid() const;
    int comm_pid() const;
    int restart_count() const { return restart_count_; }
    double pause_s() const { return pause_s_; }
    const std::string& app_root() const { return app_root_; }
    const std::string& deployment_file() const { return deployment_abs_; }
    bool watches_comm_child() const;
    bool watches_windows_service() const;

private:
    struct Watch {
        std::optional<double> mtime;  // epoch seconds of the last seen mtime
        bool seen = false;
        std::chrono::steady_clock::time_point changed_at{};
    };
    using Mono = std::chrono::steady_clock::time_point;

    void sleep(double seconds);
    Mono mono() const { return clock_->monotonic(); }
    double since(Mono t) const;
    void observe(Watch& watch, const std::string& path);
    bool stale(const Watch& watch, Mono child_started, double timeout_s) const;
    double wall_age(const std::string& path) const;
    void write_status();
    std::unique_ptr<platform::ChildProcess> start_child(const std::string& base);
    void start_runtime();
    void start_comm();
    void terminate(std::unique_ptr<platform::ChildProcess>& child, const char* label);
    void restart_windows_service();
    void check_comm_child();
    void check_windows_service();
    bool check_runtime();

    double real_setting(const char* key, double fallback);
    bool bool_setting(const char* key, bool fallback) const;

    std::string deployment_path_;
    std::string deployment_abs_;
    Json deployment_;
    Json settings_;
    std::string app_root_;
    SupervisorOptions options_;
    const Clock* clock_;
    Logger& logger_;

    std::string comm_mode_;
    std::string launch_mode_;
    double comm_timeout_s_, hang_timeout_s_, backoff_max_s_;
    bool restart_runtime_, restart_on_clean_exit_, restart_comm_;

    std::unique_ptr<platform::ChildProcess> runtime_;
    std::unique_ptr<platform::ChildProcess> comm_;
    Mono started_at_{}, runtime_started_at_{}, comm_started_at_{};
    int restart_count_ = 0;
    double pause_s_ = 1.0;
    std::optional<Mono> last_windows_service_restart_;
    std::optional<int> runtime_exit_override_;
    Watch runtime_watch_, comm_watch_;
    std::atomic<bool> stop_requested_{false};
    std::string runtime_heartbeat_, comm_heartbeat_, status_file_;
};

// The program's entry: "--deployment <path>"; takes the single-instance guard, runs the
// supervisor and releases the guard. Start-up failures print the error and answer 1.
int supervisor_main(int argc, char** argv);

}  // namespace orva::supervisor
