// Security model: the settings, role and user normalisers (defaults, clamps, wrong kinds,
// repeated ids and names, role filtering, idempotence), the PBKDF2 hash and its check
// (known answer, stored lower counts, constant-time compare never raising) and the
// password policy.
#include "stage5/model/security_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>

#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/json.h"
#include "tests/support/json_helpers.h"

namespace orva {
namespace {

using test::J;

// The prefix goes into the pattern unescaped, so it must hold no regex metacharacters. Ten
// upper-case hex digits have to follow the underscore, which means hand-written ids such as
// "ROLE_ADMIN" do not pass as generated ones.
bool is_id(const Json& value, const std::string& prefix) {
    return value.is_string() &&
           std::regex_match(value.get<std::string>(), std::regex(prefix + "_[0-9A-F]{10}"));
}

// Keeps the row order, so comparing two results also compares the order of the records. Each row
// must be an object that holds the key as text: the rows are const, so a missing key cannot be
// added on access, and get raises on any other kind.
std::vector<std::string> ids_of(const Json& rows, const char* key) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row[key].get<std::string>());
    return out;
}

TEST(SecuritySettings, NullGivesTheDefaults) {
    const Json s = normalize_security_settings(nullptr);
    // Compared as a list, so the test fails on a missing key, an additional one or a changed
    // order. Settings added to the model have to be added here at the same position.
    const std::vector<std::string> keys{
        "enabled", "require_login", "allow_guest_view", "session_timeout_minutes",
        "lockout_after_failures", "lockout_minutes", "min_password_length",
        "require_uppercase", "require_lowercase", "require_digit", "require_special",
        "roles", "users", "screen_roles", "default_login_user"};
    std::vector<std::string> got;
    for (const auto& [key, value] : s.items()) got.push_back(key);
    EXPECT_EQ(got, keys);
    EXPECT_EQ(s["enabled"], false);
    EXPECT_EQ(s["require_login"], true);
    EXPECT_EQ(s["allow_guest_view"], false);
    EXPECT_EQ(s["session_timeout_minutes"], 15);
    EXPECT_EQ(s["lockout_after_failures"], 5);
    EXPECT_EQ(s["lockout_minutes"], 10);
    EXPECT_EQ(s["min_password_length"], 8);
    for (const char* flag : {"require_uppercase", "require_lowercase", "require_digit",
                             "require_special"})
        EXPECT_EQ(s[flag], false) << flag;
    EXPECT_EQ(ids_of(s["roles"], "role_id"),
              (std::vector<std::string>{"ROLE_ADMIN", "ROLE_ENGINEER", "ROLE_SUPERVISOR",
                                        "ROLE_OPERATOR", "ROLE_VIEWER"}));
    EXPECT_EQ(s["users"], Json::array());
    EXPECT_EQ(s["screen_roles"], Json::object());
    EXPECT_EQ(s["default_login_user"], "");
}

TEST(SecuritySettings, DefaultRolesGrantTheTable) {
    // Calls default_roles directly, so the permissions are seen in the order of the table.
    // normalize_role sorts them by name, so the index checks below would not hold for its result.
    const Json roles = default_roles();
    ASSERT_EQ(roles.size(), 5u);
    EXPECT_EQ(roles[0]["permissions"].size(), 16u);
    EXPECT_EQ(roles[0]["permissions"][0], "SCREEN_VIEW");  // PERMISSIONS order
    EXPECT_EQ(roles[1]["name"], "Ingeniería");
    // Fifteen of the administrator's sixteen permissions; the loop after it pins MANAGE_USERS as
    // the one left out.
    EXPECT_EQ(roles[1]["permissions"].size(), 15u);
    for (const auto& p : roles[1]["permissions"]) EXPECT_NE(p, "MANAGE_USERS");
    EXPECT_EQ(roles[3]["permissions"],
              J(R"(["SCREEN_VIEW","TAG_WRITE","ALARM_ACK","RECIPE_VIEW","RECIPE_APPLY",
                    "HISTORY_VIEW","CHANGE_OWN_PASSWORD"])"));
    EXPECT_EQ(roles[4]["permissions"],
              J(R"(["SCREEN_VIEW","RECIPE_VIEW","HISTORY_VIEW","CHANGE_OWN_PASSWORD"])"));
    EXPECT_EQ(roles[2]["permissions"].size(), 12u);
    EXPECT_STREQ(ALL_PERMISSIONS[15], "AUDIT_VIEW");
    // STREQ compares the text, while the next line compares the pointer itself: an unknown code
    // gives null, which callers must check before using the label. The lookup is case-sensitive,
    // unlike role permissions, where "tag_write" is accepted.
    EXPECT_STREQ(permission_label("DIAGNOSTICS"), "Abrir diagnósticos");
    EXPECT_EQ(permission_label("diagnostics"), nullptr);
}

