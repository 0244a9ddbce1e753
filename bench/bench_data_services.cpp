// Data-services host costs in a temporary data root, with loopback peers:
//  - BM_HostConfigure: one configure (new storage and the five engines, the previous set
//    retired) for 2,000 tags, 1,000 alarms, 200 historised tags, 10 export profiles and 10
//    connectors; target <= 250 ms per configure.
//  - BM_EventStreamMySql: 200 tag changes/s for 10 s into a MySQL "TAG_CHANGES" connector
//    with the outbox, the manager on its real 500 ms timer; counter `backlog_rows` is the
//    largest outbox seen during the stream (target <= 200), `final_backlog_rows` what is
//    left at the end.
//  - BM_MainThreadStall: the longest gap between two ticks of a 5 ms probe timer while 50
//    HTTP pushes run from the event loop, against a healthy peer (`healthy_ms`, target
//    <= 20) and a refused port (`refused_ms`, target <= 50).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage4/connector_model.h"
#include "stage4/integration_manager.h"
#include "stage4/stage4_services.h"
#include "stage4/stage4_storage.h"
#include "tests/support/http_test_server.h"
#include "tests/support/mariadb_peer.h"
#include "tests/support/net_helpers.h"

namespace {

using orva::Json;

// Built on the first call to peer() and released by the reset at the end of main(), while the
// QCoreApplication still exists, instead of during static destruction.
std::unique_ptr<orva::test::MariaDbPeer> g_peer;

orva::test::MariaDbPeer& peer() {
    if (!g_peer) g_peer = std::make_unique<orva::test::MariaDbPeer>(orva::test::MariaDbPeer::Options{false});
    return *g_peer;
}

// A private data root and an empty project.
struct Root {
    // The order of these members matters: the project keeps a pointer to `tags`, so `tags` has to
    // be built before it and destroyed after it, and the folder, declared first, is removed last.
    QTemporaryDir dir;
    orva::TagStore tags;
    orva::HmiProject project{&tags};
    Root() {
        const std::string root = dir.path().toStdString();
        // These variables change for the whole process and stay changed after the Root is gone. A
        // Root therefore has to exist before anything that looks up its data folder through them,
        // and a later Root points them at its own folder.
        for (const char* var : {"PROGRAMDATA", "LOCALAPPDATA", "HOME"}) ::setenv(var, root.c_str(), 1);
        project.name = "Banco";
        project.alarms = Json::array();
        project.historian_tags = Json::object();
        project.export_profiles = Json::array();
        project.data_connectors = Json::array();
    }
};

void BM_HostConfigure(benchmark::State& state) {
    Root plant;
    // One loop builds three nested groups: tags 0 to 199 have an alarm and history, 200 to 999 an
    // alarm alone, and 1,000 to 1,999 neither. The values stay at 0.0, under the HIGH threshold of
    // 90.
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "Linea.Sensor" + std::to_string(i);
        plant.tags.add(name, "", "REAL", "SIM", 0.0);
        if (i < 1000)
            plant.project.alarms.push_back(Json{{"alarm_id", "ALM_" + std::to_string(i)}, {"tag", name},
                                                {"condition", "HIGH"}, {"threshold", 90}});
        if (i < 200) plant.project.historian_tags[name] = Json{{"enabled", true}};
    }
    for (int i = 0; i < 10; ++i) {
        plant.project.export_profiles.push_back(Json{{"profile_id", "P" + std::to_string(i)}, {"trigger", "ACTION"}});
        plant.project.data_connectors.push_back(Json{{"connector_id", "C" + std::to_string(i)},
                                                     {"url", "http://127.0.0.1:9/"}, {"trigger", "ACTION"}});
    }
    orva::Stage4Services host(plant.tags, plant.project);
    for (auto _ : state) {
        host.configure();
        // No event loop runs in this benchmark, so objects released with deleteLater() would pile
        // up from one iteration to the next. Delivering the deferred deletes here frees them and
        // counts their destruction in the time of the configure.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    host.close();
}
BENCHMARK(BM_HostConfigure)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_EventStreamMySql(benchmark::State& state) {
    // The first call to peer() builds the peer. If it isn't running, the benchmark is reported as
    // an error and the loop never starts.
    if (!peer().running()) {
        state.SkipWithError(("MariaDB peer: " + peer().error()).c_str());
        return;
    }
    for (auto _ : state) {
        // The fixture is built inside the timed loop and the stream lasts a fixed 10 s, so the
        // reported time says little. The counters carry the result.
        Root plant;
        plant.tags.add("Caudal", "", "REAL", "SIM", 0.0);
        Json c = orva::default_connector("Stream");
        c["connector_id"] = "CONN_STREAM";
        c["kind"] = "MYSQL";
        c["port"] = peer().port();
        c["database"] = peer().database();
        c["username"] = peer().user();
        c["password"] = peer().password();
        c["source"] = "TAG_CHANGES";
        c["trigger"] = "ACTION";
        c["table"] = "stream_changes";
        // The connector has to be in the project before the host is built and started from it.
        plant.project.data_connectors.push_back(c);
        orva::Stage4Services host(plant.tags, plant.project);
        host.start();

        std::int64_t backlog = 0;
        int changes = 0;
        QTimer writer;
        // One change per 5 ms tick is 200 per second, or about 2,000 in 10 s. Late ticks lower
        // that figure, which is why the real number is reported as `changes`.
        writer.setInterval(5);
        QObject::connect(&writer, &QTimer::timeout, [&] {
            // The counter is incremented first, so the values run 1, 2, 3 from an initial 0.0 and
            // no update repeats the previous value.
            plant.tags.apply_driver_update("Caudal", static_cast<double>(++changes));
            const Json& s = host.integration_manager->states().at("CONN_STREAM");
            // The backlog is sampled right after each change, inside the same timer callback. A
            // state without `queued_rows` counts as 0.
            backlog = std::max<std::int64_t>(backlog, s.value("queued_rows", Json(0)).get<std::int64_t>());
        });
        QEventLoop loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        writer.start();
        loop.exec();
        writer.stop();
        // No events are processed between the end of the loop and this read, so the final backlog
        // is what is queued when the stream stops, with no extra time to drain.
        const Json& s = host.integration_manager->states().at("CONN_STREAM");
        state.counters["backlog_rows"] = static_cast<double>(backlog);
        state.counters["final_backlog_rows"] = static_cast<double>(s.value("queued_rows", Json(0)).get<std::int64_t>());
        state.counters["changes"] = changes;
        state.counters["dropped_rows"] = static_cast<double>(s.value("dropped_rows", Json(0)).get<std::int64_t>());
        host.close();
    }
}
BENCHMARK(BM_EventStreamMySql)->Unit(benchmark::kSecond)->Iterations(1);

// The longest probe gap, in ms, over 50 pushes started from the event loop.
double longest_gap(const std::string& url) {
    Root plant;
    plant.tags.add("T", "", "REAL", "SIM", 1.0);
    Json c = orva::default_connector("Stall");
    c["connector_id"] = "CONN_STALL";
    c["url"] = url;
    c["trigger"] = "ACTION";
    // With no retries, each push stands for a single attempt.
    c["retry_count"] = 0;
    c["timeout_seconds"] = 2;
    orva::Stage4Storage storage(plant.dir.filePath("stall.sqlite3").toStdString());
    orva::IntegrationManager manager(plant.project, plant.tags, &storage);
    // The explicit array() call guarantees a one-element array, where plain braces around a single
    // Json value may copy it instead of wrapping it.
    manager.configure(Json::array({c}));

    QElapsedTimer clock;
    // The -1 marks that no tick has arrived yet, so the first one sets the reference without
    // producing a gap. Ticks at 5, 10 and 43 ms give gaps of 5 and 33, and the result is 33. An
    // undisturbed loop still shows about 5 ms, the probe's own interval.
    qint64 last = -1, gap = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (last >= 0) gap = std::max(gap, now - last);
        last = now;
    });
    int pushes = 0;
    QEventLoop loop;
    QTimer pusher;
    pusher.setInterval(20);
    QObject::connect(&pusher, &QTimer::timeout, [&] {
        manager.trigger("CONN_STALL", "ACTION");
        // Fifty pushes at 20 ms apart make a window of about 1 s, which closes on the last trigger
        // without waiting for its reply.
        if (++pushes == 50) loop.quit();
    });
    // The clock must be running before the probe starts, because the probe's callback reads it.
    clock.start();
    probe.start();
    pusher.start();
    loop.exec();
    return static_cast<double>(gap);
}

void BM_MainThreadStall(benchmark::State& state) {
    orva::test::HttpTestServer server;
    const std::string refused = "http://127.0.0.1:" + std::to_string(orva::test::free_loopback_port()) + "/";
    for (auto _ : state) {
        state.counters["healthy_ms"] = longest_gap(server.url("/in"));
        state.counters["refused_ms"] = longest_gap(refused);
    }
}
BENCHMARK(BM_MainThreadStall)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    orva::test::MariaDbPeer::prepare();
    // Initialize() removes the flags it knows from argv, so whatever is left is a mistyped option
    // and ends the program with code 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_peer.reset();
    return 0;
}
