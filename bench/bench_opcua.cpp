// OPC UA driver figures against node-opcua on loopback (started by the benchmark):
//  - BM_BatchVsSingleReads: read_many of 1,000 nodes against 1,000 single reads of the
//    same nodes in the same run, and their ratio;
//  - BM_DecodeReadResponse: decoding a 1,000-value ReadResponse in-process;
//  - BM_SubscriptionLatency: 200 subscribed items written every 100 ms by a second client;
//    from the write's send time to the change in the tag table (through worker, inbox and
//    drain), p50/p95 overall and p95 of the first and last quarter of the run (a growing
//    backlog shows as a rising last quarter), and the peak inbox depth. The run lasts
//    ORVA_BENCH_OPCUA_SECONDS (20 by default; 120 for the long check).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/communication_manager.h"
#include "comm/drivers/opcua_driver.h"
#include "core/tag_store.h"
#include "platform/opcua/binary_codec.h"
#include "platform/opcua/client.h"
#include "platform/opcua/services.h"
#include "tests/support/opcua_peer.h"

namespace orva {
namespace {

using Clock = std::chrono::steady_clock;

// Started on first use, ended by main before the application goes.
std::unique_ptr<test::OpcUaPeer> g_server;

// Later calls return the same peer even if its start failed, so a benchmark has to check running()
// before it connects.
test::OpcUaPeer& server() {
    if (!g_server) {
        g_server = std::make_unique<test::OpcUaPeer>();
        g_server->start();
    }
    return *g_server;
}

// Pads the number to four digits to match the peer's node names: 7 becomes Big.Item0007.
std::string big_node(int i) {
    std::string digits = std::to_string(i);
    while (digits.size() < 4) digits.insert(digits.begin(), '0');
    return "ns=2;s=Big.Item" + digits;
}

// The entries of extra are copied last, so they override a parameter of the same name set here,
// the endpoint included.
DeviceConfig device(Json extra = Json::object()) {
    DeviceConfig d;
    d.device_id = "UA1";
    d.driver = "OPC_UA";
    d.timeout_s = 5.0;
    d.params = Json::object();
    d.params["endpoint"] = server().endpoint();
    for (auto it = extra.begin(); it != extra.end(); ++it) d.params[it.key()] = it.value();
    return d;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void BM_BatchVsSingleReads(benchmark::State& state) {
    if (!server().running()) {
        state.SkipWithError(server().error().c_str());
        return;
    }
    OpcUaDriver driver(device());
    driver.connect();
    std::vector<ReadRequest> reqs;
    for (int i = 0; i < 1000; ++i) reqs.push_back({big_node(i), "DINT", nullptr});
    double batch_ms = 0, single_ms = 0;
    int rounds = 0, bad = 0;
    for (auto _ : state) {
        // Both ways of reading run inside the same iteration, so a slow spell of the machine
        // affects both sides of the ratio. A node that fails both ways counts twice in bad.
        auto t0 = Clock::now();
        const auto all = driver.read_many(reqs);
        batch_ms += ms_since(t0);
        for (const auto& v : all) bad += v.quality != "GOOD";
        t0 = Clock::now();
        for (const auto& r : reqs) bad += driver.read(r.address, r.data_type).quality != "GOOD";
        single_ms += ms_since(t0);
        ++rounds;
    }
    state.counters["batch_ms"] = batch_ms / rounds;
    state.counters["single_reads_ms"] = single_ms / rounds;
    // Taken from the totals, since the number of rounds cancels out. Single reads of 200 ms
    // against a batch of 10 ms give 20, so higher favours the batch.
    state.counters["ratio"] = single_ms / batch_ms;
    state.counters["bad_values"] = bad;
}
// Wall time is reported because the driver mostly waits for the network, which CPU time would not
// show.
BENCHMARK(BM_BatchVsSingleReads)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeReadResponse(benchmark::State& state) {
    using namespace opcua;
    // Builds the message by hand, once and outside the timed loop. The fields have no names in the
    // binary encoding, so the order of these writes is the format: type id, header, results,
    // diagnostics.
    BinaryWriter w;
    w.node_id(NodeId::numeric(0, encoding::ReadResponse));
    w.datetime(datetime_now());  // response header
    w.u32(7);
    w.status(0);
    w.u8(0);
    // A length of -1 encodes a null string table; the null node id and zero byte after it form an
    // empty additional header.
    w.i32(-1);
    w.node_id(NodeId());
    w.u8(0);
    // The array length has to equal the number of values the loop writes, and the count passed to
    // the decoder below.
    w.i32(1000);
    for (int i = 0; i < 1000; ++i) {
        DataValue v;
        v.value = Variant::scalar(BuiltinType::Int32, std::int64_t{i});
        v.has_value = true;
        v.source_timestamp = v.server_timestamp = datetime_now();
        w.data_value(v);
    }
    w.i32(0);
    const std::string body = w.bytes();
    for (auto _ : state) {
        auto values = decode_read_response(body, 1000);
        benchmark::DoNotOptimize(values.data());
    }
    state.counters["bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeReadResponse)->Unit(benchmark::kMicrosecond);

// Takes the vector by value because it sorts it. The index is p times the size, rounded down and
// capped at the last element: p = 0.50 over 10 samples picks index 5. An empty set gives -1, which
// no real latency can be.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void BM_SubscriptionLatency(benchmark::State& state) {
    if (!server().running()) {
        state.SkipWithError(server().error().c_str());
        return;
    }
    constexpr int kItems = 200;
    // Each written value carries its round: 1000007 belongs to round 7. That lets the handler find
    // the send time without any other link between writer and reader.
    constexpr std::int64_t kFirst = 1000000;  // written values start here
    const char* env = std::getenv("ORVA_BENCH_OPCUA_SECONDS");
    // Text that is not a number becomes 0 in atoi and is then raised to the minimum of 2 seconds.
    const int seconds = env ? std::max(2, std::atoi(env)) : 20;
    for (auto _ : state) {
        TagStore tags;
        for (int i = 0; i < kItems; ++i)
            tags.add("S" + std::to_string(i), big_node(i), "DINT", "OPC_UA", 0, "", "UA1", 60000);
        DeviceConfig dev = device(Json{{"mode", "subscription"}, {"subscription_ms", 100}});
        CommunicationManager manager(&tags, [&] { return std::vector<DeviceConfig>{dev}; });

        // Ten rounds a second match the feeder's 100 ms step, so 20 seconds make 200 rounds.
        const int rounds = seconds * 10;
        // Written by the feeder thread and read by the handler, hence atomic. Zero marks a round
        // not sent yet.
        std::vector<std::atomic<std::int64_t>> sent_ns(static_cast<std::size_t>(rounds));
        for (auto& s : sent_ns) s.store(0);
        const auto epoch = Clock::now();
        std::vector<std::pair<double, double>> samples;  // (time since start, latency ms)
        // Declared after samples and sent_ns, so it is destroyed first and cuts the connection
        // before the data the handler refers to goes away.
        QObject context;
        // Runs in the thread of context, which is this one, so samples needs no lock. Values
        // outside the written range, such as the initial ones, are dropped. A round sent at 1500
        // ms and seen at 1512 ms gives a latency of 12 ms.
        QObject::connect(&tags, &TagStore::changed, &context, [&](const QString&, const Json& value) {
            if (!value.is_number_integer()) return;
            const std::int64_t k = value.get<std::int64_t>() - kFirst;
            if (k < 0 || k >= rounds) return;
            const std::int64_t at = sent_ns[static_cast<std::size_t>(k)].load();
            if (at == 0) return;
            const double now_ms = ms_since(epoch);
            samples.emplace_back(now_ms, now_ms - static_cast<double>(at) / 1e6);
        });
        manager.start();
        // Gives the manager three seconds to connect and subscribe before the first write, with
        // events processed meanwhile so that startup changes are not left queued.
        const auto settle = Clock::now() + std::chrono::seconds(3);
        while (Clock::now() < settle) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

        opcua::ClientOptions options;
        options.endpoint = server().endpoint();
        opcua::Client writer(options);
        writer.connect();
        std::atomic<bool> writing{true};
        std::atomic<int> write_failures{0};
        // Writes from its own thread, because this one has to keep processing events for the
        // changes to arrive.
        std::thread feeder([&] {
            std::vector<opcua::WriteValue> items(kItems);
            for (int i = 0; i < kItems; ++i) items[static_cast<std::size_t>(i)].node_id = opcua::NodeId::parse(big_node(i));
            auto next = Clock::now();
            for (int k = 0; k < rounds && writing.load(); ++k) {
                for (auto& w : items) {
                    w.value.value = opcua::Variant::scalar(opcua::BuiltinType::Int32, kFirst + k);
                    w.value.has_value = true;
                }
                // Stored before the write, so the handler finds it however fast the notification
                // is, and the latency includes the write call.
                sent_ns[static_cast<std::size_t>(k)].store(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch).count());
                try {
                    // An exception leaving the thread function would end the process, so a failed
                    // call is counted as a failure of all its items.
                    for (auto s : writer.write_values(items)) write_failures += opcua::is_bad(s);
                } catch (...) {
                    write_failures += kItems;
                }
                // Steps along a fixed schedule instead of sleeping 100 ms after each write, so
                // write time does not add up as drift.
                next += std::chrono::milliseconds(100);
                std::this_thread::sleep_until(next);
            }
        });
        std::size_t peak_inbox = 0;
        // The extra second lets notifications of the last rounds arrive.
        const auto end = Clock::now() + std::chrono::seconds(seconds) + std::chrono::seconds(1);
        while (Clock::now() < end) {
            // Sampled before events are processed, while waiting entries are still in the inbox.
            peak_inbox = std::max(peak_inbox, manager.inbox_depth());
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        writing.store(false);
        // The feeder uses writer, so it must have ended before the disconnect.
        feeder.join();
        manager.stop();
        writer.disconnect();

        std::vector<double> all, head, tail;
        if (!samples.empty()) {
            const double t_first = samples.front().first, t_last = samples.back().first;
            // Samples are in order of arrival, so front and back span the run. From 3000 to 23000
            // ms a quarter is 5000: head takes times below 8000, tail those above 18000.
            const double quarter = (t_last - t_first) / 4;
            for (const auto& [t, l] : samples) {
                all.push_back(l);
                if (t < t_first + quarter) head.push_back(l);
                if (t > t_last - quarter) tail.push_back(l);
            }
        }
        state.counters["notifications"] = static_cast<double>(all.size());
        // Computed from the plan, 200 rounds of 200 items making 40000, for comparison with the
        // notifications received.
        state.counters["written"] = static_cast<double>(rounds) * kItems;
        state.counters["write_failures"] = write_failures.load();
        state.counters["p50_ms"] = percentile(all, 0.50);
        state.counters["p95_ms"] = percentile(all, 0.95);
        state.counters["p95_first_quarter_ms"] = percentile(head, 0.95);
        state.counters["p95_last_quarter_ms"] = percentile(tail, 0.95);
        state.counters["peak_inbox"] = static_cast<double>(peak_inbox);
    }
}
// One iteration is already a complete run, about 24 seconds by default with settling and the final
// second.
BENCHMARK(BM_SubscriptionLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

void end_server() { g_server.reset(); }

}  // namespace orva

// The application object has to exist before the benchmarks run, since the latency run processes
// its events. The peer is held by a global, so without end_server it would be destroyed only after
// app.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    orva::end_server();
    return 0;
}
