// Studio lifecycle benchmarks (offscreen, the studio look, a private data root) on project L
// (200 screens, 20,000 objects, 20 MB of embedded images): saving the open project after an
// edit (budget 1.5 s), one recovery write on the GUI thread, as the 30 s timer does while dirty
// (budget 600 ms), and restoring the recovery record into the window (budget 3 s). The summary
// prints each time against its budget.
#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_studio_support.h"
#include "bench/bench_support.h"
#include "core/hmi_object.h"
#include "core/hmi_project.h"
#include "core/screen.h"
#include "core/tag_store.h"
#include "designer/studio/recovery_manager.h"
#include "designer/studio/studio_window.h"

namespace {

QTemporaryDir* g_root = nullptr;

// Project L: 200 screens of 100 buttons, 20 of them carrying a 1 MB image.
std::string make_project_l() {
    orva::TagStore store;
    orva::HmiProject project(&store);
    for (int t = 0; t < 2000; ++t) store.add("TAG_" + std::to_string(t));
    const std::string image(1 << 20, 'Q');
    for (int s = 0; s < 200; ++s) {
        const std::string name = s == 0 ? std::string("Principal") : project.add_screen("P" + std::to_string(s));
        orva::Screen* screen = project.screens.find(name);
        for (int o = 0; o < 100; ++o) {
            const bool pictured = o == 0 && s % 10 == 5;  // 20 images, none on the first screen
            orva::HmiObject object(pictured ? "image" : "button");
            object.set("x", 20 + (o % 20) * 60);
            object.set("y", 20 + (o / 20) * 30);
            object.set("tag", "TAG_" + std::to_string((s * 100 + o) % 2000));
            if (pictured) object.set("image_b64", image);
            screen->objects.push_back(object.to_dict());
        }
    }
    const std::string path = g_root->filePath(QStringLiteral("project_l.ruzi")).toStdString();
    project.save(path);
    return path;
}

const std::string& project_l() {
    static const std::string path = make_project_l();
    return path;
}

void BM_StudioSave(benchmark::State& state) {
    orva::StudioWindow window;
    window.open_project_path(QString::fromStdString(project_l()));
    for (auto _ : state) {
        state.PauseTiming();
        window.add_object(orva::HmiObject("button"));
        state.ResumeTiming();
        benchmark::DoNotOptimize(window.save_project());
    }
}
BENCHMARK(BM_StudioSave)->Name("StudioSave/L")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StudioRecoveryWrite(benchmark::State& state) {
    orva::StudioWindow window;
    window.open_project_path(QString::fromStdString(project_l()));
    window.add_object(orva::HmiObject("button"));
    for (auto _ : state) benchmark::DoNotOptimize(window._write_recovery_snapshot());
    window.recovery->clear();
}
BENCHMARK(BM_StudioRecoveryWrite)->Name("StudioRecoveryWrite/L")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StudioRestore(benchmark::State& state) {
    orva::StudioWindow window;
    window.open_project_path(QString::fromStdString(project_l()));
    window.add_object(orva::HmiObject("button"));
    window._write_recovery_snapshot(true);
    const auto record = window.recovery->read_latest();
    for (auto _ : state) benchmark::DoNotOptimize(window.recovery->restore_into(window, *record));
    window.recovery->clear();
}
BENCHMARK(BM_StudioRestore)->Name("StudioRestore/L")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir root;  // data root, settings, recovery folder and project files: never the real home
    g_root = &root;
    return orva::bench::run_studio_benchmarks(argc, argv, root, {{"StudioSave/L/iterations:3", 1500.0},
                                                                 {"StudioRecoveryWrite/L/iterations:3", 600.0},
                                                                 {"StudioRestore/L/iterations:3", 3000.0}});
}
