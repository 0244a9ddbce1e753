// The studio's editing commands on the scene: clipboard (fresh ids and names, one new group
// per source group, growing offsets, duplicates), groups, stacking from the z values before
// the change, alignment and equal sizes against the first selected item, flipping,
// distribution, the grid settings, grid snapping half to even and object snapping (first
// candidate wins, locked items stay), and that runtime mode leaves every command inert.
#include <gtest/gtest.h>

#include <set>

#include "core/action_engine.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

HmiObject object(const Json& fields) { return HmiObject::from_dict(fields); }

// GoogleTest builds a new fixture for each TEST_F, so the clipboard, the paste counter and the
// grid settings start fresh. The usual path is add to fill the scene, select to choose items in a
// known order, then one scene command whose effect is read from the item, its record or the
// scene_modified count.
class HmiSceneCommands : public ::testing::Test {
protected:
    HmiGraphicsObject* add(const Json& fields) { return scene.add_object(object(fields), false, false); }
    // The earlier selection is dropped first, so the list is the whole selection. Items are
    // selected one by one in list order, which matters to the commands that take the first
    // selected item as their reference.
    void select(std::initializer_list<HmiGraphicsObject*> items) {
        scene.clearSelection();
        for (HmiGraphicsObject* item : items) item->setSelected(true);
    }
    // One finished interactive move: the scene snaps the selection.
    void end_geometry_edit(HmiGraphicsObject* item) {
        // No mouse is involved, so both signals are emitted by hand. Callers move the item with
        // setPos beforehand; what they test is the scene's answer to the finished signal.
        Q_EMIT item->signals->geometry_edit_started(item);
        Q_EMIT item->signals->geometry_edit_finished(item);
    }
    // Declaration order matters: the engine refers to the tag store and the scene points to both,
    // and members are destroyed in reverse, so the scene goes first.
    TagStore tags;
    ActionEngine engine{tags};
    HmiScene scene{&tags, &engine};
};

TEST_F(HmiSceneCommands, PasteTwiceRenewsIdsNamesGroupsAndOffsets) {
    scene.set_active_screen("S1", "Uno");
    // Two items share GRP_1 and the third has no group, so the test sees both the renewal of a
    // group and an empty group id that must stay empty.
    HmiGraphicsObject* a = add({{"kind", "button"}, {"name", "Motor"}, {"x", 100}, {"y", 50}, {"group_id", "GRP_1"}});
    HmiGraphicsObject* b = add({{"kind", "button"}, {"name", "Motor2"}, {"x", 200}, {"y", 50}, {"group_id", "GRP_1"}});
    HmiGraphicsObject* c = add({{"kind", "shape_rect"}, {"name", "Caja"}, {"x", 300}, {"y", 80}});
    select({a, b, c});
    scene.copy_selected();
    ASSERT_EQ(scene.clipboard_data.size(), 3u);
    scene.set_active_screen("S2", "Dos");  // pasted on another screen
    // Attached after the copy and the screen change, so the recorder counts nothing but the two
    // pastes.
    test::SignalRecorder<> modified(&scene, &HmiScene::scene_modified);
    // The sets start with the originals' values. A failed insert therefore reveals a clash with an
    // original, within one paste, or between the two pastes.
    std::set<std::string> ids{a->data.object_id(), b->data.object_id(), c->data.object_id()};
    std::set<std::string> names{"Motor", "Motor2", "Caja"};
    std::set<std::string> groups;
    for (int paste = 1; paste <= 2; ++paste) {
        SCOPED_TRACE(paste);
        scene.paste_clipboard();
        // The pasted items become the selection, in clipboard order: index 0 is the copy of Motor,
        // 1 of Motor2 and 2 of Caja.
        const auto pasted = scene.selected_hmi();
        ASSERT_EQ(pasted.size(), 3u);
        EXPECT_EQ(scene.paste_counter, paste);
        // The offset is measured from the copied records, not from the previous paste: x 100 gives
        // 120 and then 140, y 50 gives 70 and then 90.
        const double offset = 20.0 * paste;
        EXPECT_EQ(pasted[0]->data.x(), 100 + offset);
        EXPECT_EQ(pasted[0]->data.y(), 50 + offset);
        EXPECT_EQ(pasted[2]->pos(), QPointF(300 + offset, 80 + offset));
        for (HmiGraphicsObject* item : pasted) {
            EXPECT_TRUE(ids.insert(item->data.object_id()).second);
            EXPECT_TRUE(names.insert(item->data.name()).second) << item->data.name();
            // The originals were copied while S1 was active, so the stamp must come from the
            // screen that is active at the paste.
            EXPECT_EQ(item->data.screen_id(), "S2");
        }
        const std::string group = pasted[0]->data.group_id();
        // rfind with start 0 is a prefix test. The full length of 12 leaves eight characters after
        // GRP_.
        EXPECT_EQ(group.rfind("GRP_", 0), 0u);
        EXPECT_EQ(group.size(), 12u);
        EXPECT_EQ(pasted[1]->data.group_id(), group);
        EXPECT_NE(group, "GRP_1");
        // The second paste needs a group of its own; sharing the first one's id would tie the two
        // sets of copies together.
        EXPECT_TRUE(groups.insert(group).second);
        EXPECT_EQ(pasted[2]->data.group_id(), "");
    }
    EXPECT_EQ(modified.count(), 2u);  // once per paste
    EXPECT_EQ(scene.clipboard_data.size(), 3u);
}

