/*
 * Builds a complete operator station in a private data root, drives its processes and judges its
 * health from outside. The constructor starts the plant and its sampler thread, builds and
 * installs a package, writes the deployment record and then starts the supervisor, which launches
 * the runtime and the service. What the station does is read back from /proc and from the files
 * the processes write, polled through wait_until. The sampler records the counter register's
 * changes under samples_mutex_, and check_invariants compares them with what the runtime reports.
 * Teardown goes the other way: processes first, then the sampler, then the plant it reads.
 */
#include "tests/e2e/station.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "comm/model/device_config.h"
#include "core/base/atomic_file.h"
#include "core/base/version.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "platform/process/child_process.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"
#include "runtime/model/runtime_settings.h"
#include "runtime/store/installed_program_store.h"
#include "stage7/runtime_package.h"
#include "tests/e2e/capabilities.h"
#include "tests/support/net_helpers.h"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace orva::e2e {

namespace {

// Answers an empty text when the file cannot be opened, which the /proc helpers below rely on when
// a process ends between two reads.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Takes the name from the exe link, not from the command line. An unreadable link gives an empty
// name, which matches no station program.
std::string program_name(int pid) {
    std::error_code error;
    std::string exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).filename().string();
    if (error) return {};
    // Linux appends this suffix to the link when the executable has been removed or replaced on
    // disk. Without the cut, a process still running from the old file would drop out of the
    // counts.
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
    return exe;
}

