/*
 * Draws a small picture of a screen object from its kind and appearance id, for previews, cached
 * icons and separate tank and gauge layers. draw_preview prepares the colours and the fill level
 * and calls one painter per kind, which picks its variant by looking for words in the id. The
 * layer functions run the same steps as the whole tank and gauge painters, so both ways of drawing
 * match. Painters leave their pen, brush and font on the QPainter, so a caller who needs the old
 * ones must save and restore them. The icon cache is the only lasting state.
 */
#include "gallery/skin_painter.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QRadialGradient>

#include <cmath>
#include <map>
#include <tuple>

#include "core/base/coerce.h"
#include "core/base/strings.h"

namespace orva {
namespace {

using IconKey = std::tuple<std::string, std::string, std::string, std::string, int>;

// Built on first use. Entries are added by make_preview_icon and not removed, so it grows by one
// for each new combination of kind, appearance, colours and size.
std::map<IconKey, QIcon>& preview_icon_cache() {
    static std::map<IconKey, QIcon> cache;
    return cache;
}

// A plain substring search: a word also matches inside a longer one that starts with it, as
// ".light" does in ".lighter". In the if chains below the first match decides, so their order
// matters.
bool has(const std::string& id, const char* word) { return id.find(word) != std::string::npos; }

// Takes the cap before the style, the reverse of QPen, because callers change the cap more often.
QPen pen(const QColor& color, double width, Qt::PenCapStyle cap = Qt::SquareCap, Qt::PenStyle style = Qt::SolidLine) {
    return QPen(QBrush(color), width, style, cap);
}

constexpr double PI = 3.14159265358979323846;

// The point at `degrees` (counter-clockwise, y up on screen) and `distance` from `centre`.
QPointF polar(const QPointF& centre, double degrees, double distance) {
    const double a = degrees * PI / 180.0;
    // The sine is subtracted because y grows downwards on screen: from (100, 100), 90 degrees and
    // distance 10 give (100, 90), straight above.
    return {centre.x() + distance * std::cos(a), centre.y() - distance * std::sin(a)};
}

QRectF centred(const QPointF& c, double w, double h) { return QRectF(c.x() - w / 2.0, c.y() - h / 2.0, w, h); }

// Short names for the edges, size and centre of a rectangle, taken once as doubles. Right and
// bottom are left + width and top + height, since QRectF lacks the one-pixel offset of QRect.
struct Frame {
    explicit Frame(const QRectF& r)
        : L(r.left()), T(r.top()), R(r.right()), B(r.bottom()), W(r.width()), H(r.height()),
          cx(r.center().x()), cy(r.center().y()) {}
    double L, T, R, B, W, H, cx, cy;
    QPointF c() const { return {cx, cy}; }
};

void paint_button(QPainter* p, const QRectF& r, const std::string& id, const QColor& c, bool draw_label) {
    // Stainless ignores the object's colour; the other variants derive fill and edge from it, so
    // they follow a colour change.
    if (has(id, ".stainless")) {
        p->setBrush(_gradient(r, QColor("#9ba6ae"), QColor("#3e4952")));
        p->setPen(pen(QColor("#cdd4da"), 1.5));
    } else if (has(id, ".glass.")) {
        p->setBrush(_gradient(r, c.lighter(145), c.darker(160)));
        p->setPen(pen(c.lighter(180), 1.5));
    } else if (has(id, ".bevel.")) {
        p->setBrush(_gradient(r, c.lighter(130), c.darker(140)));
        p->setPen(pen(c.lighter(170), 2.0));
    } else {
        p->setBrush(c);
        p->setPen(pen(c.lighter(140), 1.0));
    }
    p->drawRoundedRect(r.adjusted(4, 8, -4, -8), 7, 7);
    if (draw_label) {
        p->setPen(QColor("#ffffff"));
        QFont font(QStringLiteral("Segoe UI"), 8);
        font.setBold(true);
        p->setFont(font);
        p->drawText(r, Qt::AlignCenter, QStringLiteral("BOTÓN"));
    }
}

void paint_bit_switch(QPainter* p, const QRectF& r, const std::string& id, const QColor& cc) {
    const Frame f(r);
    // The lamp is sized by the shorter side so that it stays round: a 100 by 60 rectangle gives
    // 0.46 * 60 = 27.6.
    const double s = 0.46 * std::min(f.W, f.H);
    const QRectF lamp = centred(f.c(), s, s);
    if (has(id, "square")) {
        p->setBrush(cc);
        p->setPen(pen(cc.lighter(170), 2.0));
        p->drawRoundedRect(lamp, 5, 5);
    } else if (has(id, "ring")) {
        p->setBrush(QColor("#252c31"));
        p->setPen(pen(cc, 6.0));
        // The state colour is in the thick outline here, not in the dark fill, so the ring is what
        // shows on or off.
        p->drawEllipse(lamp);
    } else if (has(id, "power")) {
        p->setBrush(QColor("#23292e"));
        p->setPen(pen(cc, 5.0));
        p->drawEllipse(lamp);
        p->drawLine(QPointF(f.cx, f.cy - 0.32 * s), f.c());
    } else {
        // The bright centre lies up and to the left of the lamp's middle, which makes the flat
        // circle look like a lit dome.
        QRadialGradient glow(QPointF(f.cx - 0.18 * s, f.cy - 0.22 * s), 0.7 * s);
        glow.setColorAt(0.0, cc.lighter(190));
        glow.setColorAt(0.55, cc);
        glow.setColorAt(1.0, cc.darker(190));
        p->setBrush(glow);
        p->setPen(pen(cc.lighter(160), 2.0));
        p->drawEllipse(lamp);
    }
}

void paint_pipe(QPainter* p, const QRectF& r, const std::string& id, const QColor& c) {
    const Frame f(r);
    // The two metal pipes have a fixed grey and ignore the chosen colour. Ids are compared whole
    // here, so a longer id such as "pipe.steel.x" would take the chosen colour.
    const QColor base = (id == "pipe.steel" || id == "pipe.stainless") ? QColor("#949ea7") : c;
    const bool flex = id == "pipe.flex";
    const QLineF line(f.L + 7, f.cy, f.R - 7, f.cy);
    // The pipe is one line stroked three times, each narrower than the last: a dark edge 18 wide,
    // the body, then a thin highlight. Another order would bury the narrower strokes.
    p->setPen(pen(flex ? QColor("#22282d") : base.darker(160), 18.0, Qt::RoundCap));
    p->drawLine(line);
    // The dashes of the flexible pipe let the dark stroke beneath show through as ribs.
    p->setPen(flex ? pen(base, 8.0, Qt::RoundCap, Qt::DashLine) : pen(base, 10.0, Qt::RoundCap));
    p->drawLine(line);
    p->setPen(pen(base.lighter(175), 2.0));
    p->drawLine(QPointF(f.L + 10, f.cy - 4), QPointF(f.R - 10, f.cy - 4));
}

// Draws two independent parts: the body by the first chain of words, then the stem and actuator by
// the second. An id can therefore combine one of each, such as a ball body with a pneumatic drive.
void paint_valve(QPainter* p, const QRectF& r, const std::string& id, const QColor& cc) {
    const Frame f(r);
    p->setPen(pen(cc.lighter(150), 2.0));
    p->setBrush(cc.darker(120));
    // Two triangles whose tips meet in the centre; h is half their height at the outer ends.
    auto bow_tie = [&](double h) {
        p->drawPolygon(QPolygonF({QPointF(f.L + 12, f.cy - h), f.c(), QPointF(f.L + 12, f.cy + h)}));
        p->drawPolygon(QPolygonF({QPointF(f.R - 12, f.cy - h), f.c(), QPointF(f.R - 12, f.cy + h)}));
    };
    if (has(id, ".gate")) {
        bow_tie(15);
        p->drawRect(centred(f.c(), 24, 10));
    } else if (has(id, ".ball")) {
        bow_tie(15);
        // Replaces the state colour for the ball only, so the bow tie behind it still shows
        // whether the valve is active.
        p->setBrush(QColor("#d5dadd"));
        p->drawEllipse(centred(f.c(), 18, 18));
    } else if (has(id, ".globe")) {
        p->drawEllipse(centred(f.c(), 46, 36));
        p->drawLine(QPointF(f.L + 8, f.cy), QPointF(f.R - 8, f.cy));
    } else if (has(id, ".check")) {
        p->drawPolygon(QPolygonF({QPointF(f.cx - 20, f.cy - 16), QPointF(f.cx + 2, f.cy), QPointF(f.cx - 20, f.cy + 16)}));
        p->drawLine(QPointF(f.cx + 10, f.cy - 18), QPointF(f.cx + 10, f.cy + 18));
    } else if (has(id, ".3way")) {
        p->drawEllipse(centred(f.c(), 26, 26));
        p->drawLine(QPointF(f.L + 7, f.cy), QPointF(f.R - 7, f.cy));
        p->drawLine(f.c(), QPointF(f.cx, f.T + 5));
    } else if (has(id, ".pinch")) {
        // The outline crosses itself in the middle. With the odd-even rule, areas enclosed twice
        // stay unfilled.
        p->drawPolygon(QPolygonF({QPointF(f.L + 10, f.cy - 15), QPointF(f.cx - 5, f.cy - 4),
                                  QPointF(f.cx + 5, f.cy + 4), QPointF(f.R - 10, f.cy + 15),
                                  QPointF(f.R - 10, f.cy - 15), QPointF(f.cx + 5, f.cy - 4),
                                  QPointF(f.cx - 5, f.cy + 4), QPointF(f.L + 10, f.cy + 15)}),
                       Qt::OddEvenFill);
    } else {
        bow_tie(16);
    }
    // Drawn after the body so that the stem lies on top of it. The last branch below reuses this
    // pen for the handwheel bar, while the two actuators set their own.
    const QPen stem = pen(QColor("#d4dade"), 3.0);
    p->setPen(stem);
    p->drawLine(QPointF(f.cx, f.cy - 2), QPointF(f.cx, f.T + 11));
    if (has(id, ".pneumatic")) {
        p->setBrush(QColor("#77838d"));
        p->setPen(pen(QColor("#c5ccd2"), 1.0));
        p->drawRoundedRect(QRectF(f.cx - 20, f.T + 2, 40, 14), 4, 4);
    } else if (has(id, ".solenoid")) {
        p->setBrush(QColor("#59636c"));
        p->setPen(pen(QColor("#c5ccd2"), 1.0));
        p->drawRect(QRectF(f.cx - 11, f.T + 2, 22, 14));
    } else {
        p->drawLine(QPointF(f.cx - 13, f.T + 10), QPointF(f.cx + 13, f.T + 10));
    }
}

void paint_pump(QPainter* p, const QRectF& r, const std::string& id, const QColor& cc) {
    const Frame f(r);
    if (has(id, ".blower")) {
        p->setBrush(cc);
        p->setPen(pen(cc.lighter(150), 2.0));
        // Width and height both come from the rectangle's height, which keeps the housing a circle
        // in a wide rectangle.
        p->drawEllipse(QRectF(f.L + 20, f.T + 12, f.H - 24, f.H - 24));
        p->drawEllipse(QRectF(f.L + 43, f.T + 35, 18, 18));
        p->drawRect(QRectF(f.cx, f.cy - 8, 0.35 * f.W, 16));
    } else if (has(id, ".compressor")) {
        p->setBrush(cc.darker(120));
        p->setPen(pen(cc.lighter(140), 2.0));
        p->drawRoundedRect(QRectF(f.L + 12, f.cy - 18, f.W - 24, 36), 15, 15);
        p->drawEllipse(QRectF(f.L + 28, f.T + 7, 34, 34));
    } else if (has(id, ".submersible")) {
        p->setBrush(cc);
        p->setPen(pen(cc.lighter(150), 2.0));
        p->drawRoundedRect(QRectF(f.cx - 20, f.T + 7, 40, f.H - 14), 8, 8);
        p->drawEllipse(QRectF(f.cx - 11, f.B - 31, 22, 22));
    } else {
        // The casing's diameter follows the height but stops at 55, so a tall rectangle does not
        // let it crowd out the motor.
        const double d = std::min(f.H - 20, 55.0);
        p->setBrush(cc);
        p->setPen(pen(cc.lighter(145), 2.0));
        p->drawEllipse(QRectF(f.L + 8, f.cy - d / 2, d, d));
        p->setBrush(cc.darker(120));
        // The motor starts inside the casing to leave no gap. With W = 100 and d = 50 it runs from
        // L + 36 to L + 83.
        p->drawRoundedRect(QRectF(f.L + 0.72 * d, f.cy - 0.34 * d, f.W - 0.9 * d - 8, 0.68 * d), 7, 7);
        p->setPen(pen(cc.lighter(165), 1.0));
        for (int i = 0; i < 4; ++i) {
            // Spreads four cooling ribs over the part right of the casing: with W = 100 and d = 50
            // they stand at L + 50, 57.5, 65 and 72.5.
            const double x = f.L + d + i * (f.W - d - 20) / 4.0;
            p->drawLine(QPointF(x, f.cy - 0.25 * d), QPointF(x, f.cy + 0.25 * d));
        }
    }
}

// The tank skin in three layers: the shell (body and outline), the liquid, and the outline
// again with the rim details on top of the liquid.
struct TankShape {
    enum Shell { Silo, Open, Chemical, Plain };
    TankShape(const QRectF& r, const std::string& id) {
        const Frame f(r);
        horizontal = has(id, ".horizontal");
        // The body comes first because upper, cone and area are all measured from it. A 100 by 100
        // rectangle at the origin gives an upright body from (20, 5), 60 wide and 90 high.
        body = horizontal ? QRectF(f.L + 6, f.T + 0.25 * f.H, f.W - 12, 0.5 * f.H)
                          : QRectF(f.L + 0.2 * f.W, f.T + 5, 0.6 * f.W, f.H - 10);
        upper = QRectF(body.left(), body.top(), body.width(), body.height() - 18);
        // The hopper takes the lowest 18 units of the body and joins the bottom edge of upper;
        // only the silo draws these two shapes.
        cone = QPolygonF({QPointF(body.left(), body.bottom() - 18), QPointF(body.right(), body.bottom() - 18),
                          QPointF(body.center().x(), body.bottom())});
        shell_pen = pen(QColor("#cbd1d6"), 2.0);
        // The liquid's space is 5 units inside the body, so the liquid does not touch the outline.
        area = body.adjusted(5, 5, -5, -5);
        if (has(id, ".silo")) {
            shell = Silo;
            shell_pen = pen(QColor("#c7cdd2"), 2.0);
            // The deeper bottom margin ends the liquid 4 units above the hopper, which is why a
            // silo's contents never fill the cone.
            area = body.adjusted(5, 5, -5, -22);
        } else if (has(id, ".open")) {
            shell = Open;
        } else if (has(id, ".chemical")) {
            shell = Chemical;
            shell_pen = pen(QColor("#95aab2"), 2.0);
        }
        radius = horizontal ? 12 : 18;
        separator = has(id, ".separator");
    }
    // The false argument runs the gradient from left to right. The chemical tank has one flat
    // colour instead.
    QBrush body_brush() const {
        switch (shell) {
        case Silo:
            return _gradient(body, QColor("#abb4bb"), QColor("#59636b"), false);
        case Open:
            return _gradient(body, QColor("#9ba5ad"), QColor("#606970"), false);
        case Chemical:
            return QColor("#d5e6eb");
        case Plain:
            break;
        }
        return _gradient(body, QColor("#aab4bb"), QColor("#59636b"), false);
    }
    // Sets only the pen and uses whatever brush the painter holds. That lets it fill the shell in
    // the first layer and trace just the edge in the last.
    void outline(QPainter* p) const {
        p->setPen(shell_pen);
        switch (shell) {
        case Silo:
            p->drawRoundedRect(upper, 10, 10);
            p->drawPolygon(cone);
            break;
        case Open:
            p->drawRect(body);
            break;
        case Chemical:
            p->drawRoundedRect(body, 14, 14);
            break;
        case Plain:
            p->drawRoundedRect(body, radius, radius);
            break;
        }
    }
    bool horizontal = false;
    QRectF body, upper, area;
    QPolygonF cone;
    Shell shell = Plain;
    QPen shell_pen;
    double radius = 18;
    bool separator = false;
};

void paint_tank_shell(QPainter* p, const TankShape& t) {
    p->setBrush(t.body_brush());
    t.outline(p);
}

void paint_tank_liquid(QPainter* p, const TankShape& t, const QColor& c, double ratio) {
    // With an area 80 high ending at y = 90, a ratio of 0.5 gives a level of 40, so the liquid
    // spans y = 50 to 90. A level of zero draws nothing.
    const double level = ratio * t.area.height();
    if (level > 0 && t.area.width() > 0) {
        p->save();
        // Intersecting keeps a clip the caller may have set; the surrounding save and restore
        // remove this one again and bring back the pen and brush.
        p->setClipRect(t.area, Qt::IntersectClip);
        p->setPen(Qt::NoPen);
        p->setBrush(c);
        p->drawRect(QRectF(t.area.left(), t.area.bottom() - level, t.area.width(), level));
        p->restore();
    }
}

void paint_tank_rim(QPainter* p, const TankShape& t) {
    // Without an empty brush the second outline would paint over the liquid.
    p->setBrush(Qt::NoBrush);
    t.outline(p);
    if (t.shell == TankShape::Open) p->drawLine(t.body.topLeft(), t.body.topRight());
    if (t.separator) {
        p->setPen(pen(QColor("#d6dde2"), 2.0));
        const double y = t.body.center().y() - 10;
        p->drawLine(QPointF(t.body.left() + 5, y), QPointF(t.body.right() - 5, y));
    }
}

// The order is fixed: the shell's fill would hide liquid drawn before it, and the rim has to cover
// the liquid's edges.
void paint_tank(QPainter* p, const QRectF& r, const std::string& id, const QColor& c, double ratio) {
    const TankShape t(r, id);
    paint_tank_shell(p, t);
    paint_tank_liquid(p, t, c, ratio);
    paint_tank_rim(p, t);
}

void paint_gauge_dial(QPainter* p, const QRectF& r, const std::string& id) {
    const Frame f(r);
    // The needle painter uses the same formula, so given the same rectangle the needle fits the
    // dial.
    const double rho = 0.4 * std::min(f.W, f.H);
    p->setBrush(QColor(has(id, ".light") ? "#f1f3f4" : "#151b20"));
    p->setPen(pen(QColor("#7d8993"), 3.0));
    p->drawEllipse(f.c(), rho, rho);
    for (int i = 0; i <= 20; ++i) {
        // The scale covers 270 degrees in 20 steps of 13.5, clockwise from the lower left: tick 0
        // is at 225, tick 10 at 90 (top) and tick 20 at -45. Even ticks are the longer, thicker
        // ones.
        const double a = 225.0 - 13.5 * i;
        const bool major = i % 2 == 0;
        p->setPen(pen(QColor("#aeb8c0"), major ? 1.7 : 0.8));
        p->drawLine(polar(f.c(), a, (major ? 0.69 : 0.77) * rho), polar(f.c(), a, 0.89 * rho));
    }
}

void paint_gauge_needle(QPainter* p, const QRectF& r, const QColor& c, double ratio) {
    const Frame f(r);
    const double rho = 0.4 * std::min(f.W, f.H);
    p->setPen(pen(c, 4.0, Qt::RoundCap));
    // Follows the same sweep as the ticks: ratio 0 points to 225 degrees, 0.5 straight up and 1 to
    // -45. The hub is drawn afterwards to cover the needle's root.
    p->drawLine(f.c(), polar(f.c(), 225.0 - 270.0 * ratio, 0.62 * rho));
    p->setBrush(c);
    p->setPen(pen(c.darker(145), 1.0));
    p->drawEllipse(f.c(), 5.0, 5.0);
}

void paint_gauge(QPainter* p, const QRectF& r, const std::string& id, const QColor& c, double ratio) {
    paint_gauge_dial(p, r, id);
    paint_gauge_needle(p, r, c, ratio);
}

void paint_bar(QPainter* p, const QRectF& r, const std::string& id, const QColor& c, double ratio) {
    const Frame f(r);
    // The bar takes the middle 40 percent of the width: in a rectangle 100 wide it runs from 30 to
    // 70.
    const QRectF frame = r.adjusted(0.3 * f.W, 5, -0.3 * f.W, -5);
    p->setBrush(QColor("#161c21"));
    p->setPen(pen(QColor("#56616b"), 1.0));
    p->drawRect(frame);
    const QRectF fill = frame.adjusted(3, 3, -3, -3);
    const double F = fill.height();
    // Both limits are heights above the bottom of the fill, so they are subtracted from its lower
    // edge.
    auto band = [&](double from, double to, const QColor& color) {
        p->setBrush(color);
        p->drawRect(QRectF(fill.left(), fill.bottom() - to, fill.width(), to - from));
    };
    // Must follow the frame, which needs an outline; the coloured parts would otherwise get
    // borders that close their gaps.
    p->setPen(Qt::NoPen);
    if (has(id, ".traffic")) {
        band(0, 0.55 * F, QColor("#39b65f"));
        band(0.55 * F, 0.8 * F, QColor("#e3b333"));
        band(0.8 * F, F, QColor("#d94d45"));
        // All three zones are painted first, then the unfilled top is covered. At ratio 0.7 the
        // upper 30 percent is hidden, leaving the green zone and the yellow from 55 to 70 percent.
        const double cover = (1.0 - ratio) * F;
        if (cover > 0) {
            p->setBrush(QColor("#182027"));
            p->drawRect(QRectF(fill.left(), fill.top(), fill.width(), cover));
        }
    } else if (has(id, ".segmented")) {
        const double pitch = F / 10.0;
        // Ratio 0.25 gives 2.5 and lights 2 segments, while 0.75 gives 7.5 and lights 8.
        const double lit = std::nearbyint(ratio * 10.0);  // half to even (default rounding mode)
        for (int i = 0; i < 10; ++i) {
            p->setBrush(i < lit ? c : QColor("#303940"));
            // Counts upwards from the bottom. With F = 100 each step is 10 and the segment 8 high,
            // leaving one unit free above and below; the minimum of 1 keeps segments visible in
            // tiny bars.
            const double top = fill.bottom() - (i + 1) * pitch + 1;
            p->drawRect(QRectF(fill.left(), top, fill.width(), std::max(1.0, pitch - 2)));
        }
    } else {
        const double h = ratio * F;
        if (h > 0) band(0, h, c);
    }
}

void paint_numeric(QPainter* p, const QRectF& r, const std::string& id, const QColor& c) {
    const bool panel = has(id, ".panel");
    const char* face = has(id, ".lcd") ? "#a7b68b" : panel ? "#d3d8dc" : "#0d1410";
    p->setBrush(QColor(face));
    p->setPen(pen(QColor("#65717a"), 2.0));
    p->drawRoundedRect(r.adjusted(4, 8, -4, -8), 4, 4);
    QFont font(QStringLiteral("Consolas"), 14);
    font.setBold(true);
    p->setFont(font);
    // The pale panel face needs dark digits; the other faces show them in the object's colour.
    p->setPen(panel ? QColor("#1f2529") : c);
    p->drawText(r, Qt::AlignCenter, QStringLiteral("88.8"));
}

void paint_word(QPainter* p, const QRectF& r, const std::string& id, const QColor& c, bool draw_label) {
    p->setBrush(c);
    p->setPen(pen(c.lighter(140), 1.0));
    const double radius = has(id, ".badge") ? 8 : 4;
    p->drawRoundedRect(r.adjusted(4, 9, -4, -9), radius, radius);
    // The label is written in whatever font the painter already has, unlike the button's.
    if (draw_label) {
        p->setPen(QColor("#ffffff"));
        p->drawText(r, Qt::AlignCenter, QStringLiteral("ESTADO"));
    }
}

void paint_slider(QPainter* p, const QRectF& r, const std::string& id, const QColor& c) {
    const Frame f(r);
    p->setPen(pen(QColor("#626d76"), has(id, ".heavy") ? 8.0 : 5.0, Qt::RoundCap));
    p->drawLine(QPointF(f.L + 10, f.cy), QPointF(f.R - 10, f.cy));
    p->setBrush(c);
    p->setPen(pen(c.lighter(150), 2.0));
    // The knob sits in the middle whatever the value, because this painter receives no level.
    p->drawEllipse(f.c(), 9.0, 9.0);
}

void paint_trend(QPainter* p, const QRectF& r, const std::string& id, const QColor& c) {
    const Frame f(r);
    const bool light = has(id, ".light");
    p->fillRect(r.adjusted(3, 4, -3, -4), QColor(light ? "#edf0f2" : "#10171c"));
    p->setPen(pen(QColor(light ? "#c5ccd0" : "#28333c"), 1.0));
    // Four lines cut the height into fifths and five cut the width into sixths; the outer edges
    // get none.
    for (int i = 1; i <= 4; ++i) {
        const double y = f.T + i * f.H / 5.0;
        p->drawLine(QPointF(f.L + 5, y), QPointF(f.R - 5, y));
    }
    for (int i = 1; i <= 5; ++i) {
        const double x = f.L + i * f.W / 6.0;
        p->drawLine(QPointF(x, f.T + 5), QPointF(x, f.B - 5));
    }
    p->setPen(pen(c, 2.0));
    p->setBrush(Qt::NoBrush);
    // A fixed sample curve whose points mix margins with shares of the width, so it stretches with
    // the rectangle.
    p->drawPolyline(QPolygonF({QPointF(f.L + 8, f.B - 18), QPointF(f.L + 0.25 * f.W, f.cy + 8),
                               QPointF(f.L + 0.45 * f.W, f.cy - 18), QPointF(f.L + 0.65 * f.W, f.cy + 2),
                               QPointF(f.R - 8, f.T + 20)}));
}

void paint_text(QPainter* p, const QRectF& r, const std::string& id, const QColor& c, bool draw_label) {
    // Only the muted variant takes the object's colour. Without a label nothing is painted, but
    // pen and font are still set.
    p->setPen(has(id, ".muted") ? c : QColor("#e7edf2"));
    QFont font(QStringLiteral("Segoe UI"), 12);
    font.setBold(has(id, ".title"));
    p->setFont(font);
    if (draw_label) p->drawText(r, Qt::AlignCenter, QStringLiteral("TEXTO"));
}

void paint_generic(QPainter* p, const QRectF& r, const QColor& c) {
    p->setBrush(c);
    p->setPen(pen(c.lighter(150), 1.0));
    p->drawRoundedRect(r.adjusted(4, 4, -4, -4), 5, 5);
}

}  // namespace

double preview_level_ratio(const Json& level_ratio) {
    // Null means that no level is known and shows half full. Other values are limited to 0 to 1,
    // so 1.7 becomes 1, and the tank, bar and gauge painters rely on that range.
    if (level_ratio.is_null()) return 0.5;
    return clamp_real(safe_float(level_ratio, 0.0), 0.0, 1.0);
}

QLinearGradient _gradient(const QRectF& rect, const QColor& color1, const QColor& color2, bool vertical) {
    // The end points are in the coordinates of the rectangle, so a gradient fits only the shape it
    // was made for.
    QLinearGradient gradient(rect.topLeft(), vertical ? rect.bottomLeft() : rect.topRight());
    gradient.setColorAt(0.0, color1);
    gradient.setColorAt(1.0, color2);
    return gradient;
}

void draw_preview(QPainter* painter, const QRectF& rect, const std::string& kind, const std::string& appearance,
                  const std::string& color, const std::string& off_color, bool active, bool draw_label,
                  const Json& level_ratio) {
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QColor c(qs(color));
    const QColor off(qs(off_color));
    const double ratio = preview_level_ratio(level_ratio);
    // Only bit switches, valves and pumps are given this colour; all other kinds keep the main
    // colour even when inactive.
    const QColor cc = active ? c : off;
    const std::string& id = appearance;
    // A kind without a painter of its own falls through to a plain rounded box, so an unknown name
    // still draws something.
    if (kind == "button") paint_button(painter, rect, id, c, draw_label);
    else if (kind == "bit_switch") paint_bit_switch(painter, rect, id, cc);
    else if (kind == "pipe") paint_pipe(painter, rect, id, c);
    else if (kind == "valve") paint_valve(painter, rect, id, cc);
    else if (kind == "pump") paint_pump(painter, rect, id, cc);
    else if (kind == "tank") paint_tank(painter, rect, id, c, ratio);
    else if (kind == "gauge") paint_gauge(painter, rect, id, c, ratio);
    else if (kind == "bar") paint_bar(painter, rect, id, c, ratio);
    else if (kind == "numeric_display" || kind == "numeric_input") paint_numeric(painter, rect, id, c);
    else if (kind == "word_indicator") paint_word(painter, rect, id, c, draw_label);
    else if (kind == "slider") paint_slider(painter, rect, id, c);
    else if (kind == "trend") paint_trend(painter, rect, id, c);
    else if (kind == "text") paint_text(painter, rect, id, c, draw_label);
    else paint_generic(painter, rect, c);
}

void draw_tank_layer(QPainter* painter, const QRectF& rect, const std::string& appearance, TankLayer layer,
                     const std::string& color, const Json& level_ratio) {
    painter->setRenderHint(QPainter::Antialiasing, true);
    // The shape is worked out anew on each call, so all layers of one tank need the same rectangle
    // and appearance to line up. Shell, liquid and rim, in that order, give the picture of
    // draw_preview.
    const TankShape t(rect, appearance);
    switch (layer) {
    case TankLayer::Shell:
        paint_tank_shell(painter, t);
        break;
    case TankLayer::Liquid:
        paint_tank_liquid(painter, t, QColor(qs(color)), preview_level_ratio(level_ratio));
        break;
    case TankLayer::Rim:
        paint_tank_rim(painter, t);
        break;
    }
}

void draw_gauge_dial(QPainter* painter, const QRectF& rect, const std::string& appearance) {
    painter->setRenderHint(QPainter::Antialiasing, true);
    paint_gauge_dial(painter, rect, appearance);
}

// Needs the rectangle that was given to draw_gauge_dial; a different size would change the
// needle's length against the scale.
void draw_gauge_needle(QPainter* painter, const QRectF& rect, const std::string& color, const Json& level_ratio) {
    painter->setRenderHint(QPainter::Antialiasing, true);
    paint_gauge_needle(painter, rect, QColor(qs(color)), preview_level_ratio(level_ratio));
}

QIcon make_preview_icon(const std::string& kind, const std::string& appearance, const std::string& color,
                        const std::string& off_color, int size) {
    auto& cache = preview_icon_cache();
    // Holds every input that can vary. The active state, the label and the level are constants in
    // the call below, so they need no place in the key; making one variable would require adding
    // it.
    IconKey key{kind, appearance, color, off_color, size};
    const auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    // At least 1 by 1, since a QPainter cannot paint on a null pixmap.
    QPixmap pixmap(std::max(1, size), std::max(1, size));
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        // The margin of 4 leaves room for strokes that pass the rectangle: a pipe's round caps
        // reach 2 units beyond it. The null level gives tanks, bars and gauges their half-full
        // look.
        draw_preview(&painter, QRectF(4, 4, size - 8, size - 8), kind, appearance, color, off_color, true, true,
                     nullptr);
        // Painting must be finished before the pixmap is handed to the icon.
        painter.end();
    }
    QIcon icon(pixmap);
    cache.emplace(std::move(key), icon);
    return icon;
}

std::size_t preview_icon_cache_size() { return preview_icon_cache().size(); }

}  // namespace orva
