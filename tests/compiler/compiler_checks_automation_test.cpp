// Passes 14 to 17: the order of the nine automation steps and of the later passes, the
// cycle walks (each closing edge once, path from the start, located at the reached node,
// chains of any length), function-key roles from the normalised security block, and
// settings a normaliser refuses making the compile raise. Texts and locations: the case table.
#include <gtest/gtest.h>

#include "compiler/project_compiler.h"
#include "core/base/errors.h"
#include "tests/support/json_helpers.h"

namespace orva {
namespace {

using test::J;

// Gives the diagnostics in the order the passes reported them, without the closing entry. That
// entry is dropped by position and not by code, so the tests here rely on R704 being last: if a
// pass reported after it, the new entry would vanish and R704 would turn up in the expected lists.
std::vector<Diagnostic> found(const Json& payload) {
    std::vector<Diagnostic> out = ProjectCompiler(payload).compile().diagnostics;
    out.pop_back();  // R704
    return out;
}

// Built on found, so the closing R704 is already gone. Order and repeats are kept, which lets a
// test compare the whole sequence instead of a set.
std::vector<std::string> codes(const Json& payload) {
    std::vector<std::string> out;
    for (const Diagnostic& d : found(payload)) out.push_back(d.code);
    return out;
}

// The surrounding project is complete enough to give no diagnostics of its own: its one screen has
// a size and an id, and tag T exists. Whatever a test sees therefore comes from the stage6 block
// it passes in.
Json with_stage6(const Json& stage6) {
    Json payload = J(R"({"format": "ORVA-RUZI", "project": {"name": "P"}, "tags": {"T": {}},
                         "screens": {"S": {"width": 1, "height": 1, "screen_id": "S1"}}})");
    payload["stage6"] = stage6;
    return payload;
}

// The walk takes its edges from the expression: calc("A", "tag(\"B\")") makes A depend on B.
Json calc(const std::string& name, const std::string& expression) {
    return Json{{"name", name}, {"expression", expression}};
}
// One macro with one action, so each row adds a single edge from id to target. The target need not
// exist.
Json call(const std::string& id, const std::string& target) {
    return Json{{"macro_id", id}, {"actions", Json::array({Json{{"type", "RUN_MACRO"}, {"macro_id", target}}})}};
}

// One payload with a fault for many steps at once. The list compared below is the complete
// sequence, so a step that is moved, dropped or run twice changes it.
TEST(CompilerChecksAutomation, StepsAndPassesReportInTheirOrder) {
    // A reads itself and M1 calls itself, the shortest cycles possible: the walk closes on its own
    // start node. M1 also calls M9, which is not defined.
    Json payload = with_stage6(J(R"J({
        "calculated_tags": [{"name": "A", "expression": "tag(\"A\")", "data_type": "TIME"}],
        "macros": [{"macro_id": "M1", "actions": [{"type": "RUN_MACRO", "macro_id": "M1"},
                                                   {"type": "RUN_MACRO", "macro_id": "M9"}]},
                   {"macro_id": "M2", "actions": []}],
        "faceplates": [{"objects": []}],
        "smart_connections": [{"connection_id": "L", "screen": "X"}],
        "popups": {"X": {"enabled": true}},
        "schedules": [{"name": "Turno", "actions": []}],
        "function_keys": [{"key": "F3"}]})J"));
    // The stage7 block shows that a later pass reports after all the stage6 steps.
    payload["stage7"] = J(R"({"release": {"package_version": "1 0"}})");
    // The object has a size and fits its 1 by 1 screen, so it adds nothing beyond its RUN_MACRO
    // action without a macro_id.
    payload["screens"]["S"]["objects"] = J(R"([{"object_id": "O", "screen_id": "S1", "width": 1, "height": 1,
                                                "events": {"on_click": [{"type": "RUN_MACRO"}]}}])");
    // The two findings about M1's calls stand apart: the cycle M606 comes with the macros, while
    // M614 for the undefined M9 follows U601, because call targets are checked in a later step
    // than the walk.
    EXPECT_EQ(codes(payload), (std::vector<std::string>{"E600", "E604", "M603", "M606", "F601", "P602", "U601", "M614",
                                                        "M604", "SCH002", "FK003", "R702"}));
}

TEST(CompilerChecksAutomation, EachClosingDependencyOnceWithThePathFromTheStart) {
    // A → B, B → A, B → C, C → B; walks from B and C find them finished.
    const auto diagnostics = found(with_stage6(Json{{"calculated_tags", Json::array({
        calc("A", "tag(\"B\")"), calc("B", "tag(\"A\") + tag(\"C\")"), calc("C", "tag(\"B\")")})}}));
    // Three starting nodes but two entries: a finished node is not walked again, so starting from
    // B or C does not report the same edges a second time.
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[0].location, "Ingeniería avanzada/TAG calculado/A");
    EXPECT_EQ(diagnostics[0].message, "Dependencia circular: A → B → A");
    // The walk that began at A goes on from B to C, and C's edge leads back to B. B is the node
    // reached, so it gives the location, while the path still begins with A, which lies outside
    // this second cycle.
    EXPECT_EQ(diagnostics[1].location, "Ingeniería avanzada/TAG calculado/B");
    EXPECT_EQ(diagnostics[1].message, "Dependencia circular: A → B → C → B");
}

