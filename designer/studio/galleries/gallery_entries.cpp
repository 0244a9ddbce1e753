/*
 * Turns catalogue skins and gallery index rows into list entries, and turns a chosen entry back
 * into the thing it stands for. The link between both directions is the pair of data roles on each
 * entry: a source word and an id, which choose_entry reads to decide where to look. The heading
 * row and the category list supply the rest of a gallery's controls.
 */
#include "designer/studio/galleries/gallery_entries.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidgetItem>

#include <set>

#include "core/base/strings.h"
#include "designer/dialogs/cell_text.h"
#include "designer/dialogs/gallery_icons.h"
#include "gallery/image_library.h"
#include "gallery/skin_painter.h"

namespace orva {

// The header spells the role as a bare number; this stops the build if that number ever differs
// from Qt's first free role.
static_assert(GALLERY_SOURCE_ROLE == Qt::UserRole);

// The entry belongs to no list yet; the caller must add it to one, which then owns it.
QListWidgetItem* skin_entry(const AppearanceSpec& spec) {
    auto* entry = new QListWidgetItem(
        make_preview_icon(spec.kind, spec.appearance_id, spec.default_color, spec.default_off_color), qs(spec.label));
    entry->setData(GALLERY_SOURCE_ROLE, QStringLiteral("builtin"));
    entry->setData(GALLERY_ID_ROLE, qs(spec.appearance_id));
    return entry;
}

QListWidgetItem* gallery_row_entry(const Json& row, GalleryIconCache& icons) {
    const QString label = field_cell_text(row, "label");
    auto* entry = new QListWidgetItem(icons.icon(row), label.isEmpty() ? QStringLiteral("Imagen") : label);
    entry->setData(GALLERY_SOURCE_ROLE, QStringLiteral("user"));
    entry->setData(GALLERY_ID_ROLE, field_cell_text(row, "id"));
    return entry;
}

QLineEdit* add_heading_row(QBoxLayout* layout, QWidget* parent, const QString& heading, const QString& placeholder,
                           int search_width) {
    auto* top = new QHBoxLayout;
    auto* title = new QLabel(heading, parent);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    top->addWidget(title, 1);
    auto* search = new QLineEdit(parent);
    search->setPlaceholderText(placeholder);
    search->setMinimumWidth(search_width);
    top->addWidget(search);
    layout->addLayout(top);
    return search;
}

// The set drops duplicates and sorts by UTF-8 bytes, which gives the same order as code points.
QStringList skin_categories() {
    std::set<std::string> categories;
    for (const AppearanceSpec& spec : gallery().all()) categories.insert(spec.category);
    QStringList out;
    for (const std::string& c : categories) out << qs(c);
    return out;
}

// An entry with another source, such as "component", matches neither branch and gives an empty
// choice, so callers handle those entries themselves.
GalleryChoice choose_entry(const QListWidgetItem& entry) {
    GalleryChoice choice;
    const QString source = entry.data(GALLERY_SOURCE_ROLE).toString();
    const std::string id = u8(entry.data(GALLERY_ID_ROLE).toString());
    if (source == QLatin1String("builtin"))
        choice.spec = gallery().get(id);
    else if (source == QLatin1String("user"))
        choice.user_item = hydrate_gallery_item(Json(id));
    return choice;
}

}  // namespace orva
