// Status file "supervisor_status.json" (rewritten every cycle, nothing reads it):
// {"timestamp": ISO UTC with microseconds and "+00:00", "runtime_pid": int|null,
//  "comm_pid": int|null, "restart_count": int, "runtime_heartbeat_age_s": real,
//  "comm_heartbeat_age_s": real}; an age is wall now - mtime (>= 0), 1e9 for a missing file.
#include "runtime/supervisor/runtime_supervisor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "platform/process/child_process.h"
#include "platform/winsvc/service_control.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"
#include "runtime/model/runtime_settings.h"
#include "runtime/supervisor/single_instance.h"

namespace orva::supervisor {

namespace {

// Reported in the status file only; restart decisions never use it, so a missing heartbeat file
// restarts a child by way of stale() and not through this number.
constexpr double kMissingAge = 1000000000.0;
// A lower bound on the child's uptime before a hang counts. stale() already counts from the
// child's start or later, so this bound matters only for a configured time-out under 8 s; with the
// default 12 s the time-out is the longer wait. kCommGrace works the same way with 5 s.
constexpr double kRuntimeGrace = 8.0;
constexpr double kCommGrace = 5.0;
constexpr double kServiceRetry = 12.0;
constexpr double kLongRun = 60.0;

std::string exe_name(const std::string& base) {
#ifdef _WIN32
    return base + ".exe";
#else
    return base;
#endif
}

// Set by SIGTERM/SIGINT in the program: the loop ends and the children are ended in order.
volatile std::sig_atomic_t stop_signalled = 0;
// Only stores a flag, which is all a signal handler may safely do here; stop_requested() reads it
// from the loop.
extern "C" void on_stop_signal(int) { stop_signalled = 1; }

const char* py_bool(bool value) { return value ? "True" : "False"; }

std::string fixed1(double value) { return format_fixed(value, 1); }

// Any stat failure reads as "no file", not just a missing one. A double holds present-day epoch
// seconds to about a quarter of a microsecond, so two writes closer than that look like one.
std::optional<double> mtime_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
}

// Symbolic links are resolved, so the children are looked for beside the real program and not
// beside a link to it.
std::string own_folder() {
    std::error_code error;
    const auto exe = std::filesystem::canonical("/proc/self/exe", error);
    return error ? std::string() : exe.parent_path().string();
}

}  // namespace

// options_ is declared before clock_, so it is already filled when clock_ is chosen from it; keep
// that order in the class. An empty JSON object is refused just like a missing record.
RuntimeSupervisor::RuntimeSupervisor(std::string deployment_path, std::optional<std::string> app_root,
                                     SupervisorOptions options)
    : deployment_path_(std::move(deployment_path)),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &orva::clock()),
      logger_(get_logger("Supervisor", std::string("supervisor.log"))) {
    deployment_ = load_deployment(deployment_path_.empty() ? std::nullopt : std::optional<std::string>(deployment_path_));
    if (!deployment_.is_object() || deployment_.empty()) throw Error("No existe deployment.json.");
    std::error_code error;
    const std::string read_from = deployment_path_.empty() ? orva::deployment_file() : deployment_path_;
    // The children get this path on their command line. Being absolute, it names the same file
    // whatever folder they work in.
    deployment_abs_ = std::filesystem::absolute(read_from, error).lexically_normal().string();
    if (error) deployment_abs_ = read_from;
    const auto it = deployment_.find("runtime_settings");
    // A missing or non-object section becomes an empty object, so each setting below falls back to
    // its default.
    settings_ = it != deployment_.end() && it->is_object() ? *it : Json::object();
    app_root_ = app_root ? *app_root : own_folder();

    comm_mode_ = comm_mode_of(settings_);
    launch_mode_ = settings_.contains("service_launch_mode") && settings_["service_launch_mode"].is_string()
                       ? settings_["service_launch_mode"].get<std::string>()
                       : std::string("supervisor_process");
    comm_timeout_s_ = real_setting("service_heartbeat_timeout_s", 5.0);
    hang_timeout_s_ = real_setting("runtime_hang_timeout_s", 12.0);
    backoff_max_s_ = real_setting("restart_backoff_max_s", 30.0);
    restart_runtime_ = bool_setting("restart_runtime", true);
    restart_on_clean_exit_ = bool_setting("restart_on_clean_exit", true);
    restart_comm_ = bool_setting("restart_comm", true);

    runtime_heartbeat_ = runtime_heartbeat_file();
    comm_heartbeat_ = service_heartbeat_file();
    status_file_ = supervisor_status_file();
}

RuntimeSupervisor::~RuntimeSupervisor() = default;  // ChildProcess kills what still runs

