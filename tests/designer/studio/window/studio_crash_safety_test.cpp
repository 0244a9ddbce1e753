// The studio's work survives a hard kill: studio_drive children, each its own process in the
// test's data root, killed by SIGKILL at random points (fixed seed) of a save loop on a 50 MB
// project (document and backup always load, with an old or a new content), mid-edit after the
// 900 ms recovery write (a new child restores exactly the edited objects), and during recovery
// writes (latest or previous is valid); SIGTERM gives a forced recovery write and the orderly
// shutdown without prompts.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <random>
#include <set>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/studio/recovery_manager.h"
#include "tests/designer/studio/window/studio_window_env.h"

namespace orva::test {
namespace {

using StudioCrashSafety = StudioWindowTest;

// One studio_drive child; its JSON lines read as they come.
class DriveChild {
public:
    explicit DriveChild(const QStringList& steps) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process_.setProcessEnvironment(environment);
        process_.start(QStringLiteral(ORVA_STUDIO_DRIVE), steps);
    }
    ~DriveChild() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(30000);
        }
    }
    // Waits for `count` lines in all (a generous bound); false when the child ended first.
    bool wait_lines(int count) {
        while (int(lines.size()) < count) {
            if (process_.state() == QProcess::NotRunning && !process_.canReadLine()) return false;
            if (!process_.canReadLine()) process_.waitForReadyRead(1000);
            while (process_.canReadLine()) lines.push_back(parse_json(process_.readLine().trimmed().toStdString()));
            if (process_.state() == QProcess::NotRunning) {
                while (process_.canReadLine())
                    lines.push_back(parse_json(process_.readLine().trimmed().toStdString()));
                if (int(lines.size()) < count) return false;
            }
        }
        return true;
    }
    void signal(int number) { ::kill(static_cast<pid_t>(process_.processId()), number); }
    int finish() {
        EXPECT_TRUE(process_.waitForFinished(120000));
        while (process_.canReadLine()) lines.push_back(parse_json(process_.readLine().trimmed().toStdString()));
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    std::vector<Json> lines;

private:
    QProcess process_;
};

// A copy of the example made `megabytes` larger by a resource text; its object count on the first screen.
std::size_t big_project(const QString& path, int megabytes) {
    TagStore tags;
    HmiProject project(&tags);
    project.load(ORVA_SOURCE_ROOT "/examples/example.ruzi");
    if (!project.resources.is_object()) project.resources = Json::object();
    project.resources["bulk"] = std::string(std::size_t(megabytes) << 20, 'A');
    project.save(u8(path));
    QFile::remove(qs(HmiProject::backup_path(u8(path))));
    return project.screens.begin()->second.objects.size();
}

// The first screen's object count of a document; raises when it does not load.
std::size_t objects_in(const std::string& path) {
    TagStore tags;
    HmiProject project(&tags);
    project.load(path);
    return project.screens.begin()->second.objects.size();
}

TEST_F(StudioCrashSafety, KilledDuringSavesTheDocumentAndItsBackupAlwaysLoad) {
    const QString path = QString::fromStdString(app_root_.file("grande.ruzi"));
    big_project(path, 50);
    QStringList steps{"open=" + path};
    constexpr int SAVES = 12;
    for (int i = 0; i < SAVES; ++i) steps << "add_object=button" << "save";
    std::mt19937 random(63);
    std::set<std::size_t> seen;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::size_t before = objects_in(u8(path));  // each round goes on from the last
        DriveChild child(steps);
        // Past the open and 0..3 saves, then a random instant inside the next steps.
        const int after = 2 + 2 * int(random() % 4);
        ASSERT_TRUE(child.wait_lines(after));
        const auto pause = std::chrono::milliseconds(random() % 900);
        const auto until = std::chrono::steady_clock::now() + pause;
        while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        child.signal(SIGKILL);
        child.finish();
        std::size_t document = 0;
        ASSERT_NO_THROW(document = objects_in(u8(path)));
        EXPECT_GE(document, before);
        EXPECT_LE(document, before + SAVES);
        seen.insert(document);
        const std::string backup = HmiProject::backup_path(u8(path));
        if (QFileInfo::exists(qs(backup))) {
            std::size_t kept = 0;
            ASSERT_NO_THROW(kept = objects_in(backup));
            EXPECT_LE(kept, document);
            EXPECT_GE(kept + 1, before);
        }
    }
    EXPECT_GT(seen.size(), 1u);  // the kills landed at different points
}

