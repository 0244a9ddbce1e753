/*
 * Keeps the user's image gallery as a JSON file, with a light index and thumbnails in the same
 * folder so that listing it needs no embedded image data. Listing goes through load_user_index,
 * which tries the in-memory rows, then the index file, then a rebuild from the gallery, accepting
 * stored rows only if their fingerprint matches the gallery file. Import and delete read the full
 * records, check the diagnostic that this read left behind, and save the whole list again. Each
 * save or restore drops the cached index after writing. The cache and the diagnostics are
 * process-wide maps keyed by the path string and have no lock, so callers must not use them from
 * several threads at once.
 */
#include "gallery/user_gallery.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "core/base/atomic_file.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/ids.h"
#include "core/base/strings.h"

namespace orva {

namespace {

constexpr int THUMB_SIDE = 128;
constexpr const char* INDEX_NAME = "user_gallery_index.json";
constexpr const char* THUMB_FOLDER = "user_gallery_thumbs";
constexpr const char* READ_FAILED = "Mi Galería no se pudo leer: ";
constexpr const char* ITEMS_INVALID = "Mi Galería no contiene una lista items válida.";

// Slim rows together with the size and time of the gallery file they were built from; the rows
// count as current only while the file still has that fingerprint.
struct IndexEntry {
    Fingerprint fingerprint;
    Json rows;
};

// Allocated once and never deleted, so the map stays usable even while other static objects are
// destroyed at exit.
std::map<std::string, IndexEntry>& index_cache() {
    static auto* cache = new std::map<std::string, IndexEntry>;
    return *cache;
}

std::map<std::string, std::vector<std::string>>& diagnostics() {
    static auto* map = new std::map<std::string, std::vector<std::string>>;
    return *map;
}

// An empty message records a good state as an empty list, which also wipes the error of an earlier
// attempt.
void set_diagnostic(const std::string& path, const std::string& message) {
    if (message.empty()) diagnostics()[path] = {};
    else diagnostics()[path] = {message};
}

// Empty text means no known problem. Import and delete need this because load_user_payload returns
// an empty array both for a missing gallery and for an unreadable one.
std::string first_diagnostic(const std::string& path) {
    const auto it = diagnostics().find(path);
    return it == diagnostics().end() || it->second.empty() ? std::string() : it->second.front();
}

std::string folder_of(const std::string& path) { return u8(QFileInfo(qs(path)).absolutePath()); }

std::string index_file(const std::string& gallery) { return folder_of(gallery) + "/" + INDEX_NAME; }

// True only for a regular file (symbolic links are followed), so a directory of that name counts
// as absent.
bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void write_atomic(const std::string& path, const std::string& text) {
    AtomicWriteOptions options;
    options.naming = TempNaming::FixedSuffix;
    atomic_write_file(path, text, options);
}

// Text form used for each write of the gallery. Records whose "locked" is the boolean true are
// left out, so they do not reach the user's file; elements that are not objects pass through
// unchanged.
std::string gallery_text(const Json& records) {
    Json list = Json::array();
    for (const Json& record : records)
        if (!(record.is_object() && record.contains("locked") && record["locked"] == true)) list.push_back(record);
    return pretty_json(list, true);
}

// An object gives its "items" member (empty list when missing).
Json items_of(Json parsed) {
    if (parsed.is_object()) {
        auto it = parsed.find("items");
        return it == parsed.end() ? Json::array() : std::move(*it);
    }
    // A bare array is accepted as well as the wrapped form. Scalars also come through unchanged,
    // so callers must still test is_array.
    return parsed;
}

bool all_records(const Json& list) {
    for (const Json& e : list)
        if (!e.is_object()) return false;
    return true;
}

// Rebuilds the slim rows from the gallery file and writes the index file.
Json build(const std::string& path) {
    if (!file_exists(path)) {
        // A gallery that does not exist yet is a normal empty state, not an error.
        set_diagnostic(path, "");
        return Json::array();
    }
    Json items;
    try {
        items = items_of(parse_json(read_file_checked(path)));
    } catch (const std::exception& e) {
        // Returning before the index is written matters: an index stored for a failed read would
        // later be accepted as current, and that path clears the diagnostic.
        set_diagnostic(path, std::string(READ_FAILED) + e.what());
        return Json::array();
    }
    if (!items.is_array()) {
        set_diagnostic(path, ITEMS_INVALID);
        return Json::array();
    }
    set_diagnostic(path, "");
    Json rows = Json::array();
    for (const Json& record : items) {
        // Elements that are not objects are skipped here, so one bad element does not hide the
        // other rows; saving paths are stricter and refuse such a list.
        if (!record.is_object()) continue;
        Json row = _slim(record);
        // The thumbnail must come from the full record, because the slim row has already lost its
        // image data.
        const std::string thumb = _make_thumb(record, path);
        if (!thumb.empty()) row["preview_local_path"] = thumb;
        rows.push_back(std::move(row));
    }
    const Fingerprint now = _fingerprint(path);
    Json index = Json::object();
    index["source_size"] = now.size;
    index["source_mtime_ns"] = now.mtime_ns;
    index["items"] = rows;
    write_atomic(index_file(path), compact_json(index));
    return rows;
}

// Suffix with its dot in lower case, e.g. "Pump.JPG" gives ".jpg"; empty when the name has none.
std::string lower_suffix(const std::string& name) {
    const QString suffix = QFileInfo(qs(name)).suffix().toLower();
    return suffix.isEmpty() ? std::string() : "." + u8(suffix);
}

}  // namespace

// Creates the folder on each call, so callers can write into the returned path at once. The home
// directory stands in when LOCALAPPDATA is unset or empty.
std::string studio_user_dir() {
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty()) base = QDir::homePath();
    const std::string dir = u8(base) + "/ORVA_HMI_Studio";
    make_dirs(dir);
    return dir;
}

