// The studio executable's command line: reserved switches, a project as first argument, the
// deferred start flow; each case runs the real program in the test's own data root.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>

#include "core/base/atomic_file.h"
#include "core/base/json.h"

#include "tests/designer/studio/window/studio_window_env.h"

namespace orva::test {
namespace {

// Runs the studio executable once per case and judges it from outside, by its exit code, the
// title, flow and size fields it prints, and the report file it leaves. The fixture's run starts
// the program, waits for it and returns a ProgramRun, whose code is -1 when the process did not
// exit normally. One test walks a table of command lines, the other gives the program screens of
// different sizes.
struct ProgramRun {
    int code = -1;
    QString out;
    QString err;
};

class StudioStartFlow : public StudioWindowTest {
protected:
    ProgramRun run(const QStringList& args, const QString& platform = QStringLiteral("offscreen")) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", platform);
        environment.insert("ORVA_TEST_STUDIO_QUIT", "1");
        process.setProcessEnvironment(environment);
        // Relative arguments resolve here, so the "r.json" of the table below lands in the test's
        // own folder, where the test reads it back.
        process.setWorkingDirectory(QString::fromStdString(app_root_.path()));
        process.start(QStringLiteral(ORVA_STUDIO_BIN), args);
        // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT;
        // after a timeout the code goes on to the kill below.
        EXPECT_TRUE(process.waitForFinished(120000));
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            // The exit status and the output are read only once the killed process has ended.
            process.waitForFinished();
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }
};

TEST_F(StudioStartFlow, ArgumentCasesGiveTheirExitCodeAndProject) {
    const QString project = example_copy();
    // The same project under an upper-case suffix, which must open just like the lower-case name.
    const QString upper = QString::fromStdString(app_root_.file("PLANTA.RUZI"));
    ASSERT_TRUE(QFile::copy(project, upper));
    const QString example_title = QString::fromUtf8("title=ORVA HMI ZAZOVAZIR — Ejemplo ORVA — Principal");
    const QString blank_title = QString::fromUtf8("title=ORVA HMI ZAZOVAZIR — Proyecto HMI — Principal");
    struct Case {
        QStringList args;
        int code;
        QString out;  // expected in standard output (empty: nothing)
        bool no_window;
    };
    // A project counts only as the first argument: after "--output" the same path gives the blank
    // project and flow=1. "x.ruzi" is never created here, so it also ends in the blank project.
    const std::vector<Case> cases = {
        {{"--release-selftest", "--output"}, 4, {}, true},
        {{"--release-gui-smoke", "--output"}, 4, {}, true},
        {{"--release-selftest", "--output", "r.json"}, 2, {}, true},
        {{"--release-selftest"}, 2, {}, true},
        {{"--output", "f"}, 0, blank_title + " flow=1", false},
        {{project}, 0, example_title + " flow=0", false},
        {{upper}, 0, example_title + " flow=0", false},
        {{"x.ruzi"}, 0, blank_title + " flow=1", false},
        {{"--output", project}, 0, blank_title + " flow=1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProgramRun result = run(c.args);
        EXPECT_EQ(result.code, c.code) << result.err.toStdString();
        if (c.no_window) {
            EXPECT_FALSE(result.out.contains("started"));
            if (c.code == 2) {
                // The release self-test runs: the build tree ships no manifest and no key.
                EXPECT_FALSE(result.err.contains("not available")) << result.err.toStdString();
            }
        } else {
            EXPECT_TRUE(result.out.contains(c.out)) << result.out.toStdString();
        }
    }
    // Left by the third row, the self-test that was given an output name.
    const Json report = parse_json(read_file_checked(app_root_.file("r.json")));
    EXPECT_EQ(report["result"], "FAIL");
    const Json errors = report["errors"];
    EXPECT_NE(std::find(errors.begin(), errors.end(), Json("resource_manifest:missing")), errors.end()) << errors.dump();
}

TEST_F(StudioStartFlow, TheWindowFitsASmallerScreen) {
    const QString project = example_copy();
    struct Row {
        int width, height;
        QString size;
    };
    // The window wants 1780x1000: on 1366x768 it shrinks to the screen, on 1920x1080 it keeps its
    // own size.
    for (const Row& row : {Row{1366, 768, "size=1366x768"}, Row{1920, 1080, "size=1780x1000"}}) {
        SCOPED_TRACE(row.size.toStdString());
        const QString config = QString::fromStdString(app_root_.file("screen.json"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("{\"screens\":[{\"name\":\"s1\",\"x\":0,\"y\":0,\"width\":%1,\"height\":%2}]}")
                       .arg(row.width)
                       .arg(row.height)
                       .toUtf8());
        // Closed before the start, so that the child finds the whole text on disk.
        file.close();
        const ProgramRun result = run({project}, "offscreen:configfile=" + config);
        EXPECT_EQ(result.code, 0) << result.err.toStdString();
        EXPECT_TRUE(result.out.contains(row.size)) << result.out.toStdString();
    }
}

}  // namespace
}  // namespace orva::test
