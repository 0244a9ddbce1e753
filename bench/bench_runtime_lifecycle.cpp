// Restart and stop of the real runtime program (offscreen, own data root, the example
// project installed as the active package):
//   RuntimeRestart/request_to_heartbeat  a restart request filed by pid 1 until the
//                                        relaunched process writes the heartbeat (≤ 2.5 s)
//   RuntimeStop/sigterm                  SIGTERM until the process has ended (≤ 1 s)
// The summary lines set each figure against its budget.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"
#include "runtime/store/installed_program_store.h"
#include "stage7/runtime_package.h"

namespace {

using Clock = std::chrono::steady_clock;

// Owns the data root that one benchmark works in; every iteration of that benchmark shares it. The
// constructor redirects the data folders, builds the example package and installs it, so a runtime
// started with env finds an active project. The folder goes away with the object, so a runtime
// must be ended before its Station is destroyed.
struct Station {
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    Station() {
        const QString root = dir.path();
        for (const char* sub : {"local", "home", "tmp"}) QDir(root).mkpath(QString::fromLatin1(sub));
        // Set on the benchmark process itself, before any orva call, so that paths worked out here
        // and paths worked out in the started runtime come from the same values.
        setenv("PROGRAMDATA", root.toUtf8().constData(), 1);
        setenv("LOCALAPPDATA", (root + "/local").toUtf8().constData(), 1);
        setenv("HOME", (root + "/home").toUtf8().constData(), 1);
        const std::string package = root.toStdString() + "/example.orvarun";
        const auto document = orva::read_file_bytes(std::string(ORVA_SOURCE_ROOT) + "/examples/example.ruzi");
        orva::build_runtime_package(orva::parse_json(document.value()), package);
        orva::install_runtime_package(package, "7.6.21", "FIRST_INSTALL");
        // The member initializer ran before the setenv calls above, so the environment is read
        // again here to pick up the redirected folders.
        env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TMPDIR", root + "/tmp");
        env.insert("ORVA_TEST_AUTOACCEPT_DIALOGS", "1");
    }
};

// Returns the pid in the heartbeat file, or 0 when there is no usable heartbeat: file missing,
// text that does not parse, not an object, or an empty project name. Callers poll it, so a failed
// read only means trying again.
long long beat_pid() {
    try {
        const auto bytes = orva::read_file_bytes(orva::runtime_heartbeat_file());
        if (!bytes) return 0;
        const orva::Json beat = orva::parse_json(*bytes);
        return beat.is_object() && !beat.value("project", std::string()).empty() ? beat.value("pid", 0LL) : 0;
    } catch (...) {
        return 0;
    }
}

// Asks for one exact pid because the station is reused: a heartbeat left by an earlier iteration's
// runtime must not count as the new one's.
bool wait_for_beat(long long pid, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (beat_pid() == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Ends a process that is not ours (the relaunched runtime) by pid.
void end_pid(long long pid) {
    // kill() with 0 signals the caller's whole process group and with -1 every process it may
    // signal, so a pid that was never found must stop here.
    if (pid <= 0) return;
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    // Signal 0 only tests whether the process exists. 500 steps of 10 ms give it about 5 s before
    // SIGKILL.
    for (int i = 0; i < 500 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::kill(static_cast<pid_t>(pid), 0) == 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// Ends a runtime started through QProcess, politely first and by force after 5 s. Does nothing
// when the process has already ended, so it can follow a normal exit.
void end(QProcess& runtime) {
    if (runtime.state() == QProcess::NotRunning) return;
    runtime.terminate();
    if (!runtime.waitForFinished(5000)) {
        runtime.kill();
        runtime.waitForFinished(5000);
    }
}

// Starts a windowed runtime on the station and waits for its first heartbeat; ends it on failure.
bool start_runtime(QProcess& runtime, const Station& station) {
    runtime.setProcessEnvironment(station.env);
    runtime.start(QStringLiteral(ORVA_HMI_RUNTIME), {QStringLiteral("--windowed")});
    // The heartbeat must carry the pid of the process just started; a relaunched process has
    // another pid and would not match.
    if (runtime.waitForStarted(10000) && wait_for_beat(runtime.processId(), std::chrono::seconds(60))) return true;
    end(runtime);
    return false;
}

void RequestToHeartbeat(benchmark::State& state) {
    Station station;
    for (auto _ : state) {
        QProcess runtime;
        if (!start_runtime(runtime, station)) {
            state.SkipWithError("runtime did not start");
            break;
        }
        const long long old_pid = runtime.processId();
        // Taken before the request is written, so the write itself is part of the figure.
        const auto t0 = Clock::now();
        orva::atomic_json_write(orva::restart_request_path(), {{"format", orva::RESTART_REQUEST_FORMAT},
                                                               {"version", 1},
                                                               {"reason", "PROJECT_UPDATE"},
                                                               {"requester_pid", 1}});
        long long new_pid = 0;
        const auto deadline = t0 + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            const long long pid = beat_pid();
            // The old runtime's heartbeat can stay in the file until the new process replaces it,
            // so only a pid that is neither 0 nor the old one ends the wait.
            if (pid != 0 && pid != old_pid) {
                new_pid = pid;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Recorded before the clean-up below, which can wait several seconds for the old process.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        runtime.waitForFinished(5000);
        end(runtime);
        // The relaunched runtime is not the child held by the QProcess, so it has to be ended by
        // pid. This comes before the error check so that both processes are dealt with on either
        // path.
        end_pid(new_pid);
        if (!new_pid) {
            state.SkipWithError("no relaunched heartbeat");
            break;
        }
    }
}

void Sigterm(benchmark::State& state) {
    Station station;
    for (auto _ : state) {
        QProcess runtime;
        if (!start_runtime(runtime, station)) {
            state.SkipWithError("runtime did not start");
            break;
        }
        const auto t0 = Clock::now();
        ::kill(static_cast<pid_t>(runtime.processId()), SIGTERM);
        // Returns as soon as the process has ended; the 10 s limit caps the recorded time, and
        // end() then kills a runtime that is still there.
        runtime.waitForFinished(10000);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        end(runtime);
    }
}

// With manual time only the values given to SetIterationTime count, so starting the runtime, which
// may take up to 60 s, stays out of the figure.
BENCHMARK(RequestToHeartbeat)->Name("RuntimeRestart/request_to_heartbeat")->Unit(benchmark::kMillisecond)
    ->Iterations(3)->UseManualTime();
BENCHMARK(Sigterm)->Name("RuntimeStop/sigterm")->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void print_summary(const orva::bench::TimesReporter& r) {
    struct Budget {
        const char* name;
        double budget_ms;
    };
    // Names are matched by prefix because the library appends parts such as the iteration count to
    // the registered name.
    for (const Budget b : {Budget{"RuntimeRestart/request_to_heartbeat", 2500.0}, Budget{"RuntimeStop/sigterm", 1000.0}}) {
        const double ms = r.real_ms_of_prefix(b.name);
        // No positive time means there is no figure to judge, for example when a filter left the
        // benchmark out.
        if (ms <= 0.0) continue;
        std::cout << b.name << ": " << ms << " ms (budget " << b.budget_ms << " ms, "
                  << (ms <= b.budget_ms ? "within" : "OVER") << ")\n";
    }
}

}  // namespace

int main(int argc, char** argv) { return orva::bench::run_benchmarks<QCoreApplication>(argc, argv, print_summary); }
