/*
 * Leaves a crash record when the process dies of an unhandled exception or a fatal signal. The
 * exception path builds its report with ordinary strings, logs it and writes it as JSON. The
 * signal path cannot rely on the heap, so it formats into fixed buffers and uses the paths that
 * install_exception_hook prepared beforehand. Both write to the same crash file, which is why
 * on_terminate restores the default SIGABRT action before aborting.
 */
#include "runtime_crash_hook.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <typeinfo>

#include "core/base/clock.h"
#include "core/base/json.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"

namespace orva {

namespace {

// Limits both kinds of trace to the same number of frames; deeper callers are cut off.
constexpr int kTraceDepth = 48;

// Null when the log cannot be opened, so that the crash file can still be written without it.
Logger* runtime_logger() {
    try {
        return &get_logger("Runtime", "runtime.log");
    } catch (...) {
        return nullptr;
    }
}

// Turns "St13runtime_error" into "std::runtime_error", and returns the raw name if that fails. The
// ABI call allocates with malloc, hence std::free as the deleter.
std::string demangle(const char* name) {
    if (!name) return "unknown";
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

std::string call_trace() {
    void* frames[kTraceDepth];
    const int count = ::backtrace(frames, kTraceDepth);
    std::string out;
    // The strings live in one malloc block with the array, so freeing the array frees them all. If
    // that allocation fails, each frame is listed as "?".
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, count), std::free);
    for (int i = 0; i < count; ++i) {
        out += "  ";
        out += symbols ? symbols.get()[i] : "?";
        out += '\n';
    }
    return out;
}

// ---- the signal path: everything below runs in signal context --------------------------------

// Prepared at install time, so the handler only copies bytes.
char g_crash_path[4096];
// Same folder as the crash file, so the final rename stays within one file system. The 16 extra
// bytes hold the ".signal.tmp" ending and its terminator.
char g_crash_tmp[4096 + 16];
// Set on first entry, so a fault inside the handler skips the record and goes straight to the
// default action.
volatile sig_atomic_t g_in_signal = 0;

// Appends and returns the new end. Text that does not fit is cut, one byte is left free, and no
// terminator is written.
std::size_t put(char* out, std::size_t at, std::size_t cap, const char* text) {
    while (*text && at + 1 < cap) out[at++] = *text++;
    return at;
}

// Digits are produced from the last to the first and then copied in reverse. The value 7 with
// width 2 gives "07"; zero still gives one digit because the loop runs before it tests.
std::size_t put_uint(char* out, std::size_t at, std::size_t cap, unsigned long long value, int width) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value && n < 24);
    while (n < width && n < 24) digits[n++] = '0';
    while (n > 0 && at + 1 < cap) out[at++] = digits[--n];
    return at;
}

std::size_t put_hex(char* out, std::size_t at, std::size_t cap, std::uintptr_t value) {
    static const char hex[] = "0123456789abcdef";
    // Two hex digits for each byte of the value, so the widest address fits exactly.
    char digits[2 * sizeof(value)];
    int n = 0;
    do {
        digits[n++] = hex[value & 0xF];
        value >>= 4;
    } while (value);
    at = put(out, at, cap, "0x");
    while (n > 0 && at + 1 < cap) out[at++] = digits[--n];
    return at;
}

// "YYYY-MM-DDTHH:MM:SS+00:00" from the wall clock, by arithmetic only.
std::size_t put_utc_now(char* out, std::size_t at, std::size_t cap) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    long long secs = now.tv_sec;
    long long days = secs / 86400;
    long long rem = secs % 86400;
    // Before 1970 the remainder is negative: -1 second becomes 86399 of the day before.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
    days += 719468;
    // Years are counted from March within 400-year eras. Day 0 becomes 719468, so era 4 and doe
    // 135080; that gives yoe 369, doy 306 and mp 10, hence day 1, month 1 and year 369 + 1600 + 1
    // = 1970. The added 1 moves January and February into the next calendar year.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = static_cast<long long>(yoe) + era * 400 + (month <= 2);
    at = put_uint(out, at, cap, static_cast<unsigned long long>(year), 4);
    at = put(out, at, cap, "-");
    at = put_uint(out, at, cap, month, 2);
    at = put(out, at, cap, "-");
    at = put_uint(out, at, cap, day, 2);
    at = put(out, at, cap, "T");
    at = put_uint(out, at, cap, static_cast<unsigned long long>(rem / 3600), 2);
    at = put(out, at, cap, ":");
    at = put_uint(out, at, cap, static_cast<unsigned long long>(rem % 3600 / 60), 2);
    at = put(out, at, cap, ":");
    at = put_uint(out, at, cap, static_cast<unsigned long long>(rem % 60), 2);
    return put(out, at, cap, "+00:00");
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        default: return "SIGNAL";
    }
}

