// Draws the application's icons as simple vector glyphs and writes one multi-size ICO file per
// name in ICON_NAMES:  make_icons [output folder]  (default: assets/icons of the source tree),
// and the splash picture ../splash/ORVA_HMI_SPLASH.png beside that folder (640 x 360 PNG).
//
// ICO file (all numbers little-endian):
//   ICONDIR        reserved u16 = 0, type u16 = 1 (icon), count u16 = N
//   ICONDIRENTRY   N times, 16 bytes each: width u8, height u8 (0 means 256), colour count u8 = 0,
//                  reserved u8 = 0, planes u16 = 1, bits per pixel u16 = 32,
//                  bytes in resource u32, offset of the image from the start of the file u32
//   images         N images at their offsets, each the image part of a one-image ICO that Qt's
//                  writer produces for that size (a 32-bit DIB with its AND mask).
// Sizes: 16, 24, 32 and 48 px, smallest first. Glyphs are drawn on a 32-unit grid scaled to
// each size; the output is the same on every run.
#include <QByteArray>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLinearGradient>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "designer/icon_names.h"

namespace {

// The glyph lambdas below use these shared colours by name, so changing one recolours every icon
// that uses it. They are built before main runs, ahead of the first call to glyphs().
const QColor BLUE("#2ca6ff"), DARK_BLUE("#1565c0"), GREEN("#30b85a"), RED("#ef5350"), AMBER("#ffb300"),
    GREY("#8a97a3"), DARK("#37474f"), WHITE("#ffffff"), BROWN("#a1713f");
// The order here is the order of the images in the file. write_icon reads SIZES[i] again for the
// directory entry of parts[i], so the two must stay in step. The number of images follows from
// this list, but a size above 256 cannot be expressed in the one-byte width and height fields.
constexpr int SIZES[] = {16, 24, 32, 48};

// Drawing helpers on the 32-unit grid.
struct G {
    // Borrowed, not owned: the painter must stay active as long as this object is used. Pen, brush
    // and transform live in the painter and carry over from one helper to the next, so a glyph
    // sets them before each shape that needs others. Glyphs also use it directly for paths and
    // rotations that have no helper.
    QPainter& p;
    // The width is in grid units and shrinks with the painter's scale: 2.5 becomes 1.25 px in a 16
    // px icon. Round caps reach half the width past each end point, so a 5-wide line from 5 to 27
    // covers 2.5 to 29.5 and still fits the 32-unit grid.
    void pen(const QColor& c, double w = 2.5) {
        QPen pen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
    }
    void nopen() { p.setPen(Qt::NoPen); }
    void brush(const QColor& c) { p.setBrush(c); }
    void nobrush() { p.setBrush(Qt::NoBrush); }
    void line(double x1, double y1, double x2, double y2) { p.drawLine(QPointF(x1, y1), QPointF(x2, y2)); }
    // With a pen set, the outline is centred on the edge, so half its width falls outside the
    // given box.
    void rect(double x, double y, double w, double h, double r = 0) {
        if (r > 0) p.drawRoundedRect(QRectF(x, y, w, h), r, r);
        else p.drawRect(QRectF(x, y, w, h));
    }
    void circle(double cx, double cy, double r) { p.drawEllipse(QPointF(cx, cy), r, r); }
    void ellipse(double cx, double cy, double rx, double ry) { p.drawEllipse(QPointF(cx, cy), rx, ry); }
    // poly closes the outline and fills it with the current brush; polyline strokes an open path
    // and leaves the brush unused.
    void poly(std::initializer_list<QPointF> pts) { p.drawPolygon(QPolygonF(QVector<QPointF>(pts))); }
    void polyline(std::initializer_list<QPointF> pts) { p.drawPolyline(QPolygonF(QVector<QPointF>(pts))); }
    // Qt counts arc angles in sixteenths of a degree, from 3 o'clock and counter-clockwise on
    // screen. A start of 180 with a span of 180 becomes 2880 and 2880 and draws the lower half of
    // the circle. This is the opposite turning sense to the angle that head() takes.
    void arc(double cx, double cy, double r, double start_deg, double span_deg) {
        p.drawArc(QRectF(cx - r, cy - r, 2 * r, 2 * r), static_cast<int>(start_deg * 16), static_cast<int>(span_deg * 16));
    }
    // An arrow head at (x, y) pointing along the angle (degrees, 0 = right, y down).
    void head(double x, double y, double angle_deg, const QColor& c, double size = 6) {
        const double a = angle_deg * M_PI / 180.0;
        // Gives the point that lies len behind the tip, turned by da radians off the arrow's axis.
        // With angle 0 and size 6, the offsets of 0.5 and -0.5 give corners about 5.27 left of the
        // tip and 2.88 above and below it.
        auto at = [&](double da, double len) {
            return QPointF(x - len * std::cos(a + da), y - len * std::sin(a + da));
        };
        // The head is a filled triangle without outline. The pen stays off and the brush stays at
        // c afterwards, so a caller that goes on stroking must set its pen again.
        nopen();
        brush(c);
        poly({QPointF(x, y), at(0.5, size), at(-0.5, size)});
    }
    void arrow(double x1, double y1, double x2, double y2, const QColor& c) {
        pen(c);
        line(x1, y1, x2, y2);
        // atan2 on y-down coordinates yields the angle convention head() expects. From (16, 16) to
        // (16, 3) it is atan2(-13, 0), or -90 degrees, which points up. The shaft is stroked first
        // because head() switches the pen off.
        head(x2, y2, std::atan2(y2 - y1, x2 - x1) * 180.0 / M_PI, c);
    }
    // The head is a circle from top to top + 10 * s, and the shoulders are the upper half of a 20
    // * s box that starts one s lower. The figure therefore ends at top + 21 * s: with top 4 and s
    // 1.1 that is 27.1, inside the grid.
    void person(double cx, double top, const QColor& c, double s = 1.0) {
        nopen();
        brush(c);
        circle(cx, top + 5 * s, 5 * s);
        p.drawChord(QRectF(cx - 10 * s, top + 11 * s, 20 * s, 20 * s), 0, 180 * 16);
    }
    void gear(double cx, double cy, double r, const QColor& c) {
        nopen();
        brush(c);
        // Each tooth is the same 5 x 6 block above the centre, turned by a further 45 degrees. It
        // spans r - 3 to r + 3 from the centre, so the disc drawn afterwards hides its inner half.
        // save and restore keep the turns from adding up.
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(cx, cy);
            p.rotate(i * 45.0);
            p.drawRect(QRectF(-2.5, -r - 3, 5, 6));
            p.restore();
        }
        circle(cx, cy, r);
        // The hub is painted white rather than cut out, so it stays white on any background. The
        // brush is left white for whatever the caller draws next.
        brush(WHITE);
        circle(cx, cy, r * 0.45);
    }
    void document(const QColor& c) {
        pen(c, 2);
        brush(WHITE);
        poly({{7, 3}, {20, 3}, {26, 9}, {26, 29}, {7, 29}});
        // Strokes the two inner edges of the folded corner over the page, whose outline already
        // has the slanted edge. The pen and the white brush stay set for the caller.
        polyline({{20, 3}, {20, 9}, {26, 9}});
    }
    void floppy(const QColor& c) {
        nopen();
        brush(c);
        poly({{4, 4}, {24, 4}, {28, 8}, {28, 28}, {4, 28}});
        brush(WHITE);
        // The two white areas go on top of the solid body. The lower one covers y 17 to 28, which
        // is where the save_dialog glyph places its three dots.
        rect(9, 4, 12, 8);
        rect(8, 17, 16, 11);
    }
    void play(double cx, double cy, double s, const QColor& c) {
        nopen();
        brush(c);
        // The triangle reaches 0.5 * s to the left of cx, 0.6 * s to the right, and 0.6 * s up and
        // down. For centre (17, 16) and s 14 it spans x 10 to 25.4 and y 7.6 to 24.4, inside the
        // radius-13 disc of the simulate icons.
        poly({{cx - 0.5 * s, cy - 0.6 * s}, {cx + 0.6 * s, cy}, {cx - 0.5 * s, cy + 0.6 * s}});
    }
};

