// Passes 14 to 17: the advanced engineering block (calculated tags, macros, faceplates,
// smart connections, popup settings and the macro/popup actions of screen objects), the
// schedules, the function keys and the release settings. Each checks the normalised rows.
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compiler/pass_support.h"
#include "compiler/project_compiler.h"
#include "compiler/vocabulary.h"
#include "core/base/coerce.h"
#include "stage5/model/security_model.h"
#include "stage6/expression.h"
#include "stage6/model/automation_model.h"
#include "stage6/model/schedule_model.h"
#include "stage7/model/release_settings.h"

namespace orva {

using namespace compile_detail;
using vocabulary::contains;

namespace {

using NameSet = std::unordered_set<std::string>;
using Edges = std::vector<std::vector<std::size_t>>;

const char* const ARROW = " → ";

// Depth-first walk over a graph of nodes 0..n-1, started from each node in order, edges
// in their order; a finished node is not walked again. Calls on_cycle(reached, path) for
// each edge that reaches a node on the current path (path: from the start node). The
// stack is explicit, so a chain of any length walks in constant native stack.
template <typename OnCycle>
void walk_cycles(const Edges& edges, OnCycle&& on_cycle) {
    // ON_PATH and FINISHED are kept apart because only an edge back into the current path closes a
    // cycle. Reaching a finished node just means that two nodes share a dependency.
    enum : char { NEW, ON_PATH, FINISHED };
    std::vector<char> state(edges.size(), NEW);
    // The two stacks grow and shrink together: next[k] is the index of the edge to follow next
    // from path[k].
    std::vector<std::size_t> path, next;
    for (std::size_t start = 0; start < edges.size(); ++start) {
        if (state[start] != NEW) continue;
        state[start] = ON_PATH;
        path.push_back(start);
        next.push_back(0);
        while (!path.empty()) {
            const std::size_t node = path.back();
            // All edges of the node are used up, also at once for a node without edges. It leaves
            // the path and is not entered again.
            if (next.back() == edges[node].size()) {
                state[node] = FINISHED;
                path.pop_back();
                next.pop_back();
                continue;
            }
            // The index moves on before the walk descends, so on return the node continues with
            // its next edge instead of repeating this one.
            const std::size_t to = edges[node][next.back()++];
            // A node with an edge to itself is caught here too, as it is on its own path.
            if (state[to] == ON_PATH) {
                on_cycle(to, path);
            } else if (state[to] == NEW) {
                state[to] = ON_PATH;
                path.push_back(to);
                next.push_back(0);
            }
        }
    }
}

// "A → B → A": the names of the path, then the reached node.
std::string cycle_text(const std::vector<std::string>& names, const std::vector<std::size_t>& path,
                       std::size_t reached) {
    // The path begins at the start node of the walk, so it may have a lead-in outside the cycle:
    // path A, B, C reaching B reads "A → B → C → B".
    std::string out;
    for (const std::size_t node : path) out += names[node] + ARROW;
    return out + names[reached];
}

// The parameter names used as "${NAME}" in a text (NAME: a letter or "_", then letters,
// digits or "_"), sorted.
std::set<std::string> used_parameters(const std::string& text) {
    // Plain ASCII ranges keep the result independent of the locale.
    const auto head = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    const auto tail = [&](char c) { return head(c) || (c >= '0' && c <= '9'); };
    std::set<std::string> names;
    // The search resumes just after the opening "${", not after the scanned name, so in "${A${B}"
    // the broken first part is dropped and B is still found.
    for (std::size_t at = text.find("${"); at != std::string::npos; at = text.find("${", at + 2)) {
        std::size_t end = at + 2;
        // Skips "${}", "${1A}" and a "${" at the very end of the text.
        if (end >= text.size() || !head(text[end])) continue;
        while (end < text.size() && tail(text[end])) ++end;
        // In "${TAG_1}" at 0, end stops at 7 on the brace, and substr(2, 5) gives "TAG_1". A name
        // without a closing brace is ignored.
        if (end < text.size() && text[end] == '}') names.insert(text.substr(at + 2, end - at - 2));
    }
    return names;
}

std::string or_placeholder(const std::string& text, const char* placeholder) {
    return text.empty() ? std::string(placeholder) : text;
}

// Reads the key without testing for it, so it is meant for normalised rows that all carry it. The
// ids are copied, which lets callers pass a temporary.
NameSet ids_of(const Json& rows, const char* key) {
    NameSet ids;
    for (const Json& row : rows) ids.insert(to_text(row[key]));
    return ids;
}

}  // namespace

// The order of the steps matters: the calculated names of step 1 and the macro ids of step 3 are
// used by later steps, and step 8 needs the popups gathered in step 7. A finding does not end the
// pass, so one run lists problems from all areas.
void ProjectCompiler::_check_stage6() {
    const Json& stage6 = map_at(payload_, "stage6", "stage6");
    const Json& screens = map_at(payload_, "screens", "screens");
    const Json& base_tags = map_at(payload_, "tags", "tags");
    const Json& calculated = calculated_tags();
    const Json macros = normalize_macros(stored_or_null(stage6, "macros"));
    const Json settings = normalize_stage6_settings(stored_or_null(stage6, "settings"));
    const Json faceplates = normalize_faceplates(stored_or_null(stage6, "faceplates"));
    const Json connections = normalize_smart_connections(stored_or_null(stage6, "smart_connections"));
    // Unlike the rows above, the popup settings are not normalised here, so step 7 has to allow
    // for missing fields.
    const Json& popups = map_at(stage6, "popups", "stage6/popups");
    const auto& all_tags = known_tags();

    // Step 1: calculated tags.
    std::vector<std::string> calc_names;
    std::unordered_map<std::string, std::size_t> calc_index;
    for (const Json& calc : calculated) {
        // emplace keeps the first index when a name occurs twice, so references resolve to the
        // first row. calc_names still gets every row and stays in line with the indexes of
        // calculated.
        calc_index.emplace(calc["name"].get<std::string>(), calc_names.size());
        calc_names.push_back(calc["name"].get<std::string>());
    }
    const std::string CL = "Ingeniería avanzada/TAG calculado/";
    // depends[i] lists the calculated tags that the expression of tag i reads.
    Edges depends(calc_names.size());
    for (std::size_t i = 0; i < calc_names.size(); ++i) {
        const Json& calc = calculated[i];
        const std::string& name = calc_names[i];
        const std::string L = CL + name;
        const std::string data_type = to_text(calc["data_type"]);
        if (!contains(vocabulary::KNOWN_TAG_TYPES, data_type))
            report("E600", L, "Tipo de TAG calculado no soportado: " + data_type);
        if (base_tags.contains(name)) report("E601", L, "El TAG calculado '" + name + "' colisiona con un TAG normal.");
        // Declared outside the try block so that it stays empty after a parse error: the tag then
        // gets E602 but no E603 and no edges.
        std::vector<std::string> references;
        try {
            references = extract_tag_references(to_text(calc["expression"]));
        } catch (const ExpressionError& e) {
            report("E602", L, std::string("Expresión inválida: ") + e.what());
        }
        for (const std::string& ref : references) {
            if (!all_tags.count(ref)) report("E603", L, "La expresión referencia TAG inexistente: " + ref);
            // Only references to calculated tags become edges, since an ordinary tag has no
            // expression that could lead back. A tag that reads itself gets an edge to itself and
            // is reported in step 2.
            const auto dep = calc_index.find(ref);
            if (dep != calc_index.end()) depends[i].push_back(dep->second);
        }
    }

    // Step 2: dependency cycles, located at the reached tag.
    walk_cycles(depends, [&](std::size_t reached, const std::vector<std::size_t>& path) {
        // If A reads B and B reads A, the walk from A reports "A → B → A" once, located at A. B is
        // finished by then and starts no second walk.
        report("E604", CL + calc_names[reached], "Dependencia circular: " + cycle_text(calc_names, path, reached));
    });

    // Step 3: macros.
    const std::string ML = "Ingeniería avanzada/Macro/";
    // Kept signed, so the action count below is cast to the same type before the comparison.
    const std::int64_t max_actions = settings["macro_max_actions"].get<std::int64_t>();
    std::vector<std::string> macro_ids;
    std::unordered_map<std::string, std::size_t> macro_index;
    for (const Json& macro : macros) {
        // As with calculated tags, the first macro with an id wins, and positions in macro_ids
        // match those in macros and calls.
        macro_index.emplace(to_text(macro["macro_id"]), macro_ids.size());
        macro_ids.push_back(to_text(macro["macro_id"]));
    }
    // calls[m] holds the macros that macro m starts through RUN_MACRO.
    Edges calls(macros.size());
    for (std::size_t m = 0; m < macros.size(); ++m) {
        const Json& macro = macros[m];
        const std::string L = ML + to_text(macro["name"]);
        const std::string condition = to_text(macro["condition"]);
        // A macro may have no condition, so an empty one is no finding.
        if (!condition.empty()) {
            try {
                // The whole condition is parsed before the loop begins, so a macro gets either
                // M602 or its M601 entries, not both.
                for (const std::string& ref : extract_tag_references(condition))
                    if (!all_tags.count(ref)) report("M601", L, "Condición referencia TAG inexistente: " + ref);
            } catch (const ExpressionError& e) {
                report("M602", L, std::string("Condición inválida: ") + e.what());
            }
        }
        const Json& actions = macro["actions"];
        if (actions.empty()) report("M603", L, "Macro sin acciones.");
        // Exactly the maximum is allowed. The actions of an oversized macro are still checked one
        // by one.
        if (static_cast<std::int64_t>(actions.size()) > max_actions)
            report("M605", L, "Macro con " + std::to_string(actions.size()) + " acciones supera el máximo de " +
                                  std::to_string(max_actions) + ".");
        std::set<std::size_t> called;
        for (std::size_t n = 0; n < actions.size(); ++n) {
            const Json& action = actions[n];
            // Actions are counted from 1 in the locations shown to the user.
            const std::string AL = L + "/Acción " + std::to_string(n + 1);
            // Upper-cased, so "run_macro" is treated as RUN_MACRO. Without a type none of the
            // later tests can apply, hence the continue.
            const std::string type = to_upper(text_of(action, "type"));
            if (type.empty()) {
                report("M607", AL, "Acción de macro sin tipo.");
                continue;
            }
            // An unknown type is reported, but the checks below still run for it.
            if (!contains(vocabulary::KNOWN_ACTIONS, type)) report("M608", AL, "Acción no estándar '" + type + "'.");
            if (type == "MOMENTARY_BIT")
                report("M616", AL, "Momentáneo requiere un objeto HMI con ciclo pulsar/soltar.");
            // The chain gives at most one finding per action: no tag, unknown tag, or calculated
            // tag. A calculated tag gets its value from its expression, so an action must not
            // write it.
            if (contains(vocabulary::TAG_ACTIONS, type)) {
                const std::string tag = trimmed_of(action, "tag");
                if (tag.empty()) report("M609", AL, "Acción de macro sin TAG objetivo.");
                else if (!all_tags.count(tag)) report("M610", AL, "TAG de macro inexistente: " + tag);
                else if (calc_index.count(tag)) report("M611", AL, "El TAG calculado '" + tag + "' es de sólo lectura.");
            }
            if (type == "CHANGE_SCREEN") {
                const std::string target = text_of(action, "screen");
                if (!screens.contains(target)) report("M612", AL, "Pantalla inexistente: " + target);
            }
            // A target that is not in macro_index gets no edge and no report at this point; step 8
            // reports it as M614.
            if (type == "RUN_MACRO") {
                const std::string target = text_of(action, "macro_id");
                if (target.empty()) {
                    report("M613", AL, "RUN_MACRO sin macro destino.");
                } else {
                    // Each call once, so each closing call is reported once.
                    const auto callee = macro_index.find(target);
                    if (callee != macro_index.end() && called.insert(callee->second).second)
                        calls[m].push_back(callee->second);
                }
            }
        }
    }

    // Step 4: recursion between macros, located at the reached macro's id.
    walk_cycles(calls, [&](std::size_t reached, const std::vector<std::size_t>& path) {
        report("M606", ML + macro_ids[reached], "Recursión entre macros: " + cycle_text(macro_ids, path, reached));
    });

    // Step 5: faceplates.
    for (const Json& faceplate : faceplates) {
        const std::string L = "Ingeniería avanzada/Faceplate/" + to_text(faceplate["name"]);
        const Json& objects = faceplate["objects"];
        if (objects.empty()) report("F601", L, "Faceplate sin objetos.");
        NameSet declared;
        // Gathers the names that "${NAME}" may refer to in this faceplate.
        for (const Json& parameter : faceplate["parameters"]) declared.insert(to_text(parameter["name"]));
        // Searching the JSON text of all objects finds placeholders at any depth, in keys as well
        // as values. Each undeclared name is reported once per faceplate; a declared but unused
        // parameter is not reported.
        for (const std::string& used : used_parameters(objects.dump()))
            if (!declared.count(used))
                report("F602", L, "Se usa ${" + used + "} pero no está declarado como parámetro.");
    }

    // Step 6: smart connections.
    std::unordered_map<std::string, NameSet> screen_objects;
    // Builds the id set of a screen on first use and keeps it for further connections on that
    // screen. Callers must know that the screen exists, because it is read without a test.
    const auto objects_of = [&](const std::string& screen) -> const NameSet& {
        const auto found = screen_objects.find(screen);
        if (found != screen_objects.end()) return found->second;
        // References to unordered_map values survive a rehash, so sets returned earlier stay valid
        // when another screen is added.
        NameSet& ids = screen_objects[screen];
        const std::string at = "screens/" + screen;
        const Json& objects = list_at(as_map(screens[screen], at), "objects", at + "/objects");
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const std::string oid = text_of(as_map(objects[i], at + "/objects/" + std::to_string(i)), "object_id");
            // Objects without an id are left out, so a connection end with an empty id is reported
            // as missing.
            if (!oid.empty()) ids.insert(oid);
        }
        return ids;
    };
    for (const Json& connection : connections) {
        const std::string L = "Ingeniería avanzada/Piping/" + to_text(connection["connection_id"]);
        const std::string screen = to_text(connection["screen"]);
        if (!screens.contains(screen)) {
            report("P602", L, "Pantalla inexistente: " + screen);
            // Without the screen there are no objects to compare with, so the checks of both ends
            // are skipped.
            continue;
        }
        const NameSet& objects = objects_of(screen);
        const std::string source = to_text(connection["source_object_id"]);
        const std::string target = to_text(connection["target_object_id"]);
        // These tests are independent: two ends with the same unknown id give P603, P604 and P605
        // together.
        if (!objects.count(source)) report("P603", L, "Objeto origen inexistente: " + source);
        if (!objects.count(target)) report("P604", L, "Objeto destino inexistente: " + target);
        if (source == target) report("P605", L, "Una conexión no puede enlazar un objeto consigo mismo.");
    }

