// Deployment side: atomic_json_write (raw UTF-8, no final line feed, new folders, no
// temporary file after success or an encode failure), load_json's fresh default,
// load_deployment of damaged records (empty, and the file left as it was), the record's
// fields and kinds, owner-only modes, the service token (accepted, replaced, one token for
// concurrent creators, never in the logs), the project copy keeping a package's kind, and
// the launcher script's quoting and refusals.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <regex>
#include <set>
#include <sys/stat.h>

#include "core/base/atomic_file.h"
#include "core/base/errors.h"
#include "core/base/strings.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"
#include "runtime/model/runtime_settings.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

namespace fs = std::filesystem;

// stat follows links, so this gives the mode of the file that is finally reached. A failed call is
// recorded as a test failure and returns 0.
unsigned mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// The directory iterator gives no fixed order, so the names are sorted to allow comparison with an
// exact list. Comparing the full list is how the tests notice a stray temporary file.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Used with regex_match, which must cover the whole string: exactly 43 characters, with no blank
// or line end around them.
const std::regex kTokenShape("[A-Za-z0-9_-]{43}");

// root is built from dir, so dir must stay declared before it. SetUp creates no folders: a test
// that plants a file below root makes the folder itself first.
struct Deployment : ::testing::Test {
    test::TempDir dir;
    test::ScopedEnv env;
    std::string root = dir.file("pd/ORVA_HMI");
    void SetUp() override {
        env.set("PROGRAMDATA", dir.file("pd"));
        env.set("LOCALAPPDATA", std::nullopt);
    }
    std::string token_file() const { return root + "/runtime/service_token.txt"; }
};

// The expected text fixes the layout: two spaces per level, one array element per line, an empty
// object kept as {}, and keys in the order they were read (nombre, n, e), not sorted.
TEST_F(Deployment, JsonWriteIsRawUtf8WithoutFinalLineFeed) {
    const std::string path = dir.file("new/folder/state.json");
    atomic_json_write(path, parse_json(R"({"nombre":"Válvula ñ","n":[1,2.5],"e":{}})"));
    EXPECT_EQ(read_file_bytes(path),
              "{\n  \"nombre\": \"Válvula ñ\",\n  \"n\": [\n    1,\n    2.5\n  ],\n  \"e\": {}\n}");
    // The state file being alone in its folder shows that no temporary file stayed beside it.
    EXPECT_EQ(names_in(dir.file("new/folder")), std::vector<std::string>{"state.json"});
}

TEST_F(Deployment, JsonWriteEncodeFailureLeavesOldFileAndNoTemporary) {
    const std::string path = dir.file("state.json");
    atomic_json_write(path, parse_json(R"({"a":1})"));
    Json bad = Json::object();
    bad["blob"] = Json::binary({1, 2, 3});  // no JSON text for binary values
    // The text must be produced in full before the target is touched; otherwise the earlier {"a":
    // 1} would be lost when encoding fails halfway.
    EXPECT_THROW(atomic_json_write(path, bad), TypeError);
    EXPECT_EQ(read_file_bytes(path), "{\n  \"a\": 1\n}");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST_F(Deployment, JsonWriteFailedReplaceKeepsTheTarget) {
    const std::string path = dir.file("busy.json");
    // A folder with content sits at the target path, so a file can't be moved over it. This makes
    // the last step fail, after encoding has succeeded, and the temporary file must still be
    // removed.
    fs::create_directory(path);
    write_file_direct(path + "/inner", "kept");
    EXPECT_THROW(atomic_json_write(path, Json::object()), IoError);
    EXPECT_EQ(read_file_bytes(path + "/inner"), "kept");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"busy.json"});
}

