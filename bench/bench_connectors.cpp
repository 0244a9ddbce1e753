// Data connectors against real loopback peers: MySQL writes (TAG_SAMPLES at batch 500,
// GENERIC with payload_json at batch 3000) on a MariaDB server of our own, the outbox drain
// of 10,000 one-row batches coalesced versus one batch per transaction (counter `ratio`),
// and one-row HTTP pushes to the in-test HTTP server. Rates are items_per_second.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <map>
#include <memory>

#include "core/base/json.h"
#include "stage4/connector_model.h"
#include "stage4/http_push.h"
#include "stage4/mysql_writer.h"
#include "stage4/stage4_storage.h"
#include "tests/support/http_test_server.h"
#include "tests/support/mariadb_peer.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace orva;

// Held in a global pointer so that main can end the server at a chosen moment.
std::unique_ptr<test::MariaDbPeer> g_peer;

// Starts the server on first use, so a run limited to the HTTP benchmark does not start one.
// Callers check running() before they use the connection data.
test::MariaDbPeer& peer() {
    if (!g_peer) g_peer = std::make_unique<test::MariaDbPeer>(test::MariaDbPeer::Options{false});
    return *g_peer;
}

// The connector id is derived from the table name, so each table gets an id, and with it an
// outbox, of its own. Normalisation comes last so that it covers the values set here too.
Json mysql_connector(const std::string& source, int batch, const std::string& table) {
    Json c = default_connector("bench");
    c["connector_id"] = "CONN_BENCH_" + table;
    c["kind"] = "MYSQL";
    c["port"] = peer().port();
    c["database"] = peer().database();
    c["username"] = peer().user();
    c["password"] = peer().password();
    c["source"] = source;
    c["batch_size"] = batch;
    c["table"] = table;
    c["ssl_verify_cert"] = false;
    return normalize_connector(c);
}

// The caller owns serial and it carries on between calls, so batches that share it have no row_uid
// in common: after 500 rows the next batch starts at row-500. Tag and value follow i instead and
// start again with each batch; one-row batches therefore differ only in their uid.
Json make_rows(std::int64_t count, std::int64_t& serial) {
    Json rows = Json::array();
    for (std::int64_t i = 0; i < count; ++i, ++serial) {
        const std::string uid = "row-" + std::to_string(serial);
        rows.push_back({{"row_uid", uid}, {"timestamp", "2026-01-02T03:04:05+00:00"}, {"item_key", "TAG_" + std::to_string(i % 50)},
                        {"value", 20.5 + static_cast<double>(i)}, {"value_real", 20.5 + static_cast<double>(i)}, {"quality", "GOOD"},
                        {"payload", {{"Tag", "TAG_" + std::to_string(i % 50)}, {"Driver", "MODBUS"}, {"Device", "PLC1"},
                                     {"Address", "40001"}, {"Description", "Temperatura de línea"}, {"Value", 20.5}}}});
    }
    return rows;
}

void BM_MySqlWriteRows(benchmark::State& state, const std::string& source) {
    if (!peer().running()) {
        state.SkipWithError(peer().error().c_str());
        return;
    }
    const int batch = static_cast<int>(state.range(0));
    MySqlWriter writer("bench");
    const Json c = mysql_connector(source, batch, "bench_" + source + std::to_string(batch));
    std::int64_t serial = 0;
    for (auto _ : state) {
        // Building the rows is kept off the clock, so the rate covers write_rows alone.
        state.PauseTiming();
        const Json rows = make_rows(batch, serial);
        state.ResumeTiming();
        writer.write_rows(c, rows);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK_CAPTURE(BM_MySqlWriteRows, TAG_SAMPLES, std::string("TAG_SAMPLES"))->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
// GENERIC is only the label in the report; the source passed to the connector is CURRENT_TAGS. The
// argument serves as both batch_size and the number of rows per call.
BENCHMARK_CAPTURE(BM_MySqlWriteRows, GENERIC, std::string("CURRENT_TAGS"))->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Drains 10,000 one-row batches of a data-services database; per-batch: one transaction and
// one delete per batch, as a replay of one batch at a time.
double drain_rate(MySqlWriter& writer, const Json& c, bool coalesced, std::int64_t& serial) {
    test::TempDir dir;
    Stage4Storage storage(dir.file("data_services.sqlite3"));
    writer.set_storage(&storage);
    const std::string id = c["connector_id"].get<std::string>();
    // Each call fills an empty outbox in a new temporary folder, before the clock starts, so both
    // ways of draining begin with the same backlog.
    for (int i = 0; i < 10000; ++i) storage.enqueue_connector_payload(id, make_rows(1, serial));
    const auto start = std::chrono::steady_clock::now();
    std::int64_t delivered = 0;
    if (coalesced) {
        // The guard bounds the number of flushes, so a flush that delivers nothing cannot keep the
        // loop going forever.
        for (int guard = 0; guard < 100000 && storage.connector_outbox_count(id)["batches"] != 0; ++guard)
            delivered += writer.flush_outbox(c).delivered;
    } else {
        while (true) {
            const auto batches = storage.connector_outbox(id, 10);
            if (batches.empty()) break;
            for (const Json& b : batches) {
                delivered += writer.write_rows(c, b["rows"]);
                // Deleted only after the write has returned. The delete also moves the loop
                // forward, since the next query would otherwise return the same ten batches.
                storage.delete_connector_outbox(b["id"].get<std::int64_t>());
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The writer outlives the local storage, so its pointer must be cleared before this function
    // returns.
    writer.set_storage(nullptr);
    return static_cast<double>(delivered) / seconds;
}

void BM_OutboxDrain(benchmark::State& state) {
    if (!peer().running()) {
        state.SkipWithError(peer().error().c_str());
        return;
    }
    MySqlWriter writer("bench");
    const Json c = mysql_connector("TAG_CHANGES", 500, "bench_outbox");
    std::int64_t serial = 0;
    double coalesced = 0, per_batch = 0;
    for (auto _ : state) {
        // Both drains write to the same table and share serial: the first uses row-0 to row-9999,
        // the second row-10000 to row-19999, so the second does not meet uids already stored.
        coalesced = drain_rate(writer, c, true, serial);
        per_batch = drain_rate(writer, c, false, serial);
    }
    state.counters["coalesced_rows_per_s"] = coalesced;
    state.counters["per_batch_rows_per_s"] = per_batch;
    state.counters["ratio"] = per_batch > 0 ? coalesced / per_batch : 0;
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_OutboxDrain)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HttpPush(benchmark::State& state) {
    // Static, so the server and its port stay the same when the library calls this function again
    // to settle the iteration count.
    static test::HttpTestServer server([](const test::PeerRequest&) { return test::PeerReply{204, "No Content", {}, {}}; });
    HttpPush push("bench");
    Json c = default_connector("bench");
    c["url"] = server.url("/ingest");
    c = normalize_connector(c);
    std::int64_t serial = 0;
    // Built once and sent again in every iteration, which keeps row building out of the time. The
    // items counted below are pushes, not rows.
    const Json rows = make_rows(state.range(0), serial);
    for (auto _ : state) push.send(c, rows, "INTERVAL");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HttpPush)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Done while app still exists; left to static destruction, the peer would go after it. If no
    // benchmark started a server, this does nothing.
    g_peer.reset();  // the server ends with the run
    return 0;
}
