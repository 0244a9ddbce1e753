// The project document ".ruzi".
//
// One JSON object, UTF-8, 2-space indent, non-ASCII written as is, reals that are not finite
// as the tokens NaN, Infinity and -Infinity, one line feed at the end. Keys in this order
// (keys not listed are ignored on load and not written again):
//
//   "format"          "ORVA-RUZI"
//   "version"         21 (documents of versions 1..21 are read; the text "21" counts)
//   "project"         {"name", "project_code", "company", "author", "description",
//                      "display": {"width", "height"}}
//   "screens"         screen name -> Screen record with its object records (never empty)
//   "devices"         device id -> DeviceConfig record
//   "tags"            tag name -> tag record (every row but the calculated tags)
//   "resources"       free map
//   "runtime"         runtime settings, normalised against the screen names
//   "alarms"          list of alarm definitions, as held
//   "historian"       {"tags": tag name -> configuration, "settings": {...}}
//   "audit_trail"     audit settings, as held
//   "exports"         export profiles (write modes migrated)
//   "data_connectors" data connectors (write modes migrated)
//   "security"        security settings, normalised
//   "recipes"         {"settings", "items"}, normalised
//   "stage6"          {"settings", "calculated_tags", "macros", "faceplates",
//                      "smart_connections", "popups" (as held), "scheduler_settings",
//                      "schedules", "function_keys"}, normalised
//   "stage7"          {"release"}, normalised
//
// Reading: a block that is absent or null counts as empty (or its defaults); a block of the
// wrong kind fails the read. A screen takes its map key as its name, a device without an id
// takes its map key as id. The backup of "plant.ruzi" is "plant.ruzi.bak" beside it.
#include "core/project_document.h"

#include <QFileInfo>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "core/base/strings.h"
#include "core/hmi_object.h"
#include "core/tag_store.h"
#include "runtime/model/runtime_settings.h"
#include "stage5/model/recipe_model.h"
#include "stage5/model/security_model.h"
#include "stage6/model/automation_model.h"
#include "stage6/model/schedule_model.h"
#include "stage7/model/release_settings.h"