// A write may take part of the data, so the rest is sent again; an error ends it, as there is
// nowhere left to report it.
void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void on_fatal_signal(int sig) {
    if (!g_in_signal) {
        g_in_signal = 1;
        // Static, to keep 8 KB off the stack of a thread that may have little left.
        static char record[8192];
        const std::size_t cap = sizeof(record);
        char what[64];
        std::size_t w = put(what, 0, sizeof(what), "Fatal signal ");
        w = put_uint(what, w, sizeof(what), static_cast<unsigned>(sig), 1);
        w = put(what, w, sizeof(what), " (");
        w = put(what, w, sizeof(what), signal_name(sig));
        w = put(what, w, sizeof(what), ")");
        // put writes no terminator, yet `what` is passed to it as a C string below.
        what[w] = '\0';

        std::size_t at = put(record, 0, cap, "{\n  \"timestamp\": \"");
        at = put_utc_now(record, at, cap);
        at = put(record, at, cap, "\",\n  \"exception\": \"");
        at = put(record, at, cap, what);
        at = put(record, at, cap, "\",\n  \"traceback\": \"");
        at = put(record, at, cap, what);
        void* frames[kTraceDepth];
        const int count = ::backtrace(frames, kTraceDepth);  // preloaded at install
        for (int i = 0; i < count; ++i) {
            // A backslash and an n, not a line break: inside a JSON string the break has to be
            // escaped.
            at = put(record, at, cap, "\\n  ");
            // Raw addresses, because backtrace_symbols would allocate.
            at = put_hex(record, at, cap, reinterpret_cast<std::uintptr_t>(frames[i]));
        }
        at = put(record, at, cap, "\"\n}");

        // Written beside the crash file and then renamed over it, so a write cut short by a
        // further crash leaves the earlier record in place.
        const int fd = ::open(g_crash_tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            write_all(fd, record, at);
            ::fsync(fd);
            ::close(fd);
            ::rename(g_crash_tmp, g_crash_path);
        }
        write_all(STDERR_FILENO, "FATAL RUNTIME\n", 14);
        write_all(STDERR_FILENO, what, w);
        write_all(STDERR_FILENO, "\n", 1);
    }
    // The platform's default report (core dump or termination by the signal).
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void on_terminate() {
    std::string type = "unknown";
    std::string message = "terminate called without an active exception";
    if (const std::exception_ptr current = std::current_exception()) {
        // The type is taken from the ABI, which also names exceptions not derived from
        // std::exception; the rethrow below is needed to read the message.
        type = demangle(abi::__cxa_current_exception_type() ? abi::__cxa_current_exception_type()->name() : nullptr);
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
            message = "unknown error";
        }
    }
    report_runtime_error(type, message);
    // The record is written; the abort below must not replace it with a signal record.
    ::signal(SIGABRT, SIG_DFL);
    std::abort();
}

}  // namespace

std::string format_error_report(const std::string& type_name, const std::string& message) {
    return "Traceback (most recent call first):\n" + call_trace() + type_name + ": " + message;
}

// Lets no exception out, since it runs while the process is terminating. The log and the file are
// independent: without a logger the record is still written.
void report_runtime_error(const std::string& type_name, const std::string& message) {
    try {
        const std::string report = format_error_report(type_name, message);
        if (Logger* logger = runtime_logger()) logger->critical("FATAL RUNTIME\n" + report);
        try {
            Json record = Json::object();
            record["timestamp"] = utc_now_iso();
            record["exception"] = message;
            record["traceback"] = report;
            atomic_json_write(crash_file(), record);
        } catch (...) {
        }
    } catch (...) {
    }
}

void report_current_exception() {
    try {
        // Rethrows the exception being handled, so this has to be called from inside a catch
        // block; elsewhere it would terminate the process.
        throw;
    } catch (const std::exception& e) {
        report_runtime_error(demangle(typeid(e).name()), e.what());
    } catch (...) {
        report_runtime_error("unknown", "unknown error");
    }
}

void install_exception_hook() {
    // Set before the path is worked out, so exceptions are reported even if that fails; the signal
    // handlers are then left uninstalled.
    std::set_terminate(on_terminate);
    try {
        const std::string path = crash_file();
        std::snprintf(g_crash_path, sizeof(g_crash_path), "%s", path.c_str());
        std::snprintf(g_crash_tmp, sizeof(g_crash_tmp), "%s.signal.tmp", path.c_str());
    } catch (...) {
        g_crash_path[0] = '\0';
    }
    if (!g_crash_path[0]) return;
    // The first backtrace loads its unwinder; do it here, not in the handler.
    void* frames[2];
    (void)::backtrace(frames, 2);
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action on entry, so the same signal raised again ends the
    // process. SA_NODEFER keeps it unblocked, which lets the raise at the end of the handler take
    // effect at once.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &action, nullptr);
}

RuntimeApplication::RuntimeApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// Stops an exception from an event handler before it unwinds through Qt's event loop. It is
// recorded, the event counts as not handled, and the application goes on.
bool RuntimeApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        report_current_exception();
        return false;
    }
}

}  // namespace orva
