// The upgrade guard. Proves:
// - a table of updaters (deletes, rewrites, creates at an absent path, throws, leaves a
//   folder at the path, throws and the restore fails, a path given twice, a stale
//   temporary file, an owner-only file) -> the bytes on disk, the digest keys, the error;
// - the evidence check (table): all true, a byte-order mark, 1 for true, "true" as text,
//   two keys missing in order, the Siemens exit 2, 0 as text, not an object, not JSON;
// - orva_upgrade: "preserve" puts back a file its updater deleted and prints the digests;
//   SIGTERM while the updater runs ends it, restores, and ends with 1; "evidence" prints
//   the record or the error with 1.
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/digest.h"
#include "core/base/errors.h"
#include "core/base/json.h"
#include "tests/support/data_root.h"
#include "tests/support/runtime_program.h"
#include "tests/support/temp_dir.h"
#include "upgrade/upgrade_guard.h"

namespace orva {
namespace {

namespace fs = std::filesystem;

// Runs the upgrade guard in-process through tables of cases, then as the built program in a child
// process. The fixture lays down two files and one path that stays absent; a test lets an updater
// damage them, then compares the disk with the bytes read beforehand. Two helpers turn a result
// object and a nested exception into plain values that a table row can state. The rows of the
// updater table share one fixture, so its loop rebuilds the station folder before each row and
// deletes it afterwards.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// The failure's text and, when it carries one, its nested cause's.
std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        std::string text = e.what();
        try {
            // Throws the cause only if the exception carries one, otherwise does nothing. One
            // level is unpacked: a cause B inside A gives "A <- B", and a cause of B would not
            // show.
            std::rethrow_if_nested(e);
        } catch (const std::exception& cause) {
            text += " <- " + std::string(cause.what());
        }
        return text;
    }
    // An empty text stands for "nothing was thrown", which the tables compare against.
    return "";
}

class UpgradeGuard : public ::testing::Test {
public:
    // Must stay repeatable: GoogleTest calls it once and the updater table calls it again for each
    // row. The absent path is only named here, never created.
    void SetUp() override {
        a_ = dir_.file("station/a.json");
        b_ = dir_.file("station/sub/b.bin");
        absent_ = dir_.file("station/absent.txt");
        make_dirs(dir_.file("station/sub"));
        write_file_direct(a_, "{\"a\": 1}\n");
        // The explicit length is needed because the first byte is zero and a plain literal would
        // give an empty string: 3 raw bytes, a space and 7 letters make 11.
        write_file_direct(b_, std::string("\x00\x01\xff binario", 11));
    }
    test::ScopedDataRoot root_;
    test::TempDir dir_;
    std::string a_, b_, absent_;
};

