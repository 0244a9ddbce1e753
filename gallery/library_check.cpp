/*
 * Checks that the picture library is complete enough to ship and that a gallery index offers the
 * needed kinds of rows. check_industrial_library collects every path the catalogue names, tests
 * each file, counts the pictures on disk and compares the totals with the minimums. It reports
 * problems in its result instead of throwing. gallery_static_2state_multistate works only on the
 * index it is given and reads no files.
 */
#include "gallery/library_check.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <set>

#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/resource_paths.h"
#include "core/base/strings.h"

namespace orva {

namespace {

int count_png(const QString& folder, bool recursive) {
    // A folder that is absent counts as zero pictures, so it shows up as a failed minimum and not
    // as an error.
    if (!QFileInfo(folder).isDir()) return 0;
    int count = 0;
    QDirIterator it(folder, QDir::Files, recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) ++count;  // like soundness
    }
    return count;
}

void add_path(std::set<std::string>& paths, const Json& row, const char* key) {
    // Missing, empty and non-text values are skipped. The set keeps one copy of a path shared by
    // several rows, so each file is tested and reported once, in sorted order.
    const auto it = row.find(key);
    if (it != row.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        paths.insert(it->get<std::string>());
}

}  // namespace

bool is_sound_png(const std::string& path) {
    QFile file(qs(path));
    if (!file.open(QIODevice::ReadOnly)) return false;
    // 33 bytes are the signature (8) plus the complete first chunk: length 4, type 4, data 13 and
    // checksum 4. The verdict rests on this head alone; the picture data is not decoded.
    const QByteArray head = file.read(33);
    if (head.size() < 33) return false;
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    if (head.left(8) != QByteArray(signature, 8) || head.mid(12, 4) != "IHDR") return false;
    auto be32 = [&](int at) {
        quint32 v = 0;
        // Joins four bytes, highest first: 00 00 01 40 gives 1 * 256 + 64 = 320. Without the
        // unsigned cast, bytes from 0x80 up could be sign-extended and spoil the higher bits.
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(head[at + i]);
        return v;
    };
    return be32(16) > 0 && be32(20) > 0;
}

Json check_industrial_library() {
    Json out = Json::object();
    // Every regular key is set before the work starts, so the result keeps its shape when an
    // exception cuts the check short.
    out["status"] = "FAIL";
    out["items"] = 0;
    out["png"] = 0;
    out["thumbs"] = 0;
    out["missing"] = Json::array();
    out["invalid_png"] = Json::array();
    try {
        const std::string manifest = resource_path({"assets", "industrial_library_pro", "builtin_gallery.json"});
        QFile file(qs(manifest));
        if (!file.open(QIODevice::ReadOnly)) throw IoError("No se pudo leer " + manifest);
        const Json data = parse_json(file.readAll().toStdString());
        // Data without a list under "items" counts as zero rows, which fails the minimum below.
        // The contains test must come first because the object is const and a lookup cannot add
        // the key.
        const Json items = data.is_object() && data.contains("items") && data["items"].is_array() ? data["items"]
                                                                                                 : Json::array();
        std::set<std::string> paths;
        for (const Json& row : items) {
            if (!row.is_object()) continue;
            for (const char* key :
                 {"asset_path", "preview_asset_path", "false_asset_path", "true_asset_path", "preview_thumb_path"})
                add_path(paths, row, key);
            const auto states = row.find("state_assets");
            if (states != row.end() && states->is_array())
                for (const Json& state : *states)
                    if (state.is_object()) add_path(paths, state, "asset_path");
        }
        for (const std::string& rel : paths) {
            const std::string path = resource_path({rel});
            // A missing file is listed only as missing; the PNG test is for files that exist and
            // end in ".png" in any case.
            if (!QFileInfo(qs(path)).isFile()) out["missing"].push_back(rel);
            else if (QString(qs(rel)).toLower().endsWith(QStringLiteral(".png")) && !is_sound_png(path))
                out["invalid_png"].push_back(rel);
        }
        const int png = count_png(qs(resource_path({"assets", "industrial_library_pro", "png"})), true);
        const int thumbs = count_png(qs(resource_path({"assets", "industrial_library_pro", "thumbs"})), false);
        out["items"] = items.size();
        out["png"] = png;
        out["thumbs"] = thumbs;
        const bool pass = items.size() >= LIBRARY_MIN_ITEMS && png >= LIBRARY_MIN_PNG &&
                          thumbs >= LIBRARY_MIN_THUMBS && out["missing"].empty() && out["invalid_png"].empty();
        out["status"] = pass ? "PASS" : "FAIL";
    } catch (const ValueError& e) {
        // Handled before the general case so that a ValueError keeps its own prefix.
        out["status"] = "FAIL";
        out["error"] = std::string("ValueError: ") + e.what();
    } catch (const std::exception& e) {
        out["status"] = "FAIL";
        out["error"] = std::string("IoError: ") + e.what();
    }
    return out;
}

bool gallery_static_2state_multistate(const Json& index) {
    if (!index.is_array()) return false;
    // Built-in (locked) rows only: the engineer's own images must not make up for missing ones.
    std::size_t builtin = 0;
    std::set<std::int64_t> modes;
    for (const Json& row : index) {
        if (!row.is_object() || !(row.contains("locked") && row["locked"] == true)) continue;
        ++builtin;
        const std::int64_t mode = safe_int(row.value("state_mode", Json(1)), 1);
        // A set is enough because only the presence of each mode matters, not how many rows use
        // it.
        modes.insert(mode == 0 ? 1 : mode);
    }
    return builtin >= static_cast<std::size_t>(LIBRARY_MIN_ITEMS) && modes.count(1) && modes.count(2) && modes.count(4);
}

}  // namespace orva
