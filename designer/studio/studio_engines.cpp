// The studio's engine configuration commands: security, recipes, alarms, historian, audit,
// exports and connectors dialogs with the engines following every change at once, the data
// viewers, the export destination prompt, the project resolution and the runtime settings.
#include <QComboBox>
#include <QDockWidget>
#include <QStatusBar>
#include <QTimer>

#include <cmath>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/export_path_chooser.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "designer/panels/project_tree_panel.h"
#include "designer/studio/dock_manager.h"
#include "designer/studio/runtime_settings_dialog.h"
#include "designer/studio/studio_dialogs.h"
#include "designer/studio/studio_window.h"
#include "stage4/alarm_engine.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/export_manager.h"
#include "stage4/historian_engine.h"
#include "stage4/integration_manager.h"
#include "stage4/stage4_services.h"
#include "stage4/stage4_storage.h"
#include "stage4/ui/active_alarm_panel.h"
#include "stage4/ui/alarm_dialogs.h"
#include "stage4/ui/alarm_history_dialog.h"
#include "stage4/ui/audit_trail_dialog.h"
#include "stage4/ui/connector_dialogs.h"
#include "stage4/ui/export_profile_dialogs.h"
#include "stage4/ui/historian_dialogs.h"
#include "stage4/ui/trend_viewers.h"
#include "stage5/recipe_engine.h"
#include "stage5/ui/recipe_dialogs.h"
#include "stage5/ui/security_manager_dialog.h"

