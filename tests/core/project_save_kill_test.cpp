// Saving under SIGKILL: a child process (this test binary, running the disabled saver
// case) saves a large project again and again, each time with a new generation number in
// every screen, tag and the resources; it is killed at random moments. After each kill the
// document loads and is one whole generation, never older than the last one seen; the
// backup loads too; at most the one temporary file of the interrupted save is left, and
// the next save clears it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cstdlib>
#include <random>

#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

constexpr const char* TARGET_ENV = "ORVA_TEST_SAVE_KILL_TARGET";
constexpr const char* RUN_ENV = "ORVA_TEST_SAVE_KILL_RUN";
constexpr int SCREENS = 30;
constexpr int OBJECTS_PER_SCREEN = 40;

// Stamps every screen, a tag and the resources with the generation.
void stamp(HmiProject& project, TagStore& tags, std::int64_t generation) {
    const std::string mark = "gen " + std::to_string(generation);
    for (auto& [name, screen] : project.screens)
        for (Json& object : screen.objects) object["text"] = mark;
    project.resources["generation"] = generation;
    tags.set("Generation", generation);
}

void build_large_project(HmiProject& project, TagStore& tags) {
    tags.add("Generation", "", "DINT", "SIM", 0);
    const std::string image(20000, 'A');  // a Base64 picture per screen
    for (int s = 0; s < SCREENS; ++s) {
        const std::string name = project.add_screen("Pantalla " + std::to_string(s));
        Screen& screen = project.screens.at(name);
        screen.background_image_b64 = image;
        for (int o = 0; o < OBJECTS_PER_SCREEN; ++o)
            screen.objects.push_back(Json{{"kind", "button"}, {"x", o * 3.5}, {"y", s}, {"text", ""}});
    }
}

// Reads the generation of a loaded project, failing when its parts disagree.
std::int64_t generation_of(HmiProject& project, TagStore& tags) {
    const std::int64_t generation = project.resources.value("generation", std::int64_t{-1});
    const std::string mark = "gen " + std::to_string(generation);
    for (const auto& [name, screen] : project.screens)
        for (const Json& object : screen.objects)
            if (object.value("text", std::string()) != mark) ADD_FAILURE() << name << " holds " << object["text"];
    EXPECT_EQ(tags.get("Generation"), generation);
    return generation;
}

int temp_files_in(const std::string& folder) {
    return static_cast<int>(QDir(QString::fromStdString(folder)).entryList({"*.tmp"}, QDir::Files).size());
}

// The saver run by the child process; does nothing without the target in its environment.
TEST(ProjectSaveKillChild, DISABLED_SaveLoop) {
    const char* target = std::getenv(TARGET_ENV);
    const char* run = std::getenv(RUN_ENV);
    if (!target || !run) return;
    TagStore tags;
    HmiProject project(&tags);
    build_large_project(project, tags);
    for (std::int64_t k = 0;; ++k) {
        stamp(project, tags, std::atoll(run) * 1000000 + k);
        project.save(target);
    }
}

TEST(ProjectSaveKill, LoadingAfterAKillGivesTheOldOrTheNewDocument) {
    test::TempDir dir;
    const std::string target = dir.file("kill.ruzi");
    {
        TagStore tags;
        HmiProject project(&tags);
        build_large_project(project, tags);
        stamp(project, tags, 0);
        project.save(target);
    }

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_ms(20, 400);

    std::int64_t last_seen = 0;
    int changed_generations = 0;
    int interrupted_writes = 0;  // kills that hit a write (its temporary file was left)
    for (int run = 1; run <= 50; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(TARGET_ENV, QString::fromStdString(target));
        env.insert(RUN_ENV, QString::number(run));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=ProjectSaveKillChild.DISABLED_SaveLoop"});
        ASSERT_TRUE(child.waitForStarted(5000));
        QThread::msleep(static_cast<unsigned long>(delay_ms(random)));
        child.kill();  // SIGKILL
        ASSERT_TRUE(child.waitForFinished(5000));

        TagStore tags;
        HmiProject project(&tags);
        ASSERT_NO_THROW(project.load(target));
        const std::int64_t generation = generation_of(project, tags);
        EXPECT_GE(generation, last_seen);
        if (generation != last_seen) ++changed_generations;
        last_seen = generation;
        const bool has_backup = QFileInfo::exists(QString::fromStdString(HmiProject::backup_path(target)));
        EXPECT_EQ(HmiProject::has_valid_backup(target), has_backup);  // once written, it always loads
        const int leftovers = temp_files_in(dir.path());
        EXPECT_LE(leftovers, 1);
        interrupted_writes += leftovers;
    }
    RecordProperty("changed_generations", changed_generations);
    RecordProperty("interrupted_writes", interrupted_writes);
    EXPECT_GT(changed_generations, 0);  // the children did save

    TagStore tags;
    HmiProject project(&tags);
    project.load(target);
    project.save(target);
    EXPECT_EQ(temp_files_in(dir.path()), 0);
}

}  // namespace
}  // namespace orva
