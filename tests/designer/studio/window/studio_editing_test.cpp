// The studio's editing commands on a real window and scene:
// - grid settings reach the scene and leave the project unchanged;
// - a saved component is read back by the component store; the gallery inserts a component
//   as one new group, selected, in one undo step, a user image (180 x 120 by default, two
//   states as a disabled image_state) and a skin;
// - the appearance gallery changes the visual type and keeps the object's identity;
// - the format painter copies colours and fonts, the skin only onto the source's kind, and
//   one undo restores every target;
// - the line colour changes lines and polylines only and clears their border colour.
#include <QApplication>
#include <QDialog>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QStatusBar>

#include <set>

#include "core/hmi_object.h"
#include "core/hmi_project.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "designer/studio/galleries/appearance_gallery_dialog.h"
#include "designer/studio/galleries/component_gallery_dialog.h"
#include "designer/studio/galleries/grid_settings_dialog.h"
#include "gallery/component_store.h"
#include "designer/hmi_view.h"
#include "designer/panels/properties_panel.h"
#include "tests/designer/studio/window/studio_window_env.h"
#include "widgets/model/widget_registry.h"

namespace orva::test {
namespace {

using StudioEditing = StudioWindowTest;

// Puts an object on the scene without going through a window command. A registered kind starts
// from its spec's make(), another kind from a bare HmiObject. Tests that later expect a clean
// window rely on this leaving the dirty flag alone.
HmiGraphicsObject* add(StudioWindow& window, const char* kind, double x, double y) {
    const auto spec = registry().get(kind);
    HmiObject object = spec ? spec->make() : HmiObject(kind);
    object.set("x", x);
    object.set("y", y);
    return window.scene->add_object(std::move(object), false, false);
}

// Clears first, so that the selection is exactly the given items whatever was selected before.
void select(StudioWindow& window, std::initializer_list<HmiGraphicsObject*> items) {
    window.scene->clearSelection();
    for (HmiGraphicsObject* item : items) item->setSelected(true);
}

QString status(StudioWindow& window) { return window.statusBar()->currentMessage(); }

// Accepting the dialog writes both steps to the scene; rejecting it drops the edit, so the 5 typed
// the second time does not replace 25. The dirty flag stays false because the grid belongs to the
// view of the project and not to its data.
TEST_F(StudioEditing, GridSettingsReachTheSceneOnly) {
    auto window = make_window();
    // The handler stands in for the user: it is looked up by dialog class name, edits the fields
    // and returns the dialog's result. The static_cast is valid only while the name and the type
    // agree.
    dialogs.on("GridSettingsDialog", [](QDialog& dialog) {
        auto& grid = static_cast<GridSettingsDialog&>(dialog);
        grid.grid_x->setValue(25);
        grid.grid_y->setValue(500);
        return int(QDialog::Accepted);
    });
    window->open_grid_settings();
    EXPECT_EQ(window->scene->grid_x, 25);
    EXPECT_EQ(window->scene->grid_y, 500);
    EXPECT_FALSE(window->dirty);
    dialogs.on("GridSettingsDialog", [](QDialog& dialog) {
        static_cast<GridSettingsDialog&>(dialog).grid_x->setValue(5);
        return int(QDialog::Rejected);
    });
    window->open_grid_settings();
    EXPECT_EQ(window->scene->grid_x, 25);
}

// Goes through the save command three times: with nothing selected, with a blank name and with a
// usable name. The store is then read back to see what was written.
TEST_F(StudioEditing, ASavedComponentIsReadBackByTheStore) {
    auto window = make_window();
    window->save_selection_as_component();
    EXPECT_EQ(prompts.calls.back().text, "Selecciona uno o más objetos.");
    auto* a = add(*window, "button", 300, 200);
    auto* b = add(*window, "text", 250, 260);
    select(*window, {a, b});
    // A name made of spaces counts as empty, so nothing is stored.
    prompts.text_answers = {QString("  ")};
    window->save_selection_as_component();
    EXPECT_TRUE(load_components(false).empty());

    // The spaces around the name are trimmed before it is saved and shown in the box.
    prompts.text_answers = {QString(" Arranque ")};
    window->save_selection_as_component();
    const Json saved = load_components(false);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["name"], "Arranque");
    EXPECT_EQ(saved[0]["id"].get<std::string>().rfind("component.", 0), 0u);
    ASSERT_EQ(saved[0]["objects"].size(), 2u);
    // Stored positions are relative to the top left corner of the selection. The smallest x is 250
    // (the text) and the smallest y is 200 (the button), so the button's x becomes 300 - 250 = 50
    // and the text's y becomes 260 - 200 = 60.
    EXPECT_DOUBLE_EQ(saved[0]["objects"][0]["x"].get<double>(), 50);
    EXPECT_DOUBLE_EQ(saved[0]["objects"][1]["y"].get<double>(), 60);
    EXPECT_EQ(prompts.calls.back().title, "Componente guardado");
    EXPECT_EQ(prompts.calls.back().text, "'Arranque' quedó guardado en Mis Componentes.");
    // The component goes to the user's store, not into the project, so there is nothing new to
    // save.
    EXPECT_FALSE(window->dirty);
}

// Inserts a component of three buttons beside an existing, selected valve and checks grouping,
// fresh identities, positions and the single undo step.
TEST_F(StudioEditing, AGalleryComponentIsOneNewGroupInOneUndoStep) {
    auto window = make_window();
    auto* other = add(*window, "valve", 600, 400);
    other->setSelected(true);
    // Makes the valve, which was added behind the window's back, part of the state that undo
    // returns to. The stack size is read after this so that the insertion alone is counted.
    window->mark_dirty();
    const std::size_t steps = window->undo_stack->undo_size();
    // The three rows share one object_id on purpose: keeping it would leave three objects with the
    // same identity on the scene.
    Json rows = Json::array();
    for (int i = 0; i < 3; ++i)
        rows.push_back(Json{{"kind", "button"}, {"object_id", "button_SAME"}, {"x", 30 * i}, {"y", 10 * i}});
    // A row without y must still be accepted; it is placed as if y were 0.
    rows[2].erase("y");
    dialogs.on("ComponentGalleryDialog", [&](QDialog& dialog) {
        static_cast<ComponentGalleryDialog&>(dialog).selected_component = Json{{"objects", rows}};
        return int(QDialog::Accepted);
    });
    window->open_component_gallery();
    const auto selected = window->scene->selected_hmi();
    // The selection moves from the valve to the three new objects, while the scene holds 3 + 1 =
    // 4.
    ASSERT_EQ(selected.size(), 3u);
    EXPECT_EQ(window->scene->hmi_items().size(), 4u);
    std::set<std::string> groups, ids;
    for (HmiGraphicsObject* item : selected) {
        groups.insert(item->data.group_id());
        ids.insert(item->data.object_id());
    }
    // A set keeps equal values once: three objects in one group give one entry, and three
    // different ids give three.
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups.begin()->rfind("GRP_", 0), 0u);
    // "GRP_" takes 4 characters and the generated part the other 8.
    EXPECT_EQ(groups.begin()->size(), 12u);
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids.count("button_SAME"), 0u);
    // The component lands with its origin at (140, 120). The second row's offset (30, 10) gives
    // (170, 130); the third has x 60 and no y, which gives (200, 120).
    EXPECT_EQ(selected[1]->pos(), QPointF(170, 130));
    EXPECT_EQ(selected[2]->pos(), QPointF(200, 120));
    EXPECT_EQ(window->undo_stack->undo_size(), steps + 1);
    // The size, show() and fit_screen() serve the screenshot; the checks above do not need a
    // visible window.
    window->resize(1400, 900);
    window->show();
    window->view->fit_screen();
    EXPECT_TRUE(shot(window.get(), "component_inserted"));
    // One undo takes away the three buttons together and leaves the valve.
    window->undo();
    EXPECT_EQ(window->scene->hmi_items().size(), 1u);
}

