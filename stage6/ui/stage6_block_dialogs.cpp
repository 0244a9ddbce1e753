/*
 * Three dialogs change a project in two ways. The faceplate manager and the connection list act at
 * once: their buttons run optional callbacks or, when a connection is edited, write straight into
 * the project, so closing them undoes nothing. Both then read the project again through rebuild()
 * and find the selected record by the id text in a table column. The popup table instead holds its
 * changes in the cells until save() writes the popup settings and the type and size of each
 * screen.
 */
#include "stage6/ui/stage6_block_dialogs.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "core/screen.h"
#include "designer/dialogs/cell_text.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/table_kit.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/icons.h"
#include "stage6/model/automation_model.h"

namespace orva {
namespace {

// Stored when the colour prompt of a connection is left blank.
constexpr const char* DEFAULT_COLOR = "#2ca6ff";
// The display bounds of the project (320..7680 x 240..4320); a popup window stays inside.
constexpr std::int64_t POPUP_MAX_WIDTH = 7680;
constexpr std::int64_t POPUP_MAX_HEIGHT = 4320;
// The lower bounds apply to what is typed in the popup table, for enabled and disabled rows alike.
constexpr std::int64_t POPUP_MIN_WIDTH = 240;
constexpr std::int64_t POPUP_MIN_HEIGHT = 180;

QString text_of(const Json& record, const char* key) { return qs(to_text(record.value(key, Json("")))); }

// Adds a left-aligned row of buttons. Each click handler keeps its own copy of the operation,
// because the initializer list is gone once this call returns. The window title is read at the
// click, so it may be set later.
QHBoxLayout* button_row(QDialog* dialog, QVBoxLayout* layout,
                        std::initializer_list<std::pair<const char*, std::function<void()>>> buttons) {
    auto* row = new QHBoxLayout;
    for (const auto& [text, op] : buttons) {
        auto* button = new QPushButton(QString::fromUtf8(text));
        row->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, dialog,
                         [dialog, op = op] { guarded(dialog, dialog->windowTitle(), op); });
    }
    row->addStretch(1);
    layout->addLayout(row);
    return row;
}

// The Close button has the reject role and so raises rejected(), which is tied to accept() here:
// closing with the button ends the dialog as accepted.
void close_button(QDialog* dialog, QVBoxLayout* layout) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::accept);
}

}  // namespace

// ---- faceplates ---------------------------------------------------------------------------

FaceplateManagerDialog::FaceplateManagerDialog(HmiProject& project, IdCallback insert_callback,
                                               IdCallback delete_callback, UpdateCallback update_template_callback,
                                               RebuildCallback rebuild_instance_callback, QWidget* parent)
    : QDialog(parent), project_(project), insert_(std::move(insert_callback)), delete_(std::move(delete_callback)),
      update_(std::move(update_template_callback)), rebuild_instance_(std::move(rebuild_instance_callback)) {
    setWindowTitle(QStringLiteral("Faceplates parametrizables"));
    setWindowIcon(icon("faceplate"));
    resize(900, 580);
    auto* layout = new QVBoxLayout(this);
    // The handlers capture `this` and run only on a click, so the row can be built before table_
    // exists.
    button_row(this, layout,
               {{"Insertar instancia", [this] { insert(); }},
                {"Actualizar plantilla desde selección", [this] { update_template(); }},
                {"Actualizar instancia seleccionada", [this] { rebuild_instance(); }},
                {"Eliminar plantilla", [this] { delete_template(); }}});
    table_ = new QTableWidget;
    setup_read_only_table(table_, {"Faceplate", "ID", "Rev.", "Parámetros", "Objetos"});
    layout->addWidget(table_, 1);
    close_button(this, layout);
    rebuild();
}