TEST(SecuritySettings, NumbersAndFlagsAreCoercedAndClamped) {
    struct Case {
        const char* key;
        const char* stored;  // JSON text
        const char* expected;
    };
    // Zero is a valid session timeout and failure count, so null and empty text end as 0 there and
    // negatives are clamped to 0. For lockout_minutes zero means unset and gives 10, false
    // included, while -3 is not zero and is clamped up to 1. In the same way a minimum length of 2
    // is raised to 4, but null gives 8. A number given as default_login_user becomes text.
    const Case cases[] = {
        {"session_timeout_minutes", "-5", "0"},
        {"session_timeout_minutes", "null", "0"},
        {"session_timeout_minutes", "\" 20 \"", "20"},
        {"session_timeout_minutes", "7.9", "7"},
        {"session_timeout_minutes", "true", "1"},
        {"lockout_after_failures", "0", "0"},
        {"lockout_after_failures", "\"\"", "0"},
        {"lockout_minutes", "0", "10"},
        {"lockout_minutes", "-3", "1"},
        {"lockout_minutes", "false", "10"},
        {"min_password_length", "2", "4"},
        {"min_password_length", "null", "8"},
        {"min_password_length", "\"12\"", "12"},
        {"enabled", "\"false\"", "true"},
        {"enabled", "0", "false"},
        {"require_login", "[]", "false"},
        {"allow_guest_view", "{\"a\":1}", "true"},
        {"require_digit", "1.5", "true"},
        {"default_login_user", "42", "\"42\""},
        {"default_login_user", "\"José\"", "\"José\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored);
        Json stored = Json::object();
        stored[c.key] = J(c.stored);
        EXPECT_EQ(normalize_security_settings(stored)[c.key], J(c.expected));
    }
}

TEST(SecuritySettings, BadValuesRaise) {
    struct Case {
        const char* settings;
        bool type_error;  // else ValueError
        const char* field;
    };
    // Number fields raise ValueError for anything they cannot read, even a list such as [1]; wrong
    // containers and wrong row kinds raise TypeError. The number 7.9 is cut to 7 elsewhere, but
    // the text "1.5" is refused. Null counts as a wrong kind for roles, users, permissions and
    // screen lists when the key is present; leaving the key out gives the default. A wrong kind at
    // the top level is reported under the name "security".
    const Case cases[] = {
        {R"({"session_timeout_minutes": "abc"})", false, "session_timeout_minutes"},
        {R"({"lockout_after_failures": "1.5"})", false, "lockout_after_failures"},
        {R"({"lockout_minutes": [1]})", false, "lockout_minutes"},
        {R"({"min_password_length": "ocho"})", false, "min_password_length"},
        {R"({"users": [{"username": "a", "password_iterations": "x"}]})", false,
         "password_iterations"},
        {R"([1, 2])", true, "security"},
        {R"({"roles": null})", true, "roles"},
        {R"({"roles": "ROLE_ADMIN"})", true, "roles"},
        {R"({"users": null})", true, "users"},
        {R"({"users": {"a": 1}})", true, "users"},
        {R"({"roles": [{"role_id": "R", "permissions": null}]})", true, "permissions"},
        {R"({"roles": [5]})", true, "roles"},
        {R"({"users": [{"username": "a", "roles": null}]})", true, "roles"},
        {R"({"users": ["ana"]})", true, "users"},
        {R"({"screen_roles": null})", true, "screen_roles"},
        {R"({"screen_roles": []})", true, "screen_roles"},
        {R"({"screen_roles": {"Main": null}})", true, "screen_roles"},
        {R"({"screen_roles": {"Main": 3}})", true, "screen_roles"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        // EXPECT_THROW cannot look at the message, hence the explicit try. Both classes are caught
        // and the flag decides which one was due; any other exception escapes and fails the test.
        try {
            normalize_security_settings(J(c.settings));
            // Without this line, a call that returns normally would skip both handlers and the
            // case would pass.
            ADD_FAILURE() << "no error";
        } catch (const TypeError& e) {
            EXPECT_TRUE(c.type_error) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
        } catch (const ValueError& e) {
            EXPECT_FALSE(c.type_error) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
        }
    }
}

TEST(SecurityRoles, RoleRecordIsNormalised) {
    // Four permission entries become two: the lower-case one is raised to upper case and merges
    // with its twin, and "foo" is unknown and dropped.
    const Json role = normalize_role(J(R"({"permissions": ["tag_write", "TAG_WRITE", "foo",
        "ALARM_ACK"], "name": "", "description": null, "extra": 1})"));
    std::vector<std::string> keys;
    for (const auto& [key, value] : role.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"role_id", "name", "description", "permissions",
                                              "enabled"}));
    EXPECT_TRUE(is_id(role["role_id"], "ROLE")) << role["role_id"];
    EXPECT_EQ(role["name"], "Rol");
    EXPECT_EQ(role["description"], "");
    // Sorted by name, not by the permission table: the default roles list TAG_WRITE before
    // ALARM_ACK, and here the order is reversed.
    EXPECT_EQ(role["permissions"], J(R"(["ALARM_ACK", "TAG_WRITE"])"));
    EXPECT_EQ(role["enabled"], true);

    // Ids are compared as they stand, so trimming or changing their case would break the links
    // from users and screens. The empty text for "enabled" is falsy and switches the role off,
    // while a missing key leaves it on.
    const Json kept = normalize_role(J(R"({"role_id": " rol_Mantención ", "name": "Mantención",
        "enabled": "", "permissions": []})"));
    EXPECT_EQ(kept["role_id"], " rol_Mantención ");  // case and blanks kept
    EXPECT_EQ(kept["name"], "Mantención");
    EXPECT_EQ(kept["enabled"], false);
    EXPECT_EQ(normalize_role(nullptr)["name"], "Rol");
}

