// Test-only stand-in for the supervisor's children. Copied under the runtime's and the
// service's names; the name picks the role (RUNTIME or COMM) and its heartbeat file. It
// writes its heartbeat every 200 ms and ends in order (exit 0) on SIGTERM. Knobs, read as
// ORVA_FAKE_<ROLE>_<KNOB>: EXIT_CODE (default 0) with EXIT_AFTER_S; FIRST_HEARTBEAT_S;
// HEARTBEAT_STOP_AFTER_S; IGNORE_SIGTERM=1; ONCE=<marker file>: the exit and SIGTERM knobs
// apply only while the marker does not exist (it is created). ORVA_FAKE_LOG=<file>: one line per start,
// "<role> <pid> supervised=<ORVA_SUPERVISED> <arguments...>".
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "runtime/model/data_folders.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;
extern "C" void on_term(int) { stop_requested = 1; }

std::string role;

const char* knob(const char* name) {
    static std::string key;
    key = "ORVA_FAKE_" + role + "_" + name;
    const char* v = std::getenv(key.c_str());
    return v && *v ? v : nullptr;
}
double knob_real(const char* name, double fallback) {
    const char* v = knob(name);
    return v ? std::strtod(v, nullptr) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string self = argv[0];
    const std::string base = self.substr(self.find_last_of('/') + 1);
    role = base.rfind("ORVA_HMI_Runtime", 0) == 0 ? "RUNTIME" : "COMM";
    const std::string heartbeat = role == "RUNTIME" ? orva::runtime_heartbeat_file() : orva::service_heartbeat_file();

    if (const char* log = std::getenv("ORVA_FAKE_LOG")) {
        std::ofstream out(log, std::ios::app);
        const char* supervised = std::getenv("ORVA_SUPERVISED");
        out << role << " " << ::getpid() << " supervised=" << (supervised ? supervised : "");
        for (int i = 1; i < argc; ++i) out << " " << argv[i];
        out << "\n";
    }
    bool exits = true;
    if (const char* once = knob("ONCE")) {
        if (::access(once, F_OK) == 0) exits = false;
        else std::ofstream(once) << "1";
    }
    const double exit_after = exits ? knob_real("EXIT_AFTER_S", -1) : -1;
    const int exit_code = static_cast<int>(knob_real("EXIT_CODE", 0));
    const double first_beat = knob_real("FIRST_HEARTBEAT_S", 0);
    const double stop_beats = knob_real("HEARTBEAT_STOP_AFTER_S", -1);
    std::signal(SIGTERM, exits && knob("IGNORE_SIGTERM") ? SIG_IGN : on_term);

    const auto started = std::chrono::steady_clock::now();
    while (!stop_requested) {
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (exit_after >= 0 && t >= exit_after) return exit_code;
        if (t >= first_beat && (stop_beats < 0 || t < stop_beats)) {
            const std::string temp = heartbeat + ".fake";
            if (std::FILE* f = std::fopen(temp.c_str(), "w")) {
                std::fprintf(f, "{\"pid\": %d}", static_cast<int>(::getpid()));
                std::fclose(f);
                std::rename(temp.c_str(), heartbeat.c_str());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return 0;
}
