// The loopback receivers: the internal server (wire rules, key before body, Host check,
// serialised synced appends, viewer order) and the registry (ports, reuse, restart on a new
// key, "default", sanitised folder, busy ports, stop, a PHP child that exits or is killed,
// the real php -S kind fed by HttpPush; a program that ends with a php receiver running, by
// quitting its event loop or by returning from main, exits 0 and leaves no php process).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <vector>

#include "tests/support/die_with_test.h"
#include "core/base/atomic_file.h"
#include "stage4/connector_model.h"
#include "stage4/http_push.h"
#include "stage4/local_receiver.h"
#include "stage4/local_receiver_server.h"
#include "stage4/receiver_service.h"
#include "tests/stage4/data_root.h"
#include "tests/stage4/raw_http.h"
#include "tests/support/net_helpers.h"

namespace orva {
namespace {

using test::http_request;
using test::raw_http;

// Builds a normalised connector record for the given id. The default key holds a single quote and
// a backslash, so a key copied into quoted text without escaping no longer matches and the keyed
// pushes fail. T1 is the one tag that matches a row from rows_t1_t3; the padded and the empty tag
// go through normalisation along with it.
Json receiver_connector(const std::string& id, const std::string& key = "k'ey\\1") {
    Json c = default_connector("Local");
    c["connector_id"] = id;
    c["api_key"] = key;
    c["tags"] = Json::array({"T1", " T2 ", ""});
    return normalize_connector(c);
}

// Two rows for a connector limited to tag T1. Row a names T1 in item_key and passes; row b has an
// empty item_key and T3 in its payload, so a push of both must store one row.
Json rows_t1_t3() {
    return Json::array({{{"row_uid", "a"}, {"item_key", "T1"}, {"value", 1}, {"payload", {{"Tag", "T1"}}}},
                        {{"row_uid", "b"}, {"item_key", ""}, {"value", 2}, {"payload", {{"Tag", "T3"}}}}});
}

// Reads the non-empty lines of a file. A missing file gives an empty list, not an error, so the
// tests assert the line count before they index into the result.
std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

// A random high port with the next 60 free at this moment.
int high_port() {
    // Each try draws a base from 20000 to 59999, so the highest port probed is 60058 and fits
    // quint16. A try ends at the first port that refuses to listen; after 50 failed tries the
    // result is 0, which SetUp turns into a failure.
    for (int tries = 0; tries < 50; ++tries) {
        const int base = 20000 + static_cast<int>(QRandomGenerator::global()->bounded(40000));
        bool ok = true;
        for (int p = base; p < base + 60 && ok; ++p) {
            // The probe socket closes at the end of each pass, so the block is found free but not
            // reserved.
            QTcpServer s;
            ok = s.listen(QHostAddress::LocalHost, static_cast<quint16>(p));
        }
        if (ok) return base;
    }
    return 0;
}

// Internal kind only: PATH without php, a private data root, every receiver stopped after.
class LocalReceiverTest : public ::testing::Test {
protected:
    // PATH is cut down to the private bin folder, which starts empty. The start therefore finds no
    // php and uses the internal server, until a test puts a script there with fake_php.
    void SetUp() override {
        QDir().mkpath(QString::fromStdString(root_.file("bin")));
        path_.set("PATH", root_.file("bin"));
        // Viewer addresses are collected in opened_ in place of launching a browser, so a test can
        // count how often one was asked for.
        set_local_receiver_browser_opener([this](const std::string& url) { opened_.push_back(url); });
        port_ = high_port();
        ASSERT_GT(port_, 0);
    }
    // Also runs when SetUp or the test body fails. The receivers have to stop while root_ still
    // exists, and the opener has to be cleared because it captured this fixture, which is
    // destroyed next.
    void TearDown() override {
        stop_all_local_receivers();
        set_local_receiver_browser_opener(nullptr);
    }
    // Puts a shell script named php in the one folder on PATH. The execute bit is needed for the
    // lookup to accept it as a program.
    void fake_php(const std::string& script) {
        const std::string p = root_.file("bin/php");
        write_file_direct(p, "#!/bin/sh\n" + script + "\n");
        ::chmod(p.c_str(), 0755);
    }
    test::DataRoot root_;
    test::ScopedEnv path_;
    // Viewer addresses in the order they were asked for.
    std::vector<std::string> opened_;
    // First port of the free block; 0 until SetUp has found one.
    int port_ = 0;
};

TEST_F(LocalReceiverTest, InternalKindTakesPushesAndKeepsTheRules) {
    const Json c = receiver_connector("CONN_A");
    const LocalReceiverStart s = start_local_receiver(c, port_, true);
    EXPECT_EQ(s.endpoint, "http://127.0.0.1:" + std::to_string(port_) + "/index.php");
    // The internal kind runs inside this process, so the pid it reports is our own. The php test
    // checks the opposite.
    EXPECT_EQ(s.pid, QCoreApplication::applicationPid());
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], s.viewer);
    const auto st = local_receiver_status("CONN_A");
    ASSERT_TRUE(st);
    EXPECT_EQ((*st)["kind"], "internal");

