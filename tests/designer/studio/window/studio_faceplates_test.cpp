// The studio's automation commands on a real window and scene:
// - a faceplate made from the selection proposes one parameter per bound tag (longest first),
//   holds placeholders instead of the tags, and a cancel stores nothing; a short tag never
//   reaches image data;
// - inserting twice gives two instances, each one undo step; rebuilding one leaves the other
//   alone, after a revision at its old corner with its old values; a deleted template leaves
//   its instances and their rebuild reports it;
// - smart connections want exactly two objects and add no undo step;
// - dynamics want one selected object; the editors mark the project changed only when accepted.
#include <QStatusBar>

#include <set>

#include "core/hmi_object.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "stage5/ui/dynamics_dialog.h"
#include "designer/hmi_view.h"
#include "tests/designer/studio/window/studio_window_env.h"
#include "widgets/model/widget_registry.h"

namespace orva::test {
namespace {

using StudioFaceplates = StudioWindowTest;

// Runs a StudioWindow's faceplate, smart connection, dynamics and editor commands, then checks the
// project's JSON, the scene items, the undo count and the recorded questions. Two helpers fill the
// scene and set the selection; two more read the result back through the instance_id that each
// instance object keeps in its bindings. Answers are queued in prompts or dialogs before the
// command that asks for them, since it asks while it runs. Expected texts are compared word for
// word, so new wording in the window needs a change here too.
HmiGraphicsObject* add(StudioWindow& window, const char* kind, double x, double y, const char* tag,
                       const char* text = "") {
    // A registered kind starts from its widget spec's object; a kind the registry does not know
    // falls back to a bare HmiObject, so the later property writes work in both cases.
    const auto spec = registry().get(kind);
    HmiObject object = spec ? spec->make() : HmiObject(kind);
    object.set("x", x);
    object.set("y", y);
    // Written even when empty, as is the text below, so that whatever the spec put there cannot
    // bring in a tag name the test did not choose.
    object.set("tag", tag);
    object.set("text", text);
    return window.scene->add_object(std::move(object), false, false);
}

// Clears first, so the selection is exactly the listed items. They are selected in list order,
// which matters to commands that tell the first object from the second.
void select(StudioWindow& window, std::initializer_list<HmiGraphicsObject*> items) {
    window.scene->clearSelection();
    for (HmiGraphicsObject* item : items) item->setSelected(true);
}

// Collects into a set because all objects of an instance carry the same id: two instances of two
// objects each give 2 entries, not 4. Objects without a faceplate binding are skipped.
std::set<std::string> instance_ids(StudioWindow& window) {
    std::set<std::string> out;
    for (HmiGraphicsObject* item : window.scene->hmi_items()) {
        const Json& bindings = item->data.bindings();
        // The key must be known to exist before the next line reads it, because operator[] on a
        // const Json does not create a missing key.
        if (bindings.is_object() && bindings.contains("faceplate"))
            out.insert(bindings["faceplate"]["instance_id"].get<std::string>());
    }
    return out;
}

// Gives the objects of one instance in the order of hmi_items(). The pointers belong to the scene,
// so ask again by id after a rebuild or an undo instead of keeping the old list.
std::vector<HmiGraphicsObject*> members(StudioWindow& window, const std::string& instance_id) {
    std::vector<HmiGraphicsObject*> out;
    for (HmiGraphicsObject* item : window.scene->hmi_items()) {
        const Json& bindings = item->data.bindings();
        if (bindings.is_object() && bindings.contains("faceplate") &&
            bindings["faceplate"]["instance_id"] == instance_id)
            out.push_back(item);
    }
    return out;
}

TEST_F(StudioFaceplates, MadeFromTheSelectionWithOneParameterPerTag) {
    auto window = make_window();
    window->tags->add("Linea1.PRESION", "", "REAL");
    window->tags->add("Linea1.NIVEL_TK101", "", "REAL");
    // Bound to neither object, so it must not lead to a question: the command asks three things
    // below, the name and the two bound tags.
    window->tags->add("Otro", "", "REAL");
    // The selection's corner is the smallest x and the smallest y, taken separately: (260, 200),
    // where neither object stands. That makes a (40, 0) and b (0, 40) in the stored rows.
    auto* a = add(*window, "numeric_display", 300, 200, "Linea1.PRESION");
    auto* b = add(*window, "tank", 260, 240, "Linea1.NIVEL_TK101", "Nivel de Linea1.NIVEL_TK101");

    // Nothing selected: said, nothing asked.
    window->create_faceplate_from_selection();
    // A single call means the message came alone, without the question for a name after it.
    ASSERT_EQ(prompts.calls.size(), 1u);
    EXPECT_EQ(prompts.calls[0].text, "Selecciona uno o más objetos.");

    select(*window, {a, b});
    prompts.calls.clear();
    // The name is stored without its outer blanks and the parameter in capitals, so "nivel_tk101"
    // comes back as NIVEL_TK101. The second answer goes to the 18-character tag, the third to the
    // 14-character one.
    prompts.text_answers = {QString("  Bomba "), QString("nivel_tk101"), QString("PRESION")};
    window->create_faceplate_from_selection();
    const auto texts = prompts.of("text");
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].title, "Crear Faceplate");
    EXPECT_EQ(texts[0].text, "Nombre del Faceplate:");
    EXPECT_EQ(texts[1].title, "Parametrizar Faceplate");
    EXPECT_EQ(texts[1].text, "TAG detectado: Linea1.NIVEL_TK101\n\nNombre del parámetro (vacío = mantener TAG fijo):");
    // The first value belongs to the name question and is skipped. Each proposal is the part of
    // the tag after its dot.
    EXPECT_EQ(prompts.text_values.mid(1), (QStringList{"NIVEL_TK101", "PRESION"}));

