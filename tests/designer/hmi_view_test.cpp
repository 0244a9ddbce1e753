// The screen view on a shown offscreen window: zoom limits, steps, fit and Ctrl with the
// wheel; drawing by drag (direction, Shift lock, a click, points clamped to the screen) and by
// clicks (repeat rule, triangle, Enter and double click rules, too few vertices), cancelling
// without a trace; the key table; the menu of the empty area; the release of held momentary
// bits on deactivation; and pixel probes of the background, outline, grid and image fits.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

#include "core/action_engine.h"
#include "core/base/coerce.h"
#include "core/screen.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "tests/support/gui/gui_events.h"
#include "tests/support/gui/snapshots.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

// The event goes straight to the widget and is handled before the call returns, so the test needs
// no keyboard focus. The text of the key is left empty, which means the view has to go by key code
// and modifiers.
void send_key(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = {}, bool release = false,
              bool repeat = false) {
    QKeyEvent event(release ? QEvent::KeyRelease : QEvent::KeyPress, key, modifiers, QString(), repeat);
    QApplication::sendEvent(widget, &event);
}

void send_button(QWidget* widget, QEvent::Type type, Qt::MouseButton button, const QPoint& at) {
    // Qt reports the buttons as they are after the event: a press or double click includes its own
    // button, while a release here leaves none held.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

QString png_b64(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer has to be open for writing before the image is saved to it. The bytes land in the
    // array, whose base64 form is what Screen takes as its picture.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// 100 x 50: left half red, right half blue.
QImage halves() {
    // A new QImage has undefined pixels. The two fills below cover the full 100 x 50, so nothing
    // of that is left.
    QImage image(100, 50, QImage::Format_ARGB32);
    QPainter p(&image);
    p.fillRect(0, 0, 50, 50, Qt::red);
    p.fillRect(50, 0, 50, 50, Qt::blue);
    return image;
}

bool near(const QColor& a, const QColor& b, int tolerance = 10) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class HmiViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        scene.setSceneRect(0, 0, 400, 300);
        // The view is larger than the 400 x 300 screen, so at 100 % there is room around it. The
        // drags that start outside the screen and the pixel probes beyond its edge need that
        // margin.
        view.resize(600, 420);
        view.show();
        // Showing and resizing must have taken effect before at() maps points, or the mouse
        // positions would belong to an older layout.
        QApplication::processEvents();
    }
    QWidget* vp() { return view.viewport(); }
    // The result is in whole viewport pixels. At 100 % the scene point (100.1, 100.2) lands on the
    // same pixel as (100, 100), which the test of repeated clicks uses.
    QPoint at(double x, double y) { return view.mapFromScene(QPointF(x, y)); }
    void press(double x, double y, Qt::KeyboardModifiers m = {}) {
        test::send_mouse(vp(), QEvent::MouseButtonPress, at(x, y), m);
    }
    void move(double x, double y, Qt::KeyboardModifiers m = {}) {
        test::send_mouse(vp(), QEvent::MouseMove, at(x, y), m);
    }
    void release(double x, double y, Qt::KeyboardModifiers m = {}) {
        test::send_mouse(vp(), QEvent::MouseButtonRelease, at(x, y), m);
    }
    void click(double x, double y) {
        press(x, y);
        release(x, y);
    }
    // Hands the view an object of the given kind as the pattern to draw, and tells whether the
    // view accepted the tool.
    bool arm(const char* kind) { return view.activate_draw_tool(HmiObject(kind)); }
    QColor pixel(double x, double y) { return view.grab().toImage().pixelColor(at(x, y)); }
    Json points(HmiGraphicsObject* item) { return item->data.shape_points(); }

    // Each member below uses the ones above it. Destruction runs in reverse, so the view goes
    // before its scene, and the scene before the engine and the tags.
    TagStore tags;
    ActionEngine engine{tags};
    HmiScene scene{&tags, &engine};
    HmiView view{&scene};
};

