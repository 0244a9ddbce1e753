// A small application folder for the gallery dialogs: a built-in catalogue of a few rows
// with real PNG assets and thumbnails, optional base components, and helpers for the user
// gallery ("Mi Galería") below the test's own data root. Installed for the object's life.
#pragma once
#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QImage>

#include <string>

#include "core/base/atomic_file.h"
#include "core/base/resource_paths.h"
#include "core/base/strings.h"
#include "designer/icons.h"
#include "gallery/image_library.h"
#include "gallery/user_gallery.h"
#include "tests/support/data_root.h"

namespace orva::test {

class GalleryFixture {
public:
    GalleryFixture() {
        icon("gallery");  // the icon folder is fixed on first use: the real one
        root_ = data_.file("app");
        make_dirs(root_ + "/assets/industrial_library_pro/png");
        make_dirs(root_ + "/assets/industrial_library_pro/thumbs");
        make_dirs(root_ + "/assets/industrial_library_v2");
        set_executable_dir_for_tests(root_);
        clear_gallery_cache();
        clear_user_gallery_memory();
    }
    ~GalleryFixture() {
        set_executable_dir_for_tests({});
        clear_gallery_cache();
        clear_user_gallery_memory();
    }
    GalleryFixture(const GalleryFixture&) = delete;
    GalleryFixture& operator=(const GalleryFixture&) = delete;

    // PNG bytes of a filled w x h picture.
    static QByteArray png(const QColor& colour, int w = 64, int h = 48) {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }
    static std::string b64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

    // Writes a file below the application folder; returns its relative path.
    std::string asset(const std::string& relative, const QByteArray& bytes) {
        write_file_direct(root_ + "/" + relative, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        return relative;
    }
    // A valid static row with its asset and thumbnail.
    Json builtin_row(const std::string& id, const std::string& label, const std::string& group,
                     const QColor& colour = Qt::darkCyan) {
        const std::string png_path = asset("assets/industrial_library_pro/png/" + id + ".png", png(colour));
        const std::string thumb = asset("assets/industrial_library_pro/thumbs/" + id + ".png", png(colour, 32, 24));
        return Json{{"id", id},           {"label", label},     {"kind", "image"},
                    {"gallery_group", group}, {"state_mode", 1}, {"asset_path", png_path},
                    {"preview_thumb_path", thumb}, {"source_name", id + ".png"}, {"locked", true}};
    }
    void catalogue(const Json& rows) {
        write_file_direct(builtin_gallery_file(), write_json(Json{{"items", rows}}));
        clear_gallery_cache();
    }
    void components(const Json& records) {
        write_file_direct(root_ + "/assets/industrial_library_v2/builtin_components.json", write_json(records));
    }
    // A user record of a real picture.
    static Json user_row(const std::string& id, const std::string& label, const QColor& colour = Qt::darkRed) {
        const std::string data = b64(png(colour));
        return Json{{"id", id},           {"label", label},       {"kind", "image"},
                    {"state_mode", 1},    {"image_b64", data},    {"preview_image_b64", data},
                    {"source_name", label + ".png"}, {"locked", false}};
    }
    void user_gallery(const Json& records) {
        save_user_gallery(records);
        clear_user_gallery_memory();
    }
    // Overwrites the user gallery file with text (damage it).
    void user_gallery_text(const std::string& text) {
        write_file_direct(gallery_file(), text);
        clear_user_gallery_memory();
    }

    std::string root() const { return root_; }
    std::string file(const std::string& name) const { return data_.file(name); }

private:
    ScopedDataRoot data_;
    std::string root_;
};

}  // namespace orva::test
