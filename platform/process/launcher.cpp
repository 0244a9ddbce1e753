/*
 * Starts a program that outlives its caller, yet still tells the caller its pid or why it failed.
 * Windows leaves this to QProcess with changed creation flags. Elsewhere two forks are used: the
 * caller reaps the middle process, reads the program's pid from one pipe, then waits on the other
 * until the exec succeeds or an errno arrives. Nothing is kept to wait on the program later.
 */
#include "platform/process/launcher.h"

#include "core/base/errors.h"

#ifdef _WIN32
#include <windows.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#else
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace orva::platform {

#ifdef _WIN32

long long DetachedLauncher::start_detached(const LaunchCommand& command) {
    QProcess process;
    process.setProgram(QString::fromStdString(command.program));
    QStringList arguments;
    for (const std::string& argument : command.arguments) arguments << QString::fromStdString(argument);
    process.setArguments(arguments);
    if (!command.working_dir.empty()) process.setWorkingDirectory(QString::fromStdString(command.working_dir));
    // CREATE_NEW_CONSOLE is cleared because CreateProcess does not accept it together with
    // DETACHED_PROCESS.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->flags = (args->flags & ~CREATE_NEW_CONSOLE) | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP |
                      CREATE_NO_WINDOW;
    });
    qint64 pid = 0;
    if (!process.startDetached(&pid)) throw Error("No se pudo iniciar " + command.program);
    return pid;
}

#else

namespace {

// Reads exactly `size` bytes; false at end of file or on an error.
bool read_all(int fd, void* data, std::size_t size) {
    auto* out = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        // A read may return fewer bytes than asked, so the loop goes on from `done`. On the error
        // pipe, end of file with nothing read is the good outcome: the exec closed it.
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Gives up silently on an error; the reader then finds too few bytes and read_all answers false.
void write_all(int fd, const void* data, std::size_t size) {
    const auto* in = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, in + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

// Double fork: the middle process starts a new session and ends at once, so the program is
// nobody's zombie and no signal to the caller's group or session reaches it. The program's
// pid comes back through one pipe, an exec failure's errno through another (close-on-exec,
// so a successful exec leaves it empty).
long long DetachedLauncher::start_detached(const LaunchCommand& command) {
    std::vector<std::string> args{command.program};
    args.insert(args.end(), command.arguments.begin(), command.arguments.end());
    // Built before the fork, since the forked child of a threaded process should not allocate
    // memory. The pointers stay valid because `args` no longer grows.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pid_pipe[2];
    int err_pipe[2];
    if (::pipe2(pid_pipe, O_CLOEXEC) != 0) throw Error(std::string("pipe: ") + std::strerror(errno));
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        // Kept before the close calls can change errno.
        const int e = errno;
        ::close(pid_pipe[0]);
        ::close(pid_pipe[1]);
        throw Error(std::string("pipe: ") + std::strerror(e));
    }
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int e = errno;
        for (int fd : {pid_pipe[0], pid_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
        throw Error(std::string("fork: ") + std::strerror(e));
    }
    if (middle == 0) {
        ::setsid();
        // setsid succeeded for the middle process because a fresh fork leads no group. This second
        // fork makes the program a member of the new session but not its leader, so opening a
        // terminal does not make it the controlling one.
        const pid_t program = ::fork();
        if (program == 0) {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            // Ignored signals would stay ignored across execve, so the defaults are put back.
            for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) ::signal(sig, SIG_DFL);
            // No console: the caller's streams may close when it ends.
            const int null_fd = ::open("/dev/null", O_RDWR);
            if (null_fd >= 0) {
                // If a standard stream was closed, open may have returned 0, 1 or 2 itself. It
                // must then stay open, hence the test before the close.
                for (int fd : {0, 1, 2}) ::dup2(null_fd, fd);
                if (null_fd > 2) ::close(null_fd);
            }
            int code = 0;
            if (!command.working_dir.empty() && ::chdir(command.working_dir.c_str()) != 0) code = errno;
            if (code == 0) {
                ::execve(argv[0], argv.data(), environ);
                code = errno;
            }
            // Reached only when chdir or execve failed.
            write_all(err_pipe[1], &code, sizeof code);
            ::_exit(127);
        }
        // A failed fork sends -1 here, which the caller catches with its `program <= 0` test.
        const int sent = static_cast<int>(program);
        write_all(pid_pipe[1], &sent, sizeof sent);
        ::_exit(program < 0 ? 1 : 0);
    }
    ::close(pid_pipe[1]);
    ::close(err_pipe[1]);
    // Waiting before reading cannot stall: the middle process writes a single int, which fits in
    // the empty pipe, and ends.
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int program = -1;
    const bool got_pid = read_all(pid_pipe[0], &program, sizeof program);
    ::close(pid_pipe[0]);
    int code = 0;
    // Blocks until the last write end closes. The caller has closed its copy and the middle
    // process has ended, so only the program's copy is left, and its exec closes that one.
    const bool failed = read_all(err_pipe[0], &code, sizeof code);
    ::close(err_pipe[0]);
    // The pid is checked first: if the second fork failed, no program existed to write an errno,
    // and the empty error pipe would look like success.
    if (!got_pid || program <= 0) throw Error("No se pudo iniciar " + command.program + ": fork");
    if (failed) throw Error("No se pudo iniciar " + command.program + ": " + std::strerror(code));
    return program;
}

#endif

Launcher& default_launcher() {
    // Created on the first call, with thread-safe initialization, and shared by later callers.
    static DetachedLauncher launcher;
    return launcher;
}

}  // namespace orva::platform
