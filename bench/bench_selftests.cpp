// Release self-test benchmarks (offscreen, a private data root): the runtime GUI smoke test
// in process (budget 1.5 s), the studio GUI smoke test with the component gallery on the
// committed library (budget 3 s), the upgrade guard over
// 100 protected files of 1 MiB each that the updater rewrites (budget 2 s), the installed
// functional gate in process (budget 15 s) and the studio release self-test on the
// installed folder <build>/install (budget 3 s; run the install_tree test first). No S7
// row: the probe broadcasts the identity beacon. The summary prints each time against its budget.
#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/base/atomic_file.h"
#include "core/base/component_registry.h"
#include "core/base/resource_paths.h"
#include "designer/fonts.h"
#include "runtime/selftest/functional_gate.h"
#include "runtime/selftest/runtime_components.h"
#include "runtime/selftest/runtime_gui_smoke.h"
#include "studio_components.h"
#include "studio_release_diagnostics.h"
#include "upgrade/upgrade_guard.h"

namespace {

QTemporaryDir* g_root = nullptr;

void BM_RuntimeGuiSmoke(benchmark::State& state) {
    const std::string out = g_root->filePath(QStringLiteral("runtime_smoke.json")).toStdString();
    for (auto _ : state)
        if (orva::run_runtime_gui_smoke(out) != 0) state.SkipWithError("runtime smoke test failed");
}
BENCHMARK(BM_RuntimeGuiSmoke)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StudioGuiSmoke(benchmark::State& state) {
    const std::string out = g_root->filePath(QStringLiteral("studio_smoke.json")).toStdString();
    for (auto _ : state)
        if (orva::run_release_gui_smoke(out) != 0) state.SkipWithError("studio smoke test failed");
}
BENCHMARK(BM_StudioGuiSmoke)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UpgradeGuard(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const std::string bytes(static_cast<std::size_t>(state.range(1)), 'D');
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) {
        paths.push_back(g_root->filePath(QStringLiteral("station/f%1.bin").arg(i)).toStdString());
        orva::atomic_write_file(paths.back(), bytes);
    }
    for (auto _ : state)
        orva::run_upgrade_preserving(paths, [&] {
            for (const std::string& path : paths) orva::write_file_direct(path, "actualizado");
        });
}
BENCHMARK(BM_UpgradeGuard)->Args({100, 1 << 20})->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FunctionalGate(benchmark::State& state) {
    orva::register_runtime_components();
    for (auto _ : state) {
        std::ostringstream out;
        try {
            orva::run_functional_gate(out);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
    }
}
BENCHMARK(BM_FunctionalGate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StudioReleaseSelftest(benchmark::State& state) {
    if (!QFileInfo::exists(QStringLiteral(ORVA_INSTALL_TREE "/assets/release_expected.json"))) {
        state.SkipWithError("no installed folder: run ctest -R install_tree first");
        return;
    }
    orva::clear_components();
    orva::register_studio_components();
    orva::set_executable_dir_for_tests(ORVA_INSTALL_TREE);
    const std::string out = g_root->filePath(QStringLiteral("release_selftest.json")).toStdString();
    for (auto _ : state)
        if (orva::run_release_selftest(out) != 0) state.SkipWithError("studio release self-test failed");
    orva::set_executable_dir_for_tests({});
}
BENCHMARK(BM_StudioReleaseSelftest)->Name("StudioReleaseSelftest/install")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir root;  // data root, settings and reports: never the real home
    g_root = &root;
    for (const char* name : {"HOME", "PROGRAMDATA", "LOCALAPPDATA", "XDG_CONFIG_HOME", "TMPDIR"})
        setenv(name, root.path().toUtf8().constData(), 1);
    return orva::bench::run_benchmarks<QApplication>(
        argc, argv,
        [](const orva::bench::TimesReporter& reporter) {
            orva::bench::print_budgets(reporter, {{"BM_RuntimeGuiSmoke/iterations:3", 1500.0},
                                                  {"BM_StudioGuiSmoke/iterations:3", 3000.0},
                                                  {"BM_UpgradeGuard/100/1048576/iterations:3", 2000.0},
                                                  {"BM_FunctionalGate/iterations:3", 15000.0},
                                                  {"StudioReleaseSelftest/install/iterations:3", 3000.0}});
        },
        [] { orva::install_font_substitutions(); });
}
