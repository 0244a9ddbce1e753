// Screen records through the scene: loading a screen (ids, names, screen stamp, unknown keys,
// no notice, a bad row that leaves the shown screen alone), writing it back (positions,
// stacking among equal z, appearance fill-in, runtime values never taken from dynamics), the
// screen emptying that never deletes synchronously nor leaves the toolkit's clear in the tree,
// and the tag change dispatch (one tag table connection per scene, interest kept current).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QGraphicsScene>
#include <QPointer>
#include <QRegularExpression>

#include "core/action_engine.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "stage6/piping/smart_connection_layer.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

HmiObject object(const Json& fields) { return HmiObject::from_dict(fields); }

// A tag table that tells how many receivers its change signal has.
class CountingTagStore : public TagStore {
public:
    // QObject::receivers is protected, hence the subclass. It looks the signal up by its text, so
    // the argument types must be spelled as in the signal's declaration, namespace included; a
    // mismatch finds no receivers.
    int change_receivers() const { return receivers(SIGNAL(changed(QString, orva::Json))); }
};

// Objects given to deleteLater wait for an event loop, and these tests run none. Sending the
// posted DeferredDelete events by hand destroys them at a chosen moment, so a test can look at an
// object before and after.
void flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Each test gets its own tag table, engine and scene. The scene is declared last and so destroyed
// first, while the tag table and the engine it points to still exist.
class HmiSceneRecords : public ::testing::Test {
protected:
    // Gives the ids in the order the rows are written, which runs from the bottom of the stacking
    // to the top.
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const Json& row : scene.objects_to_dicts()) out.push_back(row["object_id"].get<std::string>());
        return out;
    }
    CountingTagStore tags;
    ActionEngine engine{tags};
    HmiScene scene{&tags, &engine};
};

TEST_F(HmiSceneRecords, EmptySceneGivesAnEmptyList) {
    EXPECT_EQ(scene.objects_to_dicts(), Json::array());
}

TEST_F(HmiSceneRecords, SuspensionScopeEndsAlsoOnAnError) {
    try {
        // Two nested scopes are open when the error is thrown, and unwinding ends the inner one
        // and then the outer. Both must give up their hold, or the scene would stay suspended
        // after the catch.
        auto outer = scene.suspend_mutations();
        auto inner = scene.suspend_mutations();
        throw Error("boom");
    } catch (const Error&) {
    }
    EXPECT_FALSE(scene.mutations_suspended());
    test::SignalRecorder<> modified(&scene, &HmiScene::scene_modified);
    // Checks the effect as well as the flag: a notice sent now gets through.
    scene._emit_modified();
    EXPECT_EQ(modified.count(), 1u);
}

TEST_F(HmiSceneRecords, LoadStampsKeepsNamesAndRenewsRepeatedIds) {
    test::SignalRecorder<> modified(&scene, &HmiScene::scene_modified);
    // The first row carries another screen's id and an unknown key, the second repeats the first
    // one's object id, and the third has an empty id.
    const Json rows = {
        {{"kind", "button"}, {"object_id", "OBJ_A"}, {"name", "Motor"}, {"screen_id", "OTHER"}, {"wat", 1}},
        {{"kind", "button"}, {"object_id", "OBJ_A"}, {"name", "Motor"}},
        {{"kind", "shape_rect"}, {"object_id", ""}, {"name", "Caja"}},
    };
    scene.add_object(object({{"kind", "button"}}));  // an earlier screen's object
    // Adding the earlier object may have sent a notice; it is dropped so that the count below
    // belongs to the load.
    modified.clear();
    scene.load_objects(rows, "SCREEN_1", "Principal");
    EXPECT_EQ(modified.count(), 0u);
    EXPECT_TRUE(scene.selectedItems().isEmpty());
    EXPECT_EQ(scene.active_screen_id, "SCREEN_1");
    EXPECT_EQ(scene.active_screen_name, "Principal");
    const Json saved = scene.objects_to_dicts();
    ASSERT_EQ(saved.size(), 3u);
    // The first row to use an id keeps it; a later row with the same id gets a new one, prefixed
    // with its kind in capitals. An empty id is replaced in the same way.
    EXPECT_EQ(saved[0]["object_id"], "OBJ_A");
    EXPECT_NE(saved[1]["object_id"], "OBJ_A");
    EXPECT_EQ(saved[1]["object_id"].get<std::string>().rfind("BUTTON_", 0), 0u);
    EXPECT_EQ(saved[2]["object_id"].get<std::string>().rfind("SHAPE_RECT_", 0), 0u);
    EXPECT_EQ(saved[0]["name"], "Motor");
    EXPECT_EQ(saved[1]["name"], "Motor");  // names are kept on load
    for (const Json& row : saved) {
        EXPECT_EQ(row["screen_id"], "SCREEN_1");
        EXPECT_FALSE(row.contains("wat"));
        // Rows are written with the full set of fields, however few the loaded row had.
        EXPECT_EQ(row.size(), HmiObject::FIELD_COUNT);
    }
}

