// The real runtime program's restart after an update and its orderly stop (offscreen, own
// data root; every process of the program on that root is ended by the test). Proves:
// - BB4: with "--windowed --embedded --project" the heartbeat is kept fresh; a restart
//   request filed by pid 1 ends the old process with 0 and a new one, in a session of its
//   own, started in the program's folder with "--windowed --embedded" only, writes the
//   heartbeat; supervised ("ORVA_SUPERVISED" "1") the old process ends with 75 and no
//   new process starts;
// - BB5: SIGTERM ends the kiosk with 0 after an orderly close: the log shows communication
//   stopped and the storage closed, and no SQLite "-wal" file is left; a SIGTERM that
//   arrives while the project still loads ends the process with 0 too;
// - a stop at each moment of start-up (held there by ORVA_TEST_PAUSE_AT): before the first
//   heartbeat, right after it, inside a package install, during the project load, with the
//   window shown: exit 0, and only the steps that apply (no heartbeat before the first one,
//   the install completed, the orderly close once a window exists).
#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"
#include "runtime/store/installed_program_store.h"
#include "stage7/runtime_package.h"
#include "tests/support/data_root.h"
#include "tests/support/runtime_program.h"

namespace orva::lifecycle_tests {
namespace {

using test::Child;
using test::json_file;
using test::wait_until;

std::string example_path() { return std::string(ORVA_SOURCE_ROOT) + "/examples/example.ruzi"; }

double mtime_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0.0;
    return static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
}

long long beat_pid() {
    const Json beat = json_file(runtime_heartbeat_file());
    return beat.is_object() ? beat.value("pid", 0LL) : 0;
}

std::vector<std::string> cmdline_of(long long pid) {
    std::vector<std::string> out;
    const std::string text = test::read_text("/proc/" + std::to_string(pid) + "/cmdline");
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\0', at);
        out.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

class RuntimeLifecycleBB : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QFileInfo::exists(QStringLiteral(ORVA_HMI_RUNTIME))); }

    // The runtime on the example project; waits for its first heartbeat with the project.
    void start(Child& runtime, std::vector<std::pair<QString, QString>> env = {}) {
        env.emplace_back(QStringLiteral("ORVA_RUNTIME_ALLOW_RUZI"), QStringLiteral("1"));
        runtime.start(QStringLiteral(ORVA_HMI_RUNTIME),
                      {QStringLiteral("--windowed"), QStringLiteral("--embedded"), QStringLiteral("--project"),
                       QString::fromStdString(example_path())},
                      env);
        ASSERT_TRUE(wait_until([&] {
            const Json beat = json_file(runtime_heartbeat_file());
            return beat.is_object() && beat.value("pid", 0LL) == runtime.pid() &&
                   beat.value("comm_mode", "") == "embedded";
        })) << runtime_log();
        const Json beat = json_file(runtime_heartbeat_file());
        EXPECT_EQ(beat.value("screen", ""), "Principal");
        EXPECT_NE(beat.value("project", ""), "");
    }
    void file_request_by_pid_one() {
        atomic_json_write(restart_request_path(), {{"format", RESTART_REQUEST_FORMAT},
                                                   {"version", 1},
                                                   {"requested_at", "2026-01-01T00:00:00Z"},
                                                   {"reason", "PROJECT_UPDATE"},
                                                   {"requester_pid", 1}});
    }
    std::string runtime_log() const { return test::read_text(logs_dir() + "/runtime.log"); }

    test::ScopedDataRoot root_;
    test::ProgramReaper reaper_{ORVA_HMI_RUNTIME, root_.path()};
};