TEST_F(Deployment, LoadJsonGivesAFreshDefaultOnEveryFailure) {
    Json first = load_json(dir.file("missing.json"), Json::object());
    // Changing a returned default must not show up in the result of a later call.
    first["changed"] = true;
    EXPECT_EQ(load_json(dir.file("missing.json"), Json::object()), Json::object());
    // Without a default the result is null, so a caller can't tell a missing file from one that
    // holds the JSON value null.
    EXPECT_EQ(load_json(dir.file("missing.json")), nullptr);

    write_file_direct(dir.file("bad.json"), "{\"a\":");
    // A lone 0xE9 byte is a letter in Latin-1 but not valid UTF-8, so well-formed quotes around it
    // don't make the file readable.
    write_file_direct(dir.file("latin1.json"), "\"\xe9\"");
    EXPECT_EQ(load_json(dir.file("bad.json"), parse_json("[0]")), parse_json("[0]"));
    EXPECT_EQ(load_json(dir.file("latin1.json"), 5), 5);
    EXPECT_EQ(load_json(dir.path(), 7), 7);  // a folder cannot be read
    write_file_direct(dir.file("good.json"), "[1,\"ü\"]");
    EXPECT_EQ(load_json(dir.file("good.json")), parse_json("[1,\"ü\"]"));
}

