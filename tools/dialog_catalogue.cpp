/*
 * Builds a small in-memory project with the services around it, and a table of factories that open
 * one dialog each on that data. The DialogWorld constructor fills the project first, then the
 * factories look up screens, recipes and array entries in it by name or index, so the two halves
 * must be changed together. Factories that take the world share it: what one dialog changes in the
 * project or the tags, the next one sees. Nothing is built until an entry's make is called, and
 * the caller then owns the returned dialog and must delete it before the world goes.
 */
#include "tools/dialog_catalogue.h"

#include "comm/communication_manager.h"
#include "comm/model/device_config.h"
#include "comm/ui/communication_panel.h"
#include "comm/ui/device_dialogs.h"
#include "comm/ui/industrial_tag_dialog.h"
#include "comm/ui/kepware_explorer_dialog.h"
#include "comm/ui/s7_scanner_dialog.h"
#include "comm/ui/tag_browser_dialog.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/action_editor_dialog.h"
#include "designer/dialogs/tag_selector.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "designer/panels/library_panel.h"
#include "designer/panels/project_tree_panel.h"
#include "designer/panels/properties_panel.h"
#include "designer/panels/tag_database_dialog.h"
#include "designer/panels/tag_manager_panel.h"
#include "designer/studio/galleries/appearance_gallery_dialog.h"
#include "designer/studio/galleries/component_gallery_dialog.h"
#include "designer/studio/galleries/export_center_dialog.h"
#include "designer/studio/galleries/grid_settings_dialog.h"
#include "designer/studio/help_center_dialog.h"
#include "designer/studio/new_project_wizard.h"
#include "designer/studio/welcome_center_dialog.h"
#include "designer/studio/workspace_settings_dialog.h"
#include "designer/studio/dock_manager.h"
#include "designer/studio/ribbon_bar.h"
#include "designer/studio/runtime_settings_dialog.h"
#include "designer/studio/screen_properties_dialog.h"
#include "runtime/keyboard/virtual_keyboard.h"
#include "runtime/window/runtime_service_diagnostics_dialog.h"
#include "stage4/ui/alarm_dialogs.h"
#include "stage4/ui/alarm_history_dialog.h"
#include "stage4/ui/audit_trail_dialog.h"
#include "stage4/ui/connector_dialogs.h"
#include "stage4/ui/export_profile_dialogs.h"
#include "stage4/ui/historian_dialogs.h"
#include "stage4/ui/trend_viewers.h"
#include "stage5/model/security_model.h"
#include "stage5/recipe_engine.h"
#include "stage5/security_engine.h"
#include "stage5/ui/dynamics_dialog.h"
#include "stage5/ui/dynamics_widgets.h"
#include "stage5/ui/login_dialogs.h"
#include "stage5/ui/recipe_dialogs.h"
#include "stage5/ui/security_manager_dialog.h"
#include "stage6/popups/popup_controller.h"
#include "stage6/ui/automation_dialogs.h"
#include "stage6/ui/function_key_dialogs.h"
#include "stage6/ui/scheduler_dialogs.h"
#include "stage6/ui/stage6_block_dialogs.h"
#include "stage7/ui/publish_dialog.h"
#include "widgets/model/widget_registry.h"

#include <QGraphicsScene>
#include <QMainWindow>
#include <QVBoxLayout>