TEST_F(HmiViewTest, ZoomIsLimitedAndNotified) {
    test::SignalRecorder<double> zoom(&view, &HmiView::zoom_changed);
    // Pairs of the zoom asked for and the zoom expected: 5 is raised to 10 and 1000 is lowered to
    // 400, while values between them pass unchanged.
    const std::pair<double, double> cases[] = {{5, 10}, {1000, 400}, {250, 250}, {100, 100}};
    for (const auto& [asked, got] : cases) {
        SCOPED_TRACE(asked);
        view.set_zoom_percent(asked);
        EXPECT_NEAR(view.zoom_percent(), got, 1e-9);
    }
    EXPECT_EQ(zoom.count(), 4u);
    // Comparisons with NaN are false, so a plain limit check could let it through. Infinity is not
    // read as "as large as possible" either: both are ignored, the zoom stays at 100 and no notice
    // is sent.
    view.set_zoom_percent(std::nan(""));
    view.set_zoom_percent(INFINITY);
    EXPECT_EQ(zoom.count(), 4u);
    EXPECT_NEAR(view.zoom_percent(), 100, 1e-9);
    view.set_zoom_percent(390);
    // One step multiplies by 1.15, and 390 would become 448.5, so the limit applies to steps as
    // well. The step back then starts from 400 and gives about 347.8.
    view.zoom_in();
    EXPECT_NEAR(view.zoom_percent(), 400, 1e-9);
    view.zoom_out();
    EXPECT_NEAR(view.zoom_percent(), 400 / 1.15, 1e-9);
    view.reset_zoom();
    EXPECT_NEAR(view.zoom_percent(), 100, 1e-9);
    // A screen this large needs less than the lower limit: 600 pixels for 12000 units allow 5 % at
    // most, and 9000 units in 420 pixels allow still less.
    scene.setSceneRect(0, 0, 12000, 9000);
    view.fit_screen();  // not limited to 10..400
    EXPECT_LT(view.zoom_percent(), 10.0);
    // The notice carries the zoom really reached, also when it lies outside the limits for the
    // other commands.
    EXPECT_NEAR(std::get<0>(zoom.calls().back()), view.zoom_percent(), 1e-9);
}

