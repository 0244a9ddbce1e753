/*
 * Edits operator action lists in memory and offers a small form for a new tag. The action editor
 * changes its own copy of the events in place: adding or removing an action updates the array of
 * one event, then the visible list is rebuilt from that array, so list rows and records keep the
 * same order. The chosen action type drives the rest: it enables the matching fields, fills the
 * target choice and decides which keys a new record gets. Cancelling does not roll the copy back,
 * so a caller must take the events only after the dialog was accepted.
 */
#include "designer/dialogs/action_editor_dialog.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <string>

#include "core/action_specs.h"
#include "core/base/coerce.h"
#include "designer/dialogs/cell_text.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/ui_prompts.h"

namespace orva {
namespace {

// Types whose record carries a "tag". VALUE_TYPES must stay a subset of this set, because
// add_action looks at it only inside the tag branch.
const std::set<std::string> TAG_TYPES{"SET_BIT", "RESET_BIT", "TOGGLE_BIT", "MOMENTARY_BIT", "WRITE_VALUE",
                                      "INCREMENT", "DECREMENT", "ACK_ALARM"};
const std::set<std::string> VALUE_TYPES{"WRITE_VALUE", "INCREMENT", "DECREMENT"};
const std::set<std::string> SCREEN_TYPES{"CHANGE_SCREEN", "OPEN_POPUP"};
// Used by the row text alone: these rows end after the arrow, where an unlisted type would have
// its "tag" appended.
const std::set<std::string> NO_DETAIL_TYPES{"LOGIN", "LOGOUT", "CHANGE_PASSWORD", "OPEN_USER_MANAGER",
                                            "OPEN_RECIPE_MANAGER", "CLOSE_POPUP"};

// Ties an action type to the record it points at. The same id_key names the id in the source
// record and in the stored action, so a RUN_MACRO action keeps its macro's "macro_id" under that
// very key.
struct TargetKind {
    const char* type;
    const char* id_key;
    const char* fallback;  // entry label when the record has neither name nor id
};
constexpr std::array<TargetKind, 5> TARGETS{{
    {"EXPORT_PROFILE", "profile_id", "Perfil"},
    {"PUSH_CONNECTOR", "connector_id", "Conector"},
    {"APPLY_RECIPE", "recipe_id", "Receta"},
    {"CAPTURE_RECIPE", "recipe_id", "Receta"},
    {"RUN_MACRO", "macro_id", "Macro"},
}};

// Null means that the type points at no record; callers use that as the test for hiding or
// skipping the target. The pointer refers to the constant table and stays valid.
const TargetKind* target_of(const std::string& type) {
    for (const auto& kind : TARGETS)
        if (type == kind.type) return &kind;
    return nullptr;
}

// Reads a field without failing on odd data: a record that is no object, a missing key and a null
// all give an empty string.
std::string text_of(const Json& record, const char* key) {
    if (!record.is_object() || !record.contains(key) || record[key].is_null()) return {};
    return to_text(record[key]);
}

Json as_list(const Json& value) { return value.is_array() ? value : Json::array(); }

}  // namespace

// Picks the detail by type, the first matching group winning. A type without a spec is shown under
// its raw name and treated as a tag action, so records from elsewhere still get a readable row.
QString action_row_text(const Json& action) {
    const std::string type = text_of(action, "type");
    const ActionSpec* spec = find_action_spec(type);
    QString row = QString::fromUtf8(spec ? spec->label : type.c_str()) + QStringLiteral("  →  ");
    if (SCREEN_TYPES.count(type)) return row + QString::fromStdString(text_of(action, "screen"));
    if (const TargetKind* target = target_of(type))
        return row + QString::fromStdString(text_of(action, target->id_key));
    if (NO_DETAIL_TYPES.count(type)) return row;
    row += QString::fromStdString(text_of(action, "tag"));
    if (VALUE_TYPES.count(type)) {
        // A record without "value" is shown as "(1)"; the record itself is left as it is.
        const bool has = action.is_object() && action.contains("value");
        row += QStringLiteral("  (") + (has ? cell_text(action["value"]) : QStringLiteral("1")) + ")";
    } else if (type == "MOMENTARY_BIT") {
        const Json delay = action.is_object() && action.contains("release_delay_ms") ? action["release_delay_ms"] : Json(0);
        // Clamped for display only: a stored -50 reads "retardo 0 ms", while 250 reads "retardo
        // 250 ms".
        const std::int64_t ms = std::max<std::int64_t>(0, safe_int(delay, 0));
        row += QStringLiteral("  (Pulsar=1 · Soltar=0 · retardo %1 ms)").arg(ms);
    }
    return row;
}

ActionEditorDialog::ActionEditorDialog(const Json& events, const QStringList& tag_names,
                                       const QStringList& screen_names, const Json& export_profiles,
                                       const Json& connectors, const Json& recipes, const Json& macros,
                                       QWidget* parent, bool allow_momentary, bool single_list)
    : QDialog(parent), events_(events.is_object() ? events : Json::object()),
      profiles_(as_list(export_profiles)), connectors_(as_list(connectors)), recipes_(as_list(recipes)),
      macros_(as_list(macros)) {
    // Gives each listed event an array, replacing a value of another kind, so that appending and
    // iterating later need no type checks. Keys outside EVENT_LABELS are not touched.
    for (const auto& event : EVENT_LABELS)
        if (!events_.contains(event.key) || !events_[event.key].is_array()) events_[event.key] = Json::array();
    setWindowTitle(QStringLiteral("Eventos y acciones"));
    resize(680, 460);

    auto* layout = new QVBoxLayout(this);
    auto* event_row = new QHBoxLayout;
    auto* event_label = new QLabel(QStringLiteral("Evento"));
    event_combo_ = new KeyedCombo;
    event_label->setBuddy(event_combo_);
    for (const auto& event : EVENT_LABELS) event_combo_->add_keyed(event.label, event.key);
    event_row->addWidget(event_label);
    event_row->addWidget(event_combo_, 1);
    layout->addLayout(event_row);
    // The hidden combo still supplies the event key for listing, adding and removing, so it has to
    // be filled in this mode too.
    if (single_list) {
        event_label->hide();
        event_combo_->hide();
    }

    list_ = new QListWidget;
    layout->addWidget(list_, 1);

    auto* form = new QFormLayout;
    type_combo_ = new KeyedCombo;
    for (const auto& spec : ACTION_SPECS) {
        // Leaves the type out of the choice only; momentary records already in the events are
        // still listed and can be removed.
        if (!allow_momentary && std::string(spec.type) == "MOMENTARY_BIT") continue;
        type_combo_->add_keyed(QString::fromUtf8(spec.label), spec.type);
    }
    tag_combo_ = new QComboBox;
    // Editable, so a tag name that is not in tag_names can be typed.
    tag_combo_->setEditable(true);
    tag_combo_->addItems(tag_names);
    value_spin_ = real_spin(-999999999, 999999999, 4, 1);
    delay_spin_ = int_spin(0, 60000, 0, QStringLiteral(" ms"));
    delay_spin_->setToolTip(QStringLiteral(
        "Retardo después de soltar antes de volver el bit a 0. 0 ms = retorno inmediato."));
    screen_combo_ = new QComboBox;
    screen_combo_->addItems(screen_names);
    target_combo_ = new KeyedCombo;
    add_row(form, QStringLiteral("Acción"), type_combo_);
    add_row(form, QStringLiteral("TAG / ID"), tag_combo_);
    add_row(form, QStringLiteral("Valor / paso"), value_spin_);
    add_row(form, QStringLiteral("Retardo al soltar"), delay_spin_);
    add_row(form, QStringLiteral("Pantalla"), screen_combo_);
    add_row(form, QStringLiteral("Perfil / Conector / Receta / Macro"), target_combo_);
    layout->addLayout(form);

    auto* edit_row = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("＋ Agregar acción"));
    auto* remove = new QPushButton(QStringLiteral("Eliminar acción"));
    edit_row->addWidget(add);
    edit_row->addWidget(remove);
    if (allow_momentary) {
        auto* quick = new QPushButton(QStringLiteral("⚡ Momentáneo rápido"));
        edit_row->addWidget(quick);
        connect(quick, &QPushButton::clicked, this,
                [this] { guarded(this, QStringLiteral("Eventos y acciones"), [this] { quick_momentary(); }); });
    }
    edit_row->addStretch(1);
    layout->addLayout(edit_row);

