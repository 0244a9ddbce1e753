// The built-in catalogue on a small temporary application folder: read errors, the row
// validation messages (first id wins, at most three missing paths), hydration of the three
// state modes (16 states at most, fallbacks), user rows through the user gallery, each asset
// read once until the cache is emptied, and asset paths that leave the folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "core/base/atomic_file.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/resource_paths.h"
#include "core/base/strings.h"
#include "gallery/image_library.h"
#include "gallery/user_gallery.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

std::string b64(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }

// The application folder and LOCALAPPDATA point into the temporary folder. The gallery's caches
// outlive a test, so they are emptied on both sides of each one; otherwise rows and image data of
// an earlier folder could answer for this one.
class ImageLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.file("app");
        make_dirs(root + "/assets/industrial_library_pro/png");
        set_executable_dir_for_tests(root);
        env.set("LOCALAPPDATA", dir.file("local"));
        clear_gallery_cache();
        clear_user_gallery_memory();
    }
    void TearDown() override {
        set_executable_dir_for_tests({});
        clear_gallery_cache();
        clear_user_gallery_memory();
    }
    // Writes ROOT/assets/industrial_library_pro/png/<name> and returns its relative path.
    std::string asset(const std::string& name, const std::string& bytes = "") {
        const std::string rel = "assets/industrial_library_pro/png/" + name;
        // Empty bytes are replaced by a text made from the name, so files written without bytes
        // still differ from each other. The helper cannot make an empty file.
        write_file_direct(root + "/" + rel, bytes.empty() ? "bytes of " + name : bytes);
        return rel;
    }
    // Only the file changes. A catalogue already loaded stays in the cache, so call this before
    // the first load or after clear_gallery_cache().
    void catalogue(const std::string& text) { write_file_direct(builtin_gallery_file(), text); }
    void catalogue(const Json& rows) { catalogue(write_json(Json::object({{"items", rows}}))); }

    test::TempDir dir;
    test::ScopedEnv env;
    std::string root;
};

TEST_F(ImageLibraryTest, CatalogueReadErrorsGiveNoRowsAndOneDiagnostic) {
    const struct {
        const char* text;  // nullptr: no file
        std::string message;
    } cases[] = {
        {nullptr, "No existe el catálogo: " + root + "/assets/industrial_library_pro/builtin_gallery.json"},
        {R"({"items": "rows"})", BUILTIN_ITEMS_INVALID},
        {"42", BUILTIN_ITEMS_INVALID},
        {"[{", "No se pudo leer el catálogo: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Without this, the result of the case before would be returned and the new file never
        // read.
        clear_gallery_cache();
        QFile::remove(qs(builtin_gallery_file()));
        // The explicit std::string picks the overload that writes the text as it stands; the Json
        // one would wrap it in {"items": ...}.
        if (c.text) catalogue(std::string(c.text));
        EXPECT_TRUE(load_gallery_index().empty());
        const std::vector<std::string> diagnostics = gallery_diagnostics();
        ASSERT_EQ(diagnostics.size(), 1u);
        // A prefix match, because the message for text that does not parse goes on with the
        // parser's details.
        EXPECT_EQ(diagnostics[0].rfind(c.message, 0), 0u) << diagnostics[0];
    }
    // {"items": []} and a plain list are sound
    clear_gallery_cache();
    // An object without "items" gives no message, unlike one whose "items" is not a list. The
    // diagnostics are asked for here without loading the index first.
    catalogue(std::string(R"({"other": 1})"));
    EXPECT_TRUE(gallery_diagnostics().empty());
}

TEST_F(ImageLibraryTest, ValidationDropsFaultyRowsWithOneMessageEach) {
    const std::string a = asset("a.png"), b = asset("b.png"), c = asset("c.png");
    // Seventeen rows, of which four are kept and thirteen give one message each. Rows without a
    // usable id or label are named by position, counted from 1; the others by id. A state_mode may
    // be a number or a text holding one: 2.9 is cut to 2, " 2 " is read as 2, and 0 or "" means a
    // single image. A list or a word is refused.
    const Json rows = parse_json(R"([
        "text",
        {"id": " ", "label": "x"},
        {"id": "no_label", "label": "  "},
        {"id": "static", "label": "S", "asset_path": ")" + a + R"("},
        {"id": "static", "label": "again", "asset_path": ")" + a + R"("},
        {"id": "preview_only", "label": "P", "state_mode": 0, "preview_asset_path": ")" + b + R"("},
        {"id": "words", "label": "W", "state_mode": "dos", "asset_path": ")" + a + R"("},
        {"id": "list", "label": "L", "state_mode": [2]},
        {"id": "one_state", "label": "O", "state_mode": 3, "state_assets": [{"asset_path": ")" + a + R"("}]},
        {"id": "no_states", "label": "N", "state_mode": 4},
        {"id": "two", "label": "T", "state_mode": 2.9, "false_asset_path": ")" + a + R"(", "true_asset_path": ""},
        {"id": "two_text", "label": "T", "state_mode": " 2 ", "false_asset_path": ")" + a + R"(", "true_asset_path": ")" + b + R"("},
        {"id": "empty_static", "label": "E", "state_mode": ""},
        {"id": "lost", "label": "M", "state_mode": 4, "state_assets": [
            {"asset_path": "x1.png"}, {"asset_path": ")" + c + R"("}, {"asset_path": "x2.png"},
            {"asset_path": "x3.png"}, {"asset_path": "x4.png"}]},
        {"id": "lost", "label": "second of a dropped id"},
        {"id": 7, "label": "number id", "asset_path": ")" + c + R"("},
        {"id": "bad_entry", "label": "B", "state_mode": 4, "state_assets": [{"asset_path": ")" + a + R"("}, 5]}
    ])");
    const BuiltinValidation result = validate_builtin_rows(rows);
    std::vector<std::string> ids;
    // An id may be a number in the file; as text, 7 becomes "7".
    for (const Json& r : result.rows) ids.push_back(to_text(r["id"]));
    EXPECT_EQ(ids, (std::vector<std::string>{"static", "preview_only", "two_text", "7"}));
    // Kept rows come back unchanged, and of the two "static" rows the first is the one kept.
    EXPECT_EQ(result.rows[0], rows[3]);
    // Two states are enough whatever state_mode says: "one_state" has one and is refused for that,
    // while "bad_entry" passes with two and fails on the 5, which has no path. Its message quotes
    // the mode, 4, not the number of entries. "lost" misses four files but names three. An id
    // counts as used even when its row was dropped, so the second "lost" is a duplicate.
    EXPECT_EQ(result.diagnostics, (std::vector<std::string>{
                                      "Fila 1: registro no válido.",
                                      "Fila 2: faltan id o label.",
                                      "Fila 3: faltan id o label.",
                                      "static: ID duplicado; se omitió la repetición.",
                                      "words: state_mode inválido.",
                                      "list: state_mode inválido.",
                                      "one_state: multistate sin estados suficientes.",
                                      "no_states: multistate sin estados suficientes.",
                                      "two: faltan rutas obligatorias para 2 estados.",
                                      "empty_static: faltan rutas obligatorias para 1 estados.",
                                      "lost: assets inexistentes: x1.png, x2.png, x3.png.",
                                      "lost: ID duplicado; se omitió la repetición.",
                                      "bad_entry: faltan rutas obligatorias para 4 estados.",
                                  }));
}

