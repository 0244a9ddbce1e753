// Passes 12 and 13 on their normalised blocks: who counts as administrator, silence with
// security off, the project's own load (HmiProject) reaching SEC000/SEC001, and settings a
// normaliser refuses making the compile raise. Each code's text and location: the case table.
#include <gtest/gtest.h>

#include "compiler/project_compiler.h"
#include "core/base/atomic_file.h"
#include "core/base/errors.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "tests/support/data_root.h"
#include "tests/support/json_helpers.h"

namespace orva {
namespace {

using test::J;

// Keeps order and repeats, since the tests both compare whole sequences and count single codes.
std::vector<std::string> codes(const Json& payload) {
    std::vector<std::string> out;
    for (const Diagnostic& d : ProjectCompiler(payload).compile().diagnostics)
        if (d.code != "R704") out.push_back(d.code);
    return out;
}

// Wraps a security block in a project with the audit trail on, because a secured project without
// it is given SEC000.
Json secured(const Json& security) {
    Json payload = J(R"({"format": "ORVA-RUZI", "project": {"name": "P"}, "audit_trail": {"enabled": true},
                         "screens": {"S": {"width": 1, "height": 1, "screen_id": "S1"}}})");
    payload["security"] = security;
    // These two assignments come after the block is copied in, so they override what the caller
    // wrote. A test that wants security off or a login required must set that on the returned
    // payload.
    payload["security"]["enabled"] = true;
    payload["security"]["require_login"] = false;
    return payload;
}

// SEC008 reports that no administrator exists. A user counts when the user is enabled and at least
// one of the user's roles is enabled and grants MANAGE_USERS.
TEST(CompilerChecksSecurity, AnAdministratorIsAnEnabledUserWithManageUsersThroughEnabledRoles) {
    // OP carries "manage_users " in lower case with a trailing space. The third case gives its
    // user OFF and OP and still expects no administrator, so this spelling does not count as the
    // permission.
    const Json roles = J(R"([{"role_id": "ADM", "name": "Adm", "permissions": ["MANAGE_USERS"]},
                             {"role_id": "OFF", "name": "Off", "permissions": ["MANAGE_USERS"], "enabled": false},
                             {"role_id": "OP", "name": "Op", "permissions": ["TAG_WRITE", "manage_users "]}])");
    const struct { const char* name; const char* users; bool admin; } cases[] = {
        {"through an enabled role", R"([{"username": "a", "roles": ["OP", "ADM"]}])", true},
        {"user disabled", R"([{"username": "a", "roles": ["ADM"], "enabled": false}])", false},
        {"only through a disabled role", R"([{"username": "a", "roles": ["OFF", "OP"]}])", false},
        {"second user is the admin", R"([{"username": "a", "roles": ["OP"]}, {"username": "b", "roles": ["ADM"]}])", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json security = Json::object();
        security["roles"] = roles;
        security["users"] = J(c.users);
        const auto found = codes(secured(security));
        // Other codes are ignored here. A project without an administrator gets SEC008 once, not
        // once for each user.
        EXPECT_EQ(std::count(found.begin(), found.end(), "SEC008"), c.admin ? 0 : 1);
    }
}

// The payload is full of faults: unknown roles, a repeated user_id, an unknown screen, and an
// object with an invalid permission and role. With security off none of them is reported.
TEST(CompilerChecksSecurity, SecurityOffSaysNothing) {
    Json payload = secured(J(R"({"users": [{"username": "a", "roles": ["NADA"]}, {"username": "b", "user_id": "X"},
                                           {"username": "c", "user_id": "X"}],
                                 "screen_roles": {"Nada": ["ROLE_ADMIN"]}})"));
    // Set after secured, which forces the opposite values. A required login also stays silent
    // while enabled is false.
    payload["security"]["enabled"] = false;
    payload["security"]["require_login"] = true;
    payload.erase("audit_trail");
    payload["screens"]["S"]["objects"] = J(R"([{"object_id": "O", "screen_id": "S1", "width": 1, "height": 1, "bindings": {"security": {"view_permission": "x",
                                              "view_roles": ["nadie"]}}}])");
    EXPECT_EQ(codes(payload), std::vector<std::string>{});
    // The flag is the sole change between the two compiles, so the codes below prove that the
    // silence above came from the switch and not from a harmless payload.
    payload["security"]["enabled"] = true;
    // The SEC005 and SEC007 pairs belong to the three users in turn. SEC004 stands before the
    // third pair because user c repeats the user_id X of user b.
    EXPECT_EQ(codes(payload), (std::vector<std::string>{"SEC000", "SEC005", "SEC007", "SEC005", "SEC007", "SEC004",
                                                        "SEC005", "SEC007", "SEC008", "SEC012", "SEC014", "SEC015"}));
}

