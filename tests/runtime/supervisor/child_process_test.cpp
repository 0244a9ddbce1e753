// ChildProcess and run_captured against /bin/sh children.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "core/base/errors.h"
#include "platform/process/child_process.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;
using orva::platform::ChildOptions;
using orva::platform::ChildProcess;

namespace {

// Signal 0 delivers nothing and only asks whether the pid exists. A zombie still counts as
// existing, so false also shows that the process has been reaped.
bool alive(int pid) { return ::kill(pid, 0) == 0; }

ChildOptions shell(const std::string& script) { return {"/bin/sh", {"-c", script}, {}, {}}; }

}  // namespace

TEST(ChildProcess, ReportsExitCodeAndSignal) {
    // A normal exit gives its own code and death by a signal gives the negated signal number: `$$`
    // is the shell's own pid, so `kill -9 $$` ends it with -9.
    struct Case { const char* script; int code; } cases[] = {{"exit 0", 0}, {"exit 75", 75}, {"kill -9 $$", -9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ChildProcess child(shell(c.script));
        ASSERT_EQ(child.wait_for(5s), c.code);
        EXPECT_FALSE(child.running());
    }
}

TEST(ChildProcess, RunsInWorkingFolderWithExtraEnvironmentInOwnGroup) {
    orva::test::TempDir dir;
    // Each command adds one line, read back below in the same order. `ps` may pad its column with
    // blanks, which `tr` removes so that pid and pgid compare equal as text.
    ChildOptions options = shell("pwd > out.txt; echo \"$ORVA_SUPERVISED\" >> out.txt; echo $$ >> out.txt; "
                                 "ps -o pgid= -p $$ | tr -d ' ' >> out.txt");
    options.working_dir = dir.path();
    options.environment = {{"ORVA_SUPERVISED", "1"}};
    ChildProcess second(options);
    ASSERT_EQ(second.wait_for(10s), 0);
    std::ifstream in(dir.file("out.txt"));
    std::string cwd, env, pid, pgid;
    std::getline(in, cwd);
    std::getline(in, env);
    std::getline(in, pid);
    std::getline(in, pgid);
    EXPECT_EQ(cwd, dir.path());
    EXPECT_EQ(env, "1");
    EXPECT_EQ(pid, pgid);  // leader of its own process group
}

TEST(ChildProcess, MissingProgramRaises) {
    EXPECT_THROW(ChildProcess({"/nonexistent/ORVA_HMI_Runtime", {}, {}, {}}), orva::Error);
}

TEST(ChildProcess, TerminateStopsPolitelyOrKillsTheGroupAfterGrace) {
    ChildProcess polite(shell("trap 'exit 3' TERM; while :; do sleep 0.05; done"));
    std::this_thread::sleep_for(200ms);  // the trap is set
    EXPECT_EQ(polite.terminate(5s), 3);

    // Ignores SIGTERM and leaves a grandchild in its group: both end.
    orva::test::TempDir dir;
    // An ignored signal stays ignored in the processes a shell starts, so the `sleep` is deaf to
    // SIGTERM too and only a SIGKILL sent to the whole group ends both.
    ChildProcess stubborn(shell("trap '' TERM; sleep 60 & echo $! > " + dir.file("grandchild") + "; wait"));
    int grandchild = 0;
    // Polls for up to 4 s, since a file that is missing or still empty leaves the number at 0.
    for (int i = 0; i < 200 && grandchild == 0; ++i) {
        std::this_thread::sleep_for(20ms);
        std::ifstream(dir.file("grandchild")) >> grandchild;
    }
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(stubborn.terminate(300ms), -SIGKILL);
    // The grandchild is not this process's own child, so whoever adopts it does the reaping, which
    // may come a little after terminate() returns.
    for (int i = 0; i < 100 && alive(grandchild); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(alive(grandchild));
}

TEST(ChildProcess, DestructorEndsARunningChild) {
    int pid = 0;
    {
        ChildProcess child(shell("sleep 60"));
        pid = child.pid();
        EXPECT_TRUE(alive(pid));
    }
    EXPECT_FALSE(alive(pid));  // reaped, not a zombie
}

TEST(ChildProcess, RunCapturedTrimsOutputAndTimesOut) {
    auto out = orva::platform::run_captured("/bin/sh", {"-c", "echo '  hola  '; exit 4"}, 5s);
    EXPECT_EQ(out.exit_code, 4);
    EXPECT_EQ(out.output, "hola");
    auto err = orva::platform::run_captured("/bin/sh", {"-c", "echo fallo >&2; exit 1"}, 5s);
    // The text went to stderr, so `output` carries that stream as well.
    EXPECT_EQ(err.output, "fallo");
    auto slow = orva::platform::run_captured("/bin/sh", {"-c", "sleep 30"}, 200ms);
    EXPECT_TRUE(slow.timed_out);
}