namespace orva {

namespace {

constexpr std::int64_t MIN_DISPLAY_WIDTH = 320;
constexpr std::int64_t MIN_DISPLAY_HEIGHT = 240;
// These defaults size the blank project and also replace a stored dimension that is absent, null
// or zero.
constexpr std::int64_t DEFAULT_DISPLAY_WIDTH = 1280;
constexpr std::int64_t DEFAULT_DISPLAY_HEIGHT = 720;

const char* const METADATA_KEYS[] = {"project_code", "company", "author", "description"};

// One shared null that is allocated once and not freed, so member() can return a reference for a
// missing key that stays valid for the whole run.
const Json& null_json() {
    static const Json* value = new Json(nullptr);
    return *value;
}

// The value under `key`, or null when the key is absent (or `parent` is no record).
const Json& member(const Json& parent, const char* key) {
    // On a hit the result refers into `parent`, so the caller must keep the parent alive in a
    // named variable while using it, as read_document does with `project`, `stage6` and the other
    // blocks.
    if (!parent.is_object()) return null_json();
    auto it = parent.find(key);
    return it == parent.end() ? null_json() : *it;
}

// A block that must be a record: absent or null gives {}.
Json record_block(const Json& parent, const char* key, const std::string& label) {
    // The block is returned as a copy, so it stays usable whatever happens to the document later.
    // The label can differ from the key: nested blocks pass a dotted path such as "historian.tags"
    // so that the error tells where the block sits.
    const Json& value = member(parent, key);
    if (value.is_null()) return Json::object();
    if (!value.is_object())
        throw TypeError("El bloque '" + label + "' del RUZI debe ser un registro clave/valor.");
    return value;
}

// A block that must be a list: absent or null gives [].
Json list_block(const Json& parent, const char* key, const std::string& label) {
    const Json& value = member(parent, key);
    if (value.is_null()) return Json::array();
    if (!value.is_array()) throw TypeError("El bloque '" + label + "' del RUZI debe ser una lista.");
    return value;
}

// Used for a blank project and for a document whose historian has no settings.
Json default_stage4_settings() {
    return Json{{"alarm_history_limit", 10000}, {"historian_enabled", true}};
}

// Null and 0 both select the fallback, and the minimum is applied last. For a width, 0 gives 1280,
// while 200 and -5 both give 320. There is no upper limit here.
std::int64_t display_dimension(const Json& display, const char* key, std::int64_t fallback,
                               std::int64_t minimum) {
    const Json& value = member(display, key);
    std::int64_t size = value.is_null() ? 0 : whole_strict(value, key);
    if (size == 0) size = fallback;
    return std::max(minimum, size);
}

// The header message for a version that is out of range.
[[noreturn]] void unsupported_version(const std::string& version) {
    throw ValueError("Versión RUZI " + version + " no soportada; este Zazovazir admite hasta " +
                     int_text(RUZI_VERSION) + ".");
}

// Accepts ASCII digits only and refuses empty text, which lets check_ruzi_header compute
// text.size() - 1 and call std::stoi without further tests.
bool is_digit_text(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Builds the blank project. read_document also starts from this state and overwrites it block by
// block, so a new member needs a usable default here as well as a line in both the reader and the
// writer. The screen "Principal" keeps the screen map non-empty, which the document format
// demands.
ProjectData::ProjectData()
    : name("Proyecto HMI"),
      metadata(Json{{"project_code", ""}, {"company", ""}, {"author", ""}, {"description", ""}}),
      display_settings(Json{{"width", DEFAULT_DISPLAY_WIDTH}, {"height", DEFAULT_DISPLAY_HEIGHT}}),
      resources(Json::object()),
      runtime_settings(normalize_runtime_settings(nullptr)),
      alarms(Json::array()),
      historian_tags(Json::object()),
      stage4_settings(default_stage4_settings()),
      audit_settings(Json::object()),
      export_profiles(Json::array()),
      data_connectors(Json::array()),
      security_settings(default_security_settings()),
      recipe_settings(default_recipe_settings()),
      recipes(Json::array()),
      stage6_settings(default_stage6_settings()),
      calculated_tags(Json::array()),
      macros(Json::array()),
      faceplates(Json::array()),
      smart_connections(Json::array()),
      popup_settings(Json::object()),
      scheduler_settings(default_scheduler_settings()),
      schedules(Json::array()),
      function_keys(Json::array()),
      release_settings(default_release_settings()) {
    Screen main("Principal");
    main.width = DEFAULT_DISPLAY_WIDTH;
    main.height = DEFAULT_DISPLAY_HEIGHT;
    // The key is copied first because the same call moves `main`; reading main.name as an argument
    // beside that move could see an emptied string.
    const std::string key = main.name;
    screens.insert_or_assign(key, std::move(main));
}

// Gatekeeper that read_document runs before it touches any block. The checks go from format to
// version to screens, so a foreign file is reported as an unknown format rather than as a bad
// version.
void check_ruzi_header(const Json& document) {
    if (!document.is_object()) throw ValueError("El RUZI no contiene un objeto JSON válido.");
    const Json& format = member(document, "format");
    if (!format.is_string() || format.get_ref<const std::string&>() != RUZI_FORMAT)
        throw ValueError("Formato RUZI no reconocido.");

    const Json& version = member(document, "version");
    const char* invalid = "Versión RUZI inválida.";
    // The unsigned case must come first, because is_number_integer is also true for unsigned
    // values. Reading a value of 2^63 or more as int64 would turn it negative and put the wrong
    // number in the message.
    if (version.is_number_unsigned()) {
        const auto v = version.get<std::uint64_t>();
        if (v < 1 || v > static_cast<std::uint64_t>(RUZI_VERSION)) unsupported_version(uint_text(v));
    } else if (version.is_number_integer()) {
        const auto v = version.get<std::int64_t>();
        if (v < 1 || v > RUZI_VERSION) unsupported_version(int_text(v));
    } else if (version.is_string()) {
        const std::string text = trimmed(version.get_ref<const std::string&>());
        if (!is_digit_text(text)) throw ValueError(invalid);
        // Drops leading zeros but keeps at least one digit: " 021 " ends as "21" and is accepted,
        // while "000" ends as "0" and is refused as out of range. The length is tested before
        // std::stoi, so a long run of digits cannot overflow it.
        std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size() - 1));
        if (digits.size() > 2 || std::stoi(digits) < 1 || std::stoi(digits) > RUZI_VERSION)
            unsupported_version(digits);
    } else {
        throw ValueError(invalid);  // missing, boolean, real, list, ...
    }

