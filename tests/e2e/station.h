// An operator station for end-to-end tests, benchmarks and the soak run: a private data root
// (PROGRAMDATA, LOCALAPPDATA, HOME, TMPDIR), a libmodbus plant on 127.0.0.1, a Modbus + SIM
// project whose INTERVAL schedule (1 s) increments a holding register through the runtime's
// own write road, packages A and B built from it, A installed in the store, the deployment
// record naming the store's "current.orvarun", and the real ORVA_HMI_Supervisor starting the
// real runtime and service. Everything it starts is ended by pid and group; processes are
// counted from /proc (program and the station's PROGRAMDATA), so orphans and duplicates show.
// Waits are bounded polls on files and process state. No gtest in here: checks answer a
// text that is empty when all holds.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "tests/comm/drivers/modbus_test_peer.h"
#include "tests/support/data_root.h"
#include "tests/support/scoped_env.h"

namespace orva::platform {
class ChildProcess;
}

namespace orva::e2e {

using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;

// Holding registers of the plant: the counter the schedule increments, a read-only level.
inline constexpr int COUNTER_REGISTER = 0;
inline constexpr int LEVEL_REGISTER = 1;
inline constexpr int LEVEL_VALUE = 42;
inline constexpr const char* COUNTER_TAG = "Contador";
inline constexpr const char* LEVEL_TAG = "Nivel";
inline constexpr const char* PROJECT_NAME = "Planta E2E";

// Polls `done` every 50 ms until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
bool alive(int pid);
// Live (not zombie) processes running `program` (file name of the executable) whose
// environment names `programdata` as PROGRAMDATA (and holds `env_entry`, "NAME=value", when given).
std::vector<int> station_processes(const std::string& program, const std::string& programdata,
                                   const std::string& env_entry = "");

class Station;

struct StationOptions {
    Json settings = Json::object();  // laid over the station's runtime settings in the record
    Env env;                         // added to the supervisor's (and so its children's) environment
    bool start = true;               // start the supervisor in the constructor
    // When set: called once the plant and the service port exist (so a project can name
    // them); the ".orvarun" it answers is installed instead of building A and B, and
    // package_of calls it "A" by its package id.
    std::function<std::string(Station&)> package;
};

class Station {
public:
    static constexpr const char* RUNTIME = "ORVA_HMI_Runtime";
    static constexpr const char* SERVICE = "ORVA_Comm_Service";
    static constexpr const char* SUPERVISOR = "ORVA_HMI_Supervisor";

    explicit Station(StationOptions options = {});
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // ---- set-up ------------------------------------------------------------------------
    const std::string& programdata() const { return programdata_; }
    std::string file(const std::string& name) const { return root_.file(name); }
    const std::string& package_a() const { return package_a_; }
    const std::string& package_b() const { return package_b_; }
    const std::string& package_id_a() const { return id_a_; }
    const std::string& package_id_b() const { return id_b_; }
    const std::string& record_path() const { return record_; }
    const std::string& token() const { return token_; }
    int service_port() const { return service_port_; }
    test::ModbusTestServer& plant() { return *plant_; }
    // Rewrites the deployment record with these settings laid over the station's.
    void write_record(const Json& overrides);

    // ---- processes ---------------------------------------------------------------------
    void start_supervisor(const Env& extra = {});
    // SIGTERM and wait (the supervisor ends its children in order); its exit code.
    int stop_supervisor(std::chrono::milliseconds limit = 20s);
    // kill -9 of the supervisor alone.
    void kill_supervisor();
    int supervisor_pid() const;
    std::vector<int> runtimes() const { return station_processes(RUNTIME, programdata_); }
    std::vector<int> services() const { return station_processes(SERVICE, programdata_); }
    std::vector<int> supervisors() const { return station_processes(SUPERVISOR, programdata_); }
    // Runtimes started by a supervisor (ORVA_SUPERVISED=1, which a self-relaunch inherits).
    std::vector<int> supervised_runtimes() const {
        return station_processes(RUNTIME, programdata_, "ORVA_SUPERVISED=1");
    }
    // The supervised children as the status file names them (-1 when absent or dead).
    int runtime_pid() const;
    int service_pid() const;
    // Runs the runtime program directly (offscreen, dialogs accepted) and waits for its end;
    // its exit code, or nullopt when it was still running at `limit` (then it is killed).
    std::optional<int> run_runtime(const std::vector<std::string>& args, const Env& env = {},
                                   std::chrono::milliseconds limit = 30s, int* pid_out = nullptr);
    // Runs a helper program to its end with the station's environment; exit code and output.
    std::pair<int, std::string> run_tool(const std::string& program, const std::vector<std::string>& args,
                                         std::chrono::milliseconds limit = 30s);
    // Ends every station process still there: supervisors first, then children, by pid and
    // group (SIGKILL); waits until none is left.
    void end_all();

    // ---- what the station shows ----------------------------------------------------------
    // A file's bytes; empty when it cannot be read.
    static std::string read_file(const std::string& path);
    Json status() const;
    Json runtime_heartbeat() const;
    Json service_heartbeat() const;
    Json tag_dump() const;
    std::string log(const std::string& name) const;  // "supervisor", "runtime", "comm_service"
    bool logged(const std::string& name, const std::string& text, std::chrono::milliseconds limit = 15s) const;
    std::size_t count_logged(const std::string& name, const std::string& text) const;
    // The package whose extracted project the heartbeat names: "A", "B" or "".
    std::string package_of(const Json& heartbeat) const;

    // ---- the plant -----------------------------------------------------------------------
    int counter() { return plant_->holding(COUNTER_REGISTER); }
    // Every value the counter register has held since the station began.
    bool counter_held(double value) const;
    // Counter changes seen since `since` (steady clock).
    std::vector<std::pair<std::chrono::steady_clock::time_point, int>> counter_changes_since(
        std::chrono::steady_clock::time_point since) const;

    // ---- invariants ----------------------------------------------------------------------
    // After every row: exactly one runtime and one service (the status file's children),
    // a fresh runtime heartbeat with `comm_connected` true (and `comm_mode` "service" when
    // the runtime has its service mode), a fresh tag dump with every device row GOOD, the
    // counter advancing again, and "OK" only on a value the plant's register has held.
    // Empty when all hold within `limit`, else what did not.
    std::string check_invariants(std::chrono::milliseconds limit = 30s);

private:
    void build_project_and_packages();
    void sample_plant();

    test::ScopedDataRoot root_;
    test::ScopedEnv env_;
    std::string programdata_;
    std::unique_ptr<test::ModbusTestServer> plant_;
    StationOptions options_;
    std::string package_a_, package_b_, id_a_, id_b_, record_, token_;
    int service_port_ = 0;
    std::unique_ptr<platform::ChildProcess> supervisor_;
    std::vector<int> supervisor_pids_;

    mutable std::mutex samples_mutex_;
    std::set<int> held_;
    std::vector<std::pair<std::chrono::steady_clock::time_point, int>> changes_;
    std::atomic<bool> sampling_{true};
    std::thread sampler_;
};

}  // namespace orva::e2e