    const std::string log = local_receiver_folder("CONN_A") + "/events.jsonl";
    // The push takes its target from url, so the endpoint of the running receiver goes into a copy
    // and the connector itself stays as it was started.
    Json pc = c;
    pc["url"] = s.endpoint;
    HttpPush push("Planta");
    push.send(pc, rows_t1_t3(), "MANUAL");
    auto lines = lines_of(log);
    ASSERT_EQ(lines.size(), 1u);
    const Json ev = parse_json(lines[0]);
    EXPECT_EQ(ev["project"], "Planta");
    // Two rows were sent, but b carries T3, which is not among the connector's tags, so a is the
    // one row stored.
    ASSERT_EQ(ev["rows"].size(), 1u);
    EXPECT_EQ(ev["rows"][0]["item_key"], "T1");
    // The closing Z marks the time as UTC.
    EXPECT_EQ(ev["received_at"].get<std::string>().back(), 'Z');

    // The same key as the connector's default, sent raw in the header. Cases that should get past
    // the key check carry it, so the error they receive comes from a later rule.
    const QByteArray key = "X-API-Key: k'ey\\1\r\n";
    struct Case {
        const char* name;
        QByteArray request;
        int status;
        std::string error;
    };
    const QByteArray p = QByteArray::number(port_);
    // The first case announces 1000 bytes and sends none: a server that waited for the body before
    // checking the key would not give this 401. The length 10485761 is one byte over 10 MiB (10 x
    // 1024 x 1024). The last case arrives over loopback with the right port, yet the name in its
    // Host header alone is enough for a 403, even on the keyless health path.
    const std::vector<Case> cases = {
        {"wrong key answered before the body",
         "POST /index.php HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nX-API-Key: nope\r\nContent-Length: 1000\r\n\r\n", 401,
         "invalid API key"},
        {"zero length", http_request("POST", "/ingest", port_, key), 400, "invalid content length"},
        {"too long", http_request("POST", "/ingest", port_, key + "Content-Length: 10485761\r\n", {}, false), 400,
         "invalid content length"},
        {"not a number", http_request("POST", "/ingest", port_, key + "Content-Length: abc\r\n", {}, false), 400,
         "Content-Length is not a number"},
        {"root not object", http_request("POST", "/", port_, key, "[1]"), 400, "JSON root must be an object"},
        {"rows", http_request("POST", "/", port_, key, "{\"rows\":1}"), 400, "rows must be an array"},
        {"row", http_request("POST", "/", port_, key, "{\"rows\":[1]}"), 400, "each row must be an object"},
        {"payload", http_request("POST", "/", port_, key, "{\"rows\":[{\"payload\":3}]}"), 400,
         "row payload must be an object"},
        {"other path", http_request("POST", "/x", port_, key, "{}"), 404, "not found"},
        {"get index", http_request("GET", "/index.php", port_), 404, "not found"},
        {"foreign host", "GET /health HTTP/1.1\r\nHost: evil.example:" + p + "\r\n\r\n", 403, "invalid host"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto a = raw_http(port_, k.request);
        EXPECT_EQ(a.status, k.status);
        EXPECT_EQ(a.json().value("error", ""), k.error);
        EXPECT_TRUE(a.head.contains("Connection: close"));
    }
    EXPECT_EQ(lines_of(log).size(), 1u);  // nothing stored by a refusal

    // Only the status is compared here, which leaves the parser's wording free to change.
    const auto bad_json = raw_http(port_, http_request("POST", "/", port_, key, "{x"));
    EXPECT_EQ(bad_json.status, 400);
    // Health answers without a key and accepts a trailing slash.
    const auto health = raw_http(port_, http_request("GET", "/health/", port_));
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.json()["service"], "ORVA_HTTP_RECEIVER");
    EXPECT_EQ(raw_http(port_, http_request("GET", "/health", port_), 2000, QHostAddress("127.0.0.2")).status, 0);
}

