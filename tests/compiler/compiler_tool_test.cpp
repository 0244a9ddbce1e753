// The real orva_compile program on temporary files: the text and JSON reports on standard
// output equal the written files' bytes; exit codes 0 (only INFO), 1 (warnings), 2 (errors),
// 3 (unreadable document, a document of the wrong shape, a setting a normaliser refuses: message
// on standard error, no file),
// 4 (reports not written) and 64 (usage); --raw reaches the head and runtime checks that the
// studio's load normalises away.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "tests/support/data_root.h"
#include "tests/support/json_helpers.h"

namespace orva {
namespace {

using test::J;

// The outcome of one run of the program. The code starts at -1, which is none of the tool's exit
// codes, so a run that did not end normally cannot pass for any of them.
struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the tool to its end and returns its exit code with both output streams. The child works
// inside the same temporary root where the tests put their documents.
ToolRun run_tool(const QStringList& args, const test::ScopedDataRoot& root) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Sets the data and home directories of the child to the values this process holds at the time
    // of the call. A variable that is unset here is inserted as an empty string.
    for (const char* name : {"PROGRAMDATA", "LOCALAPPDATA", "HOME", "TMPDIR"})
        env.insert(name, QString::fromLocal8Bit(qgetenv(name)));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(root.path()));
    process.start(ORVA_COMPILE, args);
    // The limit is in milliseconds, so a tool that hangs fails the test after two minutes. An
    // ASSERT would not compile here, because the function returns a value.
    EXPECT_TRUE(process.waitForFinished(120000));
    ToolRun run;
    // The exit code has a meaning only after a normal exit. A crash is turned into -1 and so fails
    // the checks on the code.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

std::string write_doc(const test::ScopedDataRoot& root, const std::string& name, const Json& doc) {
    const std::string path = root.file(name);
    atomic_write_file(path, pretty_json(doc));
    return path;
}

// Builds a project that compiles with INFO findings only: the payload of the clean.json case under
// a new name. The name also decides the report file names, where "Planta Norte" becomes
// Planta_Norte.
Json loadable(const char* name) {
    Json doc = parse_json(read_file_checked(std::string(ORVA_COMPILER_CASES) + "/clean.json"))["project"];
    // The payload was already taken out of the case file's "project" member. This inner "project"
    // is the payload's own block, a different object under the same key.
    doc["project"]["name"] = name;
    return doc;
}

TEST(CompilerTool, CleanProjectPrintsTheTextReportAndWritesTheFiles) {
    test::ScopedDataRoot root;
    const std::string path = write_doc(root, "planta.ruzi", loadable("Planta Norte"));
    const std::string out_dir = root.file("build");
    const ToolRun run = run_tool({QString::fromStdString(path), "--out", QString::fromStdString(out_dir)}, root);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The whole stream is compared with the file, so even one extra line printed by the tool would
    // fail here.
    EXPECT_EQ(run.out, read_file_checked(out_dir + "/Planta_Norte_compile_report.txt"));
    EXPECT_NE(run.out.find("Resultado: OK\n"), std::string::npos);
    EXPECT_NE(run.out.find("[INFO] R704 — Release/Runtime\nEl proyecto contiene 4 TAGs.\n"), std::string::npos);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(out_dir + "/Planta_Norte.compiled.ruzi")));

    // The document comes after the options here and before them in the first run, so both argument
    // orders are covered.
    const ToolRun json = run_tool({"--json", "--out", QString::fromStdString(out_dir), QString::fromStdString(path)}, root);
    EXPECT_EQ(json.code, 0);
    EXPECT_EQ(json.out, read_file_checked(out_dir + "/Planta_Norte_compile_report.json"));
    EXPECT_EQ(parse_json(json.out)["report_dir"], out_dir);
}

TEST(CompilerTool, WithoutOutNothingIsWritten) {
    test::ScopedDataRoot root;
    const std::string path = write_doc(root, "p.ruzi", loadable("Sin carpeta"));
    const ToolRun run = run_tool({"--json", QString::fromStdString(path)}, root);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(parse_json(run.out)["report_dir"], "");
    // The root is also the working directory of the tool, so a report written to a relative
    // default place would show up in this listing.
    EXPECT_EQ(QDir(QString::fromStdString(root.path())).entryList({"*compile_report*"}, QDir::Files).size(), 0);
}

TEST(CompilerTool, ExitCodesFollowTheWorstSeverity) {
    test::ScopedDataRoot root;
    Json warned = loadable("Aviso");
    // Neither added tag may cause more than a warning. An error from either of them would turn the
    // exit code into 2.
    warned["tags"]["Rapido"] = J(R"({"type": "BOOL", "driver": "SIM", "poll_ms": 60})");
    warned["tags"]["Raro"] = J(R"({"type": "TIME", "driver": "SIM"})");
    const ToolRun w = run_tool({QString::fromStdString(write_doc(root, "w.ruzi", warned))}, root);
    EXPECT_EQ(w.code, 1) << w.err;
    // The searched text spans line breaks, so it also fixes the order of heading, message and
    // suggestion.
    EXPECT_NE(w.out.find("[WARNING] T001 — TAG/Raro\nTipo de dato no estándar: 'TIME'.\n"
                         "Sugerencia: Verifica que el driver soporte ese tipo.\n"),
              std::string::npos);

    Json failed = loadable("Fallo");
    // Points the first action of an existing object to a tag the project does not have. The report
    // counts actions from one, so index 0 appears as "Acción 1".
    failed["screens"]["Principal"]["objects"][0]["events"]["on_click"][0]["tag"] = "Falta";
    const ToolRun e = run_tool({QString::fromStdString(write_doc(root, "e.ruzi", failed))}, root);
    EXPECT_EQ(e.code, 2) << e.err;
    EXPECT_NE(e.out.find("Resultado: ERROR\n"), std::string::npos);
    EXPECT_NE(e.out.find("[ERROR] A005 — Pantalla/Principal/Objeto/Arranque/on_click/Acción 1\n"
                         "TAG de acción 'Falta' no existe.\n"),
              std::string::npos);
}