// Three insertions in one window, each through a different result field or content of the gallery
// dialog. The checks index hmi_items() by insertion order, so a new case belongs at the end or
// shifts the indexes.
TEST_F(StudioEditing, GalleryImagesAndSkins) {
    auto window = make_window();
    // No image data at all: an empty 180 x 120 image.
    dialogs.on("ComponentGalleryDialog", [](QDialog& dialog) {
        // An empty object is still a chosen image, so the insertion goes ahead with default size,
        // name and no picture.
        static_cast<ComponentGalleryDialog&>(dialog).selected_user_item = Json::object();
        return int(QDialog::Accepted);
    });
    window->open_component_gallery();
    ASSERT_EQ(window->scene->hmi_items().size(), 1u);
    const HmiObject& empty = window->scene->hmi_items()[0]->data;
    EXPECT_EQ(empty.kind(), "image");
    EXPECT_DOUBLE_EQ(empty.width(), 180);
    EXPECT_DOUBLE_EQ(empty.height(), 120);
    EXPECT_EQ(empty.text("image_b64"), "");
    EXPECT_EQ(empty.name(), "Imagen");

    // Two states: the false image shows, the dynamics hold both, disabled.
    dialogs.on("ComponentGalleryDialog", [](QDialog& dialog) {
        // The two image strings only need to differ: they are compared as text, to see which one
        // ends up in which place.
        static_cast<ComponentGalleryDialog&>(dialog).selected_user_item =
            Json{{"label", "Motor"},          {"width", 90},           {"height", 60},
                 {"state_mode", 2},           {"false_image_b64", "RkFMU0U="}, {"true_image_b64", "VFJVRQ=="},
                 {"source_name", "motor.png"}, {"true_source_name", "motor_on.png"}};
        return int(QDialog::Accepted);
    });
    window->open_component_gallery();
    ASSERT_EQ(window->scene->hmi_items().size(), 2u);
    const HmiObject& motor = window->scene->hmi_items()[1]->data;
    EXPECT_EQ(motor.text("image_b64"), "RkFMU0U=");
    EXPECT_EQ(motor.name(), "Motor");
    EXPECT_DOUBLE_EQ(motor.width(), 90);
    // The visible picture is image_b64, which holds the false state; the true one lives in the
    // dynamics. With enabled false the object stays a plain image until that dynamic is switched
    // on, and use_current_as_false makes the visible picture serve as the false state.
    const Json& state = motor.bindings()["dynamics"]["image_state"];
    EXPECT_EQ(state["enabled"], false);
    EXPECT_EQ(state["use_current_as_false"], true);
    EXPECT_EQ(state["true_image_b64"], "VFJVRQ==");
    EXPECT_EQ(state["false_image_name"], "motor.png");
    EXPECT_EQ(state["true_image_name"], "motor_on.png");

    // A skin of a kind that is not drawn: inserted at once with its look.
    dialogs.on("ComponentGalleryDialog", [](QDialog& dialog) {
        // The other spec fields keep their defaults, so the look checked below comes from these
        // four values.
        AppearanceSpec spec;
        spec.kind = "button";
        spec.appearance_id = "button.test";
        spec.label = "Botón prueba";
        spec.default_color = "#112233";
        static_cast<ComponentGalleryDialog&>(dialog).selected_spec = spec;
        return int(QDialog::Accepted);
    });
    window->open_component_gallery();
    ASSERT_EQ(window->scene->hmi_items().size(), 3u);
    const HmiObject& button = window->scene->hmi_items()[2]->data;
    EXPECT_EQ(button.kind(), "button");
    // The spec's appearance_id goes to both the appearance and the visual asset id.
    EXPECT_EQ(button.appearance(), "button.test");
    EXPECT_EQ(button.visual_asset_id(), "button.test");
    EXPECT_EQ(button.color(), "#112233");
}

