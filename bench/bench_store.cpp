// Installed-program store and state cache costs.
// StoreInstall/20: an install of a 20 MiB package into an empty store (validation of the
//   source, temporary copy, validation of the copy, swap, record); counter
//   ratio_to_inspect = install time over one inspection of the same package.
// StateCacheWrite/<tags>: lay out (on the caller's thread), write and sync the state cache
//   of 1k/10k/50k tags as the writer does; counter sync_share = the atomic write of the same
//   bytes alone over the whole (the disk's floor). StateCacheWriteRecord: the record built first, then
//   written (write_cache). StateCacheIdle/<tags>: the writer's tick when
//   nothing changed (writes nothing).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/tag_store.h"
#include "runtime/cache/state_cache.h"
#include "runtime/cache/state_cache_writer.h"
#include "runtime/model/data_folders.h"
#include "runtime/store/installed_program_store.h"
#include "stage7/runtime_package.h"
#include "tests/stage7/package_helpers.h"

namespace {

// Points the data root at a temporary folder for the benchmark's life.
struct BenchRoot {
    QTemporaryDir dir;
    BenchRoot() { setenv("PROGRAMDATA", dir.path().toStdString().c_str(), 1); }
};

void StoreInstall(benchmark::State& state) {
    BenchRoot root;
    const std::string package = orva::build_runtime_package(orva::test::large_document(int(state.range(0))),
                                                            root.dir.filePath("big.orvarun").toStdString())
                                    .path;
    const auto t0 = std::chrono::steady_clock::now();
    orva::inspect_runtime_package(package);
    const double inspect_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double install_s = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(orva::active_package_path());
        std::filesystem::remove(orva::active_state_path());
        state.ResumeTiming();
        const auto a = std::chrono::steady_clock::now();
        orva::install_runtime_package(package, "7.6.21");
        install_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
        ++runs;
    }
    state.counters["ratio_to_inspect"] = runs ? (install_s / runs) / inspect_s : 0.0;
}
BENCHMARK(StoreInstall)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3);

void fill(orva::TagStore& tags, int count) {
    for (int i = 0; i < count; ++i)
        tags.add("Tag_" + std::to_string(i), "40001", "REAL", "MODBUS_TCP", i * 0.5, "", "DEV_1");
}

// What the writer does on a tick: the text laid out from the table, one atomic write and
// sync. Counter sync_share: the part of the time that the atomic write of the same bytes
// alone takes (StateCacheSync), i.e. the disk's floor.
void StateCacheWrite(benchmark::State& state) {
    BenchRoot root;
    orva::TagStore tags;
    fill(tags, int(state.range(0)));
    const auto started = std::chrono::steady_clock::now();
    int runs = 0;
    std::string buffer;  // as the writer keeps it
    for (auto _ : state) {
        orva::store_cache(tags, orva::Json(), "Bench", &buffer);
        ++runs;
    }
    const double write_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / runs;
    const std::string text = orva::pretty_json(orva::build_cache(tags, orva::Json(), "Bench"));
    orva::AtomicWriteOptions options;  // as the cache is written
    options.owner_only = true;
    options.sync_folder = false;
    const auto a = std::chrono::steady_clock::now();
    constexpr int kSyncRuns = 20;
    for (int i = 0; i < kSyncRuns; ++i) orva::atomic_write_file(orva::state_cache_file(), text, options);
    const double sync_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count() / kSyncRuns;
    state.counters["sync_share"] = sync_s / write_s;
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(StateCacheWrite)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The former path: the whole record built (a copy of every row), then written.
void StateCacheWriteRecord(benchmark::State& state) {
    BenchRoot root;
    orva::TagStore tags;
    fill(tags, int(state.range(0)));
    for (auto _ : state) orva::write_cache(tags, orva::Json(), "Bench");
}
BENCHMARK(StateCacheWriteRecord)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void StateCacheIdle(benchmark::State& state) {
    BenchRoot root;
    orva::TagStore tags;
    fill(tags, int(state.range(0)));
    orva::StateCacheWriter writer(tags, "Bench", 1000);
    int writes = 0;
    for (auto _ : state) writes += writer.tick() ? 1 : 0;
    state.counters["writes"] = writes;
}
BENCHMARK(StateCacheIdle)->Arg(10000);

}  // namespace

// Under a Qt application, as the runtime runs: the tag table starts its timers.
int main(int argc, char** argv) { return orva::bench::run_benchmarks<QCoreApplication>(argc, argv, {}); }
