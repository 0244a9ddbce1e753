// The runtime GUI smoke test. Proves:
// - in process (seams): a real RuntimeWindow passes and is drawn to a review picture; a
//   factory that throws gives FAIL, 2, checks up to "qapplication", "Kind: message" and at
//   most 16 trace lines; a window that never becomes visible gives "visible" FAIL and
//   "runtime_window:not_visible"; a missing platform plug-in is found before Qt would abort;
// - the real program (own data root): argv x environment -> exit code, report file, key
//   order (no platform nor DISPLAY, a folder to make, "--output" last, an unwritable path,
//   the default path, the smoke test winning over "--release-selftest"); a restart request
//   filed by another process is still there afterwards and no heartbeat was written.
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/errors.h"
#include "core/base/json.h"
#include "runtime/model/data_folders.h"
#include "runtime/selftest/runtime_gui_smoke.h"
#include "runtime/store/installed_program_store.h"
#include "runtime/window/runtime_window.h"
#include "tests/support/data_root.h"
#include "tests/support/gui/snapshots.h"
#include "tests/support/runtime_program.h"
#include "tests/support/scoped_env.h"

namespace orva {
namespace {

using test::json_file;

// Runs the GUI smoke test in this process and as a separate program, then reads back the JSON
// report it wrote. The in-process tests pass a window factory through the fixture's run(), which
// checks the return code and loads the report. The program tests start ORVA_HMI_RUNTIME through
// run_program with chosen arguments and environment, then look at the exit code and the files left
// behind. Keys are collected in report order, so comparing them with PASS_KEYS or FAIL_KEYS checks
// their sequence as well as their presence.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// These are the keys of a report without an exception, whatever its outcome: the hidden window
// ends with code 2 and still has just these.
const std::vector<std::string> PASS_KEYS = {"product", "version", "timestamp_utc", "checks", "errors", "result"};
// An exception adds two keys ahead of the result, which stays last.
const std::vector<std::string> FAIL_KEYS = {"product", "version", "timestamp_utc", "checks", "errors",
                                            "exception", "traceback", "result"};

// Builds the window with the same arguments as PicturedWindow but draws no picture.
std::unique_ptr<QWidget> runtime_window() {
    return std::make_unique<RuntimeWindow>(std::nullopt, Json::object(), true, std::string("embedded"));
}

// A runtime window that draws its review picture once it is shown.
class PicturedWindow : public RuntimeWindow {
public:
    PicturedWindow() : RuntimeWindow(std::nullopt, Json::object(), true, std::string("embedded")) {}
    void setVisible(bool visible) override {
        // The base class goes first, so the window is already shown when the picture is taken; a
        // call that hides it takes none.
        RuntimeWindow::setVisible(visible);
        if (visible) test::save_snapshot(this, QStringLiteral("selftest/runtime_gui_smoke_window"));
    }
};

// A window that never becomes visible.
class StubbornWindow : public QWidget {
public:
    // QWidget::show() works through this virtual method, so with an empty body the widget stays
    // hidden and isVisible() remains false.
    void setVisible(bool) override {}
};

class RuntimeGuiSmoke : public ::testing::Test {
protected:
    std::string report_path() const { return root_.file("out/smoke.json"); }
    // Each call writes to the same path, so a second run in one test replaces the first report. A
    // wrong code is only recorded, and the report is still read for the checks that follow.
    Json run(const RuntimeSmokeWindowFactory& factory, int expected_code) {
        EXPECT_EQ(run_runtime_gui_smoke(report_path(), factory), expected_code);
        return json_file(report_path());
    }
    test::ScopedDataRoot root_;
};

TEST_F(RuntimeGuiSmoke, RealWindowPassesAndIsPictured) {
    const Json report = run([] { return std::make_unique<PicturedWindow>(); }, 0);
    EXPECT_EQ(keys_of(report), PASS_KEYS) << report.dump();
    // The whole object is compared, so an additional check in the report would fail here too.
    EXPECT_EQ(report["checks"], (Json{{"qapplication", "PASS"}, {"runtime_window", "PASS"}, {"visible", "PASS"}}));
    EXPECT_EQ(report["product"], "ORVA HMI Runtime Windows");
    EXPECT_EQ(report["result"], "PASS");
    // The default window too, and no heartbeat was written by either.
    EXPECT_EQ(run(runtime_window, 0)["result"], "PASS");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(runtime_heartbeat_file())));
}