TEST_F(ImageLibraryTest, HydrationOfTheThreeStateModes) {
    const std::string p = asset("preview.png", "PREVIEW"), off = asset("off.png", "OFF"), on = asset("on.png", "ON");
    Json states = Json::array();
    // Twenty states, four more than hydration keeps, and a label on state 1 alone, so that both
    // the cut and the label fallback show below.
    for (int i = 0; i < 20; ++i) {
        Json s = Json::object({{"value", i}, {"asset_path", asset("s" + std::to_string(i) + ".png", "S" + std::to_string(i))}});
        if (i == 1) s["label"] = "UNO";
        states.push_back(s);
    }
    catalogue(Json::array({
        Json::object({{"id", "static"}, {"label", "S"}, {"preview_asset_path", p}, {"locked", true}}),
        Json::object({{"id", "two"}, {"label", "T"}, {"state_mode", 2}, {"false_asset_path", off},
                      {"true_asset_path", on}, {"locked", true}}),
        Json::object({{"id", "multi"}, {"label", "M"}, {"state_mode", 4}, {"state_assets", states}, {"locked", true}}),
    }));
    const Json index = load_gallery_index();
    ASSERT_EQ(index.size(), 3u);
    // The index carries paths only; image data is added by hydration.
    EXPECT_FALSE(index[0].contains("image_b64"));

    // An item can be asked for by its id, as here, or by its index row, as for "two" below. This
    // row has no asset_path, so the image comes from the preview.
    const Json s = hydrate_gallery_item(Json("static")).value();
    EXPECT_EQ(s["kind"], "image");
    EXPECT_EQ(s["image_b64"], b64("PREVIEW"));
    EXPECT_EQ(s["source_name"], "preview.png");

    const Json t = hydrate_gallery_item(index[1]).value();
    EXPECT_EQ(t["false_image_b64"], b64("OFF"));
    EXPECT_EQ(t["true_image_b64"], b64("ON"));
    EXPECT_EQ(t["true_source_name"], "on.png");
    // A two-state item with no preview shows its false image as the main one.
    EXPECT_EQ(t["image_b64"], b64("OFF"));
    EXPECT_EQ(t["source_name"], "off.png");

    const Json m = hydrate_gallery_item(Json("multi")).value();
    // States 0 to 15 stay and 16 to 19 are dropped. State 0 has no label and gets its value as
    // text, "0"; state 1 keeps "UNO".
    ASSERT_EQ(m["multistate_images"].size(), 16u);
    EXPECT_EQ(m["multistate_images"][0], Json::object({{"value", 0}, {"label", "0"}, {"image_b64", b64("S0")},
                                                       {"image_name", "s0.png"}}));
    EXPECT_EQ(m["multistate_images"][1]["label"], "UNO");
    EXPECT_EQ(m["multistate_images"][15]["image_b64"], b64("S15"));
    // With no preview either, the first state gives the main image.
    EXPECT_EQ(m["image_b64"], b64("S0"));
    EXPECT_EQ(m["source_name"], "s0.png");
    // the hydrated record of load_user_gallery, and its slim form
    EXPECT_EQ(load_user_gallery()[2], m);
    EXPECT_EQ(load_user_gallery(true, false), index);
}

