// Passes 5 and 6: every screen, its objects, their tag bindings and event actions, and the
// object dynamics.
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "compiler/pass_support.h"
#include "compiler/project_compiler.h"
#include "compiler/vocabulary.h"
#include "core/base/coerce.h"
#include "core/base/value_format.h"
#include "stage5/model/dynamics_model.h"
#include "stage6/model/automation_model.h"

namespace orva {

using namespace compile_detail;
using vocabulary::contains;

namespace {

using NameSet = std::unordered_set<std::string>;

// The text of `key` of every row of a list block.
NameSet ids_of(const Json& payload, const char* block, const char* key) {
    // A row without an id puts the empty text into the set, and repeated ids merge into one entry.
    // Callers must therefore test their own id for emptiness before they trust a lookup.
    NameSet ids;
    const Json& rows = list_at(payload, block, block);
    for (std::size_t i = 0; i < rows.size(); ++i)
        ids.insert(text_of(as_map(rows[i], std::string(block) + "/" + std::to_string(i)), key));
    return ids;
}

// A display dimension: missing or empty is 0; text that is no whole number raises.
std::int64_t display_dimension(const Json& display, const char* key) {
    const Json* value = field(display, key);
    // Zero stands for "no target size": the comparison with the screen size runs only when both
    // target dimensions are above zero.
    if (!value || (value->is_string() && value->get_ref<const std::string&>().empty())) return 0;
    // The tolerant read is tried first, so the strict one sees just the values it rejected. Such a
    // value leaves the pass by exception instead of becoming a report.
    if (const auto whole = whole_saturating(*value)) return *whole;
    return whole_strict(*value, std::string("display.") + key);  // raises ValueError
}

// The screen id, the object id or the action id of a record, else its `tag`.
std::string id_or_tag(const Json& action, const char* key) {
    // An action can name its target through either key: {"tag": "A1"} yields "A1" when "alarm_id"
    // is absent or empty.
    std::string id = text_of(action, key);
    return id.empty() ? text_of(action, "tag") : id;
}

}  // namespace

// Builds the lookup sets once, then walks screens, objects, events and actions in nested loops.
// Screen ids and object ids are collected across the whole document, object names per screen. A
// failed check seldom stops the walk, so one object can gather many reports.
void ProjectCompiler::_check_screens() {
    const Json& screens = map_at(payload_, "screens", "screens");
    const Json& tags = map_at(payload_, "tags", "tags");

    // The pass's tag table (names only are looked at here) and the calculated names.
    NameSet tag_table;
    for (const auto& entry : tags.items()) tag_table.insert(entry.key());
    NameSet calculated;
    // Calculated names go into both sets. In the tag table they make bindings to them valid; in
    // their own set they let the tag actions below refuse them as targets. Each entry must hold a
    // string under "name", because it is read here without a check.
    for (const Json& calc : calculated_tags()) {
        const std::string name = calc["name"].get<std::string>();
        calculated.insert(name);
        tag_table.insert(name);
    }
    // Collected before the loops so that the lists are not walked again for each action.
    const NameSet alarm_ids = ids_of(payload_, "alarms", "alarm_id");
    const NameSet export_ids = ids_of(payload_, "exports", "profile_id");
    const NameSet connector_ids = ids_of(payload_, "data_connectors", "connector_id");
    const Json& display = map_at(map_at(payload_, "project", "project"), "display", "project/display");
    const std::int64_t target_w = display_dimension(display, "width");
    const std::int64_t target_h = display_dimension(display, "height");

    NameSet screen_ids;
    // Declared outside the screen loop on purpose: the same object id on two different screens is
    // a duplicate too.
    std::unordered_map<std::string, std::string> object_ids;  // id -> first location

    for (const auto& entry : screens.items()) {
        const std::string& screen_name = entry.key();
        const std::string shape_at = "screens/" + screen_name;
        const Json& screen = as_map(entry.value(), shape_at);
        const std::string L = "Pantalla/" + screen_name;
        const std::string screen_id = text_of(screen, "screen_id");
        std::string screen_type = to_lower(text_of(screen, "screen_type"));
        // A type stored as empty text ends up as "normal", just like a missing one.
        if (screen_type.empty()) screen_type = "normal";

        // An empty id is not inserted, so several screens without one each give S007 and no S008.
        if (screen_id.empty()) report("S007", L, "Pantalla legacy sin screen_id persistido.");
        else if (!screen_ids.insert(screen_id).second)
            report("S008", L, "screen_id duplicado '" + screen_id + "'.");

        const Json* w_value = field(screen, "width");
        const Json* h_value = field(screen, "height");
        auto width = w_value ? whole_saturating(*w_value) : std::optional<std::int64_t>(0);
        auto height = h_value ? whole_saturating(*h_value) : std::optional<std::int64_t>(0);
        // A missing dimension was read as 0 and is caught here together with unreadable and
        // negative ones.
        if (!width || !height || *width <= 0 || *height <= 0) {
            report("S001", L, "Dimensiones de pantalla inválidas.");
            // Both are reset even when just one is bad: 800 by -1 becomes 0 by 0. This guarantees
            // that the dereferences below have a value, and the zeros switch off the position
            // checks of the objects.
            width = height = 0;
        }
        const std::int64_t sw = *width, sh = *height;
        // Popups may have a size of their own. With a target of 1280x720, a normal screen of
        // 1280x700 gives S009, and so does one whose size was just reset to 0x0.
        if (screen_type != "popup" && target_w > 0 && target_h > 0 && (sw != target_w || sh != target_h))
            report("S009", L, "Pantalla normal " + std::to_string(sw) + "x" + std::to_string(sh) +
                                  " distinta del target " + std::to_string(target_w) + "x" +
                                  std::to_string(target_h) + ".");

        const std::string mode = to_lower(text_of(screen, "background_mode", "color"));
        if (mode != "color" && mode != "gradient" && mode != "image")
            report("S002", L, "Modo de fondo inválido: '" + mode + "'.");
        const std::string c1 = text_of(screen, "background", "#10151a");
        // The first colour is checked in every background mode, also when a gradient or an image
        // is configured. The second colour and the image are read only in the mode that uses them.
        if (!vocabulary::is_color(c1)) report("S003", L, "Color de fondo no reconocido: " + c1);
        if (mode == "gradient" && !vocabulary::is_color(text_of(screen, "background_color2")))
            report("S004", L, "Segundo color del degradado inválido.");
        if (mode == "image") {
            const std::string image = text_of(screen, "background_image_b64");
            if (image.empty())
                report("S005", L, "Fondo configurado como imagen pero no hay imagen embebida.");
            else if (!vocabulary::is_strict_base64(image))
                report("S006", L, "La imagen de fondo embebida está dañada.");
        }

        // Created anew for each screen, so two screens may both hold an object called "Pump".
        NameSet names_here;
        const Json& objects = list_at(screen, "objects", shape_at + "/objects");
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const std::string obj_at = shape_at + "/objects/" + std::to_string(i);
            const Json& obj = as_map(objects[i], obj_at);
            const std::string oid = text_of(obj, "object_id");
            std::string label = text_of(obj, "name");
            // The label falls back from name to id to index, so the location in the messages is
            // not left blank for an object without either.
            if (label.empty()) label = oid.empty() ? std::to_string(i) : oid;
            const std::string OL = L + "/Objeto/" + label;

            // Skipped when the screen itself has no id, since there is nothing to compare with and
            // S007 has already been reported.
            if (!screen_id.empty() && text_of(obj, "screen_id") != screen_id)
                report("O010", OL, "Objeto con ownership de otra pantalla o sin ownership válido.");
            const std::string obj_name = trimmed_of(obj, "name");
            // Names are compared trimmed and in lower case, so "Pump" and " pump" collide. Objects
            // without a name are left out.
            if (!obj_name.empty() && !names_here.insert(to_lower(obj_name)).second)
                report("O011", OL, "Nombre de objeto repetido '" + obj_name + "' en la misma pantalla.");
            if (oid.empty()) {
                report("O001", OL, "Objeto legacy sin ID persistido.");
            } else {
                // emplace leaves an existing entry untouched and returns it, so `first` still
                // points at the first location when the id turns up a third time. The entry stores
                // the label path of that object for the message.
                const auto [first, fresh] = object_ids.emplace(oid, OL);
                if (!fresh) report("O002", OL, "ID duplicado '" + oid + "', ya usado en " + first->second + ".");
            }

            std::optional<double> geometry[4];
            const char* geometry_keys[4] = {"x", "y", "width", "height"};
            bool geometry_ok = true;
            for (int k = 0; k < 4; ++k) {
                const Json* value = field(obj, geometry_keys[k]);
                // A missing value counts as 0, while one that is not a finite number leaves the
                // optional empty. An object without a width therefore gives O003 and not O006.
                geometry[k] = value ? finite_real(*value) : std::optional<double>(0.0);
                geometry_ok = geometry_ok && geometry[k].has_value();
            }
            if (!geometry_ok) {
                report("O006", OL, "Geometría del objeto inválida.");
            } else {
                // Reached only when all four values are present, which makes these dereferences
                // valid.
                const double x = *geometry[0], y = *geometry[1], w = *geometry[2], h = *geometry[3];
                if (w <= 0 || h <= 0) report("O003", OL, "Objeto con ancho/alto cero o negativo.");
                // Without a usable screen size there is no area to compare with, so the position
                // is not judged.
                if (sw != 0 && sh != 0) {
                    const double fw = static_cast<double>(sw), fh = static_cast<double>(sh);
                    // On a screen 800 wide, x = -50 with width 40 ends at -10 and is fully
                    // outside. With x = 780 the object ends at 820 and is partly outside. The
                    // comparisons are strict, so x = 800 with width 40 also falls into the partial
                    // case.
                    if (x + w < 0 || y + h < 0 || x > fw || y > fh)
                        report("O004", OL, "Objeto completamente fuera de la pantalla.");
                    else if (x < 0 || y < 0 || x + w > fw || y + h > fh)
                        report("O005", OL, "Objeto parcialmente fuera de la pantalla.");
                }
            }

            const std::string primary_tag = trimmed_of(obj, "tag");
            // An object need not be bound to a tag, so an empty name is accepted.
            if (!primary_tag.empty() && !tag_table.count(primary_tag))
                report("O007", OL, "TAG '" + primary_tag + "' no existe.");
            const Json& bindings = map_at(obj, "bindings", obj_at + "/bindings");
            const Json* trend_tags = field(bindings, "trend_tags");
            // Trend tags of any other shape than an array are passed over without a report.
            if (trend_tags && trend_tags->is_array())
                for (const Json& trend : *trend_tags) {
                    const std::string tag = to_text(trend);
                    if (!tag_table.count(tag)) report("O008", OL, "TAG histórico '" + tag + "' no existe.");
                }

            for (const auto& event : map_at(obj, "events", obj_at + "/events").items()) {
                const std::string& event_name = event.key();
                // An unknown event is reported, yet its actions are still checked below.
                if (event_name != "on_click" && event_name != "on_press" && event_name != "on_release")
                    report("A001", OL, "Evento desconocido '" + event_name + "'.");
                const std::string actions_at = obj_at + "/events/" + event_name;
                const Json& actions = as_list(event.value(), actions_at);
                for (std::size_t n = 0; n < actions.size(); ++n) {
                    const Json& action = as_map(actions[n], actions_at + "/" + std::to_string(n));
                    // The message counts actions from 1 while the path counts from 0: the entry at
                    // "on_click/0" is reported as "on_click/Acción 1".
                    const std::string AL = OL + "/" + event_name + "/Acción " + std::to_string(n + 1);
                    const std::string atype = to_upper(text_of(action, "type"));
                    if (atype.empty()) {
                        report("A002", AL, "Acción sin tipo.");
                        // All checks below depend on the type, so an action without one ends here
                        // after its single report.
                        continue;
                    }
                    if (!contains(vocabulary::KNOWN_ACTIONS, atype))
                        report("A003", AL, "Acción no estándar '" + atype + "'.");
                    // The order of the chain matters and gives one report at most. A calculated
                    // name is also in the tag table, so it passes the second test and is stopped
                    // by the third as read-only.
                    if (contains(vocabulary::TAG_ACTIONS, atype)) {
                        const std::string tag = trimmed_of(action, "tag");
                        if (tag.empty()) report("A004", AL, "Acción de TAG sin TAG asignado.");
                        else if (!tag_table.count(tag)) report("A005", AL, "TAG de acción '" + tag + "' no existe.");
                        else if (calculated.count(tag))
                            report("A010", AL, "'" + tag + "' es un TAG calculado de sólo lectura.");
                    }
                    if (atype == "CHANGE_SCREEN" || atype == "OPEN_POPUP") {
                        const std::string target = text_of(action, "screen");
                        if (!screens.contains(target))
                            report("A006", AL, "Pantalla destino '" + target + "' no existe.");
                    }
                    if (atype == "ACK_ALARM") {
                        const std::string aid = id_or_tag(action, "alarm_id");
                        // An acknowledge action that names no alarm is accepted. The export and
                        // connector actions below differ: they report an empty id as well as an
                        // unknown one.
                        if (!aid.empty() && !alarm_ids.count(aid))
                            report("A007", AL, "Alarm ID '" + aid + "' no existe.");
                    }
                    if (atype == "EXPORT_PROFILE") {
                        const std::string pid = id_or_tag(action, "profile_id");
                        if (pid.empty() || !export_ids.count(pid))
                            report("A008", AL, "Perfil de exportación inexistente.");
                    }
                    if (atype == "PUSH_CONNECTOR") {
                        const std::string cid = id_or_tag(action, "connector_id");
                        if (cid.empty() || !connector_ids.count(cid))
                            report("A009", AL, "Conector MySQL/Web inexistente.");
                    }
                }
            }

            // The kind is compared exactly as stored, without changing its case.
            if (text_of(obj, "kind") == "image" && text_of(obj, "image_b64").empty())
                report("O009", OL, "Objeto imagen sin datos de imagen.");
        }
    }
}

