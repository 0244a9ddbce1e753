// Integration manager over a real tag table, data-services database, audit trail, the
// in-test HTTP server and a MariaDB peer, with a manual monotonic clock:
// - retry times 0/2/6/14/30 s then ERROR; retry_count 0 stays ERROR;
// - HTTP event rows wait in order behind a failed one (503, 302, refused) and are re-sent
//   with the same row_uid; a manual success keeps them; overflow and given-up sets count;
// - TAG_CHANGES filters: repeat, deadband, first value, trigger tag;
// - MySQL outbox: an alarm event spools one batch (QUEUED), the tick sends it
//   (OUTBOX_RECOVERY); an outage loses nothing and keeps the order;
// - rows neither spooled nor delivered are held or retried, never reported OK;
// - a silent peer: the call returns by its time-out and no event runs inside the wait;
// - disabled and unknown connectors, the HTTP test, the audit loop guard.
#include "stage4/integration_manager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <set>

#include "core/base/clock.h"
#include "core/base/json.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/connector_model.h"
#include "stage4/stage4_storage.h"
#include "tests/stage4/data_root.h"
#include "tests/support/http_test_server.h"
#include "tests/support/mariadb_peer.h"
#include "tests/support/net_helpers.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::HttpTestServer;
using test::PeerReply;

// Drives an IntegrationManager from the outside and judges it by what reaches the peer and by what
// its status records say. A test builds connector records from default_connector, hands them to
// configure, and then causes deliveries through trigger, a tag change or an audit action.
// Deliveries that must wait go on when run_for moves the shared manual clock and calls tick, so a
// retry that is due after 30 s costs no real waiting. Outcomes are read from the requests the HTTP
// server kept or the rows in the MariaDB tables, together with states() and held_sets(). In these
// tests trigger works on a configured manager, while tests that feed tag changes or audit events
// call start first.
PeerReply status(int code, const char* reason) { return PeerReply{code, reason, {}, {}}; }

// Flattens the requests into one list of row uids in arrival order. Repeats are kept on purpose: a
// set that was refused twice and then accepted shows up as the same uid three times, which is how
// the re-send checks see it.
std::vector<std::string> uids_of(const std::vector<test::PeerRequest>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) {
        const Json body = parse_json(r.body.toStdString());
        for (const Json& row : body["rows"]) out.push_back(row["row_uid"].get<std::string>());
    }
    return out;
}

// Member order matters here. The clock and its scope come first, so the storage, the audit trail
// and the manager are built after them, and the manager comes last, so it is destroyed before the
// objects it was given.
class IntegrationManagerTest : public ::testing::Test {
protected:
    IntegrationManagerTest()
        : clock_(std::make_shared<ManualClock>(std::chrono::system_clock::from_time_t(1714566605))),
          scope_(clock_),
          project(&tags),
          storage(root.file("data.sqlite3")),
          audit(&storage, Json{{"enabled", true}, {"log_all_actions", true}}) {
        // A starts at 10.0 and F at false. The deadband cases and the two-row snapshot count
        // depend on exactly these two tags.
        tags.add("A", "DB1.DBD0", "REAL", "SIM", 10.0, "Temperatura");
        tags.add("F", "DB1.DBX4.0", "BOOL", "SIM", false);
        project.name = "Planta";
        manager = std::make_unique<IntegrationManager>(project, tags, &storage, &audit);
    }

    // The extra keys are copied last and so replace the defaults set above them: passing trigger
    // TAG_CHANGE overrides ACTION. The fixed id CONN_HTTP is the one state() reads by default.
    Json http(const std::string& url, const Json& extra = Json::object()) {
        Json c = default_connector("HTTP Planta");
        c["connector_id"] = "CONN_HTTP";
        c["url"] = url;
        c["trigger"] = "ACTION";
        c["timeout_seconds"] = 2;
        for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
        return c;
    }
    // Ticks every 500 ms for `total`.
    void run_for(std::chrono::milliseconds total) {
        // The clock moves before the tick, so the first tick already sees 500 ms gone by; 40 s
        // makes 80 ticks. A total that is not a multiple of 500 ms is rounded up to the next step.
        for (auto t = milliseconds(0); t < total; t += milliseconds(500)) {
            clock_->advance(milliseconds(500));
            manager->tick();
        }
    }
    // The at() lookups throw for an id that is not configured, so a mistyped id breaks the test
    // instead of reading as some default state.
    std::string state(const std::string& id = "CONN_HTTP") const {
        return manager->states().at(id).at("state").get<std::string>();
    }

