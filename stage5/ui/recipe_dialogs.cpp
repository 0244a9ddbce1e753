/*
 * Lets an operator edit recipes, which are lists of tags with the value to write to each, and run
 * them through the recipe engine. The editor works on its own normalized copy: rows are changed in
 * the table, accept() refuses values that would not store as typed, and value() then builds the
 * recipe for the caller. The manager checks a permission, opens the editor or calls the engine,
 * and emits changed() after edits. Its table, progress bar and final status follow the engine's
 * signals, which are linked in the constructor and cut in done().
 */
#include "stage5/ui/recipe_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/base/coerce.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/cell_text.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/permission_gate.h"
#include "designer/dialogs/table_kit.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/icons.h"
#include "stage5/model/recipe_model.h"
#include "stage5/recipe_engine.h"

namespace orva {
namespace {

const QString MANAGER_TITLE = QStringLiteral("Gestor de recetas");
const QString BOX_TITLE = QStringLiteral("Recetas");
const char* const GREEN = "#18864b";
const char* const RED = "#c43d3d";
const char* const BLUE = "#1677c8";

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A type whose values the tag table turns into numbers (BOOL aside).
bool numeric_type(const std::string& type) {
    QString upper = qs(type).toUpper();
    if (upper == "BOOL") return false;
    return TagStore::_coerce(Json("x"), type).is_number();
}

// The text is stored by the type's rule rather than as the 0 of a mistyped value: a finite
// number for whole-number and real types ("1,5" is not one), one of the tag table's words
// for BOOL; any text for the other types.
bool stores_as_typed(const QString& text, const std::string& type) {
    const Json input(text.trimmed().toStdString());
    if (qs(type).toUpper() == "BOOL") return reads_as_bool_word(input);
    if (!numeric_type(type)) return true;
    double number = 0.0;
    return reads_as_real(input, &number) && std::isfinite(number);
}

// Strings are shown as they are; numbers, booleans and other JSON values go through cell_text().
QString value_text(const Json& value) { return value.is_string() ? qs(value.get<std::string>()) : cell_text(value); }

}  // namespace

// ---- editor -------------------------------------------------------------------------------

RecipeEditDialog::RecipeEditDialog(TagStore* tags, const std::optional<Json>& recipe, QWidget* parent)
    : QDialog(parent), tags_(tags), working_(normalize_recipe(recipe ? *recipe : default_recipe())) {
    setWindowTitle(recipe ? QStringLiteral("Editar receta") : QStringLiteral("Nueva receta"));
    setWindowIcon(icon("recipe"));
    resize(850, 650);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(qs(working_.value("name", std::string())));
    name_->setObjectName("recipe_name");
    add_row(form, QStringLiteral("Nombre"), name_);
    description_ = new QLineEdit(qs(working_.value("description", std::string())));
    description_->setObjectName("recipe_description");
    add_row(form, QStringLiteral("Descripción"), description_);
    enabled_ = new QCheckBox;
    enabled_->setChecked(working_.value("enabled", true));
    enabled_->setObjectName("recipe_enabled");
    add_row(form, QStringLiteral("Habilitada"), enabled_);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("Agregar TAG"));
    auto* remove = new QPushButton(QStringLiteral("Eliminar TAG"));
    auto* read = new QPushButton(QStringLiteral("Leer valor actual"));
    // These buttons give up autoDefault so that Enter in a text field does not press one of them;
    // it is left to the dialog's button box.
    for (QPushButton* button : {add, remove, read}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    table_ = new QTableWidget(0, 3);
    table_->setHorizontalHeaderLabels({"TAG", "Valor", "Descripción"});
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(table_, 1);
    // An item without a value is shown as 0, and a missing tag or description as empty text.
    for (const Json& item : working_["items"])
        append_row(qs(item.value("tag", std::string())), value_text(item.value("value", Json(0))),
                   qs(item.value("description", std::string())));
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(box, &QDialogButtonBox::accepted, this, &RecipeEditDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
    const QString title = windowTitle();
    connect(add, &QPushButton::clicked, this, [this, title] { guarded(this, title, [this] { add_tag(); }); });
    connect(remove, &QPushButton::clicked, this, [this, title] { guarded(this, title, [this] { remove_tag(); }); });
    connect(read, &QPushButton::clicked, this, [this, title] { guarded(this, title, [this] { read_current(); }); });
}

// Fills all three cells, which lets the other methods read the tag cell of any row without a null
// test.
void RecipeEditDialog::append_row(const QString& tag, const QString& value, const QString& description) {
    const int row = table_->rowCount();
    table_->insertRow(row);
    auto* tag_item = new QTableWidgetItem(tag);
    // The tag cell is locked because its text is the key: type_of(), read_current() and value()
    // look the tag up by it. Value and description stay editable.
    tag_item->setFlags(tag_item->flags() & ~Qt::ItemIsEditable);
    table_->setItem(row, 0, tag_item);
    table_->setItem(row, 1, new QTableWidgetItem(value));
    table_->setItem(row, 2, new QTableWidgetItem(description));
}

// Falls back to REAL when there is no tag store, the tag is unknown, or its type is missing or not
// a string. A recipe row whose tag no longer exists is therefore checked and stored as a number.
std::string RecipeEditDialog::type_of(const std::string& tag) const {
    const Json* row = tags_ ? tags_->find(tag) : nullptr;
    if (!row) return "REAL";
    const auto it = row->find("type");
    return it != row->end() && it->is_string() ? it->get<std::string>() : std::string("REAL");
}

// Offers the tags that are not in the table yet, so this command adds a tag at most once per
// recipe. Without a tag store the list is empty and the method ends with the information message.
void RecipeEditDialog::add_tag() {
    QStringList present;
    for (int r = 0; r < table_->rowCount(); ++r) present.append(table_->item(r, 0)->text());
    QStringList available;
    if (tags_)
        for (const std::string& name : tags_->names())
            if (!present.contains(qs(name))) available.append(qs(name));
    if (available.isEmpty()) {
        ui_prompts().information(this, QStringLiteral("Receta"), QStringLiteral("No quedan TAGs disponibles para agregar."));
        return;
    }
    const auto chosen = ui_prompts().item(this, QStringLiteral("Agregar TAG a receta"), QStringLiteral("TAG"),
                                          available, 0, false);
    // A cancelled prompt gives no value, and a name outside the offered list is refused. Past this
    // point tags_ is not null, since the list could only be filled from it.
    if (!chosen || !available.contains(*chosen)) return;
    // The new row starts with the tag's present value, so adding a tag also captures it.
    append_row(*chosen, value_text(tags_->get(chosen->toStdString())), {});
    // Selecting the new row makes it the target of the remove and read buttons.
    table_->selectRow(table_->rowCount() - 1);
}

// currentRow() is -1 when no row is current. The removal touches the table alone; working_ keeps
// its old items until value() replaces them in its result.
void RecipeEditDialog::remove_tag() {
    const int row = table_->currentRow();
    if (row >= 0) table_->removeRow(row);
}

// Overwrites the value cell of the current row, including anything typed there, with the tag's
// present value. The other rows are left alone.
void RecipeEditDialog::read_current() {
    const int row = table_->currentRow();
    if (row < 0 || !tags_) return;
    table_->item(row, 1)->setText(value_text(tags_->get(table_->item(row, 0)->text().toStdString())));
}

// Returns one line for each row that would not store as typed, for example "• Temp (REAL): abc",
// or an empty list when the table is acceptable. A missing value cell counts as empty text.
QStringList RecipeEditDialog::invalid_values() const {
    QStringList out;
    for (int r = 0; r < table_->rowCount(); ++r) {
        const std::string tag = table_->item(r, 0)->text().toStdString();
        const std::string type = type_of(tag);
        const QString text = table_->item(r, 1) ? table_->item(r, 1)->text() : QString();
        if (!stores_as_typed(text, type))
            out.append(QStringLiteral("• %1 (%2): %3").arg(qs(tag), qs(type), text));
    }
    return out;
}

// The check runs before the base class accept(), so with an invalid row the dialog stays open and
// the entries remain to be corrected. A caller that sees Accepted can take value() without
// checking the rows again.
void RecipeEditDialog::accept() {
    guarded(this, QStringLiteral("Receta"), [this] {
        const QStringList invalid = invalid_values();
        if (!invalid.isEmpty()) {
            ui_prompts().warning(this, QStringLiteral("Receta"),
                                 QStringLiteral("Valores no numéricos:\n\n") + invalid.join('\n'));
            return;
        }
        QDialog::accept();
    });
}

// Builds the recipe from the widgets without changing the dialog, so it can be called repeatedly.
// It does not validate: mistyped numeric text would be coerced to whatever the type's rule yields,
// which is why accept() checks first.
Json RecipeEditDialog::value() const {
    Json items = Json::array();
    for (int r = 0; r < table_->rowCount(); ++r) {
        const std::string tag = table_->item(r, 0)->text().toStdString();
        const QString text = table_->item(r, 1) ? table_->item(r, 1)->text() : QString();
        const QString description = table_->item(r, 2) ? table_->item(r, 2)->text() : QString();
        const std::string type = type_of(tag);
        // Blanks around a number are dropped, so " 12 " is coerced as "12". In a text value they
        // are kept, as they may be part of it.
        const QString input = numeric_type(type) ? text.trimmed() : text;
        items.push_back({{"tag", tag},
                         {"value", TagStore::_coerce(Json(input.toStdString()), type)},
                         {"description", description.toStdString()}});
    }
    // Starting from working_ carries over the fields that this form does not edit; name,
    // description, enabled and items are then replaced.
    Json out = working_;
    const QString name = name_->text().trimmed();
    // A name that is blank after trimming becomes "Receta", so the result does not leave here with
    // an empty name.
    out["name"] = (name.isEmpty() ? QStringLiteral("Receta") : name).toStdString();
    out["description"] = description_->text().trimmed().toStdString();
    out["enabled"] = enabled_->isChecked();
    out["items"] = items;
    return normalize_recipe(out);
}

// ---- manager ------------------------------------------------------------------------------

RecipeManagerDialog::RecipeManagerDialog(HmiProject& project, TagStore& tags, RecipeEngine& engine,
                                         SecuritySource* security_engine, bool runtime_mode, QWidget* parent)
    : QDialog(parent), project_(project), tags_(tags), engine_(engine),
      runtime_mode_(runtime_mode), gate_(new PermissionGate(&tags, security_engine, this)) {
    setWindowTitle(MANAGER_TITLE);
    setWindowIcon(icon("recipe"));
    resize(1120, 760);
    auto* layout = new QVBoxLayout(this);

    Json settings = Json::object();
    // If the project's stored settings cannot be normalized, the dialog still opens and shows the
    // defaults. Outside runtime mode the next save_settings() writes what the widgets show, so
    // those defaults then replace the stored ones.
    try {
        settings = normalize_recipe_settings(project.recipe_settings);
    } catch (const std::exception&) {
        settings = default_recipe_settings();
    }
    settings_ = new QGroupBox(QStringLiteral("Motor de aplicación"));
    auto* form = new QFormLayout(settings_);
    verify_ = new QCheckBox;
    verify_->setChecked(settings.value("verify_after_write", true));
    add_row(form, QStringLiteral("Verificar escritura"), verify_);
    // The spin box limits the timeout to 250 to 60000 ms, and the delay below to 0 to 5000 ms.
    verify_timeout_ = int_spin(250, 60000, settings.value("verify_timeout_ms", 1500), QStringLiteral(" ms"));
    add_row(form, QStringLiteral("Timeout verificación"), verify_timeout_);
    delay_ = int_spin(0, 5000, settings.value("inter_item_delay_ms", 0), QStringLiteral(" ms"));
    add_row(form, QStringLiteral("Retardo entre TAGs"), delay_);
    stop_on_error_ = new QCheckBox;
    stop_on_error_->setChecked(settings.value("stop_on_error", true));
    add_row(form, QStringLiteral("Detener con error"), stop_on_error_);
    rollback_ = new QCheckBox;
    rollback_->setChecked(settings.value("rollback_on_failure", false));
    add_row(form, QStringLiteral("Rollback best-effort"), rollback_);
    confirm_ = new QCheckBox;
    confirm_->setChecked(settings.value("require_confirmation", false));
    add_row(form, QStringLiteral("Confirmar antes de aplicar"), confirm_);
    layout->addWidget(settings_);

    auto* buttons = new QHBoxLayout;
    // Creates a command button and runs its member function through guarded() under the common
    // title. The click handler copies the member pointer because it outlives this constructor,
    // while the outer references are used only during it.
    const auto make = [&](const QString& text, void (RecipeManagerDialog::*command)()) {
        auto* button = new QPushButton(text);
        button->setAutoDefault(false);
        buttons->addWidget(button);
        connect(button, &QPushButton::clicked, this,
                [this, command] { guarded(this, MANAGER_TITLE, [this, command] { (this->*command)(); }); });
        return button;
    };
    new_button_ = make(QStringLiteral("Nueva receta"), &RecipeManagerDialog::new_recipe);
    edit_button_ = make(QStringLiteral("Editar receta"), &RecipeManagerDialog::edit_recipe);
    delete_button_ = make(QStringLiteral("Eliminar receta"), &RecipeManagerDialog::delete_recipe);
    capture_button_ = make(QStringLiteral("Capturar valores actuales"), &RecipeManagerDialog::capture);
    apply_button_ = make(QStringLiteral("Aplicar receta"), &RecipeManagerDialog::apply);
    import_button_ = make(QStringLiteral("Importar CSV"), &RecipeManagerDialog::import_csv);
    export_button_ = make(QStringLiteral("Exportar CSV"), &RecipeManagerDialog::export_csv);
    // Outside runtime mode this button is not created, so refresh_enabled() tests the pointer
    // before using it.
    if (runtime_mode_) restore_button_ = make(QStringLiteral("Restaurar proyecto"), &RecipeManagerDialog::restore);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    table_ = new QTableWidget;
    // Column 1 holds the recipe ID. The commands and rebuild() find the selected recipe through
    // that index, and the prompts read the name from column 0, so reordering the columns means
    // changing those indexes too.
    setup_read_only_table(table_, {"Receta", "ID", "Rev.", "TAGs", "Enabled", "Modificado por", "Descripción"});
    layout->addWidget(table_, 1);
    progress_ = new QProgressBar;
    progress_->setRange(0, 100);
    progress_->setValue(0);
    layout->addWidget(progress_);
    status_ = new QLabel;
    status_->setWordWrap(true);
    layout->addWidget(status_);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close);
    box->button(QDialogButtonBox::Close)->setAutoDefault(false);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);

