/*
 * Shows the state of the communications in two widgets: a panel that follows the manager's
 * signals, and a dialog that takes a snapshot when it is built and again when its refresh button
 * is pressed. In the panel, device status signals pass through a single-shot timer before the
 * table is refilled, while running changes and permission refreshes only re-evaluate the two
 * buttons. Both widgets accept a null project or manager: without a project the device table is
 * empty, without a manager the devices are listed with no live state.
 */
#include "comm/ui/communication_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "comm/communication_manager.h"
#include "comm/ui/device_dialogs.h"
#include "core/base/log.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/cell_text.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/permission_gate.h"
#include "designer/dialogs/table_kit.h"

namespace orva {
namespace {

constexpr const char* GOOD_COLOR = "#45d27a";
constexpr const char* BAD_COLOR = "#ef5a5a";

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A state that is not an object, or has no "stats", is read as a null value, so the lookup is
// never made on a missing key. An empty counter text becomes "0", which is what a device without
// statistics shows.
QString stat_text(const Json& state, const char* key) {
    const Json& stats = state.is_object() && state.contains("stats") ? state["stats"] : Json();
    const QString text = field_cell_text(stats, key);
    return text.isEmpty() ? QStringLiteral("0") : text;
}

}  // namespace

// The match is exact and in upper case. A state outside these four, such as the "STOPPED" that
// rebuild() fills in, gets an empty string and so keeps the default colour.
QString CommunicationPanel::state_color(const QString& state) {
    if (state == QLatin1String("CONNECTED")) return GOOD_COLOR;
    if (state == QLatin1String("ERROR") || state == QLatin1String("DISCONNECTED") ||
        state == QLatin1String("MISSING_DRIVER"))
        return BAD_COLOR;
    return {};
}

// ---- panel ----------------------------------------------------------------------------------

CommunicationPanel::CommunicationPanel(HmiProject* project, CommunicationManager* manager, QWidget* parent)
    : QWidget(parent), project_(project), manager_(manager) {
    // The manager's tag table comes first and the project's is the substitute when there is no
    // manager. The gate has to exist before apply_buttons() runs at the end of this constructor.
    gate_ = new PermissionGate(manager ? manager->tags() : (project ? project->tag_store() : nullptr), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("COMUNICACIÓN INDUSTRIAL"));
    title->setStyleSheet(QStringLiteral("font-weight: 700;"));
    header->addWidget(title);
    header->addStretch(1);
    run_ = new QPushButton(QStringLiteral("▶ Online"));
    run_->setObjectName(QStringLiteral("runButton"));
    stop_ = new QPushButton(QStringLiteral("■ Stop"));
    stop_->setObjectName(QStringLiteral("stopButton"));
    header->addWidget(run_);
    header->addWidget(stop_);
    layout->addLayout(header);
    table_ = new QTableWidget;
    setup_read_only_table(table_, {"Dispositivo", "Driver", "Estado", "Lecturas", "Escrituras", "Errores"});
    layout->addWidget(table_, 1);
    log_ = new QPlainTextEdit;
    log_->setReadOnly(true);
    // Once the limit is reached the oldest lines are dropped, so the log does not grow during a
    // long run.
    log_->setMaximumBlockCount(LOG_LINES);
    set_test_id(log_, QStringLiteral("log"));
    layout->addWidget(log_, 1);

    const QString context = QStringLiteral("Comunicaciones");
    // The context text is captured by value because the connection outlives this constructor's
    // local variable.
    connect(run_, &QPushButton::clicked, this, [this, context] { guarded(this, context, [this] { start_communication(); }); });
    connect(stop_, &QPushButton::clicked, this, [this, context] { guarded(this, context, [this] { stop_communication(); }); });
    connect(gate_, &PermissionGate::refreshed, this, [this] { apply_buttons(); });

    rebuild_timer_ = new QTimer(this);
    rebuild_timer_->setSingleShot(true);
    rebuild_timer_->setInterval(REBUILD_DELAY_MS);
    connect(rebuild_timer_, &QTimer::timeout, this, [this] { rebuild(); });
    if (manager_) {
        // The signal's arguments are ignored: a change in one device has the whole table read
        // again from the manager.
        connect(manager_, &CommunicationManager::device_status, this, [this] { schedule_rebuild(); });
        connect(manager_, &CommunicationManager::log_message, this, &CommunicationPanel::append_log);
        connect(manager_, &CommunicationManager::running_changed, this, &CommunicationPanel::update_running);
    }
    // The timer must exist by now, since rebuild() stops it.
    rebuild();
    apply_buttons();
}

// A running timer is left alone and not restarted, so a steady stream of signals cannot keep
// pushing the refresh back. Signals at 0, 30 and 90 ms lead to one rebuild at about 100 ms.
void CommunicationPanel::schedule_rebuild() {
    if (!rebuild_timer_->isActive()) rebuild_timer_->start();
}

void CommunicationPanel::rebuild() {
    guarded(this, QStringLiteral("Comunicaciones"), [this] {
        // A direct call also covers a refresh that is still waiting, so the pending one is
        // dropped.
        rebuild_timer_->stop();
        ++rebuilds_;
        // Emptied before the project is tested, so a project that has gone leaves no old rows
        // behind.
        table_->setRowCount(0);
        if (!project_) return;
        // With a null registry, _driver_label looks the driver up in the process-wide one.
        const DriverRegistry* registry = manager_ ? &manager_->registry() : nullptr;
        table_->setRowCount(static_cast<int>(project_->devices.size()));
        int r = 0;
        for (const auto& entry : project_->devices) {
            const DeviceConfig& device = entry.second;
            const Json state = manager_ ? manager_->get_device_state(device.id_text()) : Json::object();
            QString state_text = field_cell_text(state, "state");
            if (state_text.isEmpty()) state_text = QStringLiteral("STOPPED");
            set_row(table_, r++,
                    {qs(device.name_text()), _driver_label(device.driver_text(), registry), state_text,
                     stat_text(state, "read_count"), stat_text(state, "write_count"), stat_text(state, "error_count")},
                    {QString(), QString(), state_color(state_text)});
        }
    });
}

void CommunicationPanel::update_running(bool running) {
    running_ = running;
    apply_buttons();
}

// While running_ is unknown, both buttons are enabled for a permitted user. After
// running_changed(true) only Stop is, and after running_changed(false) only Online.
void CommunicationPanel::apply_buttons() {
    const bool allowed = gate_->can(PERMISSION);
    run_->setEnabled(allowed && (!running_ || !*running_));
    stop_->setEnabled(allowed && (!running_ || *running_));
}

void CommunicationPanel::append_log(const QString& level, const QString& message) {
    // No list of known secrets is passed, since a log message arrives here without its device. The
    // diagnostics dialog, which has the device, passes that list.
    const std::string line = redact_text(message.toStdString(), {});
    log_->appendPlainText(QStringLiteral("[") + level + QStringLiteral("] ") + qs(line));
}

void CommunicationPanel::start_communication() {
    // Asked again here because these are public slots and can be called without going through a
    // button. The buttons are not touched: they follow the manager's running_changed signal.
    if (!gate_->check(PERMISSION, "Comunicaciones")) return;
    if (manager_) manager_->start();
}

void CommunicationPanel::stop_communication() {
    if (!gate_->check(PERMISSION, "Comunicaciones")) return;
    if (manager_) manager_->stop();
}

// ---- diagnostics -----------------------------------------------------------------------------

DiagnosticsDialog::DiagnosticsDialog(HmiProject* project, CommunicationManager* manager, TagStore* tags,
                                     QWidget* parent)
    : QDialog(parent), project_(project), manager_(manager), tags_(tags) {
    setWindowTitle(QStringLiteral("Diagnóstico de comunicaciones"));
    resize(1120, 700);
    auto* layout = new QVBoxLayout(this);
    devices_ = new QTableWidget;
    setup_read_only_table(devices_, {"Dispositivo", "Driver", "Estado", "Mensaje", "Lecturas", "Writes", "Errores",
                                     "Último estado"});
    layout->addWidget(devices_);
    tags_table_ = new QTableWidget;
    setup_read_only_table(tags_table_, {"TAG", "Valor", "Quality", "Timestamp", "Error", "Driver", "Device",
                                        "Dirección", "Write Status", "Write Error", "Last Write"});
    layout->addWidget(tags_table_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* refresh = new QPushButton(QStringLiteral("Actualizar"));
    auto* close = new QPushButton(QStringLiteral("Cerrar"));
    buttons->addWidget(refresh);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(refresh, &QPushButton::clicked, this, [this] { rebuild(); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // The dialog connects to no manager signal, so the tables keep these values until the next
    // press of the refresh button.
    rebuild();
}

void DiagnosticsDialog::rebuild() {
    guarded(this, QStringLiteral("Diagnóstico de comunicaciones"), [this] {
        devices_->setRowCount(0);
        if (project_) {
            devices_->setRowCount(static_cast<int>(project_->devices.size()));
            int r = 0;
            for (const auto& entry : project_->devices) {
                const DeviceConfig& device = entry.second;
                const Json state = manager_ ? manager_->get_device_state(device.id_text()) : Json::object();
                // A driver's message may quote a parameter such as a password, so the device's own
                // secret values are handed to the redaction.
                const QString message =
                    qs(redact_text(field_cell_text(state, "message").toStdString(), device_secrets(device)));
                // Unlike the panel, this table shows the raw driver id and leaves the state cell
                // empty when the manager reports none.
                set_row(devices_, r++,
                        {qs(device.name_text()), qs(device.driver_text()), field_cell_text(state, "state"), message,
                         stat_text(state, "read_count"), stat_text(state, "write_count"),
                         stat_text(state, "error_count"), field_cell_text(state, "timestamp")});
            }
        }
        // Painting is suspended while the rows are refilled and has to be switched on again below,
        // or the table would stop repainting.
        tags_table_->setUpdatesEnabled(false);
        tags_table_->setRowCount(0);
        if (tags_) {
            const std::vector<std::string> names = tags_->names();
            tags_table_->setRowCount(static_cast<int>(names.size()));
            // The keys follow the order of the columns after "TAG". With the name in cell 0,
            // "quality" lands in cell 2, which the colour choice below reads; moving a key means
            // changing the headings and that index too.
            static const char* const KEYS[] = {"value",   "quality",      "timestamp",   "error",
                                               "driver",  "device_id",    "address",     "write_status",
                                               "write_error", "last_write_timestamp"};
            int r = 0;
            for (const std::string& name : names) {
                const Json& record = tags_->meta(name);
                QStringList cells{qs(name)};
                for (const char* key : KEYS) cells.append(field_cell_text(record, key));
                const QString& quality = cells[2];
                QString color;
                // An empty or "OFFLINE" quality keeps the default colour, so a tag that is merely
                // not being read does not look like a failure. Other texts than these and "GOOD"
                // turn red.
                if (quality == QLatin1String("GOOD")) color = GOOD_COLOR;
                else if (!quality.isEmpty() && quality != QLatin1String("OFFLINE")) color = BAD_COLOR;
                set_row(tags_table_, r++, cells, {QString(), QString(), color});
            }
        }
        tags_table_->setUpdatesEnabled(true);
    });
}

}  // namespace orva