    ASSERT_EQ(window->project->faceplates.size(), 1u);
    const Json& fp = window->project->faceplates[0];
    EXPECT_EQ(fp["name"], "Bomba");
    EXPECT_EQ(fp["revision"], 1);
    // A result of 0 from rfind with start 0 means that the id begins with FP_. The rest of the id
    // is left unchecked.
    EXPECT_EQ(fp["faceplate_id"].get<std::string>().rfind("FP_", 0), 0u);
    ASSERT_EQ(fp["parameters"].size(), 2u);
    // Declared in order of first occurrence in the rows.
    EXPECT_EQ(fp["parameters"][0]["name"], "PRESION");
    EXPECT_EQ(fp["parameters"][0]["default"], "Linea1.PRESION");
    EXPECT_EQ(fp["parameters"][1]["name"], "NIVEL_TK101");
    const Json& objects = fp["objects"];
    EXPECT_EQ(objects[0]["tag"], "${PRESION}");
    EXPECT_EQ(objects[1]["tag"], "${NIVEL_TK101}");
    // The replacement also works inside a longer text, so the caption follows the parameter while
    // the words around it stay.
    EXPECT_EQ(objects[1]["text"], "Nivel de ${NIVEL_TK101}");
    // Relative to the selection's top-left corner.
    EXPECT_DOUBLE_EQ(objects[0]["x"].get<double>(), 40);
    EXPECT_DOUBLE_EQ(objects[0]["y"].get<double>(), 0);
    EXPECT_DOUBLE_EQ(objects[1]["x"].get<double>(), 0);
    EXPECT_DOUBLE_EQ(objects[1]["y"].get<double>(), 40);
    EXPECT_TRUE(window->dirty);
    EXPECT_EQ(prompts.of("information").back().text, "'Bomba' guardado con 2 parámetro(s).");
}

