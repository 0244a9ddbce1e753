// The supervisor program, black-box: a copy of it beside copies of the fake child under the
// runtime's and the service's names, in a temporary data roo Real time; the assertions
// are on log lines, status fields and process ids. Holds 127.0.0.1:37659 (resource lock).
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <QHostAddress>
#include <QTcpSocket>

#include "core/base/json.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "platform/process/child_process.h"
#include "core/base/atomic_file.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"
#include "tests/support/data_root.h"
#include "tests/support/net_helpers.h"

using namespace std::chrono_literals;
using orva::Json;
using orva::platform::ChildProcess;
namespace fs = std::filesystem;

namespace {

// The condition is tried before the deadline is looked at, so it runs at least once even with a
// zero limit. Polls every 50 ms; a slow condition can stretch the wait beyond the limit.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Signal 0 sends nothing and just tests whether the process exists. The guard matters: kill() with
// -1, the value status_pid() gives for no pid, addresses many processes at once. An ended child
// not yet collected by its parent still counts as alive.
bool alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// A test writes a record with deploy(), starts the supervisor with launch() and then watches from
// outside through the status file, the supervisor log and the children's log. Environment
// variables must be set before launch(), because the supervisor and its children inherit them.
class SupervisorBB : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(ORVA_SUPERVISOR, app_.file("ORVA_HMI_Supervisor"));
        for (const char* name : {"ORVA_HMI_Runtime", "ORVA_Comm_Service"}) fs::copy_file(ORVA_FAKE_CHILD, app_.file(name));
        env_.set("ORVA_FAKE_LOG", root_.file("children.log"));
    }
    // Supervisors go first: killing children while one still runs would make it start new ones.
    void TearDown() override {
        for (auto* s : {&supervisor_, &second_})
            if (*s) (*s)->terminate(10s);  // it ends its children in order
        // Anything a supervisor left (it never should) ends here by pid.
        for (int pid : child_pids()) if (alive(pid)) ::kill(pid, SIGKILL);
        for (int pid : other_pids_) if (alive(pid)) ::kill(pid, SIGKILL);
    }
    // Null settings leave the key out of the record, whereas an empty object writes it empty. The
    // default project path is just a name; no file is created for it. record_ is set here, so this
    // must run before launch() with a record.
    void deploy(const Json& settings, const std::string& project = {}) {
        Json record = {{"format", orva::DEPLOYMENT_FORMAT}, {"project_path", project.empty() ? root_.file("p.ruzi") : project}};
        if (!settings.is_null()) record["runtime_settings"] = settings;
        record_ = root_.file("deployment.json");
        orva::atomic_json_write(record_, record);
    }
    std::unique_ptr<ChildProcess> launch(bool with_record = true) {
        orva::platform::ChildOptions o{app_.file("ORVA_HMI_Supervisor"), {}, {}, {}};
        if (with_record) o.arguments = {"--deployment", record_};
        return std::make_unique<ChildProcess>(o);
    }
    Json status() const { return orva::load_json(orva::supervisor_status_file(), Json::object()); }
    // A missing, null or non-integer value gives -1, which alive() rejects, so the two can be
    // combined while the status file doesn't exist yet.
    int status_pid(const char* key) const {
        const Json s = status();
        return s.is_object() && s.contains(key) && s[key].is_number_integer() ? s[key].get<int>() : -1;
    }
    // No number yet reads as a huge age, so a wait for a small age goes on until a real heartbeat
    // is reported.
    double age(const char* key) const {
        const Json s = status();
        return s.is_object() && s.contains(key) && s[key].is_number() ? s[key].get<double>() : 1e9;
    }
    std::string log() const { return orva::read_file_bytes(orva::logs_dir() + "/supervisor.log").value_or(""); }
    // Each line is a role, a pid and free text; getline takes the rest so its words aren't read as
    // another role. Ended children stay listed, so the size is the number of starts since the log
    // was last removed, not of live processes.
    std::vector<int> child_pids() const {
        std::vector<int> pids;
        std::istringstream in(orva::read_file_bytes(root_.file("children.log")).value_or(""));
        std::string role;
        int pid;
        std::string rest;
        while (in >> role >> pid && std::getline(in, rest)) pids.push_back(pid);
        return pids;
    }
    // Searches the whole log, so a line written before the call counts too. Tests that reuse a
    // text must remove the log in between.
    bool logged(const std::string& text, std::chrono::milliseconds limit = 15s) {
        return wait_until([&] { return log().find(text) != std::string::npos; }, limit);
    }
    size_t count_logged(const std::string& text) const {
        const std::string all = log();
        size_t n = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    // Waits for `n` more status writes (one per cycle).
    bool cycles(int n) {
        // A cycle is seen as a change in the status contents, with up to 5 s allowed for each.
        for (int i = 0; i < n; ++i) {
            const Json before = status();
            if (!wait_until([&] { return status() != before; }, 5s)) return false;
        }
        return true;
    }

    orva::test::ScopedDataRoot root_;
    orva::test::TempDir app_;
    orva::test::ScopedEnv env_;
    std::string record_;
    // Declared after the folders, so these are destroyed first and the folders outlive the process
    // handles.
    std::unique_ptr<ChildProcess> supervisor_, second_;
    std::vector<int> other_pids_;  // children that write no line to the children's log
};

