// The case table of tests/compiler/cases: one file per diagnostic code (<CODE>.json, the
// smallest project that triggers it), edge cases (<CODE>_<case>.json), clean.json and
// R704.json. Each file is {"raw", "project", "expect"}: with raw the map goes to the compiler
// as it is, otherwise it is saved, loaded as the studio loads it and compiled from to_dict.
// "expect" lists [severity, code, location, message] of every diagnostic before the closing
// R704 (or the whole list when it ends with R704); a text that starts with "re:" is a pattern
// the whole value must match (fresh ids of the normalisers). Every code of the table needs
// its file.
#include <QDir>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "compiler/diagnostic_codes.h"
#include "compiler/project_compiler.h"
#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "tests/support/data_root.h"

namespace orva {
namespace {

const std::string kCases = ORVA_COMPILER_CASES;

std::vector<std::string> case_names() {
    std::vector<std::string> names;
    for (const QString& file : QDir(QString::fromStdString(kCases)).entryList({"*.json"}, QDir::Files, QDir::Name))
        names.push_back(file.chopped(5).toStdString());
    return names;
}

Json load_case(const std::string& name) { return parse_json(read_file_checked(kCases + "/" + name + ".json")); }

// The payload as the studio would compile it: saved, loaded, to_dict.
Json through_project(const Json& document, const test::ScopedDataRoot& root) {
    const std::string path = root.file("case.ruzi");
    atomic_write_file(path, pretty_json(document));
    TagStore tags;
    HmiProject project(&tags);
    project.load(path);
    return project.to_dict();
}

Json rows_of(const CompileResult& result) {
    Json rows = Json::array();
    for (const Diagnostic& d : result.diagnostics) rows.push_back({d.severity, d.code, d.location, d.message});
    return rows;
}

class CompilerCases : public ::testing::TestWithParam<std::string> {};

TEST_P(CompilerCases, GivesExactlyTheExpectedDiagnostics) {
    test::ScopedDataRoot root;
    const Json c = load_case(GetParam());
    const Json payload = c.at("raw").get<bool>() ? c.at("project") : through_project(c.at("project"), root);
    const CompileResult result = ProjectCompiler(payload).compile();
    Json rows = rows_of(result);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back()[1], "R704");
    EXPECT_EQ(rows.back()[0], "INFO");
    const Json& expect = c.at("expect");
    if (expect.empty() || expect.back()[1] != "R704") rows.erase(rows.end() - 1);
    // Patterns stand for the value they match; then the whole lists must agree.
    for (std::size_t i = 0; i < rows.size() && i < expect.size(); ++i)
        for (std::size_t k = 0; k < rows[i].size() && k < expect[i].size(); ++k) {
            const std::string want = expect[i][k].get<std::string>();
            if (want.rfind("re:", 0) == 0 && std::regex_match(rows[i][k].get<std::string>(), std::regex(want.substr(3))))
                rows[i][k] = want;
        }
    EXPECT_EQ(pretty_json(rows), pretty_json(expect));
    // Every diagnostic carries its table row's severity and suggestion.
    for (const Diagnostic& d : result.diagnostics) {
        const DiagnosticCode* row = find_diagnostic_code(d.code);
        ASSERT_NE(row, nullptr) << d.code;
        EXPECT_EQ(d.severity, row->severity) << d.code;
        EXPECT_EQ(d.suggestion, row->suggestion) << d.code;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CompilerCases, ::testing::ValuesIn(case_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(CompilerCasesTable, EveryCodeHasItsCaseAndTheCaseShowsIt) {
    const std::vector<std::string> names = case_names();
    const std::set<std::string> files(names.begin(), names.end());
    EXPECT_TRUE(files.count("clean"));
    for (const DiagnosticCode& row : diagnostic_codes()) {
        SCOPED_TRACE(row.code);
        ASSERT_TRUE(files.count(row.code)) << "missing case file " << row.code << ".json";
        bool shown = false;
        const Json c = load_case(row.code);
        for (const Json& e : c.at("expect")) shown = shown || e[1] == std::string(row.code);
        EXPECT_TRUE(shown || std::string(row.code) == "R704");
    }
    // Edge-case files are named after a code of the table.
    for (const std::string& name : names) {
        if (name == "clean") continue;
        EXPECT_NE(find_diagnostic_code(name.substr(0, name.find('_'))), nullptr) << name;
    }
}

TEST(CompilerCasesTable, CodesAreUniqueAndInPassOrder) {
    std::set<std::string> seen;
    int pass = 0;
    for (const DiagnosticCode& row : diagnostic_codes()) {
        EXPECT_TRUE(seen.insert(row.code).second) << row.code;
        EXPECT_GE(row.pass, pass) << row.code;
        EXPECT_LE(row.pass, 17) << row.code;
        pass = row.pass;
    }
    EXPECT_STREQ(diagnostic_codes().back().code, "R704");
}

}  // namespace
}  // namespace orva
