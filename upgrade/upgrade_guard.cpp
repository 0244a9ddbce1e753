/*
 * Protects a set of files around a callback that may change them. Their contents and permission
 * bits are read into memory first, the callback runs, and the saved state is written back whether
 * it returned or threw; only then does a held failure reach the caller. Each path travels as one
 * `Protected` record from the snapshot through the restore to the final comparison, so the
 * snapshot must be complete before the callback starts. The evidence check at the end is
 * independent and shares only the list of step keys.
 */
#include "upgrade/upgrade_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>

#include "core/base/atomic_file.h"
#include "core/base/digest.h"
#include "core/base/durable_file.h"
#include "core/base/errors.h"

namespace orva {

// Missing keys are reported in this order, whatever the order in the evidence file.
const std::vector<std::string> INSTALLED_UPGRADE_STEPS = {
    "run_old_exe",         "run_upgrade_preserved", "run_repair_preserved",
    "run_assoc_before_uninstall", "run_binary_removed", "run_assoc_removed",
    "run_data_preserved_after_uninstall"};

namespace {

constexpr const char* RESTORE_SUFFIX = ".upgrade-restore.tmp";

struct Protected {
    std::string path;
    // An empty file holds an empty string and is written back empty; only a missing value leads to
    // deletion.
    std::optional<std::string> bytes;  // none: absent before the update
    mode_t mode = 0644;
};

// Used only to compare spellings: "./a.db" and "a.db" give one key, and symlinks in the existing
// part are resolved. Files are still opened by the path as given.
std::string canonical_key(const std::string& path) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return path;
    const auto canonical = std::filesystem::weakly_canonical(absolute, ec);
    return (ec ? absolute.lexically_normal() : canonical).string();
}

// `lstat` does not follow links, so a symlink whose target is gone still counts as present and can
// be unlinked.
bool exists_any(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<Protected> read_protected(const std::vector<std::string>& paths) {
    std::vector<Protected> out;
    std::set<std::string> seen;
    for (const std::string& path : paths) {
        if (!seen.insert(canonical_key(path)).second) continue;
        Protected item{path, std::nullopt, 0644};
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            item.bytes = read_file_checked(path);
            // Drops the file type and keeps the permission, setuid, setgid and sticky bits:
            // 0100644 becomes 0644.
            item.mode = st.st_mode & 07777;
        } else if (errno != ENOENT && errno != ENOTDIR) {
            item.bytes = read_file_checked(path);  // raises with the reason
        }
        out.push_back(std::move(item));
    }
    return out;
}

void restore_one(const Protected& item) {
    // A temporary file left over, by the updater or by a failed write, goes in any case.
    struct RemoveTemp {
        std::string path;
        // Runs on every way out, including a throw. After a successful rename the temporary name
        // no longer exists, so nothing is unlinked.
        ~RemoveTemp() {
            if (exists_any(path)) ::unlink(path.c_str());
        }
    } leftover{item.path + RESTORE_SUFFIX};
    if (!item.bytes) {
        if (exists_any(item.path) && ::unlink(item.path.c_str()) != 0)
            throw IoError("No se pudo borrar '" + item.path + "'", errno);
        return;
    }
    AtomicWriteOptions options;
    options.naming = TempNaming::FixedSuffix;
    options.fixed_suffix = RESTORE_SUFFIX;
    options.owner_only = true;   // never wider than before while it is written
    options.sync_folder = false;  // each folder once, after every file (restore)
    atomic_write_file(item.path, *item.bytes, options);
    // Comes after the write because the new file was created for the owner only; `chmod` also
    // ignores the umask, so the saved bits are set exactly.
    if (::chmod(item.path.c_str(), item.mode) != 0)
        throw IoError("No se pudieron restaurar los permisos de '" + item.path + "'", errno);
}

// Every file is tried; the first failure is raised once all were.
void restore(const std::vector<Protected>& files) {
    std::exception_ptr first;
    for (const Protected& item : files) {
        try {
            restore_one(item);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    // The renames and deletions survive a power cut once their folders are synced.
    std::set<std::string> folders;
    for (const Protected& item : files) folders.insert(std::filesystem::path(item.path).parent_path().string());
    for (const std::string& folder : folders) {
        try {
            sync_path(folder.empty() ? std::string(".") : folder);
        } catch (const IoError&) {
            // Some file systems refuse fsync on folders; the renames have happened.
        }
    }
    // Raised before the comparison below, which therefore runs only when every file was restored
    // without an error.
    if (first) std::rethrow_exception(first);
    for (const Protected& item : files) {
        if (!item.bytes) continue;
        const auto now = read_file_bytes(item.path);
        if (!now || *now != *item.bytes) throw Error("Protected data changed: " + item.path);
    }
}

}  // namespace

Json run_upgrade_preserving(const std::vector<std::string>& paths, const std::function<void()>& updater) {
    // A file that cannot be read throws here, before the updater has touched anything.
    const std::vector<Protected> files = read_protected(paths);
    Json digests = Json::object();
    for (const Protected& item : files)
        if (item.bytes) digests[item.path] = sha256_hex(*item.bytes);

    std::exception_ptr update_failure;
    try {
        updater();
    } catch (...) {
        update_failure = std::current_exception();
    }
    try {
        restore(files);
    } catch (...) {
        // With no updater failure, the plain `throw` passes the restore error on as it is.
        // Otherwise the exception being handled here, the restore error, is the one that gets
        // nested.
        if (!update_failure) throw;
        std::throw_with_nested(Error("Upgrade and protected-state restore failed"));
    }
    if (update_failure) std::rethrow_exception(update_failure);
    return digests;
}

Json validate_installed_upgrade_evidence(const std::string& path) {
    const Json evidence = parse_json(read_file_checked(path), JsonSyntax::Strict);
    std::string missing;
    for (const std::string& key : INSTALLED_UPGRADE_STEPS) {
        // The tests run left to right, so indexing happens only on an object that has the key. The
        // number 1 or the string "true" counts as missing.
        const bool done = evidence.is_object() && evidence.contains(key) && evidence[key].is_boolean() &&
                          evidence[key].get<bool>();
        if (done) continue;
        if (!missing.empty()) missing += ", ";
        missing += key;
    }
    if (!missing.empty()) throw ValueError("Installed upgrade gate incomplete: " + missing);
    // Evidence that is not an object has already failed above with all keys missing, so this
    // lookup works on an object.
    const auto exit = evidence.find("run_installed_s7_exit");
    const bool clean = exit != evidence.end() && (exit->is_number_integer() || exit->is_number_unsigned()) &&
                       exit->get<long long>() == 0;
    if (!clean) throw ValueError("Installed Siemens regression did not exit cleanly");
    return evidence;
}

}  // namespace orva
