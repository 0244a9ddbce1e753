/*
 * Turns stop signals into a flag and a byte in a pipe, the little that a signal handler may safely
 * do. Ordinary code either asks for the flag between steps or watches the pipe and drains it. The
 * flag is never cleared, so a stop stays final for the process.
 */
#include "platform/process/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#ifdef ORVA_TEST_HOOKS
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace orva::platform {

namespace {

volatile std::sig_atomic_t g_stopped = 0;
std::atomic<bool> g_installed{false};
int g_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
    g_stopped = 1;
#ifndef _WIN32
    // The handler may interrupt code that is about to read errno, so the write must leave it
    // unchanged.
    const int saved = errno;
    const char byte = 1;
    if (g_pipe[1] >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);  // full: already awake
    }
    errno = saved;
#endif
}

}  // namespace

bool install_stop_signals() {
    // The exchange lets one caller install; later ones only learn whether a pipe exists.
    if (g_installed.exchange(true)) return stop_signal_fd() >= 0;
#ifdef _WIN32
    std::signal(SIGTERM, on_stop_signal);
    std::signal(SIGINT, on_stop_signal);
    return false;
#else
    // The pipe is made before the handlers that use it. Being non-blocking, it can neither hang
    // the handler when full nor hang the draining loop when empty.
    const bool piped = ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) == 0;
    if (!piped) g_pipe[0] = g_pipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Restartable system calls resume after the handler, so code blocked in one learns of the stop
    // only through the pipe or the flag.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return piped;
#endif
}

void install_hangup_as_stop() {
#ifndef _WIN32
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGHUP, &action, nullptr);
#endif
}

bool stop_signalled() { return g_stopped != 0; }

int stop_signal_fd() { return g_pipe[0]; }

void drain_stop_signal_fd() {
#ifndef _WIN32
    if (g_pipe[0] < 0) return;
    char bytes[64];
    // Takes all waiting bytes, so several signals may end up as one wake-up.
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
#endif
}

void test_pause_point(const char* step) {
#ifdef ORVA_TEST_HOOKS
    const char* at = std::getenv("ORVA_TEST_PAUSE_AT");
    if (!at || std::string(at) != step) return;
    // The mark is written before the wait, so a test that sees it knows the step was reached.
    if (const char* mark = std::getenv("ORVA_TEST_PAUSE_MARK")) std::ofstream(mark) << step << "\n";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop_signalled() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
#else
    (void)step;
#endif
}

}  // namespace orva::platform
