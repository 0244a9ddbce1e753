// The pending shell-open request: a runtime package opened from the file manager waits here,
// verified but not installed, until an administrator confirms or cancels it.
//
// Folder (0700): the given root, else <runtime_dir>/pending_open. Files (0600):
//   "pending.orvarun"   byte copy of the opened package
//   "pending.json"      the record, 2-space indent, raw UTF-8, LF, no final line feed:
//                       {format "ORVA-RUNTIME-PENDING-OPEN", version 1, source_name (file
//                       name only), sha256 (lower-case hex of the package file),
//                       project_name, package_version}
// Only while staging: "pending.json.tmp", "orva_shell_<random>.orvarun" and the earlier
// request's "pending.orvarun.previous" / "pending.json.previous".
// A request is valid when both files exist, the record has the format, the package's SHA-256
// equals the record's and the package passes inspection (no key). The signature is not
// checked here; the installed-program store checks it on install.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "core/base/json.h"

namespace orva {

inline constexpr const char* PENDING_OPEN_FORMAT = "ORVA-RUNTIME-PENDING-OPEN";
inline constexpr int PENDING_OPEN_VERSION = 1;

class PendingProjectRequest {
public:
    // Puts a prepared temporary file in place of a target in one step (raises on failure).
    using ReplaceFile = std::function<void(const std::string& temp, const std::string& target)>;

    // Creates the folder. An empty replace uses durable_replace (tests inject failures).
    explicit PendingProjectRequest(const std::optional<std::string>& root = std::nullopt,
                                   ReplaceFile replace = {});

    // Stages a package as the request, replacing an earlier one; returns the record.
    // Raises RuntimePackageError for a package that fails inspection, IoError "SHA-256
    // cambió al preparar el paquete" when the copy differs, and file errors. On any failure
    // the earlier request stays as it was.
    Json stage(const std::string& source);
    // The record of a valid request, else nullopt.
    std::optional<Json> status() const;
    // Path of "pending.orvarun" of a valid request; else ValueError "No existe una
    // solicitud .orvarun válida". The files stay until clear().
    std::string consume_path() const;
    // Deletes both files (missing ones are no error).
    void clear();

    const std::string& root() const { return root_; }
    std::string package_path() const;
    std::string record_path() const;

private:
    std::string root_;
    ReplaceFile replace_;
};

}  // namespace orva
