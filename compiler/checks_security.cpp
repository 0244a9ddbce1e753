// Passes 12 and 13: the security settings with the object security of the screens, and the
// recipes with the recipe actions of the screens. Both check the normalised blocks only:
// what a normaliser dropped or renewed is never reported.
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "compiler/pass_support.h"
#include "compiler/project_compiler.h"
#include "core/base/coerce.h"
#include "stage5/model/recipe_model.h"
#include "stage5/model/security_model.h"

namespace orva {

using namespace compile_detail;

namespace {

using NameSet = std::unordered_set<std::string>;

bool is_permission(const std::string& key) {
    for (const char* permission : ALL_PERMISSIONS)
        if (key == permission) return true;
    return false;
}

}  // namespace

// Leaves at once when security is off, so the object rules further down are not checked either.
// Otherwise it indexes the roles first, because the user loop resolves role IDs through that index
// and the object check needs both the IDs and the names.
void ProjectCompiler::_check_security() {
    // This local copy must live to the end of the method: users, roles and the pointers in
    // role_table all refer into it. The const lookups cannot add a key, so they rely on the
    // normaliser having filled in the ones read here.
    const Json settings = normalize_security_settings(stored_or_null(payload_, "security"));
    if (!truthy(settings["enabled"])) return;
    const bool require_login = truthy(settings["require_login"]);
    const Json& users = settings["users"];
    const Json& roles = settings["roles"];

    std::unordered_map<std::string, const Json*> role_table;
    // If two roles share an ID, the later one replaces the earlier in the table.
    for (const Json& role : roles) role_table[role["role_id"].get<std::string>()] = &role;

    const Json& audit = map_at(payload_, "audit_trail", "audit_trail");
    const Json* audit_enabled = field(audit, "enabled");
    if (!audit_enabled || !truthy(*audit_enabled))
        report("SEC000", "Seguridad", "La seguridad está habilitada pero Audit Trail está deshabilitado.");
    if (require_login && users.empty())
        report("SEC001", "Seguridad", "La seguridad exige login pero no hay usuarios configurados.");

    NameSet user_ids;
    bool has_admin = false;
    for (const Json& user : users) {
        const std::string L = "Seguridad/Usuario/" + to_text(user["username"]);
        const std::string user_id = to_text(user["user_id"]);
        // insert() fails from the second occurrence on, so three users with one ID give two SEC004
        // findings, and the first user gets none.
        if (!user_ids.insert(user_id).second) report("SEC004", L, "User ID duplicado: " + user_id);
        if (user["roles"].empty()) report("SEC005", L, "Usuario sin roles.");
        if (require_login && (to_text(user["password_hash"]).empty() || to_text(user["password_salt"]).empty()))
            report("SEC007", L, "Usuario sin contraseña válida.");
        // Placed after the checks above so that disabled users still get them. Once an
        // administrator is found, only the role search is skipped for the remaining users.
        if (!truthy(user["enabled"]) || has_admin) continue;
        for (const Json& role_id : user["roles"]) {
            const auto it = role_table.find(to_text(role_id));
            // A disabled or unknown role grants nothing. An enabled user whose one role holds
            // MANAGE_USERS but is disabled therefore does not count as administrator, and SEC008
            // follows if nobody else does.
            if (it == role_table.end() || !truthy((*it->second)["enabled"])) continue;
            for (const Json& permission : (*it->second)["permissions"])
                if (to_text(permission) == "MANAGE_USERS") has_admin = true;
        }
    }
    // The test for users keeps an empty list from raising SEC008 on top of SEC001.
    if (!users.empty() && !has_admin)
        report("SEC008", "Seguridad", "No existe un usuario habilitado con permiso MANAGE_USERS.");

    NameSet role_names;
    for (const Json& role : roles) {
        const std::string name = to_text(role["name"]);
        const std::string lower = to_lower(name);
        // Names are compared in lower case, so "Operador" and "OPERADOR" collide; the finding
        // shows the spelling of the later one. The set is used again for the role lists of the
        // objects, so it must be complete before that check.
        if (!role_names.insert(lower).second)
            report("SEC010", "Seguridad/Rol/" + name, "Nombre de rol repetido: " + name);
    }

    const Json& screens = map_at(payload_, "screens", "screens");
    for (const auto& rule : settings["screen_roles"].items())
        if (!screens.contains(rule.key()))
            report("SEC012", "Seguridad/Pantalla/" + rule.key(), "La regla de seguridad apunta a una pantalla inexistente.");

    for_each_object(payload_, [&](const std::string& screen, const Json& object, const std::string& obj_at) {
        const Json* security = field(map_at(object, "bindings", obj_at + "/bindings"), "security");
        if (!security || !security->is_object() || security->empty()) return;
        const std::string L = "Pantalla/" + screen + "/Objeto/" + object_label(object) + "/Seguridad";
        for (const char* key : {"view_permission", "operate_permission"}) {
            // Upper-casing comes first because is_permission compares exactly. An empty value
            // means that no permission is demanded and is not reported.
            const std::string permission = to_upper(text_of(*security, key));
            if (!permission.empty() && !is_permission(permission))
                report("SEC014", L, "Permiso de objeto desconocido: " + permission);
        }
        for (const char* key : {"view_roles", "operate_roles"}) {
            const Json* required = field(*security, key);
            if (!required || !required->is_array()) continue;
            for (const Json& entry : *required) {
                const std::string role = to_text(entry);
                // An entry may be a role ID, matched exactly, or a role name in either case.
                // Disabled roles are in both tables too, so naming one is not reported.
                if (!role_table.count(role) && !role_names.count(to_lower(role)))
                    report("SEC015", L, "Rol de objeto no encontrado: " + role);
            }
        }
    });
}

// Builds the tag table, then checks the recipes while collecting their IDs, and last tests the
// recipe actions of the screens against those IDs. The collection has to be finished before the
// screens are walked.
void ProjectCompiler::_check_recipes() {
    // The screen pass's tag table: writable by each record's `writable` (missing: writable),
    // a calculated tag not shadowed by a normal tag never writable.
    std::unordered_map<std::string, bool> writable;
    for (const auto& entry : map_at(payload_, "tags", "tags").items()) {
        const Json* flag = entry.value().is_object() ? field(entry.value(), "writable") : nullptr;
        writable[entry.key()] = !flag || bool_word(*flag);
    }
    for (const Json& calc : calculated_tags())
        writable.emplace(calc["name"].get<std::string>(), false);

    const Json& block = map_at(payload_, "recipes", "recipes");
    const Json settings = normalize_recipe_settings(stored_or_null(block, "settings"));
    const Json recipes = normalize_recipes(stored_or_null(block, "items"));
    const auto& known = known_tags();

    NameSet names, recipe_ids;
    for (const Json& recipe : recipes) {
        recipe_ids.insert(to_text(recipe["recipe_id"]));
        const std::string name = to_text(recipe["name"]);
        const std::string L = "Receta/" + name;
        if (!names.insert(to_lower(name)).second) report("RCP002", L, "Nombre de receta repetido: " + name);
        const Json& items = recipe["items"];
        if (items.empty()) report("RCP003", L, "Receta sin TAGs.");
        for (const Json& item : items) {
            const std::string tag = to_text(item["tag"]);
            if (!known.count(tag)) {
                report("RCP004", L, "TAG de receta inexistente: " + tag);
                // Skips the write check, so an unknown tag yields RCP004 without a second finding,
                // RCP005.
                continue;
            }
            const auto it = writable.find(tag);
            // A known tag without an entry in the table counts as read-only.
            if (it == writable.end() || !it->second)
                report("RCP005", L, "TAG de receta configurado sólo lectura: " + tag);
        }
    }

    for_each_object(payload_, [&](const std::string& screen, const Json& object, const std::string& obj_at) {
        const std::string OL = "Pantalla/" + screen + "/Objeto/" + object_label(object) + "/";
        for_each_event_action(object, obj_at, [&](const std::string& event, std::size_t, const Json& action) {
            const std::string type = to_upper(text_of(action, "type"));
            if (type != "APPLY_RECIPE" && type != "CAPTURE_RECIPE") return;
            std::string rid = text_of(action, "recipe_id");
            // The recipe may be named in either field, and recipe_id wins. With recipe_id empty
            // and tag "r7", the ID looked up is "r7".
            if (rid.empty()) rid = text_of(action, "tag");
            if (!recipe_ids.count(rid)) report("RCP006", OL + event, "Acción apunta a receta inexistente: " + rid);
        });
    });

    if (truthy(settings["rollback_on_failure"]) && !truthy(settings["verify_after_write"]))
        report("RCP007", "Recetas", "Rollback está activo pero verificación de escritura está deshabilitada.");
}

}  // namespace orva
