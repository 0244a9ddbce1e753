// Local link costs over real TCP on 127.0.0.1, the service's server side in this process
// (the link server and the main-thread bridge; no devices), and the stop time of the
// service program:
//  - BM_LinkRoundTrip: one authenticated client, "ping" answered by "pong" (items = round
//    trips);
//  - BM_LinkPush/<tags>/<clients>: one "tag" push per tag broadcast from the main thread to
//    every subscribed client, each read by its own thread; an iteration ends when every
//    client has read every push (items = pushes delivered; target at 10k tags >= 20,000/s to
//    one client and >= 10,000/s each to four). The lag is the time from the last broadcast
//    to the last client's last line (median and worst iteration);
//  - BM_LinkSubscribe/<tags>: connect, hello, subscribe and read the whole snapshot of
//    1k/10k/50k tags (targets <= 100 ms / 400 ms / 2 s);
//  - BM_LinkSlowClient: 1,000 updates/s for a second per iteration to two subscribers, one
//    of which never reads (as a stopped process); the lag of each update at the reading
//    client, from its broadcast to its line (target < 50 ms);
//  - BM_ServiceStop/<devices>: the service program with 0/5/20 Modbus devices, every other
//    one hung, stopped by SIGTERM: time until its port binds again (target <= 3.5 s).
// The figures against the targets are printed after the run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comm/model/device_config.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"
#include "service/command_bridge.h"
#include "service/comm_ipc_server.h"
#include "tests/comm/drivers/modbus_test_peer.h"
#include "tests/service/ipc_test_client.h"

namespace {

using orva::Json;
using orva::test::IpcTestClient;
using Clock = std::chrono::steady_clock;

const char* const kToken = "bench-token_abcdefghijklmnopqrstuvwxyz0123456";

Json tag_meta(int i, double value) {
    return Json{{"value", value},        {"quality", "GOOD"}, {"timestamp", "2026-01-01T00:00:00+00:00"},
                {"type", "REAL"},        {"driver", "SIM"},   {"address", "HR:" + std::to_string(i)},
                {"device_id", "DEV_1"}, {"error", ""}};
}

// The server side of the service with a fixed snapshot of `tags` rows.
struct Service {
    explicit Service(int tags) {
        Json rows = Json::object();
        for (int i = 0; i < tags; ++i) rows["Tag" + std::to_string(i)] = tag_meta(i, i * 0.5);
        snapshot = Json{{"tags", std::move(rows)}, {"devices", Json::object()}, {"timestamp", "t"}};
        bridge = std::make_unique<orva::service::CommandBridge>(
            &store, orva::service::AlarmAckTarget{}, [this] { return snapshot; }, &orva::named_logger("BenchLink"));
        server = std::make_unique<orva::service::CommIpcServer>(kToken, bridge.get(), [this] { return snapshot; },
                                                                &orva::named_logger("BenchLink"));
        port = server->listen("127.0.0.1", 0);
        server->start();
    }
    ~Service() { server->stop(); }

