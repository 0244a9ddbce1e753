// The alarm viewer's kept picture: after each kind of change (rows, acknowledgement, history,
// selection, size, configuration, record fonts, empty list, edit mode, and the painter's
// placement, scale, format, resolution and hints) the viewer paints exactly the pixels of
// the same viewer with its cache off, on a ground that shows through the frame's edge; an
// unchanged repaint comes from the picture and equals the paint before it; placements the
// picture cannot hold (mirrored, fractional, a pixel ratio) are drawn directly.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsItem>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "core/action_engine.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "designer/paint_cache.h"
#include "tests/support/data_root.h"
#include "tests/support/fake_engines.h"
#include "tests/support/gui/snapshots.h"

namespace orva {
namespace {

// How the viewer is put on its device.
struct Device {
    QImage::Format format = QImage::Format_ARGB32;
    double ratio = 1.0;
    // The paint target is 10 wider and 8 taller than the object, so at (4, 3) the ground shows on
    // all four sides when the object's rectangle starts at the origin. An offset above (10, 8)
    // would cut the frame.
    QPointF offset{4, 3};
    int dpi = 96;
    bool text_antialiasing = true;
};

// The item painted on a checked ground (the frame's antialiased edge blends with it).
QImage paint_on(HmiGraphicsObject& item, const Device& device) {
    const QRectF r = item.objectRect();
    const QSizeF logical(r.width() + 10, r.height() + 8);
    // Rounded up so that a fractional size times the ratio never loses its last pixel row or
    // column. At ratio 1.5 a 470 by 300 object gives 480 * 1.5 = 720 by 308 * 1.5 = 462 pixels.
    QImage image(int(std::ceil(logical.width() * device.ratio)), int(std::ceil(logical.height() * device.ratio)),
                 device.format);
    image.setDevicePixelRatio(device.ratio);
    // QImage takes its resolution in dots per metre, and an inch is 0.0254 m: 96 dpi becomes 3780,
    // 120 dpi becomes 4724.
    image.setDotsPerMeterX(qRound(device.dpi / 0.0254));
    image.setDotsPerMeterY(qRound(device.dpi / 0.0254));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, (x / 3 + y / 3) % 2 ? QColor("#2a3f55") : QColor("#d0a060"));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, device.text_antialiasing);
    // The offset is in logical units because the ratio is already set on the image: (5, 2) at
    // ratio 2 lands on device pixel (10, 4).
    painter.translate(device.offset);
    item.paint(&painter, nullptr, nullptr);
    return image;
}

// A current alarm that is active and not acknowledged; tag and message are derived from the id, so
// different ids give different row texts.
Json current(const std::string& id, const std::string& time, const char* priority) {
    return {{"alarm_id", id}, {"priority", priority}, {"group", "General"}, {"active", true}, {"acked", false},
            {"last_change", time}, {"tag", "T_" + id}, {"value", 1.5}, {"message", "Alarma " + id}};
}

// Epoch and time text are passed separately and neither is derived from the other, so a caller
// supplies both.
Json event(const std::string& id, double epoch, const std::string& time) {
    return {{"alarm_id", id}, {"event_type", "RETURN"}, {"ts_epoch", epoch}, {"ts_iso", time},
            {"priority", "LOW"}, {"tag", "T_" + id}, {"value_text", "0"}, {"message", "Evento " + id}};
}

// Twin viewers read the same store and fakes and differ only in viewer_cache_enabled. A change
// must reach both of them, or the pixel comparison in run() fails for a reason other than the
// cache.
class AlarmPicture : public ::testing::Test {
protected:
    // Both counters get a value here because the steps later increment them through a dereference.
    // The config member is already initialised when this body builds the viewers from it.
    AlarmPicture() {
        alarms.change_counter = 1;
        history.change_counter = 1;
        tags.set_alarm_source(&alarms);
        tags.set_historian_reader(&history);
        alarms.alarms = {current("A1", "2026-01-01T10:00:00", "CRITICAL"), current("A2", "2026-01-01T10:05:00", "HIGH"),
                         current("A3", "2026-01-01T10:06:00", "MEDIUM")};
        history.alarm_history = {event("E1", 1767258000.0, "2026-01-01T09:00:00")};
        for (auto* item : {&cached, &fresh}) {
            *item = std::make_unique<HmiGraphicsObject>(
                HmiObject::from_dict({{"kind", "alarm_viewer"},
                                      {"width", 520},
                                      {"height", 250},
                                      {"bindings", {{"alarm_viewer", config}}}}),
                &tags, nullptr);
            (*item)->set_runtime_mode(true);
        }
        fresh->viewer_cache_enabled = false;
    }