TEST_F(RuntimeGuiSmoke, FactoryThatThrowsFailsWithKindAndShortTrace) {
    // The return type is spelled out because a body that only throws would be deduced as void and
    // not fit the factory.
    const Json report = run([]() -> std::unique_ptr<QWidget> { throw ValueError("ventana rota"); }, 2);
    EXPECT_EQ(keys_of(report), FAIL_KEYS) << report.dump();
    // The factory throws after the application exists, so the window and visibility checks never
    // get an entry.
    EXPECT_EQ(report["checks"], (Json{{"qapplication", "PASS"}}));
    EXPECT_EQ(report["errors"], Json::array({"runtime_gui_smoke:exception"}));
    EXPECT_EQ(report["exception"], "ValueError: ventana rota");
    const std::string trace = report["traceback"];
    EXPECT_FALSE(trace.empty());
    // Line breaks plus one gives the number of lines, so 15 breaks are the most allowed.
    EXPECT_LE(std::count(trace.begin(), trace.end(), '\n') + 1, 16);
    EXPECT_EQ(report["result"], "FAIL");
}

TEST_F(RuntimeGuiSmoke, WindowThatStaysHiddenFailsVisible) {
    const Json report = run([] { return std::make_unique<StubbornWindow>(); }, 2);
    EXPECT_EQ(keys_of(report), PASS_KEYS) << report.dump();
    EXPECT_EQ(report["checks"]["visible"], "FAIL");
    // A hidden window is an ordinary failed check with its own error, not an exception.
    EXPECT_EQ(report["errors"], Json::array({"runtime_window:not_visible"}));
}

TEST_F(RuntimeGuiSmoke, PlatformProblemsAreSeenBeforeQtAborts) {
    test::ScopedEnv env;
    env.set("QT_QPA_PLATFORM", "offscreen");
    EXPECT_EQ(qt_platform_problem(), "");
    env.set("QT_QPA_PLATFORM", "nosuchplatform");
    // The message must name the plug-in file that was looked for, which is built from the
    // platform's name.
    EXPECT_NE(qt_platform_problem().find("libqnosuchplatform.so"), std::string::npos);
    env.set("QT_QPA_PLATFORM", "xcb");
    // The plug-in name alone is not enough for xcb: with DISPLAY removed, the problem reported
    // must be the absent display.
    env.set("DISPLAY", std::nullopt);
    EXPECT_NE(qt_platform_problem().find("DISPLAY"), std::string::npos);
}

// ---- the real program ------------------------------------------------------------------------

struct ProgramRun {
    // Stays -1 unless the program ended normally, a value no row of the table expects.
    int code = -1;
    std::string err;
};

ProgramRun run_program(const QStringList& args, const std::vector<std::pair<QString, QString>>& env,
                       const std::vector<QString>& unset) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Names are removed before the new values go in, so a name in both lists ends up set.
    for (const QString& name : unset) environment.remove(name);
    for (const auto& [name, value] : env) environment.insert(name, value);
    process.setProcessEnvironment(environment);
    test::die_with_test(process);
    process.start(QStringLiteral(ORVA_HMI_RUNTIME), args);
    // An ASSERT cannot be used in a function that returns a value, and the clean-up below has to
    // run after a time-out anyway.
    EXPECT_TRUE(process.waitForFinished(60000));
    // Reached when the 60 seconds ran out; the program is killed and given up to 5 seconds to end,
    // so it does not run on into the next row.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    ProgramRun run;
    // An exit code means something only after a normal exit, so a crash or a kill is turned into
    // -1.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.err = process.readAllStandardError().toStdString();
    return run;
}