// Walks the same objects a second time, now for their dynamics alone. Each non-empty dynamics
// block is normalised into a local record, and its enabled sections are checked one by one.
void ProjectCompiler::_check_dynamics() {
    const std::unordered_set<std::string>& known = known_tags();
    for (const auto& entry : map_at(payload_, "screens", "screens").items()) {
        const std::string shape_at = "screens/" + entry.key();
        const Json& objects = list_at(as_map(entry.value(), shape_at), "objects", shape_at + "/objects");
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const std::string obj_at = shape_at + "/objects/" + std::to_string(i);
            const Json& obj = as_map(objects[i], obj_at);
            const Json* dynamics = field(map_at(obj, "bindings", obj_at + "/bindings"), "dynamics");
            // Objects whose dynamics are absent, empty or not an object have nothing to check.
            if (!dynamics || !dynamics->is_object() || dynamics->empty()) continue;
            std::string object = text_of(obj, "name");
            if (object.empty()) object = text_of(obj, "object_id");
            // The last fallback is a fixed word and not the index used in the screens pass, so
            // unnamed objects without an id share one label here.
            if (object.empty()) object = "Objeto";
            // The sections are read from this normalised copy; the stored document is not changed.
            const Json record = normalize_dynamics(*dynamics);
            for (const char* section_name : DYNAMICS_SECTIONS) {
                const std::string section_key = section_name;
                const Json& section = map_at(record, section_key, section_key);
                // A missing flag counts as off, so a section without "enabled" is skipped.
                const auto flag = [&](const char* key) {
                    const Json* value = field(section, key);
                    return value && truthy(*value);
                };
                if (!flag("enabled")) continue;
                const std::string where = "Pantalla/" + entry.key() + "/Objeto/" + object + "/Dinámico/" + section_key;
                const std::string tag = trimmed_of(section, "tag");
                if (tag.empty()) {
                    // Blinking that is not tied to a condition needs no tag. With
                    // "only_when_condition" set, or in any other section, an empty tag gives
                    // DYN001.
                    const bool permanent_blink = section_key == "blink" && !flag("only_when_condition");
                    if (!permanent_blink) report("DYN001", where, "Dinámico habilitado sin TAG.");
                    // Leaves the section in both cases, because the lookup and range checks below
                    // presuppose a tag.
                    continue;
                }
                if (!known.count(tag)) report("DYN002", where, "El TAG dinámico '" + tag + "' no existe.");
                // These five sections are the ones whose source range is checked; the others end
                // after the tag lookup.
                if (section_key == "move" || section_key == "size" || section_key == "fill" ||
                    section_key == "outline" || section_key == "general") {
                    const Json* min_value = field(section, "source_min");
                    const Json* max_value = field(section, "source_max");
                    // A bound that is missing or not a finite number reads as 0. When neither can
                    // be read, both are 0 and the test below reports DYN003.
                    const double lo = min_value ? finite_real(*min_value).value_or(0.0) : 0.0;
                    const double hi = max_value ? finite_real(*max_value).value_or(0.0) : 0.0;
                    // A small tolerance replaces exact equality, so bounds that differ by mere
                    // rounding count as equal. 0 and 100 pass, 5 and 5 do not. The absolute value
                    // lets a reversed range such as 100 to 0 pass.
                    if (std::fabs(hi - lo) < 1e-12)
                        report("DYN003", where, "Entrada mínima y máxima son iguales.");
                }
                if (section_key == "general") {
                    const std::string format = text_of(section, "text_format");
                    // The format is tested by filling it with a sample number; a result that tests
                    // false means it cannot be used. An empty format is accepted without a trial.
                    if (!format.empty() && !fill_value_template(format, 1.23))
                        report("DYN007", where, "Formato de texto dinámico inválido.");
                }
            }
        }
    }
}

}  // namespace orva
