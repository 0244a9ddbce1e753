// The generated PHP receiver kit: tokens, files and literals, php -l on every page, the
// config round trip of a hostile key, and the pages served by php -S (ingest checks in
// order, 413 for a too-large body, tag filter, viewer protected and open with escaping,
// installer token, table names that are not plain words, no pdo_mysql under php -n, health).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <csignal>
#include <fstream>

#include "tests/support/die_with_test.h"
#include "core/base/atomic_file.h"
#include "stage4/connector_model.h"
#include "stage4/http_push.h"
#include "stage4/receiver_kit.h"
#include "tests/stage4/data_root.h"
#include "tests/stage4/raw_http.h"
#include "tests/support/mariadb_peer.h"
#include "tests/support/net_helpers.h"

namespace orva {
namespace {

using test::http_request;
using test::raw_http;

// Generates receiver kits into a test data root and judges them from outside: by reading the
// files, by running the php command line on them, and by sending raw HTTP to a php -S child.
// kit_connector supplies the configuration, PhpServer owns the child process, and the fixture ties
// one kit directory to one server. The pages run from disk on each request, so a test steers the
// running server by generating the kit again or by writing events.jsonl and install.lock under it.
// The server has to be up before the first request, which the PhpServer constructor waits for.
const char* const kHostileKey = "a'b\\c$d?>e\nf";

// The tag list allows T1 and T2 only; the ingest tests send T3 as the tag that must be dropped.
// Key and bearer token are both set, so a request needs both headers until a test generates the
// kit with other values.
Json kit_connector() {
    Json c = default_connector("Kit");
    c["connector_id"] = "CONN_KIT";
    // The key holds a single quote, a backslash, a dollar sign, a PHP closing tag and a line feed:
    // characters that end, change or split a PHP string written without care.
    c["api_key"] = kHostileKey;
    c["bearer_token"] = "tok";
    c["tags"] = Json::array({"T1", "T2"});
    return normalize_connector(c);
}

// A file that gives no bytes reads as an empty string, so the comparisons in the tests fail
// normally instead of throwing.
std::string read_all(const std::string& path) { return read_file_bytes(path).value_or(""); }

bool have_php() { return !QStandardPaths::findExecutable("php").isEmpty(); }

// Runs php with arguments; returns (exit code, stdout).
std::pair<int, std::string> run_php(const QStringList& args, const QString& dir = {}) {
    QProcess p;
    if (!dir.isEmpty()) p.setWorkingDirectory(dir);
    orva::test::die_with_test(p);
    p.start("php", args);
    // waitForFinished is also false when php never started, so a failed start and a run of more
    // than 20 seconds both end as -1 with empty output. The second wait collects the killed child
    // before p is destroyed.
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return {-1, {}};
    }
    return {p.exitCode(), p.readAllStandardOutput().toStdString()};
}

// Generates twice into the same directory: tokens must be replaced, while the event log, which
// holds received data, must survive.
TEST(ReceiverKit, WritesEveryFileWithFreshTokensAndKeepsTheEventLog) {
    test::DataRoot root;
    const std::string dir = generate_php_receiver(kit_connector(), root.file("kit/sub"));
    EXPECT_EQ(dir, QDir(QString::fromStdString(root.file("kit/sub"))).absolutePath().toStdString());
    for (const char* f : {"config.php", "index.php", "viewer.php", "health.php", "install.php", "schema.sql", ".htaccess",
                          "README.html", "INSTALL_TOKEN.txt", "VIEWER_TOKEN.txt", "events.jsonl"}) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(QFile::exists(QString::fromStdString(dir + "/" + f)));
    }
    // 32 URL-safe characters and one line feed. The line feed is part of the file, so code that
    // sends a token has to drop the last character first.
    const QRegularExpression token("^[A-Za-z0-9_-]{32}\n$");
    const std::string install1 = read_all(dir + "/INSTALL_TOKEN.txt");
    EXPECT_TRUE(token.match(QString::fromStdString(install1)).hasMatch());
    EXPECT_TRUE(token.match(QString::fromStdString(read_all(dir + "/VIEWER_TOKEN.txt"))).hasMatch());
    // The installer page carries the token itself; substr(0, 32) leaves out the line feed of the
    // text file.
    EXPECT_NE(read_all(dir + "/install.php").find(install1.substr(0, 32)), std::string::npos);

