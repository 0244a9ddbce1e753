// The screen snapshot tool on the committed fixture (every kind, an unknown kind, bound and
// unbound objects): both pictures at the screen's size, quality frames where the tags file
// says so, the file name taken from the screen name safely, and its argument errors.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/base/strings.h"
#include "tests/support/gui/snapshots.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

// The folder comes from the build as a macro, so the test does not depend on the working
// directory.
const std::string FIXTURES = ORVA_DESIGNER_FIXTURES;

// Returns the exit code, or -1 when the tool does not start, crashes or runs longer than two
// minutes. The tests expect 0, 1 or 2, so -1 fails all of them. The error text is filled in just
// when the tool has finished.
int run_tool(const QStringList& args, QString* err = nullptr) {
    QProcess tool;
    tool.start(QStringLiteral(ORVA_HMI_SNAPSHOT), args);
    if (!tool.waitForFinished(120000)) return -1;
    if (err) *err = QString::fromUtf8(tool.readAllStandardError());
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

// The first object with this id wins, and an unknown id gives a null Json, from which no
// coordinates can be read.
Json object_by_id(const Json& screen, const std::string& id) {
    for (const Json& o : screen["objects"])
        if (o["object_id"] == id) return o;
    return Json();
}

// The channels are compared one by one and alpha is ignored. With a tolerance of 8, red 239
// matches 232 (7 apart) but not 230 (9 apart).
bool near(const QColor& a, const QColor& b, int tolerance = 8) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST(HmiSnapshotTest, WritesBothModesOfTheFixture) {
    test::TempDir out;
    QString err;
    ASSERT_EQ(run_tool({qs(FIXTURES + "/all_kinds.json"), qs(out.path()), "--tags",
                        qs(FIXTURES + "/all_kinds_tags.json")},
                       &err),
              0)
        << u8(err);
    // The expected size and positions are read from the same file the tool was given, so moving an
    // object in the fixture needs no change here.
    const Json screen = parse_json(*read_file_bytes(FIXTURES + "/all_kinds.json"));
    const std::pair<const char*, QColor> frames[] = {{"OBJ_14", QColor("#ef5350")},   // STALE
                                                     {"OBJ_15", QColor("#e6a93d")},   // device tag offline
                                                     {"OBJ_30", QColor("#ef5350")}};  // missing tag
    for (const char* mode : {"edit", "runtime"}) {
        SCOPED_TRACE(mode);
        const QImage image(qs(out.file(std::string("all_kinds_") + mode + ".png")));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(screen["width"].get<int>(), screen["height"].get<int>()));
        for (const auto& [id, colour] : frames) {
            SCOPED_TRACE(id);
            const Json o = object_by_id(screen, id);
            // Two pixels inside the left edge at half height, where the frame runs. An object at x
            // 100, y 50 with height 40 is probed at (102, 70). Scene units serve as pixels because
            // the picture has the size of the screen.
            const int x = o["x"].get<int>() + 2, y = o["y"].get<int>() + o["height"].get<int>() / 2;
            EXPECT_TRUE(near(image.pixelColor(x, y), colour)) << qPrintable(image.pixelColor(x, y).name());
        }
        // an unbound object shows no frame: the QR placeholder is white at its inner edge
        const Json qr = object_by_id(screen, "OBJ_11");
        EXPECT_TRUE(near(image.pixelColor(qr["x"].get<int>() + 3, qr["y"].get<int>() + 60), QColor("#ffffff")));
        // the screen background
        EXPECT_TRUE(near(image.pixelColor(image.width() - 2, image.height() - 2), QColor("#10151a")));
        test::save_snapshot(image, QString("hmi_snapshot_all_kinds_") + mode);
    }
}

TEST(HmiSnapshotTest, ScreenNameNeverLeavesTheOutputFolder) {
    test::TempDir dir;
    // Slashes turn into underscores while dots stay, so "../../x/evil" becomes ".._.._x_evil" and,
    // without separators, can no longer climb out of the folder.
    const Json screen = {{"name", "../../x/evil"}, {"width", 40}, {"height", 30}, {"objects", Json::array()}};
    write_file_direct(dir.file("screen.json"), compact_json(screen));
    // The test does not create the folder "out", so the tool has to.
    ASSERT_EQ(run_tool({qs(dir.file("screen.json")), qs(dir.file("out"))}), 0);
    EXPECT_TRUE(QFile::exists(qs(dir.file("out/.._.._x_evil_edit.png"))));
    EXPECT_TRUE(QFile::exists(qs(dir.file("out/.._.._x_evil_runtime.png"))));
}

TEST(HmiSnapshotTest, RefusesBadArgumentsAndInput) {
    test::TempDir dir;
    EXPECT_EQ(run_tool({}), 2);
    // This file does not exist either, yet the code is 2 and not 1: the number of arguments is
    // checked before anything is read.
    EXPECT_EQ(run_tool({qs(dir.file("screen.json"))}), 2);
    QString err;
    EXPECT_EQ(run_tool({qs(dir.file("missing.json")), qs(dir.path())}, &err), 1);
    EXPECT_TRUE(err.contains("cannot read")) << u8(err);
    // This is valid JSON, so it is refused for its shape, an array in place of a screen object,
    // and not for its syntax.
    write_file_direct(dir.file("bad.json"), "[1, 2]");
    EXPECT_EQ(run_tool({qs(dir.file("bad.json")), qs(dir.path())}), 1);
}

}  // namespace
}  // namespace orva
