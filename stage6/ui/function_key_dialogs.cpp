/*
 * Edits the project's function keys through a table of definitions and a form for one definition.
 * The form normalises the record on the way in and again in value(). Accepted action lists go
 * straight into that record, while the other fields stay in their widgets until value() gathers
 * them. The table works on a normalised copy of the project's list, refuses to save when two rows
 * define the same key in the same place, and on saving replaces the list and announces the change.
 */
#include "stage6/ui/function_key_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <unordered_set>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "designer/dialogs/form_kit.h"
#include "stage5/model/security_model.h"
#include "stage6/model/schedule_model.h"
#include "stage6/ui/edit_action_list.h"

namespace orva {
namespace {

QString text_of(const Json& record, const char* key) { return qs(to_text(record.value(key, Json("")))); }

// Counts a missing key or a value that is not an array as 0, so an incomplete record can still be
// shown.
int count_of(const Json& record, const char* key) {
    const Json& list = record.contains(key) ? record[key] : Json::array();
    return list.is_array() ? int(list.size()) : 0;
}

}  // namespace

// Normalising first, even from an empty object for a new key, gives the form a record of known
// shape, which is why the code below indexes "enabled" and "roles" directly.
FunctionKeyItemDialog::FunctionKeyItemDialog(HmiProject& project, const Json* row, QWidget* parent)
    : QDialog(parent), project_(project), record_(normalize_function_key(row ? *row : Json::object())) {
    setWindowTitle(QStringLiteral("Tecla de función"));
    resize(620, 560);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    enabled_ = new QCheckBox(QStringLiteral("Habilitada"));
    enabled_->setChecked(truthy(record_["enabled"]));
    key_ = new KeyedCombo;
    for (const char* key : FUNCTION_KEYS) key_->add_keyed(key, key);
    key_->select_key(text_of(record_, "key"));
    context_ = new KeyedCombo;
    context_->add_keyed(QStringLiteral("Global"), QStringLiteral("GLOBAL"));
    context_->add_keyed(QStringLiteral("Pantalla"), QStringLiteral("SCREEN"));
    context_->select_key(text_of(record_, "context"));
    screen_ = new QComboBox;
    for (const auto& entry : project.screens) screen_->addItem(qs(entry.first));
    const QString stored_screen = text_of(record_, "screen");
    // A screen that is gone stays on offer under its name, so OK keeps it.
    if (!stored_screen.isEmpty() && screen_->findText(stored_screen) < 0) screen_->addItem(stored_screen);
    // With no stored screen the box stays on its first entry; that does no harm for a global key,
    // because value() writes an empty screen for it.
    if (!stored_screen.isEmpty()) screen_->setCurrentIndex(screen_->findText(stored_screen));
    description_ = new QLineEdit(text_of(record_, "description"));
    add_row(form, QStringLiteral("Estado"), enabled_);
    add_row(form, QStringLiteral("Tecla"), key_);
    add_row(form, QStringLiteral("Contexto"), context_);
    add_row(form, QStringLiteral("Pantalla"), screen_);
    add_row(form, QStringLiteral("Descripción"), description_);
    layout->addLayout(form);

    press_ = new QPushButton;
    release_ = new QPushButton;
    layout->addWidget(press_);
    layout->addWidget(release_);
    layout->addWidget(new QLabel(QStringLiteral("Roles autorizados (vacío = según permisos de las acciones):")));
    roles_ = new QListWidget;
    // Must come before the items are selected: in the default single-selection mode each
    // setSelected(true) would clear the one before it.
    roles_->setSelectionMode(QAbstractItemView::MultiSelection);
    std::unordered_set<std::string> chosen;
    for (const Json& id : record_["roles"]) chosen.insert(to_text(id));
    const Json security = normalize_security_settings(project.security_settings);
    for (const Json& role : security.value("roles", Json::array())) {
        const QString id = text_of(role, "role_id");
        QString name = text_of(role, "name");
        if (name.isEmpty()) name = QStringLiteral("Rol");
        auto* item = new QListWidgetItem(QStringLiteral("%1  [%2]").arg(name, id), roles_);
        // The id is kept apart from the visible "name  [id]" text, so value() reads it back
        // without taking the label to pieces.
        item->setData(Qt::UserRole, id);
        // Works only because the item was created with roles_ as its parent; an item outside a
        // list ignores setSelected.
        item->setSelected(chosen.count(u8(id)) > 0);
    }
    layout->addWidget(roles_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    // OK closes without checks of its own; a clash with another definition is found only when the
    // manager saves, as this form does not see the other rows.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected after the stored context has been selected and both buttons exist, so refresh()
    // cannot run on a half-built form. The call at the end sets the first state.
    connect(context_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { refresh(); });
    connect(press_, &QPushButton::clicked, this,
            [this] { guarded(this, windowTitle(), [this] { edit_press_actions(); }); });
    connect(release_, &QPushButton::clicked, this,
            [this] { guarded(this, windowTitle(), [this] { edit_release_actions(); }); });
    refresh();
}

// Brings the parts that depend on other state into line: the screen box is usable only in the
// SCREEN context, and the button captions carry the current action counts. Call it after either
// changes.
void FunctionKeyItemDialog::refresh() {
    screen_->setEnabled(context_->current_key() == QLatin1String("SCREEN"));
    press_->setText(QStringLiteral("Acciones al pulsar… (%1)").arg(count_of(record_, "press_actions")));
    release_->setText(QStringLiteral("Acciones al liberar… (%1)").arg(count_of(record_, "release_actions")));
}

// `key` is the record field to edit, "press_actions" or "release_actions". An accepted list
// replaces that field at once, and a cancelled one leaves it untouched; the record reaches the
// manager only if this form is accepted too.
void FunctionKeyItemDialog::edit_actions(const char* key) {
    if (std::optional<Json> list = edit_action_list(this, project_, record_[key], project_.macros)) {
        record_[key] = std::move(*list);
        refresh();
    }
}

void FunctionKeyItemDialog::edit_press_actions() { edit_actions("press_actions"); }
void FunctionKeyItemDialog::edit_release_actions() { edit_actions("release_actions"); }

Json FunctionKeyItemDialog::value() const {
    Json out = record_;
    out["enabled"] = enabled_->isChecked();
    out["key"] = u8(key_->current_key());
    out["context"] = u8(context_->current_key());
    // The screen is stored only for the SCREEN context. A key switched to GLOBAL drops its old
    // screen, which would otherwise make two global definitions of one key look different in the
    // duplicate check.
    out["screen"] = context_->current_key() == QLatin1String("SCREEN") ? u8(screen_->currentText()) : std::string();
    out["description"] = u8(description_->text().trimmed());
    Json roles = Json::array();
    for (int i = 0; i < roles_->count(); ++i) {
        const QListWidgetItem* item = roles_->item(i);
        const QString id = item->data(Qt::UserRole).toString();
        // An item without an id is skipped even when selected, since an empty text would name no
        // role.
        if (item->isSelected() && !id.isEmpty()) roles.push_back(u8(id));
    }
    out["roles"] = std::move(roles);
    return normalize_function_key(out);
}

// The base receives a normalised copy, so edits and deletions stay in the dialog until write_back.
FunctionKeysManagerDialog::FunctionKeysManagerDialog(HmiProject& project, QWidget* parent)
    : RecordListEditor(normalize_function_keys(project.function_keys), parent), project_(project) {
    setWindowTitle(QStringLiteral("Function Keys / Teclas de función"));
    resize(1040, 590);
    auto* intro = new QLabel(QStringLiteral(
        "F1–F12 pueden ejecutar múltiples acciones al pulsar o liberar. Una definición de pantalla tiene "
        "prioridad sobre la global."));
    intro->setWordWrap(true);
    build({{"Tecla", "Contexto", "Pantalla", "Pulsar", "Liberar", "Roles", "Descripción"}, false, true,
           "function_key_id"},
          intro);
    rebuild();
}

// Follows the column order given to build. Enabled has no column of its own and is shown as a mark
// before the key, and a context other than SCREEN is shown as Global.
QStringList FunctionKeysManagerDialog::cells(const Json& row) const {
    QStringList roles;
    for (const Json& id : row.value("roles", Json::array())) roles << qs(to_text(id));
    return {(truthy(row.value("enabled", Json(true))) ? QStringLiteral("✓ ") : QStringLiteral("✗ ")) +
                text_of(row, "key"),
            text_of(row, "context") == QLatin1String("SCREEN") ? QStringLiteral("Pantalla") : QStringLiteral("Global"),
            text_of(row, "screen"),
            QString::number(count_of(row, "press_actions")),
            QString::number(count_of(row, "release_actions")),
            roles.join(QStringLiteral(", ")),
            text_of(row, "description")};
}

// A null row opens the form for a new definition; nullopt means it was cancelled.
std::optional<Json> FunctionKeysManagerDialog::edit_row(const Json* row) {
    FunctionKeyItemDialog dialog(project_, row, this);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.value();
}

std::optional<std::pair<QString, QString>> FunctionKeysManagerDialog::save_refusal() const {
    // Compares a normalised copy, the same form that write_back stores, so differences that
    // normalising removes cannot hide a duplicate.
    const Json rows = normalize_function_keys(rows_);
    std::unordered_set<std::string> seen;
    seen.reserve(rows.size());
    for (const Json& row : rows) {
        const std::string key = to_text(row["key"]);
        // Context, screen and key together must be unique. F1 as GLOBAL and F1 on screen "Main"
        // can coexist, but two GLOBAL F1 rows clash, even if one is disabled. The separator keeps
        // neighbouring fields from running together into the same text.
        if (!seen.insert(to_text(row["context"]) + '\x1f' + to_text(row["screen"]) + '\x1f' + key).second)
            return std::make_pair(QStringLiteral("Function Keys"),
                                  QStringLiteral("Hay una definición duplicada para %1 en el mismo contexto.")
                                      .arg(qs(key)));
    }
    return std::nullopt;
}

void FunctionKeysManagerDialog::write_back() {
    project_.function_keys = normalize_function_keys(rows_);
    // Emitted after the assignment, so that a directly connected listener reads the new list.
    Q_EMIT project_.changed();
}

}  // namespace orva
