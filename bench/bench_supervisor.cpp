// Supervisor recovery times with fake children in a private data root: each iteration is a
// fresh station (supervisor loop on a thread, copies of the fake child as runtime and
// service); the manual time runs from the fault to the replacement's start line in the
// children's log.
//   Supervisor/runtime_crash: kill -9 of the runtime -> a new runtime pid.
//   Supervisor/comm_crash: kill -9 of the service child -> a new service pid.
//   Supervisor/runtime_hang: the runtime stopped (SIGSTOP: no heartbeat, the SIGTERM waits)
//     after its start grace, time-out 3 s -> killed after the grace -> a new runtime pid.
#include <benchmark/benchmark.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "runtime/model/deployment.h"
#include "runtime/supervisor/runtime_supervisor.h"
#include "tests/support/data_root.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

class Station {
public:
    explicit Station(const orva::Json& settings) {
        for (const char* name : {"ORVA_HMI_Runtime", "ORVA_Comm_Service"}) fs::copy_file(ORVA_FAKE_CHILD, app_.file(name));
        env_.set("ORVA_FAKE_LOG", root_.file("children.log"));
        const std::string record = root_.file("deployment.json");
        orva::atomic_json_write(record, orva::Json{{"format", orva::DEPLOYMENT_FORMAT},
                                                   {"project_path", root_.file("p.ruzi")},
                                                   {"runtime_settings", settings}});
        supervisor_ = std::make_unique<orva::supervisor::RuntimeSupervisor>(record, app_.path());
        loop_ = std::thread([this] {
            try {
                supervisor_->run();
            } catch (const std::exception&) {
            }
        });
    }
    ~Station() {
        supervisor_->request_stop();
        loop_.join();
        supervisor_.reset();
        orva::named_logger("Supervisor").set_sink(nullptr);  // the next station logs to its own root
    }
    // The pid of the role's n-th start (0-based); waits up to 30 s; -1 when it never came.
    int pid_of(const std::string& role, size_t n) const {
        const auto until = Steady::now() + 30s;
        while (Steady::now() < until) {
            std::istringstream in(read_log());
            std::string line;
            size_t seen = 0;
            while (std::getline(in, line)) {
                std::istringstream words(line);
                std::string r;
                int pid = -1;
                if (words >> r >> pid && r == role && seen++ == n) return pid;
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }

private:
    std::string read_log() const { return orva::read_file_bytes(root_.file("children.log")).value_or(""); }
    orva::test::ScopedDataRoot root_;
    orva::test::TempDir app_;
    orva::test::ScopedEnv env_;
    std::unique_ptr<orva::supervisor::RuntimeSupervisor> supervisor_;
    std::thread loop_;
};

// Kills (or stops) the role's first child and times until its replacement starts.
void recover(benchmark::State& state, const orva::Json& settings, const std::string& role, int signal,
             std::chrono::seconds settle) {
    for (auto _ : state) {
        Station station(settings);
        const int first = station.pid_of(role, 0);
        if (first <= 0) {
            state.SkipWithError("child never started");
            break;
        }
        std::this_thread::sleep_for(settle);
        const auto from = Steady::now();
        ::kill(first, signal);
        const int second = station.pid_of(role, 1);
        const auto to = Steady::now();
        if (second <= 0) {
            state.SkipWithError("no replacement");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(to - from).count());
    }
}

void runtime_crash(benchmark::State& state) { recover(state, orva::Json{{"comm_mode", "local"}}, "RUNTIME", SIGKILL, 1s); }
void comm_crash(benchmark::State& state) { recover(state, orva::Json::object(), "COMM", SIGKILL, 1s); }
void runtime_hang(benchmark::State& state) {
    // Stopped once its 8 s start grace is over, so that only the time-out counts.
    recover(state, orva::Json{{"comm_mode", "local"}, {"runtime_hang_timeout_s", 3}}, "RUNTIME", SIGSTOP, 9s);
}

}  // namespace

BENCHMARK(runtime_crash)->Name("Supervisor/runtime_crash")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(comm_crash)->Name("Supervisor/comm_crash")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(runtime_hang)->Name("Supervisor/runtime_hang")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
