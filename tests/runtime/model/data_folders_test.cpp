// Data root and component logs: the candidate order under every mix of usable and
// unusable PROGRAMDATA/LOCALAPPDATA/HOME, the private per-user fallback (modes, refusal of
// a shared or linked folder), no probe file left behind, concurrent probes agreeing, a root
// found anew on each call, the folder and state-file functions, and get_logger's rules.
//
// Tests run as root, so an unusable candidate is one below a regular file, not a
// read-only folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/atomic_file.h"
#include "core/base/errors.h"
#include "runtime/model/data_folders.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

namespace fs = std::filesystem;

// lstat reports on a link itself instead of its target, so a link standing where a private folder
// is expected can't pass with the target's mode. The mask keeps the nine permission bits only. If
// the call fails, the expectation is recorded and the zeroed struct yields 0.
unsigned mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// A folder that doesn't exist counts as having no leftovers, because directory_iterator would
// throw on it. rfind with start position 0 can match at the front only, which makes it a prefix
// test.
std::vector<std::string> probe_leftovers(const std::string& folder) {
    std::vector<std::string> out;
    if (!fs::is_directory(folder)) return out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".write_test", 0) == 0) out.push_back(name);
    }
    return out;
}

// Member order matters: the initialiser of blocked calls dir.file, so dir has to be constructed
// first.
struct DataFolders : ::testing::Test {
    test::TempDir dir;
    test::ScopedEnv env;
    std::string blocked = dir.file("afile");  // a regular file: nothing can be made below it

    // All four variables point into the temporary folder, so no test reaches the real data folders
    // of the user running it. Only the blocking file is created here; the candidate folders don't
    // exist yet and the code under test has to make them.
    void SetUp() override {
        write_file_direct(blocked, "x");
        env.set("PROGRAMDATA", dir.file("pd"));
        env.set("LOCALAPPDATA", dir.file("lad"));
        env.set("HOME", dir.file("home"));
        env.set("TMPDIR", dir.file("tmp"));
    }
    // The path expected when no candidate works. The user id is part of the name, so for uid 0 it
    // is tmp/ORVA_HMI-0/runtime_fallback.
    std::string fallback() const {
        return dir.file("tmp/ORVA_HMI-" + std::to_string(::getuid()) + "/runtime_fallback");
    }
};

