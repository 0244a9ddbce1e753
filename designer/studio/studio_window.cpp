/*
 * Builds the studio's main window in a fixed order, connects its parts and takes them down again.
 * The constructor makes the models first, then the data services and actions, the canvas, the
 * panels and their docks; the panels are wired once these exist, the first screen is loaded after
 * that, and the undo baseline comes last. From then on user actions arrive as signals of the
 * panels, the scene and the view, and many pass through run_command, which logs them and turns
 * exceptions into a message. Teardown first stops the running services in _shutdown and then
 * deletes the child objects, users before the models they use.
 */
#include "designer/studio/studio_window.h"

#include <QCloseEvent>
#include <QDockWidget>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

#include "comm/communication_manager.h"
#include "comm/ui/communication_panel.h"
#include "compiler/ui/compiler_panel.h"
#include "core/action_engine.h"
#include "core/base/log.h"
#include "core/base/resource_paths.h"
#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/export_path_chooser.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "designer/icons.h"
#include "designer/panels/library_panel.h"
#include "designer/panels/project_tree_panel.h"
#include "designer/panels/tag_manager_panel.h"
#include "designer/panels/properties_panel.h"
#include "designer/panels/simulator_panel.h"
#include "designer/studio/dock_manager.h"
#include "designer/studio/galleries/appearance_gallery_dialog.h"
#include "designer/studio/recovery_manager.h"
#include "designer/studio/ribbon_bar.h"
#include "plugins/widget_plugin_loader.h"
#include "stage4/alarm_engine.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/export_manager.h"
#include "stage4/stage4_services.h"
#include "stage4/ui/active_alarm_panel.h"
#include "stage5/recipe_engine.h"
#include "stage6/calculated_tag_engine.h"
#include "stage6/macro_engine.h"
#include "stage6/popups/popup_controller.h"
#include "widgets/model/widget_registry.h"

