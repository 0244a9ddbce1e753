// Data-service throughput, as items/s:
//  - BM_HistorianSustained: 5,000 periodic tags at 100 ms, one tick plus its flush into a
//    SQLite file per iteration (the clock is advanced by hand); printed against the
//    required 50,000 samples/s and as a ratio to 1,000 samples/s;
//  - BM_AuditVerify: verification of a 50,000-row chain (rows/s; peak RSS before and after);
//  - BM_CsvWrite, BM_XlsxWritePretty (8 columns, rows/s) and BM_XlsxRead (cells/s).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/base/clock.h"
#include "core/tag_store.h"
#include "stage4/historian_engine.h"
#include "stage4/stage4_storage.h"
#include "stage4/tabular_writers.h"
#include "stage4/xlsx_reader.h"

namespace {

using namespace std::chrono_literals;

// On Linux ru_maxrss is in kilobytes, hence the division. It is a high-water mark for the whole
// process and does not fall when memory is freed.
double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Created on first use and shared by the benchmarks; the folder is removed when the static is
// destroyed at exit.
QTemporaryDir& scratch() {
    static QTemporaryDir dir;
    return dir;
}
std::string scratch_file(const std::string& name) { return scratch().path().toStdString() + "/" + name; }

// state.range(0): 1 writes into the file, 0 samples without a database (the sampling share).
void BM_HistorianSustained(benchmark::State& state) {
    // One iteration stands for 100 ms of plant time and 5,000 samples, so 50,000 samples/s means
    // finishing an iteration within 100 ms of real time.
    constexpr int TAGS = 5000;
    const bool persist = state.range(0) != 0;
    auto manual = std::make_shared<orva::ManualClock>(std::chrono::system_clock::time_point(1700000000s));
    orva::ScopedClock scoped(manual);
    orva::TagStore tags;
    orva::Json configs = orva::Json::object();
    for (int i = 0; i < TAGS; ++i) {
        const std::string name = "Linea1.Motor" + std::to_string(i) + ".Velocidad";
        tags.add(name, "", "REAL", "SIM", 1.5 * i);
        configs[name] = orva::Json{{"sample_ms", 100}};
    }
    orva::Stage4Storage storage(scratch_file("historian.sqlite3"));
    orva::HistorianEngine engine(&tags, persist ? &storage : nullptr);
    engine.load_configs(configs);
    engine.start();
    for (auto _ : state) {
        // The step equals sample_ms, so each tag falls due again at every tick. A smaller step
        // would leave ticks with nothing due, while the item count below would still assume TAGS
        // samples.
        manual->advance(100ms);
        engine.tick();
    }
    engine.stop();
    state.SetItemsProcessed(state.iterations() * TAGS);
    state.SetLabel(persist ? "5000 tags at 100 ms, tick + flush into the file" : "sampling only, no database");
}
// Rates use wall time rather than this thread's CPU time, so waiting on the file counts as well.
BENCHMARK(BM_HistorianSustained)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Filled on the first call and then kept, because the library may call a benchmark function
// several times while it settles on an iteration count. Rebuilding 50,000 rows each time would
// dominate the run.
std::unique_ptr<orva::Stage4Storage>& audit_storage() {
    static std::unique_ptr<orva::Stage4Storage> storage;
    if (!storage) {
        storage = std::make_unique<orva::Stage4Storage>(scratch_file("audit.sqlite3"));
        for (int i = 0; i < 50000; ++i)
            storage->record_audit_event({{"ts_epoch", 1700000000.0 + i}, {"ts_iso", "2023-11-14T22:13:20+00:00"},
                                         {"user_name", "operador"}, {"action_type", "WRITE_VALUE"},
                                         {"description", "Escritura de Motor.RPM"}, {"tag", "Motor.RPM"},
                                         {"old_value", i}, {"new_value", i + 1}, {"success", true},
                                         {"details", {{"screen", "Principal"}, {"n", i}}}});
    }
    return storage;
}

void BM_AuditVerify(benchmark::State& state) {
    auto& storage = audit_storage();
    // Read after the storage is filled, so a rise between the two counters comes from
    // verification. If an earlier peak was higher, both show the same value.
    const double rss_before = peak_rss_mb();
    std::int64_t verified = 0;
    for (auto _ : state) {
        const auto check = storage->verify_audit_chain();
        if (!check.ok) state.SkipWithError(check.message.c_str());
        verified = check.verified;
    }
    // The rate uses the row count reported by the check, not the number inserted.
    state.SetItemsProcessed(state.iterations() * verified);
    state.counters["peak_rss_mb_before"] = rss_before;
    state.counters["peak_rss_mb_after"] = peak_rss_mb();
    state.SetLabel("50000 chained rows");
}
BENCHMARK(BM_AuditVerify)->Unit(benchmark::kMillisecond);

// Rows depend only on i, so runs are comparable. Tag names repeat after 500 rows, and rows 0, 7,
// 14 and so on carry "HIGH" while the others carry "OK".
std::vector<orva::Json> export_rows(int n) {
    std::vector<orva::Json> rows;
    rows.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        rows.push_back({{"Timestamp", "2024-05-06T07:08:09.123456+00:00"}, {"Tag", "Linea1.Motor" + std::to_string(i % 500)},
                        {"Value", 12.5 + i}, {"Quality", "GOOD"}, {"Status", i % 7 == 0 ? "HIGH" : "OK"},
                        {"Unit", "rpm"}, {"Device", "PLC_1"}, {"Seq", i}});
    return rows;
}

void BM_CsvWrite(benchmark::State& state) {
    // Built outside the loop, so only the writing is timed; each iteration writes to the same path
    // again.
    const auto rows = export_rows(50000);
    for (auto _ : state) orva::write_csv_file(scratch_file("bench.csv"), rows);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows.size()));
    state.SetLabel("50000 rows x 8 columns");
}
BENCHMARK(BM_CsvWrite)->Unit(benchmark::kMillisecond);