std::string gallery_file() { return studio_user_dir() + "/user_gallery.json"; }

std::string user_gallery_backup_file(const std::string& path) { return path + ".bak"; }

// Size plus modification time in nanoseconds: 2 s and 5 ns become 2000000005. The seconds are
// widened to 64 bits before the multiplication, which would overflow 32 bits. A failed stat gives
// the default value.
Fingerprint _fingerprint(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Turns an id into a file name stem. Each run of bytes outside letters, digits, "_", "." and "-"
// becomes a single underscore, so "a / b" gives "a_b". It works on bytes, so a multi-byte UTF-8
// letter also collapses to one underscore. The result is cut at 100 characters, and an empty id
// becomes "item".
std::string _safe_id(const Json& value) {
    std::string text = to_text(value);
    if (text.empty()) text = "item";
    std::string out;
    bool in_run = false;
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '.' || c == '-';
        if (plain) {
            out += char(c);
            in_run = false;
        } else if (!in_run) {
            out += '_';
            in_run = true;
        }
    }
    if (out.size() > 100) out.resize(100);
    return out;
}

// Copies a value recursively without keys ending in "_b64" and without "preview_local_path", at
// any depth. The first are the bulky images; the second is set afresh by build from the thumbnail
// it finds or makes.
Json _slim(const Json& value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& key = it.key();
            if (key == "preview_local_path") continue;
            if (key.size() >= 4 && key.compare(key.size() - 4, 4, "_b64") == 0) continue;
            out[key] = _slim(it.value());
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& e : value) out.push_back(_slim(e));
        return out;
    }
    return value;
}

// Strict reading for text that is about to be trusted as a whole gallery: parse errors, a non-list
// and any element that is not an object all throw.
Json _validated_user_items(const std::string& text) {
    Json items = items_of(parse_json(text));
    if (!items.is_array()) throw ValueError(USER_GALLERY_NOT_A_LIST);
    if (!all_records(items)) throw ValueError(USER_GALLERY_INVALID_ELEMENTS);
    return items;
}