// As the studio compiles: the document saved, loaded and compiled from to_dict.
TEST(CompilerChecksSecurity, ThroughTheProjectLoginWithoutUsersAndTheAuditTrailOff) {
    test::ScopedDataRoot root;
    // The document names no audit trail and leaves the screen without size or id. After the load
    // the compile has nothing to say about the screen, so the three entries below are all there
    // is.
    Json document = J(R"({"format": "ORVA-RUZI", "version": 21, "project": {"name": "P"},
                          "screens": {"S": {"objects": []}},
                          "security": {"enabled": true, "require_login": true, "users": []}})");
    const std::string path = root.file("p.ruzi");
    atomic_write_file(path, pretty_json(document));
    // Declared before the project, which holds a pointer to it: locals are destroyed in reverse
    // order, so the store outlives the project.
    TagStore tags;
    HmiProject project(&tags);
    project.load(path);
    const CompileResult result = ProjectCompiler::from_project(project).compile();
    ASSERT_EQ(result.diagnostics.size(), 3u);
    EXPECT_EQ(result.diagnostics[0].code, "SEC000");
    EXPECT_EQ(result.diagnostics[1].code, "SEC001");
    EXPECT_EQ(result.diagnostics[1].message, "La seguridad exige login pero no hay usuarios configurados.");
    EXPECT_EQ(result.diagnostics[2].code, "R704");
    // A compile succeeds when it has no errors, so at least one of the two security findings has
    // severity ERROR.
    EXPECT_FALSE(result.success());
}

// The third case has security off and raises all the same: the block is normalised before the
// enabled flag is looked at, so a bad timeout cannot hide behind a disabled block.
TEST(CompilerChecksSecurity, SettingsANormaliserRefusesMakeTheCompileRaise) {
    const Json base = J(R"({"format": "ORVA-RUZI", "screens": {"S": {}}})");
    const struct { const char* key; const char* block; } cases[] = {
        {"security", R"([{"enabled": true}])"},
        {"security", R"({"enabled": true, "users": {}})"},
        {"security", R"({"enabled": false, "session_timeout_minutes": "largo"})"},
        {"recipes", R"({"settings": {"verify_timeout_ms": "rápido"}})"},
        {"recipes", R"({"items": {}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        // A fresh copy for each case, so that the block of an earlier case cannot be what raises.
        Json payload = base;
        payload[c.key] = J(c.block);
        EXPECT_THROW(ProjectCompiler(payload).compile(), Error);
    }
}

// The flag may be stored as a boolean, a number, text or null. The number 0 and the words "false",
// "no" and "0" make the tag read-only; null counts as writable, like a missing key.
TEST(CompilerChecksSecurity, RecipeWritabilityReadsTheStoredWord) {
    const struct { Json writable; bool read_only; } cases[] = {
        {false, true}, {"false", true}, {"no", true}, {0, true}, {"0", true},
        {true, false}, {"true", false}, {"sí", false}, {1, false}, {nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writable.dump());
        // The recipe has tag T as its one item, so T's writable value alone decides whether RCP005
        // appears.
        Json payload = J(R"({"format": "ORVA-RUZI", "screens": {"S": {"width": 1, "height": 1, "screen_id": "S1"}},
                             "project": {"name": "P"}, "tags": {"T": {}},
                             "recipes": {"items": [{"name": "R", "items": [{"tag": "T"}]}]}})");
        payload["tags"]["T"]["writable"] = c.writable;
        const auto found = codes(payload);
        // The whole list is compared: a writable tag must give no diagnostic at all, not merely
        // lack RCP005.
        EXPECT_EQ(found, c.read_only ? std::vector<std::string>{"RCP005"} : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace orva
