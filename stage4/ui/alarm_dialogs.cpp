/*
 * Builds the editor of one alarm definition, the manager of the project's alarm list and the
 * configuration dialog of the alarm viewer. The editor and the viewer configuration fill their
 * widgets from a normalized JSON copy, and value() lays the widget contents over that copy and
 * normalizes the result. The manager opens the editor for one alarm at a time and keeps the
 * results in its own list. The project changes only in the manager's save(), so cancelling drops
 * every edit.
 */
#include "stage4/ui/alarm_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <string>

#include "core/base/coerce.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/action_editor_dialog.h"
#include "designer/dialogs/cell_text.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/table_kit.h"
#include "designer/dialogs/ui_prompts.h"
#include "stage4/model/alarm_model.h"

namespace orva {
namespace {

// Conditions that use the setpoint and deadband fields; for any other key on_condition_changed()
// disables both. The spelling must match the keys in CONDITIONS, or the fields stay disabled for
// that condition.
const std::set<std::string> SETPOINT_CONDITIONS{"HIGH", "HIGH_HIGH", "LOW", "LOW_LOW", "EQUAL", "NOT_EQUAL"};

// Ties a field of the alarm record to the Spanish or English text shown for it. The key is used
// directly to index the JSON, so it must equal the field name of the record.
struct ColorSlot {
    const char* key;
    const char* label;
};
// The position here is also the grid column and the index into color_buttons_, so the button array
// must have room for each slot.
constexpr std::array<ColorSlot, 4> COLOR_SLOTS{{
    {"color_active", "Activa"},
    {"color_returned", "Retornada"},
    {"color_acked", "Reconocida"},
    {"color_normal", "Normal"},
}};
// These keys serve both the alarm record and actions_, and the position is the index into
// action_buttons_. A slot added here is copied, edited and written back by the loops below without
// further code.
constexpr std::array<ColorSlot, 4> ACTION_SLOTS{{
    {"actions_active", "Active"},
    {"actions_inactive", "Inactive / Return"},
    {"actions_ack", "ACK"},
    {"actions_normal", "Normal"},
}};

QString qtext(const Json& record, const char* key) { return field_cell_text(record, key); }

// A null store gives an empty list. The tag can still be typed then, because the editor's tag box
// is editable.
QStringList tag_names_of(TagStore* tags) {
    QStringList names;
    if (tags)
        for (const std::string& name : tags->names()) names.append(QString::fromStdString(name));
    return names;
}

// A key that is not in CONDITIONS is returned as it stands, so the manager's table shows the raw
// key and not a blank cell.
QString condition_label(const std::string& key) {
    for (const auto& condition : CONDITIONS)
        if (key == condition.key) return QString::fromUtf8(condition.label);
    return QString::fromStdString(key);
}

}  // namespace

// The match is exact, including case. A priority without an entry, or an empty one, gets the
// fallback colour, so callers always have a colour to pass on.
QString priority_color(const QString& priority) {
    for (const auto& [key, color] : PRIORITY_COLORS)
        if (priority == QLatin1String(key)) return QString::fromLatin1(color);
    return QString::fromLatin1(OTHER_PRIORITY_COLOR);
}

// Collects copies, not references, so the result stays as it was if the project changes later. The
// manager calls this for each editor it opens, which gives every editor the targets of that
// moment.
ActionTargets ActionTargets::of(const HmiProject& project) {
    ActionTargets targets;
    for (const auto& entry : project.screens) targets.screens.append(QString::fromStdString(entry.first));
    // Anything that is not an array becomes an empty one, so the action editor receives lists
    // whatever the project holds.
    auto list = [](const Json& value) { return value.is_array() ? value : Json::array(); };
    targets.export_profiles = list(project.export_profiles);
    targets.connectors = list(project.data_connectors);
    targets.recipes = list(project.recipes);
    targets.macros = list(project.macros);
    return targets;
}

// ---- alarm editor ---------------------------------------------------------------------------

AlarmEditDialog::AlarmEditDialog(const QStringList& tag_names, const std::optional<Json>& alarm, QWidget* parent,
                                 ActionTargets targets)
    : QDialog(parent), tag_names_(tag_names), targets_(std::move(targets)) {
    // A new alarm starts with nothing but a fresh id; normalize_alarm() is relied on for the other
    // fields read below. An existing alarm keeps the id it came with.
    Json given = alarm ? *alarm : Json{{"alarm_id", new_alarm_id()}};
    setWindowTitle(alarm ? QStringLiteral("Editar alarma") : QStringLiteral("Nueva alarma"));
    resize(700, 760);
    working_ = normalize_alarm(given);
    actions_ = Json::object();
    // The action lists are edited apart from working_; value() puts them back into the record.
    // Reading them from working_ after an edit would give the old lists.
    for (const auto& slot : ACTION_SLOTS) actions_[slot.key] = working_[slot.key];

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(qtext(working_, "name"));
    group_ = new QLineEdit(qtext(working_, "group"));
    group_->setPlaceholderText(QStringLiteral("General / Proceso / Seguridad..."));
    area_ = new QLineEdit(qtext(working_, "area"));
    area_->setPlaceholderText(QStringLiteral("Área / Unidad / Línea"));
    tag_ = new QComboBox;
    // Editable, so an alarm whose tag is not in the list still shows it, and value() returns it
    // unchanged apart from trimming.
    tag_->setEditable(true);
    tag_->addItems(tag_names_);
    tag_->setCurrentText(qtext(working_, "tag"));
    condition_ = new KeyedCombo;
    for (const auto& condition : CONDITIONS) condition_->add_keyed(QString::fromUtf8(condition.label), condition.key);
    condition_->select_key(qtext(working_, "condition"));
    threshold_ = real_spin(-1e12, 1e12, 6, safe_float(working_["threshold"], 0.0));
    deadband_ = real_spin(0, 1e12, 6, safe_float(working_["deadband"], 0.0));
    priority_ = new QComboBox;
    for (const char* priority : PRIORITIES) priority_->addItem(priority);
    // The box is not editable, so only a listed priority can be selected; a text outside
    // PRIORITIES would leave the first entry current.
    priority_->setCurrentText(qtext(working_, "priority"));
    message_ = new QLineEdit(qtext(working_, "message"));
    info_ = new QLineEdit(qtext(working_, "info"));
    info_->setPlaceholderText(QStringLiteral("Información adicional / causa / recomendación"));
    // Clamping comes before the cast so that a large number cannot overflow int. The limit is one
    // hour: a stored 5000000 opens as 3600000, and value() then returns 3600000.
    delay_ = int_spin(0, 3600000, static_cast<int>(clamp_int(safe_int(working_["delay_ms"], 0), 0, 3600000)),
                      QStringLiteral(" ms"));
    auto check = [](bool on) {
        auto* box = new QCheckBox;
        box->setChecked(on);
        return box;
    };
    ack_required_ = check(truthy(working_["ack_required"]));
    latching_ = check(truthy(working_["latching"]));
    store_local_ = check(truthy(working_["store_local_history"]));
    enabled_ = check(truthy(working_["enabled"]));
    add_row(form, QStringLiteral("Nombre"), name_);
    add_row(form, QStringLiteral("Grupo"), group_);
    add_row(form, QStringLiteral("Área"), area_);
    add_row(form, QStringLiteral("TAG"), tag_);
    add_row(form, QStringLiteral("Condición"), condition_);
    add_row(form, QStringLiteral("Setpoint"), threshold_);
    add_row(form, QStringLiteral("Deadband / histéresis"), deadband_);
    add_row(form, QStringLiteral("Prioridad"), priority_);
    add_row(form, QStringLiteral("Mensaje"), message_);
    add_row(form, QStringLiteral("Información adicional"), info_);
    add_row(form, QStringLiteral("Retardo"), delay_);
    add_row(form, QStringLiteral("Requiere ACK"), ack_required_);
    add_row(form, QStringLiteral("Enclavada"), latching_);
    add_row(form, QStringLiteral("Guardar histórico local"), store_local_);
    add_row(form, QStringLiteral("Habilitada"), enabled_);
    layout->addLayout(form);

    auto* colors = new QGroupBox(QStringLiteral("Colores por estado"));
    auto* color_grid = new QGridLayout(colors);
    for (std::size_t i = 0; i < COLOR_SLOTS.size(); ++i) {
        color_grid->addWidget(new QLabel(QString::fromUtf8(COLOR_SLOTS[i].label)), 0, static_cast<int>(i));
        color_buttons_[i] = new QPushButton;
        color_grid->addWidget(color_buttons_[i], 1, static_cast<int>(i));
        // The lambda keeps this pointer after the loop has ended. That works because it points to
        // a string literal in the slot table, not to anything local.
        const char* key = COLOR_SLOTS[i].key;
        connect(color_buttons_[i], &QPushButton::clicked, this,
                [this, key] { guarded(this, QStringLiteral("Color de estado de alarma"), [&] { pick_color(key); }); });
    }
    layout->addWidget(colors);

    auto* actions = new QGroupBox(QStringLiteral("Acciones de alarma"));
    auto* action_row = new QHBoxLayout(actions);
    for (std::size_t i = 0; i < ACTION_SLOTS.size(); ++i) {
        action_buttons_[i] = new QPushButton;
        action_row->addWidget(action_buttons_[i]);
        const char* key = ACTION_SLOTS[i].key;
        connect(action_buttons_[i], &QPushButton::clicked, this,
                [this, key] { guarded(this, QStringLiteral("Acciones de alarma"), [&] { edit_actions(key); }); });
    }
    layout->addWidget(actions);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);