// Returns the path of a picture file for the record, or empty text when it has no image data or
// nothing could be written. A PNG of at most 128 pixels a side is preferred; data that Qt cannot
// decode is stored as it came.
std::string _make_thumb(const Json& record, const std::string& gallery_path) {
    std::string payload;
    // The preview image wins; a missing, non-text or empty one falls through to the full image.
    for (const char* key : {"preview_image_b64", "image_b64"}) {
        const auto it = record.find(key);
        if (it != record.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            payload = it->get<std::string>();
            break;
        }
    }
    if (payload.empty()) return {};
    const std::string folder = folder_of(gallery_path) + "/" + THUMB_FOLDER;
    const std::string name = _safe_id(record.contains("id") ? record["id"] : Json());
    const std::string png = folder + "/" + name + ".png";
    const Fingerprint existing = _fingerprint(png);
    // An existing non-empty PNG is reused without decoding, which keeps index rebuilds cheap.
    if (file_exists(png) && existing.size > 0) return png;
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(payload));
    try {
        make_dirs(folder);
        QImage image;
        if (image.loadFromData(bytes)) {
            // Only larger images are scaled, with the proportions kept: 512 x 256 becomes 128 x
            // 64, while 40 x 40 stays as it is.
            if (image.width() > THUMB_SIDE || image.height() > THUMB_SIDE)
                image = image.scaled(THUMB_SIDE, THUMB_SIDE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32 &&
                image.format() != QImage::Format_RGB888 && image.format() != QImage::Format_RGBA8888)
                image = image.convertToFormat(QImage::Format_ARGB32);
            QByteArray encoded;
            QBuffer buffer(&encoded);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "png");
            writer.setCompression(100);  // Qt 6 PNG scale 0..100: the smallest file
            if (writer.write(image)) {
                write_atomic(png, encoded.toStdString());
                return png;
            }
        }
    } catch (const std::exception&) {
        // falls back to the raw copy below
    }
    std::string ext = lower_suffix(record.contains("source_name") ? to_text(record["source_name"]) : "");
    static const char* known[] = {".png", ".jpg", ".jpeg", ".gif", ".webp", ".svg"};
    // Only these suffixes are carried over from the source name; anything else, including none, is
    // stored as ".bin".
    if (std::find(std::begin(known), std::end(known), ext) == std::end(known)) ext = ".bin";
    const std::string raw = folder + "/" + name + ext;
    try {
        make_dirs(folder);
        write_atomic(raw, bytes.toStdString());
        return raw;
    } catch (const std::exception&) {
        return {};
    }
}

// Rows for listing, without image data. A memory hit leaves the diagnostic as the earlier load set
// it.
Json load_user_index(const std::string& path) {
    const Fingerprint now = _fingerprint(path);
    auto& cache = index_cache();
    if (const auto it = cache.find(path); it != cache.end() && it->second.fingerprint == now) return it->second.rows;
    const std::string index = index_file(path);
    if (file_exists(index)) {
        try {
            Json stored = parse_json(read_file_checked(index));
            if (stored.is_object()) {
                // The -1 defaults cannot equal a real file's size, so an index lacking these
                // numbers is rejected and rebuilt.
                const Fingerprint recorded{safe_int(stored.value("source_size", Json(-1)), -1),
                                           safe_int(stored.value("source_mtime_ns", Json(-1)), -1)};
                auto items = stored.find("items");
                if (recorded == now && items != stored.end() && items->is_array()) {
                    set_diagnostic(path, "");
                    cache[path] = {now, std::move(*items)};
                    return cache[path].rows;
                }
            }
        } catch (const std::exception&) {
            // an unreadable index is rebuilt
        }
    }
    Json rows = build(path);
    // Empty rows from a failed read are cached too, so a broken gallery is not parsed again until
    // its fingerprint changes or the entry is dropped.
    cache[path] = {now, rows};
    return rows;
}

// Full records with their image data, read from disk on each call. Elements are not checked, so
// callers that save the list back must test them first.
Json load_user_payload(const std::string& path) {
    if (!file_exists(path)) {
        set_diagnostic(path, "");
        return Json::array();
    }
    Json items;
    try {
        items = items_of(parse_json(read_file_checked(path)));
    } catch (const std::exception& e) {
        set_diagnostic(path, std::string(READ_FAILED) + e.what());
        return Json::array();
    }
    if (!items.is_array()) {
        set_diagnostic(path, ITEMS_INVALID);
        return Json::array();
    }
    set_diagnostic(path, "");
    return items;
}

// Finds the full record for a slim row or a bare id, comparing ids as text. When nothing matches,
// a given record comes back as it was, while an unknown id gives nullopt.
std::optional<Json> hydrate_user_record(const std::string& path, const Json& record_or_id) {
    const bool given_record = record_or_id.is_object();
    const std::string wanted = given_record ? to_text(record_or_id.value("id", Json())) : to_text(record_or_id);
    for (const Json& record : load_user_payload(path))
        if (record.is_object() && to_text(record.value("id", Json())) == wanted) return record;
    if (given_record) return record_or_id;
    return std::nullopt;
}

// Both copies must go, or the next load could take the rows from the one left. The result of
// remove is ignored because the index file may not exist; thumbnails stay.
void invalidate_user_index(const std::string& path) {
    index_cache().erase(path);
    std::remove(index_file(path).c_str());
}

