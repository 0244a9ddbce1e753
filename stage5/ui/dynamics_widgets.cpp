/*
 * Turns stored dynamics settings into editable widgets and back again. Field values enter through
 * the load methods, live in the widgets or in the selector's two image strings, and leave as small
 * JSON objects from value_dict. A picture arrives either from the modal gallery picker or from an
 * imported file, and both routes end in take, which stores it and refreshes the row. The picker
 * rereads the gallery index at each rebuild, ties list entries to records by id and hydrates a
 * record only on acceptance. Slots touch sibling widgets, so the constructors create those widgets
 * before a signal or first refresh can reach them.
 */
#include "stage5/ui/dynamics_widgets.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStringListModel>
#include <QVBoxLayout>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "core/tag_store.h"
#include "designer/dialogs/cell_text.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/ui_prompts.h"
#include "gallery/image_library.h"
#include "gallery/user_gallery.h"
#include "stage5/model/dynamics_model.h"

namespace orva {
namespace {

std::string row_text(const Json& row, const char* key) { return u8(field_cell_text(row, key)); }


// These operators test the tag alone, so the comparison text has no meaning for them. The match is
// exact and upper case.
bool takes_no_value(const QString& op) {
    return op == QLatin1String("TRUE") || op == QLatin1String("FALSE") || op == QLatin1String("NONZERO") ||
           op == QLatin1String("ZERO");
}

}  // namespace

// ---- ColorButton ----------------------------------------------------------------------------

ColorButton::ColorButton(const QString& color, QWidget* parent) : QPushButton(parent) {
    setMinimumWidth(105);
    connect(this, &QPushButton::clicked, this, [this] { choose(); });
    set_color(color);
}

void ColorButton::set_color(const QString& color) {
    // Kept exactly as given; only the caption is upper-cased, so color() returns the original
    // spelling.
    color_ = color;
    setText(color_.toUpper());
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; font-weight: bold; min-width: 105px; }")
                      .arg(color_));
}

void ColorButton::choose() {
    const QColor chosen = ui_prompts().color(this, QColor(color_), QStringLiteral("Seleccionar color dinámico"));
    // A cancelled prompt yields an invalid colour and leaves the button as it was. name() gives
    // lower-case "#rrggbb" and carries no alpha.
    if (chosen.isValid()) set_color(chosen.name());
}

// ---- TagCombo -------------------------------------------------------------------------------

QStringListModel* make_tag_name_model(const TagStore* tags, QObject* parent) {
    // The blank entry is there even without a tag store, so a combo over this model always has a
    // row 0 to select.
    QStringList names{QString()};
    if (tags) {
        const std::vector<std::string> all = tags->names();
        names.reserve(static_cast<qsizetype>(all.size()) + 1);
        for (const std::string& name : all) names.append(qs(name));
    }
    // The list is a snapshot: tags added to the store afterwards do not show up in it. The parent
    // deletes the model.
    return new QStringListModel(names, parent);
}

TagCombo::TagCombo(const TagStore* tags, QWidget* parent) : QComboBox(parent) {
    // This combo is the parent of its own private model, so the two are destroyed together.
    setup(make_tag_name_model(tags, this));
}

TagCombo::TagCombo(QAbstractItemModel* names, QWidget* parent) : QComboBox(parent) { setup(names); }

void TagCombo::setup(QAbstractItemModel* names) {
    // Sizing first, so that neither the model nor the editor measures every name.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(18);
    setModel(names);
    setEditable(true);
    // A shared model is never changed by one combo.
    setInsertPolicy(QComboBox::NoInsert);
    // Row 0 is the blank entry of make_tag_name_model, so a new combo starts with no tag chosen.
    setCurrentIndex(0);
}

// ---- ConditionEditor ------------------------------------------------------------------------

ConditionEditor::ConditionEditor(const TagStore* tags, QWidget* parent) : QWidget(parent) {
    build(new TagCombo(tags, this));
}

