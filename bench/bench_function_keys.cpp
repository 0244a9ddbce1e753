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
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/action_engine.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage6/function_key_engine.h"

namespace {

// Each row pairs one key with one tag: for i = 1 the key is "F1" and the tag "KF1", which gets 1
// on press and 0 on release.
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

// Member order matters: project and actions are both constructed from tags, so tags is declared
// first and destroyed after them. The engine is built in the constructor body, once the rows are
// in the project, and goes away before the objects it was given.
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

// Calls eventFilter directly, so Qt's own event dispatch is not part of the measured time. The
// event is chosen before the loop, which keeps that branch out of it too.
void BM_FunctionKeyFilter(benchmark::State& state) {
    Setup s;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QEvent other(QEvent::UpdateRequest);
    QEvent* event = state.range(0) == 0 ? static_cast<QEvent*>(&key) : &other;
    for (auto _ : state) benchmark::DoNotOptimize(s.engine->eventFilter(&s.target, event));
    state.SetLabel(state.range(0) == 0 ? "key press A" : "non-key event");
}
// The two arguments give the run names ending in /0 and /1 that print_summary looks up.
BENCHMARK(BM_FunctionKeyFilter)->Arg(0)->Arg(1);

void BM_EmptyFilter(benchmark::State& state) {
    EmptyFilter filter;
    QObject target;
    // The volatile pointer is read again on each pass, so the compiler cannot assume its target
    // and inline the empty body. Otherwise the baseline could shrink to almost nothing and inflate
    // the ratios.
    QObject* volatile as_object = &filter;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    for (auto _ : state) benchmark::DoNotOptimize(as_object->eventFilter(&target, &key));
    state.SetLabel("baseline: empty virtual filter");
}
BENCHMARK(BM_EmptyFilter);

// Goes through sendEvent, so dispatch is included here. sendEvent returns only after delivery, so
// each press is finished before its release starts.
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

void print_summary(const orva::bench::TimesReporter& r) {
    const auto key = r.real_ns("BM_FunctionKeyFilter/0");
    const auto other = r.real_ns("BM_FunctionKeyFilter/1");
    const auto base = r.real_ns("BM_EmptyFilter");
    // A run left out by a benchmark filter has no figure, and a zero baseline cannot be divided
    // by; in both cases nothing is printed.
    if (!key || !other || !base || *base <= 0.0) return;
    std::cout << "function-key filter per ordinary event: key " << *key << " ns, other " << *other
              << " ns (target <= 1000 ns); empty filter " << *base << " ns; ratio " << (*key / *base) << "x / "
              << (*other / *base) << "x\n";
}

}  // namespace

int main(int argc, char** argv) {
    // Must happen before the application object is constructed, because Qt picks its platform
    // plugin then. A value already set by the caller is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return orva::bench::run_benchmarks<QGuiApplication>(argc, argv, print_summary);
}
