// StudioWindow: the save before a simulation, until the project lifecycle brings the forced
// recovery snapshot for a project never saved.
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/studio/studio_window.h"

namespace orva {

bool StudioWindow::_save_before_simulation() {
    if (!project->current_file) {
        ui_prompts().warning(this, QStringLiteral("Simulación"),
                             QString::fromUtf8("Guarda el proyecto antes de abrir el simulador."));
        return false;
    }
    try {
        save_current_screen();
        project->save(*project->current_file);
    } catch (const std::exception& e) {
        ui_prompts().critical(this, QStringLiteral("Guardar RUZI"), QString::fromUtf8(e.what()));
        return false;
    }
    dirty = false;
    update_title();
    return true;
}

}  // namespace orva
