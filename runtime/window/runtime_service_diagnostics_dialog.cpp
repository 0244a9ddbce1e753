/*
 * Shows the state of the link, the service's data engines, the devices and the tags in one dialog.
 * A timer calls refresh(), which reads the project, the tag table, the remote client and the
 * heartbeat file afresh, builds complete rows of text and colour, and hands them to two table
 * models. Each model compares the new rows with those it holds and signals just the differences to
 * its view, so no model reset disturbs selection or scrolling. The project, tags and client are
 * held weakly, so refresh() checks each before use.
 */
#include "runtime/window/runtime_service_diagnostics_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "comm/model/device_config.h"
#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "runtime/link/remote_comm_client.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"

namespace orva {

const QColor RuntimeServiceDiagnosticsDialog::GREEN{0x45, 0xd2, 0x7a};
const QColor RuntimeServiceDiagnosticsDialog::RED{0xef, 0x5a, 0x5a};
const QColor RuntimeServiceDiagnosticsDialog::AMBER{0xd5, 0xa1, 0x3d};

// ---- model -------------------------------------------------------------------------------

DiagnosticsTableModel::DiagnosticsTableModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)) {}

int DiagnosticsTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DiagnosticsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

// Answers for text, background and foreground; other roles get an empty QVariant and so the view's
// defaults. An invalid index or a row past the end gives the same empty answer.
QVariant DiagnosticsTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    if (role == Qt::DisplayRole) return column < row.cells.size() ? row.cells[column] : QString();
    // The colour list may be shorter than the row: device rows have 7 cells but 3 colours, so
    // column 2 can be coloured, while columns 3 to 6 fail the size test before the list is
    // indexed.
    const bool coloured =
        column < static_cast<int>(row.colours.size()) && row.colours[static_cast<std::size_t>(column)].isValid();
    if (role == Qt::BackgroundRole && coloured) return row.colours[static_cast<std::size_t>(column)];
    // The green, amber and red cells are light: their text is dark to stay readable.
    if (role == Qt::ForegroundRole && coloured) return QColor(0x0f, 0x14, 0x18);
    return {};
}