// M1 leads into the cycle between M2 and M3 without being part of it. It still opens the path, but
// the location is M2, the node the closing edge reaches.
TEST(CompilerChecksAutomation, MacroCallsToMissingIdsTakeNoPartInTheWalk) {
    const auto diagnostics = found(with_stage6(Json{{"macros", Json::array({call("M1", "M2"), call("M2", "M3"),
                                                                             call("M3", "M2")})}}));
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].code, "M606");
    EXPECT_EQ(diagnostics[0].location, "Ingeniería avanzada/Macro/M2");
    EXPECT_EQ(diagnostics[0].message, "Recursión entre macros: M1 → M2 → M3 → M2");
    // M9 has no macro row, so the edge to it is not followed: the call gives M614 and no M606.
    EXPECT_EQ(codes(with_stage6(Json{{"macros", Json::array({call("M1", "M9")})}})), std::vector<std::string>{"M614"});
}

// A recursive walk would overflow the native stack on these chains.
TEST(CompilerChecksAutomation, LongChainsAreWalkedWithAnExplicitStack) {
    // Both chains are rings. The modulo makes the last row point to the first, so C49999 reads C0
    // and M4999 calls M0, and the walk must go through the whole ring before it meets a closing
    // edge.
    constexpr int tags = 50000, macros = 5000;
    Json rows = Json::array(), macro_rows = Json::array();
    for (int i = 0; i < tags; ++i)
        rows.push_back(calc("C" + std::to_string(i), "tag(\"C" + std::to_string((i + 1) % tags) + "\") + 1"));
    for (int i = 0; i < macros; ++i)
        macro_rows.push_back(call("M" + std::to_string(i), "M" + std::to_string((i + 1) % macros)));
    const auto diagnostics = found(with_stage6(Json{{"calculated_tags", rows}, {"macros", macro_rows}}));
    // One closing edge in each ring, so one entry each, with the calculated tags before the
    // macros.
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[0].code, "E604");
    EXPECT_EQ(diagnostics[0].location, "Ingeniería avanzada/TAG calculado/C0");
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test. The message names all 50000 nodes, which is why its two ends are checked and not the
    // full text.
    EXPECT_EQ(diagnostics[0].message.rfind("Dependencia circular: C0 → C1 → C2 → ", 0), 0u);
    EXPECT_NE(diagnostics[0].message.find(" → C49999 → C0"), std::string::npos);
    EXPECT_EQ(diagnostics[1].code, "M606");
    EXPECT_EQ(diagnostics[1].location, "Ingeniería avanzada/Macro/M0");
    EXPECT_NE(diagnostics[1].message.find(" → M4999 → M0"), std::string::npos);
}

// The key's two roles are chosen so that one of them is unknown whichever role list applies:
// ROLE_OPERATOR belongs to the defaults, and R1 to the block added later.
TEST(CompilerChecksAutomation, FunctionKeyRolesComeFromTheNormalisedSecurityEvenWhenOff) {
    Json payload = with_stage6(J(R"({"function_keys": [{"key": "F2", "press_actions": [{"type": "LOGIN"}],
                                                        "roles": ["ROLE_OPERATOR", "R1"]}]})"));
    // Captures payload by reference, so the second call compiles the project with the security
    // block that was added in between.
    auto messages = [&] {
        std::vector<std::string> out;
        for (const Diagnostic& d : found(payload)) out.push_back(d.message);
        return out;
    };
    // No security block: the default roles.
    EXPECT_EQ(messages(), std::vector<std::string>{"Rol de seguridad inexistente: R1."});
    // The block is switched off, yet its role list replaces the defaults: R1 is now known and
    // ROLE_OPERATOR is not. The role check does not depend on the enabled flag.
    payload["security"] = J(R"({"enabled": false, "roles": [{"role_id": "R1", "name": "Uno"}]})");
    EXPECT_EQ(messages(), std::vector<std::string>{"Rol de seguridad inexistente: ROLE_OPERATOR."});
}

// Two of the combinations: enabled without schedules gives no diagnostic, and disabled with one
// schedule still has that schedule checked, hence SCH002.
TEST(CompilerChecksAutomation, TheSchedulerIsSkippedOnlyWhenDisabledAndEmpty) {
    EXPECT_EQ(codes(with_stage6(J(R"({"scheduler_settings": {"enabled": true}})"))), std::vector<std::string>{});
    EXPECT_EQ(codes(with_stage6(J(R"({"scheduler_settings": {"enabled": false}, "schedules": [{"name": "A"}]})"))),
              std::vector<std::string>{"SCH002"});
}

// The cases fail at different depths: a list where a map belongs, a row that is no map, and a word
// where a number belongs. None of them becomes a diagnostic; the compile ends without a result.
TEST(CompilerChecksAutomation, SettingsANormaliserRefusesMakeTheCompileRaise) {
    for (const char* stage6 : {R"({"settings": {"macro_max_actions": "muchas"}})", R"({"settings": []})",
                               R"({"macros": [1]})", R"({"calculated_tags": {"A": 1}})",
                               R"({"faceplates": [{"revision": "dos"}]})", R"({"schedules": [{"weekdays": 3}]})",
                               R"({"function_keys": ["F1"]})", R"({"popups": []})"}) {
        SCOPED_TRACE(stage6);
        // Error is the common base, so the test accepts whichever kind the normaliser raises, for
        // a wrong shape as well as for a wrong value.
        EXPECT_THROW(ProjectCompiler(with_stage6(J(stage6))).compile(), Error);
    }
}

}  // namespace
}  // namespace orva