    // read_document relies on this check when it calls screens.front(), which needs at least one
    // entry.
    const Json& screens = member(document, "screens");
    if (!screens.is_object() || screens.empty())
        throw ValueError("El RUZI no contiene pantallas válidas.");
}

// A screen counts as a popup here through its record in popup_settings, looked up by screen name.
// A missing record, one that is not a map, or one without a truthy "enabled" gives false.
bool popup_enabled(const ProjectData& data, const std::string& screen_name) {
    const Json& record = member(data.popup_settings, screen_name.c_str());
    return record.is_object() && truthy(member(record, "enabled"));
}

// Applies the same fallback and minimum rules as loading, so the answer holds even when
// display_settings was replaced by a record with missing or too small sizes.
std::pair<std::int64_t, std::int64_t> display_size_of(const ProjectData& data) {
    return {display_dimension(data.display_settings, "width", DEFAULT_DISPLAY_WIDTH, MIN_DISPLAY_WIDTH),
            display_dimension(data.display_settings, "height", DEFAULT_DISPLAY_HEIGHT, MIN_DISPLAY_HEIGHT)};
}

// Rewrites both lists in place. A second run changes nothing more, so it can run on loading and
// again before each write. A list argument that is not an array is left alone. An entry that is
// not a record raises, and the entries before it have by then already been migrated.
void migrate_write_modes(Json& export_profiles, Json& data_connectors) {
    static const std::set<std::string> profile_modes = {"APPEND_LOG", "LIVE_TABLE", "SNAPSHOT_REPLACE",
                                                        "NEW_FILE_EACH_RUN"};
    static const std::set<std::string> connector_modes = {"APPEND_LOG", "SNAPSHOT_REPLACE"};
    static const std::set<std::string> event_sources = {"TAG_CHANGES", "ALARM_EVENTS", "AUDIT_EVENTS"};

    if (export_profiles.is_array()) {
        for (Json& profile : export_profiles) {
            if (!profile.is_object())
                throw TypeError("Cada perfil de exportación debe ser un registro clave/valor.");
            std::string mode = upper_text(member(profile, "write_mode"));
            // A recognised mode wins over the "overwrite" flag. Without one, overwrite true gives
            // SNAPSHOT_REPLACE, overwrite false gives NEW_FILE_EACH_RUN, and no flag at all gives
            // APPEND_LOG.
            if (!profile_modes.count(mode)) {
                if (profile.contains("overwrite"))
                    mode = truthy(profile["overwrite"]) ? "SNAPSHOT_REPLACE" : "NEW_FILE_EACH_RUN";
                else
                    mode = "APPEND_LOG";
            }
            profile["write_mode"] = mode;
            // The flag is derived from the mode so that the two cannot disagree: a LIVE_TABLE
            // profile that held overwrite true leaves with false.
            profile["overwrite"] = mode == "SNAPSHOT_REPLACE";
        }
    }
    if (data_connectors.is_array()) {
        for (Json& connector : data_connectors) {
            if (!connector.is_object())
                throw TypeError("Cada conector de datos debe ser un registro clave/valor.");
            std::string mode = upper_text(member(connector, "write_mode"));
            // Event sources are forced to append even when the stored mode is valid: a connector
            // with ALARM_EVENTS and SNAPSHOT_REPLACE becomes APPEND_LOG. An unknown mode ends the
            // same way.
            if (!connector_modes.count(mode) || event_sources.count(upper_text(member(connector, "source"))))
                mode = "APPEND_LOG";
            connector["write_mode"] = mode;
        }
    }
}

// Makes screen ids and object ids unique across the project and object names unique within their
// screen, then redirects smart connections to the ids that changed. It reads the display size,
// popup records and smart connections, so those must be in `data` before the call.
void repair_identity(ProjectData& data) {
    const auto [display_width, display_height] = display_size_of(data);

    // Both sets span all screens. The first holder of an id in screen order keeps it, and later
    // holders get a new one.
    std::unordered_set<std::string> screen_ids;
    std::unordered_set<std::string> object_ids;
    // screen name -> replaced object id -> new id
    std::map<std::string, std::unordered_map<std::string, std::string>> replaced;

    for (auto& [screen_name, screen] : data.screens) {
        // Must come before the is_popup() test below, otherwise a screen with an enabled popup
        // record would be stretched to the display size. Nothing here turns a popup back into a
        // normal screen.
        if (popup_enabled(data, screen_name)) screen.screen_type = "popup";
        if (screen.screen_id.empty() || screen_ids.count(screen.screen_id)) screen.screen_id = new_screen_id();
        screen_ids.insert(screen.screen_id);
        if (!screen.is_popup()) {
            screen.width = display_width;
            screen.height = display_height;
        }

        // Created anew for each screen, so two screens may each hold an object of the same name.
        ObjectNames names;
        for (Json& object : screen.objects) {
            if (!object.is_object()) continue;
            std::string kind = to_text(member(object, "kind"));
            std::string id = to_text(member(object, "object_id"));
            if (id.empty() || object_ids.count(id)) {
                const std::string fresh = new_id(kind.empty() ? "object" : kind);
                // Replacements are kept per screen because the old id may still be right
                // elsewhere. If screens A and B both hold "b1", B's object gets a fresh id;
                // connections on B follow it, while those on A keep "b1". An object that had no id
                // leaves no entry, as there is no old value to look up.
                if (!id.empty()) replaced[screen_name][id] = fresh;
                id = fresh;
                object["object_id"] = id;
            }
            object_ids.insert(id);
            // Set after the screen id was settled above, so objects point to the replacement id
            // when the screen received one.
            object["screen_id"] = screen.screen_id;
            std::string name = names.unique(kind, to_text(member(object, "name")));
            object["name"] = name;
            names.add(name);
        }
    }

    // Without replaced ids there is nothing to redirect. Otherwise each row is matched by its
    // "screen" name first, and only ends whose id was replaced on that screen are rewritten.
    if (replaced.empty() || !data.smart_connections.is_array()) return;
    for (Json& row : data.smart_connections) {
        if (!row.is_object()) continue;
        auto on_screen = replaced.find(to_text(member(row, "screen")));
        if (on_screen == replaced.end()) continue;
        for (const char* end : {"source_object_id", "target_object_id"}) {
            auto hit = on_screen->second.find(to_text(member(row, end)));
            if (hit != on_screen->second.end()) row[end] = hit->second;
        }
    }
}

namespace {

enum class ScreenLists { Copy, Take, Skip };

// The screens' object lists and pictures are copied, moved out of the document (`take` is
// the document itself) or left empty (a check).
ProjectData read_document(const Json& document, const std::string& default_name, Json* take, ScreenLists lists) {
    // Everything is read into a local ProjectData, so an error at any step leaves the caller's
    // open project as it was.
    check_ruzi_header(document);
    ProjectData data;

    // "project": name, metadata and display.
    const Json project = record_block(document, "project", "project");
    const Json& stored_name = member(project, "name");
    // Only an absent or null name takes the default; a stored empty name is kept.
    data.name = stored_name.is_null() ? default_name : to_text(stored_name);
    for (const char* key : METADATA_KEYS) data.metadata[key] = to_text(member(project, key));
    const Json& display = member(project, "display");
    // An empty display record counts as no display, so the size is taken from a screen further
    // down instead of from the defaults.
    const bool has_display = !display.is_null() && !(display.is_object() && display.empty());
    if (has_display) {
        if (!display.is_object())
            throw TypeError("El bloque 'project.display' del RUZI debe ser un registro clave/valor.");
        data.display_settings = Json{
            {"width", display_dimension(display, "width", DEFAULT_DISPLAY_WIDTH, MIN_DISPLAY_WIDTH)},
            {"height", display_dimension(display, "height", DEFAULT_DISPLAY_HEIGHT, MIN_DISPLAY_HEIGHT)}};
    }

    // "screens" (checked non-empty by the header) and "devices".
    data.screens.clear();
    // `take` and `document` are the same object, so the records are hollow after this loop and
    // nothing below may read "screens" from the document again. The other blocks are still intact.
    if (lists == ScreenLists::Take) {
        for (auto& [key, record] : (*take)["screens"].items()) {
            Screen screen = Screen::from_dict(std::move(record));
            screen.name = key;
            data.screens.insert_or_assign(key, std::move(screen));
        }
    } else {
        for (const auto& [key, record] : document["screens"].items()) {
            // In a check the screens carry no objects, so repair_identity has only screen ids and
            // sizes to deal with.
            Screen screen = lists == ScreenLists::Skip ? Screen::checked_fields(record) : Screen::from_dict(record);
            screen.name = key;
            data.screens.insert_or_assign(key, std::move(screen));
        }
    }
    // The copy needs a name because items() only refers to it; calling items() on the temporary
    // inside the loop header would leave the loop reading a destroyed object.
    const Json devices = record_block(document, "devices", "devices");
    for (const auto& [key, record] : devices.items())
        data.devices.insert_or_assign(key, DeviceConfig::from_dict(record, key));

    // Blocks kept as held, then the write-mode migration.
    data.resources = record_block(document, "resources", "resources");
    data.alarms = list_block(document, "alarms", "alarms");
    const Json historian = record_block(document, "historian", "historian");
    data.historian_tags = record_block(historian, "tags", "historian.tags");
    // Absent or null settings give the defaults, but a stored empty record is kept empty.
    data.stage4_settings = member(historian, "settings").is_null()
                               ? default_stage4_settings()
                               : record_block(historian, "settings", "historian.settings");
    data.audit_settings = record_block(document, "audit_trail", "audit_trail");
    data.export_profiles = list_block(document, "exports", "exports");
    data.data_connectors = list_block(document, "data_connectors", "data_connectors");
    migrate_write_modes(data.export_profiles, data.data_connectors);

    // Normalised blocks.
    data.runtime_settings = normalize_runtime_settings(member(document, "runtime"), data.screens.keys());
    data.security_settings = normalize_security_settings(member(document, "security"));
    const Json recipes = record_block(document, "recipes", "recipes");
    data.recipe_settings = normalize_recipe_settings(member(recipes, "settings"));
    data.recipes = normalize_recipes(member(recipes, "items"));
    const Json stage6 = record_block(document, "stage6", "stage6");
    data.stage6_settings = normalize_stage6_settings(member(stage6, "settings"));
    data.calculated_tags = normalize_calculated_tags(member(stage6, "calculated_tags"));
    data.macros = normalize_macros(member(stage6, "macros"));
    data.faceplates = normalize_faceplates(member(stage6, "faceplates"));
    data.smart_connections = normalize_smart_connections(member(stage6, "smart_connections"));
    // Must be loaded before the display fallback and repair_identity, since both ask
    // popup_enabled.
    data.popup_settings = record_block(stage6, "popups", "stage6.popups");
    data.scheduler_settings = normalize_scheduler_settings(member(stage6, "scheduler_settings"));
    data.schedules = normalize_schedules(member(stage6, "schedules"));
    data.function_keys = normalize_function_keys(member(stage6, "function_keys"));
    const Json stage7 = record_block(document, "stage7", "stage7");

    // Without a display, the first normal screen (else the first screen) gives its size.
    if (!has_display) {
        // Normal means without an enabled popup record. With a 640 x 480 popup first and a 1920 x
        // 1080 normal screen second, the display becomes 1920 x 1080. If every screen is a popup,
        // the first one stays the source.
        const Screen* source = &data.screens.front().second;
        for (const auto& [screen_name, screen] : data.screens) {
            if (!popup_enabled(data, screen_name)) {
                source = &screen;
                break;
            }
        }
        data.display_settings = Json{{"width", std::max(MIN_DISPLAY_WIDTH, source->width)},
                                     {"height", std::max(MIN_DISPLAY_HEIGHT, source->height)}};
    }

    // Runs once the display size is final, because it gives that size to the normal screens, and
    // after the smart connections are normalised, because it edits their rows.
    repair_identity(data);
    data.release_settings = normalize_release_settings(member(stage7, "release"));
    return data;
}

}  // namespace

// Leaves the document untouched, at the price of copying the screens' lists and pictures.
ProjectData read_project_document(const Json& document, const std::string& default_name) {
    return read_document(document, default_name, nullptr, ScreenLists::Copy);
}

// Spares copying the screens' contents. The caller must treat the document as used up afterwards,
// also when the read fails, since some screens may already have been moved out.
ProjectData read_project_document(Json&& document, const std::string& default_name) {
    return read_document(document, default_name, &document, ScreenLists::Take);
}

// Runs the same reading steps and throws the result away; the only outcome is the error, if there
// is one. The empty default name therefore has no effect.
void check_project_document(const Json& document) { read_document(document, "", nullptr, ScreenLists::Skip); }

// `data` is not const because the write-mode migration changes the live lists, so memory and
// document agree on them. The other normalisers work on the way out: their results go into the
// document and the live blocks stay as they are.
Json write_project_document(ProjectData& data, const TagStore& tags) {
    migrate_write_modes(data.export_profiles, data.data_connectors);
    const auto screen_names = data.screens.keys();

    Json project = Json::object();
    project["name"] = data.name;
    // Absent or null metadata is written as an empty text, so the four keys are present in every
    // document.
    for (const char* key : METADATA_KEYS) project[key] = member(data.metadata, key).is_null()
                                                              ? Json("")
                                                              : member(data.metadata, key);
    project["display"] = Json{{"width", member(data.display_settings, "width")},
                              {"height", member(data.display_settings, "height")}};

    Json screens = json_object(data.screens.size());
    for (const auto& [screen_name, screen] : data.screens) screens[screen_name] = screen.to_dict();
    Json devices = json_object(data.devices.size());
    for (const auto& [device_id, device] : data.devices) devices[device_id] = device.to_dict();

    // Calculated tags are left out of the rows because their definitions are written under stage6.
    // Only this Json value is filtered; the const tag table keeps its rows.
    Json tag_rows = tags.to_dict();
    for (auto it = tag_rows.begin(); it != tag_rows.end();) {
        // erase already answers the next position, so the iterator is advanced only for rows that
        // stay.
        if (it->is_object() && truthy(member(*it, "_stage6_calculated")))
            it = tag_rows.erase(it);
        else
            ++it;
    }

    // Keys are added in the order the document lists them, so a new block should be placed where
    // it is meant to appear, with the count raised from 17.
    Json doc = json_object(17);
    doc["format"] = RUZI_FORMAT;
    doc["version"] = RUZI_VERSION;
    doc["project"] = std::move(project);
    doc["screens"] = std::move(screens);
    doc["devices"] = std::move(devices);
    doc["tags"] = std::move(tag_rows);
    doc["resources"] = data.resources;
    doc["runtime"] = normalize_runtime_settings(data.runtime_settings, screen_names);
    doc["alarms"] = data.alarms;
    doc["historian"] = Json{{"tags", data.historian_tags}, {"settings", data.stage4_settings}};
    doc["audit_trail"] = data.audit_settings;
    doc["exports"] = data.export_profiles;
    doc["data_connectors"] = data.data_connectors;
    doc["security"] = normalize_security_settings(data.security_settings);
    doc["recipes"] = Json{{"settings", normalize_recipe_settings(data.recipe_settings)},
                          {"items", normalize_recipes(data.recipes)}};
    Json stage6 = json_object(9);
    stage6["settings"] = normalize_stage6_settings(data.stage6_settings);
    stage6["calculated_tags"] = normalize_calculated_tags(data.calculated_tags);
    stage6["macros"] = normalize_macros(data.macros);
    stage6["faceplates"] = normalize_faceplates(data.faceplates);
    stage6["smart_connections"] = normalize_smart_connections(data.smart_connections);
    stage6["popups"] = data.popup_settings;
    stage6["scheduler_settings"] = normalize_scheduler_settings(data.scheduler_settings);
    stage6["schedules"] = normalize_schedules(data.schedules);
    stage6["function_keys"] = normalize_function_keys(data.function_keys);
    doc["stage6"] = std::move(stage6);
    doc["stage7"] = Json{{"release", normalize_release_settings(data.release_settings)}};
    return doc;
}

// Keeps a path that already ends in the extension in any letter case, and otherwise replaces what
// follows the last dot of the file name: "plant.json" and "plant" both give "plant.ruzi", and
// "line1.2" gives "line1.ruzi". The size test wants a name before the extension.
std::string with_ruzi_extension(const std::string& path) {
    const QString text = qs(path);
    const QFileInfo info(text);
    const QString file = info.fileName();
    if (file.endsWith(".ruzi", Qt::CaseInsensitive) && file.size() > 5) return path;
    // A dot in first place belongs to the name, so ".ruzi" becomes ".ruzi.ruzi" instead of losing
    // its whole stem.
    const int dot = file.lastIndexOf('.');
    // Cut from the given text by length, so the folder part keeps its spelling and a relative path
    // stays relative.
    const QString folder = text.left(text.size() - file.size());
    const QString stem = dot > 0 ? file.left(dot) : file;
    return u8(folder + stem + ".ruzi");
}

std::string ruzi_backup_path(const std::string& path) { return path + ".bak"; }

}  // namespace orva
