// The link client against a scripted service (a QTcpServer on this thread):
//  - authentication failures are retried no faster than the 0.2 s floor, reported once;
//  - send order hello, subscribe, ping, then the queue, on every connection;
//  - received rows: unknown tags ignored, local configuration kept, calculated rows skipped;
//  - link loss: device and mirrored memory tags OFFLINE with the reason, once per reason;
//  - writes: queued while down and sent after reconnect with their id; sent again (same id)
//    when the connection fails before "write_queued"; dropped with an error past their age;
//    an old write status received before the confirmation is not applied; "TAG desconocido"
//    ends the row ERROR;
//  - memory-tag writes forwarded to the service when it holds the tag; the row shows the
//    service's value until the service sends the new one, then "OK";
//  - stop: device tags OFFLINE, nothing pending; a silent service fails the link;
//  - destruction while connecting to a listener whose backlog is full.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>

#include <regex>

#include "core/tag_store.h"
#include "runtime/link/remote_comm_client.h"
#include "stage4/remote_alarm_mirror.h"
#include "tests/runtime/link/scripted_link_server.h"
#include "tests/support/data_root.h"
#include "tests/support/net_helpers.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

using test::ScriptedLinkServer;
using test::wait_until;
using Down = test::SignalRecorder<bool, QString>;

class RemoteCommClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        tags.add("Motor", "HR:1", "INT16", "MODBUS_TCP", 0, "", "DEV_1", 100);
        tags.add("Luz", "", "BOOL", "SIM", 0);
    }
    std::unique_ptr<RemoteCommClient> client_for(int port, double reconnect = 0.2) {
        auto c = std::make_unique<RemoteCommClient>(&tags, "127.0.0.1", port, "secreto", reconnect);
        return c;
    }
    const Json& row(const std::string& name) { return tags.meta(name); }

    test::ScopedDataRoot root;
    TagStore tags;
};

TEST_F(RemoteCommClientTest, AuthenticationFailureRetriesNoFasterThanTheFloorAndReportsOnce) {
    ScriptedLinkServer server;
    server.script = [](ScriptedLinkServer& s, ScriptedLinkServer::Connection& c, const Json& m) {
        if (m.value("type", "") == "hello") {
            s.send(c, Json{{"type", "hello_error"}, {"error", "Token inválido"}});
            c.socket->disconnectFromHost();
        }
    };
    auto client = client_for(server.port(), 0.01);  // raised to the 0.2 s floor
    EXPECT_DOUBLE_EQ(client->reconnect_s, 0.2);
    Down changes(client.get(), &RemoteCommClient::connected_changed);
    client->start();
    ASSERT_TRUE(wait_until([&] { return server.connections.size() >= 4; }, 8000));
    for (std::size_t i = 1; i < server.connections.size(); ++i)
        EXPECT_GE(server.connections[i]->opened_ms - server.connections[i - 1]->opened_ms, 190) << i;
    ASSERT_EQ(changes.count(), 1u);
    EXPECT_EQ(std::get<1>(changes.at(0)), QString::fromUtf8("Token inválido"));
    EXPECT_EQ(row("Motor")["error"], "Communication Service desconectado. Token inválido");
    EXPECT_FALSE(client->connected());
    // The token goes out in the hello of every attempt, with the protocol.
    const Json hello = server.received("hello").front();
    EXPECT_EQ(hello["token"], "secreto");
    EXPECT_EQ(hello["protocol"], "ORVA-COMM-IPC/1");
    client->stop();
}

