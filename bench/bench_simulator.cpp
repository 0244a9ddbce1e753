// Simulator benchmarks (offscreen, data folders in a temporary directory):
// - SimulatorOpen/5000: the simulation window on a snapshot of 5,000 tags and 50 screens
//   (budget 2,000 ms);
// - SimulatorTagPanelBurst/5000: 1,000 value changes in one event-loop turn on the tag
//   panel of 5,000 tags, and the rebuild they cause (budget 100 ms; counter `rebuilds` = 1);
// - SimulatorStop: the real program from SIGTERM to its exit (budget 1,000 ms).
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/tag_store.h"
#include "designer/fonts.h"
#include "designer/panels/simulator_panel.h"
#include "simulator/simulation_window.h"

namespace {

// Set by main before the benchmarks run; the snapshot and log paths are built from it.
std::string g_root;

// The example project with `tags` memory tags and `screens` copies of its start screen.
std::string write_snapshot(int tags, int screens) {
    orva::Json doc = orva::parse_json(
        orva::read_file_bytes(std::string(ORVA_SOURCE_ROOT) + "/examples/example.ruzi").value());
    doc["security"]["enabled"] = false;
    for (int i = 0; i < tags; ++i)
        doc["tags"]["T_" + std::to_string(i)] = orva::Json{{"address", ""}, {"type", "INT"}, {"driver", "SIM"}, {"value", i}};
    // A copy, because the loop below adds screens to the same document while it still needs the
    // unchanged original.
    const orva::Json base = doc["screens"]["Principal"];
    // Counts from the screens already present, so `screens` is the final total: with 2 in the
    // example and 50 asked for, s runs from 2 to 49. A smaller request adds none and removes none.
    for (int s = doc["screens"].size(); s < screens; ++s) {
        orva::Json screen = base;
        // The offset keeps the number at six digits, for example SCREEN_BENCH100007 for s = 7.
        const std::string id = "SCREEN_BENCH" + std::to_string(100000 + s);
        screen["name"] = "Pantalla " + std::to_string(s);
        screen["screen_id"] = id;
        for (orva::Json& object : screen["objects"]) {
            // Objects have to name their new screen, and the suffix keeps object ids distinct from
            // one copy to the next.
            object["screen_id"] = id;
            object["object_id"] = object.value("object_id", "") + "_" + std::to_string(s);
        }
        doc["screens"]["Pantalla " + std::to_string(s)] = screen;
    }
    // The name depends on the tag count alone, so two calls with the same count write the same
    // file whatever their screen counts.
    const std::string path = g_root + "/snapshot_" + std::to_string(tags) + ".ruzi";
    orva::write_file_direct(path, orva::pretty_json(doc));
    return path;
}

// processEvents does not deliver deferred deletions by itself, so they are sent explicitly.
// Several rounds are run because handling one batch can post another.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

// Times the constructor and the first pass of events. Destroying the window happens while the
// clock is paused.
void BM_Open(benchmark::State& state) {
    const std::string path = write_snapshot(static_cast<int>(state.range(0)), 50);
    for (auto _ : state) {
        auto window = std::make_unique<orva::SimulationWindow>(path, "Principal", false);
        QApplication::processEvents();
        state.PauseTiming();
        // The window goes first, then settle() clears what its destruction left queued, so the
        // next iteration does not pay for it.
        window.reset();
        settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Open)->Name("SimulatorOpen")->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PanelBurst(benchmark::State& state) {
    orva::TagStore tags;
    const int count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) tags.add("T_" + std::to_string(i), "", "INT", "SIM", 0);
    orva::SimulatorPanel panel(&tags);
    panel.resize(420, 800);
    panel.show();
    // Handles the events of the first show before the timed loop, so they do not count as part of
    // the burst.
    QApplication::processEvents();
    // Keeps rising across iterations, so each set gives its tag a value it has not had before and
    // is a real change.
    int value = 0;
    int rebuilds = 0;
    for (auto _ : state) {
        const int before = panel.rebuild_count();
        // No events are handled between the sets, so the whole burst falls into one event-loop
        // turn. With 5,000 tags it touches T_0 to T_999.
        for (int i = 0; i < 1000; ++i) tags.set("T_" + std::to_string(i % count), ++value);
        QApplication::processEvents();
        // Holds the difference for the latest iteration only, not a sum.
        rebuilds = panel.rebuild_count() - before;
    }
    state.counters["rebuilds"] = rebuilds;
}
BENCHMARK(BM_PanelBurst)->Name("SimulatorTagPanelBurst")->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_Stop(benchmark::State& state) {
    // Adds no tags and no screens, so the program runs the example's own content.
    const std::string path = write_snapshot(0, 0);
    const QString log = QString::fromStdString(g_root + "/ORVA_HMI/logs/simulator.log");
    for (auto _ : state) {
        state.PauseTiming();
        // A log left by the previous run would already contain the start message and end the wait
        // below too early.
        QFile::remove(log);
        QProcess child;
        child.start(QStringLiteral(ORVA_HMI_SIMULATOR), {QStringLiteral("--project"), QString::fromStdString(path)});
        child.waitForStarted(10000);
        // Up once the log tells the window shows.
        for (int i = 0; i < 3000 && child.state() == QProcess::Running; ++i) {
            QFile file(log);
            // The message is matched as text, so rewording it in the simulator would make this
            // wait run to its limit.
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains("Simulación en marcha")) break;
            QThread::msleep(10);
        }
        // Resumed just before the signal, so start-up stays out of the time.
        state.ResumeTiming();
        ::kill(static_cast<pid_t>(child.processId()), SIGTERM);
        if (!child.waitForFinished(10000)) {
            state.SkipWithError("the simulator did not stop");
            child.kill();
            child.waitForFinished(5000);
            break;
        }
    }
}
// The work is done by another process, so this process's CPU time would say little; real time is
// used instead. It also appends /real_time to the name, which the budget key in main has to
// repeat.
BENCHMARK(BM_Stop)->Name("SimulatorStop")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Set only when absent, so a caller can still choose another platform. It has to happen before
    // the QApplication is created.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir data;  // nothing reaches the real home or data folders
    g_root = data.path().toStdString();
    for (const char* var : {"HOME", "LOCALAPPDATA", "PROGRAMDATA", "TMPDIR", "XDG_CONFIG_HOME"})
        setenv(var, data.path().toUtf8().constData(), 1);
    return orva::bench::run_benchmarks<QApplication>(
        argc, argv,
        [](const orva::bench::TimesReporter& reporter) {
            // Keys are the full generated names: a fixed iteration count adds /iterations:3 and an
            // argument adds /5000. Changing a registration above means changing its key here.
            orva::bench::print_budgets(reporter, {{"SimulatorOpen/5000/iterations:3", 2000.0},
                                                  {"SimulatorTagPanelBurst/5000", 100.0},
                                                  {"SimulatorStop/iterations:3/real_time", 1000.0}});
            if (const auto rebuilds = reporter.first_counter("SimulatorTagPanelBurst", "rebuilds"))
                std::printf("%-40s %10.0f      (expected 1)\n", "SimulatorTagPanelBurst rebuilds", *rebuilds);
        },
        [] { orva::install_font_substitutions(); });
}
