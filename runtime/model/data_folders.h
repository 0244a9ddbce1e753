// The machine-wide data root, its sub-folders, the state file names and get_logger.
// The root is found anew on every call: the first candidate that passes a write probe of
// PROGRAMDATA/ORVA_HMI, LOCALAPPDATA/ORVA_HMI, ~/.orva_hmi; else a private per-user
// fallback below the temporary folder (<tmp>/ORVA_HMI-<uid>/runtime_fallback, 0700).
// The folder functions create their folder with its parents ("runtime", which holds the
// service token and the deployment record, owner-only when new); the file functions
// create the folder, never the file. Folder errors raise IoError.
#pragma once
#include <optional>
#include <string>

#include "core/base/log.h"

namespace orva {

std::string program_data_root();
std::string user_data_root();

std::string runtime_dir();
std::string logs_dir();
std::string cache_dir();
std::string data_dir();

std::string deployment_file();
std::string service_token_file();
std::string service_heartbeat_file();
std::string runtime_heartbeat_file();
std::string supervisor_status_file();
std::string state_cache_file();
std::string crash_file();

// The component's logger "ORVA.<name>", its file in logs_dir() (default: lower-case name
// + ".log"). The level is set on every call; a later call with another file name adds no
// second file. Raises IoError when the log file cannot be opened, ValueError for an
// unknown level. (Tests that attach a file may detach it again with set_sink(nullptr).)
Logger& get_logger(const std::string& name,
                   const std::optional<std::string>& filename = std::nullopt,
                   const std::string& level = "INFO");

}  // namespace orva
