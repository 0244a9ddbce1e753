// The committed built-in library (assets/industrial_library_pro, industrial_library_v2,
// licenses): it passes the release self-test's library checks and the gallery invariant with
// no diagnostics, every row and picture has the promised shape, the components are sound
// object records, and tools/make_library regenerates the same files. The check itself on a
// broken library and the sound-PNG rule. Review sheets: 60 labelled thumbnails, a row per
// state mode, each built-in component through hmi_snapshot.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include <map>
#include <set>

#include "core/base/atomic_file.h"
#include "core/base/coerce.h"
#include "core/base/resource_paths.h"
#include "core/base/strings.h"
#include "core/hmi_object.h"
#include "gallery/component_store.h"
#include "gallery/image_library.h"
#include "gallery/library_check.h"
#include "gallery/user_gallery.h"
#include "tests/support/gui/snapshots.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

// Root of the source tree, taken from a build macro. It stands in for the executable folder in the
// fixture, and it is the committed side when the generator's output is compared.
const std::string SOURCE = ORVA_SOURCE_ROOT;
// Sets the scope of both the size limit and the regeneration comparison: a folder left out here is
// neither measured nor compared.
const char* const FOLDERS[] = {"assets/industrial_library_pro", "assets/industrial_library_v2", "assets/licenses"};
// Must match the gallery_group text of the rows byte for byte, accents included, because the names
// are used as map keys.
const char* const GROUPS[] = {"Estanques", "Equipos", "Válvulas", "Transporte", "Piping",
                              "Instrumentación", "Controles", "Señalización", "Sensores", "Actuadores"};

// Runs each test against the source tree as the resource root, with LOCALAPPDATA pointing into a
// temporary folder. Members are destroyed in reverse order, so env goes before the folder its
// value points to.
class LibraryAssetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("LOCALAPPDATA", dir.file("local"));
        set_executable_dir_for_tests(SOURCE);
        // Clearing comes after both roots are redirected, so that rows loaded under an earlier
        // root are not reused by the test.
        clear_gallery_cache();
        clear_user_gallery_memory();
    }
    void TearDown() override {
        // The override and the loaded rows are process-wide and would otherwise reach the next
        // test in the same program.
        set_executable_dir_for_tests({});
        clear_gallery_cache();
        clear_user_gallery_memory();
    }
    test::TempDir dir;
    test::ScopedEnv env;
};

// Relative path -> size of every file below the folders of the library.
std::map<std::string, qint64> files_below(const std::string& root) {
    // A std::map keeps the paths sorted, whatever order the directory iterator returns. The
    // generator test relies on this to compare two listings as plain vectors.
    std::map<std::string, qint64> out;
    for (const char* folder : FOLDERS) {
        QDirIterator it(qs(root + "/" + folder), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            // Cuts off the root and the slash after it, so that files under two different roots
            // get equal keys: root "/src" turns "/src/assets/licenses/a.md" into
            // "assets/licenses/a.md". The root must be passed without a trailing slash.
            out[u8(it.filePath()).substr(root.size() + 1)] = it.fileInfo().size();
        }
    }
    return out;
}