    std::shared_ptr<ManualClock> clock_;
    ScopedClock scope_;
    test::DataRoot root;
    TagStore tags;
    HmiProject project;
    Stage4Storage storage;
    AuditTrailEngine audit;
    // Held by pointer because it is built in the constructor body, once the tags and the project
    // name are in place.
    std::unique_ptr<IntegrationManager> manager;
};

TEST_F(IntegrationManagerTest, FailingDeliveryIsRetriedAtDoublingWaitsThenStaysInError) {
    // Four retries wait 2, 4, 8 and 16 s, which puts the attempts at 0, 2, 6, 14 and 30 s. With
    // none, the first failure is final.
    for (int retries : {4, 0}) {
        SCOPED_TRACE(retries);
        std::vector<double> attempts;
        const auto t0 = clock_->monotonic();
        HttpTestServer server([&](const test::PeerRequest&) {
            // The manual clock stands still during a request, so the times are exact and can be
            // compared as doubles without a tolerance.
            attempts.push_back(std::chrono::duration<double>(clock_->monotonic() - t0).count());
            return status(503, "Service Unavailable");
        });
        manager->configure(Json::array({http(server.url("/in"), {{"retry_count", retries}})}));
        EXPECT_FALSE(manager->trigger("CONN_HTTP", "ACTION"));
        // The return value is false in both passes; the state alone tells a delivery that is still
        // waiting from one that has been given up.
        EXPECT_EQ(state(), retries ? "RETRY_WAIT" : "ERROR");
        // Runs past the last attempt at 30 s, so that an extra attempt up to 40 s would show in
        // the list.
        run_for(seconds(40));
        if (retries)
            EXPECT_EQ(attempts, (std::vector<double>{0, 2, 6, 14, 30}));
        else
            EXPECT_EQ(attempts, (std::vector<double>{0}));
        EXPECT_EQ(state(), "ERROR");
        // The HTTP status has to survive into last_error after the connector has given up, as that
        // is where the cause can still be read.
        EXPECT_NE(manager->states().at("CONN_HTTP").at("last_error").get<std::string>().find("HTTP 503"),
                  std::string::npos);
    }
}

