// Appends under SIGKILL: a child process (this test binary, running the disabled appender
// case) appends 1000-row batches alternately to a 50000-row CSV log and a 50000-row XLSX log
// and reports each completed run on its standard output; it is killed after 5 to 500 ms,
// 30 times. After each kill both logs parse, keep their header, and hold at least the rows
// of every run reported complete; every row but a torn last CSV line is whole. At the end
// one more run of each log in this process leaves no temporary or lock file behind. A lock
// file whose holder died is taken over at once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLockFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <unistd.h>

#include "core/base/atomic_file.h"
#include "core/base/coerce.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage4/export_manager.h"
#include "stage4/tabular_writers.h"
#include "stage4/xlsx_reader.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

namespace fs = std::filesystem;

constexpr const char* FOLDER_ENV = "ORVA_TEST_EXPORT_KILL_FOLDER";
constexpr const char* RUN_ENV = "ORVA_TEST_EXPORT_KILL_RUN";
constexpr int BASE_ROWS = 50000;
constexpr int BATCH = 1000;

// Time stamps in text order: the parent's rows "A...", the children's "B<run><batch>...".
std::vector<Json> batch_rows(const std::string& prefix, int count) {
    std::vector<Json> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%s%07d", prefix.c_str(), i);
        rows.push_back(Json{{"Timestamp", stamp}, {"Tag", "T" + std::to_string(i % 50)}, {"Value", i * 0.5},
                            {"Batch", prefix}});
    }
    return rows;
}

Json log_profile(const std::string& id, const std::string& path, const char* format) {
    return Json{{"profile_id", id},         {"name", id},           {"source", "CURRENT_TAGS"},
                {"format", format},         {"trigger", "ACTION"},  {"destination", "FIXED_FILE"},
                {"path", path},             {"write_mode", "APPEND_LOG"}, {"full_action", "UNLIMITED"},
                {"deduplicate", true}};
}

struct Logs {
    explicit Logs(const std::string& folder) : csv(folder + "/log.csv"), xlsx(folder + "/log.xlsx") {}
    std::string csv;
    std::string xlsx;
};

// The appender run by the child process; does nothing without the folder in its environment.
TEST(ExportManagerKillChild, DISABLED_AppendLoop) {
    const char* folder = std::getenv(FOLDER_ENV);
    const char* run = std::getenv(RUN_ENV);
    if (!folder || !run) return;
    const Logs logs(folder);
    TagStore tags;
    HmiProject project(&tags);
    ExportManager manager(project, tags, nullptr);
    manager.configure(Json::array({log_profile("CSV", logs.csv, "CSV"), log_profile("XLSX", logs.xlsx, "XLSX")}));
    for (int k = 0;; ++k) {
        for (const char* id : {"CSV", "XLSX"}) {
            char prefix[32];
            std::snprintf(prefix, sizeof prefix, "B%03d%04d", std::atoi(run), k);
            if (!manager.trigger(id, {}, "ACTION", batch_rows(prefix, BATCH))) {
                std::fprintf(stderr, "%s failed: %s\n", id, manager.last_errors().at(id).c_str());
                std::_Exit(3);
            }
            const std::string line = std::string(id) + "\n";
            (void)::write(1, line.data(), line.size());
        }
    }
}

// Takes the log's lock file and dies holding it.
TEST(ExportManagerKillChild, DISABLED_DieHoldingTheLock) {
    const char* folder = std::getenv(FOLDER_ENV);
    if (!folder) return;
    QLockFile lock(QString::fromStdString(Logs(folder).csv + ".lock"));
    if (!lock.tryLock(0)) std::_Exit(3);
    std::_Exit(0);
}

int leftovers(const std::string& folder) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && (name.substr(name.size() - 4) == ".tmp" || name.substr(name.size() - 5) == ".lock"))
            ++n;
    }
    return n;
}

bool whole(const Json& row) {
    for (const char* key : {"Timestamp", "Tag", "Value", "Batch"})
        if (!row.contains(key) || to_text(row[key]).empty()) return false;
    return true;
}

