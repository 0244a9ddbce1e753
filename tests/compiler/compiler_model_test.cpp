// The compiler's records and driver: key order of the records, the time stamp, counts and
// success, repeated compiles, the project name, payloads of the wrong shape (a clear
// orva::Error, never a JSON library exception), the payload left unchanged, and the
// vocabulary's colour and Base64 shapes.
#include <gtest/gtest.h>

#include "compiler/project_compiler.h"
#include "compiler/vocabulary.h"
#include "core/base/clock.h"
#include "core/base/errors.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "tests/support/data_root.h"
#include "tests/support/json_helpers.h"

namespace orva {
namespace {

using test::J;
using test::keys_of;

// The screen has the same size as the display and has an id, so the closing tag count is the sole
// diagnostic. Tests break one thing at a time from here.
Json clean_payload() {
    return J(R"({"format": "ORVA-RUZI", "project": {"name": "Planta", "display": {"width": 800, "height": 600}},
                 "screens": {"Principal": {"screen_id": "S1", "width": 800, "height": 600, "objects": []}}})");
}

// The comparison is between ordered lists, so it fails when a key moves even though the content is
// the same. The reports are written in this order.
TEST(CompilerModel, RecordsKeepTheirKeyOrder) {
    // Filled by position: severity, code, location, message, suggestion. Reordering the members
    // would put texts in the wrong place without a compile error, as they are all strings.
    const Diagnostic d{"ERROR", "P001", "Proyecto", "m", "s"};
    EXPECT_EQ(keys_of(d.to_dict()), (std::vector<std::string>{"severity", "code", "location", "message", "suggestion"}));
    CompileResult result;
    result.diagnostics = {d};
    EXPECT_EQ(keys_of(result.to_dict()),
              (std::vector<std::string>{"created_at", "project_name", "success", "errors", "warnings", "infos",
                                        "report_dir", "compiled_copy", "diagnostics"}));
}

// An INFO entry does not count against success, so a clean project has one diagnostic and still
// succeeds.
TEST(CompilerModel, CleanProjectGivesOnlyTheTagCount) {
    const CompileResult result = ProjectCompiler(clean_payload()).compile();
    ASSERT_EQ(result.diagnostics.size(), 1u);
    EXPECT_EQ(result.diagnostics[0].code, "R704");
    EXPECT_EQ(result.diagnostics[0].severity, "INFO");
    EXPECT_EQ(result.diagnostics[0].suggestion, "");
    EXPECT_TRUE(result.success());
    EXPECT_EQ(result.errors(), 0);
    EXPECT_EQ(result.warnings(), 0);
    EXPECT_EQ(result.infos(), 1);
    EXPECT_EQ(result.project_name, "Planta");
}

TEST(CompilerModel, CreatedAtHasMicrosecondsEvenOnAWholeSecond) {
    // 1767323045 seconds after the epoch is 2026-01-02 03:04:05 UTC with no fraction, the case
    // where a formatter might leave the microseconds out.
    auto manual = std::make_shared<ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(1767323045)));
    // Puts the manual clock in place for this scope, so compile reads a fixed time.
    ScopedClock scope(manual);
    EXPECT_EQ(ProjectCompiler(clean_payload()).compile().created_at, "2026-01-02T03:04:05.000000+00:00");
    // The clock is shared with the scope, so advancing it here moves the time compile sees. Seven
    // microseconds must be padded to six digits: .000007.
    manual->advance(std::chrono::microseconds(7));
    EXPECT_EQ(ProjectCompiler(clean_payload()).compile().created_at, "2026-01-02T03:04:05.000007+00:00");
}

// Starts with two warnings, which leave success true, then adds one error to the same tags. The
// warnings must stay at 2 while the error turns success to false.
TEST(CompilerModel, CountsAndSuccessFollowTheSeverities) {
    Json payload = clean_payload();
    payload["tags"] = J(R"({"A": {"type": "TIME"}, "B": {"poll_ms": 10}})");
    const CompileResult warned = ProjectCompiler(payload).compile();
    EXPECT_EQ(warned.warnings(), 2);
    EXPECT_TRUE(warned.success());
    // A period that is no number is an error, whereas the period of 10 in tag B is a mere warning.
    payload["tags"]["C"] = J(R"({"poll_ms": "x"})");
    const CompileResult failed = ProjectCompiler(payload).compile();
    EXPECT_EQ(failed.errors(), 1);
    EXPECT_EQ(failed.warnings(), 2);
    EXPECT_EQ(failed.infos(), 1);
    EXPECT_FALSE(failed.success());
    // The record written to the report must carry the same figures as the methods.
    EXPECT_EQ(failed.to_dict()["errors"], 1);
    EXPECT_EQ(failed.to_dict()["success"], false);
}