// The real service program beside the supervisor; the runtime stays the fake.
class SupervisorRealChildren : public SupervisorBB {
protected:
    // The base has already put the fake in place, and copy_file fails on an existing target, so it
    // is removed before the real program is copied.
    void SetUp() override {
        SupervisorBB::SetUp();
        fs::remove(app_.file("ORVA_Comm_Service"));
        fs::copy_file(ORVA_COMM_SERVICE, app_.file("ORVA_Comm_Service"));
    }
    // A completed TCP connection is the proof: a service can be alive before it listens. The
    // socket closes on return.
    static bool serves(int port) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        return socket.waitForConnected(500);
    }
    std::string service_log() const { return orva::read_file_bytes(orva::logs_dir() + "/comm_service.log").value_or(""); }
};

}  // namespace

TEST_F(SupervisorBB, KilledChildrenComeBackAndSecondSupervisorFails) {
    deploy(nullptr);  // no runtime settings: both children
    supervisor_ = launch();
    ASSERT_TRUE(wait_until([&] { return alive(status_pid("runtime_pid")) && alive(status_pid("comm_pid")); }));
    const int runtime = status_pid("runtime_pid"), comm = status_pid("comm_pid");
    // The line written by the child shows that it was told it is supervised and was given the same
    // record as the supervisor.
    EXPECT_NE(orva::read_file_bytes(root_.file("children.log")).value_or("").find("supervised=1 --deployment " + record_), std::string::npos);

    // BB18: a second one ends at once, non-zero; the first goes on.
    second_ = launch();
    EXPECT_EQ(second_->wait_for(10s), 1);
    EXPECT_TRUE(supervisor_->running());

    // BB14 and BB17.
    ::kill(runtime, SIGKILL);
    // Being alive isn't enough: the status may still hold the old pid until the next write, so the
    // pid must also differ.
    EXPECT_TRUE(wait_until([&] { const int p = status_pid("runtime_pid"); return alive(p) && p != runtime; }));
    EXPECT_EQ(status()["restart_count"], 1);
    // A child ended by a signal is reported as minus the signal number, here 9.
    EXPECT_TRUE(logged("Runtime finalizó code=-9"));
    ::kill(comm, SIGKILL);
    EXPECT_TRUE(wait_until([&] { const int p = status_pid("comm_pid"); return alive(p) && p != comm; }));
    EXPECT_TRUE(logged("Comm watchdog restart. dead=True stale=False"));

    // SIGTERM: the loop ends, the children are ended in order, exit 0.
    const int last_runtime = status_pid("runtime_pid"), last_comm = status_pid("comm_pid");
    EXPECT_EQ(supervisor_->terminate(10s), 0);
    EXPECT_NE(log().find("Terminando Runtime pid=" + std::to_string(last_runtime)), std::string::npos) << log();
    EXPECT_NE(log().find("Terminando Comm pid=" + std::to_string(last_comm)), std::string::npos) << log();
    EXPECT_FALSE(alive(last_runtime));
    EXPECT_FALSE(alive(last_comm));
}