// Fills the table from a normalised copy taken at each call, so it shows what a callback has just
// changed. The project's own list is not rewritten by this.
void FaceplateManagerDialog::rebuild() {
    const Json templates = normalize_faceplates(project_.faceplates);
    table_->setRowCount(int(templates.size()));
    for (int r = 0; r < int(templates.size()); ++r) {
        const Json& fp = templates[std::size_t(r)];
        QStringList names;
        for (const Json& parameter : fp["parameters"]) names << text_of(parameter, "name");
        set_row(table_, r,
                {text_of(fp, "name"), text_of(fp, "faceplate_id"), text_of(fp, "revision"),
                 names.join(QStringLiteral(", ")), QString::number(fp["objects"].size())});
    }
}

// Column 1 is the "ID" column of the header list, so moving the columns means changing this index
// as well.
QString FaceplateManagerDialog::selected_id() const { return current_id(table_, 1); }

// Closes the dialog once the callback has run. Without a selected template or a callback nothing
// happens and the dialog stays open.
void FaceplateManagerDialog::insert() {
    const QString id = selected_id();
    if (id.isEmpty() || !insert_) return;
    insert_(id);
    accept();
}

void FaceplateManagerDialog::update_template() {
    const QString id = selected_id();
    if (id.isEmpty() || !update_) return;
    // The list is reloaded only when the callback reports success, and the dialog stays open
    // either way.
    if (update_(id)) rebuild();
}

// Takes no id and so ignores the table's current row; what gets rebuilt is up to the callback. The
// dialog closes only when that returns true.
void FaceplateManagerDialog::rebuild_instance() {
    if (rebuild_instance_ && rebuild_instance_()) accept();
}

void FaceplateManagerDialog::delete_template() {
    const QString id = selected_id();
    if (id.isEmpty() || !delete_) return;
    if (!ui_prompts().question(this, QStringLiteral("Faceplate"), QStringLiteral("¿Eliminar esta plantilla?"))) return;
    // Reached only after the user confirms. The list is read again whatever the callback did, so
    // the table follows the project.
    delete_(id);
    rebuild();
}

// ---- smart connections ----------------------------------------------------------------

SmartConnectionsDialog::SmartConnectionsDialog(HmiProject& project, const QString& current_screen,
                                               AddCallback add_callback, DeleteCallback delete_callback,
                                               RefreshCallback refresh_callback, QWidget* parent)
    : QDialog(parent), project_(project), screen_(current_screen), add_(std::move(add_callback)),
      delete_(std::move(delete_callback)), refresh_(std::move(refresh_callback)) {
    setWindowTitle(QStringLiteral("Piping / Conexiones inteligentes"));
    setWindowIcon(icon("smart_pipe"));
    resize(950, 600);
    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(QStringLiteral("Selecciona exactamente dos objetos en el lienzo y pulsa 'Conectar selección'. "
                                           "La ruta se recalcula si los objetos se mueven."));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    button_row(this, layout,
               {{"Conectar selección", [this] { add(); }},
                {"Editar conexión", [this] { edit(); }},
                {"Eliminar conexión", [this] { remove(); }}});
    table_ = new QTableWidget;
    setup_read_only_table(table_, {"ID", "Origen", "Destino", "Ruta", "Color", "Ancho"});
    layout->addWidget(table_, 1);
    close_button(this, layout);
    rebuild();
}

// Lists only the connections of the screen given to the constructor. Table rows therefore do not
// match positions in the project's list: with links on screens A, B and A, the view of A has rows
// 0 and 1 for entries 0 and 2. This is why the other methods go by connection id.
void SmartConnectionsDialog::rebuild() {
    const Json links = normalize_smart_connections(project_.smart_connections);
    const std::string screen = u8(screen_);
    int r = 0;
    table_->setRowCount(0);
    for (const Json& link : links) {
        if (to_text(link["screen"]) != screen) continue;
        // The table grows by one row per match, since the number of matches is not known
        // beforehand.
        table_->setRowCount(r + 1);
        set_row(table_, r++,
                {text_of(link, "connection_id"), text_of(link, "source_object_id"), text_of(link, "target_object_id"),
                 text_of(link, "route"), text_of(link, "color"), cell_text(link["width"])});
    }
}

