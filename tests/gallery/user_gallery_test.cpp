// "Mi Galería" on real files below a temporary LOCALAPPDATA: damaged gallery files refuse
// import and delete and keep their bytes; the backup only ever holds a valid replaced text;
// restore errors; imports with a missing path; thumbnails (fit in 128 px, reuse, raw copy of
// undecodable bytes); _safe_id and _slim; the index answering from memory and from its file
// while the gallery's size and mtime stay, and rebuilding when they change; a failed write.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>

#include <fcntl.h>
#include <sys/stat.h>

#include <regex>

#include "core/base/atomic_file.h"
#include "core/base/errors.h"
#include "core/base/strings.h"
#include "gallery/user_gallery.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

// Encodes the picture in memory through a QBuffer, so no file is involved. The import test calls
// it a second time and compares the result with the stored payload, so equal arguments have to
// give equal bytes.
std::string png_bytes(int w, int h, QColor colour = QColor("#2d84c6")) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Standard Base64 with padding, Qt's default, which is the form the tests expect in the image_b64
// fields.
std::string b64(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }

// Takes nanoseconds since the epoch and splits them: 1700000000000000005 becomes 1700000000 s and
// 5 ns. Access and modification time get the same value. The ASSERT ends only this helper, so a
// calling test runs on after a failure here.
void set_mtime(const std::string& path, std::int64_t ns) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
    times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Lists files and folders sorted by name, so that a leftover in the gallery folder shows up as an
// extra entry in an exact comparison.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const QString& n : QDir(qs(dir)).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        out.push_back(u8(n));
    return out;
}

// Gives a test its own folder tree and points the gallery at it through the environment. The
// remembered index outlives a single test, so it is cleared on both sides of the test.
class UserGalleryTest : public ::testing::Test {
protected:
    // Both variables have to be set before gallery_file() is called, because the path is derived
    // from them; asked earlier, it would name a folder outside the temporary one.
    void SetUp() override {
        env.set("LOCALAPPDATA", dir.file("local"));
        env.set("HOME", dir.file("home"));
        clear_user_gallery_memory();
        path = gallery_file();
    }
    void TearDown() override { clear_user_gallery_memory(); }

    // Builds an unlocked image record, which save_user_gallery keeps. A payload goes into both
    // Base64 fields; an empty one leaves both keys out, which gives an index row without a
    // thumbnail path.
    Json record(const std::string& id, const std::string& payload = "") {
        Json r = Json::object();
        r["id"] = id;
        r["label"] = id;
        r["kind"] = "image";
        r["state_mode"] = 1;
        if (!payload.empty()) {
            r["image_b64"] = b64(payload);
            r["preview_image_b64"] = b64(payload);
        }
        r["source_name"] = id + ".png";
        r["locked"] = false;
        return r;
    }
    // Puts the input at the top of the temporary folder, outside the gallery folder, so it can't
    // disturb checks of what the gallery folder holds.
    std::string write_input(const std::string& name, const std::string& bytes) {
        const std::string p = dir.file(name);
        write_file_direct(p, bytes);
        return p;
    }

    // Declared before env and so destroyed after it.
    test::TempDir dir;
    test::ScopedEnv env;
    std::string path;
};

