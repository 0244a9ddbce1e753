/*
 * Keeps one project document in memory and moves it between JSON files, the ProjectData base and
 * the tag store. Loading goes from bytes to parsed JSON to ProjectData, then hands the tags to the
 * store, and puts the old data back if the store refuses them. Saving runs the other way and first
 * copies the previous file to the backup, provided that file still validates. The path and digest
 * remembered by a load let the next save skip that validation. The screen and device edits do the
 * steps that can throw before they change the project, and emit changed() at the end.
 */
#include "core/hmi_project.h"

#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <future>
#include <openssl/evp.h>

#include "core/base/atomic_file.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "core/base/strings.h"
#include "core/document_write_guard.h"
#include "core/tag_store.h"
#include "runtime/model/runtime_settings.h"

namespace orva {

namespace {

constexpr std::int64_t MIN_WIDTH = 320;
constexpr std::int64_t MIN_HEIGHT = 240;
constexpr std::int64_t MAX_WIDTH = 7680;
constexpr std::int64_t MAX_HEIGHT = 4320;
// Default popup size, capped by the display in add_screen: on a 480 x 272 display a new popup gets
// 480 x 272.
constexpr std::int64_t POPUP_WIDTH = 640;
constexpr std::int64_t POPUP_HEIGHT = 480;

std::string absolute_path(const std::string& path) {
    return u8(QFileInfo(qs(path)).absoluteFilePath());
}

// SHA-256 of a text (raw bytes).
std::string text_digest(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A failed digest gives an empty string. save() treats an empty remembered digest as unknown
    // and parses the old file instead.
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
    return std::string(reinterpret_cast<const char*>(digest), size);
}

// Half-to-even on the exact binary value, to 4 decimals.
double round4(double value) {
    if (!std::isfinite(value)) return value;
    // Rounding goes through decimal text because multiplying by 10000 first would add an error of
    // its own. The tie 0.03125 becomes 0.0312 and 0.09375 becomes 0.0938.
    const std::string text = format_fixed(value, 4);
    // Starts as the input, so a text that from_chars cannot read leaves the value unrounded rather
    // than zero.
    double out = value;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

// One field to scale. The optional bounds apply to the result after the multiplication, not to the
// stored value.
struct ScaleRule {
    const char* key;
    double factor;
    std::optional<double> lo;
    std::optional<double> hi;
};

// Scales each present field that reads as a real; answers how many were scaled.
int scale_fields(Json& record, std::initializer_list<ScaleRule> rules) {
    int count = 0;
    for (const ScaleRule& rule : rules) {
        auto it = record.find(rule.key);
        if (it == record.end()) continue;
        double value = 0.0;
        // A value that does not read as a real stays exactly as stored and is not counted.
        if (!reads_as_real(*it, &value)) continue;
        double scaled = value * rule.factor;
        // A width of 0.8 scaled by 0.5 gives 0.4 and is lifted to its lower bound of 0.5.
        if (rule.lo) scaled = std::max(*rule.lo, scaled);
        if (rule.hi) scaled = std::min(*rule.hi, scaled);
        *it = round4(scaled);
        ++count;
    }
    return count;
}

// Returns a pointer into the object itself, so scale_fields edits the record in place. Null means
// that some level on the way is missing or is not an object, and callers skip the section.
Json* dynamics_section(Json& object, const char* section) {
    auto bindings = object.find("bindings");
    if (bindings == object.end() || !bindings->is_object()) return nullptr;
    auto dynamics = bindings->find("dynamics");
    if (dynamics == bindings->end() || !dynamics->is_object()) return nullptr;
    auto found = dynamics->find(section);
    if (found == dynamics->end() || !found->is_object()) return nullptr;
    return &*found;
}

bool text_equals(const Json& value, const std::string& text) {
    // The type test must come first, because get_ref throws on a value that is not a string.
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Moves `from` to `to` in a key/value record, keeping its position.
void rename_record_key(Json& record, const std::string& from, const std::string& to) {
    // The two names must differ: with equal names the loop below would drop the entry.
    // rename_screen returns early in that case.
    if (!record.is_object() || !record.contains(from)) return;
    Json out = Json::object();
    for (auto it = record.begin(); it != record.end(); ++it) {
        // An entry already stored under the new name gives way to the renamed one. Renaming A to C
        // in {A:1, B:2, C:3} gives {C:1, B:2}.
        if (it.key() == to) continue;
        out[it.key() == from ? to : it.key()] = std::move(it.value());
    }
    record = std::move(out);
}

}  // namespace

// The tag store must not be null, since new_project() calls into it at once.
HmiProject::HmiProject(TagStore* tag_store, QObject* parent) : QObject(parent), tag_store_(tag_store) {
    new_project();
}

// ---- document --------------------------------------------------------------------------

void HmiProject::new_project() {
    // Assigning through the base replaces the document data only; the QObject part, with its
    // connections, stays as it is.
    static_cast<ProjectData&>(*this) = ProjectData();
    tag_store_->load_dict(Json::object());
    current_file.reset();
    // With the remembered digest gone, a later save over an existing file has to parse that file
    // before it may become the backup.
    known_good_path_.clear();
    known_good_digest_.clear();
    Q_EMIT changed();
}

Json HmiProject::to_dict() { return write_project_document(*this, *tag_store_); }

std::string HmiProject::save(const std::string& path) {
    // The extension is added before anything else, so the guard, the backup, the written file and
    // current_file all refer to the same path.
    const std::string target = absolute_path(with_ruzi_extension(path));
    DocumentWriteGuard guard(target);  // creates the folder

    // The previous document becomes the backup only when it still loads. A document this
    // project loaded itself is known to; any other is parsed aside while the new text is built.
    const auto previous = read_file_bytes(target);
    // The shortcut needs both the same path and unchanged bytes. If another program rewrote the
    // file after the load, the digests differ and the file is parsed like any unknown one.
    const bool known_good = previous && target == known_good_path_ && !known_good_digest_.empty() &&
                            text_digest(*previous) == known_good_digest_;
    std::future<std::optional<Json>> parsed;
    if (previous && !known_good) {
        // The task reads `previous` by reference. That holds because the future is declared later,
        // so it is destroyed first, and its destructor waits for the task even when building the
        // text throws.
        parsed = std::async(std::launch::async, [&previous]() -> std::optional<Json> {
            try {
                return parse_json(*previous);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        });
    }

    repair_identity(*this);
    // The whole text exists before the first write, so an error while building it leaves both the
    // target and its backup untouched.
    const std::string text = pretty_json(to_dict(), true);

    bool loadable = known_good;
    if (parsed.valid()) {
        if (const std::optional<Json> old_document = parsed.get()) {
            try {
                validate_payload(*old_document);
                loadable = true;
            } catch (const std::exception&) {
                loadable = false;  // a damaged document is not copied over a good backup
            }
        }
    }
    // `loadable` can be true only when a previous file was read, so the dereference holds; a first
    // save makes no backup. The backup is written before the target, so a failure of the second
    // write still leaves the old document in both places.
    if (loadable) atomic_write_file(ruzi_backup_path(target), *previous);
    atomic_write_file(target, text);
    known_good_path_.clear();  // the new text is checked when it is next needed
    known_good_digest_.clear();
    // Reached only after the write succeeded; a failed save leaves the project attached to its
    // former file.
    current_file = target;
    return target;
}

void HmiProject::load(const std::string& path) {
    const std::string target = absolute_path(path);
    auto bytes = read_file_bytes(target);
    if (!bytes) throw IoError("No se pudo leer el proyecto '" + path + "'.");
    // Read where it stands; the digest is taken beside the parse, which leaves the text as
    // it is. The future is joined before the text goes (on a fault, by its destructor).
    const JsonText text(std::move(*bytes));
    // The library may run this on another thread or defer it until get() is called below; either
    // way it only reads the text.
    std::future<std::string> digest =
        std::async(std::launch::async | std::launch::deferred, [&text] { return text_digest(text.view()); });
    Json document;
    try {
        document = parse_json(text);
    } catch (const ValueError& error) {
        throw ValueError(std::string("El RUZI no contiene un objeto JSON válido. (") + error.what() + ")");
    }

    // The screens' objects and pictures move into the project; the tags are read below.
    ProjectData loaded =
        read_project_document(std::move(document), u8(QFileInfo(qs(target)).completeBaseName()));
    // Everything that can reject the document's structure has already run, so a bad file leaves
    // the open project alone. The old data is kept aside because the tags can still be refused.
    ProjectData previous = std::move(static_cast<ProjectData&>(*this));
    static_cast<ProjectData&>(*this) = std::move(loaded);
    try {
        auto tags = document.find("tags");
        if (tags == document.end())
            tag_store_->load_dict(nullptr);
        else
            tag_store_->load_dict(*tags);
    } catch (...) {
        // The caller gets the original error, the project has its former data again, and neither
        // current_file nor the remembered digest has moved.
        static_cast<ProjectData&>(*this) = std::move(previous);
        throw;
    }
    current_file = target;
    known_good_path_ = target;
    // Taken from the bytes as read, not from a re-serialised document, so that save() can compare
    // it with the bytes on disk.
    known_good_digest_ = digest.get();
    Q_EMIT changed();
}

// Reports a bad document by throwing and returns normally for a good one. The tags are loaded into
// a scratch store, so the check leaves the live tags untouched.
void HmiProject::validate_payload(const Json& document) {
    check_project_document(document);
    TagStore scratch;
    auto tags = document.find("tags");
    if (tags == document.end())
        scratch.load_dict(nullptr);
    else
        scratch.load_dict(*tags);
}

std::string HmiProject::backup_path(const std::string& path) { return ruzi_backup_path(path); }

// A missing, unparsable or refused backup all give false; the reason is not passed on.
bool HmiProject::has_valid_backup(const std::string& path) {
    const auto bytes = read_file_bytes(backup_path(path));
    if (!bytes) return false;
    try {
        validate_payload(parse_json(*bytes));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string HmiProject::restore_backup(const std::string& path) {
    const std::string backup = backup_path(path);
    const auto bytes = read_file_bytes(backup);
    if (!bytes) throw IoError("No se pudo leer el respaldo '" + backup + "'.");
    Json document;
    try {
        document = parse_json(*bytes);
    } catch (const ValueError& error) {
        throw ValueError(std::string("El RUZI no contiene un objeto JSON válido. (") + error.what() + ")");
    }
    // Checked before the write, so a damaged backup cannot replace the current file.
    validate_payload(document);
    // The bytes are copied exactly as they stand. Only the file changes: the project in memory
    // stays as it was until load() is called.
    atomic_write_text(path, *bytes);
    return path;
}

void HmiProject::atomic_write_text(const std::string& path, std::string_view text) {
    // Locks the absolute path, the form save() also uses.
    DocumentWriteGuard guard(absolute_path(path));
    atomic_write_file(path, text);
}

// ---- display size ----------------------------------------------------------------------

std::pair<std::int64_t, std::int64_t> HmiProject::target_size() const { return display_size_of(*this); }

void HmiProject::set_target_size(const Json& width, const Json& height, bool resize_normal_screens) {
    // Both sizes are read before anything is stored, so a bad height does not leave a new width
    // behind. A requested width of 100 becomes 320.
    const std::int64_t w = clamp_int(whole_strict(width, "width"), MIN_WIDTH, MAX_WIDTH);
    const std::int64_t h = clamp_int(whole_strict(height, "height"), MIN_HEIGHT, MAX_HEIGHT);
    display_settings = Json{{"width", w}, {"height", h}};
    if (resize_normal_screens) {
        for (auto& [name, screen] : screens) {
            if (screen.is_popup()) continue;
            screen.width = w;
            screen.height = h;
        }
    }
    Q_EMIT changed();
}

Json HmiProject::scale_normal_screen_contents(const Json& old_width, const Json& old_height,
                                              const Json& new_width, const Json& new_height) {
    // All four sizes are raised to at least 1, which rules out a division by zero and a zero
    // scale.
    const double ow = std::max(1.0, real_strict(old_width, "old_width"));
    const double oh = std::max(1.0, real_strict(old_height, "old_height"));
    const double nw = std::max(1.0, real_strict(new_width, "new_width"));
    const double nh = std::max(1.0, real_strict(new_height, "new_height"));
    const double sx = nw / ow;
    const double sy = nh / oh;
    // Strokes and fonts have no single axis, so they use the geometric mean of both scales. Going
    // from 800 x 480 to 1600 x 480 gives sx = 2, sy = 1 and s = 1.4142, so a font of 20 becomes
    // 28.2843.
    const double s = std::sqrt(sx * sy);
    int fields = 0;

    for (auto& [name, screen] : screens) {
        // Only popups are resized here; the size of a normal screen is the business of
        // set_target_size. The objects of both kinds are scaled below.
        if (screen.is_popup()) {
            screen.width = std::max<std::int64_t>(
                1, static_cast<std::int64_t>(std::nearbyint(static_cast<double>(screen.width) * sx)));
            screen.height = std::max<std::int64_t>(
                1, static_cast<std::int64_t>(std::nearbyint(static_cast<double>(screen.height) * sy)));
            fields += 2;
        }
        for (Json& object : screen.objects) {
            if (!object.is_object()) continue;
            // Positions have no bounds, so objects placed at negative coordinates keep their side
            // of the origin.
            fields += scale_fields(object, {{"x", sx, {}, {}},
                                            {"y", sy, {}, {}},
                                            {"width", sx, 0.5, {}},
                                            {"height", sy, 0.5, {}}});
            double font = 0.0;
            auto font_it = object.find("font_size");
            // A font size of zero or less is left alone; the lower bound of 6 would otherwise turn
            // it into a real size.
            if (font_it != object.end() && reads_as_real(*font_it, &font) && font > 0)
                fields += scale_fields(object, {{"font_size", s, 6.0, 240.0}});
            fields += scale_fields(object, {{"line_width", s, 0.5, 50.0},
                                            {"shape_corner_radius", s, 0.0, 5000.0}});
            // The end points of a movement use the same factors as x and y, so the path keeps its
            // place relative to the scaled objects.
            if (Json* move = dynamics_section(object, "move"))
                fields += scale_fields(*move, {{"x_from", sx, {}, {}},
                                               {"x_to", sx, {}, {}},
                                               {"y_from", sy, {}, {}},
                                               {"y_to", sy, {}, {}}});
            if (Json* size = dynamics_section(object, "size"))
                fields += scale_fields(*size, {{"width_from", sx, 1.0, {}},
                                               {"width_to", sx, 1.0, {}},
                                               {"height_from", sy, 1.0, {}},
                                               {"height_to", sy, 1.0, {}}});
            // The lower bound is 0 here, unlike 0.5 for line_width, so an animated outline that
            // starts at no width still does.
            if (Json* outline = dynamics_section(object, "outline"))
                fields += scale_fields(*outline, {{"width_from", s, 0.0, {}}, {"width_to", s, 0.0, {}}});
        }
    }
    return Json{{"scale_x", sx}, {"scale_y", sy}, {"stroke_scale", s}, {"fields_scaled", fields}};
}

// ---- screens ---------------------------------------------------------------------------

std::string HmiProject::add_screen(const std::string& name, const std::string& screen_type,
                                   const Json& width, const Json& height) {
    // Sizes are read before anything changes; null or 0 means "not given".
    const std::int64_t given_width = width.is_null() ? 0 : whole_strict(width, "width");
    const std::int64_t given_height = height.is_null() ? 0 : whole_strict(height, "height");
    const auto [display_width, display_height] = target_size();

    std::string base = trimmed(name);
    if (base.empty()) base = "Pantalla";
    std::string chosen = base;
    // Numbering starts at 2: with "Pantalla" and "Pantalla 2" taken, the new screen becomes
    // "Pantalla 3".
    for (int n = 2; screens.contains(chosen); ++n) chosen = base + " " + int_text(n);

    std::string type = to_lower(screen_type);
    if (type.empty()) type = "normal";
    // Any type other than "popup", in whatever case, makes a normal screen.
    Screen screen(chosen, "", type == "popup" ? "popup" : "normal");
    if (screen.is_popup()) {
        screen.width = given_width ? given_width : std::min(POPUP_WIDTH, display_width);
        screen.height = given_height ? given_height : std::min(POPUP_HEIGHT, display_height);
    } else {
        // Normal screens always take the display size; a given width or height counts only for
        // popups.
        screen.width = display_width;
        screen.height = display_height;
    }
    screens.insert_or_assign(chosen, std::move(screen));
    Q_EMIT changed();
    return chosen;
}

bool HmiProject::remove_screen(const std::string& name) {
    // The last screen cannot be removed, so a project that has screens keeps at least one.
    if (!screens.contains(name) || screens.size() <= 1) return false;
    // The settings are normalised against the names as they will be after the removal, while the
    // screen itself still exists.
    const auto remaining = [&] {
        auto keys = screens.keys();
        keys.erase(std::find(keys.begin(), keys.end(), name));
        return keys;
    }();
    Json runtime = normalize_runtime_settings(runtime_settings, remaining);  // may raise: nothing changed yet

    screens.erase(name);
    if (popup_settings.is_object()) popup_settings.erase(name);
    if (smart_connections.is_array()) {
        Json kept = Json::array();
        // A row without a "screen" key reads as null here, matches no name and is kept.
        for (Json& row : smart_connections)
            if (!(row.is_object() && text_equals(row.value("screen", Json()), name))) kept.push_back(std::move(row));
        smart_connections = std::move(kept);
    }
    runtime_settings = std::move(runtime);
    Q_EMIT changed();
    return true;
}

std::string HmiProject::rename_screen(const std::string& old_name_in, const std::string& new_name_in) {
    const std::string old_name = trimmed(old_name_in);
    const std::string new_name = trimmed(new_name_in);
    if (!screens.contains(old_name)) throw KeyError("'" + old_name + "'");
    if (new_name.empty()) throw ValueError("El nombre de pantalla no puede estar vacío.");
    // Nothing changes, so no signal is emitted. This must precede the duplicate test, which would
    // find the screen's own name.
    if (new_name == old_name) return old_name;
    if (screens.contains(new_name)) throw ValueError("Ya existe una pantalla llamada '" + new_name + "'.");

    // The start screens first: the normaliser is the one step that can refuse.
    Json runtime = runtime_settings.is_object() ? runtime_settings : Json::object();
    // The start screens are renamed in a copy before normalising, so that they match the list of
    // names, which already holds the new one.
    for (const char* key : {"startup_screen", "simulation_startup_screen"})
        if (runtime.contains(key) && text_equals(runtime[key], old_name)) runtime[key] = new_name;
    auto names = screens.keys();
    std::replace(names.begin(), names.end(), old_name, new_name);
    runtime = normalize_runtime_settings(runtime, names);

    screens.rename_key(old_name, new_name);
    // The name is stored both as the key and inside the screen, and the two must agree.
    screens.at(new_name).name = new_name;

    if (popup_settings.is_object() && popup_settings.contains(old_name)) {
        // The record is moved out before its key is erased. A leftover record under the new name
        // is dropped, so its settings cannot mix with the renamed screen's.
        Json record = std::move(popup_settings[old_name]);
        popup_settings.erase(old_name);
        popup_settings.erase(new_name);
        popup_settings[new_name] = std::move(record);
    }
    if (smart_connections.is_array())
        for (Json& row : smart_connections)
            if (row.is_object() && row.contains("screen") && text_equals(row["screen"], old_name))
                row["screen"] = new_name;

    // Every screen is searched, not just the renamed one, since an action on any screen can name
    // it as its target.
    for (auto& [name, screen] : screens) {
        for (Json& object : screen.objects) {
            if (!object.is_object()) continue;
            auto events = object.find("events");
            if (events == object.end() || !events->is_object()) continue;
            for (auto& actions : *events) {
                if (!actions.is_array()) continue;
                for (Json& action : actions)
                    if (action.is_object() && action.contains("screen") && text_equals(action["screen"], old_name))
                        action["screen"] = new_name;
            }
        }
    }
    runtime_settings = std::move(runtime);

    // A screen's role restriction and its screen-bound function keys follow the rename.
    if (security_settings.is_object()) {
        // Here the screen name is a key rather than a value, hence the helper that renames keys.
        auto roles = security_settings.find("screen_roles");
        if (roles != security_settings.end()) rename_record_key(*roles, old_name, new_name);
    }
    if (function_keys.is_array())
        for (Json& row : function_keys)
            if (row.is_object() && row.contains("screen") && text_equals(row["screen"], old_name))
                row["screen"] = new_name;

    Q_EMIT changed();
    return new_name;
}

// ---- devices ---------------------------------------------------------------------------

std::string HmiProject::add_device(const DeviceConfig& device) {
    const std::string id = device.id_text();
    // A device with the same id is replaced, not duplicated.
    devices.insert_or_assign(id, device);
    Q_EMIT changed();
    return id;
}

bool HmiProject::remove_device(const std::string& device_id) {
    if (!devices.erase(device_id)) return false;
    // The tags of the removed device stay in the project but are detached from it: their device id
    // is emptied and their quality set to OFFLINE.
    tag_store_->for_each_tag([&](const std::string&, Json& row) {
        auto it = row.find("device_id");
        if (it == row.end() || to_text(*it) != device_id) return;
        *it = "";
        row["quality"] = "OFFLINE";
    });
    // The rows were edited in place, so the snapshot is invalidated before the signals go out;
    // listeners may read the tags as soon as they are told.
    tag_store_->invalidate_snapshot();
    Q_EMIT tag_store_->structure_changed();
    Q_EMIT changed();
    return true;
}

}  // namespace orva