// Column 0 holds the connection id; the index has to follow the header order set in the
// constructor.
QString SmartConnectionsDialog::selected_id() const { return current_id(table_, 0); }

void SmartConnectionsDialog::add() {
    if (add_ && add_()) rebuild();
}

// Asks for route, colour, width and arrow in turn and writes only after the last answer, so
// cancelling any of the first three prompts leaves the connection unchanged.
void SmartConnectionsDialog::edit() {
    const QString id = selected_id();
    if (id.isEmpty() || !project_.smart_connections.is_array()) return;
    // Points into the project's own list so that the edit lands there. The loop does not stop at a
    // match, so with duplicate ids the last one is edited.
    Json* record = nullptr;
    for (Json& link : project_.smart_connections)
        if (link.is_object() && qs(to_text(link.value("connection_id", Json("")))) == id) record = &link;
    if (!record) return;
    // The prompts start from a normalised copy, while the stored record stays as it is until the
    // writes below.
    const Json current = normalize_smart_connection(*record);
    const QString title = QStringLiteral("Editar conexión");
    UiPrompts& prompts = ui_prompts();
    // The stored route is looked up here to preselect it. An unknown one gives index -1, which is
    // raised to 0, so "orthogonal" is offered first.
    const QStringList routes{"orthogonal", "direct"};
    const std::optional<QString> route = prompts.item(this, title, QStringLiteral("Ruta:"), routes,
                                                      std::max(0, int(routes.indexOf(text_of(current, "route")))), false);
    if (!route) return;
    const std::optional<QString> color = prompts.text(this, title, QStringLiteral("Color #RRGGBB:"), text_of(current, "color"));
    if (!color) return;
    const std::optional<double> width =
        prompts.real(this, title, QStringLiteral("Ancho:"), safe_float(current["width"], 4.0), 1.0, 30.0, 1);
    if (!width) return;
    // A yes or no question has no cancel path here: answering no stores `arrow` as false and the
    // edit goes on.
    const bool arrow = prompts.question(this, QStringLiteral("Flecha"), QStringLiteral("¿Mostrar flecha en el destino?"));
    const QString typed = color->trimmed();
    (*record)["route"] = u8(*route);
    (*record)["color"] = typed.isEmpty() ? std::string(DEFAULT_COLOR) : u8(typed);
    (*record)["width"] = *width;
    (*record)["arrow"] = arrow;
    // Replaces the whole list, so `record` no longer points at a valid entry afterwards and all
    // writes through it must come before this line.
    project_.smart_connections = normalize_smart_connections(project_.smart_connections);
    // Called once the project holds the normalised list, so the callback can read the finished
    // edit.
    if (refresh_) refresh_();
    rebuild();
}

// Deletion is left wholly to the callback; this method supplies the id and then reloads the table.
void SmartConnectionsDialog::remove() {
    const QString id = selected_id();
    if (id.isEmpty() || !delete_) return;
    delete_(id);
    rebuild();
}

// ---- popup settings -------------------------------------------------------------------