TEST_F(StudioFaceplates, ContainedTagNamesAndCancelledQuestions) {
    auto window = make_window();
    // L.P is the beginning of L.PV. Replacing L.P first would turn L.PV into ${P}V, which is why
    // the longer name has to be handled first.
    for (const char* name : {"L.P", "L.PV", "M.P"}) window->tags->add(name, "", "REAL");
    auto* a = add(*window, "numeric_display", 0, 0, "L.P");
    auto* b = add(*window, "numeric_display", 0, 50, "L.PV");
    auto* c = add(*window, "numeric_display", 0, 100, "M.P");

    // L.PV first; the proposal for M.P is made unique against the P already chosen.
    select(*window, {a, b, c});
    // In order these answer the faceplate's name, L.PV, L.P and M.P. The nullopt stands for a
    // cancelled dialog, which is not the same as an empty answer.
    prompts.text_answers = {QString("Par"), QString("PV"), QString("P"), std::nullopt};
    window->create_faceplate_from_selection();
    // M.P would propose P, but L.P has just taken that name, so the proposal becomes P_2.
    EXPECT_EQ(prompts.text_values.mid(1), (QStringList{"PV", "P", "P_2"}));
    EXPECT_EQ(prompts.of("text")[1].text.section('\n', 0, 0), "TAG detectado: L.PV");
    // The third question was cancelled: nothing stored.
    EXPECT_TRUE(window->project->faceplates.empty());

    // Answered: each tag keeps its own parameter; an empty answer keeps the tag fixed.
    prompts.text_values.clear();
    // The same questions again, with the last one answered by an empty text. That leaves only M.P
    // without a parameter, where the cancel above dropped the whole faceplate.
    prompts.text_answers = {QString("Par"), QString("PV"), QString("p"), QString("")};
    window->create_faceplate_from_selection();
    ASSERT_EQ(window->project->faceplates.size(), 1u);
    const Json& objects = window->project->faceplates[0]["objects"];
    EXPECT_EQ(objects[0]["tag"], "${P}");
    EXPECT_EQ(objects[1]["tag"], "${PV}");
    EXPECT_EQ(objects[2]["tag"], "M.P");
}

TEST_F(StudioFaceplates, AShortTagNeverReachesImageDataOrIds) {
    auto window = make_window();
    window->tags->add("AB", "", "BOOL");
    // Contains "AB" four times, so a plain text replacement over the whole row would write ${AB}
    // into the image and spoil it.
    const std::string image = "iVBORw0KGgoAB+ABAB/AB==";
    HmiObject picture{std::string("image")};
    picture.set("image_b64", image);
    picture.set("tag", "AB");
    // Ends in the tag's name on purpose: an id has to come through unchanged, while the tag
    // property beside it becomes a placeholder.
    picture.set("object_id", "image_AB");
    auto* item = window->scene->add_object(std::move(picture), false, false);
    select(*window, {item});
    prompts.text_answers = {QString("Lámpara"), QString("AB")};
    window->create_faceplate_from_selection();
    ASSERT_EQ(window->project->faceplates.size(), 1u);
    const Json& row = window->project->faceplates[0]["objects"][0];
    EXPECT_EQ(row["image_b64"], image);
    EXPECT_EQ(row["tag"], "${AB}");
    EXPECT_EQ(row["object_id"], "image_AB");
}