    write_file_direct(dir + "/events.jsonl", "{\"old\":1}\n");
    // The false argument opens the viewer: its token file shrinks to a lone line feed, and the
    // viewer test below gets its page without credentials.
    generate_php_receiver(kit_connector(), root.file("kit/sub"), false);
    EXPECT_NE(read_all(dir + "/INSTALL_TOKEN.txt"), install1);
    EXPECT_EQ(read_all(dir + "/VIEWER_TOKEN.txt"), "\n");
    EXPECT_EQ(read_all(dir + "/events.jsonl"), "{\"old\":1}\n");

    // Five characters become nine: the quote and the backslash each gain a backslash, and single
    // quotes go around the whole.
    EXPECT_EQ(php_literal("a'b\\c"), "'a\\'b\\\\c'");
    // A leading ~ stands for the home directory and is not taken as a folder of that name.
    const std::string home = generate_php_receiver(kit_connector(), "~/kits/x");
    EXPECT_EQ(home, QDir::homePath().toStdString() + "/kits/x");
}

TEST(ReceiverKit, EveryPageLintsAndTheConfigReadsBackAHostileKey) {
    if (!have_php()) GTEST_SKIP() << "php-cli not installed";
    test::DataRoot root;
    const std::string dir = generate_php_receiver(kit_connector(), root.file("kit"));
    for (const char* f : {"config.php", "index.php", "viewer.php", "health.php", "install.php"}) {
        SCOPED_TRACE(f);
        // php -l only parses, so a page is checked without running it; exit code 0 means no syntax
        // error.
        EXPECT_EQ(run_php({"-l", QString::fromStdString(dir + "/" + f)}).first, 0);
    }
    // The include path is relative, so php has to run inside the kit directory. Going through
    // PHP's own parser and json_encode proves what the pages will read, which a text search in
    // config.php could not.
    const auto out = run_php({"-r", "echo json_encode(include 'config.php');"}, QString::fromStdString(dir));
    ASSERT_EQ(out.first, 0);
    const Json cfg = parse_json(out.second);
    EXPECT_EQ(cfg["api_key"], kHostileKey);
    // kit_connector sets neither a header name nor a source, so this value and CURRENT_TAGS below
    // are defaults.
    EXPECT_EQ(cfg["api_header"], "X-API-Key");
    EXPECT_EQ(cfg["allowed_tags"], Json::array({"T1", "T2"}));
    EXPECT_EQ(cfg["source"], "CURRENT_TAGS");
}

// php -S serving a kit; the child is killed by its pid and dies with the test process. A
// port taken by another process between the probe and php's bind (php then exits at once)
// is retried on a fresh port.
class PhpServer {
public:
    // `options` go before -S (e.g. "-n": no php.ini, so no shared extension is loaded).
    explicit PhpServer(const std::string& dir, const QStringList& options = {}) {
        orva::test::die_with_test(p_);
        p_.setStandardErrorFile(QProcess::nullDevice());
        p_.setStandardOutputFile(QProcess::nullDevice());
        // After five failed attempts the constructor still returns normally, and port() holds the
        // last port tried.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = test::free_loopback_port();
            p_.start("php",
                     options + QStringList{"-S", QString("127.0.0.1:%1").arg(port_), "-t", QString::fromStdString(dir)});
            p_.waitForStarted(5000);
            // The loop also ends as soon as php exits, so a lost port costs little time before the
            // next attempt.
            for (int i = 0; i < 100 && p_.state() == QProcess::Running; ++i) {
                QTcpSocket s;
                s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port_));
                // Connected, and php still runs: the port is php's.
                if (s.waitForConnected(100) && !p_.waitForFinished(100)) return;
                // With 100 polls, these pauses alone give a slow php about 3 seconds to start
                // listening.
                QThread::msleep(30);
            }
            // A QProcess cannot be started again while its child runs, so the child of this
            // attempt is ended and waited for before the next port is tried.
            p_.kill();
            p_.waitForFinished(5000);
        }
    }
    ~PhpServer() {
        p_.kill();
        p_.waitForFinished(5000);
    }
    int port() const { return port_; }

private:
    QProcess p_;
    int port_ = 0;
};

