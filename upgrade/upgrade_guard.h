// The upgrade guard: runs an updater and then puts the protected station files back
// exactly as they were, byte for byte, whatever the updater did; and the check of the
// evidence file an installer test run writes.
//
// Restore: a file absent before is deleted if the updater created it; every other one is
// written to "<path>.upgrade-restore.tmp", synced and renamed over the path (its folder
// made when needed, its former permission bits kept), then read back and compared.
// Files are held whole in memory. A SQLite database needs its "-wal" and "-shm" files in
// the set, and the programs that hold it stopped (checkpointed) first.
//
// Evidence file: a UTF-8 JSON object (a leading byte-order mark is accepted) whose seven
// step keys ("run_old_exe", ...) each hold the boolean true, and "run_installed_s7_exit"
// the integer 0.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "core/base/json.h"

namespace orva {

extern const std::vector<std::string> INSTALLED_UPGRADE_STEPS;

// {path as given: lower-case SHA-256 hex of its bytes before the update} for every
// protected file that existed, in the order given. Paths naming the same file count once
// (the first spelling is kept). An updater failure is raised unchanged after the restore;
// a restore failure alone unchanged; both: Error "Upgrade and protected-state restore
// failed" with the restore failure nested (std::throw_with_nested).
Json run_upgrade_preserving(const std::vector<std::string>& paths, const std::function<void()>& updater);

// The evidence record; ValueError "Installed upgrade gate incomplete: <keys>" or
// "Installed Siemens regression did not exit cleanly"; the reader's error otherwise.
Json validate_installed_upgrade_evidence(const std::string& path);

}  // namespace orva
