/*
 * Browses gallery images, reusable components and catalogue skins in one list, and lets the user
 * import, delete or restore personal items. Typing or changing the category starts a short timer,
 * and rebuild() then reloads the data and refilters the rows; actions that alter the gallery call
 * rebuild() directly. Each row carries a source and an id, and these decide how deletion and
 * acceptance treat it. rows_ keeps the index behind the visible list, so that deletion can check
 * whether an item is locked. An accepted dialog leaves its choice in one of the selected_ members.
 */
#include "designer/studio/galleries/component_gallery_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/base/errors.h"
#include "core/base/strings.h"
#include "designer/dialogs/cell_text.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/studio/galleries/gallery_entries.h"
#include "gallery/component_store.h"
#include "gallery/image_library.h"
#include "gallery/user_gallery.h"

namespace orva {
namespace {

// The category texts double as keys: rebuild() compares the combo's current text with them.
const QString ALL = QStringLiteral("Todas");
const QString LIBRARY = QStringLiteral("Biblioteca industrial");
const QString MINE = QStringLiteral("Mi Galería");
const QString COMPONENTS = QStringLiteral("Componentes reutilizables");
// Prefix of the group categories. rebuild() cuts the group name out after the "·", so the
// separator must stay in it and must not occur earlier.
const QString INDUSTRIAL = QStringLiteral("Industrial · ");
// Each name must equal the gallery_group of its rows letter for letter, accents included, or its
// category stays empty.
const char* const GROUPS[] = {"Estanques",       "Equipos",   "Válvulas",     "Transporte", "Piping",
                              "Instrumentación", "Controles", "Señalización", "Sensores",   "Actuadores"};

// A row that is not an object, or that lacks the field, counts as not locked and so as a user
// item.
bool locked(const Json& row) { return row.is_object() && row.value("locked", Json(false)) == true; }

QString or_default(const QString& text, const char* fallback) {
    return text.isEmpty() ? QString::fromUtf8(fallback) : text;
}

}  // namespace

ComponentGalleryDialog::ComponentGalleryDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Galería completa de componentes"));
    resize(1060, 740);
    auto* layout = new QVBoxLayout(this);
    search = add_heading_row(
        layout, this,
        QStringLiteral("GALERÍA — %1 SKINS + INDUSTRIAL PRO · ESTÁTICOS / 2 ESTADOS / MULTIESTADO + MI GALERÍA")
            .arg(static_cast<qulonglong>(gallery().count())),
        QStringLiteral("Buscar: estanque, motor, bomba, válvula, piping, gauge, sensor, actuador..."), 330);

    auto* row = new QHBoxLayout;
    category = new QComboBox(this);
    for (const QString& fixed : {ALL, LIBRARY, MINE, COMPONENTS}) category->addItem(fixed);
    for (const char* group : GROUPS) category->addItem(INDUSTRIAL + QString::fromUtf8(group));
    category->addItems(skin_categories());
    row->addWidget(category, 1);
    import_btn = new QPushButton(QStringLiteral("＋ Importar imágenes"), this);
    import_btn->setObjectName(QStringLiteral("primaryButton"));
    delete_btn = new QPushButton(QStringLiteral("Eliminar personalizado"), this);
    restore_btn = new QPushButton(QStringLiteral("Restaurar Mi Galería"), this);
    restore_btn->setAccessibleName(QStringLiteral("Restaurar copia de Mi Galería"));
    restore_btn->setToolTip(
        QStringLiteral("Recupera el último respaldo válido cuando el catálogo personal está dañado."));
    // Hidden until rebuild() finds both reported problems and a usable backup.
    restore_btn->setVisible(false);
    row->addWidget(import_btn);
    row->addWidget(delete_btn);
    row->addWidget(restore_btn);
    layout->addLayout(row);

    catalog_notice = new QLabel(this);
    catalog_notice->setObjectName(QStringLiteral("galleryDiagnosticLabel"));
    catalog_notice->setAccessibleName(QStringLiteral("Diagnóstico de la biblioteca"));
    catalog_notice->setWordWrap(true);
    catalog_notice->setStyleSheet(QStringLiteral("color: #7c2d12; background: #ffedd5; border: 1px solid #fdba74; "
                                                 "border-radius: 4px; padding: 6px;"));
    catalog_notice->setVisible(false);
    layout->addWidget(catalog_notice);

    list = new QListWidget(this);
    setup_icon_list(list, 105, QSize(155, 155));
    layout->addWidget(list, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);