TEST_F(StudioFaceplates, InstancesAreOneUndoStepEachAndRebuildAlone) {
    auto window = make_window();
    window->tags->add("Motor1.RPM", "", "REAL");
    auto* a = add(*window, "numeric_display", 400, 300, "Motor1.RPM");
    // This object has no tag and names it only in its text. Both objects therefore share one
    // parameter, and one answer after the faceplate's name is enough.
    auto* b = add(*window, "text", 400, 350, "", "Motor1.RPM");
    select(*window, {a, b});
    prompts.text_answers = {QString("Motor"), QString("RPM")};
    window->create_faceplate_from_selection();
    const std::string id = window->project->faceplates[0]["faceplate_id"].get<std::string>();
    // The template lives in the project, so the originals can go. The scene then holds nothing but
    // instances, which makes the later count of 4 mean two instances of two objects.
    for (HmiGraphicsObject* item : {a, b}) window->scene->remove_object(item);
    window->mark_dirty();
    // Counted after mark_dirty, so whatever the direct scene changes left on the undo stack is not
    // charged to the insertions.
    const std::size_t steps = window->undo_stack->undo_size();

    // Two insertions, each with its own answer.
    prompts.text_answers = {QString("Motor2.RPM")};
    window->insert_faceplate(id);
    EXPECT_EQ(window->undo_stack->undo_size(), steps + 1);
    prompts.text_answers = {QString("Motor3.RPM")};
    window->insert_faceplate(id);
    EXPECT_EQ(window->undo_stack->undo_size(), steps + 2);
    EXPECT_EQ(prompts.of("text").back().title, "Faceplate — Motor");
    EXPECT_EQ(prompts.of("text").back().text, "RPM:");
    // The value proposed is the template's default. The Motor2.RPM given for the first insertion
    // does not carry over to the second.
    EXPECT_EQ(prompts.text_values.back(), "Motor1.RPM");
    ASSERT_EQ(window->scene->hmi_items().size(), 4u);
    const auto ids = instance_ids(*window);
    ASSERT_EQ(ids.size(), 2u);
    // The second insertion is what is selected, at 140, 120.
    const auto selected = window->scene->selected_hmi();
    ASSERT_EQ(selected.size(), 2u);
    // The selection comes back in the order of the template's rows: the display at 0, the text at
    // 1. The checks and the move below rely on that order.
    EXPECT_EQ(selected[0]->data.tag(), "Motor3.RPM");
    EXPECT_DOUBLE_EQ(selected[0]->pos().x(), 140);
    EXPECT_DOUBLE_EQ(selected[0]->pos().y(), 120);
    EXPECT_EQ(selected[1]->data.caption(), "Motor3.RPM");
    window->resize(1400, 900);
    window->show();
    window->view->fit_screen();
    EXPECT_TRUE(shot(window.get(), "faceplate_two_instances"));
    std::set<std::string> groups;
    // Each instance has a group of its own. Two distinct ids with no empty one among them show
    // that no object was left ungrouped.
    for (HmiGraphicsObject* item : window->scene->hmi_items()) groups.insert(item->data.group_id());
    EXPECT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups.count(""), 0u);

    // A new revision from the second instance, moved away from its corner; the first
    // instance is rebuilt at its own corner with its own value.
    const std::string second = selected[0]->data.bindings()["faceplate"]["instance_id"].get<std::string>();
    // The set is sorted by id, not by time of insertion, so the first instance is found as the one
    // that is not the second.
    const std::string first = *ids.begin() == second ? *ids.rbegin() : *ids.begin();
    // The text stood at y 170, which is 120 plus its offset of 50. At 200 its offset becomes 80,
    // while the display still holds the corner at (140, 120).
    selected[1]->setPos(140, 200);
    ASSERT_TRUE(window->update_faceplate_from_selection(id));
    EXPECT_EQ(window->project->faceplates[0]["revision"], 2);
    // The selected objects carry the real value Motor3.RPM; the update turns it back into the
    // placeholder before it stores the row.
    EXPECT_EQ(window->project->faceplates[0]["objects"][0]["tag"], "${RPM}");
    EXPECT_DOUBLE_EQ(window->project->faceplates[0]["objects"][1]["y"].get<double>(), 80);
    EXPECT_EQ(prompts.of("information").back().text, "Plantilla actualizada a revisión 2.");

    auto old = members(*window, first);
    ASSERT_EQ(old.size(), 2u);
    // Kept as a value, because the rebuild takes these objects out of the scene and old[0] must
    // not be read afterwards.
    const QPointF corner = old[0]->pos();
    // One object is enough to name the instance; the rebuild replaces all of its objects.
    select(*window, {old[0]});
    const std::size_t before = window->undo_stack->undo_size();
    ASSERT_TRUE(window->rebuild_selected_faceplate_instance());
    EXPECT_EQ(window->undo_stack->undo_size(), before + 1);
    // The rebuilt objects carry a new instance id, so the old id finds nothing. They are reached
    // through the selection, which the rebuild leaves on them.
    EXPECT_TRUE(members(*window, first).empty());
    EXPECT_EQ(members(*window, second).size(), 2u);
    const auto rebuilt = window->scene->selected_hmi();
    ASSERT_EQ(rebuilt.size(), 2u);
    EXPECT_EQ(rebuilt[0]->data.tag(), "Motor2.RPM");
    EXPECT_EQ(rebuilt[0]->pos(), corner);
    // 80 is the offset of revision 2; the replaced object had 50. This shows that the new layout
    // was used with the old corner and the old tag value.
    EXPECT_DOUBLE_EQ(rebuilt[1]->pos().y(), corner.y() + 80);
    EXPECT_EQ(rebuilt[0]->data.bindings()["faceplate"]["revision"], 2);

    // Undo takes back the rebuild in one step.
    window->undo();
    // Undo brings the objects back under their old instance id, so the lookup by that id finds
    // both again.
    EXPECT_EQ(members(*window, first).size(), 2u);

    // A deleted template leaves its instances; their rebuild says so.
    window->delete_faceplate(id);
    EXPECT_TRUE(window->project->faceplates.empty());
    EXPECT_EQ(window->scene->hmi_items().size(), 4u);
    // Whichever object comes first will do, since both instances were made from the deleted
    // template.
    select(*window, {window->scene->hmi_items()[0]});
    EXPECT_FALSE(window->rebuild_selected_faceplate_instance());
    EXPECT_EQ(prompts.calls.back().kind, "warning");
    EXPECT_EQ(prompts.calls.back().text, "La plantilla original ya no existe.");
}

