// Draws the built-in object library and writes it below a root folder:
//   make_library ROOT
// ROOT/assets/industrial_library_pro/builtin_gallery.json  {"items": [rows]}, 200 locked rows
//     (110 static, 45 two-state, 45 four-state) in ten groups; paths relative to ROOT
// ROOT/assets/industrial_library_pro/png/<id>[_off|_on|_s<n>].png  one picture per state,
//     transparent, the row's size (at most 256 px a side)
// ROOT/assets/industrial_library_pro/thumbs/<id>.png  96 x 96, the row's picture fitted
// ROOT/assets/industrial_library_v2/builtin_components.json  locked components built from the
//     widget registry's kinds, fixed object ids, x and y relative to the group
// ROOT/assets/licenses/INDUSTRIAL_LIBRARY_PRO_ATTRIBUTION.md
// The pictures are drawn with the skin painter (no captions) and simple outlines; no clock,
// random number or text drawing is used, so every run gives the same files. The "png" and
// "thumbs" folders are emptied first. Exit status: 0 written, 1 a write failed, 2 bad arguments.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QBuffer>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/base/strings.h"
#include "designer/shapes.h"
#include "gallery/skin_painter.h"
#include "widgets/model/widget_registry.h"

namespace {

using orva::Json;
using Draw = std::function<void(QPainter&, const QRectF&)>;

// Side in pixels of the square thumbnail. The picture is scaled to fit inside it and centred, so
// the catalogue can show rows of very different shapes in one grid.
constexpr int THUMB = 96;
// Upper limit for a row's width and height, checked in run() before anything is drawn. A side of
// exactly 256 still passes.
constexpr int MAX_SIDE = 256;
const char* const LIB = "assets/industrial_library_pro";

// One drawable condition of a row. The type of value follows the row's mode: null for a static
// row, false or true for a two-state row, 0 to 3 for a four-state row. run() copies value and
// label into the catalogue only for four-state rows; for the other modes the order of the states
// carries the meaning.
struct State {
    Json value;
    std::string label;
    // Draws into the rectangle it is handed and keeps no state between calls. The functions that
    // build these lambdas capture by value, so a Draw stays usable after the arguments it was made
    // from are gone.
    Draw draw;
};

// One catalogue entry together with the recipes for its pictures. The id is also the stem of the
// picture file names, so it has to be unique. mode is derived from the number of states in add()
// and should not be set by hand.
struct Row {
    std::string id, label, group;
    int width = 0, height = 0;
    int mode = 1;
    std::vector<State> states;
};

// ---- pictures -------------------------------------------------------------------------

Draw skin(const std::string& kind, const std::string& aid, const std::string& color, bool active = true,
          const Json& ratio = nullptr, const std::string& off = "#4a535c") {
    // The reference parameters are copied into the lambda by [=], which matters because the
    // defaults for ratio and off are temporaries that end with the call. A null ratio is handed on
    // as it is; rows that show a level pass a number from 0 to 1 instead.
    return [=](QPainter& p, const QRectF& r) { orva::draw_preview(&p, r, kind, aid, color, off, active, false, ratio); };
}

// Round caps reach half the pen width past the end points, so shapes drawn with this pen keep a
// few pixels away from the edge. fitting() builds its own pens because it needs flat ends.
QPen pen(const QColor& c, double w) { return QPen(QBrush(c), w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// Gives a flat colour some volume by running from a lighter to a darker tone of it. Pass vertical
// = false for a body that stands upright, as elevator() does for its casing.
QLinearGradient shade(const QRectF& r, const QColor& c, bool vertical = true) {
    return orva::_gradient(r, c.lighter(140), c.darker(150), vertical);
}

// The regular outline of the shape kinds, scaled into a rectangle.
QPolygonF outline(int sides, const QRectF& r) {
    return orva::polygon_for_rect("shape_polygon", r, nullptr, sides);
}

// Draws count chevrons pointing right, evenly spaced with a gap before the first and after the
// last. A band 120 wide with count 3 gives a step of 30 and tips at 30, 60 and 90 from its left
// edge. The painter keeps the white pen and the empty brush afterwards, so callers draw the arrows
// last.
void arrows(QPainter& p, const QRectF& band, int count) {
    p.setPen(pen(QColor("#ffffff"), 2.5));
    p.setBrush(Qt::NoBrush);
    const double step = band.width() / (count + 1), h = band.height() * 0.32;
    for (int i = 1; i <= count; ++i) {
        const double x = band.left() + i * step;
        p.drawPolyline(QPolygonF({QPointF(x - h * 0.7, band.center().y() - h), QPointF(x, band.center().y()),
                                  QPointF(x - h * 0.7, band.center().y() + h)}));
    }
}

// A belt on three legs. A stopped belt gets a grey surface and no arrows, and its own colour then
// shows only in the outline, so the two pictures of a two-state row differ clearly.
Draw conveyor(const QColor& belt, bool running) {
    return [=](QPainter& p, const QRectF& r) {
        p.setRenderHint(QPainter::Antialiasing);
        // The belt takes half the height, and d also sets the end radius and the pulley size. For
        // a 220 x 70 row the rectangle is 216 x 66, so d is 33 and the belt spans y 6 to 39, with
        // the legs below it down to 66.
        const double d = r.height() * 0.5;
        const QRectF beltRect(r.left(), r.top() + 4, r.width(), d);
        p.setPen(pen(QColor("#59636b"), 3));
        // The legs come before the belt so that the belt covers their rounded upper ends.
        for (double x : {r.left() + d * 0.6, r.right() - d * 0.6, r.center().x()})
            p.drawLine(QPointF(x, beltRect.bottom()), QPointF(x, r.bottom() - 2));
        p.setPen(pen(belt.darker(170), 2));
        p.setBrush(shade(beltRect, running ? belt : QColor("#6b757d")));
        p.drawRoundedRect(beltRect, d / 2, d / 2);
        p.setBrush(QColor("#cfd6dc"));
        for (double x : {beltRect.left() + d / 2, beltRect.right() - d / 2})
            p.drawEllipse(QPointF(x, beltRect.center().y()), d * 0.32, d * 0.32);
        // Cutting d from both ends keeps the arrows off the pulleys, which reach 0.82 d inwards
        // (centre at 0.5 d plus radius 0.32 d). In a 220 wide row the band is 150 wide and the
        // tips land at x 72.5, 110 and 147.5.
        if (running) arrows(p, beltRect.adjusted(d, 0, -d, 0), 3);
    };
}

// Nine rollers in a rail on two legs. Unlike the conveyor, the frame keeps its colour when
// stopped; only the rollers turn darker and the arrows disappear.
Draw roller_table(const QColor& frame, bool running) {
    return [=](QPainter& p, const QRectF& r) {
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF rail(r.left(), r.top() + r.height() * 0.25, r.width(), r.height() * 0.4);
        p.setPen(pen(frame.darker(160), 2));
        p.setBrush(shade(rail, frame));
        p.drawRect(rail);
        const int n = 9;
        const double step = rail.width() / n;
        p.setBrush(running ? QColor("#e0e6ea") : QColor("#8a949b"));
        // The half step offset centres each roller in its own ninth of the rail. At a width of 216
        // the step is 24 and the radius 8.64, which leaves a gap of about 6.7 between neighbours.
        for (int i = 0; i < n; ++i)
            p.drawEllipse(QPointF(rail.left() + step * (i + 0.5), rail.center().y()), step * 0.36, step * 0.36);
        p.setPen(pen(QColor("#59636b"), 3));
        for (double x : {rail.left() + 6, rail.right() - 6}) p.drawLine(QPointF(x, rail.bottom()), QPointF(x, r.bottom() - 2));
        // The arrows go in the free strip above the rail, since the rollers fill the rail itself.
        // The strip runs 2 pixels into the rail, but a chevron covers only the middle 64 % of the
        // band height: in a 220 x 60 row it ends at about y 15, just above the rail at 16.
        if (running) arrows(p, QRectF(rail.left(), r.top(), rail.width(), rail.top() - r.top() + 2), 4);
    };
}

// A tube with a sine wave across it standing for the screw. It has no running or stopped variant,
// so it is used for static rows only.
Draw screw(const QColor& c) {
    return [=](QPainter& p, const QRectF& r) {
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF tube = r.adjusted(4, r.height() * 0.2, -4, -r.height() * 0.2);
        p.setPen(pen(c.darker(170), 2));
        p.setBrush(shade(tube, c));
        p.drawRoundedRect(tube, 6, 6);
        QPainterPath helix;
        // The wave is a polyline of 120 segments over six full periods, 20 segments to a period,
        // which looks smooth at this size. The loop includes i = 120 so that the line reaches t =
        // 1, 8 pixels before the end of the tube. The amplitude of 0.32 keeps the wave within 64 %
        // of the tube height.
        for (int i = 0; i <= 120; ++i) {
            const double t = i / 120.0, x = tube.left() + 8 + t * (tube.width() - 16);
            const double y = tube.center().y() + std::sin(t * 6.0 * 2 * M_PI) * tube.height() * 0.32;
            if (i == 0) helix.moveTo(x, y);
            else helix.lineTo(x, y);
        }
        p.setPen(pen(QColor("#eef2f4"), 2));
        // Without this the tube's gradient would fill the helix, because Qt closes an open path
        // implicitly when it has a brush.
        p.setBrush(Qt::NoBrush);
        p.drawPath(helix);
    };
}

// A tall casing over the middle half of the width, with two columns of buckets inside. It is meant
// for upright rows such as 90 x 220.
Draw elevator(const QColor& c) {
    return [=](QPainter& p, const QRectF& r) {
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF casing = r.adjusted(r.width() * 0.25, 2, -r.width() * 0.25, -2);
        p.setPen(pen(c.darker(170), 2));
        p.setBrush(shade(casing, c, false));
        p.drawRect(casing);
        p.setBrush(QColor("#dfe5e9"));
        // Six bucket pairs share the casing height less 20 pixels, and the right column sits 6
        // pixels lower to suggest a moving chain. In a 90 x 220 row the casing is 212 high, so the
        // pitch is (212 - 20) / 6 = 32, and the last bucket ends 184 below the casing top.
        for (int i = 0; i < 6; ++i) {
            const double y = casing.top() + 10 + i * (casing.height() - 20) / 6.0;
            p.drawRect(QRectF(casing.left() + 6, y, casing.width() * 0.35, 8));
            p.drawRect(QRectF(casing.right() - 6 - casing.width() * 0.35, y + 6, casing.width() * 0.35, 8));
        }
    };
}

// Pipe fittings: "elbow" (left to bottom), "tee" (left, right and bottom), "cross".
Draw fitting(const std::string& shape, const QColor& c) {
    // Builds the centre line of the fitting first and then strokes that one path twice, wide and
    // dark, then narrow and coloured. Any shape other than "elbow" gets the through run and the
    // lower branch; "cross" adds the upper branch.
    return [=](QPainter& p, const QRectF& r) {
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF m = r.center();
        QPainterPath path;
        if (shape == "elbow") {
            path.moveTo(r.left() + 6, m.y());
            path.lineTo(m);
            path.lineTo(m.x(), r.bottom() - 6);
        } else {
            path.moveTo(r.left() + 6, m.y());
            path.lineTo(r.right() - 6, m.y());
            path.moveTo(m);
            path.lineTo(m.x(), r.bottom() - 6);
            if (shape == "cross") {
                path.moveTo(m);
                path.lineTo(m.x(), r.top() + 6);
            }
        }
        // The path is only a centre line. With a brush set, Qt would also fill the triangle
        // between the elbow's two legs.
        p.setBrush(Qt::NoBrush);
        // Stroking 18 wide and then 10 wide leaves a dark border of 4 pixels on both sides. The
        // whole path gets the dark pass before the coloured one; leg by leg, the border of a
        // branch would cut across the run. Flat caps end the pipe square, without a border across
        // its opening.
        p.setPen(QPen(QBrush(c.darker(160)), 18, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        p.drawPath(path);
        p.setPen(QPen(QBrush(c), 10, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        p.drawPath(path);
        p.setPen(Qt::NoPen);
        p.setBrush(c.darker(130));
        // The disc has radius 11 and the wide stroke only 9 to each side, so it covers the place
        // where the branches start at the centre.
        p.drawEllipse(m, 11, 11);
    };
}

// Sensor symbols: a body outline with a state lamp of colour `led`.
Draw sensor(int variant, const QColor& body, const QColor& led) {
    // The body parts share one pen and one gradient laid over the whole rectangle, so separate
    // parts look lit from the same side. The switch draws the body and picks the lamp position,
    // and the lamp is painted after it so that no body part hides it. The case numbers correspond
    // to the positions in SENSOR_NAMES.
    return [=](QPainter& p, const QRectF& r) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(pen(body.darker(170), 2));
        p.setBrush(shade(r, body));
        const QPointF c = r.center();
        // Most sizes are fractions of the shorter side, so that circles stay round and fit when
        // the rectangle is not square.
        const double s = std::min(r.width(), r.height());
        // The centre is the default lamp position; the flow meter and the gas detector keep it.
        QPointF lamp = c;
        switch (variant) {
        case 0:  // proximity switch: threaded barrel with a sensing face
            p.drawRoundedRect(QRectF(r.left() + 4, c.y() - s * 0.18, r.width() * 0.7, s * 0.36), 4, 4);
            p.setBrush(QColor("#f0c24a"));
            p.drawRect(QRectF(r.left() + 4 + r.width() * 0.7, c.y() - s * 0.15, r.width() * 0.12, s * 0.3));
            lamp = QPointF(r.left() + 14, c.y());
            break;
        case 1:  // photoelectric: housing and a light cone
            p.drawRect(QRectF(r.left() + 4, c.y() - s * 0.25, r.width() * 0.4, s * 0.5));
            // An alpha of 150 lets the background show through the cone. The brush set here does
            // not reach the lamp, which gets its own below.
            p.setBrush(QColor(255, 230, 120, 150));
            p.drawPolygon(QPolygonF({QPointF(r.left() + 4 + r.width() * 0.4, c.y() - 5),
                                     QPointF(r.right() - 4, c.y() - s * 0.3), QPointF(r.right() - 4, c.y() + s * 0.3),
                                     QPointF(r.left() + 4 + r.width() * 0.4, c.y() + 5)}));
            lamp = QPointF(r.left() + 4 + r.width() * 0.2, c.y());
            break;
        case 2:  // temperature probe: head and rod
            p.drawEllipse(QPointF(c.x(), r.top() + s * 0.25), s * 0.22, s * 0.22);
            // The rod starts at 0.47 s, exactly where the head ends: centre at 0.25 s plus radius
            // 0.22 s.
            p.drawRect(QRectF(c.x() - 4, r.top() + s * 0.47, 8, r.height() * 0.5));
            lamp = QPointF(c.x(), r.top() + s * 0.25);
            break;
        case 3:  // pressure transmitter: round head on a stem
            // The stem starts at the centre and the head reaches 0.2 s below it, so drawing the
            // head second hides the top of the stem.
            p.drawRect(QRectF(c.x() - 6, c.y(), 12, r.height() * 0.42));
            p.drawEllipse(QPointF(c.x(), c.y() - s * 0.1), s * 0.3, s * 0.3);
            lamp = QPointF(c.x(), c.y() - s * 0.1);
            break;
        case 4:  // flow meter: pipe section and hexagonal body
            p.drawRect(QRectF(r.left() + 2, c.y() - s * 0.12, r.width() - 4, s * 0.24));
            p.drawPolygon(outline(6, QRectF(c.x() - s * 0.32, c.y() - s * 0.32, s * 0.64, s * 0.64)));
            break;
        case 5:  // level switch: rod with a float
            p.drawRect(QRectF(c.x() - 3, r.top() + 4, 6, r.height() - 8));
            p.drawEllipse(QPointF(c.x(), c.y() + s * 0.12), s * 0.26, s * 0.16);
            lamp = QPointF(c.x(), r.top() + 10);
            break;
        case 6:  // ultrasonic: housing and sound arcs
            p.drawRect(QRectF(r.left() + 4, c.y() - s * 0.22, r.width() * 0.34, s * 0.44));
            p.setBrush(Qt::NoBrush);
            for (int i = 1; i <= 3; ++i) {
                const double rad = s * 0.14 * i;
                // Qt counts arc angles in sixteenths of a degree, with zero at three o'clock.
                // Starting at -50 degrees and spanning 100 makes the arcs open to the right. They
                // share a centre on the right edge of the housing, with radii of 0.14, 0.28 and
                // 0.42 s.
                p.drawArc(QRectF(r.left() + 4 + r.width() * 0.34 - rad, c.y() - rad, 2 * rad, 2 * rad), -50 * 16,
                          100 * 16);
            }
            lamp = QPointF(r.left() + 4 + r.width() * 0.17, c.y());
            break;
        default:  // gas detector: dome on an octagon
            p.drawPolygon(outline(8, QRectF(c.x() - s * 0.4, c.y() - s * 0.4, s * 0.8, s * 0.8)));
            p.drawEllipse(c, s * 0.2, s * 0.2);
            break;
        }
        p.setPen(pen(led.darker(180), 1.5));
        p.setBrush(led);
        // The lower limit of 4 keeps the lamp visible on small pictures and applies when the
        // shorter side is under 50. A 100 x 100 row has a side of 96 after the margin, which gives
        // a radius of 7.68.
        p.drawEllipse(lamp, std::max(4.0, s * 0.08), std::max(4.0, s * 0.08));
    };
}

// Pneumatic cylinder with the rod out by `stroke` (0..1).
Draw cylinder(const QColor& c, double stroke) {
    return [=](QPainter& p, const QRectF& r) {
        p.setRenderHint(QPainter::Antialiasing);
        const double bw = r.width() * 0.55;
        const QRectF barrel(r.left() + 4, r.top() + r.height() * 0.2, bw, r.height() * 0.6);
        // The 12 pixels are the barrel's left inset of 4, half of the end plate, 4, and a right
        // margin of 4. Even at stroke 0 the rod shows 15 % of its travel. In a 200 x 60 row the
        // drawing is 196 wide and the barrel 107.8, so the rod goes from about 11.4 to 76.2.
        const double rod = (r.width() - bw - 12) * (0.15 + 0.85 * stroke);
        p.setPen(pen(QColor("#5c666e"), 1.5));
        p.setBrush(shade(QRectF(barrel.right(), barrel.center().y() - 4, rod, 8), QColor("#c9d1d7")));
        p.drawRect(QRectF(barrel.right(), barrel.center().y() - 4, rod, 8));
        p.drawRect(QRectF(barrel.right() + rod - 4, barrel.top() + 4, 8, barrel.height() - 8));
        // The barrel follows the rod so that its outline covers the joint. The two end caps then
        // go on top and stand 3 pixels proud of the barrel above and below.
        p.setPen(pen(c.darker(170), 2));
        p.setBrush(shade(barrel, c));
        p.drawRoundedRect(barrel, 4, 4);
        p.setBrush(c.darker(140));
        p.drawRect(QRectF(barrel.left(), barrel.top() - 3, 8, barrel.height() + 6));
        p.drawRect(QRectF(barrel.right() - 8, barrel.top() - 3, 8, barrel.height() + 6));
    };
}

// Duct damper with its blades open by `opening` (0..1).
Draw damper(const QColor& c, double opening) {
    // Three parallel blades, each a thick line through its pivot. The pivots sit at 1/6, 1/2 and
    // 5/6 of the duct height.
    return [=](QPainter& p, const QRectF& r) {
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF duct = r.adjusted(4, 4, -4, -4);
        p.setPen(pen(c.darker(170), 3));
        p.setBrush(shade(duct, c));
        p.drawRect(duct);
        // Opening 0 draws the blades level and opening 1 turns them by 80 degrees, so they never
        // stand fully upright.
        const double angle = opening * 80.0;
        const double len = duct.height() * 0.18;
        p.setPen(pen(QColor("#eef2f4"), 4));
        for (int i = 0; i < 3; ++i) {
            const QPointF m(duct.center().x(), duct.top() + duct.height() * (i + 0.5) / 3.0);
            const double a = angle * M_PI / 180.0;
            // Half a blade, from pivot to tip. Its two directions have different scales, so the
            // blade shortens as it turns. In a 120 x 120 row the duct is 108 x 108, and at opening
            // 0.5 (40 degrees) the tip lies about 33 to the side and 12.5 down.
            const QPointF d(std::cos(a) * duct.width() * 0.4, std::sin(a) * len);
            p.drawLine(m - d, m + d);
        }
    };
}

// ---- rows -----------------------------------------------------------------------------

std::vector<Row> rows;

// Single entry point for rows; add1, add2 and add4 all end here. The states must not be empty,
// because run() reads the first picture path of the row.
void add(const std::string& id, const std::string& label, const std::string& group, int w, int h,
         std::vector<State> states) {
    Row row;
    row.id = "ilp." + id;
    row.label = label;
    row.group = group;
    row.width = w;
    row.height = h;
    // Any count other than 1 or 2 is recorded as mode 4, so a list of three states would be
    // labelled wrongly. Go through the add functions below, which fix the count.
    row.mode = states.size() == 1 ? 1 : states.size() == 2 ? 2 : 4;
    row.states = std::move(states);
    rows.push_back(std::move(row));
}
void add1(const std::string& id, const std::string& label, const std::string& group, int w, int h, Draw d) {
    add(id, label, group, w, h, {{nullptr, "", std::move(d)}});
}
// The order matters: run() names the first state "_off" and stores it as the false picture, and
// names the second "_on" and stores it as the true one.
void add2(const std::string& id, const std::string& label, const std::string& group, int w, int h, Draw off, Draw on) {
    add(id, label, group, w, h, {{false, "OFF", std::move(off)}, {true, "ON", std::move(on)}});
}
// Calls the factory at once with 0 to 3 and keeps only the Draw objects it returns. labels must
// hold at least four entries, since they are indexed without a check.
void add4(const std::string& id, const std::string& label, const std::string& group, int w, int h,
          const std::vector<std::string>& labels, const std::function<Draw(int)>& state) {
    std::vector<State> states;
    for (int i = 0; i < 4; ++i) states.push_back({i, labels[i], state(i)});
    add(id, label, group, w, h, std::move(states));
}

// Turns the dots of a skin id into underscores so that it forms a single part of the row id:
// "pump.gear" becomes "pump_gear" and the row "ilp.pump.pump_gear". Two ids that differ only in
// dot and underscore would collide, which run() reports as a duplicate.
std::string slug(const std::string& aid) {
    std::string out;
    for (char c : aid) out += (c == '.') ? '_' : c;
    return out;
}

// Plain pointers to string literals, so copying an entry into a lambda is cheap and the copy stays
// valid. color is the active colour used unless a row chooses another.
struct Skin {
    const char* aid;
    const char* label;
    const char* color;
};

// The order counts: build_rows() takes the first six for the green product variants. Moving an
// entry changes which rows exist, and so their ids and file names.
const std::vector<Skin> TANKS = {
    {"tank.vertical.steel", "Estanque vertical acero", "#237aaf"},  {"tank.vertical.blue", "Estanque vertical azul", "#2789c4"},
    {"tank.hydrophore", "Hidróforo", "#2f8fc4"},                     {"tank.separator", "Separador", "#3a8fb7"},
    {"tank.horizontal", "Estanque horizontal", "#2b7fb2"},          {"tank.silo", "Silo", "#b08a3e"},
    {"tank.open", "Estanque abierto", "#2f95c8"},                    {"tank.chemical", "Estanque químico", "#7a5fb0"}};
// Used by position as well: entries 5 to 8 (gear, lobe, blower, submersible) get a steel variant,
// and entries 0 to 7 get a running and stopped row.
const std::vector<Skin> PUMPS = {
    {"pump.centrifugal.blue", "Bomba centrífuga azul", "#2d84c6"}, {"pump.centrifugal.green", "Bomba centrífuga verde", "#3f9147"},
    {"pump.motor.blue", "Motobomba azul", "#2d84c6"},              {"pump.motor.gray", "Motobomba gris", "#7f8c95"},
    {"pump.vacuum.green", "Bomba de vacío", "#3f9147"},            {"pump.gear", "Bomba de engranajes", "#4c89aa"},
    {"pump.lobe", "Bomba de lóbulos", "#3a9b8f"},                  {"pump.blower", "Soplador", "#5c7fb0"},
    {"pump.submersible", "Bomba sumergible", "#2f8fc4"},           {"pump.compressor", "Compresor", "#6d7f8c"}};
const std::vector<Skin> VALVES = {
    {"valve.butterfly.green", "Válvula mariposa", "#31a857"}, {"valve.butterfly.steel", "Válvula mariposa acero", "#7f8c95"},
    {"valve.ball", "Válvula de bola", "#31a857"},             {"valve.gate", "Válvula compuerta", "#31a857"},
    {"valve.globe", "Válvula globo", "#31a857"},              {"valve.check", "Válvula de retención", "#31a857"},
    {"valve.solenoid", "Válvula solenoide", "#31a857"},       {"valve.pneumatic", "Válvula neumática", "#31a857"},
    {"valve.3way.t", "Válvula 3 vías T", "#31a857"},          {"valve.3way.l", "Válvula 3 vías L", "#31a857"},
    {"valve.pinch", "Válvula de manguito", "#31a857"},        {"valve.sanitary", "Válvula sanitaria", "#31a857"}};
// Entries 2 to 6, water to flexible hose, also get a row of flow states.
const std::vector<Skin> PIPES = {
    {"pipe.steel", "Tubería acero", "#949ea7"},       {"pipe.stainless", "Tubería inoxidable", "#949ea7"},
    {"pipe.water", "Tubería agua", "#2f8fc4"},        {"pipe.process", "Tubería proceso", "#3f9147"},
    {"pipe.air", "Tubería aire", "#5aa9d6"},          {"pipe.steam", "Tubería vapor", "#c7c9cb"},
    {"pipe.flex", "Manguera flexible", "#3d4750"},    {"pipe.sanitary", "Tubería sanitaria", "#b9c3ca"}};
const std::vector<Skin> GAUGES = {{"gauge.dark", "Medidor oscuro", "#2b95ca"},   {"gauge.light", "Medidor claro", "#287faa"},
                                  {"gauge.blue", "Medidor azul", "#2d84c6"},     {"gauge.classic", "Manómetro clásico", "#b13a3a"},
                                  {"gauge.vacuum", "Vacuómetro", "#2f9dc5"},     {"gauge.pressure", "Manómetro", "#31a85a"}};
const std::vector<Skin> BARS = {{"bar.level.green", "Barra de nivel verde", "#30a956"},
                                {"bar.level.blue", "Barra de nivel azul", "#2789c4"},
                                {"bar.traffic", "Barra semáforo", "#34a85c"},
                                {"bar.segmented", "Barra segmentada", "#31a85a"},
                                {"bar.thermometer", "Termómetro", "#d84a43"}};
// All eight get a two-state row, but only the first five a static one.
const std::vector<Skin> BUTTONS = {
    {"button.flat.blue", "Botón plano azul", "#2d84c6"},      {"button.flat.green", "Botón plano verde", "#30b85a"},
    {"button.flat.red", "Botón plano rojo", "#d64c4c"},       {"button.flat.amber", "Botón plano ámbar", "#e0a035"},
    {"button.industrial.gray", "Botón industrial", "#7f8c95"}, {"button.bevel.blue", "Botón biselado azul", "#216aa5"},
    {"button.bevel.green", "Botón biselado verde", "#2f9e58"}, {"button.bevel.red", "Botón biselado rojo", "#a33b3b"}};
const std::vector<Skin> SLIDERS = {{"slider.modern", "Deslizador moderno", "#2697cb"},
                                   {"slider.industrial", "Deslizador industrial", "#4c89aa"},
                                   {"slider.steel", "Deslizador acero", "#7f8c95"},
                                   {"slider.heavy", "Deslizador grueso", "#2e9b5b"}};
const std::vector<Skin> LAMPS = {{"bit.lamp.green", "Piloto verde", "#30b85a"}, {"bit.lamp.red", "Piloto rojo", "#e04848"},
                                 {"bit.lamp.amber", "Piloto ámbar", "#ffb300"}, {"bit.lamp.blue", "Piloto azul", "#2d84c6"},
                                 {"bit.led.round", "LED redondo", "#30b85a"},   {"bit.led.square", "LED cuadrado", "#30b85a"},
                                 {"bit.ring", "Anillo luminoso", "#2ca6ff"},    {"bit.power", "Indicador de energía", "#30b85a"}};
// Indexed by the variant number of sensor(), so both lists must change together. The row ids count
// from one: variant 0 is "sensor.1".
const char* const SENSOR_NAMES[] = {"Sensor inductivo", "Sensor fotoeléctrico", "Sonda de temperatura",
                                    "Transmisor de presión", "Caudalímetro", "Interruptor de nivel",
                                    "Sensor ultrasónico", "Detector de gas"};
const std::vector<std::string> LAMP_STATES = {"OFF", "ON", "WARNING", "FAULT"};
// Runs parallel to LAMP_STATES: entry i is the colour for label i, for lamps and sensors alike.
const std::vector<std::string> LAMP_COLORS = {"#4a535c", "#30b85a", "#ffb300", "#e04848"};
const double LEVELS[] = {0.05, 0.35, 0.65, 0.95};

// Appends to the global rows, and the order here is the order in the catalogue. Call it once: a
// second call would repeat the ids and make run() throw. No code checks the totals of 110, 45 and
// 45, so adding a row means updating them in the comments and in ATTRIBUTION.
void build_rows() {
    const std::string ET = "Estanques", EQ = "Equipos", VA = "Válvulas", TR = "Transporte", PI = "Piping",
                      IN = "Instrumentación", CO = "Controles", SE = "Señalización", SN = "Sensores", AC = "Actuadores";
    // The horizontal tank is the only one wider than it is high. It is recognised by its skin id,
    // so renaming that id would give it the upright size.
    auto tank_size = [](const Skin& s) { return std::string(s.aid) == "tank.horizontal" ? std::pair{200, 110} : std::pair{120, 180}; };
    // static: 110
    for (const Skin& s : TANKS) {
        const auto [w, h] = tank_size(s);
        add1("tank." + slug(s.aid), s.label, ET, w, h, skin("tank", s.aid, s.color, true, 0.65));
    }
    // The same tank skins again in green and at a lower ratio, 0.35 instead of 0.65. The ".green"
    // suffix keeps the ids apart.
    for (std::size_t i = 0; i < 6; ++i) {
        const auto [w, h] = tank_size(TANKS[i]);
        add1("tank." + slug(TANKS[i].aid) + ".green", std::string(TANKS[i].label) + " (producto verde)", ET, w, h,
             skin("tank", TANKS[i].aid, "#2e9b5b", true, 0.35));
    }
    for (const Skin& s : PUMPS) add1("pump." + slug(s.aid), s.label, EQ, 170, 85, skin("pump", s.aid, s.color));
    for (std::size_t i = 5; i < 9; ++i)
        add1("pump." + slug(PUMPS[i].aid) + ".steel", std::string(PUMPS[i].label) + " (acero)", EQ, 170, 85,
             skin("pump", PUMPS[i].aid, "#7f8c95"));
    for (const Skin& s : VALVES) add1("valve." + slug(s.aid), s.label, VA, 100, 76, skin("valve", s.aid, s.color));
    const QColor belts[] = {QColor("#3f9147"), QColor("#2d84c6"), QColor("#5f6b74")};
    const char* belt_names[] = {"verde", "azul", "gris"};
    for (int i = 0; i < 3; ++i)
        add1(std::string("conveyor.belt.") + belt_names[i], std::string("Cinta transportadora ") + belt_names[i], TR,
             220, 70, conveyor(belts[i], true));
    for (int i = 0; i < 3; ++i)
        add1(std::string("conveyor.roller.") + belt_names[i], std::string("Transportador de rodillos ") + belt_names[i],
             TR, 220, 60, roller_table(belts[i], true));
    add1("conveyor.screw.steel", "Tornillo sinfín acero", TR, 220, 60, screw(QColor("#7f8c95")));
    add1("conveyor.screw.blue", "Tornillo sinfín azul", TR, 220, 60, screw(QColor("#2d84c6")));
    add1("conveyor.elevator.steel", "Elevador de cangilones acero", TR, 90, 220, elevator(QColor("#7f8c95")));
    add1("conveyor.elevator.amber", "Elevador de cangilones ámbar", TR, 90, 220, elevator(QColor("#c98a2b")));
    for (const Skin& s : PIPES) add1("pipe." + slug(s.aid), s.label, PI, 200, 30, skin("pipe", s.aid, s.color));
    const QColor fit_colors[] = {QColor("#949ea7"), QColor("#2f8fc4"), QColor("#3f9147"), QColor("#c7c9cb")};
    const char* fit_names[] = {"acero", "agua", "proceso", "vapor"};
    for (int i = 0; i < 4; ++i) add1(std::string("pipe.elbow.") + fit_names[i], std::string("Codo ") + fit_names[i], PI, 80, 80, fitting("elbow", fit_colors[i]));
    for (int i = 0; i < 2; ++i) add1(std::string("pipe.tee.") + fit_names[i], std::string("Tee ") + fit_names[i], PI, 100, 80, fitting("tee", fit_colors[i]));
    for (int i = 2; i < 4; ++i) add1(std::string("pipe.cross.") + fit_names[i], std::string("Cruz ") + fit_names[i], PI, 100, 100, fitting("cross", fit_colors[i]));
    for (const Skin& s : GAUGES) add1("gauge." + slug(s.aid), s.label, IN, 150, 150, skin("gauge", s.aid, s.color, true, 0.6));
    for (const Skin& s : BARS) add1("bar." + slug(s.aid), s.label, IN, 70, 180, skin("bar", s.aid, s.color, true, 0.6));
    for (std::size_t i = 0; i < 5; ++i) add1("button." + slug(BUTTONS[i].aid), BUTTONS[i].label, CO, 150, 52, skin("button", BUTTONS[i].aid, BUTTONS[i].color));
    for (const Skin& s : SLIDERS) add1("slider." + slug(s.aid), s.label, CO, 190, 50, skin("slider", s.aid, s.color));
    for (const Skin& s : LAMPS) add1("lamp." + slug(s.aid), s.label, SE, 70, 70, skin("bit_switch", s.aid, s.color));
    for (int v = 0; v < 8; ++v)
        add1("sensor." + std::to_string(v + 1), SENSOR_NAMES[v], SN, 100, 100, sensor(v, QColor("#8c99a3"), QColor("#30b85a")));
    const QColor cyl[] = {QColor("#2d84c6"), QColor("#3f9147"), QColor("#7f8c95")};
    const char* cyl_names[] = {"azul", "verde", "gris"};
    for (int i = 0; i < 3; ++i) add1(std::string("cylinder.") + cyl_names[i], std::string("Cilindro neumático ") + cyl_names[i], AC, 200, 60, cylinder(cyl[i], 0.0));
    // The motor and valve actuators reuse pump and valve skins under a different id prefix and
    // group, so they do not clash with the rows above.
    add1("actuator.motor.blue", "Motor eléctrico azul", AC, 170, 85, skin("pump", "pump.motor.blue", "#2d84c6"));
    add1("actuator.motor.gray", "Motor eléctrico gris", AC, 170, 85, skin("pump", "pump.motor.gray", "#7f8c95"));
    add1("actuator.valve.pneumatic", "Actuador neumático de válvula", AC, 100, 76, skin("valve", "valve.pneumatic", "#4c89aa"));
    add1("actuator.valve.solenoid", "Actuador solenoide", AC, 100, 76, skin("valve", "valve.solenoid", "#4c89aa"));
    add1("actuator.damper", "Compuerta de aire", AC, 120, 120, damper(QColor("#7f8c95"), 0.5));

    // two-state: 45
    for (std::size_t i = 0; i < 8; ++i)
        add2("pump." + slug(PUMPS[i].aid) + ".state", std::string(PUMPS[i].label) + " marcha/paro", EQ, 170, 85,
             skin("pump", PUMPS[i].aid, PUMPS[i].color, false), skin("pump", PUMPS[i].aid, PUMPS[i].color, true));
    // The closed valve replaces the default grey with red as its inactive colour. The null ratio
    // is written out only because off comes after it in the parameter list of skin().
    for (const Skin& s : VALVES)
        add2("valve." + slug(s.aid) + ".state", std::string(s.label) + " abierta/cerrada", VA, 100, 76,
             skin("valve", s.aid, "#31a857", false, nullptr, "#c0392b"), skin("valve", s.aid, "#31a857", true));
    // Here the released state is the active skin in dark grey, not the inactive one as with pumps,
    // valves and lamps.
    for (const Skin& s : BUTTONS)
        add2("button." + slug(s.aid) + ".state", std::string(s.label) + " pulsado/suelto", CO, 150, 52,
             skin("button", s.aid, "#4a535c"), skin("button", s.aid, s.color));
    for (const Skin& s : LAMPS)
        add2("lamp." + slug(s.aid) + ".state", std::string(s.label) + " apagado/encendido", SE, 70, 70,
             skin("bit_switch", s.aid, s.color, false), skin("bit_switch", s.aid, s.color, true));
    for (int i = 0; i < 3; ++i)
        add2(std::string("cylinder.") + cyl_names[i] + ".state", std::string("Cilindro ") + cyl_names[i] + " dentro/fuera",
             AC, 200, 60, cylinder(cyl[i], 0.0), cylinder(cyl[i], 1.0));
    add2("actuator.motor.blue.state", "Motor azul marcha/paro", AC, 170, 85, skin("pump", "pump.motor.blue", "#2d84c6", false), skin("pump", "pump.motor.blue", "#2d84c6", true));
    add2("actuator.motor.gray.state", "Motor gris marcha/paro", AC, 170, 85, skin("pump", "pump.motor.gray", "#7f8c95", false), skin("pump", "pump.motor.gray", "#7f8c95", true));
    // Only the green and the blue variant get a two-state row; the grey one exists as a static row
    // alone.
    for (int i = 0; i < 2; ++i) {
        add2(std::string("conveyor.belt.") + belt_names[i] + ".state", std::string("Cinta ") + belt_names[i] + " detenida/en marcha", TR, 220, 70,
             conveyor(belts[i], false), conveyor(belts[i], true));
        add2(std::string("conveyor.roller.") + belt_names[i] + ".state", std::string("Rodillos ") + belt_names[i] + " detenido/en marcha", TR, 220, 60,
             roller_table(belts[i], false), roller_table(belts[i], true));
    }

    // four-state: 45
    const std::vector<std::string> level_labels = {"VACÍO", "BAJO", "MEDIO", "LLENO"};
    for (const Skin& s : TANKS) {
        const auto [w, h] = tank_size(s);
        add4("tank." + slug(s.aid) + ".levels", std::string(s.label) + " niveles", ET, w, h, level_labels,
             [s](int i) { return skin("tank", s.aid, s.color, true, LEVELS[i]); });
    }
    const std::vector<std::string> pct = {"0 %", "33 %", "66 %", "100 %"};
    // Dividing by 3.0 gives 0, 0.33, 0.67 and 1 to match the labels. Integer division would give
    // 0, 0, 0 and 1.
    for (const Skin& s : GAUGES)
        add4("gauge." + slug(s.aid) + ".levels", std::string(s.label) + " 4 posiciones", IN, 150, 150, pct,
             [s](int i) { return skin("gauge", s.aid, s.color, true, i / 3.0); });
    for (const Skin& s : BARS)
        add4("bar." + slug(s.aid) + ".levels", std::string(s.label) + " 4 niveles", IN, 70, 180, pct,
             [s](int i) { return skin("bar", s.aid, s.color, true, i / 3.0); });
    // All four pictures use the active skin and differ only in colour, so "OFF" is a lamp in dark
    // grey and the lamp's own colour is not used.
    for (const Skin& s : LAMPS)
        add4("lamp." + slug(s.aid) + ".colors", std::string(s.label) + " 4 colores", SE, 70, 70, LAMP_STATES,
             [s](int i) { return skin("bit_switch", s.aid, LAMP_COLORS[std::size_t(i)], true); });
    for (int v = 0; v < 8; ++v)
        add4("sensor." + std::to_string(v + 1) + ".states", std::string(SENSOR_NAMES[v]) + " estados", SN, 100, 100,
             LAMP_STATES, [v](int i) { return sensor(v, QColor("#8c99a3"), QColor(LAMP_COLORS[std::size_t(i)].c_str())); });
    const std::vector<std::string> flow = {"SIN FLUJO", "FLUJO", "ALTA TEMP", "FALLA"};
    const std::string flow_colors[] = {"#6b757d", "#2f8fc4", "#e0a035", "#e04848"};
    // The pipe's own colour gives way to the state colour. The lambda copies the index and the
    // colour array, while PIPES itself is a global.
    for (std::size_t k = 2; k < 7; ++k)
        add4("pipe." + slug(PIPES[k].aid) + ".flow", std::string(PIPES[k].label) + " estados de flujo", PI, 200, 30, flow,
             [k, flow_colors](int i) { return skin("pipe", PIPES[k].aid, flow_colors[i]); });
    for (int i = 0; i < 3; ++i)
        add4(std::string("cylinder.") + cyl_names[i] + ".positions", std::string("Cilindro ") + cyl_names[i] + " posiciones", AC,
             200, 60, pct, [c = cyl[i]](int s) { return cylinder(c, s / 3.0); });
    add4("actuator.damper.positions", "Compuerta de aire posiciones", AC, 120, 120, pct,
         [](int s) { return damper(QColor("#7f8c95"), s / 3.0); });
    add4("actuator.damper.blue.positions", "Compuerta azul posiciones", AC, 120, 120, pct,
         [](int s) { return damper(QColor("#2d84c6"), s / 3.0); });
}

// ---- components -----------------------------------------------------------------------

Json component(int number, const std::string& id, const std::string& name,
               const std::vector<std::tuple<std::string, int, int, std::string>>& members) {
    // Builds one component record from (kind, x, y, caption) members. The objects come from the
    // widget registry, so they start with its defaults, and only the id, the position and a
    // non-empty caption are overwritten.
    Json objects = Json::array();
    int k = 0;
    for (const auto& [kind, x, y, caption] : members) {
        const auto spec = orva::registry().get(kind);
        // An unknown kind stops the whole run with exit status 1 instead of leaving out an object.
        // By then the gallery has been written, because run() builds the components after it.
        if (!spec) throw std::runtime_error("unknown kind " + kind);
        orva::HmiObject object = spec->make();
        char oid[32];
        // The id joins the component number and the member's position, both in hexadecimal and
        // counted from one: the third member of component 12 is OBJ_C00C00000003. Fixed numbers
        // keep the ids equal from run to run. The 16 characters and the end mark fit easily in the
        // buffer.
        std::snprintf(oid, sizeof oid, "OBJ_C%03X%08X", number, ++k);
        object.set("object_id", oid);
        object.set("x", x);
        object.set("y", y);
        // An empty caption means "keep the text the registry gives this kind", not "no text".
        if (!caption.empty()) object.set("text", caption);
        objects.push_back(object.to_dict());
    }
    Json record = Json::object();
    record["id"] = "component.builtin_" + id;
    record["name"] = name;
    record["objects"] = objects;
    record["locked"] = true;
    return record;
}

// The counter n goes into the object ids, so a component inserted in the middle or moved changes
// the ids of those after it. Add new ones at the end to keep the existing ids.
Json components() {
    Json items = Json::array();
    int n = 0;
    items.push_back(component(++n, "pump_station", "Bomba con piloto y marcha",
                              {{"pump", 0, 0, "B-101"}, {"bit_switch", 180, 8, "RUN"}, {"button", 10, 100, "MARCHA"}}));
    items.push_back(component(++n, "tank_level", "Estanque con nivel",
                              {{"tank", 0, 0, "TK-101"}, {"bar", 140, 15, ""}, {"numeric_display", 0, 220, ""}}));
    // With the gallery's sizes of 200 x 30 for a pipe and 100 x 76 for a valve, the three parts
    // touch at x 200 and 300. The offset 23 = (76 - 30) / 2 puts the pipes on the valve's centre
    // line.
    items.push_back(component(++n, "valve_line", "Línea con válvula",
                              {{"pipe", 0, 23, ""}, {"valve", 200, 0, "XV-101"}, {"pipe", 300, 23, ""}}));
    items.push_back(component(++n, "start_stop", "Panel marcha/paro",
                              {{"button", 0, 0, "MARCHA"}, {"button", 0, 62, "PARO"}, {"bit_switch", 165, 22, "ON"}}));
    items.push_back(component(++n, "pressure_gauge", "Medidor de presión",
                              {{"gauge", 0, 0, "PI-101"}, {"numeric_display", 10, 160, ""}}));
    items.push_back(component(++n, "speed_control", "Control de velocidad",
                              {{"text", 0, 0, "VELOCIDAD"}, {"slider", 0, 50, ""}, {"numeric_display", 200, 48, ""}}));
    items.push_back(component(++n, "setpoint", "Entrada de consigna",
                              {{"text", 0, 0, "CONSIGNA"}, {"numeric_input", 0, 50, ""}}));
    items.push_back(component(++n, "status", "Indicador de estado",
                              {{"bit_switch", 0, 0, ""}, {"word_indicator", 80, 12, "ESTADO"}}));
    items.push_back(component(++n, "trend_panel", "Tendencia con título",
                              {{"text", 0, 0, "TENDENCIA"}, {"trend", 0, 50, ""}}));
    items.push_back(component(++n, "alarm_panel", "Panel de alarmas",
                              {{"text", 0, 0, "ALARMAS ACTIVAS"}, {"alarm_viewer", 0, 50, ""}}));
    // The same arithmetic for a 170 x 85 pump: the pipe starts at 170 and the valve at 370. Their
    // y offsets are (85 - 30) / 2 = 27.5 and (85 - 76) / 2 = 4.5, rounded up to 28 and 5.
    items.push_back(component(++n, "pump_valve", "Bomba con válvula de descarga",
                              {{"pump", 0, 0, "B-201"}, {"pipe", 170, 28, ""}, {"valve", 370, 5, "XV-201"}}));
    items.push_back(component(++n, "two_tanks", "Dos estanques conectados",
                              {{"tank", 0, 0, "TK-301"}, {"pipe", 120, 160, ""}, {"tank", 320, 0, "TK-302"}}));
    return items;
}

// ---- output ---------------------------------------------------------------------------

QByteArray png_bytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A buffer has no file name to take the format from, so it is given explicitly.
    QImageWriter writer(&buffer, "png");
    writer.setCompression(100);  // Qt 6 PNG scale 0..100: the smallest file
    if (!writer.write(image)) throw std::runtime_error("cannot encode PNG");
    return bytes;
}

QImage picture(const Row& row, const State& state) {
    QImage image(row.width, row.height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it must be cleared before painting or the
    // background would be random.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // The margin of 2 pixels on each side leaves room for outlines, whose pen runs half outside
    // the shape. A 3 pixel pen needs 1.5.
    state.draw(painter, QRectF(2, 2, row.width - 4, row.height - 4));
    painter.end();
    // Painting uses the premultiplied format, which QPainter handles best; the result is then
    // converted to plain ARGB for the encoder and for scaling.
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage thumbnail(const QImage& picture) {
    QImage thumb(THUMB, THUMB, QImage::Format_ARGB32);
    thumb.fill(Qt::transparent);
    // Scales up as well as down: a 70 x 70 lamp grows to 96 x 96, and a 120 x 180 tank becomes 64
    // x 96 and is drawn 16 pixels from the left.
    const QImage fitted = picture.scaled(THUMB, THUMB, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&thumb);
    painter.drawImage((THUMB - fitted.width()) / 2, (THUMB - fitted.height()) / 2, fitted);
    painter.end();
    return thumb;
}

// All output passes through here, pictures as well as JSON and text. Nothing in this tool creates
// the folders below the root, so that is left to atomic_write_file, including the two folders
// run() has just removed.
void write(const std::string& path, const std::string& bytes) {
    orva::AtomicWriteOptions options;
    options.naming = orva::TempNaming::FixedSuffix;
    orva::atomic_write_file(path, bytes, options);
}

// The totals are fixed text and do not follow build_rows().
const char* ATTRIBUTION =
    "# ORVA HMI industrial library\n"
    "\n"
    "The pictures, thumbnails and components below `assets/industrial_library_pro` and\n"
    "`assets/industrial_library_v2` are drawn by the program's own generator\n"
    "(`tools/make_library.cpp`) with the skin painter of the studio and simple outlines.\n"
    "They contain no third-party artwork, photographs or fonts and ship under the same terms\n"
    "as ORVA HMI itself.\n"
    "\n"
    "Contents: 200 gallery rows in ten groups (110 static, 45 two-state, 45 four-state\n"
    "pictures), one PNG per state in `png/`, one 96 x 96 thumbnail per row in `thumbs/`, and\n"
    "the built-in components in `builtin_components.json`.\n";

// Checks the rows, clears the picture folders, draws, and then writes the catalogue, the
// components and the licence note. It returns only 0; failures leave it as exceptions, which
// main() turns into status 1.
int run(const std::string& root) {
    build_rows();
    std::set<std::string> ids;
    // This pass comes before the folders are cleared, so a bad row stops the run while the old
    // pictures are still there. File names are built from the id, so a duplicate would overwrite
    // the pictures of another row.
    for (const Row& row : rows) {
        if (!ids.insert(row.id).second) throw std::runtime_error("duplicate id " + row.id);
        if (row.width > MAX_SIDE || row.height > MAX_SIDE) throw std::runtime_error("too large " + row.id);
    }
    const QString lib = orva::qs(root + "/" + LIB);
    // Removes pictures whose rows no longer exist; writing alone would leave them behind. The JSON
    // files are not cleared, only replaced later.
    for (const char* folder : {"png", "thumbs"}) QDir(lib + "/" + folder).removeRecursively();
    Json items = Json::array();
    for (const Row& row : rows) {
        Json item = Json::object();
        item["id"] = row.id;
        item["label"] = row.label;
        item["kind"] = "image";
        item["gallery_group"] = row.group;
        item["state_mode"] = row.mode;
        item["width"] = row.width;
        item["height"] = row.height;
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < row.states.size(); ++i) {
            std::string suffix;
            if (row.mode == 2) suffix = i == 0 ? "_off" : "_on";
            else if (row.mode == 4) suffix = "_s" + std::to_string(i);
            // This path goes into the catalogue without the root, which is added only for writing,
            // so the entries stay valid when the tree is moved.
            const std::string rel = std::string(LIB) + "/png/" + row.id + suffix + ".png";
            const QImage image = picture(row, row.states[i]);
            write(root + "/" + rel, png_bytes(image).toStdString());
            paths.push_back(rel);
            // Picks the state that stands for the row: the only one, the "on" state of two, or the
            // third of four, such as ratio 0.65 for a tank or "WARNING" for a lamp. The thumbnail
            // is made from the picture just drawn rather than painted again.
            if (i == (row.mode == 1 ? 0u : row.mode == 2 ? 1u : 2u)) {
                const std::string thumb = std::string(LIB) + "/thumbs/" + row.id + ".png";
                write(root + "/" + thumb, png_bytes(thumbnail(image)).toStdString());
                item["preview_thumb_path"] = thumb;
            }
        }
        if (row.mode == 1) {
            item["asset_path"] = paths[0];
        } else if (row.mode == 2) {
            item["false_asset_path"] = paths[0];
            item["true_asset_path"] = paths[1];
        } else {
            Json states = Json::array();
            for (std::size_t i = 0; i < row.states.size(); ++i) {
                Json s = Json::object();
                // The state's number, 0 to 3, stored as the value that goes with this picture.
                s["value"] = row.states[i].value;
                s["label"] = row.states[i].label;
                s["asset_path"] = paths[i];
                states.push_back(std::move(s));
            }
            item["state_assets"] = std::move(states);
        }
        const std::size_t slash = paths[0].find_last_of('/');
        // The bare file name of the first picture, so a two-state row shows its "_off" file here
        // although its thumbnail shows "on". The slash is always found, because the path was built
        // with folders in front.
        item["source_name"] = paths[0].substr(slash + 1);
        item["locked"] = true;
        items.push_back(std::move(item));
    }
    Json catalogue = Json::object();
    catalogue["items"] = std::move(items);
    // Written after the pictures, so a newly written catalogue names only files that are already
    // in place.
    write(root + "/" + LIB + "/builtin_gallery.json", orva::pretty_json(catalogue, true));
    Json comps = Json::object();
    comps["items"] = components();
    write(root + "/assets/industrial_library_v2/builtin_components.json", orva::pretty_json(comps, true));
    write(root + "/assets/licenses/INDUSTRIAL_LIBRARY_PRO_ATTRIBUTION.md", ATTRIBUTION);
    std::printf("make_library: %zu rows written below %s\n", rows.size(), root.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_library ROOT\n");
        return 2;
    }
    // Must happen before QGuiApplication is constructed, because the platform plugin is chosen
    // there. The offscreen platform lets the tool run without a display, and a value already set
    // by the caller is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    try {
        return run(argv[1]);
    } catch (const std::exception& e) {
        // The duplicate id, size, unknown kind and PNG errors thrown above all arrive here, and
        // their text is the only hint at which row or kind was wrong.
        std::fprintf(stderr, "make_library: %s\n", e.what());
        return 1;
    }
}