using Glyph = std::function<void(G&)>;

// Maps an icon name to the function that draws it. The table is built on the first call and lives
// until the program ends, so references into it stay valid. A new entry needs its name in
// ICON_NAMES to be written to a file, and each name there needs an entry here or main stops.
// Glyphs may leave the painter rotated or recoloured, because draw() gives each one a new painter
// and write_splash() restores its own.
const std::map<std::string, Glyph>& glyphs() {
    static const std::map<std::string, Glyph> table = {
        {"action", [](G& g) { g.nopen(); g.brush(AMBER); g.poly({{18, 2}, {6, 18}, {15, 18}, {12, 30}, {26, 12}, {17, 12}}); }},
        {"add", [](G& g) { g.pen(GREEN, 5); g.line(16, 5, 16, 27); g.line(5, 16, 27, 16); }},
        {"alarms", [](G& g) {
             g.nopen(); g.brush(RED);
             // The bell is closed along its base at y 24. The circle of radius 3 at y 27 then
             // touches that base from below, and the small one at y 4 sits on the crown.
             QPainterPath bell; bell.moveTo(6, 24); bell.cubicTo(9, 20, 8, 6, 16, 5); bell.cubicTo(24, 6, 23, 20, 26, 24); bell.closeSubpath();
             g.p.drawPath(bell); g.circle(16, 27, 3); g.circle(16, 4, 2); }},
        {"align", [](G& g) { g.pen(DARK, 2.5); g.line(5, 3, 5, 29); g.nopen(); g.brush(BLUE); g.rect(8, 6, 19, 6, 1); g.rect(8, 14, 12, 5, 1); g.rect(8, 22, 16, 6, 1); }},
        {"app", [](G& g) { g.nopen(); g.brush(DARK_BLUE); g.rect(2, 2, 28, 28, 6); g.brush(WHITE); g.rect(7, 8, 18, 12, 1); g.rect(13, 21, 6, 3); g.rect(10, 24, 12, 2); }},
        {"autohide", [](G& g) { g.p.translate(16, 16); g.p.rotate(90); g.p.translate(-16, -16);
             // The shapes are laid out upright, and the rotation set above turns them a quarter
             // clockwise about the centre (16, 16), not about the corner. The needle's end at (16,
             // 29) lands at (3, 16), on the left.
             g.nopen(); g.brush(GREY); g.rect(11, 4, 10, 12, 2); g.rect(7, 15, 18, 4, 1); g.pen(GREY, 2.5); g.line(16, 19, 16, 29); }},
        {"background", [](G& g) { g.pen(DARK, 2); g.brush(QColor("#bfe3ff")); g.rect(3, 5, 26, 22, 2); g.nopen(); g.brush(GREEN);
             g.poly({{4, 26}, {13, 14}, {19, 21}, {23, 17}, {28, 26}}); g.brush(AMBER); g.circle(22, 11, 3); }},
        {"browse", [](G& g) { g.pen(DARK, 3); g.nobrush(); g.circle(13, 13, 8); g.pen(DARK, 5); g.line(19, 19, 28, 28); }},
        {"cancel", [](G& g) { g.nopen(); g.brush(RED); g.circle(16, 16, 13); g.pen(WHITE, 3.5); g.line(10, 10, 22, 22); g.line(22, 10, 10, 22); }},
        {"check", [](G& g) { g.pen(GREEN, 5); g.nobrush(); g.polyline({{5, 17}, {13, 25}, {27, 8}}); }},
        {"close", [](G& g) { g.pen(GREY, 4.5); g.line(7, 7, 25, 25); g.line(25, 7, 7, 25); }},
        {"compile", [](G& g) { g.pen(BLUE, 3.5); g.nobrush(); g.polyline({{11, 7}, {3, 16}, {11, 25}}); g.polyline({{21, 7}, {29, 16}, {21, 25}}); g.pen(GREEN, 3); g.line(18, 6, 14, 26); }},
        {"copy", [](G& g) { g.pen(DARK, 2); g.brush(WHITE); g.rect(4, 4, 15, 18, 2); g.brush(QColor("#d7ecff")); g.rect(12, 10, 15, 18, 2); }},
        {"cut", [](G& g) { g.pen(DARK, 2.5); g.nobrush(); g.circle(9, 24, 4); g.circle(23, 24, 4); g.line(11, 20, 22, 4); g.line(21, 20, 10, 4); }},
        {"database", [](G& g) { g.pen(DARK_BLUE, 2); g.brush(BLUE); g.rect(6, 7, 20, 19); g.nopen(); g.ellipse(16, 26, 10, 4); g.pen(DARK_BLUE, 2);
             // The lid is drawn after the body so that it covers the body's top edge. The arc's
             // box is square, so its lower half runs from x 6 to 26, as wide as the body, and dips
             // to y 23.
             g.brush(QColor("#8fd0ff")); g.ellipse(16, 7, 10, 4); g.nobrush(); g.arc(16, 13, 10, 180, 180); }},
        {"delete", [](G& g) { g.nopen(); g.brush(RED); g.rect(8, 9, 16, 20, 2); g.rect(5, 5, 22, 3, 1); g.rect(13, 2, 6, 3, 1);
             g.pen(WHITE, 2); g.line(13, 13, 13, 25); g.line(19, 13, 19, 25); }},
        {"devices", [](G& g) { g.pen(DARK, 2); g.brush(GREY); g.rect(3, 7, 26, 18, 2); g.nopen(); g.brush(GREEN); g.rect(6, 11, 4, 10);
             g.brush(WHITE); g.rect(12, 11, 4, 10); g.rect(18, 11, 4, 10); g.brush(AMBER); g.circle(25.5, 12, 1.5); }},
        {"diagnostic", [](G& g) { g.nopen(); g.brush(DARK); g.rect(2, 4, 28, 24, 3); g.pen(GREEN, 2.5); g.nobrush();
             g.polyline({{4, 17}, {10, 17}, {13, 9}, {17, 24}, {20, 14}, {22, 17}, {28, 17}}); }},
        {"dynamic_blink", [](G& g) { g.nopen(); g.brush(AMBER); g.circle(16, 16, 7); g.pen(AMBER, 2.5);
             // Eight rays, 45 degrees apart, run from radius 10 to 14. The first goes from (26,
             // 16) to (30, 16). Starting at 10 leaves a gap to the disc of radius 7 even with the
             // round caps.
             for (int i = 0; i < 8; ++i) { const double a = i * M_PI / 4; g.line(16 + 10 * std::cos(a), 16 + 10 * std::sin(a), 16 + 14 * std::cos(a), 16 + 14 * std::sin(a)); } }},
        {"dynamic_fill", [](G& g) { g.pen(DARK, 2); g.nobrush(); g.rect(7, 3, 18, 26, 2); g.nopen(); g.brush(BLUE); g.rect(8, 15, 16, 13, 1); }},
        {"dynamic_general", [](G& g) { g.pen(BLUE, 3); g.nobrush(); g.arc(16, 16, 10, 90, 270); g.head(16, 6, 0, BLUE, 7); g.nopen(); g.brush(AMBER); g.circle(16, 16, 3.5); }},
        {"dynamic_move", [](G& g) { g.arrow(16, 16, 16, 3, BLUE); g.arrow(16, 16, 16, 29, BLUE); g.arrow(16, 16, 3, 16, BLUE); g.arrow(16, 16, 29, 16, BLUE); }},
        {"dynamic_outline", [](G& g) { g.pen(BLUE, 4); g.nobrush(); g.rect(5, 6, 22, 20, 3); g.pen(AMBER, 1.5); g.rect(10, 11, 12, 10, 1); }},
        {"dynamic_size", [](G& g) { g.pen(GREY, 1.5); g.nobrush(); g.rect(3, 15, 14, 14); g.pen(BLUE, 2); g.rect(3, 3, 26, 26); g.arrow(9, 23, 25, 7, DARK_BLUE); }},
        {"dynamic_visibility", [](G& g) { g.pen(DARK, 2.5); g.brush(WHITE);
             // A quadratic curve goes only half way towards its control point. With ends at y 16
             // and controls at y 2 and 30, the lids peak at y 9 and 23, which leaves room for the
             // iris of radius 5.
             QPainterPath eye; eye.moveTo(2, 16); eye.quadTo(16, 2, 30, 16); eye.quadTo(16, 30, 2, 16); g.p.drawPath(eye);
             g.nopen(); g.brush(BLUE); g.circle(16, 16, 5); g.brush(DARK); g.circle(16, 16, 2); }},
        {"edit", [](G& g) { g.p.translate(16, 16); g.p.rotate(45); g.nopen(); g.brush(AMBER); g.rect(-3.5, -13, 7, 19);
             // Coordinates here are relative to the icon's centre in a frame turned by 45 degrees.
             // The pencil is laid out upright with its point at (0, 12), which lands near (7.5,
             // 24.5), at the lower left.
             g.brush(DARK); g.poly({{-3.5, 6}, {3.5, 6}, {0, 12}}); g.brush(RED); g.rect(-3.5, -15, 7, 3); }},
        {"export", [](G& g) { g.pen(DARK, 2.5); g.nobrush(); g.polyline({{14, 5}, {4, 5}, {4, 27}, {22, 27}, {22, 20}}); g.arrow(10, 16, 29, 16, GREEN); }},
        {"expression", [](G& g) { g.pen(DARK_BLUE, 3.5); g.nobrush(); g.polyline({{25, 7}, {25, 4}, {7, 4}, {17, 16}, {7, 28}, {25, 28}, {25, 25}}); }},
        {"faceplate", [](G& g) { g.pen(DARK, 2); g.brush(QColor("#cfd8dc")); g.rect(4, 3, 24, 26, 3); g.nopen(); g.brush(GREEN); g.rect(8, 7, 16, 6, 1);
             g.brush(BLUE); g.circle(12, 21, 4); g.brush(RED); g.rect(19, 17, 5, 8, 1); }},
        {"fit", [](G& g) { g.pen(BLUE, 3); g.nobrush(); g.polyline({{4, 11}, {4, 4}, {11, 4}}); g.polyline({{21, 4}, {28, 4}, {28, 11}});
             g.polyline({{28, 21}, {28, 28}, {21, 28}}); g.polyline({{11, 28}, {4, 28}, {4, 21}}); g.pen(GREY, 2); g.rect(10, 10, 12, 12); }},
        {"focus", [](G& g) { g.pen(RED, 2.5); g.nobrush(); g.circle(16, 16, 9); g.line(16, 2, 16, 10); g.line(16, 22, 16, 30); g.line(2, 16, 10, 16); g.line(22, 16, 30, 16);
             g.nopen(); g.brush(RED); g.circle(16, 16, 2); }},
        {"gallery", [](G& g) { g.pen(DARK, 2); g.brush(WHITE); g.rect(3, 5, 26, 22, 2); g.nopen(); g.brush(BLUE); g.poly({{5, 25}, {12, 14}, {18, 21}, {22, 17}, {27, 25}});
             g.brush(AMBER); g.circle(22, 11, 3); }},
        {"grid", [](G& g) { g.pen(DARK, 2); g.nobrush(); g.rect(4, 4, 24, 24); g.line(12, 4, 12, 28); g.line(20, 4, 20, 28); g.line(4, 12, 28, 12); g.line(4, 20, 28, 20); }},
        {"group", [](G& g) { QPen dash(GREY, 1.5, Qt::DashLine); g.p.setPen(dash); g.nobrush(); g.rect(2, 2, 28, 28, 2); g.nopen(); g.brush(BLUE); g.rect(6, 6, 11, 11, 1); g.brush(GREEN); g.rect(15, 15, 11, 11, 1); }},
        {"hide_panel", [](G& g) { g.pen(GREY, 2); g.nobrush(); g.rect(3, 5, 26, 22, 2); g.nopen(); g.brush(GREY); g.rect(3, 5, 8, 22, 2); g.pen(DARK, 3); g.line(16, 16, 26, 16); }},
        {"historian", [](G& g) { g.pen(DARK, 2); g.nobrush(); g.polyline({{4, 3}, {4, 28}, {29, 28}}); g.pen(BLUE, 2.5); g.polyline({{6, 22}, {12, 15}, {17, 19}, {22, 9}, {28, 12}}); }},
        {"info", [](G& g) { g.nopen(); g.brush(BLUE); g.circle(16, 16, 13); g.brush(WHITE); g.circle(16, 9.5, 2.3); g.rect(14, 13.5, 4, 11, 1); }},
        {"login", [](G& g) { g.pen(DARK, 2.5); g.nobrush(); g.polyline({{17, 4}, {27, 4}, {27, 28}, {17, 28}}); g.arrow(3, 16, 20, 16, GREEN); }},
        {"logout", [](G& g) { g.pen(DARK, 2.5); g.nobrush(); g.polyline({{15, 4}, {5, 4}, {5, 28}, {15, 28}}); g.arrow(12, 16, 29, 16, RED); }},
        {"macro", [](G& g) { g.pen(DARK, 2.5); g.line(4, 7, 16, 7); g.line(4, 14, 14, 14); g.line(4, 21, 12, 21); g.play(22, 20, 14, GREEN); }},
        {"network", [](G& g) { g.pen(DARK, 2); g.line(16, 8, 7, 24); g.line(16, 8, 25, 24); g.line(7, 24, 25, 24); g.nopen(); g.brush(BLUE);
             g.circle(16, 8, 5); g.circle(7, 24, 5); g.circle(25, 24, 5); }},
        {"new", [](G& g) { g.document(DARK); g.pen(GREEN, 3.5); g.line(16, 13, 16, 25); g.line(10, 19, 22, 19); }},
        {"online", [](G& g) { g.nopen(); g.brush(GREEN); g.circle(16, 24, 3.5); g.pen(GREEN, 3); g.nobrush(); g.arc(16, 24, 9, 45, 90); g.arc(16, 24, 16, 50, 80); }},
        {"open", [](G& g) { g.nopen(); g.brush(QColor("#c98a00")); g.poly({{3, 7}, {12, 7}, {15, 10}, {27, 10}, {27, 26}, {3, 26}});
             g.brush(AMBER); g.poly({{7, 14}, {30, 14}, {26, 26}, {3, 26}}); }},
        {"package", [](G& g) { g.pen(QColor("#6d4c2f"), 2); g.brush(BROWN); g.poly({{16, 3}, {28, 9}, {28, 23}, {16, 29}, {4, 23}, {4, 9}});
             g.line(4, 9, 16, 15); g.line(28, 9, 16, 15); g.line(16, 15, 16, 29); }},
        {"password", [](G& g) { g.pen(AMBER, 3.5); g.nobrush(); g.circle(10, 16, 6); g.line(16, 16, 29, 16); g.line(25, 16, 25, 22); g.line(21, 16, 21, 21); }},
        {"paste", [](G& g) { g.nopen(); g.brush(BROWN); g.rect(5, 5, 22, 25, 2); g.brush(GREY); g.rect(11, 2, 10, 6, 2); g.brush(WHITE); g.rect(9, 11, 14, 15, 1); }},
        {"pin", [](G& g) { g.nopen(); g.brush(RED); g.rect(11, 3, 10, 12, 2); g.rect(7, 14, 18, 4, 1); g.pen(GREY, 2.5); g.line(16, 18, 16, 29); }},
        {"popup", [](G& g) { g.pen(DARK, 2); g.brush(QColor("#cfd8dc")); g.rect(2, 8, 22, 20, 2); g.brush(WHITE); g.rect(10, 3, 20, 16, 2);
             g.nopen(); g.brush(BLUE); g.rect(11, 4, 18, 4); }},
        {"recipe", [](G& g) { g.pen(DARK, 2); g.brush(WHITE); g.poly({{12, 3}, {20, 3}, {20, 12}, {28, 28}, {4, 28}, {12, 12}});
             g.nopen(); g.brush(GREEN); g.poly({{9, 20}, {23, 20}, {26, 26}, {6, 26}}); }},
        {"redo", [](G& g) { g.pen(BLUE, 3.5); g.nobrush(); g.arc(15, 19, 9, 0, 170); g.head(27, 18, 90, BLUE, 8); }},
        {"refresh", [](G& g) { g.pen(GREEN, 3.5); g.nobrush(); g.arc(16, 16, 10, 30, 150); g.arc(16, 16, 10, 210, 150);
             // The second arc and head are the first pair after a half turn: (7.3, 11) becomes
             // (24.7, 21), and 110 becomes -70. The arcs run counter-clockwise, so the head on the
             // left points down.
             g.head(7.3, 11, 110, GREEN, 7); g.head(24.7, 21, -70, GREEN, 7); }},
        {"roles", [](G& g) { g.person(11, 3, GREY, 0.8); g.person(20, 7, BLUE, 0.85); }},
        {"s7_scan", [](G& g) { g.pen(GREY, 2); for (int y = 8; y <= 24; y += 5) { g.line(2, y, 6, y); g.line(26, y, 30, y); }
             // The body is painted after the pins at y 8, 13, 18 and 23, so it hides the round
             // caps where they end at x 6 and 26.
             g.nopen(); g.brush(DARK); g.rect(6, 5, 20, 22, 2); g.pen(GREEN, 2.5); g.line(9, 16, 23, 16); }},
        {"save", [](G& g) { g.floppy(DARK_BLUE); }},
        {"save_dialog", [](G& g) { g.floppy(DARK_BLUE); g.nopen(); g.brush(AMBER); g.circle(10, 22.5, 1.8); g.circle(16, 22.5, 1.8); g.circle(22, 22.5, 1.8); }},
        {"screen", [](G& g) { g.nopen(); g.brush(DARK); g.rect(2, 4, 28, 19, 2); g.brush(BLUE); g.rect(4, 6, 24, 15); g.brush(DARK); g.rect(13, 23, 6, 4); g.rect(9, 27, 14, 2); }},
        {"security", [](G& g) { g.nopen(); g.brush(DARK_BLUE); g.poly({{16, 2}, {28, 7}, {27, 17}, {16, 30}, {5, 17}, {4, 7}}); g.pen(WHITE, 3); g.nobrush(); g.polyline({{10, 16}, {14, 20}, {22, 11}}); }},
        {"settings", [](G& g) { g.gear(16, 16, 9, GREY); }},
        {"shape_ellipse", [](G& g) { g.pen(BLUE, 2.5); g.brush(QColor("#d7ecff")); g.ellipse(16, 16, 13, 9); }},
        {"shape_line", [](G& g) { g.pen(BLUE, 3); g.line(5, 27, 27, 5); g.nopen(); g.brush(DARK); g.circle(5, 27, 2.5); g.circle(27, 5, 2.5); }},
        {"shape_polygon", [](G& g) { g.pen(BLUE, 2.5); g.brush(QColor("#d7ecff"));
             // Starting at -90 degrees puts the first corner at the top, (16, 4), and the others
             // follow every 72 degrees. The centre is at y 17 because a pentagon reaches less far
             // below its centre than above; the lowest corners lie near y 27.5.
             QPolygonF pts; for (int i = 0; i < 5; ++i) { const double a = (-90 + 72 * i) * M_PI / 180; pts << QPointF(16 + 13 * std::cos(a), 17 + 13 * std::sin(a)); } g.p.drawPolygon(pts); }},
        {"shape_rect", [](G& g) { g.pen(BLUE, 2.5); g.brush(QColor("#d7ecff")); g.rect(4, 7, 24, 18); }},
        {"shape_triangle", [](G& g) { g.pen(BLUE, 2.5); g.brush(QColor("#d7ecff")); g.poly({{16, 4}, {29, 27}, {3, 27}}); }},
        {"simulate", [](G& g) { g.nopen(); g.brush(BLUE); g.circle(16, 16, 13); g.play(17, 16, 14, WHITE); }},
        {"simulate_offline", [](G& g) { g.nopen(); g.brush(GREY); g.circle(16, 16, 13); g.play(17, 16, 14, WHITE); g.pen(RED, 3); g.line(6, 6, 26, 26); }},
        {"simulate_online", [](G& g) { g.nopen(); g.brush(GREEN); g.circle(16, 16, 13); g.play(17, 16, 14, WHITE); }},
        {"smart_pipe", [](G& g) { g.pen(GREY, 3.5); g.nobrush(); g.polyline({{9, 9}, {16, 9}, {16, 23}, {23, 23}}); g.nopen(); g.brush(BLUE); g.rect(2, 4, 9, 10, 1); g.brush(GREEN); g.rect(21, 18, 9, 10, 1); }},
        {"tags", [](G& g) { g.nopen(); g.brush(AMBER); g.poly({{3, 9}, {20, 9}, {29, 16}, {20, 23}, {3, 23}}); g.brush(WHITE); g.circle(20, 16, 2.5); }},
        {"test", [](G& g) { g.pen(DARK, 2); g.brush(WHITE); g.rect(11, 3, 10, 26, 5); g.nopen(); g.brush(GREEN); g.rect(12, 16, 8, 12, 4); g.pen(DARK, 2); g.line(9, 3, 23, 3); }},
        {"undo", [](G& g) { g.pen(BLUE, 3.5); g.nobrush(); g.arc(17, 19, 9, 10, 170); g.head(5, 18, 90, BLUE, 8); }},
        {"ungroup", [](G& g) { g.nopen(); g.brush(BLUE); g.rect(3, 3, 11, 11, 1); g.brush(GREEN); g.rect(18, 18, 11, 11, 1); QPen dash(GREY, 1.5, Qt::DashLine); g.p.setPen(dash); g.line(8, 24, 24, 8); }},
        {"user", [](G& g) { g.person(16, 4, BLUE, 1.1); }},
        {"welcome", [](G& g) { g.pen(RED, 6); g.nobrush(); g.circle(16, 16, 10); g.pen(WHITE, 6); g.arc(16, 16, 10, 20, 50); g.arc(16, 16, 10, 110, 50); g.arc(16, 16, 10, 200, 50); g.arc(16, 16, 10, 290, 50); }},
        {"workspace", [](G& g) { g.pen(DARK, 2); g.brush(WHITE); g.rect(2, 4, 28, 24, 2); g.nopen(); g.brush(BLUE); g.rect(3, 5, 26, 4); g.brush(GREY); g.rect(3, 9, 7, 18); g.brush(QColor("#d7ecff")); g.rect(11, 21, 18, 6); }},
    };
    return table;
}