TEST(SecurityRoles, RepeatedIdReplacesInPlaceAndEmptyListGivesDefaults) {
    // The later record wins but takes the place of the earlier one, giving A (second), B. Recipes
    // differ here: there the first holder of an id keeps it and the repeat gets a new one.
    const Json s = normalize_security_settings(J(R"({"roles": [
        {"role_id": "A", "name": "first"}, {"role_id": "B"}, {"role_id": "A", "name": "second"}]})"));
    ASSERT_EQ(s["roles"].size(), 2u);
    EXPECT_EQ(s["roles"][0]["role_id"], "A");
    EXPECT_EQ(s["roles"][0]["name"], "second");
    EXPECT_EQ(s["roles"][1]["role_id"], "B");

    // An empty list is treated like a missing one, so the settings never end up without roles.
    // Null in its place raises instead.
    const Json empty = normalize_security_settings(J(R"({"roles": []})"));
    EXPECT_EQ(ids_of(empty["roles"], "role_id"), ids_of(default_roles(), "role_id"));
    EXPECT_EQ(empty["roles"], normalize_security_settings(nullptr)["roles"]);
}

TEST(SecurityUsers, UserRecordIsNormalised) {
    // The username is trimmed before it is used as the fallback for the empty display name, so
    // both read "ana". Blank role entries are dropped, but " ROLE_B" keeps its leading blank
    // because role ids are not trimmed.
    const Json user = normalize_user(J(R"({"username": "  ana  ", "display_name": "",
        "roles": ["ROLE_A", "", "  ", " ROLE_B"], "password_iterations": 5000, "x": 1})"));
    std::vector<std::string> keys;
    for (const auto& [key, value] : user.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "user_id", "username", "display_name", "roles", "enabled",
                        "password_hash", "password_salt", "password_iterations",
                        "must_change_password", "created_at", "password_changed_at"}));
    EXPECT_TRUE(is_id(user["user_id"], "USR"));
    EXPECT_EQ(user["username"], "ana");
    EXPECT_EQ(user["display_name"], "ana");
    EXPECT_EQ(user["roles"], J(R"(["ROLE_A", " ROLE_B"])"));
    EXPECT_EQ(user["enabled"], true);
    EXPECT_EQ(user["password_iterations"], 100000);  // no stored hash: the floor applies
    EXPECT_EQ(user["must_change_password"], false);
    EXPECT_EQ(user["created_at"], "");

    struct Case {
        const char* iterations;
        const char* hash;
        std::int64_t expected;
    };
    // Null, 0 and empty text count as unset and give 310000. Other counts are raised to the floor
    // of 100000 as long as no hash is stored. With a hash, 5000 has to stay: the derived key
    // depends on the count, so a raised one would lock the user out. A negative count cannot
    // belong to a hash and goes to the floor even then.
    const Case cases[] = {
        {"null", "", 310000}, {"0", "", 310000}, {"\"\"", "", 310000},
        {"\"150000\"", "", 150000}, {"-7", "", 100000}, {"5000", "", 100000},
        {"5000", "h", 5000},  // stored hash: the count it was made with stays
        {"-7", "h", 100000}, {"123456.9", "h", 123456},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.iterations) + " hash=" + c.hash);
        // The salt is the same in each row, so only the hash and the count can explain a
        // difference in the result.
        Json row = J(R"({"username": "u", "password_salt": "AAAA"})");
        row["password_hash"] = c.hash;
        row["password_iterations"] = J(c.iterations);
        EXPECT_EQ(normalize_user(row)["password_iterations"], c.expected);
    }
}

