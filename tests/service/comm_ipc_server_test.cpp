// The service side of the link over real TCP on 127.0.0.1: authentication, the request set,
// plain JSON lines, pre-authentication limits, every line of a connection answered in
// order, idle connections before hello never keeping a token holder out, pushes only to
// subscribers, a burst of pushes arriving whole and in order (lines shorter and longer
// than one write) and the slow-client drop.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/tag_store.h"
#include "service/command_bridge.h"
#include "service/comm_ipc_server.h"
#include "tests/service/ipc_test_client.h"

namespace orva::service {
namespace {

using orva::test::IpcTestClient;
using namespace std::chrono_literals;

// Single token for the fixture's server and for hello(); the conformance rows derive their wrong
// variants from it, such as the same text with one trailing space.
const char* kToken = "Zx0-token_abcdefghijklmnopqrstuvwxyz0123456";

// Gives each test its own tag store, bridge and listening server, so a write or an acknowledgement
// in one test can't leak into another. Tests speak to the server through IpcTestClient on port,
// and look at tags and acks directly to see what a request did.
class CommIpcServerTest : public ::testing::Test {
protected:
    // The order matters: the bridge takes a pointer to tags, and the server takes a raw pointer to
    // the bridge plus limits. Anything that changes limits has to do so before this runs.
    void SetUp() override {
        tags.add("Motor", "", "INT", "SIM", 5);
        bridge = std::make_unique<CommandBridge>(
            &tags,
            AlarmAckTarget{[this](const std::string& id, const std::string& user) { acks.push_back(id + "/" + user); },
                           [this](const std::string& user) { acks.push_back("*/" + user); }},
            [this] { return snapshot(); }, &named_logger("CommServiceTest"));
        server = std::make_unique<CommIpcServer>(kToken, bridge.get(), [this] { return snapshot(); },
                                                 &named_logger("CommServiceTest"), limits);
        // Port 0 lets the system pick a free port, so runs side by side don't collide; listen
        // returns the real number, which the clients need to connect.
        port = server->listen("127.0.0.1", 0);
        server->start();
    }
    // Stops the server while the bridge and the tag store it uses still exist.
    // StopClosesSessionsAndFreesThePort has already called stop by then, so stop has to accept a
    // second call.
    void TearDown() override { server->stop(); }

    // Serves both the bridge and the server as their snapshot source. Rows come from the live tag
    // store, so a snapshot shows the values of that moment, while the devices and the timestamp
    // are fixed.
    Json snapshot() {
        Json rows = Json::object();
        for (const auto& name : tags.ordered_names()) rows[name] = tags.meta(name);
        return Json{{"tags", rows}, {"devices", Json::object()}, {"timestamp", "t"}};
    }
    // The token is a Json and not a string so that the table can send a wrong type, such as the
    // number 12.
    static Json hello(const Json& token = kToken) {
        return Json{{"type", "hello"}, {"token", token}, {"protocol", "ORVA-COMM-IPC/1"}};
    }
    // Runs the Qt event loop of the test thread until done() holds, which lets work queued to that
    // thread execute. After 3 s it returns without reporting anything, so the caller must check
    // the result itself.
    void wait_for(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + 3s;
        while (!done() && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(2ms);
        }
    }

