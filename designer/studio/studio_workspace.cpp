// StudioWindow: the per-user workspace layout ("workspace/main_geometry", "workspace/main_state"
// in QSettings("ORVA Control", "ORVA HMI Studio"), written at close, read when the window is
// built), focus mode (F11), the zoom commands with the status bar's slider and label, the
// workspace dialog and the tag database window.
#include <QDialog>
#include <QLabel>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>

#include <algorithm>
#include <cmath>
#include <exception>

#include "comm/ui/communication_panel.h"
#include "core/base/log.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "designer/panels/project_tree_panel.h"
#include "designer/panels/tag_database_dialog.h"
#include "designer/panels/tag_manager_panel.h"
#include "designer/studio/dock_manager.h"
#include "designer/studio/ribbon_bar.h"
#include "designer/studio/studio_dialogs.h"
#include "designer/studio/studio_window.h"
#include "designer/studio/workspace_settings_dialog.h"

namespace orva {

namespace {

const char* const GEOMETRY_KEY = "workspace/main_geometry";
const char* const STATE_KEY = "workspace/main_state";

}  // namespace

// Order matters: the geometry goes first, then the saved dock layout, and the dock modes last so
// that they override what the layout made visible. restoreState matches docks by object name, so
// they must be built before this runs. With nothing stored, as on a first run, both byte arrays
// are empty and the built-in layout stays.
void StudioWindow::_restore_workspace_state() {
    try {
        QSettings settings(QStringLiteral("ORVA Control"), QStringLiteral("ORVA HMI Studio"));
        const QByteArray geometry = settings.value(GEOMETRY_KEY).toByteArray();
        const QByteArray state = settings.value(STATE_KEY).toByteArray();
        if (!geometry.isEmpty()) restoreGeometry(geometry);
        if (!state.isEmpty()) restoreState(state);
        // The modes win over the visibility in the restored state; the tag grid starts hidden.
        for (const auto& [key, dock] : dock_manager->docks()) {
            // A mode lookup that throws ends in the catch below: the failure is logged, and the
            // docks after that one keep the visibility restoreState gave them.
            const QString mode = key == QStringLiteral("tags") ? QStringLiteral("hidden") : dock_manager->modes().at(key);
            dock_manager->set_mode(dock, mode, false);
        }
    } catch (const std::exception& e) {
        logger_->error(std::string("Espacio de trabajo no restaurado: ") + e.what());
    }
}

// Uses the same organization and application names and the same two keys as
// _restore_workspace_state; a change on one side loses the stored layout. sync writes the values
// out at once, since this runs while the window is closing.
void StudioWindow::_save_workspace_state() {
    QSettings settings(QStringLiteral("ORVA Control"), QStringLiteral("ORVA HMI Studio"));
    settings.setValue(GEOMETRY_KEY, saveGeometry());
    settings.setValue(STATE_KEY, saveState());
    settings.sync();
}

void StudioWindow::toggle_focus_workspace() {
    _focus_workspace = !_focus_workspace;
    if (_focus_workspace) {
        // Read before the ribbon is collapsed, otherwise leaving focus mode would restore the
        // collapsed state set here. A ribbon the user had already collapsed thus stays collapsed
        // after F11 is pressed twice.
        _focus_ribbon_collapsed = ribbon->collapsed();
        _focus_ribbon_remembered = true;
        ribbon->set_collapsed(true);
        dock_manager->enter_focus_mode();
        statusBar()->showMessage(QString::fromUtf8("Lienzo máximo activo — F11 para restaurar"), 4000);
    } else {
        dock_manager->exit_focus_mode();
        // With no remembered state the ribbon opens expanded.
        ribbon->set_collapsed(_focus_ribbon_remembered ? _focus_ribbon_collapsed : false);
        _focus_ribbon_remembered = false;
        statusBar()->showMessage(QStringLiteral("Espacio de trabajo restaurado"), 3000);
    }
}

void StudioWindow::zoom_in() { view->zoom_in(); }
void StudioWindow::zoom_out() { view->zoom_out(); }
void StudioWindow::zoom_100() { view->reset_zoom(); }
void StudioWindow::fit_current_screen() { view->fit_screen(); }

// Ignores values that _sync_zoom_controls writes to the slider, so a zoom reported by the view is
// not sent back to it rounded or clamped.
void StudioWindow::_set_zoom_from_slider(int value) {
    if (_zoom_syncing) return;
    view->set_zoom_percent(value);
}

// The slider is limited to 10..400 while the label shows the rounded real value: 437.6 puts the
// slider at 400 and the label at "438%". Does nothing until both controls exist.
void StudioWindow::_sync_zoom_controls(double percent) {
    if (!zoom_slider || !zoom_value_label) return;
    _zoom_syncing = true;
    try {
        zoom_slider->setValue(std::clamp(int(std::lround(percent)), 10, 400));
        zoom_value_label->setText(QString::number(std::lround(percent)) + QStringLiteral("%"));
    } catch (...) {
        // Cleared on the error path too; a flag left set would make _set_zoom_from_slider ignore
        // every later slider move.
        _zoom_syncing = false;
        throw;
    }
    _zoom_syncing = false;
}

void StudioWindow::open_workspace_settings() {
    WorkspaceSettingsDialog dialog(ribbon, dock_manager, this);
    studio_dialogs().run(QStringLiteral("WorkspaceSettingsDialog"), dialog);
}

void StudioWindow::show_tag_manager() {
    TagDatabaseDialog dialog(tags, project, comm, this);
    // Edits in the dialog's own panel mark the project dirty as they happen, whichever way the
    // dialog is closed.
    if (dialog.panel) connect(dialog.panel, &TagManagerPanel::engineering_changed, this, [this] { mark_dirty(); });
    dialog.setWindowState(dialog.windowState() | Qt::WindowMaximized);
    studio_dialogs().run(QStringLiteral("TagDatabaseDialog"), dialog);
    // The docked tag grid and the project tree are separate views from the dialog's panel, so both
    // are rebuilt once it returns, whatever its result.
    tag_manager->rebuild();
    project_tree->rebuild(*project);
}

}  // namespace orva
