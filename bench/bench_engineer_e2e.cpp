// The engineer's road timed on a station (tests/e2e Station and StudioHand: a studio window in
// this process publishing to the real supervisor, runtime and service). Manual time, 3
// iterations, one station for both benchmarks; the station invariants before every
// iteration (not timed).
//   EngineerRoad/publish_to_live    a fresh project made in the studio and F7 (not timed), then
//                                   publish and "--package" beside the supervised runtime ->
//                                   the heartbeat on the new package and every device row GOOD
//                                   (target 8 s)
//   EngineerRoad/republish_to_live  "Principal" edited and F7 (not timed), then the same
//                                   (target 8 s)
// The tag dump is written once a second, so figures carry up to 1 s of that cadence.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "bench/bench_support.h"
#include "designer/fonts.h"
#include "stage7/runtime_package.h"
#include "tests/e2e/capabilities.h"
#include "tests/e2e/isolation.h"
#include "tests/e2e/station.h"
#include "tests/e2e/studio_hand.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using orva::Json;
using orva::e2e::Station;
using orva::e2e::StudioHand;
namespace fs = std::filesystem;

// The live runtime on package `id` with every device row GOOD in a dump written after `after`.
bool live_on(const Station& s, const std::string& id, fs::file_time_type after) {
    const Json beat = s.runtime_heartbeat();
    if (!beat.contains("project") || !beat["project"].is_string() ||
        beat["project"].get<std::string>().find(id) == std::string::npos)
        return false;
    std::error_code error;
    const auto t = fs::last_write_time(s.file("tag_dump.json"), error);
    if (error || t <= after) return false;
    const Json dump = s.tag_dump();
    if (dump.value("pid", -1) != s.runtime_pid() || !dump.contains("tags") || dump["tags"].empty()) return false;
    for (const auto& row : dump["tags"].items())
        if (row.value().value("driver", Json("SIM")) != Json("SIM") && row.value().value("quality", Json("")) != Json("GOOD"))
            return false;
    return true;
}

struct Road {
    std::unique_ptr<StudioHand> hand;
    std::unique_ptr<Station> station;
    int version = 1;
    ~Road() {
        hand.reset();
        station.reset();
    }
};

Road* made_road = nullptr;

Road& road() {
    static Road* r = [] {
        auto* made = made_road = new Road;
        orva::e2e::StationOptions options;
        options.package = [made](Station& s) {
            made->hand = std::make_unique<StudioHand>(s.file("studio"), "e2e/engineer/bench");
            made->hand->make_plant_project({s.plant().port(), s.service_port()});
            return made->hand->publish(s.file("planta_v1.orvarun"), "1.0.0").value_or("");
        };
        made->station = std::make_unique<Station>(options);
        return made;
    }();
    return *r;
}

void publish_to_live(benchmark::State& state, bool fresh_project) {
    if (!orva::e2e::RUNTIME_RESTART_AFTER_UPDATE) {
        state.SkipWithError(orva::e2e::NO_RESTART_AFTER_UPDATE);
        for (auto _ : state) {
        }
        return;
    }
    Road& r = road();
    Station& s = *r.station;
    for (auto _ : state) {
        if (!s.check_invariants(40s).empty()) {
            state.SkipWithError("station invariants do not hold");
            break;
        }
        ++r.version;
        const std::string version = std::to_string(r.version) + ".0.0";
        const std::string path = s.file("planta_v" + std::to_string(r.version) + ".orvarun");
        if (fresh_project) r.hand->make_plant_project({s.plant().port(), s.service_port()});
        else r.hand->edit_principal("Versión " + std::to_string(r.version));
        const bool compiled = r.hand->compile() == 0;
        const auto wall = fs::file_time_type::clock::now();
        const auto from = Steady::now();
        const auto published = compiled ? r.hand->publish(path, version) : std::nullopt;
        if (!published) {
            state.SkipWithError("the publish failed");
            break;
        }
        const std::string id = orva::inspect_runtime_package(*published).manifest.value("package_id", "");
        const auto code = s.run_runtime({"--package", *published});
        const bool live = code == 0 && orva::e2e::wait_until([&] { return live_on(s, id, wall); }, 30s);
        const auto to = Steady::now();
        if (!live) {
            state.SkipWithError("the package did not go live");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(to - from).count());
    }
    state.counters["target_s"] = 8;
}

}  // namespace

BENCHMARK_CAPTURE(publish_to_live, fresh, true)
    ->Name("EngineerRoad/publish_to_live")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(publish_to_live, edit, false)
    ->Name("EngineerRoad/republish_to_live")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    orva::e2e::enter_private_namespaces();
    orva::test::prepare_test_environment();
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return orva::bench::run_benchmarks<QApplication>(argc, argv, [](const orva::bench::TimesReporter& times) {
        delete made_road;
        for (const char* name : {"EngineerRoad/publish_to_live", "EngineerRoad/republish_to_live"}) {
            const auto ms = times.real_ms_of_prefix(name);
            if (ms <= 0) std::printf("%s: not measured\n", name);
            else std::printf("%s: %.0f ms (target <= 8000 ms) %s\n", name, ms, ms <= 8000 ? "within" : "OVER");
        }
    });
}
