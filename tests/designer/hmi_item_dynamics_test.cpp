// Runtime dynamics and media of the screen item: the ten sections on real items in a real
// scene with a real tag table, the blink phase on a manual clock, image states and a
// two-frame GIF. After every runtime test the object record is what it was before.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QGraphicsView>
#include <QMovie>
#include <QPainter>

#include <memory>

#include "core/action_engine.h"
#include "core/base/clock.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "stage5/model/dynamics_model.h"
#include "tests/support/gui/gui_events.h"
#include "tests/support/gui/snapshots.h"

namespace orva {
namespace {

// A hand-made 8x8 GIF89a of two frames (red, then blue), 50 ms each, looping.
const unsigned char TWO_FRAME_GIF[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x08, 0x00, 0x08, 0x00, 0x80, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00,
    0xff, 0x21, 0xff, 0x0b, 0x4e, 0x45, 0x54, 0x53, 0x43, 0x41, 0x50, 0x45, 0x32, 0x2e, 0x30, 0x03, 0x01, 0x00,
    0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x05, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x08,
    0x00, 0x00, 0x02, 0x25, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40,
    0x80, 0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40,
    0x80, 0x00, 0x01, 0x02, 0x05, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x05, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00,
    0x00, 0x08, 0x00, 0x08, 0x00, 0x00, 0x02, 0x25, 0x4c, 0x98, 0x30, 0x61, 0xc2, 0x84, 0x09, 0x13, 0x26, 0x4c,
    0x98, 0x30, 0x61, 0xc2, 0x84, 0x09, 0x13, 0x26, 0x4c, 0x98, 0x30, 0x61, 0xc2, 0x84, 0x09, 0x13, 0x26, 0x4c,
    0x98, 0x30, 0x61, 0xc2, 0x84, 0x09, 0x13, 0x26, 0x05, 0x00, 0x3b,
};

// The length comes from sizeof on the array itself, so the zero bytes inside the table are kept;
// reading it as a C string would stop at the first of them.
std::string gif_b64() {
    return QByteArray(reinterpret_cast<const char*>(TWO_FRAME_GIF), sizeof(TWO_FRAME_GIF)).toBase64().toStdString();
}

// A solid PNG picture as Base64.
std::string png_b64(const QColor& color, int size = 8) {
    // PNG is lossless, so a fill colour comes back from decoding unchanged and the tests can
    // compare pixels exactly instead of within a tolerance.
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

// A null image gives an invalid QColor, which equals none of the expected colours, so a picture
// that failed to load fails the comparison instead of reading a pixel outside the image. For an
// 8x8 picture the sample is pixel (4, 4).
QColor centre(const QImage& image) {
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

// Starts from the complete default record and overlays the given fields on one section, so
// whatever a test does not name keeps its default. The section is switched on last, which means an
// "enabled" passed by the caller is overwritten. The fields are taken by value, so the caller's
// object stays as it was.
Json dyn(const std::string& section, Json fields) {
    Json d = default_dynamics();
    fields["enabled"] = true;
    for (auto& [k, v] : fields.items()) d[section][k] = v;
    return d;
}

// Each test gets its own tags, engine and scene. The rule behind the fixture is that runtime
// dynamics change what the items show and never their stored records; TearDown checks it after
// each test, whatever the test itself looked at.
class HmiItemDynamics : public ::testing::Test {
protected:
    // Both tags start at zero, so a condition that waits for B to be 1 is false until the test
    // sets it. The first snapshot is of an empty scene, which lets a test that adds nothing to the
    // scene pass TearDown as well.
    void SetUp() override {
        tags.add("V", "", "REAL", "SIM", 0.0);
        tags.add("B", "", "BOOL", "SIM", 0);
        records_before = scene.objects_to_dicts();
    }
    void TearDown() override {
        // Dynamics never reach the record, in runtime mode or after it.
        const Json during = scene.objects_to_dicts();
        // The dump above is taken before runtime mode is left and a second one after. A value
        // written into a record at runtime and undone on leaving would pass the second comparison
        // but not the first.
        scene.set_runtime_mode(false);
        EXPECT_EQ(scene.objects_to_dicts(), records_before);
        EXPECT_EQ(during, records_before);
    }
    // A null dynamics argument leaves the bindings untouched. The snapshot is retaken after each
    // addition, so items belong before run(): adding one in runtime mode would take any runtime
    // change to the records into the expected state and hide it from TearDown.
    HmiGraphicsObject* add(Json fields, const Json& dynamics = nullptr) {
        if (!dynamics.is_null()) fields["bindings"]["dynamics"] = dynamics;
        HmiGraphicsObject* item = scene.add_object(HmiObject::from_dict(fields), false, false, false);
        records_before = scene.objects_to_dicts();
        return item;
    }
    void run() { scene.set_runtime_mode(true); }

    // The order of these members matters: the engine is built on the tags and the scene takes
    // pointers to both. Destruction runs in reverse, so the scene and its items go while the tags
    // and the engine still exist.
    TagStore tags;
    ActionEngine engine{tags};
    HmiScene scene{&tags, &engine};
    Json records_before;
};

// The item keeps its normalised dynamics while the stored record reads the same; an edit
// in place that only a strict reading sees (a whole number becoming a real, 0 becoming
// -0.0, the record removed) is normalised again.
TEST_F(HmiItemDynamics, RecordEditedInPlaceNormalisedAgain) {
    auto* item = add({{"kind", "button"}}, dyn("visibility", {{"tag", "B"}, {"value", 1}}));
    // The first edit depends on this starting point: going from integer 1 to real 1.0 changes the
    // type and not the value, so it tests something only if the stored value is an integer now.
    ASSERT_TRUE(item->dynamics()["visibility"]["value"].is_number_integer());
    using Edit = void (*)(Json& bindings);
    // The edits add up, each one working on the record left by the one before. Removal has to come
    // last, because the other entries write through b["dynamics"] and would create a new, partial
    // record if it were already gone.
    const std::pair<const char*, Edit> edits[] = {
        {"whole number to real", [](Json& b) { b["dynamics"]["visibility"]["value"] = 1.0; }},
        {"zero to minus zero", [](Json& b) { b["dynamics"]["fill"]["source_min"] = -0.0; }},
        {"text value", [](Json& b) { b["dynamics"]["visibility"]["value"] = "1"; }},
        {"record removed", [](Json& b) { b.erase("dynamics"); }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        edit(item->data.ref("bindings"));
        item->configure_dynamics();
        const Json& bindings = item->data.bindings();
        // The expected value is worked out afresh from the stored record. The contains() test is
        // needed because bindings is const here, and operator[] on a const object must not be
        // given a missing key; a removed record is normalised from null.
        const Json expected = normalize_dynamics(bindings.contains("dynamics") ? bindings["dynamics"] : Json());
        // A plain == would not do, since it takes 1 and 1.0 as equal, and 0 and -0.0 too, which
        // are the very differences under test.
        EXPECT_TRUE(json_identical(item->dynamics(), expected)) << compact_json(item->dynamics());
    }
    // This test changes the record on purpose, so the snapshot is retaken; otherwise TearDown
    // would report the edits as a leak from the dynamics.
    records_before = scene.objects_to_dicts();
}

TEST_F(HmiItemDynamics, BlinkTimerIntervalFollowsPeriod) {
    // The pairs fit a twentieth of the period held between 50 and 250 ms: 800 / 20 = 40 is raised
    // to 50, 1000 gives 50, 3000 gives 150, and 60000 / 20 = 3000 is cut to 250.
    const std::pair<int, int> cases[] = {{800, 50}, {1000, 50}, {3000, 150}, {60000, 250}};
    for (const auto& [period, interval] : cases) {
        SCOPED_TRACE(period);
        auto* item = add({{"kind", "button"}}, dyn("blink", {{"period_ms", period}}));
        EXPECT_EQ(item->blink_interval(), interval);
        EXPECT_FALSE(item->blink_running());  // edit mode
    }
    run();
    // The items from the loop above are all still in the scene, so both passes check the four
    // periods together.
    for (auto* item : scene.hmi_items()) EXPECT_TRUE(item->blink_running());
    scene.set_runtime_mode(false);
    for (auto* item : scene.hmi_items()) EXPECT_FALSE(item->blink_running());
}

TEST_F(HmiItemDynamics, BlinkDutyFollowsMonotonicClock) {
    auto manual = std::make_shared<ManualClock>();
    // The manual clock is in place before the item exists and moves only through advance(), so the
    // phase depends on the steps below and not on how long the test takes to run.
    ScopedClock scoped(manual);
    auto* item = add({{"kind", "button"}}, dyn("blink", {{"period_ms", 800}, {"duty_percent", 25}}));
    run();
    // 0..199 ms of each 800 ms window visible, the rest hidden.
    const std::pair<int, bool> phases[] = {{0, true}, {199, true}, {200, false}, {799, false}, {800, true}, {1000, false}};
    int at = 0;
    for (const auto& [ms, visible] : phases) {
        SCOPED_TRACE(ms);
        // The table holds absolute times while advance() takes a step, so the previous time is
        // subtracted: from 199 to 200 the clock moves by 1 ms and crosses the edge of the visible
        // part.
        manual->advance(std::chrono::milliseconds(ms - at));
        at = ms;
        // The phase is read before the refresh and the item's visibility after it, so the
        // calculation and its effect on the item are checked separately. At 1000 ms the phase is
        // 1000 - 800 = 200, the first hidden millisecond.
        EXPECT_EQ(item->_blink_visible(), visible);
        QMetaObject::invokeMethod(item, [item] { item->refresh_security(); });
        test::wait_ms(1);
        EXPECT_EQ(item->isVisible(), visible);
    }
    // The blink timer's own ticks follow the clock: into the visible phase, then out of it.
    for (const auto& [step, visible] : {std::pair{600, true}, std::pair{400, false}}) {  // 1600, 2000 ms
        // From 1000 ms the first step reaches 1600, the start of a window and so visible; the
        // second reaches 2000, which is 400 ms into that window and hidden. Nothing calls a
        // refresh here, so the change has to come from the item's timer. The loop waits in real
        // time, at most about two seconds, while the manual clock stands still.
        manual->advance(std::chrono::milliseconds(step));
        for (int i = 0; i < 200 && item->isVisible() != visible; ++i) test::wait_ms(10);
        EXPECT_EQ(item->isVisible(), visible);
    }
}

TEST_F(HmiItemDynamics, BlinkOnlyWhenConditionHolds) {
    auto manual = std::make_shared<ManualClock>();
    ScopedClock scoped(manual);
    // This item keeps the default for only_when_condition, and with B at 0 its condition is false,
    // so it stays visible even in the hidden phase. The second item turns the setting off and
    // blinks whatever B is.
    auto* steady = add({{"kind", "button"}}, dyn("blink", {{"tag", "B"}, {"duty_percent", 50}}));
    auto* always = add({{"kind", "button"}, {"name", "B2"}},
                       dyn("blink", {{"tag", "B"}, {"duty_percent", 50}, {"only_when_condition", false}}));
    run();
    manual->advance(std::chrono::milliseconds(500));  // hidden phase
    EXPECT_TRUE(steady->_blink_visible());
    EXPECT_FALSE(always->_blink_visible());
    // The clock does not move and there is no wait before the checks, so the tag change itself
    // must bring the item up to date within set().
    tags.set("B", 1);
    EXPECT_FALSE(steady->_blink_visible());
    EXPECT_FALSE(steady->isVisible());
}

TEST_F(HmiItemDynamics, SizeRaisedToEngineeringMinimum) {
    // From and to are equal, so the requested size is 5 x 5 whatever V holds, and the result shows
    // the lower limit alone.
    const Json size = dyn("size", {{"tag", "V"}, {"width_from", 5}, {"width_to", 5}, {"height_from", 5}, {"height_to", 5}});
    auto* button = add({{"kind", "button"}, {"width", 120}, {"height", 40}}, size);
    auto* rect = add({{"kind", "shape_rect"}, {"width", 120}, {"height", 40}}, size);
    run();
    // The button is held at 18 while the plain shape is allowed down to 5. The transform origin of
    // the shape must follow the new size, 5 / 2 = 2.5 on both axes, or a rotation would turn about
    // the old centre.
    EXPECT_DOUBLE_EQ(button->objectRect().width(), 18.0);
    EXPECT_DOUBLE_EQ(rect->objectRect().width(), 5.0);
    EXPECT_EQ(rect->transformOriginPoint(), QPointF(2.5, 2.5));
}

TEST_F(HmiItemDynamics, FillStepsAtHalfWithoutInterpolation) {
    auto* item = add({{"kind", "button"}}, dyn("fill", {{"tag", "V"}, {"interpolate", false}, {"color_from", "#000000"},
                                                        {"color_to", "#ffffff"}}));
    run();
    // 49 and 50 lie on either side of the switch, so the half itself already takes the second
    // colour. The return to 0 shows that the step works downwards too.
    const std::pair<double, const char*> cases[] = {{49, "#000000"}, {50, "#ffffff"}, {0, "#000000"}};
    for (const auto& [value, colour] : cases) {
        SCOPED_TRACE(value);
        tags.set("V", value);
        EXPECT_EQ(item->runtime_state().fill_color, colour);
    }
}

TEST_F(HmiItemDynamics, VisibilityTargetsContentOrObject) {
    auto* digits = add({{"kind", "numeric_display"}, {"tag", "V"}},
                       dyn("visibility", {{"tag", "B"}, {"target", "content"}}));
    auto* button = add({{"kind", "button"}, {"name", "P"}}, dyn("visibility", {{"tag", "B"}, {"target", "object"}}));
    // With B at 0 the condition is false, and the inversion turns that into visible; setting B to
    // 1 swaps it with the plain button.
    auto* inverted = add({{"kind", "button"}, {"name", "Q"}}, dyn("visibility", {{"tag", "B"}, {"invert", true}}));
    run();
    // With the content target the item itself stays visible and only its content flag goes off,
    // unlike the object target, which hides the whole item.
    EXPECT_TRUE(digits->isVisible());
    EXPECT_FALSE(digits->runtime_state().content_visible);
    EXPECT_FALSE(button->isVisible());
    EXPECT_TRUE(inverted->isVisible());
    // A hidden item must not be found under the pointer either. The items here are added without
    // positions and may overlap, so the check counts this button instead of expecting an empty
    // list.
    EXPECT_EQ(scene.items(button->mapToScene(QPointF(5, 5))).count(button), 0);
    tags.set("B", 1);
    EXPECT_TRUE(digits->runtime_state().content_visible);
    EXPECT_TRUE(button->isVisible());
    EXPECT_FALSE(inverted->isVisible());
}

TEST_F(HmiItemDynamics, GeneralOpacityReachesZeroRotationAndText) {
    auto* item = add({{"kind", "button"}, {"text", "Own"}},
                     dyn("general", {{"tag", "V"}, {"opacity_from", 100}, {"opacity_to", 0}, {"rotation_from", 0},
                                     {"rotation_to", 90}, {"text_format", "Nivel {value:.1f} %"}}));
    // The value is set before run(), so entering runtime mode has to apply it without waiting for
    // a tag change.
    tags.set("V", 100);
    run();
    EXPECT_DOUBLE_EQ(item->opacity(), 0.0);
    EXPECT_DOUBLE_EQ(item->rotation(), 90.0);
    EXPECT_EQ(item->runtime_state().text.value_or(""), "Nivel 100.0 %");
    tags.set("V", 50);
    // Halfway between 100 and 0 percent is 50 percent, which Qt takes as an opacity of 0.5.
    EXPECT_DOUBLE_EQ(item->opacity(), 0.5);
    scene.set_runtime_mode(false);
    EXPECT_DOUBLE_EQ(item->opacity(), 1.0);
    // An empty optional means no runtime text, as opposed to an empty text, so the item is back to
    // its own.
    EXPECT_FALSE(item->runtime_state().text.has_value());
}

TEST_F(HmiItemDynamics, MoveIsAbsoluteAndRecordKeepsPosition) {
    auto* item = add({{"kind", "button"}, {"x", 300}, {"y", 200}},
                     dyn("move", {{"tag", "V"}, {"x_from", 0}, {"x_to", 100}, {"y_from", 10}, {"y_to", 10}}));
    tags.set("V", 50);
    run();
    // The result is 50 and not 300 + 50: the mapped values replace the position and are not added
    // to it. The record still holds 300 and 200, which is where the item returns when runtime mode
    // ends.
    EXPECT_EQ(item->pos(), QPointF(50, 10));
    EXPECT_DOUBLE_EQ(item->data.x(), 300.0);
    scene.set_runtime_mode(false);
    EXPECT_EQ(item->pos(), QPointF(300, 200));
}

TEST_F(HmiItemDynamics, LevelAndOutlineFollowRatio) {
    auto* item = add({{"kind", "shape_rect"}, {"color", "#112233"}},
                     [] {
                         // dyn() fills one section of a record, so the outline section is built in
                         // a second record and copied over to have both active on one item.
                         Json d = dyn("level", {{"tag", "V"}, {"color", "#445566"}, {"direction", "left_to_right"}});
                         d["outline"] = dyn("outline", {{"tag", "V"}, {"color_from", "#000000"}, {"color_to", "#ffffff"},
                                                        {"width_from", 0}, {"width_to", 10}})["outline"];
                         return d;
                     }());
    tags.set("V", 25);
    run();
    // The fallback of -1 lies outside the valid ratios, so a missing level fails the check. V = 25
    // gives 0.25, hence a width of 10 * 0.25 = 2.5 and a grey of 255 * 0.25 = 63.75, rounded to
    // 64, which is 40 in hex.
    EXPECT_DOUBLE_EQ(item->runtime_state().level_ratio.value_or(-1), 0.25);
    EXPECT_EQ(item->runtime_state().level_color, "#445566");
    EXPECT_EQ(item->runtime_state().level_direction, "left_to_right");
    EXPECT_DOUBLE_EQ(item->runtime_state().outline_width, 2.5);
    EXPECT_EQ(item->runtime_state().outline_color, "#404040");
}

TEST_F(HmiItemDynamics, LevelReviewInFourDirections) {
    // The cells are 90 x 70 for items of 80 x 60, which leaves a 10 pixel gap around each: one row
    // per direction, one column per level.
    QImage sheet(4 * 90 + 10, 4 * 70 + 10, QImage::Format_ARGB32);
    sheet.fill(QColor("#20262b"));
    int row = 0;
    for (const char* direction : LEVEL_DIRECTIONS) {
        int col = 0;
        for (double level : {0.0, 25.0, 50.0, 100.0}) {
            // Every cell has its own tag store, and the item lives outside the scene with no
            // engine. The store is declared before the item, so it outlives the item that points
            // to it.
            TagStore local;
            local.add("V", "", "REAL", "SIM", level);
            HmiGraphicsObject item(HmiObject::from_dict({{"kind", "shape_rect"}, {"width", 80}, {"height", 60},
                                                         {"color", "#3a4650"},
                                                         {"bindings", {{"dynamics", dyn("level", {{"tag", "V"},
                                                                                                  {"color", "#39c172"},
                                                                                                  {"direction", direction}})}}}}),
                                   &local, nullptr);
            item.set_runtime_mode(true);
            // The painter lasts for one cell, so it is released before the next one opens on the
            // same image; a QImage takes one active painter at a time.
            QPainter painter(&sheet);
            painter.translate(10 + col * 90, 10 + row * 70);
            item.paint(&painter, nullptr, nullptr);
            ++col;
        }
        ++row;
    }
    EXPECT_TRUE(test::save_snapshot(sheet, "hmi_item_dynamics_levels"));
}

TEST_F(HmiItemDynamics, ReviewDynamicStates) {
    // Columns: tag at 0, 50 and 100. Rows: fill, outline, general (text, rotation, opacity),
    // blink-free content visibility of a numeric display (hidden at 0).
    for (int v : {0, 50, 100}) tags.add("S" + std::to_string(v), "", "REAL", "SIM", v);
    int col = 0;
    for (int v : {0, 50, 100}) {
        // Each column is bound to a tag of its own with a fixed value, so the three states can
        // stand side by side in one scene and one rendering.
        const std::string tag = "S" + std::to_string(v);
        const double x = 10 + col * 130;
        add({{"kind", "button"}, {"name", "F" + tag}, {"x", x}, {"y", 10}, {"width", 110}, {"height", 40}},
            dyn("fill", {{"tag", tag}, {"color_from", "#3a4650"}, {"color_to", "#39c172"}}));
        add({{"kind", "shape_rect"}, {"name", "O" + tag}, {"x", x}, {"y", 70}, {"width", 110}, {"height", 40}},
            dyn("outline", {{"tag", tag}, {"color_from", "#ffffff"}, {"color_to", "#ff5a5a"}, {"width_from", 1},
                            {"width_to", 8}}));
        add({{"kind", "text"}, {"name", "G" + tag}, {"text", "Own"}, {"x", x}, {"y", 130}, {"width", 110},
             {"height", 40}},
            dyn("general", {{"tag", tag}, {"rotation_from", 0}, {"rotation_to", 30}, {"opacity_from", 100},
                            {"opacity_to", 30}, {"text_format", "{value:.0f} %"}}));
        add({{"kind", "numeric_display"}, {"name", "N" + tag}, {"tag", tag}, {"x", x}, {"y", 190}, {"width", 110},
             {"height", 40}},
            dyn("visibility", {{"tag", tag}, {"operator", ">"}, {"value", 0}, {"target", "content"}}));
        ++col;
    }
    run();
    QImage sheet(400, 250, QImage::Format_ARGB32);
    sheet.fill(QColor("#20262b"));
    {
        // The inner block ends the painter before the sheet is saved. Source and target rectangles
        // are equal, so the scene is drawn one to one.
        QPainter painter(&sheet);
        scene.render(&painter, QRectF(0, 0, 400, 250), QRectF(0, 0, 400, 250));
    }
    // Index 3 is the fourth item added, the numeric display of the first column, so this relies on
    // hmi_items() keeping the order of addition. Its tag is 0, and 0 > 0 is false.
    auto* hidden = scene.hmi_items()[3];
    EXPECT_FALSE(hidden->runtime_state().content_visible);
    EXPECT_TRUE(test::save_snapshot(sheet, "hmi_item_dynamics_states"));
}

// ---- media -----------------------------------------------------------------------------------

class HmiItemMedia : public HmiItemDynamics {};

TEST_F(HmiItemMedia, GifPayloadAndVariants) {
    // The six-character signature is enough on its own, as the next check shows, while a payload
    // cut short inside it is refused.
    EXPECT_TRUE(HmiGraphicsObject::_is_gif_payload("GIF87a..."));
    EXPECT_TRUE(HmiGraphicsObject::_is_gif_payload("GIF89a"));
    EXPECT_FALSE(HmiGraphicsObject::_is_gif_payload("GIF8"));
    EXPECT_FALSE(HmiGraphicsObject::_is_gif_payload("\x89PNG"));
    auto* item = add({{"kind", "image"}, {"image_b64", gif_b64()}});
    ASSERT_NE(item->variant_movie("base"), nullptr);
    EXPECT_EQ(item->variant_movie("base")->cacheMode(), QMovie::CacheAll);
    EXPECT_EQ(item->playing_movie(), item->variant_movie("base"));
    EXPECT_EQ(centre(item->variant_picture("base")), QColor(255, 0, 0));  // the first frame
    EXPECT_FALSE(item->shown_picture().isNull());
    // A still picture has no animation; bytes that do not decode leave nothing.
    auto* still = add({{"kind", "image"}, {"name", "S"}, {"image_b64", png_b64(Qt::green)}});
    EXPECT_EQ(still->variant_movie("base"), nullptr);
    EXPECT_EQ(centre(still->shown_picture()), QColor(0, 255, 0));
    auto* broken = add({{"kind", "image"}, {"name", "X"}, {"image_b64", "bm90IGEgcGljdHVyZQ=="}});
    EXPECT_TRUE(broken->shown_picture().isNull());
}

TEST_F(HmiItemMedia, GifPlaysStopsOnStillStateAndRestartsOnBase) {
    auto* item = add({{"kind", "image"}, {"image_b64", gif_b64()}},
                     dyn("image_state", {{"tag", "B"}, {"true_image_b64", png_b64(Qt::green)}}));
    // The pointer is kept for the whole test, because the last check wants the same movie to be
    // playing again and not a newly made one.
    QMovie* movie = item->variant_movie("base");
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->state(), QMovie::Running);  // plays in edit mode
    bool saw_blue = false;
    // The second frame is polled for instead of being expected at a fixed time: with 50 ms frames
    // it is due well within the 40 rounds of 10 ms, and the loop ends as soon as it is seen.
    for (int i = 0; i < 40 && !saw_blue; ++i) {
        test::wait_ms(10);
        saw_blue = centre(item->shown_picture()) == QColor(0, 0, 255);
    }
    EXPECT_TRUE(saw_blue);
    run();
    EXPECT_EQ(movie->state(), QMovie::Running);
    tags.set("B", 1);
    EXPECT_EQ(movie->state(), QMovie::NotRunning);
    EXPECT_EQ(centre(item->shown_picture()), QColor(0, 255, 0));
    test::wait_ms(30);
    EXPECT_EQ(centre(item->shown_picture()), QColor(0, 255, 0));  // no stray frames
    tags.set("B", 0);
    EXPECT_EQ(movie->state(), QMovie::Running);
    EXPECT_EQ(item->playing_movie(), movie);
}

TEST_F(HmiItemMedia, TwoStateWithoutActivePictureKeepsCurrent) {
    auto* item = add({{"kind", "image"}, {"image_b64", png_b64(Qt::red)}},
                     dyn("image_state", {{"tag", "B"}, {"use_current_as_false", false},
                                         {"false_image_b64", png_b64(Qt::blue)}}));
    // Since use_current_as_false is off, the resting picture is the blue one and not the item's
    // own red one.
    EXPECT_EQ(centre(item->shown_picture()), QColor(0, 0, 255));  // design preview: resting picture
    run();
    EXPECT_EQ(centre(item->shown_picture()), QColor(0, 0, 255));
    tags.set("B", 1);
    // There is no picture for the active state, so the item keeps showing blue; it neither goes
    // blank nor falls back to its own red.
    EXPECT_EQ(centre(item->shown_picture()), QColor(0, 0, 255));
}

TEST_F(HmiItemMedia, ReviewTwoStatePictures) {
    // Edit preview (resting picture), runtime at rest, runtime active: blue, blue, green.
    auto* item = add({{"kind", "image"}, {"width", 60}, {"height", 60}, {"image_b64", png_b64(Qt::red)}},
                     dyn("image_state", {{"tag", "B"}, {"use_current_as_false", false},
                                         {"false_image_b64", png_b64(Qt::blue)},
                                         {"true_image_b64", png_b64(Qt::green)}}));
    QImage sheet(3 * 70 + 10, 80, QImage::Format_ARGB32);
    sheet.fill(QColor("#20262b"));
    // Paints the item into one column and returns the pixel at its middle: the 60 x 60 item starts
    // at (10 + col * 70, 10), so the middle is 30 further on each axis, at y = 40.
    const auto draw = [&](int col) {
        QPainter painter(&sheet);
        painter.translate(10 + col * 70, 10);
        item->paint(&painter, nullptr, nullptr);
        return sheet.pixelColor(10 + col * 70 + 30, 40);
    };
    EXPECT_EQ(draw(0), QColor(0, 0, 255));
    run();
    EXPECT_EQ(draw(1), QColor(0, 0, 255));
    tags.set("B", 1);
    EXPECT_EQ(draw(2), QColor(0, 255, 0));
    EXPECT_TRUE(test::save_snapshot(sheet, "hmi_item_media_two_state"));
}

TEST_F(HmiItemMedia, MultistateFallsBackToFirstKeptState) {
    Json states = Json::array({{{"value", 0}, {"image_b64", png_b64(Qt::red)}},
                               {{"value", 1}, {"image_b64", ""}},
                               {{"value", 2}, {"image_b64", png_b64(Qt::blue)}}});
    auto* item = add({{"kind", "image"}, {"image_b64", png_b64(Qt::green)}},
                     dyn("image_multistate", {{"tag", "V"}, {"states", states}}));
    // The state without a picture is dropped, leaving two of the three.
    EXPECT_EQ(item->multistate_picture_count(), 2u);
    EXPECT_EQ(centre(item->shown_picture()), QColor(255, 0, 0));  // preview: first kept state
    run();
    // The order counts: value 1 comes straight after 2, so red there proves a fall back to the
    // first kept state, where keeping the last picture would show blue and using the item's own
    // would show green.
    const std::pair<double, QColor> cases[] = {{2, QColor(0, 0, 255)}, {1, QColor(255, 0, 0)}, {0, QColor(255, 0, 0)}};
    QImage sheet(3 * 40, 40, QImage::Format_ARGB32);
    sheet.fill(Qt::black);
    int i = 0;
    for (const auto& [value, colour] : cases) {
        SCOPED_TRACE(value);
        tags.set("V", value);
        EXPECT_EQ(centre(item->shown_picture()), colour);
        QPainter painter(&sheet);
        painter.drawImage(QRectF(4 + 40 * i++, 4, 32, 32), item->shown_picture());
    }
    EXPECT_TRUE(test::save_snapshot(sheet, "hmi_item_media_multistate"));
}

TEST_F(HmiItemMedia, LeavingRuntimeBringsBackPreview) {
    auto* item = add({{"kind", "image"}, {"image_b64", png_b64(Qt::green)}},
                     dyn("image_state", {{"tag", "B"}, {"true_image_b64", png_b64(Qt::blue)}}));
    run();
    tags.set("B", 1);
    EXPECT_EQ(centre(item->shown_picture()), QColor(0, 0, 255));
    scene.set_runtime_mode(false);
    // B is still 1 at this point, so green shows that the preview does not follow the live tag.
    EXPECT_EQ(centre(item->shown_picture()), QColor(0, 255, 0));
}

// A GIF whose logical screen is side x side with `frames` frames of one pixel each: the
// decoded frames are full screens, so frames x side^2 x 4 bytes is what caching would hold.
std::string big_gif_b64(int side, int frames) {
    // The side must lie between 1 and 65535: le16 keeps only 16 bits, and i % side cannot divide
    // by zero.
    QByteArray g("GIF89a");
    const auto le16 = [&](int v) {
        g.append(char(v & 0xff));
        g.append(char((v >> 8) & 0xff));
    };
    le16(side);
    le16(side);
    g.append(char(0x80)).append(char(0)).append(char(0));
    // The explicit lengths here and below are needed because the literals contain zero bytes, at
    // which an append without a length would stop.
    g.append("\xff\x00\x00\x00\x00\xff", 6);
    for (int i = 0; i < frames; ++i) {
        g.append("\x21\xf9\x04\x00\x05\x00\x00\x00", 8);
        g.append(char(0x2c));
        // The pixel moves one column per frame along the top row, and the remainder keeps it
        // inside the screen when there are more frames than columns.
        le16(i % side);
        le16(0);
        le16(1);
        le16(1);
        g.append(char(0));
        g.append("\x02\x02\x44\x01\x00", 5);
    }
    g.append(char(0x3b));
    return g.toBase64().toStdString();
}

TEST_F(HmiItemMedia, AnimationCachedOnlyWithinBudget) {
    // 5 frames of 2048 x 2048 need 80 MB: decoded as they play; 3 of 2048 x 2048 (48 MB) cached.
    auto* big = add({{"kind", "image"}, {"image_b64", big_gif_b64(2048, 5)}});
    ASSERT_NE(big->variant_movie("base"), nullptr);
    EXPECT_EQ(big->variant_movie("base")->cacheMode(), QMovie::CacheNone);
    auto* fits = add({{"kind", "image"}, {"name", "F"}, {"image_b64", big_gif_b64(2048, 3)}});
    ASSERT_NE(fits->variant_movie("base"), nullptr);
    EXPECT_EQ(fits->variant_movie("base")->cacheMode(), QMovie::CacheAll);
    // Without the cache the item must still have a picture to show.
    EXPECT_FALSE(big->shown_picture().isNull());
}

TEST_F(HmiItemMedia, ViewerTimerFollowsKind) {
    auto* table = add({{"kind", "data_table"}});
    EXPECT_TRUE(table->has_viewer_timer());
    table->transform_visual_type("button");
    EXPECT_FALSE(table->has_viewer_timer());
    // Changing the type alters the record on purpose, so the snapshot is retaken for TearDown.
    records_before = scene.objects_to_dicts();
}

}  // namespace
}  // namespace orva
