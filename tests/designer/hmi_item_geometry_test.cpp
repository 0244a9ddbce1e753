// Edit-mode geometry: grips under the pointer and their cursors, the grip drag (minimum per
// side, Shift aspect on corners), line endpoints (Shift projection, straight lines, a
// rotated line's fixed endpoint), moves of groups with one started/finished pair and hidden
// decoration, and grips caught and drawn at small zoom.
#include <gtest/gtest.h>

#include <QGraphicsSceneHoverEvent>
#include <QGraphicsView>

#include <cmath>

#include "core/action_engine.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "tests/support/gui/gui_events.h"
#include "tests/support/gui/snapshots.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

using Recorder = test::SignalRecorder<HmiGraphicsObject*>;

HmiObject object(const Json& fields) { return HmiObject::from_dict(fields); }

// The tolerance applies to x and y separately and absorbs the rounding left by mapping through a
// rotated item.
void expect_near(const QPointF& a, const QPointF& b, double tolerance = 1e-9) {
    EXPECT_NEAR(a.x(), b.x(), tolerance);
    EXPECT_NEAR(a.y(), b.y(), tolerance);
}

class HmiItemGeometry : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed rectangle keeps the scene from growing around its items, so the view's mapping
        // does not shift when one is added or dragged.
        scene.setSceneRect(0, 0, 640, 420);
        scene.configure_grid({}, false, false);  // grip geometry unsnapped (snapping: scene tests)
    }
    // Items are selected by default because grips exist only on selected ones; tests of an
    // unselected item pass false.
    HmiGraphicsObject* add(const Json& fields, bool select = true) {
        return scene.add_object(object(fields), false, select, false);
    }
    // A mouse event on the view's viewport at a scene point.
    void mouse(QEvent::Type type, const QPointF& scene_point, Qt::KeyboardModifiers modifiers = {}) {
        // mapFromScene rounds to whole viewport pixels, so at a zoom of 0.25 the scene point that
        // arrives can be off by a few units.
        test::send_mouse(view.viewport(), type, view.mapFromScene(scene_point), modifiers);
    }
    // The midpoint move makes the item handle two moves within one press, so a signal sent per
    // move would show up in the counts.
    void drag(const QPointF& from, const QPointF& to, Qt::KeyboardModifiers modifiers = {}) {
        mouse(QEvent::MouseButtonPress, from, modifiers);
        mouse(QEvent::MouseMove, (from + to) / 2, modifiers);
        mouse(QEvent::MouseMove, to, modifiers);
        mouse(QEvent::MouseButtonRelease, to, modifiers);
    }

    // The order matters: the engine refers to the tags, the scene to both and the view to the
    // scene. Destruction runs in reverse, so nothing outlives what it points to.
    TagStore tags;
    ActionEngine engine{tags};
    HmiScene scene{&tags, &engine};
    QGraphicsView view{&scene};
};

TEST_F(HmiItemGeometry, GripsOnlyOnSelectedUnlockedEditItems) {
    auto* item = add({{"kind", "button"}, {"width", 100}, {"height", 50}});
    // _handle_at takes item coordinates and returns the grip's name, or an empty string where
    // there is none.
    EXPECT_EQ(item->_handle_at({100, 50}), "br");
    EXPECT_EQ(item->_handle_at({106, 56}), "br");  // grip 9 + 2 catch margin
    // The grip is centred on the corner: half of 9 is 4.5, plus 2 makes a reach of 6.5. So 106 is
    // still caught and 107 is not.
    EXPECT_EQ(item->_handle_at({107, 57}), "");
    EXPECT_EQ(item->_handle_at({50, 25}), "");
    EXPECT_EQ(item->_handle_at({-4, 25}), "l");
    // The lock is written straight to the record with no refresh of the item's flags, so
    // _handle_at has to read the record at the time of the call.
    item->data.set("locked", true);
    EXPECT_EQ(item->_handle_at({100, 50}), "");
    item->data.set("locked", false);
    item->setSelected(false);
    EXPECT_EQ(item->_handle_at({100, 50}), "");
    // The item is unlocked and selected again before the mode switch, which leaves runtime mode as
    // the one change tested last.
    item->setSelected(true);
    item->set_runtime_mode(true);
    EXPECT_EQ(item->_handle_at({100, 50}), "");
}