TEST_F(RuntimeLifecycleBB, RequestRelaunchesAndTheNewProcessBeats) {
    Child runtime;
    ASSERT_NO_FATAL_FAILURE(start(runtime));
    const long long old_pid = runtime.pid();
    // Kept fresh: the file is rewritten while the runtime runs.
    const double first = mtime_of(runtime_heartbeat_file());
    ASSERT_TRUE(wait_until([&] { return mtime_of(runtime_heartbeat_file()) > first; }, 10000));

    file_request_by_pid_one();
    ASSERT_TRUE(runtime.process.waitForFinished(20000)) << runtime_log();
    EXPECT_EQ(runtime.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(runtime.process.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(restart_request_path())));

    std::vector<long long> relaunched;
    ASSERT_TRUE(wait_until([&] {
        relaunched = test::program_pids_on_root(ORVA_HMI_RUNTIME, root_.path());
        return !relaunched.empty();
    }, 10000));
    ASSERT_EQ(relaunched.size(), 1u);
    const long long new_pid = relaunched.front();
    EXPECT_NE(new_pid, old_pid);
    ASSERT_TRUE(wait_until([&] { return beat_pid() == new_pid; }))
        << runtime_log();
    const QFileInfo program(QStringLiteral(ORVA_HMI_RUNTIME));
    EXPECT_EQ(cmdline_of(new_pid), (std::vector<std::string>{program.absoluteFilePath().toStdString(), "--windowed",
                                                              "--embedded"}));
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(new_pid)).canonicalFilePath(),
              program.canonicalPath());
    EXPECT_NE(::getsid(static_cast<pid_t>(new_pid)), ::getsid(0));
    const std::string log = runtime_log();
    EXPECT_NE(log.find("Reinicio solicitado por actualización de desarrollo: PROJECT_UPDATE"), std::string::npos);
    EXPECT_NE(log.find("Cierre ordenado: comunicación detenida."), std::string::npos);
    test::end_pid(new_pid);
    EXPECT_FALSE(test::pid_runs(new_pid));
}

