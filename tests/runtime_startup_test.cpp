// Runtime start-up. Proves:
// - the argument normaliser, the parser and the start script's dispatch (tables);
// - the test for another live runtime: age limit inclusive, own pid, pid 0, future mtime,
//   not JSON, a dead pid (table, injected clock);
// - with the real program (offscreen, own data root, every process ended by the test):
//   BB1 "--package" while another runtime is alive installs, files the restart request and
//   ends 0 without a window; BB2 a corrupt package is refused, logged, nothing filed and the
//   store untouched; BB3 help, a missing value, the self-test switches and "--output";
//   the example project shows "Principal" with embedded communication in the heartbeat;
//   the project choice (deployment wins; an empty record opens the install dialog);
//   an error out of a slot writes the crash file and the loop goes on; a fatal signal
//   writes the prepared crash record; a start-up error reaches stderr and the log, SIGTERM
//   ends an open error box in order, no display gives one line and exit code 1.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/json.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"
#include "runtime/store/installed_program_store.h"
#include "runtime/window/runtime_heartbeat.h"
#include "runtime_startup.h"
#include "stage7/runtime_package.h"
#include "tests/support/data_root.h"
#include "tests/support/runtime_program.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace orva::startup_tests {
namespace {

using Args = std::vector<std::string>;

// ---- the real program ------------------------------------------------------------------------

using test::Child;
using test::json_file;
using test::read_text;
using test::wait_until;

std::string example_path() { return std::string(ORVA_SOURCE_ROOT) + "/examples/example.ruzi"; }

// The tests share this fixture for the table checks of the start-up functions and for runs of the
// real program. The data root is a member, so each test gets a new one: heartbeat, store, request
// and log of one test cannot be mistaken for those of another.
class RuntimeStartup : public ::testing::Test {
protected:
    // A missing program fails at once here, instead of as a wait that runs out in each test.
    void SetUp() override { ASSERT_TRUE(QFileInfo::exists(QStringLiteral(ORVA_HMI_RUNTIME))); }

    void start_runtime(Child& child, const QStringList& args, std::vector<std::pair<QString, QString>> env = {}) {
        child.start(QStringLiteral(ORVA_HMI_RUNTIME), args, env);
    }
    std::string runtime_log() const { return read_text(logs_dir() + "/runtime.log"); }
    // Built from the example document, so the package is valid and its install is expected to
    // succeed; the corrupt case writes its own file instead.
    std::string good_package(const std::string& name = "good.orvarun") {
        const std::string path = root_.file(name);
        build_runtime_package(json_file(example_path()), path);
        return path;
    }
    // A helper that rewrites the runtime heartbeat with its own pid every second.
    void start_foreign_runtime(Child& helper) {
        // The path is resolved in the test and handed to the script, so helper and runtime use the
        // same file.
        const std::string beat = runtime_heartbeat_file();
        // After the script, bash takes "beat" as $0 and the path as $1. $$ is the pid of the bash
        // process itself, which stays alive in the loop, so the heartbeat names a live foreign
        // process. Writing to a ".tmp" file and moving it over the old one means a reader never
        // meets half a document. The pause of one second keeps the age well under the limit of 5
        // s.
        helper.start(QStringLiteral("bash"),
                     {QStringLiteral("-c"), QStringLiteral("while true; do printf '{\"pid\": %d}' $$ > \"$1.tmp\" && "
                                                           "mv \"$1.tmp\" \"$1\"; sleep 1; done"),
                      QStringLiteral("beat"), QString::fromStdString(beat)});
        // Waits with the same test the runtime's start-up is checked for, so a runtime started
        // after this finds a heartbeat that already counts as alive. The test's own pid is passed
        // as the one to leave out; the helper's differs from it.
        ASSERT_TRUE(wait_until([&] { return runtime_heartbeat_is_recent_at(beat, 5.0, ::getpid()); }, 10000));
    }