TEST_F(UpgradeGuard, UpdaterTable) {
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(UpgradeGuard&)> paths;
        std::function<void(UpgradeGuard&)> updater;
        std::vector<std::string> keys;  // of the result; unused when an error is expected
        std::string error;              // empty: none
    };
    const auto both = [](UpgradeGuard& t) { return std::vector<std::string>{t.a_, t.b_, t.absent_}; };
    // Built once, after the fixture has filled in the paths. Later SetUp calls compute the same
    // paths in the same folder, so the keys copied into the rows stay valid.
    const std::vector<Case> cases = {
        {"deletes", both, [](UpgradeGuard& t) { fs::remove(t.a_); }, {a_, b_}, ""},
        {"rewrites and removes a folder", both,
         [](UpgradeGuard& t) {
             write_file_direct(t.a_, "nuevo");
             // Takes away the parent folder of the second file as well, so the restore has to make
             // the folder again before it can write the file.
             fs::remove_all(t.dir_.file("station/sub"));
         },
         {a_, b_}, ""},
        {"creates at an absent path", both, [](UpgradeGuard& t) { write_file_direct(t.absent_, "x"); }, {a_, b_}, ""},
        {"throws", both,
         [](UpgradeGuard& t) {
             write_file_direct(t.a_, "a medias");
             throw ValueError("instalador roto");
         },
         {}, "instalador roto"},
        {"folder at a protected path", both,
         [](UpgradeGuard& t) {
             // The file's place is taken by a folder that is not empty, so the old file cannot be
             // put back over it. The updater itself succeeds here, so the error expected is the
             // restore's own.
             fs::remove(t.a_);
             make_dirs(t.a_ + "/dentro");
         },
         {}, "No se pudo reemplazar"},
        {"throws and the restore fails", both,
         [](UpgradeGuard& t) {
             // The path had nothing before the upgrade, so restoring means deleting it, and the
             // non-empty folder prevents that. With the updater's throw on top, the expected text
             // joins the outer message and its nested cause.
             make_dirs(t.absent_ + "/dentro");
             throw ValueError("instalador roto");
         },
         {}, "Upgrade and protected-state restore failed <- No se pudo borrar"},
        {"path twice", [](UpgradeGuard& t) {
             // Two spellings of one file, since "sub/.." leads back to "station". The result must
             // hold it once, under the plain spelling.
             return std::vector<std::string>{t.a_, t.dir_.file("station/sub/../a.json"), t.b_};
         },
         [](UpgradeGuard& t) { fs::remove(t.a_); }, {a_, b_}, ""},
        {"stale temporary file", both,
         [](UpgradeGuard& t) {
             // Leftovers under the restore's own temporary name, one beside a file that existed
             // and one beside a path that did not. Both must be gone after the run.
             write_file_direct(t.a_ + ".upgrade-restore.tmp", "resto");
             write_file_direct(t.absent_ + ".upgrade-restore.tmp", "resto");
         },
         {a_, b_}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Read before the run, because the digests must describe the files as they were before the
        // updater.
        const std::string old_a = read_file_checked(a_), old_b = read_file_checked(b_);
        Json result;
        const std::string error = failure_of([&] { result = run_upgrade_preserving(c.paths(*this), [&] { c.updater(*this); }); });
        if (c.error.empty()) {
            EXPECT_EQ(error, "");
            // Compares the order too, and fails if the absent path gets a key.
            EXPECT_EQ(keys_of(result), c.keys);
            // A missing key yields an empty string, which fails the comparison instead of
            // throwing.
            EXPECT_EQ(result.value(a_, ""), sha256_hex(old_a));
            EXPECT_EQ(result.value(b_, ""), sha256_hex(old_b));
        } else {
            // Finding the text at position 0 makes this a prefix test, so details after the
            // expected words may vary.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        }
        // In that row a folder still sits at the first path. The second file is checked in every
        // row, so one path that cannot be restored must not stop the others.
        if (c.error.rfind("No se pudo reemplazar", 0) != 0) {
            EXPECT_EQ(read_file_bytes(a_), old_a);
        }
        EXPECT_EQ(read_file_bytes(b_), old_b);
        // Searches the whole text, as this message comes after the " <- " of the outer one.
        if (c.error.find("No se pudo borrar") == std::string::npos) {
            EXPECT_FALSE(fs::exists(absent_));
        }
        EXPECT_FALSE(fs::exists(a_ + ".upgrade-restore.tmp"));
        EXPECT_FALSE(fs::exists(absent_ + ".upgrade-restore.tmp"));
        // Also clears the folders that some rows leave where files belong; the next SetUp could
        // not write its file over one.
        fs::remove_all(dir_.file("station"));
    }
}

TEST_F(UpgradeGuard, OwnerOnlyFileKeepsItsMode) {
    ::chmod(a_.c_str(), 0600);
    // The updater deletes the file and makes a new one with mode 0666, so the old mode can only
    // come from what was noted before it ran.
    run_upgrade_preserving({a_}, [&] {
        fs::remove(a_);
        write_file_direct(a_, "otro");
        ::chmod(a_.c_str(), 0666);
    });
    struct stat st {};
    ASSERT_EQ(::stat(a_.c_str(), &st), 0);
    // The mask drops the file type bits: 0100600 becomes 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(UpgradeEvidence, Table) {
    test::TempDir dir;
    const std::string all_true =
        R"({"run_old_exe": true, "run_upgrade_preserved": true, "run_repair_preserved": true,
            "run_assoc_before_uninstall": true, "run_binary_removed": true, "run_assoc_removed": true,
            "run_data_preserved_after_uninstall": true, "run_installed_s7_exit": 0})";
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string text = all_true;
        // Replaces the first match in the raw text, so a row can change a value's JSON type. If
        // the text to replace is not found, the call throws std::out_of_range, so a mistyped row
        // cannot pass unnoticed.
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const auto without = [&](const std::vector<std::string>& keys) {
        Json record = parse_json(all_true);
        for (const std::string& key : keys) record.erase(key);
        return record.dump();
    };
    const std::string incomplete = "Installed upgrade gate incomplete: ";
    const std::string siemens = "Installed Siemens regression did not exit cleanly";
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // empty: accepted; "JSON": the reader's error
    };
    // Flags must be the JSON value true, and the exit code the number 0, not false or "0". Missing
    // keys are listed in the checker's order, whatever order the row names them in, and an array
    // counts as lacking all seven flags.
    const std::vector<Case> cases = {
        {"all true", all_true, ""},
        {"byte-order mark", "\xEF\xBB\xBF" + all_true, ""},
        {"1 for true", with("\"run_old_exe\": true", "\"run_old_exe\": 1"), incomplete + "run_old_exe"},
        {"true as text", with("\"run_assoc_removed\": true", "\"run_assoc_removed\": \"true\""),
         incomplete + "run_assoc_removed"},
        {"two missing, in order", without({"run_binary_removed", "run_old_exe"}),
         incomplete + "run_old_exe, run_binary_removed"},
        {"s7 exit 2", with("\"run_installed_s7_exit\": 0", "\"run_installed_s7_exit\": 2"), siemens},
        {"s7 exit as text", with("\"run_installed_s7_exit\": 0", "\"run_installed_s7_exit\": \"0\""), siemens},
        {"s7 exit false", with("\"run_installed_s7_exit\": 0", "\"run_installed_s7_exit\": false"), siemens},
        {"not an object", "[true]",
         incomplete + "run_old_exe, run_upgrade_preserved, run_repair_preserved, run_assoc_before_uninstall, "
                      "run_binary_removed, run_assoc_removed, run_data_preserved_after_uninstall"},
        {"not JSON", "{no", "JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("evidence.json");
        write_file_direct(path, c.text);
        const std::string error = failure_of([&] { validate_installed_upgrade_evidence(path); });
        // The "JSON" mark is not compared as text: that row only asks for some error, as the
        // wording is the parser's.
        if (c.error.empty())
            EXPECT_EQ(error, "");
        else if (c.error == "JSON")
            EXPECT_NE(error, "");
        else
            EXPECT_EQ(error, c.error);
    }
    write_file_direct(dir.file("ok.json"), all_true);
    EXPECT_EQ(validate_installed_upgrade_evidence(dir.file("ok.json"))["run_installed_s7_exit"], 0);
}