TEST_F(UserGalleryTest, FilesLiveInTheStudioFolderOfLocalAppDataElseHome) {
    EXPECT_EQ(path, dir.file("local") + "/ORVA_HMI_Studio/user_gallery.json");
    // SetUp alone has to leave the folder in place: other tests write straight to path before
    // anything was saved.
    EXPECT_TRUE(QDir(qs(dir.file("local/ORVA_HMI_Studio"))).exists());
    EXPECT_EQ(user_gallery_backup_file(path), path + ".bak");
    // std::nullopt stands for an unset variable here, and the path then falls back to HOME.
    env.set("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(gallery_file(), dir.file("home") + "/ORVA_HMI_Studio/user_gallery.json");
}

// Takes four damaged texts through loading, import of a list, delete and import of a single
// picture. The refusals have to carry the same diagnostic, and the file has to stay byte for byte
// as it was, with no backup beside it.
TEST_F(UserGalleryTest, DamagedGalleryRefusesImportAndDeleteAndKeepsItsBytes) {
    // The picture itself is valid, so a refusal can only come from the gallery file.
    const std::string picture = write_input("a.png", png_bytes(8, 8));
    const struct {
        const char* content;
        // Compared as a prefix because the "no se pudo leer" message goes on with details of the
        // failure.
        std::string diagnostic;  // prefix
    } cases[] = {
        {R"({"items": 5})", "Mi Galería no contiene una lista items válida."},
        {R"("text")", "Mi Galería no contiene una lista items válida."},
        {"[{\"id\": ", "Mi Galería no se pudo leer: "},
        {R"([{"id": "user.1"}, "text"])", USER_GALLERY_INVALID_ELEMENTS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // The cases share one path, so the index remembered from the case before is dropped first.
        clear_user_gallery_memory();
        write_file_direct(path, c.content);
        const Json rows = load_user_index(path);
        // Only the last case is well-formed JSON with a list, and there loading and changing the
        // gallery differ.
        const bool non_record = c.diagnostic == USER_GALLERY_INVALID_ELEMENTS;
        if (non_record) {
            // the index skips the text element; import and delete refuse the list
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0]["id"], "user.1");
            EXPECT_TRUE(user_gallery_diagnostics(path).empty());
        } else {
            EXPECT_TRUE(rows.empty());
            ASSERT_EQ(user_gallery_diagnostics(path).size(), 1u);
            // rfind(text, 0) can match at position 0 only, so a result of 0 means "starts with".
            EXPECT_EQ(user_gallery_diagnostics(path)[0].rfind(c.diagnostic, 0), 0u) << user_gallery_diagnostics(path)[0];
        }
        const ImportResult result = import_images({picture}, path);
        EXPECT_TRUE(result.records.empty());
        ASSERT_EQ(result.errors.size(), 1u);
        // The error names the gallery and not the picture: the list is refused as a whole before a
        // picture counts.
        EXPECT_EQ(result.errors[0].first, path);
        EXPECT_EQ(result.errors[0].second.rfind(c.diagnostic, 0), 0u);
        try {
            delete_user_item("user.1", path);
            ADD_FAILURE() << "delete accepted a damaged gallery";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.diagnostic, 0), 0u) << e.what();
        }
        // The single import throws where import_images returns the same refusal in errors.
        EXPECT_THROW(import_image(picture, path), ValueError);
        EXPECT_EQ(read_file_bytes(path), c.content);
        EXPECT_FALSE(QFileInfo::exists(qs(user_gallery_backup_file(path))));
    }
}

// The backup follows the file being replaced, not the one being written. Saving b over a stores a;
// after that the current file is damaged twice before a save, so the backup has to stay at a's
// text to the end.
TEST_F(UserGalleryTest, BackupHoldsOnlyAValidReplacedText) {
    save_user_gallery(Json::array({record("user.a")}), path);
    const std::string first = *read_file_bytes(path);
    EXPECT_FALSE(QFileInfo::exists(qs(user_gallery_backup_file(path))));  // nothing was replaced
    save_user_gallery(Json::array({record("user.b")}), path);
    // read_file_bytes gives an optional, so this comparison also fails when the backup doesn't
    // exist.
    EXPECT_EQ(read_file_bytes(user_gallery_backup_file(path)), first);
    EXPECT_TRUE(has_valid_user_gallery_backup(path));
    // a damaged current file leaves the backup as it was
    write_file_direct(path, "[1, 2");
    // Unlike import and delete, a direct save doesn't throw over a damaged file; it just doesn't
    // take that file as a backup.
    save_user_gallery(Json::array({record("user.c")}), path);
    EXPECT_EQ(read_file_bytes(user_gallery_backup_file(path)), first);
    // a list holding a non-record is no valid gallery either
    write_file_direct(path, R"([{"id": "x"}, 3])");
    save_user_gallery(Json::array({record("user.d")}), path);
    EXPECT_EQ(read_file_bytes(user_gallery_backup_file(path)), first);
}