std::vector<std::string> user_gallery_diagnostics(const std::string& path) {
    const auto it = diagnostics().find(path);
    return it == diagnostics().end() ? std::vector<std::string>{} : it->second;
}

// Forgets only the state in memory; index files on disk stay and can serve the next load.
void clear_user_gallery_memory() {
    index_cache().clear();
    diagnostics().clear();
}

void save_user_gallery(const Json& records, const std::string& path) {
    const std::string text = gallery_text(records);
    if (file_exists(path)) {
        std::optional<std::string> current;
        try {
            current = read_file_checked(path);
            // Called only for its exception: a current file that fails the check is not copied, so
            // it cannot replace a good backup.
            _validated_user_items(*current);
        } catch (const std::exception&) {
            current.reset();
        }
        // The backup has to be written before the gallery is replaced, since it holds the previous
        // content.
        if (current) write_atomic(user_gallery_backup_file(path), *current);
    }
    write_atomic(path, text);
    invalidate_user_index(path);
}

bool has_valid_user_gallery_backup(const std::string& path) {
    try {
        _validated_user_items(read_file_checked(user_gallery_backup_file(path)));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::size_t restore_user_gallery_backup(const std::string& path) {
    const std::string backup = user_gallery_backup_file(path);
    if (!file_exists(backup)) throw IoError(USER_GALLERY_NO_BACKUP, ENOENT);
    // Validation comes before the write, so a damaged backup throws and leaves the present gallery
    // untouched.
    const Json records = _validated_user_items(read_file_checked(backup));
    write_atomic(path, gallery_text(records));
    invalidate_user_index(path);
    return records.size();
}

// Adds images as new records with one save at the end. A file that fails goes into errors with its
// path and the others continue; if none succeeds, the gallery is not written.
ImportResult import_images(const std::vector<std::string>& paths, const std::string& gallery) {
    ImportResult result;
    Json records = load_user_payload(gallery);
    std::string problem = first_diagnostic(gallery);
    if (problem.empty() && !all_records(records)) problem = USER_GALLERY_INVALID_ELEMENTS;
    if (!problem.empty()) {
        // Stops here because saving after a failed read would replace the existing gallery with
        // just the new images.
        result.errors.emplace_back(gallery, problem);
        return result;
    }
    for (const std::string& path : paths) {
        try {
            const QFileInfo info(qs(path));
            // The size is tested before reading, so an oversized file is not loaded into memory.
            if (info.isFile() && info.size() > MAX_IMPORT_BYTES) throw ValueError(IMPORT_TOO_LARGE);
            const std::string bytes = read_file_checked(path);
            const std::string b64 = QByteArray::fromStdString(bytes).toBase64().toStdString();
            Json record = Json::object();
            // The id is random rather than taken from the file name, so importing the same picture
            // twice gives two separate records.
            record["id"] = "user." + random_hex_lower(12);
            record["label"] = u8(info.completeBaseName());
            record["kind"] = "image";
            record["state_mode"] = 1;
            record["image_b64"] = b64;
            record["preview_image_b64"] = b64;
            record["source_name"] = u8(info.fileName());
            record["locked"] = false;
            result.records.push_back(std::move(record));
        } catch (const std::exception& e) {
            result.errors.emplace_back(path, e.what());
        }
    }
    if (!result.records.empty()) {
        for (const Json& record : result.records) records.push_back(record);
        save_user_gallery(records, gallery);
    }
    return result;
}

// Single-file form of import_images that turns its first collected error into an exception.
Json import_image(const std::string& path, const std::string& gallery) {
    ImportResult result = import_images({path}, gallery);
    if (result.records.empty())
        throw ValueError(result.errors.empty() ? std::string() : result.errors.front().second);
    return result.records.front();
}

void delete_user_item(const std::string& id, const std::string& gallery) {
    const Json records = load_user_payload(gallery);
    std::string problem = first_diagnostic(gallery);
    if (problem.empty() && !all_records(records)) problem = USER_GALLERY_INVALID_ELEMENTS;
    // As with import, an unreadable list must not be saved back, or the remaining records would be
    // lost.
    if (!problem.empty()) throw ValueError(problem);
    Json kept = Json::array();
    // Removes each record whose id matches as text, duplicates included. An id that is not found
    // is no error; the gallery is still saved again.
    for (const Json& record : records)
        if (to_text(record.value("id", Json())) != id) kept.push_back(record);
    save_user_gallery(kept, gallery);
}

}  // namespace orva