TEST_F(StudioCrashSafety, KilledMidEditTheNextStudioRestoresExactlyTheEdits) {
    const QString path = example_copy();
    const std::string original = read_file_checked(u8(path));
    const std::size_t base = objects_in(u8(path));
    RecoveryManager store;
    {
        DriveChild child({"open=" + path, "add_object=button", "add_object=text", "add_object=button", "wait=1500",
                          "wait=600000"});
        ASSERT_TRUE(child.wait_lines(5));
        ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(store.latest_file); }));
        child.signal(SIGKILL);
        child.finish();
    }
    const auto record = store.read_latest();
    ASSERT_TRUE(record.has_value());
    const std::string screen = (*record)["current_screen"];
    const Json edited = (*record)["project"]["screens"][screen]["objects"];
    ASSERT_EQ(edited.size(), base + 3);
    EXPECT_EQ((*record)["source_file"], u8(path));
    EXPECT_EQ(read_file_checked(u8(path)), original);  // the document was never touched

    const QString restored = QString::fromStdString(app_root_.file("restaurado.ruzi"));
    DriveChild next({"recover", "save_as=" + restored});
    ASSERT_EQ(next.finish(), 0);
    ASSERT_EQ(next.lines.size(), 2u);
    EXPECT_TRUE(next.lines[0]["ok"].get<bool>());
    EXPECT_TRUE(QString::fromStdString(next.lines[0]["title"]).endsWith(" * [RECUPERADO]"));
    EXPECT_EQ(next.lines[0]["file"], u8(path));
    EXPECT_EQ(next.lines[0]["objects"], base + 3);
    const Json saved = parse_json(read_file_checked(u8(restored)));
    EXPECT_EQ(saved["screens"][screen]["objects"], edited);
    // The restored record was this child's: the save deleted it.
    EXPECT_FALSE(store.read_latest().has_value());
}

TEST_F(StudioCrashSafety, KilledDuringRecoveryWritesAValidRecordStays) {
    const QString path = QString::fromStdString(app_root_.file("medio.ruzi"));
    const std::size_t base = big_project(path, 20);
    QStringList steps{"open=" + path};
    for (int i = 0; i < 10; ++i) steps << "add_object=button" << "recovery_write";
    RecoveryManager store;
    std::mt19937 random(6318);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        DriveChild child(steps);
        ASSERT_TRUE(child.wait_lines(3 + 2 * int(random() % 3)));  // one write done at least
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(random() % 700);
        while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        child.signal(SIGKILL);
        child.finish();
        const auto record = store.read_latest();
        ASSERT_TRUE(record.has_value());
        const std::size_t count = (*record)["project"]["screens"].begin().value()["objects"].size();
        EXPECT_GT(count, base);
        EXPECT_LE(count, base + 10);
    }
}

TEST_F(StudioCrashSafety, TerminateWritesTheRecoveryAndShutsDownWithoutPrompts) {
    const QString path = example_copy();
    const std::size_t base = objects_in(u8(path));
    RecoveryManager store;
    DriveChild child({"open=" + path, "add_object=button", "wait=600000"});
    ASSERT_TRUE(child.wait_lines(2));
    EXPECT_FALSE(QFileInfo::exists(store.latest_file));  // before the 900 ms write
    child.signal(SIGTERM);
    EXPECT_EQ(child.finish(), 0);
    const auto record = store.read_latest();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ((*record)["project"]["screens"].begin().value()["objects"].size(), base + 1);
    EXPECT_EQ(child.lines.back()["boxes"], 0);
    EXPECT_TRUE(env_.has("workspace/main_geometry"));  // the shutdown steps ran
}

TEST_F(StudioCrashSafety, DriveStepsOfTheLifecycle) {
    const QString made = QString::fromStdString(app_root_.file("drive/Nuevo.ruzi"));
    const QString copy = QString::fromStdString(app_root_.file("drive/Copia.ruzi"));
    DriveChild child({"new=" + made, "add_object=button", "save", "save_as=" + copy, "zoom=50", "focus", "focus",
                      "add_object=button", "close"});
    ASSERT_EQ(child.finish(), 0);
    ASSERT_EQ(child.lines.size(), 9u);
    const auto& l = child.lines;
    EXPECT_EQ(l[0]["file"], u8(made));
    EXPECT_EQ(l[0]["title"], "ORVA HMI ZAZOVAZIR — Nuevo Proyecto HMI — Principal");
    EXPECT_EQ(l[1]["dirty"], true);
    EXPECT_EQ(l[2]["dirty"], false);
    EXPECT_EQ(objects_in(u8(made)), 1u);
    EXPECT_EQ(l[3]["file"], u8(copy));
    EXPECT_DOUBLE_EQ(l[4]["zoom"].get<double>(), 50.0);
    EXPECT_EQ(l[5]["focus"], true);
    EXPECT_EQ(l[6]["focus"], false);
    // "close" with unsaved changes: the prompt's default "Guardar" saves to the document.
    EXPECT_TRUE(l[8]["ok"].get<bool>());
    EXPECT_EQ(l[8]["dirty"], false);
    EXPECT_EQ(objects_in(u8(copy)), 2u);
    EXPECT_TRUE(env_.has("workspace/main_state"));
    EXPECT_FALSE(RecoveryManager().read_latest().has_value());
}

}  // namespace
}  // namespace orva::test