void BM_XlsxWritePretty(benchmark::State& state) {
    const auto rows = export_rows(20000);
    for (auto _ : state) orva::write_pretty_xlsx(scratch_file("bench.xlsx"), rows);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows.size()));
    state.SetLabel("20000 rows x 8 columns, table, fills, widths");
}
BENCHMARK(BM_XlsxWritePretty)->Unit(benchmark::kMillisecond);

void BM_XlsxRead(benchmark::State& state) {
    // Has its own file, written before the timed loop, so this benchmark also works when the write
    // benchmark is filtered out.
    const std::string path = scratch_file("bench_read.xlsx");
    orva::write_pretty_xlsx(path, export_rows(20000));
    std::int64_t cells = 0;
    for (auto _ : state) {
        const auto sheet = orva::read_xlsx_sheet(path);
        // Reset on each pass so that it holds the cells of one read: 20,001 rows of 8 cells make
        // 160,008. Multiplying by the iterations then gives the total.
        cells = 0;
        for (const auto& row : sheet.rows) cells += static_cast<std::int64_t>(row.size());
    }
    state.SetItemsProcessed(state.iterations() * cells);
    state.SetLabel("20001 rows x 8 cells");
}
BENCHMARK(BM_XlsxRead)->Unit(benchmark::kMillisecond);

// Item rates against the required ones.
void print_summary(const orva::bench::TimesReporter& r) {
    // Prints nothing for a benchmark that has no rate, for example one that was filtered out. A
    // ratio of 1 or more meets the requirement: 100,000 samples/s against 50,000 prints 2x.
    const auto line = [&](const char* name, double required, const char* unit) {
        const auto rate = r.first_counter(name, "items_per_second");
        if (!rate) return;
        std::cout << name << ": " << static_cast<std::int64_t>(*rate) << " " << unit << "/s; required "
                  << static_cast<std::int64_t>(required) << " (" << (*rate / required) << "x)\n";
    };
    line("BM_HistorianSustained", 50000, "samples");
    // The same rate against the lower reference, so 100,000 samples/s prints 100x here.
    if (const auto rate = r.first_counter("BM_HistorianSustained", "items_per_second"))
        std::cout << "BM_HistorianSustained: ratio to 1000 samples/s " << (*rate / 1000.0) << "x\n";
    line("BM_AuditVerify", 50000, "rows");
    line("BM_CsvWrite", 250000, "rows");
    line("BM_XlsxWritePretty", 40000, "rows");
    line("BM_XlsxRead", 500000, "cells");
}

}  // namespace

int main(int argc, char** argv) { return orva::bench::run_benchmarks<QCoreApplication>(argc, argv, print_summary); }
