// Smart connection drawings: anchors and the strictly-nearest pair (ties to the first pair),
// orthogonal and direct routes, the arrow head, z order and inert mouse handling, which rows
// are drawn, hidden lines for objects that have gone, and the scene's refresh: one queued
// refresh for many notices, none while notices are suspended, at once at the end of a
// geometry edit.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainterPath>

#include <cmath>

#include "core/action_engine.h"
#include "core/base/errors.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "stage6/piping/smart_connection_layer.h"
#include "tests/support/gui/snapshots.h"

namespace orva {
namespace {

// Places HMI objects in a scene, gives the scene connection rows that name them by object id, and
// compares the lines and arrow heads the smart layer makes with points worked out by hand or by
// the anchor functions. The fixture's scene and layer hold the state between steps, so a row can
// be drawn only once both of its objects are in the scene. Moving or deleting an object reaches
// the lines later, through the event loop, so tests run pending events before they read the
// result. The last test paints a real view and probes single pixels.
std::vector<QPointF> points_of(const QPainterPath& path) {
    std::vector<QPointF> out;
    // These routes consist of straight pieces, so the elements are the corners in drawing order:
    // front() is the source end and back() the target end.
    for (int i = 0; i < path.elementCount(); ++i) out.emplace_back(path.elementAt(i).x, path.elementAt(i).y);
    return out;
}

Json link(const char* id, const char* source, const char* target, Json extra = Json::object()) {
    Json row = {{"connection_id", id}, {"screen", "Main"}, {"source_object_id", source}, {"target_object_id", target}};
    // Extras are written after the defaults and so replace them: {"screen", "Other"} overrides
    // "Main".
    for (auto& [key, value] : extra.items()) row[key] = value;
    return row;
}

class SmartConnectionLayerTest : public ::testing::Test {
protected:
    HmiGraphicsObject* add(const char* id, double x, double y, double w = 100, double h = 60) {
        return scene.add_object(HmiObject::from_dict({{"kind", "button"}, {"object_id", id}, {"x", x}, {"y", y},
                                                      {"width", w}, {"height", h}}),
                                false, false);
    }
    SmartConnectionLayer& layer() { return *scene.smart_layer; }
    // Dereferences the item unchecked, so use it only for a connection that is known to be drawn.
    std::vector<QPointF> path(const char* id) { return points_of(layer().path_item(id)->path()); }