// Covers no selection, a rejected gallery and an accepted one. The chosen spec is of another kind
// than the object, the case in which identity, tag, name and position could most easily be lost.
TEST_F(StudioEditing, AppearanceChangesTheLookAndKeepsTheObject) {
    auto window = make_window();
    window->open_selected_appearance();
    // Without a selection the command returns before it opens the gallery.
    EXPECT_TRUE(dialogs.runs.isEmpty());
    auto* item = add(*window, "tank", 50, 60);
    item->data.set("tag", "Marcha");
    item->data.set("name", "Piloto");
    // Copied by value, because the command changes item->data in place and a reference would
    // follow the change.
    const std::string id = item->data.object_id();
    select(*window, {item});
    dialogs.reject("AppearanceGalleryDialog");
    window->open_selected_appearance();
    // Closing the gallery without a choice must not count as an edit.
    EXPECT_FALSE(window->dirty);
    dialogs.on("AppearanceGalleryDialog", [](QDialog& dialog) {
        AppearanceSpec spec;
        spec.kind = "bit_switch";
        spec.appearance_id = "bit_switch.round";
        spec.default_color = "#00aa00";
        static_cast<AppearanceGalleryDialog&>(dialog).selected_spec = spec;
        return int(QDialog::Accepted);
    });
    window->open_selected_appearance();
    EXPECT_EQ(item->data.kind(), "bit_switch");
    EXPECT_EQ(item->data.appearance(), "bit_switch.round");
    EXPECT_EQ(item->data.object_id(), id);
    EXPECT_EQ(item->data.tag(), "Marcha");
    EXPECT_EQ(item->data.name(), "Piloto");
    EXPECT_EQ(item->pos(), QPointF(50, 60));
    EXPECT_TRUE(window->dirty);
}