TEST_F(LibraryAssetsTest, CommittedLibraryPassesTheSelfTestChecks) {
    const Json check = check_industrial_library();
    EXPECT_EQ(check["status"], "PASS") << check.dump();
    EXPECT_EQ(check["items"], 200);
    // This agrees with the mode counts below when static rows have one picture, two-state rows two
    // and mode 4 rows four: 110 + 2 * 45 + 4 * 45 = 380.
    EXPECT_EQ(check["png"], 380);
    EXPECT_EQ(check["thumbs"], 200);
    EXPECT_TRUE(check["missing"].empty());
    EXPECT_TRUE(check["invalid_png"].empty());
    EXPECT_FALSE(check.contains("error"));

    const Json index = load_gallery_index();
    EXPECT_EQ(index.size(), 200u);
    EXPECT_TRUE(gallery_static_2state_multistate(index));
    // Read after the check and the load, so a message left by either of them fails the test.
    EXPECT_EQ(gallery_diagnostics(), std::vector<std::string>{});

    std::map<std::string, int> groups;
    std::map<long long, int> modes;
    for (const Json& row : index) {
        SCOPED_TRACE(to_text(row["id"]));
        EXPECT_EQ(row["locked"], true);
        EXPECT_EQ(row["kind"], "image");
        ++groups[row["gallery_group"].get<std::string>()];
        ++modes[row_state_mode(row).value()];
        const int w = row["width"].get<int>(), h = row["height"].get<int>();
        EXPECT_TRUE(w > 0 && w <= 256 && h > 0 && h <= 256);
        const std::string thumb = row["preview_thumb_path"].get<std::string>();
        // rfind with position 0 tries only the start of the string, which makes it a "starts with"
        // test.
        EXPECT_EQ(thumb.rfind("assets/industrial_library_pro/thumbs/", 0), 0u);
        // An image that is absent or unreadable loads as a null QImage of size 0 x 0, so the size
        // comparison catches that too.
        EXPECT_EQ(QImage(qs(resource_path({thumb}))).size(), QSize(96, 96));
        // The index row only promises a width and height; the hydrated row carries the picture as
        // base64. Decoding it ties the promise to the real pixels, and image_b64 is needed here
        // for rows of all modes.
        const Json full = hydrate_gallery_item(row).value();
        QImage picture;
        ASSERT_TRUE(picture.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(full["image_b64"].get<std::string>()))));
        EXPECT_EQ(picture.size(), QSize(w, h));
        EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);  // transparent corner
        // Which path keys a row has depends on its state mode, so only those present are tested.
        for (const char* key : {"asset_path", "false_asset_path", "true_asset_path"})
            if (row.contains(key)) {
                EXPECT_EQ(row[key].get<std::string>().rfind("assets/industrial_library_pro/png/", 0), 0u);
            }
    }
    // operator[] adds an absent name with count 0, which fails the minimum of 8. After this loop
    // all ten names are in the map, so a size of 10 proves that no other group exists.
    for (const char* group : GROUPS) EXPECT_GE(groups[group], 8) << group;
    EXPECT_EQ(groups.size(), 10u);
    // The three counts add up to the 200 items expected above, and comparing whole maps also
    // rejects a row with some other mode.
    EXPECT_EQ(modes, (std::map<long long, int>{{1, 110}, {2, 45}, {4, 45}}));

    // Sums all three folders, licences included, against a limit of 15 * 1024 * 1024 = 15728640
    // bytes.
    qint64 total = 0;
    for (const auto& [path, size] : files_below(SOURCE)) total += size;
    EXPECT_LT(total, 15 * 1024 * 1024);
    EXPECT_TRUE(QFileInfo::exists(qs(SOURCE + "/assets/licenses/INDUSTRIAL_LIBRARY_PRO_ATTRIBUTION.md")));
}

TEST_F(LibraryAssetsTest, BuiltinComponentsAreLockedObjectGroups) {
    const Json components = load_components();
    ASSERT_GE(components.size(), 10u);
    // Both sets live outside the loop, so ids must be unique across the whole library and not just
    // within one component. insert().second is false for a duplicate.
    std::set<std::string> ids, object_ids;
    for (const Json& c : components) {
        SCOPED_TRACE(c["name"].get<std::string>());
        EXPECT_EQ(c["locked"], true);
        EXPECT_EQ(c["id"].get<std::string>().rfind("component.", 0), 0u);
        EXPECT_TRUE(ids.insert(c["id"].get<std::string>()).second);
        // Without objects the minima below would keep their 1e9 start value and fail with a
        // misleading number.
        ASSERT_FALSE(c["objects"].empty());
        double min_x = 1e9, min_y = 1e9;
        for (const Json& o : c["objects"]) {
            const HmiObject object = HmiObject::from_dict(o);
            // Reading and writing back must give the stored record exactly, so a field that
            // HmiObject drops, adds or normalises shows up as a difference.
            EXPECT_EQ(object.to_dict(), o);
            EXPECT_TRUE(object_ids.insert(object.object_id()).second);
            min_x = std::min(min_x, object.x());
            min_y = std::min(min_y, object.y());
        }
        // The leftmost and topmost objects touch 0, so a component can be placed by adding one
        // offset to every object, as the review sheet does with 20.
        EXPECT_EQ(min_x, 0.0);
        EXPECT_EQ(min_y, 0.0);
    }
}