TEST(SecurityUsers, NamesAreUniqueIgnoringCaseAndRolesMustExist) {
    // "ANA" replaces "Ana" at index 0 and "ñANDÚ" replaces "Ñandú", so case folding has to cover
    // letters beyond ASCII. The blank username is dropped, which leaves two users out of five
    // rows.
    const Json s = normalize_security_settings(J(R"({
        "roles": [{"role_id": "ROLE_OP"}, {"role_id": "ROLE_SUP"}],
        "users": [
          {"username": "Ana", "display_name": "first", "roles": ["ROLE_OP"]},
          {"username": "   "},
          {"username": "Ñandú", "roles": ["ROLE_GONE", "ROLE_SUP", "ROLE_OP", "ROLE_SUP"]},
          {"username": "ANA", "display_name": "second", "roles": ["ROLE_SUP"]},
          {"username": "ñANDÚ", "display_name": "ñ"}
        ],
        "screen_roles": {"Main": ["ROLE_GONE", "ROLE_OP", "ROLE_OP"], "Config": [],
                         "Patio": ["ROLE_GONE", 7]}})"));
    const Json& users = s["users"];
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0]["username"], "ANA");
    EXPECT_EQ(users[0]["display_name"], "second");
    EXPECT_EQ(users[0]["roles"], J(R"(["ROLE_SUP"])"));
    EXPECT_EQ(users[1]["username"], "ñANDÚ");
    // The replacing record has no roles of its own, and those of the replaced one are not carried
    // over: a repeat replaces the whole record.
    EXPECT_EQ(users[1]["roles"], Json::array());

    // In the first document the long role list disappears with its replaced user, so the filter is
    // checked here on a user that stays. The unknown role goes, while the order and the repeated
    // ROLE_SUP are kept.
    const Json mixed = normalize_security_settings(J(R"({"roles": [{"role_id": "ROLE_OP"},
        {"role_id": "ROLE_SUP"}], "users": [{"username": "x",
        "roles": ["ROLE_GONE", "ROLE_SUP", "ROLE_OP", "ROLE_SUP"]}]})"));
    EXPECT_EQ(mixed["users"][0]["roles"], J(R"(["ROLE_SUP", "ROLE_OP", "ROLE_SUP"])"));

    // Unknown roles are removed as long as a known one is left, and repeats stay. A list that was
    // empty from the start remains empty.
    EXPECT_EQ(s["screen_roles"]["Main"], J(R"(["ROLE_OP", "ROLE_OP"])"));
    EXPECT_EQ(s["screen_roles"]["Config"], Json::array());
    // Every role of the list is gone: the screen stays closed rather than open to all.
    EXPECT_EQ(s["screen_roles"]["Patio"], J(R"(["ROLE_GONE", "7"])"));
}