TEST_F(LocalReceiverTest, ConcurrentPostsGiveIntactLinesAndTheViewerShowsNewestFirst) {
    // With an empty key the posts below need no X-API-Key header, and with the tag list emptied
    // the rows tagged T are not filtered out.
    Json c = receiver_connector("CONN_B", "");
    c["tags"] = Json::array();
    start_local_receiver(c, port_, false);
    const std::string log = local_receiver_folder("CONN_B") + "/events.jsonl";
    std::vector<std::future<int>> posts;
    // Rows of 20000 characters make each stored line long, so appends that interleaved would leave
    // lines that no longer parse or hold a different value.
    const std::string big(20000, 'x');
    for (int i = 0; i < 20; ++i)
        posts.push_back(std::async(std::launch::async, [&, i] {
            const Json body = {{"reason", "R" + std::to_string(i)},
                               {"rows", Json::array({{{"item_key", "T"}, {"value", big}}})}};
            return raw_http(port_, http_request("POST", "/ingest", port_, {}, QByteArray::fromStdString(compact_json(body))))
                .status;
        }));
    // get() blocks this thread, which runs no event loop, so the server has to answer from
    // elsewhere. Once the loop is over all 20 posts have been answered and the log can be read.
    for (auto& f : posts) EXPECT_EQ(f.get(), 200);
    const auto lines = lines_of(log);
    ASSERT_EQ(lines.size(), 20u);
    for (const auto& l : lines) EXPECT_EQ(parse_json(l)["rows"][0]["value"], big);

    // Sent after the concurrent batch has finished, so it is certain to be the last line of the
    // log. The order inside the batch is not known.
    raw_http(port_, http_request("POST", "/", port_, {}, "{\"reason\":\"NEWEST<script>\",\"rows\":[]}"));
    const auto viewer = raw_http(port_, http_request("GET", "/viewer.php?x=1", port_));
    EXPECT_EQ(viewer.status, 200);
    EXPECT_TRUE(viewer.head.contains("text/html; charset=utf-8"));
    const int newest = viewer.body.indexOf("NEWEST");
    ASSERT_GE(newest, 0);
    // If R19 were absent, indexOf would give -1 and this check would fail too, so it covers both
    // presence and order.
    EXPECT_LT(newest, viewer.body.indexOf("R19"));
    // The posted reason contains a script tag, which must not come back as markup. The search
    // covers the whole page, so the viewer's own HTML may not use a bare script tag either.
    EXPECT_FALSE(viewer.body.contains("<script>"));
}

TEST_F(LocalReceiverTest, RegistryPortsReuseRestartDefaultAndStop) {
    const auto a = start_local_receiver(receiver_connector("A"), port_, false);
    // B asks for the same first port while A holds it, so the search moves on to the next one.
    const auto b = start_local_receiver(receiver_connector("B"), port_, false);
    EXPECT_EQ(a.endpoint, "http://127.0.0.1:" + std::to_string(port_) + "/index.php");
    EXPECT_EQ(b.endpoint, "http://127.0.0.1:" + std::to_string(port_ + 1) + "/index.php");

    const auto again = start_local_receiver(receiver_connector("A"), port_, true);
    EXPECT_EQ(again.endpoint, a.endpoint);
    EXPECT_EQ(opened_.size(), 1u);  // reuse only opens the viewer
    // A changed key is not a reuse: the running server would keep accepting the old key. It has to
    // stop before the new one looks for a port, otherwise A would move on, since B holds port_ +
    // 1.
    const auto rekeyed = start_local_receiver(receiver_connector("A", "new"), port_, false);
    EXPECT_EQ(local_receiver_status("A").value()["port"], port_);  // the old one freed its port
    EXPECT_EQ(rekeyed.endpoint, a.endpoint);
    EXPECT_EQ(raw_http(port_, test::http_request("POST", "/", port_, "X-API-Key: k'ey\\1\r\n", "{\"rows\":[]}")).status, 401);

    Json nameless = receiver_connector("");
    // Blanked after normalisation, so the start itself receives an empty id. It is registered as
    // "default", and the empty id finds the same entry.
    nameless["connector_id"] = "";
    start_local_receiver(nameless, port_, false);
    EXPECT_TRUE(local_receiver_status("default"));
    EXPECT_TRUE(local_receiver_status(""));

    start_local_receiver(receiver_connector("../x"), port_, false);
    const std::string folder = local_receiver_folder("../x");
    // Both dots and the slash each become an underscore, so "../x" turns into "___x" and the
    // folder cannot climb out of its parent.
    EXPECT_EQ(QFileInfo(QString::fromStdString(folder)).fileName(), "___x");
    // The PHP page is written to the folder even though this receiver is served by the internal
    // kind.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(folder + "/index.php")));

    EXPECT_TRUE(stop_local_receiver("A"));
    EXPECT_FALSE(local_receiver_status("A"));
    EXPECT_FALSE(open_local_receiver_viewer("A"));
    // Stopping an unknown or already stopped id returns false and does not throw.
    EXPECT_FALSE(stop_local_receiver("A"));
    // Stopping A leaves B's entry untouched.
    EXPECT_TRUE(open_local_receiver_viewer("B"));
    EXPECT_TRUE(stop_local_receiver("default"));
}