// A missing or null value takes the fallback silently; a boolean, a non-number, an infinity or a
// NaN takes it with a warning. For example, true for runtime_hang_timeout_s is logged and 12.0 is
// used.
double RuntimeSupervisor::real_setting(const char* key, double fallback) {
    const auto it = settings_.find(key);
    if (it == settings_.end() || it->is_null()) return fallback;
    double value = 0;
    if (!it->is_boolean() && reads_as_real(*it, &value) && std::isfinite(value)) return value;
    logger_.warning(std::string("Valor no numérico en ") + key + ": " + it->dump() + "; se usa " + fixed1(fallback));
    return fallback;
}

// Unlike real_setting(), an explicit null does not select the fallback: a key that is present is
// judged by truthy().
bool RuntimeSupervisor::bool_setting(const char* key, bool fallback) const {
    const auto it = settings_.find(key);
    return it == settings_.end() ? fallback : truthy(*it);
}

// restart_comm_ is left out on purpose of starting: with it off, the child is still started and
// ended here, and check_comm_child() merely leaves it alone. The Windows service is not started by
// start(), so with restarts off there is nothing to do for it.
bool RuntimeSupervisor::watches_comm_child() const {
    return comm_mode_ == "service" && launch_mode_ == "supervisor_process";
}
bool RuntimeSupervisor::watches_windows_service() const {
    return comm_mode_ == "service" && launch_mode_ == "windows_service" && restart_comm_;
}

// Answers -1 both before the first start and after the child has ended; write_status() turns that
// into null.
int RuntimeSupervisor::runtime_pid() const { return runtime_ && !runtime_->running() ? -1 : runtime_ ? runtime_->pid() : -1; }
int RuntimeSupervisor::comm_pid() const { return comm_ && !comm_->running() ? -1 : comm_ ? comm_->pid() : -1; }