TEST_F(HmiSceneCommands, DuplicateThenPasteLandsAt20And40) {
    HmiGraphicsObject* a = add({{"kind", "button"}, {"x", 100}, {"y", 100}});
    select({a});
    // Duplicating fills the clipboard and counts as the first paste, so the paste below uses the
    // second offset: 100 + 2 * 20 = 140.
    scene.duplicate_selected();
    ASSERT_EQ(scene.selected_hmi().size(), 1u);
    EXPECT_EQ(scene.selected_hmi()[0]->pos(), QPointF(120, 120));
    scene.paste_clipboard();
    EXPECT_EQ(scene.selected_hmi()[0]->pos(), QPointF(140, 140));
    EXPECT_EQ(scene.hmi_items().size(), 3u);
}

TEST_F(HmiSceneCommands, EmptyClipboardAndEmptySelection) {
    test::SignalRecorder<> modified(&scene, &HmiScene::scene_modified);
    scene.paste_clipboard();
    // The counter must not advance when there is nothing to paste, or the first real paste would
    // land too far away.
    EXPECT_EQ(scene.paste_counter, 0);
    scene.duplicate_selected();
    scene.group_selected();
    scene.set_order_selected("front");
    EXPECT_EQ(modified.count(), 0u);
    scene.delete_selected();  // notifies even with nothing selected
    EXPECT_EQ(modified.count(), 1u);
    HmiGraphicsObject* a = add({{"kind", "button"}});
    select({a});
    scene.copy_selected();
    scene.paste_clipboard();
    // The paste left its copy selected and the counter at 1. Clearing the selection makes the next
    // copy an empty one, which also sets the counter back to 0.
    scene.clearSelection();
    scene.copy_selected();  // an empty selection empties the clipboard
    EXPECT_TRUE(scene.clipboard_data.empty());
    EXPECT_EQ(scene.paste_counter, 0);
}

TEST_F(HmiSceneCommands, CutCopiesThenDeletes) {
    HmiGraphicsObject* a = add({{"kind", "button"}, {"name", "Uno"}});
    select({a});
    scene.cut_selected();
    EXPECT_TRUE(scene.hmi_items().empty());
    ASSERT_EQ(scene.clipboard_data.size(), 1u);
    // The clipboard holds records rather than item pointers, so the name can still be read after
    // the item has left the scene. The pointer a is not used again after the cut.
    EXPECT_EQ(scene.clipboard_data[0]["name"], "Uno");
}