TEST_F(HmiSceneRecords, RoundTripKeepsStackingAmongEqualZ) {
    // C lies lowest with 5 and E highest with 11. A, B and D share 10 and keep their load order
    // between them, which gives C, A, B, D, E.
    const Json rows = {{{"kind", "button"}, {"object_id", "A"}, {"z", 10}},
                       {{"kind", "button"}, {"object_id", "B"}, {"z", 10}},
                       {{"kind", "button"}, {"object_id", "C"}, {"z", 5}},
                       {{"kind", "button"}, {"object_id", "D"}, {"z", 10}},
                       {{"kind", "button"}, {"object_id", "E"}, {"z", 11}}};
    scene.load_objects(rows);
    EXPECT_EQ(ids(), (std::vector<std::string>{"C", "A", "B", "D", "E"}));
    const Json saved = scene.objects_to_dicts();
    // The second scene loads what the first one saved. Because rows are written bottom first, load
    // order among equal z repeats the stacking, and a further save changes nothing.
    HmiScene again(&tags, &engine);
    again.load_objects(saved);
    std::vector<std::string> order;
    for (const Json& row : again.objects_to_dicts()) order.push_back(row["object_id"].get<std::string>());
    EXPECT_EQ(order, (std::vector<std::string>{"C", "A", "B", "D", "E"}));
    EXPECT_EQ(again.objects_to_dicts(), saved);
}

TEST_F(HmiSceneRecords, WriteBackTakesPlacesFromTheItemsInEditMode) {
    scene.set_active_screen("SCREEN_9", "Nueve");
    // The appearance is still the word default while an asset id is present, so writing back fills
    // it in from visual_asset_id.
    HmiGraphicsObject* a = scene.add_object(object({{"kind", "pump"}, {"visual_asset_id", "pump.vacuum.green"},
                                                    {"appearance", "default"}}));
    // The item is moved directly and its record is left untouched, so the values below must come
    // from the item. Places are rounded to two decimals: 10.126 becomes 10.13 and 20.004 becomes
    // 20.0.
    a->setPos(10.126, 20.004);
    a->setRotation(90);
    a->setZValue(3);
    const Json row = scene.objects_to_dicts()[0];
    EXPECT_EQ(row["x"], 10.13);
    EXPECT_EQ(row["y"], 20.0);
    EXPECT_EQ(row["rotation"], 90.0);
    EXPECT_EQ(row["z"], 3.0);
    EXPECT_EQ(row["screen_id"], "SCREEN_9");
    EXPECT_EQ(row["appearance"], "pump.vacuum.green");
}

// Mend: dynamics move, turn and fade items in runtime mode (the studio while online); the
// records keep what the engineer placed.
TEST_F(HmiSceneRecords, RuntimeWriteBackNeverTakesDynamicsValues) {
    scene.load_objects(Json::array({{{"kind", "button"}, {"x", 40}, {"y", 50}, {"rotation", 0}, {"opacity", 1.0}}}));
    scene.set_runtime_mode(true);
    HmiGraphicsObject* item = scene.hmi_items()[0];
    // The same setters reach the record in edit mode. In runtime mode they must not, or saving
    // while online would store 300, 200 as the designed place.
    item->setPos(300, 200);  // as the move dynamics do
    item->setRotation(45);
    item->setOpacity(0.1);
    const Json row = scene.objects_to_dicts()[0];
    EXPECT_EQ(row["x"], 40);
    EXPECT_EQ(row["y"], 50);
    EXPECT_EQ(row["rotation"], 0);
    EXPECT_EQ(row["opacity"], 1.0);
}

TEST_F(HmiSceneRecords, BadRowLeavesTheShownScreen) {
    scene.load_objects(Json::array({{{"kind", "button"}, {"object_id", "KEEP"}}}), "S1", "Uno");
    // The good row comes first, so the load must check the whole list before it removes anything;
    // replacing row by row would have lost KEEP by the time the second row failed.
    const Json bad = Json::array({{{"kind", "button"}}, Json("not a record")});
    EXPECT_THROW(scene.load_objects(bad, "S2", "Dos"), Error);
    // A lone record is refused too: the rows must come as an array.
    EXPECT_THROW(scene.load_objects(Json{{"kind", "button"}}, "S2", "Dos"), Error);
    EXPECT_EQ(ids(), std::vector<std::string>{"KEEP"});
    EXPECT_EQ(scene.active_screen_name, "Uno");
    // Null is accepted as an empty list and empties the screen, unlike the bad input above.
    scene.load_objects(nullptr, "S3", "Tres");
    EXPECT_TRUE(scene.hmi_items().empty());
}