namespace orva {
namespace {

constexpr int STATUS_RESOLUTION_MS = 7000;

}  // namespace

void StudioWindow::_stage5_reconfigure() {
    if (recipe_engine) {
        recipe_engine->set_audit(stage4->audit_engine);
        recipe_engine->configure(project->recipes, project->recipe_settings);
    }
    project_tree->rebuild(*project);
}

QString StudioWindow::_select_export_path(const Json& profile, const QString& proposed) {
    // An export timer firing while the chooser runs its loop gets no second chooser.
    if (_export_chooser_open) return {};
    _export_chooser_open = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{_export_chooser_open};
    return ui_prompts().save_file(this, QString::fromUtf8(EXPORT_PATH_DIALOG_TITLE), proposed,
                                  export_path_filter(profile));
}

void StudioWindow::open_security_manager() {
    save_current_screen();
    SecurityManagerDialog dialog(project, nullptr, false, this);
    connect(&dialog, &SecurityManagerDialog::changed, this, &StudioWindow::_security_config_changed);
    studio_dialogs().run(QStringLiteral("SecurityManagerDialog"), dialog);
}

void StudioWindow::_security_config_changed() {
    mark_dirty();
    project_tree->rebuild(*project);
}

void StudioWindow::open_recipe_manager() {
    save_current_screen();
    recipe_engine->configure(project->recipes, project->recipe_settings);
    RecipeManagerDialog dialog(*project, *tags, *recipe_engine, nullptr, false, this);
    connect(&dialog, &RecipeManagerDialog::changed, this, &StudioWindow::_recipe_config_changed);
    studio_dialogs().run(QStringLiteral("RecipeManagerDialog"), dialog);
}

void StudioWindow::_recipe_config_changed() {
    project->recipes = recipe_engine->list_recipes();
    mark_dirty();
    project_tree->rebuild(*project);
}

void StudioWindow::open_alarm_manager() {
    AlarmManagerDialog dialog(*project, tags, this);
    connect(&dialog, &AlarmManagerDialog::changed, this, &StudioWindow::_alarm_config_changed);
    studio_dialogs().run(QStringLiteral("AlarmManagerDialog"), dialog);
}

void StudioWindow::_alarm_config_changed() {
    mark_dirty();
    if (stage4->alarm_engine) stage4->alarm_engine->load_definitions(project->alarms);
    project_tree->rebuild(*project);
}

void StudioWindow::show_active_alarms() {
    dock_manager->reveal(QStringLiteral("alarms"));
    if (alarm_dock) alarm_dock->raise();
}

void StudioWindow::open_alarm_history() {
    AlarmHistoryDialog dialog(stage4->storage, this, tags);
    studio_dialogs().run(QStringLiteral("AlarmHistoryDialog"), dialog);
}

void StudioWindow::open_historian_manager() {
    HistorianManagerDialog dialog(*project, tags, this);
    connect(&dialog, &HistorianManagerDialog::changed, this, &StudioWindow::_historian_config_changed);
    studio_dialogs().run(QStringLiteral("HistorianManagerDialog"), dialog);
}

void StudioWindow::_historian_config_changed() {
    mark_dirty();
    if (stage4->historian_engine) stage4->historian_engine->load_configs(project->historian_tags);
    project_tree->rebuild(*project);
}

void StudioWindow::open_historical_trends() {
    HistoricalTrendDialog dialog(*project, stage4->storage, this);
    studio_dialogs().run(QStringLiteral("HistoricalTrendDialog"), dialog);
}

void StudioWindow::open_data_records() {
    DataRecordViewerDialog dialog(*project, stage4->storage, this);
    studio_dialogs().run(QStringLiteral("DataRecordViewerDialog"), dialog);
}

void StudioWindow::open_audit_trail() {
    AuditTrailDialog dialog(*project, tags, stage4->audit_engine, this);
    connect(&dialog, &AuditTrailDialog::changed, this, &StudioWindow::_data_io_config_changed);
    studio_dialogs().run(QStringLiteral("AuditTrailDialog"), dialog);
}

void StudioWindow::open_export_profiles() {
    ExportProfilesDialog dialog(*project, tags, stage4->export_manager, this);
    connect(&dialog, &ExportProfilesDialog::changed, this, &StudioWindow::_data_io_config_changed);
    studio_dialogs().run(QStringLiteral("ExportProfilesDialog"), dialog);
}

void StudioWindow::open_data_connectors() {
    ConnectorsDialog dialog(*project, tags, stage4->integration_manager, this);
    connect(&dialog, &ConnectorsDialog::changed, this, &StudioWindow::_data_io_config_changed);
    studio_dialogs().run(QStringLiteral("ConnectorsDialog"), dialog);
}

void StudioWindow::_data_io_config_changed() {
    mark_dirty();
    if (stage4->audit_engine) stage4->audit_engine->configure(project->audit_settings);
    if (stage4->export_manager) {
        stage4->export_manager->configure(project->export_profiles);
        stage4->export_manager->path_selector = tags->export_path_selector();
    }
    if (stage4->integration_manager) stage4->integration_manager->configure(project->data_connectors);
    project_tree->rebuild(*project);
}

bool StudioWindow::_apply_project_target_size(const Json& width, const Json& height) {
    const std::int64_t new_width = whole_strict(width);
    const std::int64_t new_height = whole_strict(height);
    const auto [old_width, old_height] = project->target_size();
    if (new_width == old_width && new_height == old_height) return false;
    save_current_screen();
    const Json scale = project->scale_normal_screen_contents(old_width, old_height, new_width, new_height);
    project->set_target_size(new_width, new_height, true);
    if (project->screens.contains(current_screen)) {
        load_screen(current_screen);
        QTimer::singleShot(0, this, [this] {
            if (view) view->fit_screen();
        });
    }
    project_tree->rebuild(*project);
    const auto [width_now, height_now] = project->target_size();
    statusBar()->showMessage(QStringLiteral("Resolución actualizada: %1 × %2 px · contenido X%3/Y%4 · Zazovazir y Runtime")
                                 .arg(width_now)
                                 .arg(height_now)
                                 .arg(safe_float(scale.value("scale_x", Json(1.0)), 1.0), 0, 'f', 3)
                                 .arg(safe_float(scale.value("scale_y", Json(1.0)), 1.0), 0, 'f', 3),
                             STATUS_RESOLUTION_MS);
    return true;
}

void StudioWindow::open_project_resolution() { open_runtime_settings(true); }

void StudioWindow::open_runtime_settings(bool focus_resolution) {
    RuntimeSettingsDialog dialog(*project, this);
    if (focus_resolution && dialog.project_resolution) dialog.project_resolution->setFocus();
    if (studio_dialogs().run(QStringLiteral("RuntimeSettingsDialog"), dialog) != QDialog::Accepted) return;
    const auto [width, height] = dialog.target_size();
    _apply_project_target_size(width, height);
    project->runtime_settings = dialog.values();
    scene->set_virtual_keyboard_settings(project->runtime_settings);
    mark_dirty();
}

}  // namespace orva
