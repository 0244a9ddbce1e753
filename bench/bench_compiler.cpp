// Project compiler on a large project: 5,000 tags, 200 screens, 20,000 objects (a quarter
// with dynamics, half with an action). CompileLarge/passes times compile() alone; its
// counter ratio_10x is that time against the same project at a tenth of the size (10 is
// linear). CompileLarge/project times what the studio's F7 costs: to_dict of the loaded
// project, compile and the report files.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <iostream>

#include "bench/bench_support.h"
#include "compiler/project_compiler.h"
#include "core/base/atomic_file.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"

namespace {

using orva::Json;

Json large_payload(int tags, int screens, int objects_per_screen) {
    Json doc = Json::object();
    doc["format"] = "ORVA-RUZI";
    doc["version"] = 21;
    doc["project"] = {{"name", "Planta Grande"}, {"display", {{"width", 1280}, {"height", 720}}}};
    Json tag_map = Json::object();
    for (int t = 0; t < tags; ++t)
        tag_map["TAG_" + std::to_string(t)] = {{"address", ""}, {"type", "REAL"}, {"driver", "SIM"}, {"device_id", ""},
                                               {"poll_ms", 500}, {"writable", true}, {"value", 0}};
    Json screen_map = Json::object();
    int n = 0;
    for (int s = 0; s < screens; ++s) {
        const std::string sid = "SCREEN_" + std::to_string(s);
        Json objects = Json::array();
        for (int o = 0; o < objects_per_screen; ++o, ++n) {
            const std::string tag = "TAG_" + std::to_string(n % tags);
            Json obj = {{"object_id", "OBJ_" + std::to_string(n)}, {"screen_id", sid},
                        {"name", "Objeto" + std::to_string(o)},    {"kind", "button"},
                        {"x", (o % 10) * 120},                     {"y", (o / 10) * 70},
                        {"width", 100},                            {"height", 50},
                        {"tag", tag}};
            if (n % 4 == 0)
                obj["bindings"] = {{"dynamics", {{"fill", {{"enabled", true}, {"tag", tag}}},
                                                 {"general", {{"enabled", true}, {"tag", tag}, {"text_format", "{value:.1f} %"}}}}}};
            if (n % 2 == 0) obj["events"] = {{"on_click", Json::array({{{"type", "TOGGLE_BIT"}, {"tag", tag}}})}};
            objects.push_back(std::move(obj));
        }
        screen_map["Pantalla " + std::to_string(s)] = {{"screen_id", sid}, {"screen_type", "normal"}, {"width", 1280},
                                                       {"height", 720}, {"background_mode", "color"},
                                                       {"background", "#10151a"}, {"objects", std::move(objects)}};
    }
    doc["screens"] = std::move(screen_map);
    doc["devices"] = Json::object();
    doc["tags"] = std::move(tag_map);
    return doc;
}

double compile_ms(const Json& payload, int rounds) {
    orva::ProjectCompiler compiler(payload);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) benchmark::DoNotOptimize(compiler.compile());
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void BM_CompilePasses(benchmark::State& state) {
    const Json payload = large_payload(5000, 200, 100);
    orva::ProjectCompiler compiler(payload);
    for (auto _ : state) benchmark::DoNotOptimize(compiler.compile());
    const Json tenth = large_payload(500, 20, 100);
    state.counters["ratio_10x"] = compile_ms(payload, 3) / compile_ms(tenth, 30);
}

void BM_CompileProject(benchmark::State& state) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/grande.ruzi";
    orva::atomic_write_file(path, orva::pretty_json(large_payload(5000, 200, 100)));
    orva::TagStore tags;
    orva::HmiProject project(&tags);
    project.load(path);
    const std::string out = dir.path().toStdString() + "/build";
    for (auto _ : state) {
        orva::ProjectCompiler compiler = orva::ProjectCompiler::from_project(project);
        orva::CompileResult result = compiler.compile();
        benchmark::DoNotOptimize(compiler.write_reports(result, out));
    }
}

void print_summary(const orva::bench::TimesReporter& reporter) {
    if (const auto ms = reporter.real_ms("CompileLarge/passes")) std::cout << "compile passes: " << *ms << " ms (limit 600)\n";
    if (const auto ratio = reporter.first_counter("CompileLarge/passes", "ratio_10x"))
        std::cout << "ratio against a tenth: " << *ratio << "x (limit 15)\n";
    if (const auto ms = reporter.real_ms("CompileLarge/project")) std::cout << "F7 cost: " << *ms << " ms (limit 2000)\n";
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("CompileLarge/passes", BM_CompilePasses)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CompileLarge/project", BM_CompileProject)->Unit(benchmark::kMillisecond);
    return orva::bench::run_benchmarks<QCoreApplication>(argc, argv, print_summary);
}