    test::ScopedDataRoot root_;
};

// ---- tables ------------------------------------------------------------------------------------

TEST_F(RuntimeStartup, NormalizeArgvTable) {
    struct Case {
        const char* name;
        Args in;
        Args out;
    };
    // The rule behind the rows: the first argument after the program that has no leading dash and
    // ends in ".orvarun", in upper or lower case, goes to position 1 with "--package" put before
    // it; the others keep their order. So prog --windowed a.orvarun b.orvarun becomes prog
    // --package a.orvarun --windowed b.orvarun. A "--package" already present, even after the
    // plain name, turns the rule off.
    const std::vector<Case> cases = {
        {"plain package moves to the front", {"prog", "C:\\x\\Plant.ORVARUN", "--windowed"},
         {"prog", "--package", "C:\\x\\Plant.ORVARUN", "--windowed"}},
        {"only the first plain package moves", {"prog", "--windowed", "a.orvarun", "b.orvarun"},
         {"prog", "--package", "a.orvarun", "--windowed", "b.orvarun"}},
        {"--package anywhere: unchanged", {"prog", "a.orvarun", "--package", "b.orvarun"},
         {"prog", "a.orvarun", "--package", "b.orvarun"}},
        {"a dash argument is never a package", {"prog", "-x.orvarun"}, {"prog", "-x.orvarun"}},
        {"other extensions stay", {"prog", "plant.ruzi", "--embedded"}, {"prog", "plant.ruzi", "--embedded"}},
        {"empty list", {}, {}},
        {"program only", {"prog"}, {"prog"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalize_runtime_argv(c.in), c.out);
    }
}

TEST_F(RuntimeStartup, ParserTable) {
    struct Case {
        const char* name;
        Args in;
        // Empty means start-up goes on with the options; 0 is help, 2 a usage error.
        std::optional<int> exit_code;
        std::function<void(const RuntimeOptions&)> check;
    };
    // Points easy to break: "--opt=value" is cut at the first "=", so a=b.ruzi stays whole, and
    // "--package=" is a valid empty value while a bare "--package" at the end is an error. After
    // an option that needs a value, "-5" is taken as the value but "--windowed" is not.
    const std::vector<Case> cases = {
        {"every option", {"--package", "p.orvarun", "--project", "x.ruzi", "--deployment", "d.json", "--windowed",
                          "--embedded", "--service", "--update-project", "--rollback-project"},
         std::nullopt,
         [](const RuntimeOptions& o) {
             EXPECT_EQ(o.package, "p.orvarun");
             EXPECT_EQ(o.project, "x.ruzi");
             EXPECT_EQ(o.deployment, "d.json");
             EXPECT_TRUE(o.windowed && o.embedded && o.service && o.update_project && o.rollback_project);
             EXPECT_TRUE(o.unknown.empty());
         }},
        {"--opt=value", {"--project=a=b.ruzi", "--package="}, std::nullopt,
         [](const RuntimeOptions& o) {
             EXPECT_EQ(o.project, "a=b.ruzi");
             EXPECT_EQ(o.package, "");
         }},
        {"unknown arguments kept in order with their values",
         {"-platform", "offscreen", "--windowed", "--style=fusion", "-reverse"}, std::nullopt,
         [](const RuntimeOptions& o) {
             // "offscreen" has no dash, yet it must stay right behind "-platform": the pair is
             // meant for the window system and is passed on as it stands.
             EXPECT_EQ(o.unknown, (Args{"-platform", "offscreen", "--style=fusion", "-reverse"}));
             EXPECT_TRUE(o.windowed);
         }},
        {"a negative number is a value", {"--project", "-5"}, std::nullopt,
         [](const RuntimeOptions& o) { EXPECT_EQ(o.project, "-5"); }},
        {"help", {"--windowed", "--help"}, 0, nullptr},
        {"short help", {"-h"}, 0, nullptr},
        {"missing value at the end", {"--package"}, 2, nullptr},
        {"missing value before an option", {"--deployment", "--windowed"}, 2, nullptr},
        {"a flag with a value", {"--windowed=yes"}, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParseResult r = parse_runtime_options(c.in);
        EXPECT_EQ(r.exit_code, c.exit_code);
        // An empty optional compares unequal to 0, so rows that go on with start-up do not enter
        // this branch. Help is expected in out, the usage text of an error in err.
        if (c.exit_code == 0) {
            EXPECT_NE(r.out.find("usage:"), std::string::npos);
        }
        if (c.exit_code == 2) {
            EXPECT_NE(r.err.find("usage:"), std::string::npos);
        }
        // Rows with an exit code have no check, and calling an empty std::function would throw.
        if (c.check) c.check(r.options);
    }
}

TEST_F(RuntimeStartup, RelaunchArgumentsTable) {
    // The relaunch starts in the program's folder: a relative deployment path is made absolute.
    const std::string cwd = QDir::currentPath().toStdString();
    struct Case {
        const char* name;
        Args in;
        Args out;
    };
    // The output order is fixed and does not follow the input: deployment first, then the modes,
    // then the unknown arguments among themselves in their old order. In the third row "-platform
    // offscreen" comes first and ends last. Package, update and rollback are single requests; a
    // relaunch that kept them would ask for the same work again.
    const std::vector<Case> cases = {
        {"nothing to keep", {}, {}},
        {"package, project, update and rollback are dropped",
         {"--package", "a.orvarun", "--project", "p.ruzi", "--update-project", "--rollback-project"}, {}},
        {"deployment, modes and window-system options kept in order",
         {"-platform", "offscreen", "--service", "--deployment", "/srv/d.json", "--windowed", "--package", "a.orvarun"},
         {"--deployment", "/srv/d.json", "--windowed", "--service", "-platform", "offscreen"}},
        {"relative deployment", {"--deployment=conf/d.json", "--embedded"},
         {"--deployment", cwd + "/conf/d.json", "--embedded"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParseResult parsed = parse_runtime_options(c.in);
        // The options mean something only if parsing did not stop, so a bad row ends the test
        // here.
        ASSERT_FALSE(parsed.exit_code);
        EXPECT_EQ(relaunch_arguments(parsed.options), c.out);
    }
}

TEST_F(RuntimeStartup, DispatchTable) {
    struct Case {
        const char* name;
        Args in;
        // Empty stands for the normal start, without a self-test.
        std::string chosen;
        bool output_missing;
        std::optional<std::string> output;
    };
    // Precedence is by switch and not by position: the smoke wins although the selftest comes
    // first. "--output" takes whatever follows it, even "--x", unlike the option parser, which
    // refuses an option as a value. An "--output" at the very end counts as missing for the
    // selftest, but not for the packaging worker.
    const std::vector<Case> cases = {
        {"none", {"--windowed"}, "", false, std::nullopt},
        {"smoke beats selftest", {"--release-selftest", "--release-gui-smoke"}, "--release-gui-smoke", false,
         std::nullopt},
        {"selftest with --output last", {"--release-selftest", "--output"}, "--release-selftest", true, std::nullopt},
        {"report path follows --output", {"--output", "--x", "--release-gui-smoke"}, "--release-gui-smoke", false,
         "--x"},
        {"packaging worker beats packaging gate", {"--qa-s7-packaging", "--qa-s7-packaging-worker", "--output"},
         "--qa-s7-packaging-worker", false, std::nullopt},
        {"functional gate", {"a", "--qa-functional-installed"}, "--qa-functional-installed", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StartChoice choice = choose_start_path(c.in);
        EXPECT_EQ(choice.self_test, c.chosen);
        EXPECT_EQ(choice.output_missing, c.output_missing);
        EXPECT_EQ(choice.output, c.output);
    }
}

// utimes wants whole seconds and microseconds apart: 5.1 s before the base is 1799999994 s and
// 900000 us. The fatal check returns from this helper alone; the caller goes on, with the test
// marked as failed.
void set_mtime(const std::string& path, std::chrono::system_clock::time_point at) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(us / 1000000);
    times[0].tv_usec = times[1].tv_usec = static_cast<suseconds_t>(us % 1000000);
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST_F(RuntimeStartup, AliveTestTable) {
    test::TempDir dir;
    const std::string path = dir.file("runtime_heartbeat.json");
    const long long own = ::getpid();
    const long long parent = ::getppid();  // alive for the test's whole run
    // A process that has ended and has been waited for leaves a pid that no longer runs, without
    // guessing a number.
    QProcess finished;
    finished.start(QStringLiteral("true"), {});
    ASSERT_TRUE(finished.waitForStarted(10000));
    // Read before waitForFinished, because QProcess reports 0 once the process has ended, and the
    // row would then repeat the "pid 0" case.
    const long long gone = finished.processId();
    ASSERT_TRUE(finished.waitForFinished(10000));

    // A fixed time in whole seconds makes the ages exact. With the real clock some time would pass
    // between setting the file time and the check, and the row at exactly 5.0 s would fall over
    // the limit.
    const auto base = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    struct Case {
        const char* name;
        std::string content;
        double age_s;
        bool alive;
    };
    // Apart from "5.1 s old", the rows expected to be false have an age within the limit or in the
    // future, so what fails them is the pid, the content or the sign of the age. An age of -2.0
    // puts the file time 2 s after the clock. The pid as text is the right number and still does
    // not count: no conversion is made.
    const std::vector<Case> cases = {
        {"5.0 s old, live foreign pid", "{\"pid\": " + std::to_string(parent) + "}", 5.0, true},
        {"fresh", "{\"pid\": " + std::to_string(parent) + ", \"component\": \"runtime\"}", 0.0, true},
        {"5.1 s old", "{\"pid\": " + std::to_string(parent) + "}", 5.1, false},
        {"own pid", "{\"pid\": " + std::to_string(own) + "}", 1.0, false},
        {"pid 0", "{\"pid\": 0}", 1.0, false},
        {"pid as text", "{\"pid\": \"" + std::to_string(parent) + "\"}", 1.0, false},
        {"modified in the future", "{\"pid\": " + std::to_string(parent) + "}", -2.0, false},
        {"not JSON", "pid=" + std::to_string(parent), 1.0, false},
        {"dead pid", "{\"pid\": " + std::to_string(gone) + "}", 1.0, false},
    };
    // The clock stands still at base for the whole table, so the age of the file is just what the
    // row says.
    auto manual = std::make_shared<ManualClock>(base);
    ScopedClock scoped(manual);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file_direct(path, c.content);
        // Comes after the write, which itself sets the file time to the real now.
        set_mtime(path, base - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   std::chrono::duration<double>(c.age_s)));
        EXPECT_EQ(runtime_heartbeat_is_recent_at(path, 5.0, own), c.alive);
    }
    ::unlink(path.c_str());
    EXPECT_FALSE(runtime_heartbeat_is_recent_at(path, 5.0, own)) << "missing file";
}

// The order matters: the foreign heartbeat must be alive before the runtime starts, since that is
// what makes it hand the package over instead of opening a window.
TEST_F(RuntimeStartup, BB1PackageWhileAnotherRuntimeIsAlive) {
    const std::string package = good_package();
    Child helper;
    start_foreign_runtime(helper);
    Child runtime;
    start_runtime(runtime, {QStringLiteral("--package"), QString::fromStdString(package)});
    // Noted while the program runs, to be compared with the requester in the request after it has
    // ended.
    const long long pid = runtime.pid();
    ASSERT_TRUE(runtime.process.waitForFinished(60000)) << runtime_log();
    EXPECT_EQ(runtime.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(runtime.process.exitCode(), 0);

    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(active_package_path())));
    const Json record = json_file(active_state_path());
    ASSERT_TRUE(record.is_object());
    // The new data root holds no earlier package, so this is a first install; the request below
    // still gives PROJECT_UPDATE as its reason.
    EXPECT_EQ(record.value("install_reason", ""), "FIRST_INSTALL");
    const Json request = json_file(restart_request_path());
    ASSERT_TRUE(request.is_object()) << runtime_log();
    EXPECT_EQ(request.value("reason", ""), "PROJECT_UPDATE");
    EXPECT_EQ(request.value("requester_pid", 0LL), pid);
    // No window: nothing loaded, and the live runtime's heartbeat was never overwritten.
    EXPECT_EQ(runtime_log().find("Programa Runtime cargado"), std::string::npos);
    // The helper writes nothing but a pid, while the runtime's own heartbeat also has a
    // "component", so that key tells whose file this is.
    const Json beat = json_file(runtime_heartbeat_file());
    EXPECT_FALSE(beat.contains("component")) << beat.dump();
}

TEST_F(RuntimeStartup, BB2CorruptPackageIsRefused) {
    const std::string package = root_.file("corrupt.orvarun");
    // The first bytes are those of a ZIP file and the rest is plain text, so a look at the
    // signature alone would not be enough to refuse it.
    write_file_direct(package, std::string("PK\x03\x04 this is not a package"));
    Child helper;
    start_foreign_runtime(helper);
    Child runtime;
    start_runtime(runtime, {QStringLiteral("--package"), QString::fromStdString(package)});
    ASSERT_TRUE(wait_until([&] { return runtime_log().find("paquete rechazado") != std::string::npos; }))
        << runtime_log();
    // Start-up goes on to a window of its own (the process keeps running) without filing.
    ASSERT_TRUE(wait_until([&] { return runtime_log().find("Cargar desarrollo ORVA HMI") != std::string::npos; }))
        << runtime_log();
    // The checks wait for the dialog's line in the log. By then start-up is past the package step,
    // so a file that is absent now was not merely late.
    EXPECT_TRUE(runtime.running());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(restart_request_path())));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(active_package_path())));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(active_state_path())));
}