TEST(SecuritySettings, FurtherKeysFollowAndNormalisingTwiceChangesNothing) {
    // Picks inputs that a second pass could easily change: a role without an id, a count of 1 next
    // to a stored hash, a negative lockout, a repeated role, a blank user and a screen whose only
    // role does not exist. "Second" is reduced to ["R"], while "Main" keeps ["X"].
    const Json once = normalize_security_settings(J(R"({
        "later_key": {"a": 1}, "enabled": 1, "lockout_minutes": "-2",
        "roles": [{"name": "Sin id", "permissions": ["audit_view", "screen_view"]},
                  {"role_id": "R", "name": "Ärger"}, {"role_id": "R", "name": "Über"}],
        "users": [{"username": "Zoë", "roles": ["R", "X"], "password_iterations": 1,
                   "password_hash": "h", "password_salt": "s"}, {"username": ""}],
        "screen_roles": {"Main": ["X"], "Second": ["R", "X"]}})"));
    // The loop leaves the final key in last. "later_key" is first in the input, so this shows that
    // it was moved behind the known settings.
    std::string last;
    for (const auto& [key, value] : once.items()) last = key;
    EXPECT_EQ(last, "later_key");
    EXPECT_EQ(once["roles"][0]["permissions"], J(R"(["AUDIT_VIEW", "SCREEN_VIEW"])"));
    EXPECT_EQ(normalize_security_settings(once), once);
    // The single-record normalisers must also leave finished records alone, since they can be
    // called without the settings around them.
    EXPECT_EQ(normalize_role(once["roles"][0]), once["roles"][0]);
    EXPECT_EQ(normalize_user(once["users"][0]), once["users"][0]);
}

// A known answer computed with: openssl kdf -keylen 32 -kdfopt digest:SHA256
//   -kdfopt pass:Contraseña1 -kdfopt hexsalt:000102...17 -kdfopt iter:100000 PBKDF2
constexpr const char* kSalt = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX";
// Base64 of the 32-byte key, hence 44 characters. It holds only for this exact password, salt and
// count, so a change to any of them needs a newly computed value.
constexpr const char* kHash = "qFjS6nd5x0cjX4vQLh8btB49JxrMbJTf6jP8NAeQmMk=";

TEST(SecurityPasswords, HashMatchesPbkdf2AndIsRepeatable) {
    const Json h = hash_password("Contraseña1", kSalt, 100000);
    EXPECT_EQ(h, (Json{{"password_hash", kHash}, {"password_salt", kSalt},
                       {"password_iterations", 100000}}));
    // A count given as text has to yield the whole record again, with the count stored as a
    // number.
    EXPECT_EQ(hash_password("Contraseña1", kSalt, "100000"), h);
    // Counts below the floor are raised for new hashes.
    EXPECT_EQ(hash_password("Contraseña1", kSalt, 5)["password_iterations"], 100000);
    // Comparing the hash as well shows that the raised count was really used for the derivation
    // and not just written into the record.
    EXPECT_EQ(hash_password("Contraseña1", kSalt, 5)["password_hash"], kHash);

    // Null and empty text both ask for a new random salt, so equal passwords give different
    // hashes.
    const Json a = hash_password("same", nullptr, 100000);
    const Json b = hash_password("same", "", 100000);
    EXPECT_NE(a["password_salt"], b["password_salt"]);
    EXPECT_NE(a["password_hash"], b["password_hash"]);
    // 24 salt bytes make 32 base64 characters without padding, and the 32-byte key makes 44 with
    // it. The lengths are fixed by the sizes, so they can be checked although the content is
    // random.
    EXPECT_EQ(a["password_salt"].get<std::string>().size(), 32u);
    EXPECT_EQ(a["password_hash"].get<std::string>().size(), 44u);
    EXPECT_EQ(new_salt().size(), 32u);
}