    // Declaration order matters: the engine refers to the tags and the scene is given pointers to
    // both. Members are destroyed in reverse order, so the scene goes first.
    TagStore tags;
    ActionEngine engine{tags};
    HmiScene scene{&tags, &engine};
};

TEST(SmartConnectionAnchors, OrderAndStrictlyNearestPair) {
    const auto anchors = _anchor_points(QRectF(0, 0, 10, 20));
    // The order left, right, top, bottom is part of the contract, because it decides which pair
    // wins a tie. The unequal sides 10 and 20 would expose x and y being swapped.
    EXPECT_EQ(anchors[0], (Anchor{"left", QPointF(0, 10)}));
    EXPECT_EQ(anchors[1], (Anchor{"right", QPointF(10, 10)}));
    EXPECT_EQ(anchors[2], (Anchor{"top", QPointF(5, 0)}));
    EXPECT_EQ(anchors[3], (Anchor{"bottom", QPointF(5, 20)}));
    // right→top and bottom→left are both 200 apart: the source's "right" comes first
    const auto [a_name, a, b_name, b] = _best_pair(QRectF(0, 0, 10, 10), QRectF(15, 15, 10, 10));
    // The 200 is a squared distance: (10, 5) to (20, 15) gives 100 + 100. Right to left would end
    // at (15, 20) and give 25 + 225 = 250.
    EXPECT_EQ(a_name, "right");
    EXPECT_EQ(b_name, "top");
    EXPECT_EQ(a, QPointF(10, 5));
    EXPECT_EQ(b, QPointF(20, 15));
}

TEST_F(SmartConnectionLayerTest, SideBySideJoinsRightToLeft) {
    add("A", 100, 100);
    add("B", 300, 100);
    // L1 names no route and still gets a middle point, so orthogonal is the default; L2 asks for
    // direct and has only its two ends.
    scene.set_smart_connections(Json::array({link("L1", "A", "B"), link("L2", "A", "B", {{"route", "direct"}})}),
                                "Main");
    // bounding rectangles grown by 9: A 91..209, B 291..409, centres at y 130
    // orthogonal with equal heights: straight, the middle points on the line (the path drops
    // the repeated one)
    const std::vector<QPointF> straight{{209, 130}, {250, 130}, {291, 130}};
    EXPECT_EQ(path("L1"), straight);
    EXPECT_EQ(path("L2"), (std::vector<QPointF>{{209, 130}, {291, 130}}));
    SmartConnectionPathItem* line = layer().path_item("L1");
    // A negative z keeps the line behind items left at Qt's default of 0, and one step below the
    // arrow head at -4.
    EXPECT_EQ(line->zValue(), -5.0);
    // With no accepted buttons a press on the line passes to whatever lies beneath it.
    EXPECT_EQ(line->acceptedMouseButtons(), Qt::NoButton);
    EXPECT_FALSE(line->flags() & QGraphicsItem::ItemIsSelectable);
    EXPECT_EQ(line->pen().capStyle(), Qt::RoundCap);
    EXPECT_EQ(line->pen().joinStyle(), Qt::RoundJoin);
    // Without "arrow" in the row there is no head item at all, not a hidden one.
    EXPECT_EQ(layer().arrow_item("L1"), nullptr);
}

TEST_F(SmartConnectionLayerTest, OrthogonalRoutesRunTheLongerWayFirst) {
    add("A", 0, 0, 100, 62);  // bounding -9..109 x -9..71
    // The targets lie right of, below, left of and above A, so each branch below is taken twice.
    // The first one gives (109, 31), (250, 31), (250, 181), (391, 181).
    const QPointF targets[] = {{400, 150}, {20, 400}, {-400, -20}, {60, -300}};
    for (const QPointF& target : targets) {
        SCOPED_TRACE(target.x());
        HmiGraphicsObject* b = add("B", target.x(), target.y(), 100, 62);
        scene.set_smart_connections(Json::array({link("L", "A", "B")}));
        const auto got = path("L");
        // No target is level with A, so no corner coincides with another and gets dropped. This
        // must be an ASSERT because got[3] is read next.
        ASSERT_EQ(got.size(), 4u);
        const double dx = std::fabs(got[3].x() - got[0].x()), dy = std::fabs(got[3].y() - got[0].y());
        if (dx >= dy) {
            EXPECT_EQ(got[1], QPointF((got[0].x() + got[3].x()) / 2, got[0].y()));
            EXPECT_EQ(got[2], QPointF((got[0].x() + got[3].x()) / 2, got[3].y()));
        } else {
            EXPECT_EQ(got[1], QPointF(got[0].x(), (got[0].y() + got[3].y()) / 2));
            EXPECT_EQ(got[2], QPointF(got[3].x(), (got[0].y() + got[3].y()) / 2));
        }
        // The tuple is source name, source point, target name, target point, so index 3 is the
        // target end. Item 0 is A, which was added first and outlives every B.
        EXPECT_EQ(got[3], std::get<3>(_best_pair(scene.hmi_items()[0]->hmi_scene_rect(), b->hmi_scene_rect())));
        // Removing B frees its id for the next target; delete_selected works on the selection,
        // hence the select first.
        b->setSelected(true);
        scene.delete_selected();
    }
}

TEST_F(SmartConnectionLayerTest, ExactDiagonalGoesHorizontallyFirst) {
    add("A", 0, 0, 100, 62);   // right anchor (109, 31)
    add("B", 200, 82, 100, 62);  // left anchor (191, 113): 82 across and 82 down
    scene.set_smart_connections(Json::array({link("L", "A", "B")}));
    // Equal distances count as the horizontal case, so the bend is at x = (109 + 191) / 2 = 150.
    EXPECT_EQ(path("L"), (std::vector<QPointF>{{109, 31}, {150, 31}, {150, 113}, {191, 113}}));
}

TEST_F(SmartConnectionLayerTest, ArrowHeadFollowsTheStraightLine) {
    add("A", 0, 0, 100, 62);
    add("B", 300, 200, 100, 62);
    scene.set_smart_connections(
        Json::array({link("L", "A", "B", {{"arrow", true}, {"width", 4}, {"color", "#ff0000"}})}));
    const auto line = path("L");
    const QPointF a = line.front(), b = line.back();
    SmartConnectionArrowItem* head = layer().arrow_item("L");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->zValue(), -4.0);
    EXPECT_EQ(head->acceptedMouseButtons(), Qt::NoButton);
    const QPolygonF triangle = head->polygon();
    ASSERT_EQ(triangle.size(), 3);
    // The first corner of the triangle is the tip, and it sits exactly on the target anchor.
    EXPECT_EQ(triangle[0], b);
    // The head is aimed along the line from first to last point, not along the last leg. Here the
    // ends are (109, 31) and (291, 231), an angle of about 0.83, while the last leg runs straight
    // down at about 1.57, so the two cannot be confused.
    const double angle = std::atan2(b.y() - a.y(), b.x() - a.x());
    for (int i = 1; i <= 2; ++i) {
        const QPointF side = b - triangle[i];
        EXPECT_NEAR(std::hypot(side.x(), side.y()), 12.0, 1e-9);
        const double side_angle = std::atan2(side.y(), side.x());
        // The sides lie 0.45 radians either way, at about 0.38 and 1.28, far from the jump of
        // atan2 at pi, so a plain difference is enough.
        EXPECT_NEAR(std::fabs(side_angle - angle), 0.45, 1e-9);
    }
    EXPECT_EQ(head->brush().color(), QColor("#ff0000"));
    EXPECT_EQ(layer().path_item("L")->pen().widthF(), 4.0);
}

TEST_F(SmartConnectionLayerTest, OnlyEnabledRowsOfTheScreenWithBothObjects) {
    add("A", 0, 0);
    add("B", 300, 0);
    // Each later row differs from ON in one respect, so a wrong count points to one rule.
    const Json rows = Json::array({link("ON", "A", "B"), link("OFF", "A", "B", {{"enabled", false}}),
                                   link("OTHER", "A", "B", {{"screen", "Other"}}), link("MISSING", "A", "Z")});
    scene.set_smart_connections(rows, "Main");
    EXPECT_EQ(layer().drawn_count(), 1);
    EXPECT_NE(layer().path_item("ON"), nullptr);
    EXPECT_EQ(layer().rows().size(), 2u);  // ON and MISSING are kept, MISSING undrawn
    // Without a screen name the screen filter is off: OTHER joins ON, while OFF and MISSING stay
    // undrawn.
    scene.set_smart_connections(rows);
    EXPECT_EQ(layer().drawn_count(), 2);
    EXPECT_NE(layer().path_item("OTHER"), nullptr);
    // A row that is a number, not an object, raises before the existing drawings are replaced.
    EXPECT_THROW(scene.set_smart_connections(Json::array({Json(3)})), Error);
    EXPECT_EQ(layer().drawn_count(), 2);  // a bad list changes nothing
}

TEST_F(SmartConnectionLayerTest, LinesOfDeletedObjectsAreHidden) {
    add("A", 0, 0);
    HmiGraphicsObject* b = add("B", 300, 0);
    scene.set_smart_connections(Json::array({link("L", "A", "B", {{"arrow", true}})}));
    b->setSelected(true);
    scene.delete_selected();
    // Lets the queued refresh run before visibility is read.
    QCoreApplication::processEvents();
    // The items still exist after the object has gone; they are hidden, so looking them up by id
    // still works.
    EXPECT_FALSE(layer().path_item("L")->isVisible());
    EXPECT_FALSE(layer().arrow_item("L")->isVisible());
}

TEST_F(SmartConnectionLayerTest, RefreshIsCoalescedSuspendedAndImmediateAtEditEnd) {
    HmiGraphicsObject* a = add("A", 100, 100);
    add("B", 300, 100);
    scene.set_smart_connections(Json::array({link("L", "A", "B", {{"route", "direct"}})}));
    ASSERT_EQ(path("L").front(), QPointF(209, 130));
    a->setPos(100, 110);  // notices: refreshed at the next turn of the event loop
    a->setPos(100, 120);
    // Both moves have happened, but the event loop has not turned, so the line still starts at its
    // old place.
    EXPECT_EQ(path("L").front(), QPointF(209, 130));
    QCoreApplication::processEvents();
    // Only the last position counts: y 120 grown by 9 spans 111 to 189, with its centre at 150.
    EXPECT_EQ(path("L").front(), QPointF(209, 150));
    {
        // The guard works for as long as it lives, so it needs a name and a block of its own.
        auto quiet = scene.suspend_mutations();
        a->setPos(100, 140);
    }
    QCoreApplication::processEvents();
    // A noticed move would give 170. Ending the suspension does not make up for the refresh that
    // was missed.
    EXPECT_EQ(path("L").front(), QPointF(209, 150));
    scene.configure_grid({}, false, false);
    Q_EMIT a->signals->geometry_edit_started(a);
    a->setPos(100, 100);
    Q_EMIT a->signals->geometry_edit_finished(a);
    // No events are processed between the finished signal and this read, so the refresh must have
    // run inside the signal.
    EXPECT_EQ(path("L").front(), QPointF(209, 130));
}

TEST_F(SmartConnectionLayerTest, LoadObjectsForgetsTheDrawings) {
    add("A", 0, 0);
    add("B", 300, 0);
    scene.set_smart_connections(Json::array({link("L", "A", "B")}));
    // Loading clears the rows too, even though A is in the new list, so connections have to be set
    // again after each load.
    scene.load_objects(Json::array({{{"kind", "button"}, {"object_id", "A"}}}));
    EXPECT_EQ(layer().drawn_count(), 0);
    EXPECT_TRUE(layer().rows().empty());
    // Delivers pending deleteLater requests now, while the scene is still alive; processEvents
    // alone does not promise to.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Review picture: six objects joined by direct and orthogonal connections, some with arrows;
// probes check that the lines are drawn in their colours and lie under the objects.
TEST(SmartConnectionLayerSnapshot, SixObjectsJoined) {
    TagStore tags;
    ActionEngine engine{tags};
    HmiScene scene(&tags, &engine);
    scene.setSceneRect(0, 0, 800, 500);
    HmiView view(&scene);
    view.resize(820, 520);
    view.show();
    const Json objects = Json::array({
        {{"kind", "tank"}, {"object_id", "TK1"}, {"x", 40}, {"y", 60}, {"width", 120}, {"height", 200}},
        {{"kind", "pump"}, {"object_id", "P1"}, {"x", 260}, {"y", 300}, {"width", 170}, {"height", 85}},
        {{"kind", "valve"}, {"object_id", "V1"}, {"x", 520}, {"y", 80}, {"width", 100}, {"height", 76}},
        {{"kind", "tank"}, {"object_id", "TK2"}, {"x", 640}, {"y", 260}, {"width", 120}, {"height", 200}},
        {{"kind", "button"}, {"object_id", "B1"}, {"x", 300}, {"y", 40}, {"width", 150}, {"height", 52}},
        {{"kind", "bit_switch"}, {"object_id", "L1"}, {"x", 60}, {"y", 380}, {"width", 70}, {"height", 70}},
    });
    scene.load_objects(objects, "S1", "Planta");
    // The rows are matched against the "Main" passed here, not against the "S1" given to
    // load_objects.
    scene.set_smart_connections(
        Json::array({link("C1", "TK1", "P1", {{"color", "#2ca6ff"}, {"width", 6}, {"arrow", true}}),
                     link("C2", "P1", "V1", {{"color", "#2ca6ff"}, {"width", 6}}),
                     link("C3", "V1", "TK2", {{"color", "#2ca6ff"}, {"width", 6}, {"arrow", true}}),
                     link("C4", "B1", "V1", {{"route", "direct"}, {"color", "#ffcc40"}, {"width", 2}, {"arrow", true}}),
                     link("C5", "L1", "TK1", {{"route", "direct"}, {"color", "#30b85a"}, {"width", 3}}),
                     link("C6", "TK2", "P1", {{"color", "#ef5350"}, {"width", 2}, {"arrow", true}})}),
        "Main");
    EXPECT_EQ(scene.smart_layer->drawn_count(), 6);
    QCoreApplication::processEvents();
    const QImage image = view.grab().toImage();
    test::save_snapshot(image, "smart_connections_six_objects");
    // C4 runs straight from the button's right anchor to the valve's top anchor
    const QPointF a = std::get<1>(_best_pair(scene.hmi_items()[4]->hmi_scene_rect(), scene.hmi_items()[2]->hmi_scene_rect()));
    const QPointF b = std::get<3>(_best_pair(scene.hmi_items()[4]->hmi_scene_rect(), scene.hmi_items()[2]->hmi_scene_rect()));
    const QColor mid = image.pixelColor(view.mapFromScene((a + b) / 2));
    // The line is #ffcc40, or 255, 204, 64, and only 2 wide, so the limits leave room for blending
    // with the background at its edges.
    EXPECT_GT(mid.red(), 200);
    EXPECT_GT(mid.green(), 170);
    EXPECT_LT(mid.blue(), 110);
    // a wide line passing a third object runs under it
    scene.load_objects(Json::array({
        {{"kind", "button"}, {"object_id", "A"}, {"x", 40}, {"y", 200}, {"width", 60}, {"height", 60}},
        {{"kind", "button"}, {"object_id", "C"}, {"x", 600}, {"y", 200}, {"width", 60}, {"height", 60}},
        {{"kind", "shape_rect"}, {"object_id", "B"}, {"x", 300}, {"y", 180}, {"width", 100}, {"height", 100},
         {"color", "#ffffff"}},
    }));
    // The line runs at y 230, the centre of A and C, and covers 215 to 245. B spans x 300 to 400
    // and y 180 to 280, so it lies right across it.
    scene.set_smart_connections(
        Json::array({link("X", "A", "C", {{"route", "direct"}, {"color", "#ff00ff"}, {"width", 30}})}));
    QCoreApplication::processEvents();
    const QImage covered = view.grab().toImage();
    const QColor open = covered.pixelColor(view.mapFromScene(QPointF(200, 230)));
    const QColor under = covered.pixelColor(view.mapFromScene(QPointF(350, 230)));
    EXPECT_EQ(open, QColor("#ff00ff"));
    EXPECT_NE(under, QColor("#ff00ff"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace orva