    void both(const std::function<void(HmiGraphicsObject&)>& act) {
        act(*cached);
        act(*fresh);
    }
    // Edits are merged key by key into the member config and stay there, so later steps inherit
    // them: the step that sets font_size 12 still shows the four columns chosen before it. A key's
    // value is replaced whole, and both viewers get the full config rather than the edit alone.
    void set_config(const Json& edit) {
        for (const auto& [key, value] : edit.items()) config[key] = value;
        both([&](HmiGraphicsObject& item) { item.data.set("bindings", Json{{"alarm_viewer", config}}); });
    }
    void resize(double w, double h) {
        both([&](HmiGraphicsObject& item) {
            item.set_size(w, h);
            item._apply_runtime_dynamics();
        });
    }
    // The row is a zero-based index into the rectangles left by the last paint, so this cannot be
    // the first step. Row 3 needs at least four visible rows. A failed assertion leaves only the
    // lambda for that viewer; the other viewer is still clicked.
    void select_row(std::size_t row) {
        both([&](HmiGraphicsObject& item) {
            ASSERT_LT(row, item._alarm_row_rects.size());
            item._alarm_runtime_click(item._alarm_row_rects[row].rect.center(), false);
        });
    }

    // Steps run in order on the same viewers and device, each starting from the state its
    // predecessors left, so moving or removing one changes what the later ones test.
    struct Step {
        const char* name;
        std::function<void()> act;
        bool kept;     // the unchanged repaints come from the picture
        bool changes;  // the step changes the pixels (a stale picture would show)
    };
    // Each step is applied once, then the uncached viewer supplies the reference image and the
    // cached one is painted three times, covering the direct draw, the making of the picture and
    // its reuse. Pixels alone cannot show which path was taken, so the kept flag is checked as
    // well.
    void run(const std::vector<Step>& steps) {
        // Starts as a null image, which differs from any painted one, so the first step can claim
        // a change with nothing before it.
        QImage previous;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            step.act();
            // The viewer with its cache off, twice: every text met before, as on a repaint.
            paint_on(*fresh, device);
            const QImage expected = paint_on(*fresh, device);
            const QImage first = paint_on(*cached, device);   // after the change: drawn directly
            const QImage second = paint_on(*cached, device);  // makes the picture
            EXPECT_EQ(cached->_alarm_picture_kept(), step.kept);
            const QImage third = paint_on(*cached, device);  // unchanged: from the picture
            EXPECT_EQ(cached->_alarm_picture_kept(), step.kept);
            EXPECT_TRUE(first == expected);
            EXPECT_TRUE(second == expected);
            EXPECT_TRUE(third == second);
            // A false flag asserts nothing about the difference from the step before; it does not
            // require equal pixels. The comparison uses the uncached images, so it proves that the
            // step itself is visible, whatever the cache does.
            if (step.changes) {
                EXPECT_FALSE(expected == previous);
            }
            EXPECT_EQ(cached->_alarm_runtime_rows, fresh->_alarm_runtime_rows);
            // Must stop here on unequal sizes, since the loop indexes both lists. The assertion
            // returns from run() and skips the remaining steps, but the calling test goes on and
            // still saves the sheet of the shots taken so far.
            ASSERT_EQ(cached->_alarm_row_rects.size(), fresh->_alarm_row_rects.size());
            for (std::size_t i = 0; i < cached->_alarm_row_rects.size(); ++i) {
                EXPECT_EQ(cached->_alarm_row_rects[i].rect, fresh->_alarm_row_rects[i].rect);
                EXPECT_EQ(cached->_alarm_row_rects[i].alarm_id, fresh->_alarm_row_rects[i].alarm_id);
            }
            // The row and button rectangles are compared after the cached viewer's third paint, so
            // a repaint from the picture must leave them as a full paint does; select_row() takes
            // its click position from such rectangles.
            EXPECT_EQ(cached->_alarm_button_rects, fresh->_alarm_button_rects);
            shots.push_back({step.name, third});
            previous = expected;
        }
    }

    // One review sheet of every step's repaint.
    void save_sheet(const QString& name) const {
        const int cell_w = 560, cell_h = 300, columns = 4;
        // Rounds up so that a partly filled last row has room: 33 shots in 4 columns give (33 + 3)
        // / 4 = 9 rows.
        const int rows = int((shots.size() + columns - 1) / columns);
        QImage sheet(columns * cell_w, rows * cell_h, QImage::Format_ARGB32);
        sheet.fill(QColor("#000000"));
        QPainter painter(&sheet);
        painter.setPen(QColor("#ffffff"));
        for (std::size_t i = 0; i < shots.size(); ++i) {
            const int x = int(i % columns) * cell_w, y = int(i / columns) * cell_h;
            painter.drawText(QRectF(x + 4, y, cell_w - 8, 18), Qt::AlignLeft | Qt::AlignVCenter,
                             QString::fromUtf8(shots[i].first));
            const QImage& shot = shots[i].second;
            // Scaled to fit the 552 by 276 space under the caption, then capped at the shot's own
            // size so that small shots are not enlarged. A 960 by 616 shot shrinks to about 430 by
            // 276; a 530 by 258 one keeps its size.
            const QSizeF fit = QSizeF(shot.size()).scaled(QSizeF(cell_w - 8, cell_h - 24), Qt::KeepAspectRatio);
            painter.drawImage(QRectF(QPointF(x + 4, y + 20), fit.boundedTo(QSizeF(shot.size()))), shot);
        }
        // Painting has to end before the sheet is read for saving.
        painter.end();
        EXPECT_TRUE(test::save_snapshot(sheet, name));
    }

    test::ScopedDataRoot root;
    TagStore tags;
    test::FakeAlarms alarms;
    test::FakeHistorian history;
    Json config = {{"mode", "ALL"}, {"history_hours", 87600}, {"max_rows", 20}};
    // Declared after the store and the fakes, so the viewers are destroyed before the objects they
    // read from.
    std::unique_ptr<HmiGraphicsObject> cached, fresh;
    Device device;
    std::vector<std::pair<const char*, QImage>> shots;
};

