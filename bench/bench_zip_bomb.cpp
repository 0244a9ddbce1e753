// Refusal of hostile packages from a file: a 10 GB declared entry (Zip64), an entry
// compressed about 1000 to 1 (90 MiB of zeros), and a header that declares 4 KiB for the
// same 90 MiB. The first two are refused from the directory, the third after inflating
// 4 KiB + 1 byte. Printed per row: the peak resident memory added while refusing (MiB),
// which stays flat however large the bomb.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <fstream>
#include <malloc.h>
#include <map>
#include <string>

#include "core/base/atomic_file.h"
#include "stage7/runtime_package.h"
#include "tests/stage7/package_helpers.h"
#include "tests/stage7/zip_fixture.h"

namespace {

using orva::test::RawEntry;

std::int64_t status_bytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size())) * 1024;
    }
    return 0;
}

struct Bombs {
    QTemporaryDir dir;
    std::map<std::string, std::string> paths;

    Bombs() {
        const std::string built =
            orva::build_runtime_package(orva::test::sample_document(), dir.filePath("good.orvarun").toStdString()).path;
        const orva::PackageEntries good = orva::read_package_archive(orva::test::file_text(built));
        const RawEntry manifest = orva::test::deflated("manifest.json", good.manifest);

        RawEntry declared;
        declared.name = "project.ruzi";
        declared.data = std::string(64, 'z');
        declared.size = 10'000'000'000ull;
        declared.comp_size = 64;
        declared.zip64 = true;

        const std::string zeros(90u * 1024 * 1024, '\0');
        const RawEntry ratio = orva::test::deflated("project.ruzi", zeros);
        RawEntry lying = ratio;
        lying.size = 4096;

        add("declared_10GB", {manifest, declared});
        add("ratio_1000", {manifest, ratio});
        add("lying_header", {manifest, lying});
    }

    void add(const std::string& name, const std::vector<RawEntry>& entries) {
        const std::string path = dir.filePath(QString::fromStdString(name + ".orvarun")).toStdString();
        orva::write_file_direct(path, orva::test::write_raw_zip(entries));
        paths[name] = path;
    }
};

Bombs& bombs() {
    static Bombs instance;
    return instance;
}

void ZipBomb(benchmark::State& state, const std::string& name) {
    const std::string& path = bombs().paths.at(name);
    std::int64_t growth = 0;
    std::string message;
    for (auto _ : state) {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";  // fresh peak
        const std::int64_t base = status_bytes("VmRSS");
        try {
            orva::inspect_runtime_package(path);
            state.SkipWithError("accepted");
        } catch (const orva::RuntimePackageError& e) {
            message = e.what();
        }
        growth = std::max(growth, status_bytes("VmHWM") - base);
    }
    state.counters["rss_growth_MiB"] = static_cast<double>(growth) / (1024.0 * 1024.0);
    state.SetLabel(message);
}

BENCHMARK_CAPTURE(ZipBomb, declared_10GB, std::string("declared_10GB"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ZipBomb, ratio_1000, std::string("ratio_1000"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ZipBomb, lying_header, std::string("lying_header"))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