    // Connected after the stored condition was selected, so that selection did not reach the
    // handler. The direct call that follows sets the first enabled state of the setpoint fields.
    connect(condition_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { on_condition_changed(); });
    on_condition_changed();
    refresh_buttons();
}

// Disabling leaves the numbers in place, and value() still stores them. Switching from HIGH to a
// condition without setpoint and back therefore brings the same threshold back.
void AlarmEditDialog::on_condition_changed() {
    const bool setpoint = SETPOINT_CONDITIONS.count(condition_->current_key().toStdString()) > 0;
    threshold_->setEnabled(setpoint);
    deadband_->setEnabled(setpoint);
}

// Redraws both button rows from working_ and actions_, so it has to run after each change to
// either. The buttons are created without text and get their first caption here as well.
void AlarmEditDialog::refresh_buttons() {
    for (std::size_t i = 0; i < COLOR_SLOTS.size(); ++i) {
        const QString color = qtext(working_, COLOR_SLOTS[i].key);
        color_buttons_[i]->setText(color);
        color_buttons_[i]->setStyleSheet(
            QStringLiteral("background: %1; color: white; font-weight: 700;").arg(color));
    }
    for (std::size_t i = 0; i < ACTION_SLOTS.size(); ++i) {
        // The number of entries in the slot's list becomes part of the caption: three actions
        // under "actions_ack" give "ACK… (3)".
        const auto count = actions_[ACTION_SLOTS[i].key].size();
        action_buttons_[i]->setText(QString::fromUtf8(ACTION_SLOTS[i].label) + QStringLiteral("… (%1)").arg(count));
    }
}

