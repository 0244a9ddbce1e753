/*
 * Two Qt dialogs manage the CSV/Excel export profiles of a project. The editor loads one
 * normalised profile record into three tabs, keeps dependent fields consistent through
 * apply_rules(), and value() turns the widgets back into a record for validation and for the
 * caller. The list dialog edits a working copy of the project's profiles and opens the editor for
 * additions and changes; the project itself is written only by save(). A manual run has to hand
 * the unsaved list to the export manager first, so done() gives the manager the project's list
 * again when the dialog is cancelled.
 */
#include "stage4/ui/export_profile_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "core/base/coerce.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/table_kit.h"
#include "designer/dialogs/tag_selector.h"
#include "designer/dialogs/ui_prompts.h"
#include "stage4/export_control.h"
#include "stage4/export_profile.h"

namespace orva {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
// A missing key reads as empty text, so widgets and table cells can be filled without checking for
// the key first.
QString text_of(const Json& record, const char* key) { return qs(to_text(record.value(key, Json("")))); }

// Each table entry is a pair of shown label and stored key, and table order becomes the order of
// the choices.
template <typename Table>
void fill(KeyedCombo* combo, const Table& table) {
    for (const auto& [label, key] : table) combo->add_keyed(QString::fromUtf8(label), QString::fromUtf8(key));
}

// In these tables the left text is only shown, while the right text is what goes into the profile.
// Labels can be reworded freely, but keys such as "CSV", "LIVE_TABLE" or "FIXED_FILE" are compared
// literally in the rules, in browse() and in value(), so a changed key must be changed there too.
constexpr LabelKey FORMATS[] = {{"Excel (.xlsx)", "XLSX"}, {"CSV (.csv)", "CSV"}};
constexpr LabelKey WRITE_MODES[] = {
    {"Log continuo — agregar filas al mismo archivo", "APPEND_LOG"},
    {"Tabla viva Excel — una fila por TAG, actualizar valores", "LIVE_TABLE"},
    {"Snapshot — reemplazar contenido por el estado actual", "SNAPSHOT_REPLACE"},
    {"Archivo nuevo por cada ejecución", "NEW_FILE_EACH_RUN"}};
constexpr LabelKey ROW_ORDERS[] = {{"Más nuevo al final", "NEWEST_LAST"}, {"Más nuevo al inicio", "NEWEST_FIRST"}};
constexpr LabelKey FULL_ACTIONS[] = {{"Crear/rotar a un nuevo archivo", "ROTATE_NEW"},
                                     {"Eliminar/reemplazar las filas más antiguas", "DROP_OLDEST"},
                                     {"Detener y avisar", "STOP"},
                                     {"Sin límite", "UNLIMITED"}};
// Only the two FIXED_ keys make use of the path field; apply_rules() disables it for the other
// two.
constexpr LabelKey DESTINATIONS[] = {{"Carpeta Exports del proyecto", "PROJECT_EXPORTS"},
                                     {"Carpeta fija", "FIXED_DIRECTORY"},
                                     {"Archivo/ruta fija", "FIXED_FILE"},
                                     {"Preguntar ubicación al ejecutar (solo manual)", "ASK_RUNTIME"}};
constexpr LabelKey DELIMITERS[] = {{"Punto y coma ;", ";"}, {"Coma ,", ","}};
constexpr LabelKey FOLDER_STRATEGIES[] = {
    {"Eliminar 10% de archivos más antiguos al llegar al límite", "DELETE_OLDEST_10_PERCENT"},
    {"Agrupar archivos por fecha", "GROUP_BY_DATE"},
    {"No administrar carpeta", "NONE"}};

// The object name must equal the profile key of the field, because the editor's constructor reads
// it back to look up the stored choice. A combo named "format" is set from p["format"].
KeyedCombo* keyed(QWidget* parent, const QString& id) {
    auto* combo = new KeyedCombo(parent);
    combo->setObjectName(id);
    return combo;
}

// Short form for the list's mode column. A mode without a short form is shown as its raw key, so
// the cell still tells what is stored.
QString mode_label(const std::string& mode) {
    if (mode == "APPEND_LOG") return "LOG";
    if (mode == "LIVE_TABLE") return "TABLA VIVA";
    if (mode == "SNAPSHOT_REPLACE") return "SNAPSHOT";
    if (mode == "NEW_FILE_EACH_RUN") return "NUEVO ARCHIVO";
    return qs(mode);
}

}  // namespace