// The rows share one temporary folder, so the folders made for earlier rows are still there. In
// the "PROGRAMDATA unset" row pd/ORVA_HMI already exists, yet the LOCALAPPDATA root must win: the
// environment decides, not what is on disk.
TEST_F(DataFolders, FirstUsableCandidateIsTheRoot) {
    struct Case {
        const char* label;
        // nullopt means the variable is unset and an empty string means it is set to nothing. Both
        // must lead to the next candidate.
        std::optional<std::string> program_data;
        std::optional<std::string> local_app_data;
        std::optional<std::string> home;
        std::string expected;
    };
    const std::string pd = dir.file("pd"), lad = dir.file("lad"), home = dir.file("home");
    const std::string bad = blocked + "/below";
    // Worked row, "both unusable": ORVA_HMI can't be made below a regular file for either of the
    // first two variables, so HOME is next and gives home/.orva_hmi. The HOME candidate uses a
    // dotted lower-case name, unlike the other two.
    const Case cases[] = {
        {"all usable", pd, lad, home, pd + "/ORVA_HMI"},
        {"PROGRAMDATA unset", std::nullopt, lad, home, lad + "/ORVA_HMI"},
        {"PROGRAMDATA empty", std::string(), lad, home, lad + "/ORVA_HMI"},
        {"PROGRAMDATA unusable", bad, lad, home, lad + "/ORVA_HMI"},
        {"PROGRAMDATA is a file", blocked, lad, home, lad + "/ORVA_HMI"},
        {"both unusable", bad, bad, home, home + "/.orva_hmi"},
        {"both unset", std::nullopt, std::nullopt, home, home + "/.orva_hmi"},
        {"all unusable", bad, bad, bad, fallback()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::ScopedEnv local;
        // Each row sets all three variables, so no row depends on the values of the one before it.
        local.set("PROGRAMDATA", c.program_data);
        local.set("LOCALAPPDATA", c.local_app_data);
        local.set("HOME", c.home);
        const std::string root = program_data_root();
        EXPECT_EQ(root, c.expected);
        EXPECT_TRUE(fs::is_directory(root));
        EXPECT_TRUE(probe_leftovers(root).empty());
    }
}

// PROGRAMDATA stays usable throughout and must still never be chosen. The other candidates are
// blocked one after the other, which walks the order LOCALAPPDATA, HOME, fallback.
TEST_F(DataFolders, UserRootSkipsProgramData) {
    EXPECT_EQ(user_data_root(), dir.file("lad") + "/ORVA_HMI");
    env.set("LOCALAPPDATA", blocked);
    EXPECT_EQ(user_data_root(), dir.file("home") + "/.orva_hmi");
    env.set("HOME", blocked);
    EXPECT_EQ(user_data_root(), fallback());
}

TEST_F(DataFolders, RootIsFoundAnewOnEveryCall) {
    env.set("PROGRAMDATA", blocked + "/later");
    EXPECT_EQ(program_data_root(), dir.file("lad") + "/ORVA_HMI");
    // With the file gone, a folder of the same name can be created, along with later/ORVA_HMI
    // below it. A root remembered from the first call would still answer with the LOCALAPPDATA
    // folder.
    fs::remove(blocked);  // the candidate becomes usable
    EXPECT_EQ(program_data_root(), blocked + "/later/ORVA_HMI");
}

// If one thread's probe disturbed another's, the disturbed call would reject PROGRAMDATA and
// return a later candidate, or throw. The 8 threads make 40 calls each, so 320 probes compete for
// the same folder.
TEST_F(DataFolders, ConcurrentProbesAllAcceptTheSameRoot) {
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector is read after every join, so no lock
    // is needed.
    std::vector<int> misses(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i)
                if (program_data_root() != dir.file("pd") + "/ORVA_HMI") ++misses[t];
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(misses, std::vector<int>(8, 0));
    EXPECT_TRUE(probe_leftovers(dir.file("pd/ORVA_HMI")).empty());
}

TEST_F(DataFolders, FallbackIsPrivateToTheUser) {
    // Here each variable names the regular file itself, so none of the three candidate folders can
    // be made and only the fallback is left.
    env.set("PROGRAMDATA", blocked);
    env.set("LOCALAPPDATA", blocked);
    env.set("HOME", blocked);
    const std::string root = program_data_root();
    EXPECT_EQ(root, fallback());
    EXPECT_EQ(mode_of(root), 0700u);
    // The parent, ORVA_HMI-<uid>, must be closed as well: whoever can write to it could rename or
    // replace the fallback folder inside it.
    EXPECT_EQ(mode_of(fs::path(root).parent_path().string()), 0700u);
}

TEST_F(DataFolders, FallbackRefusesASharedOrLinkedFolder) {
    env.set("PROGRAMDATA", blocked);
    env.set("LOCALAPPDATA", blocked);
    env.set("HOME", blocked);
    const std::string user_folder = fs::path(fallback()).parent_path().string();
    make_dirs(user_folder);
    fs::permissions(user_folder, fs::perms::all);  // group and others may write: planted
    EXPECT_THROW(program_data_root(), IoError);

    // The name has to be free before the link can be created in its place.
    fs::remove_all(user_folder);
    make_dirs(dir.file("elsewhere"));
    fs::create_directory_symlink(dir.file("elsewhere"), user_folder);
    EXPECT_THROW(program_data_root(), IoError);
    // Throwing isn't enough: nothing may have been created through the link before the refusal.
    EXPECT_FALSE(fs::exists(dir.file("elsewhere/runtime_fallback")));
}

// TMPDIR is a regular file as well, so even the fallback has no place to go. The caller must get
// IoError, not a path that doesn't exist.
TEST_F(DataFolders, FallbackThatCannotBeMadeRaises) {
    env.set("PROGRAMDATA", blocked);
    env.set("LOCALAPPDATA", blocked);
    env.set("HOME", blocked);
    env.set("TMPDIR", blocked);
    EXPECT_THROW(program_data_root(), IoError);
}

TEST_F(DataFolders, FolderAndStateFileFunctionsCreateFoldersNotFiles) {
    const std::string root = dir.file("pd/ORVA_HMI");
    struct Case {
        const char* label;
        std::string (*function)();
        std::string expected;
    };
    const Case cases[] = {
        {"runtime_dir", runtime_dir, root + "/runtime"},
        {"logs_dir", logs_dir, root + "/logs"},
        {"cache_dir", cache_dir, root + "/cache"},
        {"data_dir", data_dir, root + "/data"},
        {"deployment_file", deployment_file, root + "/runtime/deployment.json"},
        {"service_token_file", service_token_file, root + "/runtime/service_token.txt"},
        {"service_heartbeat_file", service_heartbeat_file, root + "/runtime/comm_heartbeat.json"},
        {"runtime_heartbeat_file", runtime_heartbeat_file, root + "/runtime/runtime_heartbeat.json"},
        {"supervisor_status_file", supervisor_status_file, root + "/runtime/supervisor_status.json"},
        {"state_cache_file", state_cache_file, root + "/cache/last_state.json"},
        {"crash_file", crash_file, root + "/logs/last_runtime_crash.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each function starts without a root, so it must create the folders it needs by itself
        // and can't lean on those made by an earlier row.
        fs::remove_all(root);
        const std::string path = c.function();
        EXPECT_EQ(path, c.expected);
        // The label also selects the check: a name with "_dir" in it must return an existing
        // folder, any other a file path whose parent exists while the file does not. A new row has
        // to keep to this naming.
        const bool is_folder = std::string(c.label).find("_dir") != std::string::npos;
        EXPECT_TRUE(fs::is_directory(is_folder ? path : fs::path(path).parent_path().string()));
        if (!is_folder) {
            EXPECT_FALSE(fs::exists(path));
        }
    }
}

TEST_F(DataFolders, NewDataFoldersAreOwnerOnly) {
    // The calls in the list all run before the first pass of the loop, so every folder exists by
    // the time its mode is read.
    for (const std::string& folder : {runtime_dir(), logs_dir(), cache_dir(), data_dir(), program_data_root()}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(mode_of(folder), 0700u);
    }
}

// Loggers live for the whole process: each test uses its own name (and detaches
// "Runtime", which other tests may want for their own folder).
TEST_F(DataFolders, SecondFileNameAddsNoSecondFile) {
    // The first call attaches first.log. The second finds the same logger by name and gets the
    // same object, and its file name has no effect because a file is already attached.
    Logger& first = get_logger("FilesProbeTwoFiles", std::string("first.log"));
    Logger& again = get_logger("FilesProbeTwoFiles", std::string("second.log"));
    EXPECT_EQ(&first, &again);
    again.info("hola");
    EXPECT_EQ(again.sink_path(), dir.file("pd/ORVA_HMI/logs/first.log"));
    EXPECT_FALSE(fs::exists(dir.file("pd/ORVA_HMI/logs/second.log")));
    EXPECT_NE(read_file_bytes(dir.file("pd/ORVA_HMI/logs/first.log")).value_or("").find("| hola\n"),
              std::string::npos);
}

TEST_F(DataFolders, LastCallersLevelHolds) {
    // Without a file name the log is named after the logger in lower case, here
    // filesprobelevels.log.
    Logger& logger = get_logger("FilesProbeLevels");
    logger.info("uno");
    // The level belongs to the shared logger, so the reference taken earlier is affected too:
    // "dos" at INFO is dropped and "tres" at WARNING is written.
    get_logger("FilesProbeLevels", std::nullopt, "WARNING");
    logger.info("dos");
    logger.warning("tres");
    const std::string text = read_file_bytes(dir.file("pd/ORVA_HMI/logs/filesprobelevels.log")).value_or("");
    EXPECT_NE(text.find("| INFO | ORVA.FilesProbeLevels | uno\n"), std::string::npos);
    EXPECT_EQ(text.find("dos"), std::string::npos);
    EXPECT_NE(text.find("| WARNING | ORVA.FilesProbeLevels | tres\n"), std::string::npos);
    EXPECT_THROW(get_logger("FilesProbeLevels", std::nullopt, "LOUD"), ValueError);
}

TEST_F(DataFolders, RuntimeLoggerWritesRuntimeLog) {
    Logger& logger = get_logger("Runtime");
    // The destructor detaches the file when the test body ends, which is before the fixture and
    // its temporary folder are destroyed.
    struct Detach {
        Logger& logger;
        ~Detach() { logger.set_sink(nullptr); }
    } detach{logger};
    EXPECT_EQ(logger.name(), "ORVA.Runtime");
    EXPECT_EQ(logger.sink_path(), dir.file("pd/ORVA_HMI/logs/runtime.log"));
    logger.info("inicio");
    EXPECT_TRUE(fs::exists(dir.file("pd/ORVA_HMI/logs/runtime.log")));
}

TEST_F(DataFolders, UnopenableLogFileRaisesAndLeavesTheLoggerFree) {
    // The logs folder is created but its subfolder "missing" is not, so the file can't be opened.
    EXPECT_THROW(get_logger("FilesProbeNoFile", std::string("missing/folder.log")), IoError);
    // A logger left without a sink can still be given a working file by a later call.
    EXPECT_FALSE(named_logger("FilesProbeNoFile").has_sink());
}

}  // namespace
}  // namespace orva
