// Modbus driver costs on loopback against a libmodbus server in this process:
//  - one poll cycle of 100 holding-register tags (INT16 and FLOAT32 mixed) through the
//    driver's read_many, one request per tag, against 100 bare libmodbus reads of the
//    same registers (baseline);
//  - a tag CSV import of 50,000 rows into an empty tag table.
// The cycle ratio to the baseline is printed after the run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "comm/drivers/modbus_driver.h"
#include "comm/tag_csv.h"
#include "core/tag_store.h"
#include "tests/comm/drivers/modbus_test_peer.h"
#include "tests/support/temp_dir.h"

namespace {

// Both cycle benchmarks demand exactly this many good reads per iteration, so the tag list and the
// bare loop have to issue the same number of requests.
constexpr int TAGS = 100;
constexpr int CSV_ROWS = 50000;

// Created on the first call and never deleted, so the benchmarks share one port and the server is
// still there during static destruction.
orva::test::ModbusTestServer& server() {
    static auto* s = new orva::test::ModbusTestServer;
    return *s;
}

// Results handed from the benchmarks to main. Zero means the benchmark did not run, for instance
// because a filter left it out.
double g_driver_ns = 0;
double g_bare_ns = 0;
double g_csv_s = 0;

// Odd tags are two-register floats and even ones single registers. The address step of 2 keeps
// them apart: i = 3 gives HR:6:FLOAT32, covering registers 6 and 7, and i = 4 starts at HR:8.
std::vector<orva::ReadRequest> cycle_tags() {
    std::vector<orva::ReadRequest> tags;
    for (int i = 0; i < TAGS; ++i) {
        const bool real = i % 2 == 1;
        tags.push_back({"HR:" + std::to_string(i * 2) + (real ? ":FLOAT32" : ""), real ? "REAL" : "INT16", nullptr});
    }
    return tags;
}

void BM_DriverCycle100(benchmark::State& state) {
    orva::DeviceConfig device;
    device.driver = "MODBUS_TCP";
    device.params = {{"host", "127.0.0.1"}, {"port", server().port()}};
    orva::ModbusTcpDriver driver(device);
    driver.connect();
    const auto tags = cycle_tags();
    std::int64_t good = 0;
    // Connecting and building the tag list stay outside this clock. The library may call the
    // function several times while it looks for an iteration count, and each call overwrites the
    // global, so main prints the last one.
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto out = driver.read_many(tags);
        for (const auto& v : out) good += v.quality == "GOOD";
    }
    const auto t1 = std::chrono::steady_clock::now();
    g_driver_ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(state.iterations());
    // One bad value anywhere voids the run: 50 iterations must yield 5000 good reads.
    if (good != static_cast<std::int64_t>(state.iterations()) * TAGS) state.SkipWithError("bad reads");
    state.SetItemsProcessed(state.iterations() * TAGS);
    state.counters["ms_per_cycle"] = g_driver_ns / 1e6;
}
BENCHMARK(BM_DriverCycle100)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Baseline: the same 100 requests on a bare libmodbus context.
void BM_BareLibmodbus100(benchmark::State& state) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", server().port());
    modbus_connect(ctx);
    std::uint16_t regs[2];
    std::int64_t good = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Repeats the addresses and lengths of cycle_tags, so change both together. libmodbus
        // returns the number of registers read or -1, hence the test for > 0; regs holds the
        // longest read, two registers.
        for (int i = 0; i < TAGS; ++i) good += modbus_read_registers(ctx, i * 2, i % 2 == 1 ? 2 : 1, regs) > 0;
    }
    const auto t1 = std::chrono::steady_clock::now();
    g_bare_ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(state.iterations());
    modbus_close(ctx);
    modbus_free(ctx);
    if (good != static_cast<std::int64_t>(state.iterations()) * TAGS) state.SkipWithError("bad reads");
    state.SetItemsProcessed(state.iterations() * TAGS);
    state.counters["ms_per_cycle"] = g_bare_ns / 1e6;
}
BENCHMARK(BM_BareLibmodbus100)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_CsvImport50k(benchmark::State& state) {
    orva::test::TempDir dir;
    const std::string path = dir.file("tags.csv");
    {
        // The inner block closes the stream, so the whole file is flushed before the import opens
        // it.
        std::ofstream out(path, std::ios::binary);
        // The byte order mark, CRLF line ends and a quoted comma in the description make the
        // parser do real CSV work. Row 12345 is Linea12.Tag12345 on DEV_5 at HR:12345.
        out << "\xEF\xBB\xBFname,device_id,driver,address,type,poll_ms,writable,description\r\n";
        for (int i = 0; i < CSV_ROWS; ++i)
            out << "Linea" << i / 1000 << ".Tag" << i << ",DEV_" << i % 20 << ",MODBUS_TCP,HR:" << i % 60000
                << ",INT16,500,1,\"Tag " << i << ", motor\"\r\n";
    }
    double total = 0;
    for (auto _ : state) {
        // A new store for each iteration, so no import meets names left by the one before. Its
        // construction is outside the measured time.
        orva::TagStore store;
        const auto t0 = std::chrono::steady_clock::now();
        const auto result = orva::import_tags(path, store, nullptr);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (result.imported != CSV_ROWS) state.SkipWithError("rows refused");
    }
    g_csv_s = total / static_cast<double>(state.iterations());
    state.counters["seconds"] = g_csv_s;
}
BENCHMARK(BM_CsvImport50k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratio needs both figures, and the test also keeps the division from a zero baseline.
    if (g_driver_ns > 0 && g_bare_ns > 0) {
        std::cout << "100-tag cycle: driver " << g_driver_ns / 1e6 << " ms, bare libmodbus " << g_bare_ns / 1e6
                  << " ms, ratio " << g_driver_ns / g_bare_ns << " (target <= 25 ms, <= 1.5x)\n";
    }
    if (g_csv_s > 0) std::cout << "CSV import of " << CSV_ROWS << " tags: " << g_csv_s << " s (target < 2 s)\n";
    return 0;
}
