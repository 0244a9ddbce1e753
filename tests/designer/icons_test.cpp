// Icon access on a temp folder: paths, listing, missing files and folders.
#include <gtest/gtest.h>

#include <QFile>
#include <QPixmap>

#include "designer/icons.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

class IconsTest : public ::testing::Test {
protected:
    void TearDown() override { set_icon_folder_for_tests({}); }
    test::TempDir dir;
};

TEST_F(IconsTest, ListsOnlyIcoFilesSorted) {
    set_icon_folder_for_tests(dir.path());
    for (const char* name : {"zeta.ico", "alpha.ico", "Beta.ico", "notes.txt", "icoless"}) {
        QFile f(QString::fromStdString(dir.file(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(available_icons(), (std::vector<std::string>{"Beta", "alpha", "zeta"}));
    EXPECT_EQ(icon_path("login"), dir.file("login.ico"));
}

TEST_F(IconsTest, MissingFolderOrFileDrawsNothing) {
    set_icon_folder_for_tests(dir.file("absent"));
    EXPECT_TRUE(available_icons().empty());
    const QIcon missing = icon("login");
    EXPECT_TRUE(missing.pixmap(16, 16).isNull());
    EXPECT_TRUE(missing.availableSizes().isEmpty());
}

}  // namespace
}  // namespace orva