TEST_F(HmiItemGeometry, CursorsFollowGripsAndLock) {
    // Opposite corners share a diagonal cursor. An empty name means that no grip is under the
    // pointer and gives the move cursor.
    const struct {
        const char* handle;
        Qt::CursorShape cursor;
    } cases[] = {{"tl", Qt::SizeFDiagCursor}, {"br", Qt::SizeFDiagCursor}, {"tr", Qt::SizeBDiagCursor},
                 {"bl", Qt::SizeBDiagCursor}, {"t", Qt::SizeVerCursor},    {"b", Qt::SizeVerCursor},
                 {"l", Qt::SizeHorCursor},    {"r", Qt::SizeHorCursor},    {"", Qt::SizeAllCursor}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handle);
        EXPECT_EQ(HmiGraphicsObject::_cursor_for_handle(c.handle), c.cursor);
    }
    auto* item = add({{"kind", "button"}, {"width", 100}, {"height", 50}});
    // The event goes straight to the item with a position in item coordinates, so neither a shown
    // view nor a real pointer is needed. The result is the cursor the handler left behind.
    auto hover = [&](QEvent::Type type, QPointF pos) {
        QGraphicsSceneHoverEvent event(type);
        event.setPos(pos);
        scene.sendEvent(item, &event);
        return item->cursor().shape();
    };
    EXPECT_EQ(hover(QEvent::GraphicsSceneHoverMove, {100, 0}), Qt::SizeBDiagCursor);
    EXPECT_EQ(hover(QEvent::GraphicsSceneHoverMove, {50, 50}), Qt::SizeVerCursor);
    EXPECT_EQ(hover(QEvent::GraphicsSceneHoverMove, {50, 25}), Qt::SizeAllCursor);
    item->data.set("locked", true);
    item->_apply_flags();
    EXPECT_EQ(hover(QEvent::GraphicsSceneHoverMove, {100, 0}), Qt::ArrowCursor);
    EXPECT_EQ(hover(QEvent::GraphicsSceneHoverLeave, {100, 0}), Qt::ArrowCursor);
    // No _apply_flags call follows this time, yet the leave event brings back the move cursor: the
    // handler looks at the lock when the event comes.
    item->data.set("locked", false);
    EXPECT_EQ(hover(QEvent::GraphicsSceneHoverLeave, {100, 0}), Qt::SizeAllCursor);
}