TEST_F(RuntimeStartup, BB3ExitCodes) {
    struct Case {
        const char* name;
        QStringList args;
        int code;
        // Text that must appear in the stream; null leaves that stream unchecked.
        const char* out;
        const char* err;
    };
    // With "--output" last the self-tests end with 4, not with the parser's 2: the switches are
    // looked for before the options are parsed. The functional gate likewise passes behind
    // "--windowed".
    const std::vector<Case> cases = {
        {"help", {"--help"}, 0, "usage:", nullptr},
        {"missing value", {"--package"}, 2, nullptr, "expected one argument"},
        {"functional gate, switch anywhere", {"--windowed", "--qa-functional-installed"}, 0, "\"status\": \"PASS\"",
         nullptr},
        {"smoke decides, --output last", {"--release-selftest", "--release-gui-smoke", "--output"}, 4, nullptr,
         nullptr},
        {"selftest --output last", {"--release-selftest", "--output"}, 4, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Child runtime;
        start_runtime(runtime, c.args);
        // The exit code and the two streams are read only after the end, so the output is
        // complete.
        ASSERT_TRUE(runtime.process.waitForFinished(30000));
        EXPECT_EQ(runtime.process.exitCode(), c.code);
        const std::string out = runtime.process.readAllStandardOutput().toStdString();
        const std::string err = runtime.process.readAllStandardError().toStdString();
        if (c.out) {
            EXPECT_NE(out.find(c.out), std::string::npos) << out;
        }
        if (c.err) {
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
        }
        if (c.code == 2 && c.err && std::string(c.err).rfind("--", 0) == 0) {
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
        }
    }
}

// A project that cannot be opened: the error reaches stderr and the log, and SIGTERM while
// its box is open ends the process in order. Without a display: one line, exit code 1.
TEST_F(RuntimeStartup, StartUpErrorsReachStderrAndAStopEndsTheErrorBox) {
    Child runtime;
    // The project file is never created. Automatic acceptance is set to 0 because the SIGTERM
    // below has to meet a box that is still open.
    start_runtime(runtime, {QStringLiteral("--windowed"), QStringLiteral("--project"),
                            QString::fromStdString(root_.file("falta.ruzi"))},
                  {{QStringLiteral("ORVA_RUNTIME_ALLOW_RUZI"), QStringLiteral("1")},
                   {QStringLiteral("ORVA_TEST_AUTOACCEPT_DIALOGS"), QStringLiteral("0")}});
    std::string err;
    ASSERT_TRUE(wait_until([&] {
        // Each read empties the stream and the message can come in pieces, so the parts are
        // collected; looking at the latest piece alone could miss a text cut in two.
        err += runtime.process.readAllStandardError().toStdString();
        return err.find("Programa Runtime inválido: ") != std::string::npos;
    })) << err;
    EXPECT_NE(runtime_log().find("Programa Runtime inválido"), std::string::npos);
    ::kill(static_cast<pid_t>(runtime.pid()), SIGTERM);
    ASSERT_TRUE(runtime.process.waitForFinished(30000)) << "SIGTERM ignored while the error box is open";
    EXPECT_EQ(runtime.process.exitStatus(), QProcess::NormalExit);
    // The project failed to open, but the process ended by an orderly stop, and that decides the
    // code: 0, against 1 for the missing display below.
    EXPECT_EQ(runtime.process.exitCode(), 0);
    EXPECT_NE(runtime_log().find("Parada solicitada"), std::string::npos);

    // Both an empty platform name and "xcb" asked for by name must end the same way when no
    // display is given.
    for (const char* platform : {"", "xcb"}) {
        SCOPED_TRACE(platform);
        Child headless;
        start_runtime(headless, {QStringLiteral("--windowed")},
                      {{QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(platform)},
                       {QStringLiteral("DISPLAY"), QString()},
                       {QStringLiteral("WAYLAND_DISPLAY"), QString()}});
        ASSERT_TRUE(headless.process.waitForFinished(30000));
        EXPECT_EQ(headless.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(headless.process.exitCode(), 1);
        // The whole stream is compared, so one extra line from Qt fails the test. Qt aborts when
        // it cannot start a platform plugin, which would show above as CrashExit instead of code
        // 1.
        EXPECT_EQ(headless.process.readAllStandardError().toStdString(), "no display\n");
    }
}

TEST_F(RuntimeStartup, ExampleHeartbeat) {
    Child runtime;
    start_runtime(runtime,
                  {QStringLiteral("--windowed"), QStringLiteral("--embedded"), QStringLiteral("--project"),
                   QString::fromStdString(example_path())},
                  {{QStringLiteral("ORVA_RUNTIME_ALLOW_RUZI"), QStringLiteral("1")}});
    Json beat;
    // Heartbeat and log are written separately, so the wait asks for both. The checks below then
    // use the very heartbeat that met the condition, not a later one.
    ASSERT_TRUE(wait_until([&] {
        beat = json_file(runtime_heartbeat_file());
        return beat.is_object() && beat.value("screen", "") == "Principal" &&
               runtime_log().find("Programa Runtime cargado: ") != std::string::npos;
    })) << runtime_log();
    EXPECT_EQ(beat.value("component", ""), "runtime");
    EXPECT_EQ(beat.value("pid", 0LL), runtime.pid());
    EXPECT_EQ(beat.value("project", ""), example_path());
    EXPECT_EQ(beat.value("comm_mode", ""), "embedded");
    EXPECT_EQ(beat.value("comm_connected", false), true);
    EXPECT_NE(runtime_log().find("Programa Runtime cargado: " + example_path()), std::string::npos);
    EXPECT_TRUE(runtime.running());
}

TEST_F(RuntimeStartup, ProjectChoice) {
    // The store holds a package; a deployment record wins over "--project" and the store.
    install_runtime_package(good_package(), "7.6.21", "FIRST_INSTALL");
    const std::string record = root_.file("deployment.json");
    atomic_json_write(record, Json{{"package_path", ""}, {"project_path", example_path()}});
    {
        // The block ends this child before the second part; were it still running, it would write
        // the heartbeat again after the file is removed, and the next runtime would see it as
        // alive.
        Child runtime;
        start_runtime(runtime,
                      {QStringLiteral("--deployment"), QString::fromStdString(record), QStringLiteral("--project"),
                       QStringLiteral("/nonexistent/other.ruzi")},
                      {{QStringLiteral("ORVA_RUNTIME_ALLOW_RUZI"), QStringLiteral("1")}});
        Json beat;
        ASSERT_TRUE(wait_until([&] {
            beat = json_file(runtime_heartbeat_file());
            return beat.is_object() && beat.value("screen", "") == "Principal";
        })) << runtime_log();
        // The "--project" path does not exist, so the example can only have come from the record.
        EXPECT_EQ(beat.value("project", ""), example_path());
    }
    // A record naming nothing: the empty window and its install dialog, whatever the store holds.
    const std::string empty = root_.file("empty.json");
    atomic_json_write(empty, Json{{"format", "ORVA-RUNTIME-DEPLOYMENT"}, {"package_path", ""}, {"project_path", ""}});
    ::unlink(runtime_heartbeat_file().c_str());
    // The heartbeat of the first run was removed just before, so the one read below belongs to
    // this process.
    Child runtime;
    start_runtime(runtime, {QStringLiteral("--deployment"), QString::fromStdString(empty)});
    ASSERT_TRUE(wait_until([&] { return runtime_log().find("Cargar desarrollo ORVA HMI") != std::string::npos; }))
        << runtime_log();
    ASSERT_TRUE(wait_until([&] { return json_file(runtime_heartbeat_file()).is_object(); }));
    const Json beat = json_file(runtime_heartbeat_file());
    // The defaults here are deliberately not the expected values: a missing key gives "?" or true
    // and fails, where an empty default would pass unnoticed.
    EXPECT_EQ(beat.value("project", "?"), "");
    EXPECT_EQ(beat.value("screen", "?"), "");
    EXPECT_EQ(beat.value("comm_connected", true), false);
}

TEST_F(RuntimeStartup, SlotErrorWritesCrashFileAndLoopGoesOn) {
    Child runtime;
    start_runtime(runtime,
                  {QStringLiteral("--windowed"), QStringLiteral("--embedded"), QStringLiteral("--project"),
                   QString::fromStdString(example_path())},
                  {{QStringLiteral("ORVA_RUNTIME_ALLOW_RUZI"), QStringLiteral("1")},
                   {QStringLiteral("ORVA_TEST_FORCE_ERROR"), QStringLiteral("slot")}});
    Json crash;
    // The file counts as written once it parses as an object; a missing or unfinished one is
    // polled again.
    ASSERT_TRUE(wait_until([&] {
        crash = json_file(crash_file());
        return crash.is_object();
    })) << runtime_log();
    EXPECT_EQ(crash.value("exception", ""), "Error forzado de prueba en un slot");
    EXPECT_NE(crash.value("traceback", "").find("Error forzado de prueba en un slot"), std::string::npos);
    EXPECT_FALSE(crash.value("timestamp", "").empty());
    EXPECT_NE(runtime_log().find("FATAL RUNTIME"), std::string::npos);
    // The loop goes on: later heartbeats come from the same process.
    struct stat info {};
    ASSERT_EQ(::stat(crash_file().c_str(), &info), 0);
    const auto crash_time = info.st_mtim;
    ASSERT_TRUE(wait_until([&] {
        struct stat beat {};
        if (::stat(runtime_heartbeat_file().c_str(), &beat) != 0) return false;
        // Whole seconds are compared, so the heartbeat must be clearly later than the crash file:
        // for a crash at 10.9 s it has to be from 12.0 s on. One written together with the crash
        // does not count as the loop going on.
        return beat.st_mtim.tv_sec > crash_time.tv_sec + 1;
    })) << runtime_log();
    EXPECT_TRUE(runtime.running());
    EXPECT_EQ(json_file(runtime_heartbeat_file()).value("pid", 0LL), runtime.pid());
}

TEST_F(RuntimeStartup, FatalSignalWritesPreparedRecord) {
    Child runtime;
    start_runtime(runtime, {QStringLiteral("--windowed")}, {{QStringLiteral("ORVA_TEST_FORCE_ERROR"), QStringLiteral("signal")}});
    ASSERT_TRUE(runtime.process.waitForFinished(60000));
    // Writing the record must not turn the fault into a normal end: the process still dies by the
    // signal, so whoever started it can see the crash.
    EXPECT_EQ(runtime.process.exitStatus(), QProcess::CrashExit);
    const Json crash = json_file(crash_file());
    ASSERT_TRUE(crash.is_object()) << read_text(crash_file());
    EXPECT_EQ(crash.value("exception", ""), "Fatal signal 11 (SIGSEGV)");
    // rfind with position 0 looks at the start alone, so this tests for a prefix.
    EXPECT_EQ(crash.value("traceback", "").rfind("Fatal signal 11 (SIGSEGV)", 0), 0u);
    // The time itself cannot be known, so only the length is checked: 25 characters, with seconds
    // and a numeric offset. A "Z" ending or fractions of a second would fail.
    EXPECT_EQ(crash.value("timestamp", "").size(), std::string("2026-01-01T00:00:00+00:00").size());
    // The record must stand under its final name, with no working copy left beside it.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(crash_file() + ".signal.tmp")));
}

}  // namespace
}  // namespace orva::startup_tests