    // The three connections are kept so that disconnect_engine() can cut exactly these and leave
    // the dialog's other connections in place.
    engine_links_[0] = connect(&engine_, &RecipeEngine::changed, this,
                               [this] { guarded(this, MANAGER_TITLE, [this] { rebuild(); }); });
    engine_links_[1] = connect(&engine_, &RecipeEngine::apply_progress, this,
                               [this](const QString&, int index, int total, const QString& tag) {
                                   guarded(this, MANAGER_TITLE, [&] { on_progress(index, total, tag); });
                               });
    engine_links_[2] = connect(&engine_, &RecipeEngine::apply_finished, this,
                               [this](const QString&, bool success, const QString& message) {
                                   guarded(this, MANAGER_TITLE, [&] { on_finished(success, message); });
                               });
    // A refresh of the permission gate, for instance while the dialog is open, updates which
    // buttons can be used.
    connect(gate_, &PermissionGate::refreshed, this, [this] { refresh_enabled(); });
    refresh_enabled();
    rebuild();
}

// True while at least one engine link is live; after disconnect_engine() it is false.
bool RecipeManagerDialog::connected() const {
    return std::any_of(engine_links_.begin(), engine_links_.end(), [](const auto& link) { return bool(link); });
}

void RecipeManagerDialog::disconnect_engine() {
    for (auto& link : engine_links_) {
        if (link) disconnect(link);
        // The handle is reset so that a second call finds nothing to disconnect.
        link = {};
    }
}

