// The skin painter, by pixel probes: the level ratio rule, state colours of the kinds that
// show a state (and no change for those that do not), segmented bar rounding, gauge needle
// ends, tank liquid limits, steel pipe colour, the numeric sample digits, the icon cache.
// Review sheets: every catalogue icon by category, every skinned kind at four levels.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <limits>
#include <map>

#include "core/base/strings.h"
#include "gallery/appearance_catalogue.h"
#include "gallery/skin_painter.h"
#include "tests/support/gui/snapshots.h"

namespace orva {
namespace {

// An opaque grey unlike the state colours used in the probes, so a pixel the painter did not touch
// can be recognised.
const QColor BACKGROUND(0x20, 0x20, 0x20);

// Draws one skin over the whole image from (0, 0), so skin coordinates are also pixel coordinates
// and probes can be worked out from the layout. Red stands for on and blue for off, which makes
// the state visible in a single channel. Labels are off by default to keep text away from the
// probes.
QImage render(const std::string& kind, const std::string& id, int w, int h, const std::string& color = "#ff0000",
              const std::string& off = "#0000ff", bool active = true, const Json& ratio = nullptr,
              bool label = false) {
    QImage image(w, h, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so without the fill, undrawn and translucent areas would
    // vary between runs.
    image.fill(BACKGROUND);
    QPainter painter(&image);
    draw_preview(&painter, QRectF(0, 0, w, h), kind, id, color, off, active, label, ratio);
    // Ends painting before the image is handed back, so the painter is no longer active on it.
    painter.end();
    return image;
}

// Compares channel by channel and ignores alpha. With the default tolerance (250, 4, 0) is near
// pure red, but (248, 0, 0) is not, since it is 7 away.
bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Truncates to the pixel that contains the point, so x = 35.5 reads column 35. The point must lie
// inside the image.
QColor at(const QImage& image, double x, double y) { return image.pixelColor(int(x), int(y)); }

TEST(SkinPainterTest, LevelRatioRule) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Null means no value and gives a half-full sample, while text that is no number gives 0.
    // Finite numbers are clamped to 0..1, but positive infinity gives 0 and not 1. Numeric text is
    // read as a number.
    const std::pair<Json, double> cases[] = {{nullptr, 0.5}, {"abc", 0.0}, {nan, 0.0}, {inf, 0.0}, {-inf, 0.0},
                                             {1.7, 1.0},     {-3, 0.0},    {0.25, 0.25}, {"0.75", 0.75}};
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.dump());
        EXPECT_DOUBLE_EQ(preview_level_ratio(input), expected);
    }
}

