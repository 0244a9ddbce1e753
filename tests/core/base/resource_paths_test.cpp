// Resource paths and version texts: the root is the executable's folder whatever the
// working directory, links resolved, the source tree only for an executable folder
// without "assets"; the joined paths (parts split at "/"); the version texts.
#include "core/base/resource_paths.h"
#include "core/base/version.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace orva {
namespace {

// Checks which folder counts as the application root and how resource paths are joined onto it.
// The fixture builds temporary folders and points the code at them with
// set_executable_dir_for_tests; that setting outlasts a single test, so TearDown resets it.
// Expected paths go through canonical(), which resolves links and gives an empty text for a path
// that does not exist, so a folder must be created before it is passed in.
std::string canonical(const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).canonicalFilePath().toStdString();
}

class ResourcePaths : public ::testing::Test {
protected:
    void TearDown() override { set_executable_dir_for_tests(""); }
    // A folder holding "assets", as beside an installed executable.
    std::string installed_dir() {
        const std::string dir = temp_.file("install");
        // The "assets" folder is what makes this count as an installation; without it the root may
        // become the source tree. mkpath creates the parent folder too.
        EXPECT_TRUE(QDir().mkpath(QString::fromStdString(dir + "/assets")));
        return canonical(dir);
    }
    test::TempDir temp_;
};

TEST_F(ResourcePaths, RootIsTheExecutableFolderWhateverTheWorkingDirectory) {
    const std::string root = application_root();
    const std::string exe_dir =
        QFileInfo(canonical("/proc/self/exe").c_str()).absolutePath().toStdString();
    // Both answers are right: the test program's own folder if it holds "assets", else the source
    // tree.
    EXPECT_TRUE(root == exe_dir || root == canonical(ORVA_SOURCE_ROOT)) << root;

    // With a null buffer getcwd allocates the text itself, hence the free below.
    char* before = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(temp_.path().c_str()), 0);
    const std::string elsewhere = application_root();
    // Goes back before the comparison, so a mismatch cannot leave later tests in the temporary
    // folder.
    ASSERT_EQ(chdir(before), 0);
    free(before);
    EXPECT_EQ(elsewhere, root);
}

TEST_F(ResourcePaths, FolderWithAssetsIsTheRootLinksResolved) {
    const std::string dir = installed_dir();
    set_executable_dir_for_tests(dir);
    EXPECT_EQ(application_root(), dir);

    const std::string link = temp_.file("link");
    ASSERT_TRUE(QFile::link(QString::fromStdString(dir), QString::fromStdString(link)));
    // The override now names the link, yet the root must come out as the folder behind it.
    set_executable_dir_for_tests(link);
    EXPECT_EQ(application_root(), dir);
}

TEST_F(ResourcePaths, FolderWithoutAssetsFallsBackToTheSourceTreeOnlyWhenItHoldsThem) {
    const std::string bare = canonical(temp_.path());
    set_executable_dir_for_tests(bare);
    const std::string source = canonical(ORVA_SOURCE_ROOT);
    const bool source_has_assets = QFileInfo::exists(QString::fromStdString(source + "/assets"));
    EXPECT_EQ(application_root(), source_has_assets ? source : bare);
}

TEST_F(ResourcePaths, JoinedPaths) {
    const std::string root = installed_dir();
    set_executable_dir_for_tests(root);
    // The calls run while this array is being filled, so the override above has to be set first.
    // "assets//icons/" followed by "app.ico" gives the parts assets, icons and app.ico: empty
    // pieces are dropped.
    const struct { std::string got; std::string expected; } cases[] = {
        {resource_path(), root},
        {resource_path({"assets", "splash", "ORVA_HMI_SPLASH.png"}),
         root + "/assets/splash/ORVA_HMI_SPLASH.png"},
        {resource_path({"assets/industrial_library_pro/thumbs/x.png"}),
         root + "/assets/industrial_library_pro/thumbs/x.png"},
        {resource_path({"assets//icons/", "app.ico"}), root + "/assets/icons/app.ico"},
        {plugins_path(), root + "/plugins/widgets"},
        {help_path(), root + "/help/orva_hmi_zazovazir_manual.html"},
        {help_path("otro.html"), root + "/help/otro.html"},
        {examples_path(), root + "/examples"},
        {examples_path({"arduino_native", "ORVA_HMI_Arduino.h"}),
         root + "/examples/arduino_native/ORVA_HMI_Arduino.h"},
        {executable_sibling("ORVA_HMI_Simulator"), root + "/ORVA_HMI_Simulator"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.got, c.expected);
    }
}

TEST(Version, Texts) {
    EXPECT_STREQ(PRODUCT_VERSION, "7.6.21-r57");
    // The part before the dash: "7.6.21-r57" gives "7.6.21".
    EXPECT_EQ(product_version_part(), "7.6.21");
    EXPECT_EQ(runtime_window_title(), "ORVA HMI RUNTIME 7.6.21");
    EXPECT_EQ(studio_version_text(), "7.6.21-r57");
    EXPECT_EQ(studio_version_text().find("-release"), std::string::npos);
}

}  // namespace
}  // namespace orva
