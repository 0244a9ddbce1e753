// Dataset provider costs:
//  - BM_DatasetCurrentTags: "CURRENT_TAGS" rows of a 10,000-tag table (target <= 30 ms per
//    call), against copying the same 10,000 records (baseline);
//  - BM_DatasetHistorian: "HISTORIAN" rows of 50 tags x 10,000 samples from a Stage4Storage
//    file (target <= 1 s per call), against the same rows from an in-memory reader
//    (BM_DatasetHistorianMerge: the provider's merge, sort and trim without the queries), the
//    storage's queries alone as records (BM_HistorianQueryOnly) and as the cells the provider
//    reads (BM_HistorianCellsOnly).
// Per-call times and ratios are printed after the run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/engine_refs.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "core/base/clock.h"
#include "core/base/number_text.h"
#include "stage4/dataset_provider.h"
#include "stage4/stage4_storage.h"

namespace {

// The two historian constants multiply to 500,000 samples, the volume behind each HISTORIAN
// benchmark.
constexpr int TAGS = 10000;
constexpr int HISTORIAN_TAGS = 50;
constexpr int SAMPLES = 10000;

// Addresses run from "410000" to "419999", all of the same width, and the tags are spread over 20
// devices with 500 tags each.
void fill(orva::TagStore& store) {
    for (int i = 0; i < TAGS; ++i)
        store.add("Linea1.Motor" + std::to_string(i) + ".Velocidad", "4" + std::to_string(10000 + i), "INT",
                  "MODBUS_TCP", i, "Velocidad del motor", "DEV_" + std::to_string(i % 20));
}

void BM_DatasetCurrentTags(benchmark::State& state) {
    orva::TagStore store;
    orva::HmiProject project(&store);  // starts as a blank project: fill after it
    fill(store);
    orva::DatasetProvider provider(project, store, nullptr);
    for (auto _ : state) {
        // `rows` is destroyed at the end of each pass, so the time covers freeing the result as
        // well as building it. The copy baseline below does the same, which keeps the ratio fair.
        auto rows = provider.rows("CURRENT_TAGS");
        benchmark::DoNotOptimize(rows);
    }
    state.SetLabel("10000 tags");
}
BENCHMARK(BM_DatasetCurrentTags)->Unit(benchmark::kMillisecond);

void BM_CopyTagRecords(benchmark::State& state) {
    orva::TagStore store;
    fill(store);
    // The names are fetched before the loop, leaving the lookups and the record copies as the
    // timed work.
    const std::vector<std::string> names = store.names();
    for (auto _ : state) {
        std::vector<orva::Json> rows;
        rows.reserve(names.size());
        // The pointer from find() is dereferenced without a check, which holds because the names
        // come from this same unchanged store.
        for (const auto& name : names) rows.push_back(*store.find(name));
        benchmark::DoNotOptimize(rows);
    }
    state.SetLabel("baseline: copy of 10000 records");
}
BENCHMARK(BM_CopyTagRecords)->Unit(benchmark::kMillisecond);

// Answers every tag's samples, as the database returns a window's oldest samples.
class MemoryReader : public orva::HistorianReader {
public:
    MemoryReader() {
        for (int t = 0; t < HISTORIAN_TAGS; ++t) {
            const std::string tag = "H" + std::to_string(t);
            auto& rows = samples_[tag];
            for (int i = 0; i < SAMPLES; ++i) {
                // Even tags fall on even seconds and odd tags on odd ones, so the per-tag lists
                // interleave when merged, and the 25 tags of one parity share each timestamp. For
                // t = 1 and i = 1800 the second is 3601, written as 01:00:01.000001. The largest
                // is 19,999, or 05:33:19, so the hour never wraps.
                const int second = i * 2 + (t % 2);
                char iso[64];
                std::snprintf(iso, sizeof iso, "2024-05-01T%02d:%02d:%02d.%06d+00:00", second / 3600 % 24,
                              second / 60 % 60, second % 60, t);
                // The epoch base is midnight UTC of the date in the text, so both forms name the
                // same second. The microseconds, which hold the tag number, are in the text alone.
                rows.push_back(orva::Json{{"tag", tag}, {"ts_epoch", 1714521600.0 + second}, {"ts_iso", iso},
                                          {"value_text", std::to_string(i) + ".0"}, {"value_real", i * 1.0},
                                          {"quality", "GOOD"}});
            }
        }
    }
    std::vector<orva::Json> query_alarm_history(const orva::AlarmHistoryQuery&) override { return {}; }
    // The two time bounds are unused: the samples are dated 2024-05-01, and filtering them by a
    // recent window would leave nothing. The limit applies to each tag separately, not to the
    // total.
    std::map<std::string, std::vector<orva::Json>> query_samples(const std::vector<std::string>& tags,
                                                                 std::optional<double>, std::optional<double>,
                                                                 int limit) override {
        std::map<std::string, std::vector<orva::Json>> out;
        for (const auto& tag : tags) {
            // An unknown tag gets an empty list, because operator[] creates the entry.
            const auto& all = samples_[tag];
            // Taking the smaller of the two sizes keeps the end iterator inside the list. The
            // records are copied on each query, so the merge benchmark's time includes that copy.
            out[tag].assign(all.begin(), all.begin() + std::min<std::size_t>(all.size(), limit));
        }
        return out;
    }
private:
    std::map<std::string, std::vector<orva::Json>> samples_;
};

void historise(orva::HmiProject& project) {
    // Replaces the section with H0 to H49, the same names that MemoryReader and HistorianFile use.
    // The names have to stay in step, or the provider would ask for tags without samples.
    project.historian_tags = orva::Json::object();
    for (int t = 0; t < HISTORIAN_TAGS; ++t) project.historian_tags["H" + std::to_string(t)] = orva::Json::object();
}

void BM_DatasetHistorianMerge(benchmark::State& state) {
    orva::TagStore store;
    orva::HmiProject project(&store);
    historise(project);
    MemoryReader reader;
    orva::DatasetProvider provider(project, store, &reader);
    for (auto _ : state) {
        auto rows = provider.rows("HISTORIAN", {}, 24 * 60, SAMPLES);
        benchmark::DoNotOptimize(rows);
    }
    state.SetLabel("50 tags x 10000 samples, in-memory reader");
}
BENCHMARK(BM_DatasetHistorianMerge)->Unit(benchmark::kMillisecond);

// One database of 50 tags x 10,000 samples in the last hour, shared by the benchmarks below.
struct HistorianFile {
    HistorianFile() : storage((dir.path() + "/bench.sqlite3").toStdString()) {
        const double now = orva::epoch_now();
        std::vector<orva::SampleRow> rows;
        rows.reserve(static_cast<std::size_t>(HISTORIAN_TAGS) * SAMPLES);
        for (int t = 0; t < HISTORIAN_TAGS; ++t)
            for (int i = 0; i < SAMPLES; ++i) {
                // Samples start an hour back and advance 0.3 s, so the last ones are about 600 s
                // old. The offset of 1 ms per tag reaches 49 ms at most, less than one step, so no
                // two samples share a time and the tags interleave in a fixed order.
                const double epoch = now - 3600.0 + i * 0.3 + t * 0.001;
                const auto at = std::chrono::system_clock::time_point(
                    std::chrono::microseconds(static_cast<std::int64_t>(epoch * 1e6)));
                rows.push_back(orva::SampleRow{"H" + std::to_string(t), epoch, orva::iso_utc(at),
                                               orva::py_repr(i * 1.0), i * 1.0, "GOOD", "ORVA"});
            }
        storage.insert_samples(rows);
        for (int t = 0; t < HISTORIAN_TAGS; ++t) names.push_back("H" + std::to_string(t));
    }
    // `dir` must stay declared before `storage`: the constructor needs the folder's path to open
    // the file, and on destruction the storage goes before the folder is deleted.
    QTemporaryDir dir;
    orva::Stage4Storage storage;
    std::vector<std::string> names;
};

HistorianFile& historian_file() {
    // Built on the first call, so a filtered run that needs no file doesn't pay for it. Callers
    // fetch it before their timed loop, which keeps the 500,000 inserts out of the results.
    static HistorianFile file;
    return file;
}

void BM_DatasetHistorian(benchmark::State& state) {
    HistorianFile& file = historian_file();
    orva::TagStore store;
    orva::HmiProject project(&store);
    historise(project);
    orva::DatasetProvider provider(project, store, &file.storage);
    for (auto _ : state) {
        // The 120 minutes match the 7,200 s used by time_queries(), so the shares printed at the
        // end compare equal windows. The oldest sample is an hour old when the file is built,
        // which leaves another hour before any drops out.
        auto got = provider.rows("HISTORIAN", {}, 120, SAMPLES);
        benchmark::DoNotOptimize(got);
    }
    state.SetLabel("50 tags x 10000 samples, SQLite file");
}
BENCHMARK(BM_DatasetHistorian)->Unit(benchmark::kMillisecond);

// The storage's 50 queries of the last two hours, answered by `query`.
template <typename Query>
void time_queries(benchmark::State& state, const char* label, Query query) {
    HistorianFile& file = historian_file();
    // The window is fixed once, so the iterations query the same range.
    const double now = orva::epoch_now();
    for (auto _ : state) {
        // The result type is deduced because the two callers return different structures, records
        // in one and cells in the other.
        auto got = query(file, now - 7200.0, now);
        benchmark::DoNotOptimize(got);
    }
    state.SetLabel(label);
}

void BM_HistorianQueryOnly(benchmark::State& state) {
    time_queries(state, "the storage's 50 queries alone", [](HistorianFile& file, double start, double end) {
        return file.storage.query_samples(file.names, start, end, SAMPLES);
    });
}
BENCHMARK(BM_HistorianQueryOnly)->Unit(benchmark::kMillisecond);

void BM_HistorianCellsOnly(benchmark::State& state) {
    time_queries(state, "the same queries read as the provider's cells", [](HistorianFile& file, double start, double end) {
        return file.storage.query_sample_cells(file.names, start, end, SAMPLES);
    });
}
BENCHMARK(BM_HistorianCellsOnly)->Unit(benchmark::kMillisecond);

void print_summary(const orva::bench::TimesReporter& r) {
    const auto current = r.real_ms("BM_DatasetCurrentTags");
    const auto copy = r.real_ms("BM_CopyTagRecords");
    const auto historian = r.real_ms("BM_DatasetHistorian");
    const auto merge = r.real_ms("BM_DatasetHistorianMerge");
    const auto query = r.real_ms("BM_HistorianQueryOnly");
    const auto cells = r.real_ms("BM_HistorianCellsOnly");
    // A benchmark left out by a filter has no time, so each line is printed only when both of its
    // figures exist and the divisor is above zero. With 800 ms for the historian call and 600 ms
    // for the queries, the share printed is 75%.
    if (current && copy && *copy > 0.0)
        std::cout << "CURRENT_TAGS, 10000 tags: " << *current << " ms per call (target <= 30 ms); "
                  << "record copy " << *copy << " ms; ratio " << (*current / *copy) << "x\n";
    if (historian && merge && *merge > 0.0)
        std::cout << "HISTORIAN, 50 x 10000 samples: " << *historian
                  << " ms per call (target <= 1000 ms); merge alone " << *merge << " ms; ratio "
                  << (*historian / *merge) << "x\n";
    if (historian && query && *historian > 0.0)
        std::cout << "HISTORIAN: the storage's queries take " << *query << " ms, "
                  << (100.0 * *query / *historian) << "% of the call\n";
    if (historian && cells && *historian > 0.0)
        std::cout << "HISTORIAN: read as the provider's cells they take " << *cells << " ms, "
                  << (100.0 * *cells / *historian) << "% of the call\n";
}

}  // namespace

int main(int argc, char** argv) { return orva::bench::run_benchmarks<QCoreApplication>(argc, argv, print_summary); }
