// RuntimeSupervisor driven cycle by cycle on a ManualClock: the sleeps move the clock and
// the test writes the heartbeat files itself; the children are copies of the fake child.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/base/clock.h"
#include "core/base/errors.h"
#include "core/base/log.h"
#include "platform/winsvc/service_control.h"
#include "core/base/atomic_file.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"
#include "runtime/supervisor/runtime_supervisor.h"
#include "tests/support/data_root.h"
#include "tests/support/net_helpers.h"

using namespace std::chrono_literals;
using orva::Json;
using orva::supervisor::RuntimeSupervisor;
namespace fs = std::filesystem;

namespace {

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Each test sets the switches and knobs it needs, calls make(), then start() and cycle(). The
// children are real processes that live in real time, while the supervisor's time moves only
// through its sleeps or when a test moves clock_. Waiting for a child to exit therefore needs a
// real sleep, and waiting for a time-out needs more cycles.
class RuntimeSupervisorTest : public ::testing::Test {
protected:
    void SetUp() override {
        orva::named_logger("Supervisor").set_sink(nullptr);
        for (const char* name : {"ORVA_HMI_Runtime", "ORVA_Comm_Service"})
            fs::copy_file(ORVA_FAKE_CHILD, app_.file(name));
        // The test writes the heartbeats; the fakes' own would race the manual clock.
        env_.set("ORVA_FAKE_RUNTIME_FIRST_HEARTBEAT_S", "100000");
        env_.set("ORVA_FAKE_COMM_FIRST_HEARTBEAT_S", "100000");
        env_.set("ORVA_FAKE_LOG", root_.file("children.log"));
    }
    void TearDown() override {
        // The supervisor goes first, while the environment, the folders and the clock it works
        // with are still there.
        supervisor_.reset();
        orva::named_logger("Supervisor").set_sink(nullptr);
    }

    // Writes the deployment record and builds the supervisor on it without starting it. Null
    // settings leave "runtime_settings" out altogether, while an empty object writes it empty.
    // With default_file the record goes to the standard place and the supervisor gets an empty
    // path. Fields such as use_control_ are read here, so they must be set before the call. The
    // reference holds until the next make() or reset.
    RuntimeSupervisor& make(const Json& settings, bool default_file = false) {
        Json record = {{"format", orva::DEPLOYMENT_FORMAT}, {"project_path", root_.file("p.ruzi")}};
        if (!settings.is_null()) record["runtime_settings"] = settings;
        const std::string path = default_file ? orva::deployment_file() : root_.file("deployment.json");
        orva::atomic_json_write(path, record);
        orva::supervisor::SupervisorOptions options;
        options.clock = clock_.get();
        // Stands in for the real sleep: it notes the length asked for, moves the clock on and then
        // writes the heartbeats, so that they carry the time at the end of the sleep.
        options.sleep = [this](double s) {
            // Noted before any stretch is added, so the tests compare the pause that the
            // supervisor asked for: a 1 s sleep stretched by 5 s moves the clock 6 s but is kept
            // as 1.
            sleeps_.push_back(s);
            // A sleep that takes longer on the clock: a block inside the cycle.
            if (static_cast<int>(sleeps_.size()) == stretch_at_) s += stretch_s_;
            clock_->advance(std::chrono::microseconds(static_cast<long long>(s * 1e6)));
            beat();
        };
        options.service_control = use_control_ ? &control_ : nullptr;
        options.terminate_grace = 1s;
        supervisor_ = std::make_unique<RuntimeSupervisor>(default_file ? "" : path, app_.path(), options);
        return *supervisor_;
    }

    // Sets the file's times from the manual clock, because the real time of writing would not
    // match the time the supervisor sees. The nanoseconds are split into whole seconds and a rest:
    // 1500000000 becomes 1 s and 500000000 ns. A file that already exists keeps its content.
    void touch(const std::string& path) {
        if (!fs::exists(path)) std::ofstream(path) << "{}";
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->now().time_since_epoch()).count();
        timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    void beat() {
        if (beat_runtime_) touch(orva::runtime_heartbeat_file());
        if (beat_comm_) touch(orva::service_heartbeat_file());
    }
    // Cycles with a real wait for a child that is to exit on its own first.
    bool cycle_after_exit() {
        // Gives the child up to 5 s of real time to go. Without this the cycle could run while the
        // child is still alive and see no exit at all.
        for (int i = 0; i < 500 && supervisor_->runtime_pid() > 0; ++i) std::this_thread::sleep_for(10ms);
        return supervisor_->cycle();
    }
    // A log that cannot be read counts as empty, so a check that some text is absent also passes
    // when there is no log.
    std::string log() const { return orva::read_file_bytes(orva::logs_dir() + "/supervisor.log").value_or(""); }

