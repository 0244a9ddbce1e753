// The studio release self-test on a minimal valid application folder (180 built-in items,
// 300 pictures, 60 thumbnails, a manifest from make_release_manifest, a valid key) and one
// mutation per row: the error keys in order and the exit code.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <filesystem>
#include <functional>

#include "core/base/atomic_file.h"
#include "core/base/component_registry.h"
#include "core/base/json.h"
#include "core/base/resource_paths.h"
#include "gallery/image_library.h"
#include "stage7/package_integrity.h"
#include "studio_components.h"
#include "studio_release_diagnostics.h"
#include "tests/support/data_root.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

// Builds a small application folder that satisfies the release self-test, then damages it in one
// way at a time. SetUp writes the files, manifest() runs the real manifest tool over them, a row's
// change alters the tree or the manifest, and run() executes the self-test in this process and
// reads its report back. The gallery is cached for the whole process, so the cache must be cleared
// after files change and before the next run. The executable folder is redirected to the temporary
// tree and must be reset afterwards.
const std::string KEY = b64(std::string(32, '\x11'));

// A real one-pixel picture encoded in memory, so the pictures in the tree pass the check for valid
// PNG data.
std::string tiny_png() {
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Creates the parent folders first, so callers can name files in any order.
void put(const std::string& path, const std::string& bytes) {
    make_dirs(std::filesystem::path(path).parent_path().string());
    write_file_direct(path, bytes);
}

// Builds the gallery file with `items` rows. Without `multistate` no row has mode 4, which leaves
// a well-formed gallery that lacks one of the state modes.
Json gallery(int items, bool multistate) {
    Json rows = Json::array();
    for (int i = 0; i < items; ++i) {
        const std::string p = "assets/industrial_library_pro/png/p" + std::to_string(i);
        Json row = {{"id", "ilp." + std::to_string(i)}, {"label", "Item " + std::to_string(i)}, {"kind", "image"},
                    {"locked", true}, {"preview_thumb_path", "assets/industrial_library_pro/thumbs/t" + std::to_string(i % 60) + ".png"}};
        // The mode cycles with the row number: 0 gives 1, 1 gives 2, and 2 gives 4, or 2 again
        // without multistate. For 180 rows that is 60 of each mode, or 60 and 120.
        const int mode = i % 3 == 0 ? 1 : (i % 3 == 1 || !multistate ? 2 : 4);
        row["state_mode"] = mode;
        // Each mode names its pictures under different keys, and each row points at its own file,
        // so row 5 uses p5a.png throughout.
        if (mode == 1) row["asset_path"] = p + "a.png";
        if (mode == 2) {
            row["false_asset_path"] = p + "a.png";
            row["true_asset_path"] = p + "a.png";
        }
        if (mode == 4)
            row["state_assets"] = Json::array({Json{{"value", 0}, {"asset_path", p + "a.png"}},
                                               Json{{"value", 1}, {"asset_path", p + "a.png"}}});
        rows.push_back(row);
    }
    return Json{{"items", rows}};
}

class StudioReleaseSelftestTest : public ::testing::Test {
public:
    void SetUp() override {
        // Cleared before registering because SetUp runs again for each row of the mutation table,
        // and the component list is shared by the process.
        clear_components();
        register_studio_components();
        root_ = tree_.path();
        const std::string png = tiny_png();
        put(file("assets/icons/app.ico"), "icon bytes");
        put(file("assets/splash/ORVA_HMI_SPLASH.png"), png);
        put(file("help/orva_hmi_zazovazir_manual.html"), "<html>manual</html>");
        put(file("examples/arduino_native/ORVA_HMI_Arduino.h"), "// header\n");
        // This folder stays empty; the self-test wants it to exist as a folder, not to hold
        // plug-ins.
        make_dirs(file("plugins/widgets"));
        put(file("assets/licenses/INDUSTRIAL_LIBRARY_PRO_ATTRIBUTION.md"), "attribution\n");
        // 180 referenced pictures and 120 spare ones: exactly the 300 needed.
        for (int i = 0; i < 180; ++i) put(file("assets/industrial_library_pro/png/p" + std::to_string(i) + "a.png"), png);
        for (int i = 0; i < 120; ++i) put(file("assets/industrial_library_pro/png/spare/s" + std::to_string(i) + ".png"), png);
        // Row i uses thumbnail i % 60, so 60 files cover the 180 rows: rows 0, 60 and 120 share
        // t0.png.
        for (int i = 0; i < 60; ++i) put(file("assets/industrial_library_pro/thumbs/t" + std::to_string(i) + ".png"), png);
        put(file("assets/industrial_library_pro/builtin_gallery.json"), write_json(gallery(180, true)));
        // Makes the self-test take this tree for the installed application; TearDown undoes it
        // with an empty path.
        set_executable_dir_for_tests(root_);
        clear_gallery_cache();
    }
    void TearDown() override {
        set_executable_dir_for_tests({});
        clear_gallery_cache();
    }

    std::string file(const std::string& rel) const { return root_ + "/" + rel; }

    // make_release_manifest over the tree with the given release key.
    void manifest(const std::string& key = KEY) {
        // Must run after the tree is in its intended state, because the manifest records the files
        // as they are then. Calling it again after a change makes that change part of the expected
        // state.
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The key reaches the tool through the environment. The 31-byte row uses this to get an
        // invalid key into the package.
        env.insert("ORVA_RELEASE_PUBLIC_KEY_B64", QString::fromStdString(key));
        tool.setProcessEnvironment(env);
        tool.start(ORVA_MAKE_RELEASE_MANIFEST, {QString::fromStdString(root_)});
        // The assertions leave only this function when they fail; the calling test goes on and
        // fails at its own checks.
        ASSERT_TRUE(tool.waitForFinished(60000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        clear_gallery_cache();
    }

    // Reads the manifest, lets the callback alter it and writes it back, so a test can damage
    // single entries without running the tool again.
    Json edit_manifest(const std::function<void(Json&)>& change) {
        Json data = parse_json(read_file_checked(file("assets/release_expected.json")));
        change(data);
        write_file_direct(file("assets/release_expected.json"), write_json(data));
        return data;
    }

    Json run(int expected_exit, const std::string& profile = "zazovazir") {
        // The report lies in the data root and not in the tree, so it cannot count as an extra
        // file of the application.
        const std::string out = data_.file("report/r.json");
        EXPECT_EQ(run_release_selftest(out, profile), expected_exit);
        return parse_json(read_file_checked(out));
    }

    // Kept apart from tree_: this holds the test's data and reports, while tree_ plays the
    // application folder.
    test::ScopedDataRoot data_;
    test::TempDir tree_;
    std::string root_;
};

TEST_F(StudioReleaseSelftestTest, MinimalTreePassesWithEveryKeyInOrder) {
    manifest();
    const Json report = run(0);
    std::vector<std::string> keys;
    // Collected in the order of the document, since the comparison below covers the order of the
    // keys too.
    for (const auto& item : report.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"product", "version", "timestamp_utc", "qt_version", "platform",
                                              "executable", "cwd", "profile", "imports", "resources", "warnings",
                                              "errors", "resource_manifest", "industrial_library",
                                              "package_integrity_config", "functional_invariants", "result"}));
    EXPECT_EQ(report["product"], "ORVA HMI Zazovazir");
    EXPECT_EQ(report["errors"], Json::array());
    EXPECT_EQ(report["imports"].size(), 46u);
    for (const auto& item : report["imports"].items()) EXPECT_EQ(item.value()["status"], "PASS") << item.key();
    EXPECT_EQ(report["imports"]["qt_core"]["purpose"], "Qt core");
    EXPECT_EQ(report["resources"].size(), 8u);
    EXPECT_EQ(report["resources"]["plugins_dir"]["is_dir"], true);
    // A folder has no size, so the key is present with a null value.
    EXPECT_EQ(report["resources"]["plugins_dir"]["size"], nullptr);
    EXPECT_EQ(report["industrial_library"]["items"], 180);
    EXPECT_EQ(report["industrial_library"]["png"], 300);
    EXPECT_EQ(report["industrial_library"]["thumbs"], 60);
    // Each file that the manifest counts must really have been checked, not merely listed.
    EXPECT_EQ(report["resource_manifest"]["checked"], report["resource_manifest"]["expected_counts"]["files"]);
    EXPECT_EQ(report["result"], "PASS");
}

TEST_F(StudioReleaseSelftestTest, MutationsNameTheirErrorKeys) {
    // `errors` lists the full set of keys in report order, so an unexpected extra error fails the
    // row as well. A row without a profile runs with "zazovazir".
    struct Row {
        std::string name;
        std::function<void(StudioReleaseSelftestTest&)> change;  // after the manifest was written
        std::vector<std::string> errors;
        int exit;
        std::string profile = "zazovazir";
    };
    const std::string png_dir = "assets/industrial_library_pro/png/";
    // Rows that call t.manifest() in their change want the manifest to agree with the damaged
    // tree, so that only the check behind the manifest complains. Rows that do not call it leave
    // the two at odds, mostly to provoke a manifest error.
    const std::vector<Row> rows = {
        {"no manual", [](auto& t) { std::filesystem::remove(t.file("help/orva_hmi_zazovazir_manual.html")); },
         {"resource:help_manual", "resource_manifest:mismatch"}, 2},
        {"no manual, simulator", [](auto& t) { std::filesystem::remove(t.file("help/orva_hmi_zazovazir_manual.html")); },
         {}, 0, "SIMULATOR"},
        {"docs row", [](auto& t) { t.edit_manifest([](Json& m) { m["files"].push_back(Json{{"category", "docs"}, {"path", "x"}, {"size", 1}, {"sha256", ""}}); }); },
         {}, 0},
        {"same size, new bytes", [](auto& t) { write_file_direct(t.file("assets/icons/app.ico"), "icon bytez"); },
         {"resource_manifest:mismatch"}, 2},
        {"179 items", [](auto& t) {
             // One item below the required 180; the functional check depends on the gallery as
             // well, so two errors follow.
             write_file_direct(t.file("assets/industrial_library_pro/builtin_gallery.json"), write_json(gallery(179, true)));
             t.manifest(); },
         {"industrial_library:invalid", "functional_invariants:failed"}, 2},
        {"299 pictures", [png_dir](auto& t) {
             // Removes a spare picture, leaving 299. No gallery row refers to it, so the count is
             // the only thing wrong.
             std::filesystem::remove(t.file(png_dir + "spare/s7.png"));
             t.manifest(); },
         {"industrial_library:invalid"}, 2},
        {"32-byte picture", [png_dir](auto& t) {
             const std::string path = t.file(png_dir + "p0a.png");
             // The first 32 bytes keep the PNG signature but not a complete picture, so the
             // content has to be examined and not just the first bytes.
             write_file_direct(path, read_file_checked(path).substr(0, 32));
             t.manifest(); },
         {"industrial_library:invalid"}, 2},
        {"no offline_use", [](auto& t) {
             // Valid JSON with a good key, but without the offline_use entry.
             write_file_direct(t.file("assets/integrity/package_integrity.json"), R"({"public_key_b64": ")" + KEY + R"("})");
             // Updates size and hash of the rewritten file in the manifest; otherwise
             // resource_manifest:mismatch would be reported as well. The path is written relative
             // to the assets folder.
             t.edit_manifest([&t](Json& m) {
                 for (Json& row : m["files"])
                     if (row["path"] == "integrity/package_integrity.json") {
                         row["size"] = std::filesystem::file_size(t.file("assets/integrity/package_integrity.json"));
                         row["sha256"] = sha256_file(t.file("assets/integrity/package_integrity.json"));
                     }
             }); },
         {"package_integrity_config:invalid"}, 2},
        {"31-byte key", [](auto& t) { t.manifest(b64(std::string(31, 'k'))); }, {"package_integrity_config:invalid"}, 2},
        {"modes 1 and 2 only", [](auto& t) {
             // Still 180 valid items, so the library check passes and only the functional check
             // misses mode 4.
             write_file_direct(t.file("assets/industrial_library_pro/builtin_gallery.json"), write_json(gallery(180, false)));
             t.manifest(); },
         {"functional_invariants:failed"}, 2},
        {"no manifest", [](auto& t) { std::filesystem::remove(t.file("assets/release_expected.json")); },
         {"resource_manifest:missing"}, 2},
        {"size as text", [](auto& t) { t.edit_manifest([](Json& m) { m["files"][0]["size"] = "12"; }); },
         {"resource_manifest:invalid"}, 2},
        {"path out of the folder", [](auto& t) { t.edit_manifest([](Json& m) { m["files"][0]["path"] = "../x"; }); },
         {"resource_manifest:invalid"}, 2},
        {"absolute path", [](auto& t) { t.edit_manifest([](Json& m) { m["files"][0]["path"] = "/etc/passwd"; }); },
         {"resource_manifest:invalid"}, 2},
        {"backslash path", [](auto& t) { t.edit_manifest([](Json& m) { m["files"][0]["path"] = "icons\\app.ico"; }); },
         {"resource_manifest:invalid"}, 2},
        {"unlisted plug-in", [](auto& t) { put(t.file("plugins/widgets/extra.so"), "native"); }, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // gtest has already called SetUp once; calling it again writes the files back for each
        // row. It does not delete anything, so a file that a row adds stays for the rows after it.
        // That is why the row adding extra.so stands last, and a new row that adds files must
        // allow for this.
        SetUp();
        manifest();
        row.change(*this);
        // Some changes write files without calling manifest(), so the gallery cache has to be
        // dropped here too.
        clear_gallery_cache();
        const Json report = run(row.exit, row.profile);
        EXPECT_EQ(report["errors"], Json(row.errors));
        EXPECT_EQ(report["result"], row.exit == 0 ? "PASS" : "FAIL");
        // The simulator profile leaves the manifest check out completely, which is why the missing
        // manual causes no error there.
        EXPECT_EQ(report.contains("resource_manifest"), row.profile != "SIMULATOR");
        if (row.name == "same size, new bytes") {
            // "icon bytes" and "icon bytez" both have 10 bytes, so only the hash can reveal the
            // change.
            EXPECT_EQ(report["resource_manifest"]["changed"], Json::array({"assets/icons/app.ico"}));
        }
        if (row.name == "no manual, simulator") {
            EXPECT_FALSE(report["resources"].contains("help_manual"));
        }
        if (row.name == "32-byte picture") {
            EXPECT_EQ(report["industrial_library"]["invalid_png"], Json::array({png_dir + "p0a.png"}));
        }
        if (row.name == "docs row") {
            // The added docs row names a file that does not exist, yet it is neither checked nor
            // counted.
            EXPECT_EQ(report["resource_manifest"]["checked"], report["resource_manifest"]["expected_counts"]["files"]);
        }
        // A plug-in that the manifest does not know gives a warning and still passes.
        EXPECT_EQ(report["warnings"], row.name == "unlisted plug-in" ? Json::array({"unlisted:plugins/widgets/extra.so"})
                                                                     : Json::array());
    }
}

TEST_F(StudioReleaseSelftestTest, AReportThatCannotBeWrittenGivesThree) {
    manifest();
    // "plain" is a file, so the folder "plain/sub" cannot be created and the report has nowhere to
    // go. Exit code 3 keeps this apart from a failed check, which gives 2.
    write_file_direct(data_.file("plain"), "x");
    EXPECT_EQ(run_release_selftest(data_.file("plain/sub/r.json")), 3);
    EXPECT_FALSE(std::filesystem::exists(data_.file("plain/sub/r.json")));
}

}  // namespace
}  // namespace orva