// These two wrappers let code outside this unit fill its own combos from the same source and
// trigger tables, as fill() is local to the unnamed namespace.
void add_sources(KeyedCombo* combo) { fill(combo, SOURCES); }
void add_triggers(KeyedCombo* combo) { fill(combo, TRIGGERS); }

// ---- editor -------------------------------------------------------------------------------

ExportProfileEditDialog::ExportProfileEditDialog(const QStringList& tag_names, const Json& profile, QWidget* parent,
                                                 const HmiProject* project)
    : ValidatedDialog("No se puede guardar este perfil:", parent),
      tag_names_(tag_names),
      project_(project),
      incoming_(normalize_export_profile(profile.is_null() ? default_export_profile() : profile)) {
    // incoming_ is already set here: a null profile has become the default one, and both cases
    // have been normalised, so the widgets below load from a normalised record.
    setWindowTitle("Configurar log CSV / Excel");
    resize(720, 820);
    const Json& p = incoming_;
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    layout->addWidget(tabs_);

    auto* data = new QWidget(tabs_);
    auto* form = new QFormLayout(data);
    name_ = new QLineEdit(text_of(p, "name"), data);
    add_row(form, "Nombre", name_);
    enabled_ = new QCheckBox(data);
    enabled_->setChecked(truthy(p.value("enabled", Json(true))));
    add_row(form, "Habilitada", enabled_);
    source_ = keyed(data, "source");
    fill(source_, SOURCES);
    add_row(form, "Fuente", source_);
    format_ = keyed(data, "format");
    fill(format_, FORMATS);
    add_row(form, "Formato", format_);
    trigger_ = keyed(data, "trigger");
    fill(trigger_, TRIGGERS);
    add_row(form, "Disparo", trigger_);
    // The range runs from one second to one day (86400 s). A missing interval falls back to 30,
    // the same number that is given to safe_int as its fallback.
    interval_ = int_spin(1, 86400, static_cast<int>(safe_int(p.value("interval_seconds", Json(30)), 30)), " s", data);
    add_row(form, "Cada", interval_);
    trigger_tag_ = new QComboBox(data);
    // The combo is editable so that a profile can keep a trigger tag that is not among tag_names.
    // The text has to be set after addItems(): filling an empty combo selects its first entry,
    // which would otherwise replace the stored tag.
    trigger_tag_->setEditable(true);
    trigger_tag_->addItems(tag_names);
    trigger_tag_->setEditText(text_of(p, "trigger_tag"));
    add_row(form, "TAG disparador", trigger_tag_);
    QStringList selection;
    for (const auto& tag : p.value("tags", Json::array())) selection.append(qs(to_text(tag)));
    tags_ = new TagSelectorWidget(tag_names, selection, data);
    add_row(form, "TAGs a registrar", tags_);
    // The window is in minutes, from 0.01 (0.6 s) to 525600 (365 days).
    lookback_ = real_spin(0.01, 525600, 2, safe_float(p.value("lookback_minutes", Json(60.0)), 60.0), " min", data);
    add_row(form, "Ventana histórica", lookback_);
    // This limits the rows read in one run; max_file_rows on the next tab is the separate limit on
    // the rows of a file.
    max_rows_ = int_spin(1, 1000000, static_cast<int>(safe_int(p.value("max_rows", Json(10000)), 10000)), {}, data);
    add_row(form, "Máx. filas leídas por ejecución", max_rows_);
    form->addRow(note("Para un log normal usa 'Lecturas periódicas de TAGs' + intervalo, o una fuente de evento como "
                      "Cambios de TAG / Alarmas / Audit Trail. Las fuentes de evento escriben una fila cuando ocurre el "
                      "evento.",
                      data));
    tabs_->addTab(data, "Datos");

    auto* log = new QWidget(tabs_);
    form = new QFormLayout(log);
    write_mode_ = keyed(log, "write_mode");
    fill(write_mode_, WRITE_MODES);
    add_row(form, "Comportamiento", write_mode_);
    row_order_ = keyed(log, "row_order");
    fill(row_order_, ROW_ORDERS);
    add_row(form, "Orden de filas", row_order_);
    max_file_rows_ =
        int_spin(0, 1000000, static_cast<int>(safe_int(p.value("max_file_rows", Json(50000)), 50000)), {}, log);
    // Qt shows the special text in place of the number at the spin box minimum, which is 0 here,
    // so 0 reads as "no limit" while value() still stores 0.
    max_file_rows_->setSpecialValueText("Sin límite");
    add_row(form, "Máx. filas por archivo", max_file_rows_);
    full_action_ = keyed(log, "full_action");
    fill(full_action_, FULL_ACTIONS);
    add_row(form, "Cuando se llena", full_action_);
    deduplicate_ = new QCheckBox(log);
    deduplicate_->setChecked(truthy(p.value("deduplicate", Json(true))));
    add_row(form, "Evitar filas duplicadas", deduplicate_);
    xlsx_pretty_ = new QCheckBox(log);
    xlsx_pretty_->setChecked(truthy(p.value("xlsx_pretty", Json(true))));
    add_row(form, "Excel con tabla/colores", xlsx_pretty_);
    sheet_name_ = new QLineEdit(text_of(p, "sheet_name"), log);
    add_row(form, "Nombre hoja Excel", sheet_name_);
    form->addRow(note("Recomendado: Log continuo + Más nuevo al final + Rotar al llenarse. Así el archivo actúa como "
                      "un historial real. 'Snapshot' sirve solo cuando quieres una foto del estado actual; ya no se "
                      "confunde con sobrescribir el log.",
                      log));
    tabs_->addTab(log, "Log / retención");

    auto* file = new QWidget(tabs_);
    form = new QFormLayout(file);
    destination_ = keyed(file, "destination");
    fill(destination_, DESTINATIONS);
    add_row(form, "Destino", destination_);
    auto* path_row = new QWidget(file);
    auto* path_layout = new QHBoxLayout(path_row);
    // Without zero margins the nested layout would indent the path field against the other rows of
    // the form.
    path_layout->setContentsMargins(0, 0, 0, 0);
    path_ = new QLineEdit(text_of(p, "path"), path_row);
    browse_ = new QPushButton("Examinar…", path_row);
    path_layout->addWidget(path_);
    path_layout->addWidget(browse_);
    add_row(form, "Ruta", path_row);
    filename_ = new QLineEdit(text_of(p, "filename"), file);
    add_row(form, "Nombre archivo", filename_);
    delimiter_ = keyed(file, "delimiter");
    fill(delimiter_, DELIMITERS);
    add_row(form, "Separador CSV", delimiter_);
    folder_limit_ = int_spin(10, 100000, static_cast<int>(safe_int(p.value("folder_limit", Json(900)), 900)), {}, file);
    add_row(form, "Límite de archivos carpeta", folder_limit_);
    folder_strategy_ = keyed(file, "folder_strategy");
    fill(folder_strategy_, FOLDER_STRATEGIES);
    add_row(form, "Al superar límite de archivos", folder_strategy_);
    form->addRow(note("CSV no soporta colores. Excel sí se genera por defecto como tabla filtrable, con encabezado, "
                      "bandas, freeze pane, anchos y resaltado de estados industriales.",
                      file));
    tabs_->addTab(file, "Archivo");

    // The stored choices are selected before any change signal is connected, so the rules do not
    // run on a half-loaded form. A new keyed combo has to be added to this list, or it will not
    // show the stored choice.
    for (KeyedCombo* combo : {source_, format_, trigger_, write_mode_, row_order_, full_action_, destination_,
                              delimiter_, folder_strategy_})
        combo->select_key(text_of(p, combo->objectName().toUtf8().constData()));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &ExportProfileEditDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // One explicit pass is needed because nothing was connected while the stored choices were
    // selected.
    apply_rules();
    for (KeyedCombo* combo : {source_, format_, trigger_, destination_, write_mode_})
        connect(combo, &QComboBox::currentIndexChanged, this, [this] { apply_rules(); });
    connect(browse_, &QPushButton::clicked, this, [this] { guarded(this, "Examinar", [this] { browse(); }); });
}

