/*
 * Keeps the user's reusable groups of screen objects in one JSON file and lists them behind the
 * built-in ones. Listing reads leniently, so a damaged file simply yields nothing. Adding and
 * deleting read strictly instead, change the list in memory and hand it to save_components, which
 * replaces the whole file; a strict read that throws stops them before anything is written. No
 * state is held between calls.
 */
#include "gallery/component_store.h"

#include <QFileInfo>

#include "core/base/atomic_file.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/ids.h"
#include "core/base/resource_paths.h"
#include "core/base/strings.h"
#include "gallery/user_gallery.h"

namespace orva {

namespace {

constexpr const char* READ_FAILED = "Mis Componentes no se pudieron leer: ";

// The list of a component file; a missing, unreadable or malformed file gives none.
Json read_components(const std::string& path) {
    // Stays empty on each early return and when parsing throws, so callers can iterate the result
    // without checking it.
    Json out = Json::array();
    const std::optional<std::string> bytes = read_file_bytes(path);
    if (!bytes) return out;
    try {
        Json parsed = parse_json(*bytes);
        if (parsed.is_object()) parsed = parsed.contains("items") ? parsed["items"] : Json();
        if (!parsed.is_array()) return out;
        for (Json& e : parsed)
            if (e.is_object()) out.push_back(std::move(e));
    } catch (const std::exception&) {
    }
    return out;
}

// The user's components for a rewrite: none when the file does not exist; a file that
// exists but cannot be read, parsed or holds anything but a list of records raises.
Json read_user_components_strict() {
    const std::string path = component_file();
    if (!QFileInfo::exists(qs(path))) return Json::array();
    Json parsed;
    try {
        parsed = parse_json(read_file_checked(path));
    } catch (const IoError& e) {
        // Caught ahead of the general case so that the error code survives the added prefix.
        throw IoError(std::string(READ_FAILED) + e.what(), e.code());
    } catch (const std::exception& e) {
        throw ValueError(std::string(READ_FAILED) + e.what());
    }
    if (parsed.is_object()) parsed = parsed.contains("items") ? parsed["items"] : Json();
    if (!parsed.is_array()) throw ValueError(COMPONENTS_NOT_A_LIST);
    Json out = Json::array();
    // One bad element refuses the whole file: skipping it here would delete it from disk at the
    // next save.
    for (Json& e : parsed) {
        if (!e.is_object()) throw ValueError(COMPONENTS_INVALID_ELEMENTS);
        if (!(e.contains("locked") && e["locked"] == true)) out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

std::string component_file() { return studio_user_dir() + "/custom_components.json"; }

std::string builtin_component_file() {
    return resource_path({"assets", "industrial_library_v2", "builtin_components.json"});
}

Json load_components(bool include_builtin) {
    Json out = include_builtin ? read_components(builtin_component_file()) : Json::array();
    for (Json& e : read_components(component_file())) out.push_back(std::move(e));
    return out;
}

void save_components(const Json& records) {
    // Locked records are left out, so a list from load_components can be passed, built-ins
    // included, without copying those into the user file.
    Json list = Json::array();
    for (const Json& r : records)
        if (r.is_object() && !(r.contains("locked") && r["locked"] == true)) list.push_back(r);
    AtomicWriteOptions options;
    options.naming = TempNaming::FixedSuffix;
    atomic_write_file(component_file(), pretty_json(list, false), options);
}

Json add_component(const std::string& name, const Json& objects) {
    Json records = read_user_components_strict();
    const std::string clean = trimmed(name);
    Json record = Json::object();
    record["id"] = "component." + random_hex_lower(12);
    // "  Bomba " is stored as "Bomba"; a blank name becomes "Componente".
    record["name"] = clean.empty() ? std::string("Componente") : clean;
    record["objects"] = objects.is_array() ? objects : Json::array();
    record["locked"] = false;
    records.push_back(record);
    save_components(records);
    return record;
}

void delete_component(const std::string& id) {
    // The list is saved even when no id matched, which also creates the file with an empty list if
    // it did not exist.
    const Json records = read_user_components_strict();
    Json kept = Json::array();
    for (const Json& r : records)
        if (to_text(r.value("id", Json())) != id) kept.push_back(r);
    save_components(kept);
}

}  // namespace orva