    // Step 7: popup settings; an existing screen with `enabled` true is an enabled popup.
    NameSet enabled_popups;
    for (const auto& entry : popups.items()) {
        if (!screens.contains(entry.key())) {
            report("U601", "Ingeniería avanzada/Popup/" + entry.key(), "Configuración Popup para pantalla inexistente.");
            continue;
        }
        // A popup entry without this field counts as not enabled.
        const Json* enabled = field(entry.value(), "enabled");
        if (enabled && truthy(*enabled)) enabled_popups.insert(entry.key());
    }

    // Step 8: macro targets.
    for (const Json& macro : macros) {
        const std::string L = ML + to_text(macro["name"]);
        const Json& actions = macro["actions"];
        for (std::size_t n = 0; n < actions.size(); ++n) {
            const Json& action = actions[n];
            const std::string AL = L + "/Acción " + std::to_string(n + 1);
            const std::string type = to_upper(text_of(action, "type"));
            if (type == "RUN_MACRO") {
                const std::string target = text_of(action, "macro_id");
                // An empty target was already reported as M613 in step 3, so it is left out here.
                if (!target.empty() && !macro_index.count(target))
                    report("M614", AL, "Macro destino inexistente: " + target);
            } else if (type == "OPEN_POPUP") {
                const std::string target = text_of(action, "screen");
                // enabled_popups holds existing screens only, so this also catches a popup whose
                // screen does not exist.
                if (!enabled_popups.count(target)) report("M615", AL, "Popup '" + target + "' no está habilitado.");
            }
        }
    }

