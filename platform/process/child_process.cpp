/*
 * Starts programs with fork and execve and turns their end into one number. ChildProcess and
 * run_captured both go through spawn, which returns only once the child has reached its exec or
 * has failed to. A wait status can be collected only once, so ChildProcess keeps it in `exit_`,
 * which its polling, waiting, stopping and destruction all consult. run_captured instead reads
 * both output pipes until they close or the deadline passes, and then reaps the child itself.
 */
#include "platform/process/child_process.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/coerce.h"
#include "core/base/errors.h"

extern char** environ;

namespace orva::platform {

namespace {

// The descriptors are the read ends of the child's output pipes; the caller must close them. They
// are -1 when nothing is captured.
struct Spawned {
    int pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

// Builds argv/envp before the fork: the child only calls async-signal-safe functions.
Spawned spawn(const ChildOptions& options, bool capture) {
    std::vector<std::string> args{options.program};
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    // Pointers are taken only after `args` is complete, since growing the vector could move the
    // strings. The same holds for `env` and `envp` below.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        // For an entry without '=', find gives npos and the whole entry counts as the key.
        // Inherited entries whose key the options set are dropped, so the child does not see the
        // same variable twice.
        const std::string key = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [k, v] : options.environment) replaced = replaced || k == key;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [k, v] : options.environment) env.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int report[2];  // exec failure errno; closed on a successful exec
    if (::pipe2(report, O_CLOEXEC) != 0) throw Error(std::string("pipe: ") + std::strerror(errno));
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (capture && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0))
        throw Error(std::string("pipe: ") + std::strerror(errno));

    // Taken before the fork, so that the child can tell whether it has already been given another
    // parent.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        // Saved because the close calls may overwrite errno.
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw Error(std::string("fork: ") + std::strerror(e));
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);  // the parent died before the prctl
        // Blocked and ignored signals stay so across execve. Without this reset the program could
        // start deaf to SIGTERM because of the caller's settings.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        // The copies made by dup2 lack close-on-exec, so streams 1 and 2 survive the exec while
        // the original pipe ends close.
        if (capture) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
        }
        int code = 0;
        // Changing folder comes before the exec, so a relative program path is resolved from
        // `working_dir`. A failure here is reported through the same pipe as an exec failure.
        if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0) code = errno;
        if (code == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            code = errno;
        }
        [[maybe_unused]] ssize_t n = ::write(report[1], &code, sizeof code);
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also from the parent: no race with a kill of the group
    ::close(report[1]);
    // The read blocks until the child's write end closes. A successful exec gives 0 bytes, a
    // failure gives a whole int. The parent's own write end had to be closed first, or end of file
    // would never come.
    int code = 0;
    ssize_t n;
    do n = ::read(report[0], &code, sizeof code);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (capture) {
        ::close(out[1]);
        ::close(err[1]);
    }
    // The child has reported its errno and is exiting with 127; it is reaped here because the
    // caller gets no pid to wait for.
    if (n == static_cast<ssize_t>(sizeof code)) {
        int status;
        ::waitpid(pid, &status, 0);
        if (capture) {
            ::close(out[0]);
            ::close(err[0]);
        }
        throw Error("No se pudo iniciar " + options.program + ": " + std::strerror(code));
    }
    return {pid, capture ? out[0] : -1, capture ? err[0] : -1};
}

// Exit code 3 gives 3; an end by SIGKILL (9) gives -9.
int decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options) : pid_(spawn(options, false).pid) {}

ChildProcess::~ChildProcess() {
    // With `exit_` set the child is already reaped and its id may have been given to another
    // process.
    if (exit_ || pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

std::optional<int> ChildProcess::poll() {
    if (exit_) return exit_;
    int status = 0;
    // WNOHANG answers 0 while the child runs, which leaves `exit_` empty. ECHILD means there is no
    // such child left to wait for, so its real status is lost and -1 is stored; otherwise wait_for
    // would keep polling for it.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) exit_ = decode(status);
    else if (r < 0 && errno == ECHILD) exit_ = -1;
    return exit_;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // Polls before looking at the clock, so even a limit of zero notices a child that has already
    // ended.
    while (!poll()) {
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exit_;
}

int ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (poll()) {
        ::kill(-pid_, SIGKILL);  // leftovers of its group
        return *exit_;
    }
    ::kill(pid_, SIGTERM);
    // SIGTERM went to the child alone, which may stop its own children in order. When the grace
    // runs out the whole group is killed, and the wait can then block. In both cases the group is
    // killed once more at the end for what is left of it.
    if (!wait_for(grace)) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        exit_ = decode(status);
    }
    ::kill(-pid_, SIGKILL);
    return *exit_;
}

CapturedRun run_captured(const std::string& program, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds timeout) {
    ChildOptions options{program, arguments, {}, {}};
    const Spawned child = spawn(options, true);
    std::string out, err;
    const auto until = std::chrono::steady_clock::now() + timeout;
    CapturedRun result;
    pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
    int open_fds = 2;
    // One loop serves both pipes, so a child that fills one while the other is quiet does not
    // stall. It ends at end of file on both, not at the child's exit: a descendant holding a
    // stream open uses up the time-out.
    while (open_fds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        const int r = ::poll(fds, 2, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A hang-up is read as well, because data may still be in the pipe; only a read of 0
            // or a real error closes it. poll() skips entries whose fd is -1.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    if (result.timed_out) {
        ::kill(-child.pid, SIGKILL);
        ::kill(child.pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A timed-out run reports -1 whatever the status says; `timed_out` tells it from an end by
    // signal 1.
    result.exit_code = result.timed_out ? -1 : decode(status);
    result.output = trimmed(out);
    if (result.output.empty()) result.output = trimmed(err);
    return result;
}

}  // namespace orva::platform