    auto* close_row = new QHBoxLayout;
    close_row->addStretch(1);
    auto* apply = new QPushButton(QStringLiteral("Aplicar"));
    apply->setObjectName(QStringLiteral("primaryButton"));
    auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
    close_row->addWidget(apply);
    close_row->addWidget(cancel);
    layout->addLayout(close_row);

    connect(add, &QPushButton::clicked, this,
            [this] { guarded(this, QStringLiteral("Eventos y acciones"), [this] { add_action(); }); });
    connect(remove, &QPushButton::clicked, this,
            [this] { guarded(this, QStringLiteral("Eventos y acciones"), [this] { remove_action(); }); });
    connect(apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Connected only after the combos are filled and all fields exist, since adding the first
    // entry already changes the current index. The two direct calls below then set up the initial
    // state.
    connect(event_combo_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { refresh_list(); });
    connect(type_combo_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { on_type_changed(); });

    on_type_changed();
    refresh_list();
}

// Returns a reference into events_, so changes made through it are the edit itself; there is no
// separate write-back.
Json& ActionEditorDialog::list_of(const QString& event) { return events_[event.toStdString()]; }

void ActionEditorDialog::on_type_changed() {
    const std::string type = type_combo_->current_key().toStdString();
    tag_combo_->setEnabled(TAG_TYPES.count(type) > 0);
    value_spin_->setEnabled(VALUE_TYPES.count(type) > 0);
    delay_spin_->setEnabled(type == "MOMENTARY_BIT");
    screen_combo_->setEnabled(SCREEN_TYPES.count(type) > 0);
    // Cleared before the early return, so a type without a target does not keep the entries of the
    // previous one.
    target_combo_->clear();
    const TargetKind* target = target_of(type);
    target_combo_->setEnabled(target != nullptr);
    if (!target) return;
    // Recipes are the fallback and serve both APPLY_RECIPE and CAPTURE_RECIPE. A new row in
    // TARGETS needs its own branch here, or it would offer recipes.
    const Json& records = type == "EXPORT_PROFILE"    ? profiles_
                          : type == "PUSH_CONNECTOR" ? connectors_
                          : type == "RUN_MACRO"      ? macros_
                                                     : recipes_;
    for (const Json& record : records) {
        const std::string id = text_of(record, target->id_key);
        std::string label;
        // A present "name" wins even when empty. Without one, a recipe with id "r1" is labelled
        // "r1" and a recipe without an id "Receta"; the id is the entry's key either way.
        if (record.is_object() && record.contains("name"))
            label = text_of(record, "name");
        else
            label = id.empty() ? target->fallback : id;
        target_combo_->add_keyed(QString::fromStdString(label), QString::fromStdString(id));
    }
}

// Builds a record holding just the keys its type uses; a type such as LOGIN matches no branch and
// stores "type" alone.
void ActionEditorDialog::add_action() {
    const std::string type = type_combo_->current_key().toStdString();
    if (type.empty()) return;
    Json record = Json::object();
    record["type"] = type;
    QString event = event_combo_->current_key();
    if (SCREEN_TYPES.count(type)) {
        record["screen"] = screen_combo_->currentText().toStdString();
    } else if (const TargetKind* target = target_of(type)) {
        // Stores the id held as the entry's key, not the label the user sees.
        record[target->id_key] = target_combo_->current_key().toStdString();
    } else if (type == "MOMENTARY_BIT") {
        const QString tag = tag_combo_->currentText().trimmed();
        if (tag.isEmpty()) {
            ui_prompts().information(this, QStringLiteral("TAG"),
                                     QStringLiteral("Selecciona el TAG BOOL del pulsador momentáneo."));
            return;
        }
        record["tag"] = tag.toStdString();
        record["release_delay_ms"] = delay_spin_->value();
        // A momentary action goes to "on_click" whatever event is selected. With "on_press"
        // showing, the record lands in "on_click" and the combo moves there so the user sees it.
        event = QStringLiteral("on_click");
    } else if (TAG_TYPES.count(type)) {
        record["tag"] = tag_combo_->currentText().trimmed().toStdString();
        if (VALUE_TYPES.count(type)) record["value"] = value_spin_->value();
    }
    list_of(event).push_back(record);
    if (event != event_combo_->current_key()) event_combo_->select_key(event);
    refresh_list();
}

// Adds a momentary action from the tag and delay fields whatever type is selected; the delay
// counts even while its field is disabled.
void ActionEditorDialog::quick_momentary() {
    const QString tag = tag_combo_->currentText().trimmed();
    if (tag.isEmpty()) {
        ui_prompts().information(this, QStringLiteral("TAG"), QStringLiteral("Selecciona primero el TAG del pulsador."));
        return;
    }
    Json record = Json::object();
    record["type"] = "MOMENTARY_BIT";
    record["tag"] = tag.toStdString();
    record["release_delay_ms"] = delay_spin_->value();
    list_of(QStringLiteral("on_click")).push_back(record);
    event_combo_->select_key(QStringLiteral("on_click"));
    // Needed although selecting a key can refresh too: when "on_click" was already current, the
    // index does not change and no signal arrives.
    refresh_list();
}

void ActionEditorDialog::remove_action() {
    const int row = list_->currentRow();
    Json& actions = list_of(event_combo_->current_key());
    // The current row is -1 when nothing is selected. Otherwise it is also the index into the
    // array, because refresh_list adds one item per record in order.
    if (row < 0 || row >= static_cast<int>(actions.size())) return;
    actions.erase(actions.begin() + row);
    refresh_list();
}

void ActionEditorDialog::refresh_list() {
    list_->clear();
    for (const Json& action : list_of(event_combo_->current_key())) list_->addItem(action_row_text(action));
}

// ---- new tag --------------------------------------------------------------------------------

AddTagDialog::AddTagDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Nuevo TAG"));
    resize(420, 250);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit;
    address_ = new QLineEdit;
    type_ = new QComboBox;
    type_->addItems({"BOOL", "INT", "DINT", "REAL", "STRING"});
    driver_ = new KeyedCombo;
    // The first argument is the label shown, the second the key that values() returns.
    driver_->add_keyed(QStringLiteral("SIM"), QStringLiteral("SIM"));
    driver_->add_keyed(QStringLiteral("OPC UA (futuro Kepware)"), QStringLiteral("OPC_UA"));
    initial_ = new QLineEdit(QStringLiteral("0"));
    description_ = new QLineEdit;
    add_row(form, QStringLiteral("Nombre"), name_);
    add_row(form, QStringLiteral("Dirección"), address_);
    add_row(form, QStringLiteral("Tipo"), type_);
    add_row(form, QStringLiteral("Driver"), driver_);
    add_row(form, QStringLiteral("Valor inicial"), initial_);
    add_row(form, QStringLiteral("Descripción"), description_);
    layout->addLayout(form);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* create = new QPushButton(QStringLiteral("Crear"));
    create->setObjectName(QStringLiteral("primaryButton"));
    auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
    row->addWidget(create);
    row->addWidget(cancel);
    layout->addLayout(row);
    // Accepts without checking the fields, so an empty name reaches the caller.
    connect(create, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The order must follow the fields of NewTagValues: all six are QString, so a swapped pair would
// still compile.
NewTagValues AddTagDialog::values() const {
    return {name_->text().trimmed(),    address_->text().trimmed(), type_->currentText(),
            driver_->current_key(),     initial_->text().trimmed(), description_->text().trimmed()};
}

}  // namespace orva
