// Service mode over the runtime's link client, on 127.0.0.1:
//  - BM_WriteRoundTrip (bench_write_roundtrip): the real service program serving a Modbus
//    device on the libmodbus test server; a `set` on the runtime-side tag table until the
//    row's "tag" push says "OK" (targets p50 <= 5 ms, p99 <= 20 ms);
//  - BM_LinkLatency (bench_link_latency): the service's server side in this process pushes a
//    changed row 1,000 times a second; from the push to the runtime row holding the value
//    (targets p50 <= 5 ms, p99 <= 30 ms).
// Both report p50_ms and p99_ms counters; the summary line compares them with the targets.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <iostream>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "comm/model/device_config.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "runtime/link/remote_comm_client.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"
#include "service/command_bridge.h"
#include "service/comm_ipc_server.h"
#include "tests/comm/drivers/modbus_test_peer.h"
#include "bench/bench_support.h"

namespace {

using orva::Json;
using Clock = std::chrono::steady_clock;

// Polls done() and runs pending Qt events between tests, so sockets, timers and queued signals on
// this thread keep moving during a wait. The predicate is tested before the clock, so a condition
// that already holds returns true even with a timeout of 0.
bool pump_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms) return false;
        // Without WaitForMoreEvents this returns as soon as nothing is pending, so the loop spins
        // instead of sleeping and adds little to the latencies measured through it.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Takes the samples by value because it sorts them. With no samples it sets no counters, and
// print_summary leaves out a row whose percentiles are missing.
void report(benchmark::State& state, std::vector<double> ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    // Picks a real sample, without interpolation: for 300 samples p50 is index 150 and p99 is
    // index 297, the third largest. The min keeps q = 1 inside the vector.
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["samples"] = static_cast<double>(ms.size());
}

// A data root of the run's own.
struct DataRoot {
    // The environment belongs to the whole process and is inherited by child processes, so this
    // object has to exist before any path is resolved or the service is started. The variables
    // stay set after the folder is removed.
    DataRoot() {
        for (const char* sub : {"local", "home", "tmp"}) QDir().mkpath(dir.filePath(sub));
        setenv("PROGRAMDATA", dir.path().toUtf8().constData(), 1);
        setenv("LOCALAPPDATA", dir.filePath("local").toUtf8().constData(), 1);
        setenv("HOME", dir.filePath("home").toUtf8().constData(), 1);
        setenv("TMPDIR", dir.filePath("tmp").toUtf8().constData(), 1);
    }
    QTemporaryDir dir;
};