// The choice goes straight into working_, since no widget holds it as a value. value() picks it up
// from there because its record starts as a copy of working_.
void AlarmEditDialog::pick_color(const char* key) {
    const QColor chosen = ui_prompts().color(this, QColor(qtext(working_, key)),
                                             QStringLiteral("Color de estado de alarma"));
    // An invalid colour means none was chosen; the stored one stays.
    if (!chosen.isValid()) return;
    // HexRgb drops any transparency and writes "#rrggbb", so pure red is stored as "#ff0000". The
    // same text is later the button's caption and its style sheet background.
    working_[key] = chosen.name(QColor::HexRgb).toLower().toStdString();
    refresh_buttons();
}

// The action editor works on the three events of a control, while an alarm slot has a single list.
// The list is passed in as "on_click" and read back from there; the other two events go in empty
// and their results are not read. A cancelled editor leaves actions_ untouched.
void AlarmEditDialog::edit_actions(const char* key) {
    Json events = {{"on_click", actions_[key]}, {"on_press", Json::array()}, {"on_release", Json::array()}};
    ActionEditorDialog editor(events, tag_names_, targets_.screens, targets_.export_profiles, targets_.connectors,
                              targets_.recipes, targets_.macros, this, false, true);
    if (editor.exec() != QDialog::Accepted) return;
    actions_[key] = editor.events()["on_click"];
    refresh_buttons();
}

