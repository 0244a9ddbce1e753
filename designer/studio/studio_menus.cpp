// StudioWindow: the 14 menus, the 7-tab ribbon, the window-wide F6 key and the small commands
// of this file (open, bulk image import, project folder, help centre). Every entry runs
// its handler through run_command.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QKeySequence>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QUrl>

#include "comm/communication_manager.h"
#include "core/base/strings.h"
#include "core/hmi_object.h"
#include "core/hmi_project.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "designer/icons.h"
#include "designer/studio/dock_manager.h"
#include "designer/studio/help_center_dialog.h"
#include "designer/studio/ribbon_bar.h"
#include "designer/studio/shell_opener.h"
#include "designer/studio/studio_dialogs.h"
#include "designer/studio/studio_window.h"
#include "gallery/user_gallery.h"
#include "widgets/model/widget_registry.h"

namespace orva {

namespace {

// One menu row. The tables below fill it by position, so the order of the fields is part of their
// format: a new field goes at the end, or every table has to change. The const char* members own
// nothing and point at string literals, which live as long as the program.
struct Entry {
    const char* label;  // nullptr: a separator
    // Null and "" both mean no icon; anything else is a name looked up through icon().
    const char* icon;
    // A default {} leaves the row without a shortcut. StandardKey values such as
    // QKeySequence::Copy convert implicitly and take the binding of the platform.
    QKeySequence key;
    // Required on every row with a label, since calling an empty std::function throws
    // std::bad_function_call. Separators leave it empty because fill skips them before reading it.
    std::function<void()> run;
    const char* tooltip;
};

// The literals of this file hold accents, ellipses and arrows as UTF-8 bytes, so they are decoded
// explicitly before they reach a Qt text property.
QString u(const char* text) { return QString::fromUtf8(text); }

}  // namespace

// A text field or an item view of a dock has the keyboard focus: the editing keys belong to it.
bool StudioWindow::_dock_field_has_focus() const {
    // Null when no widget of this application has the keyboard focus; the canvas commands may then
    // act.
    QWidget* focus = QApplication::focusWidget();
    // The view and everything inside it count as canvas, including its viewport or an editor
    // embedded in it, so typing there is not treated as dock input.
    if (!focus || focus == view || view->isAncestorOf(focus)) return false;
    // qobject_cast also accepts subclasses. The last test climbs one level only and covers a
    // direct child of an item view, such as its viewport. Any other focused widget, for instance a
    // push button, gives false and leaves the keys to the canvas.
    return qobject_cast<QLineEdit*>(focus) || qobject_cast<QAbstractItemView*>(focus) ||
           qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) ||
           (focus->parentWidget() && qobject_cast<QAbstractItemView*>(focus->parentWidget()));
}

