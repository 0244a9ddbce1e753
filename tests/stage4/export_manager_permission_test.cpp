// Permission errors, seen by a user that is not root (a child process of this test binary
// run as "nobody" through setpriv; skipped where that is not possible, also when nobody
// cannot reach the binary): a CSV log it may read but not write, an Excel log in a folder
// where it may not create files and an Excel log it may not read each fail with the
// writers' and reader's texts, and every file stays byte-identical.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/atomic_file.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage4/export_manager.h"
#include "stage4/tabular_writers.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

namespace fs = std::filesystem;

constexpr const char* FOLDER_ENV = "ORVA_TEST_EXPORT_PERMISSION_FOLDER";

std::vector<Json> rows(const std::string& prefix, int count) {
    std::vector<Json> out;
    for (int i = 0; i < count; ++i)
        out.push_back(Json{{"Timestamp", prefix + std::to_string(1000 + i)}, {"Tag", "T" + std::to_string(i)},
                           {"Value", i}});
    return out;
}

Json append_profile(const std::string& id, const std::string& path, const char* format) {
    return Json{{"profile_id", id},     {"name", id},          {"source", "CURRENT_TAGS"},
                {"format", format},     {"trigger", "ACTION"}, {"destination", "FIXED_FILE"},
                {"path", path},         {"write_mode", "APPEND_LOG"}};
}

// Run as "nobody": one line "<id>|<message or OK>" per profile.
TEST(ExportManagerPermissionChild, DISABLED_Append) {
    const char* folder = std::getenv(FOLDER_ENV);
    if (!folder) return;
    const std::string logs = std::string(folder) + "/logs";
    TagStore tags;
    HmiProject project(&tags);
    ExportManager manager(project, tags, nullptr);
    manager.configure(Json::array({append_profile("CSV", logs + "/log.csv", "CSV"),
                                   append_profile("XLSX", logs + "/log.xlsx", "XLSX"),
                                   append_profile("LOCKED", logs + "/locked.xlsx", "XLSX")}));
    for (const char* id : {"CSV", "XLSX", "LOCKED"}) {
        const auto written = manager.trigger(id, {}, "ACTION", rows("B", 5));
        const std::string line = std::string(id) + "|" + (written ? "OK" : manager.last_errors().at(id)) + "\n";
        (void)::write(1, line.data(), line.size());
    }
}

// Whether "nobody" can start this test binary (its folder and libraries may lie below a
// folder only root may enter, as in a checkout under a private temporary folder).
bool nobody_can_run_this_binary() {
    QProcess probe;
    probe.start("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                     QCoreApplication::applicationFilePath(), "--gtest_list_tests",
                                     "--gtest_filter=ExportManagerPermissionChild.*"});
    return probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

TEST(ExportManagerPermission, UnwritableAndUnreadableLogsFailWithTheirTextsAndStayIntact) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
    if (!nobody_can_run_this_binary()) GTEST_SKIP() << "the test binary is out of reach for nobody";
    test::TempDir dir;
    const std::string logs = dir.file("logs");
    fs::create_directories(logs);
    write_csv_file(logs + "/log.csv", rows("A", 2000), ";");
    write_pretty_xlsx(logs + "/log.xlsx", rows("A", 2000));
    write_pretty_xlsx(logs + "/locked.xlsx", rows("A", 10));
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(logs.c_str(), 0755);
    ::chmod((logs + "/log.csv").c_str(), 0644);
    ::chmod((logs + "/log.xlsx").c_str(), 0644);
    ::chmod((logs + "/locked.xlsx").c_str(), 0600);
    const std::string tmp = dir.file("tmp");
    fs::create_directories(tmp);
    ::chmod(tmp.c_str(), 0777);
    std::map<std::string, std::string> before;
    for (const char* name : {"log.csv", "log.xlsx", "locked.xlsx"}) before[name] = *read_file_bytes(logs + "/" + name);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(FOLDER_ENV, QString::fromStdString(dir.path()));
    for (const char* var : {"TMPDIR", "HOME", "XDG_RUNTIME_DIR"}) env.insert(var, QString::fromStdString(tmp));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start("/usr/bin/setpriv",
                {"--reuid=nobody", "--regid=nogroup", "--clear-groups", QCoreApplication::applicationFilePath(),
                 "--gtest_filter=ExportManagerPermissionChild.DISABLED_Append", "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitCode(), 0);
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const std::vector<std::string> expected = {
        "CSV|No se puede escribir 'log.csv'. Cierra el archivo si está abierto en otra aplicación.",
        "XLSX|No se puede escribir 'log.xlsx'. Si está abierto en Excel, ciérralo y vuelve a intentar.",
        "LOCKED|No se puede leer 'locked.xlsx'. Si está abierto en Excel, ciérralo.",
    };
    for (const std::string& line : expected)
        EXPECT_TRUE(out.contains(QString::fromStdString(line))) << line << "\nin:\n" << out.toStdString();
    for (const auto& [name, bytes] : before) EXPECT_EQ(*read_file_bytes(logs + "/" + name), bytes) << name;
    EXPECT_EQ(std::distance(fs::directory_iterator(logs), fs::directory_iterator()), 3);
}

}  // namespace
}  // namespace orva