// Starts from the wrapped {"items": [...]} form, which is accepted on reading, and checks the
// exact text that replaces it.
TEST_F(UserGalleryTest, SaveWritesAPlainIndentedListWithoutLockedRecords) {
    Json locked = record("builtin.x");
    locked["locked"] = true;
    Json other = Json::object({{"id", "user.é"}, {"extra", Json::array({1, 2})}});
    write_file_direct(path, R"({"items": [{"id": "user.old"}]})");
    EXPECT_EQ(load_user_payload(path).size(), 1u);
    save_user_gallery(Json::array({locked, other}), path);
    // The exact text fixes several rules at once: builtin.x is left out for being locked, the
    // indent is two spaces, "é" is written unescaped, the keys keep their insertion order ("id"
    // before "extra") and the file ends in a newline.
    EXPECT_EQ(*read_file_bytes(path), "[\n  {\n    \"id\": \"user.é\",\n    \"extra\": [\n      1,\n      2\n    ]\n  }\n]\n");
    // the {"items": [...]} text was valid: it is the backup
    EXPECT_EQ(read_file_bytes(user_gallery_backup_file(path)), R"({"items": [{"id": "user.old"}]})");
}

// Separates the two kinds of failure: a backup that doesn't exist raises IoError, one that exists
// but holds no valid gallery raises ValueError. The last part restores over a damaged gallery.
TEST_F(UserGalleryTest, RestoreErrorsAndSuccess) {
    try {
        restore_user_gallery_backup(path);
        ADD_FAILURE();
    } catch (const IoError& e) {
        EXPECT_STREQ(e.what(), USER_GALLERY_NO_BACKUP);
    }
    const struct {
        const char* backup;
        const char* message;
    } bad[] = {{R"([{"id": "a"}, "text"])", USER_GALLERY_INVALID_ELEMENTS}, {R"({"items": {}})", USER_GALLERY_NOT_A_LIST}};
    for (const auto& c : bad) {
        SCOPED_TRACE(c.backup);
        write_file_direct(user_gallery_backup_file(path), c.backup);
        EXPECT_FALSE(has_valid_user_gallery_backup(path));
        try {
            restore_user_gallery_backup(path);
            ADD_FAILURE();
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    write_file_direct(user_gallery_backup_file(path), R"({"items": [{"id": "a"}, {"id": "b"}]})");
    write_file_direct(path, "garbage");
    // Loading the garbage first gives the index an empty result to remember, so the load after the
    // restore also shows that no stale answer survives.
    EXPECT_TRUE(load_user_index(path).empty());
    // The return value is the number of restored records.
    EXPECT_EQ(restore_user_gallery_backup(path), 2u);
    EXPECT_EQ(load_user_index(path).size(), 2u);
    // The restore writes the list in the normal saved form instead of copying the backup's bytes,
    // so the "items" wrapper is gone. The backup keeps its own text, since the garbage it replaced
    // was no valid gallery.
    EXPECT_EQ(*read_file_bytes(path), "[\n  {\n    \"id\": \"a\"\n  },\n  {\n    \"id\": \"b\"\n  }\n]\n");
    EXPECT_EQ(read_file_bytes(user_gallery_backup_file(path)), R"({"items": [{"id": "a"}, {"id": "b"}]})");
}

// The missing path stands between two good ones, which shows that a failure neither stops the
// import nor disturbs the order of the rest.
TEST_F(UserGalleryTest, ImportOfThreePathsWithOneMissingAppendsTwoRecords) {
    save_user_gallery(Json::array({record("user.first")}), path);
    const std::string a = write_input("pump photo.png", png_bytes(10, 10));
    // Import doesn't need a decodable picture: these bytes are taken as they are. The name has two
    // dots, and only the last extension is cut for the label, giving "valve.v2".
    const std::string b = write_input("valve.v2.jpg", "not really a jpeg");
    const std::string missing = dir.file("missing.png");
    const ImportResult result = import_images({a, missing, b}, path);
    ASSERT_EQ(result.records.size(), 2u);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].first, missing);
    EXPECT_NE(result.errors[0].second.find("missing.png"), std::string::npos);
    const Json& r = result.records[0];
    // The id is "user." followed by twelve lower-case hex digits; it is made at import, so the
    // test can check only its form.
    EXPECT_TRUE(std::regex_match(r["id"].get<std::string>(), std::regex("user\\.[0-9a-f]{12}")));
    EXPECT_EQ(r["label"], "pump photo");
    EXPECT_EQ(result.records[1]["label"], "valve.v2");
    EXPECT_EQ(r["kind"], "image");
    EXPECT_EQ(r["state_mode"], 1);
    EXPECT_EQ(r["image_b64"], b64(png_bytes(10, 10)));
    EXPECT_EQ(r["preview_image_b64"], r["image_b64"]);
    EXPECT_EQ(r["source_name"], "pump photo.png");
    EXPECT_EQ(r["locked"], false);
    const Json stored = load_user_payload(path);
    // One record from before plus the two imported ones, appended in the order of the paths.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0]["id"], "user.first");
    EXPECT_EQ(stored[1], result.records[0]);
    EXPECT_EQ(stored[2], result.records[1]);
    EXPECT_TRUE(has_valid_user_gallery_backup(path));
    try {
        import_image(missing, path);
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("missing.png"), std::string::npos);
    }
}

