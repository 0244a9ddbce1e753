// The studio's editing commands on the current screen's selection: grid and snapping, saving
// a selection as a component, inserting from the component gallery, changing an object's
// appearance, the object requests of the canvas, the format painter and the line colour.
#include <QColor>
#include <QStatusBar>
#include <QTabWidget>

#include "core/base/strings.h"
#include "core/hmi_object.h"
#include "core/hmi_project.h"
#include "core/number_format.h"
#include "core/base/ids.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "designer/studio/dock_manager.h"
#include "designer/studio/galleries/appearance_gallery_dialog.h"
#include "designer/studio/galleries/component_gallery_dialog.h"
#include "designer/studio/galleries/grid_settings_dialog.h"
#include "designer/panels/project_tree_panel.h"
#include "designer/panels/properties_panel.h"
#include "designer/panels/tag_manager_panel.h"
#include "designer/studio/studio_dialogs.h"
#include "designer/studio/studio_window.h"
#include "gallery/component_store.h"
#include "stage5/model/dynamics_model.h"
#include "widgets/model/widget_registry.h"

namespace orva {
namespace {

// Offset added to the stored x and y of every row of a gallery component, so the objects keep
// their layout relative to each other: rows at x 0 and x 50 land at 140 and 190.
constexpr double INSERT_X = 140;
constexpr double INSERT_Y = 120;

// Lenient read of a gallery field: an absent key and a value that is not a string both give an
// empty string, so callers only test for empty. Calling get<std::string>() on a number or null
// would throw.
std::string text_of(const Json& item, const char* key) {
    const auto it = item.find(key);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The numeric counterpart of text_of: a missing key or a non-number, even the string "180", gives
// the fallback instead of an exception.
double number_or(const Json& item, const char* key, double fallback) {
    const auto it = item.find(key);
    return it != item.end() && it->is_number() ? it->get<double>() : fallback;
}

// The image of a user-gallery item: the first present of image, false-state and preview.
std::string user_image(const Json& item) {
    for (const char* key : {"image_b64", "false_image_b64", "preview_image_b64"}) {
        const std::string value = text_of(item, key);
        if (!value.empty()) return value;
    }
    // Reached when each of the three fields is missing, empty or not a string; the caller then
    // stores an empty image.
    return {};
}

// The "dynamics" binding of a two-state or multi-state gallery image (disabled sections),
// or null for a plain one.
Json user_image_dynamics(const Json& item) {
    // A missing or non-numeric state_mode counts as 1, which matches neither branch below and so
    // ends in the null result. The cast drops decimals, so 2.0 reads as 2.
    const int mode = static_cast<int>(number_or(item, "state_mode", 1));
    Json record = default_dynamics();
    // Mode 2 needs its true-state image; without one the item is handled as a plain image. The
    // false-state image is not required and may be stored empty.
    if (mode == 2 && !text_of(item, "true_image_b64").empty()) {
        std::string false_name = text_of(item, "false_source_name");
        // The false-state name falls back to the general source_name, which may itself be empty.
        if (false_name.empty()) false_name = text_of(item, "source_name");
        Json& section = record["image_state"];
        section["enabled"] = false;
        section["use_current_as_false"] = true;
        section["false_image_b64"] = text_of(item, "false_image_b64");
        section["false_image_name"] = false_name;
        section["true_image_b64"] = text_of(item, "true_image_b64");
        section["true_image_name"] = text_of(item, "true_source_name");
        return normalize_dynamics(record);
    }
    // The contains() test has to come first: item is const, and operator[] on a const Json must
    // not be used with a key that is absent.
    if (mode == 4 && item.contains("multistate_images") && item["multistate_images"].is_array()) {
        Json& section = record["image_multistate"];
        section["enabled"] = false;
        section["states"] = item["multistate_images"];
        return normalize_dynamics(record);
    }
    // Converts to a null Json; the default record built above is dropped, and set_dynamics_binding
    // treats null as nothing to write.
    return nullptr;
}

// Writes into the object in place. Null leaves the bindings exactly as they were, including any
// earlier "dynamics" entry; otherwise only that entry is replaced and the other bindings stay.
void set_dynamics_binding(HmiObject& object, const Json& dynamics) {
    if (dynamics.is_null()) return;
    Json& bindings = object.ref("bindings");
    // Indexing an array, string or number by key would throw, so whatever is not an object is
    // replaced by an empty one first.
    if (!bindings.is_object()) bindings = Json::object();
    bindings["dynamics"] = dynamics;
}

}  // namespace

// ---- grid and components ---------------------------------------------------------------------

void StudioWindow::open_grid_settings() {
    GridSettingsDialog dialog(scene, this);
    // Rejecting the dialog leaves before apply(), the step that puts the chosen settings into
    // effect; the view is repainted only after it.
    if (studio_dialogs().run(QStringLiteral("GridSettingsDialog"), dialog) != QDialog::Accepted) return;
    dialog.apply();
    view->viewport()->update();
}

void StudioWindow::save_selection_as_component() {
    const auto items = scene->selected_hmi();
    if (items.empty()) {
        ui_prompts().information(this, QStringLiteral("Componente"), QString::fromUtf8("Selecciona uno o más objetos."));
        return;
    }
    const auto name = ui_prompts().text(this, QStringLiteral("Guardar como componente"),
                                        QStringLiteral("Nombre del componente:"), {});
    // An absent name and one made only of spaces both end the command without a message.
    // Surrounding spaces never reach the store: "  Bomba " is saved as "Bomba".
    if (!name || name->trimmed().isEmpty()) return;
    // A failure to write the user's file raises: run_command shows it, no confirmation.
    add_component(u8(name->trimmed()), _selection_rows(items));
    ui_prompts().information(this, QStringLiteral("Componente guardado"),
                             QString::fromUtf8("'%1' quedó guardado en Mis Componentes.").arg(name->trimmed()));
}

// The accepted dialog is read in a fixed order: a saved component, then a user image, then a
// catalogue appearance. The first one set is inserted and the rest are ignored; with none set
// nothing changes. A component can add many objects as one group, while the other two add a single
// object.
void StudioWindow::open_component_gallery() {
    ComponentGalleryDialog dialog(this);
    if (studio_dialogs().run(QStringLiteral("ComponentGalleryDialog"), dialog) != QDialog::Accepted) return;
    if (dialog.selected_component) {
        // A component without an "objects" entry reads as an empty array and returns before the
        // scene or the selection is touched.
        const Json rows = dialog.selected_component->value("objects", Json::array());
        if (!rows.is_array() || rows.empty()) return;
        // Generated once per insertion and shared by all its rows, so the objects form one group,
        // separate from an earlier insertion of the same component.
        const std::string group_id = new_prefixed_id("GRP", 8);
        {
            // The previous flag is kept and put back, rather than simply set to false, so a
            // suspension already in force outside this block survives it.
            const bool suspended = _checkpoint_suspended;
            _checkpoint_suspended = true;
            const auto quiet = scene->suspend_mutations();
            // Clearing first means that the earlier selection does not mix with the new objects,
            // each of which is selected as it is added.
            scene->clearSelection();
            for (const Json& row : rows) {
                HmiObject object = HmiObject::from_dict(row);
                // Replaces any id stored in the row; otherwise inserting one component twice would
                // give two objects the same id.
                object.set("object_id", new_id(object.kind()));
                // The offset is added to the raw row, not to the built object, so a row with no
                // usable x lands at exactly 140.
                object.set("x", INSERT_X + number_or(row, "x", 0));
                object.set("y", INSERT_Y + number_or(row, "y", 0));
                object.set("group_id", group_id);
                scene->add_object(std::move(object), false, false)->setSelected(true);
            }
            _checkpoint_suspended = suspended;
        }
        // Called once for the whole component, after the block has restored the checkpoint flag
        // and destroyed quiet.
        mark_dirty();
        return;
    }
    if (dialog.selected_user_item) {
        const Json& item = *dialog.selected_user_item;
        HmiObject object("image");
        object.set("width", number_or(item, "width", 180));
        object.set("height", number_or(item, "height", 120));
        const std::string label = text_of(item, "label");
        // An image without a label still gets a name, "Imagen", while its text stays empty, so the
        // substitute is not stored as the object's text.
        object.set("name", label.empty() ? std::string("Imagen") : label);
        object.set("text", label);
        object.set("image_b64", user_image(item));
        // The binding is set before add_object() so that the object is complete when it is handed
        // over.
        set_dynamics_binding(object, user_image_dynamics(item));
        add_object(object);
        return;
    }
    if (dialog.selected_spec) {
        const AppearanceSpec& spec = *dialog.selected_spec;
        const auto widget = registry().get(spec.kind);
        // A kind with no registered widget still gives an object, built from the kind alone; the
        // fields below are then set in either case.
        HmiObject object = widget ? widget->make() : HmiObject(spec.kind);
        object.set("appearance", spec.appearance_id);
        object.set("visual_asset_id", spec.appearance_id);
        object.set("color", spec.default_color);
        object.set("off_color", spec.default_off_color);
        object.set("name", spec.label);
        insert_object_interactive(object);
    }
}

// ---- appearance and object requests -----------------------------------------------------------

void StudioWindow::open_selected_appearance() {
    const auto items = scene->selected_hmi();
    // With several objects selected only the first is changed; an empty selection passes null,
    // which the callee ignores.
    open_appearance_for_object(items.empty() ? nullptr : items.front());
}

// Changes an existing object in place, unlike the component gallery, which adds new ones. A
// rejected dialog, or an accepted one with no choice, returns before the project is marked dirty.
void StudioWindow::open_appearance_for_object(HmiGraphicsObject* item) {
    if (!item) return;
    AppearanceGalleryDialog dialog(item->data.kind(), item->data.appearance(), this);
    if (studio_dialogs().run(QStringLiteral("AppearanceGalleryDialog"), dialog) != QDialog::Accepted) return;
    if (dialog.selected_spec) {
        const AppearanceSpec& spec = *dialog.selected_spec;
        item->transform_visual_type(spec.kind, spec.appearance_id, spec.default_color, spec.default_off_color);
    } else if (dialog.selected_user_item) {
        const Json& chosen = *dialog.selected_user_item;
        item->transform_visual_type("image", "user.image", {}, {}, user_image(chosen));
        const Json dynamics = user_image_dynamics(chosen);
        // transform_visual_type() runs first, then the binding goes into item->data, and
        // configure_dynamics() comes last because it takes no argument and has to find the binding
        // already there.
        if (!dynamics.is_null()) {
            set_dynamics_binding(item->data, dynamics);
            item->configure_dynamics();
        }
    } else {
        return;
    }
    // The object's kind may just have changed, so the panel is given the item again instead of
    // keeping what it showed before.
    properties->set_object(item);
    mark_dirty();
}

// Reduces the selection to this object so that scene and panel agree. edit_actions() takes no
// object, so set_object() has to come before it.
void StudioWindow::open_actions_for_object(HmiGraphicsObject* item) {
    if (!item) return;
    scene->clearSelection();
    item->setSelected(true);
    properties->set_object(item);
    properties->edit_actions();
}

void StudioWindow::focus_properties_for_object(HmiGraphicsObject* item) {
    if (!item) return;
    scene->clearSelection();
    item->setSelected(true);
    properties->set_object(item);
}

void StudioWindow::focus_text_properties() {
    const auto items = scene->selected_hmi();
    if (items.empty()) {
        statusBar()->showMessage(QString::fromUtf8("Selecciona un objeto con texto para editar su formato."), 3500);
        return;
    }
    // The panel takes one object, the first selected. It is loaded before its text tab is chosen
    // and its dock revealed.
    properties->set_object(items.front());
    if (QTabWidget* tabs = properties->tabs()) tabs->setCurrentIndex(properties->text_tab_index());
    if (dock_manager) dock_manager->reveal(QStringLiteral("properties"));
}

// ---- format painter and line colour ------------------------------------------------------------

void StudioWindow::copy_selected_format() {
    const auto items = scene->selected_hmi();
    if (items.empty()) {
        statusBar()->showMessage(QString::fromUtf8("Selecciona un objeto para copiar su formato."), 3000);
        return;
    }
    const HmiObject& source = items.front()->data;
    // Held in the window, not tied to the selection: the user can select other objects, and apply
    // the same format repeatedly, until another copy replaces it. Only the first selected object
    // is the source.
    _format_painter_payload = capture_object_format(source);
    const std::string label = source.name().empty() ? source.kind() : source.name();
    statusBar()->showMessage(
        QString::fromUtf8("Formato copiado desde %1. Selecciona destino y usa Aplicar formato.").arg(qs(label)), 4000);
}

void StudioWindow::apply_copied_format() {
    // Until something has been copied the payload is not an object. Both this test and the
    // selection test come before checkpoint(), so a refused command takes no checkpoint.
    if (!_format_painter_payload.is_object()) {
        statusBar()->showMessage(QString::fromUtf8("Primero usa Copiar formato sobre un objeto."), 3000);
        return;
    }
    const auto items = scene->selected_hmi();
    if (items.empty()) {
        statusBar()->showMessage(QString::fromUtf8("Selecciona uno o más objetos de destino."), 3000);
        return;
    }
    // Taken once, before the first object changes, so one checkpoint covers all the targets.
    checkpoint();
    for (HmiGraphicsObject* item : items) {
        apply_object_format(item->data, _format_painter_payload);
        // The graphics item holds its own opacity apart from the data, so the copied value must be
        // passed on explicitly; update() then repaints the rest.
        item->setOpacity(item->data.opacity());
        item->update();
    }
    properties->set_object(items.front());
    properties->refresh();
    mark_dirty();
    statusBar()->showMessage(QString::fromUtf8("Formato aplicado a %1 objeto(s).").arg(items.size()), 3000);
}

void StudioWindow::change_selected_line_color() {
    std::vector<HmiGraphicsObject*> lines;
    for (HmiGraphicsObject* item : scene->selected_hmi()) {
        const std::string kind = item->data.kind();
        // Other kinds in a mixed selection are skipped: with one line and two rectangles selected,
        // only the line is recoloured.
        if (kind == "shape_line" || kind == "shape_polyline") lines.push_back(item);
    }
    if (lines.empty()) {
        statusBar()->showMessage(QString::fromUtf8("Selecciona una línea o polilínea para cambiar su color."), 3500);
        return;
    }
    const HmiObject& first = lines.front()->data;
    // The picker opens on the border colour, then on the object's colour, then on a fixed blue. An
    // empty border with colour "#ff0000" opens on red.
    std::string start = first.shape_border_color();
    if (start.empty()) start = first.color();
    if (start.empty()) start = "#2d84c6";
    const QColor chosen = ui_prompts().color(this, QColor(qs(start)), QString::fromUtf8("Color de línea"));
    // An invalid colour means nothing was chosen; returning here leaves the lines alone and takes
    // no checkpoint.
    if (!chosen.isValid()) return;
    // HexRgb drops any transparency and gives the form "#ff8000"; it is stored in lower case and
    // shown in upper case.
    const QString hex = chosen.name(QColor::HexRgb).toLower();
    checkpoint();
    for (HmiGraphicsObject* item : lines) {
        item->data.set("color", u8(hex));
        // The border colour takes precedence when the starting colour is read above, so leaving an
        // old one in place would make the next picker open on it instead of the new colour.
        item->data.set("shape_border_color", "");
        item->update();
    }
    properties->set_object(lines.front());
    properties->refresh();
    mark_dirty();
    statusBar()->showMessage(QString::fromUtf8("Color %1 aplicado a %2 línea(s).").arg(hex.toUpper()).arg(lines.size()), 3000);
}

}  // namespace orva