// ---- orva_upgrade ------------------------------------------------------------------------------

TEST_F(UpgradeGuard, ProgramPreserveRestoresADeletedFile) {
    const std::string old_a = read_file_checked(a_);
    QProcess process;
    test::die_with_test(process);
    // What follows "--" is the updater's command line. Its last command is the echo, so the shell
    // ends with 0 even though it has deleted a protected file.
    process.start(QStringLiteral(ORVA_UPGRADE),
                  {"preserve", "--path", QString::fromStdString(a_), "--path", QString::fromStdString(absent_), "--",
                   "sh", "-c", QString::fromStdString("rm '" + a_ + "'; echo x > '" + absent_ + "'")});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(read_file_bytes(a_), old_a);
    EXPECT_FALSE(fs::exists(absent_));
    const Json digests = parse_json(process.readAllStandardOutput().toStdString());
    // Compares the whole object, so a digest for the absent path would fail it.
    EXPECT_EQ(digests, (Json{{a_, sha256_hex(old_a)}}));
}

TEST_F(UpgradeGuard, ProgramStoppedWhileTheUpdaterRunsRestoresFirst) {
    const std::string old_a = read_file_checked(a_);
    const std::string mark = dir_.file("updater.pid");
    QProcess process;
    test::die_with_test(process);
    // The file is damaged before the pid is written, so a visible pid means there is something to
    // restore. "exec" keeps the shell's pid for the sleep, and 300 s outlasts the 60 s wait below.
    process.start(QStringLiteral(ORVA_UPGRADE),
                  {"preserve", "--path", QString::fromStdString(a_), "--", "sh", "-c",
                   QString::fromStdString("echo roto > '" + a_ + "'; echo $$ > '" + mark + "'; exec sleep 300")});
    // The redirection creates the file before the pid is in it, so wait for the newline that ends
    // a whole number.
    ASSERT_TRUE(test::wait_until([&] { return read_file_bytes(mark).value_or("").find('\n') != std::string::npos; }));
    const long long updater = std::stoll(read_file_checked(mark));
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(60000));
    // A process killed by the signal itself would report CrashExit, so this shows that the program
    // caught it and ended by itself.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_NE(process.readAllStandardError().toStdString().find("interrumpida"), std::string::npos);
    EXPECT_EQ(read_file_bytes(a_), old_a);
    // The updater is the program's child, not the test's, so it is followed by pid, and a zombie
    // counts as ended.
    EXPECT_TRUE(test::wait_until([&] { return !test::pid_runs(updater); }));
}

TEST_F(UpgradeGuard, ProgramEvidence) {
    write_file_direct(dir_.file("e.json"), "{\"run_old_exe\": true}");
    QProcess process;
    process.start(QStringLiteral(ORVA_UPGRADE), {"evidence", QString::fromStdString(dir_.file("e.json"))});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 1);
    // Starting with the second flag shows that the first, the only one in the record, was
    // accepted.
    EXPECT_EQ(process.readAllStandardError().toStdString().rfind("Installed upgrade gate incomplete: run_upgrade_preserved", 0),
              0u);
}

}  // namespace
}  // namespace orva