// Without a format each compile gives P001 and R704. If the compiler kept its diagnostics between
// calls, the second result would hold four entries and not two.
TEST(CompilerModel, CompilingTwiceGivesIndependentResults) {
    Json payload = clean_payload();
    payload.erase("format");
    ProjectCompiler compiler(payload);
    const CompileResult first = compiler.compile();
    const CompileResult second = compiler.compile();
    ASSERT_EQ(first.diagnostics.size(), 2u);
    ASSERT_EQ(second.diagnostics.size(), 2u);
    EXPECT_EQ(second.diagnostics[0].code, "P001");
    EXPECT_EQ(second.diagnostics[1].code, "R704");
}

// The default name stands in for a missing key or a missing project block. An empty name is a
// given value and stays empty.
TEST(CompilerModel, ProjectNameMissingEmptyOrGiven) {
    Json payload = clean_payload();
    payload["project"].erase("name");
    EXPECT_EQ(ProjectCompiler(payload).compile().project_name, "Proyecto HMI");
    payload["project"]["name"] = "";
    EXPECT_EQ(ProjectCompiler(payload).compile().project_name, "");
    payload.erase("project");
    EXPECT_EQ(ProjectCompiler(payload).compile().project_name, "Proyecto HMI");
    EXPECT_EQ(ProjectCompiler().compile().project_name, "Proyecto HMI");
}

// Even an empty document runs through to the end: the faults of the head are diagnostics and not
// exceptions, and the closing R704 still follows them.
TEST(CompilerModel, EmptyPayloadReportsTheHead) {
    const CompileResult result = ProjectCompiler().compile();
    std::vector<std::string> codes;
    for (const Diagnostic& d : result.diagnostics) codes.push_back(d.code);
    EXPECT_EQ(codes, (std::vector<std::string>{"P001", "P002", "P003", "R704"}));
}

// The payload holds values a normaliser would rewrite: enabled as 1 and a name with spaces around
// it. The passes must work on their own copies, because the compiled copy is written from this
// payload.
TEST(CompilerModel, PayloadIsNeverChanged) {
    const Json payload = J(R"({"screens": {"S": {"objects": [{"bindings": {"dynamics": {"fill": {"enabled": 1}}}}]}},
                               "stage6": {"calculated_tags": [{"name": " C "}]}})");
    ProjectCompiler compiler(payload);
    compiler.compile();
    // Compares the printed text, so an added default key or a changed key order would show up too.
    EXPECT_EQ(pretty_json(compiler.payload()), pretty_json(payload));
}

// The compiler built from a project must hold exactly what to_dict gives, and a project fresh from
// its constructor must compile without errors.
TEST(CompilerModel, BuiltFromAProjectCompilesItsDocument) {
    test::ScopedDataRoot root;
    TagStore tags;
    HmiProject project(&tags);
    const ProjectCompiler compiler = ProjectCompiler::from_project(project);
    EXPECT_EQ(pretty_json(compiler.payload()), pretty_json(project.to_dict()));
    const CompileResult result = ProjectCompiler::from_project(project).compile();
    EXPECT_EQ(result.project_name, "Proyecto HMI");
    EXPECT_TRUE(result.success());
}

