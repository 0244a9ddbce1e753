// Engine editors on large lists (offscreen, private data root): Save of 5,000 calculated tags
// (duplicate check, then the list normaliser; budget 100 ms), opening the macro manager on
// 2,000 macros (budget 250 ms) and Save of the popup dialog over 500 screens, every tenth a
// popup (budget 150 ms). The summary prints each time against its budget.
#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage6/ui/automation_dialogs.h"
#include "stage6/ui/stage6_block_dialogs.h"

namespace {

// The project list is reset from the same rows before each pass, so every save gets the raw input
// whatever the previous one left. The dialog is built with the timer paused, so its construction
// stays out of the figure.
void BM_CalculatedTagsSave(benchmark::State& state) {
    orva::TagStore tags;
    orva::HmiProject project(&tags);
    orva::Json rows = orva::Json::array();
    // Ids and names carry i, so the duplicate check meets no repeat: 5000 rows run from
    // CALC_1000000000 to CALC_1000004999.
    for (int i = 0; i < state.range(0); ++i)
        rows.push_back(orva::Json{{"calc_id", "CALC_" + std::to_string(1000000000 + i)},
                                  {"name", "Calc_" + std::to_string(i)},
                                  {"expression", "tag(\"Nivel\") * 2"}});
    for (auto _ : state) {
        state.PauseTiming();
        project.calculated_tags = rows;
        orva::CalculatedTagsDialog dialog(project, &tags);
        state.ResumeTiming();
        dialog.save();
        benchmark::DoNotOptimize(project.calculated_tags.size());
    }
    state.counters["saved"] = double(project.calculated_tags.size());
}
// Google Benchmark appends the argument to the name, giving CalculatedTagsSave/5000; main looks
// the time up under that text, so change both together.
BENCHMARK(BM_CalculatedTagsSave)->Name("CalculatedTagsSave")->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_MacroManagerOpen(benchmark::State& state) {
    orva::TagStore tags;
    orva::HmiProject project(&tags);
    project.macros = orva::Json::array();
    const orva::Json action{{"type", "SET_BIT"}, {"tag", "Nivel"}};
    for (int i = 0; i < state.range(0); ++i)
        project.macros.push_back(orva::Json{{"macro_id", "MACRO_" + std::to_string(1000000000 + i)},
                                            {"name", "Macro " + std::to_string(i)},
                                            {"condition", "tag(\"Nivel\") > 1"},
                                            {"actions", orva::Json::array({action, action})}});
    // Nothing is paused here: building the dialog, reading its rows and destroying it at the end
    // of the pass all count.
    for (auto _ : state) {
        orva::MacroManagerDialog dialog(project, &tags);
        benchmark::DoNotOptimize(dialog.rows().size());
    }
}
BENCHMARK(BM_MacroManagerOpen)->Name("MacroManagerOpen")->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_PopupSettingsSave(benchmark::State& state) {
    orva::TagStore tags;
    orva::HmiProject project(&tags);
    // Starts at 1, so an argument of 500 adds 499 screens, P1 to P499. Those with i ending in 9
    // are popups: 9, 19, up to 499, which makes 50.
    for (int i = 1; i < state.range(0); ++i) {
        const std::string name = project.add_screen("P" + std::to_string(i), i % 10 == 9 ? "popup" : "normal", 400, 300);
        if (i % 10 == 9) project.popup_settings[name] = orva::Json{{"enabled", true}};
    }
    std::int64_t popups = 0;
    for (auto _ : state) {
        state.PauseTiming();
        orva::PopupSettingsDialog dialog(project);
        state.ResumeTiming();
        dialog.save();
        state.PauseTiming();
        // Cleared on each pass, so the counter shows the popups after the last save and not a sum
        // over passes.
        popups = 0;
        for (const auto& entry : project.screens) popups += entry.second.is_popup() ? 1 : 0;
        state.ResumeTiming();
    }
    state.counters["popups"] = double(popups);
}
BENCHMARK(BM_PopupSettingsSave)->Name("PopupSettingsSave")->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Set before run_benchmarks, because Qt picks its platform plugin when the QApplication is
    // built; a value already in the environment is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir root;  // the data folders of the run: never the real home
    // TMPDIR changes only after root exists, so root lies in the usual temporary folder and later
    // temporary files go inside it.
    for (const char* var : {"HOME", "PROGRAMDATA", "LOCALAPPDATA", "TMPDIR", "XDG_CONFIG_HOME"})
        setenv(var, root.path().toUtf8().constData(), 1);
    return orva::bench::run_benchmarks<QApplication>(argc, argv, [](const orva::bench::TimesReporter& reporter) {
        orva::bench::print_budgets(
            reporter, {{"CalculatedTagsSave/5000", 100.0}, {"MacroManagerOpen/2000", 250.0}, {"PopupSettingsSave/500", 150.0}});
    });
}