TEST_F(HmiItemGeometry, GripDragKeepsTheMinimumOnTheGripSide) {
    auto* item = add({{"kind", "button"}, {"x", 100}, {"y", 100}, {"width", 100}, {"height", 50}});
    Recorder started(item->signals, &GraphicsSignals::geometry_edit_started);
    Recorder finished(item->signals, &GraphicsSignals::geometry_edit_finished);
    // The point is in scene coordinates: the left edge at x 100, halfway down at 100 + 50 / 2 =
    // 125.
    item->_begin_resize("l", {100, 125});
    // Qt drags a movable item along with the pointer, so the flag is off during a resize and comes
    // back in _end_resize.
    EXPECT_FALSE(item->flags() & QGraphicsItem::ItemIsMovable);
    // The pointer leaves 200 - 195 = 5 units, less than the minimum of 18. The width stops at 18
    // and x becomes 200 - 18 = 182.
    item->_resize_from_event({195, 125}, {});
    item->_end_resize();
    EXPECT_EQ(item->data.width(), 18);
    EXPECT_EQ(item->data.x(), 182);  // right edge stayed at 200
    EXPECT_EQ(item->data.height(), 50);
    // The origin follows the new size, 18 / 2 and 50 / 2. With the old one a later rotation would
    // turn the object about a point off its centre.
    EXPECT_EQ(item->transformOriginPoint(), QPointF(9, 25));
    EXPECT_TRUE(item->flags() & QGraphicsItem::ItemIsMovable);
    EXPECT_EQ(started.count(), 1u);
    EXPECT_EQ(finished.count(), 1u);
    // the top grip past the bottom: the top edge stops at bottom - minimum
    item->_begin_resize("t", {191, 100});
    item->_resize_from_event({191, 300}, {});
    item->_end_resize();
    EXPECT_EQ(item->data.height(), 18);
    // The bottom edge stays at 100 + 50 = 150, so the top stops at 150 - 18 = 132 although the
    // pointer went on to 300.
    EXPECT_EQ(item->data.y(), 132);
    // a shape may shrink to half a unit
    auto* rect = add({{"kind", "shape_rect"}, {"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}});
    rect->_begin_resize("r", {10, 5});
    // The pointer passes the left edge by 30; the object neither flips nor moves, and its width
    // stops at the minimum.
    rect->_resize_from_event({-30, 5}, {});
    rect->_end_resize();
    EXPECT_EQ(rect->data.width(), 0.5);
    EXPECT_EQ(rect->data.x(), 0);
}

TEST_F(HmiItemGeometry, ShiftKeepsTheAspectOnCornersOnly) {
    // The object is 100 x 50, and with Shift the side that grew more in proportion sets the scale.
    // Offset (40, 5) gives 140 / 100 = 1.4 against 55 / 50 = 1.1, so both sides take 1.4: 140 x
    // 70. Offset (5, 40) gives 1.05 against 1.8, hence 180 x 90. The corner opposite the grip
    // stays put, and the edge grips "b" and "t" ignore both Shift and sideways travel.
    const struct {
        const char* handle;
        QPointF grip;
        QPointF offset;
        double width, height, x, y;
    } cases[] = {
        {"br", {100, 50}, {40, 5}, 140, 70, 0, 0},
        {"br", {100, 50}, {5, 40}, 180, 90, 0, 0},
        {"tl", {0, 0}, {-40, 0}, 140, 70, -40, -20},
        {"tr", {100, 0}, {0, -20}, 140, 70, 0, -20},
        {"bl", {0, 50}, {-20, 0}, 120, 60, -20, 0},
        {"b", {50, 50}, {30, 20}, 100, 70, 0, 0},
        {"t", {50, 0}, {30, -20}, 100, 70, 0, -20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.handle) + " " + std::to_string(c.offset.x()) + "," + std::to_string(c.offset.y()));
        auto* item = add({{"kind", "button"}, {"x", 0}, {"y", 0}, {"width", 100}, {"height", 50}});
        item->_begin_resize(c.handle, c.grip);
        // The object sits at the origin, so the table's item coordinates serve as scene points
        // too.
        item->_resize_from_event(c.grip + c.offset, Qt::ShiftModifier);
        item->_end_resize();
        EXPECT_DOUBLE_EQ(item->data.width(), c.width);
        EXPECT_DOUBLE_EQ(item->data.height(), c.height);
        EXPECT_DOUBLE_EQ(item->data.x(), c.x);
        EXPECT_DOUBLE_EQ(item->data.y(), c.y);
        scene.remove_object(item);
    }
}

TEST_F(HmiItemGeometry, ShiftProjectsALineEndpointOntoItsDirection) {
    // The start point gives the direction as seen from the anchor at (0, 0), and the pointer is
    // projected onto it. For start (30, 40) the direction is (0.6, 0.8); pointer (60, 0) gives 60
    // * 0.6 = 36 along it, which is (21.6, 28.8). A zero-length line has no direction, so the
    // pointer is taken as it is.
    const struct {
        QPointF start, pointer, expected;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {
        {{100, 0}, {160, 30}, {160, 0}, Qt::ShiftModifier},
        {{100, 0}, {-50, 10}, {-50, 0}, Qt::ShiftModifier},   // past the anchor
        {{100, 0}, {160, 30}, {160, 30}, Qt::NoModifier},    // Shift released: free
        {{0, 0}, {160, 30}, {160, 30}, Qt::ShiftModifier},   // zero length ignores Shift
        {{30, 40}, {60, 0}, {21.6, 28.8}, Qt::ShiftModifier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pointer.x()));
        expect_near(HmiGraphicsObject::_constrain_line_direction({0, 0}, c.pointer, c.start, c.modifiers), c.expected,
                    1e-12);
    }
}

TEST_F(HmiItemGeometry, LineEndpointDragRebuildsTheSegment) {
    // The points are fractions of the box, so this line runs from (0, 0.25) to (100, 0.25) in the
    // item. A flat line keeps a box 0.5 high rather than 0.
    auto* line = add({{"kind", "shape_line"}, {"x", 10}, {"y", 10}, {"width", 100}, {"height", 0.5},
                      {"shape_points", Json::parse("[[0,0.5],[1,0.5]]")}});
    const auto grips = line->_handle_rects();
    // The grips are used by index below, the start at 0 and the end at 1, so a wrong count has to
    // stop the test here.
    ASSERT_EQ(grips.size(), 2u);
    const QPointF end_grip = line->mapToScene(grips[1].second.center());
    line->_begin_resize(grips[1].first, end_grip);
    // straight down from the start
    const QPointF start = line->mapToScene(line->_line_points_local().first);
    line->_resize_from_event(start + QPointF(0, 80), {});
    line->_end_resize();
    // A vertical line has no width of its own, so the box takes 0.5 and both points sit in its
    // middle, at fraction 0.5. With the start at x 10 the box begins at 9.75.
    EXPECT_EQ(line->data.width(), 0.5);
    EXPECT_DOUBLE_EQ(line->data.height(), 80);
    EXPECT_EQ(line->data.shape_points(), Json::parse("[[0.5,0.0],[0.5,1.0]]"));
    expect_near(line->mapToScene(line->_line_points_local().first), start);
    expect_near(line->mapToScene(line->_line_points_local().second), start + QPointF(0, 80));
    // dragging the start leftwards past the end flips the normalised points
    line->_apply_line_scene_points({200, 100}, {100, 50});
    // The box spans (100, 50) to (200, 100). The start is its lower right corner, (1, 1), and the
    // end its upper left, (0, 0): the order of the points is kept and not sorted.
    EXPECT_EQ(line->data.shape_points(), Json::parse("[[1.0,1.0],[0.0,0.0]]"));
    EXPECT_EQ(line->data.x(), 100);
    EXPECT_EQ(line->data.y(), 50);
}

TEST_F(HmiItemGeometry, RotatedLineKeepsItsFixedEndpoint) {
    auto* line = add({{"kind", "shape_line"}, {"x", 200}, {"y", 150}, {"width", 120}, {"height", 0.5},
                      {"rotation", 30}, {"shape_points", Json::parse("[[0,0.5],[1,0.5]]")}});
    const auto [p0, p1] = line->_line_points_local();
    // Both ends are mapped to the scene before the drag, because the resize changes the box and
    // the rotation origin that the mapping depends on.
    const QPointF fixed = line->mapToScene(p0);
    const QPointF moving = line->mapToScene(p1);
    const auto grips = line->_handle_rects();
    line->_begin_resize(grips[1].first, line->mapToScene(grips[1].second.center()));
    // Halving the line along its own direction needs no change of angle: the rotation stays 30 and
    // the width becomes 120 / 2 = 60.
    const QPointF shorter = fixed + (moving - fixed) * 0.5;
    line->_resize_from_event(shorter, {});
    line->_end_resize();
    EXPECT_EQ(line->rotation(), 30);
    const auto [q0, q1] = line->_line_points_local();
    // A new size also moves the point the item turns about, so unless the position makes up for it
    // the fixed end would drift.
    expect_near(line->mapToScene(q0), fixed);
    expect_near(line->mapToScene(q1), shorter);
    EXPECT_NEAR(line->data.width(), 60, 1e-9);
    // the start grip moves the start; the end stays
    const auto grips2 = line->_handle_rects();
    // The grips were read again for this, since the first resize moved them.
    line->_begin_resize(grips2[0].first, line->mapToScene(grips2[0].second.center()));
    line->_resize_from_event(fixed + QPointF(-10, 0), {});
    line->_end_resize();
    expect_near(line->mapToScene(line->_line_points_local().second), shorter);
}

TEST_F(HmiItemGeometry, LineHitAreaIsABandPlusGrips) {
    auto* line = add({{"kind", "shape_line"}, {"width", 100}, {"height", 0.5}, {"line_width", 1},
                      {"shape_points", Json::parse("[[0,0.5],[1,0.5]]")}},
                     false);
    // The line lies at y 0.25, so this point is 3.75 away and within the band, while the next one,
    // 5.25 away, is not.
    EXPECT_TRUE(line->shape().contains({50, 4}));
    EXPECT_FALSE(line->shape().contains({50, 5.5}));
    EXPECT_FALSE(line->shape().contains({100, 6}));
    line->setSelected(true);
    // The grip reaches 4.5 + 2 = 6.5 from the endpoint, down to y 6.75, so the point that was
    // missed before is now hit.
    EXPECT_TRUE(line->shape().contains({100, 6}));  // grip 9 + 2 around the endpoint
    line->data.set("locked", true);
    EXPECT_FALSE(line->shape().contains({100, 6}));
}

TEST_F(HmiItemGeometry, BoundsCoverGripsAtAnyZoom) {
    auto* item = add({{"kind", "button"}, {"width", 18}, {"height", 18}});
    for (double zoom : {0.1, 0.25, 0.5, 1.0, 4.0}) {
        SCOPED_TRACE(zoom);
        // Grips grow in scene units as the view zooms out, so the smallest zoom is the hardest
        // case for the bounds.
        view.setTransform(QTransform::fromScale(zoom, zoom));
        // Qt finds items by their bounding rectangle first, so a part of the shape outside it
        // could not be hit reliably.
        EXPECT_TRUE(item->boundingRect().contains(item->shape().boundingRect()));
        for (const auto& [name, rect] : item->_handle_rects())
            EXPECT_TRUE(item->boundingRect().contains(rect.adjusted(-2, -2, 2, 2))) << name;
    }
    // The view is now at zoom 4 and the margin is still 20 a side (18 + 2 * 20 = 58): half of a 36
    // wide grip plus the catch margin of 2.
    EXPECT_EQ(item->boundingRect(), QRectF(-20, -20, 58, 58));
    item->setSelected(false);
    EXPECT_EQ(item->shape().boundingRect(), QRectF(-9, -9, 36, 36));  // the hit area
    item->setRotation(90);
    item->setPos(100, 50);
    // A square turned by 90 degrees about its centre covers the same area, so the result is just
    // the position less 9: 100 - 9 and 50 - 9.
    EXPECT_EQ(item->hmi_scene_rect(), QRectF(91, 41, 36, 36));  // object rect + 9, rotated
}

TEST_F(HmiItemGeometry, GroupMoveSelectsTheGroupAndHidesDecoration) {
    view.resize(700, 500);
    view.show();
    auto* a = add({{"kind", "button"}, {"x", 40}, {"y", 40}, {"width", 80}, {"height", 40}, {"group_id", "GRP_1"}},
                  false);
    auto* b = add({{"kind", "button"}, {"x", 200}, {"y", 40}, {"width", 80}, {"height", 40}, {"group_id", "GRP_1"}},
                  false);
    auto* c = add({{"kind", "button"}, {"x", 40}, {"y", 200}, {"width", 80}, {"height", 40}}, false);
    test::SignalRecorder<> scene_started(&scene, &HmiScene::geometry_edit_started);
    test::SignalRecorder<> scene_finished(&scene, &HmiScene::geometry_edit_finished);
    Recorder started(a->signals, &GraphicsSignals::geometry_edit_started);
    Recorder finished(a->signals, &GraphicsSignals::geometry_edit_finished);
    // The press lands in the middle of a. Since b shares its group_id it is selected too, while c
    // has no group and stays out.
    mouse(QEvent::MouseButtonPress, {80, 60});
    EXPECT_TRUE(a->isSelected() && b->isSelected());
    EXPECT_FALSE(c->isSelected());
    EXPECT_TRUE(a->move_started());
    // The decoration of b goes at the press, before any movement, though the press was on a.
    EXPECT_TRUE(b->_selection_overlay_suppressed());
    mouse(QEvent::MouseMove, {90, 70});
    mouse(QEvent::MouseMove, {100, 80});
    test::save_snapshot(&view, "hmi_item_group_drag");
    mouse(QEvent::MouseButtonRelease, {100, 80});
    EXPECT_FALSE(b->_selection_overlay_suppressed());
    // Two moves of 10 add up to 20, and b moves by the same amount in both directions.
    EXPECT_EQ(a->data.x(), 60);
    EXPECT_EQ(b->data.x(), 220);
    EXPECT_EQ(b->data.y(), 60);
    EXPECT_EQ(started.count(), 1u);
    EXPECT_EQ(finished.count(), 1u);
    // Two objects moved, but the scene reports one edit, so a listener sees a single change for
    // the whole group.
    EXPECT_EQ(scene_started.count(), 1u);
    EXPECT_EQ(scene_finished.count(), 1u);
    // Zero means that each start counted by the scene was matched by a finish.
    EXPECT_EQ(scene.geometry_edit_depth(), 0);
    test::save_snapshot(&view, "hmi_item_group_after_drag");
}

TEST_F(HmiItemGeometry, LockedObjectStartsNoMoveOrResize) {
    view.resize(500, 400);
    view.show();
    auto* item = add({{"kind", "button"}, {"x", 50}, {"y", 50}, {"width", 100}, {"height", 50}, {"locked", true}});
    Recorder started(item->signals, &GraphicsSignals::geometry_edit_started);
    // The object covers (50, 50) to (150, 100), so an unlocked one would be resized by this drag
    // and moved by the next.
    drag({150, 100}, {200, 150});  // on the br corner
    drag({100, 75}, {150, 120});   // inside
    EXPECT_EQ(started.count(), 0u);
    EXPECT_EQ(item->data.x(), 50);
    EXPECT_EQ(item->data.width(), 100);
    // The item was added selected, and pressing it while locked does not take that away.
    EXPECT_TRUE(item->isSelected());
}

TEST_F(HmiItemGeometry, GripsAtSmallZoomAreCaughtOnTheirOuterPart) {
    view.resize(500, 400);
    view.show();
    view.setTransform(QTransform::fromScale(0.25, 0.25));
    auto* item = add({{"kind", "button"}, {"x", 200}, {"y", 200}, {"width", 100}, {"height", 50}});
    test::save_snapshot(&view, "hmi_item_grips_zoom25");
    Recorder started(item->signals, &GraphicsSignals::geometry_edit_started);
    Recorder finished(item->signals, &GraphicsSignals::geometry_edit_finished);
    // the br grip is 36 wide at 25 %: caught 16 beyond the object (the view's pixels are 4 units)
    drag({316, 264}, {356, 284});
    // The size follows the pointer's travel and not its position: 356 - 316 = 40 and 284 - 264 =
    // 20. Otherwise the press 16 beyond the edge would make the object jump. Both distances are
    // whole pixels at this zoom (10 and 5), so rounding does not show.
    EXPECT_EQ(item->data.width(), 140);
    EXPECT_EQ(item->data.height(), 70);
    EXPECT_EQ(item->data.x(), 200);
    EXPECT_EQ(started.count(), 1u);
    EXPECT_EQ(finished.count(), 1u);
    view.setTransform(QTransform::fromScale(1, 1));
    view.centerOn(item);
    test::save_snapshot(&view, "hmi_item_grips_zoom100");
}

}  // namespace
}  // namespace orva