QVariant DiagnosticsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0 && section < headers_.size())
        return headers_[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

// Rows are matched by position, not by key, so an entry inserted in the middle makes the differing
// rows after it count as changed. From 5 rows to 3, rows 3 and 4 are removed and rows 0 to 2
// compared; from 3 to 5, rows 0 to 2 are compared and rows 3 and 4 inserted. last_changed_ counts
// altered and added rows, not removed ones.
void DiagnosticsTableModel::set_rows(std::vector<Row> rows) {
    last_changed_ = 0;
    const int old_count = static_cast<int>(rows_.size());
    const int new_count = static_cast<int>(rows.size());
    if (new_count < old_count) {
        // The range is inclusive, and the begin and end calls must enclose the resize so that
        // views and persistent indexes follow the removal.
        beginRemoveRows({}, new_count, old_count - 1);
        rows_.resize(static_cast<std::size_t>(new_count));
        endRemoveRows();
    }
    const int common = std::min(old_count, new_count);
    const int last_column = std::max(0, static_cast<int>(headers_.size()) - 1);
    for (int r = 0; r < common; ++r) {
        auto& mine = rows_[static_cast<std::size_t>(r)];
        auto& theirs = rows[static_cast<std::size_t>(r)];
        if (mine == theirs) continue;
        mine = std::move(theirs);
        ++last_changed_;
        Q_EMIT dataChanged(index(r, 0), index(r, last_column), {Qt::DisplayRole, Qt::BackgroundRole});
    }
    if (new_count > old_count) {
        beginInsertRows({}, old_count, new_count - 1);
        for (int r = old_count; r < new_count; ++r) rows_.push_back(std::move(rows[static_cast<std::size_t>(r)]));
        endInsertRows();
        last_changed_ += new_count - old_count;
    }
}

// ---- dialog ------------------------------------------------------------------------------

namespace {

QString cell(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it == record.end() ? QString() : qs(to_text(*it));
}

// Reads a counter from the nested "stats" object. With no state, no stats or no such counter the
// cell shows the text of 0, so an unreported device still fills its count columns.
QString count_cell(const Json& state, const char* key) {
    const Json stats = state.is_object() ? state.value("stats", Json::object()) : Json::object();
    const auto it = stats.is_object() ? stats.find(key) : stats.end();
    return qs(to_text(stats.is_object() && it != stats.end() ? *it : Json(0)));
}

QTableView* make_table(DiagnosticsTableModel* model, QWidget* parent) {
    auto* table = new QTableView(parent);
    table->setModel(model);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->setVisible(false);
    return table;
}

}  // namespace

// Builds the widgets, fills them once, then starts the timer. refresh() writes to both labels and
// both models without null checks, so it must not run before they exist.
RuntimeServiceDiagnosticsDialog::RuntimeServiceDiagnosticsDialog(HmiProject* project, TagStore* tags,
                                                                 RemoteCommClient* remote_client, QWidget* parent)
    : QDialog(parent), project_(project), tags_(tags), remote_(remote_client) {
    setWindowTitle(QStringLiteral("Diagnóstico Runtime — Communication Service"));
    resize(1200, 760);
    auto* layout = new QVBoxLayout(this);

    summary_label = new QLabel(this);
    layout->addWidget(summary_label);
    engines_label = new QLabel(this);
    engines_label->setWordWrap(true);
    layout->addWidget(engines_label);

    device_model = new DiagnosticsTableModel({QStringLiteral("Dispositivo"), QStringLiteral("Driver"),
                                              QStringLiteral("Estado"), QStringLiteral("Mensaje"),
                                              QStringLiteral("Lecturas"), QStringLiteral("Writes"),
                                              QStringLiteral("Errores")},
                                             this);
    device_table = make_table(device_model, this);
    device_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    layout->addWidget(device_table);

    tag_model = new DiagnosticsTableModel(
        {QStringLiteral("TAG"), QStringLiteral("Valor"), QStringLiteral("Quality"), QStringLiteral("Timestamp"),
         QStringLiteral("Error"), QStringLiteral("Driver"), QStringLiteral("Device"), QStringLiteral("Dirección"),
         QStringLiteral("Write Status"), QStringLiteral("Write Error"), QStringLiteral("Last Write")},
        this);
    tag_table = make_table(tag_model, this);
    tag_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tag_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(tag_table, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    close_button = new QPushButton(QStringLiteral("Cerrar"), this);
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close_button);
    layout->addLayout(buttons);

    timer.setInterval(REFRESH_MS);
    connect(&timer, &QTimer::timeout, this, [this] { refresh(); });
    // Called directly so the dialog opens filled; the first timeout comes REFRESH_MS later.
    refresh();
    timer.start();
}

// A source that is null or already destroyed empties its part: no client reads as disconnected, no
// project gives no device rows, no tag table no tag rows. Older rows then disappear, since
// set_rows still runs.
void RuntimeServiceDiagnosticsDialog::refresh() {
    const bool connected = remote_ && remote_->connected();
    const QColor& colour = connected ? GREEN : RED;
    summary_label->setText(QStringLiteral("Communication Service: ") +
                           (connected ? QStringLiteral("CONECTADO") : QStringLiteral("DESCONECTADO")));
    summary_label->setStyleSheet(QStringLiteral("font-weight: 700; color: %1;").arg(colour.name()));

    // The service's own word on its data engines, from its heartbeat file.
    const Json beat = load_json(service_heartbeat_file(), Json::object());
    // A heartbeat without a data_engines object takes the amber branch, which keeps "nothing
    // reported" apart from "reported as stopped".
    const Json engines = beat.is_object() ? beat.value("data_engines", Json()) : Json();
    if (engines.is_object()) {
        const bool running = truthy(engines.value("running", Json(false)));
        const QString error = cell(engines, "error");
        // The error suffix belongs to the stopped branch alone, since + binds tighter than the
        // conditional: running with an error text still shows just EN MARCHA.
        engines_label->setText(running ? QStringLiteral("Motores de datos (alarmas, histórico, auditoría, exportaciones): EN MARCHA")
                                       : QStringLiteral("Motores de datos (alarmas, histórico, auditoría, exportaciones): DETENIDOS") +
                                             (error.isEmpty() ? QString() : QStringLiteral(" — ") + error));
        engines_label->setStyleSheet(
            QStringLiteral("font-weight: 700; color: %1;").arg((running ? GREEN : RED).name()));
    } else {
        engines_label->setText(QStringLiteral("Motores de datos: sin datos del servicio"));
        engines_label->setStyleSheet(QStringLiteral("color: %1;").arg(AMBER.name()));
    }

    std::vector<DiagnosticsTableModel::Row> devices;
    if (project_) {
        for (const auto& entry : project_->devices) {
            const DeviceConfig& device = entry.second;
            Json state = Json::object();
            // States are looked up by the device's id, while the row shows its name. A device the
            // client has no state for keeps the empty object and still gets a row, with blank
            // state and message.
            if (remote_) {
                const auto it = remote_->device_states.find(device.id_text());
                if (it != remote_->device_states.end() && it->is_object()) state = *it;
            }
            const QString state_text = cell(state, "state");
            // Stays invalid when no state is reported, leaving the cell uncoloured; a reported
            // state other than CONNECTED is red.
            QColor state_colour;
            if (state_text == QLatin1String("CONNECTED"))
                state_colour = GREEN;
            else if (!state_text.isEmpty())
                state_colour = RED;
            devices.push_back({{qs(device.name_text()), qs(device.driver_text()), state_text, cell(state, "message"),
                                count_cell(state, "read_count"), count_cell(state, "write_count"),
                                count_cell(state, "error_count")},
                               {QColor(), QColor(), state_colour}});
        }
    }
    device_model->set_rows(std::move(devices));

    std::vector<DiagnosticsTableModel::Row> rows;
    if (tags_) {
        for (const std::string& name : tags_->names()) {
            const Json& meta = tags_->meta(name);
            const QString quality = cell(meta, "quality");
            // Red is the starting point, so a quality that is missing or not one of the three
            // named below shows red.
            QColor quality_colour = RED;
            if (quality == QLatin1String("GOOD"))
                quality_colour = GREEN;
            else if (quality == QLatin1String("STALE") || quality == QLatin1String("OFFLINE"))
                quality_colour = AMBER;
            // The cell order must match the header list in the constructor; the third colour falls
            // on column 2, Quality.
            rows.push_back({{qs(name), cell(meta, "value"), quality, cell(meta, "timestamp"), cell(meta, "error"),
                             cell(meta, "driver"), cell(meta, "device_id"), cell(meta, "address"),
                             cell(meta, "write_status"), cell(meta, "write_error"), cell(meta, "last_write_timestamp")},
                            {QColor(), QColor(), quality_colour}});
        }
    }
    tag_model->set_rows(std::move(rows));
}

}  // namespace orva