void RuntimeSupervisor::sleep(double seconds) {
    if (options_.sleep) options_.sleep(seconds);
    else std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double RuntimeSupervisor::since(Mono t) const { return std::chrono::duration<double>(mono() - t).count(); }

// Any difference counts as a beat, even an mtime that moved backwards, because only the monotonic
// moment of the change is kept. Trace: the first cycle that finds the file stores its mtime and
// sets seen; the next different mtime sets changed_at. A file that vanishes clears mtime, so its
// return counts as a beat even with the old mtime.
void RuntimeSupervisor::observe(Watch& watch, const std::string& path) {
    const auto now_mtime = mtime_of(path);
    if (now_mtime && (!watch.mtime || *watch.mtime != *now_mtime)) {
        // The first sighting is no proof of life: it may be a previous instance's file.
        if (watch.seen) watch.changed_at = mono();
        watch.seen = true;
    }
    watch.mtime = now_mtime;
}

// Taking the later moment keeps a new child from being judged by its predecessor's last beat. With
// the last change at 100 s, a start at 110 s and a time-out of 12 s, the child is stale after 122
// s, not 112 s.
bool RuntimeSupervisor::stale(const Watch& watch, Mono child_started, double timeout_s) const {
    return since(std::max(watch.changed_at, child_started)) > timeout_s;
}

// For the status file only. An mtime ahead of the wall clock gives 0 instead of a negative age.
double RuntimeSupervisor::wall_age(const std::string& path) const {
    const auto m = mtime_of(path);
    if (!m) return kMissingAge;
    return std::max(0.0, epoch_seconds(clock_->now()) - *m);
}

// Runs before the checks of the same cycle, so the pids and the count show the state before any
// restart made in it. restart_count covers the runtime alone; restarts of the service are only
// logged.
void RuntimeSupervisor::write_status() {
    const int rpid = runtime_pid(), cpid = comm_pid();
    Json status = Json::object();
    status["timestamp"] = iso_utc(clock_->now());
    status["runtime_pid"] = rpid > 0 ? Json(rpid) : Json(nullptr);
    status["comm_pid"] = cpid > 0 ? Json(cpid) : Json(nullptr);
    status["restart_count"] = restart_count_;
    status["runtime_heartbeat_age_s"] = wall_age(runtime_heartbeat_);
    status["comm_heartbeat_age_s"] = wall_age(comm_heartbeat_);
    // A full disk or a locked file must not stop the watching, so a failed write is logged and the
    // cycle goes on.
    try {
        atomic_json_write(status_file_, status);
    } catch (const std::exception& e) {
        logger_.error(std::string("No se pudo escribir el estado del supervisor: ") + e.what());
    }
}

std::unique_ptr<platform::ChildProcess> RuntimeSupervisor::start_child(const std::string& base) {
    const std::string program = (std::filesystem::path(app_root_) / exe_name(base)).string();
    // Catches a missing or non-executable program before the launch and names it. The error leaves
    // cycle() and makes run() end the other child.
    if (::access(program.c_str(), X_OK) != 0) throw Error("No existe el programa " + program);
    platform::ChildOptions child{program, {"--deployment", deployment_abs_}, app_root_, {{"ORVA_SUPERVISED", "1"}}};
    return std::make_unique<platform::ChildProcess>(child);
}

void RuntimeSupervisor::start_runtime() {
    runtime_ = start_child("ORVA_HMI_Runtime");
    runtime_started_at_ = mono();
    // Clears the hang mark, so the next exit is judged by the new child's own code.
    runtime_exit_override_.reset();
    logger_.info("Runtime iniciado pid=" + std::to_string(runtime_->pid()));
}

void RuntimeSupervisor::start_comm() {
    comm_ = start_child("ORVA_Comm_Service");
    comm_started_at_ = mono();
    logger_.info("Comm Service process iniciado pid=" + std::to_string(comm_->pid()));
}

// Does nothing for a child that is absent or already ended, so finish() can call it in whatever
// state the loop stopped. The object stays in place, and its exit can still be polled.
void RuntimeSupervisor::terminate(std::unique_ptr<platform::ChildProcess>& child, const char* label) {
    if (!child || !child->running()) return;
    logger_.warning(std::string("Terminando ") + label + " pid=" + std::to_string(child->pid()));
    child->terminate(options_.terminate_grace);
}

// started_at_ is the reference point for the Windows service check, which has no child start to
// count from.
void RuntimeSupervisor::start() {
    started_at_ = mono();
    if (watches_comm_child()) start_comm();
    start_runtime();
    pause_s_ = 1.0;
}

void RuntimeSupervisor::check_comm_child() {
    // poll() gives no value while the child runs; an absent child counts as dead with code -1.
    const std::optional<int> code = comm_ ? comm_->poll() : std::optional<int>(-1);
    const bool dead = code.has_value();
    const bool is_stale = stale(comm_watch_, comm_started_at_, comm_timeout_s_);
    // A dead service is restarted without waiting for the grace; a running one must be both stale
    // and older than kCommGrace. The pause before the restart is a fixed second and does not grow
    // as the runtime's does.
    if (!restart_comm_ || !(dead || (is_stale && since(comm_started_at_) > kCommGrace))) return;
    if (dead && comm_) logger_.error("Comm Service finalizó code=" + std::to_string(*code));
    logger_.error(std::string("Comm watchdog restart. dead=") + py_bool(dead) + " stale=" + py_bool(is_stale));
    terminate(comm_, "Comm");
    sleep(1.0);
    start_comm();
}

void RuntimeSupervisor::restart_windows_service() {
    if (!options_.service_control) {
        logger_.error("Windows Service watchdog solicitado fuera de Windows.");
        return;
    }
    logger_.error(std::string("Reiniciando Windows Service ") + WINDOWS_SERVICE_NAME + " por heartbeat stale.");
    try {
        // A failed stop, for instance of a service that is not running, must not prevent the start
        // below, so it has its own handler.
        try {
            options_.service_control->stop(WINDOWS_SERVICE_NAME);
        } catch (const std::exception&) {
        }
        sleep(2.0);
        const auto result = options_.service_control->start(WINDOWS_SERVICE_NAME);
        // The exit code is only logged. If the start did not work, the heartbeat stays stale and
        // check_windows_service() tries again later.
        logger_.info(std::string("sc start ") + WINDOWS_SERVICE_NAME + ": " + std::to_string(result.exit_code) + " " +
                     result.output);
    } catch (const std::exception& e) {
        logger_.error(std::string("No se pudo reiniciar Windows Service.\n") + e.what());
    }
}

void RuntimeSupervisor::check_windows_service() {
    // Judged against the supervisor's own start: there is no child start to count from.
    if (!stale(comm_watch_, started_at_, comm_timeout_s_)) return;
    // The heartbeat stays stale until the restarted service writes it, so without this wait each
    // cycle would restart the service again.
    if (last_windows_service_restart_ && since(*last_windows_service_restart_) <= kServiceRetry) return;
    // Stamped before the attempt, so a failed one also waits kServiceRetry and the two-second
    // sleep inside counts towards it.
    last_windows_service_restart_ = mono();
    restart_windows_service();
}

// Answers false only when the runtime has ended and is to stay down, which ends the loop. A hung
// runtime is terminated first and then takes the same path as one that exited by itself.
bool RuntimeSupervisor::check_runtime() {
    if (runtime_ && runtime_->running() && stale(runtime_watch_, runtime_started_at_, hang_timeout_s_) &&
        since(runtime_started_at_) > kRuntimeGrace) {
        logger_.error("Runtime sin heartbeat; reinicio.");
        terminate(runtime_, "Runtime");
        // Stands in for the code the terminated process reports. If that were 0 or
        // RESTART_EXIT_CODE, a hang would pass for a clean exit or a requested restart and would
        // end the loop or skip the pause.
        runtime_exit_override_ = -99;
    }
    std::optional<int> code = runtime_ ? runtime_->poll() : std::optional<int>(-1);
    if (!code) return true;
    if (runtime_exit_override_) code = runtime_exit_override_;
    const bool asked_restart = *code == RESTART_EXIT_CODE;
    // A requested restart is honoured even with restart_runtime off. Otherwise code 0 needs both
    // settings on, and other codes need restart_runtime alone.
    if (!asked_restart && (!restart_runtime_ || (*code == 0 && !restart_on_clean_exit_))) return false;
    const double uptime = since(runtime_started_at_);
    // Must come before the pause is read: a run of over a minute ends the series of quick
    // failures, so this restart waits 1 s again.
    if (uptime > kLongRun) pause_s_ = 1.0;
    ++restart_count_;
    const double pause = asked_restart ? 0.0 : pause_s_;
    logger_.error("Runtime finalizó code=" + std::to_string(*code) + " uptime=" + fixed1(uptime) + "s. Reinicio #" +
                  std::to_string(restart_count_) + " en " + fixed1(pause) + "s");
    if (!asked_restart) {
        sleep(pause);
        // With the default limit, quick failures wait 1, 2, 4, 8, 16, 30 and then 30 s each time.
        // A requested restart neither waits nor changes the series.
        pause_s_ = std::min(backoff_max_s_, pause_s_ * 2.0);
    }
    start_runtime();
    return true;
}

void RuntimeSupervisor::request_stop() { stop_requested_ = true; }

bool RuntimeSupervisor::stop_requested() const { return stop_requested_ || stop_signalled; }

// The stop test follows the sleep, so a stop that arrives meanwhile causes no further restart.
// Both observe() calls must precede the checks: a restart pause can block the loop for 30 s, and a
// beat written during it has to be recorded before stale() is asked, or a live service would look
// hung.
bool RuntimeSupervisor::cycle() {
    sleep(1.0);
    if (stop_requested()) return false;
    write_status();
    observe(runtime_watch_, runtime_heartbeat_);
    observe(comm_watch_, comm_heartbeat_);
    if (watches_comm_child()) check_comm_child();
    if (watches_windows_service()) check_windows_service();
    return check_runtime();
}

// Ends the children in the reverse order of start(). A Windows service is left running.
void RuntimeSupervisor::finish() {
    terminate(runtime_, "Runtime");
    terminate(comm_, "Comm");
}

// Answers 0 whatever code the runtime ended with. An exception passes on to the caller, but only
// after the children are ended.
int RuntimeSupervisor::run() {
    try {
        start();
        while (!stop_requested() && cycle()) {
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return 0;
}

const char* const SUPERVISOR_USAGE =
    "usage: ORVA_HMI_Supervisor [-h] [--deployment DEPLOYMENT]\n"
    "\n"
    "Vigila el Runtime y el servicio de comunicación de la estación y los reinicia.\n"
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  --deployment DEPLOYMENT\n"
    "                        registro de despliegue (JSON) con el paquete y los reinicios\n";

int supervisor_main(int argc, char** argv) {
    std::string deployment;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << SUPERVISOR_USAGE;
            return 0;
        }
        // "--deployment" as the last argument has no value and falls through to the unknown-option
        // error. The 13 below is the length of "--deployment=". When the option is repeated, the
        // last one wins.
        if (arg == "--deployment" && i + 1 < argc) deployment = argv[++i];
        else if (arg.rfind("--deployment=", 0) == 0) deployment = arg.substr(13);
        else {
            std::cerr << "Opción desconocida: " << arg << "\n";
            return 2;
        }
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    try {
        // Taken before any child starts and, being declared first, released last: the port stays
        // held until the supervisor object is gone. control also precedes the supervisor, which
        // may keep a raw pointer to it.
        SingleInstance guard;
        auto control = platform::default_service_control();
#ifdef _WIN32
        SupervisorOptions options{nullptr, {}, control.get()};
#else
        SupervisorOptions options{};  // no Windows service to restart here
#endif
        RuntimeSupervisor supervisor(deployment, std::nullopt, options);
        return supervisor.run();
    } catch (const std::exception& e) {
        // Opening the log can fail too; the message must still reach stderr and the exit code must
        // still be 1.
        try {
            get_logger("Supervisor", std::string("supervisor.log")).error(e.what());
        } catch (...) {
        }
        std::cerr << e.what() << "\n";
        return 1;
    }
}

}  // namespace orva::supervisor