// Builds the menu bar from tables of Entry rows, in the order they are shown. The handlers capture
// this and read scene, view and ribbon when they fire, not now, so the ribbon that _make_toolbar
// creates does not have to exist yet when this runs.
void StudioWindow::_make_menu() {
    QMenuBar* bar = menuBar();
    // Canvas editing keys act only while no dock field has the focus.
    const auto canvas = [this](void (HmiScene::*op)()) {
        // The focus is tested at the moment the action fires. With a dock list focused, the Delete
        // key triggers the action but removes nothing from the scene; without the test it would
        // delete the selected objects behind the user's back.
        return [this, op] {
            if (!_dock_field_has_focus()) (scene->*op)();
        };
    };
    // Appends rows to a menu and can be called again on the same one, which lets a submenu be
    // placed between two groups of rows. All rows need the run_command wrapping done here, so add
    // entries through it.
    const auto fill = [this](QMenu* menu, const std::vector<Entry>& entries) {
        for (const Entry& entry : entries) {
            // A null label marks the separator; the other fields of that row are not read.
            if (!entry.label) {
                menu->addSeparator();
                continue;
            }
            // The menu becomes the parent of the action and deletes it with itself.
            QAction* action = menu->addAction(u(entry.label));
            if (entry.icon && *entry.icon) action->setIcon(icon(entry.icon));
            // Also skips a StandardKey that has no binding on the current platform, because it
            // converts to an empty sequence.
            if (!entry.key.isEmpty()) {
                action->setShortcut(entry.key);
                // The key works wherever the focus is inside the active window. Two enabled
                // actions with the same key there become ambiguous and Qt triggers neither, so a
                // command listed in several menus carries its key in one row only.
                action->setShortcutContext(Qt::WindowShortcut);
            }
            // Without a tooltip of its own the action keeps the one Qt derives from its text.
            if (entry.tooltip && *entry.tooltip) action->setToolTip(u(entry.tooltip));
            // Name and handler are copied because entry refers to a row of a table that is usually
            // a temporary and is gone once fill returns, while the lambda lives as long as the
            // action.
            const QString name = u(entry.label);
            const std::function<void()> run = entry.run;
            // Through a lambda: triggered(bool) must never reach a handler's first parameter.
            connect(action, &QAction::triggered, this, [this, name, run] { run_command(name, run); });
        }
    };
    // Adds a titled submenu at the current end of the parent, so the order of the calls is the
    // order on screen. It captures fill by reference and must not outlive this function.
    const auto submenu = [&](QMenu* parent, const char* title, const std::vector<Entry>& entries) {
        QMenu* menu = parent->addMenu(u(title));
        fill(menu, entries);
        return menu;
    };
    // Binds a scene operation to its mode word: scene_op(&HmiScene::align_selected, "left") later
    // calls scene->align_selected("left"). The pointer is kept and turned into a std::string on
    // each call, so pass literals only. There is no focus test as in canvas, because the rows
    // using it have no shortcut that could collide with typing.
    const auto scene_op = [this](void (HmiScene::*op)(const std::string&), const char* mode) {
        return [this, op, mode] { (scene->*op)(mode); };
    };
    const Entry sep{nullptr, nullptr, {}, {}, nullptr};

    // New, Open and Save follow the platform bindings, while Ctrl+E is fixed here. Both save rows
    // share save_project and differ only in the flag passed to it.
    fill(bar->addMenu(u("Archivo")),
         {{"Nuevo", "", QKeySequence::New, [this] { new_project(); }, ""},
          {"Abrir .ruzi", "", QKeySequence::Open, [this] { open_project(); }, ""},
          {"Guardar", "", QKeySequence::Save, [this] { save_project(); }, ""},
          {"Guardar como...", "", {}, [this] { save_project(true); }, ""},
          sep,
          {"Publicar para Runtime (.orvarun)…", "package", {}, [this] { publish_runtime_package(); }, ""},
          {"Exportar…", "export", QKeySequence(QStringLiteral("Ctrl+E")), [this] { open_export_center(); },
           "Centro de exportación: respaldo, TAGs, JSON, Runtime y CSV/Excel."}});
    // Only copy, cut, paste, duplicate and delete go through canvas and its focus test. Undo,
    // redo, group and ungroup run whatever has the focus.
    fill(bar->addMenu(u("Editar")),
         {{"Deshacer", "", QKeySequence::Undo, [this] { undo(); }, ""},
          {"Rehacer", "", QKeySequence::Redo, [this] { redo(); }, ""},
          sep,
          {"Copiar", "", QKeySequence::Copy, canvas(&HmiScene::copy_selected), ""},
          {"Cortar", "", QKeySequence::Cut, canvas(&HmiScene::cut_selected), ""},
          {"Pegar", "", QKeySequence::Paste, canvas(&HmiScene::paste_clipboard), ""},
          {"Duplicar", "", QKeySequence(QStringLiteral("Ctrl+D")), canvas(&HmiScene::duplicate_selected), ""},
          sep,
          {"Eliminar selección", "", QKeySequence(Qt::Key_Delete), canvas(&HmiScene::delete_selected), ""},
          sep,
          {"Agrupar selección", "", QKeySequence(QStringLiteral("Ctrl+G")), [this] { scene->group_selected(); }, ""},
          {"Desagrupar selección", "", QKeySequence(QStringLiteral("Ctrl+Shift+G")),
           [this] { scene->ungroup_selected(); }, ""}});
    // The keys named in these labels are plain text: the key field stays empty, so these rows
    // register no shortcut themselves. The zoom drop-down of the ribbon repeats the same four
    // labels and handlers.
    const std::vector<Entry> zoom_entries = {
        {"Acercar   Ctrl++", "", {}, [this] { zoom_in(); }, ""},
        {"Alejar   Ctrl+-", "", {}, [this] { zoom_out(); }, ""},
        {"100 %   Ctrl+1", "", {}, [this] { zoom_100(); }, ""},
        {"Ajustar pantalla   Ctrl+0", "", {}, [this] { fit_current_screen(); }, ""}};
    // This menu is filled in steps because an Entry cannot describe a submenu: rows, then Zoom,
    // then more rows, then the panel submenu.
    QMenu* see = bar->addMenu(u("Ver"));
    fill(see, {{"Cuadrícula y ajuste…", "grid", {}, [this] { open_grid_settings(); }, ""},
               {"Fondo / Propiedades de pantalla…", "background", {}, [this] { open_screen_properties(); }, ""},
               sep});
    submenu(see, "Zoom", zoom_entries);
    fill(see, {{"Espacio de trabajo…", "", {}, [this] { open_workspace_settings(); }, ""},
               {"Lienzo máximo", "", QKeySequence(Qt::Key_F11), [this] { toggle_focus_workspace(); }, ""},
               {"Contraer / expandir cinta", "", {}, [this] { ribbon->toggle_collapsed(); }, ""}});
    // Created without rows and kept in a member; _make_toolbar calls _build_panel_menu once the
    // ribbon is complete.
    panel_menu = see->addMenu(u("Paneles laterales"));

    QMenu* arrange = bar->addMenu(u("Organizar"));
    // The mode words here and in the submenus below are what the HmiScene methods receive, and the
    // drop-downs of the ribbon pass the same ones. Renaming a word means changing the menu, the
    // ribbon and the scene together.
    submenu(arrange, "Alinear",
            {{"Izquierda", "", {}, scene_op(&HmiScene::align_selected, "left"), ""},
             {"Derecha", "", {}, scene_op(&HmiScene::align_selected, "right"), ""},
             {"Arriba", "", {}, scene_op(&HmiScene::align_selected, "top"), ""},
             {"Abajo", "", {}, scene_op(&HmiScene::align_selected, "bottom"), ""},
             {"Centro horizontal", "", {}, scene_op(&HmiScene::align_selected, "center_h"), ""},
             {"Centro vertical", "", {}, scene_op(&HmiScene::align_selected, "center_v"), ""}});
    submenu(arrange, "Distribuir",
            {{"Horizontalmente", "", {}, scene_op(&HmiScene::distribute_selected, "horizontal"), ""},
             {"Verticalmente", "", {}, scene_op(&HmiScene::distribute_selected, "vertical"), ""}});
    submenu(arrange, "Igualar tamaño",
            {{"Ancho", "", {}, scene_op(&HmiScene::equalize_selected, "width"), ""},
             {"Alto", "", {}, scene_op(&HmiScene::equalize_selected, "height"), ""},
             {"Ancho y alto", "", {}, scene_op(&HmiScene::equalize_selected, "size"), ""}});
    submenu(arrange, "Voltear / espejo",
            {{"Horizontalmente", "", {}, scene_op(&HmiScene::flip_selected, "horizontal"), ""},
             {"Verticalmente", "", {}, scene_op(&HmiScene::flip_selected, "vertical"), ""}});
    // The leading separator divides the submenus above from these direct commands. Group and
    // ungroup repeat the rows of Editar without their keys, which would otherwise become
    // ambiguous.
    fill(arrange, {sep,
                   {"Agrupar", "", {}, [this] { scene->group_selected(); }, ""},
                   {"Desagrupar", "", {}, [this] { scene->ungroup_selected(); }, ""},
                   {"Guardar selección como componente…", "", {}, [this] { save_selection_as_component(); }, ""}});
    fill(bar->addMenu(u("Galería")),
         {{"Galería completa de componentes…", "", {}, [this] { open_component_gallery(); }, ""},
          {"Apariencia del objeto seleccionado…", "", {}, [this] { open_selected_appearance(); }, ""}});
    // F7 belongs to this row; the same command under Herramientas has no key.
    fill(bar->addMenu(u("Proyecto")),
         {{"Compilar / Validar proyecto", "compile", QKeySequence(Qt::Key_F7), [this] { compile_project(); }, ""},
          sep,
          {"Resolución del proyecto / HMI…", "", {}, [this] { open_project_resolution(); },
           "Cambia el tamaño lógico del lienzo del Zazovazir y del Runtime."},
          {"Configuración Runtime Industrial…", "", {}, [this] { open_runtime_settings(); }, ""},
          {"Preparar deployment Runtime…", "", {}, [this] { prepare_runtime_deployment(); }, ""}});
    // The last row opens the same runtime settings as the Proyecto menu, so both simulation modes
    // and that menu share one settings command.
    fill(bar->addMenu(u("Simulación")),
         {{"Simular Offline", "simulate_offline", QKeySequence(Qt::Key_F5), [this] { toggle_offline_simulation(); },
           "Abre una ventana independiente y simula TAGs localmente sin PLC."},
          {"Simular Online", "simulate_online", QKeySequence(QStringLiteral("Shift+F5")),
           [this] { toggle_online_simulation(); },
           "Abre una ventana independiente y usa los drivers/dispositivos reales del proyecto."},
          sep,
          {"Configuración de simulación…", "", {}, [this] { open_runtime_settings(); }, ""}});
    // Shift+F6 only stops the communication. Plain F6, which toggles it, is a separate action
    // added at the end of _make_toolbar, and the two sequences do not collide.
    fill(bar->addMenu(u("Comunicación")),
         {{"Dispositivos / Drivers…", "", {}, [this] { open_device_manager(); }, ""},
          {"Tag Browser / Importar…", "", {}, [this] { open_tag_browser(); }, ""},
          {"Explorador Activo S7-200", "", {}, [this] { open_s7_active_scanner(); },
           "Escanea memoria V/M/AI/AQ viva para localizar candidatos usados."},
          {"Kepware Native Explorer…", "", {}, [this] { open_kepware_native_explorer(); }, ""},
          {"Diagnóstico…", "", {}, [this] { open_diagnostics(); }, ""},
          sep,
          {"Iniciar Online", "", {}, [this] { start_online(); }, ""},
          {"Detener comunicación", "", QKeySequence(QStringLiteral("Shift+F6")), [this] { stop_online(); }, ""}});
    fill(bar->addMenu(u("Alarmas / Datos")),
         {{"Alarm Manager…", "", {}, [this] { open_alarm_manager(); }, ""},
          {"Alarmas activas", "", {}, [this] { show_active_alarms(); }, ""},
          {"Histórico de alarmas…", "", {}, [this] { open_alarm_history(); }, ""},
          sep,
          {"Historian Manager…", "", {}, [this] { open_historian_manager(); }, ""},
          {"Tendencias históricas…", "", {}, [this] { open_historical_trends(); }, ""},
          {"Registro de datos…", "", {}, [this] { open_data_records(); }, ""},
          sep,
          {"Audit Trail / Auditoría…", "", {}, [this] { open_audit_trail(); }, ""},
          {"Exportaciones CSV / Excel…", "", {}, [this] { open_export_profiles(); }, ""},
          {"Conectores MySQL / Web…", "", {}, [this] { open_data_connectors(); }, ""}});
    // The word given to open_dynamics_selected picks the section. The nine words match those of
    // the dynamics table in _make_toolbar, so a new section needs a row in both places.
    fill(bar->addMenu(u("Dinámicos")), {{"Mover…", "dynamic_move", {}, [this] { open_dynamics_selected(QStringLiteral("move")); }, ""},
                                        {"Tamaño…", "dynamic_size", {}, [this] { open_dynamics_selected(QStringLiteral("size")); }, ""},
                                        {"Relleno / Color…", "dynamic_fill", {}, [this] { open_dynamics_selected(QStringLiteral("fill")); }, ""},
                                        {"Nivel…", "dynamic_fill", {}, [this] { open_dynamics_selected(QStringLiteral("level")); }, ""},
                                        {"Perfilar…", "dynamic_outline", {}, [this] { open_dynamics_selected(QStringLiteral("outline")); }, ""},
                                        {"Visibilidad…", "dynamic_visibility", {}, [this] { open_dynamics_selected(QStringLiteral("visibility")); }, ""},
                                        {"Parpadear…", "dynamic_blink", {}, [this] { open_dynamics_selected(QStringLiteral("blink")); }, ""},
                                        {"General…", "dynamic_general", {}, [this] { open_dynamics_selected(QStringLiteral("general")); }, ""},
                                        {"Imagen 2 estados…", "gallery", {}, [this] { open_dynamics_selected(QStringLiteral("image_state")); }, ""}});
    fill(bar->addMenu(u("Seguridad / Recetas")),
         {{"Usuarios, Roles y Seguridad…", "security", {}, [this] { open_security_manager(); }, ""},
          {"Gestor de recetas…", "recipe", {}, [this] { open_recipe_manager(); }, ""}});
    fill(bar->addMenu(u("Ingeniería Avanzada")),
         {{"TAGs calculados / Expresiones…", "expression", {}, [this] { open_calculated_tags(); }, ""},
          {"Macros / Scripts seguros…", "macro", {}, [this] { open_macro_manager(); }, ""},
          {"Faceplates…", "faceplate", {}, [this] { open_faceplate_manager(); }, ""},
          {"Crear Faceplate desde selección…", "faceplate", {}, [this] { create_faceplate_from_selection(); }, ""},
          {"Piping / Conexiones inteligentes…", "smart_pipe", {}, [this] { open_smart_connections(); }, ""},
          {"Pantallas Popup…", "popup", {}, [this] { open_popup_settings(); }, ""},
          {"Scheduler / Programador…", "macro", {}, [this] { open_scheduler(); }, ""},
          {"Function Keys / F1–F12…", "settings", {}, [this] { open_function_keys(); }, ""}});
    // Several rows repeat commands of other menus, such as the tag, diagnostics and compile ones.
    // They call the same handlers and leave the key field empty.
    fill(bar->addMenu(u("Herramientas")),
         {{"Base de Datos de TAGs…", "", {}, [this] { show_tag_manager(); }, ""},
          {"Explorador Activo S7-200…", "", {}, [this] { open_s7_active_scanner(); }, ""},
          {"Diagnóstico de comunicaciones…", "", {}, [this] { open_diagnostics(); }, ""},
          {"Compilar / Validar proyecto", "", {}, [this] { compile_project(); }, ""},
          sep,
          {"Importar imágenes masivamente a Mi Galería…", "", {}, [this] { import_gallery_images_massive(); }, ""},
          sep,
          {"Crear auto-guardado de recuperación ahora", "", {}, [this] { save_recovery_now(); }, ""},
          {"Recuperar último auto-guardado…", "", {}, [this] { recover_latest_project(true); }, ""},
          {"Abrir carpeta de recuperación", "", {}, [this] { open_recovery_folder(); }, ""},
          {"Limpiar copias de recuperación…", "", {}, [this] { clear_recovery_files(); }, ""},
          sep,
          {"Abrir carpeta del proyecto", "", {}, [this] { open_project_folder(); }, ""},
          {"Configurar espacio de trabajo…", "", {}, [this] { open_workspace_settings(); }, ""}});
    // F1 is registered here; the ribbon button for the same help centre only mentions it in its
    // tooltip.
    fill(bar->addMenu(u("Ayuda")),
         {{"Bienvenida / Inicio…", "welcome", {}, [this] { show_welcome_center(true); },
           "Abrir el centro de bienvenida, proyectos recientes y asistente."},
          sep,
          {"Centro de Ayuda completo…", "", QKeySequence(Qt::Key_F1), [this] { open_help_center(); },
           "Manual HTML completo del ORVA HMI Zazovazir."}});
}

