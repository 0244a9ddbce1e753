/*
 * Merges a read-only picture catalogue with the user's own gallery and turns a chosen row into a
 * full record with Base64 pictures. The catalogue is read, validated and kept on first need by
 * builtin_index; load_gallery_index copies its rows and appends the user's. hydrate_gallery_item
 * then fills locked rows from asset files through _asset_to_b64 and sends the others to the user
 * gallery. Index, messages and encoded pictures share one process-wide state, which
 * clear_gallery_cache empties so that the next call reads the disk again.
 */
#include "gallery/image_library.h"

#include <QByteArray>
#include <QFileInfo>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "core/base/atomic_file.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/resource_paths.h"
#include "core/base/strings.h"
#include "gallery/user_gallery.h"

namespace orva {

namespace {

// An index without a value means "not read yet", while an empty list means "read, nothing usable".
// Payloads are keyed by the relative path as given and hold the Base64 text and the file name.
struct BuiltinState {
    std::optional<Json> index;             // _BUILTIN_INDEX_CACHE
    std::vector<std::string> diagnostics;  // _BUILTIN_DIAGNOSTICS
    std::string read_error;                // _BUILTIN_READ_ERROR
    std::map<std::string, std::pair<std::string, std::string>> payloads;  // _BUILTIN_PAYLOAD_CACHE
};

BuiltinState& state() {
    // Created on first use and deliberately not deleted, so it stays usable while other static
    // objects are destroyed at exit.
    static auto* s = new BuiltinState;
    return *s;
}

std::string text_of(const Json& row, const char* key) {
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) return {};
    return to_text(*it);
}

std::string fmt(std::string text, const std::string& arg) {
    // Only the first "{}" is replaced, and the inserted text is not searched again, so braces
    // inside the argument do no harm.
    const auto at = text.find("{}");
    if (at != std::string::npos) text.replace(at, 2, arg);
    return text;
}

// Reads the catalogue file: rows, or none with the read error set.
Json read_gallery_json(const std::string& path, std::string& error) {
    error.clear();
    if (!QFileInfo::exists(qs(path))) {
        error = "No existe el catálogo: " + path;
        return Json::array();
    }
    try {
        Json parsed = parse_json(read_file_checked(path));
        // An object without "items" counts as an empty catalogue and sets no error; an "items" of
        // another type does set one below.
        if (parsed.is_object()) parsed = parsed.contains("items") ? parsed["items"] : Json::array();
        if (!parsed.is_array()) {
            error = BUILTIN_ITEMS_INVALID;
            return Json::array();
        }
        return parsed;
    } catch (const std::exception& e) {
        error = std::string("No se pudo leer el catálogo: ") + e.what();
        return Json::array();
    }
}

const Json& builtin_index() {
    BuiltinState& s = state();
    if (!s.index) {
        // A failed read is kept as well, as an empty index plus its message, so the file is not
        // tried again until the cache is cleared. The returned reference is valid only until then;
        // callers that keep rows must copy them.
        const Json rows = read_gallery_json(builtin_gallery_file(), s.read_error);
        BuiltinValidation result = validate_builtin_rows(rows);
        s.diagnostics.clear();
        if (!s.read_error.empty()) s.diagnostics.push_back(s.read_error);
        for (std::string& m : result.diagnostics) s.diagnostics.push_back(std::move(m));
        s.index = std::move(result.rows);
    }
    return *s.index;
}

// Empty, absolute ("/x", "C:x", "\\x") and ".." paths name no file below the root.
bool plain_relative(const std::string& path) {
    if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
    // The cast matters because isalpha is undefined for negative values, which the bytes of UTF-8
    // text can be where char is signed.
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) return false;
    std::size_t start = 0;
    // Checks one part between separators at a time. "a/../b" gives "a" and then "..", which is
    // refused; "a..b/c" passes because a part must equal ".." as a whole. Both slash directions
    // separate parts.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

bool is_locked(const Json& row) { return row.is_object() && row.contains("locked") && row["locked"] == true; }

}  // namespace

std::string builtin_gallery_file() {
    return resource_path({"assets", "industrial_library_pro", "builtin_gallery.json"});
}