TEST(SecurityPasswords, BadSaltOrCountRaisesWithoutShowingSecrets) {
    // Three ways to be invalid: characters outside the base64 alphabet, a blank inside the text,
    // and a length that is not a multiple of four.
    for (const char* salt : {"no es base64!", "AAEC AwQF", "AAE"}) {
        SCOPED_TRACE(salt);
        try {
            hash_password("Secreto99", salt, 100000);
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            // Error texts may end up in logs or on screen, so neither the salt nor the password
            // may appear in them.
            const std::string message = e.what();
            EXPECT_EQ(message.find(salt), std::string::npos) << message;
            EXPECT_EQ(message.find("Secreto99"), std::string::npos) << message;
        }
    }
    EXPECT_THROW(hash_password("p", kSalt, "mucho"), ValueError);
}

TEST(SecurityPasswords, VerifyUsesTheStoredSaltAndCount) {
    // Hashed here and checked at the end of the test, so verification is also tried on a hash from
    // hash_password and not just on the constant.
    const Json lower = hash_password("clave", kSalt, 100000);
    struct Case {
        const char* name;
        // Json instead of plain text, so that a null password and a count given as text can be
        // passed as they might come from a stored record.
        Json password, hash, salt, iterations;
        bool expected;
    };
    // Each false row changes one input of the "right" row. A count of 100001 fails because a
    // single further iteration yields another key. Input that makes hash_password raise, such as a
    // salt that is not base64 or a count of "x", must give false here, so a damaged record refuses
    // the login instead of breaking it. An empty salt is also refused and not replaced by a new
    // one.
    const Case cases[] = {
        {"right", "Contraseña1", kHash, kSalt, 100000, true},
        {"count as text", "Contraseña1", kHash, kSalt, "100000", true},
        {"one character changed", "Contraseña2", kHash, kSalt, 100000, false},
        {"other count", "Contraseña1", kHash, kSalt, 100001, false},
        {"empty salt", "Contraseña1", kHash, "", 100000, false},
        {"empty hash", "Contraseña1", "", kSalt, 100000, false},
        {"salt not base64", "Contraseña1", kHash, "%%%", 100000, false},
        {"count not a number", "Contraseña1", kHash, kSalt, "x", false},
        {"hash of other length", "Contraseña1", "qFjS", kSalt, 100000, false},
        {"null password", nullptr, kHash, kSalt, 100000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verify_password(c.password, c.hash, c.salt, c.iterations), c.expected);
    }
    EXPECT_TRUE(verify_password("clave", lower["password_hash"], kSalt, 100000));
}

TEST(SecurityPasswords, StoredLowerCountStillVerifiesAndAsksForRehash) {
    // A hash made elsewhere with 1000 iterations (openssl kdf ... iter:1000).
    const char* legacy_hash = "hbtweFuGA2F+r/Qn61VIBGj5HF8sc7HP4MzZ3P8jsnk=";
    // Goes through normalize_user first, because that is where the count could be lost: raised to
    // 100000, it would no longer match the stored hash.
    Json user = normalize_user(Json{{"username", "old"}, {"password_hash", legacy_hash},
                                    {"password_salt", kSalt}, {"password_iterations", 1000}});
    EXPECT_EQ(user["password_iterations"], 1000);
    EXPECT_TRUE(verify_password("Contraseña1", user["password_hash"], user["password_salt"],
                                user["password_iterations"]));
    EXPECT_FALSE(verify_password("Contraseña", user["password_hash"], user["password_salt"],
                                 user["password_iterations"]));
    // The limit is the floor of 100000, not the higher default: 1000 asks for a new hash and
    // exactly 100000 does not. Null gives false, in line with the normaliser, which reads a null
    // count as 310000.
    EXPECT_TRUE(password_needs_rehash(user["password_iterations"]));
    EXPECT_FALSE(password_needs_rehash(100000));
    EXPECT_FALSE(password_needs_rehash(nullptr));
}