TEST(SkinPainterTest, StateKindsUseOffColourWhenInactive) {
    struct Case {
        const char* kind;
        const char* id;
        double x, y;  // a point inside the state-coloured body
        int darker;   // the body's darker factor (100: the colour itself)
    };
    // 120 x 80: valve bow-tie interior left of the centre; pump casing centre; lamp centre.
    const Case cases[] = {{"valve", "valve.butterfly.green", 30, 40, 120},
                          {"pump", "pump.centrifugal.blue", 8 + 27.5, 40, 100},
                          {"bit_switch", "bit.led.square", 60, 40, 100},
                          {"bit_switch", "bit.lamp.green", 60, 40, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The same point is read from two renders that differ only in the active flag, so a change
        // of colour can come only from the state.
        const QColor on = at(render(c.kind, c.id, 120, 80, "#ff0000", "#0000ff", true), c.x, c.y);
        const QColor off = at(render(c.kind, c.id, 120, 80, "#ff0000", "#0000ff", false), c.x, c.y);
        // The margin of 100 leaves room for shading: it tells which state colour is in use without
        // fixing the exact shade.
        EXPECT_GT(on.red(), on.blue() + 100);
        EXPECT_GT(off.blue(), off.red() + 100);
        // The case with a darkened body also has its shade checked: darker(120) divides the
        // brightness by 1.2, taking blue from 255 to about 212.
        if (c.darker == 120) {
            EXPECT_TRUE(near(off, QColor("#0000ff").darker(120)));
        }
    }
}

TEST(SkinPainterTest, StatelessKindsIgnoreActive) {
    for (const char* kind : {"button", "pipe", "tank", "gauge", "bar"}) {
        SCOPED_TRACE(kind);
        // Ids made up on the spot, such as "button.plain", so the test concerns the kind and not a
        // particular catalogue skin.
        const std::string id = std::string(kind) + ".plain";
        // Compares whole images without tolerance. That is possible because both renders come from
        // the same process and drawing code.
        EXPECT_EQ(render(kind, id, 120, 120, "#ff0000", "#0000ff", true),
                  render(kind, id, 120, 120, "#ff0000", "#0000ff", false));
    }
}

TEST(SkinPainterTest, SegmentedBarRoundsHalfToEven) {
    // The ties decide the rule: 0.25 gives 2.5 and lights 2, 0.35 gives 3.5 and lights 4, 0.45
    // gives 4.5 and lights 4. Rounding halves up would light 3 and 5 for the first and last of
    // these.
    const std::pair<double, int> cases[] = {{0.0, 0}, {0.25, 2}, {0.35, 4}, {0.45, 4}, {0.96, 10}, {1.0, 10}};
    for (const auto& [ratio, expected] : cases) {
        SCOPED_TRACE(ratio);
        // 100 x 210: frame 40..60 x 5..205, fill 43..57 x 8..202 (F 194, pitch 19.4).
        const QImage image = render("bar", "bar.segmented", 100, 210, "#ff0000", "#0000ff", true, ratio);
        int lit = 0;
        for (int i = 0; i < 10; ++i) {
            // Segments are counted from the bottom, and the added 1 steps over the gap. For i = 0
            // the top is 202 - 19.4 + 1 = 183.6, and the probe 8 pixels lower is well inside the
            // segment.
            const double top = 202 - (i + 1) * 19.4 + 1;
            const QColor color = at(image, 50, top + 8);
            // A segment must be either fully lit or in the unlit colour, so one that is partly
            // filled or blended fails instead of being counted.
            if (near(color, QColor("#ff0000"))) ++lit;
            else EXPECT_TRUE(near(color, QColor("#303940"))) << i;
        }
        EXPECT_EQ(lit, expected);
    }
}

TEST(SkinPainterTest, GaugeNeedleEnds) {
    // 200 x 200: rho 80; the needle reaches 49.6 px from the centre.
    auto tip = [](double degrees) {
        // Angles run counterclockwise from the right while image y grows downwards, hence the
        // minus sign for y. The probe sits 40 pixels out, short of the needle's end, so it meets
        // the shaft and not an anti-aliased tip.
        const double a = degrees * 3.14159265358979 / 180.0;
        return QPointF(100 + 40 * std::cos(a), 100 - 40 * std::sin(a));
    };
    // The needle sweeps 270 degrees clockwise, so the angle is 225 - 270 * ratio. A ratio of 0.5
    // gives 90 degrees, straight up, with the probe at (100, 60).
    const std::pair<double, double> cases[] = {{0.0, 225.0}, {1.0, -45.0}, {0.5, 90.0}};
    for (const auto& [ratio, degrees] : cases) {
        SCOPED_TRACE(ratio);
        const QImage image = render("gauge", "gauge.dark", 200, 200, "#ff0000", "#0000ff", true, ratio);
        EXPECT_TRUE(near(at(image, tip(degrees).x(), tip(degrees).y()), QColor("#ff0000")));
        // the opposite direction stays dial-coloured
        const QPointF away = tip(degrees + 180.0);
        // Without this second probe, a dial filled entirely with the needle colour would pass as
        // well.
        EXPECT_TRUE(near(at(image, away.x(), away.y()), QColor("#151b20")));
    }
    const QImage light = render("gauge", "gauge.light", 200, 200);
    // The probe is 50 pixels below the centre, just beyond the needle's reach of 49.6, so the
    // pointer cannot cover it in any position.
    EXPECT_TRUE(near(at(light, 100, 150), QColor("#f1f3f4")));
}

TEST(SkinPainterTest, TankLiquidLimits) {
    // 100 x 200: body 20..80 x 5..195; liquid area of the plain tank 25..75 x 10..190.
    const QImage empty = render("tank", "tank.vertical.steel", 100, 200, "#ff0000", "#0000ff", true, 0.0);
    // Samples the centre line from y = 12 to 182, so even a thin remainder of liquid near the
    // bottom of the area is likely to be met.
    for (int y = 12; y < 190; y += 10) EXPECT_FALSE(near(at(empty, 50, y), QColor("#ff0000"))) << y;
    // Half of the 180-pixel liquid area puts the surface at 190 - 90 = 100. The probe at 150 is
    // below it and the one at 60 above it.
    const QImage half = render("tank", "tank.vertical.steel", 100, 200, "#ff0000", "#0000ff", true, 0.5);
    EXPECT_TRUE(near(at(half, 50, 150), QColor("#ff0000")));
    EXPECT_FALSE(near(at(half, 50, 60), QColor("#ff0000")));
    // silo: liquid area bottom at 195 - 22 = 173, the cone tip at 195
    const QImage silo = render("tank", "tank.silo", 100, 200, "#ff0000", "#0000ff", true, 1.0);
    // The probes at 171 and 176 lie on either side of the area's bottom edge at 173, so liquid
    // that ran down into the cone would be noticed.
    EXPECT_TRUE(near(at(silo, 50, 171), QColor("#ff0000")));
    EXPECT_FALSE(near(at(silo, 50, 176), QColor("#ff0000")));
    // At ratio 1 the liquid has to reach the top of its area, so y = 12 is already covered.
    EXPECT_TRUE(near(at(silo, 50, 12), QColor("#ff0000")));
}

TEST(SkinPainterTest, SteelPipesIgnoreTheColour) {
    // All three pipes are given red. The water pipe is the counterexample: it takes the colour,
    // which shows that the steel results come from the id and not from a colour that is lost for
    // every pipe.
    const std::pair<const char*, QColor> cases[] = {{"pipe.steel", QColor("#949ea7")},
                                                    {"pipe.stainless", QColor("#949ea7")},
                                                    {"pipe.water", QColor("#ff0000")}};
    for (const auto& [id, expected] : cases) {
        SCOPED_TRACE(id);
        const QImage image = render("pipe", id, 200, 30, "#ff0000");
        EXPECT_TRUE(near(at(image, 100, 17), expected));
        // Nearer the lower edge the body is shaded by darker(160). The shade derives from
        // whichever base colour applies, so fixed steel colours are darkened in the same way.
        EXPECT_TRUE(near(at(image, 100, 23), expected.darker(160)));
    }
}

TEST(SkinPainterTest, NumericSkinsAlwaysShowSampleDigits) {
    const std::pair<const char*, QColor> faces[] = {{"numeric_display.digital.green", QColor("#0d1410")},
                                                    {"numeric_input.lcd", QColor("#a7b68b")},
                                                    {"numeric_display.panel", QColor("#d3d8dc")}};
    for (const auto& [id, face] : faces) {
        SCOPED_TRACE(id);
        // The kind stays numeric_display even for the numeric_input id, so the different faces
        // expected here come from the id. The label flag is false, yet digits have to appear.
        const QImage image = render("numeric_display", id, 130, 55, "#ff0000", "#0000ff", true, nullptr, false);
        EXPECT_TRUE(near(at(image, 10, 12), face));
        // The panel skin has its own dark digits on a light face; the other two draw them in the
        // colour passed in.
        const QColor digits = std::string(id).find(".panel") != std::string::npos ? QColor("#1f2529") : QColor("#ff0000");
        int digit_pixels = 0;
        // Counts matching pixels instead of probing fixed points, because glyph shapes depend on
        // the installed font. More than 30 matches rules out a few stray pixels.
        for (int y = 10; y < 45; ++y)
            for (int x = 10; x < 120; ++x)
                if (near(image.pixelColor(x, y), digits, 10)) ++digit_pixels;
        EXPECT_GT(digit_pixels, 30);
    }
}

TEST(SkinPainterTest, UnknownKindsGetTheGenericBody) {
    const QImage image = render("image", "user.image", 100, 60, "#ff0000");
    EXPECT_TRUE(near(at(image, 50, 30), QColor("#ff0000")));
    // The generic body keeps a margin from the edge, so the background is still visible 2 pixels
    // in.
    EXPECT_TRUE(near(at(image, 2, 30), BACKGROUND));
}

TEST(SkinPainterTest, PreviewIconsAreCachedByArguments) {
    // The cache outlives a single test, so the test measures growth from this starting size and
    // not an absolute count.
    const std::size_t before = preview_icon_cache_size();
    const QIcon a = make_preview_icon("valve", "valve.ball", "#31a85a", "#4a535c");
    const QIcon b = make_preview_icon("valve", "valve.ball", "#31a85a", "#4a535c");
    // Equal cache keys mean that the second call returned the same icon data and did not paint it
    // again.
    EXPECT_EQ(a.cacheKey(), b.cacheKey());
    EXPECT_EQ(preview_icon_cache_size(), before + 1);
    // The size belongs to the key too: the same skin at 64 pixels gets an entry of its own beside
    // the one with the default size.
    const QIcon c = make_preview_icon("valve", "valve.ball", "#31a85a", "#4a535c", 64);
    EXPECT_NE(a.cacheKey(), c.cacheKey());
    EXPECT_EQ(preview_icon_cache_size(), before + 2);
    const QImage image = a.pixmap(110, 110).toImage();
    // QIcon does not enlarge a pixmap beyond its source, so this also shows that the default icon
    // is drawn at 110 pixels or more.
    EXPECT_EQ(image.size(), QSize(110, 110));
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);  // transparent outside the inset drawing
}