namespace orva {

namespace {
constexpr int STATUS_SAVED_MS = 5000;
}

// Two kinds of ownership meet here. Objects made with this as parent and kept in plain pointers
// are deleted through Qt's child list, while recovery, action_engine and popup_controller are held
// by smart pointers. Members are destroyed after the destructor body, so the scene and the macro
// engine, which were given the action engine, are gone before it is.
StudioWindow::StudioWindow() : logger_(&named_logger("Studio")) {
    // 1. Window; the properties panel's appearance changes run the appearance gallery.
    setWindowIcon(icon("app"));
    install_appearance_chooser();
    resize(1780, 1000);

    // 2. Widget plug-ins (again for every window).
    loaded_plugins = load_widget_plugins(registry(), plugins_path());

    // 3. Models, undo, recovery.
    tags = new TagStore(this);
    project = new HmiProject(tags, this);
    _activate_undo_stack(current_screen);
    recovery = std::make_unique<RecoveryManager>();

    // 4. Recovery timers.
    autosave_debounce.setSingleShot(true);
    // Every start() of a running single-shot timer begins the wait anew: starts at 0, 400 and 800
    // ms give one timeout, at 1700 ms. A burst of changes thus ends in one write.
    autosave_debounce.setInterval(900);
    connect(&autosave_debounce, &QTimer::timeout, this, [this] { _write_recovery_snapshot(); });
    autosave_periodic.setInterval(30000);
    connect(&autosave_periodic, &QTimer::timeout, this, [this] { _periodic_recovery_snapshot(); });
    autosave_periodic.start();

    // 5. Communication, data services, actions.
    comm = new CommunicationManager(tags, project, this);
    stage4 = new Stage4Services(*tags, *project, true, this);
    // Queued: an action runs inside an item's handler, and a new screen replaces the items.
    action_engine = std::make_unique<ActionEngine>(*tags, [this](const std::string& name) {
        // The name is captured by value because the caller's string may be gone when the event
        // loop gets to the call. With this as the context object, a call still waiting when the
        // window is destroyed is dropped.
        QMetaObject::invokeMethod(this, [this, name] { change_screen(name); }, Qt::QueuedConnection);
    });
    stage4->set_action_engine(action_engine.get());

    // 6. Canvas with its tabs.
    scene = new HmiScene(tags, action_engine.get(), this);
    scene->set_virtual_keyboard_settings(project->runtime_settings);
    editor_host = new QWidget(this);
    auto* layout = new QVBoxLayout(editor_host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    screen_tabs = new QTabBar(editor_host);
    screen_tabs->setObjectName(QStringLiteral("ScreenEditorTabs"));
    screen_tabs->setDocumentMode(true);
    screen_tabs->setMovable(true);
    screen_tabs->setTabsClosable(true);
    screen_tabs->setExpanding(false);
    screen_tabs->setUsesScrollButtons(true);
    screen_tabs->setElideMode(Qt::ElideRight);
    view = new HmiView(scene, editor_host);
    layout->addWidget(screen_tabs);
    layout->addWidget(view, 1);
    setCentralWidget(editor_host);
    connect(screen_tabs, &QTabBar::currentChanged, this, [this](int index) { _screen_tab_changed(index); });
    connect(screen_tabs, &QTabBar::tabCloseRequested, this, [this](int index) { _close_screen_tab(index); });
    connect(screen_tabs, &QTabBar::tabBarDoubleClicked, this, [this](int index) { _screen_tab_double_clicked(index); });
    // actionTriggered reports actions on the bar such as a drag or an arrow click. A setValue()
    // from code does not emit it, so scrolling by program does not lead to this call.
    for (QScrollBar* bar : {view->horizontalScrollBar(), view->verticalScrollBar()})
        connect(bar, &QScrollBar::actionTriggered, this, [this] { _hold_screen_origin(false); });
    connect(view, &HmiView::zoom_changed, this, [this] { _hold_screen_origin(false); });

    // 7. Panels.
    _make_panels();

    // 8-9. Dock manager, docks, menus, ribbon, status bar.
    dock_manager = new DockManager(this, this);
    _focus_workspace = false;
    _make_docks();
    _make_menu();
    _make_toolbar();
    _apply_visual_depth();
    _make_status();
    _restore_workspace_state();

    // 10. Wiring.
    _wire();

    // 11. Tree and the first screen.
    project_tree->rebuild(*project);
    // Runs after _wire(), so that signals the scene sends during the load already have their
    // receivers.
    load_screen(current_screen);

    // 12. Data services on the unsaved project's database.
    stage4->configure();

    // 13. Engines (the studio has no security engine).
    recipe_engine = new RecipeEngine(*project, *tags, nullptr, stage4->audit_engine, false, this);
    calculated_engine = new CalculatedTagEngine(*project, *tags, this);
    calculated_engine->start();
    macro_engine = new MacroEngine(*project, *tags, *action_engine, stage4->audit_engine, nullptr, this);
    popup_controller = std::make_unique<PopupController>(
        project, tags, [this](const std::string& name) { change_screen(name); }, nullptr, this);

    // 14-16. Export paths, alarm source, undo baseline.
    const ExportPathSelector chooser = [this](const Json& profile, const std::string& suggested) {
        return u8(_select_export_path(profile, qs(suggested)));
    };
    // The tag store also serves as the place where the chooser is kept: _stage4_reconfigure()
    // reads it back from there and hands it to the export manager again.
    tags->set_export_path_selector(chooser);
    if (stage4->export_manager) stage4->export_manager->path_selector = chooser;
    alarm_panel->set_source(stage4->alarm_engine);
    // Has to stay last. It throws away whatever was recorded while the window was being built and
    // takes the loaded screen as the first snapshot, so undo cannot step back into the
    // construction.
    reset_undo_history();
}

StudioWindow::~StudioWindow() {
    // Comes before any deletion, because the steps inside still call the communication manager,
    // the engines and the data services.
    _shutdown();
    // The docks, the canvas and the engines go before the project and the tag table they use
    // (the base destructor would delete them oldest first). The docks come first: a dock that
    // was moved may stand anywhere among the children. The main window's own layout and its
    // dock tab bars are left to the base destructor.
    popup_controller.reset();
    // The children are copied to a list first, since each delete removes an entry from children()
    // and would upset a loop over it. QPointer turns null when its object dies, so a child that
    // went together with an earlier one ends in a delete of null, which does nothing.
    std::vector<QPointer<QObject>> kids;
    for (QDockWidget* dock : findChildren<QDockWidget*>(Qt::FindDirectChildrenOnly)) kids.emplace_back(dock);
    for (auto it = kids.begin(); it != kids.end(); ++it) delete it->data();
    kids.clear();
    for (QObject* child : children())
        if (!qobject_cast<QLayout*>(child) && !qobject_cast<QTabBar*>(child)) kids.emplace_back(child);
    // Newest first: the engines made at the end of the constructor go early, and project goes
    // before tags because tags was created first. Deleting in the order of creation would take the
    // tag table away from objects that still point to it.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) delete it->data();
}

void StudioWindow::_shutdown() {
    // Idempotent; runs from the close handling and again from the destructor, so workers
    // and the database are closed even when a close step failed.
    if (shut_down_) return;
    // Set before the steps run, so that a second call arriving from inside one of them returns at
    // once.
    shut_down_ = true;
    autosave_debounce.stop();
    autosave_periodic.stop();
    // Gives each step its own try block: a failure is logged with the name of the step and the
    // next one still runs. It also keeps exceptions from leaving the destructor, which would end
    // the program.
    const auto step = [this](const char* what, const std::function<void()>& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            logger_->error(std::string("Cierre (") + what + "): " + e.what());
        } catch (...) {
            logger_->error(std::string("Cierre (") + what + "): error desconocido");
        }
    };
    // The order counts. Simulation, communication and calculated tags are stopped before the data
    // services close, so they are no longer at work when the database goes.
    step("simulación", [this] { if (offline_sim_btn) stop_simulation(); });
    step("comunicación", [this] { if (comm) comm->stop(); });
    step("TAGs calculados", [this] { if (calculated_engine) calculated_engine->stop(); });
    step("ventanas emergentes", [this] { if (popup_controller) popup_controller->close_all(); });
    step("servicios de datos", [this] { if (stage4) stage4->close(); });
}

// ---- panels and docks --------------------------------------------------------------------------

void StudioWindow::_make_panels() {
    // The panels below receive tags, project and comm as pointers, so this must run after those
    // three were created. The window is their parent just for now; _dock() moves each panel into
    // its dock.
    library = new LibraryPanel(this);
    project_tree = new ProjectTreePanel(this);
    // Turns a pointer to a ProjectData member into a function that reads this member.
    // records(&ProjectData::recipes) returns the value of project->recipes at the time of each
    // call, so the properties panel sees later changes without being built again.
    const auto records = [this](Json ProjectData::*block) {
        return [this, block]() -> Json { return project->*block; };
    };
    properties = new PropertiesPanel(
        tags,
        [this] {
            QStringList names;
            for (const auto& [name, screen] : project->screens) names << QString::fromStdString(name);
            return names;
        },
        records(&ProjectData::export_profiles), records(&ProjectData::data_connectors), records(&ProjectData::recipes),
        records(&ProjectData::macros),
        [this] {
            // One entry per configured alarm: its group, "General" when empty.
            QStringList groups;
            if (project->alarms.is_array())
                for (const Json& alarm : project->alarms) {
                    // A row that is not an object, a missing group and a group of blanks all end
                    // up as "General". Duplicates and the order of the alarms are kept: groups
                    // "A", "A" and " " give "A", "A", "General".
                    const std::string group = alarm.is_object() ? trimmed(to_text(alarm.value("group", Json("")))) : "";
                    groups << (group.empty() ? QStringLiteral("General") : QString::fromStdString(group));
                }
            return groups;
        },
        this);
    tag_manager = new TagManagerPanel(tags, project, comm, this);
    connect(tag_manager, &TagManagerPanel::engineering_changed, this, [this] { mark_dirty(); });
    simulator = new SimulatorPanel(tags, this);
    communication_panel = new CommunicationPanel(project, comm, this);
    // Starts without an alarm engine. The constructor supplies it through set_source() after
    // stage4->configure() has run.
    alarm_panel = new ActiveAlarmPanel(nullptr, this, tags);
    compiler_panel = new CompilerPanel(this);
}

AutoHideDock* StudioWindow::_dock(const QString& key, const QString& title, QWidget* panel, Qt::DockWidgetArea area,
                                  int minimum, const QString& first_run) {
    auto* dock = new AutoHideDock(title, dock_manager, this);
    // The dock becomes the parent of the panel, so deleting the docks in the destructor deletes
    // the panels with them.
    dock->setWidget(panel);
    // The minimum applies to the direction in which the area is resized: "tags" at the bottom is
    // at least 220 pixels high, "project" on the left at least 250 wide.
    if (area == Qt::BottomDockWidgetArea)
        dock->setMinimumHeight(minimum);
    else
        dock->setMinimumWidth(minimum);
    addDockWidget(area, dock);
    // The key is the name by which the panel menu and reveal() address the dock later, so it has
    // to match in all these places. Unlike the title it is not shown text and does not change with
    // the wording.
    dock_manager->register_dock(key, dock, area, first_run);
    return dock;
}

void StudioWindow::_make_docks() {
    const QString pinned = QStringLiteral("pinned"), autohide = QStringLiteral("autohide"),
                  hidden = QStringLiteral("hidden");
    project_dock = _dock("project", "Proyecto", project_tree, Qt::LeftDockWidgetArea, 250, pinned);
    library_dock = _dock("library", "Biblioteca", library, Qt::LeftDockWidgetArea, 280, autohide);
    properties_dock = _dock("properties", "Propiedades", properties, Qt::RightDockWidgetArea, 315, pinned);
    tag_dock = _dock("tags", "Gestor de TAGs", tag_manager, Qt::BottomDockWidgetArea, 220, hidden);
    sim_dock = _dock("offline", "Prueba Offline", simulator, Qt::RightDockWidgetArea, 300, hidden);
    comm_dock = _dock("communication", QString::fromUtf8("Comunicación Industrial"), communication_panel,
                      Qt::RightDockWidgetArea, 380, hidden);
    alarm_dock = _dock("alarms", "Alarmas Activas", alarm_panel, Qt::BottomDockWidgetArea, 230, autohide);
    compiler_dock = _dock("compiler", "Compilador", compiler_panel, Qt::BottomDockWidgetArea, 240, hidden);
    // tabifyDockWidget lays the second dock over the first, which would leave the library in
    // front; the raise() below brings the project tree back.
    tabifyDockWidget(project_dock, library_dock);
    project_dock->raise();
    tabifyDockWidget(tag_dock, alarm_dock);
    tabifyDockWidget(tag_dock, compiler_dock);
    // Each split puts the second dock under the first. Properties, offline test and communication
    // therefore stand in this order from top to bottom, and sim_dock must be placed before
    // comm_dock can be split from it.
    splitDockWidget(properties_dock, sim_dock, Qt::Vertical);
    splitDockWidget(sim_dock, comm_dock, Qt::Vertical);
}

void StudioWindow::_build_panel_menu() {
    // Does nothing until the menu exists. Otherwise the entries are made afresh from the docks
    // registered at this moment, so a dock added later shows up after the next call.
    if (!panel_menu) return;
    panel_menu->clear();
    for (const auto& [key, dock] : dock_manager->docks()) {
        QMenu* sub = panel_menu->addMenu(dock->windowTitle());
        // The outer lambdas run long after the loop has ended, so they hold their own copy of the
        // key. The inner ones may capture by reference, because run_command calls them before it
        // returns.
        const QString k = key;
        sub->addAction(QStringLiteral("Fijar"), this,
                       [this, k] { run_command("Fijar", [&] { dock_manager->show_pinned(k); }); });
        sub->addAction(QStringLiteral("Auto-ocultar"), this,
                       [this, k] { run_command("Auto-ocultar", [&] { dock_manager->autohide(k); }); });
        sub->addAction(QStringLiteral("Mantener oculto"), this,
                       [this, k] { run_command("Mantener oculto", [&] { dock_manager->hide_permanently(k); }); });
    }
    panel_menu->addSeparator();
    panel_menu->addAction(QStringLiteral("Fijar todos"), this,
                          [this] { run_command("Fijar todos", [&] { dock_manager->pin_all(); }); });
    panel_menu->addAction(QStringLiteral("Auto-ocultar todos"), this,
                          [this] { run_command("Auto-ocultar todos", [&] { dock_manager->auto_hide_all(); }); });
    panel_menu->addAction(QStringLiteral("Ocultar todos"), this,
                          [this] { run_command("Ocultar todos", [&] { dock_manager->hide_all(); }); });
    panel_menu->addAction(QString::fromUtf8("Restaurar disposición recomendada"), this, [this] {
        run_command(QString::fromUtf8("Restaurar disposición recomendada"), [&] { dock_manager->restore_defaults(); });
    });
}

// ---- status bar and lamps ----------------------------------------------------------------------

void StudioWindow::set_lamp(QLabel* lamp, const QString& text, const QString& color, int weight) {
    lamp->setText(text);
    // Replaces the label's previous sheet as a whole, so colour, weight and padding have to be
    // given together each time.
    lamp->setStyleSheet(QStringLiteral("color:%1; font-weight:%2; padding-right:12px;").arg(color).arg(weight));
}

void StudioWindow::_make_status() {
    QStatusBar* bar = statusBar();
    bar->showMessage(QStringLiteral("ORVA HMI Studio listo."));
    zoom_minus_btn = new QToolButton(bar);
    zoom_minus_btn->setText(QString::fromUtf8("−"));
    zoom_minus_btn->setToolTip(QStringLiteral("Alejar · Ctrl+-"));
    connect(zoom_minus_btn, &QToolButton::clicked, this, [this] { zoom_out(); });
    zoom_slider = new QSlider(Qt::Horizontal, bar);
    zoom_slider->setRange(10, 400);
    // Set before valueChanged is connected, so the starting value of 100 does not already change
    // the zoom. The range is in percent, from 10 to 400.
    zoom_slider->setValue(100);
    zoom_slider->setFixedWidth(135);
    zoom_slider->setToolTip(QStringLiteral("Zoom del lienzo · Ctrl+rueda del mouse"));
    connect(zoom_slider, &QSlider::valueChanged, this, [this](int value) { _set_zoom_from_slider(value); });
    zoom_plus_btn = new QToolButton(bar);
    zoom_plus_btn->setText(QStringLiteral("+"));
    zoom_plus_btn->setToolTip(QStringLiteral("Acercar · Ctrl++"));
    connect(zoom_plus_btn, &QToolButton::clicked, this, [this] { zoom_in(); });
    zoom_value_label = new QLabel(QStringLiteral("100%"), bar);
    zoom_value_label->setMinimumWidth(48);
    zoom_value_label->setToolTip(QStringLiteral("Ctrl+0 = ajustar pantalla · Ctrl+1 = 100%"));
    mode_label = new QLabel(bar);
    compile_label = new QLabel(bar);
    comm_label = new QLabel(bar);
    autosave_label = new QLabel(bar);
    set_lamp(mode_label, QString::fromUtf8("● EDICIÓN"), "#40a9e8");
    set_lamp(compile_label, QString::fromUtf8("● SIN COMPILAR"), "#7f8b94");
    set_lamp(comm_label, QString::fromUtf8("● OFFLINE"), "#d5a13d");
    set_lamp(autosave_label, QString::fromUtf8("● RECOVERY ACTIVO"), "#65c6f4");
    autosave_label->setToolTip(QString::fromUtf8(
        "Auto-guardado de recuperación: 0,9 s tras cambios + respaldo periódico cada 30 s."));
    // The list type is spelled out because the elements are pointers to different classes and no
    // common type would be deduced. The widgets appear from left to right in this order, and
    // permanent widgets are not covered by temporary messages.
    for (QWidget* widget : std::initializer_list<QWidget*>{zoom_minus_btn, zoom_slider, zoom_plus_btn, zoom_value_label,
                                                           mode_label, compile_label, comm_label, autosave_label})
        bar->addPermanentWidget(widget);
}

// ---- wiring ------------------------------------------------------------------------------------

void StudioWindow::_wire() {
    connect(view, &HmiView::zoom_changed, this, [this](double percent) { _sync_zoom_controls(percent); });
    connect(comm, &CommunicationManager::running_changed, this, [this](bool running) { _online_state_changed(running); });
    connect(library, &LibraryPanel::object_requested, this,
            [this](const HmiObject& object) { insert_object_interactive(object); });
    connect(project_tree, &ProjectTreePanel::screen_requested, this,
            [this](const QString& name) { change_screen(u8(name)); });
    connect(project_tree, &ProjectTreePanel::add_screen_requested, this, [this] { add_screen(); });
    connect(project_tree, &ProjectTreePanel::add_popup_requested, this, [this] { add_popup_screen(); });
    connect(project_tree, &ProjectTreePanel::remove_screen_requested, this,
            [this](const QString& name) { remove_screen(u8(name)); });
    connect(project_tree, &ProjectTreePanel::rename_screen_requested, this,
            [this](const QString& name) { rename_screen(u8(name)); });
    connect(scene, &HmiScene::selected_object_changed, this,
            [this](HmiGraphicsObject* item) { properties->set_object(item); });
    connect(scene, &HmiScene::scene_modified, this, [this] { mark_dirty(); });
    // Handlers that open dialogs go through run_command because an exception must not travel out
    // of a slot into Qt's signal code.
    connect(scene, &HmiScene::appearance_requested, this, [this](HmiGraphicsObject* item) {
        run_command(QStringLiteral("Apariencia"), [this, item] { open_appearance_for_object(item); });
    });
    connect(scene, &HmiScene::actions_requested, this, [this](HmiGraphicsObject* item) {
        run_command(QStringLiteral("Acciones"), [this, item] { open_actions_for_object(item); });
    });
    connect(scene, &HmiScene::properties_requested, this, [this](HmiGraphicsObject* item) {
        focus_properties_for_object(item);
        if (dock_manager) dock_manager->reveal(QStringLiteral("properties"));
    });
    connect(scene, &HmiScene::dynamics_requested, this, [this](HmiGraphicsObject* item) {
        run_command(QString::fromUtf8("Dinámicos"),
                    [this, item] { open_dynamics_for_object(item, QStringLiteral("general")); });
    });
    connect(scene, &HmiScene::save_component_requested, this, [this] {
        run_command(QStringLiteral("Guardar componente"), [this] { save_selection_as_component(); });
    });
    // The two signals work as a pair: the start suspends undo checkpoints and the finish allows
    // them again. A start without its finish would leave checkpoint() returning early.
    connect(scene, &HmiScene::geometry_edit_started, this, [this] { begin_geometry_edit(); });
    connect(scene, &HmiScene::geometry_edit_finished, this, [this] { end_geometry_edit(); });
    connect(view, &HmiView::gallery_requested, this,
            [this] { run_command(QString::fromUtf8("Galería"), [this] { open_component_gallery(); }); });
    connect(view, &HmiView::background_requested, this, [this] {
        run_command(QStringLiteral("Propiedades de pantalla"), [this] { open_screen_properties(); });
    });
    connect(view, &HmiView::rename_screen_requested, this, [this] { rename_screen(current_screen); });
    connect(view, &HmiView::drawing_tool_changed, this, [this](const QString& kind) { _drawing_tool_status(kind); });
}

// ---- commands ----------------------------------------------------------------------------------

void StudioWindow::run_command(const QString& name, const std::function<void()>& fn) {
    // The name serves as log text, dialog title and signal argument. fn runs directly, within this
    // call, so a caller may pass a lambda that refers to its local variables. What fn throws stays
    // here: the text of a std::exception is shown, anything else gets a general message.
    logger_->info("Comando: " + u8(name));
    try {
        fn();
    } catch (const std::exception& e) {
        logger_->error("Comando " + u8(name) + ": " + e.what());
        ui_prompts().critical(this, name, QString::fromUtf8(e.what()));
    } catch (...) {
        logger_->error("Comando " + u8(name) + ": error desconocido");
        ui_prompts().critical(this, name, QStringLiteral("Error desconocido"));
    }
    // Reached after a failure too, so a receiver learns that the command has ended and not that it
    // succeeded.
    Q_EMIT command_ran(name);
}

void StudioWindow::not_built_yet(const QString& name) {
    logger_->info(u8(name) + ": not built yet");
    statusBar()->showMessage(name + QString::fromUtf8(": función todavía no disponible"), STATUS_SAVED_MS);
}

// ---- project -----------------------------------------------------------------------------------

void StudioWindow::_stage4_reconfigure() {
    // Data services on the project's database, then the engines read their rows again.
    stage4->configure();
    // The constructor stored the chooser in the tag store, so it is still at hand after
    // configure(), and the export manager present now gets the same one. As in the constructor,
    // export_manager may be null.
    const ExportPathSelector chooser = tags->export_path_selector();
    if (stage4->export_manager) stage4->export_manager->path_selector = chooser;
    // The engine is read from stage4 after configure() and passed on again, the same order as in
    // the constructor. The panel would otherwise go on with the source it was given before.
    alarm_panel->set_source(stage4->alarm_engine);
    _stage5_reconfigure();
    _stage6_reconfigure();
}

}  // namespace orva
