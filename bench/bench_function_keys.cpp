// Function-key filter costs under a QGuiApplication (offscreen):
//  - BM_FunctionKeyFilter: the running engine's eventFilter on an ordinary key press
//    (the letter A) and on a non-key event, against an empty filter (baseline);
//  - BM_FunctionKeyPressRelease: one F1 press and release running one tag write each.
// The per-event cost and its ratio to the baseline are printed after the run (target:
// at most 1 us per ordinary event).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>

#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/action_engine.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage6/function_key_engine.h"

namespace {

orva::Json rows() {
    orva::Json out = orva::Json::array();
    for (int i = 1; i <= 12; ++i) {
        const std::string key = "F" + std::to_string(i);
        out.push_back(orva::Json{
            {"key", key},
            {"press_actions", {{{"type", "WRITE_VALUE"}, {"tag", "K" + key}, {"value", 1}}}},
            {"release_actions", {{{"type", "WRITE_VALUE"}, {"tag", "K" + key}, {"value", 0}}}}});
    }
    return out;
}

struct Setup {
    Setup() : project(&tags), actions(tags) {
        project.function_keys = rows();
        engine = std::make_unique<orva::FunctionKeyEngine>(project, actions, std::string("Principal"));
        engine->start();
    }
    orva::TagStore tags;
    orva::HmiProject project;
    orva::ActionEngine actions;
    std::unique_ptr<orva::FunctionKeyEngine> engine;
    QObject target;
};

class EmptyFilter : public QObject {
public:
    bool eventFilter(QObject*, QEvent*) override { return false; }
};

void BM_FunctionKeyFilter(benchmark::State& state) {
    Setup s;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QEvent other(QEvent::UpdateRequest);
    QEvent* event = state.range(0) == 0 ? static_cast<QEvent*>(&key) : &other;
    for (auto _ : state) benchmark::DoNotOptimize(s.engine->eventFilter(&s.target, event));
    state.SetLabel(state.range(0) == 0 ? "key press A" : "non-key event");
}
BENCHMARK(BM_FunctionKeyFilter)->Arg(0)->Arg(1);

void BM_EmptyFilter(benchmark::State& state) {
    EmptyFilter filter;
    QObject target;
    QObject* volatile as_object = &filter;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    for (auto _ : state) benchmark::DoNotOptimize(as_object->eventFilter(&target, &key));
    state.SetLabel("baseline: empty virtual filter");
}
BENCHMARK(BM_EmptyFilter);

void BM_FunctionKeyPressRelease(benchmark::State& state) {
    Setup s;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_F1, Qt::NoModifier);
    for (auto _ : state) {
        benchmark::DoNotOptimize(QCoreApplication::sendEvent(&s.target, &press));
        benchmark::DoNotOptimize(QCoreApplication::sendEvent(&s.target, &release));
    }
    state.SetLabel("F1 press + release, one tag write each");
}
BENCHMARK(BM_FunctionKeyPressRelease)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                ns_[run.benchmark_name()] = run.GetAdjustedRealTime() *
                                            (run.time_unit == benchmark::kMicrosecond ? 1e3 : 1.0);
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratio() const {
        const auto key = ns_.find("BM_FunctionKeyFilter/0");
        const auto other = ns_.find("BM_FunctionKeyFilter/1");
        const auto base = ns_.find("BM_EmptyFilter");
        if (key == ns_.end() || other == ns_.end() || base == ns_.end() || base->second <= 0.0) return;
        std::cout << "function-key filter per ordinary event: key " << key->second << " ns, other "
                  << other->second << " ns (target <= 1000 ns); empty filter " << base->second
                  << " ns; ratio " << (key->second / base->second) << "x / "
                  << (other->second / base->second) << "x\n";
    }
private:
    std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio();
    benchmark::Shutdown();
    return 0;
}