// Creates the ribbon, adds its commands, finalizes it and then builds the panel menu and the F6
// action. Buttons that other code needs are kept in members as they are added. Run _make_menu
// first, so that panel_menu is already set when _build_panel_menu is called here.
void StudioWindow::_make_toolbar() {
    // The window is the parent, so Qt deletes the ribbon together with it.
    ribbon = new RibbonBar(this);
    addToolBar(Qt::TopToolBarArea, ribbon);
    // Adds one button and returns it. The label serves both as caption and as the name given to
    // run_command. object_name is empty except for Sim Offline, Sim Online and Online Ingeniería;
    // two of those share "primaryButton", so the name does not identify a single button.
    const auto add = [this](const char* tab, const char* group, const char* label, const char* icon_name,
                            std::function<void()> run, const char* tooltip, const char* object_name = "") {
        const QString name = u(label);
        return ribbon->add_command(
            u(tab), u(group), icon(icon_name), name, [this, name, run] { run_command(name, run); }, u(tooltip),
            u(object_name));
    };
    // Starts drawing a new object of the given kind. Registry lookup and construction happen on
    // each click, so every insertion gets its own object.
    const auto draw = [this](const char* kind) {
        return [this, kind] {
            // A kind without a registry entry still yields a plain HmiObject of that kind, instead
            // of a null spec being dereferenced.
            const auto spec = registry().get(kind);
            insert_object_interactive(spec ? spec->make() : HmiObject(kind));
        };
    };
    const auto scene_op = [this](void (HmiScene::*op)(const std::string&), const char* mode) {
        return [this, op, mode] { (scene->*op)(mode); };
    };
    // Unlike the lambda of the same name in _make_menu, this one has no focus test. The ribbon
    // commands get no key sequence, so a click is a deliberate command and acts even while a dock
    // field has the focus.
    const auto canvas = [this](void (HmiScene::*op)()) {
        return [this, op] { (scene->*op)(); };
    };
    // A drop-down: a command without handler, its menu opening at once, " ▼" and a refit.
    const auto drop_down = [&](const char* group, const char* label, const char* icon_name, const char* tooltip,
                               const std::vector<std::pair<const char*, std::function<void()>>>& entries) {
        // The tab is fixed to "Diseño", so group is the only placement a caller chooses. The
        // handler is empty because InstantPopup opens the menu on a press and does not trigger the
        // button's own action.
        FullTextToolButton* button = add("Diseño", group, label, icon_name, [] {}, tooltip);
        // The button is made the parent because setMenu does not take ownership of the menu.
        auto* menu = new QMenu(button);
        for (const auto& [text, run] : entries) {
            // A null text marks a separator, as in the Entry tables.
            if (!text) {
                menu->addSeparator();
                continue;
            }
            // Copies for the lambda: text and run are structured bindings, which C++17 does not
            // let a lambda capture, and the list they refer to is gone after the call.
            const QString name = u(text);
            const std::function<void()> fn = run;
            menu->addAction(name, this, [this, name, fn] { run_command(name, fn); });
        }
        button->setMenu(menu);
        button->setPopupMode(QToolButton::InstantPopup);
        // The arrow goes into the visible caption only; the plain label was already used as the
        // command name.
        button->setText(u(label) + u(" ▼"));
        // Must follow setText, so that the button is fitted to the longer caption with the arrow.
        ribbon->_apply_button_mode(button);
        return button;
    };

    add("Inicio", "Proyecto", "Nuevo", "new", [this] { new_project(); }, "Nuevo proyecto");
    add("Inicio", "Proyecto", "Abrir", "open", [this] { open_project(); }, "Abrir proyecto RUZI");
    add("Inicio", "Proyecto", "Guardar", "save", [this] { save_project(); }, "Guardar proyecto");
    add("Inicio", "Proyecto", "Publicar", "package", [this] { publish_runtime_package(); },
        "Compilar y generar paquete .orvarun para el PC destino");
    add("Inicio", "Proyecto", "Exportar", "export", [this] { open_export_center(); },
        "Respaldo, TAGs CSV, JSON, Runtime o exportación de datos");
    add("Inicio", "Ayuda", "Centro de Ayuda", "welcome", [this] { open_help_center(); },
        "Manual HTML completo del Zazovazir · F1");
    add("Inicio", "Edición", "Deshacer", "undo", [this] { undo(); }, "Deshacer");
    add("Inicio", "Edición", "Rehacer", "redo", [this] { redo(); }, "Rehacer");
    add("Inicio", "Edición", "Cortar", "cut", canvas(&HmiScene::cut_selected), "Cortar selección");
    add("Inicio", "Edición", "Copiar", "copy", canvas(&HmiScene::copy_selected), "Copiar selección");
    add("Inicio", "Edición", "Pegar", "paste", canvas(&HmiScene::paste_clipboard), "Pegar");
    add("Inicio", "Formato", "Copiar formato", "copy", [this] { copy_selected_format(); },
        "Copiar solo el aspecto visual del objeto seleccionado");
    add("Inicio", "Formato", "Aplicar formato", "paste", [this] { apply_copied_format(); },
        "Aplicar el formato copiado sin cambiar TAG, lógica, texto ni geometría");
    add("Inicio", "Edición", "Eliminar", "delete", canvas(&HmiScene::delete_selected), "Eliminar selección");

    add("Diseño", "Pantalla", "Grid", "grid", [this] { open_grid_settings(); }, "Cuadrícula y ajuste");
    add("Diseño", "Pantalla", "Fondo", "background", [this] { open_screen_properties(); },
        "Fondo y propiedades de pantalla");
    add("Diseño", "Insertar", "Galería", "gallery", [this] { open_component_gallery(); }, "Galería completa");
    add("Diseño", "Formas", "Rectángulo", "shape_rect", draw("shape_rect"),
        "Dibujar rectángulo: arrastra sobre la pantalla para definir posición y tamaño.");
    // The icon name and the object kind are independent: this button shows the rectangle icon but
    // inserts a shape_square. The free polygon and the polyline borrow icons in the same way.
    add("Diseño", "Formas", "Cuadrado", "shape_rect", draw("shape_square"),
        "Dibujar cuadrado/rectángulo libre: no fuerza relación 1:1; puede ser muy fino o pequeño.");
    add("Diseño", "Formas", "Círculo", "shape_ellipse", draw("shape_ellipse"),
        "Dibujar círculo/elipse: arrastra libremente para definir ancho y alto.");
    add("Diseño", "Formas", "Triángulo", "shape_triangle", draw("shape_triangle"),
        "Triángulo libre: marca sus tres vértices. Se completa automáticamente con el tercer clic.");
    add("Diseño", "Formas", "Polígono regular", "shape_polygon", draw("shape_polygon"),
        "Polígono regular: arrastra su caja y ajusta el número de lados en Propiedades > Forma.");
    add("Diseño", "Formas", "Polígono libre", "shape_polygon", draw("shape_free_polygon"),
        "Polígono libre tipo Paint: clic por vértice; doble clic o Enter para cerrar y terminar.");
    add("Diseño", "Formas", "Línea", "shape_line", draw("shape_line"),
        "Dibujar línea: pulsa el punto inicial, arrastra y suelta en el punto final. Shift fuerza "
        "horizontal/vertical.");
    add("Diseño", "Formas", "Polilínea", "shape_line", draw("shape_polyline"),
        "Polilínea tipo Paint: clic por cada quiebre; doble clic o Enter para terminar sin cerrar la figura.");
    add("Diseño", "Organizar", "Agrupar", "group", canvas(&HmiScene::group_selected), "Agrupar selección");
    add("Diseño", "Organizar", "Desagrupar", "ungroup", canvas(&HmiScene::ungroup_selected), "Desagrupar selección");
    // Two scene operations share this menu: six align modes, a separator, then the two distribute
    // modes.
    align_ribbon_btn = drop_down("Organizar", "Alinear", "align", "Alinear y distribuir selección",
                                 {{"Alinear izquierda", scene_op(&HmiScene::align_selected, "left")},
                                  {"Alinear derecha", scene_op(&HmiScene::align_selected, "right")},
                                  {"Alinear arriba", scene_op(&HmiScene::align_selected, "top")},
                                  {"Alinear abajo", scene_op(&HmiScene::align_selected, "bottom")},
                                  {"Centrar horizontalmente", scene_op(&HmiScene::align_selected, "center_h")},
                                  {"Centrar verticalmente", scene_op(&HmiScene::align_selected, "center_v")},
                                  {nullptr, {}},
                                  {"Distribuir horizontalmente", scene_op(&HmiScene::distribute_selected, "horizontal")},
                                  {"Distribuir verticalmente", scene_op(&HmiScene::distribute_selected, "vertical")}});
    same_size_ribbon_btn =
        drop_down("Organizar", "Mismo tamaño", "dynamic_size",
                  "Igualar ancho, alto o tamaño completo usando la selección principal",
                  {{"Mismo ancho", scene_op(&HmiScene::equalize_selected, "width")},
                   {"Mismo alto", scene_op(&HmiScene::equalize_selected, "height")},
                   {"Mismo ancho y alto", scene_op(&HmiScene::equalize_selected, "size")}});
    flip_ribbon_btn = drop_down("Organizar", "Voltear", "refresh", "Espejo horizontal o vertical",
                                {{"Voltear horizontalmente", scene_op(&HmiScene::flip_selected, "horizontal")},
                                 {"Voltear verticalmente", scene_op(&HmiScene::flip_selected, "vertical")}});
    add("Diseño", "Texto", "Formato texto", "edit", [this] { focus_text_properties(); },
        "Fuente, tamaño, negrita, cursiva, color y alineación del texto");
    add("Diseño", "Formato", "Color línea", "shape_line", [this] { change_selected_line_color(); },
        "Cambiar el color de la línea o polilínea seleccionada en un solo paso");
    // "Vista" is the group here, not the tab: drop_down places every button in the "Diseño" tab,
    // so the zoom menu is found there.
    zoom_ribbon_btn = drop_down("Vista", "Zoom", "fit", "Zoom del lienzo",
                                {{"Acercar   Ctrl++", [this] { zoom_in(); }},
                                 {"Alejar   Ctrl+-", [this] { zoom_out(); }},
                                 {"100 %   Ctrl+1", [this] { zoom_100(); }},
                                 {"Ajustar pantalla   Ctrl+0", [this] { fit_current_screen(); }}});

    // One row per dynamics button: its caption, its icon and the section word passed to
    // open_dynamics_selected.
    struct DynamicsEntry {
        const char* label;
        const char* icon_name;
        const char* section;
    };
    const std::vector<DynamicsEntry> dynamics = {
        {"Mover", "dynamic_move", "move"},           {"Tamaño", "dynamic_size", "size"},
        {"Relleno / Color", "dynamic_fill", "fill"}, {"Nivel", "dynamic_fill", "level"},
        {"Perfilar", "dynamic_outline", "outline"},  {"Visibilidad", "dynamic_visibility", "visibility"},
        {"Parpadear", "dynamic_blink", "blink"},     {"General", "dynamic_general", "general"},
        {"Imagen 2 estados", "gallery", "image_state"}};
    for (const DynamicsEntry& entry : dynamics) {
        // Gives for example "Configurar dinámica: Mover". The string dies at the end of each pass,
        // which is fine because add converts the c_str() to a QString before returning.
        const std::string tooltip = std::string("Configurar dinámica: ") + entry.label;
        const QString section = QString::fromUtf8(entry.section);
        add("Dinámicos", "Propiedades", entry.label, entry.icon_name, [this, section] { open_dynamics_selected(section); },
            tooltip.c_str());
    }

    // Despite its name this member receives a ribbon button, as returned by add, and not the
    // QAction of the menu row.
    compile_action =
        add("Ingeniería", "Proyecto", "Compilar", "compile", [this] { compile_project(); }, "Compilar / validar F7");
    offline_sim_btn = add("Ingeniería", "Simulación", "Sim Offline", "simulate_offline", [this] { toggle_offline_simulation(); },
                          "F5 — Simulación local sin PLC, en ventana independiente", "primaryButton");
    // A second name for the same button, not another one: a change made through either pointer
    // shows on both.
    test_btn = offline_sim_btn;
    online_sim_btn = add("Ingeniería", "Simulación", "Sim Online", "simulate_online", [this] { toggle_online_simulation(); },
                         "Shift+F5 — Simulación con drivers y PLC reales, en ventana independiente", "runButton");
    // Runs toggle_online like the F6 action below, but reports to run_command under its own label.
    online_btn = add("Ingeniería", "Ejecución", "Online Ingeniería", "online", [this] { toggle_online(); },
                     "F6 — Online de ingeniería dentro del Studio", "primaryButton");
    add("Ingeniería", "Comunicaciones", "TAGs", "tags", [this] { show_tag_manager(); },
        "Gestor de TAGs");
    add("Ingeniería", "Comunicaciones", "Drivers", "devices", [this] { open_device_manager(); }, "Dispositivos / Drivers");
    add("Ingeniería", "Comunicaciones", "Explorador S7-200", "s7_scan", [this] { open_s7_active_scanner(); },
        "Escaneo activo de V-memory, M, AIW y AQW");
    ribbon_faceplates_btn =
        add("Ingeniería", "Avanzado", "Faceplates", "faceplate", [this] { open_faceplate_manager(); }, "Faceplates parametrizables");
    ribbon_calc_btn = add("Ingeniería", "Avanzado", "Expresiones", "expression", [this] { open_calculated_tags(); },
                          "TAGs calculados y expresiones");
    ribbon_macro_btn = add("Ingeniería", "Avanzado", "Macros", "macro", [this] { open_macro_manager(); }, "Macros / scripts seguros");
    ribbon_pipe_btn =
        add("Ingeniería", "Avanzado", "Piping", "smart_pipe", [this] { open_smart_connections(); }, "Conexiones/piping inteligente");
    ribbon_popup_btn =
        add("Ingeniería", "Avanzado", "Popups", "popup", [this] { open_popup_settings(); }, "Configurar pantallas emergentes");
    add("Datos", "Alarmas", "Alarmas", "alarms", [this] { show_active_alarms(); },
        "Alarmas activas");
    add("Datos", "Histórico", "Historian", "historian", [this] { open_historian_manager(); }, "Historian Manager");
    add("Datos", "Exportar", "CSV/Excel", "export", [this] { open_export_profiles(); }, "Perfiles CSV / Excel");
    add("Datos", "Integración", "MySQL/Web", "database", [this] { open_data_connectors(); }, "Conectores MySQL / Web");
    add("Seguridad", "Usuarios", "Usuarios", "security", [this] { open_security_manager(); }, "Usuarios y roles");
    add("Seguridad", "Producción", "Recetas", "recipe", [this] { open_recipe_manager(); }, "Gestor de recetas");
    add("Vista", "Espacio", "Configurar", "workspace", [this] { open_workspace_settings(); }, "Configurar cinta y paneles");
    add("Vista", "Espacio", "Lienzo máximo", "focus", [this] { toggle_focus_workspace(); },
        "Ocultar temporalmente paneles y cinta (F11)");
    // Comes after the last add and drop_down call; put new commands above this line.
    ribbon->finalize();
    _build_panel_menu();

    // One window-wide F6.
    auto* f6 = new QAction(this);
    // Lets the action be found among the children of the window by name, since no member keeps it.
    f6->setObjectName(QStringLiteral("online_f6_action"));
    // F6 has its own action because the ribbon button is added without a key and no menu row
    // carries one.
    f6->setShortcut(QKeySequence(Qt::Key_F6));
    f6->setShortcutContext(Qt::WindowShortcut);
    // Wrapped in run_command like the menu and ribbon entries, so the key follows the same path as
    // a click.
    connect(f6, &QAction::triggered, this, [this] { run_command(QStringLiteral("Online F6"), [this] { toggle_online(); }); });
    // A shortcut works only once its action belongs to a widget. Being a child of the window is
    // not enough, and without this call F6 would do nothing.
    addAction(f6);
}