TEST_F(StudioFaceplates, RebuildAndUpdateNeedTheirSelection) {
    auto window = make_window();
    auto* plain = add(*window, "button", 10, 10, "");
    // Nothing is selected yet. The same call is repeated below with a plain object selected, which
    // has its own message.
    EXPECT_FALSE(window->rebuild_selected_faceplate_instance());
    EXPECT_EQ(prompts.calls.back().text, "Selecciona un objeto perteneciente a una instancia.");
    select(*window, {plain});
    EXPECT_FALSE(window->rebuild_selected_faceplate_instance());
    EXPECT_EQ(prompts.calls.back().text, "El objeto seleccionado no pertenece a una instancia de Faceplate.");
    // The button is still selected here and the id matches no template in the project. The update
    // returns false and shows this message.
    EXPECT_FALSE(window->update_faceplate_from_selection("FP_0000000000"));
    EXPECT_EQ(prompts.calls.back().text, "Selecciona los objetos que formarán la nueva revisión.");
    // An unknown template inserts nothing and asks nothing.
    const std::size_t calls = prompts.calls.size();
    window->insert_faceplate("FP_0000000000");
    EXPECT_EQ(prompts.calls.size(), calls);
}

TEST_F(StudioFaceplates, SmartConnectionsWantTwoObjectsAndAddNoUndoStep) {
    auto window = make_window();
    auto* a = add(*window, "tank", 100, 100, "");
    auto* b = add(*window, "valve", 400, 100, "");
    auto* c = add(*window, "pump", 400, 400, "");
    window->mark_dirty();
    const std::size_t steps = window->undo_stack->undo_size();
    struct Row {
        std::vector<HmiGraphicsObject*> selection;
        bool added;
    };
    // None, three and two objects. The last row selects b before a, against the order in which
    // they were added, so that the direction of the link can be told.
    for (const Row& row : {Row{{}, false}, Row{{a, b, c}, false}, Row{{b, a}, true}}) {
        SCOPED_TRACE(row.selection.size());
        window->scene->clearSelection();
        for (HmiGraphicsObject* item : row.selection) item->setSelected(true);
        // Set anew for each row, since only a selection of two gets as far as asking for the
        // route.
        prompts.item_answers = {QString("direct")};
        EXPECT_EQ(window->add_smart_connection_from_selection(), row.added);
        if (!row.added) {
            EXPECT_EQ(prompts.calls.back().text, "Selecciona exactamente dos objetos.");
        }
    }
    ASSERT_EQ(window->project->smart_connections.size(), 1u);
    const Json& link = window->project->smart_connections[0];
    // The object selected first is the source and the second is the target, whatever their order
    // or place in the scene.
    EXPECT_EQ(link["source_object_id"], b->data.object_id());
    EXPECT_EQ(link["target_object_id"], a->data.object_id());
    EXPECT_EQ(link["route"], "direct");
    EXPECT_EQ(link["screen"], window->current_screen);
    EXPECT_EQ(link["color"], "#2ca6ff");
    EXPECT_DOUBLE_EQ(link["width"].get<double>(), 4.0);
    EXPECT_EQ(link["arrow"], false);
    EXPECT_EQ(prompts.of("item").back().text, "Ruta:");
    EXPECT_EQ(window->undo_stack->undo_size(), steps);

    // A cancelled route adds nothing.
    prompts.item_answers = {std::nullopt};
    // b and a are still selected from the last row, so the call reaches the route question and
    // fails on the cancel, not on the selection.
    EXPECT_FALSE(window->add_smart_connection_from_selection());
    // get makes a copy of the id, so the argument stays valid while the entry that link refers to
    // is removed. link must not be used after this call.
    window->delete_smart_connection(link["connection_id"].get<std::string>());
    EXPECT_TRUE(window->project->smart_connections.empty());
    EXPECT_EQ(window->undo_stack->undo_size(), steps);
}

