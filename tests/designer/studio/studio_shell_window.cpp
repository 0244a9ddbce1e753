/*
 * Builds a main window with docks, a canvas label and a filled ribbon from static tables, for
 * tests that need the studio's layout without the studio itself. The constructor turns each dock
 * row into a dock with a small sample panel, places and registers it, then groups some docks into
 * tabs. After that it turns each command row into a ribbon button whose only effect is to raise
 * the window's click counter. The dock manager is made first because each dock takes it as an
 * argument, and the ribbon is finalized once the last command is in. Lookups by key go through the
 * manager and back to the concrete dock type.
 */
#include "tests/designer/studio/studio_shell_window.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "designer/icons.h"

namespace orva::test {

// Hands out a reference to a function-local static, built on the first call and kept until the
// program ends, so callers may hold pointers into the rows.
const std::vector<StudioDockRow>& studio_docks() {
    // The first column is the key that dock() looks up, and the constructor's tabify calls spell
    // some keys out, so renaming one here means changing them there too. The last column goes to
    // register_dock as it stands: "library", for example, is registered on the left as "autohide".
    static const std::vector<StudioDockRow> rows{
        {"project", "Proyecto", Qt::LeftDockWidgetArea, "pinned"},
        {"library", "Biblioteca", Qt::LeftDockWidgetArea, "autohide"},
        {"properties", "Propiedades", Qt::RightDockWidgetArea, "pinned"},
        {"tags", "Gestor de TAGs", Qt::BottomDockWidgetArea, "hidden"},
        {"offline", "Prueba Offline", Qt::RightDockWidgetArea, "hidden"},
        {"communication", "Comunicación Industrial", Qt::RightDockWidgetArea, "hidden"},
        {"alarms", "Alarmas Activas", Qt::BottomDockWidgetArea, "autohide"},
        {"compiler", "Compilador", Qt::BottomDockWidgetArea, "hidden"},
    };
    return rows;
}

// Row order is the order in which the constructor adds commands. The rows of a group need not be
// adjacent: "Eliminar" returns to "Edición" after the two "Formato" rows.
const std::vector<StudioCommandRow>& studio_commands() {
    // Columns with nothing to say hold "" and not a null pointer, because the constructor reads
    // the first character of the tooltip without a null check.
    static const std::vector<StudioCommandRow> rows{
        {"Inicio", "Proyecto", "Nuevo", "new", "Nuevo proyecto", ""},
        {"Inicio", "Proyecto", "Abrir", "open", "Abrir proyecto RUZI", ""},
        {"Inicio", "Proyecto", "Guardar", "save", "Guardar proyecto", ""},
        {"Inicio", "Proyecto", "Publicar", "package", "Compilar y generar paquete .orvarun para el PC destino", ""},
        {"Inicio", "Proyecto", "Exportar", "export", "Respaldo, TAGs CSV, JSON, Runtime o exportación de datos", ""},
        {"Inicio", "Ayuda", "Centro de Ayuda", "welcome", "Manual HTML completo del Zazovazir · F1", ""},
        {"Inicio", "Edición", "Deshacer", "undo", "Deshacer", ""},
        {"Inicio", "Edición", "Rehacer", "redo", "Rehacer", ""},
        {"Inicio", "Edición", "Cortar", "cut", "Cortar selección", ""},
        {"Inicio", "Edición", "Copiar", "copy", "Copiar selección", ""},
        {"Inicio", "Edición", "Pegar", "paste", "Pegar", ""},
        {"Inicio", "Formato", "Copiar formato", "copy", "Copiar solo el aspecto visual del objeto seleccionado", ""},
        {"Inicio", "Formato", "Aplicar formato", "paste", "Aplicar el formato copiado sin cambiar TAG, lógica, texto ni geometría", ""},
        {"Inicio", "Edición", "Eliminar", "delete", "Eliminar selección", ""},
        {"Diseño", "Pantalla", "Grid", "grid", "Cuadrícula y ajuste", ""},
        {"Diseño", "Pantalla", "Fondo", "background", "Fondo y propiedades de pantalla", ""},
        {"Diseño", "Insertar", "Galería", "gallery", "Galería completa", ""},
        {"Diseño", "Formas", "Rectángulo", "shape_rect", "Dibujar rectángulo", ""},
        {"Diseño", "Formas", "Cuadrado", "shape_rect", "Dibujar cuadrado", ""},
        {"Diseño", "Formas", "Círculo", "shape_ellipse", "Dibujar círculo/elipse", ""},
        {"Diseño", "Formas", "Triángulo", "shape_triangle", "Triángulo libre", ""},
        {"Diseño", "Formas", "Polígono regular", "shape_polygon", "Polígono regular", ""},
        {"Diseño", "Formas", "Polígono libre", "shape_polygon", "Polígono libre", ""},
        {"Diseño", "Formas", "Línea", "shape_line", "Dibujar línea", ""},
        {"Diseño", "Formas", "Polilínea", "shape_line", "Polilínea", ""},
        {"Diseño", "Organizar", "Agrupar", "group", "Agrupar selección", ""},
        {"Diseño", "Organizar", "Desagrupar", "ungroup", "Desagrupar selección", ""},
        {"Diseño", "Organizar", "Alinear ▼", "align", "Alinear y distribuir selección", ""},
        {"Diseño", "Organizar", "Mismo tamaño ▼", "dynamic_size", "Igualar ancho, alto o tamaño completo", ""},
        {"Diseño", "Organizar", "Voltear ▼", "refresh", "Espejo horizontal o vertical", ""},
        {"Diseño", "Texto", "Formato texto", "edit", "Fuente, tamaño, negrita, cursiva, color y alineación", ""},
        {"Diseño", "Formato", "Color línea", "shape_line", "Cambiar el color de la línea", ""},
        {"Diseño", "Vista", "Zoom ▼", "fit", "Zoom del lienzo", ""},
        {"Dinámicos", "Propiedades", "Mover", "dynamic_move", "", ""},
        {"Dinámicos", "Propiedades", "Tamaño", "dynamic_size", "", ""},
        {"Dinámicos", "Propiedades", "Relleno / Color", "dynamic_fill", "", ""},
        {"Dinámicos", "Propiedades", "Nivel", "dynamic_fill", "", ""},
        {"Dinámicos", "Propiedades", "Perfilar", "dynamic_outline", "", ""},
        {"Dinámicos", "Propiedades", "Visibilidad", "dynamic_visibility", "", ""},
        {"Dinámicos", "Propiedades", "Parpadear", "dynamic_blink", "", ""},
        {"Dinámicos", "Propiedades", "General", "dynamic_general", "", ""},
        {"Dinámicos", "Propiedades", "Imagen 2 estados", "gallery", "", ""},
        {"Ingeniería", "Proyecto", "Compilar", "compile", "Compilar / validar F7", ""},
        {"Ingeniería", "Simulación", "Sim Offline", "simulate_offline", "F5 — Simulación local sin PLC", "primaryButton"},
        {"Ingeniería", "Simulación", "Sim Online", "simulate_online", "Shift+F5 — Simulación con drivers y PLC reales", "runButton"},
        {"Ingeniería", "Ejecución", "Online Ingeniería", "online", "F6 — Online de ingeniería dentro del Studio", "primaryButton"},
        {"Ingeniería", "Comunicaciones", "TAGs", "tags", "Gestor de TAGs", ""},
        {"Ingeniería", "Comunicaciones", "Drivers", "devices", "Dispositivos / Drivers", ""},
        {"Ingeniería", "Comunicaciones", "Explorador S7-200", "s7_scan", "Escaneo activo de V-memory, M, AIW y AQW", ""},
        {"Ingeniería", "Avanzado", "Faceplates", "faceplate", "Faceplates parametrizables", ""},
        {"Ingeniería", "Avanzado", "Expresiones", "expression", "TAGs calculados y expresiones", ""},
        {"Ingeniería", "Avanzado", "Macros", "macro", "Macros / scripts seguros", ""},
        {"Ingeniería", "Avanzado", "Piping", "smart_pipe", "Conexiones/piping inteligente", ""},
        {"Ingeniería", "Avanzado", "Popups", "popup", "Configurar pantallas emergentes", ""},
        {"Datos", "Alarmas", "Alarmas", "alarms", "Alarmas activas", ""},
        {"Datos", "Histórico", "Historian", "historian", "Historian Manager", ""},
        {"Datos", "Exportar", "CSV/Excel", "export", "Perfiles CSV / Excel", ""},
        {"Datos", "Integración", "MySQL/Web", "database", "Conectores MySQL / Web", ""},
        {"Seguridad", "Usuarios", "Usuarios", "security", "Usuarios y roles", ""},
        {"Seguridad", "Producción", "Recetas", "recipe", "Gestor de recetas", ""},
        {"Vista", "Espacio", "Configurar", "workspace", "Configurar cinta y paneles", ""},
        {"Vista", "Espacio", "Lienzo máximo", "focus", "Ocultar temporalmente paneles y cinta (F11)", ""},
    };
    return rows;
}

// The constructor does not read this list; it takes tab names from the first column of the command
// rows. The two are kept in step by hand: the titles here follow the order in which the rows first
// mention them.
const std::vector<QString>& studio_tabs() {
    static const std::vector<QString> tabs{"Inicio", "Diseño", "Dinámicos", "Ingeniería", "Datos", "Seguridad", "Vista"};
    return tabs;
}

namespace {

// A panel with a little content, so the docks look like panels in the pictures.
QWidget* panel_for(const QString& key) {
    // Made without a parent, since QDockWidget::setWidget takes ownership of it in the constructor
    // below. The child widgets get the panel as parent and go with it.
    auto* panel = new QWidget;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(6, 6, 6, 6);
    // Two keys get a tree; other keys, unknown ones included, fall through to the plain list. For
    // "project" the tree has four rows: "Pantallas" with its three children.
    if (key == QLatin1String("project") || key == QLatin1String("library")) {
        auto* tree = new QTreeWidget(panel);
        tree->setHeaderHidden(true);
        auto* root = new QTreeWidgetItem(tree, QStringList{key == QLatin1String("project") ? "Pantallas" : "Objeto común"});
        for (const char* name : {"Principal", "Motores", "Alarmas"}) new QTreeWidgetItem(root, QStringList{name});
        // Expanded after the children are in, so they show in a picture without a click.
        tree->expandAll();
        column->addWidget(tree);
        if (key == QLatin1String("library")) {
            auto* filter = new QComboBox(panel);
            filter->addItems({"Todas las categorías", "Objeto común", "Metro"});
            column->addWidget(filter);
        }
    } else {
        auto* list = new QListWidget(panel);
        list->addItems({"Elemento 1", "Elemento 2"});
        column->addWidget(list);
    }
    return panel;
}

}  // namespace

// The order matters: the tabify calls find docks by key and so need the loop to have registered
// them.
StudioShellWindow::StudioShellWindow() {
    setWindowTitle(QStringLiteral("ORVA HMI ZAZOVAZIR — Proyecto HMI — Principal"));
    // No parent is given here, because setCentralWidget takes ownership.
    auto* canvas = new QLabel(QStringLiteral("Lienzo"));
    canvas->setAlignment(Qt::AlignCenter);
    canvas->setStyleSheet(QStringLiteral("background: #dde3ea; color: #66758a;"));
    setCentralWidget(canvas);

    docks = new DockManager(this);
    for (const StudioDockRow& row : studio_docks()) {
        // Titles hold accented letters and are decoded as UTF-8; keys and modes are plain ASCII,
        // so Latin-1 is enough for them.
        auto* dock = new AutoHideDock(QString::fromUtf8(row.title), docks, this);
        dock->setWidget(panel_for(QLatin1String(row.key)));
        addDockWidget(row.area, dock);
        docks->register_dock(QLatin1String(row.key), dock, row.area, QLatin1String(row.first_run));
    }
    // tabifyDockWidget lays the second dock over the first, so "project" is raised afterwards to
    // be the front tab of its group.
    tabifyDockWidget(dock("project"), dock("library"));
    dock("project")->raise();
    // Both calls name "tags" as the base, which puts the three bottom docks into one tab group.
    tabifyDockWidget(dock("tags"), dock("alarms"));
    tabifyDockWidget(dock("tags"), dock("compiler"));

    ribbon = new RibbonBar(this);
    addToolBar(Qt::TopToolBarArea, ribbon);
    for (const StudioCommandRow& row : studio_commands()) {
        const QString label = QString::fromUtf8(row.label);
        // The row's own text wins. An empty one under "Dinámicos" is built from the label, so
        // "Mover" gets "Configurar dinámica: Mover"; under another tab it stays an empty string.
        const QString tooltip = *row.tooltip ? QString::fromUtf8(row.tooltip)
                                             : (QString::fromUtf8(row.tab) == QLatin1String("Dinámicos")
                                                    ? QStringLiteral("Configurar dinámica: ") + label
                                                    : QString());
        // The commands share one counter, so a test can tell that a command ran but not which one.
        // The callback holds the window's address and must not run once the window is gone.
        ribbon->add_command(QString::fromUtf8(row.tab), QString::fromUtf8(row.group), icon(row.icon), label,
                            [this] { ++clicks; }, tooltip, QString::fromUtf8(row.object_name));
    }
    ribbon->finalize();
}

// The cast gives null when the manager's dock is not an AutoHideDock. Callers such as the
// constructor use the result unchecked, so they rely on keys from studio_docks().
AutoHideDock* StudioShellWindow::dock(const QString& key) const {
    return qobject_cast<AutoHideDock*>(docks->dock(key));
}

}  // namespace orva::test
