// Studio window benchmarks (offscreen, the studio look, a private data root): opening a
// project of 200 screens, 5,000 tags and 20,000 objects (budget 2.5 s), changing between two
// screens of 100 objects (budget 150 ms) and one edit's checkpoint on a screen with 20 MB of
// embedded images (budget 30 ms; counter undo_mb: the bytes the 120 kept snapshots hold,
// budget 64). The summary prints each time against its budget.
#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_studio_support.h"
#include "bench/bench_support.h"
#include "core/hmi_object.h"
#include "core/hmi_project.h"
#include "core/screen.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "designer/studio/studio_window.h"

namespace {

QTemporaryDir* g_root = nullptr;

// A project file of `screens` screens of `per_screen` buttons and `tags` memory tags.
std::string make_project(int screens, int per_screen, int tags) {
    orva::TagStore store;
    orva::HmiProject project(&store);
    for (int t = 0; t < tags; ++t) store.add("TAG_" + std::to_string(t));
    for (int s = 0; s < screens; ++s) {
        const std::string name = s == 0 ? std::string("Principal") : project.add_screen("P" + std::to_string(s));
        orva::Screen* screen = project.screens.find(name);
        for (int o = 0; o < per_screen; ++o) {
            orva::HmiObject object("button");
            object.set("x", 20 + (o % 20) * 60);
            object.set("y", 20 + (o / 20) * 30);
            object.set("tag", "TAG_" + std::to_string((s * per_screen + o) % tags));
            screen->objects.push_back(object.to_dict());
        }
    }
    const std::string path = g_root->filePath(QStringLiteral("bench_%1.ruzi").arg(screens)).toStdString();
    project.save(path);
    return path;
}

void BM_StudioOpenProject(benchmark::State& state) {
    const int screens = static_cast<int>(state.range(0));
    const std::string path = make_project(screens, 20000 / screens, 5000);
    orva::StudioWindow window;
    for (auto _ : state) {
        benchmark::DoNotOptimize(window.open_project_path(QString::fromStdString(path)));
    }
}
BENCHMARK(BM_StudioOpenProject)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StudioChangeScreen(benchmark::State& state) {
    const int objects = static_cast<int>(state.range(0));
    const std::string path = make_project(2, objects, 500);
    orva::StudioWindow window;
    window.open_project_path(QString::fromStdString(path));
    window.show();
    bool flip = false;
    for (auto _ : state) {
        window.change_screen(flip ? "Principal" : "P1");
        QApplication::processEvents();
        flip = !flip;
    }
}
BENCHMARK(BM_StudioChangeScreen)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_StudioCheckpoint(benchmark::State& state) {
    const int objects = static_cast<int>(state.range(0));
    orva::StudioWindow window;
    // 20 images of 1 MB each among the objects.
    const std::string image(1 << 20, 'Q');
    for (int o = 0; o < objects; ++o) {
        orva::HmiObject object(o < 20 ? "image" : "button");
        if (o < 20) object.set("image_b64", image);
        window.add_object(object);
    }
    for (int n = 0; n < 120; ++n) window.add_object(orva::HmiObject("label"));
    for (auto _ : state) {
        auto items = window.scene->hmi_items();
        items.back()->moveBy(1, 0);
        window.mark_dirty();
    }
    state.counters["undo_mb"] = double(window.undo_stack->distinct_row_bytes()) / (1 << 20);
}
BENCHMARK(BM_StudioCheckpoint)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir root;  // data root, settings and project files: never the real home
    g_root = &root;
    return orva::bench::run_studio_benchmarks(argc, argv, root, {{"BM_StudioOpenProject/200/iterations:3", 2500.0},
                                                                 {"BM_StudioChangeScreen/500", 150.0},
                                                                 {"BM_StudioCheckpoint/500", 30.0}});
}
