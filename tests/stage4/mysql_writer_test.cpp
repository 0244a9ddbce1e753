// The MySQL writer against a real MariaDB server started per test: the tables of the schema
// kinds (exact types, NULL-ability, index names, columns added to an older table), the row
// values, slices (the Part's counts up to batch 3000, placeholder limit above), duplicates,
// retention and snapshot rules in one transaction, the TLS matrix on a TLS and a --skip-ssl
// server, password_env, a kept connection across a server restart, the outbox replay
// (coalesced, failing batch marked, commit-then-crash) and the outage of the server while
// rows are spooled; no credential in any failure text.
#include <gtest/gtest.h>

#include <QUuid>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>

#include "core/base/errors.h"
#include "core/base/json.h"
#include "core/base/strings.h"
#include "stage4/connector_model.h"
#include "stage4/mysql_writer.h"
#include "stage4/stage4_storage.h"
#include "tests/support/data_root.h"
#include "tests/support/mariadb_peer.h"
#include "tests/support/net_helpers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

using test::MariaDbPeer;

// The data-services database holding the outbox, in a temporary folder.
class Outbox {
public:
    Outbox() : storage(dir.file("data_services.sqlite3")) {}
    std::int64_t enqueue(const Json& rows) { return *storage.enqueue_connector_payload("CONN_MYSQL", rows); }
    // The high limit is meant to exceed what a test enqueues, so size() and batch() see the whole
    // queue and not a first page.
    std::vector<Json> batches() { return storage.connector_outbox("CONN_MYSQL", 100000); }
    std::size_t size() { return batches().size(); }
    // Returns a JSON null when the id is no longer queued, for example after delivery.
    Json batch(std::int64_t id) {
        for (const Json& b : batches())
            if (b["id"] == id) return b;
        return nullptr;
    }
    // Must stay declared before storage, whose constructor takes a path inside this folder.
    // Destruction runs in reverse, so the database closes before the folder is removed.
    test::TempDir dir;
    Stage4Storage storage;
};

// Builds one row in the form the writer takes. value_real follows the type of value: 21.0 gives
// 21.0, true gives 1.0, and text or null leaves it null. JSON booleans do not count as numbers,
// hence the separate test. The timestamp and item_key are the same in each row, so only row_uid
// tells rows apart.
Json transport_row(const std::string& uid, const Json& value, const Json& payload = Json::object()) {
    Json real = nullptr;
    if (value.is_number()) real = value.get<double>();
    if (value.is_boolean()) real = value.get<bool>() ? 1.0 : 0.0;
    return {{"row_uid", uid}, {"timestamp", "2026-01-02T03:04:05+00:00"}, {"item_key", "TAG_A"},
            {"value", value}, {"value_real", real}, {"quality", "GOOD"}, {"payload", payload}};
}

// Makes rows with the uids prefix0, prefix1 and so on. Calling it again with the same prefix
// repeats the uids and so produces duplicates on purpose; tests that need new rows pass another
// prefix.
Json numbered_rows(int count, const std::string& prefix = "r") {
    Json rows = Json::array();
    for (int i = 0; i < count; ++i) rows.push_back(transport_row(prefix + std::to_string(i), i));
    return rows;
}

class MySqlWriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MariaDbPeer::prepare(); }
    // Kept apart from SetUp so that a test can replace the server with one of the other TLS mode.
    // Its assertions only leave this function, so a test calling it directly has to check
    // HasFatalFailure() itself.
    void start(bool tls) {
        // A missing server is a set-up fault (scripts/bootstrap.sh installs it): never a skip.
        ASSERT_TRUE(MariaDbPeer::available()) << "mariadb-server is not installed";
        peer_ = std::make_unique<MariaDbPeer>(MariaDbPeer::Options{tls});
        ASSERT_TRUE(peer_->running()) << peer_->error();
    }
    void SetUp() override { start(true); }

    // Settings for the running peer, with the entries of extra laid over them before
    // normalize_connector runs, so overrides are normalized as well. The port is read at call
    // time: call it again after peer_ has been replaced. With retry_count at 0, a failure surfaces
    // without configured retries.
    Json connector(const Json& extra = Json::object()) const {
        Json c = default_connector("MySQL");
        c["connector_id"] = "CONN_MYSQL";
        c["kind"] = "MYSQL";
        c["host"] = "127.0.0.1";
        c["port"] = peer_->port();
        c["database"] = peer_->database();
        c["username"] = peer_->user();
        c["password"] = peer_->password();
        c["ssl_ca"] = MariaDbPeer::ca_file();
        c["timeout_seconds"] = 3;
        c["retry_count"] = 0;
        c["retry_base_seconds"] = 1;
        for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
        return normalize_connector(c);
    }
    std::string sql(const std::string& s) const { return peer_->sql("USE orva_hmi; " + s); }
    std::int64_t count(const std::string& table) const {
        // The answer ends in a newline, which stoll ignores after the digits.
        return std::stoll(sql("SELECT COUNT(*) FROM `" + table + "`"));
    }

    test::ScopedDataRoot data_root_;
    std::unique_ptr<MariaDbPeer> peer_;
};

TEST_F(MySqlWriterTest, DefaultConnectorWritesTheGenericTable) {
    MySqlWriter writer("Planta Norte");
    const Json c = connector();
    EXPECT_EQ(MySqlWriter::schema_kind(c), "GENERIC");
    EXPECT_EQ(MySqlWriter::schema_kind(connector({{"source", "TAG_SAMPLES"}, {"table_layout", "GENERIC"}})), "GENERIC");
    Json rows = Json::array({transport_row("u1", true, {{"Tag", "Válvula"}, {"EventUUID", "E1"}}),
                             transport_row("u2", 21.0), transport_row("", "texto")});
    // A DOUBLE column cannot hold infinity. The row must still be written, with NULL in value_real
    // and its text kept, as the query below checks.
    rows[1]["value_real"] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(writer.write_rows(c, rows), 3);
    EXPECT_EQ(writer.write_rows(c, Json::array()), 0);

    const std::string create = sql("SHOW CREATE TABLE orva_hmi_data");
    // Looks for fragments and not the whole statement, so the order of columns and keys does not
    // matter. The spellings are those MariaDB prints, such as bigint(20) and current_timestamp().
    for (const char* part : {"`id` bigint(20) unsigned NOT NULL AUTO_INCREMENT", "`row_uid` varchar(64) NOT NULL",
                             "`project_name` varchar(160) NOT NULL", "`source_name` varchar(64) NOT NULL",
                             "`payload_json` longtext DEFAULT NULL", "`value_real` double DEFAULT NULL",
                             "`created_at` timestamp NOT NULL DEFAULT current_timestamp()",
                             "UNIQUE KEY `uq_orva_row_uid` (`row_uid`)", "KEY `idx_orva_created` (`created_at`)",
                             "KEY `idx_orva_item_time` (`item_key`,`ts_iso`)", "KEY `idx_orva_event_uuid` (`event_uuid`)",
                             "ENGINE=InnoDB", "CHARSET=utf8mb4"}) {
        EXPECT_NE(create.find(part), std::string::npos) << part << "\n" << create;
    }
    // The third row is left out because its uid is generated. true is stored as the text True with
    // 1 in value_real, 21.0 keeps its decimal, and tag_name and event_uuid are taken from the
    // payload keys Tag and EventUUID.
    EXPECT_EQ(sql("SELECT row_uid, project_name, source_name, value_text, IFNULL(value_real, 'NULL'), tag_name, "
                  "event_uuid, payload_json FROM orva_hmi_data WHERE row_uid IN ('u1','u2') ORDER BY id"),
              "u1\tPlanta Norte\tCURRENT_TAGS\tTrue\t1\tVálvula\tE1\t{\"Tag\": \"Válvula\", \"EventUUID\": \"E1\"}\n"
              "u2\tPlanta Norte\tCURRENT_TAGS\t21.0\tNULL\t\t\t{}\n");
    // An empty row_uid gets a fresh UUID.
    EXPECT_EQ(sql("SELECT LENGTH(row_uid) FROM orva_hmi_data WHERE value_text = 'texto'"), "36\n");
}