// Renders a glyph afresh for each size instead of shrinking one picture, so edges are antialiased
// for the real pixel grid. Whatever the glyph does not cover stays transparent.
QImage draw(const Glyph& glyph, int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Maps the 32-unit grid to the image: the factor is 0.5 for 16 px, 0.75 for 24 px and 1.5 for
    // 48 px. It must be set before the glyph runs, as glyphs know nothing of the pixel size.
    painter.scale(size / 32.0, size / 32.0);
    G g{painter};
    glyph(g);
    painter.end();
    return image;
}

// The image part of Qt's one-image ICO for this picture.
QByteArray ico_image_part(const QImage& image) {
    QByteArray single;
    QBuffer buffer(&single);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "ico");
    // 22 bytes are the 6-byte header plus one 16-byte entry, the least that the reads below need.
    // An empty result means failure, including the case where Qt has no writer for this format.
    if (!writer.write(image) || single.size() < 22) return {};
    // Reads four bytes, lowest first. The cast through quint8 matters because char may be signed:
    // a byte of 0x80 or more would otherwise set the higher bits as well. Bytes 28 01 00 00 give
    // 0x128, which is 296.
    auto u32 = [&](int at) {
        return static_cast<quint32>(static_cast<quint8>(single[at])) |
               static_cast<quint32>(static_cast<quint8>(single[at + 1])) << 8 |
               static_cast<quint32>(static_cast<quint8>(single[at + 2])) << 16 |
               static_cast<quint32>(static_cast<quint8>(single[at + 3])) << 24;
    };
    // The single entry starts at byte 6. Its length field is 8 bytes in, at 14 to 17, and its
    // offset field 12 bytes in, at 18 to 21.
    const quint32 length = u32(6 + 8), offset = u32(6 + 12);
    // mid() silently shortens a piece that runs past the end, so the range is compared with the
    // buffer size first.
    if (offset + length > static_cast<quint32>(single.size())) return {};
    return single.mid(static_cast<int>(offset), static_cast<int>(length));
}