    // Step 9: macro and popup actions of screen objects.
    for_each_object(payload_, [&](const std::string& screen, const Json& object, const std::string& obj_at) {
        const std::string OL = "Pantalla/" + screen + "/Objeto/" + object_label(object) + "/";
        for_each_event_action(object, obj_at, [&](const std::string& event, std::size_t n, const Json& action) {
            const std::string AL = OL + event + "/Acción " + std::to_string(n + 1);
            const std::string type = to_upper(text_of(action, "type"));
            if (type == "RUN_MACRO") {
                const std::string target = text_of(action, "macro_id");
                // An object's action has no separate code for an empty macro id; it goes through
                // the same lookup as a wrong one.
                if (!macro_index.count(target)) report("M604", AL, "Macro inexistente: " + target);
            } else if (type == "OPEN_POPUP") {
                const std::string target = text_of(action, "screen");
                if (!enabled_popups.count(target))
                    report("U602", AL, "Pantalla '" + target + "' no está habilitada como Popup.");
            }
        });
    });
}

void ProjectCompiler::_check_scheduler() {
    const Json& stage6 = map_at(payload_, "stage6", "stage6");
    const Json settings = normalize_scheduler_settings(stored_or_null(stage6, "scheduler_settings"));
    const Json schedules = normalize_schedules(stored_or_null(stage6, "schedules"));
    // Existing schedules are checked even while the scheduler is switched off. The pass ends early
    // only when it is off and there are none.
    if (!truthy(settings["enabled"]) && schedules.empty()) return;
    const auto& known = known_tags();
    const Json& screens = map_at(payload_, "screens", "screens");
    const NameSet macro_ids = ids_of(normalize_macros(stored_or_null(stage6, "macros")), "macro_id");

    for (const Json& schedule : schedules) {
        const std::string L = "Scheduler/" + to_text(schedule["name"]);
        const Json& actions = schedule["actions"];
        if (actions.empty()) report("SCH002", L, "Evento programado sin acciones.");
        // Weekdays matter only in WEEKLY mode; other modes may leave them empty.
        if (to_text(schedule["mode"]) == "WEEKLY" && schedule["weekdays"].empty())
            report("SCH003", L, "Evento semanal sin días seleccionados.");
        for (std::size_t n = 0; n < actions.size(); ++n) {
            const Json& action = actions[n];
            const std::string AL = L + "/Acción " + std::to_string(n + 1);
            const std::string type = to_upper(text_of(action, "type"));
            if (contains(vocabulary::TAG_ACTIONS, type)) {
                const std::string tag = trimmed_of(action, "tag");
                // Empty and unknown tags share one code here, and the placeholder keeps the
                // message readable when the name is empty.
                if (tag.empty() || !known.count(tag))
                    report("SCH006", AL, "TAG inexistente: " + or_placeholder(tag, "(vacío)") + ".");
            }
            // Both types need only an existing screen at this point; the popup's enabled setting
            // is not consulted.
            if (type == "CHANGE_SCREEN" || type == "OPEN_POPUP") {
                const std::string target = text_of(action, "screen");
                if (!screens.contains(target)) report("SCH007", AL, "Pantalla inexistente: " + target + ".");
            }
            if (type == "RUN_MACRO") {
                const std::string target = text_of(action, "macro_id");
                if (!macro_ids.count(target)) report("SCH008", AL, "Macro inexistente: " + target + ".");
            }
        }
    }
}

