// Alarm engine costs with 10,000 HIGH alarms on 10,000 SIM tags and the database in a
// temporary folder:
//  - BM_AlarmTimerPass: one timer pass without transitions (nothing to write: unchanged
//    state rows are skipped); target <= 10 ms CPU per pass (10 % of a core at 100 ms);
//  - BM_AlarmTimerPassNaive: the same pass with every state row written in its own commit
//    afterwards (the unbatched way), for the ratio;
//  - BM_AlarmTransitions: 1,000 alarms raise or return per pass (values edited in place,
//    then one pass); items = events stored with their state rows; target >= 10,000/s.
//  - BM_AlarmSignalUpdates: driver updates of 1,000 tags per iteration without transitions;
//    each update's two signal passes evaluate only that tag's alarm (updates/s).
// The ratio naive / batched is printed after the run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <iostream>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "core/tag_store.h"
#include "stage4/alarm_engine.h"
#include "stage4/stage4_storage.h"

namespace {

constexpr int ALARMS = 10000;
constexpr int TRANSITIONS = 1000;

std::string tag_name(int i) { return "Linea.Sensor" + std::to_string(i); }

struct Plant {
    QTemporaryDir dir;
    std::unique_ptr<orva::Stage4Storage> storage;
    orva::TagStore tags;
    std::unique_ptr<orva::AlarmEngine> engine;

    Plant() {
        storage = std::make_unique<orva::Stage4Storage>(dir.filePath("bench.sqlite3").toStdString());
        orva::Json rows = orva::Json::array();
        for (int i = 0; i < ALARMS; ++i) {
            tags.add(tag_name(i), "", "REAL", "SIM", 0.0);
            rows.push_back(orva::Json{{"alarm_id", "ALM_" + std::to_string(i)}, {"tag", tag_name(i)},
                                      {"condition", "HIGH"}, {"threshold", 50.0}, {"deadband", 1.0},
                                      {"ack_required", false}, {"priority", "HIGH"}});
        }
        engine = std::make_unique<orva::AlarmEngine>(tags, storage.get());
        engine->load_definitions(rows);
        engine->start();  // the first pass writes every state row once
    }
    ~Plant() {
        engine.reset();
        storage.reset();
    }
};

void BM_AlarmTimerPass(benchmark::State& state) {
    Plant plant;
    for (auto _ : state) plant.engine->evaluate_all();
    state.SetItemsProcessed(state.iterations() * ALARMS);
    state.SetLabel("10000 HIGH alarms, no transitions");
}
BENCHMARK(BM_AlarmTimerPass)->Unit(benchmark::kMillisecond);

void BM_AlarmTimerPassNaive(benchmark::State& state) {
    Plant plant;
    for (auto _ : state) {
        plant.engine->evaluate_all();
        for (int i = 0; i < ALARMS; ++i) plant.storage->upsert_alarm_state(plant.engine->state("ALM_" + std::to_string(i)));
    }
    state.SetItemsProcessed(state.iterations() * ALARMS);
    state.SetLabel("every state row its own commit");
}
BENCHMARK(BM_AlarmTimerPassNaive)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AlarmTransitions(benchmark::State& state) {
    Plant plant;
    std::int64_t events = 0;
    std::int64_t before = plant.storage->db().scalar("SELECT COUNT(*) FROM alarm_events").get<std::int64_t>();
    int window = 0;
    for (auto _ : state) {
        const int first = (window % (ALARMS / TRANSITIONS)) * TRANSITIONS;
        for (int i = first; i < first + TRANSITIONS; ++i) {
            orva::Json& value = plant.tags.meta(tag_name(i))["value"];
            value = value.get<double>() > 50.0 ? 0.0 : 100.0;
        }
        ++window;
        plant.engine->evaluate_all();
    }
    events = plant.storage->db().scalar("SELECT COUNT(*) FROM alarm_events").get<std::int64_t>() - before;
    state.SetItemsProcessed(events);
    state.counters["events_per_pass"] = static_cast<double>(events) / static_cast<double>(state.iterations());
    state.SetLabel("1000 raise or return per pass, one transaction");
}
BENCHMARK(BM_AlarmTransitions)->Unit(benchmark::kMillisecond);

void BM_AlarmSignalUpdates(benchmark::State& state) {
    Plant plant;
    double value = 0.0;
    for (auto _ : state) {
        value = value > 10.0 ? 0.0 : value + 1.0;  // below the threshold: no transitions
        for (int i = 0; i < TRANSITIONS; ++i) plant.tags.apply_driver_update(tag_name(i), value, "GOOD");
    }
    state.SetItemsProcessed(state.iterations() * TRANSITIONS);
    state.SetLabel("1000 driver updates, 10000 alarms, per-tag passes");
}
BENCHMARK(BM_AlarmSignalUpdates)->Unit(benchmark::kMillisecond);

// The timer pass against the naive pass, in CPU time.
void print_summary(const orva::bench::TimesReporter& r) {
    const auto pass = r.cpu_ms("BM_AlarmTimerPass");
    const auto naive = r.cpu_ms("BM_AlarmTimerPassNaive/iterations:5");
    if (!pass || !naive || *pass <= 0.0) return;
    std::cout << "timer pass: " << *pass << " ms CPU (" << *pass
              << " % of a core at 100 ms ticks); naive: " << *naive << " ms CPU; ratio " << (*naive / *pass) << "x\n";
}

}  // namespace

int main(int argc, char** argv) { return orva::bench::run_benchmarks<QCoreApplication>(argc, argv, print_summary); }