TEST_F(StudioFaceplates, DynamicsWantOneObjectAndMarkChangedWhenAccepted) {
    auto window = make_window();
    auto* a = add(*window, "button", 10, 10, "");
    auto* b = add(*window, "button", 200, 10, "");
    window->open_dynamics_selected("blink");
    EXPECT_EQ(prompts.calls.back().text, "Selecciona primero un objeto de la pantalla.");
    select(*window, {a, b});
    window->open_dynamics_selected("blink");
    EXPECT_EQ(prompts.calls.back().text, "Selecciona un solo objeto para configurar sus dinámicos.");
    // Both refusals come before a dialog is run, so no run has been recorded up to here.
    EXPECT_TRUE(dialogs.runs.isEmpty());

    select(*window, {a});
    // Called in place of the user, with the dialog the window made; the returned value is the
    // result the window sees. The cast below relies on the name given here.
    dialogs.on("DynamicsDialog", [&](QDialog& dialog) {
        auto& dynamics = static_cast<DynamicsDialog&>(dialog);
        EXPECT_EQ(dynamics.item, a);
        EXPECT_EQ(dynamics.findChild<QTabWidget*>()->currentIndex(), DynamicsDialog::tab_index("blink"));
        return int(QDialog::Rejected);
    });
    // Reset so that the check after the call speaks only of the rejected dialog, not of the
    // objects added before.
    window->dirty = false;
    window->open_dynamics_selected("blink");
    EXPECT_FALSE(window->dirty);
    // The properties panel reaches the editor through its window.
    dialogs.accept("DynamicsDialog");
    DynamicsEditorHost* host = dynamic_cast<DynamicsEditorHost*>(window.get());
    ASSERT_NE(host, nullptr);
    // Opens for b although a is selected: this way in takes its object from the caller and does
    // not look at the selection.
    host->open_dynamics_for_object(b, "general");
    EXPECT_TRUE(window->dirty);
    EXPECT_EQ(dialogs.runs.size(), 2);
}

TEST_F(StudioFaceplates, EditorsMarkTheProjectChangedOnlyWhenAccepted) {
    auto window = make_window();
    struct Row {
        const char* dialog;
        // The functions below hold window by reference, so the rows must not outlive it.
        std::function<void()> open;
    };
    const std::vector<Row> rows{{"CalculatedTagsDialog", [&] { window->open_calculated_tags(); }},
                                {"MacroManagerDialog", [&] { window->open_macro_manager(); }},
                                {"SchedulerManagerDialog", [&] { window->open_scheduler(); }},
                                {"FunctionKeysManagerDialog", [&] { window->open_function_keys(); }},
                                {"PopupSettingsDialog", [&] { window->open_popup_settings(); }}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dialog);
        window->dirty = false;
        // Rejecting comes first: the flag is then still false when the same editor is accepted,
        // and the true that follows can only come from the accept.
        dialogs.reject(row.dialog);
        row.open();
        EXPECT_FALSE(window->dirty);
        dialogs.accept(row.dialog);
        row.open();
        EXPECT_TRUE(window->dirty);
    }
    // The managers that act at once never mark by themselves.
    window->dirty = false;
    // Both dialogs are accepted, the result that marks the project for the editors above, and the
    // flag still has to stay false.
    dialogs.accept("FaceplateManagerDialog");
    dialogs.accept("SmartConnectionsDialog");
    window->open_faceplate_manager();
    window->open_smart_connections();
    EXPECT_FALSE(window->dirty);
}

}  // namespace
}  // namespace orva::test
