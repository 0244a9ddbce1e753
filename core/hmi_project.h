// The open project of one window (studio, runtime, simulator, communication service):
// every block of the project document in memory, bound to the window's tag table, with
// all-or-nothing loading, backup-keeping atomic saving and the editing operations on
// screens, devices and the display size.
#pragma once
#include <QObject>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "comm/model/device_config.h"
#include "core/base/json.h"
#include "core/project_document.h"

namespace orva {

class TagStore;

// The blocks (name, screens, devices, runtime_settings, security_settings, ...) are plain
// public members inherited from ProjectData; dialogs replace them whole, without a signal.
class HmiProject : public QObject, public ProjectData {
    Q_OBJECT
public:
    static constexpr const char* FORMAT = RUZI_FORMAT;
    static constexpr int VERSION = RUZI_VERSION;

    // The tag table is kept for the project's life (not owned). Starts as new_project().
    explicit HmiProject(TagStore* tag_store, QObject* parent = nullptr);

    TagStore* tag_store() const { return tag_store_; }

    // The absolute path of the document last loaded or saved; nullopt before that.
    std::optional<std::string> current_file;

    // ---- document --------------------------------------------------------------------
    // Every block back to the blank project, the tag table emptied, no current file; changed.
    void new_project();
    // The document record (runs the write-mode migration on the live lists first). Raises
    // when a normaliser refuses a stored value.
    Json to_dict();
    // Writes the document (".ruzi" forced, folders created), after copying the previous
    // document to its backup when that one still loads; answers the path written. Does not
    // emit changed. On failure the previous document stays in place.
    std::string save(const std::string& path);
    // Loads a document all or nothing: on any failure every block, the tag table and
    // current_file stay as they were and the error is raised. Emits changed on success.
    void load(const std::string& path);

    // Raises the first error a load of `document` would meet; touches no open project.
    static void validate_payload(const Json& document);
    static std::string backup_path(const std::string& path);
    // True when the backup exists, reads as JSON and validates.
    static bool has_valid_backup(const std::string& path);
    // Validates the backup and writes its text unchanged over the document; answers the path.
    static std::string restore_backup(const std::string& path);
    // The document writer: a temporary file beside the target, synced, then renamed over it.
    static void atomic_write_text(const std::string& path, std::string_view text);

    // ---- display size ----------------------------------------------------------------
    // The display size as whole numbers, at least 320 x 240.
    std::pair<std::int64_t, std::int64_t> target_size() const;
    // Clamps to 320..7680 x 240..4320, stores it and (when asked) sizes every normal screen;
    // changed. Non-numeric sizes raise ValueError before anything changes.
    void set_target_size(const Json& width, const Json& height, bool resize_normal_screens = true);
    // Scales popups and the objects of every screen from the old display size to the new
    // one; answers {scale_x, scale_y, stroke_scale, fields_scaled}. No signal.
    Json scale_normal_screen_contents(const Json& old_width, const Json& old_height,
                                      const Json& new_width, const Json& new_height);

    // ---- screens ---------------------------------------------------------------------
    // Adds a screen under a free name ("Pantalla" when blank, else "<name> 2", ...); a popup
    // takes the given size (or 640 x 480 within the display), a normal screen the display
    // size. Answers the name used; changed.
    std::string add_screen(const std::string& name, const std::string& screen_type = "normal",
                           const Json& width = nullptr, const Json& height = nullptr);
    // False for an unknown name or the only screen; else drops the screen with its popup
    // record and smart connections and repairs the start screens; changed.
    bool remove_screen(const std::string& name);
    // Renames a screen in place and carries every name-based reference along (popup record,
    // smart connections, object actions, start screens, screen roles, function keys).
    // Raises KeyError for an unknown name and ValueError for an empty or taken new name.
    std::string rename_screen(const std::string& old_name, const std::string& new_name);

    // ---- devices ---------------------------------------------------------------------
    // Stores the device under its id (replacing one with that id in its place); changed.
    std::string add_device(const DeviceConfig& device);
    // False for an unknown id; else deletes the device, its tags lose the device and go
    // "OFFLINE" (the tag table emits structure_changed); changed.
    bool remove_device(const std::string& device_id);

Q_SIGNALS:
    void changed();

private:
    TagStore* tag_store_;
    // The document this project last loaded (path and SHA-256 of its text): known to load.
    std::string known_good_path_;
    std::string known_good_digest_;
};

}  // namespace orva
