// Formula language and calculated-tag costs:
//  - BM_ExpressionEvalCached: tag("A") * 2 + tag("B") / 3 - tag("C") parsed once, evaluated
//    against the tag table (items = evaluations; target >= 1,000,000/s);
//  - BM_ExpressionParseEval: the same text parsed, checked and evaluated each time
//    (target >= 100,000/s);
//  - BM_CalculatedTagCycle: one evaluate_all over 1,000 rows in 200 chains of depth 5 after
//    new inputs, with the alarm engine running one HIGH alarm per calculated tag (1,000
//    alarms evaluated on each tag's change; target <= 25 ms, 10 % of the 250 ms tick);
//  - BM_CalculatedTagCycleNoListeners: the same cycle without the alarm engine.
// The figures against the targets are printed after the run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage4/alarm_engine.h"
#include "stage4/stage4_storage.h"
#include "stage6/calculated_tag_engine.h"
#include "stage6/expression.h"

namespace {

using orva::Json;

const char* const FORMULA = R"(tag("A") * 2 + tag("B") / 3 - tag("C"))";

void add_inputs(orva::TagStore& tags) {
    tags.add("A", "", "INT", "SIM", 7);
    tags.add("B", "", "REAL", "SIM", 4.5);
    tags.add("C", "", "INT", "SIM", 1);
}

void BM_ExpressionEvalCached(benchmark::State& state) {
    orva::TagStore tags;
    add_inputs(tags);
    const orva::TagGetter getter = [&tags](const std::string& name) { return tags.get(name, 0); };
    const orva::ParsedExpression parsed = orva::parse_expression(FORMULA);
    for (auto _ : state) benchmark::DoNotOptimize(parsed.evaluate(getter));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExpressionEvalCached);

void BM_ExpressionParseEval(benchmark::State& state) {
    orva::TagStore tags;
    add_inputs(tags);
    const orva::TagGetter getter = [&tags](const std::string& name) { return tags.get(name, 0); };
    const std::string text = FORMULA;
    for (auto _ : state) benchmark::DoNotOptimize(orva::evaluate_expression(text, getter));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExpressionParseEval);

constexpr int CHAINS = 200;
constexpr int DEPTH = 5;

// 1,000 rows: chain c starts from the SIM input In<c>; each further row reads the previous.
Json chain_rows() {
    Json rows = Json::array();
    for (int c = 0; c < CHAINS; ++c) {
        for (int d = 0; d < DEPTH; ++d) {
            const std::string name = "Calc" + std::to_string(c) + "_" + std::to_string(d);
            const std::string source = d == 0 ? "In" + std::to_string(c) : "Calc" + std::to_string(c) + "_" + std::to_string(d - 1);
            rows.push_back(Json{{"name", name},
                                {"expression", "tag(\"" + source + "\") * 1.5 + " + std::to_string(d) + " - 0.25"},
                                {"data_type", "REAL"}});
        }
    }
    return rows;
}

// The alarm engine with one HIGH alarm per calculated tag (1,000), its database in a
// temporary folder; the limit lies above every value, so a cycle raises nothing and only
// the evaluation on each tag's change is measured.
struct Alarms {
    QTemporaryDir dir;
    std::unique_ptr<orva::Stage4Storage> storage;
    std::unique_ptr<orva::AlarmEngine> engine;

    explicit Alarms(orva::TagStore& tags) {
        storage = std::make_unique<orva::Stage4Storage>(dir.filePath("bench.sqlite3").toStdString());
        Json rows = Json::array();
        for (int c = 0; c < CHAINS; ++c)
            for (int d = 0; d < DEPTH; ++d)
                rows.push_back(Json{{"alarm_id", "ALM_" + std::to_string(c) + "_" + std::to_string(d)},
                                    {"tag", "Calc" + std::to_string(c) + "_" + std::to_string(d)},
                                    {"condition", "HIGH"}, {"threshold", 1e9}, {"priority", "HIGH"}});
        engine = std::make_unique<orva::AlarmEngine>(tags, storage.get());
        engine->load_definitions(rows);
        engine->start();
    }
    ~Alarms() {
        engine.reset();
        storage.reset();
    }
};

void calculated_cycle(benchmark::State& state, bool listeners) {
    orva::TagStore tags;
    orva::HmiProject project(&tags);
    for (int c = 0; c < CHAINS; ++c) tags.add("In" + std::to_string(c), "", "REAL", "SIM", c * 0.5);
    project.calculated_tags = chain_rows();
    orva::CalculatedTagEngine engine(project, tags);
    engine.evaluate_all();  // the calculated tags exist before the alarms load

    std::unique_ptr<Alarms> alarms;
    if (listeners) alarms = std::make_unique<Alarms>(tags);
    std::int64_t cycle = 0;
    for (auto _ : state) {
        // New inputs (untimed), so every calculated value changes in the cycle.
        state.PauseTiming();
        ++cycle;
        for (int c = 0; c < CHAINS; ++c) tags.set("In" + std::to_string(c), c * 0.5 + static_cast<double>(cycle % 2));
        state.ResumeTiming();
        engine.evaluate_all();
    }
    if (alarms && alarms->engine->active_count() != 0) state.SkipWithError("an alarm was raised");
    state.SetItemsProcessed(state.iterations() * CHAINS * DEPTH);
}

void BM_CalculatedTagCycle(benchmark::State& state) { calculated_cycle(state, true); }
BENCHMARK(BM_CalculatedTagCycle)->Unit(benchmark::kMillisecond);

void BM_CalculatedTagCycleNoListeners(benchmark::State& state) { calculated_cycle(state, false); }
BENCHMARK(BM_CalculatedTagCycleNoListeners)->Unit(benchmark::kMillisecond);

void print_summary(const orva::bench::TimesReporter& r) {
    const auto rate = [&](const char* name, double target) {
        const auto ns = r.real_ns(name);
        if (!ns || *ns <= 0.0) return;
        const double per_s = 1e9 / *ns;
        std::cout << name << ": " << per_s << " evaluations/s (target " << target << ", " << per_s / target << "x)\n";
    };
    rate("BM_ExpressionEvalCached", 1e6);
    rate("BM_ExpressionParseEval", 1e5);
    const auto with = r.real_ms("BM_CalculatedTagCycle");
    const auto without = r.real_ms("BM_CalculatedTagCycleNoListeners");
    if (with)
        std::cout << "calculated-tag cycle with 1000 alarms listening: " << *with << " ms (target <= 25 ms, "
                  << *with / 250.0 * 100.0 << " % of the 250 ms tick)\n";
    if (without) std::cout << "calculated-tag cycle without listeners: " << *without << " ms\n";
    if (with && without && *without > 0.0) std::cout << "listener cost ratio: " << *with / *without << "x\n";
}

}  // namespace

int main(int argc, char** argv) { return orva::bench::run_benchmarks<QCoreApplication>(argc, argv, print_summary); }
