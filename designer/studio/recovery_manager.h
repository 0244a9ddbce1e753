// The studio's crash-safe copy of the project under edit: a recovery record written atomically
// to "latest.recovery.json", the valid record it replaced kept as "previous.recovery.json",
// read back newest valid first and restored into a window. Format in recovery_manager.cpp.
#pragma once
#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/base/json.h"

namespace orva {

class StudioWindow;

class RecoveryManager {
public:
    static constexpr const char* FORMAT = "ORVA-HMI-ZAZOVAZIR-RECOVERY";
    static constexpr int VERSION = 1;

    // The folder is <LOCALAPPDATA, else the home folder>/ORVA_HMI_Zazovazir/recovery, made
    // (0700) here and before every write.
    RecoveryManager();

    QString folder;
    QString latest_file;
    QString backup_file;  // "previous.recovery.json"

    // The edited screen is stored into the project first.
    Json build_payload(StudioWindow& window) const;
    // Answers the record; raises ValueError with the Spanish message when it is not valid.
    static const Json& _validate_payload(const Json& record);
    // Writes a new latest record (a valid latest goes to previous first); answers its path.
    // Raises when the record does not validate or a file cannot be written.
    QString save_window(StudioWindow& window);
    // (pid, saved_at) of the record save_window wrote last.
    std::pair<std::int64_t, std::string> last_written;
    // The newest valid record (latest, else previous), or none.
    std::optional<Json> read_latest() const;
    bool has_recovery() const { return read_latest().has_value(); }
    // Deletes both files; failures are ignored.
    void clear() const;
    // Deletes each file whose record's (pid, saved_at) is one of `records`.
    void clear_owned(const std::set<std::pair<std::int64_t, std::string>>& records) const;
    // Loads the record's project into the window (through a private temporary document in
    // the folder, always removed); raises on failure with the window's project unchanged.
    bool restore_into(StudioWindow& window, const Json& record) const;

    // (pid, saved_at) of a record, or none when it has no such fields.
    static std::optional<std::pair<std::int64_t, std::string>> record_key(const Json& record);

private:
    void make_folder() const;
    // A valid latest record becomes the previous one, byte for byte.
    void keep_latest_as_previous() const;
    std::string written_identity_;  // file identity of the latest record this manager wrote
};

}  // namespace orva