TEST(SecurityPasswords, PolicyMessagesInOrder) {
    const Json all_on = J(R"({"min_password_length": 8, "require_uppercase": true,
        "require_lowercase": true, "require_digit": true, "require_special": true})");
    const std::string len8 = "La contraseña debe tener al menos 8 caracteres.";
    const std::string upper = "Debe incluir al menos una mayúscula.";
    const std::string lower = "Debe incluir al menos una minúscula.";
    const std::string digit = "Debe incluir al menos un número.";
    const std::string special = "Debe incluir al menos un carácter especial.";
    struct Case {
        Json password;
        Json settings;
        std::vector<std::string> expected;
    };
    // Messages come in a fixed order: length, upper case, lower case, digit, special. "abcdef" has
    // six characters and a lower-case letter, so only the lower-case message is absent. "Ωμέγα 12"
    // is exactly eight code points and passes each rule. A null password counts as empty text and
    // fails on length. "abcd" meets the raised minimum of 4, and eleven letters miss the "12"
    // given as text.
    const Case cases[] = {
        {"abcdef", all_on, {len8, upper, digit, special}},
        {"Abcdef1!", all_on, {}},
        {"Ωμέγα 12", all_on, {}},             // Greek letters with case; a blank is special
        {"ÉCOLE١٢٣!", all_on, {lower}},       // Arabic-Indic digits are digits
        {"ñandú😀😀1", all_on, {upper}},       // eight code points, emoji special
        {"abcdefg", nullptr, {len8}},          // policy flags off by default
        {nullptr, nullptr, {len8}},
        {"abcd", J(R"({"min_password_length": 2})"), {}},  // minimum raised to 4
        {"abcdefghijk", J(R"({"min_password_length": "12"})"),
         {"La contraseña debe tener al menos 12 caracteres."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_text(c.password));
        EXPECT_EQ(validate_password(c.password, c.settings), c.expected);
    }
    // A broken setting raises instead of turning into a policy message, since it is not something
    // the user could mend by choosing another password.
    EXPECT_THROW(validate_password("x", J(R"({"min_password_length": "x"})")), ValueError);
}

// Starts at a known instant so that timestamps can be compared exactly. It has no arguments, which
// lets make_shared build it directly.
class FixedClock : public ManualClock {
public:
    // 1700000000 seconds after the Unix epoch is 2023-11-14T22:13:20 UTC, the text expected for
    // created_at below.
    FixedClock() : ManualClock(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))) {}
};

TEST(SecurityUsers, CreateUserHashesWithTheDefaultCount) {
    // Has to be in place before create_user runs, because the timestamps are taken during that
    // call.
    ScopedClock scoped(std::make_shared<FixedClock>());
    // The display name is only blanks, so it falls back to the trimmed username, just as an empty
    // one does in normalize_user.
    const Json user = create_user("  Operador Uno ", "  ", J(R"(["ROLE_OPERATOR"])"),
                                  "Turno#2024", nullptr, true);
    EXPECT_TRUE(is_id(user["user_id"], "USR"));
    EXPECT_EQ(user["username"], "Operador Uno");
    EXPECT_EQ(user["display_name"], "Operador Uno");
    EXPECT_EQ(user["roles"], J(R"(["ROLE_OPERATOR"])"));
    EXPECT_EQ(user["enabled"], true);
    EXPECT_EQ(user["password_iterations"], DEFAULT_PASSWORD_ITERATIONS);
    EXPECT_EQ(user["must_change_password"], true);
    EXPECT_EQ(user["created_at"], "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(user["password_changed_at"], user["created_at"]);
    // The full path of a new account: salt, hash and count are read back from the record, and the
    // plain password must match them.
    EXPECT_TRUE(verify_password("Turno#2024", user["password_hash"], user["password_salt"],
                                user["password_iterations"]));
    EXPECT_FALSE(password_needs_rehash(user["password_iterations"]));
    // A new record is already in normal form, so storing and loading it changes neither its id nor
    // its hash or count.
    EXPECT_EQ(normalize_user(user), user);
}

}  // namespace
}  // namespace orva
