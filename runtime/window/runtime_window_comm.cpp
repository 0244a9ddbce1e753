/*
 * Switches the window between two ways of getting data: the communication manager inside this
 * process, or a client linked to a separate service. The start call picks the mode from the
 * settings, and both start paths drop any existing link client first. Each path then points the
 * alarm panel, audit trail, recipes and macros at that mode's sources: a newly built
 * Stage4Services when embedded, the alarm mirror and the window's own remote engines otherwise.
 * The active mode text records the choice and decides which state changes may touch the online
 * button and the link banner.
 */
#include "runtime/window/runtime_window.h"

#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QStatusBar>

#include "comm/communication_manager.h"
#include "comm/ui/communication_panel.h"
#include "core/base/coerce.h"
#include "core/base/log.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "runtime/link/remote_comm_client.h"
#include "runtime/model/deployment.h"
#include "runtime/model/runtime_settings.h"
#include "stage4/alarm_engine.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/export_manager.h"
#include "stage4/integration_manager.h"
#include "stage4/remote_alarm_mirror.h"
#include "stage4/stage4_services.h"
#include "stage4/stage4_storage.h"
#include "stage4/ui/active_alarm_panel.h"
#include "stage5/recipe_engine.h"
#include "stage5/security_engine.h"
#include "stage6/macro_engine.h"

#include "runtime/window/runtime_window_parts.h"