// The links are cut before the dialog ends, so engine signals arriving later cannot redraw the
// table or raise a prompt from a closed window. They are made only in the constructor, so a dialog
// that has ended no longer follows the engine.
void RecipeManagerDialog::done(int result) {
    disconnect_engine();
    QDialog::done(result);
}

// The quiet question used to enable buttons. Commands use check() instead, which also hands the
// dialog's title to the gate.
bool RecipeManagerDialog::allowed(const char* permission) const { return gate_->can(permission); }

bool RecipeManagerDialog::check(const char* permission) { return gate_->check(permission, MANAGER_TITLE.toStdString()); }

// Export is open to either RECIPE_EDIT or DATA_EXPORT, the same rule export_csv() applies. The
// engine options are locked in runtime mode even with the edit permission, matching
// save_settings(), which does nothing there.
void RecipeManagerDialog::refresh_enabled() {
    const bool edit = allowed("RECIPE_EDIT");
    new_button_->setEnabled(edit);
    edit_button_->setEnabled(edit);
    delete_button_->setEnabled(edit);
    import_button_->setEnabled(edit);
    export_button_->setEnabled(edit || allowed("DATA_EXPORT"));
    capture_button_->setEnabled(allowed("RECIPE_CAPTURE"));
    apply_button_->setEnabled(allowed("RECIPE_APPLY"));
    if (restore_button_) restore_button_->setEnabled(runtime_mode_ && edit);
    settings_->setEnabled(edit && !runtime_mode_);
}

