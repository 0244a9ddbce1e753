/*
 * Lets the user pick a replacement look from two sources shown in one list, the gallery index
 * images and the catalogue skins. Each change of search text or category rebuilds the list, and
 * the new current row in turn rewrites the description. Ok and a double click both go through
 * accept_selected, which resolves the row into one of the two public results and closes the dialog
 * only if that succeeds. The caller reads those results after exec().
 */
#include "designer/studio/galleries/appearance_gallery_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "core/base/strings.h"
#include "designer/dialogs/cell_text.h"
#include "designer/dialogs/form_kit.h"
#include "designer/panels/panel_seams.h"
#include "designer/studio/galleries/gallery_entries.h"
#include "gallery/image_library.h"

namespace orva {
namespace {

// These texts are both what the combo shows and what rebuild() compares with, so the two uses must
// stay identical.
const QString ALL = QStringLiteral("Todas");
const QString MINE = QStringLiteral("Mi Galería");

}  // namespace

AppearanceGalleryDialog::AppearanceGalleryDialog(std::string current_kind, std::string current_appearance,
                                                 QWidget* parent)
    : QDialog(parent), current_kind_(std::move(current_kind)), current_appearance_(std::move(current_appearance)) {
    setWindowTitle(QStringLiteral("Galería total — cambiar objeto"));
    resize(1050, 720);
    auto* layout = new QVBoxLayout(this);
    search = add_heading_row(
        layout, this,
        QStringLiteral("GALERÍA TOTAL — %1 APARIENCIAS + MI GALERÍA").arg(static_cast<qulonglong>(gallery().count())),
        QStringLiteral("Buscar: válvula, bomba, botón, tanque, gauge, LED, acero..."), 370);

    category = new QComboBox(this);
    category->addItem(ALL);
    category->addItem(MINE);
    category->addItems(skin_categories());
    layout->addWidget(category);

    list = new QListWidget(this);
    setup_icon_list(list, 110, QSize(160, 160));
    layout->addWidget(list, 1);

    description = new QLabel(QStringLiteral("Puedes convertir el objeto seleccionado en cualquier elemento individual de "
                                            "la biblioteca. Se conservarán ID, TAG, eventos y acciones."),
                             this);
    description->setWordWrap(true);
    description->setStyleSheet(QStringLiteral("color: #66758a; padding: 6px;"));
    layout->addWidget(description);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    // Goes to accept_selected rather than straight to accept(), so the dialog cannot close as
    // accepted without a choice.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { accept_selected(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(search, &QLineEdit::textChanged, this, [this] { rebuild(); });
    connect(category, &QComboBox::currentTextChanged, this, [this] { rebuild(); });
    connect(list, &QListWidget::currentItemChanged, this, [this] { selection_changed(); });
    connect(list, &QListWidget::itemDoubleClicked, this, [this] { accept_selected(); });
    // Comes after the connections so that selecting the first row already fills in the
    // description.
    rebuild();
}

// The search is one lower-case substring, not separate words: "bomba acero" matches only where the
// two stand side by side in that order. An empty search keeps every row of the chosen category.
void AppearanceGalleryDialog::rebuild() {
    const QString needle = search->text().trimmed().toLower();
    const QString chosen = category->currentText();
    list->clear();
    QListWidgetItem* current = nullptr;
    if (chosen == ALL || chosen == MINE) {
        for (const Json& row : load_gallery_index()) {
            // The fixed words at the end let a search for "imagen" find every image row, whatever
            // its label.
            const QString hay = (field_cell_text(row, "label") + QLatin1Char(' ') + field_cell_text(row, "source_name") +
                                 QStringLiteral(" imagen personalizado"))
                                    .toLower();
            if (!needle.isEmpty() && !hay.contains(needle)) continue;
            QListWidgetItem* entry = gallery_row_entry(row, icons_);
            entry->setToolTip(QStringLiteral("Mi Galería · imagen personalizada"));
            list->addItem(entry);
        }
    }
    if (chosen != MINE) {
        for (const AppearanceSpec& spec : gallery().all()) {
            if (chosen != ALL && qs(spec.category) != chosen) continue;
            const QString hay = qs(spec.label + " " + spec.kind + " " + spec.category + " " + spec.description + " " +
                                   spec.appearance_id)
                                    .toLower();
            if (!needle.isEmpty() && !hay.contains(needle)) continue;
            QListWidgetItem* entry = skin_entry(spec);
            QString tip = qs(spec.category) + QStringLiteral("\nTipo: ") + qs(spec.kind) + QLatin1Char('\n') +
                          qs(spec.appearance_id);
            // Kind and id must both match before a row counts as the object's present look. The
            // pointer is kept so the row can be selected once the list is complete.
            if (spec.kind == current_kind_ && spec.appearance_id == current_appearance_) {
                tip += QStringLiteral("\n[APARIENCIA ACTUAL]");
                current = entry;
            }
            entry->setToolTip(tip);
            list->addItem(entry);
        }
    }
    // The object's present look wins the selection. When the filter has left it out, the first row
    // is taken, and an empty list has no current row.
    if (current) {
        list->setCurrentItem(current);
        list->scrollToItem(current);
    }
    else if (list->count() > 0)
        list->setCurrentRow(0);
}

// Also runs with no current item, for example while the list is being cleared; the old description
// then stays.
void AppearanceGalleryDialog::selection_changed() {
    QListWidgetItem* entry = list->currentItem();
    if (!entry) return;
    if (entry->data(GALLERY_SOURCE_ROLE).toString() == QLatin1String("builtin")) {
        // The row carries only the id, so the skin is looked up again; an id the catalogue does
        // not know leaves the text unchanged.
        const std::optional<AppearanceSpec> spec = gallery().get(u8(entry->data(GALLERY_ID_ROLE).toString()));
        if (!spec) return;
        description->setText(QStringLiteral("%1 · %2 · Tipo: %3\nAl aplicar, el objeto cambiará a este tipo gráfico. Se "
                                            "mantienen ID, nombre, texto, TAG, bindings y acciones.")
                                 .arg(qs(spec->category), qs(spec->label), qs(spec->kind)));
    } else {
        description->setText(QStringLiteral("Mi Galería · Imagen personalizada\nEl objeto se transformará en una imagen. "
                                            "Se mantienen ID, nombre, texto, TAG, bindings y acciones."));
    }
}

// Both results are cleared first, so an attempt that fails leaves nothing behind from an earlier
// one. If choose_entry yields neither a skin nor an image, the dialog stays open.
void AppearanceGalleryDialog::accept_selected() {
    QListWidgetItem* entry = list->currentItem();
    if (!entry || entry->data(GALLERY_SOURCE_ROLE).isNull()) return;
    selected_spec.reset();
    selected_user_item.reset();
    guarded(this, QStringLiteral("Galería"), [&] {
        GalleryChoice choice = choose_entry(*entry);
        selected_spec = std::move(choice.spec);
        selected_user_item = std::move(choice.user_item);
        if (selected_spec || selected_user_item) accept();
    });
}

void install_appearance_chooser() {
    // An empty optional means the dialog was cancelled. After acceptance at least one of the two
    // members is set, because accept_selected closes the dialog only then. They are copied out
    // before the local dialog is destroyed.
    set_appearance_chooser([](QWidget* parent, const std::string& kind,
                              const std::string& appearance_id) -> std::optional<AppearanceChoice> {
        AppearanceGalleryDialog dialog(kind, appearance_id, parent);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return AppearanceChoice{dialog.selected_spec, dialog.selected_user_item};
    });
}

}  // namespace orva