    orva::test::ScopedDataRoot root_;
    orva::test::TempDir app_;
    orva::test::ScopedEnv env_;
    std::shared_ptr<orva::ManualClock> clock_ = std::make_shared<orva::ManualClock>(std::chrono::system_clock::now());
    // Shares the manual clock, so the times of the recorded calls can be compared in the
    // supervisor's own seconds.
    orva::platform::FakeServiceControl control_{clock_.get()};
    bool use_control_ = true;
    bool beat_runtime_ = true, beat_comm_ = true;
    std::vector<double> sleeps_;
    int stretch_at_ = -1;  // the n-th sleep since sleeps_ was cleared takes stretch_s_ longer
    double stretch_s_ = 0;
    // Declared last and so destroyed first: its options hold plain pointers to clock_ and
    // control_, and its sleep uses this fixture.
    std::unique_ptr<RuntimeSupervisor> supervisor_;
};

}  // namespace

TEST_F(RuntimeSupervisorTest, StartsBothChildrenWithAbsoluteRecordPathAndSupervisedFlag) {
    for (bool default_file : {false, true}) {
        SCOPED_TRACE(default_file);
        // The second round counts lines from zero; lines left by the first would end the wait
        // below too early.
        fs::remove(root_.file("children.log"));
        auto& s = make(nullptr, default_file);  // no runtime settings: every default
        s.start();
        const int rpid = s.runtime_pid(), cpid = s.comm_pid();
        ASSERT_GT(rpid, 0);
        ASSERT_GT(cpid, 0);
        const std::string record = fs::absolute(default_file ? orva::deployment_file() : root_.file("deployment.json")).string();
        std::string children;
        // Reads the log again on each pass until both children have written their line, for at
        // most 5 s.
        for (int i = 0; i < 500 && count_of(children = orva::read_file_bytes(root_.file("children.log")).value_or(""), "\n") < 2; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_NE(children.find("RUNTIME " + std::to_string(rpid) + " supervised=1 --deployment " + record), std::string::npos) << children;
        EXPECT_NE(children.find("COMM " + std::to_string(cpid) + " supervised=1 --deployment " + record), std::string::npos) << children;
        EXPECT_NE(log().find("Runtime iniciado pid=" + std::to_string(rpid)), std::string::npos);
        EXPECT_NE(log().find("Comm Service process iniciado pid=" + std::to_string(cpid)), std::string::npos);
        s.finish();
        // The pids are gone as soon as finish() returns, so both children have been ended and
        // reaped by then.
        EXPECT_NE(::kill(rpid, 0), 0);
        EXPECT_NE(::kill(cpid, 0), 0);
    }
}

TEST_F(RuntimeSupervisorTest, StartFailures) {
    orva::supervisor::SupervisorOptions options;
    // A missing record already fails in the constructor, before there is anything to start.
    EXPECT_EQ(orva::test::error_of([&] { RuntimeSupervisor(root_.file("none.json"), app_.path(), options); }),
              "No existe deployment.json.");
    fs::remove(app_.file("ORVA_HMI_Runtime"));
    auto& s = make(Json::object());
    EXPECT_NE(orva::test::error_of([&] { s.run(); }).find("ORVA_HMI_Runtime"), std::string::npos);
    EXPECT_LT(s.comm_pid(), 0);  // the service child started first was ended
}

TEST_F(RuntimeSupervisorTest, BackoffDoublesUpToMaxAndResetsAfterLongRun) {
    // With 0 the fake returns in its first pass, so each new runtime ends at once with code 3.
    env_.set("ORVA_FAKE_RUNTIME_EXIT_AFTER_S", "0");
    env_.set("ORVA_FAKE_RUNTIME_EXIT_CODE", "3");
    auto& s = make(Json{{"restart_backoff_max_s", 4}, {"comm_mode", "local"}});
    s.start();
    std::vector<double> pauses;
    for (int round = 0; round < 6; ++round) {
        // Together with the cycle's own 1 s sleep this makes an uptime of 61 s, which is over the
        // limit and brings the pause back to its start.
        if (round == 4) clock_->advance(60s);  // this run lasts more than 60 s
        sleeps_.clear();
        ASSERT_TRUE(cycle_after_exit());
        // The first sleep is the cycle's own 1 s, the second the pause before the restart.
        ASSERT_EQ(sleeps_.size(), 2u);
        pauses.push_back(sleeps_[1]);
    }
    // The pause doubles from 1 to 2 and 4, and the next doubling to 8 is held at 4. The long fifth
    // run sets it back to 1, and the sixth doubles again. The count of restarts is not set back.
    EXPECT_EQ(pauses, (std::vector<double>{1, 2, 4, 4, 1, 2}));
    EXPECT_EQ(s.restart_count(), 6);
    EXPECT_NE(log().find("Runtime finalizó code=3 uptime=1.0s. Reinicio #1 en 1.0s"), std::string::npos) << log();
    EXPECT_NE(log().find("Runtime finalizó code=3 uptime=61.0s. Reinicio #5 en 1.0s"), std::string::npos) << log();
}

TEST_F(RuntimeSupervisorTest, EndOfRuntimeByExitCodeAndSettings) {
    // Code 0 needs restart_on_clean_exit to go on, even with restart_runtime set. Another code
    // needs restart_runtime. Code 75 starts the runtime again with both settings off and without a
    // pause.
    struct Case { int code; bool restart_runtime; bool on_clean_exit; bool continues; const char* line; } cases[] = {
        {0, true, false, false, nullptr},
        {3, false, true, false, nullptr},
        {0, true, true, true, "Runtime finalizó code=0 uptime=1.0s. Reinicio #1 en 1.0s"},
        {75, false, false, true, "Runtime finalizó code=75 uptime=1.0s. Reinicio #1 en 0.0s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        orva::named_logger("Supervisor").set_sink(nullptr);
        // Each case looks for its line in a fresh log, since an earlier case may have written a
        // similar one.
        fs::remove(orva::logs_dir() + "/supervisor.log");
        env_.set("ORVA_FAKE_RUNTIME_EXIT_AFTER_S", "0");
        env_.set("ORVA_FAKE_RUNTIME_EXIT_CODE", std::to_string(c.code));
        auto& s = make(Json{{"restart_runtime", c.restart_runtime}, {"restart_on_clean_exit", c.on_clean_exit}});
        s.start();
        const int comm = s.comm_pid();
        // Drops whatever start() slept, so that only the sleeps of the one cycle are left to
        // compare.
        sleeps_.clear();
        EXPECT_EQ(cycle_after_exit(), c.continues);
        if (c.line) {
            EXPECT_NE(log().find(c.line), std::string::npos) << log();
        }
        if (c.code == 75) {
            EXPECT_EQ(sleeps_, std::vector<double>{1.0});  // no pause, and it does not grow
            EXPECT_EQ(s.pause_s(), 1.0);
        }
        s.finish();
        // When the cycle says stop, the service child is still running and it is finish() that
        // ends it; the pid was kept from before for that reason.
        if (!c.continues) {
            EXPECT_NE(log().find("Terminando Comm pid=" + std::to_string(comm)), std::string::npos);
        }
        supervisor_.reset();
    }
}

TEST_F(RuntimeSupervisorTest, HungRuntimeIsEndedOnceStaleAfterItsGrace) {
    beat_runtime_ = false;
    // SIGTERM alone does not end this child, so the restart has to go through the forced kill.
    env_.set("ORVA_FAKE_RUNTIME_IGNORE_SIGTERM", "1");
    auto& s = make(Json{{"comm_mode", "local"}});
    s.start();
    const int first = s.runtime_pid();
    // One cycle is 1 s. After 12 cycles the silence is 12 s, which is not over the default
    // time-out of 12 s; the 13th cycle passes it.
    for (int i = 1; i <= 12; ++i) ASSERT_TRUE(s.cycle());
    EXPECT_EQ(s.runtime_pid(), first);  // 12 s without a heartbeat is not over the time-out
    ASSERT_TRUE(s.cycle());
    EXPECT_NE(s.runtime_pid(), first);
    EXPECT_NE(::kill(first, 0), 0);
    EXPECT_NE(log().find("Runtime sin heartbeat; reinicio."), std::string::npos);
    EXPECT_NE(log().find("Terminando Runtime pid=" + std::to_string(first)), std::string::npos);
    EXPECT_NE(log().find("Runtime finalizó code=-99"), std::string::npos) << log();
}

TEST_F(RuntimeSupervisorTest, LeftoverHeartbeatSlowFirstBeatAndClockStepCauseNoRestart) {
    beat_runtime_ = false;
    beat_comm_ = false;
    touch(orva::runtime_heartbeat_file());  // a previous instance's file, old by now
    touch(orva::service_heartbeat_file());
    // Makes both files 600 s old, far beyond the time-outs, so judging the new children by them
    // would restart both.
    clock_->set(clock_->now() + 600s);
    auto& s = make(Json::object());
    s.start();
    const int runtime = s.runtime_pid(), comm = s.comm_pid();
    for (int i = 1; i <= 40; ++i) {
        if (i == 4) beat_comm_ = true;
        if (i == 10) beat_runtime_ = true;  // first heartbeat after 10 s
        // The step falls between two cycles, and the next beat() stamps the files with the new
        // time, an hour ahead of the previous heartbeat.
        if (i == 20) clock_->set(clock_->now() + 3600s);  // wall clock step
        ASSERT_TRUE(s.cycle());
    }
    EXPECT_EQ(s.runtime_pid(), runtime);
    EXPECT_EQ(s.comm_pid(), comm);
    EXPECT_EQ(s.restart_count(), 0);
}

TEST_F(RuntimeSupervisorTest, CommChildRestartedWhenDeadOrStaleAfterItsGrace) {
    // The blanks and the capital in " Service " must not matter: the mode still selects the
    // supervised service child.
    auto& s = make(Json{{"service_launch_mode", "supervisor_process"}, {"comm_mode", " Service "}});
    s.start();
    const int first = s.comm_pid();
    ASSERT_TRUE(s.cycle());
    ::kill(first, SIGKILL);
    // The kill takes effect in real time, so wait until comm_pid() no longer reports a live child
    // before the next cycle judges it.
    for (int i = 0; i < 500 && s.comm_pid() > 0; ++i) std::this_thread::sleep_for(10ms);
    sleeps_.clear();
    ASSERT_TRUE(s.cycle());
    const int second = s.comm_pid();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    // The cycle's own 1 s and then a 1 s pause before the service child is started again.
    EXPECT_EQ(sleeps_, (std::vector<double>{1.0, 1.0}));
    EXPECT_NE(log().find("Comm Service finalizó code=-9"), std::string::npos) << log();
    EXPECT_NE(log().find("Comm watchdog restart. dead=True stale=False"), std::string::npos) << log();

    beat_comm_ = false;  // stale: judged only after its first 5 s
    // The last beat came during the restart pause and is first seen one cycle later.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(s.cycle());
    // Counted from that first sight, the sixth cycle makes 5 s of silence, which is still allowed;
    // the seventh makes 6 s and leads to the restart.
    EXPECT_EQ(s.comm_pid(), second);
    ASSERT_TRUE(s.cycle());
    EXPECT_NE(s.comm_pid(), second);
    EXPECT_NE(log().find("Comm watchdog restart. dead=False stale=True"), std::string::npos) << log();
    EXPECT_NE(log().find("Terminando Comm pid=" + std::to_string(second)), std::string::npos);
    // The count is for the runtime only; two restarts of the service child leave it at 0.
    EXPECT_EQ(s.restart_count(), 0);
}

TEST_F(RuntimeSupervisorTest, RuntimeBeatingThroughAServiceRestartIsNotJudgedOnTheReadingBeforeIt) {
    // The service's restart blocks the cycle (terminate grace and pause: 6 s here) longer
    // than the runtime's time-out, while the runtime keeps beating.
    auto& s = make(Json{{"service_launch_mode", "supervisor_process"}, {"comm_mode", "service"},
                        {"runtime_hang_timeout_s", 4}});
    s.start();
    const int runtime = s.runtime_pid(), comm = s.comm_pid();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(s.cycle());  // past both start graces
    beat_comm_ = false;
    stretch_at_ = 2;  // the pause after the service's terminate
    stretch_s_ = 5.0;
    for (int i = 0; i < 12 && s.comm_pid() == comm; ++i) {
        // stretch_at_ counts from the last clear, so clearing before each cycle makes 2 mean the
        // second sleep of that cycle. A cycle without a restart sleeps once and is not stretched.
        sleeps_.clear();
        ASSERT_TRUE(s.cycle());
    }
    ASSERT_NE(s.comm_pid(), comm) << log();
    // Two sleeps show that the stretched pause did happen: it moved the clock 6 s, more than the
    // runtime's 4 s time-out. The heartbeat written at its end is fresh, so the runtime must be
    // kept.
    EXPECT_EQ(sleeps_.size(), 2u);
    EXPECT_EQ(s.runtime_pid(), runtime) << log();
    EXPECT_EQ(log().find("Runtime sin heartbeat"), std::string::npos) << log();
    EXPECT_EQ(s.restart_count(), 0);
}

TEST_F(RuntimeSupervisorTest, WindowsServiceStopThenStartTwelveSecondsApart) {
    beat_comm_ = false;
    auto& s = make(Json{{"service_launch_mode", "windows_service"}});
    s.start();
    // In this mode the service is not a child of the supervisor, so there is no pid to report.
    EXPECT_LT(s.comm_pid(), 0);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(s.cycle());
    ASSERT_GE(control_.calls.size(), 4u);
    // Takes the calls as pairs of stop and start; a last stop without its start is left out.
    for (size_t i = 0; i + 1 < control_.calls.size(); i += 2) {
        EXPECT_EQ(control_.calls[i].verb, "stop");
        EXPECT_EQ(control_.calls[i + 1].verb, "start");
        EXPECT_EQ(control_.calls[i + 1].service, "ORVA_HMI_Comm");
        EXPECT_EQ(control_.calls[i + 1].at - control_.calls[i].at, std::chrono::steady_clock::duration(2s));
        // Compares each stop with the one before it, two entries back. The gap must be more than
        // 12 s, which with cycles of 1 s means at least 13.
        if (i >= 2) {
            EXPECT_GT(control_.calls[i].at - control_.calls[i - 2].at, std::chrono::steady_clock::duration(12s));
        }
    }
    EXPECT_NE(log().find("Reiniciando Windows Service ORVA_HMI_Comm por heartbeat stale."), std::string::npos);
    EXPECT_NE(log().find("sc start ORVA_HMI_Comm: 0 OK"), std::string::npos) << log();
}

TEST_F(RuntimeSupervisorTest, WindowsServiceModeWithoutControlOnlyLogsAtMostEveryTwelveSeconds) {
    // Must come before make(), which then passes a null service control.
    use_control_ = false;
    beat_comm_ = false;
    auto& s = make(Json{{"service_launch_mode", "windows_service"}});
    s.start();
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(s.cycle());
    // Stale from 6 s on: at 6 s and 19 s.
    EXPECT_EQ(count_of(log(), "Windows Service watchdog solicitado fuera de Windows."), 2u) << log();
}

TEST_F(RuntimeSupervisorTest, StatusFileEachCycleAndWriteFailureLogged) {
    beat_comm_ = false;
    auto& s = make(Json::object());
    s.start();
    ASSERT_TRUE(s.cycle());
    const Json status = orva::load_json(orva::supervisor_status_file());
    EXPECT_EQ(status["runtime_pid"], s.runtime_pid());
    EXPECT_EQ(status["comm_pid"], s.comm_pid());
    EXPECT_EQ(status["restart_count"], 0);
    // No service heartbeat was ever written, and the status shows this as an age of 1000000000 s
    // instead of leaving the field out.
    EXPECT_DOUBLE_EQ(status["comm_heartbeat_age_s"].get<double>(), 1000000000.0);
    EXPECT_LT(status["runtime_heartbeat_age_s"].get<double>(), 1.0);
    const std::string stamp = status["timestamp"];
    EXPECT_EQ(stamp.substr(stamp.size() - 6), "+00:00");

    fs::remove(orva::supervisor_status_file());
    // A folder in the file's place makes the write fail whatever rights the test runs with. The
    // cycle must log this and still go on.
    fs::create_directory(orva::supervisor_status_file());
    EXPECT_TRUE(s.cycle());
    EXPECT_NE(log().find("No se pudo escribir el estado del supervisor"), std::string::npos);
}

TEST_F(RuntimeSupervisorTest, NonNumericSettingFallsBackWithOneWarning) {
    beat_runtime_ = false;
    auto& s = make(Json{{"runtime_hang_timeout_s", "abc"}, {"comm_mode", "local"}});
    // The warning is there before start(), so the settings are read when the supervisor is built;
    // the cycles below add no check of the count.
    EXPECT_EQ(count_of(log(), "WARNING"), 1u) << log();
    EXPECT_NE(log().find("runtime_hang_timeout_s"), std::string::npos);
    EXPECT_FALSE(s.watches_comm_child());
    s.start();
    const int first = s.runtime_pid();
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(s.cycle());
    EXPECT_EQ(s.runtime_pid(), first);
    ASSERT_TRUE(s.cycle());
    EXPECT_NE(s.runtime_pid(), first);  // the default 12 s held
}