TEST_F(HmiViewTest, CtrlWheelZoomsAboutTheMouse) {
    // Sends a wheel turn over the middle of the screen. A delta of 120 is one notch in Qt's units,
    // and its sign gives the direction.
    auto wheel = [&](int delta, Qt::KeyboardModifiers m) {
        const QPointF pos = at(200, 150);
        QWheelEvent event(pos, vp()->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, m,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(vp(), &event);
    };
    wheel(120, Qt::ControlModifier);
    EXPECT_NEAR(view.zoom_percent(), 115, 1e-9);
    // Zooming out divides by the same 1.15 that zooming in multiplied by, so one notch each way
    // ends at 100 again.
    wheel(-120, Qt::ControlModifier);
    EXPECT_NEAR(view.zoom_percent(), 100, 1e-9);
    // Without Ctrl the wheel leaves the zoom alone.
    wheel(120, Qt::NoModifier);
    EXPECT_NEAR(view.zoom_percent(), 100, 1e-9);
    send_key(&view, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_NEAR(view.zoom_percent(), 115, 1e-9);
    send_key(&view, Qt::Key_1, Qt::ControlModifier);
    EXPECT_NEAR(view.zoom_percent(), 100, 1e-9);
    send_key(&view, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_NEAR(view.zoom_percent(), 100 / 1.15, 1e-9);
}

TEST_F(HmiViewTest, DragDrawsRectanglesAndLinesInEveryDirection) {
    // The end points are in scene units and so is the expected box, while the expected line points
    // are fractions of that box.
    struct Case {
        const char* kind;
        QPointF from, to;
        // With Shift a line keeps the axis of its longer extent. To (160, 120) it runs 60 across
        // and 20 down, so it becomes horizontal; to (110, 180) it runs 10 across and 80 down, so
        // it becomes vertical.
        Qt::KeyboardModifiers keys;
        // The box has positive sides whichever way the drag went. An extent of zero becomes 0.5,
        // centred on the point: 100 turns into 99.75 with size 0.5. In the ellipse case (-50, 350)
        // is first moved to (0, 300), which leaves 30 x 20.
        QRectF rect;
        // The points keep the direction that the box loses: a line drawn up and to the left starts
        // at (1, 1) and ends at (0, 0). Across a widened extent both points lie at 0.5, the
        // middle. A null skips the check.
        Json points;  // lines only
    } cases[] = {
        {"shape_rect", {100, 100}, {40, 60}, {}, {40, 60, 60, 40}, nullptr},
        {"shape_rect", {100, 100}, {100, 100}, {}, {99.75, 99.75, 0.5, 0.5}, nullptr},
        {"shape_line", {100, 100}, {40, 60}, {}, {40, 60, 60, 40}, Json::array({{1.0, 1.0}, {0.0, 0.0}})},
        {"shape_line", {100, 100}, {160, 120}, Qt::ShiftModifier, {100, 99.75, 60, 0.5},
         Json::array({{0.0, 0.5}, {1.0, 0.5}})},
        {"shape_line", {100, 100}, {110, 180}, Qt::ShiftModifier, {99.75, 100, 0.5, 80},
         Json::array({{0.5, 0.0}, {0.5, 1.0}})},
        {"shape_ellipse", {-50, 350}, {30, 280}, {}, {0, 280, 30, 20}, nullptr},  // clamped to the screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " to " + std::to_string(c.to.x()));
        // Both recorders are made anew for each case and before the tool is armed, so the counts
        // start at 0 and include the notice for arming.
        test::SignalRecorder<> modified(&scene, &HmiScene::scene_modified);
        test::SignalRecorder<QString> tool(&view, &HmiView::drawing_tool_changed);
        ASSERT_TRUE(arm(c.kind));
        press(c.from.x(), c.from.y());
        ASSERT_NE(view.preview_item(), nullptr);
        // The preview becomes the finished object, so its pointer is kept from here and checked
        // after the release, when the drawing is over.
        HmiGraphicsObject* item = view.preview_item();
        // A stop on the way must not influence the result. In the vertical Shift case this point
        // is (105, 103), where the line would still be horizontal, so the axis has to be chosen
        // again with every move.
        move((c.from.x() + c.to.x()) / 2, c.from.y() + 3, c.keys);
        move(c.to.x(), c.to.y(), c.keys);
        release(c.to.x(), c.to.y(), c.keys);
        EXPECT_FALSE(view.drawing_tool_active());
        EXPECT_EQ(modified.count(), 1u);  // one notice for the whole drawing
        // One notice comes on arming and one when the release ends the drawing, since the view
        // disarms the tool by itself.
        ASSERT_EQ(tool.count(), 2u);
        EXPECT_EQ(std::get<0>(tool.at(0)), QString::fromLatin1(c.kind));
        EXPECT_EQ(std::get<0>(tool.at(1)), QString());
        EXPECT_EQ(QRectF(item->data.x(), item->data.y(), item->data.width(), item->data.height()), c.rect);
        if (!c.points.is_null()) {
            EXPECT_EQ(points(item), c.points);
        }
        if (std::string(c.kind) == "shape_line") {
            EXPECT_FALSE(item->data.shape_fill());
        }
        EXPECT_EQ(scene.selected_hmi(), std::vector<HmiGraphicsObject*>{item});
        EXPECT_FALSE(item->data.object_id().empty());
    }
    // The view is back to selecting with the rubber band, although the tools were ended by
    // finishing and not by cancelling.
    EXPECT_EQ(view.dragMode(), QGraphicsView::RubberBandDrag);
}

TEST_F(HmiViewTest, ClickToolsFollowTheVertexRules) {
    // triangle: three clicks finish; a repeated click adds nothing
    ASSERT_TRUE(arm("shape_triangle"));
    click(100, 100);
    HmiGraphicsObject* triangle = view.preview_item();
    ASSERT_NE(triangle, nullptr);
    // This lands on the pixel of the first vertex and is not counted. If it were, the click at
    // (200, 100) would be the third vertex and the tool would be finished one click too early.
    click(100.1, 100.2);
    click(200, 100);
    EXPECT_TRUE(view.drawing_tool_active());
    click(150, 200);
    EXPECT_FALSE(view.drawing_tool_active());
    EXPECT_EQ(QRectF(triangle->data.x(), triangle->data.y(), triangle->data.width(), triangle->data.height()),
              QRectF(100, 100, 100, 100));
    // The vertices are fractions of the 100 x 100 box: (150, 200) gives (150 - 100) / 100 = 0.5
    // and (200 - 100) / 100 = 1.
    EXPECT_EQ(points(triangle), Json::array({{0.0, 0.0}, {1.0, 0.0}, {0.5, 1.0}}));

    // free polygon: Enter after two vertices does nothing, after three it finishes
    test::SignalRecorder<> modified(&scene, &HmiScene::scene_modified);
    ASSERT_TRUE(arm("shape_free_polygon"));
    click(10, 10);
    HmiGraphicsObject* polygon = view.preview_item();
    click(50, 10);
    move(60, 80);  // provisional vertex
    EXPECT_EQ(points(polygon).size(), 3u);
    // Three points are stored, but the one under the mouse is not clicked yet. The rule for Enter
    // counts clicked vertices, here two, so the tool stays armed.
    send_key(&view, Qt::Key_Return);
    EXPECT_TRUE(view.drawing_tool_active());
    click(50, 50);
    // The mouse goes far from the last vertex on purpose. If the provisional point were kept, the
    // box would reach x = 300 and be 290 wide, not the 40 between the vertices at 10 and 50.
    move(300, 290);
    send_key(&view, Qt::Key_Enter);
    EXPECT_FALSE(view.drawing_tool_active());
    EXPECT_EQ(points(polygon).size(), 3u);  // the provisional point is dropped
    EXPECT_EQ(polygon->data.width(), 40.0);
    EXPECT_EQ(modified.count(), 1u);

    // polyline: a double click finishes at its own point (two vertices suffice), no fill
    ASSERT_TRUE(arm("shape_polyline"));
    click(300, 20);
    HmiGraphicsObject* polyline = view.preview_item();
    // Qt delivers a double click as press, release, double click, release. The first pair already
    // sets the vertex at (380, 20), so the double click on the same spot must end the line without
    // adding a third one.
    press(380, 20);
    release(380, 20);
    send_button(vp(), QEvent::MouseButtonDblClick, Qt::LeftButton, at(380, 20));
    release(380, 20);
    EXPECT_FALSE(view.drawing_tool_active());
    EXPECT_EQ(points(polyline), Json::array({{0.0, 0.5}, {1.0, 0.5}}));
    // The line is flat, so its height is widened to 0.5 around y = 20: the box starts at 19.75 and
    // both points lie at half of its height.
    EXPECT_EQ(polyline->data.y(), 19.75);
    EXPECT_FALSE(polyline->data.shape_fill());

    // a vertex outside the screen lies on its edge
    ASSERT_TRUE(arm("shape_polyline"));
    // The clicks at (-40, -40) and (100, 400) become the vertices (0, 0) and (100, 300), which
    // span the box expected below.
    click(-40, -40);
    click(100, 400);
    send_key(&view, Qt::Key_Return);
    // Finishing a drawing selects the new object, so it can be fetched from the selection without
    // having kept the preview.
    HmiGraphicsObject* clamped = scene.selected_hmi().at(0);
    EXPECT_EQ(QRectF(clamped->data.x(), clamped->data.y(), clamped->data.width(), clamped->data.height()),
              QRectF(0, 0, 100, 300));
}

TEST_F(HmiViewTest, CancellingLeavesNoTrace) {
    // This recorder stays in place for the first two cancelled drawings, and its count is still 0
    // after both.
    test::SignalRecorder<> modified(&scene, &HmiScene::scene_modified);
    ASSERT_TRUE(arm("shape_rect"));
    press(50, 50);
    move(120, 90);
    ASSERT_NE(view.preview_item(), nullptr);
    send_key(&view, Qt::Key_Escape);
    EXPECT_FALSE(view.drawing_tool_active());
    EXPECT_TRUE(scene.hmi_items().empty());
    EXPECT_EQ(modified.count(), 0u);
    // The button was still down when Escape came, so its release arrives with no tool armed and
    // must not finish or create anything.
    release(120, 90);

    // a right click cancels and suppresses the context menu that follows it
    ASSERT_TRUE(arm("shape_triangle"));
    click(10, 10);
    // The right press alone ends the drawing and removes the preview. The context menu event
    // follows separately, as on a real right click.
    send_button(vp(), QEvent::MouseButtonPress, Qt::RightButton, at(30, 30));
    EXPECT_TRUE(scene.hmi_items().empty());
    bool menu_shown = false;
    // The check is queued before the event is sent, because an open menu could keep sendEvent from
    // returning. If one did appear, this would note it and close it, and the test would fail
    // without hanging.
    QTimer::singleShot(50, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            menu_shown = true;
            popup->close();
        }
    });
    QContextMenuEvent menu_event(QContextMenuEvent::Mouse, at(30, 30), vp()->mapToGlobal(at(30, 30)));
    QApplication::sendEvent(vp(), &menu_event);
    // Waits past the 50 ms of the timer, so the flag is read after the check has run.
    test::wait_ms(100);
    EXPECT_FALSE(menu_shown);
    EXPECT_EQ(modified.count(), 0u);

    // a new tool replaces the armed one silently; runtime mode refuses tools
    ASSERT_TRUE(arm("shape_rect"));
    press(50, 50);
    // Recording starts with the rectangle already armed and begun, so the single notice belongs to
    // the change of tool. A separate notice for dropping the old tool would make it two.
    test::SignalRecorder<QString> tool(&view, &HmiView::drawing_tool_changed);
    ASSERT_TRUE(arm("shape_ellipse"));
    EXPECT_EQ(tool.count(), 1u);
    EXPECT_TRUE(scene.hmi_items().empty());
    view.cancel_draw_tool();
    release(50, 50);
    scene.set_runtime_mode(true);
    EXPECT_FALSE(arm("shape_rect"));
    EXPECT_FALSE(view.activate_draw_tool(nullptr));
    // Removed previews are deleted later by the event loop, which does not run on its own here, so
    // the pending deletions are carried out before the test ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(HmiViewTest, ScreenLoadWhileDrawingLeavesTheToolHarmless) {
    ASSERT_TRUE(arm("shape_rect"));
    press(50, 50);
    // The load empties the scene in the middle of a drag and takes away the preview the view is
    // still working with.
    scene.load_objects(Json::array());
    // Makes the item really go away. Without this it would still be in memory, and the mouse
    // events below would not show whether the view lets go of a deleted preview.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    move(80, 80);
    release(80, 80);
    view.cancel_draw_tool();
    EXPECT_TRUE(scene.hmi_items().empty());
}

TEST_F(HmiViewTest, KeyTableRunsTheSceneCommands) {
    // Adding selects the object, so Ctrl+C has something to copy without a further step.
    HmiGraphicsObject* a = scene.add_object(HmiObject::from_dict({{"kind", "button"}, {"x", 20}, {"y", 20}}));
    send_key(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(scene.clipboard_data.size(), 1u);
    send_key(&view, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(scene.hmi_items().size(), 2u);
    // Only the pasted copy is selected after pasting, so duplicating adds one object and gives 3.
    // With both selected it would give 4.
    send_key(&view, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(scene.hmi_items().size(), 3u);
    send_key(&view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(scene.selected_hmi().size(), 3u);
    // Ctrl+A left all three selected, so the selection is cleared first and the delete key then
    // removes a alone.
    scene.clearSelection();
    a->setSelected(true);
    send_key(&view, Qt::Key_Delete, Qt::ShiftModifier);  // deletes, never cuts
    EXPECT_EQ(scene.hmi_items().size(), 2u);
    EXPECT_EQ(scene.clipboard_data.size(), 1u);
    scene.hmi_items()[0]->setSelected(true);
    send_key(&view, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(scene.hmi_items().size(), 1u);

    // This is the press without its release, so Space counts as held until the release event
    // further down.
    send_key(&view, Qt::Key_Space);
    EXPECT_EQ(view.dragMode(), QGraphicsView::ScrollHandDrag);
    ASSERT_TRUE(arm("shape_rect"));
    press(200, 200);  // panning: presses do not draw
    release(200, 200);
    EXPECT_EQ(view.preview_item(), nullptr);
    send_key(&view, Qt::Key_Space, {}, true);
    // The tool was armed while panning and is still armed, so letting go of Space leads to NoDrag
    // and not back to the rubber band in force before Space. The rubber band returns once the tool
    // is cancelled.
    EXPECT_EQ(view.dragMode(), QGraphicsView::NoDrag);
    view.cancel_draw_tool();
    EXPECT_EQ(view.dragMode(), QGraphicsView::RubberBandDrag);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(HmiViewTest, EmptyAreaMenuTextsAndPaste) {
    QMenu menu;
    // The menu is filled without being shown, so its actions can be triggered directly and no
    // popup has to be closed.
    view.build_empty_area_menu(menu);
    QStringList texts;
    // Separators are listed as "-" so that the list has the same indexes as the actions: 0 pastes,
    // 2 to 4 send requests and 6 selects everything.
    for (QAction* action : menu.actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Pegar"), "-", QStringLiteral("\uFF0B Insertar desde galer\u00EDa\u2026"),
                                  QStringLiteral("🎨 Fondo / Propiedades de pantalla…"),
                                  QStringLiteral("✎ Renombrar pantalla…"), "-", QStringLiteral("Seleccionar todo")}));
    // Nothing has been copied yet, so there is nothing to paste.
    EXPECT_FALSE(menu.actions()[0]->isEnabled());
    test::SignalRecorder<> gallery(&view, &HmiView::gallery_requested);
    test::SignalRecorder<> background(&view, &HmiView::background_requested);
    test::SignalRecorder<> rename(&view, &HmiView::rename_screen_requested);
    menu.actions()[2]->trigger();
    menu.actions()[3]->trigger();
    menu.actions()[4]->trigger();
    EXPECT_EQ(gallery.count() + background.count() + rename.count(), 3u);

    scene.add_object(HmiObject::from_dict({{"kind", "button"}}));
    scene.copy_selected();
    // A second menu is built after the copying, since the first was filled while the clipboard was
    // empty.
    QMenu filled;
    view.build_empty_area_menu(filled);
    ASSERT_TRUE(filled.actions()[0]->isEnabled());
    filled.actions()[0]->trigger();
    EXPECT_EQ(scene.hmi_items().size(), 2u);
    filled.actions()[6]->trigger();
    EXPECT_EQ(scene.selected_hmi().size(), 2u);
}

TEST_F(HmiViewTest, RightClickOnTheEmptyAreaOpensTheScreenMenu) {
    // The button lies at (300, 200), well away from the right click at (40, 40), and is selected,
    // so the clearing of the selection can be seen at the end.
    HmiGraphicsObject* a = scene.add_object(HmiObject::from_dict({{"kind", "button"}, {"x", 300}, {"y", 200}}));
    ASSERT_TRUE(a->isSelected());
    QStringList shown;
    // The menu keeps sendEvent from returning until it is closed, so the closing has to be queued
    // first. The texts are collected while the menu is open, because its actions may be gone
    // afterwards.
    QTimer::singleShot(50, [&] {
        if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : popup->actions()) shown << action->text();
            popup->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, at(40, 40), vp()->mapToGlobal(at(40, 40)));
    QApplication::sendEvent(vp(), &event);
    test::wait_ms(20);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.front(), QStringLiteral("Pegar"));
    EXPECT_EQ(shown.back(), QStringLiteral("Seleccionar todo"));
    EXPECT_TRUE(scene.selectedItems().isEmpty());  // the empty area clears the selection
}

TEST_F(HmiViewTest, DeactivationReleasesHeldMomentaryBits) {
    tags.add("M", "", "BOOL", "SIM", false);
    // Runtime mode is set before the button is added, so that the button takes it over and a press
    // runs its events.
    scene.set_runtime_mode(true);
    HmiGraphicsObject* button = scene.add_object(HmiObject::from_dict(
        {{"kind", "button"}, {"x", 50}, {"y", 50}, {"events", {{"on_press", {{{"type", "MOMENTARY_BIT"}, {"tag", "M"}}}}}}}));
    // The point is given in the button's own coordinates and mapped through the scene to the
    // viewport, so it does not depend on where the button stands.
    test::send_mouse(vp(), QEvent::MouseButtonPress, view.mapFromScene(button->mapToScene(QPointF(20, 20))));
    ASSERT_TRUE(truthy(tags.get("M")));
    QEvent deactivate(QEvent::WindowDeactivate);
    QWidget other;
    // The event goes to a widget that has nothing to do with the view, so the view must watch the
    // whole application and not just its own events.
    QApplication::sendEvent(&other, &deactivate);  // any window of the application
    EXPECT_FALSE(truthy(tags.get("M")));
    // The real release comes after the bit has been cleared. Sending it ends the press, so no
    // mouse button is left held when the fixture is torn down.
    test::send_mouse(vp(), QEvent::MouseButtonRelease, view.mapFromScene(button->mapToScene(QPointF(20, 20))));
}

TEST_F(HmiViewTest, BackgroundOutlineAndGridPixels) {
    Screen screen("Main");
    screen.background = "#204060";
    view.set_screen_background(screen);
    QImage image = view.grab().toImage();
    // The image is captured by reference, so assigning a new grab is enough for later probes. The
    // points are viewport positions but the picture shows the whole view, so both must have the
    // same origin.
    auto px = [&](double x, double y) { return image.pixelColor(at(x, y)); };
    EXPECT_EQ(px(-10, 150), QColor("#090d10"));  // outside the screen
    EXPECT_EQ(px(410, 310), QColor("#090d10"));
    EXPECT_EQ(px(30, 30), QColor("#204060"));
    // The probe keeps clear of lines in the other direction: x = 40 is a multiple of 20 and y = 30
    // is not. A point such as (40, 60) could not tell which of the two lines was drawn.
    EXPECT_EQ(px(40, 30), QColor("#1b242b"));    // a grid line at a multiple of 20
    EXPECT_EQ(px(30, 60), QColor("#1b242b"));
    EXPECT_EQ(px(100, 30), QColor("#27333c"));   // every fifth line is a major one
    test::save_snapshot(image, "hmi_view_grid_100");

    // The empty arguments leave their settings as they are, and just the spacing changes to 25.
    // The line at x = 40 disappears and one appears at 50, which is minor because the fifth lies
    // at 125.
    scene.configure_grid({}, {}, {}, 25, 25);
    image = view.grab().toImage();
    EXPECT_EQ(px(40, 30), QColor("#204060"));
    EXPECT_EQ(px(50, 30), QColor("#1b242b"));
    scene.configure_grid(false);
    image = view.grab().toImage();
    EXPECT_EQ(px(50, 30), QColor("#204060"));

    // The grid is switched on again first, so its absence below is due to runtime mode and not to
    // the earlier switch.
    scene.configure_grid(true, {}, {}, 20, 20);
    scene.set_runtime_mode(true);
    image = view.grab().toImage();
    EXPECT_EQ(px(40, 30), QColor("#204060"));  // neither grid nor outline in runtime mode
    EXPECT_EQ(px(100, 30), QColor("#204060"));
    // The left edge of the screen, where the outline would run.
    EXPECT_EQ(px(0, 150), QColor("#204060"));
    scene.set_runtime_mode(false);

    // These pictures are just saved for viewing, and no pixel of them is checked.
    for (double zoom : {50.0, 200.0}) {
        view.set_zoom_percent(zoom);
        test::save_snapshot(view.grab().toImage(), QStringLiteral("hmi_view_grid_%1").arg(int(zoom)));
    }
}

TEST_F(HmiViewTest, BackgroundModesAndImageFits) {
    // Grid lines would cover the picture and could fall on a probe, so the grid is switched off.
    scene.configure_grid(false);
    scene.set_runtime_mode(true);  // no outline
    const QColor red(Qt::red), blue(Qt::blue), base("#204060");
    struct Probe {
        QPointF at;
        QColor colour;
    };
    // "center" keeps 100 x 50, which covers x 150 to 250 and y 125 to 175. "fit" scales by the
    // smaller of 4 and 6, giving 400 x 200 with bare strips 50 high above and below. "fill" takes
    // the larger, 600 x 300, and loses 100 at each side, so the colours still meet at x = 200.
    struct Case {
        const char* fit;
        // In the "tile" case the picture repeats every 100 units across and every 50 down. The
        // probe at (160, 290) is therefore 60 into its tile, in the blue half.
        std::vector<Probe> probes;
    } cases[] = {
        // 100 x 50 picture on a 400 x 300 screen
        {"center", {{{160, 150}, red}, {{240, 150}, blue}, {{100, 150}, base}, {{200, 100}, base}}},
        {"stretch", {{{20, 20}, red}, {{380, 280}, blue}}},
        {"fill", {{{5, 5}, red}, {{395, 295}, blue}, {{195, 150}, red}, {{205, 150}, blue}}},
        {"fit", {{{100, 150}, red}, {{300, 150}, blue}, {{200, 20}, base}, {{200, 280}, base}}},
        {"tile", {{{10, 10}, red}, {{60, 10}, blue}, {{110, 10}, red}, {{10, 60}, red}, {{160, 290}, blue}}},
        {"Bogus", {{{160, 150}, red}, {{100, 150}, base}}},  // anything else: centred
    };
    const QString picture = png_b64(halves());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fit);
        Screen screen("Main");
        screen.background = "#204060";
        // The mode is written with a capital here and the picture still has to appear.
        screen.background_mode = "Image";
        screen.background_image_fit = c.fit;
        screen.background_image_b64 = picture.toStdString();
        view.set_screen_background(screen);
        const QImage image = view.grab().toImage();
        for (const Probe& p : c.probes) {
            SCOPED_TRACE(p.at.x());
            // Scaling may blend pixels slightly, so colours on the picture are compared with a
            // tolerance.
            EXPECT_TRUE(near(image.pixelColor(at(p.at.x(), p.at.y())), p.colour))
                << image.pixelColor(at(p.at.x(), p.at.y())).name().toStdString();
        }
        test::save_snapshot(image, QStringLiteral("hmi_view_image_%1").arg(QString::fromLatin1(c.fit).toLower()));
    }

    Screen broken("Main");
    broken.background = "#204060";
    broken.background_mode = "image";
    broken.background_image_b64 = "not base64 of a picture";
    view.set_screen_background(broken);
    // Data that is no picture leaves a null image, and the screen then shows its plain colour.
    EXPECT_TRUE(view.background_image().isNull());
    EXPECT_EQ(view.grab().toImage().pixelColor(at(200, 150)), base);

    Screen faded = broken;
    faded.background_image_b64 = picture.toStdString();
    faded.background_image_fit = "stretch";
    // Above the range, so the view has to hold it as 1.0. The 0.0 set next lies at the other end:
    // the opacity fades the picture and not the colour beneath, which then shows unchanged.
    faded.background_opacity = 7.0;
    view.set_screen_background(faded);
    EXPECT_EQ(view.background_opacity(), 1.0);
    faded.background_opacity = 0.0;
    view.set_screen_background(faded);
    EXPECT_EQ(view.grab().toImage().pixelColor(at(20, 20)), base);

    Screen gradient("Main");
    gradient.background = "#000000";
    gradient.background_mode = "gradient";
    gradient.background_color2 = "#ffffff";
    view.set_screen_background(gradient);
    const QImage image = view.grab().toImage();
    // The gradient runs from the first colour at the top left to the second at the bottom right.
    // The probes sit two or three units inside the corners, hence the small margins, and the
    // centre must be halfway, 128 give or take 12.
    EXPECT_LT(image.pixelColor(at(2, 2)).red(), 20);
    EXPECT_GT(image.pixelColor(at(397, 297)).red(), 235);
    EXPECT_TRUE(near(image.pixelColor(at(200, 150)), QColor(128, 128, 128), 12));
    test::save_snapshot(image, "hmi_view_gradient");

    Screen plain("Main");
    plain.background = "";
    plain.background_mode = "";
    view.set_screen_background(plain);
    EXPECT_EQ(view.background_mode(), "color");
    EXPECT_EQ(view.grab().toImage().pixelColor(at(200, 150)), QColor("#10151a"));
    test::save_snapshot(view.grab().toImage(), "hmi_view_color");
}

}  // namespace
}  // namespace orva