    // A single shot that each change restarts, so a burst of typing leads to one rebuild after the
    // last key.
    rebuild_timer_.setSingleShot(true);
    rebuild_timer_.setInterval(REBUILD_DELAY_MS);
    connect(&rebuild_timer_, &QTimer::timeout, this, [this] { rebuild(); });
    connect(search, &QLineEdit::textChanged, this, [this] { schedule_rebuild(); });
    connect(category, &QComboBox::currentTextChanged, this, [this] { schedule_rebuild(); });
    connect(import_btn, &QPushButton::clicked, this,
            [this] { guarded(this, QStringLiteral("Importación masiva"), [this] { import_user_image(); }); });
    connect(restore_btn, &QPushButton::clicked, this, [this] { restore_user_gallery(); });
    connect(delete_btn, &QPushButton::clicked, this,
            [this] { guarded(this, QStringLiteral("Galería"), [this] { delete_custom(); }); });
    // Ok passes through accept_selected, so the dialog closes as accepted only with a choice made.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { accept_selected(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list, &QListWidget::itemDoubleClicked, this, [this] { accept_selected(); });

    // Set without a signal, hence the direct rebuild() that follows.
    select_category(LIBRARY);
    rebuild();
}

// Changes the combo with its signals blocked, so no delayed rebuild is scheduled; the caller must
// call rebuild() itself. A text the combo does not contain leaves the selection as it was.
void ComponentGalleryDialog::select_category(const QString& name) {
    const QSignalBlocker blocker(category);
    category->setCurrentText(name);
}

void ComponentGalleryDialog::schedule_rebuild() { rebuild_timer_.start(); }

// Components have no picture of their own here, so a tile with the name is drawn. The cache key is
// the id, or the name when the id is empty; components lacking both share one key.
QIcon ComponentGalleryDialog::component_icon(const Json& component) {
    QString key = field_cell_text(component, "id");
    if (key.isEmpty()) key = field_cell_text(component, "name");
    return icons_.keyed(QStringLiteral("component:") + key, [&] {
        QPixmap picture(105, 105);
        picture.fill(QColor(QStringLiteral("#151b20")));
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(QStringLiteral("#3e9dd4")), 2));
        // The frame leaves an equal margin on both sides of the 105 px tile: 8 + 89 + 8 = 105.
        painter.drawRoundedRect(QRectF(8, 8, 89, 89), 8, 8);
        painter.setPen(QColor(QStringLiteral("#e7edf2")));
        painter.drawText(picture.rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                         or_default(field_cell_text(component, "name"), "Componente"));
        // Painting has to end before the pixmap is handed to the icon.
        painter.end();
        return QIcon(picture);
    });
}