// Saves six records, lets the index build their thumbnails and then rebuilds it, to tell reused
// files from rewritten ones.
TEST_F(UserGalleryTest, ThumbnailsFitIn128PixelsAndFallBackToARawCopy) {
    const std::string thumbs = dir.file("local/ORVA_HMI_Studio/user_gallery_thumbs");
    // The longer side is brought down to 128: 1000x500 becomes 128x64 and 100x400 becomes 32x128,
    // while 64x64 isn't enlarged. Bytes that can't be decoded are copied raw; their extension
    // comes from source_name, where "WEBP" turns into .webp and "tiff" into .bin.
    const struct {
        const char* id;
        std::string payload;
        const char* source;
        std::string expected_file;
        QSize size;  // empty: raw copy
    } cases[] = {
        {"user.wide", png_bytes(1000, 500), "w.png", "user.wide.png", QSize(128, 64)},
        {"user.small", png_bytes(64, 64), "s.png", "user.small.png", QSize(64, 64)},
        {"user.tall", png_bytes(100, 400), "t.png", "user.tall.png", QSize(32, 128)},
        {"user/raw 1", "\x01\x02 not an image", "pic.WEBP", "user_raw_1.webp", QSize()},
        {"user.raw2", "\x01\x02 not an image", "pic.tiff", "user.raw2.bin", QSize()},
    };
    Json records = Json::array();
    for (const auto& c : cases) {
        records.push_back(record(c.id, c.payload));
        // Replaces the "<id>.png" that record() filled in, as the raw copies take their extension
        // from this field.
        records.back()["source_name"] = c.source;
    }
    records.push_back(record("user.nopayload"));
    save_user_gallery(records, path);
    const Json rows = load_user_index(path);
    ASSERT_EQ(rows.size(), 6u);
    // Stops at five because the sixth row, the record without a payload, has no entry in cases and
    // is checked after the loop.
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(cases[i].id);
        const std::string file = thumbs + "/" + cases[i].expected_file;
        EXPECT_EQ(rows[i]["preview_local_path"], file);
        EXPECT_FALSE(rows[i].contains("image_b64"));
        // A default QSize is -1 by -1, which isEmpty() counts as empty.
        if (cases[i].size.isEmpty()) {
            EXPECT_EQ(read_file_bytes(file), cases[i].payload);
        } else {
            const QImage thumb(qs(file));
            EXPECT_EQ(thumb.size(), cases[i].size);
            EXPECT_TRUE(thumb.hasAlphaChannel());
        }
    }
    EXPECT_FALSE(rows[5].contains("preview_local_path"));
    // an existing PNG thumbnail is reused, a raw copy written again at each rebuild
    write_file_direct(thumbs + "/user.wide.png", "keep");
    write_file_direct(thumbs + "/user_raw_1.webp", "stale");
    // The gallery file hasn't changed, so without this call the index would answer as it is and
    // the thumbnails wouldn't be visited.
    invalidate_user_index(path);
    load_user_index(path);
    EXPECT_EQ(read_file_bytes(thumbs + "/user.wide.png"), "keep");
    EXPECT_EQ(read_file_bytes(thumbs + "/user_raw_1.webp"), cases[3].payload);
}

