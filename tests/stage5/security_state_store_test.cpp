// Security side database: defaults without rows, partial updates, case-insensitive names,
// a broken overlay read as none, the single overlay row, one file per project location,
// owner-only file mode, and the run-time save / restore as single transactions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/base/json.h"
#include "stage5/security_state_store.h"
#include "tests/support/data_root.h"

namespace orva {
namespace {

// Exercises the store on a SQLite file under a data root that gtest builds anew for each test, so
// no rows leak from one test to the next. Writes go through the store's own methods and are read
// back the same way; raw SQL through db() serves to count rows, damage a payload or plant a
// failing trigger. The path member needs root when it is initialized, so root must stay declared
// before it.
class SecurityStateStoreTest : public ::testing::Test {
protected:
    test::ScopedDataRoot root;
    std::string path = security_state_path(root.file("plant/line.ruzi"), "Línea");
};

TEST_F(SecurityStateStoreTest, PathLiesBesideTheDataServicesDatabase) {
    EXPECT_NE(path.find("/data/"), std::string::npos);
    // The suffix has 17 characters, 9 for "_security" and 8 for ".sqlite3". A path shorter than
    // that would wrap the unsigned offset and make substr throw.
    EXPECT_EQ(path.substr(path.size() - 17), "_security.sqlite3");
    EXPECT_EQ(path, security_state_path(root.file("plant/line.ruzi"), "Línea"));
    // File name and project name are equal here, so the folder alone must tell the two paths
    // apart.
    EXPECT_NE(path, security_state_path(root.file("other/line.ruzi"), "Línea"));
}

TEST_F(SecurityStateStoreTest, UnknownNameGivesDefaultsWithoutARow) {
    SecurityStateStore store(path);
    const AuthState state = store.auth_state("Nadie");
    // The name comes back in lower case even though no row was found.
    EXPECT_EQ(state.username, "nadie");
    EXPECT_EQ(state.failed_attempts, 0);
    EXPECT_EQ(state.locked_until, 0.0);
    EXPECT_EQ(state.last_login, "");
    // Reading must not insert: a lookup of an unknown name leaves the table empty.
    EXPECT_EQ(store.db().scalar("SELECT COUNT(*) FROM auth_state"), 0);
}

TEST_F(SecurityStateStoreTest, PartialUpdateKeepsTheOtherFields) {
    SecurityStateStore store(path);
    store.update_auth_state("op1", 2, 1234.5, std::string("2024-01-01T00:00:00+00:00"));
    // A nullopt leaves its column alone. The fourth optional is last_logout, so the 2, the 1234.5
    // and the login time of the first call must survive.
    store.update_auth_state("op1", std::nullopt, std::nullopt, std::nullopt, std::string("2024-01-02T00:00:00+00:00"));
    const AuthState state = store.auth_state("op1");
    EXPECT_EQ(state.failed_attempts, 2);
    EXPECT_EQ(state.locked_until, 1234.5);
    EXPECT_EQ(state.last_login, "2024-01-01T00:00:00+00:00");
    EXPECT_EQ(state.last_logout, "2024-01-02T00:00:00+00:00");
}

TEST_F(SecurityStateStoreTest, NamesDifferingInCaseShareOneRow) {
    SecurityStateStore store(path);
    // The accented capital matters: SQLite's built-in case folding covers ASCII only, so folding
    // done there would give two rows.
    store.update_auth_state("ÁLVARO", 3);
    store.update_auth_state("álvaro", std::nullopt, 99.0);
    EXPECT_EQ(store.auth_state("Álvaro").failed_attempts, 3);
    EXPECT_EQ(store.auth_state("Álvaro").locked_until, 99.0);
    store.set_password_override("OP1", "h1", "s1", 100000, true);
    // The second call replaces the whole row. Leaving out the last argument also resets
    // must_change_password, which the first call had set to true.
    store.set_password_override("op1", "h2", "s2", 310000);
    EXPECT_EQ(store.db().scalar("SELECT COUNT(*) FROM auth_state"), 1);
    EXPECT_EQ(store.db().scalar("SELECT COUNT(*) FROM password_override"), 1);
    const auto row = store.password_override("Op1");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->username, "op1");
    EXPECT_EQ(row->password_hash, "h2");
    EXPECT_EQ(row->password_iterations, 310000);
    EXPECT_FALSE(row->must_change_password);
    EXPECT_FALSE(row->changed_at.empty());
    store.clear_password_override("OP1");
    EXPECT_FALSE(store.password_override("op1"));
}

TEST_F(SecurityStateStoreTest, OverlayIsOneRowAndBrokenTextReadsAsNone) {
    SecurityStateStore store(path);
    EXPECT_FALSE(store.security_overlay());
    store.set_security_overlay(Json{{"enabled", true}, {"name", "Línea ñ"}});
    // The new overlay replaces the old one without merging, so the "name" key of the first must be
    // gone.
    store.set_security_overlay(Json{{"enabled", false}});
    EXPECT_EQ(store.db().scalar("SELECT COUNT(*) FROM security_overlay"), 1);
    EXPECT_EQ(*store.security_overlay(), (Json{{"enabled", false}}));
    // The row stays in the table with text that does not parse, so the empty result comes from the
    // failed parse and not from a missing row.
    store.db().execute("UPDATE security_overlay SET payload_json = '{broken'");
    EXPECT_FALSE(store.security_overlay());
    store.clear_security_overlay();
    EXPECT_EQ(store.db().scalar("SELECT COUNT(*) FROM security_overlay"), 0);
}

TEST_F(SecurityStateStoreTest, RowsSurviveReopeningAndAnotherFolderStartsEmpty) {
    {
        // The inner scope destroys the first store before the same file is opened again.
        SecurityStateStore store(path);
        store.update_auth_state("op1", 1, 50.0);
        store.set_security_overlay(Json{{"enabled", true}});
    }
    SecurityStateStore again(path);
    EXPECT_EQ(again.auth_state("op1").failed_attempts, 1);
    EXPECT_TRUE(again.security_overlay());
    SecurityStateStore other(security_state_path(root.file("moved/line.ruzi"), "Línea"));
    EXPECT_EQ(other.auth_state("op1").failed_attempts, 0);
    EXPECT_FALSE(other.security_overlay());
}

TEST_F(SecurityStateStoreTest, FileIsOwnerOnly) {
    SecurityStateStore store(path);
    store.update_auth_state("op1", 1);
    // The word struct is required because the function stat hides the type of the same name.
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions; 0600 is read and
    // write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SecurityStateStoreTest, SaveAndRestoreAreAllOrNothing) {
    SecurityStateStore store(path);
    // A SQLite trigger fires once per deleted row, so without this row the DELETE would meet no
    // trigger and the call would not fail.
    store.set_password_override("op1", "h", "s", 100000);
    // A failure after the overlay write: neither the overlay nor the deletion stays.
    store.db().exec_script(
        "CREATE TRIGGER refuse BEFORE DELETE ON password_override BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_THROW(store.replace_overlay_clearing_overrides(Json{{"enabled", true}}), StorageError);
    EXPECT_FALSE(store.security_overlay());
    EXPECT_TRUE(store.password_override("op1"));

    // The trigger has to go before another of the same name can be created.
    store.db().exec_script("DROP TRIGGER refuse");
    store.set_security_overlay(Json{{"enabled", true}});
    store.db().exec_script(
        "CREATE TRIGGER refuse BEFORE DELETE ON password_override BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_THROW(store.clear_overlay_and_overrides(), StorageError);
    EXPECT_TRUE(store.security_overlay());

    store.db().exec_script("DROP TRIGGER refuse");
    // The override from the start of the test is still present, since both failed calls kept it,
    // so this call has a row to delete.
    store.replace_overlay_clearing_overrides(Json{{"enabled", false}});
    EXPECT_FALSE(store.password_override("op1"));
    EXPECT_EQ(*store.security_overlay(), (Json{{"enabled", false}}));
    store.clear_overlay_and_overrides();
    EXPECT_FALSE(store.security_overlay());
}

}  // namespace
}  // namespace orva