TEST_F(RuntimeGuiSmoke, ProgramTable) {
    // The test does not make these nested folders, so a report found there proves that the program
    // did.
    const QString out = QString::fromStdString(root_.file("o/new/dir/s.json"));
    const QString tmp_default = QString::fromStdString(root_.file("tmp/orva_runtime_gui_smoke.json"));
    struct Case {
        const char* name;
        QStringList args;
        std::vector<QString> unset;
        std::vector<std::pair<QString, QString>> env;
        int code;
        QString file;  // the report expected there; empty: none anywhere
    };
    // A good run exits with 0, a path that cannot be written with 3 and "--output" without a value
    // with 4. The first row removes the platform and both display variables, so the program has to
    // manage with none of them.
    const std::vector<Case> cases = {
        {"no platform nor display, folder made", {"--release-gui-smoke", "--output", out},
         {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}, {}, 0, out},
        {"default path in TMPDIR", {"--release-gui-smoke"}, {"QT_QPA_PLATFORM"}, {}, 0, tmp_default},
        {"smoke wins over the self-test", {"--release-selftest", "--release-gui-smoke", "--output", out},
         {}, {{"QT_QPA_PLATFORM", "offscreen"}}, 0, out},
        {"--output last", {"--release-gui-smoke", "--output"}, {"QT_QPA_PLATFORM"}, {}, 4, {}},
        {"unwritable path", {"--release-gui-smoke", "--output", "/proc/x/s.json"}, {"QT_QPA_PLATFORM"}, {}, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both places are emptied before each row; a report from an earlier row could otherwise
        // satisfy this one or break the check that none was written.
        QFile::remove(out);
        QFile::remove(tmp_default);
        const ProgramRun run = run_program(c.args, c.env, c.unset);
        EXPECT_EQ(run.code, c.code) << run.err;
        if (c.file.isEmpty()) {
            // With no usable output path the program must not fall back to the default place
            // either.
            EXPECT_FALSE(QFileInfo::exists(out));
            EXPECT_FALSE(QFileInfo::exists(tmp_default));
            continue;
        }
        const Json report = json_file(c.file.toStdString());
        // Stops here if the report is absent or malformed, since the lines below look up its
        // members.
        ASSERT_TRUE(report.is_object()) << c.file.toStdString();
        EXPECT_EQ(keys_of(report), PASS_KEYS) << report.dump();
        EXPECT_EQ(keys_of(report["checks"]), (std::vector<std::string>{"qapplication", "runtime_window", "visible"}));
        // The whole text must match: six digits of fraction and an explicit +00:00, as in
        // 2030-01-02T03:04:05.000006+00:00.
        EXPECT_TRUE(std::regex_match(report["timestamp_utc"].get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00)")));
    }
}

TEST_F(RuntimeGuiSmoke, ProgramLeavesAForeignRestartRequest) {
    // Filed by the test process, so the request does not belong to the program started below.
    request_runtime_restart("PROJECT_UPDATE");
    const std::string request = restart_request_path();
    const auto before = read_file_bytes(request);
    // Without this check two missing files would compare as equal below and the test would prove
    // nothing.
    ASSERT_TRUE(before);
    const ProgramRun run = run_program({"--release-gui-smoke", "--output", QString::fromStdString(report_path())},
                                       {{"QT_QPA_PLATFORM", "offscreen"}}, {});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(read_file_bytes(request), before);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(runtime_heartbeat_file())));
    // No process of the program may still be running on this data root once it has reported.
    EXPECT_TRUE(test::program_pids_on_root(ORVA_HMI_RUNTIME, root_.path()).empty());
}

}  // namespace
}  // namespace orva