// Blocks of the wrong shape stop the compile with a clear orva::Error (TypeError), and a
// display size that is no number with the normaliser's ValueError.
TEST(CompilerModel, WrongShapesRaiseAClearError) {
    // Where the message is nullptr, only the kind of exception is checked. The full texts show how
    // the path is built: names and list positions joined with slashes, as in
    // 'screens/A/objects/0'.
    const struct { const char* name; const char* payload; const char* message; } cases[] = {
        {"screens list", R"({"screens": [1]})", "Estructura de proyecto inválida en 'screens': se esperaba un mapa."},
        {"screen text", R"({"screens": {"A": "x"}})", "Estructura de proyecto inválida en 'screens/A': se esperaba un mapa."},
        {"objects map", R"({"screens": {"A": {"objects": {}}}})", "Estructura de proyecto inválida en 'screens/A/objects': se esperaba una lista."},
        {"object list", R"({"screens": {"A": {"objects": [[1]]}}})", "Estructura de proyecto inválida en 'screens/A/objects/0': se esperaba un mapa."},
        {"events list", R"({"screens": {"A": {"objects": [{"events": []}]}}})", nullptr},
        {"actions map", R"({"screens": {"A": {"objects": [{"events": {"on_click": {}}}]}}})", nullptr},
        {"action text", R"({"screens": {"A": {"objects": [{"events": {"on_click": ["SET_BIT"]}}]}}})", nullptr},
        {"bindings list", R"({"screens": {"A": {"objects": [{"bindings": []}]}}})", nullptr},
        {"devices list", R"({"devices": []})", nullptr},
        {"device text", R"({"devices": {"D": 5}})", nullptr},
        {"params list", R"({"devices": {"D": {"params": []}}})", nullptr},
        {"tags list", R"({"tags": ["A"]})", nullptr},
        {"tag number", R"({"tags": {"A": 1}})", nullptr},
        {"runtime list", R"({"runtime": []})", nullptr},
        {"project text", R"({"project": "x"})", nullptr},
        {"alarms map", R"({"alarms": {}})", nullptr},
        {"alarm text", R"({"alarms": ["A"]})", nullptr},
        {"calculated map", R"({"stage6": {"calculated_tags": {}}})", nullptr},
        {"stage6 list", R"({"stage6": []})", nullptr},
        {"display width word", R"({"project": {"display": {"width": "ancho", "height": 5}}})",
         "Valor numérico inválido en 'display.width': 'ancho'."},
        {"payload list", R"([])", "El documento del proyecto no es un mapa."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ProjectCompiler(J(c.payload)).compile();
            // Reached when nothing was thrown. Without it, a payload that compiles would pass the
            // test unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            if (c.message) {
                EXPECT_STREQ(e.what(), c.message);
            }
        } catch (const std::exception& e) {
            // Takes other exceptions, such as those of the JSON library, and turns them into a
            // failure with their text, so that the remaining cases still run.
            ADD_FAILURE() << "not an orva::Error: " << e.what();
        }
    }
}

// Null stands for an absent block, while an empty container of the wrong kind raises: "devices":
// null passes here and "devices": [] is refused in the cases above.
TEST(CompilerModel, NullBlocksCountAsEmpty) {
    const CompileResult result =
        ProjectCompiler(J(R"({"format": "ORVA-RUZI", "project": {"name": "N", "display": null}, "screens": {"A": {"objects": null,
                            "screen_id": "S", "width": 10, "height": 10}}, "devices": null, "tags": null, "runtime": null,
                            "alarms": null, "stage6": null})"))
            .compile();
    ASSERT_EQ(result.diagnostics.size(), 1u);
    // The tag count treats the null block as empty as well and gives 0.
    EXPECT_EQ(result.diagnostics[0].message, "El proyecto contiene 0 TAGs.");
}

TEST(CompilerVocabulary, SetsAndShapes) {
    ASSERT_EQ(vocabulary::KNOWN_ACTIONS.size(), 22u);
    // Compares position by position, so an action added to one table must be added to the other at
    // the same place.
    for (std::size_t i = 0; i < ACTION_SPECS.size(); ++i) EXPECT_EQ(vocabulary::KNOWN_ACTIONS[i], ACTION_SPECS[i].type);
    EXPECT_EQ(vocabulary::KNOWN_DRIVERS.size(), 9u);
    EXPECT_FALSE(vocabulary::contains(vocabulary::KNOWN_DRIVERS, "SIEMENS_S7_200_PPI"));
    EXPECT_TRUE(vocabulary::contains(vocabulary::KNOWN_TAG_TYPES, "SBYTE"));

    // The accepted shape is "#" followed by exactly 6 or 8 hexadecimal digits in either case; 5
    // and 7 digits fail. The whole text must match, so a leading space or a closing line break is
    // refused.
    const struct { const char* text; bool color; } colors[] = {
        {"#ffffff", true}, {"#A0b1C2", true}, {"#10151aff", true}, {"#ffffff\n", false}, {" #ffffff", false},
        {"#fffff", false}, {"#fffffff", false}, {"#gggggg", false}, {"ffffff", false}, {"", false},
    };
    for (const auto& c : colors) EXPECT_EQ(vocabulary::is_color(c.text), c.color) << c.text;
    // Valid text comes in groups of four characters, with one or two "=" at the very end. That
    // refuses "QQ=" (three characters), "QQ==QQ==" (padding in the middle) and "Q===" (three
    // padding signs). The characters "-" and "_" of the URL variant are refused, as is white
    // space.
    const struct { const char* text; bool valid; } base64[] = {
        {"QQ==", true}, {"QUI=", true}, {"QUJD", true}, {"a+/9", true}, {"QQ=", false}, {"QQ", false},
        {"QQ ==", false}, {"QQ==QQ==", false}, {"Q===", false}, {"====", false}, {"QU-_", false}, {"QUJD\n", false},
    };
    for (const auto& c : base64) EXPECT_EQ(vocabulary::is_strict_base64(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace orva
