/*
 * Checks how runtime packages are installed, kept in a history, rolled back and recorded as
 * active. Two plain tests cover version comparison and the naming of history files; the rest use a
 * fixture with its own data root, so installs in one test are not seen by another. A typical test
 * builds packages, installs them in a chosen order, then compares package ids from the active
 * file, the state record and the history. Order matters throughout, because each replaced package
 * becomes a backup that a later rollback may pick. Failures are provoked with broken files, an
 * edited record or a record writer that throws.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "core/base/atomic_file.h"
#include "runtime/model/deployment.h"
#include "runtime/store/runtime_version.h"
#include "tests/runtime/store/store_fixture.h"

namespace fs = std::filesystem;

namespace orva::test {
namespace {

// Non-digits inside a part are dropped and the remaining digits joined, so "1.2a3" gives 1 and 23.
// A part without digits ends the reading: "1.x.3" gives just 1. Trailing zeros go, but one
// component stays, so "" gives 0.
TEST(RuntimeVersion, ComponentsAndComparison) {
    struct Case {
        const char* text;
        std::vector<std::uint64_t> components;
    } cases[] = {
        {"7.6.21.0", {7, 6, 21}}, {"2.0-beta", {2}}, {"1.2a3", {1, 23}}, {"1.x.3", {1}},
        {"", {0}},                {" 0.0 ", {0}},    {"v7.7", {7, 7}},   {"abc", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(version_components(c.text), c.components);
    }
    EXPECT_EQ(compare_versions("7.6.21", "7.6.21.0"), 0);
    EXPECT_LT(compare_versions("7.6.21", "7.7"), 0);
    // Parts compare as numbers: 10 is above 9, although as text "7.10" would sort before "7.9".
    EXPECT_GT(compare_versions("7.10", "7.9"), 0);
}

// The name is stamp, project, version and the first 12 characters of the package id, joined by
// underscores. In the project name the space, slash, colon and angle brackets each become one
// underscore, while accented letters stay.
TEST(InstalledProgramStore, HistoryNameIsSanitised) {
    Json m = {{"project_name", "Línea 1/Ñ:<x>"}, {"package_version", "1.0/../..\\C:|?*"},
              {"package_id", "0123456789abcdef"}};
    const std::string name = history_file_name(m, "20260101_120000");
    // The version keeps everything but the path and drive separators, and is never cut.
    EXPECT_EQ(name, "20260101_120000_Línea_1_Ñ__x__1.0_.._.._C_|?*_0123456789ab.orvarun");
    // Of the 60 letters in the project name 40 remain; the version, longer still, stays whole.
    m["project_name"] = std::string(60, 'p');
    m["package_version"] = "2.1.0-beta+" + std::string(60, 'v');
    EXPECT_EQ(history_file_name(m, "20260101_120000"), "20260101_120000_" + std::string(40, 'p') + "_2.1.0-beta+" +
                                                           std::string(60, 'v') + "_0123456789ab.orvarun");
    // An empty project name is replaced by "Proyecto". An empty version has no substitute, which
    // leaves two underscores in a row.
    m["project_name"] = "";
    m["package_version"] = "";
    EXPECT_EQ(history_file_name(m, "20260101_120000"), "20260101_120000_Proyecto__0123456789ab.orvarun");
}

class InstalledProgramStoreTest : public StoreTest {};

TEST_F(InstalledProgramStoreTest, FirstInstallThenSamePackageIsUnchanged) {
    const std::string a = package("a.orvarun", "Planta Norte", "2.1");
    const InstallResult first = install_runtime_package(a, "7.6.21", "FIRST_INSTALL");
    EXPECT_TRUE(first.changed);
    EXPECT_EQ(first.message, "Desarrollo instalado correctamente. Planta Norte · versión 2.1");
    EXPECT_EQ(first.previous_backup, "");
    EXPECT_TRUE(list_history().empty());
    ASSERT_TRUE(get_active_package());
    EXPECT_EQ(*get_active_package(), active_package_path());
    const Json record = load_active_state();
    EXPECT_EQ(record["format"], "ORVA-RUNTIME-ACTIVE-PROGRAM");
    EXPECT_EQ(record["install_reason"], "FIRST_INSTALL");
    EXPECT_EQ(record["source_name"], "a.orvarun");
    EXPECT_EQ(record["rollback_excluded_package_ids"], Json::array());

    // The same package is recognised and nothing is written: the reason passed now is UPDATE, but
    // the record keeps FIRST_INSTALL and no backup appears.
    const InstallResult again = install_runtime_package(a, "7.6.21", "UPDATE");
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(again.message, "El desarrollo seleccionado ya está instalado.");
    EXPECT_EQ(again.previous_backup, "");
    EXPECT_TRUE(list_history().empty());
    EXPECT_EQ(load_active_state()["install_reason"], "FIRST_INSTALL");
}

TEST_F(InstalledProgramStoreTest, SixInstallsKeepFiveInHistory) {
    // Each call to package() builds a new id, so all seven installs count as changes. The first
    // has nothing to replace, so six backups are made and one must be dropped to leave five.
    for (int i = 0; i < 7; ++i) install_runtime_package(package("p" + std::to_string(i) + ".orvarun"), "7.6.21");
    EXPECT_EQ(list_history().size(), 5u);
    EXPECT_EQ(installation_summary()["history_count"], 5);
}

TEST_F(InstalledProgramStoreTest, MinimumRuntimeVersion) {
    const std::string newer = package("newer.orvarun", "Planta", "1.0", "7.7");
    try {
        install_runtime_package(newer, "7.6.21");
        FAIL() << "accepted";
    } catch (const RuntimePackageError& e) {
        EXPECT_STREQ(e.what(), "El desarrollo requiere ORVA HMI Runtime 7.7 o superior. Este Runtime es 7.6.21.");
    }
    EXPECT_FALSE(get_active_package());
    EXPECT_TRUE(install_runtime_package(package("same.orvarun", "Planta", "1.0", "7.6.21.0"), "7.6.21").changed);
}

TEST_F(InstalledProgramStoreTest, RollbacksWalkBackAndAnInstallClearsExclusions) {
    const std::string a = package("a.orvarun"), b = package("b.orvarun"), c = package("c.orvarun"),
                      d = package("d.orvarun");
    for (const auto& p : {a, b, c}) install_runtime_package(p, "7.6.21");
    // With c active and a and b in the history, the first rollback takes the newest backup, b, and
    // the second goes on to a. Returning to c would make repeated rollbacks swing between two
    // packages.
    const InstallResult r1 = rollback_latest("7.6.21");
    EXPECT_EQ(id_of(r1), id_of_file(b));
    EXPECT_EQ(load_active_state()["install_reason"], "ROLLBACK");
    const InstallResult r2 = rollback_latest("7.6.21");
    EXPECT_EQ(id_of(r2), id_of_file(a));
    const Json excluded = load_active_state()["rollback_excluded_package_ids"];
    EXPECT_EQ(excluded.size(), 2u);

    // A normal install ends the walk back and empties the exclusion list, so the next rollback
    // chooses afresh.
    install_runtime_package(d, "7.6.21");
    EXPECT_EQ(load_active_state()["rollback_excluded_package_ids"], Json::array());
    EXPECT_EQ(id_of(rollback_latest("7.6.21")), id_of_file(a));  // the package replaced by d
}

// Backups are made in the order a, b, so b is the newest. By file time a would win, being 10 days
// old against 70 for b; a rollback that trusted copied file times would pick the wrong one.
TEST_F(InstalledProgramStoreTest, RollbackFollowsBackupOrderNotSourceTimes) {
    const auto set_age = [](const std::string& path, int days) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
    };
    const std::string a = package("a.orvarun"), b = package("b.orvarun"), c = package("c.orvarun");
    set_age(a, 10);  // March
    set_age(b, 70);  // January
    set_age(c, 40);  // February
    for (const auto& p : {a, b, c}) install_runtime_package(p, "7.6.21");
    EXPECT_EQ(id_of(rollback_latest("7.6.21")), id_of_file(b));
}

TEST_F(InstalledProgramStoreTest, RollbackMessages) {
    try {
        rollback_latest("7.6.21");
        FAIL();
    } catch (const RuntimePackageError& e) {
        EXPECT_STREQ(e.what(), "No existe una versión anterior guardada para restaurar.");
    }
    // Four unreadable backups, with names that sort by date. The message starts with the newest,
    // 20260103, and holds two separators, so three of the four are detailed.
    for (int i = 0; i < 4; ++i)
        write_file_direct(history_dir() + "/2026010" + std::to_string(i) + "_000000_x.orvarun", "not a zip");
    try {
        rollback_latest("7.6.21");
        FAIL();
    } catch (const RuntimePackageError& e) {
        const std::string msg = e.what();
        EXPECT_EQ(msg.rfind("No existe una versión anterior válida para restaurar. Detalle: 20260103_000000_x.orvarun: ", 0), 0u)
            << msg;
        EXPECT_EQ(std::count(msg.begin(), msg.end(), '|'), 2) << msg;
    }
}

TEST_F(InstalledProgramStoreTest, EditedRecordMeansNoActiveProgram) {
    install_runtime_package(package("a.orvarun"), "7.6.21");
    EXPECT_EQ(installation_summary()["installed"], true);
    Json record = load_active_state();
    // The package file is untouched; changing one manifest field in the record is enough for the
    // two to disagree, and then no program counts as active.
    record["manifest"]["project_name"] = "Otro";
    atomic_json_write(active_state_path(), record);
    EXPECT_FALSE(get_active_package());
    const Json summary = installation_summary();
    EXPECT_EQ(summary["installed"], false);
    EXPECT_EQ(summary["project_name"], "");
}

TEST_F(InstalledProgramStoreTest, FailedRecordWriteRestoresTheBackup) {
    const std::string a = package("a.orvarun"), b = package("b.orvarun");
    install_runtime_package(a, "7.6.21");
    // The injected writer fails at the record, after the old package has been backed up. The
    // install must put a back and leave no backup behind.
    set_record_writer_for_tests([](const std::string&, const Json&) { throw IoError("disco lleno"); });
    EXPECT_THROW(install_runtime_package(b, "7.6.21"), IoError);
    // The writer is process-wide state, so it is cleared before going on; otherwise it would fail
    // later installs too.
    set_record_writer_for_tests({});
    ASSERT_TRUE(get_active_package());
    EXPECT_EQ(id_of_file(active_package_path()), id_of_file(a));
    EXPECT_TRUE(list_history().empty());

    // Without a backup the half-installed package goes.
    fs::remove(active_package_path());
    fs::remove(active_state_path());
    set_record_writer_for_tests([](const std::string&, const Json&) { throw IoError("disco lleno"); });
    EXPECT_THROW(install_runtime_package(b, "7.6.21"), IoError);
    set_record_writer_for_tests({});
    EXPECT_FALSE(fs::exists(active_package_path()));
    EXPECT_FALSE(get_active_package());
}

// The sources are 0444 and 0777. Both installed copies must end as 0600, whether active or in the
// history, and the folders as 0700.
TEST_F(InstalledProgramStoreTest, PrivateModesAndSourceBitsNotCopied) {
    const std::string a = package("a.orvarun"), b = package("b.orvarun");
    fs::permissions(a, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(b, fs::perms::all);
    install_runtime_package(a, "7.6.21");
    install_runtime_package(b, "7.6.21");
    const auto mode = [](const std::string& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        // The mask drops the file type bits and leaves the nine permission bits.
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode(installed_program_root()), 0700u);
    EXPECT_EQ(mode(history_dir()), 0700u);
    EXPECT_EQ(mode(active_package_path()), 0600u);
    EXPECT_EQ(mode(active_state_path()), 0600u);
    // Fatal on purpose: the next line indexes the first entry.
    ASSERT_EQ(list_history().size(), 1u);
    EXPECT_EQ(mode(list_history()[0]), 0600u);
}

TEST_F(InstalledProgramStoreTest, RestartRequestIsConsumedOnce) {
    EXPECT_EQ(consume_restart_request(), Json::object());
    const std::string path = request_runtime_restart();
    EXPECT_EQ(path, restart_request_path());
    const Json request = consume_restart_request();
    EXPECT_EQ(request["format"], "ORVA-RUNTIME-RESTART-REQUEST");
    EXPECT_EQ(request["reason"], "PROJECT_UPDATE");
    EXPECT_GT(request["requester_pid"].get<std::int64_t>(), 0);
    EXPECT_EQ(consume_restart_request(), Json::object());
    // A request that can't be parsed gives an empty object and is removed as well, so it won't be
    // met again on each later call.
    write_file_direct(restart_request_path(), "{broken");
    EXPECT_EQ(consume_restart_request(), Json::object());
    EXPECT_FALSE(fs::exists(restart_request_path()));
}

}  // namespace
}  // namespace orva::test