// In an id, a run of unaccepted characters becomes a single underscore: "a  //b" gives "a_b", and
// the two UTF-8 bytes of "ñ" give one. Null and empty text become "item", numbers are taken as
// text and the result is cut to 100 characters.
TEST_F(UserGalleryTest, SafeIdAndSlim) {
    const std::pair<Json, std::string> ids[] = {
        {"a b/c", "a_b_c"}, {"a  //b", "a_b"}, {"", "item"}, {nullptr, "item"},
        {"ok.name-1_x", "ok.name-1_x"}, {"ñandú", "_and_"}, {std::string(150, 'x'), std::string(100, 'x')}, {42, "42"},
    };
    for (const auto& [in, out] : ids) {
        SCOPED_TRACE(in.dump());
        EXPECT_EQ(_safe_id(in), out);
    }
    const Json full = parse_json(R"({"id": "u", "image_b64": "x", "preview_local_path": "old",
        "nested": {"true_image_b64": "y", "keep": 1, "list": [{"a_b64": 1, "b": 2}, "t"]}})");
    // The _b64 keys go at any depth tried here, also inside an object in a list and with a number
    // as value. preview_local_path goes too, while the plain text element of the list stays.
    EXPECT_EQ(_slim(full), parse_json(R"({"id": "u", "nested": {"keep": 1, "list": [{"b": 2}, "t"]}})"));
}

TEST_F(UserGalleryTest, IndexAnswersWhileSizeAndMtimeStayAndRebuildsOnChange) {
    save_user_gallery(Json::array({record("user.a", png_bytes(4, 4)), record("user.b", png_bytes(4, 4))}), path);
    const Json rows = load_user_index(path);
    ASSERT_EQ(rows.size(), 2u);
    const Fingerprint fp = _fingerprint(path);
    // A size above zero is needed further down, where garbage of exactly this length replaces the
    // gallery.
    ASSERT_GT(fp.size, 0);
    // the index file holds the fingerprint in ns and no payload
    const std::string index_path = dir.file("local/ORVA_HMI_Studio/user_gallery_index.json");
    const std::string index_text = *read_file_bytes(index_path);
    const Json index = parse_json(index_text);
    EXPECT_EQ(index["source_size"], fp.size);
    EXPECT_EQ(index["source_mtime_ns"], fp.mtime_ns);
    EXPECT_EQ(index["items"], rows);
    // The index is written compactly, without a space after the colon, unlike the indented gallery
    // file.
    EXPECT_EQ(index_text.find(": "), std::string::npos);
    EXPECT_EQ(index_text.find("_b64"), std::string::npos);
    // a touch of the same bytes rebuilds: the index file takes the new mtime
    set_mtime(path, fp.mtime_ns + 5);
    EXPECT_EQ(load_user_index(path), rows);
    EXPECT_EQ(parse_json(*read_file_bytes(index_path))["source_mtime_ns"], fp.mtime_ns + 5);
    // Going back to the first mtime and loading again leaves both the memory and the index file
    // with fp, which the garbage step below relies on.
    set_mtime(path, fp.mtime_ns);
    EXPECT_EQ(load_user_index(path), rows);
    // garbage of equal size with the same mtime: the memory index answers, then the index file
    write_file_direct(path, std::string(static_cast<std::size_t>(fp.size), '#'));
    set_mtime(path, fp.mtime_ns);
    ASSERT_EQ(_fingerprint(path), fp);
    EXPECT_EQ(load_user_index(path), rows);
    // With the memory empty, only the index file can still supply the rows.
    clear_user_gallery_memory();
    EXPECT_EQ(load_user_index(path), rows);
    // No diagnostic appears because the garbage wasn't read: size and mtime matched.
    EXPECT_TRUE(user_gallery_diagnostics(path).empty());
    // a touch (new mtime, same bytes) rebuilds and finds the damage
    set_mtime(path, fp.mtime_ns + 1);
    EXPECT_TRUE(load_user_index(path).empty());
    ASSERT_EQ(user_gallery_diagnostics(path).size(), 1u);
    EXPECT_EQ(user_gallery_diagnostics(path)[0].rfind("Mi Galería no se pudo leer: ", 0), 0u);
    // a damaged index file is rebuilt
    save_user_gallery(Json::array({record("user.c")}), path);
    load_user_index(path);
    // The memory has to go first, or it would answer and the broken index file wouldn't be opened.
    clear_user_gallery_memory();
    write_file_direct(index_path, "{broken");
    ASSERT_EQ(load_user_index(path).size(), 1u);
    EXPECT_EQ(parse_json(*read_file_bytes(index_path))["items"].size(), 1u);
}