// Writes byte by byte, so the result does not depend on the byte order of the machine. The value
// 32 becomes 20 00.
void put16(QByteArray& out, quint16 v) {
    out.append(static_cast<char>(v & 0xff));
    out.append(static_cast<char>(v >> 8));
}
void put32(QByteArray& out, quint32 v) {
    // Shifts by 0, 8, 16 and 24 bits, lowest byte first, so 70 becomes 46 00 00 00.
    for (int i = 0; i < 4; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Renders every size before building the file, because the directory comes first and needs each
// image's length and offset. The file is opened last, so a failed rendering leaves an existing
// icon untouched.
bool write_icon(const QString& path, const Glyph& glyph) {
    QList<QByteArray> parts;
    for (int size : SIZES) {
        QByteArray part = ico_image_part(draw(glyph, size));
        if (part.isEmpty()) return false;
        parts << part;
    }
    const int count = static_cast<int>(parts.size());
    QByteArray out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<quint16>(count));
    // Image data starts right after the directory: with four sizes that is 6 + 16 * 4 = 70. Each
    // pass of the loop moves the offset on by the length of the image just listed.
    quint32 offset = 6 + 16 * static_cast<quint32>(count);
    for (int i = 0; i < count; ++i) {
        // Width and height are one byte each, and the format stores 256 as 0. None of the present
        // sizes needs this.
        out.append(static_cast<char>(SIZES[i] >= 256 ? 0 : SIZES[i]));
        out.append(static_cast<char>(SIZES[i] >= 256 ? 0 : SIZES[i]));
        out.append('\0');
        out.append('\0');
        put16(out, 1);
        put16(out, 32);
        put32(out, static_cast<quint32>(parts[i].size()));
        put32(out, offset);
        offset += static_cast<quint32>(parts[i].size());
    }
    // The images must follow in the order of their entries and without padding, since the offsets
    // above were added up that way.
    for (const QByteArray& part : parts) out.append(part);
    QFile file(path);
    // Opening for writing empties an existing file. A short write counts as a failure, though the
    // incomplete file then stays on disk.
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

// The splash picture: the application glyph on a dark blue band with the product name.
bool write_splash(const QString& path) {
    // A new QImage has undefined pixels, so the gradient has to cover the whole area before
    // anything else is drawn. The format has no alpha, as the picture is fully opaque.
    QImage image(640, 360, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient band(0, 0, 0, 360);
    band.setColorAt(0, QColor("#0d2238"));
    band.setColorAt(1, QColor("#17456e"));
    painter.fillRect(image.rect(), band);
    painter.save();
    // At scale 4 the 32-unit glyph is 128 px wide and covers x 256 to 384, the middle of 640, and
    // y 60 to 188, above the text. The shift comes before the scale so that it counts in pixels;
    // the other way round it would be multiplied by 4.
    painter.translate(256, 60);
    painter.scale(4.0, 4.0);
    G g{painter};
    // at() throws if the entry is absent, and main does not catch it, so the table must keep
    // "app".
    glyphs().at("app")(g);
    // Drops the scale along with the pen and brush the glyph set, so the text below is placed in
    // plain pixels.
    painter.restore();
    painter.setPen(WHITE);
    QFont font = painter.font();
    // Pixel sizes keep the text the same height whatever the screen resolution. The font is a
    // local copy, so each change takes effect only with the next setFont call.
    font.setPixelSize(34);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 210, 640, 50), Qt::AlignCenter, QStringLiteral("ORVA HMI"));
    font.setPixelSize(16);
    font.setBold(false);
    painter.setFont(font);
    painter.setPen(QColor("#9fd3ff"));
    painter.drawText(QRect(0, 258, 640, 30), Qt::AlignCenter, QStringLiteral("Zazovazir · Runtime"));
    painter.end();
    // Saving does not create folders, so the parent folder is made first; if that fails, the save
    // is not tried.
    return QDir().mkpath(QFileInfo(path).absolutePath()) && image.save(path, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin when the application object is constructed, so this must come
    // first. "offscreen" lets the tool run without a display, and a value already in the
    // environment wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(ORVA_SOURCE_ROOT "/assets/icons");
    // mkpath also succeeds when the folder already exists, so repeated runs simply overwrite the
    // icons.
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "make_icons: cannot create %s\n", qPrintable(folder));
        return 1;
    }
    int written = 0;
    // The name list drives the output, not the glyph table. The first name that has no glyph or
    // cannot be written ends the run with status 1; icons written before it stay, and the splash
    // is not made.
    for (const char* name : orva::ICON_NAMES) {
        auto it = glyphs().find(name);
        if (it == glyphs().end()) {
            std::fprintf(stderr, "make_icons: no glyph for %s\n", name);
            return 1;
        }
        if (!write_icon(folder + "/" + name + ".ico", it->second)) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", name);
            return 1;
        }
        ++written;
    }
    // cleanPath works on the text alone: "out/icons/../splash" becomes "out/splash". The splash
    // therefore lands beside the icon folder, outside the folder given on the command line.
    const QString splash = QDir::cleanPath(folder + "/../splash/ORVA_HMI_SPLASH.png");
    if (!write_splash(splash)) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(splash));
        return 1;
    }
    std::printf("%d icons written to %s, splash to %s\n", written, qPrintable(folder), qPrintable(splash));
    return 0;
}