// First the messages for a missing format or selection, then one copy applied to two targets of
// different kinds, then a single undo.
TEST_F(StudioEditing, FormatPainterCopiesTheSkinOnlyOntoTheSourcesKind) {
    auto window = make_window();
    window->apply_copied_format();
    EXPECT_EQ(status(*window), "Primero usa Copiar formato sobre un objeto.");
    window->copy_selected_format();
    EXPECT_EQ(status(*window), "Selecciona un objeto para copiar su formato.");

    auto* source = add(*window, "button", 10, 10);
    // With no name, the status message has to fall back on the kind, which is why it reads "desde
    // button".
    source->data.set("name", "");
    source->data.set("appearance", "button.flat");
    source->data.set("color", "#aa0000");
    source->data.set("font_size", 22);
    source->data.set("text_color", "#00ff00");
    auto* text = add(*window, "text", 200, 10);
    text->data.set("text", "Caudal");
    text->data.set("tag", "FT101");
    auto* other = add(*window, "button", 400, 10);
    // Kept for later: the text object must still have this skin after the format is applied.
    const std::string text_skin = text->data.appearance();
    select(*window, {source});
    window->copy_selected_format();
    EXPECT_EQ(status(*window), "Formato copiado desde button. Selecciona destino y usa Aplicar formato.");
    window->scene->clearSelection();
    // A format is held by now, so the same command complains about the missing target instead of
    // the missing copy.
    window->apply_copied_format();
    EXPECT_EQ(status(*window), "Selecciona uno o más objetos de destino.");

    // The objects were edited directly through their data. Recording that state now gives undo a
    // point just before the format is applied.
    window->mark_dirty();
    select(*window, {text, other});
    window->apply_copied_format();
    EXPECT_EQ(status(*window), "Formato aplicado a 2 objeto(s).");
    for (HmiGraphicsObject* item : {text, other}) {
        EXPECT_EQ(item->data.color(), "#aa0000");
        EXPECT_DOUBLE_EQ(item->data.font_size(), 22);
        EXPECT_EQ(item->data.text_color(), "#00ff00");
    }
    // A skin belongs to one kind, so "button.flat" reaches the other button and the text keeps its
    // own, though both took the colour and the font.
    EXPECT_EQ(text->data.appearance(), text_skin);
    EXPECT_EQ(other->data.appearance(), "button.flat");
    // Content, tag and position are not format: the target keeps what it says, what it is bound to
    // and where it stands.
    EXPECT_EQ(text->data.caption(), "Caudal");
    EXPECT_EQ(text->data.tag(), "FT101");
    EXPECT_EQ(text->pos(), QPointF(200, 10));

    // One undo restores both targets.
    window->undo();
    // The targets are looked up again by kind and position, so the check does not depend on item
    // pointers taken before the undo.
    for (HmiGraphicsObject* item : window->scene->hmi_items()) {
        if (item->data.kind() == "text") {
            // The default colour was not kept, so it is enough that the copied one is gone.
            EXPECT_NE(item->data.color(), "#aa0000");
        }
        if (item->pos() == QPointF(400, 10)) {
            EXPECT_NE(item->data.appearance(), "button.flat");
        }
    }
}

