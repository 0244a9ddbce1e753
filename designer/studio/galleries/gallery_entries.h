// What the two studio galleries share: list entries for catalogue skins and gallery index
// rows (each carrying its source and id), the catalogue's categories, and the result of
// accepting a skin or a gallery row.
#pragma once
#include <QString>
#include <QStringList>

#include <optional>

#include "core/base/json.h"
#include "gallery/appearance_catalogue.h"

class QBoxLayout;
class QLineEdit;
class QListWidgetItem;
class QWidget;

namespace orva {

class GalleryIconCache;

inline constexpr int GALLERY_SOURCE_ROLE = 0x0100;      // Qt::UserRole: "builtin", "user", "component"
inline constexpr int GALLERY_ID_ROLE = 0x0100 + 1;      // the appearance, item or component id

// The skin's preview icon and label, as ("builtin", appearance id).
QListWidgetItem* skin_entry(const AppearanceSpec& spec);
// The row's icon and label (default "Imagen"), as ("user", id).
QListWidgetItem* gallery_row_entry(const Json& row, GalleryIconCache& icons);
// Adds the top row to `layout`: the bold heading, then at the right a search field of at
// least `search_width` px with the placeholder; answers the field.
QLineEdit* add_heading_row(QBoxLayout* layout, QWidget* parent, const QString& heading, const QString& placeholder,
                           int search_width);
// The distinct categories of the appearance catalogue, sorted by code point.
QStringList skin_categories();

struct GalleryChoice {
    std::optional<AppearanceSpec> spec;
    std::optional<Json> user_item;  // hydrated
};
// The skin or the hydrated gallery item of an entry ("builtin" or "user"); both empty when
// it names nothing found. A picture file that cannot be read raises IoError.
GalleryChoice choose_entry(const QListWidgetItem& entry);

}  // namespace orva