TEST_F(AlarmPicture, EveryChangeDrawsWhatAFullPaintDraws) {
    const auto bump = [&] { ++*alarms.change_counter; };
    run({
        {"first paint", [] {}, true, true},
        {"unchanged", [] {}, true, false},
        {"new alarm",
         [&] {
             alarms.alarms.push_back(current("A4", "2026-01-01T10:09:00", "LOW"));
             bump();
         },
         true, true},
        {"acknowledged",
         [&] {
             // Indexes the fake's own list, where 1 is A2, not the order in which the viewer shows
             // its rows. The number of alarms stays the same; only this flag differs.
             alarms.alarms[1]["acked"] = true;
             bump();
         },
         true, true},
        {"new history event",
         [&] {
             history.alarm_history.push_back(event("E2", 1767258600.0, "2026-01-01T09:30:00"));
             ++*history.change_counter;
         },
         true, true},
        {"row selected", [&] { select_row(1); }, true, true},
        {"another row selected", [&] { select_row(3); }, true, true},
        {"resized", [&] { resize(470, 300); }, true, true},
        {"columns", [&] { set_config({{"columns", {"priority", "tag", "message", "ack"}}}); }, true, true},
        {"font size and row height", [&] { set_config({{"font_size", 12}, {"row_height", 30}}); }, true, true},
        {"no headers", [&] { set_config({{"show_headers", false}}); }, true, true},
        {"no acknowledge buttons", [&] { set_config({{"show_ack_all", false}, {"show_ack_selected", false}}); }, true,
         true},
        {"no bar", [&] { set_config({{"show_summary", false}}); }, true, true},
        {"current alarms only", [&] { set_config({{"mode", "CURRENT"}}); }, true, true},
        {"record font bold", [&] { both([](HmiGraphicsObject& item) { item.data.set("font_bold", true); }); }, true,
         true},
        {"record font italic", [&] { both([](HmiGraphicsObject& item) { item.data.set("font_italic", true); }); },
         true, true},
        {"record font size", [&] { both([](HmiGraphicsObject& item) { item.data.set("font_size", 7.0); }); }, true,
         true},
        {"empty list",
         [&] {
             // The mode is still CURRENT from an earlier step, so clearing the alarms is enough
             // for an empty list although the history fake keeps its two events.
             alarms.alarms.clear();
             bump();
         },
         true, true},
        {"edit mode", [&] { both([](HmiGraphicsObject& item) { item.set_runtime_mode(false); }); }, true, true},
        {"runtime again", [&] { both([](HmiGraphicsObject& item) { item.set_runtime_mode(true); }); }, true, true},
        {"alarms again",
         [&] {
             alarms.alarms = {current("A5", "2026-01-01T10:10:00", "HIGH"), current("A6", "2026-01-01T10:11:00", "LOW"),
                              current("A7", "2026-01-01T10:12:00", "CRITICAL")};
             bump();
         },
         true, true},
        // The frame's edge pixels, which the title bar also covers, blend with the ground.
        {"fractional place: drawn directly", [&] { device.offset = QPointF(4.5, 3.25); }, false, true},
        {"whole pixels again", [&] { device.offset = QPointF(5, 2); }, true, true},
        // With a pixel ratio the texts are drawn directly (no layers), and so is the picture.
        {"device pixel ratio 2: drawn directly", [&] { device.ratio = 2.0; }, false, true},
        {"ratio 1.5: drawn directly", [&] { device.ratio = 1.5; }, false, true},
        {"ratio 1 again", [&] { device.ratio = 1.0; }, true, true},
        {"premultiplied device", [&] { device.format = QImage::Format_ARGB32_Premultiplied; }, true, false},
        {"opaque device", [&] { device.format = QImage::Format_RGB32; }, true, false},
        {"another resolution", [&] { device.dpi = 120; }, true, false},
        {"no text antialiasing", [&] { device.text_antialiasing = false; }, true, false},
        {"layer cache emptied", [] { clear_cached_layers(); }, true, false},
        {"mirrored: drawn directly",
         [&] { both([](HmiGraphicsObject& item) { item.data.set("flip_horizontal", true); }); }, false, true},
        {"not mirrored", [&] { both([](HmiGraphicsObject& item) { item.data.set("flip_horizontal", false); }); }, true,
         true},
    });
    save_sheet("alarm_picture_steps");
}

