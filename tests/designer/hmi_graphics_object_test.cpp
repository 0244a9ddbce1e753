// The screen item's record binding: construction, minima and drawn sizes, hit and bounding
// areas, rotation, the position write-back (two decimals; never from runtime moves), kind
// changes, flags per mode and lock, the edit menu (entries, order, effects, selection before
// the menu), grip geometry per zoom, dynamics set-up and the viewer repaint timer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsView>
#include <QMenu>
#include <QTimer>

#include "core/action_engine.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

using Recorder = test::SignalRecorder<HmiGraphicsObject*>;

// Fields left out of the mapping take the record's own defaults, so each test names only what it
// is about.
HmiObject object(const Json& fields) { return HmiObject::from_dict(fields); }

// Builds a tiny real picture in memory, so the image tests need no file. The text has the form
// that image_b64 holds in a record.
std::string png_b64() {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

class HmiGraphicsObjectTest : public ::testing::Test {
protected:
    // The item keeps working with the fixture's tag table and action engine, so a test can change
    // a tag and see the item follow.
    std::unique_ptr<HmiGraphicsObject> make(const Json& fields) {
        return std::make_unique<HmiGraphicsObject>(object(fields), &tags, &engine);
    }
    // Declared before the engine, which is built from it. Members are destroyed in reverse order,
    // so the table also outlives the engine.
    TagStore tags;
    ActionEngine engine{tags};
};

TEST_F(HmiGraphicsObjectTest, ConstructionTakesRecordState) {
    auto item = make({{"kind", "button"}, {"visual_asset_id", "button.bevel.blue"}, {"appearance", "default"},
                      {"x", 12.5}, {"y", 40}, {"z", 14}, {"rotation", 30}, {"opacity", 0.01}});
    // The record's appearance was "default", so a specific visual_asset_id wins over it.
    EXPECT_EQ(item->data.appearance(), "button.bevel.blue");
    EXPECT_EQ(item->pos(), QPointF(12.5, 40));
    EXPECT_EQ(item->zValue(), 14);
    EXPECT_EQ(item->rotation(), 30);
    // An opacity of 0.01 is raised to 0.05, so the object can't become fully invisible in the
    // editor.
    EXPECT_DOUBLE_EQ(item->opacity(), 0.05);
    // Rotation turns the object around its centre. With Qt's default origin it would swing around
    // the top left corner.
    EXPECT_EQ(item->transformOriginPoint(), item->objectRect().center());
    EXPECT_FALSE(item->runtime_mode);
    EXPECT_TRUE(item->acceptHoverEvents());
    // Every kind of dynamic has an entry even though this record configures none.
    EXPECT_EQ(item->dynamics().size(), 10u);
    EXPECT_EQ(item->data.x(), 12.5);  // construction writes nothing back
}

TEST_F(HmiGraphicsObjectTest, SetSizeRaisesToTheEngineeringMinimum) {
    // The minimum depends on the kind: 18 for buttons, gauges and unknown kinds, 0.5 for images,
    // and 5 is fine for a rectangle. Each side is checked on its own, so the gauge keeps its width
    // of 300 while its height goes from 17.9 to 18.
    const struct { const char* kind; double w, h, out_w, out_h; } cases[] = {
        {"button", 5, 5, 18, 18}, {"shape_rect", 5, 5, 5, 5}, {"image", 0.1, 0.1, 0.5, 0.5},
        {"gauge", 300, 17.9, 300, 18}, {"plugin_kind", 1, 1, 18, 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto item = make({{"kind", c.kind}});
        Recorder changed(item->signals, &GraphicsSignals::changed);
        item->set_size(c.w, c.h);
        EXPECT_DOUBLE_EQ(item->data.width(), c.out_w);
        EXPECT_DOUBLE_EQ(item->data.height(), c.out_h);
        // The origin has to follow the new size, or a rotated object would turn around its old
        // centre.
        EXPECT_EQ(item->transformOriginPoint(), QPointF(c.out_w / 2, c.out_h / 2));
        // Both sides change in one call, and listeners must hear of it once.
        EXPECT_EQ(changed.count(), 1u);
    }
}

TEST_F(HmiGraphicsObjectTest, LoadedSizesAreDrawnAtLeastTheFamilyMinimum) {
    // Loading is more lenient than set_size: a stored 12 is below the 18 that set_size enforces,
    // yet it is kept and drawn as it is.
    auto twelve = make({{"kind", "button"}, {"width", 12}, {"height", 30}});
    EXPECT_EQ(twelve->data.width(), 12);
    EXPECT_EQ(twelve->objectRect(), QRectF(0, 0, 12, 30));
    auto eight = make({{"kind", "button"}, {"width", 8}, {"height", 30}});
    // Only the drawn size is raised, here from 8 to the drawing minimum of 10.
    EXPECT_EQ(eight->objectRect().width(), 10);
    auto line = make({{"kind", "shape_line"}, {"width", 0.1}, {"height", 40}});
    EXPECT_EQ(line->objectRect().width(), 0.5);
    // hit area: 9 beyond the object on every side; painting may reach the grips beyond it
    EXPECT_EQ(twelve->shape().boundingRect(), QRectF(-9, -9, 30, 48));
    // Qt expects everything an item paints or reacts to to lie inside its bounding rectangle,
    // otherwise parts are left behind or missed.
    EXPECT_TRUE(twelve->boundingRect().contains(twelve->shape().boundingRect()));
    twelve->setPos(100, 50);
    // The hit area moved to the item's position: 100 - 9 = 91 and 50 - 9 = 41, with the same 30 by
    // 48 size as above.
    EXPECT_EQ(twelve->hmi_scene_rect(), QRectF(91, 41, 30, 48));
}

TEST_F(HmiGraphicsObjectTest, RotateByWrapsInto0To360) {
    auto item = make({{"kind", "button"}});
    // 0 - 90 wraps to 270. Record and item must agree, since one is saved and the other is drawn.
    item->rotate_by(-90);
    EXPECT_EQ(item->data.rotation(), 270);
    EXPECT_EQ(item->rotation(), 270);
    item->rotate_by(90);
    item->rotate_by(180);
    item->rotate_by(180);
    // The steps are 270, 0, 180 and 360. A full turn is stored as 0, so 360 itself never appears.
    EXPECT_EQ(item->data.rotation(), 0);
}

TEST_F(HmiGraphicsObjectTest, MovesWriteBackRoundedButRuntimeMovesNever) {
    HmiScene scene(&tags, &engine);
    HmiGraphicsObject* item = scene.add_object(object({{"kind", "button"}, {"x", 0}, {"y", 0}}));
    Recorder changed(item->signals, &GraphicsSignals::changed);
    // More decimals than the record keeps: 10.126 is stored as 10.13 and 20.004 as 20.0.
    item->setPos(10.126, 20.004);
    EXPECT_DOUBLE_EQ(item->data.x(), 10.13);
    EXPECT_DOUBLE_EQ(item->data.y(), 20.0);
    // x and y both changed, but one move is one signal.
    EXPECT_EQ(changed.count(), 1u);
    item->set_runtime_mode(true);
    // Runtime moves are temporary. If this one were written back, running a screen would alter its
    // design.
    item->setPos(300, 400);
    EXPECT_DOUBLE_EQ(item->data.x(), 10.13);
    item->set_runtime_mode(false);
    // Leaving runtime mode puts the item back on the record's position, which is the rounded one,
    // not the 10.126 it was first moved to.
    EXPECT_EQ(item->pos(), QPointF(10.13, 20.0));
    EXPECT_DOUBLE_EQ(item->data.x(), 10.13);
}

TEST_F(HmiGraphicsObjectTest, TransformVisualTypeKeepsFunction) {
    // Kept in a variable because the same value is compared at the end of the change to "valve".
    Json dynamics = {{"fill", {{"enabled", true}, {"tag", "T1"}}}};
    auto item = make({{"kind", "image"}, {"image_b64", png_b64()}, {"tag", "T1"}, {"name", "Img"},
                      {"bindings", {{"dynamics", dynamics}}},
                      {"events", {{"on_click", Json::array({Json{{"type", "SET_TAG"}, {"tag", "T1"}}})}}}});
    EXPECT_FALSE(item->shown_picture().isNull());
    Recorder changed(item->signals, &GraphicsSignals::changed);
    // The change swaps how the object looks and must leave what it does alone: tag, name, events
    // and dynamics.
    item->transform_visual_type("valve", "valve.ball.green", "#30b85a");
    EXPECT_EQ(changed.count(), 1u);
    EXPECT_EQ(item->data.kind(), "valve");
    // The picture belongs to the old kind. It is cleared in the record as well as in the item, so
    // it isn't saved along with a valve.
    EXPECT_TRUE(item->data.image_b64().is_null());
    EXPECT_TRUE(item->shown_picture().isNull());
    EXPECT_EQ(item->data.appearance(), "valve.ball.green");
    // Appearance and asset id are written as a pair. Since construction prefers the asset id, a
    // stale one would bring the old look back on the next load.
    EXPECT_EQ(item->data.visual_asset_id(), "valve.ball.green");
    EXPECT_EQ(item->data.color(), "#30b85a");
    EXPECT_EQ(item->data.tag(), "T1");
    EXPECT_EQ(item->data.name(), "Img");
    EXPECT_EQ(item->data.event_actions("on_click").size(), 1u);
    EXPECT_EQ(item->data.bindings()["dynamics"], dynamics);
    item->transform_visual_type("image", "user.image", "", "", "not base64 picture");
    EXPECT_TRUE(item->shown_picture().isNull());  // a bad picture leaves none, silently
    EXPECT_EQ(item->data.appearance(), "user.image");
    // An empty choice is stored as "default" in both fields, so the record holds no empty
    // appearance.
    item->set_appearance("");
    EXPECT_EQ(item->data.appearance(), "default");
    EXPECT_EQ(item->data.visual_asset_id(), "default");
}

TEST_F(HmiGraphicsObjectTest, FlagsFollowModeAndLock) {
    auto locked = make({{"kind", "button"}, {"locked", true}});
    auto free = make({{"kind", "button"}});
    // The order of the three values is selectable, movable, focusable.
    auto flags = [](HmiGraphicsObject& i) {
        return std::tuple(bool(i.flags() & QGraphicsItem::ItemIsSelectable), bool(i.flags() & QGraphicsItem::ItemIsMovable),
                          bool(i.flags() & QGraphicsItem::ItemIsFocusable));
    };
    EXPECT_EQ(flags(*free), std::tuple(true, true, false));
    EXPECT_EQ(free->cursor().shape(), Qt::SizeAllCursor);
    // A lock takes away only the moving. The object stays selectable.
    EXPECT_EQ(flags(*locked), std::tuple(true, false, false));
    EXPECT_EQ(locked->cursor().shape(), Qt::ArrowCursor);
    for (auto* item : {locked.get(), free.get()}) {
        item->set_runtime_mode(true);
        // The lock plays no part in runtime mode: both objects lose the editing flags and gain
        // focus.
        EXPECT_EQ(flags(*item), std::tuple(false, false, true));
        EXPECT_EQ(item->cursor().shape(), Qt::PointingHandCursor);  // an operable kind
    }
    locked->set_runtime_mode(false);
    // Going back has to derive the flags from the lock again; restoring a fixed set would make
    // this object movable.
    EXPECT_EQ(flags(*locked), std::tuple(true, false, false));
    auto gauge = make({{"kind", "gauge"}});
    gauge->set_runtime_mode(true);
    // A gauge only displays, so the cursor must not suggest that it can be pressed.
    EXPECT_EQ(gauge->cursor().shape(), Qt::ArrowCursor);
}

std::vector<QString> texts(const QMenu& menu) {
    std::vector<QString> out;
    // Separators get a visible mark, so the comparisons below also pin where the groups begin and
    // end.
    for (QAction* a : menu.actions()) out.push_back(a->isSeparator() ? QStringLiteral("---") : a->text());
    return out;
}

// Searches submenus depth first and compares an entry's own text before going into it, so the
// title of a submenu is found too. Null means that the text is nowhere in the menu.
QAction* find_action(QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions()) {
        if (a->text() == text) return a;
        if (a->menu())
            if (QAction* inner = find_action(*a->menu(), text)) return inner;
    }
    return nullptr;
}

TEST_F(HmiGraphicsObjectTest, EditMenuEntriesInOrder) {
    auto item = make({{"kind", "button"}});
    QMenu menu;
    item->build_edit_menu(menu);
    EXPECT_EQ(texts(menu), (std::vector<QString>{
                               "Editar", "---", "🎨 Elegir apariencia…", "⚡ Eventos y acciones…", "◉ Dinámicos…",
                               "Propiedades", "Grupo / componente", "---", "Orden", "Rotar", "Tamaño",
                               "Voltear / espejo", "Alinear selección", "Distribuir selección", "Bloquear"}));
    // The entry at index 0 is "Editar", whose submenu holds the clipboard and delete commands.
    EXPECT_EQ(texts(*menu.actions()[0]->menu()),
              (std::vector<QString>{"Copiar", "Cortar", "Duplicar", "---", "Eliminar"}));
    EXPECT_EQ(texts(*find_action(menu, "Grupo / componente")->menu()),
              (std::vector<QString>{"Agrupar selección", "Desagrupar selección", "---",
                                    "Guardar selección como componente…"}));
    EXPECT_EQ(texts(*find_action(menu, "Orden")->menu()),
              (std::vector<QString>{"Traer al frente", "Avanzar", "Retroceder", "Enviar al fondo"}));
    EXPECT_EQ(texts(*find_action(menu, "Rotar")->menu()),
              (std::vector<QString>{"90° derecha", "90° izquierda", "180°"}));
    // For the last four submenus only the number of entries is fixed, not their texts.
    EXPECT_EQ(texts(*find_action(menu, "Alinear selección")->menu()).size(), 6u);
    EXPECT_EQ(texts(*find_action(menu, "Distribuir selección")->menu()).size(), 2u);
    EXPECT_EQ(texts(*find_action(menu, "Voltear / espejo")->menu()).size(), 2u);
    EXPECT_EQ(texts(*find_action(menu, "Tamaño")->menu()).size(), 3u);
}

TEST_F(HmiGraphicsObjectTest, EditMenuEntriesAct) {
    // Being locked changes the last entry: it reads "Desbloquear" here and "Bloquear" in the test
    // above.
    auto item = make({{"kind", "button"}, {"locked", true}});
    QMenu menu;
    item->build_edit_menu(menu);
    Recorder changed(item->signals, &GraphicsSignals::changed);
    Recorder dynamics(item->signals, &GraphicsSignals::dynamics_requested);
    Recorder component(item->signals, &GraphicsSignals::save_component_requested);
    ASSERT_NE(find_action(menu, "Copiar"), nullptr);  // a locked object keeps every entry
    find_action(menu, "Desbloquear")->trigger();
    EXPECT_FALSE(item->data.locked());
    // Unlocking has to reach the item's flags at once, not just the record.
    EXPECT_TRUE(item->flags() & QGraphicsItem::ItemIsMovable);
    EXPECT_EQ(changed.count(), 1u);
    // The item opens no dialog itself. It sends a signal with itself as the argument and leaves
    // the rest to the listener.
    find_action(menu, "◉ Dinámicos…")->trigger();
    ASSERT_EQ(dynamics.count(), 1u);
    EXPECT_EQ(std::get<0>(dynamics.at(0)), item.get());
    find_action(menu, "Guardar selección como componente…")->trigger();
    EXPECT_EQ(component.count(), 1u);
    find_action(menu, "90° izquierda")->trigger();
    // A left turn from 0 goes through the same wrap as rotate_by.
    EXPECT_EQ(item->data.rotation(), 270);
    find_action(menu, "Traer al frente")->trigger();  // without a scene: nothing happens
}

TEST_F(HmiGraphicsObjectTest, RightClickSelectsOnlyThatObjectFirst) {
    HmiScene scene(&tags, &engine);
    HmiGraphicsObject* a = scene.add_object(object({{"kind", "button"}}));
    HmiGraphicsObject* b = scene.add_object(object({{"kind", "button"}}));
    HmiGraphicsObject* c = scene.add_object(object({{"kind", "button"}}));
    // Two other objects are selected and the clicked one is not, so the menu has to replace the
    // selection, not extend it.
    a->setSelected(true);
    b->setSelected(true);
    c->setSelected(false);
    bool menu_seen = false;
    // The menu blocks inside sendEvent, so closing it must be arranged beforehand. The timer fires
    // in the menu's own event loop; without it the test would wait forever.
    QTimer::singleShot(0, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            menu_seen = true;
            popup->close();
        }
    });
    QGraphicsSceneContextMenuEvent event(QEvent::GraphicsSceneContextMenu);
    event.setScreenPos(QPoint(10, 10));
    // Starts out as not accepted, so the check below sees only what the item itself did.
    event.setAccepted(false);
    scene.sendEvent(c, &event);
    EXPECT_TRUE(menu_seen);
    EXPECT_FALSE(event.isAccepted());  // dismissed: nothing happened
    EXPECT_EQ(scene.selected_hmi(), std::vector<HmiGraphicsObject*>{c});
}

