/*
 * Lets the user edit calculated tags and macros, each through a table of records and a form for a
 * single record. The table dialogs work on the rows held by their RecordListEditor base; adding or
 * editing a row runs the form modally, and the form's value() becomes the new row. The project's
 * list is replaced only in write_back. A form keeps the record it was given and lays its fields
 * over it, so keys without a field survive an edit. Expressions are parsed before a form closes
 * with OK, but evaluated only by the calculated tag's test button.
 */
#include "stage6/ui/automation_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>
#include <unordered_set>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/cell_text.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/table_kit.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/icons.h"
#include "stage6/expression.h"
#include "stage6/model/automation_model.h"
#include "stage6/ui/edit_action_list.h"

namespace orva {
namespace {

constexpr const char* RESULT_OK = "#18864b";
constexpr const char* RESULT_ERROR = "#c43d3d";

// A missing key reads as empty text, so the same call fills the fields of a new record and of an
// incomplete one.
QString text_of(const Json& record, const char* key) { return qs(to_text(record.value(key, Json("")))); }

// OK does not close the dialog by itself: on_ok must call accept() once its checks pass, and
// otherwise the dialog stays open with the input intact. Cancel rejects directly.
QDialogButtonBox* ok_cancel(QDialog* dialog, QVBoxLayout* layout, const std::function<void()>& on_ok) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog,
                     [dialog, on_ok] { guarded(dialog, dialog->windowTitle(), on_ok); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// Ticked for a new record (null row) and for a stored one without an "enabled" key, so a record
// counts as enabled unless it says otherwise.
QCheckBox* enabled_check(const char* text, const Json* row) {
    auto* box = new QCheckBox(QString::fromUtf8(text));
    box->setChecked(row ? truthy(row->value("enabled", Json(true))) : true);
    return box;
}

}  // namespace

// ---- calculated tags -------------------------------------------------------------------

CalculatedTagEditDialog::CalculatedTagEditDialog(TagStore* tags, const Json* row, QWidget* parent)
    : QDialog(parent), tags_(tags), row_(row && row->is_object() ? *row : Json::object()) {
    setWindowTitle(row ? QStringLiteral("Editar TAG calculado") : QStringLiteral("Nuevo TAG calculado"));
    setWindowIcon(icon("expression"));
    resize(650, 360);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(text_of(row_, "name"));
    expression_ = new QLineEdit(text_of(row_, "expression"));
    expression_->setPlaceholderText(QStringLiteral("Ej.: tag(\"Motor.RPM\") / 60"));
    type_ = new QComboBox;
    type_->addItems({"BOOL", "INT", "DINT", "REAL", "DOUBLE", "STRING"});
    // findText compares case-sensitively, so the stored type is upper-cased first: "real" selects
    // REAL. A type not in the list also falls back to REAL, and value() then stores that.
    const int type_index = type_->findText(qs(upper_text(row_.value("data_type", Json("REAL")))));
    type_->setCurrentIndex(type_index >= 0 ? type_index : type_->findText(QStringLiteral("REAL")));
    enabled_ = enabled_check("", row);
    description_ = new QLineEdit(text_of(row_, "description"));
    add_row(form, QStringLiteral("Nombre TAG"), name_);
    add_row(form, QStringLiteral("Expresión"), expression_);
    add_row(form, QStringLiteral("Tipo"), type_);
    add_row(form, QStringLiteral("Habilitado"), enabled_);
    add_row(form, QStringLiteral("Descripción"), description_);
    layout->addLayout(form);
    auto* test = new QPushButton(icon("test"), QStringLiteral("Probar expresión"));
    layout->addWidget(test);
    result_ = new QLabel;
    result_->setWordWrap(true);
    layout->addWidget(result_);
    layout->addStretch(1);
    ok_cancel(this, layout, [this] { validate_accept(); });
    connect(test, &QPushButton::clicked, this, [this] { guarded(this, windowTitle(), [this] { test_expression(); }); });
}

// Parses and evaluates the text as typed, without changing the record or closing the form. Without
// a tag table each referenced tag reads as 0, so the formula can still be tried.
void CalculatedTagEditDialog::test_expression() {
    const std::string text = u8(expression_->text().trimmed());
    try {
        const ParsedExpression parsed = parse_expression(text);
        const Json value = parsed.evaluate([this](const std::string& name) {
            return tags_ ? tags_->get(name, 0) : Json(0);
        });
        QStringList names;
        // The names come from the text and not from the evaluation, so the user also sees
        // references that the tag table could not resolve.
        for (const std::string& name : extract_tag_references(text)) names << qs(name);
        result_->setText(QStringLiteral("Resultado: %1 · TAGs: %2")
                             .arg(cell_text(value), names.isEmpty() ? QStringLiteral("ninguno")
                                                                    : names.join(QStringLiteral(", "))));
        // The style is set on both outcomes because the label is reused; otherwise a success after
        // a failure would keep the error colour.
        result_->setStyleSheet(QStringLiteral("color: %1;").arg(RESULT_OK));
    } catch (const std::exception& error) {
        // Catches more than ExpressionError, so an error raised while reading tags or evaluating
        // also lands in the label.
        result_->setText(QString::fromUtf8(error.what()));
        result_->setStyleSheet(QStringLiteral("color: %1;").arg(RESULT_ERROR));
    }
}

void CalculatedTagEditDialog::validate_accept() {
    if (name_->text().trimmed().isEmpty()) {
        ui_prompts().warning(this, QStringLiteral("TAG calculado"), QStringLiteral("Define un nombre."));
        return;
    }
    // Parsing alone decides here: an expression that parses but fails on the current tag values is
    // still accepted, since those values can change later.
    try {
        parse_expression(u8(expression_->text().trimmed()));
    } catch (const ExpressionError& error) {
        ui_prompts().warning(this, QStringLiteral("Expresión"), QString::fromUtf8(error.what()));
        return;
    }
    accept();
}

// Starts from the record passed in, so its "calc_id" and other keys without a field are kept; for
// a new record that base is an empty object.
Json CalculatedTagEditDialog::value() const {
    Json out = row_;
    out["name"] = u8(name_->text().trimmed());
    out["expression"] = u8(expression_->text().trimmed());
    out["data_type"] = u8(type_->currentText());
    out["enabled"] = enabled_->isChecked();
    out["description"] = u8(description_->text().trimmed());
    return out;
}

CalculatedTagsDialog::CalculatedTagsDialog(HmiProject& project, TagStore* tags, QWidget* parent)
    : RecordListEditor(project.calculated_tags, parent), project_(project), tags_(tags) {
    setWindowTitle(QStringLiteral("TAGs calculados / Expresiones"));
    setWindowIcon(icon("expression"));
    resize(1000, 650);
    // "calc_id" names the key that identifies a row. The table is built here and not in the base
    // constructor, where a virtual call would not reach this class's overrides.
    build({{"TAG", "Tipo", "Expresión", "Enabled", "Descripción"}, true, false, "calc_id"});
    rebuild();
}

// The order must match the headers given to build: name, type, expression, enabled, description.
QStringList CalculatedTagsDialog::cells(const Json& row) const {
    return {text_of(row, "name"), text_of(row, "data_type"), text_of(row, "expression"),
            yes_no(truthy(row.value("enabled", Json(true)))), text_of(row, "description")};
}

// A null row means a new record. nullopt tells the caller that the user cancelled, so there is
// nothing to store.
std::optional<Json> CalculatedTagsDialog::edit_row(const Json* row) {
    CalculatedTagEditDialog dialog(tags_, row, this);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return normalize_calculated_tag(dialog.value());
}

// Compares names trimmed and case-folded, so "Motor" and " motor " clash, as do two empty names.
// The pair returned is the title and text of the message; nullopt lets the save go on.
std::optional<std::pair<QString, QString>> CalculatedTagsDialog::save_refusal() const {
    std::unordered_set<std::string> seen;
    seen.reserve(rows_.size());
    for (const Json& row : rows_) {
        const QString name = qs(to_text(row.value("name", Json(""))));
        if (!seen.insert(u8(name.trimmed().toCaseFolded())).second)
            return std::make_pair(QStringLiteral("TAG calculado"), QStringLiteral("Hay nombres duplicados."));
    }
    return std::nullopt;
}

void CalculatedTagsDialog::write_back() { project_.calculated_tags = normalize_calculated_tags(rows_); }

// ---- macros ------------------------------------------------------------------------------

MacroEditDialog::MacroEditDialog(HmiProject& project, TagStore* tags, const Json* row, QWidget* parent)
    : QDialog(parent), project_(project), row_(row && row->is_object() ? *row : Json::object()) {
    (void)tags;  // the action editor reads the project's tag table
    // The actions are edited apart from row_ and rejoin the record in value(). Anything but an
    // array becomes an empty list, which the count label and the action editor can rely on.
    actions_ = row_.contains("actions") && row_["actions"].is_array() ? row_["actions"] : Json::array();
    setWindowTitle(row ? QStringLiteral("Editar macro") : QStringLiteral("Nueva macro"));
    setWindowIcon(icon("macro"));
    resize(800, 500);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(text_of(row_, "name"));
    condition_ = new QLineEdit(text_of(row_, "condition"));
    condition_->setPlaceholderText(QStringLiteral("Opcional: tag(\"Permiso\") == 1"));
    enabled_ = enabled_check("", row);
    description_ = new QLineEdit(text_of(row_, "description"));
    add_row(form, QStringLiteral("Nombre"), name_);
    add_row(form, QStringLiteral("Condición"), condition_);
    add_row(form, QStringLiteral("Habilitada"), enabled_);
    add_row(form, QStringLiteral("Descripción"), description_);
    layout->addLayout(form);
    count_ = new QLabel;
    layout->addWidget(count_);
    auto* edit = new QPushButton(icon("action"), QStringLiteral("Editar secuencia de acciones…"));
    layout->addWidget(edit);
    layout->addStretch(1);
    ok_cancel(this, layout, [this] { validate_accept(); });
    connect(edit, &QPushButton::clicked, this, [this] { guarded(this, windowTitle(), [this] { edit_actions(); }); });
    // Comes last because refresh() writes to count_, which must exist by then.
    refresh();
}

void MacroEditDialog::refresh() { count_->setText(QStringLiteral("Acciones configuradas: %1").arg(actions_.size())); }

// Cancelling the action editor yields nullopt and leaves actions_ as it was. The macros on offer
// are those in the project, so one added in the manager appears only after the manager has written
// its rows back.
void MacroEditDialog::edit_actions() {
    if (std::optional<Json> list = edit_action_list(this, project_, actions_, project_.macros)) {
        actions_ = std::move(*list);
        refresh();
    }
}

void MacroEditDialog::validate_accept() {
    if (name_->text().trimmed().isEmpty()) {
        ui_prompts().warning(this, QStringLiteral("Macro"), QStringLiteral("Define un nombre."));
        return;
    }
    const std::string condition = u8(condition_->text().trimmed());
    // The condition is optional: empty text skips the parser, and other text must parse before the
    // form closes.
    if (!condition.empty()) {
        try {
            parse_expression(condition);
        } catch (const ExpressionError& error) {
            ui_prompts().warning(this, QStringLiteral("Condición"), QString::fromUtf8(error.what()));
            return;
        }
    }
    accept();
}

Json MacroEditDialog::value() const {
    Json out = row_;
    out["name"] = u8(name_->text().trimmed());
    out["condition"] = u8(condition_->text().trimmed());
    out["enabled"] = enabled_->isChecked();
    out["description"] = u8(description_->text().trimmed());
    // Puts the separately edited list back; without this line the record would keep the actions it
    // was opened with.
    out["actions"] = actions_;
    return out;
}

MacroManagerDialog::MacroManagerDialog(HmiProject& project, TagStore* tags, QWidget* parent)
    : RecordListEditor(project.macros, parent), project_(project), tags_(tags) {
    setWindowTitle(QStringLiteral("Macros / Scripts seguros"));
    setWindowIcon(icon("macro"));
    resize(950, 620);
    build({{"Macro", "Condición", "Acciones", "Enabled", "Descripción"}, true, false, "macro_id"});
    rebuild();
}

QStringList MacroManagerDialog::cells(const Json& row) const {
    // The key is tested first because operator[] on a const Json must not be used with a missing
    // key. A value that is not an array is shown as 0 actions.
    const Json& actions = row.contains("actions") ? row["actions"] : Json::array();
    return {text_of(row, "name"), text_of(row, "condition"),
            QString::number(actions.is_array() ? actions.size() : 0), yes_no(truthy(row.value("enabled", Json(true)))),
            text_of(row, "description")};
}

// Returns the form's record as it stands, unlike the calculated-tag editor; after_change
// normalises the whole list instead.
std::optional<Json> MacroManagerDialog::edit_row(const Json* row) {
    MacroEditDialog dialog(project_, tags_, row, this);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.value();
}

// Replaces the working rows with their normalised form, so the table and later edits start from
// the same shape that write_back stores.
void MacroManagerDialog::after_change() { rows_ = normalize_macros(rows_); }

void MacroManagerDialog::write_back() { project_.macros = normalize_macros(rows_); }

}  // namespace orva