TEST_F(HmiSceneRecords, LoadReleasesHeldMomentaryBitsAndDefersDeletion) {
    tags.add("M", "", "BOOL", "SIM", false);
    scene.set_runtime_mode(true);
    // The button names M in a momentary press action, which is how the load finds the bit it has
    // to release.
    scene.load_objects(Json::array(
        {{{"kind", "button"}, {"events", {{"on_press", {{{"type", "MOMENTARY_BIT"}, {"tag", "M"}}}}}}}}));
    // A QPointer turns null when its object is destroyed, so it can be asked about the old item
    // without touching freed memory.
    QPointer<HmiGraphicsObject> old = scene.hmi_items()[0];
    tags.set("M", true);  // as if held
    // Replacing the screen sets M back to false; otherwise the bit would stay on with no button
    // left to release it.
    scene.load_objects(Json::array({{{"kind", "button"}}}));
    EXPECT_FALSE(truthy(tags.get("M")));
    ASSERT_FALSE(old.isNull());  // still alive: it may be the caller of the change
    // The old item has already left the scene, and its deletion waits for the posted event.
    EXPECT_EQ(old->scene(), nullptr);
    flush_deletes();
    EXPECT_TRUE(old.isNull());
}

// Mend: windows empty a scene with clear_screen; the toolkit's clearing is never called on a
// scene of ours, and drawings destroyed by any clearing unregister from the layer.
TEST_F(HmiSceneRecords, ClearScreenEmptiesLayerFirstAndNothingDangles) {
    scene.load_objects(Json::array({{{"kind", "button"}, {"object_id", "A"}, {"x", 0}},
                                    {{"kind", "button"}, {"object_id", "B"}, {"x", 400}}}));
    scene.set_smart_connections(Json::array({{{"source_object_id", "A"}, {"target_object_id", "B"},
                                              {"arrow", true}, {"connection_id", "L1"}}}));
    // Makes sure a line was really drawn, so that the zero after the clearing proves something.
    ASSERT_EQ(scene.smart_layer->drawn_count(), 1);
    scene.clear_screen();
    EXPECT_EQ(scene.smart_layer->drawn_count(), 0);
    EXPECT_TRUE(scene.smart_layer->rows().empty());
    EXPECT_EQ(scene.items().size(), 0);
    // Runs the waiting deletions while the scene and its layer still exist, so a pointer left
    // behind would be used here rather than later.
    flush_deletes();

    // Even a plain toolkit clearing of a scene leaves the layer nothing to touch.
    QGraphicsScene plain;
    // Declared after the plain scene, so the layer is destroyed before the scene it draws on.
    SmartConnectionLayer layer(&plain);
    auto* a = new HmiGraphicsObject(object({{"kind", "button"}, {"object_id", "A"}}), &tags, &engine);
    auto* b = new HmiGraphicsObject(object({{"kind", "button"}, {"object_id", "B"}, {"x", 400}}), &tags, &engine);
    // addItem hands ownership to the scene. The clear below deletes both items at once, so neither
    // pointer may be used after it.
    plain.addItem(a);
    plain.addItem(b);
    layer.set_connections(Json::array({{{"source_object_id", "A"}, {"target_object_id", "B"}, {"arrow", true}}}));
    ASSERT_EQ(layer.drawn_count(), 1);
    plain.clear();
    EXPECT_EQ(layer.drawn_count(), 0);
    // The row stays because it is data, while its drawing is gone. The update and clear that
    // follow then run with a row whose two ends no longer exist.
    EXPECT_EQ(layer.rows().size(), 1u);
    layer.update();
    layer.clear();
}

