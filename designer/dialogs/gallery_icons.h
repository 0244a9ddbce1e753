// Icons of gallery index rows, as the gallery dialogs and the image picker show them, and
// the icon-list setup those dialogs share. A cache lives in one dialog, so a rebuild for a
// new search or category draws nothing twice.
#pragma once
#include <QHash>
#include <QIcon>
#include <QSize>
#include <QString>

#include "core/base/json.h"

class QListWidget;

namespace orva {

// The first usable picture of: the file `preview_local_path` (the user gallery's thumbnail),
// the file `preview_thumb_path` below the application folder, the Base64 data of
// `preview_image_b64` (else `image_b64`) scaled fast to fit px x px; else an empty icon.
QIcon gallery_row_icon(const Json& row, int px);

// The key a row's icon is kept under: its `id`, else `preview_thumb_path`, else `source_name`.
QString gallery_icon_key(const Json& row);

class GalleryIconCache {
public:
    explicit GalleryIconCache(int px) : px_(px) {}
    QIcon icon(const Json& row);
    // Any icon kept under `key`, drawn by `draw` the first time.
    template <typename Draw>
    QIcon keyed(const QString& key, Draw&& draw) {
        auto it = icons_.find(key);
        if (it == icons_.end()) it = icons_.insert(key, draw());
        return *it;
    }
    int size() const { return static_cast<int>(icons_.size()); }

private:
    int px_;
    QHash<QString, QIcon> icons_;
};

// Icon view with px x px icons in `cell` grid cells, re-laid out on resize, items fixed.
void setup_icon_list(QListWidget* list, int px, QSize cell, int spacing = 4);

}  // namespace orva