// Both cases end the runtime after one second. Code 0 with clean restarts turned off takes the
// supervisor down with it; code 75 brings a new runtime even with restart_runtime false.
TEST_F(SupervisorBB, EndsOfRuntime) {
    struct Case { const char* name; Json settings; const char* code; bool supervisor_ends; const char* line; } cases[] = {
        // BB19: clean exit without restart ends the supervisor, which ends the service child.
        {"clean exit", Json{{"restart_on_clean_exit", false}}, "0", true, "Terminando Comm pid="},
        // Exit 75 asks for a restart at once, whatever the settings say.
        {"exit 75", Json{{"restart_runtime", false}}, "75", false, "code=75 uptime="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // child_pids() counts starts, so the previous case's lines have to go; the "once" file
        // goes too, so that the exit knobs work again for the first runtime of this case.
        fs::remove(root_.file("children.log"));
        fs::remove(root_.file("once"));
        env_.set("ORVA_FAKE_RUNTIME_EXIT_AFTER_S", "1");
        env_.set("ORVA_FAKE_RUNTIME_EXIT_CODE", c.code);
        env_.set("ORVA_FAKE_RUNTIME_ONCE", root_.file("once"));
        deploy(c.settings);
        supervisor_ = launch();
        EXPECT_TRUE(logged(c.line));
        if (c.supervisor_ends) {
            EXPECT_EQ(supervisor_->wait_for(15s), 0);
        } else {
            // The first restart after 75 skips the pause; an ordinary failure waits 1.0 s for its
            // first one.
            EXPECT_TRUE(logged("Reinicio #1 en 0.0s"));
            EXPECT_TRUE(wait_until([&] { return child_pids().size() == 3; }));  // comm, runtime, runtime
            EXPECT_TRUE(supervisor_->running());
            supervisor_->terminate(10s);
        }
        for (int pid : child_pids()) EXPECT_TRUE(wait_until([&] { return !alive(pid); }, 5s)) << pid;
        supervisor_.reset();
        orva::named_logger("Supervisor").set_sink(nullptr);
        // Without this, logged() could find the earlier case's lines and pass at once.
        fs::remove(orva::logs_dir() + "/supervisor.log");
    }
}

// SIGKILL can't be handled, so the supervisor gets no chance to end its children; they must go all
// the same. Then a new supervisor has to start exactly two more, which makes four lines in the
// children's log.
TEST_F(SupervisorBB, KilledSupervisorLeavesNoChildrenAndANewOneStartsOneOfEach) {
    deploy(Json::object());
    supervisor_ = launch();
    ASSERT_TRUE(wait_until([&] { return child_pids().size() == 2; }));
    const auto first = child_pids();
    ::kill(supervisor_->pid(), SIGKILL);
    supervisor_->wait_for(5s);
    for (int pid : first) EXPECT_TRUE(wait_until([&] { return !alive(pid); }, 5s)) << pid;
    supervisor_ = launch();
    ASSERT_TRUE(wait_until([&] { return child_pids().size() == 4; }));
    // Time for a surplus child to show up; checking right at four would miss a late duplicate.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(child_pids().size(), 4u);  // one runtime and one service, no duplicates
}

TEST_F(SupervisorBB, StopDuringStartUpEndsWhatStartedWithZero) {
    // Held between the service's start and the runtime's (ORVA_TEST_PAUSE_AT).
    env_.set("ORVA_TEST_PAUSE_AT", "supervisor_start");
    env_.set("ORVA_TEST_PAUSE_MARK", root_.file("paused.txt"));
    deploy(Json::object());
    supervisor_ = launch();
    // The mark file tells that the supervisor has reached the pause, so the signal falls between
    // the two starts and not before or after them.
    ASSERT_TRUE(wait_until([&] { return fs::exists(root_.file("paused.txt")); }, 30s)) << log();
    ASSERT_TRUE(logged("Comm Service process iniciado pid="));
    ::kill(supervisor_->pid(), SIGTERM);
    // Compared with an optional holding 0, so a wait that ends without an exit code can't pass for
    // a clean exit.
    EXPECT_EQ(supervisor_->wait_for(30s), std::optional<int>(0)) << log();
    for (int pid : child_pids()) EXPECT_TRUE(wait_until([&] { return !alive(pid); }, 10s)) << pid;
    // The stop must also cancel the start still to come, not just end the service already running.
    EXPECT_EQ(log().find("Runtime iniciado pid="), std::string::npos) << log();
}

// The first launch has no record. The second has one, but the runtime program is removed
// beforehand. Both write to the same log, and the two messages differ, so neither check can be met
// by the other's line.
TEST_F(SupervisorBB, StartUpFailuresExitOne) {
    auto no_record = launch(false);
    EXPECT_EQ(no_record->wait_for(10s), 1);
    EXPECT_NE(log().find("No existe deployment.json."), std::string::npos) << log();
    deploy(Json::object());
    fs::remove(app_.file("ORVA_HMI_Runtime"));
    auto missing = launch();
    EXPECT_EQ(missing->wait_for(15s), 1);
    EXPECT_NE(log().find("No existe el programa"), std::string::npos) << log();
}

// The heartbeat stops at 0.5 s and the limit is 2 s, so the runtime counts as hung while its
// process lives on. As it ignores SIGTERM, it has to be forced, which is logged as -99 instead of
// a signal number.
TEST_F(SupervisorBB, HungRuntimeIgnoringSigtermIsKilledAndRestarted) {
    env_.set("ORVA_FAKE_RUNTIME_HEARTBEAT_STOP_AFTER_S", "0.5");
    env_.set("ORVA_FAKE_RUNTIME_IGNORE_SIGTERM", "1");
    env_.set("ORVA_FAKE_RUNTIME_ONCE", root_.file("once"));
    env_.set("ORVA_FAKE_RUNTIME_EXIT_AFTER_S", "100000");  // the knobs of the first run only
    // Local mode starts no service, so the two children awaited below are the hung runtime and its
    // replacement.
    deploy(Json{{"runtime_hang_timeout_s", 2}, {"comm_mode", "local"}});
    supervisor_ = launch();
    ASSERT_TRUE(logged("Runtime iniciado pid="));
    EXPECT_TRUE(logged("Runtime sin heartbeat; reinicio.", 20s));
    EXPECT_TRUE(logged("Runtime finalizó code=-99", 15s)) << log();
    EXPECT_TRUE(wait_until([&] { return child_pids().size() == 2; }));
}

// One case per watched behaviour: the knobs of the fake children, the settings, and what
// the supervisor logs and writes while it runs.
TEST_F(SupervisorBB, WatchedBehaviours) {
    // The check runs while the supervisor is up, and before its logs are removed; the knobs are
    // environment variables for the fake children.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> knobs;
        Json settings;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"runtime failing at once: pauses 1, 2, 4, then capped",
         {{"ORVA_FAKE_RUNTIME_EXIT_AFTER_S", "0"}, {"ORVA_FAKE_RUNTIME_EXIT_CODE", "3"}},
         Json{{"comm_mode", "local"}, {"restart_backoff_max_s", 4}},
         [this] {
             // The pause doubles from 1 s to 2 and 4; the fourth would be 8 but is held at
             // restart_backoff_max_s, 4.
             for (const char* line : {"Reinicio #1 en 1.0s", "Reinicio #2 en 2.0s", "Reinicio #3 en 4.0s", "Reinicio #4 en 4.0s"})
                 EXPECT_TRUE(logged(line, 30s)) << line << "\n" << log();
             EXPECT_NE(log().find("Runtime finalizó code=3 uptime="), std::string::npos);
             EXPECT_EQ(status_pid("comm_pid"), -1);  // local mode: no service child
         }},
        {"service slow to its first heartbeat is not restarted in its first 5 s",
         {{"ORVA_FAKE_COMM_FIRST_HEARTBEAT_S", "3"}},
         Json{{"service_heartbeat_timeout_s", 2}},
         [this] {
             // The first heartbeat comes at 3 s, past the 2 s limit, so the limit must not be
             // applied yet. An age under 1.5 s can't come from the hour-old file, so it proves the
             // service has beaten.
             ASSERT_TRUE(wait_until([&] { return age("comm_heartbeat_age_s") < 1.5; }));
             ASSERT_TRUE(cycles(3));
             EXPECT_EQ(count_logged("Comm watchdog restart"), 0u) << log();
             EXPECT_EQ(child_pids().size(), 2u);
         }},
        {"leftover heartbeats and a runtime slow to its first one",
         {{"ORVA_FAKE_RUNTIME_FIRST_HEARTBEAT_S", "10"}},
         Json{{"comm_mode", "local"}},
         [this] {
             // The runtime stays silent for 10 s, and the old file says an hour. Neither may count
             // as a hang, so the restart count stays 0 and one child is listed.
             ASSERT_TRUE(wait_until([&] { return age("runtime_heartbeat_age_s") < 1.5; }, 20s));
             ASSERT_TRUE(cycles(3));
             EXPECT_EQ(count_logged("Runtime sin heartbeat"), 0u) << log();
             EXPECT_EQ(status()["restart_count"], 0);
             EXPECT_EQ(child_pids().size(), 1u);
         }},
        {"windows_service mode outside Windows only logs, at most every 12 s",
         {},
         Json{{"service_launch_mode", "windows_service"}, {"service_heartbeat_timeout_s", 1}},
         [this] {
             // The hour-old heartbeat is far past the 1 s limit, so the watchdog has a reason to
             // act in each cycle. Four more cycles must still leave a single line, and no service
             // child may be started.
             ASSERT_TRUE(logged("Windows Service watchdog solicitado fuera de Windows."));
             ASSERT_TRUE(cycles(4));
             EXPECT_EQ(count_logged("Windows Service watchdog solicitado fuera de Windows."), 1u) << log();
             EXPECT_EQ(status()["comm_pid"], nullptr);
             const std::string children = orva::read_file_bytes(root_.file("children.log")).value_or("");
             EXPECT_EQ(children.find("COMM "), std::string::npos) << children;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so the variables are undone before the next supervisor
        // could inherit them.
        orva::test::ScopedEnv knobs;
        for (const auto& [k, v] : c.knobs) knobs.set(k, v);
        fs::remove(root_.file("children.log"));
        // A previous instance's heartbeats, an hour old.
        for (const std::string& beat : {orva::runtime_heartbeat_file(), orva::service_heartbeat_file()}) {
            fs::create_directories(fs::path(beat).parent_path());
            // The unnamed stream closes at the end of this statement. That has to happen before
            // the time is set back, as a later write would make the file look new again.
            std::ofstream(beat) << "{}";
            fs::last_write_time(beat, fs::file_time_type::clock::now() - 1h);
        }
        deploy(c.settings);
        supervisor_ = launch();
        // Waiting for the first start gives the checks a supervisor that has got through its
        // start-up.
        ASSERT_TRUE(logged("Runtime iniciado pid="));
        c.check();
        EXPECT_TRUE(supervisor_->running());
        supervisor_->terminate(10s);
        for (int pid : child_pids()) EXPECT_TRUE(wait_until([&] { return !alive(pid); }, 5s)) << pid;
        supervisor_.reset();
        // The log and the status both go, or the next case could be satisfied by old lines or by a
        // fresh-looking old age.
        fs::remove(orva::logs_dir() + "/supervisor.log");
        fs::remove(orva::supervisor_status_file());
    }
}

// BB22, service half: kill -9 of the real service -> started again from the same record,
// serving on the record's port; the supervisor's end stops it in order.
TEST_F(SupervisorRealChildren, KilledServiceIsStartedAgainAndServes) {
    // The real service loads the project, so unlike in the other tests the record must name a file
    // that exists. The store is declared first because the project holds a pointer to it. A SIM
    // tag needs no device.
    orva::TagStore tags;
    orva::HmiProject project(&tags);
    project.name = "Planta";
    tags.add("Nivel", "", "INT", "SIM", 1);
    const std::string path = project.save(root_.file("planta.ruzi"));
    const int port = orva::test::free_loopback_port();
    ASSERT_GT(port, 0);
    deploy(Json{{"service_port", port}}, path);
    supervisor_ = launch();
    ASSERT_TRUE(wait_until([&] { return alive(status_pid("comm_pid")); }));
    const int first = status_pid("comm_pid");
    // The real service writes nothing to the children's log, so TearDown can't find its pid there;
    // it is noted here in case the test stops early.
    other_pids_.push_back(first);
    ASSERT_TRUE(wait_until([&] { return serves(port); })) << service_log();

    ::kill(first, SIGKILL);
    ASSERT_TRUE(wait_until([&] { const int p = status_pid("comm_pid"); return alive(p) && p != first; }));
    const int second = status_pid("comm_pid");
    other_pids_.push_back(second);
    EXPECT_TRUE(logged("Comm Service finalizó code=-9"));
    EXPECT_TRUE(wait_until([&] { return serves(port); })) << service_log();
    const std::string started = service_log();
    // Both instances append to the same log, so two start lines mean the first start and exactly
    // one restart.
    size_t starts = 0;
    for (auto at = started.find("Comm Service iniciado."); at != std::string::npos; at = started.find("Comm Service iniciado.", at + 1))
        ++starts;
    EXPECT_EQ(starts, 2u) << started;
    EXPECT_NE(started.find("project=" + path), std::string::npos) << started;

    EXPECT_EQ(supervisor_->terminate(15s), 0);
    EXPECT_FALSE(alive(second));
    // This line is the service's own, so it was asked to stop and had time to react, not just
    // killed.
    EXPECT_NE(service_log().find("Deteniendo Comm Service"), std::string::npos);
}