TEST_F(MySqlWriterTest, SlicesAndDuplicates) {
    MySqlWriter writer("P");
    struct Case {
        const char* layout;
        int batch;
        int rows;
        // Expected number of rows in each INSERT, in order.
        std::vector<std::size_t> slices;
    };
    // The first two cases are cut by batch_size alone: 1200 rows at 500 give 500, 500 and 200. In
    // the third the limit of 65535 placeholders per prepared statement comes first: 65535 / 20 =
    // 3276 whole rows, which leaves 5000 - 3276 = 1724.
    const Case cases[] = {
        {"GENERIC", 500, 1200, {500, 500, 200}},
        {"GENERIC", 3000, 3000, {3000}},
        {"GENERIC", 5000, 5000, {3276, 1724}},  // 20 placeholders per row
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.batch));
        // Each case gets its own table, because the uids r0, r1 and so on repeat between cases and
        // would be dropped as duplicates in a shared one.
        const Json conn = connector({{"batch_size", c.batch}, {"table", "t" + std::to_string(n)}});
        const Json rows = numbered_rows(c.rows);
        EXPECT_EQ(writer.write_rows(conn, rows), c.rows);
        EXPECT_EQ(writer.last_slices(), c.slices);
        // A replay of rows already held adds nothing.
        EXPECT_EQ(writer.write_rows(conn, rows), c.rows);
        EXPECT_EQ(count("t" + std::to_string(n)), c.rows);
        ++n;
    }
}

TEST_F(MySqlWriterTest, SlicesStayBelowTheServerPacket) {
    MySqlWriter writer("P");
    // Neither other limit can split this write: 1500 rows are below batch_size 3000, and 1500 x 20
    // = 30000 placeholders are below 65535. What remains is the size in bytes.
    const Json conn = connector({{"batch_size", 3000}, {"table", "big"}});
    Json rows = Json::array();
    const std::string text(16000, 'x');
    // The text goes in twice, as the value and inside the payload, so a row carries about 32000
    // bytes.
    for (int i = 0; i < 1500; ++i) rows.push_back(transport_row("big" + std::to_string(i), text, {{"Description", text}}));
    EXPECT_EQ(writer.write_rows(conn, rows), 1500);  // 48 MB of values against a 16 MB packet
    // 48 MB would need three packets of 16 MB filled almost to the brim, so at least four slices
    // show that some room is left in each.
    EXPECT_GE(writer.last_slices().size(), 4u);
    EXPECT_EQ(count("big"), 1500);
}

TEST_F(MySqlWriterTest, RetentionAndSnapshot) {
    MySqlWriter writer("P");
    const Json oldest = connector({{"table", "ret_del"}, {"retention_rows", 1000}});
    writer.write_rows(oldest, numbered_rows(700, "a"));
    // 700 + 500 = 1200 rows against a limit of 1000, so the 200 oldest go. Ids 1 to 200 belong to
    // the first write, which makes 201 the lowest id left.
    writer.write_rows(oldest, numbered_rows(500, "b"));
    EXPECT_EQ(count("ret_del"), 1000);
    EXPECT_EQ(sql("SELECT MIN(id) FROM ret_del"), "201\n");

    // With STOP nothing is deleted to make room. 990 + 20 = 1010 exceeds 1000, so the whole second
    // write is refused and the table stays at 990, without being filled up to the limit.
    const Json stop = connector({{"table", "ret_stop"}, {"retention_rows", 1000}, {"retention_strategy", "STOP"}});
    writer.write_rows(stop, numbered_rows(990, "a"));
    EXPECT_EQ(test::error_of([&] { writer.write_rows(stop, numbered_rows(20, "b")); }),
              "La tabla MySQL 'ret_stop' alcanzaría 1010 filas y el límite es 1000. Política configurada: detener.");
    EXPECT_EQ(count("ret_stop"), 990);

    const Json snap = connector({{"table", "snap"}, {"write_mode", "SNAPSHOT_REPLACE"}});
    writer.write_rows(snap, numbered_rows(10, "a"));
    // The second snapshot replaces the first instead of adding to it: 5 rows remain, not 15, and
    // the lowest uid is b0.
    writer.write_rows(snap, numbered_rows(5, "b"));
    EXPECT_EQ(sql("SELECT COUNT(*), MIN(row_uid) FROM snap"), "5\tb0\n");
    // Edits the normalized connector directly, so the limit of 20 does not pass through
    // normalize_connector. The 30 new rows alone exceed it, whatever the table already holds.
    Json limited = snap;
    limited["retention_rows"] = 20;
    limited["retention_strategy"] = "STOP";
    EXPECT_EQ(test::error_of([&] { writer.write_rows(limited, numbered_rows(30, "c")); }),
              "El snapshot contiene 30 filas y supera el límite MySQL de 20.");
    EXPECT_EQ(sql("SELECT COUNT(*), MIN(row_uid) FROM snap"), "5\tb0\n");  // the deletion rolled back
}