// A missing gallery counts as empty and not as damaged, so there is no diagnostic, and loading it
// leaves nothing behind in the folder.
TEST_F(UserGalleryTest, MissingGalleryHasNoRowsAndNoIndexFile) {
    EXPECT_TRUE(load_user_index(path).empty());
    EXPECT_TRUE(user_gallery_diagnostics(path).empty());
    EXPECT_EQ(names_in(dir.file("local/ORVA_HMI_Studio")), std::vector<std::string>{});
}

TEST_F(UserGalleryTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
    save_user_gallery(Json::array({record("user.a")}), path);
    const std::string before = *read_file_bytes(path);
    // rename() cannot put the backup in place of a non-empty folder
    QDir().mkpath(qs(user_gallery_backup_file(path) + "/inner"));
    EXPECT_THROW(save_user_gallery(Json::array({record("user.b")}), path), IoError);
    // The backup step fails and the gallery still has its old bytes, so the backup has to be put
    // in place before the gallery itself is replaced.
    EXPECT_EQ(read_file_bytes(path), before);
    EXPECT_EQ(names_in(dir.file("local/ORVA_HMI_Studio")),
              (std::vector<std::string>{"user_gallery.json", "user_gallery.json.bak"}));
}

// Two records share the id user.a on purpose: hydrating returns the first of them (AAA), and
// deleting removes both, which takes the list from three records to one.
TEST_F(UserGalleryTest, HydrateAndDelete) {
    save_user_gallery(Json::array({record("user.a", "AAA"), record("user.b", "BBB"), record("user.a", "CCC")}), path);
    const std::optional<Json> a = hydrate_user_record(path, Json("user.a"));
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["image_b64"], b64("AAA"));
    // Row 1 is user.b without its payload. Given such a row instead of an id, hydrate_user_record
    // finds the full record in the gallery.
    const Json slim = load_user_index(path)[1];
    EXPECT_EQ(hydrate_user_record(path, slim).value()["image_b64"], b64("BBB"));
    delete_user_item("user.a", path);
    EXPECT_EQ(load_user_payload(path).size(), 1u);
    // When nothing matches, a plain id gives no value, while a record is handed back unchanged.
    EXPECT_FALSE(hydrate_user_record(path, Json("user.a")));
    Json gone = record("user.a");
    EXPECT_EQ(hydrate_user_record(path, gone), gone);
    delete_user_item("user.none", path);  // saves also when nothing matched
    EXPECT_EQ(load_user_payload(path).size(), 1u);
    // The first delete left a backup of three records; the second replaced a list of one, so a
    // backup with one record proves that it saved too.
    EXPECT_EQ(parse_json(*read_file_bytes(user_gallery_backup_file(path))).size(), 1u);
}

}  // namespace
}  // namespace orva
