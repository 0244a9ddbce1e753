/*
 * Shows the alarm source's snapshot in a table and passes acknowledgements back to the source.
 * Attaching a source connects its changed() signal, when it has one, to rebuild(), which refills
 * the table and then looks for the earlier selection by alarm id. The acknowledge methods do not
 * redraw anything themselves, so a new state appears with the next rebuild. They and rebuild()
 * reach the source through source(), which reports a destroyed QObject source as none.
 */
#include "stage4/ui/active_alarm_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/base/coerce.h"
#include "core/engine_refs.h"
#include "designer/dialogs/cell_text.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/permission_gate.h"
#include "designer/dialogs/table_kit.h"
#include "stage4/ui/alarm_dialogs.h"

namespace orva {
namespace {

// Must match the place of "ID" in the header list and of "alarm_id" in the rebuilt row, because
// selection and acknowledgement read the id from this column.
constexpr int ID_COLUMN = 7;
constexpr const char* NO_ACK_COLOR = "#ff5b5b";

// Zero and false count as values; a missing key, null and empty text do not. The key is read only
// after contains() has found it in an object.
bool has_value(const Json& row, const char* key) {
    return row.is_object() && row.contains(key) && !row[key].is_null() &&
           !(row[key].is_string() && row[key].get_ref<const std::string&>().empty());
}

}  // namespace

ActiveAlarmPanel::ActiveAlarmPanel(AlarmSource* source, QWidget* parent, TagStore* tags)
    : QWidget(parent), gate_(new PermissionGate(tags, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("ALARMAS ACTIVAS"));
    title->setStyleSheet(QStringLiteral("font-weight: 700;"));
    header->addWidget(title);
    header->addStretch(1);
    count_ = new QLabel(QStringLiteral("0"));
    set_test_id(count_, QStringLiteral("count"));
    header->addWidget(count_);
    auto* ack_one = new QPushButton(QStringLiteral("ACK seleccionada"));
    auto* ack_every = new QPushButton(QStringLiteral("ACK todas"));
    header->addWidget(ack_one);
    header->addWidget(ack_every);
    layout->addLayout(header);
    table_ = new QTableWidget;
    setup_read_only_table(table_, {"Inicio", "Prioridad", "Estado", "ACK", "TAG", "Valor", "Mensaje", "ID"});
    layout->addWidget(table_, 1);
    const QString context = QStringLiteral("Alarmas activas");
    connect(ack_one, &QPushButton::clicked, this, [this, context] { guarded(this, context, [this] { ack_selected(); }); });
    connect(ack_every, &QPushButton::clicked, this, [this, context] { guarded(this, context, [this] { ack_all(); }); });
    set_source(source);
}

AlarmSource* ActiveAlarmPanel::source() const {
    // The QPointer clears when the QObject dies, but source_ keeps the old address. The flag tells
    // that case from a source that never was a QObject, which must outlive its use here.
    if (source_is_object_ && !source_object_) return nullptr;
    return source_;
}

void ActiveAlarmPanel::set_source(AlarmSource* source) {
    // Attaching the same source again would connect changed() twice and redraw twice per signal.
    // Null passes through, so detaching empties the table.
    if (source == source_ && source) return;
    if (source_object_) disconnect(source_object_, nullptr, this, nullptr);
    source_ = source;
    QObject* object = dynamic_cast<QObject*>(source);
    source_object_ = object;
    source_is_object_ = object != nullptr;
    // The signal is looked up by name at run time, as an AlarmSource need not be a QObject.
    if (object && object->metaObject()->indexOfSignal("changed()") >= 0)
        connect(object, SIGNAL(changed()), this, SLOT(rebuild()));
    rebuild();
}

QString ActiveAlarmPanel::count_text() const { return count_->text(); }

void ActiveAlarmPanel::rebuild() {
    guarded(this, QStringLiteral("Alarmas activas"), [this] {
        // Read before the rows are cleared, since clearing loses the current row.
        const QString selected = current_id(table_, ID_COLUMN);
        std::vector<Json> rows;
        if (AlarmSource* alarms = source()) rows = alarms->snapshot();
        table_->setRowCount(0);
        table_->setRowCount(static_cast<int>(rows.size()));
        count_->setText(QString::number(rows.size()));
        int index = 0;
        for (const Json& row : rows) {
            QString start = field_cell_text(row, "last_active");
            if (start.isEmpty()) start = field_cell_text(row, "first_active");
            const QString priority = field_cell_text(row, "priority");
            QString state = field_cell_text(row, "state");
            // Without a stored state, returned=true with condition_active=false gives
            // RETURNED_UNACK; any other pair, including both missing, gives ACTIVE_UNACK.
            if (!has_value(row, "state"))
                state = truthy(row.value("returned", Json(false))) && !truthy(row.value("condition_active", Json(false)))
                            ? QStringLiteral("RETURNED_UNACK")
                            : QStringLiteral("ACTIVE_UNACK");
            QString state_color = field_cell_text(row, "state_color");
            if (state_color.isEmpty()) state_color = QString::fromLatin1(OTHER_PRIORITY_COLOR);
            const bool acked = truthy(row.value("acked", Json(false)));
            QString message = field_cell_text(row, "message");
            if (message.isEmpty()) message = field_cell_text(row, "name");
            set_row(table_, index++,
                    {start, priority, state, acked ? QStringLiteral("ACK") : QStringLiteral("NO ACK"),
                     field_cell_text(row, "tag"), field_cell_text(row, "value"), message,
                     field_cell_text(row, "alarm_id")},
                    {{}, priority_color(priority), state_color, acked ? QString() : QString::fromLatin1(NO_ACK_COLOR)});
        }
        reselect_id(table_, ID_COLUMN, selected);
    });
}

void ActiveAlarmPanel::ack_selected() {
    AlarmSource* alarms = source();
    if (!alarms || table_->currentRow() < 0) return;
    alarms->ack(current_id(table_, ID_COLUMN).toStdString(), gate_->userName());
}

void ActiveAlarmPanel::ack_all() {
    if (AlarmSource* alarms = source()) alarms->ack_all(gate_->userName());
}

}  // namespace orva