namespace orva {

using runtime_window_parts::guarded;

namespace {

// Empty text stands for every unusable record: not an object, no such key, or a value that is not
// a string. A token stored as the number 1234 therefore counts as absent.
std::string token_of(const Json& record) {
    if (!record.is_object()) return {};
    const auto it = record.find("service_token");
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// ---- communication modes -----------------------------------------------------------------

std::string RuntimeWindow::service_token() const {
    std::string token = token_of(deployment);
    // An empty token in the window's own record falls through as well, so the default record is
    // loaded on each call until the window's record carries one.
    if (token.empty()) token = token_of(load_deployment());
    return token;
}

void RuntimeWindow::start_communications(bool system) {
    if (active_package_path.empty()) return;
    // Checked before anything is touched, so a refused operator leaves the running mode as it was.
    if (!system && security && security->is_enabled() && !security->can("RUNTIME_CONTROL")) {
        security->deny("RUNTIME_CONTROL", "Iniciar comunicación");
        return;
    }
    std::string mode = comm_mode_of(settings);
    // A window that is not deployment-managed stays embedded whatever the settings ask: "service"
    // becomes "embedded" here, while a managed window keeps "service" and goes to _start_remote().
    if (mode != "embedded" && !deployment_managed) {
        logger->info("Runtime directo: usando comunicación embebida para evitar dependencia de Communication Service.");
        mode = "embedded";
    }
    if (mode == "embedded")
        _start_embedded();
    else
        _start_remote();
}

void RuntimeWindow::stop_communications(bool system) {
    // With no package loaded the right is not asked for, so an operator's stop goes through.
    if (!system && !active_package_path.empty() && security && security->is_enabled() &&
        !security->can("RUNTIME_CONTROL")) {
        security->deny("RUNTIME_CONTROL", "Detener comunicación");
        return;
    }
    guarded(logger, "Parada de comunicación embebida", [this] { embedded_comm->stop(); });
    // Stopped but kept: the next start in either mode closes and retires this object.
    if (stage4) guarded(logger, "Parada de servicios de datos", [this] { stage4->stop(); });
    _stop_remote();
    active_comm_mode.clear();
    // Set by hand because _embedded_state() ignores the manager while the mode is still "service".
    online_btn->setText(QStringLiteral("▶ Online"));
}

void RuntimeWindow::_start_embedded() {
    _stop_remote();
    active_comm_mode = "embedded";

    // A fresh panel over the manager; the online button follows the manager.
    guarded(logger, "Panel de comunicación", [this] {
        auto* panel = new CommunicationPanel(project.get(), embedded_comm.get(), comm_dock);
        // Fetched before setWidget(), after which widget() would return the new panel; the dock
        // does not delete the one it replaces.
        QWidget* old = comm_dock->widget();
        comm_dock->setWidget(panel);
        if (old) old->deleteLater();
        communication_panel = panel;
    });
    // Connected once per window; a second connection would run the handler twice for each change
    // after a restart.
    if (!embedded_state_connection_)
        embedded_state_connection_ = connect(embedded_comm.get(), &CommunicationManager::running_changed, this,
                                             [this](bool running) { _embedded_state(running); });

    if (stage4) {
        guarded(logger, "Cierre de servicios de datos", [this] { stage4->close(); });
        stage4->deleteLater();
        retired_.emplace_back(stage4.data());
        stage4 = nullptr;
    }
    guarded(logger, "Servicios de datos", [this] {
        stage4 = new Stage4Services(*tags, *project, true, this);
        // Key and action engine go in before configure(), and the engines inside stage4 are handed
        // out only after it.
        stage4->set_storage_key(active_package_path);
        stage4->set_action_engine(action_engine.get());
        stage4->configure();
        if (stage4->export_manager) stage4->export_manager->path_selector = tags->export_path_selector();
        stage4->start();
        alarm_panel->set_source(stage4->alarm_engine);
        if (security) security->set_audit_source(stage4->audit_engine);
        if (recipe_engine) recipe_engine->set_audit(stage4->audit_engine);
        if (macro_engine) {
            macro_engine->set_audit(stage4->audit_engine);
            macro_engine->set_security(security.data());
        }
    });
    // Undoes the detach of an earlier service start, before the manager runs again.
    embedded_comm->attach_write_requests();
    guarded(logger, "Comunicación embebida", [this] { embedded_comm->start(); });
    online_btn->setText(QStringLiteral("● ONLINE EMBEDDED"));
    statusBar()->showMessage(QStringLiteral("Comunicación embebida activa."));
}

void RuntimeWindow::_start_remote() {
    guarded(logger, "Parada de comunicación embebida", [this] { embedded_comm->stop(); });
    _stop_remote();

    const std::string token = service_token();
    // Tested before the data services and sources are changed, so the fallback starts from the
    // usual embedded path; its own _stop_remote() finds no client and returns.
    if (token.empty()) {
        logger->error("Service mode sin token IPC; se cambia a comunicación embebida.");
        _start_embedded();
        return;
    }

    if (stage4) {
        guarded(logger, "Cierre de servicios de datos", [this] { stage4->close(); });
        stage4->deleteLater();
        retired_.emplace_back(stage4.data());
        stage4 = nullptr;
    }

    // The service's alarms; the window's own storage, audit trail, exports and pushes.
    tags->set_alarm_source(alarm_mirror.get());
    alarm_panel->set_source(alarm_mirror.get());
    tags->set_historian_reader(stage4_storage.data());
    tags->set_audit_source(remote_audit_engine.data());
    tags->set_export_source(remote_export_manager.data());
    tags->set_integration_source(remote_integration_manager.data());
    if (remote_export_manager) remote_export_manager->path_selector = tags->export_path_selector();
    if (security) security->set_audit_source(remote_audit_engine.data());
    if (recipe_engine) recipe_engine->set_audit(remote_audit_engine.data());
    if (macro_engine) {
        macro_engine->set_audit(remote_audit_engine.data());
        macro_engine->set_security(security.data());
    }

    // Only the link answers device writes in this mode.
    embedded_comm->detach_write_requests();
    // A missing key and an empty host both end as 127.0.0.1.
    const std::string host = to_text(settings.value("service_host", Json("127.0.0.1")));
    const int port = static_cast<int>(safe_int(settings.value("service_port", Json(37651)), 37651));
    remote_comm = std::make_unique<RemoteCommClient>(tags.get(), host.empty() ? std::string("127.0.0.1") : host,
                                                     port, token, 1.0);
    remote_comm->set_heartbeat_timeout_s(
        safe_float(settings.value("service_heartbeat_timeout_s", Json(RemoteCommClient::DEFAULT_HEARTBEAT_TIMEOUT_S)),
                   RemoteCommClient::DEFAULT_HEARTBEAT_TIMEOUT_S));
    remote_comm->set_alarm_mirror(alarm_mirror.get());
    // Connected before start(), so the first state change and log lines are not missed.
    connect(remote_comm.get(), &RemoteCommClient::connected_changed, this,
            [this](bool connected, const QString& message) { _remote_state(connected, message); });
    connect(remote_comm.get(), &RemoteCommClient::log_message, this, [this](const QString& level, const QString& text) {
        // Only the exact level "ERROR" is logged as an error; a "WARNING" would go out as info.
        if (level == QLatin1String("ERROR"))
            logger->error(u8(text));
        else
            logger->info(u8(text));
    });

    remote_comm->start();
    active_comm_mode = "service";
    online_btn->setText(QStringLiteral("● CONNECTING SERVICE"));
    statusBar()->showMessage(QStringLiteral("Conectando Communication Service…"));
}

void RuntimeWindow::_stop_remote() {
    if (!remote_comm) return;
    guarded(logger, "Error deteniendo RemoteComm", [this] { remote_comm->stop(); });
    if (alarm_mirror) {
        // The mirror belongs to the window and outlives the client, so its acknowledge callbacks
        // must not stay behind.
        alarm_mirror->ack_callback = nullptr;
        alarm_mirror->ack_all_callback = nullptr;
    }
    link_banner->hide();
    // Releasing first makes a repeated call return at once. Deletion is deferred, so this may run
    // inside one of the client's own signals, and the disconnect keeps late signals from
    // overwriting the next mode's texts.
    RemoteCommClient* old = remote_comm.release();
    old->disconnect(this);
    old->deleteLater();
    retired_.emplace_back(old);
}

void RuntimeWindow::_embedded_state(bool running) {
    if (active_comm_mode == "service") return;  // the link's texts hold in service mode
    online_btn->setText(running ? QStringLiteral("● ONLINE EMBEDDED") : QStringLiteral("▶ Online"));
}

void RuntimeWindow::_remote_state(bool connected, const QString& message) {
    // The mode test keeps the banner hidden when a loss is reported outside service mode.
    link_banner->setVisible(!connected && active_comm_mode == "service");
    if (connected) {
        online_btn->setText(QStringLiteral("● ONLINE SERVICE"));
        statusBar()->showMessage(QStringLiteral("Communication Service conectado."));
    } else {
        online_btn->setText(QStringLiteral("● SERVICE OFFLINE"));
        statusBar()->showMessage(QStringLiteral("Communication Service desconectado: ") + message);
    }
}

}  // namespace orva
