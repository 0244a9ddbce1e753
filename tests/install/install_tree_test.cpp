// The installed application folder (<build>/install, made by the install_tree fixture with a
// fresh release key): its programs and libraries load from the folder itself, its resource
// folders, the integrity settings and the release manifest; and the manifest tool's refusals.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "core/base/atomic_file.h"
#include "core/base/digest.h"
#include "core/base/json.h"
#include "stage7/package_integrity.h"
#include "tests/support/data_root.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

// Set by the build as a macro. The library check compares it as text with the paths ldd prints, so
// both have to be spelled alike.
const std::string INSTALL = ORVA_INSTALL_TREE;

std::string installed(const std::string& rel) { return INSTALL + "/" + rel; }

// A code of -1 means that the program didn't start or didn't exit normally, so a real exit code
// such as 1 can't be confused with a crash.
struct ProgramRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Hands the arguments over without a shell, so paths with spaces need no quoting. The start may
// take 30 seconds; after that it waits without a limit. QProcess collects both output channels
// while waiting, so they can be read once the program has ended.
ProgramRun run(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    ProgramRun result;
    if (!process.waitForStarted(30000)) return result;
    process.waitForFinished(-1);
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

TEST(InstallTree, ProgramsFindEveryLibraryInTheirOwnFolder) {
    for (const char* program : {"ORVA_HMI_Runtime", "ORVA_HMI_Zazovazir", "ORVA_HMI_Simulator", "ORVA_Comm_Service",
                                "ORVA_HMI_Supervisor"}) {
        const std::string path = installed(program);
        ASSERT_TRUE(QFileInfo(QString::fromStdString(path)).isExecutable()) << path;
        const ProgramRun elf = run("readelf", {"-d", QString::fromStdString(path)});
        // The loader replaces $ORIGIN with the program's own folder. The brackets are part of
        // readelf's output, so matching them requires a search path of exactly $ORIGIN, with no
        // other folder beside it.
        EXPECT_NE(elf.out.find("[$ORIGIN]"), std::string::npos) << program << "\n" << elf.out;
        const ProgramRun ldd = run("ldd", {QString::fromStdString(path)});
        EXPECT_EQ(ldd.out.find("not found"), std::string::npos) << ldd.out;
        // Every library of ours resolves inside the installed folder, never the build tree.
        std::istringstream lines(ldd.out);
        for (std::string line; std::getline(lines, line);) {
            // System libraries may come from elsewhere; only the application's own ones and snap7
            // are held to the folder. ldd prints them as "name => path (address)", which the next
            // check relies on.
            if (line.find("liborva_") == std::string::npos && line.find("libsnap7") == std::string::npos) continue;
            EXPECT_NE(line.find("=> " + INSTALL + "/"), std::string::npos) << line;
        }
    }
}

// A sample from the resource folders; isFile() and isDir() also fail when the path exists as the
// other kind.
TEST(InstallTree, HoldsTheResourceFolders) {
    for (const char* rel : {"assets/icons/app.ico", "assets/splash/ORVA_HMI_SPLASH.png",
                            "help/orva_hmi_zazovazir_manual.html", "examples/arduino_native/ORVA_HMI_Arduino.h",
                            "assets/industrial_library_pro/builtin_gallery.json",
                            "assets/licenses/INDUSTRIAL_LIBRARY_PRO_ATTRIBUTION.md",
                            "assets/integrity/package_integrity.json", "assets/release_expected.json"})
        EXPECT_TRUE(QFileInfo(QString::fromStdString(installed(rel))).isFile()) << rel;
    EXPECT_TRUE(QFileInfo(QString::fromStdString(installed("plugins/widgets"))).isDir());
}

TEST(InstallTree, IntegritySettingsCarryTheReleaseKey) {
    const Json config = parse_json(read_file_checked(installed("assets/integrity/package_integrity.json")));
    // The length is checked after decoding: 32 bytes take 44 characters in Base64.
    EXPECT_EQ(unb64(config["public_key_b64"].get<std::string>()).size(), 32u);
    EXPECT_EQ(config["verify_signature_when_present"], true);
    EXPECT_EQ(config["require_signed_packages"], false);
    EXPECT_EQ(config["offline_use"], true);
}

// Compares in both directions: each listed row has to match its file in size and hash, and the
// files found on disk have to give the same list in the same order.
TEST(InstallTree, ManifestListsEveryFileOfTheFourFoldersButItself) {
    const Json manifest = parse_json(read_file_checked(installed("assets/release_expected.json")));
    std::vector<std::string> listed;
    for (const Json& row : manifest["files"]) {
        const std::string category = row["category"];
        // Paths in the manifest are relative to their category: "assets" and
        // "integrity/package_integrity.json" together give the path below the installed folder.
        const std::string rel = category + "/" + row["path"].get<std::string>();
        listed.push_back(rel);
        const std::string path = installed(rel);
        EXPECT_EQ(row["size"].get<std::uint64_t>(), std::filesystem::file_size(path)) << rel;
        EXPECT_EQ(row["sha256"], sha256_file(path)) << rel;
    }
    std::vector<std::string> found;
    // The order of the categories is part of the expected result, because the sorting below works
    // inside one category at a time and the manifest's own order is compared unsorted.
    for (const char* category : {"assets", "plugins", "help", "examples"}) {
        QDirIterator it(QString::fromStdString(installed(category)), QDir::Files, QDirIterator::Subdirectories);
        std::vector<std::string> here;
        while (it.hasNext()) {
            const std::string rel = category + std::string("/") +
                                    QDir(QString::fromStdString(installed(category))).relativeFilePath(it.next()).toStdString();
            // The manifest can't list itself, since its hash would change with its own content.
            if (rel != "assets/release_expected.json") here.push_back(rel);
        }
        // QDirIterator promises no order, so the names are sorted before the comparison.
        std::sort(here.begin(), here.end());
        found.insert(found.end(), here.begin(), here.end());
    }
    EXPECT_EQ(listed, found);
    EXPECT_EQ(manifest["counts"]["files"], listed.size());
    // Keeps the comparison from passing on two lists that agree but are nearly empty.
    EXPECT_GT(listed.size(), 600u);
}

// Runs the real manifest program on small trees made by the tests, and judges it by exit code,
// error text and the files it writes.
class ManifestTool : public ::testing::Test {
protected:
    ProgramRun make(const std::string& folder) { return run(ORVA_MAKE_RELEASE_MANIFEST, {QString::fromStdString(folder)}); }
    test::ScopedDataRoot root_;
    test::TempDir dir_;
};

TEST_F(ManifestTool, RefusesAnEmptyTree) {
    const ProgramRun result = make(dir_.path());
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("no file"), std::string::npos) << result.err;
    // The refusal has to come before anything is written, so that an empty tree doesn't end up
    // with a manifest.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir_.file("assets/release_expected.json"))));
}