// Works out from the current choices which fields apply, and forces a choice where only one is
// valid. Disabling a field does not clear it: value() still reads it, so a setting survives a
// switch to another mode and back.
void ExportProfileEditDialog::apply_rules() {
    // The select_key() calls below can change combos whose signals lead back here. The flag drops
    // those nested calls, and the running pass carries on with the forced choices because it reads
    // each combo after forcing it.
    if (in_rules_) return;
    in_rules_ = true;
    // Counts the passes that do work; calls dropped by the guard above are not included.
    ++rule_runs_;
    const std::string source = source_->current_key().toStdString();
    // A direct event source writes when its event occurs, so the trigger is fixed to SOURCE_EVENT
    // and locked.
    if (is_direct_event_source(source)) {
        trigger_->select_key("SOURCE_EVENT");
        trigger_->setEnabled(false);
    } else {
        // Sampling has no event of its own to wait for. After a switch from a direct event source
        // to TAG_SAMPLES the trigger still says SOURCE_EVENT, so it becomes INTERVAL, and the
        // interval field is then enabled below.
        if (source == "TAG_SAMPLES" && trigger_->current_key() == "SOURCE_EVENT") trigger_->select_key("INTERVAL");
        trigger_->setEnabled(true);
    }
    // Read only now, since the source rules above may just have changed the trigger.
    const QString trigger = trigger_->current_key();
    interval_->setEnabled(trigger == "INTERVAL");
    trigger_tag_->setEnabled(trigger == "TAG_CHANGE");
    const QString destination = destination_->current_key();
    path_->setEnabled(destination == "FIXED_DIRECTORY" || destination == "FIXED_FILE");
    const QString mode = write_mode_->current_key();
    // A live table exists only as Excel, so the format is forced and locked. Leaving the mode
    // unlocks the format but keeps XLSX; an earlier CSV choice is not restored.
    if (mode == "LIVE_TABLE") {
        format_->select_key("XLSX");
        format_->setEnabled(false);
    } else {
        format_->setEnabled(true);
    }
    // Must follow the live table rule, which can turn CSV into XLSX. The delimiter applies to CSV
    // only, the styling and sheet name to Excel only.
    const bool csv = format_->current_key() == "CSV";
    delimiter_->setEnabled(csv);
    xlsx_pretty_->setEnabled(!csv);
    sheet_name_->setEnabled(!csv);
    // Row limit, row order and duplicate check belong to a log that grows across runs, so the
    // other write modes disable them.
    const bool append = mode == "APPEND_LOG";
    max_file_rows_->setEnabled(append);
    row_order_->setEnabled(append);
    deduplicate_->setEnabled(append);
    full_action_->setEnabled(append && max_file_rows_->value() > 0);
    in_rules_ = false;
}