PopupSettingsDialog::PopupSettingsDialog(HmiProject& project, QWidget* parent) : QDialog(parent), project_(project) {
    setWindowTitle(QStringLiteral("Pantallas Popup"));
    setWindowIcon(icon("popup"));
    resize(850, 560);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note(QStringLiteral("Marca las pantallas que podrán abrirse como ventanas emergentes en Simulator/Runtime.")));
    // One row per screen, in the order of project.screens. save() walks the same container and
    // counts rows the same way, so no screen may be added, removed or reordered while the dialog
    // is open.
    table_ = new QTableWidget(int(project.screens.size()), 6);
    table_->setHorizontalHeaderLabels({"Pantalla", "Popup", "Modal", "Siempre encima", "Ancho ventana", "Alto ventana"});
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->verticalHeader()->setVisible(false);
    const Json& settings = project.popup_settings;
    int r = 0;
    for (const auto& [name, screen] : project.screens) {
        // A screen without a stored object gets an empty one, which leaves its three boxes
        // unticked and its size taken from the screen.
        const Json record = settings.is_object() && settings.contains(name) && settings[name].is_object()
                                ? settings[name] : Json::object();
        auto* name_item = new QTableWidgetItem(qs(name));
        // Left without the editable flag because the name identifies the screen and save() does
        // not read this cell.
        name_item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        table_->setItem(r, 0, name_item);
        int column = 1;
        // The key order fixes columns 1, 2 and 3, which save() reads back by number.
        for (const char* key : {"enabled", "modal", "always_on_top"}) {
            auto* box = new QTableWidgetItem;
            box->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            box->setCheckState(truthy(record.value(key, Json(false))) ? Qt::Checked : Qt::Unchecked);
            table_->setItem(r, column++, box);
        }
        // A stored size of 0 counts as not set: with a width of 0 and a screen 1280 wide, the cell
        // shows 1280.
        const std::int64_t w = safe_int(record.value("window_width", Json(0)), 0);
        const std::int64_t h = safe_int(record.value("window_height", Json(0)), 0);
        table_->setItem(r, 4, new QTableWidgetItem(QString::number(w ? w : screen.width)));
        table_->setItem(r, 5, new QTableWidgetItem(QString::number(h ? h : screen.height)));
        ++r;
    }
    layout->addWidget(table_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { guarded(this, windowTitle(), [this] { save(); }); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Works in two passes: the first turns every row into a settings record, the second applies the
// records to the screens. The first pass needs the screens' old sizes as fallbacks, so it comes
// before they are overwritten.
void PopupSettingsDialog::save() {
    Json settings = Json::object();
    int r = 0;
    for (const auto& [name, screen] : project_.screens) {
        const auto checked = [&](int column) { return table_->item(r, column)->checkState() == Qt::Checked; };
        // Read as a real and held to the bounds before the whole part is taken.
        const auto size = [&](int column, std::int64_t fallback, std::int64_t lo, std::int64_t hi) {
            // In the width column 100 becomes 240 and 99999 becomes 7680. The fallback is the
            // screen's present size.
            return whole_via_real(Json(u8(table_->item(r, column)->text())), fallback, lo, hi);
        };
        // The settings object is built from nothing, so entries for names that are not screens of
        // the project disappear on save.
        settings[name] = Json{{"enabled", checked(1)},
                              {"modal", checked(2)},
                              {"always_on_top", checked(3)},
                              {"window_width", size(4, screen.width, POPUP_MIN_WIDTH, POPUP_MAX_WIDTH)},
                              {"window_height", size(5, screen.height, POPUP_MIN_HEIGHT, POPUP_MAX_HEIGHT)}};
        ++r;
    }
    // Read once before the loop, so every screen that is not a popup receives the same size.
    const auto [display_w, display_h] = project_.target_size();
    for (auto& [name, screen] : project_.screens) {
        // The first pass made a record for each screen, so this lookup finds one for every name.
        const Json& record = settings[name];
        if (truthy(record["enabled"])) {
            screen.screen_type = "popup";
            screen.width = record["window_width"].get<std::int64_t>();
            screen.height = record["window_height"].get<std::int64_t>();
        } else {
            // Unticking the popup box returns the screen to the display size. The typed window
            // size stays in the settings record and is shown again when the dialog is next opened.
            screen.screen_type = "normal";
            screen.width = display_w;
            screen.height = display_h;
        }
    }
    // Moved only after the loop, which still reads its records by reference.
    project_.popup_settings = std::move(settings);
    accept();
}

}  // namespace orva
