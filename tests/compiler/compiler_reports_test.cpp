// The report files: golden JSON and text reports (time and folder masked), the compiled
// copy only for a successful compile and a stale copy left alone, safe file names
// (Windows device names prefixed), the empty project name, counts that agree across the
// files, files replaced whole, and a failure after report_dir was set.
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <regex>

#include "compiler/project_compiler.h"
#include "core/base/atomic_file.h"
#include "core/base/errors.h"
#include "tests/support/data_root.h"
#include "tests/support/json_helpers.h"

namespace orva {
namespace {

using test::J;

// The build defines ORVA_COMPILER_CASES as the folder of the case files; the expected reports lie
// in the golden folder beside it.
const std::string kGolden = std::string(ORVA_COMPILER_CASES) + "/../golden/";

// Holds three faults. The button's right edge is 1200 + 200 = 1400 on a 1280 wide screen and the
// tag polls every 20 ms, both warnings; the click writes to a tag that does not exist, which is
// the error. Tests remove some of them to get a warned or a clean project.
Json sample_payload() {
    return J(R"({"format": "ORVA-RUZI", "project": {"name": "Línea 1 / Norte", "display": {"width": 1280, "height": 720}},
      "screens": {"Principal": {"screen_id": "SCR_1", "width": 1280, "height": 720, "objects": [
        {"object_id": "B1", "screen_id": "SCR_1", "name": "Motor1", "x": 1200, "y": 10, "width": 200, "height": 40,
         "events": {"on_click": [{"type": "SET_BIT", "tag": "Falta"}]}}]}},
      "tags": {"Nivel": {"type": "REAL", "driver": "SIM", "poll_ms": 20}}})");
}

// Replaces what changes from run to run, the time stamp and the folder, so that a report can be
// compared with a stored file byte for byte.
std::string masked(std::string text, const std::string& dir) {
    text = std::regex_replace(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00)"), "<created_at>");
    // Searches from the start again after each replacement until dir is gone. This ends because
    // "<dir>" does not contain dir; an empty dir would be found for ever.
    for (std::size_t at; (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "<dir>");
    return text;
}

std::string read(const std::string& path) { return read_file_checked(path); }

TEST(CompilerReports, GoldenReportsOfAFailedCompile) {
    test::ScopedDataRoot root;
    // Neither folder level exists yet, so write_reports has to create both.
    const std::string dir = root.file("build/reports");
    ProjectCompiler compiler(sample_payload());
    // Not const, because write_reports records the folder and the path of the copy in the result
    // it is given.
    CompileResult result = compiler.compile();
    const Json files = compiler.write_reports(result, dir);
    EXPECT_EQ(result.report_dir, dir);
    // The "í" becomes a single underscore although it takes two bytes, and the run " / " becomes
    // one underscore as well.
    EXPECT_EQ(files["json"], dir + "/L_nea_1_Norte_compile_report.json");
    EXPECT_EQ(files["txt"], dir + "/L_nea_1_Norte_compile_report.txt");
    EXPECT_EQ(files["compiled"], "");
    // The compile failed, so the empty path above must also mean that no copy lies on the disk.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir + "/L_nea_1_Norte.compiled.ruzi")));
    EXPECT_EQ(masked(read(files["json"]), dir), read(kGolden + "failed_report.json"));
    EXPECT_EQ(masked(read(files["txt"]), dir), read(kGolden + "failed_report.txt"));
    // The bytes are those the tool prints.
    EXPECT_EQ(read(files["json"]), ProjectCompiler::json_report(result));
    // The reports are printed from the result after write_reports has filled in report_dir; before
    // that call the folder would be missing from the text.
    EXPECT_EQ(read(files["txt"]), ProjectCompiler::text_report(result));
}

TEST(CompilerReports, CleanCompileWritesTheCompiledCopy) {
    test::ScopedDataRoot root;
    Json payload = sample_payload();
    payload["project"]["name"] = "Planta Norte";
    // Emptying the objects removes the error and the overhanging button, and 500 ms removes the
    // tag's warning, which leaves R704 alone.
    payload["screens"]["Principal"]["objects"] = Json::array();
    payload["tags"]["Nivel"]["poll_ms"] = 500;
    ProjectCompiler compiler(payload);
    CompileResult result = compiler.compile();
    ASSERT_EQ(result.diagnostics.size(), 1u);
    const Json files = compiler.write_reports(result, root.file("out"));
    const std::string copy = root.file("out/Planta_Norte.compiled.ruzi");
    EXPECT_EQ(files["compiled"], copy);
    EXPECT_EQ(result.compiled_copy, copy);
    EXPECT_EQ(read(copy), pretty_json(payload));  // the payload in its own key order, non-ASCII as is
    const std::string text = read(root.file("out/Planta_Norte_compile_report.txt"));
    // Fixes the layout as one block: result, the three counts, an empty line, then the diagnostic.
    // An entry without a suggestion has no "Sugerencia" line.
    EXPECT_NE(text.find("\nResultado: OK\nErrores: 0\nAdvertencias: 0\nInformación: 1\n\n"
                        "[INFO] R704 — Release/Runtime\nEl proyecto contiene 1 TAGs.\n"),
              std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find("Sugerencia"), std::string::npos);
    const Json json = parse_json(read(files["json"]));
    // The JSON report already names the copy, so the copy is written and recorded before the
    // report is produced.
    EXPECT_EQ(json["compiled_copy"], copy);
    EXPECT_EQ(json["report_dir"], root.file("out"));
}

TEST(CompilerReports, WarningsKeepTheCopyAnErrorDoesNotRemoveAStaleOne) {
    test::ScopedDataRoot root;
    Json payload = sample_payload();
    // The click event was the one error. Without it two warnings remain, and warnings do not
    // prevent the copy.
    payload["screens"]["Principal"]["objects"][0].erase("events");  // O005 (warning) and T006 (warning)
    ProjectCompiler warned(payload);
    CompileResult first = warned.compile();
    EXPECT_EQ(first.warnings(), 2);
    const Json files = warned.write_reports(first, root.path());
    ASSERT_NE(files["compiled"], "");
    const std::string copy = files["compiled"];
    const std::string before = read(copy);

    ProjectCompiler failed(sample_payload());
    CompileResult second = failed.compile();
    // Same folder and same project name, so an earlier copy lies exactly where this compile would
    // have written its own.
    EXPECT_EQ(failed.write_reports(second, root.path())["compiled"], "");
    EXPECT_EQ(read(copy), before);  // left as the earlier compile wrote it
    // The path comes from the first call, but the second call wrote its JSON to the same place, so
    // this reads the report of the failed compile.
    EXPECT_EQ(parse_json(read(files["json"]))["compiled_copy"], "");

    // Without the copy asked for, a clean result writes none either.
    test::ScopedDataRoot other;
    // A new folder is used here, since the first one still holds the earlier copy and would hide a
    // file written by mistake.
    CompileResult again = warned.compile();
    EXPECT_EQ(warned.write_reports(again, other.path(), false)["compiled"], "");
    // Takes the file name with its slash from the earlier path and puts the new folder in front of
    // it.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(copy.substr(copy.rfind('/')).insert(0, other.path()))));
}

TEST(CompilerReports, SafeNames) {
    // Runs of other characters become one underscore, outer underscores are stripped, and nothing
    // left gives "Proyecto". Device names are then matched in any case on the part before the dot,
    // so "lpt9.backup" gets a prefix; COM0 and COM10 are no device names. " AUX " shows the order:
    // the spaces are stripped first and the underscore is the prefix.
    const struct { const char* name; const char* safe; } cases[] = {
        {"Planta Norte", "Planta_Norte"},
        {"Línea 1 / Norte", "L_nea_1_Norte"},
        {"***", "Proyecto"},
        {"", "Proyecto"},
        {"__a__", "a"},
        {"v1.2-beta_x", "v1.2-beta_x"},
        {"CON", "_CON"},
        {"nul", "_nul"},
        {"COM1", "_COM1"},
        {"lpt9.backup", "_lpt9.backup"},
        {"Consola", "Consola"},
        {"COM10", "COM10"},
        {"COM0", "COM0"},
        {" AUX ", "_AUX"},
    };
    for (const auto& c : cases) EXPECT_EQ(ProjectCompiler::safe_name(c.name), c.safe) << c.name;
}

TEST(CompilerReports, EmptyProjectNameHeader) {
    test::ScopedDataRoot root;
    Json payload = sample_payload();
    payload["project"]["name"] = "";
    ProjectCompiler compiler(payload);
    CompileResult result = compiler.compile();
    const Json files = compiler.write_reports(result, root.path());
    EXPECT_EQ(files["txt"], root.file("Proyecto_compile_report.txt"));
    const std::string text = read(files["txt"]);
    // The file name falls back to "Proyecto", but the header shows the name as it is, so the first
    // line ends with the dash and a space.
    EXPECT_EQ(text.substr(0, text.find('\n')), "ORVA HMI COMPILE REPORT — ");
}

// Counts agree across the result, the JSON and the text report, for every case file.
TEST(CompilerReports, CountsAgreeAcrossTheFiles) {
    test::ScopedDataRoot root;
    int checked = 0;
    for (const QString& file : QDir(ORVA_COMPILER_CASES).entryList({"*.json"}, QDir::Files)) {
        const Json c = parse_json(read(std::string(ORVA_COMPILER_CASES) + "/" + file.toStdString()));
        // Takes the cases whose project is compiled directly as it stands in the file.
        if (!c["raw"].get<bool>()) continue;
        SCOPED_TRACE(file.toStdString());
        ProjectCompiler compiler(c["project"]);
        CompileResult result = compiler.compile();
        // Each case gets its own numbered folder. Several cases may share a project name, and a
        // copy left by one would upset the check for the copy at the end of another.
        const std::string dir = root.file(std::to_string(checked++));
        const Json files = compiler.write_reports(result, dir);
        const Json json = parse_json(read(files["json"]));
        // Slots for errors, warnings and the rest. They are counted from the written entries, so
        // the totals in the JSON, the text and the result are measured against an independent
        // count.
        int tally[3] = {0, 0, 0};
        for (const Json& d : json["diagnostics"])
            ++tally[d["severity"] == "ERROR" ? 0 : d["severity"] == "WARNING" ? 1 : 2];
        EXPECT_EQ(json["errors"], tally[0]);
        EXPECT_EQ(json["warnings"], tally[1]);
        EXPECT_EQ(json["infos"], tally[2]);
        EXPECT_EQ(result.errors(), tally[0]);
        EXPECT_EQ(json["success"], tally[0] == 0);
        EXPECT_EQ(json["diagnostics"].back()["code"], "R704");
        const std::string text = read(files["txt"]);
        EXPECT_NE(text.find("\nErrores: " + std::to_string(tally[0]) + "\nAdvertencias: " + std::to_string(tally[1]) +
                            "\nInformación: " + std::to_string(tally[2]) + "\n"),
                  std::string::npos);
        // The copy must exist exactly when there are no errors, checked in both directions under
        // the safe file name.
        EXPECT_EQ(QFile::exists(QString::fromStdString(dir + "/" + ProjectCompiler::safe_name(result.project_name) +
                                                       ".compiled.ruzi")),
                  tally[0] == 0);
    }
    // Without this, a wrong folder or an empty list would skip the loop and the test would pass
    // with nothing checked.
    EXPECT_GT(checked, 50);
}

TEST(CompilerReports, ExistingFilesAreReplacedWhole) {
    test::ScopedDataRoot root;
    const std::string txt = root.file("L_nea_1_Norte_compile_report.txt");
    // Far longer than the report, so writing over the start of the file without cutting it would
    // leave a tail of "x" behind.
    write_file_direct(txt, std::string(100000, 'x'));
    ProjectCompiler compiler(sample_payload());
    CompileResult result = compiler.compile();
    compiler.write_reports(result, root.path());
    EXPECT_EQ(read(txt), ProjectCompiler::text_report(result));
    // No temporary file is left beside the reports.
    EXPECT_EQ(QDir(QString::fromStdString(root.path())).entryList({"*.tmp"}, QDir::Files).size(), 0);
}

TEST(CompilerReports, FailureAfterTheFolderKeepsReportDirAndEarlierFiles) {
    test::ScopedDataRoot root;
    Json payload = sample_payload();
    payload["screens"]["Principal"]["objects"] = Json::array();
    // A folder where the text report belongs: the copy and the JSON are written, then the text fails.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root.file("out/L_nea_1_Norte_compile_report.txt"))));
    // Without objects the error is gone, so the copy is due. That matters here, because the copy
    // is the first file to be written.
    ProjectCompiler compiler(payload);
    CompileResult result = compiler.compile();
    ASSERT_TRUE(result.success());
    EXPECT_THROW(compiler.write_reports(result, root.file("out")), IoError);
    // Both fields are set before the step that fails and are not taken back, so after the
    // exception the result still tells where the finished files are.
    EXPECT_EQ(result.report_dir, root.file("out"));
    EXPECT_EQ(result.compiled_copy, root.file("out/L_nea_1_Norte.compiled.ruzi"));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(root.file("out/L_nea_1_Norte_compile_report.json"))));

    // A folder that cannot be created: nothing is set.
    write_file_direct(root.file("blocker"), "x");
    // A fresh result is needed, since the earlier one already carries a report_dir. "blocker" is a
    // file, so no folder can be made below it.
    CompileResult fresh = compiler.compile();
    EXPECT_THROW(compiler.write_reports(fresh, root.file("blocker/sub")), IoError);
    EXPECT_EQ(fresh.report_dir, "");
}

}  // namespace
}  // namespace orva