TEST_F(HmiSceneCommands, GroupsUngroupsAndExpands) {
    HmiGraphicsObject* a = add({{"kind", "button"}});
    HmiGraphicsObject* b = add({{"kind", "button"}});
    HmiGraphicsObject* c = add({{"kind", "button"}});
    // d is never selected; it shows that grouping leaves the other items alone.
    HmiGraphicsObject* d = add({{"kind", "button"}});
    select({a});
    scene.group_selected();  // fewer than 2
    EXPECT_EQ(a->data.group_id(), "");
    select({a, b, c});
    scene.group_selected();
    const std::string group = a->data.group_id();
    EXPECT_EQ(group.rfind("GRP_", 0), 0u);
    EXPECT_EQ(c->data.group_id(), group);
    EXPECT_EQ(d->data.group_id(), "");
    // One member is enough: expanding from b brings in a and c through the shared group id.
    select({b});
    scene.expand_group_selection();
    EXPECT_EQ(scene.selected_hmi().size(), 3u);
    scene.clearSelection();
    scene.select_group(group);
    EXPECT_EQ(scene.selected_hmi().size(), 3u);
    // Ungrouping with just c selected dissolves the whole group, a and b included, and sends one
    // notice rather than one per member.
    select({c});
    test::SignalRecorder<> modified(&scene, &HmiScene::scene_modified);
    scene.ungroup_selected();
    for (HmiGraphicsObject* item : {a, b, c}) EXPECT_EQ(item->data.group_id(), "");
    EXPECT_EQ(modified.count(), 1u);
}

TEST_F(HmiSceneCommands, StackingUsesTheValuesBeforeTheChange) {
    HmiGraphicsObject* a = add({{"kind", "button"}, {"z", 12}});
    HmiGraphicsObject* b = add({{"kind", "button"}, {"z", 3}});
    HmiGraphicsObject* c = add({{"kind", "button"}, {"z", 7}});
    select({b, c});
    // The highest z before the change is 12, so both items get 13. Reading the maximum again after
    // moving b would give c 14.
    scene.set_order_selected("front");
    EXPECT_EQ(b->zValue(), 13.0);
    EXPECT_EQ(c->zValue(), 13.0);
    EXPECT_EQ(b->data.z(), 13.0);
    EXPECT_EQ(scene.hmi_items(), (std::vector<HmiGraphicsObject*>{a, b, c}));  // insertion order kept
    select({a});
    // The item's own z counts in the minimum: b and c are at 13 and a at 12, so a goes to 12 - 1 =
    // 11.
    scene.set_order_selected("back");
    EXPECT_EQ(a->zValue(), 11.0);
    EXPECT_EQ(a->data.z(), 11.0);
    scene.set_order_selected("forward");
    EXPECT_EQ(a->zValue(), 12.0);
    scene.set_order_selected("backward");
    // An unknown order changes nothing: forward gave 12, backward returns to 11, and this call
    // leaves it there.
    scene.set_order_selected("sideways");
    EXPECT_EQ(a->zValue(), 11.0);
}

