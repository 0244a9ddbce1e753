// Project document costs on a project of about 50 MB (200 screens, each with a Base64
// background picture and 40 objects, 2000 tags):
//  - save over a document saved before (the old one is read, parsed aside and validated,
//    copied to the backup, the new one written and synced), and save over the document the
//    project loaded (known to load: only its digest is checked), against one atomic write
//    of the same text;
//  - load (read, parse, normalise, repair, tag table), against parsing the text alone;
//  - ProjectLoad/objects20k: load and to_dict of a project of 20,000 objects, each with a
//    fill dynamics (100 screens of 200 objects, no pictures, about 38 MB), budget 1 s.
// Seconds per operation and the ratios to the baselines are printed after the run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <iostream>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "core/base/atomic_file.h"
#include "core/hmi_object.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"

namespace {

constexpr int SCREENS = 200;
constexpr int OBJECTS_PER_SCREEN = 40;
constexpr int TAGS = 2000;
constexpr std::size_t PICTURE_BYTES = 200 * 1024;

struct Fixture {
    QTemporaryDir dir;
    std::string path;
    std::string text;
    orva::TagStore tags;
    std::unique_ptr<orva::HmiProject> project;

    Fixture() {
        project = std::make_unique<orva::HmiProject>(&tags);
        for (int t = 0; t < TAGS; ++t)
            tags.add("Linea.Motor" + std::to_string(t), "", "REAL", "SIM", t * 0.5, "Velocidad del motor");
        std::string picture;
        picture.reserve(PICTURE_BYTES);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < PICTURE_BYTES; ++i) picture.push_back(alphabet[(i * 7 + i / 64) % 64]);
        for (int s = 0; s < SCREENS; ++s) {
            const std::string name = project->add_screen("Pantalla " + std::to_string(s));
            orva::Screen& screen = project->screens.at(name);
            screen.background_mode = "image";
            screen.background_image_b64 = picture;
            for (int o = 0; o < OBJECTS_PER_SCREEN; ++o) {
                orva::HmiObject object(o % 2 ? "button" : "numeric_display");
                object.set("x", 10.0 + o * 20.5);
                object.set("y", 10.0 + s);
                object.set("tag", "Linea.Motor" + std::to_string((s * OBJECTS_PER_SCREEN + o) % TAGS));
                screen.objects.push_back(object.to_dict());
            }
        }
        path = dir.filePath("bench.ruzi").toStdString();
        project->save(path);
        text = *orva::read_file_bytes(path);
    }
};

std::unique_ptr<Fixture> the_fixture;  // released after the summary (removes its folder)

Fixture& fixture() {
    if (!the_fixture) the_fixture = std::make_unique<Fixture>();
    return *the_fixture;
}

void BM_ProjectSave(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) f.project->save(f.path);
    state.SetLabel(std::to_string(f.text.size() / (1024 * 1024)) + " MB");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_ProjectSave)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ProjectSaveAfterLoad(benchmark::State& state) {
    Fixture& f = fixture();
    orva::TagStore tags;
    orva::HmiProject project(&tags);
    project.load(f.path);
    for (auto _ : state) {
        state.PauseTiming();
        project.load(f.path);
        state.ResumeTiming();
        project.save(f.path);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_ProjectSaveAfterLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

// Baseline: one atomic write of the same text.
void BM_AtomicWriteOnly(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string other = f.path + ".raw";
    for (auto _ : state) orva::atomic_write_file(other, f.text);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_AtomicWriteOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ProjectLoad(benchmark::State& state) {
    Fixture& f = fixture();
    orva::TagStore tags;
    orva::HmiProject project(&tags);
    for (auto _ : state) project.load(f.path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_ProjectLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

// Baseline: parsing the text alone.
void BM_ParseOnly(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        orva::Json doc = orva::parse_json(f.text);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

// The 20,000-object project, saved once.
struct ObjectsFixture {
    QTemporaryDir dir;
    std::string path;
    std::size_t bytes = 0;

    ObjectsFixture() {
        orva::TagStore tags;
        orva::HmiProject project(&tags);
        for (int t = 0; t < TAGS; ++t) tags.add("Linea.Motor" + std::to_string(t), "", "REAL", "SIM", 0.0, "");
        for (int s = 0; s < 100; ++s) {
            const std::string name = project.add_screen("Pantalla " + std::to_string(s));
            orva::Screen& screen = project.screens.at(name);
            for (int o = 0; o < 200; ++o) {
                orva::HmiObject object(o % 2 ? "button" : "numeric_display");
                object.set("x", 10.0 + (o % 20) * 60.5);
                object.set("y", 10.0 + (o / 20) * 40);
                const std::string tag = "Linea.Motor" + std::to_string((s * 200 + o) % TAGS);
                object.set("tag", tag);
                object.set("bindings", orva::Json{{"dynamics", {{"fill", {{"enabled", true}, {"tag", tag}}}}}});
                screen.objects.push_back(object.to_dict());
            }
        }
        path = dir.filePath("objects.ruzi").toStdString();
        project.save(path);
        bytes = orva::read_file_bytes(path)->size();
    }
};

std::unique_ptr<ObjectsFixture> the_objects;

void BM_ProjectLoadObjects(benchmark::State& state) {
    if (!the_objects) the_objects = std::make_unique<ObjectsFixture>();
    orva::TagStore tags;
    orva::HmiProject project(&tags);
    for (auto _ : state) {
        project.load(the_objects->path);
        orva::Json doc = project.to_dict();
        benchmark::DoNotOptimize(doc);
    }
    state.SetLabel(std::to_string(the_objects->bytes / (1024 * 1024)) + " MB");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * the_objects->bytes));
}
BENCHMARK(BM_ProjectLoadObjects)->Name("ProjectLoad/objects20k")->Unit(benchmark::kMillisecond)->Iterations(3);

void print_summary(const orva::bench::TimesReporter& r) {
    const double save = r.real_ms_of_prefix("BM_ProjectSave/"), write = r.real_ms_of_prefix("BM_AtomicWriteOnly");
    const double save_loaded = r.real_ms_of_prefix("BM_ProjectSaveAfterLoad");
    const double load = r.real_ms_of_prefix("BM_ProjectLoad"), parse = r.real_ms_of_prefix("BM_ParseOnly");
    std::cout << "document " << fixture().text.size() / (1024.0 * 1024.0) << " MB: save " << save / 1e3
              << " s (atomic write alone " << write / 1e3 << " s, ratio " << (write > 0 ? save / write : 0)
              << "x); save after load " << save_loaded / 1e3 << " s; load " << load / 1e3 << " s (parse alone "
              << parse / 1e3 << " s, ratio " << (parse > 0 ? load / parse : 0) << "x)\n";
    const double objects = r.real_ms_of_prefix("ProjectLoad/objects20k");
    if (objects > 0)
        std::cout << "ProjectLoad/objects20k: load + to_dict " << objects / 1e3 << " s (budget 1 s)\n";
    the_fixture.reset();
    the_objects.reset();
}

}  // namespace

int main(int argc, char** argv) { return orva::bench::run_benchmarks<QCoreApplication>(argc, argv, print_summary); }
