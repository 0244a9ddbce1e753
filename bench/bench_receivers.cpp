// Ingest through HttpPush into the loopback receivers: the internal server (synced appends
// under the build's temporary folder) and, when php-cli is installed, the PHP kit under php -S.
// Figures: items_per_second (posts for /1, rows for /2000).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>

#include "stage4/connector_model.h"
#include "stage4/http_push.h"
#include "stage4/local_receiver.h"

namespace {

using namespace orva;

Json make_rows(std::int64_t n) {
    Json rows = Json::array();
    for (std::int64_t i = 0; i < n; ++i)
        rows.push_back({{"row_uid", "r" + std::to_string(i)}, {"timestamp", "2026-01-01T00:00:00+00:00"},
                        {"item_key", "T" + std::to_string(i % 10)}, {"value", static_cast<double>(i)},
                        {"value_real", static_cast<double>(i)}, {"quality", "GOOD"}, {"payload", Json::object()}});
    return rows;
}

// Starts a receiver of the given kind for `id` in a private LOCALAPPDATA; returns its connector.
Json start_receiver(const std::string& id, bool php, QTemporaryDir& dir) {
    setenv("LOCALAPPDATA", dir.path().toStdString().c_str(), 1);
    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    if (!php) setenv("PATH", (dir.path() + "/nobin").toStdString().c_str(), 1);
    Json c = default_connector("bench");
    c["connector_id"] = id;
    c["api_key"] = "bench-key";
    c = normalize_connector(c);
    const auto s = start_local_receiver(c, 28082, false);
    setenv("PATH", saved_path.c_str(), 1);
    c["url"] = s.endpoint;
    return c;
}

void run_ingest(benchmark::State& state, bool php) {
    QTemporaryDir dir(QDir::tempPath() + "/orva_bench_XXXXXX");
    const std::string id = php ? "BENCH_PHP" : "BENCH_INTERNAL";
    const Json c = start_receiver(id, php, dir);
    HttpPush push("bench");
    const Json rows = make_rows(state.range(0));
    for (auto _ : state) push.send(c, rows, "INTERVAL");
    state.SetItemsProcessed(state.iterations() * state.range(0));
    stop_local_receiver(id);
}

void BM_LoopbackIngest(benchmark::State& state) { run_ingest(state, false); }
BENCHMARK(BM_LoopbackIngest)->Arg(1)->Arg(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PhpKitIngest(benchmark::State& state) {
    if (QStandardPaths::findExecutable("php").isEmpty()) {
        state.SkipWithError("php-cli not installed");
        return;
    }
    run_ingest(state, true);
}
BENCHMARK(BM_PhpKitIngest)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_all_local_receivers();
    return 0;
}