namespace orva {
namespace {

// A plain dialog around a studio panel, as a dock would hold it.
QDialog* host(QWidget* panel, const QString& title, QSize size) {
    // The dialog has no parent, so whoever calls the factory owns it. The panel becomes its child
    // and is deleted with it; callers must not delete the panel themselves.
    auto* dialog = new QDialog;
    dialog->setWindowTitle(title);
    auto* layout = new QVBoxLayout(dialog);
    // Without margins the panel fills the dialog to its edges.
    layout->setContentsMargins(0, 0, 0, 0);
    panel->setParent(dialog);
    layout->addWidget(panel);
    dialog->resize(size);
    return dialog;
}

}  // namespace

// The order of construction follows the pointers: the tag store comes first because the project
// takes its address, and the services further down take the addresses of both. Moving a service
// above what it uses would hand it a null pointer.
DialogWorld::DialogWorld() : tags(std::make_unique<TagStore>()) {
    project = std::make_unique<HmiProject>(tags.get());
    // add_device returns the id under which the project knows the device; the first two tags below
    // are tied to the device through it.
    const std::string device = project->add_device(DeviceConfig(
        Json{{"name", "Prensa"}, {"driver", "MODBUS_TCP"}, {"params", {{"host", "127.0.0.1"}, {"port", 1502}}},
             {"poll_ms", 500}, {"reconnect_ms", 2000}, {"timeout_s", 1.0}}));
    tags->add("Motor_Marcha", "C:0", "BOOL", "MODBUS_TCP", false, "Marcha del motor", device);
    tags->add("Temperatura", "HR:10", "FLOAT32", "MODBUS_TCP", 21.5, "Temperatura del horno", device);
    // The one tag with neither address nor device, so dialogs also meet a tag that does not come
    // from the device.
    tags->add("Nivel", "", "INT", "SIM", 40, "Nivel del tanque");
    // A copy of the names at this moment. It has to follow the last add above, and a tag that a
    // dialog adds later does not show up in it.
    for (const std::string& n : tags->ordered_names()) tag_names << QString::fromStdString(n);
    manager = std::make_unique<CommunicationManager>(tags.get(), project.get());
    security = std::make_unique<SecurityEngine>(project.get(), nullptr, false);
    // The PopupWindow and ScreenPropertiesDialog factories look this screen up by name, so a
    // rename here must be made there as well.
    project->add_screen("Detalle", "popup", 400, 300);
    popups = std::make_unique<PopupController>(project.get(), tags.get());
    // Keyed by tag name. One tag carries a setting and the other an empty map, which covers both a
    // configured entry and a bare one.
    project->historian_tags = Json{{"Nivel", Json{{"mode", "ON_CHANGE"}}}, {"Temperatura", Json::object()}};
    // RecipeEditDialog opens the first recipe of the engine's list, so at least one recipe must
    // stay here.
    project->recipes = Json::array({Json{{"recipe_id", "RCP_1"}, {"name", "Arranque"},
                                         {"items", Json::array({Json{{"tag", "Nivel"}, {"value", 50}}})}}});
    recipes = std::make_unique<RecipeEngine>(*project, *tags, security.get());
    // One action list reused by the F1 key, the daily schedule and the macro. It names
    // Motor_Marcha, which is among the tags added above.
    const Json stop = Json::array({Json{{"type", "RESET_BIT"}, {"tag", "Motor_Marcha"}}});
    // The order counts: FunctionKeyItemDialog opens index 1, the F2 entry. That one is bound to a
    // screen and a role and has no actions, while F1 has actions and no such limits.
    project->function_keys = Json::array(
        {Json{{"function_key_id", "FKEY_0000000001"}, {"key", "F1"}, {"press_actions", stop}, {"description", "Paro"}},
         Json{{"function_key_id", "FKEY_0000000002"}, {"key", "F2"}, {"context", "SCREEN"}, {"screen", "Principal"},
              {"roles", {"ROLE_OPERATOR"}}, {"description", "Ir a detalle"}}});
    // One schedule of each shape: DAILY uses a time of day and has actions, INTERVAL uses a
    // period, here 900 seconds or 15 minutes, and has none.
    project->schedules = Json::array(
        {Json{{"schedule_id", "SCH_0000000001"}, {"name", "Arranque turno"}, {"mode", "DAILY"}, {"time", "06:00"},
              {"actions", stop}},
         Json{{"schedule_id", "SCH_0000000002"}, {"name", "Purga"}, {"mode", "INTERVAL"}, {"interval_seconds", 900}}});
    // Index 0 is what CalculatedTagEditDialog opens. The expression reads an existing tag: with
    // Nivel at its starting value of 40 it comes to 20.
    project->calculated_tags = Json::array(
        {Json{{"calc_id", "CALC_0000000001"}, {"name", "Nivel_pct"}, {"expression", "tag(\"Nivel\") / 2"},
              {"data_type", "REAL"}, {"description", "Nivel en %"}}});
    // Index 0 is what MacroEditDialog opens. The condition holds on the starting data, since Nivel
    // is 40 and the limit is 10.
    project->macros = Json::array({Json{{"macro_id", "MACRO_0000000001"}, {"name", "Paro seguro"},
                                        {"condition", "tag(\"Nivel\") > 10"}, {"actions", stop}}});
    // Two named parameters and two objects that are empty maps: the entry has lists of known
    // length but no drawable content.
    project->faceplates = Json::array(
        {Json{{"faceplate_id", "FP_0000000001"}, {"name", "Motor"}, {"revision", 2},
              {"parameters", Json::array({Json{{"name", "TAG"}}, Json{{"name", "Titulo"}}})},
              {"objects", Json::array({Json::object(), Json::object()})}}});
    // The screen name has to equal the one given to SmartConnectionsDialog below. The two object
    // ids are plain text here; no objects with these ids are created in this constructor.
    project->smart_connections = Json::array(
        {Json{{"connection_id", "LINK_0000000001"}, {"screen", "Principal"}, {"source_object_id", "OBJ_A"},
              {"target_object_id", "OBJ_B"}}});
}

// Takes the services down before what they point to. The recipe engine goes first, as it was given
// the project, the tags and the security engine; the popup controller follows; security is closed
// while the project still exists. The remaining members are then destroyed in reverse order of
// declaration: security, manager, project, tags.
DialogWorld::~DialogWorld() {
    if (recipes) recipes->close();
    recipes.reset();
    popups.reset();
    if (security) security->close();
}

const std::vector<DialogEntry>& dialog_catalogue() {
    // Built once, on the first call, and kept until the process ends, so the returned reference
    // and pointers to its entries stay valid. The lambdas capture nothing and get their data from
    // the world passed to make.
    static const std::vector<DialogEntry> entries = {
        {"ActionEditorDialog", [](DialogWorld& w) -> QDialog* {
             // The screen names are literals and are not read from the project; only the tag names
             // come from the world.
             return new ActionEditorDialog(Json{{"on_click", Json::array()}}, w.tag_names, {"Principal", "Alarmas"});
         }},
        {"AddTagDialog", [](DialogWorld&) -> QDialog* { return new AddTagDialog(); }},
        {"TagSelectionDialog", [](DialogWorld& w) -> QDialog* { return new TagSelectionDialog(w.tag_names); }},
        {"AlarmEditDialog", [](DialogWorld& w) -> QDialog* { return new AlarmEditDialog(w.tag_names); }},
        {"AlarmManagerDialog", [](DialogWorld& w) -> QDialog* { return new AlarmManagerDialog(*w.project, w.tags.get()); }},
        {"AlarmViewerConfigDialog", [](DialogWorld&) -> QDialog* { return new AlarmViewerConfigDialog(); }},
        {"AlarmHistoryDialog", [](DialogWorld& w) -> QDialog* { return new AlarmHistoryDialog(nullptr, nullptr, w.tags.get()); }},
        {"AuditTrailDialog", [](DialogWorld& w) -> QDialog* { return new AuditTrailDialog(*w.project, w.tags.get(), nullptr); }},
        {"ExportProfileEditDialog", [](DialogWorld& w) -> QDialog* { return new ExportProfileEditDialog(w.tag_names); }},
        {"ExportProfilesDialog", [](DialogWorld& w) -> QDialog* {
             return new ExportProfilesDialog(*w.project, w.tags.get(), nullptr);
         }},
        {"ConnectorEditDialog", [](DialogWorld& w) -> QDialog* { return new ConnectorEditDialog(w.tag_names); }},
        {"ConnectorsDialog", [](DialogWorld& w) -> QDialog* { return new ConnectorsDialog(*w.project, w.tags.get(), nullptr); }},
        {"DiagnosticsDialog", [](DialogWorld& w) -> QDialog* {
             return new DiagnosticsDialog(w.project.get(), w.manager.get(), w.tags.get());
         }},
        {"IndustrialTagDialog", [](DialogWorld& w) -> QDialog* { return new IndustrialTagDialog(w.project.get(), w.tags.get()); }},
        {"DeviceEditDialog", [](DialogWorld&) -> QDialog* { return new DeviceEditDialog(); }},
        {"ArduinoBridgeDialog", [](DialogWorld&) -> QDialog* { return new ArduinoBridgeDialog(); }},
        {"DeviceManagerDialog", [](DialogWorld& w) -> QDialog* { return new DeviceManagerDialog(w.project.get(), w.manager.get()); }},
        {"OrvaVirtualKeyboardDialog", [](DialogWorld&) -> QDialog* { return new OrvaVirtualKeyboardDialog(); }},
        {"LoginDialog", [](DialogWorld& w) -> QDialog* { return new LoginDialog(w.security.get()); }},
        {"ChangePasswordDialog", [](DialogWorld& w) -> QDialog* { return new ChangePasswordDialog(w.security.get()); }},
        {"RoleEditDialog", [](DialogWorld&) -> QDialog* { return new RoleEditDialog(); }},
        {"UserEditDialog", [](DialogWorld&) -> QDialog* {
             // Uses freshly normalized default settings in place of the world's project, so
             // changes made there by other dialogs do not reach this one.
             return new UserEditDialog(normalize_security_settings(default_security_settings()));
         }},
        {"ScreenRolesDialog", [](DialogWorld&) -> QDialog* {
             // The screen, the role list and the chosen role are all given here, so the world is
             // not needed.
             return new ScreenRolesDialog(QStringLiteral("Principal"), default_roles(), {"ROLE_OPERATOR"});
         }},
        {"SecurityManagerDialog", [](DialogWorld& w) -> QDialog* {
             return new SecurityManagerDialog(w.project.get(), w.security.get());
         }},
        {"S7ActiveScannerDialog", [](DialogWorld& w) -> QDialog* {
             return new S7ActiveScannerDialog(w.project.get(), w.tags.get());
         }},
        {"TagBrowserDialog", [](DialogWorld& w) -> QDialog* {
             return new TagBrowserDialog(w.project.get(), w.tags.get(), w.manager.get());
         }},
        {"PopupWindow", [](DialogWorld& w) -> QDialog* {
             // The name must be that of the popup screen added in the DialogWorld constructor.
             return new PopupWindow(w.popups.get(), "Detalle");
         }},
        {"KepwareNativeExplorerDialog", [](DialogWorld& w) -> QDialog* {
             return new KepwareNativeExplorerDialog(w.project.get(), w.tags.get(), w.manager.get());
         }},
        {"HistorianManagerDialog", [](DialogWorld& w) -> QDialog* { return new HistorianManagerDialog(*w.project, w.tags.get()); }},
        {"HistorianTagDialog", [](DialogWorld& w) -> QDialog* {
             // Nivel is one of tag_names. The settings map is written out here and is separate
             // from the project's historian_tags entry for the same tag.
             return new HistorianTagDialog(w.tag_names, QStringLiteral("Nivel"), Json{{"sample_ms", 500}});
         }},
        {"HistoricalTrendDialog", [](DialogWorld& w) -> QDialog* { return new HistoricalTrendDialog(*w.project, nullptr); }},
        {"DataRecordViewerDialog", [](DialogWorld& w) -> QDialog* { return new DataRecordViewerDialog(*w.project, nullptr); }},
        {"RecipeManagerDialog", [](DialogWorld& w) -> QDialog* {
             return new RecipeManagerDialog(*w.project, *w.tags, *w.recipes, w.security.get(), true);
         }},
        {"RecipeEditDialog", [](DialogWorld& w) -> QDialog* {
             // at(0) relies on the recipe stored by the constructor; with an empty list there
             // would be nothing to open.
             return new RecipeEditDialog(w.tags.get(), w.recipes->list_recipes().at(0));
         }},
        {"RuntimeSettingsDialog", [](DialogWorld& w) -> QDialog* { return new RuntimeSettingsDialog(*w.project); }},
        {"PublishRuntimeDialog", [](DialogWorld& w) -> QDialog* { return new PublishRuntimeDialog(*w.project); }},
        {"HelpCenterDialog", [](DialogWorld&) -> QDialog* { return new HelpCenterDialog; }},
        {"ScreenPropertiesDialog", [](DialogWorld& w) -> QDialog* {
             // Looks up the popup screen of the constructor, created as 400 by 300, and passes the
             // project's target size beside it.
             return new ScreenPropertiesDialog(w.project->screens.at("Detalle"), nullptr, w.project->target_size());
         }},
        {"FunctionKeysManagerDialog", [](DialogWorld& w) -> QDialog* { return new FunctionKeysManagerDialog(*w.project); }},
        {"FunctionKeyItemDialog", [](DialogWorld& w) -> QDialog* {
             // Points into the project's own array, so the array must not be resized or replaced
             // while the dialog uses the pointer. The same holds for the calculated tag and the
             // macro below.
             return new FunctionKeyItemDialog(*w.project, &w.project->function_keys[1]);
         }},
        {"ScheduleItemDialog", [](DialogWorld& w) -> QDialog* { return new ScheduleItemDialog(*w.project); }},
        {"SchedulerManagerDialog", [](DialogWorld& w) -> QDialog* { return new SchedulerManagerDialog(*w.project); }},
        {"CalculatedTagsDialog", [](DialogWorld& w) -> QDialog* { return new CalculatedTagsDialog(*w.project, w.tags.get()); }},
        {"CalculatedTagEditDialog", [](DialogWorld& w) -> QDialog* {
             return new CalculatedTagEditDialog(w.tags.get(), &w.project->calculated_tags[0]);
         }},
        {"MacroEditDialog", [](DialogWorld& w) -> QDialog* {
             return new MacroEditDialog(*w.project, w.tags.get(), &w.project->macros[0]);
         }},
        {"MacroManagerDialog", [](DialogWorld& w) -> QDialog* { return new MacroManagerDialog(*w.project, w.tags.get()); }},
        {"FaceplateManagerDialog", [](DialogWorld& w) -> QDialog* {
             // The callbacks do nothing, as there is no studio here to act on what the dialog
             // reports.
             return new FaceplateManagerDialog(*w.project, [](const QString&) {}, [](const QString&) {});
         }},
        {"SmartConnectionsDialog", [](DialogWorld& w) -> QDialog* {
             // Filters on the screen of the sample link. The first callback answers false each
             // time and the second ignores its text, so the dialog runs without a scene.
             return new SmartConnectionsDialog(*w.project, QStringLiteral("Principal"), [] { return false; },
                                               [](const QString&) {});
         }},
        {"PopupSettingsDialog", [](DialogWorld& w) -> QDialog* { return new PopupSettingsDialog(*w.project); }},
        {"RuntimeServiceDiagnosticsDialog", [](DialogWorld& w) -> QDialog* {
             return new RuntimeServiceDiagnosticsDialog(w.project.get(), w.tags.get(), nullptr);
         }},
        {"DynamicsDialog", [](DialogWorld& w) -> QDialog* {
             // The item lives as long as the dialog.
             auto* tank = new HmiGraphicsObject(
                 HmiObject::from_dict({{"kind", "tank"}, {"name", "TK-101"}, {"x", 200}, {"y", 50}, {"width", 120},
                                       {"height", 210}, {"color", "#237aaf"}, {"appearance", "tank.vertical.steel"}}),
                 w.tags.get(), nullptr);
             auto* dialog = new DynamicsDialog(tank, w.tags.get(), QStringLiteral("level"));
             // The item is in no scene and has no other owner. QObject emits destroyed from its
             // base destructor, after the DynamicsDialog destructor has run, so the dialog can
             // still use the item while it is being torn down.
             QObject::connect(dialog, &QObject::destroyed, [tank] { delete tank; });
             return dialog;
         }},
        {"GalleryImagePickerDialog", [](DialogWorld&) -> QDialog* { return new GalleryImagePickerDialog(); }},
        {"AppearanceGalleryDialog", [](DialogWorld&) -> QDialog* {
             // The second argument is a skin of the kind named by the first.
             return new AppearanceGalleryDialog("valve", "valve.ball");
         }},
        {"ComponentGalleryDialog", [](DialogWorld&) -> QDialog* { return new ComponentGalleryDialog(); }},
        {"GridSettingsDialog", [](DialogWorld& w) -> QDialog* {
             // The dialog needs the scene in its constructor, so the scene is made without a
             // parent and handed to the dialog afterwards, which then deletes it.
             auto* scene = new HmiScene(w.tags.get(), nullptr);
             auto* dialog = new GridSettingsDialog(scene);
             scene->setParent(dialog);
             return dialog;
         }},
        {"ExportCenterDialog", [](DialogWorld&) -> QDialog* { return new ExportCenterDialog(); }},
        {"WelcomeCenterDialog", [](DialogWorld&) -> QDialog* {
             // Sample paths as plain text; nothing is created at them here.
             return new WelcomeCenterDialog({QStringLiteral("/plantas/Planta Norte.ruzi"),
                                             QStringLiteral("/plantas/Bombeo Sur.ruzi")});
         }},
        {"NewProjectWizard", [](DialogWorld&) -> QDialog* { return new NewProjectWizard(); }},
        {"WorkspaceSettingsDialog", [](DialogWorld&) -> QDialog* {
             // A hidden main window holds the ribbon and the docks the dialog configures.
             auto* host = new QMainWindow;
             auto* ribbon = new RibbonBar(host);
             host->addToolBar(ribbon);
             auto* docks = new DockManager(host, host);
             auto* dialog = new WorkspaceSettingsDialog(ribbon, docks);
             // The dialog takes the ribbon and the docks in its constructor, so the window has to
             // exist first and is adopted only now. From here on, deleting the dialog deletes the
             // window and its children.
             host->setParent(dialog);
             // Qt shows child widgets together with their parent unless they were hidden
             // explicitly. Without this call the window would appear inside the dialog.
             host->hide();
             return dialog;
         }},
        {"LibraryPanel", [](DialogWorld&) -> QDialog* {
             return host(new LibraryPanel, QStringLiteral("Biblioteca"), QSize(320, 760));
         }, true},
        {"ProjectTreePanel", [](DialogWorld& w) -> QDialog* {
             auto* panel = new ProjectTreePanel;
             // Fills the tree from the sample project; the panel was constructed without one.
             panel->rebuild(*w.project);
             return host(panel, QStringLiteral("Proyecto"), QSize(360, 700));
         }, true},
        {"PropertiesPanel", [](DialogWorld& w) -> QDialog* {
             // A selected button, its scene kept by the host.
             auto* panel = new PropertiesPanel(w.tags.get());
             QDialog* dialog = host(panel, QStringLiteral("Propiedades"), QSize(400, 760));
             // The dialog comes first because it is the scene's parent, which ties the life of the
             // scene to it.
             auto* scene = new QGraphicsScene(dialog);
             // Starts from the registry's button spec, then replaces the texts and binds a tag, so
             // the panel has values of its own to show. The tag must be one the constructor added.
             HmiObject record = registry().get("button")->make();
             record.set("name", "Marcha_Bomba");
             record.set("text", "MARCHA");
             record.set("tag", "Motor_Marcha");
             auto* item = new HmiGraphicsObject(std::move(record), w.tags.get(), nullptr);
             // The scene takes ownership of the item, so dialog, scene and item go together and no
             // separate delete is needed.
             scene->addItem(item);
             panel->set_object(item);
             return dialog;
         }, true},
        {"TagManagerPanel", [](DialogWorld& w) -> QDialog* {
             return host(new TagManagerPanel(w.tags.get(), w.project.get(), w.manager.get()),
                         QStringLiteral("Gestor de TAGs"), QSize(1300, 420));
         }, true},
        {"TagDatabaseDialog", [](DialogWorld& w) -> QDialog* {
             return new TagDatabaseDialog(w.tags.get(), w.project.get(), w.manager.get());
         }},
    };
    // A reference to the static table, so callers can loop over it without copying the factories.
    return entries;
}

}  // namespace orva
