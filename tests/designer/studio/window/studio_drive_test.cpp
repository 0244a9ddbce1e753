// The studio_drive test tool: one JSON line per step, the exit code; the engineering steps
// (compile, publish=DEST, online, sim_stop) on the example.
#include <QProcess>
#include <QProcessEnvironment>

#include "core/base/json.h"
#include "tests/designer/studio/window/studio_window_env.h"

namespace orva::test {
namespace {

using StudioDrive = StudioWindowTest;

// Runs the tool as a child process with six steps and compares its six JSON lines in order, then
// starts it twice more to see the other exit codes: 1 after a step that fails, 2 for the word
// "volar".
TEST_F(StudioDrive, StepsPrintTheirStateAndTheExitCode) {
    const QString project = example_copy();
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // setProcessEnvironment replaces the child's whole environment, so the set starts as a copy of
    // the current one and overrides a single variable. The offscreen platform lets the tool create
    // its windows without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ORVA_STUDIO_DRIVE),
                  {"open=" + project, "add_screen=Dos", "add_object=button", "undo", "redo", "change_screen=Principal"});
    // False after 120 s, or when the program could not be started. The assertion stops here
    // because the exit code and output mean nothing until the child has ended.
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0);
    // Without trimmed() the final line break would give split() an empty seventh entry.
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 6);
    struct Row {
        const char* screen;
        int objects;
        bool dirty;
    };
    // One row per argument, in the same order. -1 means the count is not compared, because
    // "Principal" comes from the example. "Dos" starts with 0 objects, the button makes 1, undo
    // gives 0 and redo 1; going back to "Principal" keeps the project dirty.
    const Row expected[] = {{"Principal", -1, false}, {"Dos", 0, true}, {"Dos", 1, true},
                            {"Dos", 0, true},         {"Dos", 1, true}, {"Principal", -1, true}};
    for (int i = 0; i < 6; ++i) {
        const Json line = parse_json(lines[i].toStdString());
        SCOPED_TRACE(line.dump());
        EXPECT_TRUE(line["ok"].get<bool>());
        EXPECT_EQ(line["screen"], expected[i].screen);
        EXPECT_EQ(line["dirty"].get<bool>(), expected[i].dirty);
        if (expected[i].objects >= 0) {
            EXPECT_EQ(line["objects"], expected[i].objects);
        }
        EXPECT_EQ(line["boxes"], 0);
    }
    // The same QProcess can start again once the previous run has ended, and it keeps the
    // environment set above.
    process.start(QStringLiteral(ORVA_STUDIO_DRIVE), {"change_screen=Nada"});
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 1);
    process.start(QStringLiteral(ORVA_STUDIO_DRIVE), {"volar"});
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 2);
}

// A failing step does not end the run: sim_stop still prints its line after the refused online,
// and the failure remains visible in the exit code.
TEST_F(StudioDrive, EngineeringSteps) {
    const QString project = example_copy();
    const QString package = QString::fromStdString(app_root_.file("entrega.orvarun"));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ORVA_STUDIO_DRIVE),
                  {"open=" + project, "compile", "publish=" + package, "online", "sim_stop"});
    ASSERT_TRUE(process.waitForFinished(120000));
    // The example has no device: Online is refused with a box, so one step failed.
    EXPECT_EQ(process.exitCode(), 1) << process.readAllStandardError().toStdString();
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 5);
    const Json compile = parse_json(lines[1].toStdString());
    EXPECT_TRUE(compile["ok"].get<bool>()) << compile.dump();
    const std::string lamp = compile["compile"].get<std::string>();
    // The example may compile clean or with warnings. rfind(prefix, 0) can match at position 0
    // only, so it tests how the lamp text starts; an error lamp fits neither form.
    EXPECT_TRUE(lamp == "● COMPILADO" || lamp.rfind("● OK + ", 0) == 0) << lamp;
    const Json publish = parse_json(lines[2].toStdString());
    EXPECT_TRUE(publish["ok"].get<bool>()) << publish.dump();
    EXPECT_TRUE(QFileInfo::exists(package));
    const Json online = parse_json(lines[3].toStdString());
    EXPECT_FALSE(online["ok"].get<bool>());
    EXPECT_FALSE(online["online"].get<bool>());
    // The box count runs on from step to step: if publish ended at 1, the refused online must
    // report 2.
    EXPECT_EQ(online["boxes"].get<int>(), publish["boxes"].get<int>() + 1);
    const Json stop = parse_json(lines[4].toStdString());
    EXPECT_TRUE(stop["ok"].get<bool>());
    EXPECT_EQ(stop["mode"], "● EDICIÓN");
}

// Ten steps in one run: nine must succeed and the tenth must fail.
TEST_F(StudioDrive, FaceplateExportAndResolutionSteps) {
    const QString project = example_copy();
    const QString folder = QString::fromStdString(app_root_.path());
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ORVA_STUDIO_DRIVE),
                  {"open=" + project, "select_all", "faceplate=Grupo", "insert_faceplate=Grupo",
                   "insert_faceplate=Grupo", "export_backup=" + folder + "/copia.bak", "export_tags=" + folder + "/tags",
                   "export_json=" + folder + "/config.json", "resolution=1920x1080", "faceplate=Nada"});
    ASSERT_TRUE(process.waitForFinished(120000));
    // The last faceplate step has no selection after the reload: it fails.
    EXPECT_EQ(process.exitCode(), 1) << process.readAllStandardError().toStdString();
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 10);
    std::vector<Json> steps;
    for (const QByteArray& line : lines) steps.push_back(parse_json(line.toStdString()));
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(steps[i]["ok"].get<bool>()) << steps[i].dump();
    EXPECT_FALSE(steps[9]["ok"].get<bool>());
    const int objects = steps[0]["objects"].get<int>();
    // With an empty screen the comparisons with 2 and 3 times the count would hold for 0 and prove
    // nothing.
    ASSERT_GT(objects, 0);
    // Each insertion adds the whole selection once more.
    EXPECT_EQ(steps[3]["objects"].get<int>(), 2 * objects);
    EXPECT_EQ(steps[4]["objects"].get<int>(), 3 * objects);
    // The step was given copia.bak and the file on disk is copia.zip, so the backup's extension is
    // replaced; the tag export adds .csv to a bare name.
    EXPECT_TRUE(QFileInfo::exists(folder + "/copia.zip"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/tags.csv"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/config.json"));
}

}  // namespace
}  // namespace orva::test