std::optional<long long> row_state_mode(const Json& row) {
    const auto it = row.find("state_mode");
    if (it == row.end() || it->is_null()) return 1;
    if (it->is_string() && trimmed(it->get_ref<const std::string&>()).empty()) return 1;
    try {
        // An exception from the conversion becomes nullopt, which validation reports as an invalid
        // mode and hydration treats as 1.
        const long long mode = whole_strict(*it);
        return mode == 0 ? 1 : mode;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Each row runs through the checks in turn and leaves at the first failure, so it yields at most
// one message. Rows that pass are copied unchanged and in order; the trimmed id serves only for
// comparison and messages.
BuiltinValidation validate_builtin_rows(const Json& rows) {
    BuiltinValidation out;
    std::set<std::string> seen;
    std::size_t position = 0;
    for (const Json& row : rows) {
        // Counted before any check, so messages give the row's place in the file, starting at 1.
        ++position;
        const std::string pos = std::to_string(position);
        if (!row.is_object()) {
            out.diagnostics.push_back(fmt("Fila {}: registro no válido.", pos));
            continue;
        }
        const std::string id = trimmed(text_of(row, "id"));
        if (id.empty() || trimmed(text_of(row, "label")).empty()) {
            out.diagnostics.push_back(fmt("Fila {}: faltan id o label.", pos));
            continue;
        }
        // The id is taken before the remaining checks, so a repetition is dropped even when the
        // first row with that id fails further down.
        if (!seen.insert(id).second) {
            out.diagnostics.push_back(id + ": ID duplicado; se omitió la repetición.");
            continue;
        }
        const std::optional<long long> mode = row_state_mode(row);
        if (!mode) {
            out.diagnostics.push_back(id + ": state_mode inválido.");
            continue;
        }
        std::vector<std::string> required;
        // Collects the pictures the row cannot do without. A static row needs one, with the
        // preview standing in for an empty asset_path; mode 2 needs both pictures; every other
        // number, 3 or 4 for instance, needs one per state and at least two states.
        if (*mode == 1) {
            const std::string asset = text_of(row, "asset_path");
            required.push_back(asset.empty() ? text_of(row, "preview_asset_path") : asset);
        } else if (*mode == 2) {
            required = {text_of(row, "false_asset_path"), text_of(row, "true_asset_path")};
        } else {
            const auto states = row.find("state_assets");
            if (states == row.end() || !states->is_array() || states->size() < 2) {
                out.diagnostics.push_back(id + ": multistate sin estados suficientes.");
                continue;
            }
            // An entry that is not an object adds an empty path, which makes the next check reject
            // the whole row.
            for (const Json& entry : *states) required.push_back(entry.is_object() ? text_of(entry, "asset_path") : "");
        }
        // Empty paths are tested first; otherwise they would turn up below as missing files
        // without a name.
        bool empty = required.empty();
        for (const std::string& p : required) empty = empty || p.empty();
        if (empty) {
            out.diagnostics.push_back(id + ": faltan rutas obligatorias para " + std::to_string(*mode) + " estados.");
            continue;
        }
        std::vector<std::string> missing;
        for (const std::string& p : required)
            if (!_asset_exists(p)) missing.push_back(p);
        if (!missing.empty()) {
            std::string list;
            // Names the first three at most: with a, b, c and d missing the text reads "a, b, c".
            for (std::size_t i = 0; i < missing.size() && i < 3; ++i) list += (i ? ", " : "") + missing[i];
            out.diagnostics.push_back(id + ": assets inexistentes: " + list + ".");
            continue;
        }
        out.rows.push_back(row);
    }
    return out;
}

bool _asset_exists(const std::string& relative) {
    try {
        if (!plain_relative(relative)) return false;
        return QFileInfo(qs(resource_path({relative}))).isFile();
    } catch (const std::exception&) {
        return false;
    }
}

std::pair<std::string, std::string> _asset_to_b64(const std::string& relative) {
    auto& cache = state().payloads;
    if (const auto it = cache.find(relative); it != cache.end()) return it->second;
    // A refused path raises the same kind of error as a file that does not exist, so callers need
    // only one handler.
    if (!plain_relative(relative))
        throw IoError("No se pudo leer '" + relative + "': " + std::strerror(ENOENT), ENOENT);
    // If this throws, nothing has been cached yet, so a later call tries the file again.
    const std::string bytes = read_file_checked(resource_path({relative}));
    const std::size_t slash = relative.find_last_of('/');
    std::pair<std::string, std::string> pair{QByteArray::fromStdString(bytes).toBase64().toStdString(),
                                             slash == std::string::npos ? relative : relative.substr(slash + 1)};
    cache[relative] = pair;
    return pair;
}

Json load_gallery_index(bool include_builtin) {
    Json rows = include_builtin ? builtin_index() : Json::array();
    for (Json& row : load_user_index(gallery_file())) rows.push_back(std::move(row));
    return rows;
}

std::optional<Json> hydrate_gallery_item(const Json& row_or_id) {
    if (row_or_id.is_null() || (row_or_id.is_string() && row_or_id.get_ref<const std::string&>().empty()) ||
        (row_or_id.is_object() && row_or_id.empty()))
        return std::nullopt;
    // Stays null until a row is found, which is how an unknown id is told apart below.
    Json row;
    if (row_or_id.is_string()) {
        const std::string& id = row_or_id.get_ref<const std::string&>();
        // The first match wins, and built-in rows come first, so a built-in row hides a user row
        // with the same id.
        for (const Json& candidate : load_gallery_index())
            if (candidate.is_object() && text_of(candidate, "id") == id) {
                row = candidate;
                break;
            }
        if (row.is_null()) return std::nullopt;
    } else if (row_or_id.is_object()) {
        row = row_or_id;
    } else {
        return std::nullopt;
    }
    if (!row.contains("kind")) row["kind"] = "image";
    // Rows not marked as locked belong to the user gallery; when it has no full record for one,
    // the row is returned as it came.
    if (!is_locked(row)) {
        std::optional<Json> full = hydrate_user_record(gallery_file(), row);
        return full ? *full : row;
    }
    auto put = [&](const std::string& path, const char* b64_key, const char* name_key) {
        const auto [b64, name] = _asset_to_b64(path);
        row[b64_key] = b64;
        row[name_key] = name;
    };
    if (const std::string p = text_of(row, "asset_path"); !p.empty()) put(p, "image_b64", "source_name");
    // The preview fills in only for static rows that still have no picture. In the other modes the
    // main picture comes from the states or from the false picture below.
    if (!row.contains("image_b64") && row_state_mode(row).value_or(1) == 1)
        if (const std::string p = text_of(row, "preview_asset_path"); !p.empty()) put(p, "image_b64", "source_name");
    if (const std::string p = text_of(row, "false_asset_path"); !p.empty())
        put(p, "false_image_b64", "false_source_name");
    if (const std::string p = text_of(row, "true_asset_path"); !p.empty()) put(p, "true_image_b64", "true_source_name");
    const auto states = row.find("state_assets");
    if (states != row.end() && states->is_array()) {
        Json images = Json::array();
        int taken = 0;
        for (const Json& entry : *states) {
            // Counts entries looked at, not pictures taken: if two of the first 16 have no path,
            // 14 pictures result and the 17th entry is still not read.
            if (taken++ >= MAX_MULTISTATE_IMAGES) break;
            if (!entry.is_object()) continue;
            const std::string p = text_of(entry, "asset_path");
            if (p.empty()) continue;
            const auto [b64, name] = _asset_to_b64(p);
            std::string label = text_of(entry, "label");
            if (label.empty()) label = text_of(entry, "value");
            Json image = Json::object();
            image["value"] = entry.contains("value") ? entry["value"] : Json();
            image["label"] = label;
            image["image_b64"] = b64;
            image["image_name"] = name;
            images.push_back(std::move(image));
        }
        // The first state's picture also becomes the row's main one. This must happen before the
        // list is moved into the row.
        if (!images.empty() && !row.contains("image_b64")) {
            row["image_b64"] = images[0]["image_b64"];
            row["source_name"] = images[0]["image_name"];
        }
        row["multistate_images"] = std::move(images);
    }
    // A two-state row without a main picture is shown by its false picture.
    if (!row.contains("image_b64") && row.contains("false_image_b64")) {
        row["image_b64"] = row["false_image_b64"];
        row["source_name"] = row.contains("false_source_name") ? row["false_source_name"] : Json("");
    }
    return row;
}

Json load_user_gallery(bool include_builtin, bool hydrate_builtin) {
    Json rows = load_gallery_index(include_builtin);
    if (!hydrate_builtin) return rows;
    Json out = Json::array();
    for (const Json& row : rows) {
        // An IoError from one picture ends the whole call. A row that hydrates to nothing is kept
        // as it is, so the list keeps its length and order.
        std::optional<Json> full = hydrate_gallery_item(row);
        out.push_back(full ? std::move(*full) : row);
    }
    return out;
}

std::vector<std::string> gallery_diagnostics() {
    // Called for its side effect: it fills the built-in messages if the catalogue has not been
    // read yet. The user index is likewise loaded before its messages are requested.
    builtin_index();
    const std::string user = gallery_file();
    load_user_index(user);
    std::vector<std::string> out = state().diagnostics;
    for (std::string& m : user_gallery_diagnostics(user)) out.push_back(std::move(m));
    return out;
}

void clear_gallery_cache() {
    // Covers the built-in side only; nothing of the user gallery is reset here.
    BuiltinState& s = state();
    s.index.reset();
    s.diagnostics.clear();
    s.read_error.clear();
    s.payloads.clear();
}

}  // namespace orva