// Largest difference of one colour channel between two images of one size.
int max_channel_difference(const QImage& x, const QImage& y) {
    // The second image is indexed with the first one's width and height, so the caller must
    // compare the sizes beforehand.
    int most = 0;
    for (int row = 0; row < x.height(); ++row) {
        // Reading a scan line as QRgb is valid only for 32-bit formats, which is why the caller
        // converts both images to ARGB32.
        const auto* a = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* b = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            // Takes the maximum and not a sum or mean, so one wrong pixel is enough to show: (10,
            // 20, 30, 255) against (12, 20, 27, 255) gives 3.
            most = std::max({most, std::abs(qRed(a[col]) - qRed(b[col])),
                             std::abs(qGreen(a[col]) - qGreen(b[col])),
                             std::abs(qBlue(a[col]) - qBlue(b[col])),
                             std::abs(qAlpha(a[col]) - qAlpha(b[col]))});
        }
    }
    return most;
}

// Runs the generator into a temporary folder, compares the two path lists, then compares each pair
// of files in the way that suits its type.
TEST_F(LibraryAssetsTest, GeneratorRegeneratesTheSameFiles) {
    QProcess generator;
    generator.start(QStringLiteral(ORVA_MAKE_LIBRARY), {qs(dir.file("gen"))});
    // waitForFinished is false on a timeout and also when the program could not start, so the exit
    // code is read only after a real run.
    ASSERT_TRUE(generator.waitForFinished(240000));
    ASSERT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().toStdString();
    const auto committed = files_below(SOURCE), generated = files_below(dir.file("gen"));
    // Only the paths are compared here. File sizes are left out because a PNG may differ in length
    // while its pixels stay within the tolerance.
    std::vector<std::string> a, b;
    for (const auto& [p, s] : committed) a.push_back(p);
    for (const auto& [p, s] : generated) b.push_back(p);
    // Finds files missing on either side. It has to stop the test, since the loop below opens
    // every path under both roots.
    ASSERT_EQ(a, b);
    for (const std::string& rel : a) {
        SCOPED_TRACE(rel);
        if (QString(qs(rel)).endsWith(".png")) {
            // A common ARGB32 format makes the pixels comparable however each PNG was stored. If
            // only the second image fails to load, its 0 x 0 size fails the size assertion.
            const QImage x = QImage(qs(SOURCE + "/" + rel)).convertToFormat(QImage::Format_ARGB32);
            const QImage y = QImage(qs(dir.file("gen/" + rel))).convertToFormat(QImage::Format_ARGB32);
            ASSERT_FALSE(x.isNull());
            ASSERT_EQ(x.size(), y.size());
            // Qt's raster engine picks its blending code by CPU, so anti-aliased edges may
            // differ by a few levels between machines; a changed drawing differs by far more.
            EXPECT_LE(max_channel_difference(x, y), 4) << "largest channel difference";
        } else {
            // Everything that is not a PNG has to match byte for byte, including line ends.
            EXPECT_EQ(read_file_bytes(SOURCE + "/" + rel), read_file_bytes(dir.file("gen/" + rel)));
        }
    }
    // Called without an output folder, the generator must end with exit code 2 and not write to
    // some default place.
    QProcess usage;
    usage.start(QStringLiteral(ORVA_MAKE_LIBRARY), {});
    ASSERT_TRUE(usage.waitForFinished(60000));
    EXPECT_EQ(usage.exitCode(), 2);
}

TEST(LibraryCheck, SoundPngRule) {
    test::TempDir dir;
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(qs(dir.file("good.png")), "PNG"));
    // The test edits real encoder output. In a PNG the signature fills bytes 0 to 7, the first
    // chunk's length 8 to 11, its type 12 to 15 and the image width 16 to 19.
    const std::string good = *read_file_bytes(dir.file("good.png"));
    std::string zero_width = good;
    // Clears all four bytes of the big-endian width, so the picture claims to be 0 pixels wide.
    zero_width[16] = zero_width[17] = zero_width[18] = zero_width[19] = 0;
    std::string no_ihdr = good;
    no_ihdr[12] = 'X';
    // 33 bytes are the 8-byte signature plus the complete 25-byte IHDR chunk. That prefix already
    // passes and one byte less fails, so the rule judges the header and not the picture data.
    const std::pair<std::string, bool> cases[] = {
        {good, true}, {good.substr(0, 33), true}, {good.substr(0, 32), false}, {"GIF89a" + good, false},
        {zero_width, false}, {no_ihdr, false}};
    int n = 0;
    for (const auto& [bytes, sound] : cases) {
        SCOPED_TRACE(n);
        // The counter rises only after the trace above has used it, so the trace number equals the
        // number in the file name.
        const std::string path = dir.file("case" + std::to_string(n++) + ".png");
        write_file_direct(path, bytes);
        EXPECT_EQ(is_sound_png(path), sound);
    }
    // A missing file and a directory must both give false and not throw.
    EXPECT_FALSE(is_sound_png(dir.file("absent.png")));
    EXPECT_FALSE(is_sound_png(dir.path()));
}

