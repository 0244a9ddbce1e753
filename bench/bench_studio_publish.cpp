// Studio publish and simulation benchmarks (offscreen, a private data root): the compile and
// the package of a project of 5,000 tags and 50 screens holding 10 MB of embedded images
// (budget 4 s), and an offline simulation start from the command to a running child with
// the tests' fake simulator as the sibling program (budget 1.5 s; the stop is not timed).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "core/base/resource_paths.h"
#include "core/hmi_object.h"
#include "core/hmi_project.h"
#include "core/screen.h"
#include "core/tag_store.h"
#include "designer/fonts.h"
#include "designer/studio/studio_style.h"
#include "designer/studio/studio_window.h"
#include "stage7/runtime_package.h"

namespace {

// Points at the temporary folder on main's stack; main sets it before any benchmark runs, and the
// benchmarks below build their file paths from it.
QTemporaryDir* g_root = nullptr;

// 5,000 memory tags, 50 screens of 40 buttons, 10 images of 1 MB on the first screens.
std::string make_project() {
    orva::TagStore store;
    orva::HmiProject project(&store);
    project.name = "Banco";
    for (int t = 0; t < 5000; ++t) store.add("TAG_" + std::to_string(t));
    // 1 << 20 is 1,048,576 characters, so the 1 MB is the size of the base64 text as stored in the
    // object, not of the bytes it decodes to.
    const std::string image(1 << 20, 'Q');
    for (int s = 0; s < 50; ++s) {
        // Screen 0 is looked up as "Principal" without being added; the other 49 are found by the
        // name add_screen returns.
        const std::string name = s == 0 ? std::string("Principal") : project.add_screen("P" + std::to_string(s));
        orva::Screen* screen = project.screens.find(name);
        for (int o = 0; o < 40; ++o) {
            orva::HmiObject object("button");
            // Ten buttons per row and four rows: o = 39 lands at x = 920, y = 140.
            object.set("x", 20 + (o % 10) * 100);
            object.set("y", 20 + (o / 10) * 40);
            // The index runs from 0 to 49 * 40 + 39 = 1999, so with these sizes the modulo does
            // not wrap and each button gets a tag of its own. The other 3000 tags are in the
            // project but on no button.
            object.set("tag", "TAG_" + std::to_string((s * 40 + o) % 5000));
            screen->objects.push_back(object.to_dict());
        }
        if (s < 10) {
            orva::HmiObject picture("image");
            picture.set("image_b64", image);
            screen->objects.push_back(picture.to_dict());
        }
    }
    const std::string path = g_root->filePath(QStringLiteral("banco.ruzi")).toStdString();
    project.save(path);
    return path;
}

// Creating, saving and opening the project happen before the loop; an iteration is one compile
// followed by one package, written to the same path each time.
void BM_StudioPublish(benchmark::State& state) {
    orva::StudioWindow window;
    window.open_project_path(QString::fromStdString(make_project()));
    const std::string package = g_root->filePath(QStringLiteral("banco.orvarun")).toStdString();
    for (auto _ : state) {
        const auto result = window.compile_project(false, false);
        if (!result || result->errors() > 0) {
            state.SkipWithError("compile failed");
            // SkipWithError does not leave a range-based loop by itself, so the break is needed to
            // keep a failed compile from being packaged.
            break;
        }
        benchmark::DoNotOptimize(orva::build_runtime_package(*window.project, package));
    }
}
// Iterations(3) adds "/iterations:3" to the reported name. The budget row in main must carry the
// same suffix, or print_budgets finds no run and leaves the row out.
BENCHMARK(BM_StudioPublish)->Name("StudioPublish/M")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StudioSimulationStart(benchmark::State& state) {
#ifdef ORVA_FAKE_SIMULATOR
    // Lays out a stand-alone program folder: a link to the source tree's assets and the fake
    // simulator under the name of the real one.
    const QString app = g_root->filePath(QStringLiteral("app"));
    QDir().mkpath(app);
    QFile::link(QStringLiteral(ORVA_SOURCE_ROOT "/assets"), app + "/assets");
    // QFile::copy does not overwrite, and the folder outlives one call of this function, so a copy
    // left by an earlier repetition has to go first.
    QFile::remove(app + "/ORVA_HMI_Simulator");
    QFile::copy(QStringLiteral(ORVA_FAKE_SIMULATOR), app + "/ORVA_HMI_Simulator");
    QFile(app + "/ORVA_HMI_Simulator").setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Redirects the executable folder before the window exists, so that the window is built and
    // the simulation started with the prepared folder in place.
    orva::set_executable_dir_for_tests(app.toStdString());
    orva::StudioWindow window;
    window.project->save(g_root->filePath(QStringLiteral("sim.ruzi")).toStdString());
    for (auto _ : state) {
        window.start_simulation("offline");
        // Checked as soon as start_simulation returns: a null process ends the run with an error,
        // which also keeps it out of the budget summary.
        if (!window.simulator_process) {
            state.SkipWithError("simulator did not start");
            break;
        }
        // The clock stands still while the child is stopped, and the next iteration starts from a
        // stopped simulation.
        state.PauseTiming();
        window.stop_simulation();
        state.ResumeTiming();
    }
    orva::set_executable_dir_for_tests({});
#else
    state.SkipWithError("built without the fake simulator");
#endif
}
BENCHMARK(BM_StudioSimulationStart)->Name("StudioSimulationStart")->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir root;  // data root, settings and project files: never the real home
    g_root = &root;
    for (const char* name : {"HOME", "PROGRAMDATA", "LOCALAPPDATA", "XDG_CONFIG_HOME", "TMPDIR"})
        setenv(name, root.path().toUtf8().constData(), 1);
    return orva::bench::run_benchmarks<QApplication>(
        argc, argv,
        [](const orva::bench::TimesReporter& reporter) {
            orva::bench::print_budgets(reporter, {{"StudioPublish/M/iterations:3", 4000.0},
                                                  {"StudioSimulationStart/iterations:5", 1500.0}});
        },
        [&root] {
            // Runs once the application exists and before the benchmarks. setPath does not affect
            // QSettings objects that already exist, so it comes ahead of the theme and of the
            // first window.
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root.path());
            QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
            orva::install_font_substitutions();
            orva::apply_app_theme(*qApp);
        });
}
