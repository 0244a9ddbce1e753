// The S7 packaging gate and its probe. Proves:
// - run_bounded with stub workers (table): a hang is killed after the limit with the
//   time-out line and 3; exit 1 passes its error text on; standard output wins over error
//   output; a worker killed by SIGABRT is a failure (1) with its text, and with nothing to
//   say the crash line; the worker's whole process group is killed and reaped on time-out;
// - the limit's shortest text (table);
// - the probe with a driver that connects while the server is down: "endpoint caido aceptado";
// - the real runtime program in a private network namespace (loopback only, so the identity
//   beacon stays inside): "--qa-s7-packaging" prints the pass line and ends with 0; with
//   127.0.0.1:11112 already taken it ends with 1 and the worker's error text.
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include "comm/base_driver.h"
#include "comm/drivers/s7_packaging_gate.h"
#include "core/base/atomic_file.h"
#include "core/base/errors.h"
#include "tests/support/data_root.h"
#include "tests/support/net_helpers.h"
#include "tests/support/runtime_program.h"

namespace orva {
namespace {

WorkerCommand shell(const std::string& script) { return {"/bin/sh", {"-c", script}}; }

TEST(S7PackagingGate, BoundedRunTable) {
    struct Case {
        const char* name;
        double timeout;
        std::string script;
        int code;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"hang", 0.5, "sleep 300", 3, "S7_INSTALLED_PACKAGING_FAIL_TIMEOUT seconds=0.5"},
        {"exit 1 with error text", 20, "echo '  ConnectionError: puerto ocupado ' >&2; exit 1", 1,
         "ConnectionError: puerto ocupado"},
        {"output wins over error output", 20, "echo salida; echo error >&2; exit 0", 0, "salida"},
        {"pass line", 20, std::string("echo '") + S7_PROBE_PASS_LINE + "'", 0, S7_PROBE_PASS_LINE},
        {"abort with text", 20, "echo 'terminate called' >&2; kill -ABRT $$", 1, "terminate called"},
        {"abort without text", 20, "kill -ABRT $$", 1, "S7_INSTALLED_PACKAGING_FAIL_CRASH signal=6"},
        {"silent exit 5", 20, "exit 5", 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        EXPECT_EQ(run_bounded(c.timeout, out, shell(c.script)), c.code);
        EXPECT_EQ(out.str(), c.line.empty() ? std::string() : c.line + "\n");
    }
}

TEST(S7PackagingGate, TimeOutKillsAndReapsTheWorkersGroup) {
    test::TempDir dir;
    const std::string shell_pid = dir.file("sh.pid"), sleeper_pid = dir.file("sleep.pid");
    std::ostringstream out;
    const int code = run_bounded(
        0.5, out, shell("echo $$ > '" + shell_pid + "'; sleep 300 & echo $! > '" + sleeper_pid + "'; wait"));
    EXPECT_EQ(code, 3);
    const long long worker = std::stoll(read_file_checked(shell_pid));
    const long long sleeper = std::stoll(read_file_checked(sleeper_pid));
    // The worker was reaped (no zombie left), its child killed with the group.
    EXPECT_NE(::kill(static_cast<pid_t>(worker), 0), 0);
    EXPECT_TRUE(test::wait_until([&] { return !test::pid_runs(sleeper); }));
}

TEST(S7PackagingGate, WorkerThatCannotStartRaises) {
    std::ostringstream out;
    EXPECT_THROW(run_bounded(1, out, WorkerCommand{"/nonexistent/worker", {}}), Error);
}

TEST(S7PackagingGate, LimitTextTable) {
    const std::vector<std::pair<double, std::string>> cases = {{20.0, "20"}, {2.5, "2.5"}, {0.25, "0.25"}, {0.5, "0.5"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(seconds_text(seconds), text) << seconds;
}

// Connects whatever the peer does; reads give back what was written.
class AlwaysConnects : public BaseDriver {
public:
    explicit AlwaysConnects(const DeviceConfig& device) : BaseDriver(device) {}
    bool connect() override { return connected_ = true; }
    void disconnect() override { connected_ = false; }
    bool is_connected() override { return connected_; }

protected:
    DriverValue do_read(const std::string&, const std::string&, const Json&) override {
        return DriverValue(value_, "GOOD");
    }
    DriverValue do_write(const std::string&, const Json& value, const std::string&, const Json&) override {
        value_ = value;
        return DriverValue(value, "GOOD");
    }

private:
    bool connected_ = false;
    Json value_ = 0;
};

TEST(S7PackagingGate, ProbeRefusesADriverThatConnectsWhileTheServerIsDown) {
    S7PackagingProbeOptions options;
    options.port = test::free_loopback_port();
    ASSERT_GT(options.port, 0);
    options.make_driver = [](const DeviceConfig& device) { return std::make_unique<AlwaysConnects>(device); };
    std::ostringstream out;
    EXPECT_EQ(test::error_of([&] { run_probe(out, options); }), "endpoint caido aceptado");
    EXPECT_EQ(out.str(), "");
}

// ---- the real program, in a network namespace of its own ---------------------------------------

bool private_network_available() {
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-rn"), QStringLiteral("ip"), QStringLiteral("link"),
                                            QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")});
    return probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

struct GateRun {
    int code = -1;
    std::string out;
    std::string err;
};

// `script` runs under sh in the namespace with $0 the runtime program.
GateRun run_isolated(const std::string& script) {
    QProcess process;
    test::die_with_test(process);
    process.start(QStringLiteral("unshare"),
                  {QStringLiteral("-rn"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("ip link set lo up && ") + QString::fromStdString(script),
                   QStringLiteral(ORVA_HMI_RUNTIME)});
    GateRun run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

class S7PackagingGateProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFileInfo::exists(QStringLiteral(ORVA_HMI_RUNTIME)));
        if (!private_network_available())
            GTEST_SKIP() << "unshare -rn is not allowed here: the S7 gate needs a private loopback network";
    }
    test::ScopedDataRoot root_;
};

TEST_F(S7PackagingGateProgram, InstalledGatePrintsThePassLine) {
    const GateRun run = run_isolated("exec \"$0\" --qa-s7-packaging");
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, std::string(S7_PROBE_PASS_LINE) + "\n") << run.err;
}

TEST_F(S7PackagingGateProgram, PortTakenFailsWithTheWorkersText) {
    const GateRun run = run_isolated(
        "socat TCP-LISTEN:11112,bind=127.0.0.1,reuseaddr,fork OPEN:/dev/null & holder=$!; "
        "i=0; until socat -u OPEN:/dev/null TCP:127.0.0.1:11112 2>/dev/null; do i=$((i+1)); "
        "[ $i -gt 600 ] && break; sleep 0.05; done; "
        "\"$0\" --qa-s7-packaging; code=$?; kill $holder; exit $code");
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("ConnectionError: "), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("11112"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace orva