TEST(ExportManagerKill, LogsSurviveKillsDuringAppends) {
    test::TempDir dir;
    const Logs logs(dir.path());
    write_csv_file(logs.csv, batch_rows("A", BASE_ROWS), ";");
    write_pretty_xlsx(logs.xlsx, batch_rows("A", BASE_ROWS));
    std::size_t csv_min = BASE_ROWS, xlsx_min = BASE_ROWS;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay(5, 500);
    int completed_csv = 0, completed_xlsx = 0, temps_seen = 0;
    for (int k = 0; k < 30; ++k) {
        SCOPED_TRACE(k);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(FOLDER_ENV, QString::fromStdString(dir.path()));
        env.insert(RUN_ENV, QString::number(k));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=ExportManagerKillChild.DISABLED_AppendLoop", "--gtest_also_run_disabled_tests"});
        ASSERT_TRUE(child.waitForStarted(10000));
        QThread::msleep(static_cast<unsigned long>(delay(random)));
        child.kill();  // SIGKILL
        ASSERT_TRUE(child.waitForFinished(10000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the appender stopped by itself";
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
            if (line == "CSV") csv_min += BATCH, ++completed_csv;
            if (line == "XLSX") xlsx_min += BATCH, ++completed_xlsx;
        }
        temps_seen += leftovers(dir.path());

        const auto csv_rows = read_csv_file(logs.csv, ";");
        ASSERT_GE(csv_rows.size(), csv_min);
        for (std::size_t i = 0; i + 1 < csv_rows.size(); ++i) ASSERT_TRUE(whole(csv_rows[i])) << i;
        EXPECT_EQ(to_text(csv_rows.front()["Timestamp"]), "A0000000");
        const auto xlsx_rows = read_xlsx_rows(logs.xlsx, "ORVA Log");
        ASSERT_GE(xlsx_rows.size(), xlsx_min);
        for (const Json& row : xlsx_rows) ASSERT_TRUE(whole(row));
    }
    std::printf("[kill] %d CSV and %d XLSX runs completed before the kills; %d leftovers seen\n", completed_csv,
                completed_xlsx, temps_seen);

    // The next run of each log clears what the killed writers left (a dead holder's lock
    // file included).
    std::printf("[kill] left by the last kill: %d temporary and lock files\n", leftovers(dir.path()));
    TagStore tags;
    HmiProject project(&tags);
    ExportManager manager(project, tags, nullptr);
    manager.configure(Json::array({log_profile("CSV", logs.csv, "CSV"), log_profile("XLSX", logs.xlsx, "XLSX")}));
    ASSERT_TRUE(manager.trigger("CSV", {}, "ACTION", batch_rows("C", 10)).has_value());
    ASSERT_TRUE(manager.trigger("XLSX", {}, "ACTION", batch_rows("C", 10)).has_value());
    EXPECT_EQ(leftovers(dir.path()), 0);
    // A line torn by a kill inside the append's write stays as the row it was cut to.
    const auto rows = read_csv_file(logs.csv, ";");
    EXPECT_LE(std::count_if(rows.begin(), rows.end(), [](const Json& row) { return !whole(row); }), 1);
}

}  // namespace
}  // namespace orva

namespace orva {
namespace {

TEST(ExportManagerKill, ALockFileThatNamesNoHolderIsTakenOver) {
    // An empty lock file: what a writer killed between creating it and writing its pid leaves.
    test::TempDir dir;
    const Logs logs(dir.path());
    {
        write_file_direct(logs.csv + ".lock", "");
        fs::last_write_time(logs.csv + ".lock", fs::file_time_type::clock::now() - std::chrono::minutes(1));
        TagStore tags;
        HmiProject project(&tags);
        ExportManager manager(project, tags, nullptr);
        manager.configure(Json::array({log_profile("CSV", logs.csv, "CSV")}));
        ASSERT_TRUE(manager.trigger("CSV", {}, "ACTION", batch_rows("A", 3)).has_value())
            << manager.last_errors().at("CSV");
        EXPECT_FALSE(fs::exists(logs.csv + ".lock"));
    }
}

TEST(ExportManagerKill, ALockFileLeftByADeadWriterIsTakenOver) {
    test::TempDir dir;
    const Logs logs(dir.path());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(FOLDER_ENV, QString::fromStdString(dir.path()));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=ExportManagerKillChild.DISABLED_DieHoldingTheLock", "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForFinished(30000));
    ASSERT_EQ(child.exitCode(), 0);
    ASSERT_TRUE(fs::exists(logs.csv + ".lock"));
    TagStore tags;
    HmiProject project(&tags);
    ExportManager manager(project, tags, nullptr);
    manager.configure(Json::array({log_profile("CSV", logs.csv, "CSV")}));
    ASSERT_TRUE(manager.trigger("CSV", {}, "ACTION", batch_rows("A", 3)).has_value())
        << manager.last_errors().at("CSV");
    EXPECT_FALSE(fs::exists(logs.csv + ".lock"));
}

}  // namespace
}  // namespace orva