// Gives each test its own kit, with the default viewer protection, and its own server on it.
class ReceiverKitPhpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves SetUp at once and the test body does not run, so no test meets the
        // null server_.
        if (!have_php()) GTEST_SKIP() << "php-cli not installed";
        dir_ = generate_php_receiver(kit_connector(), root_.file("kit"));
        server_ = std::make_unique<PhpServer>(dir_);
    }
    // The headers are raw text: each line in them must bring its own CRLF.
    test::RawAnswer post(const QByteArray& headers, const QByteArray& body) {
        return raw_http(server_->port(), http_request("POST", "/index.php", server_->port(), headers, body));
    }
    // Returns the non-empty lines of the log in file order. A missing or empty file gives an empty
    // vector, which the tests read as nothing stored.
    std::vector<std::string> events() {
        std::ifstream in(dir_ + "/events.jsonl");
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);)
            if (!l.empty()) out.push_back(l);
        return out;
    }
    // Members are destroyed in reverse order, so php is stopped before the data root it serves
    // from goes away.
    test::DataRoot root_;
    std::string dir_;
    std::unique_ptr<PhpServer> server_;
};


TEST_F(ReceiverKitPhpTest, IngestChecksInOrderAndFiltersTags) {
    // The hostile key cannot travel in a header (line feed): use a plain one.
    Json c = kit_connector();
    // Still holds a quote, a backslash and a dollar sign, so the escaping in config.php is tested
    // over HTTP as well.
    c["api_key"] = "key'\\$";
    // Written into the directory that is already being served: the next request reads the new
    // config.php, with no restart.
    generate_php_receiver(c, dir_);
    // The header name is in lower case although the configuration says X-API-Key, because HTTP
    // header names ignore case.
    const QByteArray auth = "x-api-key: key'\\$\r\nAuthorization: Bearer tok\r\n";
    struct Case {
        const char* name;
        QByteArray method, headers, body;
        int status;
        std::string error;
    };
    // Each case passes the checks before its own and fails there. Where two things are wrong, the
    // earlier check must answer: the GET has no key but gets 405, and the wrong key comes with the
    // broken body {x but gets 401, not 400.
    const std::vector<Case> cases = {
        {"get", "GET", {}, {}, 405, "POST required"},
        {"wrong key with a bad body", "POST", "X-API-Key: no\r\n", "{x", 401, "invalid API key"},
        {"bearer", "POST", "x-api-key: key'\\$\r\nAuthorization: Bearer no\r\n", "{}", 401, "invalid bearer token"},
        {"json", "POST", auth, "{x", 400, "invalid JSON"},
        {"rows", "POST", auth, "{\"rows\":3}", 400, "rows must be an array"},
        {"row", "POST", auth, "{\"rows\":[{\"item_key\":\"T1\"},5]}", 400, "each row must be an object"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto a = raw_http(server_->port(), http_request(k.method, "/index.php", server_->port(), k.headers, k.body));
        EXPECT_EQ(a.status, k.status);
        EXPECT_EQ(a.json().value("error", ""), k.error);
        EXPECT_TRUE(a.head.contains("application/json; charset=utf-8"));
    }
    // None of the six refused requests may leave a line in the log.
    EXPECT_TRUE(events().empty());

    Json pc = c;
    pc["url"] = "http://127.0.0.1:" + std::to_string(server_->port()) + "/index.php";
    // The slash and the accented letter are characters that json_encode escapes by default; the
    // log check below wants them raw.
    HttpPush push("Planta/Ñ");
    // The first row names its tag in item_key, the second in payload.Tag. T3 is not an allowed
    // tag, so the filter has to look in both places to drop the second row.
    const Json rows = Json::array({{{"row_uid", "a"}, {"item_key", "T1"}, {"value", 1}},
                                   {{"row_uid", "b"}, {"payload", {{"Tag", "T3"}}}}});
    // Sent twice: once by the real sender, then by hand with the same kind of payload so that the
    // answer can be read. Each post logs one event, which makes the two lines expected below.
    push.send(pc, rows, "MANUAL");
    const auto a = post(auth, QByteArray::fromStdString(spaced_json(push.ingest_payload(pc, rows, "MANUAL"))));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.json()["rows_received"], 2);
    // Two rows arrive, T3 is filtered out and T1 stays, so one is counted as inserted.
    EXPECT_EQ(a.json()["rows_inserted"], 1);
    const auto lines = events();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"project\":\"Planta/Ñ\""), std::string::npos);  // raw "/" and accents
    const Json ev = parse_json(lines[0]);
    ASSERT_EQ(ev["rows"].size(), 1u);
    EXPECT_EQ(ev["rows"][0]["item_key"], "T1");
    EXPECT_EQ(ev["reason"], "MANUAL");
    EXPECT_NE(ev["received_at"].get<std::string>().find("+00:00"), std::string::npos);

    // The sender's test message passes the same checks and is logged too, as the third line.
    const auto test_payload = post(auth, QByteArray::fromStdString(spaced_json(push.test_payload())));
    EXPECT_EQ(test_payload.status, 200);
    EXPECT_EQ(events().size(), 3u);
}