void ExportProfileEditDialog::browse() {
    const QString filter = format_->current_key() == "XLSX" ? "Excel (*.xlsx)" : "CSV (*.csv)";
    // FIXED_FILE needs a full file path and uses the save prompt with a filter for the current
    // format; otherwise a folder is asked for.
    const QString chosen = destination_->current_key() == "FIXED_FILE"
                               ? ui_prompts().save_file(this, "Ruta fija", path_->text(), filter)
                               : ui_prompts().folder(this, "Carpeta fija", path_->text());
    // An empty answer leaves the path already entered in place.
    if (!chosen.isEmpty()) path_->setText(chosen);
}

// Builds the record from the widgets on top of incoming_, so entries without a widget, such as
// profile_id, are carried over. It changes nothing in the dialog, which lets validation call it as
// often as needed.
Json ExportProfileEditDialog::value() const {
    Json p = incoming_;
    // Trims the text and uses the fallback if nothing remains: a name of three spaces is stored as
    // "Exportación".
    const auto text_or = [](const QLineEdit* edit, const char* fallback) {
        const QString text = edit->text().trimmed();
        return (text.isEmpty() ? QString::fromUtf8(fallback) : text).toStdString();
    };
    p["name"] = text_or(name_, "Exportación");
    p["enabled"] = enabled_->isChecked();
    p["source"] = source_->current_key().toStdString();
    p["format"] = format_->current_key().toStdString();
    p["trigger"] = trigger_->current_key().toStdString();
    p["interval_seconds"] = interval_->value();
    p["trigger_tag"] = trigger_tag_->currentText().trimmed().toStdString();
    Json tags = Json::array();
    for (const QString& tag : tags_->value()) tags.push_back(tag.toStdString());
    p["tags"] = tags;
    p["lookback_minutes"] = lookback_->value();
    p["max_rows"] = max_rows_->value();
    p["write_mode"] = write_mode_->current_key().toStdString();
    p["row_order"] = row_order_->current_key().toStdString();
    p["max_file_rows"] = max_file_rows_->value();
    p["full_action"] = full_action_->current_key().toStdString();
    p["deduplicate"] = deduplicate_->isChecked();
    p["xlsx_pretty"] = xlsx_pretty_->isChecked();
    p["sheet_name"] = text_or(sheet_name_, "ORVA Log");
    p["destination"] = destination_->current_key().toStdString();
    p["path"] = path_->text().trimmed().toStdString();
    p["filename"] = text_or(filename_, "orva_log");
    p["delimiter"] = delimiter_->current_key().toStdString();
    p["folder_limit"] = folder_limit_->value();
    p["folder_strategy"] = folder_strategy_->current_key().toStdString();
    // Has no widget of its own: it is derived from the write mode, replacing whatever the incoming
    // profile held. SNAPSHOT_REPLACE gives true, APPEND_LOG gives false.
    p["overwrite"] = write_mode_->current_key() == "SNAPSHOT_REPLACE";
    // Normalising here means that the record checked by validation_errors() and the one the list
    // dialog stores take the same form.
    return normalize_export_profile(p);
}

