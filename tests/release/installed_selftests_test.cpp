// Both release self-tests and the functional gate as a new user runs them: the installed
// programs of <build>/install, a data root of the test's own, the runtime in a private
// network namespace with only the loopback up (the S7 gate's beacon stays inside).
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include <filesystem>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "tests/support/data_root.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

// Runs the installed programs as separate processes and judges them only by exit code, standard
// output, standard error and report file. run_installed starts a program, by default through a
// shell inside its own user and network namespace, and collects the Result that the tests check.
// Faults are brought in from outside through environment variables, a port already in use or a
// changed copy of the installation. The temporary folder is still shared with the host, which lets
// the tests look for folders left behind.
const std::string INSTALL = ORVA_INSTALL_TREE;

// A code of -1 means that the program did not start, crashed or was killed, so it cannot be
// mistaken for one of the exit codes tested here.
struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// `program` of `folder` with `args` (in a private network when `isolated`, between the shell
// lines of `prelude` and `postlude` there), `env` added.
Result run_installed(const std::string& folder, const std::string& program, const QStringList& args,
                     const std::vector<std::pair<QString, QString>>& env = {}, bool isolated = true,
                     const QString& prelude = {}, const QString& postlude = {}) {
    QProcess process;
    // Starts from the caller's environment, so the additions override single variables and leave
    // the rest, such as PATH, in place.
    QProcessEnvironment vars = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : env) vars.insert(name, value);
    process.setProcessEnvironment(vars);
    // A neutral working folder, so the program cannot find its files merely because it was started
    // beside them.
    process.setWorkingDirectory(QDir::tempPath());
    const QString exe = QString::fromStdString(folder + "/" + program);
    if (isolated) {
        // A new network namespace starts with its loopback down. Exit code 9 tells a failure to
        // raise it from a result of the program.
        QString line = "ip link set lo up || exit 9; " + prelude + "\"" + exe + "\"";
        // Arguments are put between single quotes for the shell, so an argument must not contain
        // one itself.
        for (const QString& arg : args) line += " '" + arg + "'";
        // The exit code is saved before the postlude runs; otherwise a command such as kill would
        // replace the program's own result.
        line += "; code=$?; " + postlude + " exit $code";
        // -r maps the caller to root inside the new user namespace, which gives the right to
        // configure the network that -n creates.
        process.start("unshare", {"-rn", "sh", "-c", line});
    } else {
        process.start(exe, args);
    }
    Result result;
    if (!process.waitForStarted(30000)) return result;
    // Waits up to 180 seconds. A program still running after that is killed and reaped, so a hang
    // ends as code -1 and not as a stuck test.
    process.waitForFinished(180000);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

// Some systems and containers forbid unprivileged namespaces. Running `true` with the same flags
// finds out beforehand, and the fixture skips its tests there.
bool namespaces_available() { return QProcess::execute("unshare", {"-rn", "true"}) == 0; }

class InstalledSelftests : public ::testing::Test {
protected:
    void SetUp() override {
        if (!namespaces_available()) GTEST_SKIP() << "unshare -rn not available";
    }
    // Lists what the gate leaves in the temporary folder. It sees each folder of that name
    // pattern, so a gate running elsewhere at the same time would show up too.
    QStringList gate_folders() const {
        return QDir(QDir::tempPath()).entryList({"orva_runtime_gate_*"}, QDir::AllEntries | QDir::NoDotAndDotDot);
    }
    // Gives each test a data root of its own, so the programs do not touch the user's data.
    test::ScopedDataRoot root_;
};