ConditionEditor::ConditionEditor(QAbstractItemModel* names, QWidget* parent) : QWidget(parent) {
    build(new TagCombo(names, this));
}

void ConditionEditor::build(TagCombo* combo) {
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    tag = combo;
    op = new QComboBox(this);
    for (const char* name : OPERATORS) op->addItem(QString::fromLatin1(name));
    value = new QLineEdit(QStringLiteral("1"), this);
    add_row(form, QStringLiteral("TAG de condición"), tag);
    add_row(form, QStringLiteral("Operador"), op);
    add_row(form, QStringLiteral("Valor de comparación"), value);
    // Connected only after the operators are in and the value field exists: adding the first item
    // already changes the current text, and the slot would then use a null value pointer.
    connect(op, &QComboBox::currentTextChanged, this, [this] { update_value_enabled(); });
    // The initial operator was selected before the connection, so its effect on the value field is
    // applied by hand.
    update_value_enabled();
}

void ConditionEditor::load(const Json& row) {
    tag->setCurrentText(qs(row_text(row, "tag")));
    // A missing or null operator counts as "==".
    const bool has_op = row.is_object() && row.contains("operator") && !row["operator"].is_null();
    const QString wanted = has_op ? qs(upper_text(row["operator"])) : QStringLiteral("==");
    // findText is case-sensitive by default, hence the upper-casing: a stored "true" becomes
    // "TRUE" and is found.
    const int index = op->findText(wanted);
    if (index >= 0) op->setCurrentIndex(index);
    const bool has_value = row.is_object() && row.contains("value");
    // The default "1" applies only when the key is absent; a value that is present goes through
    // cell_text whatever its type.
    value->setText(has_value ? cell_text(row["value"]) : QStringLiteral("1"));
    update_value_enabled();
}

// The value goes out as text, so a typed 10 becomes the string "10". It is included even while the
// field is disabled.
Json ConditionEditor::value_dict() const {
    return Json{{"tag", u8(tag->currentText().trimmed())},
                {"operator", u8(op->currentText())},
                {"value", u8(value->text())}};
}

// Disabling does not clear the field: switching from "==" to "TRUE" and back brings the earlier
// comparison text back into use.
void ConditionEditor::update_value_enabled() { value->setEnabled(!takes_no_value(op->currentText())); }

// ---- ImageStateSelector ---------------------------------------------------------------------

ImageStateSelector::ImageStateSelector(const QString& help, bool allow_use_current, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // use_current stays null when the choice is not offered, so the other methods test the pointer
    // before using it.
    if (allow_use_current) {
        use_current = new QCheckBox(QStringLiteral("Usar la imagen actual del objeto"), this);
        // Ticked before the connection below, because the slot uses the buttons and the status
        // label, which do not exist yet.
        use_current->setChecked(true);
        layout->addWidget(use_current);
        connect(use_current, &QCheckBox::toggled, this, [this] { use_current_toggled(); });
    }
    auto* row = new QHBoxLayout;
    status = new QLabel(QStringLiteral("Sin imagen seleccionada"), this);
    status->setWordWrap(true);
    status->setStyleSheet(QStringLiteral("color: #66758a;"));
    row->addWidget(status, 1);
    gallery_button = new QPushButton(QStringLiteral("Desde galería…"), this);
    browse_button = new QPushButton(QStringLiteral("Buscar nueva…"), this);
    clear_button = new QPushButton(QStringLiteral("Quitar"), this);
    row->addWidget(gallery_button);
    row->addWidget(browse_button);
    row->addWidget(clear_button);
    layout->addLayout(row);
    help_ = new QLabel(help, this);
    help_->setWordWrap(true);
    help_->setStyleSheet(QStringLiteral("color: #1677c8;"));
    layout->addWidget(help_);
    connect(gallery_button, &QPushButton::clicked, this,
            [this] { guarded(this, QStringLiteral("Imagen dinámica"), [this] { choose_from_gallery(); }); });
    connect(browse_button, &QPushButton::clicked, this,
            [this] { guarded(this, QStringLiteral("Imagen dinámica"), [this] { browse_new(); }); });
    connect(clear_button, &QPushButton::clicked, this, [this] { clear_image(); });
    // Without the box there is nothing to tick: the buttons stay enabled.
    use_current_toggled();
}