// Checks the finished record rather than the single widgets, so defaults filled in by value()
// count as entered. Known tags are the names passed in when the editor was created.
QStringList ExportProfileEditDialog::validation_errors() const {
    std::vector<std::string> known;
    for (const QString& name : tag_names_) known.push_back(name.toStdString());
    QStringList messages;
    for (const std::string& message : export_profile_errors(value(), known, project_)) messages.append(qs(message));
    return messages;
}

// Finds a widget by profile key; an unknown key gives a null pointer. "browse" is the one entry
// that is not a profile key, and "path" gives the line edit, not the row that holds it. New fields
// need an entry here as well as in value().
QWidget* ExportProfileEditDialog::field(const QString& key) const {
    const std::pair<const char*, QWidget*> fields[] = {
        {"name", name_},
        {"enabled", enabled_},
        {"source", source_},
        {"format", format_},
        {"trigger", trigger_},
        {"interval_seconds", interval_},
        {"trigger_tag", trigger_tag_},
        {"tags", tags_},
        {"lookback_minutes", lookback_},
        {"max_rows", max_rows_},
        {"write_mode", write_mode_},
        {"row_order", row_order_},
        {"max_file_rows", max_file_rows_},
        {"full_action", full_action_},
        {"deduplicate", deduplicate_},
        {"xlsx_pretty", xlsx_pretty_},
        {"sheet_name", sheet_name_},
        {"destination", destination_},
        {"path", path_},
        {"browse", browse_},
        {"filename", filename_},
        {"delimiter", delimiter_},
        {"folder_limit", folder_limit_},
        {"folder_strategy", folder_strategy_},
    };
    for (const auto& [name, widget] : fields)
        if (key == name) return widget;
    return nullptr;
}