TEST_F(ManifestTool, RefusesALinkOutOfTheFolder) {
    make_dirs(dir_.file("help"));
    // An ordinary file beside the link rules out the refusal for an empty tree, which also ends
    // with code 1.
    write_file_direct(dir_.file("help/manual.html"), "<html></html>");
    // A second temporary folder, so the link's target lies outside the tree given to the tool.
    test::TempDir outside;
    write_file_direct(outside.file("secret.txt"), "x");
    std::filesystem::create_symlink(outside.file("secret.txt"), dir_.file("help/leak.txt"));
    const ProgramRun result = make(dir_.path());
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("symbolic link"), std::string::npos) << result.err;
}

TEST_F(ManifestTool, AnUnsetKeyGivesAnEmptyOne) {
    make_dirs(dir_.file("examples"));
    write_file_direct(dir_.file("examples/a.txt"), "a");
    // The tool is started without an environment of its own and inherits this process's, so
    // unsetting the variable here reaches it.
    qunsetenv("ORVA_RELEASE_PUBLIC_KEY_B64");
    ASSERT_EQ(make(dir_.path()).code, 0);
    const Json config = parse_json(read_file_checked(dir_.file("assets/integrity/package_integrity.json")));
    EXPECT_EQ(config["public_key_b64"], "");
    const Json manifest = parse_json(read_file_checked(dir_.file("assets/release_expected.json")));
    // Only a.txt was there before, so the tool must write the settings file first and then list
    // it. Assets come before examples, which fixes the two indexes below.
    ASSERT_EQ(manifest["files"].size(), 2u);  // the settings file and a.txt
    EXPECT_EQ(manifest["files"][0]["path"], "integrity/package_integrity.json");
    EXPECT_EQ(manifest["files"][1]["category"], "examples");
}

}  // namespace
}  // namespace orva
