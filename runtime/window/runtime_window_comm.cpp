#include "runtime/window/runtime_window.h"

#include <QAction>
#include <QStatusBar>

#include "comm/communication_manager.h"
#include "core/base/coerce.h"
#include "core/base/log.h"
#include "core/base/strings.h"
#include "stage4/alarm_engine.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/stage4_services.h"
#include "stage4/ui/active_alarm_panel.h"
#include "stage5/recipe_engine.h"
#include "stage5/security_engine.h"
#include "stage6/macro_engine.h"

#include "runtime/window/runtime_window_parts.h"

namespace orva {

using runtime_window_parts::guarded;

// ---- communication (embedded) --------------------------------------------------------------

void RuntimeWindow::start_communications(bool system) {
    if (active_package_path.empty()) return;
    if (!system && security && security->is_enabled() && !security->can("RUNTIME_CONTROL")) {
        security->deny("RUNTIME_CONTROL", "Iniciar comunicación");
        return;
    }
    const std::string mode = lower_text(settings.value("comm_mode", Json("service")));
    if (mode != "embedded") {
        if (!deployment_managed)
            logger->info("Runtime directo: usando comunicación embebida para evitar dependencia de Communication Service.");
        else
            logger->info("Modo servicio no disponible en este Runtime: se usa comunicación embebida.");
    }
    active_comm_mode = "embedded";
    if (stage4) {
        guarded(logger, "Cierre de servicios de datos", [this] { stage4->close(); });
        stage4->deleteLater();
        retired_.emplace_back(stage4.data());
        stage4 = nullptr;
    }
    guarded(logger, "Servicios de datos", [this] {
        stage4 = new Stage4Services(*tags, *project, true, this);
        stage4->set_storage_key(active_package_path);
        stage4->set_action_engine(action_engine.get());
        stage4->configure();
        stage4->start();
        alarm_panel->set_source(stage4->alarm_engine);
        if (security) security->set_audit_source(stage4->audit_engine);
        if (recipe_engine) recipe_engine->set_audit(stage4->audit_engine);
        if (macro_engine) {
            macro_engine->set_audit(stage4->audit_engine);
            macro_engine->set_security(security.data());
        }
    });
    guarded(logger, "Comunicación embebida", [this] { embedded_comm->start(); });
    online_btn->setText(QStringLiteral("● ONLINE EMBEDDED"));
    statusBar()->showMessage(QStringLiteral("Comunicación embebida activa."));
}

void RuntimeWindow::stop_communications(bool system) {
    if (!system && !active_package_path.empty() && security && security->is_enabled() &&
        !security->can("RUNTIME_CONTROL")) {
        security->deny("RUNTIME_CONTROL", "Detener comunicación");
        return;
    }
    guarded(logger, "Parada de comunicación embebida", [this] { embedded_comm->stop(); });
    if (stage4) guarded(logger, "Parada de servicios de datos", [this] { stage4->stop(); });
    active_comm_mode.clear();
    online_btn->setText(QStringLiteral("▶ Online"));
}

}  // namespace orva