    orva::TagStore store;
    Json snapshot;
    std::unique_ptr<orva::service::CommandBridge> bridge;
    std::unique_ptr<orva::service::CommIpcServer> server;
    int port = 0;
};

// An authenticated client; with `subscribe` it has read its snapshot.
std::unique_ptr<IpcTestClient> connect_client(int port, bool subscribe) {
    auto client = std::make_unique<IpcTestClient>(port);
    client->send(Json{{"type", "hello"}, {"token", kToken}, {"protocol", "ORVA-COMM-IPC/1"}});
    auto reply = client->read();
    if (!reply || (*reply)["type"] != "hello_ok") return nullptr;
    if (subscribe) {
        client->send(Json{{"type", "subscribe"}});
        for (;;) {
            auto line = client->read_line(std::chrono::milliseconds(10000));
            if (!line) return nullptr;
            if (line->find("\"type\":\"snapshot\"") != std::string::npos) break;
        }
    }
    return client;
}

void BM_LinkRoundTrip(benchmark::State& state) {
    Service service(10);
    auto client = connect_client(service.port, false);
    if (!client) {
        state.SkipWithError("no session");
        return;
    }
    for (auto _ : state) {
        client->send_line("{\"type\":\"ping\"}");
        auto line = client->read_line();
        if (!line) {
            state.SkipWithError("no pong");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinkRoundTrip)->Unit(benchmark::kMicrosecond);

// The lags of the 10k-tag runs (1 client, 4 clients): median and worst iteration.
struct Lag {
    double median = 0.0;
    double worst = 0.0;
};
Lag g_push_lag[2];

void BM_LinkPush(benchmark::State& state) {
    const int tags = static_cast<int>(state.range(0));
    const int clients = static_cast<int>(state.range(1));
    Service service(tags);
    std::vector<std::unique_ptr<IpcTestClient>> links;
    for (int c = 0; c < clients; ++c) {
        links.push_back(connect_client(service.port, true));
        if (!links.back()) {
            state.SkipWithError("no session");
            return;
        }
    }
    std::vector<Json> pushes;
    for (int i = 0; i < tags; ++i)
        pushes.push_back(Json{{"type", "tag"}, {"name", "Tag" + std::to_string(i)}, {"meta", tag_meta(i, i + 1.0)}});

    // Each reader counts its lines; the round number tells it how many to expect.
    std::atomic<int> round{0};
    std::atomic<int> finished{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::vector<std::thread> readers;
    std::vector<Clock::time_point> last_line(static_cast<std::size_t>(clients));
    for (int c = 0; c < clients; ++c) {
        readers.emplace_back([&, c] {
            IpcTestClient& link = *links[static_cast<std::size_t>(c)];
            int seen_round = 0;
            while (!stop.load()) {
                if (round.load() == seen_round) {
                    std::this_thread::yield();
                    continue;
                }
                seen_round = round.load();
                for (int got = 0; got < tags && !stop.load();) {
                    auto line = link.read_line(std::chrono::milliseconds(5000));
                    if (!line) {
                        failed = true;
                        break;
                    }
                    if (line->find("\"type\":\"tag\"") != std::string::npos) ++got;
                }
                last_line[static_cast<std::size_t>(c)] = Clock::now();
                ++finished;
            }
        });
    }
    std::vector<double> lags;
    for (auto _ : state) {
        finished = 0;
        ++round;
        for (const Json& push : pushes) service.server->broadcast(push);
        const Clock::time_point sent = Clock::now();
        while (finished.load() < clients && !failed.load()) std::this_thread::yield();
        if (failed.load()) {
            state.SkipWithError("a client stopped receiving");
            break;
        }
        const Clock::time_point last = *std::max_element(last_line.begin(), last_line.end());
        lags.push_back(std::chrono::duration<double, std::milli>(last - sent).count());
    }
    stop = true;
    for (auto& link : links) ::shutdown(link->fd(), SHUT_RDWR);
    for (auto& t : readers) t.join();
    state.SetItemsProcessed(state.iterations() * tags * clients);
    state.counters["per_client_msg_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * tags, benchmark::Counter::kIsRate);
    Lag lag;
    if (!lags.empty()) {
        std::sort(lags.begin(), lags.end());
        lag.median = lags[lags.size() / 2];
        lag.worst = lags.back();
    }
    state.counters["lag_ms"] = lag.median;
    if (tags == 10000) g_push_lag[clients == 1 ? 0 : 1] = lag;
}
BENCHMARK(BM_LinkPush)->Args({10000, 1})->Args({10000, 4})->Args({1000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LinkSubscribe(benchmark::State& state) {
    const int tags = static_cast<int>(state.range(0));
    Service service(tags);
    for (auto _ : state) {
        auto client = connect_client(service.port, true);
        if (!client) {
            state.SkipWithError("no snapshot");
            break;
        }
        state.PauseTiming();
        client.reset();
        // The closed session leaves the server before the next one connects.
        for (int i = 0; i < 1000 && service.server->session_count() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * tags);
}
BENCHMARK(BM_LinkSubscribe)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The lags of the slow-client run: median, 99th percentile and worst, and whether the
// stalled session was still registered at the end.
struct SlowClientFigures {
    double median = 0.0;
    double p99 = 0.0;
    double worst = 0.0;
    bool stalled_dropped = false;
    bool ran = false;
};
SlowClientFigures g_slow;

void BM_LinkSlowClient(benchmark::State& state) {
    Service service(1000);
    auto stalled = connect_client(service.port, true);  // subscribed, never reads again
    auto reader = connect_client(service.port, true);
    if (!stalled || !reader) {
        state.SkipWithError("no session");
        return;
    }
    std::atomic<int> received{0};
    std::atomic<bool> stop{false};
    std::vector<double> lags;
    std::thread reading([&] {
        while (!stop.load()) {
            auto line = reader->read_line(std::chrono::milliseconds(200));
            if (!line) continue;
            const Json message = orva::parse_json(*line);
            if (message.value("type", "") != "tag") continue;
            const auto sent = Clock::time_point(Clock::duration(message["meta"]["sent"].get<std::int64_t>()));
            lags.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            ++received;
        }
    });
    constexpr int kPerIteration = 1000;  // one second at 1,000 updates/s
    int sent_total = 0;
    for (auto _ : state) {
        Clock::time_point next = Clock::now();
        for (int i = 0; i < kPerIteration; ++i) {
            const Json meta{{"value", i}, {"quality", "GOOD"}, {"sent", Clock::now().time_since_epoch().count()}};
            service.server->broadcast(Json{{"type", "tag"}, {"name", "Tag" + std::to_string(i)}, {"meta", meta}});
            ++sent_total;
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
        const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
        while (received.load() < sent_total && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (received.load() < sent_total) {
            state.SkipWithError("the reading client fell behind");
            break;
        }
    }
    g_slow.stalled_dropped = service.server->session_count() < 2;
    stop = true;
    reading.join();
    if (!lags.empty()) {
        std::sort(lags.begin(), lags.end());
        g_slow.median = lags[lags.size() / 2];
        g_slow.p99 = lags[lags.size() * 99 / 100];
        g_slow.worst = lags.back();
        g_slow.ran = true;
    }
    state.counters["lag_ms"] = g_slow.median;
    state.SetItemsProcessed(state.iterations() * kPerIteration);
}
BENCHMARK(BM_LinkSlowClient)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The service program stopped by SIGTERM with <devices> Modbus TCP devices on libmodbus test
// servers, every other one hung (it accepts the link and never answers, so its worker sits
// in a 3 s read time-out): the time from the signal until the process has ended and its port
// binds again (target <= 3.5 s). The data root is a temporary folder.
std::map<int, double> g_stop_seconds;  // devices -> worst iteration

void BM_ServiceStop(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    QTemporaryDir root;
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;  // restored at the end
    for (const char* name : {"PROGRAMDATA", "LOCALAPPDATA", "HOME", "TMPDIR"}) {
        saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                                 : std::nullopt);
        const QString dir = root.filePath(name);
        QDir().mkpath(dir);
        qputenv(name, dir.toUtf8());
    }
    std::vector<std::unique_ptr<orva::test::ModbusTestServer>> servers;
    std::string project_path;
    {
        orva::TagStore tags;
        orva::HmiProject project(&tags);
        project.name = "Parada";
        for (int d = 0; d < devices; ++d) {
            servers.push_back(std::make_unique<orva::test::ModbusTestServer>());
            if (d % 2 == 1) servers.back()->set_fault(orva::test::ModbusTestServer::Fault::Silent);
            orva::DeviceConfig plc;
            plc.device_id = "DEV_" + std::to_string(d);
            plc.driver = "MODBUS_TCP";
            plc.poll_ms = 100;
            plc.timeout_s = 3.0;
            plc.params = Json{{"host", "127.0.0.1"}, {"port", servers.back()->port()}, {"retries", 0}};
            project.add_device(plc);
            tags.add("T" + std::to_string(d), "HR:0", "INT16", "MODBUS_TCP", 0, "", "DEV_" + std::to_string(d), 100);
        }
        project_path = project.save(root.filePath("parada.ruzi").toStdString());
    }
    double worst = 0.0;
    for (auto _ : state) {
        QFile::remove(QString::fromStdString(orva::service_heartbeat_file()));
        QProcess service;
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service.setStandardOutputFile(QProcess::nullDevice());
        service.start(ORVA_COMM_SERVICE, {"--project", QString::fromStdString(project_path), "--port", "0"});
        int port = 0;
        for (int i = 0; i < 400 && port == 0; ++i) {
            const Json beat = orva::load_json(orva::service_heartbeat_file(), Json::object());
            if (beat.is_object() && beat.value("port", 0) > 0) port = beat["port"].get<int>();
            else std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (port == 0) {
            service.kill();
            service.waitForFinished(5000);
            state.SkipWithError("the service did not start");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(800));  // links up, hung reads waiting
        const Clock::time_point signalled = Clock::now();
        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        const bool ended = service.waitForFinished(10000);
        bool bound = false;
        while (ended && !bound && Clock::now() - signalled < std::chrono::seconds(10)) {
            QTcpServer again;
            bound = again.listen(QHostAddress::LocalHost, static_cast<quint16>(port));
            if (!bound) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
        if (!ended) {
            service.kill();
            service.waitForFinished(5000);
        }
        if (!ended || !bound) {
            state.SkipWithError("the service did not end or its port stayed taken");
            break;
        }
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds);
    }
    g_stop_seconds[devices] = worst;
    for (const auto& [name, value] : saved) {
        if (value) qputenv(name, *value);
        else qunsetenv(name);
    }
}
BENCHMARK(BM_ServiceStop)->Arg(0)->Arg(5)->Arg(20)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// Console output plus the figures of each run, for the summary lines.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            Figures& f = figures_[run.benchmark_name()];
            f.real_ms = run.GetAdjustedRealTime() * to_ms(run.time_unit);
            const auto it = run.counters.find("per_client_msg_per_s");
            if (it != run.counters.end()) f.per_client = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_summary() const {
        const auto push = [&](const char* name, double target, const Lag& lag) {
            const auto it = figures_.find(name);
            if (it == figures_.end()) return;
            std::cout << name << ": " << it->second.per_client << " msg/s per client (target " << target << ", "
                      << it->second.per_client / target << "x), lag median " << lag.median << " ms, worst "
                      << lag.worst << " ms (target < 50 ms)\n";
        };
        push("BM_LinkPush/10000/1/real_time", 20000, g_push_lag[0]);
        push("BM_LinkPush/10000/4/real_time", 10000, g_push_lag[1]);
        for (const auto& [name, target] : std::vector<std::pair<std::string, double>>{
                 {"BM_LinkSubscribe/1000/real_time", 100},
                 {"BM_LinkSubscribe/10000/real_time", 400},
                 {"BM_LinkSubscribe/50000/real_time", 2000}}) {
            const auto it = figures_.find(name);
            if (it == figures_.end()) continue;
            std::cout << name << ": " << it->second.real_ms << " ms (target <= " << target << " ms, "
                      << it->second.real_ms / target * 100.0 << " % of it)\n";
        }
        if (g_slow.ran)
            std::cout << "BM_LinkSlowClient: lag of the reading client median " << g_slow.median << " ms, p99 "
                      << g_slow.p99 << " ms, worst " << g_slow.worst << " ms (target < 50 ms); stalled session "
                      << (g_slow.stalled_dropped ? "dropped" : "still queued") << "\n";
        for (const auto& [devices, seconds] : g_stop_seconds)
            std::cout << "BM_ServiceStop/" << devices << ": port free " << seconds
                      << " s after SIGTERM at worst (target <= 3.5 s)\n";
        const auto rt = figures_.find("BM_LinkRoundTrip");
        if (rt != figures_.end()) std::cout << "BM_LinkRoundTrip: " << rt->second.real_ms * 1000.0 << " us per ping\n";
    }

private:
    struct Figures {
        double real_ms = 0.0;
        double per_client = 0.0;
    };
    static double to_ms(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kNanosecond: return 1e-6;
        case benchmark::kMicrosecond: return 1e-3;
        case benchmark::kMillisecond: return 1.0;
        default: return 1e3;
        }
    }
    std::map<std::string, Figures> figures_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    benchmark::Shutdown();
    return 0;
}