TEST_F(ReceiverKitPhpTest, ViewerIsProtectedEscapesAndOpens) {
    // One event with markup in its value, then a line that is not JSON. The viewer must get past
    // the broken line and still show the event.
    write_file_direct(dir_ + "/events.jsonl",
                      "{\"received_at\":\"t\",\"project\":\"P\",\"source\":\"S\",\"reason\":\"R\",\"rows\":[{\"item_key\":"
                      "\"T1\",\"value\":\"<script>x</script>\",\"quality\":\"GOOD\"}]}\nnot json\n");
    const int port = server_->port();
    const auto refused = raw_http(port, http_request("GET", "/viewer.php", port));
    EXPECT_EQ(refused.status, 401);
    EXPECT_TRUE(refused.head.contains("ORVA HMI Viewer"));
    EXPECT_TRUE(refused.body.contains("Acceso restringido"));
    EXPECT_TRUE(refused.body.contains(kReceiverViewerUser));

    std::string token = read_all(dir_ + "/VIEWER_TOKEN.txt");
    token.pop_back();
    // Basic authentication is the Base64 form of user:token, here with the token stripped of its
    // line feed.
    const QByteArray basic = "Authorization: Basic " +
                             QByteArray(std::string(std::string(kReceiverViewerUser) + ":" + token).c_str()).toBase64() +
                             "\r\n";
    const auto shown = raw_http(port, http_request("GET", "/viewer.php", port, basic));
    EXPECT_EQ(shown.status, 200);
    EXPECT_TRUE(shown.body.contains("&lt;script&gt;x&lt;/script&gt;"));
    // Holds for the whole page, so giving the viewer a plain script tag of its own would fail this
    // check too.
    EXPECT_FALSE(shown.body.contains("<script>"));
    EXPECT_TRUE(shown.body.contains("GOOD"));

    // Opens the viewer under the running server; the same request without credentials, 401 above,
    // now gets 200.
    generate_php_receiver(kit_connector(), dir_, false);
    EXPECT_EQ(raw_http(port, http_request("GET", "/viewer.php", port)).status, 200);
}

TEST_F(ReceiverKitPhpTest, InstallerRefusesABadTokenAndHealthAnswers) {
    const int port = server_->port();
    const QByteArray form = "setup_token=wrong&host=h&database=d&user=u";
    const auto bad = raw_http(port, http_request("POST", "/install.php", port,
                                                 "Content-Type: application/x-www-form-urlencoded\r\n", form));
    // The installer reports a refusal inside a normal page, so the body text, not the status,
    // tells the outcome.
    EXPECT_EQ(bad.status, 200);
    EXPECT_TRUE(bad.body.contains("Token de instalaci\xC3\xB3n incorrecto."));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir_ + "/receiver.local.php")));

    std::string token = read_all(dir_ + "/INSTALL_TOKEN.txt");
    token.pop_back();
    // %3B decodes to a semicolon, so the installer sees the table name x;drop.
    const QByteArray bad_table = "setup_token=" + QByteArray::fromStdString(token) + "&host=h&database=d&user=u&table=x%3Bdrop";
    const auto t = raw_http(port, http_request("POST", "/install.php", port,
                                               "Content-Type: application/x-www-form-urlencoded\r\n", bad_table));
    // Without pdo_mysql the extension check comes first; with it, the table check.
    EXPECT_TRUE(t.body.contains("La tabla s\xC3\xB3lo admite letras, n\xC3\xBAmeros y guion bajo.") ||
                t.body.contains("pdo_mysql"));

    const auto health = raw_http(port, http_request("GET", "/health.php", port));
    EXPECT_EQ(health.status, 200);
    // Nothing was installed, so the kit still stores to the event file.
    EXPECT_EQ(health.json()["storage"], "JSONL");
    EXPECT_EQ(health.json()["service"], "ORVA_HTTP_RECEIVER");

    // The lock file alone closes the installer: no installation took place, yet the page now
    // answers 410.
    write_file_direct(dir_ + "/install.lock", "x\n");
    EXPECT_EQ(raw_http(port, http_request("GET", "/install.php", port)).status, 410);
}