// Saves a project that points at the test device, starts the service on it, learns its port from
// the heartbeat file, connects a client and then times single writes. Declaration order matters:
// the device outlives the service, which is ended before the function returns.
void BM_WriteRoundTrip(benchmark::State& state) {
    DataRoot root;
    orva::test::ModbusTestServer device;
    std::string project_path;
    {
        // This table and project exist only to produce the file. The client gets a table of its
        // own below, holding the same tag definition.
        orva::TagStore tags;
        orva::HmiProject project(&tags);
        project.name = "Bench Servicio";
        orva::DeviceConfig plc;
        plc.device_id = "DEV_MB";
        plc.driver = "MODBUS_TCP";
        plc.poll_ms = 1000;
        plc.reconnect_ms = 100;
        plc.timeout_s = 0.5;
        plc.params = Json{{"host", "127.0.0.1"}, {"port", device.port()}, {"retries", 0}};
        project.add_device(plc);
        tags.add("Consigna", "HR:10", "INT16", "MODBUS_TCP", 0, "", "DEV_MB", 1000);
        project_path = project.save(root.dir.filePath("bench.ruzi").toStdString());
    }
    // Obtained once DataRoot has redirected the folders and before the service starts. The client
    // presents this same token.
    const std::string token = orva::load_or_create_service_token();
    QProcess service;
    service.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system choose a free port, so the real number is known only after the
    // service has published it.
    service.start(ORVA_COMM_SERVICE, {"--project", QString::fromStdString(project_path), "--port", "0"});
    int port = 0;
    // Waits up to about 10 s (400 passes of 25 ms). A heartbeat that is absent or has no port yet
    // leaves port at 0 and the loop goes on.
    for (int i = 0; i < 400 && !port; ++i) {
        const Json beat = orva::load_json(orva::service_heartbeat_file(), Json::object());
        if (beat.is_object() && beat.value("port", 0) > 0) port = beat["port"].get<int>();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!port) {
        state.SkipWithError("service did not start");
        service.kill();
        service.waitForFinished();
        return;
    }
    {
        orva::TagStore tags;
        tags.add("Consigna", "HR:10", "INT16", "MODBUS_TCP", 0, "", "DEV_MB", 1000);
        // The inner scope makes sure the client is stopped and destroyed before the service is
        // told to end.
        orva::RemoteCommClient client(&tags, "127.0.0.1", port, token, 0.2);
        client.start();
        // Link and device must both be up, otherwise the first samples would measure connecting
        // instead of writing. contains() comes first so that the state is read only from an entry
        // that exists.
        const bool ready = pump_until(
            [&] {
                return client.connected() && client.device_states.contains("DEV_MB") &&
                       client.device_states["DEV_MB"].value("state", "") == "CONNECTED";
            },
            15000);
        std::vector<double> ms;
        // There is no return here, because the client and the service still have to be shut down
        // below.
        if (!ready) state.SkipWithError("no connected device");
        int value = 1;
        for (auto _ : state) {
            if (!ready) break;
            // Cycles through 1 to 30000, which fits INT16: the first write is 2, and 30000 is
            // followed by 1. Consecutive values differ, so a row left from the preceding write
            // cannot pass the check below.
            value = value % 30000 + 1;
            const auto start = Clock::now();
            tags.set("Consigna", value);
            // Both tests are needed: "OK" may be left from the write before, and the value alone
            // does not show that the write was confirmed.
            const bool ok = pump_until(
                [&] {
                    const Json& row = tags.meta("Consigna");
                    return row.value("write_status", "") == "OK" && row.value("value", Json(0)) == value;
                },
                5000);
            if (!ok) {
                state.SkipWithError("write not confirmed");
                // In a range-based benchmark loop SkipWithError does not leave the loop by itself.
                break;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        report(state, ms);
        client.stop();
    }
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    // SIGTERM gives the service 5 s for an orderly end. After that it is killed, and the second
    // wait collects the process so that the QProcess is not destroyed while it runs.
    if (!service.waitForFinished(5000)) {
        service.kill();
        service.waitForFinished();
    }
}
BENCHMARK(BM_WriteRoundTrip)->Name("bench_write_roundtrip")->Iterations(300)->Unit(benchmark::kMillisecond);

// Server and client share this process and so one steady clock, which lets a push and its arrival
// be subtracted directly. Each pushed value is a sequence number that serves as the key to its
// send time.
void BM_LinkLatency(benchmark::State& state) {
    DataRoot root;
    const char* const token = "bench-token_abcdefghijklmnopqrstuvwxyz0123456";
    orva::TagStore service_tags;
    // The bridge and the server both read this through a lambda that captures it by reference, so
    // it has to be declared before them and outlive them.
    Json snapshot{{"tags", {{"Nivel", {{"value", 0}, {"quality", "GOOD"}, {"driver", "MODBUS_TCP"}}}}},
                  {"devices", Json::object()}, {"timestamp", "t"}};
    orva::service::CommandBridge bridge(&service_tags, orva::service::AlarmAckTarget{}, [&] { return snapshot; },
                                        &orva::named_logger("BenchServiceMode"));
    orva::service::CommIpcServer server(token, &bridge, [&] { return snapshot; }, &orva::named_logger("BenchServiceMode"));
    const int port = server.listen("127.0.0.1", 0);
    server.start();

    orva::TagStore tags;
    tags.add("Nivel", "HR:1", "INT", "MODBUS_TCP", 0, "", "DEV_1");
    orva::RemoteCommClient client(&tags, "127.0.0.1", port, token, 0.2);
    // Pushes still on their way, by sequence number. The push loop adds entries and the change
    // handler removes them.
    std::map<long long, Clock::time_point> sent;
    std::vector<double> ms;
    // Turns a change back into a latency. Values without an entry are ignored, such as the initial
    // 0, since numbering starts at 1. Erasing the entry keeps a repeated change from counting
    // twice.
    QObject::connect(&tags, &orva::TagStore::changed, [&](const QString&, const Json& value) {
        if (!value.is_number_integer()) return;
        const auto it = sent.find(value.get<long long>());
        if (it == sent.end()) return;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - it->second).count());
        sent.erase(it);
    });
    client.start();
    // Waits for both ends: the client may report a connection before the server counts its
    // session.
    if (!pump_until([&] { return client.connected() && server.session_count() > 0; }, 5000)) {
        state.SkipWithError("no session");
        return;
    }
    // The predicate never holds, so this simply runs the event loop for 200 ms.
    pump_until([] { return false; }, 200);  // the subscription settles
    // Runs on across iterations (1 to 3000 over three), so every push carries a new value and
    // never repeats a key.
    long long seq = 0;
    for (auto _ : state) {
        // One second at 1,000 updates per second.
        const auto begin = Clock::now();
        for (int i = 0; i < 1000; ++i) {
            // Due times are counted from the start of the second, not from the last push, so one
            // late push does not delay the rest: push 250 is due 250 ms after begin.
            const auto due = begin + std::chrono::microseconds(1000 * i);
            while (Clock::now() < due) QCoreApplication::processEvents(QEventLoop::AllEvents, 0);
            ++seq;
            // Recorded before the broadcast, so the handler finds the entry however soon the row
            // changes.
            sent[seq] = Clock::now();
            server.broadcast(Json{{"type", "tag"}, {"name", "Nivel"}, {"meta", {{"value", seq}, {"quality", "GOOD"}}}});
        }
        // This drain is inside the timed loop, so the iteration time is the second of pushes plus
        // the wait for the last arrivals. The latencies in ms do not depend on it.
        pump_until([&] { return sent.empty(); }, 2000);
    }
    report(state, ms);
    // Pushes that never showed up as a change. They add no sample, so the percentiles should be
    // read together with this number.
    state.counters["lost"] = static_cast<double>(sent.size());
    client.stop();
    server.stop();
}
BENCHMARK(BM_LinkLatency)->Name("bench_link_latency")->Iterations(3)->Unit(benchmark::kMillisecond);

// The percentiles against the targets.
void print_summary(const orva::bench::TimesReporter& r) {
    const struct {
        const char* name;
        double p50_target;
        double p99_target;
    } rows[] = {{"bench_write_roundtrip", 5.0, 20.0}, {"bench_link_latency", 5.0, 30.0}};
    for (const auto& row : rows) {
        const auto p50 = r.first_counter(row.name, "p50_ms");
        const auto p99 = r.first_counter(row.name, "p99_ms");
        // A benchmark that was filtered out or gathered no samples has no percentiles and gets no
        // line.
        if (!p50 || !p99) continue;
        // Both percentiles have to be at or under their targets: a write p50 of 4 ms with a p99 of
        // 21 ms prints meets_target=0.
        std::cout << row.name << ": p50 " << *p50 << " ms (target " << row.p50_target << "), p99 " << *p99
                  << " ms (target " << row.p99_target << ")"
                  << (*p50 <= row.p50_target && *p99 <= row.p99_target ? " meets_target=1" : " meets_target=0") << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) { return orva::bench::run_benchmarks<QCoreApplication>(argc, argv, print_summary); }