// Takes one temporary library through three stages: no index, an index that is not valid JSON, and
// a readable index with one missing and one damaged picture.
TEST(LibraryCheck, SmallOrBrokenLibraryFails) {
    test::TempDir dir;
    test::ScopedEnv env("LOCALAPPDATA", dir.file("local"));
    set_executable_dir_for_tests(dir.path());
    const std::string lib = dir.file("assets/industrial_library_pro");
    // Creates the picture folders but no index file, so the first check has nothing to read.
    make_dirs(lib + "/png/sub");
    const Json none = check_industrial_library();
    EXPECT_EQ(none["status"], "FAIL");
    EXPECT_EQ(none["error"].get<std::string>().rfind("IoError: ", 0), 0u);
    write_file_direct(lib + "/builtin_gallery.json", "{");
    EXPECT_EQ(check_industrial_library()["error"].get<std::string>().rfind("ValueError: ", 0), 0u);
    // A real thumbnail serves as the sound picture. Placing it in a subfolder shows that pictures
    // are counted recursively.
    write_file_direct(lib + "/png/sub/ok.png", *read_file_bytes(SOURCE + "/assets/industrial_library_pro/thumbs/" +
                                                                 "ilp.tank.tank_silo.png"));
    // Only the first six of the eight signature bytes. The hex escape ends at 'P' because that is
    // not a hex digit.
    write_file_direct(lib + "/png/cut.png", "\x89PNG\r\n");
    write_file_direct(lib + "/png/UPPER.PNG", "not counted for soundness, counted as a picture");
    // Row a has a sound picture and an absent thumbnail, row b has one cut and one sound state
    // picture. Each list must therefore name exactly one path, even though ok.png is used twice.
    write_file_direct(lib + "/builtin_gallery.json", R"({"items": [
        {"id": "a", "label": "A", "asset_path": "assets/industrial_library_pro/png/sub/ok.png",
         "preview_thumb_path": "assets/industrial_library_pro/thumbs/none.png", "locked": true},
        {"id": "b", "label": "B", "state_mode": 4, "locked": true, "state_assets": [
            {"asset_path": "assets/industrial_library_pro/png/cut.png"},
            {"asset_path": "assets/industrial_library_pro/png/sub/ok.png"}]}]})");
    const Json check = check_industrial_library();
    // Reset as soon as the last check has run, because this test has no fixture to do it.
    set_executable_dir_for_tests({});
    EXPECT_EQ(check["status"], "FAIL");
    EXPECT_EQ(check["items"], 2);
    EXPECT_EQ(check["png"], 3);  // UPPER.PNG counts: any case
    EXPECT_EQ(check["thumbs"], 0);
    EXPECT_EQ(check["missing"], Json::array({"assets/industrial_library_pro/thumbs/none.png"}));
    EXPECT_EQ(check["invalid_png"], Json::array({"assets/industrial_library_pro/png/cut.png"}));

    Json index = Json::array();
    // Builds 180 locked rows: 60 with mode 2 and 120 with mode 4.
    for (int i = 0; i < 180; ++i) index.push_back(Json::object({{"locked", true}, {"state_mode", i % 3 == 0 ? 2 : 4}}));
    EXPECT_FALSE(gallery_static_2state_multistate(index));  // no static row
    // Mode 0 counts as static here. Row 1 had mode 4, so all three kinds are now present.
    index[1]["state_mode"] = 0;
    EXPECT_TRUE(gallery_static_2state_multistate(index));
    // Removes one of the many mode 4 rows, so only the count of 179 can cause the failure.
    index.erase(index.size() - 1);
    EXPECT_FALSE(gallery_static_2state_multistate(index));  // 179 rows
    index.push_back(Json::object({{"locked", false}, {"state_mode", 1}}));
    EXPECT_FALSE(gallery_static_2state_multistate(index));  // a user row does not make up the 180th
}

