// The scene's start: adding objects (screen id, fresh ids, unique names, selection, notice),
// the mode switch for present and later items, modification suspension, forwarded item
// requests, the geometry edit nesting, and deferred removal (the item survives its own
// handler and is deleted by the event loop, cut from the tag table at once).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>

#include "core/action_engine.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

// Lets a test write the fields as a brace list. HmiObject::from_dict turns them into an object,
// and a field left out is for from_dict to settle.
HmiObject object(const Json& fields) { return HmiObject::from_dict(fields); }

class HmiSceneTest : public ::testing::Test {
protected:
    // The order of these members matters. The engine is built from the tags and the scene takes
    // pointers to both, and destruction runs in reverse, so the scene goes while the tags and the
    // engine still exist.
    TagStore tags;
    ActionEngine engine{tags};
    HmiScene scene{&tags, &engine};
};

TEST_F(HmiSceneTest, StartsInEditModeWithDefaults) {
    EXPECT_EQ(scene.sceneRect(), QRectF(0, 0, 1280, 720));
    EXPECT_FALSE(scene.runtime_mode);
    EXPECT_TRUE(scene.grid_enabled && scene.snap_grid && scene.snap_objects);
    EXPECT_EQ(scene.grid_x, 20);
    EXPECT_EQ(scene.snap_tolerance, 7.0);
    EXPECT_TRUE(scene.hmi_items().empty());
}

TEST_F(HmiSceneTest, AddObjectStampsIdsNamesAndSelects) {
    scene.set_active_screen("SCREEN_1", "Principal");
    test::SignalRecorder<> modified(&scene, &HmiScene::scene_modified);
    HmiGraphicsObject* a = scene.add_object(object({{"kind", "button"}, {"object_id", "OBJ_A"}, {"name", "Motor"}}));
    HmiGraphicsObject* b = scene.add_object(object({{"kind", "button"}, {"object_id", "OBJ_A"}, {"name", "motor"}}));
    EXPECT_EQ(a->data.screen_id(), "SCREEN_1");
    EXPECT_EQ(a->data.object_id(), "OBJ_A");
    // OBJ_A is taken by the first object, so the second gets a fresh id whose prefix comes from
    // the kind: button gives BUTTON_.
    EXPECT_NE(b->data.object_id(), "OBJ_A");
    EXPECT_EQ(b->data.object_id().rfind("BUTTON_", 0), 0u);
    // Names are compared without regard to case: "motor" clashes with "Motor" and is replaced.
    EXPECT_NE(b->data.name(), "motor");
    EXPECT_EQ(modified.count(), 2u);
    EXPECT_EQ(scene.selected_hmi(), std::vector<HmiGraphicsObject*>{b});
    // With all three flags false the taken name "Motor" is kept, no notice is sent and b stays
    // selected, so the counts below remain at 2.
    HmiGraphicsObject* c =
        scene.add_object(object({{"kind", "button"}, {"name", "Motor"}}), false, false, false);
    EXPECT_EQ(c->data.name(), "Motor");
    EXPECT_EQ(modified.count(), 2u);
    EXPECT_EQ(scene.selected_hmi(), std::vector<HmiGraphicsObject*>{b});
    EXPECT_EQ(scene.hmi_items().size(), 3u);
}

TEST_F(HmiSceneTest, ModeSwitchReachesPresentAndLaterItems) {
    HmiGraphicsObject* a = scene.add_object(object({{"kind", "button"}}));
    // Adding selected the item, and the switch to runtime mode clears that selection. An item
    // added later takes over the mode of the scene and is not selected.
    scene.set_runtime_mode(true);
    EXPECT_TRUE(a->runtime_mode);
    EXPECT_TRUE(scene.selectedItems().isEmpty());
    HmiGraphicsObject* b = scene.add_object(object({{"kind", "button"}}));
    EXPECT_TRUE(b->runtime_mode);
    EXPECT_FALSE(b->isSelected());
    scene.set_runtime_mode(false);
    EXPECT_FALSE(a->runtime_mode || b->runtime_mode);
}

TEST_F(HmiSceneTest, SuspendedNoticesAndForwardedRequests) {
    HmiGraphicsObject* a = scene.add_object(object({{"kind", "button"}}));
    test::SignalRecorder<> modified(&scene, &HmiScene::scene_modified);
    {
        // Two guards are held at once to show that suspension nests. They are released in reverse
        // order at the closing brace, and notices flow again when both are gone.
        auto outer = scene.suspend_mutations();
        auto inner = scene.suspend_mutations();
        EXPECT_TRUE(scene.mutations_suspended());
        // The size does change, but its notice is dropped and not saved up: the count is still 0
        // after the guards are gone.
        a->set_size(50, 50);
    }
    EXPECT_FALSE(scene.mutations_suspended());
    EXPECT_EQ(modified.count(), 0u);
    // The counterpart to the resize above: the same item, now outside the guards, gives its notice
    // at once.
    a->rotate_by(90);
    EXPECT_EQ(modified.count(), 1u);
    test::SignalRecorder<HmiGraphicsObject*> properties(&scene, &HmiScene::properties_requested);
    test::SignalRecorder<> component(&scene, &HmiScene::save_component_requested);
    // The signals are emitted by hand on the item's signals object, so this tests the forwarding
    // by the scene without a menu. The first request carries the item along, the second arrives
    // without an argument.
    Q_EMIT a->signals->properties_requested(a);
    Q_EMIT a->signals->save_component_requested(a);
    ASSERT_EQ(properties.count(), 1u);
    EXPECT_EQ(std::get<0>(properties.at(0)), a);
    EXPECT_EQ(component.count(), 1u);
}