TEST_F(InstalledSelftests, FunctionalGatePrintsOneLineOrNothing) {
    const Result pass = run_installed(INSTALL, "ORVA_HMI_Runtime", {"--qa-functional-installed"});
    ASSERT_EQ(pass.code, 0) << pass.err;
    // The first line break must also be the last character, which allows exactly one line.
    EXPECT_EQ(pass.out.find('\n'), pass.out.size() - 1) << pass.out;
    EXPECT_EQ(parse_json(pass.out)["excel_com"], "SKIPPED:ExcelAutomationUnavailable");
    // The variable makes the gate's HTTP check meet status 500. A failure must keep standard
    // output empty, so that a reader never takes it for a report.
    const Result fail = run_installed(INSTALL, "ORVA_HMI_Runtime", {"--qa-functional-installed"},
                                      {{"ORVA_TEST_GATE_HTTP_STATUS", "500"}});
    EXPECT_EQ(fail.code, 1) << fail.err;
    EXPECT_EQ(fail.out, "");
    EXPECT_NE(fail.err.find("FunctionalGateFailure: http:"), std::string::npos) << fail.err;
    // Neither the passing nor the failing run may leave its working folder behind.
    EXPECT_TRUE(gate_folders().isEmpty()) << gate_folders().join(",").toStdString();
}

