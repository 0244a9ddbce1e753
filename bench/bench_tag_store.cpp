// Tag table costs on a 10,000-tag table:
//  - apply_driver_update with one connected `changed` listener (updates/s, ns/update),
//    against a bare ordered_json assignment into a row of the same shape (baseline);
//  - taking the published snapshot (O(1)), and republishing after one changed tag, and
//    after a structure change (index rebuilt) and after every row changed (full rebuild).
// The ratio to the baseline is printed after the run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/tag_store.h"

namespace {

constexpr int TAGS = 10000;
const char* const STAMP = "2024-05-06T07:08:09.123456+00:00";

std::vector<std::string> tag_names() {
    std::vector<std::string> names;
    names.reserve(TAGS);
    for (int i = 0; i < TAGS; ++i) names.push_back("Linea1.Motor" + std::to_string(i) + ".Velocidad");
    return names;
}

// A table of Modbus tags over 20 devices.
void fill(orva::TagStore& store, const std::vector<std::string>& names) {
    for (int i = 0; i < TAGS; ++i)
        store.add(names[i], "4" + std::to_string(10000 + i), "INT", "MODBUS_TCP", 0, "",
                  "DEV_" + std::to_string(i % 20));
    store.publish_snapshot();
}

void BM_ApplyDriverUpdate(benchmark::State& state) {
    orva::TagStore store;
    const auto names = tag_names();
    fill(store, names);
    std::int64_t seen = 0;
    QObject::connect(&store, &orva::TagStore::changed, &store,
                     [&seen](const QString&, const orva::Json& value) { seen += value.is_null() ? 0 : 1; });
    std::int64_t i = 0;
    for (auto _ : state) {
        store.apply_driver_update(names[static_cast<std::size_t>(i % TAGS)], orva::Json(i), "GOOD",
                                  STAMP, "", false);
        ++i;
    }
    benchmark::DoNotOptimize(seen);
    state.SetItemsProcessed(state.iterations());
    state.counters["ns_per_update"] = benchmark::Counter(
        static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ApplyDriverUpdate);

// Baseline: the value assignment alone, into rows of the same shape.
void BM_BareJsonAssignment(benchmark::State& state) {
    orva::TagStore store;
    const auto names = tag_names();
    fill(store, names);
    std::vector<orva::Json> rows;
    rows.reserve(TAGS);
    for (const auto& name : names) rows.push_back(store.meta(name));
    std::int64_t i = 0;
    for (auto _ : state) {
        rows[static_cast<std::size_t>(i % TAGS)]["value"] = i;
        ++i;
    }
    benchmark::DoNotOptimize(rows.data());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareJsonAssignment);

void BM_SnapshotTake(benchmark::State& state) {
    orva::TagStore store;
    fill(store, tag_names());
    for (auto _ : state) {
        auto snap = store.snapshot();
        benchmark::DoNotOptimize(snap);
    }
}
BENCHMARK(BM_SnapshotTake);

// One driver update, then the synchronous republication.
void BM_RepublishAfterOneChange(benchmark::State& state) {
    orva::TagStore store;
    const auto names = tag_names();
    fill(store, names);
    std::int64_t i = 0;
    for (auto _ : state) {
        store.apply_driver_update(names[static_cast<std::size_t>((i * 7919) % TAGS)], orva::Json(i),
                                  "GOOD", STAMP, "", false);
        auto snap = store.publish_snapshot();
        benchmark::DoNotOptimize(snap);
        ++i;
    }
    state.SetLabel("10000 tags, 1 changed");
}
BENCHMARK(BM_RepublishAfterOneChange)->Unit(benchmark::kMicrosecond);

// A structure change (one tag added and removed): the index is rebuilt, rows are shared.
void BM_RepublishAfterAddRemove(benchmark::State& state) {
    orva::TagStore store;
    fill(store, tag_names());
    for (auto _ : state) {
        store.add("Nuevo", "40001", "INT", "MODBUS_TCP", 0, "", "DEV_0");
        store.remove("Nuevo");
        auto snap = store.publish_snapshot();
        benchmark::DoNotOptimize(snap);
    }
    state.SetLabel("10000 tags, index rebuilt");
}
BENCHMARK(BM_RepublishAfterAddRemove)->Unit(benchmark::kMicrosecond);

// Every row treated as changed (after a reload or in-place edits).
void BM_RepublishAllRows(benchmark::State& state) {
    orva::TagStore store;
    fill(store, tag_names());
    for (auto _ : state) {
        store.invalidate_snapshot();
        auto snap = store.publish_snapshot();
        benchmark::DoNotOptimize(snap);
    }
    state.SetLabel("10000 tags, all changed");
}
BENCHMARK(BM_RepublishAllRows)->Unit(benchmark::kMicrosecond);

// One driver update against a bare JSON assignment, in real time.
void print_summary(const orva::bench::TimesReporter& r) {
    const auto update = r.real_ns("BM_ApplyDriverUpdate");
    const auto bare = r.real_ns("BM_BareJsonAssignment");
    if (!update || !bare || *bare <= 0.0) return;
    std::cout << "apply_driver_update: " << *update << " ns/update, " << (1e9 / *update)
              << " updates/s; bare ordered_json assignment: " << *bare << " ns; ratio " << (*update / *bare) << "x\n";
}

}  // namespace

int main(int argc, char** argv) { return orva::bench::run_benchmarks<QCoreApplication>(argc, argv, print_summary); }