// Builds a new record on each call and leaves the dialog's state alone. Starting from working_
// carries over what has no input field here, such as the alarm id and the state colours.
Json AlarmEditDialog::value() const {
    Json record = working_;
    const QString name = name_->text().trimmed();
    const QString group = group_->text().trimmed();
    // Checked after trimming, so a name of blanks alone also becomes "Alarma"; the group falls
    // back to "General" in the same way.
    record["name"] = name.isEmpty() ? std::string("Alarma") : name.toStdString();
    record["group"] = group.isEmpty() ? std::string("General") : group.toStdString();
    record["area"] = area_->text().trimmed().toStdString();
    record["tag"] = tag_->currentText().trimmed().toStdString();
    record["message"] = message_->text().trimmed().toStdString();
    record["info"] = info_->text().trimmed().toStdString();
    record["condition"] = condition_->current_key().toStdString();
    record["threshold"] = threshold_->value();
    record["deadband"] = deadband_->value();
    record["priority"] = priority_->currentText().toStdString();
    record["delay_ms"] = delay_->value();
    record["ack_required"] = ack_required_->isChecked();
    record["latching"] = latching_->isChecked();
    record["store_local_history"] = store_local_->isChecked();
    record["enabled"] = enabled_->isChecked();
    // Overwrites the lists copied from working_, which date from the opening of the dialog.
    for (const auto& slot : ACTION_SLOTS) record[slot.key] = actions_[slot.key];
    return normalize_alarm(record);
}

// ---- alarm manager --------------------------------------------------------------------------

