// Recovery of a whole operator station (tests/e2e Station: real supervisor, runtime and
// service on a libmodbus plant, private namespaces where allowed). Manual time, 3 iterations,
// one station per benchmark, the station invariants before every iteration (not timed).
//   RecoverE2E/service_kill  kill -9 of the service -> the new service's heartbeat and every
//                            device row GOOD in the runtime's next tag dump (target 6 s)
//   RecoverE2E/runtime_kill  kill -9 of the runtime -> the new runtime's tag dump with every
//                            device row GOOD (target 5 s)
//   UpdateE2E/small          "--package" beside the supervised runtime -> the heartbeat of the
//                            runtime on the new package (target 5 s)
// The tag dump is written once a second, so figures carry up to 1 s of that cadence.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "bench/bench_support.h"
#include "runtime/model/data_folders.h"
#include "tests/e2e/capabilities.h"
#include "tests/e2e/isolation.h"
#include "tests/e2e/station.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using orva::Json;
using orva::e2e::Station;
namespace fs = std::filesystem;

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = Steady::now() + limit;
    while (!done()) {
        if (Steady::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Every device row GOOD in a dump of `pid` written after `after`.
bool rows_good(const Station& s, int pid, fs::file_time_type after) {
    std::error_code error;
    const auto t = fs::last_write_time(s.file("tag_dump.json"), error);
    if (error || t <= after) return false;
    const Json dump = s.tag_dump();
    if (dump.value("pid", -1) != pid || !dump.contains("tags") || !dump["tags"].is_object() || dump["tags"].empty())
        return false;
    for (const auto& row : dump["tags"].items())
        if (row.value().value("driver", Json("SIM")) != Json("SIM") && row.value().value("quality", Json("")) != Json("GOOD"))
            return false;
    return true;
}

void service_kill(benchmark::State& state) {
    Station s;
    state.SetLabel(orva::e2e::RUNTIME_SERVICE_MODE ? "runtime in service mode"
                                                   : "runtime embedded: service replacement and the runtime's rows");
    for (auto _ : state) {
        if (!s.check_invariants(40s).empty()) {
            state.SkipWithError("station invariants do not hold");
            break;
        }
        const int old = s.service_pid();
        const auto from = Steady::now();
        const auto wall = fs::file_time_type::clock::now();
        ::kill(old, SIGKILL);
        int now = -1;
        const bool back = poll_until(
            [&] {
                now = s.service_pid();
                if (now <= 0 || now == old || s.service_heartbeat().empty()) return false;
                std::error_code error;
                const auto beat = fs::last_write_time(orva::service_heartbeat_file(), error);
                return !error && beat > wall && rows_good(s, s.runtime_pid(), beat);
            },
            30s);
        const auto to = Steady::now();
        if (!back) {
            state.SkipWithError("the station did not recover");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(to - from).count());
    }
    state.counters["target_s"] = 6;
}

void runtime_kill(benchmark::State& state) {
    Station s;
    for (auto _ : state) {
        if (!s.check_invariants(40s).empty()) {
            state.SkipWithError("station invariants do not hold");
            break;
        }
        const int old = s.runtime_pid();
        const auto from = Steady::now();
        const auto wall = fs::file_time_type::clock::now();
        ::kill(old, SIGKILL);
        const bool back = poll_until(
            [&] {
                const int now = s.runtime_pid();
                return now > 0 && now != old && rows_good(s, now, wall);
            },
            30s);
        const auto to = Steady::now();
        if (!back) {
            state.SkipWithError("the runtime did not recover");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(to - from).count());
    }
    state.counters["target_s"] = 5;
}

void update_small(benchmark::State& state) {
    if (!orva::e2e::RUNTIME_RESTART_AFTER_UPDATE) {
        state.SkipWithError(orva::e2e::NO_RESTART_AFTER_UPDATE);
        for (auto _ : state) {
        }
        return;
    }
    Station s;
    bool to_b = true;
    for (auto _ : state) {
        if (!s.check_invariants(40s).empty()) {
            state.SkipWithError("station invariants do not hold");
            break;
        }
        const std::string wanted = to_b ? "B" : "A";
        const auto from = Steady::now();
        const auto code = s.run_runtime({"--package", to_b ? s.package_b() : s.package_a()});
        const bool done = code == 0 && poll_until([&] { return s.package_of(s.runtime_heartbeat()) == wanted; }, 30s);
        const auto to = Steady::now();
        if (!done) {
            state.SkipWithError("the update did not reach the runtime");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(to - from).count());
        to_b = !to_b;
    }
    state.counters["target_s"] = 5;
}

}  // namespace

BENCHMARK(service_kill)->Name("RecoverE2E/service_kill")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(runtime_kill)->Name("RecoverE2E/runtime_kill")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(update_small)->Name("UpdateE2E/small")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    orva::e2e::enter_private_namespaces();
    orva::test::prepare_test_environment();
    return orva::bench::run_benchmarks<QCoreApplication>(argc, argv, [](const orva::bench::TimesReporter& times) {
        const struct {
            const char* name;
            double target_ms;
        } rows[] = {{"RecoverE2E/service_kill", 6000}, {"RecoverE2E/runtime_kill", 5000}, {"UpdateE2E/small", 5000}};
        for (const auto& row : rows) {
            const auto ms = times.real_ms_of_prefix(row.name);
            if (ms <= 0) std::printf("%s: not measured\n", row.name);
            else std::printf("%s: %.0f ms (target <= %.0f ms) %s\n", row.name, ms, row.target_ms,
                             ms <= row.target_ms ? "within" : "OVER");
        }
    });
}