TEST(SkinPainterTest, ReviewSheets) {
    // Every catalogue icon, one row per category.
    std::map<std::string, std::vector<AppearanceSpec>> by_category;
    // The map sorts the categories by name, while the specs inside each category keep catalogue
    // order.
    for (const auto& spec : gallery().all()) by_category[spec.category].push_back(spec);
    const int cell = 118, label_w = 190;
    std::size_t widest = 0;
    // The longest category sets the sheet's width, so no icon is cut off when the catalogue grows.
    for (const auto& [category, specs] : by_category) widest = std::max(widest, specs.size());
    QImage sheet(label_w + int(widest) * cell, int(by_category.size()) * (cell + 14), QImage::Format_ARGB32);
    sheet.fill(QColor("#1b2127"));
    {
        // The painter lives in its own block, so it is destroyed and has finished drawing before
        // the sheet is saved.
        QPainter p(&sheet);
        int row = 0;
        for (const auto& [category, specs] : by_category) {
            const int y = row * (cell + 14);
            p.setPen(QColor("#e8edf2"));
            p.setFont(QFont("Segoe UI", 9, QFont::Bold));
            p.drawText(QRectF(6, y, label_w - 8, cell), Qt::AlignVCenter | Qt::TextWordWrap, qs(category));
            for (std::size_t i = 0; i < specs.size(); ++i) {
                const auto& s = specs[i];
                const int x = label_w + int(i) * cell;
                p.drawPixmap(x, y, make_preview_icon(s.kind, s.appearance_id, s.default_color, s.default_off_color)
                                       .pixmap(110, 110));
                p.setFont(QFont("Segoe UI", 7));
                // The label runs from y + 108 to y + 130 and so stays inside the row pitch of 118
                // + 14 = 132.
                p.drawText(QRectF(x, y + 108, cell, 22), Qt::AlignHCenter | Qt::AlignTop, qs(s.label));
            }
            ++row;
        }
    }
    EXPECT_TRUE(test::save_snapshot(sheet, "skins_catalogue"));

    // Each skinned kind at levels 0, 0.25, 0.5, 1, active then inactive.
    const char* kinds[][3] = {{"tank", "tank.vertical.steel", "120x200"}, {"tank", "tank.silo", "120x200"},
                              {"bar", "bar.level.green", "70x180"},       {"bar", "bar.segmented", "70x180"},
                              {"bar", "bar.traffic", "70x180"},           {"gauge", "gauge.dark", "150x150"},
                              {"valve", "valve.ball", "100x76"},          {"pump", "pump.motor.blue", "170x85"},
                              {"bit_switch", "bit.lamp.green", "70x70"},  {"button", "button.glass.green", "150x52"},
                              {"pipe", "pipe.flex", "200x30"},            {"word_indicator", "word.badge.green", "160x45"}};
    const double levels[] = {0.0, 0.25, 0.5, 1.0};
    const int cw = 210, ch = 210;
    // Eight columns hold four levels for the active state and then four for the inactive one, with
    // one row per table entry.
    QImage levels_sheet(cw * 8, ch * int(std::size(kinds)), QImage::Format_ARGB32);
    levels_sheet.fill(QColor("#1b2127"));
    {
        QPainter p(&levels_sheet);
        for (std::size_t k = 0; k < std::size(kinds); ++k) {
            // The third text of each entry is the size as width x height: "150x52" gives 150 and
            // 52.
            const QStringList size = QString(kinds[k][2]).split('x');
            const double w = size[0].toDouble(), h = size[1].toDouble();
            // The result is dereferenced below for the default colours, so each id in the table
            // must exist in the catalogue.
            const auto spec = gallery().get(kinds[k][1]);
            for (int a = 0; a < 2; ++a)
                for (int l = 0; l < 4; ++l) {
                    // Active is a = 0 and takes columns 0 to 3, inactive takes 4 to 7: a = 1 with
                    // l = 2 lands in column 6.
                    const int col = a * 4 + l;
                    // Centres the skin in the cell below a 16-pixel strip for the caption. A 150 x
                    // 150 gauge starts 30 pixels from the left and 16 + 22 = 38 from the top of
                    // its cell.
                    const QRectF r(col * cw + (cw - w) / 2, int(k) * ch + 16 + (ch - 16 - h) / 2, w, h);
                    // Saving and restoring keeps a pen, brush or transform set while drawing the
                    // skin from affecting the caption and the next cells.
                    p.save();
                    draw_preview(&p, r, kinds[k][0], kinds[k][1], spec->default_color, spec->default_off_color,
                                 a == 0, false, levels[l]);
                    p.restore();
                    p.setPen(QColor("#8ea0ad"));
                    p.setFont(QFont("Segoe UI", 7));
                    p.drawText(QRectF(col * cw, int(k) * ch, cw, 14), Qt::AlignCenter,
                               QString("%1 %2 %3").arg(kinds[k][1], a == 0 ? "on" : "off").arg(levels[l]));
                }
        }
    }
    EXPECT_TRUE(test::save_snapshot(levels_sheet, "skins_levels"));
}

}  // namespace
}  // namespace orva