// Two kinds of damage are covered. "list" and "text" are valid JSON of the wrong type, while
// "invalid" and "empty" don't parse at all. Callers get an empty object in each case and needn't
// check the type.
TEST_F(Deployment, DamagedRecordReadsEmptyAndIsLeftAsItWas) {
    const struct {
        const char* label;
        std::string content;
    } cases[] = {{"list", "[1,2]"}, {"invalid", "{\"format\": "}, {"text", "\"x\""}, {"empty", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.file("deployment.json");
        write_file_direct(path, c.content);
        EXPECT_EQ(load_deployment(path), Json::object());
        EXPECT_EQ(read_file_bytes(path), c.content);
    }
    EXPECT_EQ(load_deployment(dir.file("none.json")), Json::object());
    EXPECT_EQ(load_deployment(), Json::object());  // default file, not there yet
    // Reading a record that isn't there must not create one.
    EXPECT_FALSE(fs::exists(root + "/runtime/deployment.json"));
}

// The kind comes from the last extension alone, in either letter case: Plant.ORVARUN is a package,
// while plant.orvarun.bak ends in .bak and counts as a project. None of these files exist, so
// building a record doesn't need the file.
TEST_F(Deployment, RecordNamesTheFileByKind) {
    struct Case {
        const char* file;
        bool package;
    };
    const Case cases[] = {{"Plant.ORVARUN", true}, {"plant.orvarun", true}, {"plant.ruzi", false},
                          {"plant.orvarun.bak", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = dir.file(c.file);
        const Json record = build_deployment(file);
        // A fatal check, because the loop below advances the iterator six times and would run past
        // the end of a shorter record.
        ASSERT_EQ(record.size(), 6u);
        auto it = record.begin();
        // The keys must also come in this order, which is the order they have in the saved file.
        for (const char* key : {"format", "version", "package_path", "project_path", "runtime_settings",
                                "service_token"})
            EXPECT_EQ((it++).key(), key);
        EXPECT_EQ(record["format"], "ORVA-RUNTIME-DEPLOYMENT");
        EXPECT_EQ(record["version"], 2);
        EXPECT_EQ(record["package_path"], c.package ? file : "");
        // Exactly one of the two path fields is filled; the other is an empty string, not missing.
        EXPECT_EQ(record["project_path"], c.package ? "" : file);
    }
}

TEST_F(Deployment, RecordPathIsAbsoluteAndResolved) {
    make_dirs(dir.file("real/sub"));
    fs::create_directory_symlink(dir.file("real"), dir.file("link"));
    // The working folder belongs to the whole process, so it is put back before anything is
    // checked.
    const std::string cwd = fs::current_path().string();
    fs::current_path(dir.file("real/sub"));
    const Json relative = build_deployment("../p.ruzi");
    fs::current_path(cwd);
    // From real/sub, "../p.ruzi" is real/p.ruzi. The expected side is resolved as well, because
    // the temporary folder may itself lie behind a link.
    EXPECT_EQ(relative["project_path"], fs::weakly_canonical(dir.file("real/p.ruzi")).string());
    // link becomes real, "sub/./.." cancels out, and the part that doesn't exist is kept as
    // written: real/missing/x.ruzi.
    const Json linked = build_deployment(dir.file("link/sub/./../missing/x.ruzi"));
    EXPECT_EQ(linked["project_path"], fs::weakly_canonical(dir.file("real")).string() + "/missing/x.ruzi");
}

TEST_F(Deployment, RecordCarriesNormalisedSettings) {
    EXPECT_EQ(build_deployment(dir.file("p.ruzi"))["runtime_settings"], DEFAULT_RUNTIME_SETTINGS);
    const Json record = build_deployment(dir.file("p.ruzi"), parse_json(R"({"service_port":80,"startup_screen":"Z"})"));
    // A port that is too low is raised to 1024 instead of being refused, while text that isn't a
    // number, as in the last check, throws ValueError.
    EXPECT_EQ(record["runtime_settings"]["service_port"], 1024);
    EXPECT_EQ(record["runtime_settings"]["startup_screen"], "Z");
    EXPECT_THROW(build_deployment(dir.file("p.ruzi"), parse_json(R"({"service_port":"abc"})")), ValueError);
}

TEST_F(Deployment, SavedRecordAndTokenAreOwnerOnly) {
    const std::string saved = save_deployment(dir.file("p.ruzi"));
    EXPECT_EQ(saved, root + "/runtime/deployment.json");
    EXPECT_EQ(mode_of(saved), 0600u);
    EXPECT_EQ(mode_of(token_file()), 0600u);
    EXPECT_EQ(mode_of(root + "/runtime"), 0700u);
    const Json loaded = load_deployment();
    // A record built now can equal the saved one only because both carry the same stored token. A
    // token made anew for each record would break this.
    EXPECT_EQ(loaded, build_deployment(dir.file("p.ruzi")));
    EXPECT_EQ(loaded["service_token"], read_file_bytes(token_file()).value());

    // An explicit target is returned unchanged, its missing folder is created, and the file is as
    // private as the default one, since it holds the token too.
    const std::string elsewhere = save_deployment(dir.file("p.ruzi"), nullptr, dir.file("out/d.json"));
    EXPECT_EQ(elsewhere, dir.file("out/d.json"));
    EXPECT_EQ(mode_of(elsewhere), 0600u);
    EXPECT_EQ(load_deployment(elsewhere)["project_path"], dir.file("p.ruzi"));
}

TEST_F(Deployment, TokenIsCreatedOnceAndKept) {
    const std::string token = load_or_create_service_token();
    EXPECT_TRUE(std::regex_match(token, kTokenShape)) << token;
    EXPECT_EQ(read_file_bytes(token_file()), token);  // no line end
    EXPECT_EQ(load_or_create_service_token(), token);
    // Only the token file may remain: no temporary or lock file, and no deployment record either.
    EXPECT_EQ(names_in(root + "/runtime"), (std::vector<std::string>{"service_token.txt"}));
}

TEST_F(Deployment, StoredTokenAcceptedTrimmedOrReplacedWhenTooShort) {
    make_dirs(root + "/runtime");
    const std::string forty(40, 'k');
    write_file_direct(token_file(), "  " + forty + "\r\n");
    // Blanks and line ends around the stored token are dropped from the result only. The file
    // keeps its bytes, so a token edited by hand isn't rewritten.
    EXPECT_EQ(load_or_create_service_token(), forty);
    EXPECT_EQ(read_file_bytes(token_file()), "  " + forty + "\r\n");  // accepted as stored

    // 20 characters are too few while the 40 above were enough. The new token must also reach the
    // file, or the next caller would get a different one.
    write_file_direct(token_file(), std::string(20, 's'));
    const std::string fresh = load_or_create_service_token();
    EXPECT_TRUE(std::regex_match(fresh, kTokenShape)) << fresh;
    EXPECT_EQ(read_file_bytes(token_file()), fresh);

    // 41 bytes would be long enough, so it is the invalid last byte that causes the replacement.
    write_file_direct(token_file(), std::string(40, 'a') + "\xff");  // not UTF-8 text
    const std::string replaced = load_or_create_service_token();
    EXPECT_TRUE(std::regex_match(replaced, kTokenShape));
    EXPECT_NE(replaced, fresh);
}

TEST_F(Deployment, TokenThatCannotBeStoredRaises) {
    // The inner folder keeps the blocking folder from being empty, so it can be neither read as a
    // token nor replaced by a file. Returning a token that was never stored would leave each
    // process with its own.
    make_dirs(root + "/runtime/service_token.txt/inner");  // a folder where the file belongs
    EXPECT_THROW(load_or_create_service_token(), IoError);
}

// Child side of ConcurrentCreatorsEndWithOneToken: run only when the parent asks for it.
TEST(DeploymentChild, DISABLED_CreateTokenAndPrint) {
    // A plain TEST, not the Deployment fixture, whose SetUp would point PROGRAMDATA at a folder of
    // the child's own. The check also skips it when someone runs the disabled tests by hand.
    if (!std::getenv("ORVA_TEST_TOKEN_CHILD")) GTEST_SKIP();
    // The prefix lets the parent find the token among the test framework's own output.
    std::cout << "TOKEN=" << load_or_create_service_token() << std::endl;
}

// Separate processes are used because locks or statics inside one process couldn't settle this
// race. If a process that lost it returned its own token instead of the stored one, the set below
// would hold two.
TEST_F(Deployment, ConcurrentCreatorsEndWithOneToken) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Every round must start without a token, or the later rounds would only test reading.
        fs::remove_all(root);
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ORVA_TEST_TOKEN_CHILD", "1");
        environment.insert("PROGRAMDATA", qs(dir.file("pd")));
        environment.remove("LOCALAPPDATA");
        std::vector<std::unique_ptr<QProcess>> children;
        for (int i = 0; i < 4; ++i) {
            auto child = std::make_unique<QProcess>();
            child->setProcessEnvironment(environment);
            child->setProcessChannelMode(QProcess::SeparateChannels);
            children.push_back(std::move(child));
        }
        const QStringList args{"--gtest_filter=DeploymentChild.DISABLED_CreateTokenAndPrint",
                               "--gtest_also_run_disabled_tests"};
        // All children are started before any is waited for, so that their attempts can overlap.
        // Each one is this same test program, limited to the child test.
        for (auto& child : children) child->start(QCoreApplication::applicationFilePath(), args);
        std::set<std::string> tokens;
        for (auto& child : children) {
            ASSERT_TRUE(child->waitForFinished(30000));
            ASSERT_EQ(child->exitCode(), 0) << child->readAllStandardError().toStdString();
            const std::string out = child->readAllStandardOutput().toStdString();
            std::smatch match;
            const std::regex line("TOKEN=([A-Za-z0-9_-]+)");
            ASSERT_TRUE(std::regex_search(out, match, line)) << out;
            tokens.insert(match[1].str());
        }
        ASSERT_EQ(tokens.size(), 1u);
        EXPECT_EQ(read_file_bytes(token_file()), *tokens.begin());
    }
}

