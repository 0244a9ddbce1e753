// DetachedLauncher against /bin/sh programs: the program runs in its folder, in a session of
// its own, not as the caller's child, without the caller's blocked signals, its standard
// streams on /dev/null; a program or folder that is not there is an error at the call.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "core/base/errors.h"
#include "platform/process/launcher.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;
using orva::platform::DetachedLauncher;
using orva::platform::LaunchCommand;

namespace {

// Starts real shell programs through DetachedLauncher and inspects them from outside, mostly
// through /proc, so it needs Linux. The started program reports its folder and pid in a file, and
// the test polls for that file before it looks at session, parent, signal mask and descriptors.
// Polling is needed because the program runs on its own and cannot be waited for as a child.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// /proc/<pid>/status field, e.g. "PPid" or "SigBlk".
std::string status_field(long long pid, const std::string& field) {
    std::istringstream lines(slurp("/proc/" + std::to_string(pid) + "/status"));
    // The colon is part of the match, so a field cannot match a longer name that begins the same.
    // The value keeps its leading tab, and an unknown field or a vanished process gives an empty
    // string.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 1);
    return {};
}

// Signal 0 only tests whether the pid exists. A zombie still passes that test, so state Z is
// counted as ended.
bool runs(long long pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
    return status_field(pid, "State").find('Z') == std::string::npos;
}

// Polls up to 250 times with 20 ms between tries, about 5 seconds in all, and returns as soon as
// the condition holds.
bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 250; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace

TEST(DetachedLauncher, StartsInOwnSessionAndFolder) {
    orva::test::TempDir dir;
    // SIGTERM is blocked in the caller around the start, so an inherited mask would show up in
    // SigBlk below. The old mask is restored right after the call.
    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, &before);
    DetachedLauncher launcher;
    const long long pid = launcher.start_detached(
        {"/bin/sh", {"-c", "pwd > out.tmp; echo $$ >> out.tmp; mv out.tmp out.txt; exec sleep 30"}, dir.path()});
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_GT(pid, 0);
    // The script writes out.tmp and renames it, so a file that can be read here is already
    // complete. The exec then keeps the shell's pid for sleep, which is why the echoed pid must
    // equal the returned one.
    ASSERT_TRUE(wait_for([&] { return !slurp(dir.file("out.txt")).empty(); }));
    EXPECT_EQ(slurp(dir.file("out.txt")), dir.path() + "\n" + std::to_string(pid) + "\n");
    ASSERT_TRUE(runs(pid));
    EXPECT_NE(::getsid(static_cast<pid_t>(pid)), ::getsid(0));
    EXPECT_NE(std::stoll(status_field(pid, "PPid")), static_cast<long long>(::getpid()));
    // The mask is printed in hex, so only tabs, blanks and zeros means that no signal is blocked.
    EXPECT_EQ(status_field(pid, "SigBlk").find_first_not_of("\t 0"), std::string::npos) << status_field(pid, "SigBlk");
    for (int fd : {0, 1, 2}) {
        // readlink adds no terminator; the zeroed array and the one byte held back provide it.
        char target[256] = {};
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        EXPECT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0) << link;
        EXPECT_STREQ(target, "/dev/null") << link;
    }
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    // SIGTERM ends the program only if it is not blocked there, which confirms the mask check by
    // its effect.
    EXPECT_TRUE(wait_for([&] { return !runs(pid); }));
}

TEST(DetachedLauncher, MissingProgramOrFolderIsAnError) {
    orva::test::TempDir dir;
    DetachedLauncher launcher;
    const LaunchCommand missing_program{dir.file("no_such_program"), {}, dir.path()};
    const LaunchCommand missing_folder{"/bin/true", {}, dir.file("no_such_folder")};
    // Each command has one thing missing and the other in place, so both lookups are tested
    // separately. The system's error text must reach the caller.
    for (const LaunchCommand& command : {missing_program, missing_folder}) {
        SCOPED_TRACE(command.program + " in " + command.working_dir);
        try {
            launcher.start_detached(command);
            ADD_FAILURE() << "started";
        } catch (const orva::Error& e) {
            EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
        }
    }
}
