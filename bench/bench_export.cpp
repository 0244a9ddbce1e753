// Export manager costs, in ms per run:
//  - BM_ExportAppendCsv/N, BM_ExportAppendXlsx/N: one APPEND_LOG run of 10 new rows with
//    de-duplication into a log of N rows (N = 1000, 10000, 50000; the log grows by 10 rows
//    per run); targets at 50000: CSV <= 300 ms, XLSX <= 3000 ms;
//  - BM_LiveTableRewrite: a live table of 500 keys x 9 columns rewritten (target <= 300 ms);
//  - baselines: reading the same CSV and XLSX logs alone (BM_ReadCsv/N, BM_ReadXlsx/N).
// Per-run times and the append/read ratios are printed after the run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <iostream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage4/export_manager.h"
#include "stage4/live_excel.h"
#include "stage4/tabular_writers.h"
#include "stage4/xlsx_reader.h"

namespace {

// The prefix keeps batches apart: the stamp joins it to i padded to eight digits, so "A" with i =
// 12 gives 2024-05-01TA00000012+00:00. It serves as a unique text, not as a valid time. Calls that
// share a prefix repeat the same rows.
std::vector<orva::Json> log_rows(const std::string& prefix, int count) {
    std::vector<orva::Json> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // The fixed text and the eight digits take 25 characters, which leaves room for a prefix
        // of 38; snprintf would cut a longer one, and the stamps could then coincide.
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "2024-05-01T%s%08d+00:00", prefix.c_str(), i);
        rows.push_back(orva::Json{{"Timestamp", stamp},
                                  {"Tag", "Linea1.Motor" + std::to_string(i % 200)},
                                  {"Address", "DB1.DBD" + std::to_string(i % 200 * 4)},
                                  {"Value", i * 0.25},
                                  {"Quality", "GOOD"},
                                  {"Driver", "S7"},
                                  {"Device", "PLC_1"},
                                  {"Description", "Velocidad del motor"}});
    }
    return rows;
}

// The id "P" is also what append_bench passes to trigger and looks up in last_errors, so the three
// must agree.
orva::Json append_profile(const char* format, const std::string& path) {
    return orva::Json{{"profile_id", "P"},           {"name", "Log"},       {"source", "CURRENT_TAGS"},
                      {"format", format},            {"trigger", "ACTION"}, {"destination", "FIXED_FILE"},
                      {"path", path},                {"write_mode", "APPEND_LOG"}, {"full_action", "UNLIMITED"},
                      {"deduplicate", true}};
}

void append_bench(benchmark::State& state, const char* format) {
    QTemporaryDir dir;
    const int n = static_cast<int>(state.range(0));
    const bool xlsx = std::string(format) == "XLSX";
    const std::string path = dir.filePath(xlsx ? "log.xlsx" : "log.csv").toStdString();
    // The starting log is written directly by the file writers, outside the timed loop. Each call
    // of the function makes its own folder and log, so every measurement starts again from n rows.
    if (xlsx) orva::write_pretty_xlsx(path, log_rows("A", n));
    else orva::write_csv_file(path, log_rows("A", n), ";");
    orva::TagStore tags;
    orva::HmiProject project(&tags);
    orva::ExportManager manager(project, tags, nullptr);
    manager.configure(orva::Json::array({append_profile(format, path)}));
    int run = 0;
    for (auto _ : state) {
        // The prefixes B100000, B100001 and so on differ from the "A" of the starting log and from
        // one another, so de-duplication finds no repeats and each run has ten rows to add.
        // Building those ten rows is part of the timed work.
        const auto written = manager.trigger("P", {}, "ACTION", log_rows("B" + std::to_string(100000 + run++), 10));
        if (!written) state.SkipWithError(manager.last_errors().at("P").c_str());
    }
    state.SetLabel(std::to_string(n) + " rows + 10");
}

void BM_ExportAppendCsv(benchmark::State& state) { append_bench(state, "CSV"); }
void BM_ExportAppendXlsx(benchmark::State& state) { append_bench(state, "XLSX"); }
BENCHMARK(BM_ExportAppendCsv)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportAppendXlsx)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_ReadCsv(benchmark::State& state) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("log.csv").toStdString();
    orva::write_csv_file(path, log_rows("A", static_cast<int>(state.range(0))), ";");
    // The separator must be the one the log was written with. The file stays at its starting size
    // here, unlike in the append runs.
    for (auto _ : state) benchmark::DoNotOptimize(orva::read_csv_file(path, ";"));
}
void BM_ReadXlsx(benchmark::State& state) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("log.xlsx").toStdString();
    orva::write_pretty_xlsx(path, log_rows("A", static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(orva::read_xlsx_rows(path, "ORVA Log"));
}
BENCHMARK(BM_ReadCsv)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadXlsx)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_LiveTableRewrite(benchmark::State& state) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("live.xlsx").toStdString();
    std::vector<orva::Json> rows;
    for (int i = 0; i < 500; ++i) {
        orva::Json row = orva::Json::object();
        row["Tag"] = "Linea1.Motor" + std::to_string(i);
        // Col1 to Col8 plus Tag make the nine columns; row i = 3 has 3.0 in Col2.
        for (int c = 1; c < 9; ++c) row["Col" + std::to_string(c)] = i * c * 0.5;
        rows.push_back(std::move(row));
    }
    // Written once before the loop, so that the first timed write already finds an existing file.
    orva::write_live_xlsx(path, rows);
    int run = 0;
    for (auto _ : state) {
        // One cell changes per run while the whole table is passed again. The row index wraps, so
        // run 500 comes back to row 0 and sets its Col1 to 500.
        rows[static_cast<std::size_t>(run % 500)]["Col1"] = run;
        ++run;
        orva::write_live_xlsx(path, rows);
    }
    state.SetLabel("500 keys x 9 columns");
}
BENCHMARK(BM_LiveTableRewrite)->Unit(benchmark::kMillisecond);

void print_summary(const orva::bench::TimesReporter& r) {
    // Times are found by the registered function name plus "/" and the argument, so these texts
    // must follow the BENCHMARK lines above.
    const auto print = [&](const char* append, const char* read, const char* what, double target) {
        for (const char* n : {"1000", "10000", "50000"}) {
            const auto a = r.real_ms(std::string(append) + "/" + n);
            const auto b = r.real_ms(std::string(read) + "/" + n);
            // A missing append time, for instance when a filter left that benchmark out, drops the
            // line; a missing read time drops only the ratio.
            if (!a) continue;
            std::cout << what << " append of 10 rows to " << n << " rows: " << *a << " ms";
            if (std::string(n) == "50000") std::cout << " (target <= " << target << " ms)";
            // The check against zero protects the division. An append of 200 ms beside a read of
            // 100 ms prints a ratio of 2x.
            if (b && *b > 0.0) std::cout << "; read alone " << *b << " ms; ratio " << (*a / *b) << "x";
            std::cout << "\n";
        }
    };
    print("BM_ExportAppendCsv", "BM_ReadCsv", "CSV", 300);
    print("BM_ExportAppendXlsx", "BM_ReadXlsx", "XLSX", 3000);
    if (const auto live = r.real_ms("BM_LiveTableRewrite"))
        std::cout << "Live table rewrite, 500 keys x 9 columns: " << *live << " ms (target <= 300 ms)\n";
}

}  // namespace

int main(int argc, char** argv) { return orva::bench::run_benchmarks<QCoreApplication>(argc, argv, print_summary); }