TEST_F(HmiSceneCommands, AlignAndEqualizeReferToTheFirstSelected) {
    HmiGraphicsObject* ref = add({{"kind", "button"}, {"x", 100}, {"y", 100}, {"width", 200}, {"height", 80}});
    HmiGraphicsObject* other = add({{"kind", "button"}, {"x", 400}, {"y", 300}, {"width", 100}, {"height", 40}});
    struct Case {
        // The reference covers x 100 to 300 and y 100 to 180, and the other item is 100 by 40. So
        // right gives 300 - 100 = 200, bottom 180 - 40 = 140, center_h 200 - 50 = 150 and center_v
        // 140 - 20 = 120. The unknown mode diagonal moves nothing.
        const char* mode;
        QPointF expected;
    } cases[] = {{"left", {100, 300}},     {"right", {200, 300}},    {"top", {400, 100}},
                 {"bottom", {400, 140}},   {"center_h", {150, 300}}, {"center_v", {400, 120}},
                 {"diagonal", {400, 300}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each case moves the item, so it is put back before the next one.
        other->setPos(400, 300);
        select({ref, other});  // selection order decides the reference
        scene.align_selected(c.mode);
        EXPECT_EQ(other->pos(), c.expected);
        EXPECT_EQ(ref->pos(), QPointF(100, 100));
    }
    HmiGraphicsObject* small = add({{"kind", "shape_rect"}, {"width", 10}, {"height", 10}});
    select({other, ref, small});  // the reference is other, added after ref
    // Width alone changes: ref takes 100 from other and keeps its height of 80. The size mode
    // further down copies both dimensions, 100 by 40.
    scene.equalize_selected("width");
    EXPECT_EQ(ref->data.width(), 100.0);
    EXPECT_EQ(ref->data.height(), 80.0);
    scene.equalize_selected("size");
    EXPECT_EQ(small->data.width(), 100.0);
    EXPECT_EQ(small->data.height(), 40.0);
    select({small, ref});  // a button never goes below its minimum size
    // The reference is shrunk after it was selected, so the command has to read its size at the
    // time of the call. The button stops at 18 instead of following it down.
    small->set_size(5, 5);
    scene.equalize_selected("height");
    EXPECT_EQ(ref->data.height(), 18.0);
}

TEST_F(HmiSceneCommands, FlipTogglesTheMirrorFlags) {
    HmiGraphicsObject* a = add({{"kind", "valve"}});
    select({a});
    // All three spellings mean the horizontal axis, so the flag toggles three times and ends set.
    // Were one of them taken as vertical, two toggles would cancel out.
    for (const char* axis : {"H", "x", "Horizontal"}) {
        scene.flip_selected(axis);
    }
    EXPECT_TRUE(a->data.flip_horizontal());
    // A word that is not a horizontal spelling falls to the vertical flag instead of being
    // ignored.
    scene.flip_selected("anything");
    EXPECT_TRUE(a->data.flip_vertical());
}

TEST_F(HmiSceneCommands, DistributeMovesOnlyTheMiddle) {
    // bounding rectangles 20 wide (2 + 2 * 9) with leading edges 0, 50 and 300
    for (const char* axis : {"horizontal", "vertical", "Horizontal"}) {
        SCOPED_TRACE(axis);
        // Distribution compares the axis exactly: the capitalised Horizontal is laid out
        // vertically here, although flipping accepts it as horizontal.
        const bool h = std::string(axis) == "horizontal";
        auto place = [&](double lead, double across) {
            return add({{"kind", "shape_rect"}, {"x", h ? lead : across}, {"y", h ? across : lead}, {"width", 2},
                        {"height", 2}});
        };
        HmiGraphicsObject* a = place(9, 9);
        HmiGraphicsObject* c = place(309, 9);
        HmiGraphicsObject* b = place(59, 100);
        select({c, a});
        scene.distribute_selected(axis);  // fewer than 3
        // Selected out of spatial order, so the command must sort by leading edge. The span is 0
        // to 320 and the three items take 60, leaving two gaps of 130; b then starts at 20 + 130 =
        // 150.
        select({c, b, a});
        scene.distribute_selected(axis);
        auto lead = [h](HmiGraphicsObject* item) {
            return h ? item->hmi_scene_rect().left() : item->hmi_scene_rect().top();
        };
        EXPECT_EQ(lead(a), 0.0);
        EXPECT_EQ(lead(b), 150.0);
        EXPECT_EQ(lead(c), 300.0);
        EXPECT_EQ(h ? b->pos().y() : b->pos().x(), 100.0);
        // Empties the scene for the next axis; the pointers of this pass must not be used
        // afterwards.
        scene.clear_screen();
    }
}

TEST_F(HmiSceneCommands, ConfigureGridKeepsStepsPositive) {
    // The empty second argument leaves snap_grid as it was, which is on. A step of 0 is raised to
    // 1, while 35 is taken as given.
    scene.configure_grid(false, {}, false, 0, 35);
    EXPECT_FALSE(scene.grid_enabled);
    EXPECT_TRUE(scene.snap_grid);
    EXPECT_FALSE(scene.snap_objects);
    EXPECT_EQ(scene.grid_x, 1);
    EXPECT_EQ(scene.grid_y, 35);
}

TEST_F(HmiSceneCommands, GridSnapGoesHalfToEven) {
    scene.configure_grid({}, true, false);
    HmiGraphicsObject* a = add({{"kind", "button"}});
    select({a});
    // The step is 20 here: 30 is 1.5 steps and goes to 2, 50 is 2.5 and also goes to 2, so both
    // land on 40. Off the halfway point the nearest line wins: 29.9 gives 20 and 50.1 gives 60.
    // Negative values follow the same rule, -30 going to -40.
    const std::pair<QPointF, QPointF> cases[] = {
        {{30, 50}, {40, 40}}, {{10, 10}, {0, 0}}, {{29.9, 50.1}, {20, 60}}, {{-10, -30}, {0, -40}}};
    for (const auto& [dropped, snapped] : cases) {
        a->setPos(dropped);
        end_geometry_edit(a);
        EXPECT_EQ(a->pos(), snapped);
        // The snapped place must reach the record too, not just the item on screen.
        EXPECT_EQ(a->data.x(), snapped.x());
    }
}

TEST_F(HmiSceneCommands, ObjectSnapWithinToleranceAndLockedItemsStay) {
    scene.configure_grid({}, false, true);
    // the other item's right bounding edge at 105 (56 + 40 + 9); far apart vertically
    add({{"kind", "button"}, {"x", 56}, {"y", 100}, {"width", 40}, {"height", 60}});
    // Its bounding rectangle starts at 109 - 9 = 100, 5 from the other's right edge, so x grows by
    // 5 to 114. Vertically the two are far apart, so y stays.
    HmiGraphicsObject* moved = add({{"kind", "button"}, {"x", 109}, {"y", 400}, {"width", 100}, {"height", 60}});
    select({moved});
    end_geometry_edit(moved);
    EXPECT_EQ(moved->pos(), QPointF(114, 400));  // left edge 100 → 105

    moved->setPos(122, 400);  // left edge 113, 8 apart: no snap
    end_geometry_edit(moved);
    EXPECT_EQ(moved->pos(), QPointF(122, 400));

    moved->data.set("locked", true);
    moved->setPos(109, 400);
    // Both kinds of snapping are on, so the lock alone keeps the item at 109; the grid would have
    // pulled it to 100.
    scene.configure_grid({}, true, true);
    end_geometry_edit(moved);
    EXPECT_EQ(moved->pos(), QPointF(109, 400));
}

TEST_F(HmiSceneCommands, ObjectSnapFirstCandidateWinsATie) {
    scene.configure_grid({}, false, true);
    // Two others: one 3 px to the left of the moved item's left edge, one 3 px to the right.
    add({{"kind", "button"}, {"x", 200}, {"y", 100}, {"width", 40}, {"height", 40}});  // left edge 191
    add({{"kind", "button"}, {"x", 206}, {"y", 300}, {"width", 40}, {"height", 40}});  // left edge 197
    // left edge 194: 3 from both; its centre and right edge find nothing nearer
    HmiGraphicsObject* moved = add({{"kind", "button"}, {"x", 203}, {"y", 600}, {"width", 18}, {"height", 40}});
    select({moved});
    scene.snap_selected();
    EXPECT_EQ(moved->pos().x(), 200.0);  // the first item (bottom of the stacking) wins
}

TEST_F(HmiSceneCommands, RuntimeModeLeavesCommandsInert) {
    // The place is off the grid on purpose: a snap that still worked would move the item to 40,
    // 40.
    HmiGraphicsObject* a = add({{"kind", "button"}, {"x", 30}, {"y", 50}});
    select({a});
    // Copied while still in edit mode, so the paste below has something to insert and its refusal
    // means something.
    scene.copy_selected();
    scene.set_runtime_mode(true);
    test::SignalRecorder<> modified(&scene, &HmiScene::scene_modified);
    a->setSelected(true);  // not selectable in runtime mode
    scene.select_all_hmi();
    scene.paste_clipboard();
    scene.delete_selected();
    scene.cut_selected();
    scene.duplicate_selected();
    scene.select_group("G");
    scene.snap_selected();
    EXPECT_EQ(scene.hmi_items().size(), 1u);
    EXPECT_TRUE(scene.selectedItems().isEmpty());
    EXPECT_EQ(a->pos(), QPointF(30, 50));
    // In edit mode delete_selected notifies even with nothing selected, so a count of 0 shows that
    // runtime mode stops the command before its notice.
    EXPECT_EQ(modified.count(), 0u);
    // Going back to edit mode makes the items selectable again, so the block was not permanent.
    scene.set_runtime_mode(false);
    scene.select_all_hmi();
    EXPECT_EQ(scene.selected_hmi().size(), 1u);
}

}  // namespace
}  // namespace orva
