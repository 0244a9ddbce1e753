/*
 * Keeps a small JSON file whose modification time is the sign of life and whose pid names the
 * writer. Writing replaces the whole record, while touching renews only the time and leaves the
 * old contents. The check for another runtime reads the same file and goes from the time to the
 * pid to the process itself, answering false at the first test that fails.
 */
#include "runtime/window/runtime_heartbeat.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <exception>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "platform/process_alive.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"

namespace orva {

Json runtime_heartbeat_record(const RuntimeHeartbeat& beat) {
    Json record = Json::object();
    record["component"] = "runtime";
    record["timestamp"] = utc_now_iso();
    record["pid"] = static_cast<long long>(::getpid());
    record["project"] = beat.project;
    record["screen"] = beat.screen;
    record["comm_mode"] = beat.comm_mode;
    record["comm_connected"] = beat.comm_connected;
    return record;
}

void write_runtime_heartbeat(const RuntimeHeartbeat& beat) {
    atomic_json_write(runtime_heartbeat_file(), runtime_heartbeat_record(beat));
}

bool touch_runtime_heartbeat() {
    try {
        return ::utime(runtime_heartbeat_file().c_str(), nullptr) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

bool runtime_heartbeat_is_recent_at(const std::string& path, double max_age_s, long long own_pid) {
    try {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return false;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        const double age = std::chrono::duration<double>(clock().now() - modified).count();
        // A time in the future does not count as recent. Both limits are included: with a maximum
        // of 10 s, an age of 10.0 passes and 10.1 fails.
        if (age < 0.0 || age > max_age_s) return false;
        const auto bytes = read_file_bytes(path);
        if (!bytes) return false;
        const Json record = parse_json(*bytes);
        if (!record.is_object()) return false;
        const auto it = record.find("pid");
        if (it == record.end() || !it->is_number_integer()) return false;
        const long long pid = it->get<long long>();
        // The caller's own record must not pass for another runtime.
        if (pid <= 0 || pid == own_pid) return false;
        // A runtime that crashed moments ago leaves a fresh file, so the process itself has to be
        // looked up.
        return process_is_alive(pid);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace orva
