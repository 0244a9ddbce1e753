// Passes 7 to 11 on raw lists: the defaults of missing keys (an empty value is not missing),
// ids (an empty id is not registered), the connector checks a failed kind skips, and blocks
// of the wrong shape (a clear TypeError). Each code's text and location: the case table.
#include <gtest/gtest.h>

#include "compiler/project_compiler.h"
#include "core/base/errors.h"
#include "tests/support/json_helpers.h"

namespace orva {
namespace {

using test::J;

// The [code, location, message] rows of a compile, without the closing R704.
std::vector<std::vector<std::string>> rows(const Json& payload) {
    // Filters by code, so the rows stay right wherever R704 stands in the list.
    std::vector<std::vector<std::string>> out;
    for (const Diagnostic& d : ProjectCompiler(payload).compile().diagnostics)
        if (d.code != "R704") out.push_back({d.code, d.location, d.message});
    return out;
}

// Starts from a project that gives no rows of its own and holds tag T1, so a block that refers to
// T1 finds it.
Json with(const char* blocks) {
    Json payload = J(R"({"format": "ORVA-RUZI", "project": {"name": "P"},
                         "screens": {"S": {"width": 1, "height": 1, "screen_id": "S1"}},
                         "tags": {"T1": {}}})");
    const Json extra = J(blocks);
    // Replaces whole top-level blocks and does not merge them: passing a "tags" block would remove
    // T1.
    for (const auto& [key, value] : extra.items()) payload[key] = value;
    return payload;
}

// The first compile leaves out format, trigger, destination and kind and gets no rows, because the
// defaults are valid. It also writes the source as "historian", which shows that lower case is
// accepted there.
TEST(CompilerChecksData, MissingKeysTakeTheirDefaultsButEmptyValuesDoNot) {
    EXPECT_TRUE(rows(with(R"({"exports": [{"profile_id": "P1", "name": "A", "source": "historian"}],
                              "data_connectors": [{"connector_id": "C1", "name": "W", "url": "http://h"}],
                              "historian": {"tags": {"T1": {}}}})")).empty());
    using R = std::vector<std::vector<std::string>>;
    // The same keys present but empty: the empty text goes to the check as it is, so each message
    // ends right after its colon. One faulty key does not stop the checks of the others.
    EXPECT_EQ(rows(with(R"({"exports": [{"profile_id": "P1", "name": "A", "source": "HISTORIAN", "format": "",
                                         "trigger": "", "destination": ""}]})")),
              (R{{"E004", "Exportación/A", "Formato de exportación inválido: "},
                 {"E005", "Exportación/A", "Disparo inválido: "},
                 {"E008", "Exportación/A", "Destino inválido: "}}));
    // The rows come in the order of the checks (kind, source, trigger) and not in the order of the
    // code numbers. With the kind refused, nothing is said about the missing url.
    EXPECT_EQ(rows(with(R"({"data_connectors": [{"connector_id": "C1", "name": "W", "kind": "", "source": "",
                                                 "trigger": ""}]})")),
              (R{{"C003", "Conector/W", "Tipo de conector inválido: "},
                 {"C011", "Conector/W", "Fuente de conector inválida: "},
                 {"C004", "Conector/W", "Disparo inválido: "}}));
    // An empty sample_ms is no number, so it is reported as an invalid period and does not fall
    // back to the default.
    EXPECT_EQ(rows(with(R"({"historian": {"tags": {"T1": {"mode": "", "sample_ms": ""}}}})")),
              (R{{"H002", "Historian/T1", "Modo de historiador inválido: "},
                 {"H004", "Historian/T1", "Periodo de historiador inválido."}}));
}

// Each list has two rows without a usable id, one lacking the key and one with empty text. If the
// empty id were registered, the second row would look like a duplicate of the first and bring
// another code.
TEST(CompilerChecksData, EmptyIdsAreNeverRegistered) {
    const Json payload = with(R"({
        "alarms": [{"tag": "T1", "condition": "HIGH", "priority": "LOW"}, {"alarm_id": "", "name": "B", "tag": "T1",
                    "condition": "HIGH", "priority": "LOW"}],
        "exports": [{"source": "HISTORIAN"}, {"profile_id": "", "source": "HISTORIAN"}],
        "data_connectors": [{"url": "http://h"}, {"connector_id": "", "url": "http://h"}]})");
    std::vector<std::string> codes;
    for (const auto& row : rows(payload)) codes.push_back(row[0]);
    // One missing-id code for each of the six rows and no duplicate among them, grouped by list:
    // alarms, exports, connectors.
    EXPECT_EQ(codes, (std::vector<std::string>{"L001", "L001", "E001", "E001", "C001", "C001"}));
}

// The url is empty as well, yet C003 is the single row: once the kind is refused, the rest of that
// kind's checks are skipped.
TEST(CompilerChecksData, AConnectorOfAnUnknownKindGetsNoKindChecks) {
    // "mysql " fails through its trailing space alone. The kind is compared without regard to
    // case, as the compile after the loop shows, but it is not trimmed.
    for (const char* kind : {"FTP", "mysql ", "HTTPS"}) {
        SCOPED_TRACE(kind);
        Json payload = with(R"({"data_connectors": [{"connector_id": "C1", "name": "W", "url": ""}]})");
        payload["data_connectors"][0]["kind"] = kind;
        const auto found = rows(payload);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0][0], "C003");
    }
    // Lower case is the same kind.
    EXPECT_EQ(rows(with(R"({"data_connectors": [{"connector_id": "C1", "kind": "mysql", "host": "h", "database": "d",
                                                 "username": "u"}]})")).size(), 0u);
}

// Wrong shapes at each depth: the block itself, a row in it, and a list inside a row. Here the
// exact type TypeError is demanded, not just the common Error.
TEST(CompilerChecksData, BlocksOfTheWrongShapeRaise) {
    // The text "T1" where a list of tags belongs is refused too; it is not read as a list with one
    // entry.
    for (const char* blocks : {R"({"alarms": {}})", R"({"alarms": [1]})", R"({"historian": []})",
                               R"({"historian": {"tags": []}})", R"({"historian": {"tags": {"T1": 5}}})",
                               R"({"audit_trail": []})", R"({"audit_trail": {"logged_tags": "T1"}})",
                               R"({"audit_trail": {"actions": {}}})", R"({"exports": [[]]})",
                               R"({"exports": [{"tags": "T1"}]})", R"({"data_connectors": {}})",
                               R"({"data_connectors": [{"tags": {}}]})"}) {
        SCOPED_TRACE(blocks);
        EXPECT_THROW(ProjectCompiler(with(blocks)).compile(), TypeError);
    }
}

}  // namespace
}  // namespace orva