// Redraws the whole table from the engine's list. The selected ID is read first, because clearing
// the rows loses the selection, and is selected again at the end; IDs are used since row numbers
// can shift when recipes come or go.
void RecipeManagerDialog::rebuild() {
    const QString selected = current_id(table_, 1);
    const Json recipes = engine_.list_recipes();
    table_->setRowCount(0);
    table_->setRowCount(static_cast<int>(recipes.size()));
    int row = 0;
    for (const Json& recipe : recipes) {
        // A recipe whose items are missing or not an array is listed with 0 tags.
        const auto items = recipe.contains("items") && recipe["items"].is_array() ? recipe["items"].size() : 0;
        set_row(table_, row++,
                {field_cell_text(recipe, "name"), field_cell_text(recipe, "recipe_id"),
                 field_cell_text(recipe, "revision"), QString::number(items),
                 yes_no(recipe.value("enabled", true)), field_cell_text(recipe, "modified_by"),
                 field_cell_text(recipe, "description")});
    }
    if (!selected.isEmpty()) reselect_id(table_, 1, selected);
}

void RecipeManagerDialog::show_status(const QString& text, const char* color) {
    status_->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    status_->setText(text);
}

// Reads the options from the widgets, not from the stored settings. In runtime mode it returns
// without writing or emitting, so callers that changed a recipe emit changed() themselves there.
void RecipeManagerDialog::save_settings() {
    if (runtime_mode_) return;
    const Json settings = normalize_recipe_settings(Json{{"verify_after_write", verify_->isChecked()},
                                                         {"verify_timeout_ms", verify_timeout_->value()},
                                                         {"inter_item_delay_ms", delay_->value()},
                                                         {"stop_on_error", stop_on_error_->isChecked()},
                                                         {"rollback_on_failure", rollback_->isChecked()},
                                                         {"require_confirmation", confirm_->isChecked()}});
    // Project and engine receive the same normalized value, and both are updated before changed()
    // goes out, so listeners find them in agreement.
    project_.recipe_settings = settings;
    engine_.settings() = settings;
    Q_EMIT changed();
}