// Each row disturbs one check. The exit code must be 2, the first error must begin with that
// check's name, and the other two checks must still appear in the report, so one failure does not
// stop the rest.
TEST_F(InstalledSelftests, RuntimeReleaseSelftestTable) {
    struct Row {
        std::string name;
        std::vector<std::pair<QString, QString>> env;
        int exit;
        std::string first_error;  // prefix, "" for none
        std::vector<std::string> checks;
    };
    // Compared as a list, so the order in the report matters as well as the names.
    const std::vector<std::string> all = {"package_integrity", "functional_installed", "s7_packaging"};
    const std::vector<Row> rows = {
        {"installed key", {}, 0, "", all},
        {"key cleared", {{"ORVA_PACKAGE_PUBLIC_KEY_B64", " "}}, 2, "package_integrity:", {"functional_installed", "s7_packaging"}},
        {"gate fails", {{"ORVA_TEST_GATE_HTTP_STATUS", "500"}}, 2, "functional_installed:FunctionalGateFailure:",
         {"package_integrity", "s7_packaging"}},
        {"hung worker", {{"ORVA_TEST_S7_WORKER", "/bin/sleep 30"}, {"ORVA_TEST_S7_TIMEOUT", "0.5"}}, 2,
         "s7_packaging:Error:exit=3 S7_INSTALLED_PACKAGING_FAIL_TIMEOUT seconds=0.5",
         {"package_integrity", "functional_installed"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Result result = run_installed(INSTALL, "ORVA_HMI_Runtime", {"--release-selftest"}, row.env);
        EXPECT_EQ(result.code, row.exit) << result.err;
        const Json report = parse_json(result.out);
        if (row.first_error.empty()) {
            EXPECT_EQ(report["errors"], Json::array());
        } else {
            // An assertion, because reading element 0 of an empty list below would not be valid.
            ASSERT_FALSE(report["errors"].empty());
            EXPECT_EQ(report["errors"][0].get<std::string>().rfind(row.first_error, 0), 0u) << report["errors"][0];
        }
        // A failed check has no key under "checks"; it appears only among the errors.
        std::vector<std::string> checks;
        for (const auto& item : report["checks"].items()) checks.push_back(item.key());
        EXPECT_EQ(checks, row.checks);
    }
    EXPECT_TRUE(gate_folders().isEmpty());
}

TEST_F(InstalledSelftests, PortOfTheS7ProbeHeldFailsOnlyThatCheck) {
    // A listener on 127.0.0.1:11112 inside the namespace, ready before the runtime starts.
    const QString ready = QString::fromStdString(root_.file("ready"));
    const QString prelude =
        "python3 -c 'import socket,sys,time\n"
        "s=socket.socket(); s.bind((\"127.0.0.1\", 11112)); s.listen()\n"
        "open(sys.argv[1], \"w\").close(); time.sleep(300)' " + ready + " & holder=$!; "
        "while [ ! -e " + ready + " ]; do sleep 0.05; done; ";
    // The postlude ends the listener, which would otherwise sleep on for up to 300 seconds.
    const Result result = run_installed(INSTALL, "ORVA_HMI_Runtime", {"--release-selftest"}, {}, true,
                                        prelude, "kill $holder;");
    EXPECT_EQ(result.code, 2) << result.err;
    const Json report = parse_json(result.out);
    ASSERT_EQ(report["errors"].size(), 1u) << report["errors"].dump();
    EXPECT_EQ(report["errors"][0].get<std::string>().rfind("s7_packaging:", 0), 0u) << report["errors"][0];
    EXPECT_TRUE(report["checks"].contains("package_integrity"));
    EXPECT_TRUE(report["checks"].contains("functional_installed"));
    EXPECT_FALSE(report["checks"].contains("s7_packaging"));
}

TEST_F(InstalledSelftests, RuntimeReportGoesToItsFileOrOutputLastEndsWithFour) {
    const std::string path = root_.file("out/runtime.json");
    const Result written = run_installed(INSTALL, "ORVA_HMI_Runtime", {"--release-selftest", "--output", QString::fromStdString(path)});
    EXPECT_EQ(written.code, 0) << written.err;
    // With --output the report goes to the file alone.
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(parse_json(read_file_checked(path))["result"], "PASS");
    // --output without a path after it is a usage error with its own code, 4, and no report is
    // printed.
    const Result last = run_installed(INSTALL, "ORVA_HMI_Runtime", {"--release-selftest", "--output"});
    EXPECT_EQ(last.code, 4);
    EXPECT_EQ(last.out, "");
    // Nothing can be created below /proc, not even by the mapped root user, so the write has to
    // fail.
    const Result unwritable = run_installed(INSTALL, "ORVA_HMI_Runtime", {"--release-selftest", "--output", "/proc/x/r.json"});
    EXPECT_EQ(unwritable.code, 1);
    EXPECT_FALSE(unwritable.err.empty());
}

TEST_F(InstalledSelftests, StudioSelftestPassesAndNamesAChangedAsset) {
    const std::string report = root_.file("studio.json");
    // Run without a namespace, with Qt's offscreen platform so that no display is needed.
    const Result pass = run_installed(INSTALL, "ORVA_HMI_Zazovazir", {"--release-selftest", "--output", QString::fromStdString(report)},
                                      {{"QT_QPA_PLATFORM", "offscreen"}}, false);
    ASSERT_EQ(pass.code, 0) << pass.err;
    const Json good = parse_json(read_file_checked(report));
    EXPECT_EQ(good["imports"].size(), 46u);
    EXPECT_EQ(good["errors"], Json::array());
    EXPECT_EQ(good["resources"]["splash"]["status"], "PASS");

    // A copy of the installation with one changed byte in an asset.
    test::TempDir copy;
    // The installed tree is shared by the other tests, so the change is made in a private copy.
    std::filesystem::copy(INSTALL, copy.path(), std::filesystem::copy_options::recursive);
    const std::string asset = copy.file("assets/licenses/INDUSTRIAL_LIBRARY_PRO_ATTRIBUTION.md");
    std::string bytes = read_file_checked(asset);
    // Swaps the first byte for a different one whatever it was: 'x' becomes 'y', anything else
    // becomes 'x'. The size stays the same, so only a check of the content can notice.
    bytes[0] = bytes[0] == 'x' ? 'y' : 'x';
    write_file_direct(asset, bytes);
    // Writes to the same report path, so the file read next must have been replaced by this run.
    const Result changed = run_installed(copy.path(), "ORVA_HMI_Zazovazir", {"--release-selftest", "--output", QString::fromStdString(report)},
                                         {{"QT_QPA_PLATFORM", "offscreen"}}, false);
    EXPECT_EQ(changed.code, 2) << changed.err;
    const Json bad = parse_json(read_file_checked(report));
    EXPECT_EQ(bad["errors"], Json::array({"resource_manifest:mismatch"}));
    EXPECT_EQ(bad["resource_manifest"]["changed"], Json::array({"assets/licenses/INDUSTRIAL_LIBRARY_PRO_ATTRIBUTION.md"}));
    // The copy is the application folder of the program that ran.
    EXPECT_EQ(bad["executable"].get<std::string>().rfind(std::filesystem::canonical(copy.path()).string(), 0), 0u);
}

}  // namespace
}  // namespace orva