TEST_F(MySqlWriterTest, NativeKindsAndAddedColumns) {
    MySqlWriter writer("P");
    // An older TAG_SAMPLES table without driver_name.
    sql("CREATE TABLE samples (id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY, row_uid VARCHAR(64) NOT NULL, "
        "project_name VARCHAR(160) NOT NULL, ts_iso VARCHAR(64) NOT NULL, tag_name VARCHAR(255) NOT NULL, "
        "value_text LONGTEXT NULL, value_real DOUBLE NULL, quality VARCHAR(32) NULL, device_name VARCHAR(160) NULL, "
        "address_text VARCHAR(255) NULL, description VARCHAR(255) NULL, created_at TIMESTAMP NOT NULL DEFAULT "
        "CURRENT_TIMESTAMP, UNIQUE KEY uq_orva_row_uid (row_uid))");
    const Json samples = connector({{"source", "TAG_SAMPLES"}, {"table", "samples"}});
    // The writer must add the absent column before it inserts. It is added as nullable, so rows
    // already in such a table stay valid without a value for it.
    writer.write_rows(samples, Json::array({transport_row("s1", 1.5, {{"Tag", "T1"}, {"Driver", "MODBUS"}})}));
    EXPECT_EQ(sql("SELECT IS_NULLABLE, COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_NAME='samples' AND "
                  "COLUMN_NAME='driver_name'"),
              "YES\tvarchar(96)\n");
    EXPECT_EQ(sql("SELECT tag_name, driver_name, value_text FROM samples"), "T1\tMODBUS\t1.5\n");

    const Json changes = connector({{"source", "TAG_CHANGES"}, {"table", "changes"}});
    // tag_name, old_value and new_value come from the payload, while value_real comes from the row
    // itself. The boolean is again stored as True and 1.
    writer.write_rows(changes, Json::array({transport_row("c1", true, {{"Tag", "B1"}, {"OldValue", nullptr}, {"NewValue", true}})}));
    EXPECT_EQ(sql("SELECT tag_name, old_value, new_value, value_real FROM changes"), "B1\t\tTrue\t1\n");
    EXPECT_NE(sql("SHOW CREATE TABLE changes").find("KEY `idx_orva_tag_time` (`tag_name`,`ts_iso`)"), std::string::npos);

    const Json alarms = connector({{"source", "ALARM_EVENTS"}, {"table", "alarms"}});
    // The payload key state lands in the column state_name, whereas value_text and quality come
    // from the row and not from the payload.
    writer.write_rows(alarms, Json::array({transport_row("a1", 9, {{"alarm_id", "ALM_1"}, {"event_type", "ACTIVE"},
                                                                   {"priority", "HIGH"}, {"occurrence_count", 3},
                                                                   {"state", "ACTIVE_UNACK"}})}));
    EXPECT_EQ(sql("SELECT alarm_id, event_type, priority, occurrence_count, state_name, value_text, quality FROM alarms"),
              "ALM_1\tACTIVE\tHIGH\t3\tACTIVE_UNACK\t9\tGOOD\n");
    const std::string alarm_table = sql("SHOW CREATE TABLE alarms");
    EXPECT_NE(alarm_table.find("`event_type` varchar(32) NOT NULL"), std::string::npos);
    EXPECT_NE(alarm_table.find("KEY `idx_orva_priority_time` (`priority`,`ts_iso`)"), std::string::npos);

    const Json audit = connector({{"source", "AUDIT_EVENTS"}, {"table", "audit"}});
    // The second event has no User and no Details: the user name reads back empty and the details
    // become an empty JSON object, so details_json holds parseable JSON in both rows.
    writer.write_rows(audit, Json::array({transport_row("e1", "x", {{"EventUUID", "E-1"}, {"User", "ana"}, {"Details", {{"k", 1}}}}),
                                          transport_row("e2", "y", {{"EventUUID", "E-2"}})}));
    EXPECT_EQ(sql("SELECT event_uuid, user_name, details_json FROM audit ORDER BY id"), "E-1\tana\t{\"k\": 1}\nE-2\t\t{}\n");
}