TEST_F(HmiSceneTest, GeometryEditsNest) {
    HmiGraphicsObject* a = scene.add_object(object({{"kind", "button"}}));
    HmiGraphicsObject* b = scene.add_object(object({{"kind", "button"}}));
    test::SignalRecorder<> started(&scene, &HmiScene::geometry_edit_started);
    test::SignalRecorder<> finished(&scene, &HmiScene::geometry_edit_finished);
    // The depth runs 1, 2, 1, 0 over the four signals that follow. The scene reports the start on
    // the step from 0 to 1 and the end on the step from 1 to 0, so two overlapping edits look like
    // one.
    Q_EMIT a->signals->geometry_edit_started(a);
    Q_EMIT b->signals->geometry_edit_started(b);
    Q_EMIT a->signals->geometry_edit_finished(a);
    EXPECT_EQ(started.count(), 1u);
    EXPECT_EQ(finished.count(), 0u);
    Q_EMIT b->signals->geometry_edit_finished(b);
    Q_EMIT b->signals->geometry_edit_finished(b);  // never below zero
    EXPECT_EQ(finished.count(), 1u);
    EXPECT_EQ(scene.geometry_edit_depth(), 0);
}

TEST_F(HmiSceneTest, RemovalIsDeferredAndCutsTheTagTable) {
    tags.add("T1", "", "INT", "SIM", 0);
    HmiGraphicsObject* a = scene.add_object(object({{"kind", "button"}, {"tag", "T1"}}));
    HmiGraphicsObject* b = scene.add_object(object({{"kind", "data_table"}}));
    // A QPointer turns null when its object is destroyed, so these two can be asked later whether
    // the items still live. The raw pointers could not tell.
    QPointer<HmiGraphicsObject> pa(a), pb(b);
    // Recording starts after both items are added, so the count covers the deletion alone.
    test::SignalRecorder<> modified(&scene, &HmiScene::scene_modified);
    a->setSelected(true);
    scene.delete_selected();  // as the item's own menu entry "Eliminar" does
    EXPECT_EQ(modified.count(), 1u);
    // The item leaves the scene at once, and just its destruction waits. Code that runs after a
    // removal must therefore not expect item->scene() to be set.
    EXPECT_EQ(a->scene(), nullptr);
    ASSERT_FALSE(pa.isNull());  // still alive inside its own handler
    EXPECT_EQ(a->data.tag(), "T1");
    tags.set("T1", 5);          // reaches it no more
    scene.clear();              // hidden: deferred as well
    EXPECT_TRUE(scene.hmi_items().empty());
    EXPECT_FALSE(pb.isNull());
    // No event loop runs in this test, so the pending deletions are carried out by hand. Until
    // this call both items have to be alive, after it both must be gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(pa.isNull());
    EXPECT_TRUE(pb.isNull());
    scene.set_runtime_mode(true);
    scene.delete_selected();  // inert in runtime mode
    EXPECT_EQ(modified.count(), 1u);
}

TEST_F(HmiSceneTest, KeyboardSettingsAreCopied) {
    Json settings = {{"virtual_keyboard_scale_percent", 120}};
    scene.set_virtual_keyboard_settings(settings);
    // Changing the caller's Json afterwards must not show in the scene, which still holds 120.
    settings["virtual_keyboard_scale_percent"] = 60;
    EXPECT_EQ(scene.virtual_keyboard_settings["virtual_keyboard_scale_percent"], 120);
    // A null is accepted and leaves the settings empty, so the 120 set before is dropped and not
    // kept as a fallback.
    scene.set_virtual_keyboard_settings(nullptr);
    EXPECT_TRUE(scene.virtual_keyboard_settings.empty());
}

TEST_F(HmiSceneTest, SelectionOrderIsTheOrderOfSelecting) {
    HmiGraphicsObject* a = scene.add_object(object({{"kind", "button"}}), true, false);
    HmiGraphicsObject* b = scene.add_object(object({{"kind", "button"}}), true, false);
    HmiGraphicsObject* c = scene.add_object(object({{"kind", "button"}}), true, false);
    // The items are created as a, b, c but selected as c, a, b, so a list in order of creation
    // would fail here.
    c->setSelected(true);
    a->setSelected(true);
    b->setSelected(true);
    EXPECT_EQ(scene.selected_hmi(), (std::vector<HmiGraphicsObject*>{c, a, b}));
}

}  // namespace
}  // namespace orva