TEST_F(IntegrationManagerTest, HttpEventRowsWaitInOrderBehindAFailureAndKeepTheirUids) {
    struct Case {
        const char* name;
        std::vector<PeerReply> failures;
    };
    // A redirect has to count as a failed delivery. Three of them must lead to three more copies
    // of the first set at this same server.
    PeerReply redirect = status(302, "Found");
    redirect.headers.append(qMakePair(QByteArray("Location"), QByteArray("http://127.0.0.1:1/")));
    const std::vector<Case> cases = {
        {"503", {status(503, "Service Unavailable"), status(503, "Service Unavailable")}},
        {"302", {redirect, redirect, redirect}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server;
        server.script(c.failures);
        manager->configure(Json::array({http(server.url("/in"), {{"source", "TAG_CHANGES"}, {"tags", {"A"}}})}));
        manager->start();
        // Sends 12, 14, 16, 18 and 20. The second pass starts with A at 20 from the first one, so
        // its opening 12 is a change again.
        for (int i = 1; i <= 5; ++i) tags.apply_driver_update("A", 10.0 + i * 2);
        // One set per change. The first has been tried and refused but still counts as held, and
        // the other four queue behind it.
        EXPECT_EQ(manager->held_sets("CONN_HTTP"), 5u);
        // A manual success in between delivers its own rows and keeps the waiting ones.
        EXPECT_TRUE(manager->trigger("CONN_HTTP", "MANUAL", Json::array()));
        // The manual delivery passed an empty row array, so it adds no uid to the count below, and
        // its success must not be taken as a sign that the waiting sets were delivered.
        EXPECT_EQ(manager->held_sets("CONN_HTTP"), 5u);
        // Long enough for the slower case: after three refusals at 0, 2 and 6 s the fourth attempt
        // falls at 14 s.
        run_for(seconds(20));
        EXPECT_EQ(manager->held_sets("CONN_HTTP"), 0u);
        EXPECT_EQ(state(), "OK");
        const auto uids = uids_of(server.requests());
        // Two refusals give 7 uids and three give 8. This is an ASSERT because the index
        // arithmetic below needs the full list.
        ASSERT_EQ(uids.size(), 5u + c.failures.size());
        // The failed first set went again with the same uid; then the rest, in order.
        for (std::size_t i = 0; i < c.failures.size(); ++i) EXPECT_EQ(uids[i], uids[c.failures.size()]);
        // Skips the refused copies. With two failures, uids 0 and 1 are refusals, 2 is the
        // accepted re-send and 3 to 6 are the sets that waited behind it.
        const std::vector<std::string> delivered(uids.begin() + static_cast<long>(c.failures.size()), uids.end());
        EXPECT_EQ(std::set<std::string>(delivered.begin(), delivered.end()).size(), 5u);
        std::vector<double> values;
        for (const auto& r : server.requests()) values.push_back(parse_json(r.body.toStdString())["rows"][0]["value"].get<double>());
        // The last five requests carry the values in the order of the changes, so no later set
        // overtook the refused one.
        EXPECT_EQ(std::vector<double>(values.end() - 5, values.end()), (std::vector<double>{12, 14, 16, 18, 20}));
        // The server belongs to this pass while the manager lives on, so the manager is stopped
        // before the server goes away.
        manager->stop();
    }
}

TEST_F(IntegrationManagerTest, RefusedEndpointGivesUpCountsDroppedRowsAndBoundsTheQueue) {
    // Nothing is started on this port, so the failure comes from the connection itself and not
    // from an HTTP status.
    const std::string url = "http://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/";
    manager->configure(Json::array({http(url, {{"source", "TAG_CHANGES"}, {"retry_count", 1}})}));
    manager->start();
    tags.apply_driver_update("A", 20.0);
    tags.apply_driver_update("A", 30.0);
    // The second change joins the queue behind the first one, which is waiting for its retry.
    EXPECT_EQ(manager->held_sets("CONN_HTTP"), 2u);
    run_for(seconds(30));
    // An empty queue alone could also mean success. Together with a dropped count of 2 and the
    // ERROR state it shows that both sets were given up and accounted for.
    EXPECT_EQ(manager->held_sets("CONN_HTTP"), 0u);
    EXPECT_EQ(manager->states().at("CONN_HTTP").at("dropped_rows"), 2);
    EXPECT_EQ(state(), "ERROR");
}

TEST_F(IntegrationManagerTest, SilentPeerReturnsByItsDeadlineAndNothingRunsInsideTheWait) {
    HttpTestServer server([](const test::PeerRequest&) {
        PeerReply r;
        r.silent = true;
        return r;
    });
    manager->configure(Json::array({http(server.url("/in"), {{"timeout_seconds", 1}})}));
    manager->start();
    int ran_inside = 0, ran = 0;
    bool waiting = true;
    // Queued before the call. Had the manager run the event loop while waiting for the answer,
    // this would fire with waiting still true and be counted in ran_inside.
    QTimer::singleShot(0, manager.get(), [&] {
        ++ran;
        ran_inside += waiting ? 1 : 0;
    });
    // The manual clock is not advanced here, so the one-second time-out has to run out in real
    // time for the call to return.
    EXPECT_FALSE(manager->trigger("CONN_HTTP", "ACTION"));
    waiting = false;
    // No event loop runs in the test, so the queued call needs this push. That it then runs once
    // proves it was pending all along; otherwise a ran_inside of 0 would say nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(ran_inside, 0);
    // A time-out is handled like any other failed delivery and gets its retry.
    EXPECT_EQ(state(), "RETRY_WAIT");
    EXPECT_FALSE(manager->states().at("CONN_HTTP").at("last_error").get<std::string>().empty());
    manager->stop();
}

// The outbox refuses new rows (its database reads but no longer writes) while the server
// refuses too: event rows stay in memory and the connector says ERROR, a delivery's rows go
// to its retry (not to an outbox-only retry that would flush nothing and say OK), and nothing
// is ever reported delivered.
TEST_F(IntegrationManagerTest, RowsNeitherStoredNorDeliveredAreNeverReportedOk) {
    const int port = test::free_loopback_port();
    // Two connectors on the same dead port cover the two roads: this one is fed by tag changes,
    // the other one by an explicit trigger.
    Json events = default_connector("Eventos");
    events["connector_id"] = "CONN_EVENTS";
    events["source"] = "TAG_CHANGES";
    events["tags"] = Json::array({"A"});
    Json snapshot = default_connector("Foto");
    snapshot["connector_id"] = "CONN_SNAPSHOT";
    snapshot["trigger"] = "ACTION";
    for (Json* c : {&events, &snapshot}) {
        (*c)["kind"] = "MYSQL";
        (*c)["port"] = port;
        (*c)["username"] = "orva";
        (*c)["timeout_seconds"] = 1;
        (*c)["retry_count"] = 1;
    }
    manager->configure(Json::array({events, snapshot}));
    manager->start();
    test::SignalRecorder<QString, int> delivered(manager.get(), &IntegrationManager::delivered);
    // Collects the states at each status signal, so a short-lived OK between two checks is caught
    // as well.
    std::set<std::string> seen;
    QObject::connect(manager.get(), &IntegrationManager::status_changed, [&] {
        for (const auto& [id, s] : manager->states()) seen.insert(s.at("state").get<std::string>());
    });
    // From here SQLite refuses writes on this connection while reads go on, so the outbox can be
    // looked at but takes no new row.
    storage.db().exec_script("PRAGMA query_only = ON;");
    tags.apply_driver_update("A", 20.0);
    EXPECT_EQ(state("CONN_EVENTS"), "ERROR");
    // The row is in neither the outbox nor the server, so this set in memory is the one copy left.
    EXPECT_EQ(manager->held_sets("CONN_EVENTS"), 1u);
    EXPECT_FALSE(manager->trigger("CONN_SNAPSHOT", "ACTION"));
    EXPECT_EQ(state("CONN_SNAPSHOT"), "RETRY_WAIT");
    // Covers the single retry of the snapshot connector, due 2 s after its first failure, and its
    // giving up.
    run_for(seconds(10));
    EXPECT_EQ(delivered.count(), 0u);
    EXPECT_EQ(seen.count("OK"), 0u);
    // The event set is still held after 10 s although retry_count is 1, whereas the triggered
    // delivery below used up its retry and was dropped.
    EXPECT_EQ(manager->held_sets("CONN_EVENTS"), 1u);
    EXPECT_EQ(state("CONN_EVENTS"), "ERROR");
    EXPECT_EQ(state("CONN_SNAPSHOT"), "ERROR");
    // The count is in rows and not in deliveries: one trigger was given up and it carried two
    // rows.
    EXPECT_EQ(manager->states().at("CONN_SNAPSHOT").at("dropped_rows"), 2);
    manager->stop();
}

TEST_F(IntegrationManagerTest, TagChangesFollowRepeatDeadbandAndTriggerTag) {
    HttpTestServer server;
    struct Case {
        const char* name;
        const char* tag;
        double deadband;
        std::vector<Json> values;
        std::size_t rows;
    };
    // The deadband is measured from the previous value, not from the last one sent. From 10.0, the
    // steps to 10.3 and 10.6 are 0.3 each and stay under 0.5, although 10.6 is 0.6 away from the
    // start. Steps to 10.6 and 11.2 are 0.6 each and both pass. A flag going from false to true
    // counts as a step of 1, which is under 1.5.
    const std::vector<Case> cases = {
        {"drift under deadband", "A", 0.5, {10.3, 10.6}, 0},
        {"step over deadband", "A", 0.5, {10.6, 11.2}, 2},
        {"repeat", "A", 0.0, {10.0, 10.0}, 0},
        {"flag under deadband", "F", 1.5, {true}, 0},
        {"flag without deadband", "F", 0.0, {true}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts both tags back to their starting values while the manager is not running, so that
        // each case measures its first step from 10.0 or false.
        tags.apply_driver_update("A", 10.0);
        tags.apply_driver_update("F", false);
        manager->configure(Json::array({http(server.url("/"), {{"source", "TAG_CHANGES"}, {"tag_deadband", c.deadband}})}));
        manager->start();
        // The server is shared by the cases, so the requests of earlier passes are removed before
        // counting.
        server.clear_requests();
        for (const Json& v : c.values) tags.apply_driver_update(c.tag, v);
        // Requests can stand for rows because each accepted change goes out at once in a request
        // of its own.
        EXPECT_EQ(server.request_count(), c.rows);
        manager->stop();
    }
    // A repeated value fires a connector whose trigger tag it is.
    manager->configure(Json::array({http(server.url("/"), {{"trigger", "TAG_CHANGE"}, {"trigger_tag", "A"}})}));
    manager->start();
    server.clear_requests();
    // A is already at 10.0, so both updates are repeats. The repeat filter of the TAG_CHANGES
    // source must not apply to a trigger tag.
    tags.apply_driver_update("A", 10.0);
    tags.apply_driver_update("A", 10.0);
    EXPECT_EQ(server.request_count(), 2u);
    const Json body = parse_json(server.requests()[0].body.toStdString());
    // The reason names the tag after the colon, so a receiver can tell which one fired.
    EXPECT_EQ(body["reason"], "TAG_CHANGE:A");
}

TEST_F(IntegrationManagerTest, UnknownDisabledAndTestAnswers) {
    manager->configure(Json::array({http("", {{"enabled", false}})}));
    // Attached after configure, so the count covers just the two refused triggers, which must
    // leave the status alone.
    test::SignalRecorder changes(manager.get(), &IntegrationManager::status_changed);
    EXPECT_FALSE(manager->trigger("CONN_HTTP", "ACTION"));
    EXPECT_FALSE(manager->trigger("NOPE", "ACTION"));
    EXPECT_EQ(state(), "IDLE");
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(manager->test("NOPE"), std::make_pair(false, std::string("Conector no encontrado")));
    // The connector is disabled, yet test() goes on to check its settings and reports the empty
    // URL.
    EXPECT_EQ(manager->test("CONN_HTTP"), std::make_pair(false, std::string("URL del endpoint web vacía.")));
    HttpTestServer server;
    manager->configure(Json::array({http(server.url("/"))}));
    const auto [ok, message] = manager->test("CONN_HTTP");
    EXPECT_TRUE(ok);
    // rfind with position 0 is a prefix check; the rest of the message is left open.
    EXPECT_EQ(message.rfind("Conexión correcta · ", 0), 0u);
    EXPECT_EQ(state(), "IDLE");
}

TEST_F(IntegrationManagerTest, DeliveryIsAuditedAndNeverFeedsAnAuditConnector) {
    HttpTestServer server;
    Json audit_conn = http(server.url("/audit"), {{"source", "AUDIT_EVENTS"}});
    audit_conn["connector_id"] = "CONN_AUDIT";
    manager->configure(Json::array({http(server.url("/"), {{"source", "CURRENT_TAGS"}}), audit_conn}));
    manager->start();
    EXPECT_TRUE(manager->trigger("CONN_HTTP", "ACTION"));
    const auto stored = audit.query(10, Json{{"action_type", "DATA_CONNECTOR_SEND"}});
    ASSERT_EQ(stored.size(), 1u);
    // CURRENT_TAGS sends one row per tag, here A and F.
    EXPECT_EQ(stored[0]["description"], "HTTP HTTP Planta: 2 fila(s)");
    // The delivery above wrote an audit event of its own. If that event fed the audit connector,
    // sending it would write another event, and so on without end.
    for (const auto& r : server.requests()) EXPECT_NE(r.path, "/audit");
    // An operator action does feed it.
    AuditAction action;
    action.action_type = "WRITE_VALUE";
    audit.record_action(action);
    // Shows that the guard is not a general block: an ordinary action still reaches the audit
    // connector as the latest request.
    EXPECT_EQ(server.requests().back().path, "/audit");
}

// ---- MySQL ---------------------------------------------------------------------------

class IntegrationManagerMySqlTest : public IntegrationManagerTest {
protected:
    static void SetUpTestSuite() { test::MariaDbPeer::prepare(); }
    // A fatal failure in SetUp keeps the test body from running, so a missing server is a failed
    // test and not a skipped one. Each test gets a peer of its own.
    void SetUp() override {
        ASSERT_TRUE(test::MariaDbPeer::available()) << "mariadb-server is not installed";
        peer_ = std::make_unique<test::MariaDbPeer>(test::MariaDbPeer::Options{false});
        ASSERT_TRUE(peer_->running()) << peer_->error();
    }
    Json mysql(const Json& extra = Json::object()) const {
        Json c = default_connector("MySQL Planta");
        c["connector_id"] = "CONN_MYSQL";
        c["kind"] = "MYSQL";
        c["host"] = "127.0.0.1";
        c["port"] = peer_->port();
        c["database"] = peer_->database();
        c["username"] = peer_->user();
        c["password"] = peer_->password();
        c["timeout_seconds"] = 2;
        c["trigger"] = "ACTION";
        c["interval_seconds"] = 1;
        for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
        return c;
    }
    // Selects the database anew in each call. The answer is plain text with tabs between columns
    // and a newline after each row, which is what the expected strings spell out.
    std::string sql(const std::string& s) const { return peer_->sql("USE orva_hmi; " + s); }
    std::unique_ptr<test::MariaDbPeer> peer_;
};

TEST_F(IntegrationManagerMySqlTest, OutageOfTagChangesLosesNothingAndKeepsTheOrder) {
    manager->configure(Json::array({mysql({{"source", "TAG_CHANGES"}, {"tags", {"A"}}, {"table", "changes"}})}));
    manager->start();
    std::vector<std::string> states;
    std::vector<double> failures;
    std::chrono::steady_clock::time_point t_down{};
    QObject::connect(manager.get(), &IntegrationManager::failed, [&](const QString&, const QString&) {
        // Samples the state inside the first failure signal, when it is ERROR; after the same tick
        // it has already become RETRY_WAIT.
        if (failures.empty()) states.push_back(state("CONN_MYSQL"));
        failures.push_back(std::chrono::duration<double>(clock_->monotonic() - t_down).count());
    });
    // One tag change per 500 ms tick; the server is down from event 100 to event 400.
    for (int i = 0; i < 500; ++i) {
        // 300 changes at 500 ms each make an outage of 150 s on the manual clock.
        if (i == 100) peer_->stop();
        if (i == 400) {
            ASSERT_TRUE(peer_->start()) << peer_->error();
        }
        tags.apply_driver_update("A", 100.0 + i);
        if (i == 100) {
            states.push_back(state("CONN_MYSQL"));
            // The first failing send happens in the next tick, and run_for advances 500 ms before
            // it. Adding that step here makes the first failure time 0.
            t_down = clock_->monotonic() + milliseconds(500);
        }
        run_for(milliseconds(500));
        if (i == 100) states.push_back(state("CONN_MYSQL"));
    }
    // Gives the pending retry time to come due and the backlog time to be sent.
    run_for(seconds(60));
    EXPECT_EQ(states, (std::vector<std::string>{"QUEUED", "ERROR", "RETRY_WAIT"}));
    ASSERT_GE(failures.size(), 5u);
    EXPECT_EQ(std::vector<double>(failures.begin(), failures.begin() + 5), (std::vector<double>{0, 2, 6, 14, 30}));
    EXPECT_EQ(state("CONN_MYSQL"), "OK");
    // Equal counts rule out both faults at once: a lost row would lower both numbers, and a row
    // stored twice would raise the second one.
    EXPECT_EQ(sql("SELECT COUNT(DISTINCT row_uid), COUNT(*) FROM changes"), "500\t500\n");
    // Stored in the order of the changes.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM changes a JOIN changes b ON a.id < b.id WHERE a.value_real > b.value_real"),
              "0\n");
    EXPECT_EQ(manager->states().at("CONN_MYSQL").at("queued_rows"), 0);
    EXPECT_EQ(manager->states().at("CONN_MYSQL").at("dropped_rows"), 0);
}

TEST_F(IntegrationManagerMySqlTest, TestReportsServerAndPlainSession) {
    manager->configure(Json::array({mysql()}));
    const auto [ok, message] = manager->test("CONN_MYSQL");
    ASSERT_TRUE(ok) << message;
    EXPECT_NE(message.find("TLS: no cifrado · cola: 0 fila(s)"), std::string::npos) << message;
    // A successful test() also records the cipher in the status record, where the lack of TLS has
    // its own text.
    EXPECT_EQ(manager->states().at("CONN_MYSQL").at("tls_cipher"), "SIN TLS");
    manager->configure(Json::array({mysql({{"require_tls", true}})}));
    // The connection of a delivery already refuses the plain session; the status record
    // stays as configure left it.
    EXPECT_EQ(manager->test("CONN_MYSQL"),
              std::make_pair(false, std::string("TLS obligatorio: el servidor aceptó una sesión MySQL sin cifrado.")));
    EXPECT_EQ(manager->states().at("CONN_MYSQL").at("state"), "IDLE");
}

}  // namespace
}  // namespace orva
