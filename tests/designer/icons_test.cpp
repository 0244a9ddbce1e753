// Icon access on a temp folder: paths, listing, missing files and folders.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QProcess>

#include "designer/icon_names.h"
#include "designer/icons.h"
#include "tests/support/gui/snapshots.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

// Checks icon listing, path building and loading against a folder chosen per test, then runs the
// icon generator program and compares its output with ICON_NAMES. Each test calls
// set_icon_folder_for_tests before it asks for icons, because available_icons, icon_path and icon
// share that setting. TearDown clears it, so one test's folder does not carry over into the next.
// The last test reads the source tree's own folder and also paints contact sheets for viewing.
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
    // Capitals sort before lower case here, so "Beta" comes ahead of "alpha"; "icoless" is dropped
    // because it does not end in ".ico".
    EXPECT_EQ(available_icons(), (std::vector<std::string>{"Beta", "alpha", "zeta"}));
    // login.ico was never created: the path is built from the name without requiring the file to
    // exist.
    EXPECT_EQ(icon_path("login"), dir.file("login.ico"));
}

TEST_F(IconsTest, MissingFolderOrFileDrawsNothing) {
    set_icon_folder_for_tests(dir.file("absent"));
    EXPECT_TRUE(available_icons().empty());
    const QIcon missing = icon("login");
    EXPECT_TRUE(missing.pixmap(16, 16).isNull());
    EXPECT_TRUE(missing.availableSizes().isEmpty());
}

std::vector<std::string> icon_list() { return {ICON_NAMES.begin(), ICON_NAMES.end()}; }

TEST_F(IconsTest, GeneratorWritesTheWholeListInFourSizes) {
    // The generator writes the splash beside the icon folder: both stay inside the test's folder.
    const std::string icons = dir.file("icons");
    QProcess generator;
    generator.start(QStringLiteral(ORVA_MAKE_ICONS), {QString::fromStdString(icons)});
    // Waits up to 60 seconds; a generator that could not start also stops the test here, before
    // its exit code is read.
    ASSERT_TRUE(generator.waitForFinished(60000));
    ASSERT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().toStdString();
    EXPECT_FALSE(QImage(QString::fromStdString(dir.file("splash/ORVA_HMI_SPLASH.png"))).isNull());
    set_icon_folder_for_tests(icons);
    EXPECT_EQ(available_icons(), icon_list());
    for (const std::string& name : available_icons()) {
        SCOPED_TRACE(name);
        QImageReader reader(QString::fromStdString(icon_path(name)), "ico");
        EXPECT_EQ(reader.imageCount(), 4);
        std::vector<int> sizes;
        for (int i = 0; i < reader.imageCount(); ++i) {
            ASSERT_TRUE(reader.jumpToImage(i));
            const QImage image = reader.read();
            ASSERT_FALSE(image.isNull());
            EXPECT_TRUE(image.hasAlphaChannel());
            EXPECT_EQ(image.width(), image.height());
            sizes.push_back(image.width());
        }
        EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48}));
        EXPECT_FALSE(icon(name).pixmap(32, 32).isNull());
    }
}

TEST_F(IconsTest, CommittedFolderHoldsTheList) {
    set_icon_folder_for_tests(ORVA_SOURCE_ROOT "/assets/icons");
    EXPECT_EQ(available_icons(), icon_list());
    // review sheets: every icon at 16 and 32 px on a light and a dark strip
    for (int size : {16, 32}) {
        const int columns = 15, cell = size + 12;
        // Rounds up so that a partly filled last row gets its space: 31 icons in 15 columns would
        // give (31 + 14) / 15 = 3 rows.
        const int rows = static_cast<int>((ICON_NAMES.size() + columns - 1) / columns);
        // The height counts the rows twice: the upper half stays light, the lower half is painted
        // dark and repeats every icon.
        QImage sheet(columns * cell, rows * cell * 2, QImage::Format_ARGB32);
        sheet.fill(QColor("#f4f6f8"));
        QPainter painter(&sheet);
        painter.fillRect(0, rows * cell, sheet.width(), rows * cell, QColor("#1b242b"));
        for (std::size_t i = 0; i < ICON_NAMES.size(); ++i) {
            const int x = static_cast<int>(i % columns) * cell + 6, y = static_cast<int>(i / columns) * cell + 6;
            const QPixmap pixmap = icon(ICON_NAMES[i]).pixmap(size, size);
            painter.drawPixmap(x, y, pixmap);
            painter.drawPixmap(x, y + rows * cell, pixmap);
        }
        // Painting ends before the sheet is saved, so the painter no longer holds the image.
        painter.end();
        EXPECT_TRUE(test::save_snapshot(sheet, QStringLiteral("icons_%1px").arg(size)));
    }
}

}  // namespace
}  // namespace orva