TEST_F(Deployment, TokenNeverReachesTheLogs) {
    Logger& logger = get_logger("FilesProbeSecrets");
    // Debug is set so that detailed messages are written as well and can be searched.
    logger.set_level(LogLevel::Debug);
    write_file_direct(dir.file("p.ruzi"), "{}");
    const auto pair = deploy_project_copy(dir.file("p.ruzi"), dir.file("dep"));
    save_deployment(dir.file("p.ruzi"));
    load_deployment();
    const std::string token = load_or_create_service_token();
    // The record loaded here contains the token; redact_params has to remove it before the text is
    // logged.
    logger.info("record: " + pretty_json(redact_params(load_deployment(pair.second))));
    logger.set_sink(nullptr);
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root + "/logs")) {
        if (!entry.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(read_file_bytes(entry.path().string()).value_or("").find(token), std::string::npos)
            << entry.path();
    }
    // Without at least one log file the loop above would have checked nothing and still passed.
    EXPECT_GE(files, 1u);
}

TEST_F(Deployment, ProjectCopyReplacesTheEarlierCopy) {
    const std::string source = dir.file("src/plant.ruzi");
    make_dirs(dir.file("src"));
    write_file_direct(source, "new project");
    // This is mode 0640, the value expected of the copy further down.
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Moving the time five hours back makes sure that a copy stamped with the current time can't
    // match by chance.
    const auto stamp = fs::last_write_time(source) - std::chrono::hours(5);
    fs::last_write_time(source, stamp);
    make_dirs(dir.file("dep"));
    write_file_direct(dir.file("dep/active_project.ruzi"), "old project");

    const auto [copy, record] = deploy_project_copy(source, dir.file("dep"));
    EXPECT_EQ(copy, dir.file("dep/active_project.ruzi"));
    EXPECT_EQ(record, dir.file("dep/deployment.json"));
    EXPECT_EQ(read_file_bytes(copy), "new project");
    EXPECT_EQ(fs::last_write_time(copy), stamp);
    EXPECT_EQ(mode_of(copy), 0640u);
    const Json saved = load_deployment(record);
    // The record names the copy, not the source, so the source may change or go away after
    // deployment.
    EXPECT_EQ(saved["project_path"], copy);
    EXPECT_EQ(saved["package_path"], "");
}

