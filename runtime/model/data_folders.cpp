// The data root and its folders.
//
// Root: the first candidate that passes the write probe (create the folder with its
// parents, write "ok" to ".write_test.<pid>.<random>", delete it; a file already gone at
// delete time counts as a pass, so concurrent probes never reject each other):
//   $PROGRAMDATA/ORVA_HMI, $LOCALAPPDATA/ORVA_HMI (each only when set and not empty),
//   ~/.orva_hmi.
// Fallback: <tmp>/ORVA_HMI-<uid>/runtime_fallback, both folders 0700 and used only when
// they are real folders (no links) owned by this user without group/other write bits; a
// shared, guessable folder would let another user plant the deployment record.
// Nothing is cached: every call probes again.
#include "runtime/model/data_folders.h"

#include <QDir>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/atomic_file.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/strings.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

std::string env_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string join(const std::string& folder, const std::string& name) {
    return (fs::path(folder) / name).string();
}

bool write_probe(const std::string& folder) {
    try {
        make_dirs(folder, true);
    } catch (const Error&) {
        return false;
    }
    const std::string probe = join(folder, ".write_test." + std::to_string(::getpid()) + "." +
                                               std::to_string(QRandomGenerator::system()->generate64()));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, "ok", 2) == 2;
    const bool closed = ::close(fd) == 0;
    const bool removed = ::unlink(probe.c_str()) == 0 || errno == ENOENT;
    return written && closed && removed;
}

// A folder of the current user that nobody else may write into; created 0700 when missing.
void ensure_private_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw IoError("No se pudo crear la carpeta '" + path + "'");
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw IoError("La carpeta '" + path + "' no es privada del usuario actual");
}

std::string fallback_root() {
    // The raw variable: QDir::tempPath() gives "" for a folder that does not exist yet.
    std::string tmp = env_value("TMPDIR");
    if (tmp.empty()) tmp = "/tmp";
    make_dirs(tmp);
    const std::string user_folder = join(tmp, "ORVA_HMI-" + std::to_string(::getuid()));
    ensure_private_folder(user_folder);
    const std::string root = join(user_folder, "runtime_fallback");
    ensure_private_folder(root);
    return root;
}

std::string first_writable(bool with_program_data) {
    if (with_program_data) {
        const std::string program_data = env_value("PROGRAMDATA");
        if (!program_data.empty()) {
            const std::string candidate = join(program_data, "ORVA_HMI");
            if (write_probe(candidate)) return candidate;
        }
    }
    const std::string local_app_data = env_value("LOCALAPPDATA");
    if (!local_app_data.empty()) {
        const std::string candidate = join(local_app_data, "ORVA_HMI");
        if (write_probe(candidate)) return candidate;
    }
    const std::string home = join(QDir::homePath().toStdString(), ".orva_hmi");
    if (write_probe(home)) return home;
    return fallback_root();
}

// Every folder of the data root is owner-only when new: heartbeats, logs, the state cache
// and the databases are nobody else's.
std::string sub_folder(const std::string& name) {
    const std::string folder = join(program_data_root(), name);
    make_dirs(folder, true);
    return folder;
}

}  // namespace

std::string program_data_root() { return first_writable(true); }
std::string user_data_root() { return first_writable(false); }

std::string runtime_dir() { return sub_folder("runtime"); }
std::string logs_dir() { return sub_folder("logs"); }
std::string cache_dir() { return sub_folder("cache"); }
std::string data_dir() { return sub_folder("data"); }

std::string deployment_file() { return join(runtime_dir(), "deployment.json"); }
std::string service_token_file() { return join(runtime_dir(), "service_token.txt"); }
std::string service_heartbeat_file() { return join(runtime_dir(), "comm_heartbeat.json"); }
std::string runtime_heartbeat_file() { return join(runtime_dir(), "runtime_heartbeat.json"); }
std::string supervisor_status_file() { return join(runtime_dir(), "supervisor_status.json"); }
std::string state_cache_file() { return join(cache_dir(), "last_state.json"); }
std::string crash_file() { return join(logs_dir(), "last_runtime_crash.json"); }

Logger& get_logger(const std::string& name, const std::optional<std::string>& filename,
                   const std::string& level) {
    // One lock for check-and-attach, so two threads never give one logger two files.
    static auto* attach_mutex = new std::mutex;
    Logger& logger = named_logger(name);
    logger.set_level(parse_log_level(level));
    std::lock_guard<std::mutex> lock(*attach_mutex);
    if (logger.has_sink()) return logger;
    const std::string file = filename ? *filename : to_lower(name) + ".log";
    logger.set_sink(std::make_shared<RotatingFileSink>(join(logs_dir(), file)));
    return logger;
}

}  // namespace orva