bool have_pdo_mysql() {
    // A php that fails to run gives empty output, which counts as not installed.
    return run_php({"-r", "echo extension_loaded('pdo_mysql') ? 'yes' : 'no';"}).second == "yes";
}

// Only the table is percent-encoded, since the test names contain spaces, semicolons and quotes;
// token characters need no encoding. The database address is a mere filler, as the callers expect
// a refusal before any connection.
QByteArray install_form(const std::string& token, const QByteArray& table) {
    return "setup_token=" + QByteArray::fromStdString(token) + "&host=127.0.0.1&port=3306&database=d&user=u&table=" +
           table.toPercentEncoding();
}

std::string install_token(const std::string& dir) {
    std::string token = read_all(dir + "/INSTALL_TOKEN.txt");
    // The check matters because pop_back on an empty string is undefined.
    if (!token.empty()) token.pop_back();
    return token;
}

TEST_F(ReceiverKitPhpTest, InstallerRefusesATableNameThatIsNotAPlainWord) {
    if (!have_pdo_mysql()) GTEST_SKIP() << "pdo_mysql not installed";
    const int port = server_->port();
    const std::string token = install_token(dir_);
    // Covers a statement separator, a closing backtick, a space, a hyphen, a dot, quotes and a
    // letter outside ASCII. The last one shows that only ASCII letters count.
    for (const char* table : {"x;drop", "t` (id INT); DROP TABLE users; --", "a b", "orva-data", "db.tabla",
                              "t'or'1'='1", "tabla\xC3\xB1"}) {
        SCOPED_TRACE(table);
        const auto a = raw_http(port, http_request("POST", "/install.php", port,
                                                   "Content-Type: application/x-www-form-urlencoded\r\n",
                                                   install_form(token, table)));
        EXPECT_EQ(a.status, 200);
        EXPECT_TRUE(a.body.contains("La tabla s\xC3\xB3lo admite letras, n\xC3\xBAmeros y guion bajo."))
            << a.body.toStdString();
        EXPECT_FALSE(a.body.contains("Instalaci\xC3\xB3n fallida"));  // refused before any connection
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir_ + "/receiver.local.php")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir_ + "/install.lock")));
    // A refused attempt must not lock the installer, so that a corrected form can still be sent.
    EXPECT_NE(raw_http(port, http_request("GET", "/install.php", port)).status, 410);
}

TEST_F(ReceiverKitPhpTest, IngestAnswers413ToATooLargeBody) {
    const QByteArray auth = "X-API-Key: no\r\n";  // the size is checked before the key
    // 10 x 1024 x 1024 is 10485760, so this body is one byte over 10 MiB.
    const QByteArray body(10485761, 'x');
    const auto a = raw_http(server_->port(), http_request("POST", "/index.php", server_->port(),
                                                          "Content-Type: application/json\r\n" + auth, body),
                            20000);
    EXPECT_EQ(a.status, 413);
    EXPECT_EQ(a.json().value("error", ""), "payload too large");
    // The default is true, so an answer without the ok field fails here as well.
    EXPECT_EQ(a.json().value("ok", true), false);
    EXPECT_TRUE(events().empty());
}

// php -n loads no php.ini, so PDO and pdo_mysql are absent: the installer says so.
TEST(ReceiverKitNoPdo, InstallerReportsTheMissingExtension) {
    if (!have_php()) GTEST_SKIP() << "php-cli not installed";
    test::DataRoot root;
    const std::string dir = generate_php_receiver(kit_connector(), root.file("kit"));
    // Built here because the fixture starts its server without options.
    PhpServer server(dir, {"-n"});
    const int port = server.port();
    // Token and table name are both valid, which leaves the extension as the reason for the
    // refusal.
    const auto a = raw_http(port, http_request("POST", "/install.php", port,
                                               "Content-Type: application/x-www-form-urlencoded\r\n",
                                               install_form(install_token(dir), "orva_hmi_data")));
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(a.body.contains("El hosting no tiene habilitada la extensi\xC3\xB3n pdo_mysql."))
        << a.body.toStdString();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir + "/receiver.local.php")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir + "/install.lock")));
    // A bad token is still refused first.
    const auto bad = raw_http(port, http_request("POST", "/install.php", port,
                                                 "Content-Type: application/x-www-form-urlencoded\r\n",
                                                 install_form("wrong", "orva_hmi_data")));
    EXPECT_TRUE(bad.body.contains("Token de instalaci\xC3\xB3n incorrecto."));
}

