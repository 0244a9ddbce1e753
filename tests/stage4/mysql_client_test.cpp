// The MySQL client adapter: map_connect_kwargs (time-out renamed, TLS fields folded into one
// context with the version range), CompatibilityConnection::ping retrying with its delay
// against a stopped server and reconnecting after a restart, bound parameters of every kind.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cstdlib>

#include "core/base/json.h"
#include "stage4/mysql_client.h"
#include "tests/support/data_root.h"
#include "tests/support/mariadb_peer.h"
#include "tests/support/net_helpers.h"

namespace orva {
namespace {

using test::MariaDbPeer;

// Covers null, empty and absent settings besides the plain ones: a null write_timeout leaves the
// option unset, and an empty settings object yields no TLS options, while the TLS keys here yield
// one set of them.
TEST(MySqlClient, MapConnectKwargs) {
    const Json settings = {{"host", "db.local"}, {"port", 3307}, {"database", "d"}, {"user", "u"},
                           {"password", "p"}, {"timeout", 5}, {"read_timeout", 7}, {"write_timeout", nullptr},
                           {"autocommit", false}, {"charset", "utf8mb4"}, {"tls_versions", {"TLSv1.3"}},
                           {"ssl_ca", "/ca.pem"}, {"ssl_cert", ""}, {"ssl_key", "/k.pem"},
                           {"ssl_verify_cert", true}, {"ssl_verify_identity", false}};
    const MySqlConnectOptions o = map_connect_kwargs(settings);
    EXPECT_EQ(o.host, "db.local");
    EXPECT_EQ(o.port, 3307);
    EXPECT_EQ(o.connect_timeout, 5);
    EXPECT_EQ(o.read_timeout, 7);
    EXPECT_FALSE(o.write_timeout);
    EXPECT_FALSE(o.autocommit);
    ASSERT_TRUE(o.tls);
    EXPECT_EQ(o.tls->ca_file, "/ca.pem");
    EXPECT_EQ(o.tls->key_file, "/k.pem");
    // The one-entry list {"TLSv1.3"} has to become both ends of the version range, so no other
    // version can be negotiated.
    EXPECT_EQ(o.tls->min_version, "TLSv1.3");
    EXPECT_EQ(o.tls->max_version, "TLSv1.3");
    EXPECT_FALSE(o.tls->verify_identity);
    EXPECT_FALSE(map_connect_kwargs(Json::object()).tls);
}

class MySqlClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MariaDbPeer::prepare(); }
    void SetUp() override {
        // A missing server is a set-up fault (scripts/bootstrap.sh installs it): never a skip.
        ASSERT_TRUE(MariaDbPeer::available()) << "mariadb-server is not installed";
        // The false turns TLS off for this server, which matches settings() carrying no TLS keys.
        peer_ = std::make_unique<MariaDbPeer>(MariaDbPeer::Options{false});
        ASSERT_TRUE(peer_->running()) << peer_->error();
    }
    Json settings() const {
        return {{"host", "127.0.0.1"}, {"port", peer_->port()}, {"database", peer_->database()},
                {"user", peer_->user()}, {"password", peer_->password()}, {"timeout", 2}};
    }
    test::ScopedDataRoot data_root_;
    // Declared after data_root_, so it is destroyed first: the server is gone before the scoped
    // data root is released.
    std::unique_ptr<MariaDbPeer> peer_;
};

TEST_F(MySqlClientTest, PingRetriesWithItsDelayThenReconnects) {
    auto conn = mysql_connect(settings());
    conn->ping(false);
    peer_->stop();
    QElapsedTimer t;
    t.start();
    // Three attempts with 0.2 s between them make two waits, 2 x 200 ms = 400 ms, which is the
    // lower bound checked next. There is no upper bound, because the time a refused attempt takes
    // varies.
    EXPECT_NE(test::error_of([&] { conn->ping(true, 3, 0.2); }), "(no error)");
    EXPECT_GE(t.elapsed(), 400);  // two waits between three attempts
    ASSERT_TRUE(peer_->start()) << peer_->error();
    // A single attempt with no delay must be enough once the server is back. The same object still
    // holds the settings it was opened with, so the restarted server has to answer on the same
    // port.
    EXPECT_EQ(test::error_of([&] { conn->ping(true, 1, 0); }), "(no error)");
    EXPECT_EQ((*conn)->query("SELECT 1").at(0).at(0), "1");
}

TEST_F(MySqlClientTest, BindsEveryKind) {
    auto conn = mysql_connect(settings());
    MySqlConnection& c = **conn;
    c.execute("CREATE TABLE k (a BIGINT NULL, b DOUBLE NULL, c LONGTEXT NULL, d BIGINT NULL, e LONGTEXT NULL)");
    // The text holds both quote characters, a semicolon and a comment marker, so it comes back
    // intact only if it is bound as a value and not pasted into the statement.
    const std::vector<Json> one = {Json(-5), Json(2.5), Json("tëxt ' \" ;--"), Json(true), Json({{"x", 1}})};
    const std::vector<Json> two = {Json(nullptr), Json(nullptr), Json(""), Json(false), Json::array({1})};
    // The rows are passed as pointers, so both vectors must outlive the call. Two rows of five
    // values fill the ten placeholders in order.
    EXPECT_EQ(c.execute_rows("INSERT INTO k VALUES (?,?,?,?,?),(?,?,?,?,?)", {&one, &two}), 2u);
    c.commit();
    // Column d holds the booleans as 1 and 0, so descending order puts the first inserted row
    // first.
    const auto rows = c.query("SELECT a, b, c, d, e FROM k ORDER BY d DESC");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (MySqlRow{"-5", "2.5", "tëxt ' \" ;--", "1", "{\"x\":1}"}));
    // A bound null comes back as nullopt and an empty string as "", so the two must stay distinct.
    // Arrays and objects are stored as compact JSON text.
    EXPECT_EQ(rows[1], (MySqlRow{std::nullopt, std::nullopt, "", "0", "[1]"}));
}

}  // namespace
}  // namespace orva