TEST_F(LocalReceiverTest, FiftyBusyPortsAndAPhpThatExitsLeaveNoEntry) {
    std::vector<std::unique_ptr<QTcpServer>> busy;
    // Fills port_ to port_ + 49, the whole width of the search, so the start runs out of
    // candidates. The block from high_port has 60 ports, enough for these listeners.
    for (int p = port_; p < port_ + 50; ++p) {
        busy.push_back(std::make_unique<QTcpServer>());
        ASSERT_TRUE(busy.back()->listen(QHostAddress::LocalHost, static_cast<quint16>(p)));
    }
    EXPECT_EQ(test::error_of([&] { start_local_receiver(receiver_connector("C"), port_, false); }),
              "No hay un puerto local libre entre 18082 y 18131.");
    EXPECT_FALSE(local_receiver_status("C"));
    // The ports are released so that the failures below come from php and not from a lack of
    // ports.
    busy.clear();

    // A php that is found but ends at once makes the start fail; it does not fall back to the
    // internal server, and no entry stays behind.
    fake_php("exit 1");
    EXPECT_EQ(test::error_of([&] { start_local_receiver(receiver_connector("C"), port_, false); }),
              "PHP se cerró al iniciar el receptor local.");
    EXPECT_FALSE(local_receiver_status("C"));
    fake_php("exec sleep 30");  // runs but never serves the port
    EXPECT_EQ(test::error_of([&] { start_local_receiver(receiver_connector("C"), port_, false); }),
              "PHP se cerró al iniciar el receptor local.");
    EXPECT_FALSE(local_receiver_status("C"));
}

// The real php -S kind.
class LocalReceiverPhpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip ends SetUp before a port is chosen. TearDown still runs, with nothing to stop.
        if (QStandardPaths::findExecutable("php").isEmpty()) GTEST_SKIP() << "php-cli not installed";
        port_ = high_port();
        ASSERT_GT(port_, 0);
    }
    void TearDown() override { stop_all_local_receivers(); }
    test::DataRoot root_;
    int port_ = 0;
};

TEST_F(LocalReceiverPhpTest, PushReachesThePhpKitAndAWrongKeyIsRefused) {
    // Goes through the service interface, while the folder lookups below use the free functions.
    auto service = make_receiver_service();
    const Json c = receiver_connector("CONN_PHP");
    const auto s = service->start(c, port_, false);
    const auto st = service->status("CONN_PHP");
    ASSERT_TRUE(st);
    EXPECT_EQ((*st)["kind"], "php");
    EXPECT_NE(s.pid, QCoreApplication::applicationPid());

    Json pc = c;
    pc["url"] = s.endpoint;
    HttpPush push("Planta");
    push.send(pc, rows_t1_t3(), "MANUAL");
    const auto lines = lines_of(local_receiver_folder("CONN_PHP") + "/events.jsonl");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(parse_json(lines[0])["rows"].size(), 1u);

    pc["api_key"] = "wrong";
    // A refusal reaches the sender as an exception whose text carries the HTTP status, and the log
    // must still hold one line afterwards.
    EXPECT_NE(test::error_of([&] { push.send(pc, rows_t1_t3(), "MANUAL"); }).find("HTTP 401"), std::string::npos);
    EXPECT_EQ(lines_of(local_receiver_folder("CONN_PHP") + "/events.jsonl").size(), 1u);

    const qint64 pid = s.pid;
    EXPECT_TRUE(service->stop("CONN_PHP"));
    // Signal 0 delivers nothing and only tests whether the pid exists. A zombie would still count
    // as existing, so this passes only if stop has also reaped the child.
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);  // gone
    EXPECT_FALSE(service->stop("CONN_PHP"));
}