bool is_zombie(int pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the program name, which stands in parentheses and may itself hold
    // spaces or parentheses, so the last ')' is the one to look for. In "812 (a) b) S 1" it is the
    // one before " S", and close + 2 lands on 'S'. A missing or cut stat text counts as dead, like
    // 'Z' and 'X'.
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

// The entries in environ are separated by NUL bytes and compared whole, so PROGRAMDATA=/tmp/a does
// not match a process that has PROGRAMDATA=/tmp/ab. A plain substring search would mix up such
// stations.
bool has_env_entry(int pid, const std::string& wanted) {
    const std::string environ = read_text("/proc/" + std::to_string(pid) + "/environ");
    std::size_t at = 0;
    while (at < environ.size()) {
        const auto end = environ.find('\0', at);
        const std::string entry = environ.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (entry == wanted) return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

std::optional<fs::file_time_type> mtime(const std::string& path) {
    std::error_code error;
    const auto t = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    return t;
}

// Answers -1 for a record that is no object, a missing key or a value that is no integer. As no
// process has that pid, callers can compare the answer with a real pid directly.
int int_field(const Json& record, const char* key) {
    if (!record.is_object()) return -1;
    const auto it = record.find(key);
    return it != record.end() && it->is_number_integer() ? it->get<int>() : -1;
}

std::string pids_text(const std::vector<int>& pids) {
    std::string out = "[";
    for (std::size_t i = 0; i < pids.size(); ++i) out += (i ? "," : "") + std::to_string(pids[i]);
    return out + "]";
}

void kill_pid_and_group(int pid) {
    // kill() gives 0 and negative pids a wider meaning: 0 is the caller's own group and -1 every
    // process it may signal. A -1 from a missing pid must therefore never get past this line.
    if (pid <= 0) return;
    // The group is signalled only when the process leads it; otherwise the group belongs to
    // another process, possibly the test itself.
    if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

}  // namespace

// The condition is tested before the clock, so it is evaluated at least once even with a limit of
// zero. A slow condition or the last sleep can carry the wait somewhat past the limit.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = Steady::now() + limit;
    while (!done()) {
        if (Steady::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Signal 0 only asks whether the pid exists. A zombie still answers to it, hence the second test.
bool alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0 && !is_zombie(pid); }

std::vector<int> station_processes(const std::string& program, const std::string& programdata,
                                   const std::string& env_entry) {
    std::vector<int> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // /proc also holds entries that are not processes, such as "meminfo"; only a name that is
        // a positive number to its last character is a pid.
        if (!end || *end != '\0' || pid <= 0) continue;
        const int p = static_cast<int>(pid);
        if (program_name(p) != program || is_zombie(p) || !has_env_entry(p, "PROGRAMDATA=" + programdata)) continue;
        if (!env_entry.empty() && !has_env_entry(p, env_entry)) continue;
        found.push_back(p);
    }
    ::closedir(proc);
    // readdir gives no fixed order; sorting makes the lists comparable between calls and the
    // messages steady.
    std::sort(found.begin(), found.end());
    return found;
}

// ---- set-up ----------------------------------------------------------------------------------

Station::Station(StationOptions options) : options_(std::move(options)) {
    programdata_ = root_.path();
    // Set in the test process itself before any child starts, so that the station's programs
    // inherit it.
    env_.set("QT_QPA_PLATFORM", "offscreen");
    env_.set("ORVA_TEST_AUTOACCEPT_DIALOGS", "1");
    env_.set("ORVA_TEST_TAG_DUMP", root_.file("tag_dump.json"));
    // An ORVA_SUPERVISED=1 taken over from the caller would pass to runtimes started by
    // run_runtime, and supervised_runtimes would count them too.
    env_.set("ORVA_SUPERVISED", std::nullopt);
    plant_ = std::make_unique<test::ModbusTestServer>(0);
    plant_->set_holding(COUNTER_REGISTER, 100);
    plant_->set_holding(LEVEL_REGISTER, LEVEL_VALUE);
    // The thread reads plant_ at once, so the server must exist before this line. Its first sample
    // is the starting value 100.
    sampler_ = std::thread([this] { sample_plant(); });
    service_port_ = test::free_loopback_port();
    if (service_port_ <= 0) throw std::runtime_error("no free loopback port");
    // The callback sees a station that is only partly set up: the plant and the service port are
    // there, the record path and the token are still empty. On this road id_b_ stays empty, so
    // package_of never answers "B".
    if (options_.package) {
        package_a_ = options_.package(*this);
        id_a_ = inspect_runtime_package(package_a_).manifest.value("package_id", "");
    } else {
        build_project_and_packages();
    }
    install_runtime_package(package_a_, product_version_part(), "FIRST_INSTALL");
    // write_record uses both token_ and record_, so they are filled before it is called, and the
    // record must be written before a supervisor is started on it.
    token_ = load_or_create_service_token();
    record_ = deployment_file();
    write_record(Json::object());
    if (options_.start) start_supervisor();
}

Station::~Station() {
    try {
        // Asks the supervisor to stop first, so that it can end its own children; end_all then
        // removes whatever remains. Exceptions are swallowed because one leaving a destructor
        // would end the test program.
        if (supervisor_ && supervisor_->running()) supervisor_->terminate(10s);
    } catch (...) {
    }
    end_all();
    supervisor_.reset();
    // The sampler must have ended before plant_ is reset, since its loop reads the register
    // without checking the pointer.
    sampling_ = false;
    if (sampler_.joinable()) sampler_.join();
    plant_.reset();
}

void Station::build_project_and_packages() {
    TagStore tags;
    HmiProject project(&tags);
    project.name = PROJECT_NAME;
    DeviceConfig plc;
    plc.device_id = "DEV_PLC";
    plc.name = "PLC Planta";
    plc.driver = "MODBUS_TCP";
    plc.poll_ms = 100;
    plc.reconnect_ms = 200;
    plc.timeout_s = 0.5;
    plc.params = Json{{"host", "127.0.0.1"}, {"port", plant_->port()}, {"retries", 0}};
    project.add_device(plc);
    tags.add(COUNTER_TAG, "HR:" + std::to_string(COUNTER_REGISTER), "INT16", "MODBUS_TCP", 0, "Contador de ciclos",
             "DEV_PLC", 100, true);
    tags.add(LEVEL_TAG, "HR:" + std::to_string(LEVEL_REGISTER), "INT16", "MODBUS_TCP", 0, "Nivel del tanque",
             "DEV_PLC", 100, false);
    // A tag with no device behind it; check_invariants skips SIM rows when it looks for GOOD
    // quality.
    tags.add("Modo", "", "INT", "SIM", 1, "Modo de operación");
    // The runtime reads its link settings from the project, the supervisor and the service
    // from the record: both name the station's port.
    project.runtime_settings = normalize_runtime_settings(
        Json{{"comm_mode", "service"}, {"service_host", "127.0.0.1"}, {"service_port", service_port_}});
    project.scheduler_settings = Json{{"enabled", true}, {"tick_ms", 100}};
    // This schedule is what keeps the counter moving: one increment per second, which
    // check_invariants later waits to see in the plant's register.
    project.schedules = Json::array({Json{{"schedule_id", "SCH_E2E0000001"},
                                          {"name", "Avance del contador"},
                                          {"enabled", true},
                                          {"mode", "INTERVAL"},
                                          {"interval_seconds", 1},
                                          {"actions", Json::array({Json{{"type", "INCREMENT"},
                                                                        {"tag", COUNTER_TAG},
                                                                        {"value", 1}}})}}});
    project.historian_tags = Json{{COUNTER_TAG, Json{{"enabled", true}, {"mode", "PERIODIC"}, {"sample_ms", 500}}}};
    BuildOptions a;
    a.package_version = "1.0.0";
    package_a_ = root_.file("planta_A.orvarun");
    id_a_ = build_runtime_package(project, package_a_, a).manifest.value("package_id", "");
    // Package B is built from the same project, which works on this tag store by pointer. The two
    // packages differ in this description and in the version.
    tags.update_meta(LEVEL_TAG, "description", "Nivel del tanque (versión B)");
    BuildOptions b;
    b.package_version = "2.0.0";
    package_b_ = root_.file("planta_B.orvarun");
    id_b_ = build_runtime_package(project, package_b_, b).manifest.value("package_id", "");
}

// Each call starts again from the values below, so overrides of an earlier call do not linger.
// Later layers win: with restart_backoff_max_s at 2 here, 3 in the station's options and 6 in the
// overrides, the record gets 6.
void Station::write_record(const Json& overrides) {
    Json settings{{"comm_mode", "service"},
                  {"service_launch_mode", "supervisor_process"},
                  {"service_host", "127.0.0.1"},
                  {"service_port", service_port_},
                  {"runtime_hang_timeout_s", 4},
                  {"service_heartbeat_timeout_s", 5},
                  {"restart_backoff_max_s", 2}};
    // The cast gives both list elements the same pointer type, as options_.settings is not const
    // here and overrides is. A layer that is not an object is ignored.
    for (const Json* layer : {static_cast<const Json*>(&options_.settings), &overrides})
        if (layer->is_object())
            for (const auto& item : layer->items()) settings[item.key()] = item.value();
    Json record{{"format", DEPLOYMENT_FORMAT},
                {"version", DEPLOYMENT_VERSION},
                {"package_path", active_package_path()},
                {"project_path", ""},
                {"runtime_settings", normalize_runtime_settings(settings)},
                {"service_token", token_}};
    atomic_json_write(record_, record, true);
}

// ---- processes ---------------------------------------------------------------------------------

void Station::start_supervisor(const Env& extra) {
    // Only the handle is tested, so after kill_supervisor a new one may start while the old
    // children still live, which is how a takeover can be exercised.
    if (supervisor_ && supervisor_->running()) throw std::runtime_error("the supervisor already runs");
    platform::ChildOptions o;
    o.program = ORVA_SUPERVISOR;
    o.arguments = {"--deployment", record_};
    o.working_dir = fs::path(ORVA_SUPERVISOR).parent_path().string();
    o.environment = options_.env;
    o.environment.insert(o.environment.end(), extra.begin(), extra.end());
    supervisor_ = std::make_unique<platform::ChildProcess>(o);
    // The pid is kept even after supervisor_ is replaced by a later start, so end_all can still
    // reach every supervisor this station launched.
    supervisor_pids_.push_back(supervisor_->pid());
}

int Station::stop_supervisor(std::chrono::milliseconds limit) {
    if (!supervisor_) return -1;
    return supervisor_->terminate(limit);
}

// Signals the one pid and not its group, so the runtime and the service are left without their
// parent. The wait lets a following start_supervisor find the old one no longer running.
void Station::kill_supervisor() {
    if (!supervisor_) return;
    ::kill(supervisor_->pid(), SIGKILL);
    supervisor_->wait_for(5s);
}

int Station::supervisor_pid() const { return supervisor_ ? supervisor_->pid() : -1; }

// The status file can outlive the process it names, so the pid counts only while it is alive.
int Station::runtime_pid() const {
    const int pid = int_field(status(), "runtime_pid");
    return alive(pid) ? pid : -1;
}

int Station::service_pid() const {
    const int pid = int_field(status(), "comm_pid");
    return alive(pid) ? pid : -1;
}

std::optional<int> Station::run_runtime(const std::vector<std::string>& args, const Env& env,
                                        std::chrono::milliseconds limit, int* pid_out) {
    platform::ChildOptions o;
    o.program = ORVA_HMI_RUNTIME;
    o.arguments = args;
    o.working_dir = fs::path(ORVA_HMI_RUNTIME).parent_path().string();
    o.environment = env;
    platform::ChildProcess child(o);
    // Filled in before the wait, so the caller has the pid even when the run times out and nullopt
    // is returned.
    if (pid_out) *pid_out = child.pid();
    const auto code = child.wait_for(limit);
    if (!code) child.terminate(2s);
    return code;
}

std::pair<int, std::string> Station::run_tool(const std::string& program, const std::vector<std::string>& args,
                                              std::chrono::milliseconds limit) {
    const platform::CapturedRun run = platform::run_captured(program, args, limit);
    return {run.exit_code, run.output};
}

void Station::end_all() {
    // Supervisors go first: one that is still alive could start a new child for each one killed
    // below.
    for (int pid : supervisors()) kill_pid_and_group(pid);
    for (int pid : supervisor_pids_)
        if (alive(pid)) kill_pid_and_group(pid);
    // station_processes leaves out zombies, so a killed process that its parent has not yet reaped
    // does not hold up this wait.
    wait_until([&] { return supervisors().empty(); }, 5s);
    for (int pid : runtimes()) kill_pid_and_group(pid);
    for (int pid : services()) kill_pid_and_group(pid);
    wait_until([&] { return runtimes().empty() && services().empty(); }, 5s);
}

// ---- what the station shows ----------------------------------------------------------------------

std::string Station::read_file(const std::string& path) { return read_text(path); }

// These readers load their file anew on every call, so a polling condition sees the latest state.
// On the empty object passed as default, int_field answers -1.
Json Station::status() const { return load_json(supervisor_status_file(), Json::object()); }
Json Station::runtime_heartbeat() const { return load_json(runtime_heartbeat_file(), Json::object()); }
Json Station::service_heartbeat() const { return load_json(service_heartbeat_file(), Json::object()); }
Json Station::tag_dump() const { return load_json(root_.file("tag_dump.json"), Json::object()); }

std::string Station::log(const std::string& name) const { return read_text(logs_dir() + "/" + name + ".log"); }

// Searches the whole log each time, so a line from before the fault matches at once. To wait for a
// new occurrence, compare count_logged before and after.
bool Station::logged(const std::string& name, const std::string& text, std::chrono::milliseconds limit) const {
    return wait_until([&] { return log(name).find(text) != std::string::npos; }, limit);
}

std::size_t Station::count_logged(const std::string& name, const std::string& text) const {
    const std::string all = log(name);
    std::size_t n = 0;
    // The search goes on one character after each hit, so overlapping matches count: "aa" is found
    // twice in "aaa".
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
}

std::string Station::package_of(const Json& heartbeat) const {
    const std::string project =
        heartbeat.is_object() && heartbeat.contains("project") && heartbeat["project"].is_string()
            ? heartbeat["project"].get<std::string>()
            : std::string();
    // An empty id must be skipped, because find("") succeeds in any text and every heartbeat would
    // look like this package.
    if (!id_a_.empty() && project.find(id_a_) != std::string::npos) return "A";
    if (!id_b_.empty() && project.find(id_b_) != std::string::npos) return "B";
    return {};
}

// ---- the plant ----------------------------------------------------------------------------------

void Station::sample_plant() {
    std::optional<int> last;
    while (sampling_) {
        const int value = plant_->holding(COUNTER_REGISTER);
        // Only changes are stored, and the first reading counts as one: 100, 100, 101 leaves two
        // entries. Polling every 5 ms is far finer than the schedule's step of one second.
        if (!last || *last != value) {
            // held_ and changes_ are updated under one lock, so a reader never sees a value in one
            // and not in the other. `last` belongs to this thread alone and needs none.
            std::lock_guard<std::mutex> lock(samples_mutex_);
            held_.insert(value);
            changes_.emplace_back(Steady::now(), value);
            last = value;
        }
        std::this_thread::sleep_for(5ms);
    }
}

bool Station::counter_held(double value) const {
    // The register holds whole numbers, so 101.5, NaN and infinity are refused before the
    // conversion to int; 101.0 is looked up as 101.
    if (!std::isfinite(value) || std::floor(value) != value) return false;
    std::lock_guard<std::mutex> lock(samples_mutex_);
    return held_.count(static_cast<int>(value)) > 0;
}

// Answers a copy made under the lock, so the caller can walk it while the sampler goes on adding.
std::vector<std::pair<Steady::time_point, int>> Station::counter_changes_since(Steady::time_point since) const {
    std::lock_guard<std::mutex> lock(samples_mutex_);
    std::vector<std::pair<Steady::time_point, int>> out;
    for (const auto& change : changes_)
        if (change.first >= since) out.push_back(change);
    return out;
}

// ---- invariants ----------------------------------------------------------------------------------

std::string Station::check_invariants(std::chrono::milliseconds limit) {
    const auto start = Steady::now();
    // File times need their own clock: `start` is compared with the sampler's steady times,
    // wall_start with modification times.
    const auto wall_start = fs::file_time_type::clock::now();
    const auto deadline = start + limit;
    // All steps share one deadline. If the processes take 12 s of a 30 s limit, 18 s remain for
    // the rest. At zero, wait_until still tests its condition once.
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(deadline - Steady::now(), Steady::duration(0)));
    };

    // One runtime and one service, the supervisor's own children.
    int runtime = -1, service = -1;
    std::vector<int> rs, ss;
    // A leftover orphan makes a list longer than one and fails the step. A dead child gives -1,
    // which never equals a pid found in /proc. The runtime pid found here is the one the later
    // steps insist on.
    if (!wait_until(
            [&] {
                rs = runtimes();
                ss = services();
                runtime = runtime_pid();
                service = service_pid();
                return rs.size() == 1 && ss.size() == 1 && rs[0] == runtime && ss[0] == service;
            },
            left()))
        return "processes: runtimes " + pids_text(rs) + " services " + pids_text(ss) + " status runtime_pid " +
               std::to_string(runtime) + " comm_pid " + std::to_string(service);

    // A fresh heartbeat of that runtime, connected.
    Json beat;
    if (!wait_until(
            [&] {
                const auto t = mtime(runtime_heartbeat_file());
                beat = runtime_heartbeat();
                // A file left by a killed runtime fails on its time or its pid. The pid test also
                // shields the value() calls below, which throw on anything but an object.
                if (!t || *t <= wall_start || int_field(beat, "pid") != runtime) return false;
                if (beat.value("comm_connected", Json(false)) != Json(true)) return false;
                return !RUNTIME_SERVICE_MODE || beat.value("comm_mode", Json("")) == Json("service");
            },
            left()))
        return "runtime heartbeat (pid " + std::to_string(runtime) + "): " + beat.dump();

    // A fresh tag dump of that runtime: every device row GOOD.
    Json dump;
    std::string bad_row;
    if (!wait_until(
            [&] {
                const auto t = mtime(root_.file("tag_dump.json"));
                dump = tag_dump();
                if (!t || *t <= wall_start || int_field(dump, "pid") != runtime) return false;
                const auto tags = dump.find("tags");
                // An empty tag list is not accepted, as the loop below would pass without having
                // checked a single row.
                if (tags == dump.end() || !tags->is_object() || tags->empty()) return false;
                for (const auto& row : tags->items()) {
                    if (row.value().value("driver", Json("SIM")) == Json("SIM")) continue;
                    if (row.value().value("quality", Json("")) != Json("GOOD")) {
                        // Keeps the last offending row for the message. If no row was ever judged,
                        // the message shows the whole dump instead.
                        bad_row = row.key() + " " + row.value().dump();
                        return false;
                    }
                }
                return true;
            },
            left()))
        return "device rows not GOOD: " + (bad_row.empty() ? dump.dump() : bad_row);

    // The counter advances again.
    if (!wait_until(
            [&] {
                const auto changes = counter_changes_since(start);
                // Two changes are needed to see a direction: from 104, the entries 105 and 106
                // pass, while a single jump or a drop does not. Changes made during the earlier
                // steps count as well.
                return changes.size() >= 2 && changes.back().second > changes[changes.size() - 2].second;
            },
            left()))
        return "the counter register did not advance (now " + std::to_string(counter()) + ")";

    // "OK" only on a value the register has held.
    dump = tag_dump();
    if (dump.contains("tags") && dump["tags"].is_object())
        for (const auto& row : dump["tags"].items()) {
            if (row.value().value("write_status", Json("")) != Json("OK")) continue;
            const Json value = row.value().value("value", Json(nullptr));
            // The counter is the one tag the project writes to the plant, so "OK" on another row
            // is reported whatever its value.
            if (row.key() != COUNTER_TAG || !value.is_number() || !counter_held(value.get<double>()))
                return "row " + row.key() + " shows OK for a value the plant never held: " + row.value().dump();
        }
    return {};
}

}  // namespace orva::e2e