TEST_F(LibraryAssetsTest, ReviewSheets) {
    const Json index = load_gallery_index();
    ASSERT_GE(index.size(), 60u);
    // 60 labelled thumbnails, spread over the catalogue
    {
        const int columns = 10, cw = 128, ch = 128;
        QImage sheet(columns * cw, 6 * ch, QImage::Format_ARGB32);
        sheet.fill(QColor("#1b242b"));
        QPainter p(&sheet);
        QFont font;
        font.setPixelSize(10);
        p.setFont(font);
        for (int i = 0; i < 60; ++i) {
            // Integer scaling spreads the picks evenly: with 200 rows, i = 1 takes row 3 and i =
            // 59 takes row 196. At least 60 rows are required so that no row appears twice.
            const Json& row = index[static_cast<std::size_t>(i * int(index.size()) / 60)];
            const int x = (i % columns) * cw, y = (i / columns) * ch;
            // A 96-pixel thumbnail has 16 pixels free on each side of the 128-pixel cell and ends
            // at y + 100, where the label begins.
            p.drawImage(x + 16, y + 4, QImage(qs(resource_path({row["preview_thumb_path"].get<std::string>()}))));
            p.setPen(QColor("#dfe6ec"));
            p.drawText(QRect(x + 2, y + 100, cw - 4, 26), Qt::AlignHCenter | Qt::TextWordWrap,
                       qs(row["label"].get<std::string>()));
        }
        p.end();
        EXPECT_TRUE(test::save_snapshot(sheet, "library_thumbs_60"));
    }
    // one row of pictures per state mode (the first rows of each mode)
    {
        // Each line is 270 pixels high, enough for the largest permitted picture of 256 plus the
        // 8-pixel top margin.
        QImage sheet(1400, 3 * 270, QImage::Format_ARGB32);
        sheet.fill(QColor("#2a333b"));
        QPainter p(&sheet);
        int line = 0;
        for (long long mode : {1LL, 2LL, 4LL}) {
            int x = 8;
            for (const Json& row : index) {
                if (row_state_mode(row).value() != mode) continue;
                const Json full = hydrate_gallery_item(row).value();
                std::vector<std::string> pictures;
                // The hydrated keys differ by mode, so the pictures are first gathered into one
                // list that a single loop can draw.
                if (mode == 1) pictures = {full["image_b64"].get<std::string>()};
                if (mode == 2) pictures = {full["false_image_b64"].get<std::string>(), full["true_image_b64"].get<std::string>()};
                if (mode == 4)
                    for (const Json& s : full["multistate_images"]) pictures.push_back(s["image_b64"].get<std::string>());
                for (const std::string& b : pictures) {
                    QImage picture;
                    picture.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(b)));
                    // Leaves only this row's pictures; the check after the loop decides whether
                    // the whole line is full.
                    if (x + picture.width() > sheet.width()) break;
                    p.drawImage(x, line * 270 + 8, picture);
                    x += picture.width() + 6;
                }
                // Going on only while x is at most 1140 leaves 260 pixels, so the first picture of
                // the next row fits at the maximum width of 256.
                if (x > sheet.width() - 260) break;
            }
            ++line;
        }
        p.end();
        EXPECT_TRUE(test::save_snapshot(sheet, "library_state_modes"));
    }
    // each built-in component on its own screen, through the screen snapshot tool
    const QString out = QFileInfo(test::snapshot_path("library_component_dummy")).absolutePath();
    for (const Json& c : load_components(true)) {
        // substr(10) removes the ten characters of "component.", a prefix that the component test
        // above requires of each id.
        Json screen = Json::object({{"name", "component_" + c["id"].get<std::string>().substr(10)},
                                    {"width", 700}, {"height", 300}, {"background", "#10151a"}});
        Json objects = Json::array();
        // Taken by value, because the position is changed and the loaded component must keep its
        // own.
        for (Json o : c["objects"]) {
            o["x"] = safe_float(o["x"], 0) + 20;
            o["y"] = safe_float(o["y"], 0) + 20;
            objects.push_back(o);
        }
        screen["objects"] = objects;
        // The same file is rewritten for each component. This works because the tool has finished
        // with it before the next round begins.
        const std::string screen_path = dir.file("screen.json");
        write_file_direct(screen_path, write_json(screen));
        QProcess tool;
        tool.start(QStringLiteral(ORVA_HMI_SNAPSHOT), {qs(screen_path), out});
        ASSERT_TRUE(tool.waitForFinished(120000));
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }
}

}  // namespace
}  // namespace orva