// Mixes a button with a polyline and a line in one selection, to see that the command picks its
// targets by kind and counts those alone.
TEST_F(StudioEditing, LineColourChangesLinesOnly) {
    auto window = make_window();
    auto* button = add(*window, "button", 10, 10);
    window->change_selected_line_color();
    EXPECT_EQ(status(*window), "Selecciona una línea o polilínea para cambiar su color.");
    auto* polyline = add(*window, "shape_polyline", 100, 100);
    // The picker opens with this colour: the polyline is the first line in the selection and its
    // border colour is set.
    polyline->data.set("shape_border_color", "#123456");
    auto* line = add(*window, "shape_line", 200, 200);
    const std::string button_colour = button->data.color();
    select(*window, {button, polyline, line});
    prompts.color_answer = QColor("#ABCDEF");
    window->change_selected_line_color();
    // One question serves the whole selection, not one for each line.
    ASSERT_EQ(prompts.of("color").size(), 1u);
    EXPECT_EQ(prompts.of("color")[0].title, "Color de línea");
    EXPECT_EQ(prompts.of("color")[0].text, "#123456");
    for (HmiGraphicsObject* item : {polyline, line}) {
        EXPECT_EQ(item->data.color(), "#abcdef");
        // Emptying the border colour leaves the new colour as the one in force; the polyline's old
        // #123456 would otherwise remain beside it.
        EXPECT_EQ(item->data.shape_border_color(), "");
    }
    EXPECT_EQ(button->data.color(), button_colour);
    // The objects store the colour in lower case while the message shows it in upper case, and the
    // button is not in the count of 2.
    EXPECT_EQ(status(*window), "Color #ABCDEF aplicado a 2 línea(s).");
    EXPECT_TRUE(window->dirty);
}

// Follows the panel through three commands: the text tab, the properties of a given object and its
// action editor. The last two must also change the selection.
TEST_F(StudioEditing, TextPropertiesWantASelection) {
    auto window = make_window();
    window->focus_text_properties();
    EXPECT_EQ(status(*window), "Selecciona un objeto con texto para editar su formato.");
    auto* item = add(*window, "text", 10, 10);
    auto* other = add(*window, "text", 100, 10);
    select(*window, {item, other});
    // Starts away from the text tab, so that reaching it can only be the command's doing.
    window->properties->tabs()->setCurrentIndex(0);
    window->focus_text_properties();
    // With two objects selected the panel shows the first.
    EXPECT_EQ(window->properties->current(), item);
    EXPECT_EQ(window->properties->tabs()->currentIndex(), window->properties->text_tab_index());
    window->focus_properties_for_object(other);
    EXPECT_EQ(window->scene->selected_hmi(), std::vector<HmiGraphicsObject*>{other});
    // The panel's action editor opens on the item (closed as soon as it shows).
    QString opened;
    QTimer closer;
    // open_actions_for_object does not return until the modal dialog closes, so the closing has to
    // come from its event loop. The timer is started before the call and tries again every 10 ms
    // until a modal dialog is active, then stops so that it cannot reject another one.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            // Read before reject(), while the dialog is certain to exist.
            opened = QString::fromUtf8(modal->metaObject()->className());
            modal->reject();
            closer.stop();
        }
    });
    closer.start(10);
    window->open_actions_for_object(item);
    EXPECT_EQ(opened, "orva::ActionEditorDialog");
    // The command was given item while other was selected, so it has moved the selection itself.
    EXPECT_EQ(window->scene->selected_hmi(), std::vector<HmiGraphicsObject*>{item});
    EXPECT_EQ(window->properties->current(), item);
}

}  // namespace
}  // namespace orva::test