void RecipeManagerDialog::new_recipe() {
    if (!check("RECIPE_EDIT")) return;
    RecipeEditDialog editor(&tags_, std::nullopt, this);
    if (editor.exec() != QDialog::Accepted) return;
    // The permission is asked again because the editor may stay open for long, and the operator's
    // rights can change meanwhile. If it is refused now, the edits are dropped and the engine is
    // not touched.
    if (!check("RECIPE_EDIT")) return;
    engine_.update_recipe(editor.value());
    save_settings();  // emits changed outside runtime mode
    if (runtime_mode_) Q_EMIT changed();
}

void RecipeManagerDialog::edit_recipe() {
    const QString id = current_id(table_, 1);
    if (id.isEmpty() || !check("RECIPE_EDIT")) return;
    // Null means the ID shown in the table is no longer known to the engine; the command then ends
    // silently.
    const Json* recipe = engine_.get(id.toStdString());
    if (!recipe) return;
    // The recipe is copied into the editor, so the pointer from get() is not needed once exec()
    // runs the event loop, during which the engine's list may change.
    RecipeEditDialog editor(&tags_, *recipe, this);
    if (editor.exec() != QDialog::Accepted) return;
    if (!check("RECIPE_EDIT")) return;
    engine_.update_recipe(editor.value());
    save_settings();  // emits changed outside runtime mode
    if (runtime_mode_) Q_EMIT changed();
}

void RecipeManagerDialog::delete_recipe() {
    const QString id = current_id(table_, 1);
    if (id.isEmpty() || !check("RECIPE_EDIT")) return;
    // The name is taken from the table before the prompt opens, while the current row is still the
    // one the ID came from.
    const QString name = table_->item(table_->currentRow(), 0)->text();
    if (!ui_prompts().question(this, QStringLiteral("Eliminar receta"), QStringLiteral("¿Eliminar '%1'?").arg(name)))
        return;
    engine_.remove_recipe(id.toStdString());
    // save_settings() is not called here, so option changes made in the group box are not stored
    // by a deletion. The table is not redrawn directly either; that follows the engine's changed
    // signal.
    Q_EMIT changed();
}

// The engine's answer is shown either way, but changed() is emitted only after a successful
// capture, so a failed one does not mark anything as modified.
void RecipeManagerDialog::capture() {
    const QString id = current_id(table_, 1);
    if (id.isEmpty() || !check("RECIPE_CAPTURE")) return;
    const OpResult result = engine_.capture(id.toStdString());
    show_status(qs(result.message), result.ok ? GREEN : RED);
    if (result.ok) Q_EMIT changed();
}