TEST(CompilerTool, RawReachesTheHeadChecks) {
    test::ScopedDataRoot root;
    const std::string path = write_doc(root, "raw.json", J(R"({"format": "orva-ruzi", "screens": {},
                                                              "runtime": {"startup_screen": "Nada"}})"));
    const ToolRun raw = run_tool({"--raw", QString::fromStdString(path)}, root);
    EXPECT_EQ(raw.code, 2);
    // Each code is searched with its closing bracket and dash, so it matches as the heading of a
    // finding and not inside a message.
    for (const char* code : {"] P001 —", "] P002 —", "] P003 —", "] R001 —"})
        EXPECT_NE(raw.out.find(code), std::string::npos) << code;
    // Without --raw the same file does not load as a project.
    const ToolRun loaded = run_tool({QString::fromStdString(path)}, root);
    EXPECT_EQ(loaded.code, 3);
    EXPECT_EQ(loaded.out, "");
    EXPECT_NE(loaded.err, "");
}

TEST(CompilerTool, UnreadableOrWrongShapeExitsThree) {
    test::ScopedDataRoot root;
    const std::string out_dir = root.file("out");
    // A null text means that the file is not created. Every case but the missing file runs with
    // --raw, so the refusal does not come from the project load that --raw skips.
    const struct { const char* name; const char* text; bool raw; } cases[] = {
        {"missing", nullptr, false},
        {"not json", "{ no", true},
        {"a list", "[1, 2]", true},
        {"screens a list", R"({"format": "ORVA-RUZI", "screens": [1]})", true},
        {"an object not a map", R"({"screens": {"A": {"objects": ["x"]}}})", true},
        {"text in a number field", R"({"screens": {}, "project": {"display": {"width": "ancho"}}})", true},
        // Settings a normaliser refuses: never a report of "no errors".
        {"a word for macro_max_actions", R"({"format": "ORVA-RUZI", "stage6": {"settings": {"macro_max_actions": "muchas"}}})", true},
        {"security a list", R"({"format": "ORVA-RUZI", "security": [{"enabled": true}]})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root.file(std::string(c.name) + ".json");
        if (c.text) write_file_direct(path, c.text);
        QStringList args{"--out", QString::fromStdString(out_dir), QString::fromStdString(path)};
        if (c.raw) args.prepend("--raw");
        const ToolRun run = run_tool(args, root);
        EXPECT_EQ(run.code, 3);
        EXPECT_EQ(run.out, "");
        // With a start position of 0, rfind can match only at the beginning, so this checks the
        // prefix of the message.
        EXPECT_EQ(run.err.rfind("orva_compile: ", 0), 0u) << run.err;
        // The test never creates this folder and all cases share it, so a refused document must
        // not leave even an empty folder behind.
        EXPECT_FALSE(QDir(QString::fromStdString(out_dir)).exists());
    }
}

TEST(CompilerTool, ReportsThatCannotBeWrittenExitFour) {
    test::ScopedDataRoot root;
    // A regular file stands where the output path needs a directory, so "blocker/sub" cannot be
    // created.
    write_file_direct(root.file("blocker"), "x");
    const std::string path = write_doc(root, "p.ruzi", loadable("P"));
    const ToolRun run = run_tool({"--out", QString::fromStdString(root.file("blocker/sub")), QString::fromStdString(path)}, root);
    EXPECT_EQ(run.code, 4);
    EXPECT_NE(run.err, "");
}

TEST(CompilerTool, UsageErrors) {
    test::ScopedDataRoot root;
    // None of the named documents exists. Getting 64 instead of 3 shows that the arguments are
    // checked before a document is read.
    for (const QStringList& args : {QStringList{}, QStringList{"a.ruzi", "b.ruzi"}, QStringList{"--out"},
                                    QStringList{"--bogus", "a.ruzi"}, QStringList{"a.ruzi", "--out"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const ToolRun run = run_tool(args, root);
        EXPECT_EQ(run.code, 64);
        EXPECT_NE(run.err.find("uso: orva_compile"), std::string::npos);
    }
}

TEST(CompilerTool, TheExampleProjectCompiles) {
    test::ScopedDataRoot root;
    const ToolRun run = run_tool({QString(ORVA_EXAMPLES_DIR) + "/example.ruzi"}, root);
    // The example is kept free of errors; its verdict is 0 or 1.
    EXPECT_TRUE(run.code == 0 || run.code == 1) << run.out << run.err;
    // Warnings do not change the verdict line: the text says OK for exit code 1 as well as for 0.
    EXPECT_NE(run.out.find("Resultado: OK\n"), std::string::npos);
}

}  // namespace
}  // namespace orva