// ---- list ---------------------------------------------------------------------------------

ExportProfilesDialog::ExportProfilesDialog(HmiProject& project, TagStore* tags, ExportControl* manager,
                                           QWidget* parent)
    : QDialog(parent),
      project_(project),
      tags_(tags),
      manager_(manager),
      working_(project.export_profiles.is_array() ? project.export_profiles : Json::array()) {
    // working_ is a copy of the project's list, or an empty array if the project holds something
    // other than an array. That is why Cancel needs no undo of the edits.
    setWindowTitle("Exportaciones automáticas CSV / Excel");
    resize(1250, 650);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* heading = new QLabel("PERFILES DE EXPORTACIÓN", this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    top->addWidget(heading);
    top->addStretch();
    auto* add_button = new QPushButton("＋ Perfil", this);
    auto* edit_button = new QPushButton("Editar", this);
    auto* delete_button = new QPushButton("Eliminar", this);
    auto* export_button = new QPushButton("Exportar ahora", this);
    for (QPushButton* button : {add_button, edit_button, delete_button, export_button}) top->addWidget(button);
    layout->addLayout(top);
    table_ = new QTableWidget(this);
    // The nine headings must stay in the order of the cells that rebuild() writes.
    setup_read_only_table(table_, {"Nombre", "Fuente", "Formato", "Disparo", "Intervalo", "Destino", "Ruta", "Modo", "ID"});
    layout->addWidget(table_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    // The handlers capture the title by value because they run after this constructor has
    // returned.
    const QString title = windowTitle();
    connect(add_button, &QPushButton::clicked, this, [this, title] { guarded(this, title, [this] { add(); }); });
    connect(edit_button, &QPushButton::clicked, this, [this, title] { guarded(this, title, [this] { edit(); }); });
    // The row of the signal is not passed on: edit() takes the table's current row, which the
    // click has already set.
    connect(table_, &QTableWidget::cellDoubleClicked, this,
            [this, title] { guarded(this, title, [this] { edit(); }); });
    connect(delete_button, &QPushButton::clicked, this, [this, title] { guarded(this, title, [this] { remove(); }); });
    connect(export_button, &QPushButton::clicked, this,
            [this] { guarded(this, "Exportación", [this] { export_now(); }); });
    // Save must go through save(), not straight to accept(), which would close the dialog without
    // storing the list.
    connect(buttons, &QDialogButtonBox::accepted, this, [this, title] { guarded(this, title, [this] { save(); }); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    rebuild();
}

// Without a tag store the list is empty, and the editor then has no tag names to offer or to
// validate against.
QStringList ExportProfilesDialog::tag_names() const {
    QStringList names;
    if (tags_)
        for (const std::string& name : tags_->names()) names.append(qs(name));
    return names;
}

// Keeps order and length, so a table row is also a valid index into the result; export_now()
// depends on this. working_ itself is left unchanged.
Json ExportProfilesDialog::normalised_list() const {
    Json list = Json::array();
    for (const Json& profile : working_) list.push_back(normalize_export_profile(profile));
    return list;
}

// Table row N shows working_[N], and edit(), remove() and export_now() use the row as an index.
// Every change of working_ therefore has to be followed by a rebuild, and sorting the table on its
// own would make them act on the wrong profile.
void ExportProfilesDialog::rebuild() {
    table_->setRowCount(static_cast<int>(working_.size()));
    for (int row = 0; row < static_cast<int>(working_.size()); ++row) {
        // Normalised for display only, so a profile with missing entries can be shown without
        // altering the working list.
        const Json p = normalize_export_profile(working_[static_cast<std::size_t>(row)]);
        set_row(table_, row,
                {text_of(p, "name"), text_of(p, "source"), text_of(p, "format"), text_of(p, "trigger"),
                 text_of(p, "interval_seconds") + " s", text_of(p, "destination"), text_of(p, "path"),
                 mode_label(to_text(p["write_mode"])), text_of(p, "profile_id")});
    }
}

void ExportProfilesDialog::add() {
    // The null profile makes the editor start from the default one.
    ExportProfileEditDialog editor(tag_names(), nullptr, this, &project_);
    if (editor.exec() != QDialog::Accepted) return;
    working_.push_back(editor.value());
    rebuild();
}

void ExportProfilesDialog::edit() {
    const int row = table_->currentRow();
    // currentRow() is -1 when no cell is current. With three profiles, rows 0 to 2 pass.
    if (row < 0 || row >= static_cast<int>(working_.size())) return;
    ExportProfileEditDialog editor(tag_names(), working_[static_cast<std::size_t>(row)], this, &project_);
    if (editor.exec() != QDialog::Accepted) return;
    // Replaced in place, so the profile keeps its position in the list.
    working_[static_cast<std::size_t>(row)] = editor.value();
    rebuild();
}

void ExportProfilesDialog::remove() {
    const int row = table_->currentRow();
    if (row < 0 || row >= static_cast<int>(working_.size())) return;
    // Later profiles move up by one: after removing row 1 of four, old rows 2 and 3 are 1 and 2,
    // and the rebuild brings the table back in line.
    working_.erase(working_.begin() + row);
    rebuild();
}

// Runs the selected profile as it stands in the dialog, saved or not. Without a manager or a valid
// row it returns silently.
void ExportProfilesDialog::export_now() {
    const int row = table_->currentRow();
    if (!manager_ || row < 0 || row >= static_cast<int>(working_.size())) return;
    // One normalised list serves both configure() and the lookup of the current profile, so the id
    // given to trigger() is one that the manager has just received.
    const Json list = normalised_list();
    // Set before configure(), so that done() restores the saved list even if the call throws
    // partway.
    exported_ = true;
    manager_->configure(list);
    const Json current = list[static_cast<std::size_t>(row)];
    // Asks the user for a target path when the manager calls it. The file filter follows the
    // format of the profile passed in, or that of the selected profile if none is given; current
    // is captured by copy and does not depend on this function's locals.
    const ExportPathSelector chooser = [this, current](const Json& profile, const std::string& suggested) {
        const std::string format = profile.is_object() && profile.contains("format") ? to_text(profile["format"])
                                                                                      : to_text(current["format"]);
        return ui_prompts()
            .save_file(this, "Guardar exportación", qs(suggested), format == "XLSX" ? "Excel (*.xlsx)" : "CSV (*.csv)")
            .toStdString();
    };
    const std::optional<std::string> path = manager_->trigger(to_text(current["profile_id"]), chooser, "MANUAL");
    // No value and an empty path are both reported as "no file created".
    if (path && !path->empty())
        ui_prompts().information(this, "Exportación", "Archivo creado:\n" + qs(*path));
    else
        ui_prompts().warning(this, "Exportación", "No se creó el archivo. Revisa destino/configuración.");
}

void ExportProfilesDialog::save() {
    // The project is updated before changed() is emitted, so that a directly connected slot
    // already reads the new list.
    project_.export_profiles = normalised_list();
    // The unsaved list has now become the saved one, so there is nothing left for done() to
    // restore.
    exported_ = false;
    Q_EMIT changed();
    accept();
}

// Save, Cancel, Escape and the window's close button all end in done(), so restoring the manager
// here covers each way out.
void ExportProfilesDialog::done(int result) {
    // A run on the unsaved list must not leave the manager on profiles that were cancelled.
    if (result != QDialog::Accepted && exported_ && manager_) {
        // Edits have touched only working_, so the project still holds the last saved list. If
        // that is not an array, the manager is configured with an empty list.
        Json saved = Json::array();
        if (project_.export_profiles.is_array())
            for (const Json& profile : project_.export_profiles) saved.push_back(normalize_export_profile(profile));
        guarded(this, "Exportación", [this, &saved] { manager_->configure(saved); });
        // Cleared so that a second call of done() does not configure the manager again.
        exported_ = false;
    }
    QDialog::done(result);
}

}  // namespace orva