AlarmManagerDialog::AlarmManagerDialog(HmiProject& project, TagStore* tags, QWidget* parent)
    : QDialog(parent), project_(project), tag_names_(tag_names_of(tags)),
      working_(project.alarms.is_array() ? project.alarms : Json::array()) {
    // The tag names and the alarm list were copied when the dialog was built, and a project value
    // that is not an array starts as an empty list. The project itself must outlive the dialog,
    // because save() writes to it.
    setWindowTitle(QStringLiteral("Alarm Manager"));
    resize(1150, 650);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* heading = new QLabel(QStringLiteral("DEFINICIONES DE ALARMAS"));
    heading->setStyleSheet(QStringLiteral("font-weight: 700;"));
    top->addWidget(heading);
    top->addStretch(1);
    auto* add = new QPushButton(QStringLiteral("＋ Alarma"));
    auto* edit = new QPushButton(QStringLiteral("Editar"));
    auto* remove = new QPushButton(QStringLiteral("Eliminar"));
    top->addWidget(add);
    top->addWidget(edit);
    top->addWidget(remove);
    layout->addLayout(top);
    table_ = new QTableWidget;
    setup_read_only_table(table_, {"Nombre", "Grupo", "TAG", "Condición", "Setpoint", "Prioridad", "Retardo", "ACK",
                                   "Latch", "Hist. local", "Enabled", "Mensaje"});
    layout->addWidget(table_, 1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    layout->addWidget(box);

    const QString title = QStringLiteral("Alarm Manager");
    connect(add, &QPushButton::clicked, this, [this, title] { guarded(this, title, [this] { add_alarm(); }); });
    connect(edit, &QPushButton::clicked, this, [this, title] { guarded(this, title, [this] { edit_alarm(); }); });
    // edit_alarm() takes the table's current row, not the signal's arguments, so a double click
    // and the button share one path.
    connect(table_, &QTableWidget::cellDoubleClicked, this,
            [this, title] { guarded(this, title, [this] { edit_alarm(); }); });
    connect(remove, &QPushButton::clicked, this, [this, title] { guarded(this, title, [this] { remove_alarm(); }); });
    connect(box, &QDialogButtonBox::accepted, this, [this, title] { guarded(this, title, [this] { save(); }); });
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    rebuild();
}

// Table row n shows working_[n]. Editing and removing use the row number as the list index, so
// sorting or filtering the table here would make them hit the wrong alarm.
void AlarmManagerDialog::rebuild() {
    table_->setRowCount(0);
    table_->setRowCount(static_cast<int>(working_.size()));
    int row = 0;
    for (const Json& raw : working_) {
        // Normalized only for display, so that incomplete records can be shown; working_ keeps the
        // record as it was until it is edited or saved.
        const Json alarm = normalize_alarm(raw);
        const QString priority = qtext(alarm, "priority");
        // The five empty colours stand for the columns before "Prioridad", which is the sixth;
        // moving that column means moving its colour too.
        set_row(table_, row++,
                {qtext(alarm, "name"), qtext(alarm, "group"), qtext(alarm, "tag"),
                 condition_label(to_text(alarm["condition"])), cell_text(Json(safe_float(alarm["threshold"], 0.0))),
                 priority, qtext(alarm, "delay_ms") + QStringLiteral(" ms"), yes_no(truthy(alarm["ack_required"])),
                 yes_no(truthy(alarm["latching"])), yes_no(truthy(alarm["store_local_history"])),
                 yes_no(truthy(alarm["enabled"])), qtext(alarm, "message")},
                {{}, {}, {}, {}, {}, priority_color(priority)});
    }
}

// Passing no alarm makes the editor create a new id. The result goes to the end of the list, so
// the indices of the existing alarms do not shift.
void AlarmManagerDialog::add_alarm() {
    AlarmEditDialog editor(tag_names_, std::nullopt, this, ActionTargets::of(project_));
    if (editor.exec() != QDialog::Accepted) return;
    working_.push_back(editor.value());
    rebuild();
}

void AlarmManagerDialog::edit_alarm() {
    const int row = table_->currentRow();
    // currentRow() is -1 when no row is current, for example in an empty table. Both bounds are
    // checked before the number is used as an index.
    if (row < 0 || row >= static_cast<int>(working_.size())) return;
    AlarmEditDialog editor(tag_names_, working_[row], this, ActionTargets::of(project_));
    if (editor.exec() != QDialog::Accepted) return;
    // Replaces the whole record at the same index, so the alarm keeps its place in the list.
    working_[row] = editor.value();
    rebuild();
    // rebuild() empties the table and loses the selection. The row number is still valid, because
    // an edit does not change the number of alarms.
    table_->selectRow(row);
}

// Removes the alarm from the working list without asking; until save() runs, cancelling the
// manager brings it back. Later alarms move up by one, and rebuild() makes the table follow.
void AlarmManagerDialog::remove_alarm() {
    const int row = table_->currentRow();
    if (row < 0 || row >= static_cast<int>(working_.size())) return;
    working_.erase(working_.begin() + row);
    rebuild();
}

// Normalizes every alarm, so records nobody edited are also written in normalized form. The
// project is updated before changed() is emitted, so that directly connected listeners already
// read the new list, and the dialog closes last.
void AlarmManagerDialog::save() {
    Json alarms = Json::array();
    for (const Json& alarm : working_) alarms.push_back(normalize_alarm(alarm));
    project_.alarms = alarms;
    Q_EMIT changed();
    accept();
}

// ---- alarm viewer configuration -------------------------------------------------------------

AlarmViewerConfigDialog::AlarmViewerConfigDialog(const Json& config, const QStringList& groups, QWidget* parent)
    : QDialog(parent), base_(normalize_alarm_viewer_config(config)) {
    setWindowTitle(QStringLiteral("Configurar Alarm Viewer / Log de Alarmas"));
    resize(720, 690);
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget;
    layout->addWidget(tabs, 1);
    auto check = [](const QString& label, bool on) {
        auto* box = new QCheckBox(label);
        box->setChecked(on);
        return box;
    };

    // Básico
    auto* basic = new QWidget;
    auto* basic_form = new QFormLayout(basic);
    mode_ = new KeyedCombo;
    for (const auto& mode : ALARM_VIEWER_MODES) mode_->add_keyed(QString::fromUtf8(mode.label), mode.key);
    mode_->select_key(qtext(base_, "mode"));
    group_ = new QComboBox;
    group_->setEditable(true);
    set_test_id(group_, QStringLiteral("group"));
    // The set sorts the names and merges repeats after trimming: " Proceso" and "Proceso" give one
    // entry. Blank names are left out.
    std::set<QString> names;
    for (const QString& group : groups)
        if (!group.trimmed().isEmpty()) names.insert(group.trimmed());
    // This text stands for "no group filter". value() compares against the same words, so both
    // places must change together.
    group_->addItem(QStringLiteral("Todos los grupos"));
    for (const QString& name : names) group_->addItem(name);
    group_->setCurrentText(qtext(base_, "group").trimmed());
    history_hours_ = real_spin(0.1, 87600, 1, safe_float(base_["history_hours"], 24.0), QStringLiteral(" h"));
    // The stored number is brought into range before the cast: 9000 opens as 5000 and 0 as 1.
    max_rows_ = int_spin(1, 5000, static_cast<int>(clamp_int(safe_int(base_["max_rows"], 200), 1, 5000)));
    sort_desc_ = check(QStringLiteral("Más recientes primero"), truthy(base_["sort_desc"]));
    add_row(basic_form, QStringLiteral("Tipo de vista"), mode_);
    add_row(basic_form, QStringLiteral("Grupo"), group_);
    add_row(basic_form, QStringLiteral("Ventana histórica"), history_hours_);
    add_row(basic_form, QStringLiteral("Máximo de filas"), max_rows_);
    add_row(basic_form, QStringLiteral("Orden"), sort_desc_);
    tabs->addTab(basic, QStringLiteral("Básico"));

    // Filtros
    auto* filters = new QWidget;
    auto* filters_layout = new QVBoxLayout(filters);
    auto* priorities = new QGroupBox(QStringLiteral("Prioridades visibles"));
    auto* priority_grid = new QGridLayout(priorities);
    // Collected once so that each box needs only a lookup. Stored priorities that are not in
    // PRIORITIES get no box, and value() therefore does not write them back.
    std::set<std::string> shown;
    for (const Json& p : base_["priorities"]) shown.insert(to_text(p));
    for (std::size_t i = 0; i < PRIORITIES.size(); ++i) {
        priorities_[i] = check(PRIORITIES[i], shown.count(PRIORITIES[i]) > 0);
        // Two boxes per row: index 3 lands in row 1, column 1.
        priority_grid->addWidget(priorities_[i], static_cast<int>(i / 2), static_cast<int>(i % 2));
    }
    filters_layout->addWidget(priorities);
    auto* states = new QGroupBox(QStringLiteral("Estados visibles"));
    auto* state_grid = new QGridLayout(states);
    show_active_ = check(QStringLiteral("Activas"), truthy(base_["show_active"]));
    show_returned_ = check(QStringLiteral("Restablecidas / retornadas"), truthy(base_["show_returned"]));
    show_acked_ = check(QStringLiteral("Reconocidas"), truthy(base_["show_acked"]));
    show_unacked_ = check(QStringLiteral("No reconocidas"), truthy(base_["show_unacked"]));
    state_grid->addWidget(show_active_, 0, 0);
    state_grid->addWidget(show_returned_, 0, 1);
    state_grid->addWidget(show_acked_, 1, 0);
    state_grid->addWidget(show_unacked_, 1, 1);
    filters_layout->addWidget(states);
    filters_layout->addStretch(1);
    tabs->addTab(filters, QStringLiteral("Filtros"));

    // Visual
    auto* visual = new QWidget;
    auto* visual_layout = new QVBoxLayout(visual);
    show_headers_ = check(QStringLiteral("Mostrar encabezados"), truthy(base_["show_headers"]));
    show_summary_ = check(QStringLiteral("Mostrar resumen inferior"), truthy(base_["show_summary"]));
    visual_layout->addWidget(show_headers_);
    visual_layout->addWidget(show_summary_);
    auto* columns = new QGroupBox(QStringLiteral("Columnas"));
    auto* column_grid = new QGridLayout(columns);
    std::set<std::string> chosen;
    for (const Json& c : base_["columns"]) chosen.insert(to_text(c));
    // columns_[i] belongs to COLUMN_LABELS[i]; value() relies on this pairing to turn ticked boxes
    // back into column keys.
    for (std::size_t i = 0; i < COLUMN_LABELS.size(); ++i) {
        columns_[i] = check(QString::fromUtf8(COLUMN_LABELS[i].second), chosen.count(COLUMN_LABELS[i].first) > 0);
        column_grid->addWidget(columns_[i], static_cast<int>(i / 2), static_cast<int>(i % 2));
    }
    visual_layout->addWidget(columns);
    auto* sizes = new QFormLayout;
    font_size_ = real_spin(6, 32, 1, safe_float(base_["font_size"], 10.0), QStringLiteral(" pt"));
    // Limited to the range of the box before the cast, so a stored height of 100 opens, and is
    // returned, as 80.
    row_height_ = int_spin(18, 80, static_cast<int>(clamp_int(safe_int(base_["row_height"], 26), 18, 80)),
                           QStringLiteral(" px"));
    add_row(sizes, QStringLiteral("Tamaño de texto"), font_size_);
    add_row(sizes, QStringLiteral("Alto de fila"), row_height_);
    visual_layout->addLayout(sizes);
    visual_layout->addStretch(1);
    tabs->addTab(visual, QStringLiteral("Visual"));

    // Confirmación / ACK
    auto* ack = new QWidget;
    auto* ack_form = new QFormLayout(ack);
    ack_method_ = new KeyedCombo;
    for (const auto& method : ALARM_VIEWER_ACK_METHODS)
        ack_method_->add_keyed(QString::fromUtf8(method.label), method.key);
    ack_method_->select_key(qtext(base_, "ack_method"));
    show_ack_selected_ = check(QStringLiteral("Mostrar botón ACK seleccionada"), truthy(base_["show_ack_selected"]));
    show_ack_all_ = check(QStringLiteral("Mostrar botón ACK todas"), truthy(base_["show_ack_all"]));
    add_row(ack_form, QStringLiteral("Confirmación por fila"), ack_method_);
    ack_form->addRow(show_ack_selected_);
    ack_form->addRow(show_ack_all_);
    ack_form->addRow(note(QStringLiteral(
        "En Runtime se puede seleccionar una fila y reconocerla mediante el método configurado. "
        "El ACK queda registrado con usuario y fecha/hora en el histórico.")));
    tabs->addTab(ack, QStringLiteral("Confirmación / ACK"));

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
}

// Lays the widgets over a copy of base_, so calling it does not change the dialog and settings
// without a widget reach the normalizer as they came.
Json AlarmViewerConfigDialog::value() const {
    Json config = base_;
    const QString mode = mode_->current_key();
    // The key is empty when the box has no keyed entry selected; the mode then falls back to
    // "CURRENT".
    config["mode"] = mode.isEmpty() ? std::string("CURRENT") : mode.toStdString();
    const QString group = group_->currentText().trimmed();
    // The comparison is exact after trimming. The same words typed in another case would be stored
    // as the name of a group.
    config["group"] = group == QStringLiteral("Todos los grupos") ? std::string() : group.toStdString();
    config["history_hours"] = history_hours_->value();
    config["max_rows"] = max_rows_->value();
    config["sort_desc"] = sort_desc_->isChecked();
    // Built in the order of PRIORITIES, whatever order the given configuration had. With no box
    // ticked, an empty array goes to the normalizer.
    Json priorities = Json::array();
    for (std::size_t i = 0; i < PRIORITIES.size(); ++i)
        if (priorities_[i]->isChecked()) priorities.push_back(PRIORITIES[i]);
    config["priorities"] = priorities;
    config["show_active"] = show_active_->isChecked();
    config["show_returned"] = show_returned_->isChecked();
    config["show_acked"] = show_acked_->isChecked();
    config["show_unacked"] = show_unacked_->isChecked();
    config["show_headers"] = show_headers_->isChecked();
    config["show_summary"] = show_summary_->isChecked();
    // The keys are written in the order of COLUMN_LABELS, so an order of columns that differed in
    // the given configuration is not kept.
    Json columns = Json::array();
    for (std::size_t i = 0; i < COLUMN_LABELS.size(); ++i)
        if (columns_[i]->isChecked()) columns.push_back(COLUMN_LABELS[i].first);
    config["columns"] = columns;
    config["font_size"] = font_size_->value();
    config["row_height"] = row_height_->value();
    const QString method = ack_method_->current_key();
    // Same fallback as for the mode: without a selected key, rows are acknowledged by double
    // click.
    config["ack_method"] = method.isEmpty() ? std::string("double_click") : method.toStdString();
    config["show_ack_selected"] = show_ack_selected_->isChecked();
    config["show_ack_all"] = show_ack_all_->isChecked();
    return normalize_alarm_viewer_config(config);
}

}  // namespace orva