TEST_F(ImageLibraryTest, UnknownIdsEmptyArgumentsAndUserRows) {
    catalogue(Json::array());
    // An unknown id, an empty id, null and an object without an id all give an empty result rather
    // than an exception.
    EXPECT_FALSE(hydrate_gallery_item(Json("nope")));
    EXPECT_FALSE(hydrate_gallery_item(Json("")));
    EXPECT_FALSE(hydrate_gallery_item(Json()));
    EXPECT_FALSE(hydrate_gallery_item(Json::object()));
    Json user = Json::object({{"id", "user.abc"}, {"label", "mine"}, {"image_b64", b64("PIC")}, {"locked", false}});
    save_user_gallery(Json::array({user}));
    // The saved row shows up without emptying the gallery cache in between, and without its image
    // data, which hydration then brings back.
    const Json index = load_gallery_index();
    ASSERT_EQ(index.size(), 1u);
    EXPECT_FALSE(index[0].contains("image_b64"));
    EXPECT_EQ(hydrate_gallery_item(Json("user.abc")).value()["image_b64"], b64("PIC"));
    EXPECT_EQ(load_gallery_index(false).size(), 1u);
    // a user row the file no longer has: the row itself, with its kind
    const Json gone = Json::object({{"id", "user.gone"}, {"label", "g"}});
    Json expected = gone;
    expected["kind"] = "image";
    EXPECT_EQ(hydrate_gallery_item(gone), expected);
}

TEST_F(ImageLibraryTest, EachAssetIsReadOnceUntilTheCacheIsEmptied) {
    const std::string a = asset("once.png", "FIRST");
    catalogue(Json::array({Json::object({{"id", "a"}, {"label", "A"}, {"asset_path", a}, {"locked", true}})}));
    // The row is held by the test, so it can still be hydrated after the index has dropped it.
    const Json row = load_gallery_index()[0];
    EXPECT_EQ(hydrate_gallery_item(row).value()["image_b64"], b64("FIRST"));
    ASSERT_TRUE(QFile::remove(qs(root + "/" + a)));
    // The file is gone, so these bytes can only come from the first read.
    EXPECT_EQ(hydrate_gallery_item(row).value()["image_b64"], b64("FIRST"));
    EXPECT_EQ(load_gallery_index().size(), 1u);  // the catalogue is not read again either
    clear_gallery_cache();
    // With the cache empty the file must be read again, and a missing one throws. The index is
    // validated again as well: the row is now dropped, with one message naming its path.
    EXPECT_THROW(hydrate_gallery_item(row), IoError);
    EXPECT_TRUE(load_gallery_index().empty());
    EXPECT_EQ(gallery_diagnostics(), (std::vector<std::string>{"a: assets inexistentes: " + a + "."}));
}

TEST_F(ImageLibraryTest, PathsOutsideTheApplicationFolderNameNoFile) {
    // This file really exists next to the application folder, so the relative paths below that
    // climb to it are refused for where they lead and not because nothing is there.
    write_file_direct(dir.file("outside.png"), "secret");
    // The contrast case: the limit is the application folder, not the catalogue's own png folder.
    write_file_direct(root + "/assets/inside.png", "fine");
    EXPECT_TRUE(_asset_exists("assets/inside.png"));
    // The pair is the base64 text and the bare file name, without its folders.
    EXPECT_EQ(_asset_to_b64("assets/inside.png"), std::make_pair(b64("fine"), std::string("inside.png")));
    // Covers the empty path, an absolute one, climbing with either kind of slash, drive letters
    // with and without a slash, a leading backslash and a folder in place of a file.
    // "assets/../../outside.png" goes down one level and up two, ending beside the application
    // folder.
    for (const std::string& bad : {std::string(""), dir.file("outside.png"), std::string("../outside.png"),
                                   std::string("assets/../../outside.png"), std::string("assets\\..\\..\\outside.png"),
                                   std::string("C:/outside.png"), std::string("c:outside.png"), std::string("\\outside.png"),
                                   std::string("assets")}) {
        SCOPED_TRACE(bad);
        // The same path gets two kinds of answer: the check says false, while the reader throws
        // and never returns empty data.
        EXPECT_FALSE(_asset_exists(bad));
        EXPECT_THROW(_asset_to_b64(bad), IoError);
    }
}

}  // namespace
}  // namespace orva