// Refills the list in the order images, components, skins, each group only when the category
// admits it. The data is loaded afresh each time, so changes made by import, restore or deletion
// appear at once.
void ComponentGalleryDialog::rebuild() {
    // A direct call also covers a delayed rebuild still waiting, so that one is dropped.
    rebuild_timer_.stop();
    ++rebuilds_;
    const QString needle = search->text().trimmed().toLower();
    const QString chosen = category->currentText();
    list->clear();
    rows_ = load_gallery_index();
    const std::vector<std::string> diagnostics = gallery_diagnostics();
    // Damage alone is not enough to offer the restore: there must also be a valid backup to take
    // it from.
    restore_btn->setVisible(!diagnostics.empty() && has_valid_user_gallery_backup(gallery_file()));
    if (!diagnostics.empty()) {
        catalog_notice->setText(QStringLiteral("[!] Galería: %1 problema(s) detectado(s). Revise el detalle al "
                                               "posicionar el puntero.")
                                    .arg(static_cast<qulonglong>(diagnostics.size())));
        QStringList lines;
        // The notice gives the full count but the tooltip stops at 20 lines: with 27 problems it
        // says 27 and lists the first 20.
        for (std::size_t i = 0; i < diagnostics.size() && i < 20; ++i) lines << qs(diagnostics[i]);
        catalog_notice->setToolTip(lines.join(QLatin1Char('\n')));
        catalog_notice->setVisible(true);
    } else {
        catalog_notice->clear();
        catalog_notice->setToolTip(QString());
        catalog_notice->setVisible(false);
    }

    const bool industrial = chosen.startsWith(INDUSTRIAL);
    // Takes everything after the first "·" and trims it: "Industrial · Válvulas" gives "Válvulas".
    const QString group = industrial ? chosen.section(QStringLiteral("·"), 1).trimmed() : QString();
    const bool builtin_rows = chosen == ALL || chosen == LIBRARY || industrial;
    const bool user_rows = chosen == ALL || chosen == MINE;
    for (const Json& row : rows_) {
        const bool is_builtin = locked(row);
        // Locked rows follow builtin_rows and the others user_rows. So the library category shows
        // only locked rows, the personal one only unlocked rows, and "Todas" both.
        if (is_builtin ? !builtin_rows : !user_rows) continue;
        const QString row_group = field_cell_text(row, "gallery_group");
        // Only a group category filters by group; elsewhere the group still counts in the search
        // text.
        if (industrial && row_group != group) continue;
        const QString hay = (field_cell_text(row, "label") + QLatin1Char(' ') + row_group + QLatin1Char(' ') +
                             field_cell_text(row, "source_name"))
                                .toLower();
        if (!needle.isEmpty() && !hay.contains(needle)) continue;
        QListWidgetItem* entry = gallery_row_entry(row, icons_);
        entry->setToolTip((is_builtin ? LIBRARY : MINE) + QStringLiteral(" · ") +
                          (row_group.isEmpty() ? QStringLiteral("Imagen") : row_group));
        list->addItem(entry);
    }
    if (chosen == ALL || chosen == COMPONENTS) {
        // Components are searched by name alone, unlike images, which also match by group and
        // source name.
        for (const Json& component : load_components()) {
            const QString name = field_cell_text(component, "name");
            if (!needle.isEmpty() && !name.toLower().contains(needle)) continue;
            auto* entry = new QListWidgetItem(component_icon(component), or_default(name, "Componente"));
            // delete_custom and accept_selected branch on this source text and find the component
            // again by the id.
            entry->setData(GALLERY_SOURCE_ROLE, QStringLiteral("component"));
            entry->setData(GALLERY_ID_ROLE, field_cell_text(component, "id"));
            // A missing or malformed object list counts as 0 in the tooltip instead of failing.
            const Json objects = component.value("objects", Json::array());
            entry->setToolTip((locked(component) ? QStringLiteral("Base") : QStringLiteral("Usuario")) +
                              QStringLiteral(" · %1 objetos").arg(static_cast<qulonglong>(objects.is_array() ? objects.size() : 0)));
            list->addItem(entry);
        }
    }
    // What remains after these exclusions is "Todas" or one of the catalogue's own categories, the
    // only choices that show skins.
    if (chosen != LIBRARY && chosen != MINE && chosen != COMPONENTS && !industrial) {
        for (const AppearanceSpec& spec : gallery().all()) {
            if (chosen != ALL && qs(spec.category) != chosen) continue;
            const QString hay = qs(spec.label + " " + spec.kind + " " + spec.category).toLower();
            if (!needle.isEmpty() && !hay.contains(needle)) continue;
            QListWidgetItem* entry = skin_entry(spec);
            entry->setToolTip(qs(spec.category) + QLatin1Char('\n') + qs(spec.appearance_id));
            list->addItem(entry);
        }
    }
    // Gives Ok and the delete button a row to act on. With an empty list there is no current item,
    // and both return early.
    if (list->count() > 0) list->setCurrentRow(0);
}

// An import can succeed in part: the result holds the stored records and the failed files side by
// side. The list is switched and rebuilt before the message appears, though a search text still in
// the box keeps filtering it.
void ComponentGalleryDialog::import_user_image() {
    const QStringList paths = ui_prompts().open_files(this, QStringLiteral("Importar imágenes a Mi Galería"), QString(),
                                                      QStringLiteral("Imágenes (*.png *.jpg *.jpeg *.webp *.gif)"));
    // An empty list means the file dialog was cancelled.
    if (paths.isEmpty()) return;
    std::vector<std::string> files;
    for (const QString& path : paths) files.push_back(u8(path));
    const ImportResult result = import_images(files);
    select_category(MINE);
    rebuild();
    const QString title = QStringLiteral("Importación masiva");
    if (!result.errors.empty()) {
        QStringList lines{QStringLiteral("Importadas: %1").arg(static_cast<qulonglong>(result.records.size())),
                          QStringLiteral("Con error: %1").arg(static_cast<qulonglong>(result.errors.size())),
                          QString()};
        // Names at most 12 failures while the count above gives them all: 15 failed files show
        // "Con error: 15" and 12 lines.
        for (std::size_t i = 0; i < result.errors.size() && i < 12; ++i)
            lines << QStringLiteral("• %1: %2").arg(qs(result.errors[i].first), qs(result.errors[i].second));
        ui_prompts().warning(this, title, lines.join(QLatin1Char('\n')));
    } else {
        ui_prompts().information(this, title,
                                 QStringLiteral("Se importaron %1 imágenes a Mi Galería.")
                                     .arg(static_cast<qulonglong>(result.records.size())));
    }
}