// Here one viewer is painted through a real scene and view, using the fixture's store and config
// but not its twin items. The reference comes from switching the cache off on that same item, so
// place, size and rows cannot differ between the compared images.
TEST_F(AlarmPicture, ViewRepaintsComeFromThePicture) {
    ActionEngine engine(tags);
    HmiScene scene(&tags, &engine);
    scene.add_object(HmiObject::from_dict({{"kind", "alarm_viewer"},
                                           {"object_id", "AV"},
                                           {"width", 520},
                                           {"height", 250},
                                           {"bindings", {{"alarm_viewer", config}}}}),
                     false, false, false);
    scene.set_runtime_mode(true);
    // The scene may hold items of other types, hence the cast; one object was added, so the last
    // match is that viewer.
    HmiGraphicsObject* item = nullptr;
    for (QGraphicsItem* it : scene.items())
        if (auto* object = dynamic_cast<HmiGraphicsObject*>(it)) item = object;
    ASSERT_NE(item, nullptr);
    HmiView view(&scene);
    // Larger than the 520 by 250 viewer, so the whole of it can be visible in the grabs.
    view.resize(640, 360);
    view.show();
    view.centerOn(item);
    QApplication::processEvents();
    // The window's own repaints (its backing store) keep the picture too.
    view.viewport()->repaint();
    // repaint() paints at once instead of queueing an update, so both paints are done before the
    // check. Two are made because, as in run(), the paint after a change is direct and the next
    // one makes the picture.
    view.viewport()->repaint();
    EXPECT_TRUE(item->_alarm_picture_kept());
    // This grab's result is dropped: it goes to a pixmap instead of the window, and the compared
    // grabs should be repeats on that kind of target.
    view.grab();
    const QImage made = view.grab().toImage();
    EXPECT_TRUE(item->_alarm_picture_kept());
    const QImage repaint = view.grab().toImage();
    EXPECT_TRUE(item->_alarm_picture_kept());
    // Switched off only after both cached grabs are taken; the next grab then has to draw the
    // viewer in full.
    item->viewer_cache_enabled = false;
    const QImage direct = view.grab().toImage();
    EXPECT_TRUE(made == direct);
    EXPECT_TRUE(repaint == direct);
    EXPECT_TRUE(test::save_snapshot(repaint, "alarm_picture_view"));
}

}  // namespace
}  // namespace orva
