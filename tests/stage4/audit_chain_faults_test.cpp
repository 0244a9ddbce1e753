// Audit chain faults: a tamper table (edited column, deleted middle, oldest and newest
// rows, swapped contents, blanked hash, a row inserted without hash, an edited link,
// undecodable details), each caught with its row id; two processes appending to one file
// at once; and a child killed with SIGKILL while it appends audit events and flushes
// historian samples: the file passes the integrity check, the chain verifies and the
// samples lost are at most one flush window. Children are this test binary running the
// disabled case AuditChainChild.Writer, and never outlive their test.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/base/clock.h"
#include "core/tag_store.h"
#include "stage4/historian_engine.h"
#include "stage4/stage4_storage.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace orva {
namespace {

using namespace std::chrono_literals;

// A child running ChildWriter with `mode` on `db`; killed and reaped by the destructor.
class Child {
public:
    Child(const std::string& db, const std::string& mode) {
        std::vector<std::string> env_text = {"ORVA_CHILD_DB=" + db, "ORVA_CHILD_MODE=" + mode};
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("ORVA_CHILD_", 0) != 0) env_text.emplace_back(*e);
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        std::string exe = "/proc/self/exe";
        std::string filter = "--gtest_filter=AuditChainChild.DISABLED_Writer";
        std::string disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv, env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void kill9() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }
private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

class AuditChainFaults : public ::testing::Test {
protected:
    std::string path() const { return dir_.file("faults.sqlite3"); }
    test::TempDir dir_;
};

// Child side: "append:N" appends N events; "churn" runs a historian (100 periodic tags at
// 100 ms) and appends an audit event every 20 ms until it is killed. No fixture: a killed
// child would leave its temporary folder behind.
TEST(AuditChainChild, DISABLED_Writer) {
    const char* db = std::getenv("ORVA_CHILD_DB");
    const char* mode = std::getenv("ORVA_CHILD_MODE");
    if (!db || !mode) GTEST_SKIP();
    Stage4Storage storage(db);
    const std::string m = mode;
    if (m.rfind("append:", 0) == 0) {
        const int n = std::atoi(m.c_str() + 7);
        for (int i = 0; i < n; ++i)
            storage.record_audit_event({{"action_type", "CHILD"}, {"description", std::to_string(::getpid())},
                                        {"details", {{"i", i}}}});
        return;
    }
    TagStore tags;
    Json configs = Json::object();
    for (int i = 0; i < 100; ++i) {
        tags.add("T" + std::to_string(i), "", "INT", "SIM", i);
        configs["T" + std::to_string(i)] = Json{{"sample_ms", 100}};
    }
    HistorianEngine engine(&tags, &storage);
    engine.load_configs(configs);
    engine.start();
    for (int step = 0;; ++step) {
        engine.tick();
        if (step % 2 == 0) storage.record_audit_event({{"action_type", "CHURN"}, {"details", {{"step", step}}}});
        std::this_thread::sleep_for(10ms);
    }
}

TEST_F(AuditChainFaults, TamperTable) {
    struct Case { const char* name; std::vector<std::string> sql; std::string message; std::int64_t verified; };
    const Case cases[] = {
        {"edit a column", {"UPDATE audit_events SET description = 'x' WHERE id = 3"}, "Hash inválido en evento 3", 2},
        {"delete a middle row", {"DELETE FROM audit_events WHERE id = 3"}, "Cadena interrumpida en evento 4", 2},
        {"swap two rows' contents",
         {"UPDATE audit_events SET description = (SELECT description FROM audit_events WHERE id = 3), "
          "prev_hash = (SELECT prev_hash FROM audit_events WHERE id = 3), "
          "event_hash = (SELECT event_hash FROM audit_events WHERE id = 3) WHERE id = 2"},
         "Cadena interrumpida en evento 2", 1},
        {"delete the newest rows", {"DELETE FROM audit_events WHERE id >= 5"}, "Cadena interrumpida en evento 6", 4},
        {"delete the oldest row", {"DELETE FROM audit_events WHERE id = 1"}, "Cadena interrumpida en evento 2", 5},
        {"blank a hash", {"UPDATE audit_events SET event_hash = '' WHERE id = 4"}, "Cadena interrumpida en evento 4", 3},
        {"blank the newest hash and edit it",
         {"UPDATE audit_events SET event_hash = '', description = 'forged' WHERE id = 6"},
         "Cadena interrumpida en evento 6", 5},
        {"insert a row without hash",
         {"INSERT INTO audit_events(ts_epoch, ts_iso, description) VALUES (1, 't', 'forged')"},
         "Cadena interrumpida en evento 7", 6},
        {"edit a link", {"UPDATE audit_events SET prev_hash = 'abc' WHERE id = 4"}, "Cadena interrumpida en evento 4", 3},
        {"undecodable details", {"UPDATE audit_events SET details_json = '{' WHERE id = 2"}, "Hash inválido en evento 2", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path().c_str());
        ::unlink((path() + "-wal").c_str());
        ::unlink((path() + "-shm").c_str());
        Stage4Storage s(path());
        for (int i = 1; i <= 6; ++i)
            s.record_audit_event({{"ts_epoch", 1700000000.0 + i}, {"ts_iso", "t"}, {"description", "e" + std::to_string(i)},
                                  {"details", {{"i", i}}}});
        ASSERT_TRUE(s.verify_audit_chain().ok);
        for (const auto& sql : c.sql) s.db().execute(sql);
        const AuditChainCheck check = s.verify_audit_chain();
        EXPECT_FALSE(check.ok);
        EXPECT_EQ(check.message, c.message);
        EXPECT_EQ(check.verified, c.verified);
    }
}

TEST_F(AuditChainFaults, TwoProcessesAppendToOneFile) {
    { Stage4Storage create(path()); }
    Child a(path(), "append:2000");
    Child b(path(), "append:2000");
    ASSERT_TRUE(a.started() && b.started());
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.wait(), 0);
    Stage4Storage s(path());
    const AuditChainCheck check = s.verify_audit_chain();
    EXPECT_TRUE(check.ok) << check.message;
    EXPECT_EQ(check.verified, 4000);
    EXPECT_EQ(s.db().scalar("SELECT COUNT(DISTINCT description) FROM audit_events"), 2);
}