TEST_F(HmiGraphicsObjectTest, GripSizeFollowsTheViewZoom) {
    HmiScene scene(&tags, &engine);
    QGraphicsView view(&scene);
    HmiGraphicsObject* item = scene.add_object(object({{"kind", "button"}, {"width", 100}, {"height", 50}}));
    // The side is 9 divided by the zoom, so a grip looks the same size on screen, but it is kept
    // between 3 and 36. At zoom 4 the result 2.25 becomes 3, and at 0.1 the result 90 becomes 36.
    // At 0.005 the zoom is disregarded and the side is 9, as at zoom 1.
    const struct { double zoom; double side; } cases[] = {{1, 9}, {2, 4.5}, {4, 3}, {0.25, 36}, {0.1, 36}, {0.005, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        view.setTransform(QTransform::fromScale(c.zoom, c.zoom));
        const auto grips = item->_handle_rects();
        ASSERT_EQ(grips.size(), 8u);
        EXPECT_DOUBLE_EQ(grips[0].second.width(), c.side);
        // The bounding area has to grow with the grips and leave 2 more around them. At zoom 0.25
        // they are 36 wide and reach far beyond the object.
        EXPECT_TRUE(item->boundingRect().contains(grips[0].second.adjusted(-2, -2, 2, 2)));
    }
    view.setTransform(QTransform());
    const auto grips = item->_handle_rects();
    std::vector<std::string> names;
    for (const auto& [name, rect] : grips) names.push_back(name);
    // Clockwise from the top left corner. Index 3 is therefore the right grip, centred halfway
    // down the edge of the 100 by 50 button.
    EXPECT_EQ(names, (std::vector<std::string>{"tl", "t", "tr", "r", "br", "b", "bl", "l"}));
    EXPECT_EQ(grips[3].second.center(), QPointF(100, 25));
    item->set_runtime_mode(true);
    view.setTransform(QTransform::fromScale(4, 4));
    // The view is at 4, but runtime mode shows no grips, so the zoom is not asked for.
    EXPECT_EQ(item->_editor_view_scale(), 1.0);
}

TEST_F(HmiGraphicsObjectTest, LineEndpointsAndNames) {
    auto line = make({{"kind", "shape_line"}, {"width", 100}, {"height", 50}});
    // The record has no shape_points, so the default line is used. Points are fractions of the
    // size: 4 of 100 is 0.04 and 42.5 of 50 is 0.85.
    const auto [p0, p1] = line->_line_points_local();
    EXPECT_DOUBLE_EQ(p0.x(), 4.0);
    EXPECT_DOUBLE_EQ(p0.y(), 42.5);
    // Each end is named after the corner it lies nearest to, in the order of the points. The
    // default line starts at the bottom left.
    EXPECT_EQ(line->_line_handle_endpoints(), (std::pair<std::string, std::string>("bl", "tr")));
    // The points run from right to left, so the right end comes first. Both lie at exactly half
    // the height, which counts as the top.
    auto flat = make({{"kind", "shape_line"}, {"width", 100}, {"height", 0.5},
                      {"shape_points", Json::parse("[[1,0.5],[0,0.5]]")}});
    EXPECT_EQ(flat->_line_handle_endpoints(), (std::pair<std::string, std::string>("tr", "tl")));
    // Both ends lie in the bottom right quarter and would both be "br". The names fall back to
    // right and left, and the end at 0.9 is the right one.
    auto same_quadrant = make({{"kind", "shape_line"}, {"width", 100}, {"height", 100},
                               {"shape_points", Json::parse("[[0.9,0.6],[0.6,0.9]]")}});
    EXPECT_EQ(same_quadrant->_line_handle_endpoints(), (std::pair<std::string, std::string>("r", "l")));
    const auto grips = same_quadrant->_handle_rects();
    // A line has a grip at each end instead of the eight around a box.
    ASSERT_EQ(grips.size(), 2u);
    EXPECT_EQ(grips[0].first, "r");
    EXPECT_EQ(grips[0].second.center(), QPointF(90, 60));
    // a thin line is hit in a band of 8 around the segment
    EXPECT_TRUE(flat->shape().contains(QPointF(50, 3.5)));
    // The segment runs at y = 0.25, and half the band is 4. So 3.5 is inside, being 3.25 away, and
    // 6 is outside at 5.75.
    EXPECT_FALSE(flat->shape().contains(QPointF(50, 6)));
}

TEST_F(HmiGraphicsObjectTest, OverlaySuppressedOnlyInEditModeMoves) {
    auto item = make({{"kind", "button"}});
    // An item at rest shows its overlay in edit mode, and switching to runtime mode must not set
    // the suppression either.
    EXPECT_FALSE(item->_selection_overlay_suppressed());
    item->set_runtime_mode(true);
    EXPECT_FALSE(item->_selection_overlay_suppressed());
}

TEST_F(HmiGraphicsObjectTest, ValueAndOwnRatio) {
    tags.add("LEVEL", "", "REAL", "SIM", 25.0);
    auto tank = make({{"kind", "tank"}, {"tag", "LEVEL"}, {"min_value", 0}, {"max_value", 50}});
    EXPECT_EQ(tank->value(), 25.0);
    // (25 - 0) / (50 - 0) gives 0.5.
    EXPECT_DOUBLE_EQ(tank->ratio(), 0.5);
    // The item isn't told about the change; it reads the table when asked. 80 of 50 would be 1.6,
    // so the ratio is held at 1.
    tags.set("LEVEL", 80.0);
    EXPECT_DOUBLE_EQ(tank->ratio(), 1.0);
    auto untagged = make({{"kind", "tank"}});
    EXPECT_EQ(untagged->value(), 0);
    auto flat = make({{"kind", "bar"}, {"tag", "LEVEL"}, {"min_value", 5}, {"max_value", 5}});
    // Equal limits would mean a division by zero, so the ratio is 0 whatever the tag holds.
    EXPECT_EQ(flat->ratio(), 0.0);
}

TEST_F(HmiGraphicsObjectTest, DynamicsSetUp) {
    // Each entry is irregular in its own way: "enabled" is a number and the tag has spaces, "move"
    // has no "enabled" at all, and "size" is not an object. None of this may keep the item from
    // being built.
    Json dynamics = {{"blink", {{"enabled", 1}, {"tag", " B1 "}, {"period_ms", 3000}}},
                     {"move", {{"tag", "M1"}}}, {"size", "broken"}};
    auto item = make({{"kind", "button"}, {"bindings", {{"dynamics", dynamics}}}});
    EXPECT_TRUE(item->has_dynamics());
    // The tags are collected trimmed. "M1" is in the set although its entry does not say that it
    // is enabled.
    EXPECT_EQ(item->_dynamic_tags(), (std::set<std::string>{"B1", "M1"}));
    EXPECT_EQ(item->dynamics()["blink"]["tag"], "B1");
    // The whole dynamics value has the wrong type here, which counts as having none.
    auto plain = make({{"kind", "button"}, {"bindings", {{"dynamics", 7}}}});
    EXPECT_FALSE(plain->has_dynamics());
    EXPECT_TRUE(plain->_dynamic_tags().empty());
}

TEST_F(HmiGraphicsObjectTest, ViewerRepaintTimerFollowsKind) {
    auto table = make({{"kind", "data_table"}});
    EXPECT_TRUE(table->has_viewer_timer());
    // Changing the kind has to stop the timer as well as start it, or a former table would go on
    // repainting as a button.
    table->transform_visual_type("button");
    EXPECT_FALSE(table->has_viewer_timer());
    table->transform_visual_type("alarm_viewer");
    EXPECT_TRUE(table->has_viewer_timer());
    EXPECT_FALSE(make({{"kind", "gauge"}})->has_viewer_timer());
}

}  // namespace
}  // namespace orva
