// The real runtime program's restart after an update and its orderly stop (offscreen, own
// data root; every process of the program on that root is ended by the test). Proves:
// - BB4: with "--windowed --embedded --project" the heartbeat is kept fresh; a restart
//   request filed by pid 1 ends the old process with 0 and a new one, in a session of its
//   own, started in the program's folder with "--windowed --embedded" only, writes the
//   heartbeat; supervised ("ORVA_SUPERVISED" "1") the old process ends with 75 and no
//   new process starts;
// - BB5: SIGTERM ends the kiosk with 0 after an orderly close: the log shows communication
//   stopped and the storage closed, and no SQLite "-wal" file is left; a SIGTERM that
//   arrives while the project still loads ends the process with 0 too.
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

}  // namespace
}  // namespace orva::lifecycle_tests
