// The combined gallery view with the committed built-in library (200 rows) and 500 user
// images, in two user galleries: "large" (about 100 MB: each picture about 100 kB, stored
// twice as image and preview) and "small" (about 10 MB).
//  - BM_GalleryIndex/warm: load_gallery_index with every cache valid (large gallery);
//    target <= 5 ms.
//  - BM_GalleryIndex/cold: the memory caches dropped before each call, the index files kept
//    (a studio restart); counters small_ms and large_ms (targets <= 100 ms) and ratio
//    large / small (target <= 1.5: no payload is parsed), plus rebuild_ms, one rebuild of the
//    large index from the gallery file (thumbnails already made).
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/base/json.h"
#include "core/base/resource_paths.h"
#include "gallery/image_library.h"
#include "gallery/user_gallery.h"

namespace {

constexpr int USER_ROWS = 500;

// A PNG of noise of about `bytes` bytes (deterministic).
std::string noise_png(int bytes, std::uint32_t seed) {
    const int side = std::max(8, static_cast<int>(std::sqrt(bytes / 4.0)));
    QImage image(side, side, QImage::Format_ARGB32);
    std::uint32_t x = seed * 2654435761u + 1;
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int i = 0; i < side; ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            line[i] = x | 0xff000000u;
        }
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 0);
    return out.toStdString();
}

struct Galleries {
    QTemporaryDir dir;
    std::string small_root, large_root;
    double rebuild_ms = 0;

    void fill(const std::string& root, int picture_bytes) {
        setenv("LOCALAPPDATA", root.c_str(), 1);
        orva::Json records = orva::Json::array();
        for (int i = 0; i < USER_ROWS; ++i) {
            const std::string b64 =
                QByteArray::fromStdString(noise_png(picture_bytes, std::uint32_t(i % 50))).toBase64().toStdString();
            records.push_back(orva::Json::object({{"id", "user." + std::to_string(100000000000 + i)},
                                                  {"label", "Imagen " + std::to_string(i)},
                                                  {"kind", "image"},
                                                  {"state_mode", 1},
                                                  {"image_b64", b64},
                                                  {"preview_image_b64", b64},
                                                  {"source_name", "imagen" + std::to_string(i) + ".png"},
                                                  {"locked", false}}));
        }
        orva::save_user_gallery(records);
        orva::load_user_index(orva::gallery_file());  // thumbnails and the index file
    }

    Galleries() {
        orva::set_executable_dir_for_tests(ORVA_SOURCE_ROOT);
        small_root = dir.filePath("small").toStdString();
        large_root = dir.filePath("large").toStdString();
        fill(small_root, 8600);
        fill(large_root, 86000);
        orva::invalidate_user_index(orva::gallery_file());
        const auto t0 = std::chrono::steady_clock::now();
        orva::load_user_index(orva::gallery_file());
        rebuild_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::cerr << "user gallery files: small " << orva::_fingerprint(small_root + "/ORVA_HMI_Studio/user_gallery.json").size / 1e6
                  << " MB, large " << orva::_fingerprint(orva::gallery_file()).size / 1e6 << " MB\n";
    }
};

Galleries& galleries() {
    static auto* g = new Galleries;
    return *g;
}

void BM_GalleryIndex_warm(benchmark::State& state) {
    Galleries& g = galleries();
    setenv("LOCALAPPDATA", g.large_root.c_str(), 1);
    std::size_t rows = orva::load_gallery_index().size();
    for (auto _ : state) {
        orva::Json index = orva::load_gallery_index();
        benchmark::DoNotOptimize(index);
        rows = index.size();
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_GalleryIndex_warm)->Name("BM_GalleryIndex/warm")->Unit(benchmark::kMillisecond);

double cold_ms(const std::string& root) {
    setenv("LOCALAPPDATA", root.c_str(), 1);
    orva::clear_user_gallery_memory();
    orva::clear_gallery_cache();
    const auto t0 = std::chrono::steady_clock::now();
    orva::Json index = orva::load_gallery_index();
    benchmark::DoNotOptimize(index);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_GalleryIndex_cold(benchmark::State& state) {
    Galleries& g = galleries();
    double small = 0, large = 0;
    int n = 0;
    for (auto _ : state) {
        small += cold_ms(g.small_root);
        large += cold_ms(g.large_root);
        ++n;
    }
    state.counters["small_ms"] = small / n;
    state.counters["large_ms"] = large / n;
    state.counters["ratio"] = small > 0 ? large / small : 0;
    state.counters["rebuild_ms"] = g.rebuild_ms;
}
BENCHMARK(BM_GalleryIndex_cold)->Name("BM_GalleryIndex/cold")->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