TEST_F(RuntimeLifecycleBB, SupervisedEndsWithRestartCodeAndStartsNothing) {
    Child runtime;
    ASSERT_NO_FATAL_FAILURE(start(runtime, {{QStringLiteral("ORVA_SUPERVISED"), QStringLiteral("1")}}));
    const long long pid = runtime.pid();
    file_request_by_pid_one();
    ASSERT_TRUE(runtime.process.waitForFinished(20000)) << runtime_log();
    EXPECT_EQ(runtime.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(runtime.process.exitCode(), RESTART_EXIT_CODE);
    // A relaunch would have been started before the old process ended.
    EXPECT_TRUE(test::program_pids_on_root(ORVA_HMI_RUNTIME, root_.path()).empty());
    const Json beat = json_file(runtime_heartbeat_file());
    EXPECT_EQ(beat.value("pid", 0LL), pid) << test::read_text(runtime_heartbeat_file());
    EXPECT_NE(runtime_log().find("Cierre ordenado: seguridad cerrada."), std::string::npos);
}

TEST_F(RuntimeLifecycleBB, SigtermClosesInOrder) {
    Child runtime;
    ASSERT_NO_FATAL_FAILURE(start(runtime));
    ::kill(static_cast<pid_t>(runtime.pid()), SIGTERM);
    ASSERT_TRUE(runtime.process.waitForFinished(20000)) << runtime_log();
    EXPECT_EQ(runtime.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(runtime.process.exitCode(), 0);
    const std::string log = runtime_log();
    for (const char* line : {"Parada solicitada: cierre ordenado del Runtime.", "Cierre ordenado: pulsadores liberados.",
                             "Cierre ordenado: comunicación detenida.", "Cierre ordenado: servicios de datos cerrados.",
                             "Cierre ordenado: base de datos cerrada."}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_LT(log.find("Cierre ordenado: comunicación detenida."), log.find("Cierre ordenado: base de datos cerrada."));
    std::vector<std::string> wal;
    QDirIterator files(QString::fromStdString(root_.path()), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        if (file.endsWith(QStringLiteral("-wal"))) wal.push_back(file.toStdString());
    }
    EXPECT_TRUE(wal.empty()) << wal.front();
}

TEST_F(RuntimeLifecycleBB, SigtermWhileLoadingStillEnds) {
    Child runtime;
    runtime.start(QStringLiteral(ORVA_HMI_RUNTIME),
                  {QStringLiteral("--windowed"), QStringLiteral("--embedded"), QStringLiteral("--project"),
                   QString::fromStdString(example_path())},
                  {{QStringLiteral("ORVA_RUNTIME_ALLOW_RUZI"), QStringLiteral("1")}});
    // The first heartbeat comes before the window is built.
    ASSERT_TRUE(wait_until([&] { return beat_pid() == runtime.pid(); }));
    ::kill(static_cast<pid_t>(runtime.pid()), SIGTERM);
    ASSERT_TRUE(runtime.process.waitForFinished(20000)) << runtime_log();
    EXPECT_EQ(runtime.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(runtime.process.exitCode(), 0);
}

// ---- a stop at every moment of start-up ------------------------------------------------------------

struct StopMoment {
    const char* name;
    const char* pause;     // ORVA_TEST_PAUSE_AT
    bool package;          // started with "--package" instead of "--project"
    const char* logged;    // the line that tells where the stop was taken
    bool heartbeat;        // a heartbeat of the process exists afterwards
    bool window_closes;    // the window's orderly close ran
};

const StopMoment STOP_MOMENTS[] = {
    {"before_heartbeat", "before_heartbeat", false, "Parada solicitada durante el arranque (antes del heartbeat)", false, false},
    {"after_heartbeat", "after_heartbeat", false, "Parada solicitada durante el arranque (heartbeat escrito)", true, false},
    {"package_install", "install_temp", true, "Parada solicitada durante el arranque (instalación terminada)", true, false},
    {"project_load", "project_load", false, "Parada solicitada: cierre ordenado del Runtime.", true, true},
    {"window_shown", "event_loop", false, "Parada solicitada: cierre ordenado del Runtime.", true, true},
};

void PrintTo(const StopMoment& moment, std::ostream* out) { *out << moment.name; }

class RuntimeStartupStop : public RuntimeLifecycleBB, public ::testing::WithParamInterface<StopMoment> {};

TEST_P(RuntimeStartupStop, EndsWithZeroAndTheStepsThatApply) {
    const StopMoment& moment = GetParam();
    const std::string mark = root_.file("paused.txt");
    QStringList args{QStringLiteral("--windowed"), QStringLiteral("--embedded")};
    std::string package;
    if (moment.package) {
        package = root_.file("good.orvarun");
        build_runtime_package(json_file(example_path()), package);
        args << QStringLiteral("--package") << QString::fromStdString(package);
    } else {
        args << QStringLiteral("--project") << QString::fromStdString(example_path());
    }
    Child runtime;
    runtime.start(QStringLiteral(ORVA_HMI_RUNTIME), args,
                  {{QStringLiteral("ORVA_RUNTIME_ALLOW_RUZI"), QStringLiteral("1")},
                   {QStringLiteral("ORVA_TEST_PAUSE_AT"), QString::fromLatin1(moment.pause)},
                   {QStringLiteral("ORVA_TEST_PAUSE_MARK"), QString::fromStdString(mark)}});
    ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(QString::fromStdString(mark)) || !runtime.running(); }))
        << runtime_log();
    ASSERT_TRUE(runtime.running()) << runtime_log();
    const long long pid = runtime.pid();
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    ASSERT_TRUE(runtime.process.waitForFinished(30000)) << runtime_log();
    EXPECT_EQ(runtime.process.exitStatus(), QProcess::NormalExit) << runtime_log();
    EXPECT_EQ(runtime.process.exitCode(), 0) << runtime_log();

    const std::string log = runtime_log();
    EXPECT_NE(log.find(moment.logged), std::string::npos) << log;
    EXPECT_EQ(beat_pid() == pid, moment.heartbeat) << test::read_text(runtime_heartbeat_file());
    for (const char* line : {"Cierre ordenado: comunicación detenida.", "Cierre ordenado: base de datos cerrada."})
        EXPECT_EQ(log.find(line) != std::string::npos, moment.window_closes) << line << "\n" << log;
    if (moment.package) {
        // The install held at its temporary copy went on to the end.
        const auto active = get_active_package();
        ASSERT_TRUE(active.has_value());
        EXPECT_EQ(load_active_state().value("install_reason", ""), "FIRST_INSTALL");
        EXPECT_EQ(test::read_text(*active), test::read_text(package));
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, RuntimeStartupStop, ::testing::ValuesIn(STOP_MOMENTS),
                         [](const ::testing::TestParamInfo<StopMoment>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orva::lifecycle_tests
