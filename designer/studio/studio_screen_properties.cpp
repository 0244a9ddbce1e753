// StudioWindow: the screen properties command (menu "Ver", ribbon "Diseño" → "Fondo" and the
// canvas view's background request).
#include "core/hmi_project.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "designer/studio/screen_properties_dialog.h"
#include "designer/studio/studio_dialogs.h"
#include "designer/studio/studio_window.h"

namespace orva {

// Edits the current screen's properties in a dialog and, once accepted, applies them to the stored
// screen and the canvas.
void StudioWindow::open_screen_properties() {
    Screen* screen = project->screens.find(current_screen);
    if (!screen) return;
    save_current_screen();
    // Looked up again after the store, so the dialog and apply_to work on the current entry.
    screen = project->screens.find(current_screen);
    if (!screen) return;
    ScreenPropertiesDialog dialog(*screen, this, project->target_size());
    if (studio_dialogs().run(QStringLiteral("ScreenPropertiesDialog"), dialog) != QDialog::Accepted) return;
    dialog.apply_to(*screen);
    scene->setSceneRect(0, 0, static_cast<qreal>(screen->width), static_cast<qreal>(screen->height));
    view->set_screen_background(*screen);
    // Follows apply_to so that the checkpoint taken inside already holds the new properties.
    mark_dirty();
    view->fit_screen();
}

}  // namespace orva