// A failed restore shows the reason and returns before the category or the list is touched. On
// success the view moves to the personal gallery, where the recovered items appear.
void ComponentGalleryDialog::restore_user_gallery() {
    std::size_t count = 0;
    try {
        count = restore_user_gallery_backup(gallery_file());
    } catch (const std::exception& error) {
        ui_prompts().critical(this, QStringLiteral("Restaurar Mi Galería"),
                              QStringLiteral("No se pudo restaurar la copia válida.\n\n") + QString::fromUtf8(error.what()));
        return;
    }
    select_category(MINE);
    rebuild();
    ui_prompts().information(this, QStringLiteral("Mi Galería restaurada"),
                             QStringLiteral("Se recuperaron %1 elemento(s) desde la copia validada.")
                                 .arg(static_cast<qulonglong>(count)));
}

// Treats the three kinds of row differently: images and components are deleted unless locked, and
// any other source is refused as built in.
void ComponentGalleryDialog::delete_custom() {
    QListWidgetItem* entry = list->currentItem();
    if (!entry || entry->data(GALLERY_SOURCE_ROLE).isNull()) return;
    const QString source = entry->data(GALLERY_SOURCE_ROLE).toString();
    const std::string id = u8(entry->data(GALLERY_ID_ROLE).toString());
    const QString builtin_text = QStringLiteral("Los elementos integrados no se eliminan.");
    if (source == QLatin1String("user")) {
        // The row's source does not tell whether the image is locked, so the flag is looked up in
        // rows_, the index this list was built from.
        for (const Json& row : rows_)
            if (u8(field_cell_text(row, "id")) == id && locked(row)) {
                ui_prompts().information(this, QStringLiteral("Galería"), builtin_text);
                return;
            }
        // A refusal by ValueError is shown here as a warning and the list stays as it is. Other
        // exceptions pass to the guarded call around this method.
        try {
            delete_user_item(id);
        } catch (const ValueError& refused) {
            // A damaged gallery file is left alone: nothing was removed.
            ui_prompts().warning(this, QStringLiteral("Galería"), QString::fromUtf8(refused.what()));
            return;
        }
        rebuild();
    } else if (source == QLatin1String("component")) {
        // Components are not kept in a member as the index rows are, so they are loaded again for
        // the check.
        for (const Json& component : load_components())
            if (u8(field_cell_text(component, "id")) == id && locked(component)) {
                ui_prompts().information(
                    this, QStringLiteral("Componente protegido"),
                    QStringLiteral("Este componente base viene integrado en la librería y no puede eliminarse."));
                return;
            }
        try {
            delete_component(id);
        } catch (const ValueError& refused) {
            ui_prompts().warning(this, QStringLiteral("Galería"), QString::fromUtf8(refused.what()));
            return;
        }
        rebuild();
    } else {
        ui_prompts().information(this, QStringLiteral("Galería"), builtin_text);
    }
}

// Clears all three results first, so at most one choice from this attempt can be left. Components
// are resolved here, and the other sources through choose_entry.
void ComponentGalleryDialog::accept_selected() {
    QListWidgetItem* entry = list->currentItem();
    if (!entry || entry->data(GALLERY_SOURCE_ROLE).isNull()) return;
    selected_spec.reset();
    selected_user_item.reset();
    selected_component.reset();
    const QString source = entry->data(GALLERY_SOURCE_ROLE).toString();
    const std::string id = u8(entry->data(GALLERY_ID_ROLE).toString());
    guarded(this, QStringLiteral("Galería"), [&] {
        if (source == QLatin1String("component")) {
            for (const Json& component : load_components())
                if (u8(field_cell_text(component, "id")) == id) {
                    // Copied into the member because the result has to outlive the loop and is
                    // read after the dialog closes.
                    selected_component = component;
                    accept();
                    return;
                }
            // The component is no longer in the store: the dialog stays open with nothing chosen.
            return;
        }
        GalleryChoice choice = choose_entry(*entry);
        selected_spec = std::move(choice.spec);
        selected_user_item = std::move(choice.user_item);
        // Closes only when the row turned into a skin or an image, so an accepted dialog has a
        // result to read.
        if (selected_spec || selected_user_item) accept();
    });
}

}  // namespace orva