TEST_F(MySqlWriterTest, TableNamesStayValidIdentifiers) {
    // MySQL identifiers hold at most 64 characters and none outside the Basic Multilingual Plane,
    // which the four-byte character here is. The 70 letters are cut to 64.
    Json c = connector({{"table", std::string(70, 'x') + "\xF0\x9F\x98\x80"}});
    EXPECT_EQ(MySqlWriter::table_name(c), std::string(64, 'x'));
    // The literal is split because a hex escape takes as many hex digits as follow, and b is one;
    // joined, it would become part of the last escape. The character is dropped from the middle
    // and its neighbours close up.
    c["table"] = "a\xF0\x9F\x98\x80" "b";
    EXPECT_EQ(MySqlWriter::table_name(c), "ab");
}

TEST_F(MySqlWriterTest, TlsMatrix) {
    MySqlWriter writer("P");
    struct Case {
        const char* name;
        Json extra;
        bool ok;
        // Compared only when ok is true, since a failed connection has no cipher to read.
        bool encrypted;
    };
    // Each entry changes one aspect of the default connector, which trusts the test CA and
    // verifies. Dropping or swapping the CA must fail while verification is on; with verification
    // off the session must still be encrypted, only without checking who answers.
    const Case cases[] = {
        {"CA, verify", Json::object(), true, true},
        {"system trust, verify", {{"ssl_ca", ""}}, false, false},
        {"other CA, verify", {{"ssl_ca", MariaDbPeer::other_ca_file()}}, false, false},
        {"no verification", {{"ssl_ca", ""}, {"ssl_verify_cert", false}}, true, true},
        {"verify without identity", {{"ssl_verify_identity", false}}, true, true},
        {"require_tls", {{"require_tls", true}}, true, true},
        {"TLSv1.2 only", {{"tls_versions", "TLSv1.2"}}, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json conn = connector(c.extra);
        // A separate id for each case keeps its handshake apart from connections the writer
        // already holds for earlier cases.
        conn["connector_id"] = "CONN_" + std::to_string(n++);
        std::string cipher;
        const std::string error = test::error_of([&] { cipher = MySqlWriter::tls_cipher(writer.connection(conn)); });
        EXPECT_EQ(error == "(no error)", c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(!cipher.empty(), c.encrypted);
        }
        if (std::string(c.name) == "TLSv1.2 only") {
            // OpenSSL names TLS 1.3 suites with the prefix TLS_ and the TLS 1.2 ones without it,
            // so the prefix tells which version was negotiated. rfind with position 0 only tests
            // the start of the string.
            EXPECT_EQ(cipher.rfind("TLS_", 0), std::string::npos) << cipher;
        }
        if (std::string(c.name) == "CA, verify") {
            EXPECT_EQ(cipher.rfind("TLS_", 0), 0u) << cipher;  // a TLS 1.3 suite
        }
    }
}

TEST_F(MySqlWriterTest, ServerWithoutTls) {
    // Destroys the TLS server before the plain one is built. Assigning a new peer inside start()
    // would otherwise construct the second while the first still runs.
    peer_.reset();
    start(false);
    // A failed ASSERT inside start() returns only from start(), so without this check the test
    // would go on with a missing or dead server.
    if (HasFatalFailure()) return;
    MySqlWriter writer("P");
    // A placeholder that is not empty, so that the empty cipher checked below proves the call ran
    // and reported an unencrypted session.
    std::string cipher = "?";
    EXPECT_EQ(test::error_of([&] { cipher = MySqlWriter::tls_cipher(writer.connection(connector())); }), "(no error)");
    EXPECT_EQ(cipher, "");
    EXPECT_EQ(writer.write_rows(connector(), numbered_rows(3)), 3);
    // Without require_tls the plain session above is accepted even though a CA is configured. With
    // it, the connection must be refused, and a new connector_id keeps it apart from the
    // connection already held.
    Json strict = connector({{"require_tls", true}});
    strict["connector_id"] = "CONN_STRICT";
    EXPECT_EQ(test::error_of([&] { writer.connection(strict); }),
              "TLS obligatorio: el servidor aceptó una sesión MySQL sin cifrado.");
    // Switching verification off must not weaken require_tls: the demand for encryption is
    // independent of the certificate check.
    Json lax = connector({{"require_tls", true}, {"ssl_verify_cert", false}});
    lax["connector_id"] = "CONN_LAX";
    EXPECT_EQ(test::error_of([&] { writer.connection(lax); }),
              "TLS obligatorio: el servidor aceptó una sesión MySQL sin cifrado.");
}

TEST_F(MySqlWriterTest, PasswordEnvAndSecrets) {
    MySqlWriter writer("P");
    const std::string var = "ORVA_TEST_PW_" + std::to_string(peer_->port());
    {
        // nullopt removes the variable for this scope, unlike the empty string used further down,
        // which leaves it defined.
        test::ScopedEnv env(var, std::nullopt);
        EXPECT_EQ(writer.write_rows(connector({{"password_env", var}}), numbered_rows(1)), 1);  // stored password
    }
    {
        test::ScopedEnv env(var, peer_->password());
        // The stored password is wrong, so success proves that the variable wins. reuse_connection
        // is off to force a new login; a kept connection would not present the password again. The
        // row is a duplicate by now but still counts as 1.
        EXPECT_EQ(writer.write_rows(connector({{"password_env", var}, {"password", "wrong-stored"}, {"reuse_connection", false}}),
                                    numbered_rows(1)),
                  1);
    }
    {
        test::ScopedEnv env(var, "");  // defined and empty: wins over the stored password
        const std::string error = test::error_of([&] {
            writer.write_rows(connector({{"password_env", var}, {"reuse_connection", false}}), numbered_rows(1));
        });
        EXPECT_NE(error.find("Access denied"), std::string::npos) << error;
    }
    {
        test::ScopedEnv env(var, "SENTINEL-ENV-PW-4242");
        Json c = connector({{"password_env", var}, {"reuse_connection", false}, {"api_key", "SENTINEL-KEY-1"},
                            {"bearer_token", "SENTINEL-TOKEN-2"}});
        // The server names the user in its refusal, so giving the user name the same text as the
        // password makes the raw error contain the secret.
        c["username"] = "SENTINEL-ENV-PW-4242";  // a server text that echoes a secret
        Outbox outbox;
        writer.set_storage(&outbox.storage);
        outbox.enqueue(numbered_rows(1));
        const std::string error = test::error_of([&] { writer.write_rows(c, numbered_rows(1)); });
        // Fails on the same login, which leaves the batch queued with its error recorded; that is
        // why at(0) below finds it.
        const FlushResult flushed = writer.flush_outbox(c);
        const std::string stored = outbox.batches().at(0)["last_error"].get<std::string>();
        // The three ways an error leaves the writer: thrown, returned by the flush, and stored in
        // the outbox. The check for non-empty text proves that each failure was reported, as an
        // empty string would pass the search trivially.
        for (const std::string& text : {error, flushed.error.value_or(""), stored}) {
            SCOPED_TRACE(text);
            EXPECT_FALSE(text.empty());
            EXPECT_EQ(text.find("SENTINEL"), std::string::npos);
        }
        // The writer outlives outbox, which ends with this scope, so its pointer to the storage
        // has to be cleared first.
        writer.set_storage(nullptr);
    }
}

TEST_F(MySqlWriterTest, KeptConnectionSurvivesARestart) {
    MySqlWriter writer("P");
    const Json c = connector();
    writer.write_rows(c, numbered_rows(2, "a"));
    peer_->stop();
    ASSERT_TRUE(peer_->start()) << peer_->error();
    // The connection held from the first write died with the old server. The same connector is
    // used and retry_count is 0, so the writer has to notice and reconnect within this one call.
    EXPECT_EQ(writer.write_rows(c, numbered_rows(2, "b")), 2);
    EXPECT_EQ(count("orva_hmi_data"), 4);
}

TEST_F(MySqlWriterTest, FlushCoalescesAndMarksOnlyTheFailingBatch) {
    Outbox outbox;
    MySqlWriter writer("P", &outbox.storage);
    const Json c = connector();
    std::vector<std::int64_t> ids;
    for (int i = 1; i <= 25; ++i) ids.push_back(outbox.enqueue(Json::array({transport_row("b" + std::to_string(i), i)})));
    // Fails any transaction that contains b4. A coalesced one with all 25 batches can therefore
    // not commit, and b1 to b3 only arrive if they are committed without it.
    writer.before_commit = [](const Json& rows) {
        for (const Json& r : rows)
            if (r["row_uid"] == "b4") throw Error("fallo simulado en el lote 4");
    };
    FlushResult r = writer.flush_outbox(c);
    EXPECT_EQ(r.delivered, 3);
    EXPECT_EQ(r.error.value_or(""), "fallo simulado en el lote 4");
    EXPECT_EQ(outbox.size(), 22u);
    // ids counts from zero, so ids[3] is b4, now at the head of the queue because the three before
    // it were delivered and removed.
    EXPECT_EQ(outbox.batches().at(0)["id"], ids[3]);
    EXPECT_EQ(outbox.batch(ids[3])["attempts"], 1);
    EXPECT_EQ(outbox.batch(ids[3])["last_error"], "fallo simulado en el lote 4");
    // Batches behind the failing one keep zero attempts: they are neither blamed for its error nor
    // sent ahead of it, which keeps the order.
    for (std::size_t i = 4; i < ids.size(); ++i) EXPECT_EQ(outbox.batch(ids[i])["attempts"], 0);
    EXPECT_EQ(count("orva_hmi_data"), 3);

    writer.before_commit = nullptr;
    r = writer.flush_outbox(c);  // the rest fits one batch_size: one transaction
    EXPECT_EQ(r.delivered, 22);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(outbox.size(), 0u);
    // Sorting by id shows the order of insertion, so b4 lands between b3 and b5 in spite of its
    // earlier failure.
    EXPECT_EQ(sql("SELECT GROUP_CONCAT(row_uid ORDER BY id) FROM orva_hmi_data"),
              "b1,b2,b3,b4,b5,b6,b7,b8,b9,b10,b11,b12,b13,b14,b15,b16,b17,b18,b19,b20,b21,b22,b23,b24,b25\n");

    // Without persistent_queue nothing is replayed; an unreadable batch goes without the server.
    const std::int64_t unreadable = outbox.enqueue(numbered_rows(1, "z"));
    // Cuts the stored payload to text that does not parse as JSON, which enqueue() itself would
    // not produce from valid rows.
    outbox.storage.db().execute("UPDATE connector_outbox SET payload_json = '[{' WHERE id = ?", {unreadable});
    EXPECT_EQ(writer.flush_outbox(connector({{"persistent_queue", false}})).delivered, 0);
    EXPECT_EQ(outbox.size(), 1u);
    peer_->stop();  // not contacted
    // The batch leaves the queue without counting as delivered, so delivered == 0 does not by
    // itself mean that the outbox is unchanged.
    EXPECT_EQ(writer.flush_outbox(c).delivered, 0);
    EXPECT_EQ(outbox.size(), 0u);
}

TEST_F(MySqlWriterTest, FailureAfterCommitReplaysNothingTwice) {
    Outbox outbox;
    MySqlWriter writer("P", &outbox.storage);
    const Json c = connector();
    for (int i = 0; i < 12; ++i) outbox.enqueue(Json::array({transport_row("k" + std::to_string(i), i)}));
    // Throws once the server has committed but before the batches are removed from the outbox, as
    // a crash at that moment would.
    writer.after_outbox_commit = [] { throw Error("caída tras el COMMIT"); };
    FlushResult r = writer.flush_outbox(c);
    EXPECT_EQ(r.delivered, 0);
    EXPECT_TRUE(r.error);
    // Both sides hold the 12 rows now: delivered is 0 although the table is complete. The outbox
    // may repeat work but must not lose it.
    EXPECT_EQ(outbox.size(), 12u);
    EXPECT_EQ(count("orva_hmi_data"), 12);
    writer.after_outbox_commit = nullptr;
    // The replay sends the same uids, and the unique key on row_uid keeps the table at 12. The
    // batches count as delivered even though no row was added.
    r = writer.flush_outbox(c);
    EXPECT_EQ(r.delivered, 12);
    EXPECT_EQ(outbox.size(), 0u);
    EXPECT_EQ(count("orva_hmi_data"), 12);
}

// Adds nothing to the fixture; it gives the long outage run a suite name of its own, so it can be
// selected or left out separately.
class MySqlOutageTest : public MySqlWriterTest {};

TEST_F(MySqlOutageTest, NoRowLostDuplicatedOrReordered) {
    Outbox outbox;
    MySqlWriter writer("P", &outbox.storage);
    const Json c = connector({{"source", "TAG_CHANGES"}, {"table", "outage"}, {"timeout_seconds", 2}});
    std::vector<std::string> spooled;
    int failures = 0;
    for (int i = 0; i < 500; ++i) {
        const std::string uid = u8(QUuid::createUuid().toString(QUuid::WithoutBraces));
        spooled.push_back(uid);
        outbox.enqueue(Json::array({transport_row(uid, i, {{"Tag", "T"}, {"NewValue", i}})}));
        // The stop and the start both come before the flush of their round, so flushes 100 to 399
        // meet a dead server: 300 failures. The bounds of 299 below leave room for one.
        if (i == 100) peer_->stop();
        if (i == 400) {
            ASSERT_TRUE(peer_->start()) << peer_->error();
        }
        if (writer.flush_outbox(c).error) ++failures;
        if (i == 399) {
            // By the last round of the outage about 300 batches are waiting. The head has taken
            // the failed attempts and the next batch none, so a flush stops at the first failure
            // and cannot overtake it.
            const Json head = outbox.batches().at(0);
            EXPECT_GE(head["attempts"].get<int>(), 299);
            EXPECT_FALSE(head["last_error"].get<std::string>().empty());
            EXPECT_EQ(outbox.batches().at(1)["attempts"], 0);  // only the head was tried
        }
    }
    // Drains what is left, with a bound so that a queue that never empties fails the check below
    // instead of hanging the test.
    for (int guard = 0; guard < 50 && outbox.size() > 0; ++guard) writer.flush_outbox(c);
    EXPECT_EQ(outbox.size(), 0u);
    EXPECT_EQ(outbox.storage.connector_outbox_count("CONN_MYSQL"), (Json{{"batches", 0}, {"rows", 0}}));
    EXPECT_GE(failures, 299);
    const std::string held = sql("SELECT row_uid FROM outage ORDER BY id");
    std::string expected;
    for (const auto& uid : spooled) expected += uid + "\n";
    // Comparing the whole list in id order covers loss, duplication and reordering in one step,
    // since any of them would change the text.
    EXPECT_EQ(held, expected);
    EXPECT_EQ(sql("SELECT COUNT(DISTINCT row_uid) FROM outage"), "500\n");
}

}  // namespace
}  // namespace orva
