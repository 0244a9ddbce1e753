// Runtime start-up of the real program (offscreen), from process start to the log line
// "Programa Runtime cargado", starting from the installed-program store's active package:
//   RuntimeStartup/S  100 tags, 5 screens
//   RuntimeStartup/M  5,000 tags, 50 screens
//   RuntimeStartup/L  20,000 tags, 200 screens, 50 MB of images
// Counter first_heartbeat_s: process start to the first runtime heartbeat file.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <string>
#include <thread>

#include "core/base/ids.h"
#include "core/base/json.h"
#include "runtime/model/data_folders.h"
#include "runtime/store/installed_program_store.h"
#include "stage7/package_integrity.h"
#include "stage7/runtime_package.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds a project of the requested size that goes online by itself. Screen objects take tags in
// sequence and wrap around, so tags must be above 0. In size S, 5 screens of 20 objects use each
// of the 100 tags once; in size M, 1,000 objects touch the first 1,000 of 5,000 tags.
orva::Json startup_document(int tags, int screens, int image_mb) {
    orva::Json doc = {{"format", "ORVA-RUZI"},
                      {"version", 21},
                      {"project", {{"name", "Bench Runtime"}, {"display", {{"width", 1280}, {"height", 720}}}}},
                      {"screens", orva::Json::object()},
                      {"devices", orva::Json::object()},
                      {"tags", orva::Json::object()},
                      {"runtime", {{"startup_screen", "S0"}, {"auto_start_online", true}}}};
    for (int t = 0; t < tags; ++t)
        doc["tags"]["T" + std::to_string(t)] = {{"type", "REAL"}, {"driver", "SIM"}, {"value", t * 0.5}};
    const int per_screen = 20;
    for (int s = 0; s < screens; ++s) {
        orva::Json objects = orva::Json::array();
        for (int o = 0; o < per_screen; ++o) {
            const int tag = (s * per_screen + o) % tags;
            // Five objects to a row: object 7 is in column 2, row 1, at x = 20 + 2 * 240 = 500 and
            // y = 20 + 150 = 170.
            objects.push_back({{"kind", o % 2 ? "numeric_display" : "bit_switch"},
                               {"x", 20 + (o % 5) * 240},
                               {"y", 20 + (o / 5) * 150},
                               {"width", 200},
                               {"height", 60},
                               {"name", "O" + std::to_string(o)},
                               {"tag", "T" + std::to_string(tag)}});
        }
        const std::string name = "S" + std::to_string(s);
        doc["screens"][name] = {{"name", name}, {"width", 1280}, {"height", 720}, {"objects", objects}};
    }
    if (image_mb > 0) {
        // Base64 turns 3 bytes into 4 characters, so 3 * 256 * 1024 = 786,432 random bytes become
        // 1,048,576 characters.
        orva::Json images = orva::Json::object();
        // 1 MiB of Base64 text per image, random (compressed sizes stay plausible).
        for (int i = 0; i < image_mb; ++i)
            images["img_" + std::to_string(i)] = {{"data", orva::b64(orva::secure_random_bytes(3 * 256 * 1024))}};
        doc["resources"] = {{"images", images}};
    }
    return doc;
}

// Gives false while the file does not exist yet, which lets the start-up loop poll for a log still
// to be created. The whole file is read on each call.
bool file_has(const QString& path, const QByteArray& needle) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(needle);
}

// Prepares one data root with an installed package, then starts a fresh runtime in it for every
// iteration and watches its files from outside. Building and installing happen before the loop and
// are not timed.
void RuntimeStartup(benchmark::State& state, int tags, int screens, int image_mb) {
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const char* sub : {"local", "home", "tmp"}) QDir(root).mkpath(QString::fromLatin1(sub));
    // Must come before the package is installed and the log and heartbeat paths are asked for, so
    // that they refer to the temporary root.
    setenv("PROGRAMDATA", root.toUtf8().constData(), 1);
    setenv("LOCALAPPDATA", (root + "/local").toUtf8().constData(), 1);
    setenv("HOME", (root + "/home").toUtf8().constData(), 1);
    const std::string package = root.toStdString() + "/bench.orvarun";
    orva::build_runtime_package(startup_document(tags, screens, image_mb), package);
    orva::install_runtime_package(package, "7.6.21", "FIRST_INSTALL");
    const QString log = QString::fromStdString(orva::logs_dir() + "/runtime.log");
    const QString beat = QString::fromStdString(orva::runtime_heartbeat_file());

    // Copied after the setenv calls, so the child process inherits the redirected folders.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TMPDIR", root + "/tmp");
    double first_beat_total = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // All iterations share the data root. A log line or heartbeat left by the previous run
        // would end the wait at once, so both files go before the process starts.
        QFile::remove(log);
        QFile::remove(beat);
        state.ResumeTiming();
        QProcess runtime;
        runtime.setProcessEnvironment(env);
        const auto t0 = Clock::now();
        runtime.start(QStringLiteral(ORVA_HMI_RUNTIME), {QStringLiteral("--windowed")});
        // Negative means not seen yet; it makes the loop record only the first sighting of the
        // heartbeat.
        double first_beat = -1;
        const auto deadline = t0 + std::chrono::seconds(120);
        while (Clock::now() < deadline) {
            if (first_beat < 0 && QFile::exists(beat))
                first_beat = std::chrono::duration<double>(Clock::now() - t0).count();
            if (file_has(log, "Programa Runtime cargado")) break;
            if (runtime.state() == QProcess::NotRunning && !runtime.waitForStarted(0)) break;
            // The polling step adds up to about 5 ms to a figure, besides the time taken to read
            // the log.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Shutting the runtime down is kept out of the timed part, but must be finished before the
        // next iteration removes the files.
        state.PauseTiming();
        runtime.terminate();
        if (!runtime.waitForFinished(5000)) {
            runtime.kill();
            runtime.waitForFinished(5000);
        }
        first_beat_total += first_beat;
        ++runs;
        state.ResumeTiming();
    }
    state.counters["first_heartbeat_s"] = runs ? first_beat_total / runs : 0.0;
}

// The last three arguments are tags, screens and image megabytes. Real time is used because the
// work happens in another process; this process's CPU time would show little more than the
// polling.
BENCHMARK_CAPTURE(RuntimeStartup, S, 100, 5, 0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(RuntimeStartup, M, 5000, 50, 0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(RuntimeStartup, L, 20000, 200, 50)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Created before the benchmarks run, since they use QProcess.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
