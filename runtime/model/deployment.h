// Deployment record, service token, the JSON state-file writer/reader and the writers of
// a deployment folder (project copy, record, launcher script).
#pragma once
#include <optional>
#include <string>
#include <utility>

#include "core/base/json.h"

namespace orva {

inline constexpr const char* DEPLOYMENT_FORMAT = "ORVA-RUNTIME-DEPLOYMENT";
inline constexpr int DEPLOYMENT_VERSION = 2;
// Started by the launcher script from the application root.
inline constexpr const char* SUPERVISOR_EXECUTABLE = "ORVA_HMI_Supervisor.exe";
inline constexpr const char* LAUNCHER_FILE_NAME = "EJECUTAR_ORVA_RUNTIME.bat";
// Exit code by which a supervised program asks to be started again at once.
inline constexpr int RESTART_EXIT_CODE = 75;

// Pretty JSON (no final line feed) written atomically: readers see the old or the new file.
// owner_only: file 0600 (and new folders 0700), for files that hold a secret.
// Raises IoError/ValueError; the target keeps its previous content.
void atomic_json_write(const std::string& path, const Json& payload, bool owner_only = false);

// The parsed file, or a copy of `default_value` when it is missing, unreadable, not
// UTF-8 or not JSON. Never raises.
Json load_json(const std::string& path, const Json& default_value = nullptr);

// The machine's service token (43 URL-safe Base64 characters), created on first use.
// Processes serialise on "service_token.lock" in the runtime folder, so all of them end
// up with one token. Raises IoError when a new token cannot be stored.
std::string load_or_create_service_token();

// The record for a project file (not written). Raises what the settings normaliser raises.
Json build_deployment(const std::string& project_path, const Json& runtime_settings = nullptr);

// Builds and writes the record (0600: it holds the token) to `destination` or the default
// deployment file; returns the path written.
std::string save_deployment(const std::string& project_path, const Json& runtime_settings = nullptr,
                            const std::optional<std::string>& destination = std::nullopt);

// The record at `path` (default deployment file) as a map; {} on any failure. Never raises.
Json load_deployment(const std::optional<std::string>& path = std::nullopt);

// Copies the project to "active_project.ruzi" (a ".orvarun" package to
// "active_project.orvarun") in `target_dir` (default: the runtime folder) with its time and
// permissions, then saves "deployment.json" beside it. Returns (copy, record).
std::pair<std::string, std::string> deploy_project_copy(
    const std::string& project_path, const std::optional<std::string>& target_dir = std::nullopt,
    const Json& runtime_settings = nullptr);

// Writes the Windows launcher "EJECUTAR_ORVA_RUNTIME.bat" in `target_dir`; returns its path.
// Raises ValueError for a path that cannot be quoted safely (holding '"', CR or LF).
std::string write_deployment_launcher(const std::string& target_dir, const std::string& app_root);

}  // namespace orva