TEST(HmiSceneSource, NoCodeCallsTheToolkitsClearOnAScene) {
    const QString root = QStringLiteral(ORVA_SOURCE_ROOT);
    // Matches the qualified spelling, with or without spaces before the bracket. The class name
    // and the call are in separate literals, so the searched text does not stand in one piece
    // here.
    const QRegularExpression call(QStringLiteral("QGraphicsScene") + QStringLiteral("::clear\\s*\\("));
    QStringList offenders;
    // This list has to follow the source tree: a folder that does not exist yields no files and
    // raises no failure.
    for (const char* folder : {"core", "designer", "gallery", "runtime", "stage4", "stage5", "stage6", "stage7",
                               "service", "tools", "widgets", "comm", "platform"}) {
        QDirIterator it(root + "/" + folder, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly)) continue;
            int line_no = 0;
            while (!file.atEnd()) {
                const QString line = QString::fromUtf8(file.readLine()).trimmed();
                ++line_no;
                // Whole-line comments may mention the call. The line number is advanced before
                // this test, so the reported places stay correct.
                if (line.startsWith(QLatin1String("//"))) continue;
                // Hits are collected instead of failing at the first, so one run names all the
                // places.
                if (call.match(line).hasMatch()) offenders << file.fileName() + ":" + QString::number(line_no);
            }
        }
    }
    EXPECT_TRUE(offenders.isEmpty()) << offenders.join(", ").toStdString();
}

TEST_F(HmiSceneRecords, OneTagConnectionPerSceneWithCurrentInterest) {
    for (const char* name : {"T1", "T2", "T3", "T4"}) tags.add(name);
    // Taken with the scene connected but no items in it. Adding items must leave this number
    // unchanged, because they listen through the scene.
    const int base = tags.change_receivers();  // the scene itself
    HmiGraphicsObject* a = scene.add_object(object({{"kind", "numeric_display"}, {"tag", "T1"}}));
    scene.add_object(object({{"kind", "numeric_display"}, {"tag", "T1"}}));
    scene.add_object(object({{"kind", "data_table"}, {"bindings", {{"label_tag", "T2"}}}}));
    EXPECT_EQ(tags.change_receivers(), base);
    EXPECT_EQ(scene.tag_listener_count("T1"), 2);
    EXPECT_EQ(scene.tag_listener_count("T2"), 1);

    // the item's own tag changes (changed), then its dynamics (configure_dynamics)
    a->data.set("tag", "T3");
    Q_EMIT a->signals->changed(a);
    EXPECT_EQ(scene.tag_listener_count("T1"), 1);
    EXPECT_EQ(scene.tag_listener_count("T3"), 1);
    Json bindings = a->data.bindings();
    // The spaces around T4 are trimmed before the tag is listened to, as the count under the plain
    // name shows.
    bindings["dynamics"] = {{"fill", {{"enabled", true}, {"tag", " T4 "}}}};
    a->data.set("bindings", bindings);
    a->configure_dynamics();
    EXPECT_EQ(scene.tag_listener_count("T4"), 1);

    // removal forgets; an item outside any HmiScene listens on its own
    a->setSelected(true);
    // The item was interested in both T3, its own tag, and T4, its fill dynamics; removal must
    // drop both.
    scene.delete_selected();
    EXPECT_EQ(scene.tag_listener_count("T3"), 0);
    EXPECT_EQ(scene.tag_listener_count("T4"), 0);
    QGraphicsScene plain;
    auto* lone = new HmiGraphicsObject(object({{"kind", "numeric_display"}, {"tag", "T1"}}), &tags, &engine);
    plain.addItem(lone);
    // Outside the scene's dispatch the item needs its own connection, hence one receiver more.
    EXPECT_EQ(tags.change_receivers(), base + 1);
    // Qt's removeItem gives the item back to the caller, so this test must later delete it or hand
    // it to another scene.
    plain.removeItem(lone);
    scene.addItem(lone);  // taken over by the scene's dispatch
    EXPECT_EQ(tags.change_receivers(), base);
    // One T1 display was left after the first item changed to T3, and the adopted item makes it
    // two. It gave up its own connection on joining, so it does not hear a change twice.
    EXPECT_EQ(scene.tag_listener_count("T1"), 2);
    scene.removeItem(lone);
    // Leaving the scene restores the item's own connection; without it the item would stop
    // following its tag.
    EXPECT_EQ(tags.change_receivers(), base + 1);
    EXPECT_EQ(scene.tag_listener_count("T1"), 1);
    delete lone;
    EXPECT_EQ(tags.change_receivers(), base);
    tags.set("T1", 5);  // reaches only live items
    flush_deletes();
}

TEST_F(HmiSceneRecords, DeletedItemLeavesNoListener) {
    tags.add("T1");
    auto* item = scene.add_object(object({{"kind", "numeric_display"}, {"tag", "T1"}}));
    // No scene method is called here, so the bookkeeping has to be undone by the item's
    // destruction itself.
    delete item;  // synchronous deletion by someone else
    EXPECT_EQ(scene.tag_listener_count("T1"), 0);
    // If an entry had been left behind, this change would be sent to the destroyed item.
    tags.set("T1", 3);
}

}  // namespace
}  // namespace orva