void RecipeManagerDialog::apply() {
    const QString id = current_id(table_, 1);
    if (id.isEmpty() || !check("RECIPE_APPLY")) return;
    // The options are stored first so that the run uses what the screen shows, including the
    // confirmation choice read just below. Outside runtime mode changed() is therefore emitted
    // even if the operator then declines. In runtime mode the engine keeps the settings it has.
    save_settings();
    if (engine_.settings().value("require_confirmation", false)) {
        const Json* recipe = engine_.get(id.toStdString());
        const QString name = table_->item(table_->currentRow(), 0)->text();
        // A recipe that is gone or has no items is announced with 0 TAGs; the engine is still
        // asked and its answer is shown.
        const auto count = recipe && recipe->contains("items") ? (*recipe)["items"].size() : 0;
        if (!ui_prompts().question(this, QStringLiteral("Aplicar receta"),
                                   QStringLiteral("¿Aplicar la receta '%1' con %2 TAGs?").arg(name).arg(count)))
            return;
    }
    // The returned answer goes to the status line. The progress bar is moved by the engine's
    // signals alone, through on_progress() and on_finished().
    const OpResult result = engine_.apply(id.toStdString());
    show_status(qs(result.message), result.ok ? GREEN : RED);
}

void RecipeManagerDialog::restore() {
    // Tests the mode again although the button exists only in runtime mode, so a direct call
    // elsewhere has no effect.
    if (!runtime_mode_ || !check("RECIPE_EDIT")) return;
    if (!ui_prompts().question(this, QStringLiteral("Restaurar recetas"),
                               QStringLiteral("¿Descartar cambios/capturas locales de Runtime y volver a las recetas "
                                              "contenidas en el proyecto RUZI?")))
        return;
    const OpResult result = engine_.restore_project_recipes();
    show_status(qs(result.message), result.ok ? GREEN : RED);
}

void RecipeManagerDialog::import_csv() {
    if (!check("RECIPE_EDIT")) return;
    // A cancelled file prompt returns an empty path, which ends the command without a message.
    const QString path = ui_prompts().open_file(this, QStringLiteral("Importar recetas"), {}, QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) return;
    int count = 0;
    try {
        count = engine_.import_csv(path.toStdString());
    } catch (const std::exception& error) {
        // A failed import reports the exception's text and returns before changed() is emitted.
        ui_prompts().critical(this, BOX_TITLE, QString::fromUtf8(error.what()));
        return;
    }
    Q_EMIT changed();
    ui_prompts().information(this, BOX_TITLE, QStringLiteral("Se importaron/actualizaron %1 recetas.").arg(count));
}

void RecipeManagerDialog::export_csv() {
    // The quiet test comes first, so an operator with RECIPE_EDIT passes without being asked for
    // DATA_EXPORT. check() runs only when that right is missing.
    if (!allowed("RECIPE_EDIT") && !check("DATA_EXPORT")) return;
    const QString path = ui_prompts().save_file(this, QStringLiteral("Exportar recetas"),
                                                QStringLiteral("recetas_orva.csv"), QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) return;
    try {
        engine_.export_csv(path.toStdString());
    } catch (const std::exception& error) {
        ui_prompts().critical(this, BOX_TITLE, QString::fromUtf8(error.what()));
        return;
    }
    ui_prompts().information(this, BOX_TITLE, QStringLiteral("Recetas exportadas correctamente."));
}

void RecipeManagerDialog::on_progress(int index, int total, const QString& tag) {
    // Whole-number percentage: index 3 of 4 gives 75, and 1 of 3 gives 33. The max() keeps a total
    // of 0 from dividing by zero.
    progress_->setValue(index * 100 / std::max(total, 1));
    show_status(QStringLiteral("Aplicando %1/%2: %3").arg(index).arg(total).arg(tag), BLUE);
}

// Success fills the bar even if the last progress step fell short of 100; failure empties it. Only
// a failure also opens a warning, since the status line alone is easily missed.
void RecipeManagerDialog::on_finished(bool success, const QString& message) {
    progress_->setValue(success ? 100 : 0);
    show_status(message, success ? GREEN : RED);
    if (!success) ui_prompts().warning(this, QStringLiteral("Aplicación de receta"), message);
}

}  // namespace orva