void ImageStateSelector::set_help(const QString& help) { help_->setText(help); }

void ImageStateSelector::use_current_toggled() {
    const bool ticked = use_current && use_current->isChecked();
    for (QPushButton* button : {gallery_button, browse_button, clear_button}) button->setEnabled(!ticked);
    show_name();
}

// The first match wins: file name, then unnamed image data, then the ticked box, then nothing.
// Data without a name therefore reads "Imagen embebida".
void ImageStateSelector::show_name() {
    if (!image_name_.empty())
        status->setText(qs(image_name_));
    else if (!image_b64_.empty())
        status->setText(QStringLiteral("Imagen embebida"));
    else if (use_current && use_current->isChecked())
        status->setText(QStringLiteral("Se usará la imagen actual del objeto."));
    else
        status->setText(QStringLiteral("Sin imagen seleccionada"));
}

void ImageStateSelector::load(const std::string& image_b64, const std::string& image_name,
                              std::optional<bool> use_current_value) {
    // Both strings are set before the box, since a change of the box refreshes the status text at
    // once from them.
    image_b64_ = image_b64;
    image_name_ = image_name;
    // With no value given, the box keeps its present state.
    if (use_current && use_current_value) use_current->setChecked(*use_current_value);
    // setChecked emits nothing when the state is unchanged, and there may be no box at all, so the
    // refresh is called directly.
    use_current_toggled();
}

void ImageStateSelector::clear_image() {
    image_b64_.clear();
    image_name_.clear();
    show_name();
}

// Ticking the box does not drop a stored picture, so use_current_as_false can be true while
// image_b64 is filled.
Json ImageStateSelector::value_dict() const {
    return Json{{"use_current_as_false", use_current ? use_current->isChecked() : false},
                {"image_b64", image_b64_},
                {"image_name", image_name_}};
}

void ImageStateSelector::take(const Json& item, const std::string& name) {
    image_b64_ = row_text(item, "image_b64");
    image_name_ = name;
    // A newly picked image replaces the object's own one. The box can still be ticked here,
    // because the public choose and browse methods can be called without their buttons.
    if (use_current) use_current->setChecked(false);
    use_current_toggled();
}

void ImageStateSelector::choose_from_gallery() {
    GalleryImagePickerDialog picker(this);
    if (picker.exec() != QDialog::Accepted || !picker.selected_item) return;
    // Refers into the picker, which lives until this function returns; take copies what it needs.
    const Json& item = *picker.selected_item;
    std::string name = row_text(item, "source_name");
    if (name.empty()) name = row_text(item, "label");
    take(item, name.empty() ? std::string("Imagen de galería") : name);
}

void ImageStateSelector::browse_new() {
    const QString path = ui_prompts().open_file(this, QStringLiteral("Seleccionar imagen"), QString(),
                                                QStringLiteral("Imágenes (*.png *.jpg *.jpeg *.bmp *.webp *.gif)"));
    if (path.isEmpty()) return;
    Json item;
    try {
        // take runs only after a successful import, so a failure shows its message and leaves the
        // present image untouched.
        item = import_image(u8(path));
    } catch (const std::exception& error) {
        ui_prompts().warning(this, QStringLiteral("Imagen dinámica"), QString::fromUtf8(error.what()));
        return;
    }
    const std::string name = row_text(item, "source_name");
    take(item, name.empty() ? u8(QFileInfo(path).fileName()) : name);
}

// ---- GalleryImagePickerDialog ---------------------------------------------------------------