    // Members are destroyed in reverse order: the server goes first, then the bridge it points to,
    // then acks and tags, which the bridge and its callbacks use. Keep this order when adding
    // members.
    IpcLimits limits;
    TagStore tags;
    std::vector<std::string> acks;
    std::unique_ptr<CommandBridge> bridge;
    std::unique_ptr<CommIpcServer> server;
    int port = 0;
};

// One scripted conversation: the lines a client sends, the replies it must get in that order, and
// whether the server then hangs up or stays silent.
struct Exchange {
    const char* name;
    std::vector<std::string> sent;
    std::vector<std::pair<std::string, std::string>> replies;  // type, error ("" = not checked)
    bool closes;
};

TEST_F(CommIpcServerTest, ConformanceTable) {
    const std::string ok = compact_json(hello());
    // Compared as exact text, so it fixes both the wording and the order of the two versions: the
    // client's first, then the service's.
    const std::string incompatible =
        "Protocolo IPC incompatible: cliente=ORVA-COMM-IPC/2, servicio=ORVA-COMM-IPC/1";
    // Some rows pin less obvious rules. A hello without a protocol is accepted, and a second hello
    // is just an unknown command. Type names are lowercased, so "Frobnicate" comes back as
    // "frobnicate". A write to an empty tag is queued, but one to an unknown tag is an error.
    // Before authentication three malformed lines get an error each; the fourth closes the
    // connection without a reply, so the valid hello after it goes unanswered. The 5 KiB line is
    // also dropped without a reply.
    const std::vector<Exchange> table = {
        {"wrong token", {compact_json(hello("nope"))}, {{"hello_error", "Token inválido"}}, true},
        {"empty token", {compact_json(hello(""))}, {{"hello_error", "Token inválido"}}, true},
        {"trailing space", {compact_json(hello(std::string(kToken) + " "))}, {{"hello_error", "Token inválido"}}, true},
        {"non-text token", {compact_json(hello(12))}, {{"hello_error", "Token inválido"}}, true},
        {"no token", {"{\"type\":\"hello\"}"}, {{"hello_error", "Token inválido"}}, true},
        {"foreign protocol",
         {compact_json(Json{{"type", "hello"}, {"token", kToken}, {"protocol", "ORVA-COMM-IPC/2"}})},
         {{"hello_error", incompatible}}, true},
        {"protocol missing", {compact_json(Json{{"type", "hello"}, {"token", kToken}}), "{\"type\":\"ping\"}"},
         {{"hello_ok", ""}, {"pong", ""}}, false},
        {"first line not hello", {"{\"type\":\"subscribe\"}"}, {{"hello_error", "Autenticación requerida"}}, true},
        {"second hello", {ok, ok, "{\"type\":\"ping\"}"},
         {{"hello_ok", ""}, {"error", "Comando desconocido: hello"}, {"pong", ""}}, false},
        {"mixed-case ping", {ok, "{\"type\":\"PiNg\"}"}, {{"hello_ok", ""}, {"pong", ""}}, false},
        {"unknown type", {ok, "{\"type\":\"Frobnicate\"}"}, {{"hello_ok", ""}, {"error", "Comando desconocido: frobnicate"}}, false},
        {"invalid JSON before auth", {"{nope", "[1]", ok}, {{"error", "JSON inválido"}, {"error", "JSON inválido"}, {"hello_ok", ""}}, false},
        {"invalid JSON after auth", {ok, "nope"}, {{"hello_ok", ""}, {"error", "JSON inválido"}}, false},
        {"CRLF lines", {ok + "\r", "{\"type\":\"ping\"}\r"}, {{"hello_ok", ""}, {"pong", ""}}, false},
        {"empty tag write", {ok, "{\"type\":\"write\",\"tag\":\"\",\"value\":1}"}, {{"hello_ok", ""}, {"write_queued", ""}}, false},
        {"NaN value", {ok, "{\"type\":\"write\",\"tag\":\"\",\"value\":NaN}", "{\"type\":\"write\",\"tag\":\"Motor\",\"value\":Infinity}"},
         {{"hello_ok", ""}, {"error", "JSON inválido"}, {"error", "JSON inválido"}}, false},
        {"unknown tag write", {ok, "{\"type\":\"write\",\"tag\":\"Nope\",\"value\":1,\"request_id\":\"ab\"}"},
         {{"hello_ok", ""}, {"error", "TAG desconocido: Nope"}}, false},
        {"fourth malformed pre-auth line", {"x", "y", "z", "w", ok},
         {{"error", "JSON inválido"}, {"error", "JSON inválido"}, {"error", "JSON inválido"}}, true},
        {"5 KiB pre-auth line", {"{\"type\":\"hello\",\"pad\":\"" + std::string(5 * 1024, 'a') + "\"}"}, {}, true},
    };
    // Each row opens a new connection, but all rows share one server and one tag store, so a write
    // that got through in one row would show in the checks after the loop.
    for (const Exchange& row : table) {
        SCOPED_TRACE(row.name);
        IpcTestClient client(port);
        ASSERT_TRUE(client.connected());
        // Everything is sent before the first reply is read, so the rows also cover lines that are
        // already waiting when the server answers or closes.
        for (const std::string& line : row.sent) client.send_line(line);
        for (const auto& [type, error] : row.replies) {
            // A missing reply ends the whole table, because reading on would compare later replies
            // with the wrong entries.
            auto reply = client.read();
            ASSERT_TRUE(reply.has_value()) << "no reply " << type;
            EXPECT_EQ((*reply)["type"], type);
            if (!error.empty()) {
                EXPECT_EQ((*reply)["error"], error);
            }
        }
        if (row.closes) {
            EXPECT_TRUE(client.closed_by_peer());
        } else {
            // A short silence shows that no surplus reply follows the expected ones.
            EXPECT_FALSE(client.read(100ms).has_value());
        }
    }
    // The rejected write must not have created its tag, and the Infinity write must have left
    // Motor at its initial 5.
    EXPECT_FALSE(tags.contains("Nope"));
    EXPECT_EQ(tags.get("Motor"), 5);
}

TEST_F(CommIpcServerTest, WriteIsQueuedThenApplied) {
    IpcTestClient client(port);
    client.send(hello());
    client.send_line("{\"type\":\"subscribe\"}");
    EXPECT_EQ((*client.read())["type"], "hello_ok");
    // The subscribe request is answered with a snapshot, which carries the tag rows under payload.
    auto snap = client.read();
    ASSERT_TRUE(snap);
    EXPECT_EQ((*snap)["type"], "snapshot");
    EXPECT_EQ((*snap)["payload"]["tags"]["Motor"]["value"], 5);
    client.send_line("{\"type\":\"write\",\"tag\":\"Motor\",\"value\":9,\"request_id\":\"0123\"}");
    auto queued = client.read();
    ASSERT_TRUE(queued);
    // Whole-object equality: an extra or missing field fails too. The request_id must come back as
    // the text "0123", leading zero included.
    EXPECT_EQ(*queued, (Json{{"type", "write_queued"}, {"tag", "Motor"}, {"request_id", "0123"}}));
    // There is no wait_for here, so the new value has to be in the store by the time the client
    // has read write_queued.
    EXPECT_EQ(tags.get("Motor"), 9);
}

// An empty user_name and an absent one must both become OPERADOR. The callbacks run while wait_for
// pumps events; if one never arrives, the wait times out and the comparison of acks shows which is
// missing.
TEST_F(CommIpcServerTest, AcknowledgementsReachTheMainThreadWithDefaultUser) {
    IpcTestClient client(port);
    client.send(hello());
    client.send_line("{\"type\":\"alarm_ack\",\"alarm_id\":\"ALM_1\",\"user_name\":\"\"}");
    client.send_line("{\"type\":\"alarm_ack\",\"alarm_id\":\"ALM_2\",\"user_name\":\"jperez\"}");
    client.send_line("{\"type\":\"alarm_ack_all\"}");
    wait_for([&] { return acks.size() == 3; });
    EXPECT_EQ(acks, (std::vector<std::string>{"ALM_1/OPERADOR", "ALM_2/jperez", "*/OPERADOR"}));
}

TEST_F(CommIpcServerTest, PushesGoOnlyToSubscribersAndAfterTheirSnapshot) {
    IpcTestClient watcher(port);
    IpcTestClient idle(port);
    watcher.send(hello());
    watcher.send_line("{\"type\":\"subscribe\"}");
    idle.send(hello());
    EXPECT_EQ((*watcher.read())["type"], "hello_ok");
    EXPECT_EQ((*watcher.read())["type"], "snapshot");
    // Reading this reply proves that the idle client is authenticated, so its silence below can
    // only come from not having subscribed.
    EXPECT_EQ((*idle.read())["type"], "hello_ok");
    // Sent only after the watcher has read its snapshot, so the subscription is certain to be in
    // place.
    server->broadcast(Json{{"type", "heartbeat"}, {"timestamp", "now"}});
    EXPECT_EQ((*watcher.read())["type"], "heartbeat");
    EXPECT_FALSE(idle.read(200ms).has_value());
}

TEST_F(CommIpcServerTest, BurstOfPushesArrivesWholeAndInOrder) {
    IpcTestClient watcher(port);
    watcher.send(hello());
    watcher.send_line("{\"type\":\"subscribe\"}");
    EXPECT_EQ((*watcher.read())["type"], "hello_ok");
    EXPECT_EQ((*watcher.read())["type"], "snapshot");
    std::vector<std::string> sent;
    // Nothing is read until the whole burst is sent, so the server has to hold what the socket
    // can't take. The padding adds up to about 1.27 MB; a much larger burst could run into the
    // limit that drops slow subscribers.
    for (int i = 0; i < 3000; ++i) {
        // Mostly short lines, now and then one longer than a whole write.
        const std::size_t pad = i % 997 == 5 ? 300000 : static_cast<std::size_t>(i % 50);
        const Json push{{"type", "tag"}, {"name", "Tag" + std::to_string(i)}, {"meta", {{"pad", std::string(pad, 'x')}}}};
        // Keeps the exact text of each push, so the reading loop can detect a torn, merged, lost
        // or swapped line at the first index where it happens.
        sent.push_back(compact_json(push));
        server->broadcast(push);
    }
    for (std::size_t i = 0; i < sent.size(); ++i) {
        auto line = watcher.read_line(5000ms);
        ASSERT_TRUE(line.has_value()) << "line " << i;
        ASSERT_EQ(*line, sent[i]) << "line " << i;
    }
}

TEST_F(CommIpcServerTest, LinesOfOneConnectionAreAnsweredInOrder) {
    IpcTestClient client(port);
    // Eight lines go out in a single send, so the server has to split them at the newlines itself.
    // Neither the unknown type nor the malformed line may end the connection or shift the replies
    // after them.
    client.send_raw(compact_json(hello()) + "\n{\"type\":\"subscribe\"}\n{\"type\":\"ping\"}\n" +
                    "{\"type\":\"snapshot\"}\n{\"type\":\"nope\"}\nnot json\n" +
                    "{\"type\":\"write\",\"tag\":\"Motor\",\"value\":6}\n{\"type\":\"ping\"}\n");
    const std::vector<std::string> expected{"hello_ok", "snapshot", "pong", "snapshot", "error",
                                            "error",    "write_queued", "pong"};
    for (const std::string& type : expected) {
        auto reply = client.read();
        ASSERT_TRUE(reply.has_value()) << "no reply " << type;
        EXPECT_EQ((*reply)["type"], type);
    }
}

TEST_F(CommIpcServerTest, IdleConnectionsBeforeHelloNeverKeepATokenHolderOut) {
    // More idle connections than the whole session cap: the oldest beyond the cap of
    // connections without hello are closed as newer ones come.
    const std::size_t idle_count = limits.sessions + 4;
    // Holding the clients by pointer keeps their connections open until the test ends.
    std::vector<std::unique_ptr<IpcTestClient>> idle;
    for (std::size_t i = 0; i < idle_count; ++i) idle.push_back(std::make_unique<IpcTestClient>(port));
    // With, say, 16 sessions and 8 allowed before hello, 20 clients connect and the first 12 are
    // closed. The subtraction is unsigned, so pre_auth_sessions must not exceed idle_count.
    const std::size_t evicted = idle_count - limits.pre_auth_sessions;
    for (std::size_t i = 0; i < evicted; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(idle[i]->closed_by_peer());
    }
    // With the idle ones still held, every token holder up to the session cap gets in.
    std::vector<std::unique_ptr<IpcTestClient>> runtimes;
    for (std::size_t i = 0; i < limits.sessions; ++i) {
        SCOPED_TRACE(i);
        runtimes.push_back(std::make_unique<IpcTestClient>(port));
        runtimes.back()->send(hello());
        auto reply = runtimes.back()->read();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ((*reply)["type"], "hello_ok");
    }
    // Past the cap of authenticated sessions a hello is refused.
    IpcTestClient extra(port);
    extra.send(hello());
    // The refusal is an answer to a valid hello: the client is told the reason first, and only
    // then is the connection closed.
    auto refused = extra.read();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, (Json{{"type", "hello_error"}, {"error", "Límite de sesiones IPC alcanzado"}}));
    EXPECT_TRUE(extra.closed_by_peer());
    // Refusing the extra client must not disturb a session that was already admitted.
    runtimes.front()->send_line("{\"type\":\"ping\"}");
    EXPECT_EQ((*runtimes.front()->read())["type"], "pong");
}

// Both clients subscribe, but slow stops reading after its snapshot, so its backlog grows with
// each push.
TEST_F(CommIpcServerTest, SlowSubscriberIsDroppedOthersGoOn) {
    IpcTestClient slow(port);
    IpcTestClient fast(port);
    for (IpcTestClient* c : {&slow, &fast}) {
        c->send(hello());
        c->send_line("{\"type\":\"subscribe\"}");
        EXPECT_EQ((*c->read())["type"], "hello_ok");
        EXPECT_EQ((*c->read())["type"], "snapshot");
    }
    const Json push{{"type", "tag"}, {"name", "Motor"}, {"meta", {{"pad", std::string(1000, 'x')}}}};
    int received = 0;
    int sent = 0;
    // Ends as soon as a session disappears. The bound of 60 batches, roughly 60 MB of pushes,
    // makes a server that never drops anyone fail the check below instead of looping forever.
    for (int batch = 0; batch < 60 && server->session_count() == 2; ++batch) {
        for (int i = 0; i < 1000; ++i, ++sent) server->broadcast(push);
        // Draining fast after each batch brings its backlog back to zero, so slow is the one that
        // falls behind.
        while (received < sent) {
            auto line = fast.read_line();
            ASSERT_TRUE(line.has_value()) << "fast client starved at " << received;
            ++received;
        }
    }
    EXPECT_EQ(server->session_count(), 1u);
    // All earlier pushes have been read by now, so the heartbeat must be the very next line for
    // the remaining client.
    server->broadcast(Json{{"type", "heartbeat"}, {"timestamp", "now"}});
    EXPECT_EQ((*fast.read())["type"], "heartbeat");
}

TEST_F(CommIpcServerTest, StopClosesSessionsAndFreesThePort) {
    IpcTestClient client(port);
    client.send(hello());
    EXPECT_EQ((*client.read())["type"], "hello_ok");
    server->stop();
    EXPECT_TRUE(client.closed_by_peer());
    // A second server on the same port number proves that stop released it, even though the first
    // server object still exists. It is never started, so it needs no snapshot source.
    CommIpcServer again(kToken, bridge.get(), nullptr, &named_logger("CommServiceTest"));
    EXPECT_EQ(again.listen("127.0.0.1", port), port);
}

class CommIpcServerShortLimits : public CommIpcServerTest {
protected:
    // The limits are shortened before the base SetUp because that is where they are handed to the
    // server.
    void SetUp() override {
        limits.auth_deadline = 300ms;
        limits.idle = 600ms;
        CommIpcServerTest::SetUp();
    }
};

// The first client never sends hello and meets the 300 ms deadline; the second authenticates and
// then stays quiet past the 600 ms idle limit. Waiting up to 2 s leaves room for a slow machine.
TEST_F(CommIpcServerShortLimits, UnauthenticatedAndIdleSessionsAreClosed) {
    IpcTestClient silent(port);
    EXPECT_TRUE(silent.closed_by_peer(2000ms));
    IpcTestClient idle(port);
    idle.send(hello());
    EXPECT_EQ((*idle.read())["type"], "hello_ok");
    EXPECT_TRUE(idle.closed_by_peer(2000ms));
}

// Neither server is started: listen alone must claim the port, and a port already taken must raise
// IoError rather than yield a different number.
TEST(CommIpcServerBind, SecondListenerOnThePortFails) {
    CommIpcServer first("t", nullptr, nullptr, &named_logger("CommServiceTest"));
    const int port = first.listen("127.0.0.1", 0);
    CommIpcServer second("t", nullptr, nullptr, &named_logger("CommServiceTest"));
    EXPECT_THROW(second.listen("127.0.0.1", port), IoError);
}

// Only a Json string with exactly the same text matches. A differing last letter, a trailing space
// and an empty string fail, and null, a number or an array holding the right text must return
// false rather than throw.
TEST(CommIpcServerBind, TokenCompare) {
    EXPECT_TRUE(CommIpcServer::token_matches("abc", "abc"));
    for (const Json& other : {Json("abd"), Json("abc "), Json(""), Json(nullptr), Json(1), Json::array({"abc"})}) {
        SCOPED_TRACE(compact_json(other));
        EXPECT_FALSE(CommIpcServer::token_matches(other, "abc"));
    }
}

}  // namespace
}  // namespace orva::service