TEST_F(RemoteCommClientTest, SendsHelloSubscribePingThenTheQueueOnEveryConnection) {
    ScriptedLinkServer server;
    const int port = server.port();
    server.shut_down();
    auto client = client_for(port);
    client->start();
    tags.set("Motor", 5);  // the service is absent: queued
    ASSERT_EQ(row("Motor")["write_status"], "PENDING");
    client->request_snapshot();
    ASSERT_TRUE(wait_until([&] { return row("Motor")["quality"] == "OFFLINE"; }));
    ASSERT_TRUE(server.listen(port));
    ASSERT_TRUE(wait_until([&] { return !server.received("write").empty(); }));
    std::vector<std::string> order;
    for (const Json& line : server.connections.back()->lines) order.push_back(line["type"]);
    ASSERT_GE(order.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 5),
              (std::vector<std::string>{"hello", "subscribe", "ping", "write", "snapshot"}));
    const Json write = server.received("write").front();
    EXPECT_EQ(write["tag"], "Motor");
    EXPECT_EQ(write["value"], 5);
    EXPECT_TRUE(std::regex_match(write["request_id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    client->stop();
}

TEST_F(RemoteCommClientTest, ReceivedRowsKeepLocalConfigurationAndSkipUnknownAndCalculatedTags) {
    tags.add("Calc", "", "REAL", "SIM", 1.5);
    tags.meta("Calc")["_stage6_calculated"] = true;
    ScriptedLinkServer server;
    auto client = client_for(server.port());
    client->start();
    // Connected, and the snapshot (no tags) gave the memory row back to the table.
    ASSERT_TRUE(wait_until([&] { return client->connected() && row("Luz")["quality"] == "GOOD"; }));
    test::SignalRecorder<QString> meta(&tags, &TagStore::meta_changed);
    const std::size_t before = tags.size();
    const std::size_t history_before = tags.history("Motor").size();
    const struct {
        const char* name;
        Json meta;
    } pushes[] = {
        {"Fantasma", Json{{"value", 9}, {"quality", "GOOD"}}},
        {"Motor", Json{{"value", 42}, {"quality", "GOOD"}, {"address", "HR:99"}, {"writable", false},
                       {"driver", "SIM"}, {"description", "otra"}, {"poll_ms", 5}, {"timestamp", "T1"},
                       {"extra", {{"a", 1}}}}},
        {"Calc", Json{{"value", 99.0}, {"quality", "BAD"}}},
    };
    for (const auto& p : pushes) server.send_last(Json{{"type", "tag"}, {"name", p.name}, {"meta", p.meta}});
    ASSERT_TRUE(wait_until([&] { return row("Motor")["value"] == 42; }));
    test::wait_until([] { return false; }, 100);
    EXPECT_EQ(tags.size(), before);
    EXPECT_FALSE(tags.contains("Fantasma"));
    EXPECT_EQ(row("Motor")["address"], "HR:1");
    EXPECT_EQ(row("Motor")["writable"], true);
    EXPECT_EQ(row("Motor")["driver"], "MODBUS_TCP");
    EXPECT_EQ(row("Motor")["poll_ms"], 100);
    EXPECT_EQ(row("Motor")["timestamp"], "T1");
    EXPECT_EQ(row("Motor")["extra"]["a"], 1);
    EXPECT_EQ(row("Calc")["value"], 1.5);
    EXPECT_EQ(row("Calc")["quality"], "GOOD");
    ASSERT_EQ(meta.count(), 1u);
    EXPECT_EQ(std::get<0>(meta.at(0)), "Motor");
    EXPECT_EQ(tags.history("Motor").size(), history_before);  // this path adds no history
    client->stop();
}

TEST_F(RemoteCommClientTest, LinkLossMarksMirroredTagsOfflineOncePerReason) {
    ScriptedLinkServer server;
    auto client = client_for(server.port());
    Down changes(client.get(), &RemoteCommClient::connected_changed);
    client->start();
    ASSERT_TRUE(wait_until([&] { return client->connected(); }));
    server.send_last(Json{{"type", "tag"}, {"name", "Motor"}, {"meta", {{"value", 7}, {"quality", "GOOD"}}}});
    server.send_last(Json{{"type", "tag"}, {"name", "Luz"}, {"meta", {{"value", 1}, {"quality", "GOOD"}}}});
    ASSERT_TRUE(wait_until([&] { return row("Luz")["value"] == 1 && row("Motor")["value"] == 7; }));
    const std::size_t attempts = server.connections.size();
    server.shut_down();
    ASSERT_TRUE(wait_until([&] { return server.connections.size() == attempts && changes.count() >= 3; }, 5000));
    test::wait_until([] { return false; }, 1200);  // several refused attempts
    // up, closed, refused — the repeated refusals report nothing more.
    ASSERT_EQ(changes.count(), 3u);
    EXPECT_TRUE(std::get<0>(changes.at(0)));
    EXPECT_EQ(std::get<1>(changes.at(1)), QString::fromUtf8("Communication Service cerró la conexión."));
    EXPECT_FALSE(std::get<0>(changes.at(2)));
    EXPECT_EQ(row("Motor")["quality"], "OFFLINE");
    EXPECT_EQ(row("Motor")["value"], 7);
    EXPECT_EQ(row("Motor")["error"].get<std::string>(),
              "Communication Service desconectado. " + std::get<1>(changes.at(2)).toStdString());
    // No snapshot named the service's tags: the memory tag counts as the service's too.
    EXPECT_EQ(row("Luz")["quality"], "OFFLINE");
    EXPECT_EQ(row("Luz")["value"], 1);
    EXPECT_EQ(row("Luz")["error"], row("Motor")["error"]);
    client->stop();
    // Stopped: the memory tag is the table's own again, the device tag stays offline.
    EXPECT_EQ(row("Luz")["quality"], "GOOD");
    EXPECT_EQ(row("Motor")["quality"], "OFFLINE");
}

// The write paths: each case scripts what the service answers to the first "write".
TEST_F(RemoteCommClientTest, WriteOutcomesNeverShowOkForAWriteThatDidNotRun) {
    enum class Answer { Confirm, DropConnection, UnknownTag, OldStatusFirst };
    const struct {
        const char* what;
        Answer answer;
        const char* status;
        const char* error;
        std::size_t writes_seen;
    } cases[] = {
        {"confirmed, then the result", Answer::Confirm, "OK", "", 1},
        {"connection lost before confirmation: sent again", Answer::DropConnection, "OK", "", 2},
        {"unknown tag at the service", Answer::UnknownTag, "ERROR", "TAG desconocido: Motor", 1},
        {"old status pushed before the confirmation", Answer::OldStatusFirst, "OK", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tags.meta("Motor")["write_status"] = "";
        ScriptedLinkServer server;
        int writes = 0;
        server.script = [&](ScriptedLinkServer& s, ScriptedLinkServer::Connection& conn, const Json& m) {
            const std::string type = m.value("type", "");
            if (type == "hello") s.send(conn, ScriptedLinkServer::hello_ok());
            if (type != "write") return;
            ++writes;
            const Json id = m["request_id"];
            const Json queued{{"type", "write_queued"}, {"tag", "Motor"}, {"request_id", id}};
            const Json done{{"type", "tag"},
                            {"name", "Motor"},
                            {"meta", {{"value", m["value"]}, {"write_status", "OK"}, {"pending_write", nullptr}}}};
            if (c.answer == Answer::DropConnection && writes == 1) {
                conn.socket->abort();
                return;
            }
            if (c.answer == Answer::UnknownTag) {
                s.send(conn, Json{{"type", "error"}, {"error", "TAG desconocido: Motor"}, {"tag", "Motor"}, {"request_id", id}});
                return;
            }
            if (c.answer == Answer::OldStatusFirst)
                s.send(conn, Json{{"type", "tag"}, {"name", "Motor"}, {"meta", {{"write_status", "OK"}, {"write_error", ""}}}});
            s.send(conn, queued);
            s.send(conn, done);
        };
        auto client = client_for(server.port());
        client->start();
        ASSERT_TRUE(wait_until([&] { return client->connected(); }));
        if (c.answer == Answer::OldStatusFirst) {
            // The first push must leave the row pending: watch every change of it.
            std::vector<std::string> seen;
            auto watch = QObject::connect(&tags, &TagStore::meta_changed, [&](const QString& n) {
                if (n == "Motor") seen.push_back(tags.meta("Motor").value("write_status", ""));
            });
            tags.set("Motor", 11);
            ASSERT_TRUE(wait_until([&] { return row("Motor")["write_status"] != "PENDING"; }));
            QObject::disconnect(watch);
            ASSERT_GE(seen.size(), 3u);
            EXPECT_EQ(seen[0], "PENDING");  // the local set
            EXPECT_EQ(seen[1], "PENDING");  // the old "OK" before confirmation, not applied
        } else {
            tags.set("Motor", 11);
            ASSERT_TRUE(wait_until([&] { return row("Motor")["write_status"] != "PENDING"; }, 6000));
        }
        EXPECT_EQ(row("Motor")["write_status"], c.status);
        EXPECT_EQ(row("Motor")["write_error"], c.error);
        const auto sent = server.received("write");
        ASSERT_EQ(sent.size(), c.writes_seen);
        EXPECT_EQ(sent.front()["request_id"], sent.back()["request_id"]);
        EXPECT_EQ(client->unconfirmed_writes("Motor"), 0u);
        client->stop();
    }
}

TEST_F(RemoteCommClientTest, WriteNotHandedOverWithinItsAgeEndsWithTheError) {
    const int port = test::free_loopback_port();
    auto client = client_for(port);
    client->set_write_max_age_s(0.5);
    client->start();
    tags.set("Motor", 3);
    ASSERT_TRUE(wait_until([&] { return row("Motor")["write_status"] != "PENDING"; }, 4000));
    EXPECT_EQ(row("Motor")["write_status"], "ERROR");
    EXPECT_EQ(row("Motor")["write_error"], "Escritura no enviada: Communication Service desconectado.");
    // The service that comes later never sees it.
    ScriptedLinkServer server(port);
    ASSERT_TRUE(wait_until([&] { return client->connected(); }));
    test::wait_until([] { return false; }, 300);
    EXPECT_TRUE(server.received("write").empty());
    client->stop();
}

TEST_F(RemoteCommClientTest, MemoryTagWritesGoToTheServiceWhenItHoldsTheTag) {
    tags.add("Local", "", "INT", "SIM", 0);
    ScriptedLinkServer server;
    server.script = [](ScriptedLinkServer& s, ScriptedLinkServer::Connection& c, const Json& m) {
        const std::string type = m.value("type", "");
        if (type == "hello") s.send(c, ScriptedLinkServer::hello_ok());
        if (type == "subscribe")
            s.send(c, ScriptedLinkServer::snapshot(Json{{"tags", {{"Luz", {{"value", 0}, {"quality", "GOOD"}}}}}}));
    };
    auto client = client_for(server.port());
    client->start();
    ASSERT_TRUE(wait_until([&] { return client->connected(); }));
    test::wait_until([] { return false; }, 200);  // the snapshot applied, no write for it
    tags.set("Luz", 1);
    tags.set("Local", 4);  // the service does not hold it
    ASSERT_TRUE(wait_until([&] { return !server.received("write").empty(); }));
    test::wait_until([] { return false; }, 200);
    const auto writes = server.received("write");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]["tag"], "Luz");
    EXPECT_EQ(writes[0]["value"], 1);
    client->stop();
}

// A memory tag the service holds: the write is handed on, the row keeps the service's value
// (PENDING) until the service sends the new one, then ends "OK"; a link loss marks it
// OFFLINE, while a memory tag the service does not hold stays the table's own.
TEST_F(RemoteCommClientTest, MirroredMemoryWriteShowsTheServiceValueUntilItIsDone) {
    tags.add("Local", "", "INT", "SIM", 0);
    ScriptedLinkServer server;
    server.script = [&](ScriptedLinkServer& s, ScriptedLinkServer::Connection& c, const Json& m) {
        const std::string type = m.value("type", "");
        if (type == "hello") s.send(c, ScriptedLinkServer::hello_ok());
        if (type == "subscribe")
            s.send(c, ScriptedLinkServer::snapshot(
                          Json{{"tags", {{"Luz", {{"value", 0}, {"quality", "GOOD"}, {"write_status", ""}}}}}}));
    };
    auto client = client_for(server.port());
    client->start();
    EXPECT_EQ(row("Luz")["quality"], "OFFLINE");  // not connected yet
    ASSERT_TRUE(wait_until([&] { return client->connected() && row("Luz")["quality"] == "GOOD"; }));
    EXPECT_TRUE(client->mirrors("Luz"));
    EXPECT_FALSE(client->mirrors("Local"));

    EXPECT_EQ(tags.set("Luz", 1), WriteOutcome::Pending);
    EXPECT_EQ(row("Luz")["value"], 0);  // the service's value, not the requested one
    EXPECT_EQ(row("Luz")["write_status"], "PENDING");
    ASSERT_TRUE(wait_until([&] { return !server.received("write").empty(); }));
    test::wait_until([] { return false; }, 200);  // the service has not answered
    EXPECT_EQ(row("Luz")["value"], 0);
    EXPECT_EQ(row("Luz")["write_status"], "PENDING");
    const Json write = server.received("write").front();
    server.send_last(Json{{"type", "write_queued"}, {"tag", "Luz"}, {"request_id", write["request_id"]}});
    server.send_last(Json{{"type", "tag"}, {"name", "Luz"}, {"meta", {{"value", write["value"]}, {"quality", "GOOD"}}}});
    ASSERT_TRUE(wait_until([&] { return row("Luz")["write_status"] == "OK"; }));
    EXPECT_EQ(row("Luz")["value"], 1);
    EXPECT_EQ(tags.set("Local", 4), WriteOutcome::Committed);

    server.shut_down();
    ASSERT_TRUE(wait_until([&] { return row("Luz")["quality"] == "OFFLINE"; }, 5000));
    EXPECT_EQ(row("Local")["quality"], "GOOD");
    EXPECT_EQ(row("Local")["value"], 4);
    client->stop();
}

TEST_F(RemoteCommClientTest, SnapshotDevicesAlarmsAndHeartbeatReachTheMainThread) {
    RemoteAlarmMirror mirror(nullptr, &tags);
    ScriptedLinkServer server;
    const Json alarms = Json::array({Json{{"alarm_id", "ALM_1"}, {"state", "ACTIVE"}}});
    server.script = [&](ScriptedLinkServer& s, ScriptedLinkServer::Connection& c, const Json& m) {
        const std::string type = m.value("type", "");
        if (type == "hello") s.send(c, ScriptedLinkServer::hello_ok());
        if (type == "subscribe")
            s.send(c, ScriptedLinkServer::snapshot(Json{{"tags", {{"Motor", {{"value", 3}, {"quality", "GOOD"}}}}},
                                                         {"devices", {{"DEV_1", {{"state", "CONNECTED"}}}}},
                                                         {"alarms", alarms}}));
    };
    auto client = client_for(server.port());
    client->set_alarm_mirror(&mirror);
    test::SignalRecorder<QString, Json> devices(client.get(), &RemoteCommClient::device_status);
    test::SignalRecorder<QString> beats(client.get(), &RemoteCommClient::heartbeat);
    client->start();
    ASSERT_TRUE(wait_until([&] { return row("Motor")["value"] == 3 && !beats.calls().empty(); }));
    EXPECT_EQ(client->device_states["DEV_1"]["state"], "CONNECTED");
    ASSERT_EQ(devices.count(), 1u);
    EXPECT_EQ(std::get<0>(devices.at(0)), "DEV_1");
    EXPECT_EQ(mirror.active_count(), 1);
    server.send_last(Json{{"type", "device"}, {"device_id", "DEV_1"}, {"payload", {{"state", "ERROR"}}}});
    ASSERT_TRUE(wait_until([&] { return client->device_states["DEV_1"]["state"] == "ERROR"; }));
    EXPECT_TRUE(mirror.ack("ALM_1", "ana"));
    ASSERT_TRUE(wait_until([&] { return !server.received("alarm_ack").empty(); }));
    EXPECT_EQ(server.received("alarm_ack")[0]["user_name"], "ana");
    client->stop();
}

TEST_F(RemoteCommClientTest, StopLeavesDeviceTagsOfflineWithNothingPending) {
    ScriptedLinkServer server;
    server.script = [](ScriptedLinkServer& s, ScriptedLinkServer::Connection& c, const Json& m) {
        if (m.value("type", "") == "hello") s.send(c, ScriptedLinkServer::hello_ok());
        // writes are never confirmed
    };
    auto client = client_for(server.port());
    Down changes(client.get(), &RemoteCommClient::connected_changed);
    client->start();
    ASSERT_TRUE(wait_until([&] { return client->connected(); }));
    tags.set("Motor", 8);
    ASSERT_TRUE(wait_until([&] { return !server.received("write").empty(); }));
    client->stop();
    EXPECT_FALSE(client->running());
    EXPECT_FALSE(client->connected());
    EXPECT_EQ(std::get<1>(changes.calls().back()), "Detenido");
    EXPECT_EQ(row("Motor")["quality"], "OFFLINE");
    EXPECT_TRUE(row("Motor")["pending_write"].is_null());
    EXPECT_NE(row("Motor")["write_status"], "PENDING");
    EXPECT_EQ(client->unconfirmed_writes("Motor"), 0u);
    EXPECT_FALSE(tags.online_mode());
}

TEST_F(RemoteCommClientTest, SilentServiceFailsTheLinkAfterTheHeartbeatTimeOut) {
    ScriptedLinkServer server;
    server.heartbeats = false;  // answers, then never a heartbeat: a frozen main thread
    auto client = client_for(server.port());
    Down changes(client.get(), &RemoteCommClient::connected_changed);
    client->start();
    ASSERT_TRUE(wait_until([&] { return client->connected(); }));
    ASSERT_TRUE(wait_until([&] { return !client->connected(); }, 8000));
    EXPECT_EQ(std::get<1>(changes.calls().back()), "Communication Service sin heartbeat.");
    EXPECT_EQ(row("Motor")["quality"], "OFFLINE");
    client->stop();
}

TEST_F(RemoteCommClientTest, DestroyedWhileConnectingToAFullBacklog) {
    // A listener that never accepts, its backlog filled: the next connect hangs.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof at;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        fillers.push_back(fd);
    }
    for (int round = 0; round < 3; ++round) {
        auto client = client_for(ntohs(at.sin_port));
        client->start();
        test::wait_until([] { return false; }, 100 + 150 * round);
        EXPECT_TRUE(client->running());
        client.reset();  // mid-connect
    }
    for (int fd : fillers) ::close(fd);
    ::close(listener);
}

}  // namespace
}  // namespace orva
