/*
 * Starts one Xvfb child and keeps it for the life of the object, then works on its screen through
 * short-lived tools. The constructor finds the server on PATH, forks it and reads the display
 * number back over a pipe; a non-empty name is what makes running() true. Each command goes
 * through run(), which refuses when there is no display and otherwise passes the name to the tool.
 * The destructor ends and reaps the child by its pid.
 */
#include "tests/e2e/xdisplay.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/process/child_process.h"

namespace fs = std::filesystem;

namespace orva::e2e {

namespace {

std::string on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= all.size()) {
        const auto end = all.find(':', at);
        // An entry ends at the next colon, the last one at the end of the string: "/a::/b" gives
        // "/a", "" and "/b", and the empty one is skipped.
        const std::string dir = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return {};
}

}  // namespace

std::string XDisplay::missing_tools() {
    std::string out;
    for (const char* program : {"Xvfb", "xdotool", "import"})
        if (on_path(program).empty()) out += std::string(out.empty() ? "" : ", ") + program;
    return out.empty() ? out : "needs " + out + " (Debian xvfb, xdotool, imagemagick; scripts/bootstrap.sh)";
}

XDisplay::XDisplay() {
    const std::string xvfb = on_path("Xvfb");
    if (xvfb.empty()) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    if (pid == 0) {
        ::close(fds[0]);
        ::setpgid(0, 0);
        const std::string fd = std::to_string(fds[1]);
        ::execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1920x1080x24",
                "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    pid_ = pid;
    // The server writes its display number once it listens.
    std::string number;
    // The write end is closed in this process, so a server that dies early shows as POLLHUP and a
    // read of 0 instead of using up the 30 s.
    pollfd p{fds[0], POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && ::poll(&p, 1, 200) >= 0) {
        if (!(p.revents & (POLLIN | POLLHUP))) continue;
        char c = 0;
        const ssize_t n = ::read(fds[0], &c, 1);
        if (n <= 0 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
}

XDisplay::~XDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // About 5 s (100 waits of 50 ms) for SIGTERM. Once the child is reaped here, the next waitpid
    // gives -1, not 0, so SIGKILL goes only to a child still running.
    for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(50 * 1000);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
}

bool XDisplay::run(const std::string& program, const std::vector<std::string>& args) {
    if (!running()) return false;
    // env sets DISPLAY for the tool alone; the test process keeps its own.
    std::vector<std::string> all{"DISPLAY=" + name_, on_path(program)};
    all.insert(all.end(), args.begin(), args.end());
    const platform::CapturedRun result = platform::run_captured(on_path("env"), all, std::chrono::seconds(20));
    return result.exit_code == 0;
}

bool XDisplay::key(const std::string& keys) { return run("xdotool", {"key", "--clearmodifiers", keys}); }

bool XDisplay::focus(const std::string& text) {
    return run("xdotool", {"search", "--onlyvisible", "--name", text, "windowfocus"});
}

bool XDisplay::type(const std::string& text) { return run("xdotool", {"type", "--delay", "20", text}); }

bool XDisplay::window_named(const std::string& text) {
    return run("xdotool", {"search", "--onlyvisible", "--name", text});
}

bool XDisplay::picture(const std::string& png) {
    fs::create_directories(fs::path(png).parent_path());
    return run("import", {"-window", "root", png});
}

}  // namespace orva::e2e
