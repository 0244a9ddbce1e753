// The real ORVA_HMI_Simulator program (offscreen unless said, private data root, children
// ended by pid). Proves:
// - usage errors end with 2 before any window (none, unknown option, surplus, missing
//   value, a window-system option); -h and --help print the help and end with 0;
// - a snapshot that cannot be loaded (missing, bad JSON, wrong header) ends with 1 after
//   "No se pudo iniciar la simulación" on standard error, also when communication had
//   started (ONLINE, failing after the start: no thread is left to abort the exit);
// - "--proj=P --scr=S" runs until SIGTERM, then ends with 0: the snapshot's bytes are
//   unchanged and one data-services database exists under the data root; the same while
//   the login dialog is open;
// - the same in an X window on Xvfb: SIGTERM, and a normal close by F5 (skipped, named,
//   without Xvfb or xdotool).
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <signal.h>

#include "core/base/atomic_file.h"
#include "tests/comm/drivers/modbus_test_peer.h"
#include "tests/simulator/simulator_fixture.h"
#include "tests/support/data_root.h"
#include "tests/support/gui/snapshots.h"
#include "tests/support/runtime_program.h"

namespace orva::sim_test {
namespace {

const QString PROGRAM = QStringLiteral(ORVA_HMI_SIMULATOR);

struct Outcome {
    int code = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    std::string out;
    std::string err;
};

// Runs the program to its end with the arguments and extra environment.
Outcome run(const QStringList& args, const std::vector<std::pair<QString, QString>>& env = {}) {
    test::Child child;
    child.start(PROGRAM, args, env);
    Outcome result;
    if (!child.process.waitForFinished(60000)) return result;
    result.code = child.process.exitCode();
    result.status = child.process.exitStatus();
    result.out = child.process.readAllStandardOutput().toStdString();
    result.err = child.process.readAllStandardError().toStdString();
    return result;
}

QByteArray digest(const std::string& path) {
    return QCryptographicHash::hash(QByteArray::fromStdString(read_file_bytes(path).value_or("")),
                                    QCryptographicHash::Sha256);
}

QStringList databases(const std::string& root) {
    QStringList found;
    QDirIterator it(QString::fromStdString(root), {QStringLiteral("*.sqlite3")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    return found;
}

class SimulatorCommandLine : public ::testing::Test {
protected:
    // The studio's snapshot of the example project for this test process.
    std::string snapshot(const Json& doc = example_document()) {
        const std::string folder = root.file("tmp/ORVA_HMI_Studio/simulation");
        make_dirs(folder);
        return write_document(folder + "/simulation_" + std::to_string(QCoreApplication::applicationPid()) + ".ruzi",
                              doc);
    }
    // Starts the program on the snapshot, waits for its window picture, stops it by SIGTERM
    // and checks the exit and the traces.
    void run_until_sigterm(const std::vector<std::pair<QString, QString>>& env, const QString& picture) {
        const std::string path = snapshot();
        const QByteArray before = digest(path);
        const QString grab = test::snapshot_path(picture);
        QFile::remove(grab);
        auto all = env;
        all.emplace_back(QStringLiteral("ORVA_TEST_SIMULATOR_GRAB"), grab);
        test::Child child;
        child.start(PROGRAM, {QString::fromStdString("--proj=" + path), QStringLiteral("--scr=Principal")}, all);
        ASSERT_TRUE(test::wait_until([&] { return QFileInfo(grab).size() > 0 || !child.running(); }, 60000));
        ASSERT_TRUE(child.running()) << child.process.readAllStandardError().toStdString();
        ::kill(static_cast<pid_t>(child.pid()), SIGTERM);
        ASSERT_TRUE(child.process.waitForFinished(30000));
        EXPECT_EQ(child.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.process.exitCode(), 0) << child.process.readAllStandardError().toStdString();
        EXPECT_EQ(digest(path), before);
        EXPECT_EQ(databases(root.path()).size(), 1) << databases(root.path()).join(", ").toStdString();
    }
    test::ScopedDataRoot root;
};

TEST_F(SimulatorCommandLine, UsageErrorsAndHelp) {
    const std::string project = snapshot();
    const QString p = QString::fromStdString(project);
    const struct {
        const char* what;
        QStringList args;
        int code;
        const char* text;  // on standard output for 0, standard error otherwise
    } cases[] = {
        {"no arguments", {}, 2, "--project"},
        {"unknown option", {"--bogus", "--project", p}, 2, "--bogus"},
        {"surplus argument", {"--project", p, "extra"}, 2, "extra"},
        {"missing value", {"--project"}, 2, "--project"},
        {"value that is an option", {"--project", "--online"}, 2, "--project"},
        {"window-system option", {"-platform", "offscreen", "--project", p}, 2, "-platform"},
        {"flag with a value", {"--project", p, "--online=1"}, 2, "--online"},
        {"-h", {"-h"}, 0, "Usar los drivers industriales reales del proyecto."},
        {"--help", {"--help"}, 0, "Usar los drivers industriales reales del proyecto."},
        {"help prefix", {"--he"}, 0, "--project PROJECT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, QProcess::NormalExit);
        EXPECT_EQ(r.code, c.code);
        const std::string& text = c.code == 0 ? r.out : r.err;
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_NE(text.find("usage: ORVA_HMI_Simulator"), std::string::npos) << text;
    }
    // Nothing was started: no database anywhere.
    EXPECT_TRUE(databases(root.path()).isEmpty());
}

TEST_F(SimulatorCommandLine, StartFailuresEndWithOne) {
    const std::string bad_json = root.file("malo.ruzi");
    write_file_direct(bad_json, "{ \"format\": ");
    Json other = example_document();
    other["format"] = "OTRA-COSA";
    const std::string wrong_header = write_document(root.file("otro.ruzi"), other);
    test::ModbusTestServer server;
    const std::string online = write_document(root.file("online.ruzi"), device_document(server.port()));
    const struct {
        const char* what;
        QStringList args;
        std::vector<std::pair<QString, QString>> env;
    } cases[] = {
        {"missing file", {"--project", QString::fromStdString(root.file("no_existe.ruzi"))}, {}},
        {"bad JSON", {"--project", QString::fromStdString(bad_json)}, {}},
        {"wrong header", {"--project", QString::fromStdString(wrong_header)}, {}},
        {"failure after communication started",
         {"--project", QString::fromStdString(online), "--online"},
         {{"ORVA_TEST_SIMULATOR_FAIL_AFTER", "11"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = run(c.args, c.env);
        EXPECT_EQ(r.status, QProcess::NormalExit);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("No se pudo iniciar la simulación"), std::string::npos) << r.err;
    }
    const std::string log = test::read_text(root.file("ORVA_HMI/logs/simulator.log"));
    EXPECT_NE(log.find("No se pudo iniciar la simulación"), std::string::npos);
}

TEST_F(SimulatorCommandLine, SigtermEndsWithZero) { run_until_sigterm({}, QStringLiteral("simulator/real_binary_offscreen")); }

TEST_F(SimulatorCommandLine, SigtermWhileTheLoginDialogIsOpen) {
    Json doc = example_document();
    doc["security"]["require_login"] = true;
    doc["security"]["allow_guest_view"] = false;
    const std::string path = snapshot(doc);
    const std::string log = root.file("ORVA_HMI/logs/simulator.log");
    test::Child child;
    child.start(PROGRAM, {"--project", QString::fromStdString(path)});
    ASSERT_TRUE(test::wait_until(
        [&] { return test::read_text(log).find("Diálogo de inicio de sesión abierto.") != std::string::npos ||
                     !child.running(); },
        60000));
    ASSERT_TRUE(child.running());
    ::kill(static_cast<pid_t>(child.pid()), SIGTERM);
    ASSERT_TRUE(child.process.waitForFinished(30000));
    EXPECT_EQ(child.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.process.exitCode(), 0);
    EXPECT_NE(test::read_text(log).find("Simulación terminada (0)."), std::string::npos);
}

// An X server of the test's own on a display it picks; ended by pid.
class Xvfb {
public:
    bool start() {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) return false;
        test::die_with_test(process);
        process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                               QStringLiteral("0"), QStringLiteral("1366x768x24"),
                                               QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                               // Without it the server resets when its last client
                                               // leaves, and the next client may find no display.
                                               QStringLiteral("-noreset")});
        if (!process.waitForStarted(10000)) return false;
        QByteArray line;
        test::wait_until([&] {
            line += process.readAllStandardOutput();
            return line.contains('\n') || process.state() == QProcess::NotRunning;
        }, 20000);
        display = QStringLiteral(":") + QString::fromLatin1(line.trimmed());
        return line.contains('\n');
    }
    ~Xvfb() {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(5000)) process.kill(), process.waitForFinished(5000);
    }
    QProcess process;
    QString display;
};

TEST_F(SimulatorCommandLine, XWindowSigtermAndNormalClose) {
    Xvfb x;
    if (!x.start()) GTEST_SKIP() << "Xvfb is not installed or did not start: no X window run";
    const std::vector<std::pair<QString, QString>> env = {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", x.display}};
    run_until_sigterm(env, QStringLiteral("simulator/real_binary_xcb"));
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed: no normal close by F5";
    // A normal close: F5 in the window.
    const std::string path = snapshot();
    test::Child child;
    child.start(PROGRAM, {"--project", QString::fromStdString(path), "--screen", ""}, env);
    QProcess tool;
    QProcessEnvironment tool_env = QProcessEnvironment::systemEnvironment();
    tool_env.insert(QStringLiteral("DISPLAY"), x.display);
    tool.setProcessEnvironment(tool_env);
    QString window_id;
    ASSERT_TRUE(test::wait_until([&] {
        tool.start(QStringLiteral("xdotool"), {"search", "--name", "ORVA HMI SIMULATOR OFFLINE"});
        tool.waitForFinished(10000);
        window_id = QString::fromLatin1(tool.readAllStandardOutput()).split('\n').value(0).trimmed();
        return !window_id.isEmpty() || !child.running();
    }, 60000));
    ASSERT_TRUE(child.running()) << "exit " << child.process.exitCode() << ": "
                                 << child.process.readAllStandardError().toStdString();
    tool.start(QStringLiteral("xdotool"), {"windowfocus", window_id, "key", "F5"});
    tool.waitForFinished(10000);
    ASSERT_TRUE(child.process.waitForFinished(30000));
    EXPECT_EQ(child.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.process.exitCode(), 0) << child.process.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace orva::sim_test