// A runtime that has the earlier copy open keeps reading it whole: the new copy takes its
// place in one step instead of being written into the same file.
TEST_F(Deployment, ProjectCopyReplacesTheEarlierCopyInOneStep) {
    const std::string source = dir.file("plant.ruzi");
    write_file_direct(source, "new project");
    make_dirs(dir.file("dep"));
    write_file_direct(dir.file("dep/active_project.ruzi"), "old project");
    // The hard link stands in for a reader with the old file open. Writing into the existing file
    // would change what the link shows; moving a new file over the name leaves the link with "old
    // project".
    fs::create_hard_link(dir.file("dep/active_project.ruzi"), dir.file("reader_view"));

    const auto [copy, record] = deploy_project_copy(source, dir.file("dep"));
    EXPECT_EQ(read_file_bytes(copy), "new project");
    EXPECT_EQ(read_file_bytes(dir.file("reader_view")), "old project");
    EXPECT_EQ(names_in(dir.file("dep")), (std::vector<std::string>{"active_project.ruzi", "deployment.json"}));
}

TEST_F(Deployment, PackageCopyKeepsItsKind) {
    const std::string source = dir.file("Release.ORVARUN");
    // These bytes aren't a complete zip archive, so the copy must work without opening the
    // package.
    write_file_direct(source, "PK\x03\x04 zip");
    const auto [copy, record] = deploy_project_copy(source, dir.file("dep"), parse_json(R"({"kiosk_mode":false})"));
    // The ending is written in lower case whatever the source had: Release.ORVARUN becomes
    // active_project.orvarun.
    EXPECT_EQ(copy, dir.file("dep/active_project.orvarun"));
    EXPECT_FALSE(fs::exists(dir.file("dep/active_project.ruzi")));
    const Json saved = load_deployment(record);
    EXPECT_EQ(saved["package_path"], copy);
    EXPECT_EQ(saved["project_path"], "");
    EXPECT_EQ(saved["runtime_settings"]["kiosk_mode"], false);
}

