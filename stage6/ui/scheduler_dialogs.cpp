/*
 * Edits scheduled events on copies and hands them to the project in one step. The manager loads
 * normalised events and settings, and opens the item dialog for each add or edit. The item dialog
 * keeps its own record, shows it in widgets and merges them back in value(). Records pass through
 * normalize_schedule() or normalize_schedules() on the way in and again on the way out. The
 * project's events and settings change only in write_back().
 */
#include "stage6/ui/scheduler_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/ui_prompts.h"
#include "stage6/model/schedule_model.h"
#include "stage6/ui/edit_action_list.h"

namespace orva {
namespace {

// The position is the number stored in `weekdays`: 0 is "Lun" and 6 is "Dom".
constexpr std::array<const char*, 7> WEEKDAY_LABELS{"Lun", "Mar", "Mié", "Jue", "Vie", "Sáb", "Dom"};
// Both label tables run parallel to MODES and are indexed by its loops, so a new or reordered mode
// needs the same change in each of them.
constexpr std::array<const char*, 4> MODE_ITEM_LABELS{"Al iniciar Runtime", "Diario", "Semanal", "Intervalo"};
constexpr std::array<const char*, 4> MODE_LIST_LABELS{"Inicio", "Diario", "Semanal", "Intervalo"};
constexpr const char* DEFAULT_NAME = "Evento programado";

QString text_of(const Json& record, const char* key) { return qs(to_text(record.value(key, Json("")))); }

}  // namespace

// A new event starts from an empty object put through the same normaliser as an existing one, so
// the rest of the constructor treats both alike.
ScheduleItemDialog::ScheduleItemDialog(HmiProject& project, const Json* row, QWidget* parent)
    : QDialog(parent), project_(project), record_(normalize_schedule(row ? *row : Json::object())) {
    setWindowTitle(QString::fromUtf8(DEFAULT_NAME));
    resize(560, 390);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(text_of(record_, "name"));
    enabled_ = new QCheckBox(QStringLiteral("Habilitado"));
    enabled_->setChecked(truthy(record_["enabled"]));
    mode_ = new KeyedCombo;
    for (std::size_t i = 0; i < MODES.size(); ++i) mode_->add_keyed(QString::fromUtf8(MODE_ITEM_LABELS[i]), MODES[i]);
    mode_->select_key(text_of(record_, "mode"), 1);
    time_ = new QTimeEdit(QTime::fromString(text_of(record_, "time"), QStringLiteral("HH:mm")));
    time_->setDisplayFormat(QStringLiteral("HH:mm"));
    // The spin box takes 1 to 31536000 seconds; the upper end is 365 days of 86400 seconds.
    interval_ = int_spin(1, 31536000, int(safe_int(record_["interval_seconds"], 60)), QStringLiteral(" s"));
    auto* day_row = new QWidget;
    auto* day_layout = new QHBoxLayout(day_row);
    day_layout->setContentsMargins(0, 0, 0, 0);
    for (std::size_t i = 0; i < days_.size(); ++i) {
        days_[i] = new QCheckBox(QString::fromUtf8(WEEKDAY_LABELS[i]));
        day_layout->addWidget(days_[i]);
    }
    day_layout->addStretch(1);
    // Entries outside 0..6 tick no box, and the fallback of -1 falls under the same test. Since
    // value() rebuilds the list from the boxes, such entries are dropped on acceptance.
    for (const Json& day : record_["weekdays"]) {
        const std::int64_t index = safe_int(day, -1);
        if (index >= 0 && index < 7) days_[std::size_t(index)]->setChecked(true);
    }
    add_row(form, QStringLiteral("Nombre"), name_);
    add_row(form, QStringLiteral("Estado"), enabled_);
    add_row(form, QStringLiteral("Modo"), mode_);
    add_row(form, QStringLiteral("Hora"), time_);
    add_row(form, QStringLiteral("Cada"), interval_);
    add_row(form, QStringLiteral("Días"), day_row);
    layout->addLayout(form);
    actions_ = new QPushButton;
    layout->addWidget(actions_);
    layout->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(mode_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { refresh(); });
    connect(actions_, &QPushButton::clicked, this, [this] { guarded(this, windowTitle(), [this] { edit_actions(); }); });
    // Sets the first enabled states and the action count. It has to come after every widget is
    // created, because refresh() touches the time, interval, day and action widgets.
    refresh();
}

// Enables only the fields that the chosen mode uses. Disabled fields keep their contents and
// value() still reads them, so switching from WEEKLY to DAILY and back loses no ticked days.
void ScheduleItemDialog::refresh() {
    const QString mode = mode_->current_key();
    time_->setEnabled(mode == QLatin1String("DAILY") || mode == QLatin1String("WEEKLY"));
    interval_->setEnabled(mode == QLatin1String("INTERVAL"));
    for (QCheckBox* day : days_) day->setEnabled(mode == QLatin1String("WEEKLY"));
    actions_->setText(QStringLiteral("Acciones… (%1)").arg(record_["actions"].size()));
}

void ScheduleItemDialog::edit_actions() {
    // An empty result leaves the actions as they were. An accepted list goes into record_, not
    // into the project, so cancelling this dialog drops it too.
    if (std::optional<Json> list = edit_action_list(this, project_, record_["actions"], project_.macros)) {
        record_["actions"] = std::move(*list);
        refresh();
    }
}

// Starts from record_ so that what has no widget here, such as the actions, survives the edit. A
// name of blanks only becomes DEFAULT_NAME.
Json ScheduleItemDialog::value() const {
    Json out = record_;
    const QString name = name_->text().trimmed();
    out["name"] = name.isEmpty() ? std::string(DEFAULT_NAME) : u8(name);
    out["enabled"] = enabled_->isChecked();
    out["mode"] = u8(mode_->current_key());
    out["time"] = u8(time_->time().toString(QStringLiteral("HH:mm")));
    out["interval_seconds"] = interval_->value();
    // The list is rebuilt in ascending order: with "Lun" and "Mié" ticked it becomes [0, 2].
    Json days = Json::array();
    for (std::size_t i = 0; i < days_.size(); ++i)
        if (days_[i]->isChecked()) days.push_back(int(i));
    out["weekdays"] = std::move(days);
    return normalize_schedule(out);
}

SchedulerManagerDialog::SchedulerManagerDialog(HmiProject& project, QWidget* parent)
    : RecordListEditor(normalize_schedules(project.schedules), parent), project_(project),
      settings_(normalize_scheduler_settings(project.scheduler_settings)) {
    setWindowTitle(QStringLiteral("Scheduler / Programador"));
    resize(920, 560);
    enabled_ = new QCheckBox(QStringLiteral("Habilitar Scheduler en Runtime"));
    enabled_->setChecked(truthy(settings_["enabled"]));
    // The switch stands above the table, the buttons below it, and columns fit their contents.
    // Each cell also carries the row's `schedule_id`.
    build({{"Nombre", "Modo", "Hora", "Intervalo", "Días", "Acciones"}, false, true, "schedule_id"}, enabled_);
    rebuild();
}

QStringList SchedulerManagerDialog::cells(const Json& row) const {
    QString mode = text_of(row, "mode");
    // A mode that matches no entry of MODES is shown as its stored text.
    for (std::size_t i = 0; i < MODES.size(); ++i)
        if (mode == QLatin1String(MODES[i])) mode = QString::fromUtf8(MODE_LIST_LABELS[i]);
    QStringList days;
    for (const Json& day : row.value("weekdays", Json::array())) {
        const std::int64_t index = safe_int(day, -1);
        if (index >= 0 && index < 7) days << QString::fromUtf8(WEEKDAY_LABELS[std::size_t(index)]);
    }
    // The conditional mixes a stored value with a temporary, so it yields a copy, which the
    // reference keeps alive to the end of the function.
    const Json& actions = row.contains("actions") ? row["actions"] : Json::array();
    return {(truthy(row.value("enabled", Json(true))) ? QStringLiteral("✓ ") : QStringLiteral("✗ ")) +
                text_of(row, "name"),
            mode,
            text_of(row, "time"),
            text_of(row, "interval_seconds"),
            days.join(QStringLiteral(", ")),
            QString::number(actions.is_array() ? actions.size() : 0)};
}

std::optional<Json> SchedulerManagerDialog::edit_row(const Json* row) {
    ScheduleItemDialog dialog(project_, row, this);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.value();
}

bool SchedulerManagerDialog::confirm_remove() {
    return ui_prompts().question(this, QStringLiteral("Eliminar"),
                                 QStringLiteral("¿Eliminar el evento programado seleccionado?"));
}

void SchedulerManagerDialog::write_back() {
    // Starts from the loaded settings so that keys without a widget are passed on, with only the
    // switch replaced.
    Json settings = settings_;
    settings["enabled"] = enabled_->isChecked();
    project_.scheduler_settings = normalize_scheduler_settings(settings);
    project_.schedules = normalize_schedules(rows_);
    // Emitted after both assignments, so a listener that reads the project finds the new settings
    // and the new events together.
    Q_EMIT project_.changed();
}

}  // namespace orva
