// Security block record, stored under "security" in the project document:
//
//   {enabled, require_login, allow_guest_view, session_timeout_minutes,
//    lockout_after_failures, lockout_minutes, min_password_length, require_uppercase,
//    require_lowercase, require_digit, require_special, roles: [role], users: [user],
//    screen_roles: {screen name: [role id]}, default_login_user, ...further keys kept}
//
// Password hash: PBKDF2-HMAC-SHA256 over the UTF-8 password with the salt bytes and the
// iteration count, 32-byte key. The user record stores the key and the 24-byte salt as
// standard Base64 text (44 and 32 characters) with the count beside them.
#include "stage5/model/security_model.h"

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>
#include <openssl/crypto.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/digest.h"
#include "core/base/errors.h"
#include "core/base/ids.h"
#include "core/base/strings.h"
#include "core/record_rules.h"

namespace orva {

namespace {

// Normalises the security block, and makes and checks the password hashes held in its user
// records. normalize_security_settings lays the stored entries over the defaults, settles the
// roles first and then cuts the role lists of users and screens down to ids that exist. Hashing
// and checking share one path: the salt text is decoded, the iteration count is settled and
// derive_key_b64 gives the key as text. hash_password raises a low count to a floor, while
// verify_password takes a positive stored count as it is. Nothing is kept between calls.
constexpr int kDerivedKeyBytes = 32;

std::string base64_of(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

// Strict, padded standard Base64; nullopt for anything else (blanks, stray characters and
// missing padding included).
std::optional<QByteArray> decode_base64(const std::string& text) {
    // The length test turns away text without its padding, such as "QQ" for "QQ==", before Qt
    // decodes it. Empty text passes and gives no bytes, so callers deal with an empty salt first.
    if (text.size() % 4 != 0) return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return result.decoded;
}

// hash_password and verify_password must both come through here with the same salt bytes and
// count, or a stored hash would no longer match its password.
std::string derive_key_b64(const std::string& password, const QByteArray& salt, int iterations) {
    std::string key;
    try {
        key = pbkdf2_hmac_sha256(password, std::string_view(salt.constData(), static_cast<std::size_t>(salt.size())),
                                 iterations, kDerivedKeyBytes);
    } catch (const Error&) {
        throw Error("No se pudo calcular el hash de la contraseña.");
    }
    const std::string out = base64_of(QByteArray(key.data(), static_cast<qsizetype>(key.size())));
    // The raw key is wiped before its memory is freed. OPENSSL_cleanse does this because a plain
    // memset on a buffer about to die may be optimised away.
    OPENSSL_cleanse(key.data(), key.size());
    return out;
}

// Empty, null, false or 0: the default count; otherwise a whole number (raises).
std::int64_t stored_count(const Json& iterations) {
    if (is_falsy(iterations)) return DEFAULT_PASSWORD_ITERATIONS;
    return whole_strict(iterations, "password_iterations");
}

// The count a stored hash is checked with: as stored when positive, so hashes made with
// fewer iterations than new ones still verify.
std::int64_t verification_count(const Json& iterations) {
    const std::int64_t count = stored_count(iterations);
    // A negative count cannot drive PBKDF2, so the floor of 100000 stands in for it, while a
    // stored 5000 stays 5000.
    return count >= 1 ? count : MIN_PASSWORD_ITERATIONS;
}

// The key derivation is given the count as an int, so a larger one raises here instead of being
// cut by the cast.
int checked_count(std::int64_t count) {
    if (count > INT_MAX) throw ValueError("Número de iteraciones de contraseña fuera de rango.");
    return static_cast<int>(count);
}

// Whole-number setting: empty/null/false/0 gives `empty_value`, then at least `floor`.
std::int64_t whole_setting(const Json& value, const char* key, std::int64_t empty_value,
                           std::int64_t floor) {
    // The empty value does not pass through the floor. For lockout_minutes null gives 10 and -3
    // gives 1; for min_password_length null gives 8 and 2 gives 4.
    if (is_falsy(value)) return empty_value;
    return std::max(whole_strict(value, key), floor);
}

// A list field whose entries become text; null and other kinds raise.
std::vector<std::string> text_entries(const Json& value, std::string_view field) {
    std::vector<std::string> out;
    for (const auto& entry : required_list(value, field)) out.push_back(to_text(entry));
    return out;
}

bool is_blank(const std::string& text) { return trimmed(text).empty(); }

// Settles repeated keys: a later record replaces the earlier one at the earlier place.
void keep_last_at_first_place(Json& list, const std::string& key, Json record,
                              std::unordered_map<std::string, std::size_t>& where) {
    // The map holds each key's index in the list, which stays right because records are replaced
    // or appended but not removed. Records A, B and A2, where A2 shares A's key, give A2, B.
    const auto it = where.find(key);
    if (it != where.end()) {
        list[it->second] = std::move(record);
        return;
    }
    where.emplace(key, list.size());
    list.push_back(std::move(record));
}

// Passing the defaults through normalize_role gives them the same shape as stored roles, with the
// permissions sorted by key instead of in PERMISSIONS order.
Json normalized_default_roles() {
    Json roles = Json::array();
    for (const auto& role : default_roles()) roles.push_back(normalize_role(role));
    return roles;
}

}  // namespace

const char* permission_label(const std::string& key) {
    for (const auto& permission : PERMISSIONS)
        if (key == permission.key) return permission.label;
    return nullptr;
}

Json default_roles() {
    Json roles = Json::array();
    for (const auto& spec : DEFAULT_ROLES) {
        Json permissions = Json::array();
        // A mark's position in grants picks the permission, so a new PERMISSIONS entry needs a
        // mark at the same position in each role. ROLE_OPERATOR has an x at 0 to 4, 9 and 14: the
        // first five keys, HISTORY_VIEW and CHANGE_OWN_PASSWORD.
        for (std::size_t i = 0; i < PERMISSIONS.size(); ++i)
            if (spec.grants[i] == 'x') permissions.push_back(PERMISSIONS[i].key);
        roles.push_back(Json{{"role_id", spec.role_id},
                             {"name", spec.name},
                             {"description", spec.description},
                             {"permissions", std::move(permissions)},
                             {"enabled", true}});
    }
    return roles;
}

std::string new_user_id() { return new_prefixed_id("USR", 10); }
std::string new_role_id() { return new_prefixed_id("ROLE", 10); }

std::string new_salt() {
    return base64_of(QByteArray::fromStdString(secure_random_bytes(PASSWORD_SALT_BYTES)));
}

Json hash_password(const Json& password, const Json& salt_b64, const Json& iterations) {
    std::string salt_text = to_text(salt_b64);
    if (salt_text.empty()) salt_text = new_salt();
    const auto salt = decode_base64(salt_text);
    if (!salt) throw ValueError("La sal de la contraseña no es texto Base64 válido.");
    // A caller can ask for more work but not for less than the floor: 5000 becomes 100000 and
    // 400000 stays. The count used is returned with the hash, since checking needs the same
    // number.
    const std::int64_t count = std::max(stored_count(iterations), MIN_PASSWORD_ITERATIONS);
    Json out = Json::object();
    out["password_hash"] = derive_key_b64(to_text(password), *salt, checked_count(count));
    out["password_salt"] = salt_text;
    out["password_iterations"] = count;
    return out;
}

bool verify_password(const Json& password, const Json& password_hash, const Json& salt_b64,
                     const Json& iterations) {
    try {
        const std::string stored = to_text(password_hash);
        const std::string salt_text = to_text(salt_b64);
        if (stored.empty() || salt_text.empty()) return false;
        const auto salt = decode_base64(salt_text);
        if (!salt) return false;
        const std::string computed =
            derive_key_b64(to_text(password), *salt, checked_count(verification_count(iterations)));
        // CRYPTO_memcmp reads the full length from both texts, so the sizes must be found equal
        // first. A computed key always has 44 characters, so the size test tells nothing about the
        // password.
        return computed.size() == stored.size() &&
               CRYPTO_memcmp(computed.data(), stored.data(), stored.size()) == 0;
    } catch (...) {
        // A count above INT_MAX or one that does not convert ends here, so a damaged record
        // refuses the login instead of raising into the caller.
        return false;
    }
}

bool password_needs_rehash(const Json& iterations) {
    try {
        // The measure is the floor of 100000 and not the default of 310000: a stored 60000 asks
        // for a new hash, 150000 does not. An empty count is read as the default and asks for
        // none.
        return verification_count(iterations) < MIN_PASSWORD_ITERATIONS;
    } catch (const Error&) {
        return true;
    }
}

Json default_security_settings() {
    return Json{{"enabled", false},
                {"require_login", true},
                {"allow_guest_view", false},
                {"session_timeout_minutes", 15},
                {"lockout_after_failures", 5},
                {"lockout_minutes", 10},
                {"min_password_length", 8},
                {"require_uppercase", false},
                {"require_lowercase", false},
                {"require_digit", false},
                {"require_special", false},
                {"roles", default_roles()},
                {"users", Json::array()},
                {"screen_roles", Json::object()},
                {"default_login_user", ""}};
}

Json normalize_role(const Json& row) {
    const Json rec = record_or_empty(row, "roles");
    // The set drops repeated keys and sorts the rest, so records that grant the same permissions
    // come out with equal lists. Keys are matched in upper case, and those not in PERMISSIONS are
    // dropped without an error.
    std::set<std::string> granted;
    const auto permissions = rec.find("permissions");
    if (permissions != rec.end()) {
        for (const auto& entry : required_list(*permissions, "permissions")) {
            std::string key = upper_text(entry);
            if (permission_label(key)) granted.insert(std::move(key));
        }
    }
    const Json& name = field_of(rec, "name");
    Json out = Json::object();
    out["role_id"] = id_or_new(field_of(rec, "role_id"), "ROLE");
    out["name"] = is_falsy(name) ? std::string("Rol") : to_text(name);
    out["description"] = to_text(field_of(rec, "description"));
    out["permissions"] = Json(std::vector<std::string>(granted.begin(), granted.end()));
    const auto enabled = rec.find("enabled");
    out["enabled"] = enabled == rec.end() ? true : truthy(*enabled);
    return out;
}

Json normalize_user(const Json& row) {
    const Json rec = record_or_empty(row, "users");
    const std::string username = trimmed(to_text(field_of(rec, "username")));
    const Json& display = field_of(rec, "display_name");
    std::vector<std::string> roles;
    const auto stored_roles = rec.find("roles");
    if (stored_roles != rec.end()) {
        // Blank ids are dropped here but unknown ones stay: this function does not see the role
        // list, so normalize_security_settings cuts them later.
        for (auto& role : text_entries(*stored_roles, "roles"))
            if (!is_blank(role)) roles.push_back(std::move(role));
    }
    const std::string hash = to_text(field_of(rec, "password_hash"));
    const std::string salt = to_text(field_of(rec, "password_salt"));
    std::int64_t iterations = stored_count(field_of(rec, "password_iterations"));
    // A stored hash keeps the count it was made with, so that it still verifies.
    const bool keeps_count = !hash.empty() && !salt.empty() && iterations >= 1;
    // Without both hash and salt there is nothing the count must match, so a low one is raised to
    // the floor. With both, a count of 50000 is kept, as changing it would lock the user out.
    if (!keeps_count) iterations = std::max(iterations, MIN_PASSWORD_ITERATIONS);

    Json out = Json::object();
    out["user_id"] = id_or_new(field_of(rec, "user_id"), "USR");
    out["username"] = username;
    out["display_name"] =
        trimmed(is_falsy(display) ? to_text(field_of(rec, "username")) : to_text(display));
    out["roles"] = Json(roles);
    const auto enabled = rec.find("enabled");
    out["enabled"] = enabled == rec.end() ? true : truthy(*enabled);
    out["password_hash"] = hash;
    out["password_salt"] = salt;
    out["password_iterations"] = iterations;
    out["must_change_password"] = truthy(field_of(rec, "must_change_password"));
    out["created_at"] = to_text(field_of(rec, "created_at"));
    out["password_changed_at"] = to_text(field_of(rec, "password_changed_at"));
    return out;
}

Json normalize_security_settings(const Json& settings) {
    if (!settings.is_null() && !settings.is_object()) raise_not_record("security");
    Json out = default_security_settings();
    if (settings.is_object())
        for (const auto& [key, value] : settings.items()) out[key] = value;

    for (const char* key : {"enabled", "require_login", "allow_guest_view"})
        out[key] = truthy(out[key]);
    // A negative timeout or failure limit becomes 0, as an empty one does, while the lockout time
    // stays at 1 or more and the password length at 4 or more.
    out["session_timeout_minutes"] = whole_setting(out["session_timeout_minutes"],
                                                   "session_timeout_minutes", 0, 0);
    out["lockout_after_failures"] =
        whole_setting(out["lockout_after_failures"], "lockout_after_failures", 0, 0);
    out["lockout_minutes"] = whole_setting(out["lockout_minutes"], "lockout_minutes", 10, 1);
    out["min_password_length"] =
        whole_setting(out["min_password_length"], "min_password_length", 8, 4);
    for (const char* key :
         {"require_uppercase", "require_lowercase", "require_digit", "require_special"})
        out[key] = truthy(out[key]);

    // Roles: one per role id, a later record in the earlier one's place.
    Json roles = Json::array();
    // role_at serves twice: it settles repeated ids here and is the set of existing role ids when
    // the user and screen lists are cut, so the roles must be settled before both.
    std::unordered_map<std::string, std::size_t> role_at;
    for (const auto& row : required_list(out["roles"], "roles")) {
        Json role = normalize_role(row);
        const std::string id = role["role_id"].get<std::string>();
        keep_last_at_first_place(roles, id, std::move(role), role_at);
    }
    // An empty list brings the default roles back. Their ids must be entered in role_at by hand,
    // or every user role would be cut below as unknown.
    if (roles.empty()) {
        roles = normalized_default_roles();
        for (std::size_t i = 0; i < roles.size(); ++i)
            role_at.emplace(roles[i]["role_id"].get<std::string>(), i);
    }

    // Users: named ones only, one per user name ignoring case, the later in the earlier place.
    Json users = Json::array();
    std::unordered_map<std::string, std::size_t> user_at;
    for (const auto& row : required_list(out["users"], "users")) {
        Json user = normalize_user(row);
        const std::string name = user["username"].get<std::string>();
        if (name.empty()) continue;
        // The key is the lower-case name, but the record keeps its own spelling: "Op1" followed by
        // "OP1" leaves one user, "OP1", in the first one's place and with the later one's hash and
        // roles.
        keep_last_at_first_place(users, to_lower(name), std::move(user), user_at);
    }
    for (auto& user : users) {
        Json kept = Json::array();
        for (const auto& id : user["roles"])
            if (role_at.count(id.get<std::string>())) kept.push_back(id);
        user["roles"] = std::move(kept);
    }

    // Screen roles: lists cut to existing role ids. A list whose every id is gone keeps its
    // ids, so the screen stays closed instead of opening to every viewer.
    const Json& stored_screens = out["screen_roles"];
    if (!stored_screens.is_object()) raise_not_record("screen_roles");
    Json screens = Json::object();
    for (const auto& [screen, ids] : stored_screens.items()) {
        const std::vector<std::string> entries = text_entries(ids, "screen_roles");
        Json kept = Json::array();
        for (const auto& id : entries)
            if (role_at.count(id)) kept.push_back(id);
        // If only ROLE_A exists, [ROLE_A, ROLE_X] becomes [ROLE_A], [ROLE_X] stays as it is, and
        // an empty list stays empty.
        screens[screen] = kept.empty() ? Json(entries) : std::move(kept);
    }

    out["roles"] = std::move(roles);
    out["users"] = std::move(users);
    out["screen_roles"] = std::move(screens);
    out["default_login_user"] = to_text(out["default_login_user"]);
    return out;
}

std::vector<std::string> validate_password(const Json& password, const Json& settings) {
    // Normalising first allows a partial or null record: null asks for 8 characters and nothing
    // else.
    const Json policy = normalize_security_settings(settings);
    const QString text = qs(to_text(password));
    // The length is counted in code points and not in UTF-16 units, so a character stored as a
    // surrogate pair counts once.
    const QList<uint> code_points = text.toUcs4();
    bool upper = false, lower = false, digit = false, special = false;
    for (const uint c : code_points) {
        const auto cp = static_cast<char32_t>(c);
        upper = upper || QChar::isUpper(cp);
        lower = lower || QChar::isLower(cp);
        const bool is_digit = QChar::isDigit(cp);
        digit = digit || is_digit;
        // Special means neither letter nor digit, so a blank counts too: "Ab1 " has all four
        // kinds.
        special = special || !(QChar::isLetter(cp) || is_digit);
    }
    std::vector<std::string> messages;
    const std::int64_t min_length = policy["min_password_length"].get<std::int64_t>();
    if (static_cast<std::int64_t>(code_points.size()) < min_length)
        messages.push_back("La contraseña debe tener al menos " + to_text(Json(min_length)) +
                           " caracteres.");
    if (policy["require_uppercase"].get<bool>() && !upper)
        messages.emplace_back("Debe incluir al menos una mayúscula.");
    if (policy["require_lowercase"].get<bool>() && !lower)
        messages.emplace_back("Debe incluir al menos una minúscula.");
    if (policy["require_digit"].get<bool>() && !digit)
        messages.emplace_back("Debe incluir al menos un número.");
    if (policy["require_special"].get<bool>() && !special)
        messages.emplace_back("Debe incluir al menos un carácter especial.");
    return messages;
}

Json create_user(const Json& username, const Json& display_name, const Json& roles,
                 const Json& password, const Json& settings, bool must_change_password) {
    (void)settings;
    const std::string name = trimmed(to_text(username));
    const std::string shown = trimmed(to_text(display_name));
    // The null salt makes hash_password draw a fresh one, so two users with the same password get
    // different hashes.
    const Json hashed = hash_password(password, nullptr, DEFAULT_PASSWORD_ITERATIONS);
    const std::string now = utc_now_iso();
    Json row = Json::object();
    row["user_id"] = new_user_id();
    row["username"] = name;
    row["display_name"] = shown.empty() ? name : shown;
    row["roles"] = roles.is_null() ? Json::array() : roles;
    row["enabled"] = true;
    row["password_hash"] = hashed["password_hash"];
    row["password_salt"] = hashed["password_salt"];
    row["password_iterations"] = hashed["password_iterations"];
    row["must_change_password"] = must_change_password;
    row["created_at"] = now;
    row["password_changed_at"] = now;
    // normalize_user gives the new record the shape of a stored one. An empty or repeated user
    // name and unknown role ids are not refused here; they are settled when the whole block is
    // normalised.
    return normalize_user(row);
}

}  // namespace orva
