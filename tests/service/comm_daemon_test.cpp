// The service program, black-box: started with a SIM project on a free port in a temporary
// data root, driven over the link, stopped with SIGTERM; a deployment record naming only a
// package is served from the extracted copy; a Modbus device on the libmodbus test server
// read and written by a link client through the service; alarms pushed and acknowledged;
// the project's calculated tags computed by the service; a write while the Modbus device is
// down ends "ERROR" and never reaches it when it comes back; without its data engines the
// service keeps serving and says so in its heartbeat and with a WARNING at every start.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "core/base/atomic_file.h"
#include "comm/model/device_config.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"
#include "runtime/store/installed_program_store.h"
#include "service/comm_daemon.h"
#include "service/comm_ipc_server.h"
#include "core/base/strings.h"
#include "stage4/stage4_storage.h"
#include "stage7/runtime_package.h"
#include "tests/comm/drivers/modbus_test_peer.h"
#include "tests/support/net_helpers.h"
#include "tests/service/ipc_test_client.h"
#include "tests/support/data_root.h"
#include "tests/support/scoped_env.h"
#include "tests/support/modbus_device.h"

namespace orva::service {
namespace {

using orva::test::IpcTestClient;
using namespace std::chrono_literals;

// Fixture that runs the real service executable as a child process and judges it from outside: by
// the link, the heartbeat file, the logs and the exit code. SetUp saves a small default project
// and gets the service token; a test that needs tags, alarms or devices of its own saves another
// project and overwrites project_path before it calls start(). The usual order is start(),
// wait_for_port(), connect a client, SIGTERM, then check the exit and the logs.
class CommDaemonTest : public ::testing::Test {
protected:
    // The default project holds one SIM tag, Nivel, with the value 1; the snapshot checks below
    // count on that value. The store and the project are gone when SetUp returns, so the service
    // can only know them from the saved file.
    void SetUp() override {
        TagStore tags;
        HmiProject project(&tags);
        project.name = "Planta";
        tags.add("Nivel", "", "INT", "SIM", 1);
        project_path = project.save(root.file("planta.ruzi"));
        // Fetched before any service starts. Tests that start with --project present this token in
        // their hello, and some search the logs to see that it was not written there.
        token = load_or_create_service_token();
    }
    // A failed ASSERT leaves the test body early with the service still running. Killing and
    // waiting here ends the child before the members, and with them the data root, are destroyed.
    void TearDown() override {
        for (QProcess* p : {&service, &second}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    // Starts the service on project_path. Port 0 lets the system choose one, which wait_for_port()
    // then reads back. A failed ASSERT in here returns only from this helper, not from the test,
    // so callers go on to check the port as well. Both output channels are merged so that
    // readAll() in a failure message shows errors too.
    void start(QProcess& process, int port) {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(ORVA_COMM_SERVICE, {"--project", QString::fromStdString(project_path), "--port",
                                          QString::number(port)});
        ASSERT_TRUE(process.waitForStarted(5000));
    }
    // The port from the heartbeat file, 0 when none appeared.
    int wait_for_port() {
        // 200 tries 50 ms apart, so about 10 s at most. A missing file, or a heartbeat without a
        // port above 0, just means another try. A heartbeat left by an earlier run would be taken
        // as the new one, so tests that start the service several times delete the file first.
        for (int i = 0; i < 200; ++i) {
            const Json beat = load_json(service_heartbeat_file(), Json::object());
            if (beat.is_object() && beat.value("port", 0) > 0) return beat["port"].get<int>();
            std::this_thread::sleep_for(50ms);
        }
        return 0;
    }
    // Joins all readable files of the log folder into one string. It covers each run made in this
    // data root, not only the last, which is why one test can count the warnings of two starts.
    std::string log_text() {
        std::string all;
        for (const QString& name : QDir(QString::fromStdString(logs_dir())).entryList(QDir::Files)) {
            QFile f(QString::fromStdString(logs_dir()) + "/" + name);
            if (f.open(QIODevice::ReadOnly)) all += f.readAll().toStdString();
        }
        return all;
    }
    // Reads on until a message of the wanted type comes and drops the others on the way. A dropped
    // message cannot be waited for later, so calls must follow the order in which the service
    // sends. After 200 other messages, or when read() gives nothing, the result is a null Json;
    // callers test is_object() for that.
    Json next_of(IpcTestClient& client, const std::string& type) {
        for (int i = 0; i < 200; ++i) {
            auto message = client.read();
            if (!message) break;
            if ((*message)["type"] == type) return *message;
        }
        return nullptr;
    }

    // Declared first, so it is built before the other members and destroyed after them: the
    // processes are gone before the data root is.
    orva::test::ScopedDataRoot root;
    std::string project_path;
    std::string token;
    QProcess service;
    QProcess second;
};

// One whole life of the service: start, hello, subscription, write, heartbeat, a rival on the same
// port, and an orderly stop.
TEST_F(CommDaemonTest, ServesSnapshotWritesHeartbeatAndStopsOnSigterm) {
    start(service, 0);
    const int port = wait_for_port();
    ASSERT_GT(port, 0) << service.readAll().toStdString();

    IpcTestClient client(port);
    ASSERT_TRUE(client.connected());
    client.send(Json{{"type", "hello"}, {"token", token}, {"protocol", "ORVA-COMM-IPC/1"}});
    // Sent without waiting for the answer to the hello. The answers still come in order, so
    // hello_ok is read first and the snapshot after it.
    client.send_line("{\"type\":\"subscribe\"}");
    EXPECT_EQ((*client.read())["type"], "hello_ok");
    const Json snapshot = next_of(client, "snapshot");
    ASSERT_TRUE(snapshot.is_object());
    EXPECT_EQ(snapshot["payload"]["project"], "Planta");
    EXPECT_EQ(snapshot["payload"]["tags"]["Nivel"]["value"], 1);

    client.send_line("{\"type\":\"write\",\"tag\":\"Nivel\",\"value\":7,\"request_id\":\"r1\"}");
    const Json queued = next_of(client, "write_queued");
    EXPECT_EQ(queued["request_id"], "r1");
    Json tag;
    // The push with the new value need not be the first one after the write, so up to 20 tag
    // messages are looked at before the checks below.
    for (int i = 0; i < 20 && !(tag.is_object() && tag["meta"]["value"] == 7); ++i) tag = next_of(client, "tag");
    ASSERT_TRUE(tag.is_object());
    EXPECT_EQ(tag["meta"]["quality"], "GOOD");
    // The heartbeat file existed before this client connected, so it is read again only once a
    // heartbeat has come over the link.
    EXPECT_TRUE(next_of(client, "heartbeat").is_object());
    EXPECT_EQ(load_json(service_heartbeat_file())["clients"], 1);
    EXPECT_EQ(load_json(service_heartbeat_file())["data_engines"], (Json{{"running", true}, {"error", ""}}));

    // A second service on the same port fails.
    start(second, port);
    // The first service still holds the port, so the second must give up by itself within 10 s and
    // not exit with 0.
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_NE(second.exitCode(), 0);

    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    ASSERT_TRUE(service.waitForFinished(5000));
    // exitCode() means something only after a normal exit. A service killed by SIGTERM itself,
    // without handling it, would be reported as CrashExit.
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);
    EXPECT_TRUE(client.closed_by_peer());

    // A server inside the test process takes the same port, which shows that the stopped service
    // released it. No client connects to it, so it gets no callbacks.
    CommIpcServer rebind("t", nullptr, nullptr, &named_logger("CommServiceTest"));
    EXPECT_EQ(rebind.listen("127.0.0.1", port), port);
    // Read after the process has ended, so the lines of the shutdown are in it.
    const std::string log = log_text();
    EXPECT_NE(log.find("Comm Service iniciado."), std::string::npos);
    EXPECT_NE(log.find("Deteniendo Comm Service"), std::string::npos);
    // The token was used in a successful hello, yet must not appear anywhere in the logs.
    EXPECT_EQ(log.find(token), std::string::npos);
}

// Clients that subscribe in the middle of a burst of writes must neither miss the last value nor
// see an older one after it. The risk lies between the snapshot and the first push: a change
// falling there has to reach the client by one of the two.
TEST_F(CommDaemonTest, SubscribersDuringRapidWritesEndOnTheFinalValue) {
    start(service, 0);
    const int port = wait_for_port();
    ASSERT_GT(port, 0);
    const Json hello{{"type", "hello"}, {"token", token}};
    IpcTestClient writer(port);
    writer.send(hello);
    // Held by pointer, so the vector can grow without moving a client whose connection is open.
    std::vector<std::unique_ptr<IpcTestClient>> watchers;
    for (int i = 1; i <= 1000; ++i) {
        writer.send_line("{\"type\":\"write\",\"tag\":\"Nivel\",\"value\":" + std::to_string(i) + "}");
        // Watchers join at writes 50, 100, and so on up to 750, which makes 15. The last one still
        // has 250 writes ahead of it, so each subscription falls inside the burst.
        if (i % 50 == 0 && watchers.size() < 15) {
            watchers.push_back(std::make_unique<IpcTestClient>(port));
            watchers.back()->send(hello);
            watchers.back()->send_line("{\"type\":\"subscribe\"}");
        }
    }
    for (auto& watcher : watchers) {
        // The pointer difference is the index of the watcher, 0 to 14, shown in a failure message.
        SCOPED_TRACE(&watcher - &watchers.front());
        Json last;
        // last starts as null, which differs from 1000, so at least one message is read. A late
        // snapshot may already hold 1000; otherwise the tag pushes lead up to it. The bound of
        // 20000 only keeps a failing run from going on forever.
        for (int n = 0; n < 20000 && last != 1000; ++n) {
            auto message = watcher->read();
            if (!message) break;
            if ((*message)["type"] == "snapshot") last = (*message)["payload"]["tags"]["Nivel"]["value"];
            if ((*message)["type"] == "tag") last = (*message)["meta"]["value"];
        }
        EXPECT_EQ(last, 1000);
        // Nothing older follows the final value.
        for (int n = 0; n < 5; ++n) {
            // The short wait ends the loop soon when the service has gone quiet, which is a good
            // result here. A repeated push of 1000 is accepted, any other value is not.
            auto message = watcher->read(100ms);
            if (!message) break;
            if ((*message)["type"] == "tag") {
                EXPECT_EQ((*message)["meta"]["value"], 1000);
            }
        }
    }
}

// The port and the token of the deployment record win over the command line and over the token of
// the data root.
TEST_F(CommDaemonTest, DeploymentRecordDecidesPortAndToken) {
    // A fixed number is needed in the record, so a free port is looked up first. With port 0 the
    // test could not tell whether the record was obeyed.
    const int port = orva::test::free_loopback_port();
    ASSERT_GT(port, 0);
    const std::string record = root.file("deployment.json");
    const std::string own_token = "record-token-0123456789abcdefghijklmnopqrstu";
    atomic_json_write(record, Json{{"project_path", project_path},
                                   {"runtime_settings", {{"service_host", "127.0.0.1"}, {"service_port", port}}},
                                   {"service_token", own_token}},
                      true);
    service.setProcessChannelMode(QProcess::MergedChannels);
    // The --port 1 is there to be overruled: the heartbeat must show the port of the record
    // instead.
    service.start(ORVA_COMM_SERVICE, {"--deployment", QString::fromStdString(record), "--port", "1"});
    ASSERT_TRUE(service.waitForStarted(5000));
    ASSERT_EQ(wait_for_port(), port);
    // This is the token that a start with --project accepts. With a token in the record it must be
    // refused.
    IpcTestClient wrong(port);
    wrong.send(Json{{"type", "hello"}, {"token", token}});
    EXPECT_EQ((*wrong.read())["error"], "Token inválido");
    IpcTestClient client(port);
    client.send(Json{{"type", "hello"}, {"token", own_token}});
    EXPECT_EQ((*client.read())["type"], "hello_ok");
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    ASSERT_TRUE(service.waitForFinished(5000));
    EXPECT_EQ(log_text().find(own_token), std::string::npos);
}

// The project's calculated tags run in the service too: a memory tag written over the link
// moves the calculated tag that reads it, so the service's alarms and history see both.
TEST_F(CommDaemonTest, RunsTheProjectsCalculatedTags) {
    {
        // Replaces the default project before the service starts. The calculated tag is defined
        // only in calculated_tags and never added to the tag store, so its presence in the
        // snapshot comes from the service.
        TagStore tags;
        HmiProject project(&tags);
        project.name = "Planta Calculada";
        tags.add("Nivel", "", "INT", "SIM", 1);
        project.calculated_tags = Json::array(
            {Json{{"name", "Doble"}, {"expression", "tag(\"Nivel\") * 2"}, {"data_type", "INT"}, {"enabled", true}}});
        project_path = project.save(root.file("calculada.ruzi"));
    }
    start(service, 0);
    const int port = wait_for_port();
    ASSERT_GT(port, 0) << service.readAll().toStdString();
    IpcTestClient client(port);
    client.send(Json{{"type", "hello"}, {"token", token}});
    client.send(Json{{"type", "subscribe"}});
    const Json snapshot = next_of(client, "snapshot");
    ASSERT_TRUE(snapshot["payload"]["tags"].contains("Doble")) << snapshot.dump();
    // The mark tells a calculated tag from an ordinary one; value() with false as default makes a
    // missing mark fail the check.
    EXPECT_TRUE(snapshot["payload"]["tags"]["Doble"].value("_stage6_calculated", false));
    client.send(Json{{"type", "write"}, {"tag", "Nivel"}, {"value", 7}, {"request_id", "c1"}});
    Json tag;
    // Writing 7 to Nivel must give 7 * 2 = 14 in Doble. Pushes of Nivel itself, or of Doble with
    // an earlier value, are passed over, up to 50 tag messages.
    for (int i = 0; i < 50 && !(tag.is_object() && tag["name"] == "Doble" && tag["meta"]["value"] == 14); ++i)
        tag = next_of(client, "tag");
    EXPECT_EQ(tag["meta"]["value"], 14) << tag.dump();
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    ASSERT_TRUE(service.waitForFinished(5000));
}

// Called inside the test process, not through the executable, so the exact error text can be
// compared. The record file named here is never created.
TEST_F(CommDaemonTest, EmptyDeploymentRecordFails) {
    EXPECT_EQ(orva::test::error_of([&] { run_from_deployment(root.file("none.json")); }),
              "No existe deployment de Runtime.");
}

// A project file that does not exist ends the start with exit code 1, unlike the 2 of a wrong
// command line, and the reason is found in the output.
TEST_F(CommDaemonTest, MissingProjectFailsAtStart) {
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(ORVA_COMM_SERVICE, {"--project", QString::fromStdString(root.file("nada.ruzi")), "--port", "0"});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_NE(second.readAll().toStdString().find("Proyecto RUZI inexistente: "), std::string::npos);
}

// Installing an update concerns only a service that runs the store's active package: it must stop
// in order with RESTART_EXIT_CODE. One that runs a project file of its own must carry on through
// the same installation.
TEST_F(CommDaemonTest, UpdateOfTheActivePackageEndsInOrderWithTheRestartCode) {
    // Points the setting at a file that this test never creates, so a value from the surrounding
    // environment has no effect on the packages built here.
    orva::test::ScopedEnv no_config("ORVA_PACKAGE_INTEGRITY_CONFIG", root.file("no_integrity.json"));
    const Json document = load_json(project_path);
    auto package = [&](const std::string& file) { return build_runtime_package(document, root.file(file), {}).path; };
    // Must come before the table below, whose first row asks for the path of the active package
    // while it is being built.
    install_runtime_package(package("a.orvarun"), "7.6.21", "FIRST_INSTALL");
    struct Case { const char* name; std::string program; bool restarts; } cases[] = {
        {"store's active package", active_package_path(), true},
        {"a project file of its own", project_path, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = orva::test::free_loopback_port();
        const std::string record = root.file("deployment.json");
        // The record names its program under the key that fits it: project_path for the plain
        // project file, package_path for the package.
        const char* key = c.program == project_path ? "project_path" : "package_path";
        std::filesystem::remove(service_heartbeat_file());  // the previous case's
        atomic_json_write(record, Json{{key, c.program}, {"runtime_settings", {{"service_port", port}}}}, true);
        service.setProcessChannelMode(QProcess::MergedChannels);
        service.start(ORVA_COMM_SERVICE, {"--deployment", QString::fromStdString(record)});
        ASSERT_TRUE(service.waitForStarted(5000));
        ASSERT_EQ(wait_for_port(), port) << service.readAll().toStdString();
        // Installed while the service is running. The counter gives the package of each case its
        // own file, update1 and then update2.
        install_runtime_package(package("update" + std::to_string(++n) + ".orvarun"), "7.6.21", "UPDATE");
        if (c.restarts) {
            ASSERT_TRUE(service.waitForFinished(10000));
            EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
            // A normal exit with this code sets a wanted restart apart from a crash.
            EXPECT_EQ(service.exitCode(), RESTART_EXIT_CODE);
            const std::string log = log_text();
            const auto updated = log.find("Programa activo actualizado");
            ASSERT_NE(updated, std::string::npos) << log;
            // The search begins at the update message, so the stop line must come after it; a stop
            // line logged earlier would not count.
            EXPECT_NE(log.find("Deteniendo Comm Service", updated), std::string::npos) << log;
        } else {
            EXPECT_FALSE(service.waitForFinished(1500));  // a few ticks: it goes on
            ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
            // The same QProcess object serves both cases, so each must have ended before the next
            // start.
            ASSERT_TRUE(service.waitForFinished(5000));
            EXPECT_EQ(service.exitCode(), 0);
        }
    }
}

// Each option is given alone, as the last argument. The service must refuse with exit code 2 and
// name the option, not start with a default.
TEST_F(CommDaemonTest, OptionWithoutValueIsAUsageError) {
    for (const char* option : {"--deployment", "--project", "--host", "--port"}) {
        SCOPED_TRACE(option);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(ORVA_COMM_SERVICE, {option});
        ASSERT_TRUE(second.waitForFinished(10000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 2);
        EXPECT_NE(second.readAll().toStdString().find(std::string("Falta el valor de ") + option), std::string::npos);
    }
}

// A deployment record naming only a package (package_path, or a ".orvarun" project_path):
// the service extracts it into the package cache and serves the extracted project.
TEST_F(CommDaemonTest, DeploymentNamingOnlyAPackageServesTheExtractedProject) {
    TagStore tags;
    HmiProject project(&tags);
    project.name = "Planta Paquete";
    tags.add("Caudal", "", "INT", "SIM", 42);
    const BuildResult package = build_runtime_package(project, root.file("planta.orvarun"));
    // The package id names the folder in the cache, so the path of the extracted project is known
    // before the service runs.
    const std::string package_id = package.manifest["package_id"].get<std::string>();
    const std::string extracted = runtime_package_cache_dir() + "/" + package_id + "/active_project.ruzi";
    // The three ways in which a record can lead to a package and to no plain project. Each must
    // end up serving the same extracted copy.
    const struct {
        const char* what;
        Json record;
    } cases[] = {
        {"package_path only", Json{{"package_path", package.path}}},
        {"a package as project_path", Json{{"project_path", package.path}}},
        {"both naming the package", Json{{"project_path", package.path}, {"package_path", package.path}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case, so that the extracted file found later was written by this start
        // and not by the one before.
        QDir(QString::fromStdString(runtime_package_cache_dir())).removeRecursively();
        // Without this, wait_for_port() could return the port of the previous case.
        QFile::remove(QString::fromStdString(service_heartbeat_file()));
        const int port = orva::test::free_loopback_port();
        ASSERT_GT(port, 0);
        Json record = c.record;
        record["runtime_settings"] = Json{{"service_port", port}};
        record["service_token"] = token;
        const std::string record_path = root.file("deployment.json");
        atomic_json_write(record_path, record, true);
        // A fresh process for each case. It is not one of those that TearDown ends, hence the kill
        // further down if SIGTERM is not enough.
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(ORVA_COMM_SERVICE, {"--deployment", QString::fromStdString(record_path)});
        ASSERT_TRUE(process.waitForStarted(5000));
        ASSERT_EQ(wait_for_port(), port) << process.readAll().toStdString();
        EXPECT_TRUE(QFile::exists(QString::fromStdString(extracted)));

        IpcTestClient client(port);
        client.send(Json{{"type", "hello"}, {"token", token}});
        EXPECT_EQ((*client.read())["type"], "hello_ok");
        // Asks for a single snapshot without subscribing, so the answer does not depend on a
        // subscription.
        client.send(Json{{"type", "snapshot"}});
        const Json snapshot = next_of(client, "snapshot");
        ASSERT_TRUE(snapshot.is_object());
        EXPECT_EQ(snapshot["payload"]["project"], "Planta Paquete");
        EXPECT_EQ(snapshot["payload"]["tags"]["Caudal"]["value"], 42);

        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        EXPECT_EQ(process.exitCode(), 0);
        // The data-services database is the package's, as in the runtime, not the copy's.
        EXPECT_TRUE(QFile::exists(qs(storage_path_for_project(package.path, "Planta Paquete"))));
        EXPECT_FALSE(QFile::exists(qs(storage_path_for_project(extracted, "Planta Paquete"))));
    }

    // A package that does not open: the service ends with an error at start.
    write_file_direct(root.file("roto.orvarun"), "no es un zip");
    atomic_json_write(root.file("deployment.json"), Json{{"package_path", root.file("roto.orvarun")}}, true);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(ORVA_COMM_SERVICE, {"--deployment", QString::fromStdString(root.file("deployment.json"))});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_NE(second.exitCode(), 0);
}

// The service's own alarm engine: a value written over the link raises an alarm that every
// subscriber receives as "alarm_state" and in the snapshot; an acknowledgement without a
// user name is stored as "OPERADOR"; the state cache is written beside the heartbeat.
TEST_F(CommDaemonTest, AlarmsArePushedAndAcknowledgedOverTheLink) {
    {
        TagStore tags;
        HmiProject project(&tags);
        project.name = "Planta";
        tags.add("Nivel", "", "INT", "SIM", 1);
        // Nivel starts at 1, below the threshold of 5, so no alarm exists at first; the later
        // write of 9 goes above it and raises this one.
        project.alarms = Json::array({Json{{"alarm_id", "alto"}, {"name", "Nivel alto"}, {"tag", "Nivel"},
                                           {"condition", "HIGH"}, {"threshold", 5}}});
        project_path = project.save(root.file("planta.ruzi"));
    }
    start(service, 0);
    const int port = wait_for_port();
    ASSERT_GT(port, 0) << service.readAll().toStdString();
    IpcTestClient client(port);
    client.send(Json{{"type", "hello"}, {"token", token}});
    client.send(Json{{"type", "subscribe"}});
    EXPECT_EQ((*client.read())["type"], "hello_ok");
    const Json first = next_of(client, "snapshot");
    ASSERT_TRUE(first.is_object());
    // An empty list, not a missing field: a client can tell that there are no alarms.
    EXPECT_EQ(first["payload"]["alarms"], Json::array());

    client.send(Json{{"type", "write"}, {"tag", "Nivel"}, {"value", 9}, {"request_id", "r1"}});
    const Json raised = next_of(client, "alarm_state");
    ASSERT_TRUE(raised.is_object());
    ASSERT_EQ(raised["alarms"].size(), 1u);
    EXPECT_EQ(raised["alarms"][0]["alarm_id"], "alto");
    EXPECT_EQ(raised["alarms"][0]["state"], "ACTIVE_UNACK");
    client.send(Json{{"type", "snapshot"}});
    // The alarm must also be in a snapshot asked for later, so that a client joining now would
    // learn of it without having seen the push.
    const Json later = next_of(client, "snapshot");
    ASSERT_TRUE(later.is_object());
    ASSERT_EQ(later["payload"]["alarms"].size(), 1u);

    client.send(Json{{"type", "alarm_ack"}, {"alarm_id", "alto"}, {"user_name", ""}});
    Json acked;
    // Another alarm_state with the alarm still unacknowledged may come first, so up to five are
    // read until the state changes.
    for (int i = 0; i < 5 && !(acked.is_object() && acked["alarms"][0]["state"] == "ACTIVE_ACK"); ++i)
        acked = next_of(client, "alarm_state");
    ASSERT_TRUE(acked.is_object());
    EXPECT_EQ(acked["alarms"][0]["state"], "ACTIVE_ACK");

    // The state cache follows the change within its one-second interval.
    Json cache;
    // Polls every 100 ms for 6 s at most, until a cache file with tags can be read.
    for (int i = 0; i < 60 && !(cache.is_object() && cache.contains("tags")); ++i) {
        std::this_thread::sleep_for(100ms);
        cache = load_json(state_cache_file(), Json::object());
    }
    ASSERT_TRUE(cache.is_object());
    EXPECT_EQ(cache["project"], "Planta");
    EXPECT_EQ(cache["tags"]["Nivel"]["value"], 9);

    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    ASSERT_TRUE(service.waitForFinished(5000));
    EXPECT_EQ(service.exitCode(), 0);

    // Opened only after the service has ended. The path is worked out from the same project path
    // and name that the service was given, so both use the same database.
    Stage4Storage storage(storage_path_for_project(project_path, "Planta"));
    AlarmHistoryQuery query;
    query.event_type = "ACK";
    const std::vector<Json> rows = storage.query_alarm_history(query);
    // Exactly one row: the acknowledgement is stored, and stored once.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["user_name"], "OPERADOR");
    EXPECT_EQ(rows[0]["alarm_id"], "alto");
}

// A Modbus TCP device on the libmodbus test server: the service polls it, a link client
// sees the device connect and the values, writes through the service, and sees the device
// drop and its tags go BAD when the server stops.
TEST_F(CommDaemonTest, DrivesAModbusDeviceForALinkClient) {
    // Started before the project is saved, because the device entry needs the port of the server.
    orva::test::ModbusTestServer device;
    // 12.5 is 0x41480000 as a 32-bit float. The high word 0x4148 goes to register 0 and the low
    // word 0 to register 1, so a wrong word order would give another value for Temp.
    device.set_holding(0, 0x4148);  // 12.5 as a REAL over two registers
    device.set_holding(1, 0);
    device.set_holding(10, 7);
    {
        TagStore tags;
        HmiProject project(&tags);
        project.name = "Planta Modbus";
        project.add_device(test::loopback_modbus_device(device.port(), 50, 100, 0.2));
        // The two address forms count differently: "40001" is holding register 0, the one filled
        // above, while "HR:10" is register 10 as written.
        tags.add("Temp", "40001", "REAL", "MODBUS_TCP", 0, "", "DEV_MB", 50);
        tags.add("Consigna", "HR:10", "INT16", "MODBUS_TCP", 0, "", "DEV_MB", 50);
        project_path = project.save(root.file("modbus.ruzi"));
    }
    start(service, 0);
    const int port = wait_for_port();
    ASSERT_GT(port, 0) << service.readAll().toStdString();
    IpcTestClient client(port);
    client.send(Json{{"type", "hello"}, {"token", token}});
    ASSERT_EQ((*client.read())["type"], "hello_ok");
    client.send(Json{{"type", "subscribe"}});
    const Json snapshot = next_of(client, "snapshot");
    ASSERT_TRUE(snapshot.is_object());

    // Reads until a push matches, at most `tries` messages.
    const auto until = [&](const std::function<bool(const Json&)>& match, int tries = 400) {
        for (int i = 0; i < tries; ++i) {
            auto message = client.read();
            if (!message) return false;
            if (match(*message)) return true;
        }
        return false;
    };
    // Builds a matcher for one tag, value and quality. It captures copies, so the Json value
    // passed in need not live as long as the matcher.
    const auto tag_is = [](const char* name, const Json& value, const char* quality) {
        return [=](const Json& m) {
            return m["type"] == "tag" && m["name"] == name && m["meta"]["value"] == value &&
                   m["meta"]["quality"] == quality;
        };
    };
    // Connected before the subscription (in the snapshot) or after it (a push).
    const Json devices = snapshot["payload"]["devices"];
    if (!(devices.contains("DEV_MB") && devices["DEV_MB"]["state"] == "CONNECTED")) {
        EXPECT_TRUE(until([](const Json& m) {
            return m["type"] == "device" && m["device_id"] == "DEV_MB" && m["payload"]["state"] == "CONNECTED";
        })) << snapshot.dump();
    }
    // Same choice for the value: if the snapshot already holds 12.5 as GOOD, a further push of it
    // is not demanded.
    const Json temp = snapshot["payload"]["tags"]["Temp"];
    if (!(temp["value"] == 12.5 && temp["quality"] == "GOOD")) {
        EXPECT_TRUE(until(tag_is("Temp", 12.5, "GOOD")));
    }

    client.send(Json{{"type", "write"}, {"tag", "Consigna"}, {"value", 321}, {"request_id", "w1"}});
    EXPECT_TRUE(until([](const Json& m) { return m["type"] == "write_queued" && m["request_id"] == "w1"; }));
    EXPECT_TRUE(until(tag_is("Consigna", 321, "GOOD")));
    // Checked in the register of the server itself, so the value pushed to the client is shown to
    // have reached the device.
    EXPECT_EQ(device.holding(10), 321);

    device.stop();
    EXPECT_TRUE(until([](const Json& m) {
        return m["type"] == "device" && m["device_id"] == "DEV_MB" && m["payload"]["state"] == "DISCONNECTED";
    }));
    // Looked for after the device message, so it is a push read later than the disconnection that
    // satisfies this check.
    EXPECT_TRUE(until([](const Json& m) { return m["type"] == "tag" && m["name"] == "Temp" && m["meta"]["quality"] == "BAD"; }));

    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    ASSERT_TRUE(service.waitForFinished(5000));
    EXPECT_EQ(service.exitCode(), 0);
    EXPECT_EQ(log_text().find(token), std::string::npos);
}

// The data-services database cannot be opened (a folder stands where its file goes): the
// service serves values all the same, its heartbeat says the engines do not run and why,
// and each start logs it as a WARNING.
TEST_F(CommDaemonTest, WithoutItsDataEnginesKeepsServingAndSaysSo) {
    // Creates a folder at the exact path of the database file, so opening the file fails however
    // often the service tries.
    std::filesystem::create_directories(storage_path_for_project(project_path, "Planta"));
    // Two starts in the same data root, since the warning must come at each start and not just the
    // first time.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::filesystem::remove(service_heartbeat_file());
        start(service, 0);
        const int port = wait_for_port();
        ASSERT_GT(port, 0) << service.readAll().toStdString();
        const Json engines = load_json(service_heartbeat_file())["data_engines"];
        EXPECT_EQ(engines["running"], false);
        // The reason must be given as text; running set to false alone is not enough.
        EXPECT_FALSE(engines.value("error", "").empty());

        IpcTestClient client(port);
        client.send(Json{{"type", "hello"}, {"token", token}});
        client.send(Json{{"type", "subscribe"}});
        const Json snapshot = next_of(client, "snapshot");
        ASSERT_TRUE(snapshot.is_object());
        EXPECT_EQ(snapshot["payload"]["tags"]["Nivel"]["value"], 1);

        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        ASSERT_TRUE(service.waitForFinished(5000));
        EXPECT_EQ(service.exitCode(), 0);
    }
    int warnings = 0;
    // Read after both runs. The level and the message must be on the same line, so the text logged
    // at another level is not counted.
    std::istringstream lines(log_text());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("| WARNING |") != std::string::npos &&
            line.find("Comm Service sin alarmas, histórico, auditoría ni exportaciones: ") != std::string::npos)
            ++warnings;
    }
    EXPECT_EQ(warnings, 2);
}

// The Modbus device goes down: a write through the link ends "ERROR" within the device's
// write time-out, and when the device comes back the late value never reaches it.
TEST_F(CommDaemonTest, AWriteWhileTheDeviceIsDownEndsInErrorAndNeverReachesItLater) {
    orva::test::ModbusTestServer device;
    device.set_holding(10, 7);
    {
        TagStore tags;
        HmiProject project(&tags);
        project.name = "Planta Modbus";
        // Same loopback device as in the test before, but here register 10 holds 7 from the start,
        // and that 7 must survive the outage.
        project.add_device(test::loopback_modbus_device(device.port(), 50, 100, 0.2));
        tags.add("Consigna", "HR:10", "INT16", "MODBUS_TCP", 0, "", "DEV_MB", 50);
        project_path = project.save(root.file("modbus.ruzi"));
    }
    start(service, 0);
    const int port = wait_for_port();
    ASSERT_GT(port, 0) << service.readAll().toStdString();
    IpcTestClient client(port);
    client.send(Json{{"type", "hello"}, {"token", token}});
    client.send(Json{{"type", "subscribe"}});
    const auto until = [&](const std::function<bool(const Json&)>& match) {
        for (int i = 0; i < 2000; ++i) {
            auto message = client.read();
            if (!message) return false;
            if (match(*message)) return true;
        }
        return false;
    };
    // Turns a check on the fields of a tag into a check on a whole message. It accepts the tag
    // from a snapshot or from a push, because the first good value may come either way.
    const auto consigna = [](const std::function<bool(const Json&)>& meta) {
        return [meta](const Json& m) {
            if (m["type"] == "snapshot") return m["payload"]["tags"].contains("Consigna") && meta(m["payload"]["tags"]["Consigna"]);
            return m["type"] == "tag" && m["name"] == "Consigna" && meta(m["meta"]);
        };
    };
    // Makes sure that the device is really being polled before it is taken down; otherwise the
    // write would only meet a device that was never reached.
    ASSERT_TRUE(until(consigna([](const Json& t) { return t["value"] == 7 && t["quality"] == "GOOD"; })));

    // Kept because the project names this port: the server must come back on the same one for the
    // service to find it again.
    const int device_port = device.port();
    device.stop();
    // The link is lost and a new connection is refused: the write waits for the device.
    ASSERT_TRUE(until([](const Json& m) {
        return m["type"] == "device" && m["device_id"] == "DEV_MB" && m["payload"]["state"] == "ERROR";
    }));
    client.send(Json{{"type", "write"}, {"tag", "Consigna"}, {"value", 321}, {"request_id", "w1"}});
    // Takes the first status that is neither empty nor PENDING. Success would end the wait too and
    // then fail the check below, instead of being skipped.
    Json ended;
    ASSERT_TRUE(until(consigna([&](const Json& t) {
        const std::string status = t.value("write_status", "");
        if (status.empty() || status == "PENDING") return false;
        ended = t;
        return true;
    })));
    EXPECT_EQ(ended["write_status"], "ERROR");
    // The text tells the operator that the write was dropped, and after how long.
    EXPECT_EQ(ended["write_error"], "Escritura descartada: sin respuesta del dispositivo en 1.0 s.");

    // Back: the service reconnects and polls (its queue goes first); the value stays.
    device.start(device_port);
    ASSERT_TRUE(until(consigna([](const Json& t) { return t["quality"] == "GOOD"; })));
    // Counting from here, the wait ends once more than 2 further requests have arrived, so at
    // least three. That gives a write still in the queue time to show itself. The messages only
    // pace the loop; their content is not looked at.
    const int requests = device.requests();
    ASSERT_TRUE(until([&](const Json&) { return device.requests() > requests + 2; }));
    // Still the first value: 321 here would mean that the dropped write was sent after the
    // reconnection.
    EXPECT_EQ(device.holding(10), 7);

    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    ASSERT_TRUE(service.waitForFinished(5000));
}

}  // namespace
}  // namespace orva::service