TEST_F(AuditChainFaults, KilledDuringAppendsAndFlushes) {
    for (int delay_ms : {250, 600, 950}) {
        SCOPED_TRACE(delay_ms);
        { Stage4Storage create(path()); }
        Child child(path(), "churn");
        ASSERT_TRUE(child.started());
        // Wait for the first flush, then a little more, then kill mid-work.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        std::int64_t before = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            Stage4Storage probe(path());
            before = probe.db().scalar("SELECT COUNT(*) FROM historian_samples").get<std::int64_t>();
            if (before > 0) break;
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_GT(before, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        child.kill9();
        const double killed_at = epoch_seconds(std::chrono::system_clock::now());

        Stage4Storage s(path());
        EXPECT_EQ(s.db().scalar("PRAGMA integrity_check"), "ok");
        const AuditChainCheck check = s.verify_audit_chain();
        EXPECT_TRUE(check.ok) << check.message;
        EXPECT_GT(check.verified, 0);
        // Samples are flushed at least once a second: what is lost is the last window.
        const double newest = s.db().scalar("SELECT MAX(ts_epoch) FROM historian_samples").get<double>();
        EXPECT_GT(newest, killed_at - 1.6);
        // Every stored tick wrote all 100 tags (one batch, one transaction).
        EXPECT_EQ(s.db().scalar("SELECT COUNT(*) % 100 FROM historian_samples"), 0);
    }
}

}  // namespace
}  // namespace orva