void ProjectCompiler::_check_function_keys() {
    const Json& stage6 = map_at(payload_, "stage6", "stage6");
    const Json rows = normalize_function_keys(stored_or_null(stage6, "function_keys"));
    if (rows.empty()) return;
    const auto& known = known_tags();
    const Json& screens = map_at(payload_, "screens", "screens");
    const NameSet macro_ids = ids_of(normalize_macros(stored_or_null(stage6, "macros")), "macro_id");
    // The normalised settings are a temporary that lives until the end of this statement, which is
    // enough because ids_of copies the ids.
    const NameSet role_ids =
        ids_of(normalize_security_settings(stored_or_null(payload_, "security"))["roles"], "role_id");

    // A key counts as a duplicate only if context, screen and key all match. F1 on two different
    // screens is fine, while F1 twice on the same screen is reported at the second row.
    std::set<std::vector<std::string>> scopes;
    for (const Json& row : rows) {
        const std::string key = to_text(row["key"]);
        const std::string context = to_text(row["context"]);
        const std::string screen = to_text(row["screen"]);
        const std::string L = "Function Keys/" + key;
        if (!scopes.insert({context, screen, key}).second)
            report("FK001", L, "Definición duplicada para la misma tecla y contexto.");
        // The screen is looked up only in the SCREEN context; in other contexts its value is not
        // checked.
        if (context == "SCREEN" && !screens.contains(screen))
            report("FK002", L, "Pantalla inexistente: " + or_placeholder(screen, "(vacía)") + ".");
        // One filled list is enough, so a key may act only on press or only on release.
        if (row["press_actions"].empty() && row["release_actions"].empty())
            report("FK003", L, "Tecla de función sin acciones.");
        for (const Json& role : row["roles"]) {
            const std::string role_id = to_text(role);
            if (!role_ids.count(role_id)) report("FK004", L, "Rol de seguridad inexistente: " + role_id + ".");
        }
        // Pairs the label used in the location with the field to read, so both lists get the same
        // checks. A location reads, for example, "Function Keys/F1/Press/Acción 1".
        for (const auto& [phase, list] : {std::pair{"Press", "press_actions"}, std::pair{"Release", "release_actions"}}) {
            const Json& actions = row[list];
            for (std::size_t n = 0; n < actions.size(); ++n) {
                const Json& action = actions[n];
                const std::string AL = L + "/" + phase + "/Acción " + std::to_string(n + 1);
                const std::string type = to_upper(text_of(action, "type"));
                if (contains(vocabulary::TAG_ACTIONS, type)) {
                    const std::string tag = trimmed_of(action, "tag");
                    // An empty tag is tested first so that it is reported even if the set of known
                    // tags held an empty name.
                    if (tag.empty() || !known.count(tag))
                        report("FK007", AL, "TAG inexistente: " + or_placeholder(tag, "(vacío)") + ".");
                }
                if (type == "CHANGE_SCREEN" || type == "OPEN_POPUP") {
                    const std::string target = text_of(action, "screen");
                    if (!screens.contains(target))
                        report("FK008", AL, "Pantalla inexistente: " + or_placeholder(target, "(vacía)") + ".");
                }
                if (type == "RUN_MACRO") {
                    const std::string target = text_of(action, "macro_id");
                    if (!macro_ids.count(target))
                        report("FK009", AL, "Macro inexistente: " + or_placeholder(target, "(vacía)") + ".");
                }
            }
        }
    }
}

void ProjectCompiler::_check_release() {
    const Json release = normalize_release_settings(stored_or_null(map_at(payload_, "stage7", "stage7"), "release"));
    const std::string version = to_text(release["package_version"]);
    const std::string L = "Release/Runtime";
    // Accepts 1 to 48 ASCII characters that start with a letter or digit, then also ".", "_", "+"
    // and "-". "1.0.0-beta+5" passes; "-1.0" fails on its first character and "1 0" on the blank.
    const auto conventional = [](const std::string& text) {
        const auto alnum = [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        };
        // The test for empty text must come first, because alnum(text[0]) needs a character to
        // look at.
        if (text.empty() || text.size() > 48 || !alnum(text[0])) return false;
        for (const char c : text)
            if (!alnum(c) && c != '.' && c != '_' && c != '+' && c != '-') return false;
        return true;
    };
    // A missing version gives R701 alone; the form is judged only when there is text.
    if (version.empty()) report("R701", L, "Falta versión del paquete Runtime.");
    else if (!conventional(version)) report("R702", L, "Versión de paquete poco convencional: " + version);
    // Independent of the version, so both findings can appear in one run.
    if (to_text(release["publisher"]).empty()) report("R703", L, "Publicador vacío.");
}

}  // namespace orva
