// Runtime package costs for projects of 1, 20 and 90 MiB (Base64 images, barely
// compressible): build (serialise, digest, deflate 9, write, sync, verify by reading back),
// inspect (one read, capped inflation, parse, canonical digest, checks) and extract
// (inspect, write and sync both files, read back, swap). Printed per row: seconds per
// 20 MiB and the peak resident memory added during the operation over the document size.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>

#include "stage7/runtime_package.h"
#include "tests/stage7/package_helpers.h"

namespace {

// Resident and peak resident memory of this process in bytes (Linux /proc).
std::int64_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size())) * 1024;
    }
    return 0;
}

// Starts a fresh peak measurement: free heap goes back to the system first, so that what
// the operation allocates shows as growth (writing 5 to clear_refs resets VmHWM).
std::int64_t reset_peak() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return status_kib("VmRSS");
}

struct Sample {
    QTemporaryDir dir;
    orva::Json document;
    std::size_t text_bytes = 0;
    std::string package;

    explicit Sample(int megabytes) : document(orva::test::large_document(megabytes)) {
        text_bytes = orva::pretty_json(document).size();
        package = orva::build_runtime_package(document, dir.filePath("sample.orvarun").toStdString()).path;
    }
};

Sample& sample(int megabytes) {
    static std::map<int, std::unique_ptr<Sample>> samples;
    auto& slot = samples[megabytes];
    if (!slot) slot = std::make_unique<Sample>(megabytes);
    return *slot;
}

void report(benchmark::State& state, const Sample& s, std::int64_t peak_extra, double seconds) {
    const double mib = static_cast<double>(s.text_bytes) / (1024.0 * 1024.0);
    state.counters["doc_MiB"] = mib;
    state.counters["s_per_20MiB"] = seconds / static_cast<double>(state.iterations()) * 20.0 / mib;
    state.counters["peak_x_doc"] = static_cast<double>(peak_extra) / static_cast<double>(s.text_bytes);
}

template <typename Operation>
void measure(benchmark::State& state, Operation&& operation) {
    Sample& s = sample(static_cast<int>(state.range(0)));
    std::int64_t peak_extra = 0;
    double seconds = 0;
    for (auto _ : state) {
        const std::int64_t base = reset_peak();
        const auto start = std::chrono::steady_clock::now();
        operation(s);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peak_extra = std::max(peak_extra, status_kib("VmHWM") - base);
    }
    report(state, s, peak_extra, seconds);
}

void PackageBuild(benchmark::State& state) {
    measure(state, [](Sample& s) {
        benchmark::DoNotOptimize(
            orva::build_runtime_package(s.document, s.dir.filePath("built.orvarun").toStdString()));
    });
}

void PackageInspect(benchmark::State& state) {
    measure(state, [](Sample& s) { benchmark::DoNotOptimize(orva::inspect_runtime_package(s.package)); });
}

void PackageExtract(benchmark::State& state) {
    int round = 0;
    measure(state, [&round](Sample& s) {
        // A fresh root each time: an extraction into a folder that holds it already is skipped.
        const std::string root = s.dir.filePath(QString("cache_%1").arg(++round)).toStdString();
        benchmark::DoNotOptimize(orva::extract_runtime_package(s.package, root));
    });
}

BENCHMARK(PackageBuild)->Name("PackageBuild")->Arg(1)->Arg(20)->Arg(90)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PackageInspect)->Name("PackageInspect")->Arg(1)->Arg(20)->Arg(90)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PackageExtract)->Name("PackageExtract")->Arg(1)->Arg(20)->Arg(90)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
