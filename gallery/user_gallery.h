// "Mi Galería": the user's imported images, stored as Base64 inside one JSON file per user,
// with a backup of the last valid file and a slim index (no payloads) cached in memory and on
// disk, so the studio lists the gallery without parsing the pictures again.
//
// Files, all beside the gallery file (default <LOCALAPPDATA or home>/ORVA_HMI_Studio):
//   user_gallery.json        JSON list of records, indented by 2, raw UTF-8, final "\n"
//                            (readers also take {"items": [...]}); written atomically
//   user_gallery.json.bak    the replaced text of the last save, only when it was valid
//   user_gallery_index.json  compact {"source_size", "source_mtime_ns", "items": slim rows}
//   user_gallery_thumbs/     <safe id>.png (fit in 128 x 128), or a raw copy of the payload
// A slim row is the record without every "*_b64" member and without "preview_local_path" at
// any depth, plus "preview_local_path" naming its thumbnail. The index is reused while the
// gallery file's (size, mtime in ns) match the fingerprint it was built from.
// GUI thread only; the caches have no locks.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/json.h"

namespace orva {

inline constexpr const char* USER_GALLERY_NOT_A_LIST = "La galería personal no contiene una lista válida.";
inline constexpr const char* USER_GALLERY_INVALID_ELEMENTS = "La galería personal contiene elementos inválidos.";
inline constexpr const char* USER_GALLERY_NO_BACKUP = "No existe una copia de respaldo de Mi Galería.";
// Imports refuse larger files without reading them.
inline constexpr std::int64_t MAX_IMPORT_BYTES = 25 * 1024 * 1024;
inline constexpr const char* IMPORT_TOO_LARGE = "El archivo supera el límite de 25 MiB.";

// <LOCALAPPDATA, else home>/ORVA_HMI_Studio; the folder is created.
std::string studio_user_dir();
// The gallery file "user_gallery.json" in studio_user_dir().
std::string gallery_file();
std::string user_gallery_backup_file(const std::string& path = gallery_file());

// Writes the records whose `locked` is not true, keeping the replaced text as backup when
// it was a valid gallery. Raises IoError when a write fails (the target then stays as it was).
void save_user_gallery(const Json& records, const std::string& path = gallery_file());
bool has_valid_user_gallery_backup(const std::string& path = gallery_file());
// Rewrites the gallery from its backup; returns the number of records. Raises IoError
// without a backup and ValueError for a backup that is not a list of records.
std::size_t restore_user_gallery_backup(const std::string& path = gallery_file());

struct ImportResult {
    Json records = Json::array();
    std::vector<std::pair<std::string, std::string>> errors;  // (path, error text)
};
// Imports each readable file of at most MAX_IMPORT_BYTES as a new record appended to the
// gallery (saved once).
ImportResult import_images(const std::vector<std::string>& paths, const std::string& gallery = gallery_file());
// One file; raises ValueError with the first error text when no record was made.
Json import_image(const std::string& path, const std::string& gallery = gallery_file());
// Drops every record with that id; raises ValueError when the gallery is damaged.
void delete_user_item(const std::string& id, const std::string& gallery = gallery_file());

// Index and payloads of one gallery file.
Json load_user_index(const std::string& path = gallery_file());
Json load_user_payload(const std::string& path = gallery_file());
// `record_or_id`: a record (its `id` is wanted) or an id text. The stored record of that id,
// else a copy of the given record, or nullopt when an id was given.
std::optional<Json> hydrate_user_record(const std::string& path, const Json& record_or_id);
void invalidate_user_index(const std::string& path = gallery_file());
std::vector<std::string> user_gallery_diagnostics(const std::string& path = gallery_file());

// Pieces exposed for tests.
struct Fingerprint {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const Fingerprint& o) const { return size == o.size && mtime_ns == o.mtime_ns; }
};
Fingerprint _fingerprint(const std::string& path);
std::string _safe_id(const Json& value);
Json _slim(const Json& value);
// The gallery text check: the records of a gallery text; raises ValueError.
Json _validated_user_items(const std::string& text);
// The thumbnail of a full record beside the gallery file, or "" when none could be made.
std::string _make_thumb(const Json& record, const std::string& gallery_path);
// Forgets every in-memory index and diagnostic (tests, benchmarks).
void clear_user_gallery_memory();

}  // namespace orva
