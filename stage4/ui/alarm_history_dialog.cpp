/*
 * Shows stored alarm events in a read-only table and writes the same rows to CSV. The constructor
 * builds the filter row, table and buttons, then runs a first query. Each query reads the filter
 * widgets, fetches the matching records into rows_ and fills the table from them. The export works
 * from rows_ rather than from the table or a new query, so filters changed since the last query do
 * not affect the file.
 */
#include "stage4/ui/alarm_history_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <array>

#include "core/engine_refs.h"
#include "designer/dialogs/cell_text.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/permission_gate.h"
#include "designer/dialogs/table_kit.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/dialogs/viewer_csv.h"
#include "stage4/model/alarm_model.h"
#include "stage4/ui/alarm_dialogs.h"

namespace orva {
namespace {

const QString TITLE = QStringLiteral("Histórico de alarmas");
const QString EXPORT_TITLE = QStringLiteral("Exportar histórico de alarmas");
// The order here is a contract: the table headings, the CSV headings and the colour position in
// rebuild() all follow it by index. A field added or moved here must be added or moved in those
// lists too.
constexpr std::array<const char*, 9> FIELDS{"ts_iso", "event_type", "priority", "name", "tag",
                                            "value_text", "quality", "message", "user_name"};

}  // namespace

AlarmHistoryDialog::AlarmHistoryDialog(HistorianReader* database, QWidget* parent, TagStore* tags)
    : QDialog(parent), database_(database), gate_(new PermissionGate(tags, this)) {
    setWindowTitle(TITLE);
    resize(1200, 720);
    auto* layout = new QVBoxLayout(this);
    auto* filters = new QHBoxLayout;
    search_ = new QLineEdit;
    search_->setPlaceholderText(QStringLiteral("Buscar nombre, TAG o mensaje..."));
    set_test_id(search_, QStringLiteral("search"));
    filters->addWidget(search_, 1);
    priority_ = new QComboBox;
    priority_->addItem(QStringLiteral("Todas"));
    for (const char* priority : PRIORITIES) priority_->addItem(priority);
    set_test_id(priority_, QStringLiteral("priority"));
    filters->addWidget(priority_);
    event_ = new QComboBox;
    event_->addItems({QStringLiteral("Todos"), "ACTIVE", "RETURN", "ACK", "NORMAL"});
    set_test_id(event_, QStringLiteral("event"));
    filters->addWidget(event_);
    auto* refresh = new QPushButton(QStringLiteral("Actualizar"));
    auto* export_button = new QPushButton(QStringLiteral("Exportar CSV"));
    // QDialog lets Enter press an auto-default button, so without these two calls Enter in the
    // search field could start a query or an export.
    refresh->setAutoDefault(false);
    export_button->setAutoDefault(false);
    filters->addWidget(refresh);
    filters->addWidget(export_button);
    layout->addLayout(filters);
    table_ = new QTableWidget;
    setup_read_only_table(table_, {"Fecha/Hora", "Evento", "Prioridad", "Nombre", "TAG", "Valor", "Quality",
                                   "Mensaje", "Usuario"});
    layout->addWidget(table_, 1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close);
    box->button(QDialogButtonBox::Close)->setAutoDefault(false);  // Enter in the search closes nothing
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
    connect(refresh, &QPushButton::clicked, this, [this] { guarded(this, TITLE, [this] { rebuild(); }); });
    connect(export_button, &QPushButton::clicked, this,
            [this] { guarded(this, EXPORT_TITLE, [this] { export_csv(); }); });
    // A session that loses the right (logout, idle end) takes the shown rows with it.
    connect(gate_, &PermissionGate::refreshed, this, [this] {
        if (gate_->can("HISTORY_VIEW")) return;
        // Both must be emptied: the table is only the view, while an export reads rows_.
        rows_.clear();
        table_->setRowCount(0);
    });
    // Has to stay last, because rebuild() reads the filter widgets and fills the table created
    // above.
    guarded(this, TITLE, [this] { rebuild(); });
}

void AlarmHistoryDialog::rebuild() {
    // A refusal, or a null database below, returns before anything is touched, so the previous
    // rows stay in place.
    if (!gate_->check("HISTORY_VIEW", TITLE.toStdString())) return;
    if (!database_) return;
    AlarmHistoryQuery query;
    query.limit = QUERY_LIMIT;
    query.text = search_->text().trimmed().toStdString();
    // Entry 0 of each combo is the "all" label, which goes into the query as an empty string. For
    // the event combo, index 2 sends "RETURN" and index 0 sends no text.
    query.priority = priority_->currentIndex() > 0 ? priority_->currentText().toStdString() : std::string();
    query.event_type = event_->currentIndex() > 0 ? event_->currentText().toStdString() : std::string();
    rows_ = database_->query_alarm_history(query);
    // Dropping to zero rows first deletes the old cell items, so none survive from the previous
    // query.
    table_->setRowCount(0);
    table_->setRowCount(static_cast<int>(rows_.size()));
    int row = 0;
    for (const Json& event : rows_) {
        QStringList cells;
        for (const char* field : FIELDS) cells.append(field_cell_text(event, field));
        // The third colour belongs to the third column: cells[2] is the "priority" entry of
        // FIELDS.
        set_row(table_, row++, cells, {{}, {}, priority_color(cells[2])});
    }
}

std::optional<QString> AlarmHistoryDialog::export_to(const QString& path) const {
    std::vector<QStringList> lines;
    lines.reserve(rows_.size());
    for (const Json& event : rows_) {
        QStringList cells;
        // The same conversion as in rebuild(), so the file carries the text that the table was
        // given.
        for (const char* field : FIELDS) cells.append(field_cell_text(event, field));
        lines.push_back(cells);
    }
    return write_viewer_csv(path,
                            {"timestamp", "event", "priority", "name", "tag", "value", "quality", "message", "user"},
                            lines);
}

void AlarmHistoryDialog::export_csv() {
    const QString path = ui_prompts().save_file(this, EXPORT_TITLE, QStringLiteral("alarmas_orva.csv"),
                                                QStringLiteral("CSV (*.csv)"));
    // An empty path means the file prompt was cancelled.
    if (path.isEmpty()) return;
    if (const auto error = export_to(path)) ui_prompts().critical(this, EXPORT_TITLE, *error);
}

}  // namespace orva