TEST_F(LocalReceiverPhpTest, AnExternallyKilledChildIsForgotten) {
    const auto s = start_local_receiver(receiver_connector("CONN_K"), port_, false);
    ::kill(static_cast<pid_t>(s.pid), SIGKILL);
    // Gives the kernel time to end the child. The sleep turns no event loop, so the status has to
    // be right without one running in this thread.
    QThread::msleep(200);
    EXPECT_FALSE(local_receiver_status("CONN_K"));
    EXPECT_FALSE(stop_local_receiver("CONN_K"));
}

// True while the process exists and is not a zombie waiting to be reaped.
bool process_alive(qint64 pid) {
    // A pid of 0 or below would make kill address process groups, so it is refused first.
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return false;
    // If the process vanishes between the two checks the file cannot be read and the answer is
    // true; callers that poll get the right answer on the next call.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("State:", 0) == 0) return line.find('Z') == std::string::npos;
    return true;
}

// The child program: starts a php receiver on ORVA_TEST_RECEIVER_PORT, prints its pid and
// ends with it running, through the event loop's quit ("quit") or by returning ("return").
TEST(LocalReceiverExitChild, DISABLED_StartAndEnd) {
    // Unset or not a number gives 0, so running this test by hand fails at once. It uses no
    // fixture on purpose of its role: a TearDown that stopped the receivers would hide what the
    // parent wants to observe.
    const int port = qEnvironmentVariableIntValue("ORVA_TEST_RECEIVER_PORT");
    ASSERT_GT(port, 0);
    const LocalReceiverStart s = start_local_receiver(receiver_connector("CONN_EXIT"), port, false);
    std::printf("PID %lld\n", static_cast<long long>(s.pid));
    // Standard output is a pipe here and so is buffered; the flush hands over the pid before the
    // shutdown being tested begins.
    std::fflush(stdout);
    if (qEnvironmentVariable("ORVA_TEST_RECEIVER_MODE") == "quit") {
        // Quitting before the loop runs would have no effect, so the call is queued and takes
        // effect once exec() has started.
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        QCoreApplication::exec();
    }
}

TEST_F(LocalReceiverPhpTest, AProgramThatEndsWithAReceiverRunningLeavesNoPhp) {
    for (const char* mode : {"quit", "return"}) {
        SCOPED_TRACE(mode);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVA_TEST_RECEIVER_PORT", QString::number(port_));
        env.insert("ORVA_TEST_RECEIVER_MODE", mode);
        child.setProcessEnvironment(env);
        orva::test::die_with_test(child);
        // Starts this same test program again, limited by the filter to the one disabled test
        // above.
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=LocalReceiverExitChild.DISABLED_StartAndEnd"});
        ASSERT_TRUE(child.waitForFinished(30000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        // The output also holds the test framework's own lines, so the pid is picked out by its
        // prefix.
        const QRegularExpressionMatch m = QRegularExpression("PID (\\d+)").match(out);
        ASSERT_TRUE(m.hasMatch()) << out.toStdString();
        const qint64 pid = m.captured(1).toLongLong();
        // Checked before the exit code, which means nothing after a crash.
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        // The php process is a grandchild, so this test cannot wait for it directly and polls for
        // up to 5 seconds. One that has ended but is not yet reaped counts as gone.
        QElapsedTimer waited;
        waited.start();
        while (process_alive(pid) && waited.elapsed() < 5000) QThread::msleep(20);
        EXPECT_FALSE(process_alive(pid));
        if (process_alive(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);  // never outlives the test
        // The port is free again.
        QTcpServer again;
        // Both modes use the same port, so a php left behind by the first would also disturb the
        // second. This listener closes at the end of the pass.
        EXPECT_TRUE(again.listen(QHostAddress::LocalHost, static_cast<quint16>(port_)));
    }
}

}  // namespace
}  // namespace orva