// Puts a drop shadow under the ribbon. It needs the ribbon, so it has to run after _make_toolbar.
// The shadow is decoration only, hence any exception is swallowed and the window goes on without
// it.
void StudioWindow::_apply_visual_depth() {
    try {
        auto* shadow = new QGraphicsDropShadowEffect(ribbon);
        shadow->setBlurRadius(22);
        // No sideways shift and 5 pixels down, so the shadow falls on the area below the ribbon.
        // The alpha of 150 out of 255 makes the black about 59 % opaque.
        shadow->setOffset(0, 5);
        shadow->setColor(QColor(0, 0, 0, 150));
        // The ribbon takes ownership of the effect and deletes any effect set before, so a
        // repeated call replaces the shadow instead of stacking a second one.
        ribbon->setGraphicsEffect(shadow);
    } catch (...) {
    }
}

// ---- small commands --------------------------------------------------------------------------

void StudioWindow::open_project() {
    // An empty path means the user cancelled, and the current project then stays as it is. The
    // loading itself is left to open_project_path.
    const QString path = ui_prompts().open_file(this, QStringLiteral("Abrir proyecto"), {},
                                                QStringLiteral("ORVA HMI (*.ruzi)"));
    if (!path.isEmpty()) open_project_path(path);
}

// Imports the chosen files in one batch and reports once at the end. Files that fail are collected
// in result.errors next to the imported records, so a partly successful run shows both counts.
void StudioWindow::import_gallery_images_massive() {
    const QStringList files =
        ui_prompts().open_files(this, u("Importar imágenes masivamente a Mi Galería"), {},
                                u("Imágenes (*.png *.jpg *.jpeg *.webp *.gif)"));
    // Cancelling the file dialog ends here without any message.
    if (files.isEmpty()) return;
    std::vector<std::string> paths;
    for (const QString& file : files) paths.push_back(u8(file));
    const ImportResult result = import_images(paths);
    const QString title = u("Importación masiva");
    // A single error is enough to turn the report into a warning, even if the other files were
    // imported.
    if (!result.errors.empty()) {
        QString text = QStringLiteral("Importadas: %1\nCon error: %2\n")
                           .arg(result.records.size())
                           .arg(result.errors.size());
        // Lists at most 12 failures to keep the message box readable: with 15 errors the header
        // says 15 and 12 lines follow. Each line starts with its own break, which together with
        // the one ending the header leaves a blank line between them.
        for (std::size_t i = 0; i < result.errors.size() && i < 12; ++i)
            text += u("\n• ") + qs(result.errors[i].first) + ": " + qs(result.errors[i].second);
        ui_prompts().warning(this, title, text);
    } else {
        ui_prompts().information(this, title,
                                 u("Se incorporaron %1 imágenes a Mi Galería.").arg(result.records.size()));
    }
}

