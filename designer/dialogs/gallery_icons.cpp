/*
 * Resolves a gallery row to an icon by trying picture files before embedded data, and keeps the
 * result in a cache under a key taken from the row. Rows without a key bypass the cache and are
 * drawn on each request. An empty icon is cached like any other, so a picture that turns up later
 * is not noticed by that cache.
 */
#include "designer/dialogs/gallery_icons.h"

#include <QImage>
#include <QListWidget>
#include <QPixmap>

#include "core/base/coerce.h"
#include "core/base/resource_paths.h"
#include "core/base/strings.h"
#include "designer/dialogs/cell_text.h"

namespace orva {
namespace {

std::string row_text(const Json& row, const char* key) { return u8(field_cell_text(row, key)); }

QImage file_image(const std::string& path) {
    if (path.empty()) return {};
    return QImage(qs(path));
}

}  // namespace

// A path that can't be loaded gives a null image and falls through to the next source, while
// embedded data that fails to decode ends the search. px affects embedded pictures only; those
// from files keep their own size.
QIcon gallery_row_icon(const Json& row, int px) {
    QImage image = file_image(row_text(row, "preview_local_path"));
    if (image.isNull()) {
        const std::string thumb = row_text(row, "preview_thumb_path");
        if (!thumb.empty()) image = file_image(resource_path({thumb}));
    }
    if (!image.isNull()) return QIcon(QPixmap::fromImage(image));
    std::string b64 = row_text(row, "preview_image_b64");
    if (b64.empty()) b64 = row_text(row, "image_b64");
    if (b64.empty()) return {};
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(b64));
    QImage decoded;
    if (!decoded.loadFromData(bytes)) return {};
    // The aspect ratio is kept: a 400 x 200 picture with px 100 becomes 100 x 50.
    return QIcon(QPixmap::fromImage(decoded.scaled(px, px, Qt::KeepAspectRatio, Qt::FastTransformation)));
}

QString gallery_icon_key(const Json& row) {
    for (const char* key : {"id", "preview_thumb_path", "source_name"}) {
        const std::string value = row_text(row, key);
        if (!value.empty()) return qs(value);
    }
    return {};
}

QIcon GalleryIconCache::icon(const Json& row) {
    const QString key = gallery_icon_key(row);
    // Stored under the empty key, keyless rows would all show the first one's picture.
    if (key.isEmpty()) return gallery_row_icon(row, px_);
    return keyed(key, [&] { return gallery_row_icon(row, px_); });
}

void setup_icon_list(QListWidget* list, int px, QSize cell, int spacing) {
    list->setViewMode(QListView::IconMode);
    list->setIconSize(QSize(px, px));
    list->setGridSize(cell);
    list->setResizeMode(QListView::Adjust);
    list->setMovement(QListView::Static);
    list->setSpacing(spacing);
    list->setWordWrap(true);
    list->setUniformItemSizes(true);
}

}  // namespace orva
