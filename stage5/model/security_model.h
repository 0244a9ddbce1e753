// The security block of a project: permissions, roles, users, login and password policy,
// and the salted PBKDF2 password hashes. Pure functions over plain records.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/json.h"

namespace orva {

struct PermissionInfo {
    const char* key;
    const char* label;
};

// The permission keys with their labels, in the order every permission list is shown.
inline constexpr std::array<PermissionInfo, 16> PERMISSIONS{{
    {"SCREEN_VIEW", "Ver pantallas"},
    {"TAG_WRITE", "Escribir TAGs / operar controles"},
    {"ALARM_ACK", "Reconocer alarmas"},
    {"RECIPE_VIEW", "Ver recetas"},
    {"RECIPE_APPLY", "Aplicar recetas"},
    {"RECIPE_CAPTURE", "Capturar valores a recetas"},
    {"RECIPE_EDIT", "Crear/editar/eliminar recetas"},
    {"DATA_EXPORT", "Exportar CSV / Excel"},
    {"DATA_PUSH", "Enviar a MySQL / Web"},
    {"HISTORY_VIEW", "Ver Historian / tendencias"},
    {"DIAGNOSTICS", "Abrir diagnósticos"},
    {"RUNTIME_CONTROL", "Iniciar/detener comunicaciones"},
    {"RUNTIME_OPEN_PROJECT", "Abrir otro proyecto en Runtime"},
    {"MANAGE_USERS", "Administrar usuarios y roles"},
    {"CHANGE_OWN_PASSWORD", "Cambiar contraseña propia"},
    {"AUDIT_VIEW", "Ver Audit Trail"},
}};

namespace detail {
constexpr std::array<const char*, PERMISSIONS.size()> permission_keys() {
    std::array<const char*, PERMISSIONS.size()> keys{};
    for (std::size_t i = 0; i < PERMISSIONS.size(); ++i) keys[i] = PERMISSIONS[i].key;
    return keys;
}
}  // namespace detail

// The permission keys in PERMISSIONS order.
inline constexpr std::array<const char*, PERMISSIONS.size()> ALL_PERMISSIONS =
    detail::permission_keys();

// The label of a permission key, or nullptr when it is not one.
const char* permission_label(const std::string& key);

struct DefaultRoleSpec {
    const char* role_id;
    const char* name;
    const char* description;
    // One character per PERMISSIONS entry, in its order: 'x' granted, '.' not.
    const char* grants;
};

// The roles a project starts with and that replace an empty role list.
inline constexpr std::array<DefaultRoleSpec, 5> DEFAULT_ROLES{{
    {"ROLE_ADMIN", "Administrador", "Acceso total al Runtime y administración de seguridad.",
     "xxxxxxxxxxxxxxxx"},
    {"ROLE_ENGINEER", "Ingeniería", "Operación avanzada, diagnóstico, recetas y datos.",
     "xxxxxxxxxxxxx.xx"},
    {"ROLE_SUPERVISOR", "Supervisor", "Supervisión de proceso y operación avanzada.",
     "xxxxxx.x.xxx..xx"},
    {"ROLE_OPERATOR", "Operador", "Operación normal de la HMI.", "xxxxx....x....x."},
    {"ROLE_VIEWER", "Solo lectura", "Visualización sin capacidad de mando.", "x..x.....x....x."},
}};

namespace detail {
constexpr bool default_roles_well_formed() {
    for (const auto& role : DEFAULT_ROLES) {
        std::size_t n = 0;
        for (; role.grants[n] == 'x' || role.grants[n] == '.'; ++n) {}
        if (n != PERMISSIONS.size() || role.grants[n] != '\0') return false;
    }
    return true;
}
}  // namespace detail
static_assert(detail::default_roles_well_formed(), "one grant mark per permission");

inline constexpr std::int64_t DEFAULT_PASSWORD_ITERATIONS = 310000;
inline constexpr std::int64_t MIN_PASSWORD_ITERATIONS = 100000;
inline constexpr std::size_t PASSWORD_SALT_BYTES = 24;

// DEFAULT_ROLES as role records, permissions in PERMISSIONS order (a new copy each call).
Json default_roles();

std::string new_user_id();  // "USR_" + 10 hex digits
std::string new_role_id();  // "ROLE_" + 10 hex digits
// 24 secure random bytes as standard Base64 text (32 characters).
std::string new_salt();

// {password_hash, password_salt, password_iterations}: PBKDF2-HMAC-SHA256 of the password's
// UTF-8 bytes (null: empty). An empty or null salt gets a fresh one; the count is a whole
// number (empty, null or 0: 310000) raised to at least 100000. Raises ValueError when the
// salt is not Base64 or the count is not a number; the message never shows the salt.
Json hash_password(const Json& password, const Json& salt_b64 = nullptr,
                   const Json& iterations = DEFAULT_PASSWORD_ITERATIONS);

// True when the password gives the stored hash with the stored salt and iteration count
// (the count as stored, also below the floor of new hashes); compared in constant time.
// False for an empty hash or salt and on any error. Never raises.
bool verify_password(const Json& password, const Json& password_hash, const Json& salt_b64,
                     const Json& iterations);

// True when a stored hash was made with fewer iterations than new hashes get: the caller
// re-hashes the password after the next successful login.
bool password_needs_rehash(const Json& iterations);

Json default_security_settings();

// One role: {role_id, name, description, permissions, enabled}.
Json normalize_role(const Json& row);
// One user: {user_id, username, display_name, roles, enabled, password_hash, password_salt,
// password_iterations, must_change_password, created_at, password_changed_at}.
Json normalize_user(const Json& row);
// The whole block (null: the defaults). Raises ValueError/TypeError on bad fields.
Json normalize_security_settings(const Json& settings);

// The policy messages the password breaks, empty when it is acceptable.
std::vector<std::string> validate_password(const Json& password, const Json& settings);

// A new enabled user with a fresh id, the password hashed with a fresh salt and the default
// count, and both time stamps set to now. `settings` is not consulted: callers check the
// password with validate_password first.
Json create_user(const Json& username, const Json& display_name, const Json& roles,
                 const Json& password, const Json& settings = nullptr,
                 bool must_change_password = false);

}  // namespace orva