TEST_F(Deployment, ProjectCopyDefaultsToTheRuntimeFolderAndFailsWithoutSource) {
    write_file_direct(dir.file("p.ruzi"), "{}");
    const auto [copy, record] = deploy_project_copy(dir.file("p.ruzi"));
    EXPECT_EQ(copy, root + "/runtime/active_project.ruzi");
    EXPECT_EQ(record, root + "/runtime/deployment.json");

    EXPECT_THROW(deploy_project_copy(dir.file("missing.ruzi"), dir.file("dep2")), IoError);
    // The copy has to come before the record; otherwise a failed copy would leave a record
    // pointing at a project that isn't there.
    EXPECT_FALSE(fs::exists(dir.file("dep2/deployment.json")));
}

TEST_F(Deployment, LauncherQuotesEveryPathAndEscapesPercent) {
    const std::string app = dir.file("App & 100% ^x");
    make_dirs(app);
    const std::string cwd = fs::current_path().string();
    // The target below is relative, so the working folder is moved to keep the script inside the
    // temporary folder. The returned path stays relative, which is why dir.file is applied to it
    // when reading.
    fs::current_path(dir.path());
    const std::string script_path = write_deployment_launcher("deploy %TEMP%", app);
    fs::current_path(cwd);
    EXPECT_EQ(script_path, "deploy %TEMP%/EJECUTAR_ORVA_RUNTIME.bat");
    const std::string script = read_file_bytes(dir.file(script_path)).value_or("");
    // In a batch file %% stands for one percent sign, so 100% is written as 100%%. The & and ^
    // need no change because they stay inside quotes.
    const std::string app_text = dir.file("App & 100%% ^x");
    // Percent signs from paths are doubled, while %ORVA_SUPERVISOR% and %ORVA_DEPLOYMENT% keep
    // single ones because the script must expand them. An undoubled %TEMP% in the target would
    // turn into the user's temporary folder. Every line ends in CR LF, and with delayed expansion
    // off an exclamation mark in a path stays as it is.
    const std::string expected =
        "@echo off\r\n"
        "setlocal EnableExtensions DisableDelayedExpansion\r\n"
        "set \"ORVA_APP_ROOT=" + app_text + "\"\r\n"
        "set \"ORVA_SUPERVISOR=" + app_text + "/ORVA_HMI_Supervisor.exe\"\r\n"
        "set \"ORVA_DEPLOYMENT=deploy %%TEMP%%/deployment.json\"\r\n"
        "if not exist \"%ORVA_SUPERVISOR%\" (\r\n"
        "  echo Falta el entorno ORVA HMI. Ejecuta INSTALAR_Y_EJECUTAR.bat en la carpeta del Studio.\r\n"
        "  pause\r\n"
        "  exit /b 1\r\n"
        ")\r\n"
        "start \"\" \"%ORVA_SUPERVISOR%\" --deployment \"%ORVA_DEPLOYMENT%\"\r\n"
        "endlocal\r\n";
    EXPECT_EQ(script, expected);
}

// Quoting can't contain these characters: a quote ends the quoted value, so the rest of "dep" &
// calc" would be read as a command, and a line break starts a new script line. Such paths are
// refused, not altered.
TEST_F(Deployment, LauncherRefusesPathsThatCannotBeQuoted) {
    const struct {
        const char* label;
        std::string target;
        std::string app;
    } cases[] = {
        {"quote in app root", dir.file("dep"), dir.file("a\"b")},
        {"line feed in app root", dir.file("dep"), dir.file("a\nstart calc")},
        {"carriage return in target", dir.file("dep\rx"), dir.file("app")},
        {"quote in target", dir.file("dep\" & calc"), dir.file("app")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_THROW(write_deployment_launcher(c.target, c.app), ValueError);
        // The refusal must come before writing, so that no partial script is left to be run.
        EXPECT_FALSE(fs::exists(fs::path(c.target) / "EJECUTAR_ORVA_RUNTIME.bat"));
    }
}

}  // namespace
}  // namespace orva
