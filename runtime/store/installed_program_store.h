// The installed-program store: the active runtime package, its record, a short history of
// replaced packages and the restart request, all below <runtime_dir>/installed_program
// (folders 0700, files 0600, a source's permission bits are never copied).
//
// Files: "current.orvarun" (the active package); "active_program.json" {format
//   "ORVA-RUNTIME-ACTIVE-PROGRAM", version 1, installed_at, install_reason, source_name,
//   active_package, manifest, previous_backup, rollback_excluded_package_ids};
//   "history/<YYYYMMDD_HHMMSS>_<project>_<version>_<id[:12]>.orvarun" (newest first by the
//   name's backup stamp, ties by modification time, which is set to the backup time);
//   "restart_request.json" {format "ORVA-RUNTIME-RESTART-REQUEST", version 1, requested_at,
//   reason, requester_pid}; ".install.lock" (one zero byte); "install_journal.json"
//   {format "ORVA-RUNTIME-INSTALL-JOURNAL", version 1, manifest, record, previous_manifest},
//   present only while a new package is being put in place: the next store use writes its
//   record when current.orvarun holds that manifest (the crash came after the swap) and
//   drops it otherwise; stray temporary files are removed at the same time.
//
// Install and rollback run under InstallLock; readers take no lock.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "stage7/package_format.h"

namespace orva {

inline constexpr int MAX_HISTORY = 5;
inline constexpr int ACTIVE_STATE_VERSION = 1;
inline constexpr const char* ACTIVE_PROGRAM_FORMAT = "ORVA-RUNTIME-ACTIVE-PROGRAM";
inline constexpr const char* RESTART_REQUEST_FORMAT = "ORVA-RUNTIME-RESTART-REQUEST";

struct InstallResult {
    bool changed = false;
    std::string message;
    std::string active_package;
    Json manifest;
    std::string previous_backup;
};

// Raises RuntimePackageError for a rejected package, IoError for a failed write.
InstallResult install_runtime_package(const std::string& source, const std::string& runtime_version,
                                      const std::string& reason = "INSTALL", int max_history = MAX_HISTORY);
InstallResult rollback_latest(const std::string& runtime_version);

std::optional<std::string> get_active_package();
Json load_active_state();
std::vector<std::string> list_history();
Json installation_summary();
std::string request_runtime_restart(const std::string& reason = "PROJECT_UPDATE");
Json consume_restart_request();

std::string installed_program_root();
std::string active_package_path();
std::string active_state_path();
std::string history_dir();
std::string restart_request_path();
std::string install_journal_path();
std::string install_lock_path();

// "YYYYMMDD_HHMMSS_<project>_<version>_<id[:12]>.orvarun" for a manifest and a local stamp:
// the project name through sanitize_name_part, the version with only "/", "\" and ":"
// replaced by "_", and the id's first 12 characters through sanitize_name_part too (an id
// read from an unchecked manifest must not carry a separator), so the name stays one file
// in the history folder.
std::string history_file_name(const Json& manifest, const std::string& stamp15);
// Every character that is neither a letter nor a digit (any alphabet), "-" nor "_"
// becomes "_"; cut to 40 characters; empty gives `fallback`.
std::string sanitize_name_part(const std::string& text, const std::string& fallback);

// Tests: replaces the writer of the active-program record (a throw is a failed write);
// an empty function restores the real one.
void set_record_writer_for_tests(std::function<void(const std::string& path, const Json& record)> writer);

}  // namespace orva
