/*
 * Injects faults into a running station and reports how it recovers. Each row function reads the
 * pids it will compare, and any log counts it needs, before it sends a signal, then waits with a
 * time limit for the supervisor to react. An empty string means the row passed; other text is the
 * reason it failed. A row that passes leaves a new supervisor or the same one with a runtime and a
 * service running, which is the state the next row in the table starts from.
 */
#include "tests/e2e/kill_rows.h"

#include <signal.h>

#include "tests/e2e/station.h"

namespace orva::e2e {

namespace {

// Waits for a new line of the supervisor log: `text` counted more than `before` times.
bool more_logged(Station& s, const std::string& text, std::size_t before, std::chrono::milliseconds limit) {
    // The log keeps the lines of earlier rows, so finding the text is not enough. With two such
    // lines already there, `before` is 2 and only a third ends the wait.
    return wait_until([&] { return s.count_logged("supervisor", text) > before; }, limit);
}

// Passes when a different pid is reported and the old process is gone, so a second copy running
// beside the old one does not count as a replacement.
std::string replaced(Station& s, int old_pid, bool runtime, std::chrono::milliseconds limit) {
    // Lives outside the lambda so that the failure text can give the last pid polled.
    int now = -1;
    const bool ok = wait_until(
        [&] {
            now = runtime ? s.runtime_pid() : s.service_pid();
            return now > 0 && now != old_pid && !alive(old_pid);
        },
        limit);
    if (ok) return {};
    return std::string(runtime ? "runtime" : "service") + " " + std::to_string(old_pid) + " not replaced (now " +
           std::to_string(now) + ", old alive " + (alive(old_pid) ? "yes" : "no") + ")";
}

std::string kill_runtime(Station& s) {
    const int runtime = s.runtime_pid();
    if (runtime <= 0) return "no runtime to kill";
    // Counted before the signal: a line logged right after the kill would otherwise be part of
    // `before`, and the wait would run out.
    const std::size_t before = s.count_logged("supervisor", "Runtime finalizó code=-9");
    ::kill(runtime, SIGKILL);
    if (std::string why = replaced(s, runtime, true, 15s); !why.empty()) return why;
    if (!more_logged(s, "Runtime finalizó code=-9", before, 5s)) return "no \"Runtime finalizó code=-9\" in the log";
    return {};
}

std::string kill_service(Station& s) {
    const int service = s.service_pid();
    if (service <= 0) return "no service to kill";
    const std::size_t before = s.count_logged("supervisor", "Comm Service finalizó code=-9");
    ::kill(service, SIGKILL);
    if (std::string why = replaced(s, service, false, 15s); !why.empty()) return why;
    if (!more_logged(s, "Comm Service finalizó code=-9", before, 5s))
        return "no \"Comm Service finalizó code=-9\" in the log";
    return {};
}

std::string kill_both(Station& s) {
    // Both pids are read before either kill, since the supervisor may start a replacement as soon
    // as the first one dies.
    const int runtime = s.runtime_pid(), service = s.service_pid();
    if (runtime <= 0 || service <= 0) return "no runtime or no service to kill";
    ::kill(service, SIGKILL);
    ::kill(runtime, SIGKILL);
    if (std::string why = replaced(s, service, false, 15s); !why.empty()) return why;
    return replaced(s, runtime, true, 15s);
}

// A runtime that stops writing its heartbeat: terminated with code -99 (the SIGTERM waits
// while it is stopped, so the forced kill ends it) and started again.
std::string stop_runtime(Station& s) {
    const int runtime = s.runtime_pid();
    if (runtime <= 0) return "no runtime to stop";
    const std::size_t hangs = s.count_logged("supervisor", "Runtime sin heartbeat; reinicio.");
    // Taken together with the hang count, because the end can be logged before the first wait
    // returns.
    const std::size_t ends = s.count_logged("supervisor", "Runtime finalizó code=-99");
    ::kill(runtime, SIGSTOP);
    // On a time-out the process is resumed, so the row does not leave it frozen.
    if (!more_logged(s, "Runtime sin heartbeat; reinicio.", hangs, 25s)) {
        ::kill(runtime, SIGCONT);
        return "a stopped runtime was not found hung";
    }
    if (!more_logged(s, "Runtime finalizó code=-99", ends, 15s)) return "no \"Runtime finalizó code=-99\" in the log";
    return replaced(s, runtime, true, 15s);
}

// A service that stops writing its heartbeat: replaced, and the runtime, beating all along
// while the supervisor waited for the stopped service to end, is kept.
std::string stop_service(Station& s) {
    const int service = s.service_pid(), runtime = s.runtime_pid();
    if (service <= 0 || runtime <= 0) return "no service to stop or no runtime";
    const std::size_t before = s.count_logged("supervisor", "Comm watchdog restart. dead=False stale=True");
    ::kill(service, SIGSTOP);
    if (!more_logged(s, "Comm watchdog restart. dead=False stale=True", before, 25s)) {
        ::kill(service, SIGCONT);
        return "a stopped service was not found stale";
    }
    if (std::string why = replaced(s, service, false, 15s); !why.empty()) return why;
    // An unchanged pid must also belong to a live process to prove that the runtime was kept.
    if (s.runtime_pid() != runtime || !alive(runtime))
        return "the runtime " + std::to_string(runtime) + " was restarted with the service (now " +
               std::to_string(s.runtime_pid()) + ")";
    return {};
}

// The supervisor killed: its children go with it, and a new supervisor starts one of each.
std::string kill_supervisor(Station& s) {
    const int runtime = s.runtime_pid(), service = s.service_pid();
    s.kill_supervisor();
    // Checked before a new supervisor exists, so the deaths can't be its doing.
    if (!wait_until([&] { return !alive(runtime) && !alive(service); }, 8s))
        return "children outlived the supervisor: runtime " + std::string(alive(runtime) ? "alive" : "gone") +
               ", service " + (alive(service) ? "alive" : "gone");
    s.start_supervisor();
    if (std::string why = replaced(s, service, false, 15s); !why.empty()) return why;
    return replaced(s, runtime, true, 15s);
}

// SIGTERM to the supervisor: the runtime is ended first, then the service; it ends with 0
// and leaves no station process. A new supervisor then takes over.
std::string term_supervisor(Station& s) {
    const int runtime = s.runtime_pid(), service = s.service_pid();
    const int code = s.stop_supervisor();
    if (code != 0) return "the supervisor ended with " + std::to_string(code);
    const std::string log = s.log("supervisor");
    // Searches from the end for the latest line with this pid. The offsets then give the order:
    // 5000 for the runtime and 5200 for the service passes, the reverse fails.
    const auto r = log.rfind("Terminando Runtime pid=" + std::to_string(runtime));
    const auto c = log.rfind("Terminando Comm pid=" + std::to_string(service));
    if (r == std::string::npos || c == std::string::npos || r > c)
        return "not ended runtime first, then service:\n" + log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    // Looks for any station process, not just the two old pids, so one started during the shutdown
    // is caught too.
    if (!wait_until([&] { return s.runtimes().empty() && s.services().empty(); }, 5s))
        return "station processes left after the supervisor's end";
    s.start_supervisor();
    if (std::string why = replaced(s, service, false, 15s); !why.empty()) return why;
    return replaced(s, runtime, true, 15s);
}

}  // namespace

const std::vector<KillRow>& kill_rows() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<KillRow> rows = {
        {"runtime kill -9", "restart of a dead runtime, no duplicate", kill_runtime},
        {"service kill -9", "the runtime back on fresh values, no false OK", kill_service},
        {"runtime and service kill -9", "both restarted, one of each", kill_both},
        {"runtime SIGSTOP", "hang detection (-99) after the start grace", stop_runtime},
        {"service SIGSTOP", "stale service replaced", stop_service},
        {"supervisor kill -9", "children die with the supervisor", kill_supervisor},
        {"supervisor SIGTERM", "ordered stop, runtime first", term_supervisor},
    };
    return rows;
}

}  // namespace orva::e2e