GalleryImagePickerDialog::GalleryImagePickerDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Seleccionar imagen desde la galería"));
    resize(760, 520);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(
        QStringLiteral("<b>MI GALERÍA DE IMÁGENES</b><br>Selecciona una imagen ya importada al Studio."), this);
    heading->setTextFormat(Qt::RichText);
    layout->addWidget(heading);
    search = new QLineEdit(this);
    search->setPlaceholderText(QStringLiteral("Buscar imagen por nombre..."));
    layout->addWidget(search);
    list = new QListWidget(this);
    setup_icon_list(list, 96, QSize(150, 145));
    layout->addWidget(list, 1);
    info = note(QStringLiteral("Selecciona una imagen."), this);
    layout->addWidget(info);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    // OK goes through accept_selected instead of accept(), so the dialog closes as accepted only
    // once a record has been obtained.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { accept_selected(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(search, &QLineEdit::textChanged, this, [this] { rebuild(); });
    connect(list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) { current_changed(item); });
    connect(list, &QListWidget::itemDoubleClicked, this, [this] { accept_selected(); });
    // Comes last because selecting the first row writes to the info label through current_changed.
    rebuild();
}

void GalleryImagePickerDialog::rebuild() {
    const QString needle = search->text().trimmed().toLower();
    list->clear();
    // Refreshed before a row is selected, since current_changed looks the entry's id up in rows_.
    rows_ = load_gallery_index();
    for (const Json& row : rows_) {
        const QString label = qs(row_text(row, "label"));
        const QString source = qs(row_text(row, "source_name"));
        // Label and source are searched as one string, so a needle may span both: label "Pump"
        // with source "blue.png" matches "pump blue". An empty needle keeps every row.
        if (!needle.isEmpty() && !(label + QLatin1Char(' ') + source).toLower().contains(needle)) continue;
        auto* entry = new QListWidgetItem(icons_.icon(row), label.isEmpty() ? QStringLiteral("Imagen") : label);
        entry->setData(Qt::UserRole, qs(row_text(row, "id")));
        entry->setToolTip(!source.isEmpty() ? source : !label.isEmpty() ? label : QStringLiteral("Imagen"));
        list->addItem(entry);
    }
    if (list->count() > 0)
        list->setCurrentRow(0);
    else
        info->setText(QStringLiteral("No hay imágenes en Mi Galería. Usa 'Buscar nueva…' para importar una."));
}

void GalleryImagePickerDialog::current_changed(QListWidgetItem* item) {
    // The current item becomes null when the list is cleared.
    if (!item) return;
    const std::string id = u8(item->data(Qt::UserRole).toString());
    for (const Json& row : rows_) {
        if (row_text(row, "id") != id) continue;
        std::string label = row_text(row, "label");
        std::string file = row_text(row, "source_name");
        // Without a source name, the path of the preview asset is shown instead.
        if (file.empty()) file = row_text(row, "preview_asset_path");
        // Both values go into one arg call, so a label that itself contains "%2" is not
        // substituted again.
        info->setText(QStringLiteral("Imagen seleccionada: %1 · Archivo: %2")
                          .arg(label.empty() ? QStringLiteral("Imagen") : qs(label),
                               file.empty() ? QStringLiteral("—") : qs(file)));
        return;
    }
}

void GalleryImagePickerDialog::accept_selected() {
    QListWidgetItem* item = list->currentItem();
    if (!item) return;
    guarded(this, QStringLiteral("Galería"), [&] {
        // Only the id is handed over. If no record comes back, the dialog stays open and
        // selected_item is unchanged.
        std::optional<Json> record = hydrate_gallery_item(Json(u8(item->data(Qt::UserRole).toString())));
        if (!record) return;
        // Set before accept(), because the caller reads it as soon as exec returns.
        selected_item = std::move(record);
        accept();
    });
}

}  // namespace orva