// MySQL storage on a real MariaDB: the installer (then 410, files 0600), the tag filter,
// a row without row_uid stored once, health 200 and 503 with the server stopped.
class ReceiverKitMySqlTest : public ReceiverKitPhpTest {
protected:
    // Runs once for the suite, while the inherited SetUp still makes a kit and a server for each
    // test.
    static void SetUpTestSuite() { test::MariaDbPeer::prepare(); }
};

TEST_F(ReceiverKitMySqlTest, InstallerStoresRowsOnceAndHealthFollowsTheServer) {
    if (!test::MariaDbPeer::available()) GTEST_SKIP() << "mariadbd not installed";
    test::MariaDbPeer db(test::MariaDbPeer::Options{false});
    ASSERT_TRUE(db.running()) << db.error();
    const int port = server_->port();
    std::string token = read_all(dir_ + "/INSTALL_TOKEN.txt");
    token.pop_back();
    // The password is percent-encoded because a character such as & or + in it would change the
    // form.
    const QByteArray form = "setup_token=" + QByteArray::fromStdString(token) + "&host=127.0.0.1&port=" +
                            QByteArray::number(db.port()) + "&database=" + QByteArray::fromStdString(db.database()) +
                            "&user=" + QByteArray::fromStdString(db.user()) + "&password=" +
                            QByteArray::fromStdString(db.password()).toPercentEncoding() + "&table=kit_rows";
    const auto installed = raw_http(port, http_request("POST", "/install.php", port,
                                                       "Content-Type: application/x-www-form-urlencoded\r\n", form));
    // Fatal on failure, since everything after it needs the installed table.
    ASSERT_TRUE(installed.body.contains("Instalaci\xC3\xB3n completa")) << installed.body.toStdString();
    for (const char* f : {"receiver.local.php", "install.lock"}) {
        SCOPED_TRACE(f);
        struct stat st {};
        ASSERT_EQ(::stat((dir_ + "/" + f).c_str(), &st), 0);
        // The mask keeps the permission bits only; 0600 lets the owner read and write and gives
        // group and others nothing.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(raw_http(port, http_request("GET", "/install.php", port)).status, 410);

    Json c = kit_connector();
    // With key and token empty, the posts below are accepted without any credentials.
    c["api_key"] = "";
    c["bearer_token"] = "";
    generate_php_receiver(c, dir_);  // receiver.local.php and install.lock stay
    const QByteArray body = "{\"project\":\"P\",\"rows\":[{\"item_key\":\"T1\",\"value\":1.5,\"quality\":\"GOOD\"},"
                            "{\"item_key\":\"T3\",\"value\":2}]}";
    // The same body goes out twice. Round 0 drops T3 and inserts T1, giving 1; round 1 finds T1
    // already stored although it has no row_uid, giving 0.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto a = post({}, body);
        EXPECT_EQ(a.status, 200) << a.body.toStdString();
        EXPECT_EQ(a.json()["storage"], "MYSQL");
        EXPECT_EQ(a.json()["rows_received"], 2);
        EXPECT_EQ(a.json()["rows_inserted"], round == 0 ? 1 : 0);
    }
    // A single line proves both the tag filter and the duplicate check in the table itself; the
    // number 1.5 is stored as text.
    EXPECT_EQ(db.sql("SELECT tag_name, value_text, quality FROM orva_hmi.kit_rows"), "T1\t1.5\tGOOD\n");
    // With MySQL storage the event file stays unused.
    EXPECT_TRUE(events().empty());

    EXPECT_EQ(raw_http(port, http_request("GET", "/health.php", port)).status, 200);
    // Only the database stops; php keeps serving, so health can report the loss itself.
    db.stop();
    const auto down = raw_http(port, http_request("GET", "/health.php", port), 15000);
    EXPECT_EQ(down.status, 503);
    EXPECT_EQ(down.json()["database_ok"], false);
}

}  // namespace
}  // namespace orva
