// Painting of screen items, by pixel probes on items rendered through their scene: state
// colours of valves and word indicators, the pressed tint, shape strokes kept inside,
// runtime substitutions that never reach the record, trend limits, numeric faces, the
// password mask in both modes, the quality frame and badge, flips, selection decoration,
// and nothing drawn outside the bounding rectangle. Review sheets of every kind, the
// qualities and the shapes.
#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>

#include "core/action_engine.h"
#include "core/base/strings.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "tests/support/gui/snapshots.h"

namespace orva {
namespace {

// render fills the image with this colour first, so a probe that finds it shows that nothing
// visible was painted there.
const QColor BACKGROUND(0x20, 0x20, 0x20);
// The margin leaves room for probes at negative item coordinates, such as -4.5, to catch paint
// left of or above the object.
constexpr double OX = 40, OY = 40;  // where the probed object sits in the scene

// Each channel may differ by the tolerance, and alpha is ignored. The text plate #20272d still
// counts as different from the background: it is 7 away in green and 13 in blue.
bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class HmiItemPaintTest : public ::testing::Test {
protected:
    // The position is overwritten whatever the caller passes, so successive objects land on the
    // same spot and a test has to clear the scene between them. The object is added unselected,
    // which keeps grips out of the probes.
    HmiGraphicsObject* add(Json fields) {
        fields["x"] = OX;
        fields["y"] = OY;
        return scene.add_object(HmiObject::from_dict(fields), false, false, false);
    }
    // The scene from (0, 0), 1 px per unit; probes use item coordinates.
    QImage render(int w = 320, int h = 260) {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(BACKGROUND);
        QPainter painter(&image);
        // Source and target are the same size, so one scene unit is exactly one pixel. No view
        // takes part.
        scene.render(&painter, QRectF(0, 0, w, h), QRectF(0, 0, w, h));
        // The painter has to finish with the image before it is handed to the caller.
        painter.end();
        return image;
    }
    // The sum is cut to the pixel that holds the point: x -2.5 gives 37.5 and so pixel 37. The
    // result has to lie within the image, so wide objects need a larger render.
    QColor at(const QImage& image, double x, double y) { return image.pixelColor(int(OX + x), int(OY + y)); }
    void add_tag(const std::string& name, const Json& value, const std::string& quality = "GOOD",
                 const std::string& type = "REAL") {
        // The tag is created first because the quality arrives with the driver update that
        // follows, which writes the same value again.
        tags.add(name, "", type, "SIM", value);
        tags.apply_driver_update(name, value, quality);
    }
    // The paint state is set directly, so a case needs no bindings, tag changes or mouse press to
    // reach it.
    void runtime(HmiGraphicsObject* item, const HmiGraphicsObject::RuntimeState& state = {}, bool pressed = false) {
        scene.set_runtime_mode(true);
        item->_set_paint_state_for_test(state, pressed);
    }

    // The engine refers to the tags and the scene points to both, so they are declared first and
    // destroyed last.
    TagStore tags;
    ActionEngine engine{tags};
    HmiScene scene{&tags, &engine};
};

TEST_F(HmiItemPaintTest, ValveActiveWithoutTagInactiveAtZero) {
    add_tag("V0", 0);
    add_tag("V1", 1);
    // Without a tag the valve counts as active and takes color; a tag at zero selects off_color.
    // The body is painted darker than the record says: darker(120) divides the brightness by 1.2,
    // so 255 becomes about 212.
    const std::pair<const char*, QColor> cases[] = {{"", QColor("#ff0000").darker(120)},
                                                    {"V0", QColor("#0000ff").darker(120)},
                                                    {"V1", QColor("#ff0000").darker(120)}};
    for (const auto& [tag, expected] : cases) {
        SCOPED_TRACE(tag);
        // The objects of all cases share one spot, so an earlier one left in the scene would be
        // painted as well.
        scene.clear_screen();
        add({{"kind", "valve"}, {"width", 100}, {"height", 76}, {"appearance", "valve.butterfly.green"},
             {"color", "#ff0000"}, {"off_color", "#0000ff"}, {"tag", tag}});
        EXPECT_TRUE(near(at(render(), 18, 38), expected));
    }
}

// A bit lamp with its label keeps the bottom strip for the text: no lamp colour there; without
// a label the lamp may use the whole height.
TEST_F(HmiItemPaintTest, BitLampLeavesItsLabelUncovered) {
    add_tag("B1", 1, "GOOD", "BOOL");
    // Returns the largest y with a green pixel, or -1 when there is none. QRect's bottom and right
    // are the last row and column inside, hence the <= in both loops.
    const auto lowest_green_row = [](const QImage& image, const QRect& area) {
        int lowest = -1;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Green has to stand out clearly from the other two channels. The lamp's #30b85a
                // leads by 136 over red and 94 over blue, while the grey background has equal
                // channels and fails.
                if (c.green() > c.red() + 60 && c.green() > c.blue() + 40) lowest = std::max(lowest, y);
            }
        return lowest;
    };
    const struct {
        const char* text;
        bool strip_free;
    } cases[] = {{"PERMISO", true}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        scene.clear_screen();
        add({{"kind", "bit_switch"}, {"width", 70}, {"height", 70}, {"appearance", "bit.lamp.green"},
             {"color", "#30b85a"}, {"tag", "B1"}, {"text", c.text}});
        // Taking off OY turns the image row into an item row. If no green was found the result is
        // -41, and the check below stops the case instead of letting "strip free" pass on an empty
        // picture.
        const int lowest = lowest_green_row(render(), QRect(int(OX), int(OY), 70, 70)) - int(OY);
        ASSERT_GE(lowest, 0);
        // The strip is the last 19 rows, from 51 on. The labelled lamp has to end above it, and
        // the one without text has to reach into it, which shows that the space is given up only
        // for a label.
        if (c.strip_free) EXPECT_LT(lowest, 70 - 19);
        else EXPECT_GE(lowest, 70 - 19);
    }
}

TEST_F(HmiItemPaintTest, WordIndicatorColourByState) {
    add_tag("W0", 0);
    // The same rule as for the valve, no tag being active and zero inactive, but here the colour
    // is shown undarkened.
    const std::pair<const char*, QColor> cases[] = {{"", QColor("#ff0000")}, {"W0", QColor("#0000ff")}};
    for (const auto& [tag, expected] : cases) {
        SCOPED_TRACE(tag);
        scene.clear_screen();
        add({{"kind", "word_indicator"}, {"width", 160}, {"height", 45}, {"appearance", "word.status"},
             {"color", "#ff0000"}, {"off_color", "#0000ff"}, {"tag", tag}, {"text", "X"}});
        EXPECT_TRUE(near(at(render(), 12, 14), expected));
    }
}

TEST_F(HmiItemPaintTest, ButtonPressedTintOnlyWhileHeldInRuntime) {
    const QPointF probe(10, 14);
    struct Case {
        const char* pressed_color;
        bool runtime;
        bool pressed;
        QColor tint;  // alpha 0: no tint
    };
    // The pressed colour is laid over the button with alpha 225. A name that is no colour falls
    // back to black at alpha 72. Releasing the button, or being in edit mode, leaves the face as
    // it was.
    const Case cases[] = {{"#ff0000", true, true, QColor(255, 0, 0, 225)},
                          {"no colour", true, true, QColor(0, 0, 0, 72)},
                          {"#ff0000", true, false, QColor(0, 0, 0, 0)},
                          {"#ff0000", false, true, QColor(0, 0, 0, 0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pressed_color) + (c.runtime ? " runtime" : " edit") + (c.pressed ? " held" : ""));
        scene.clear_screen();
        // The previous case may have left the scene in runtime mode, and the base colour below has
        // to be taken in edit mode.
        scene.set_runtime_mode(false);
        auto* item = add({{"kind", "button"}, {"width", 150}, {"height", 52}, {"appearance", "button.flat.blue"},
                          {"color", "#226da8"}, {"button_pressed_color", c.pressed_color}, {"text", ""}});
        // The untinted face is measured, not assumed, because the skin may shade it. The expected
        // colour is then worked out from this sample.
        const QColor base = at(render(), probe.x(), probe.y());
        if (c.runtime) runtime(item, {}, c.pressed);
        else item->_set_paint_state_for_test({}, c.pressed);
        const QColor shown = at(render(), probe.x(), probe.y());
        const double a = c.tint.alpha() / 255.0;
        // Ordinary blending of the tint over the base. With black at alpha 72, a is 0.28, so a
        // base channel of 100 becomes 100 * 0.72 = 72. An alpha of 0 returns the base itself.
        const QColor expected(int(std::lround(c.tint.red() * a + base.red() * (1 - a))),
                              int(std::lround(c.tint.green() * a + base.green() * (1 - a))),
                              int(std::lround(c.tint.blue() * a + base.blue() * (1 - a))));
        EXPECT_TRUE(near(shown, expected, 3)) << qPrintable(shown.name()) << " vs " << qPrintable(expected.name());
    }
}

TEST_F(HmiItemPaintTest, ShapeStrokeStaysInsideTheObject) {
    // 40 x 20, border 3, radius 100: inset rectangle 37 x 17, radius 8.5.
    add({{"kind", "shape_rect"}, {"width", 40}, {"height", 20}, {"color", "#ff0000"}, {"line_width", 3},
         {"shape_border_color", "#0000ff"}, {"shape_corner_radius", 100}});
    const QImage image = render();
    EXPECT_TRUE(near(at(image, -1, 10), BACKGROUND));
    EXPECT_TRUE(near(at(image, 41, 10), BACKGROUND));
    // A pen 3 wide centred on an outline inset by 1.5 covers 0 to 3, so row 1 is border. Without
    // the inset half of the stroke would fall outside the object.
    EXPECT_TRUE(near(at(image, 20, 1), QColor("#0000ff")));
    EXPECT_TRUE(near(at(image, 20, 10), QColor("#ff0000")));
    EXPECT_TRUE(near(at(image, 1, 1), BACKGROUND));  // rounded corner

    // 4 wide, border 10: inset by at most 1.75, so the stroke reaches 3.25 left of the object.
    scene.clear_screen();
    add({{"kind", "shape_rect"}, {"width", 4}, {"height", 60}, {"color", "#ff0000"}, {"line_width", 10},
         {"shape_border_color", "#0000ff"}});
    const QImage thin = render();
    EXPECT_TRUE(near(at(thin, -2.5, 30), QColor("#0000ff")));
    EXPECT_TRUE(near(at(thin, -4.5, 30), BACKGROUND));
    // On the right the stroke ends at 4 - 1.75 + 5 = 7.25, so 8.5 is clear. The limited inset
    // keeps a sliver of rectangle, 4 - 3.5 = 0.5 wide, where a full inset of 5 would turn it
    // inside out.
    EXPECT_TRUE(near(at(thin, 8.5, 30), BACKGROUND));
}

TEST_F(HmiItemPaintTest, ShapeFillBorderAndBitLamp) {
    add_tag("L0", 0);
    struct Case {
        Json fields;
        QColor centre;
        QColor edge;
    };
    // An unfilled shape shows the scene through its middle. A border without a colour of its own,
    // or with an unreadable one, takes the fill colour. As a bit lamp the shape switches fill and
    // border together, and without a tag it counts as on.
    const Case cases[] = {
        {{{"shape_fill", false}}, BACKGROUND, QColor("#ff0000")},
        {{{"shape_border", false}}, QColor("#ff0000"), QColor("#ff0000")},
        {{{"shape_bit_lamp", true}, {"tag", "L0"}}, QColor("#0000ff"), QColor("#0000ff")},
        {{{"shape_bit_lamp", true}}, QColor("#ff0000"), QColor("#ff0000")},
        {{{"shape_border_color", "#00ff00"}}, QColor("#ff0000"), QColor("#00ff00")},
        {{{"shape_border_color", "bogus"}}, QColor("#ff0000"), QColor("#ff0000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        scene.clear_screen();
        Json fields = {{"kind", "shape_rect"}, {"width", 80}, {"height", 40}, {"color", "#ff0000"},
                       {"off_color", "#0000ff"}, {"line_width", 4}};
        // The case's keys are merged over the defaults, so each row lists only what it changes.
        fields.update(c.fields);
        add(fields);
        const QImage image = render();
        EXPECT_TRUE(near(at(image, 40, 20), c.centre));
        // The border is 4 wide and lies inside the object, so y 1.5 falls within it.
        EXPECT_TRUE(near(at(image, 40, 1.5), c.edge));
    }
}

TEST_F(HmiItemPaintTest, RuntimeSubstitutionsNeverReachTheRecord) {
    auto* item = add({{"kind", "shape_rect"}, {"width", 80}, {"height", 40}, {"color", "#ff0000"},
                      {"shape_border", false}, {"text", "own"}});
    auto* text = add({{"kind", "text"}, {"width", 80}, {"height", 40}, {"text", "own"}});
    // The records are copied before any runtime state is set, so a substitution written back into
    // the data would show as a difference at the end.
    const Json before = item->data.to_dict();
    const Json text_before = text->data.to_dict();
    HmiGraphicsObject::RuntimeState state;
    state.fill_color = "#00ff00";
    state.text = "dynamic";
    state.outline_color = "#0000ff";
    state.outline_width = 4;
    runtime(item, state);
    // The scene is already in runtime mode from the call above, so only the paint state is needed
    // here.
    text->_set_paint_state_for_test(state, false);
    const QImage image = render();
    // Both items lie on the same spot and text is centred by default, so the probes keep to the
    // edges, away from the letters.
    EXPECT_TRUE(near(at(image, 6, 20), QColor("#00ff00")));
    // The record switches the border off, so the blue has to come from the runtime outline.
    EXPECT_TRUE(near(at(image, 40, 1), QColor("#0000ff")));  // the outline is the shape's border
    EXPECT_EQ(item->data.to_dict(), before);
    EXPECT_EQ(text->data.to_dict(), text_before);
}

TEST_F(HmiItemPaintTest, HiddenContentPerKind) {
    // a text hides everything, its plate included; a QR placeholder too; a valve keeps its body
    auto* text = add({{"kind", "text"}, {"width", 120}, {"height", 40}, {"appearance", "text.panel"}});
    HmiGraphicsObject::RuntimeState hidden;
    hidden.content_visible = false;
    // The plate is probed while the content is still visible; without this, finding background
    // afterwards would prove nothing.
    EXPECT_TRUE(near(at(render(), 5, 5), QColor("#20272d")));
    runtime(text, hidden);
    EXPECT_TRUE(near(at(render(), 5, 5), BACKGROUND));
    // Edit mode is restored before the next object is added, so each kind starts from the same
    // state.
    scene.set_runtime_mode(false);
    scene.clear_screen();
    auto* qr = add({{"kind", "qr"}, {"width", 80}, {"height", 80}});
    runtime(qr, hidden);
    EXPECT_TRUE(near(at(render(), 10, 10), BACKGROUND));
    scene.set_runtime_mode(false);
    scene.clear_screen();
    auto* valve = add({{"kind", "valve"}, {"width", 100}, {"height", 76}, {"color", "#ff0000"}});
    runtime(valve, hidden);
    // The colour and the probe match the valve test above: with no tag the valve is active, and
    // hiding the content leaves that body in place.
    EXPECT_TRUE(near(at(render(), 18, 38), QColor("#ff0000").darker(120)));
}

TEST_F(HmiItemPaintTest, DynamicOutlineAndLevel) {
    auto* pipe = add({{"kind", "qr"}, {"width", 80}, {"height", 80}});
    HmiGraphicsObject::RuntimeState state;
    state.outline_color = "#ff00ff";
    state.outline_width = 6;  // inset 3, so the pen covers 0..6
    runtime(pipe, state);
    EXPECT_TRUE(near(at(render(), 1, 40), QColor("#ff00ff")));

    scene.set_runtime_mode(false);
    scene.clear_screen();
    auto* ellipse = add({{"kind", "shape_ellipse"}, {"width", 100}, {"height", 100}, {"color", "#ff0000"},
                         {"shape_border", false}});
    // Resetting the state drops the outline from the first half, which would otherwise be drawn
    // around the ellipse.
    state = {};
    // The level rises from the bottom, so half covers y 50 to 100: the probe at 80 is in it and
    // the one at 20 still shows the fill.
    state.level_ratio = 0.5;
    state.level_color = "#00ff00";
    runtime(ellipse, state);
    const QImage image = render();
    EXPECT_TRUE(near(at(image, 50, 80), QColor("#00ff00")));
    EXPECT_TRUE(near(at(image, 50, 20), QColor("#ff0000")));
    // This point is low enough for the level but about 66 from the centre of an ellipse with
    // radius 50. Colour here would mean that the level was painted as a plain rectangle.
    EXPECT_TRUE(near(at(image, 3, 97), BACKGROUND));  // clipped to the ellipse
}

TEST_F(HmiItemPaintTest, TrendCurveAndLimits) {
    // This and the two updates below give the trend several values, enough for a curve to be
    // drawn.
    add_tag("H", 10);
    tags.apply_driver_update("H", 20);
    tags.apply_driver_update("H", 30);
    // equal limits: the curve runs on the bottom line (y = 160 - 6)
    add({{"kind", "trend"}, {"width", 300}, {"height", 160}, {"tag", "H"}, {"color", "#ff0000"},
         {"min_value", 50}, {"max_value", 50}});
    // The image is wider than the default because the trend ends at 40 + 300 = 340. Equal limits
    // leave no range to divide by, and the curve must still be drawn.
    const QImage image = render(400, 260);
    EXPECT_TRUE(near(at(image, 150, 154), QColor("#ff0000")));
    EXPECT_TRUE(near(at(image, 150, 100), QColor("#11171c")));

    scene.clear_screen();
    // add_tag is not used here, because its driver update would come on top of the added value and
    // this case needs a single one.
    tags.add("ONE", "", "REAL", "SIM", 40);  // one history value
    add({{"kind", "trend"}, {"width", 300}, {"height", 160}, {"tag", "ONE"}, {"color", "#ff0000"},
         {"appearance", "trend.light"}});
    const QImage one = render(400, 260);
    // A single value makes no line, so the column through the middle is searched from top to
    // bottom for the curve's red.
    for (int y = 8; y < 154; y += 2)
        EXPECT_FALSE(near(at(one, 150, y), QColor("#ff0000"))) << y;
    EXPECT_TRUE(near(at(one, 150, 154), QColor("#edf1f3")));
    // The grid line lies at 160 / 5 = 32. Its colour may be close to the face, so a tighter
    // tolerance than usual tells them apart.
    EXPECT_FALSE(near(at(one, 150, 32), QColor("#edf1f3"), 3));  // grid line at 1/5
}

TEST_F(HmiItemPaintTest, NumericFaceByAppearance) {
    // The kind is numeric_display in all three cases, even with an appearance id that begins with
    // numeric_input: the face follows the id and not the kind.
    const std::pair<const char*, QColor> cases[] = {{"numeric_display.digital.green", QColor("#0d1410")},
                                                    {"numeric_display.lcd", QColor("#a7b68b")},
                                                    {"numeric_input.panel", QColor("#d3d8dc")}};
    for (const auto& [id, face] : cases) {
        SCOPED_TRACE(id);
        scene.clear_screen();
        add({{"kind", "numeric_display"}, {"width", 130}, {"height", 55}, {"appearance", id}});
        // A point near the corner shows the face itself, clear of the digits.
        EXPECT_TRUE(near(at(render(), 5, 5), face));
    }
}

// Runs of bright pixels along the text's middle line.
int bright_runs(const QImage& image, int y, int from, int to) {
    // A run is counted where dark turns to bright, so its width does not matter: dark, bright,
    // bright, dark, bright gives 2. Dots that touched would count as one.
    int runs = 0;
    bool inside = false;
    for (int x = from; x < to; ++x) {
        const bool bright = image.pixelColor(x, y).lightness() > 150;
        if (bright && !inside) ++runs;
        inside = bright;
    }
    return runs;
}

TEST_F(HmiItemPaintTest, PasswordInputMaskedInBothModes) {
    add_tag("PW", "abcde", "GOOD", "STRING");
    auto* item = add({{"kind", "text_input"}, {"width", 220}, {"height", 55}, {"tag", "PW"},
                      {"input_password", true}, {"text_color", "#ffffff"}, {"font_size", 14}});
    // the dots sit on the middle of the line; letters would give other runs
    const int y = int(OY + 55 / 2.0);
    // The exact row of the dots depends on the font, so seven rows around the middle are tried and
    // the best count is kept. The search stops 4 units short of either side to leave out the edges
    // of the field.
    auto dot_row = [&](const QImage& image) {
        int best = 0;
        for (int dy = -3; dy <= 3; ++dy) best = std::max(best, bright_runs(image, y + dy, int(OX + 4), int(OX + 216)));
        return best;
    };
    // The value has five characters, so five dots are expected, first in edit mode and then in
    // runtime. An item that showed its text in either mode would break the count.
    EXPECT_EQ(dot_row(render()), 5);
    runtime(item);
    EXPECT_EQ(dot_row(render()), 5);
}

TEST_F(HmiItemPaintTest, QualityFrameAndBadge) {
    add_tag("G", 1, "GOOD");
    add_tag("S", 1, "STALE");
    add_tag("O", 1, "OFFLINE");
    add_tag("WB", 1, "WRITE_BLOCKED");
    // An alpha of 0 marks the case in which no frame is expected, and the check below branches on
    // it.
    const QColor none(0, 0, 0, 0);
    // OFFLINE has a colour of its own and the other problem qualities here share one. MISSING is
    // never added to the store, so an unknown tag has to look as bad as a stale one.
    const std::pair<const char*, QColor> cases[] = {{"G", none},
                                                    {"S", QColor("#ef5350")},
                                                    {"O", QColor("#e6a93d")},
                                                    {"WB", QColor("#ef5350")},
                                                    {"MISSING", QColor("#ef5350")}};
    for (int mode = 0; mode < 2; ++mode)
        for (const auto& [tag, frame] : cases) {
            SCOPED_TRACE(std::string(tag) + (mode ? " runtime" : " edit"));
            scene.set_runtime_mode(false);
            scene.clear_screen();
            add({{"kind", "qr"}, {"width", 120}, {"height", 80}, {"tag", tag}});
            // The mode is switched once the object is in the scene, so the runtime round also
            // covers an item that changes over from edit mode.
            scene.set_runtime_mode(mode == 1);
            const QImage image = render();
            if (frame.alpha() == 0) {
                // With good quality both probe points show the white of the object: no frame on
                // the left edge and no badge at the top right.
                EXPECT_TRUE(near(at(image, 4, 40), QColor("#ffffff")));
                EXPECT_TRUE(near(at(image, 70, 19), QColor("#ffffff")));
            } else {
                EXPECT_TRUE(near(at(image, 2, 40), frame));
                // The badge is 52 wide and ends 2 short of the right edge, so it starts at 120 -
                // 52 - 2 = 66.
                EXPECT_TRUE(near(at(image, 70, 19), QColor("#11171c")));  // badge (66, 2, 52, 20)
            }
        }
}

TEST_F(HmiItemPaintTest, FlipMirrorsTheBodyNotTheBadge) {
    // A quality other than good is needed here, because otherwise there would be no badge to
    // check.
    add_tag("P", 1, "STALE");
    // pump 170 x 85: casing circle of diameter 55 at x 8..63, centre 35.5
    for (int flipped = 0; flipped < 2; ++flipped) {
        SCOPED_TRACE(flipped);
        scene.clear_screen();
        add({{"kind", "pump"}, {"width", 170}, {"height", 85}, {"appearance", "pump.centrifugal.blue"},
             {"color", "#ff0000"}, {"tag", "P"}, {"flip_horizontal", flipped == 1}});
        const QImage image = render();
        // Mirroring maps x to 170 - x, so the centre of the casing goes from 35.5 to 134.5.
        const double casing = flipped ? 170 - 35.5 : 35.5;
        EXPECT_TRUE(near(at(image, casing, 55), QColor("#ff0000")));
        // The badge starts at 170 - 52 - 2 = 116, which puts x 120 inside it in both cases.
        // Mirrored with the body it would cover 2 to 54, and its text would be unreadable.
        EXPECT_TRUE(near(at(image, 120, 19), QColor("#11171c")));  // badge stays top right
    }
}

TEST_F(HmiItemPaintTest, SelectionDecoration) {
    struct Case {
        bool locked;
        bool dynamics;
    };
    // The second case has both the lock and the dynamics, so it also shows that locking takes away
    // the grips but not the "D" badge.
    for (const Case& c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.locked);
        scene.clear_screen();
        Json fields = {{"kind", "qr"}, {"width", 100}, {"height", 60}, {"locked", c.locked}};
        if (c.dynamics) fields["bindings"] = {{"dynamics", {{"fill", {{"enabled", true}, {"tag", "X"}}}}}};
        auto* item = add(fields);
        // Probed before selection, so that the grip colour found later is known to come from being
        // selected.
        EXPECT_FALSE(near(at(render(), -3, -3), QColor("#2ca6ff")));
        item->setSelected(true);
        const QImage image = render();
        // grip centred on the top-left corner (side 9 at zoom 1)
        EXPECT_EQ(near(at(image, -3, -3), QColor("#2ca6ff")), !c.locked);
        // The badge starts at 100 - 14 - 1 = 85, so x 87 lies just inside its left edge.
        EXPECT_EQ(near(at(image, 87, 10), QColor("#073653")), c.dynamics);  // "D" badge (85, 1, 14, 12)
    }
}

TEST_F(HmiItemPaintTest, NothingDrawnOutsideTheBoundingRect) {
    add_tag("B", 1, "BAD");
    // a blower's fixed-size parts reach x 61 on an 18 x 18 object; the badge is 52 wide
    for (const char* tag : {"", "B"}) {
        SCOPED_TRACE(tag);
        scene.clear_screen();
        auto* item = add({{"kind", "pump"}, {"width", 18}, {"height", 18}, {"appearance", "pump.blower"},
                          {"tag", tag}});
        // Qt repaints only what the bounding rectangle covers, so paint beyond it would leave
        // traces when the item moves or changes.
        const QRectF bounds = item->boundingRect();
        // An empty tag has no quality to report, so room for the badge is required only in the
        // second case. At 52 wide it is far larger than the object's 18.
        if (*tag) {
            EXPECT_TRUE(bounds.contains(QRectF(0, 2, 52, 20)));
        }
        const QImage image = render();
        int outside = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                // The centre of the pixel is used, moved back into item coordinates so that it can
                // be compared with the bounds.
                const QPointF local(x + 0.5 - OX, y + 0.5 - OY);
                // One unit of slack allows for smoothed edges. Beyond it the colour has to match
                // exactly, with no tolerance, so even a faint trace counts.
                if (!bounds.adjusted(-1, -1, 1, 1).contains(local) && image.pixelColor(x, y) != BACKGROUND) ++outside;
            }
        EXPECT_EQ(outside, 0);
    }
}

TEST_F(HmiItemPaintTest, TextHelpersReadTheRecord) {
    struct Case {
        Json fields;
        int flags;
    };
    // Alignment names are read without regard to case, and unknown ones fall back to centre in
    // both directions. Word wrap is added as one more flag.
    const Case cases[] = {
        {Json::object(), Qt::AlignHCenter | Qt::AlignVCenter},
        {{{"text_align_h", "LEFT"}, {"text_align_v", "top"}}, Qt::AlignLeft | Qt::AlignTop},
        {{{"text_align_h", "right"}, {"text_align_v", "bottom"}, {"word_wrap", true}},
         Qt::AlignRight | Qt::AlignBottom | Qt::TextWordWrap},
        {{{"text_align_h", "middle"}, {"text_align_v", "?"}}, Qt::AlignHCenter | Qt::AlignVCenter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        Json fields = {{"kind", "text"}};
        fields.update(c.fields);
        EXPECT_EQ(add(fields)->_text_flags(), c.flags);
    }
    auto* plain = add({{"kind", "text"}});
    // The arguments are fallbacks that apply because this record sets no alignment. The same holds
    // for the family, size and weight passed to _text_font below.
    EXPECT_EQ(plain->_text_flags("left", "center"), int(Qt::AlignLeft | Qt::AlignVCenter));
    QFont font = plain->_text_font("Consolas", 16, true);
    EXPECT_EQ(font.family(), "Consolas");
    EXPECT_EQ(font.pointSizeF(), 16);
    EXPECT_TRUE(font.bold());
    EXPECT_FALSE(font.italic());
    // What the record sets wins over the fallbacks, even a font_bold of false against a fallback
    // of true. Spaces around the family and the colour are trimmed.
    auto* own = add({{"kind", "text"}, {"font_family", " Serif "}, {"font_size", 20}, {"font_bold", false},
                     {"font_italic", true}, {"font_underline", true}, {"text_color", " #123456 "}});
    font = own->_text_font("Segoe UI", 11, true);
    EXPECT_EQ(font.family(), "Serif");
    EXPECT_EQ(font.pointSizeF(), 20);
    EXPECT_FALSE(font.bold());
    EXPECT_TRUE(font.italic());
    EXPECT_TRUE(font.underline());
    EXPECT_EQ(own->_text_pen_color(Qt::white), QColor("#123456"));
    EXPECT_EQ(plain->_text_pen_color(Qt::white), QColor(Qt::white));

    // A style name that is not known draws a solid line instead of none.
    const std::pair<const char*, Qt::PenStyle> styles[] = {{"solid", Qt::SolidLine}, {"dash", Qt::DashLine},
                                                           {"dot", Qt::DotLine},     {"dashdot", Qt::DashDotLine},
                                                           {"wavy", Qt::SolidLine}};
    for (const auto& [style, pen] : styles) {
        SCOPED_TRACE(style);
        EXPECT_EQ(add({{"kind", "shape_line"}, {"line_style", style}})->_shape_pen_style(), pen);
    }
}

TEST_F(HmiItemPaintTest, ImageWithoutDecodablePictureGetsTheGenericSkin) {
    add({{"kind", "image"}, {"width", 100}, {"height", 60}, {"color", "#ff0000"}, {"image_b64", "bm90IGEgcGljdHVyZQ=="}});
    const QImage image = render();
    // The skin shows the object's color in the middle and, as the next probe finds, leaves the
    // left edge uncovered.
    EXPECT_TRUE(near(at(image, 50, 30), QColor("#ff0000")));
    EXPECT_TRUE(near(at(image, 2, 30), BACKGROUND));
}

TEST_F(HmiItemPaintTest, RuntimePaintsOfEveryKindLeaveRecordsEqual) {
    add_tag("T", 55, "STALE");
    const char* kinds[] = {"button", "bit_switch", "numeric_input", "text_input", "numeric_display", "text",
                           "word_indicator", "slider", "trend", "bar", "gauge", "qr", "pipe", "valve", "pump",
                           "tank", "alarm_viewer", "image", "shape_rect", "shape_ellipse", "shape_line",
                           "shape_polygon", "gizmo"};
    std::vector<std::pair<HmiGraphicsObject*, Json>> items;
    for (const char* kind : kinds) {
        auto* item = add({{"kind", kind}, {"tag", "T"}, {"text", "own"}, {"visual_asset_id", "x.lcd"},
                          {"flip_horizontal", true}});
        // The record is copied after construction, because adding the object may already change
        // it, as the appearance checked below shows. Copied earlier, it would differ for reasons
        // that have nothing to do with painting.
        items.emplace_back(item, item->data.to_dict());
    }
    scene.set_runtime_mode(true);
    // All substitutions are set at once, with hidden content and a held button as well, so one
    // paint goes through as many runtime branches as the kind has.
    HmiGraphicsObject::RuntimeState state;
    state.fill_color = "#00ff00";
    state.text = "dynamic";
    state.outline_color = "#0000ff";
    state.outline_width = 3;
    state.level_ratio = 0.3;
    state.level_color = "#ff00ff";
    state.content_visible = false;
    for (auto& [item, before] : items) {
        item->_set_paint_state_for_test(state, true);
        // The items are stacked on one spot, so each render paints all of them, including those
        // whose state was set in earlier rounds.
        render();
        EXPECT_EQ(item->data.to_dict(), before) << item->data.kind();
        EXPECT_EQ(item->data.appearance(), "x.lcd");  // repaired at construction
    }
}

// ---- review sheets -------------------------------------------------------------------------------

const char* const ALL_KINDS[] = {"button", "bit_switch", "numeric_input", "text_input", "numeric_display", "text",
                                 "word_indicator", "slider", "trend", "bar", "gauge", "qr", "pipe", "valve", "pump",
                                 "tank", "alarm_viewer", "historical_trend", "data_table", "audit_viewer", "image",
                                 "shape_line", "shape_polyline", "shape_rect", "shape_square", "shape_ellipse",
                                 "shape_polygon", "shape_triangle", "shape_free_polygon", "gizmo"};

TEST_F(HmiItemPaintTest, ReviewSheetAllKindsEdit) {
    add_tag("T", 42.5);
    // Two sheets are made from the same objects, one plain and one with the whole set selected, so
    // that the decoration can be compared.
    for (int selected = 0; selected < 2; ++selected) {
        scene.clear_screen();
        int i = 0;
        for (const char* kind : ALL_KINDS) {
            // Six to a row, 200 apart across and 170 down. The 30 kinds fill five rows, and the
            // last cell ends at x 1190, y 830, inside the sheet; more kinds would need a taller
            // one. Odd cells are bound to T and even ones have no tag, so neighbours show both
            // looks.
            auto* item = scene.add_object(
                HmiObject::from_dict({{"kind", kind}, {"x", 30 + (i % 6) * 200}, {"y", 30 + (i / 6) * 170},
                                      {"width", 160}, {"height", 120}, {"tag", i % 2 ? "T" : ""},
                                      {"text", kind}, {"name", kind}, {"appearance", "default"}}),
                false, false, false);
            item->setSelected(selected == 1);
            ++i;
        }
        QImage sheet(1230, 880, QImage::Format_ARGB32);
        sheet.fill(QColor("#10151a"));
        QPainter p(&sheet);
        scene.render(&p, QRectF(0, 0, 1230, 880), QRectF(0, 0, 1230, 880));
        p.end();
        EXPECT_TRUE(test::save_snapshot(sheet, selected ? "items_edit_selected" : "items_edit"));
    }
}

TEST_F(HmiItemPaintTest, ReviewSheetQualities) {
    const char* qualities[] = {"GOOD", "BAD", "OFFLINE", "STALE", "WRITE_BLOCKED"};
    int i = 0;
    for (const char* q : qualities) add_tag(std::string("Q_") + q, 1, q);
    // One row per kind and one column per quality. The last tag is never added, so its column
    // shows a binding to nothing.
    for (const char* kind : {"valve", "numeric_display", "bit_switch"}) {
        int col = 0;
        for (const std::string tag : {"Q_GOOD", "Q_BAD", "Q_OFFLINE", "Q_STALE", "Q_WRITE_BLOCKED", "NO_SUCH_TAG"}) {
            // The kind is compared with a std::string so that the text counts and not the pointer.
            // Cells step by 150 and 110, which ends the sixth column at x 900 and the third row at
            // 320, inside the sheet.
            scene.add_object(HmiObject::from_dict({{"kind", kind}, {"x", 20 + col * 150}, {"y", 20 + i * 110},
                                                   {"width", 130}, {"height", kind == std::string("bit_switch") ? 30 : 80},
                                                   {"tag", tag}, {"text", tag}}),
                             false, false, false);
            ++col;
        }
        ++i;
    }
    QImage sheet(930, 360, QImage::Format_ARGB32);
    sheet.fill(QColor("#10151a"));
    QPainter p(&sheet);
    scene.render(&p, QRectF(0, 0, 930, 360), QRectF(0, 0, 930, 360));
    p.end();
    EXPECT_TRUE(test::save_snapshot(sheet, "items_quality"));
}

TEST_F(HmiItemPaintTest, ReviewSheetShapes) {
    add_tag("LAMP_ON", 1);
    add_tag("LAMP_OFF", 0);
    // Each entry becomes a column and is merged over the common fields below, so it lists only
    // what it changes; the fourth replaces the common border colour. The last two differ only in
    // the tag, to show the lamp on and off side by side.
    const Json variants[] = {
        {{"shape_fill", true}, {"shape_border", true}},
        {{"shape_fill", false}, {"line_style", "dash"}},
        {{"shape_border", false}},
        {{"line_style", "dot"}, {"line_width", 6}, {"shape_border_color", "#ffcc40"}},
        {{"line_style", "dashdot"}, {"shape_corner_radius", 16}},
        {{"shape_bit_lamp", true}, {"tag", "LAMP_ON"}, {"color", "#30b85a"}, {"off_color", "#5a2020"}},
        {{"shape_bit_lamp", true}, {"tag", "LAMP_OFF"}, {"color", "#30b85a"}, {"off_color", "#5a2020"}},
    };
    int row = 0;
    for (const char* kind : {"shape_rect", "shape_square", "shape_ellipse", "shape_polygon", "shape_triangle",
                             "shape_free_polygon", "shape_line", "shape_polyline"}) {
        int col = 0;
        for (const Json& v : variants) {
            // Seven columns 130 apart and eight rows 110 apart end at x 910 and y 880. Another
            // variant or kind needs a larger sheet, or it would be cut off unnoticed.
            Json fields = {{"kind", kind}, {"x", 20 + col * 130}, {"y", 20 + row * 110}, {"width", 110},
                           {"height", 90}, {"color", "#2d84c6"}, {"shape_border_color", "#d5dde5"}};
            fields.update(v);
            scene.add_object(HmiObject::from_dict(fields), false, false, false);
            ++col;
        }
        ++row;
    }
    QImage sheet(940, 900, QImage::Format_ARGB32);
    sheet.fill(QColor("#10151a"));
    QPainter p(&sheet);
    scene.render(&p, QRectF(0, 0, 940, 900), QRectF(0, 0, 940, 900));
    p.end();
    EXPECT_TRUE(test::save_snapshot(sheet, "items_shapes"));
}

}  // namespace
}  // namespace orva