// Opens the folder that holds the project file in the system's file manager, or explains why there
// is none to open.
void StudioWindow::open_project_folder() {
    const QString title = u("Carpeta del proyecto");
    // The path is unset while the project has no file assigned, and it must be tested before it is
    // dereferenced below.
    if (!project->current_file) {
        ui_prompts().information(this, title,
                                 u("Este proyecto todavía no tiene un archivo .ruzi asignado.\n\n"
                                   "El auto-guardado sigue protegido en la carpeta de recuperación."));
        return;
    }
    // Drops the file name: /planta/linea.ruzi gives /planta. A relative path is resolved against
    // the current working directory.
    const QString folder = QFileInfo(qs(*project->current_file)).absolutePath();
    // fromLocalFile builds a proper file URL, so characters such as # in a folder name are not
    // read as URL syntax. If the opener reports failure, the path is shown so the user can go
    // there by hand.
    if (!shell_opener().open(QUrl::fromLocalFile(folder))) ui_prompts().information(this, title, folder);
}

// The dialog lives on the stack and is destroyed on return, so it can be used only until run()
// comes back.
void StudioWindow::open_help_center() {
    HelpCenterDialog dialog(this);
    // Adds the maximized flag to the existing state before the dialog is shown, so it opens
    // maximized and keeps its other state flags.
    dialog.setWindowState(dialog.windowState() | Qt::WindowMaximized);
    studio_dialogs().run(u("HelpCenterDialog"), dialog);
}

}  // namespace orva
