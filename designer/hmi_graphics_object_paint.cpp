// Painting of HmiGraphicsObject: one paint in ten layers (appearance repair; antialiasing;
// runtime substitutions; flip; the kind; dynamic outline; restore; the record untouched;
// quality frame and badge; edit-mode selection). Skinned kinds go through draw_preview;
// shapes, meters, trends, numeric and text kinds, sliders and the QR placeholder have their
// own painters here. Runtime substitutions live in PaintValues only: a paint never writes
// the record (apart from the appearance repair) and never lets an exception out.
#include "designer/hmi_graphics_object.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/base/coerce.h"
#include "core/base/log.h"
#include "core/base/strings.h"
#include "core/number_format.h"
#include "core/tag_store.h"
#include "designer/paint_cache.h"
#include "designer/paint_text.h"
#include "designer/shapes.h"
#include "gallery/skin_painter.h"
#include "stage5/model/dynamics_model.h"

namespace orva {
namespace {

// The trend draws at most this many of the newest samples.
constexpr int HISTORY_POINTS = 80;

// Matches the word anywhere in the skin id, so ".panel" is found in the middle as well as at the
// end.
bool has(const std::string& id, const char* word) { return id.find(word) != std::string::npos; }

// Open shapes have no interior: _paint_shape gives them no fill and no inset, and draws their
// stroke even when the border is switched off.
bool is_open_shape(const std::string& kind) { return kind == "shape_line" || kind == "shape_polyline"; }

// The area a cached layer of an item may cover: the object rectangle with the decoration
// margin, inside the item's clip.
QRectF layer_area(const QRectF& r, double margin) { return r.adjusted(-margin, -margin, margin, margin); }

// The separator keeps neighbouring parts apart: without it "ab" and "c" would give the same key as
// "a" and "bc". The leading word separates different layers that share the same parts.
std::string layer_key(std::initializer_list<const std::string*> parts, const char* what) {
    std::string key = what;
    for (const std::string* part : parts) {
        key += '\x1f';
        key += *part;
    }
    return key;
}

// One "•" per character of the text.
QString masked(const QString& text) { return QString(text.toUcs4().size(), QChar(0x2022)); }

}  // namespace

// ---- helpers ---------------------------------------------------------------------------------

void HmiGraphicsObject::_repair_locked_gallery_appearance() {
    // The asset is copied only when the appearance is empty or "default", so a skin chosen
    // explicitly stays. Once copied, the condition no longer holds and later paints write nothing.
    const std::string asset = trimmed(data.visual_asset_id());
    const std::string appearance = trimmed(data.appearance());
    if (!asset.empty() && asset != "default" && (appearance.empty() || appearance == "default"))
        data.set("appearance", asset);
}

QFont HmiGraphicsObject::_text_font(const QString& family, double size, bool bold) const {
    const std::string own_family = trimmed(data.font_family());
    QFont font(own_family.empty() ? family : qs(own_family));
    const double own_size = data.font_size();
    // A size of 0 or a non-finite one counts as unset and yields the painter's default. The lower
    // limit of 1 keeps out sizes Qt rejects: 0 with a default of 11 gives 11, while 0.4 gives 1.
    font.setPointSizeF(std::max(1.0, own_size != 0.0 && std::isfinite(own_size) ? own_size : size));
    // An unset value takes the painter's default, but a stored false still switches off a bold
    // default.
    font.setBold(data.font_bold().value_or(bold));
    font.setItalic(data.font_italic().value_or(false));
    font.setUnderline(data.font_underline().value_or(false));
    return font;
}

QColor HmiGraphicsObject::_text_pen_color(const QColor& fallback) const {
    const std::string own = trimmed(data.text_color());
    return own.empty() ? fallback : QColor(qs(own));
}

int HmiGraphicsObject::_text_flags(const std::string& default_h, const std::string& default_v) const {
    std::string h = to_lower(trimmed(data.text_align_h()));
    std::string v = to_lower(trimmed(data.text_align_v()));
    if (h.empty()) h = default_h;
    if (v.empty()) v = default_v;
    // Words other than the known ones mean centred, both here and in the vertical case below.
    int flags = h == "left" ? Qt::AlignLeft : h == "right" ? Qt::AlignRight : Qt::AlignHCenter;
    flags |= v == "top" ? Qt::AlignTop : v == "bottom" ? Qt::AlignBottom : Qt::AlignVCenter;
    if (data.word_wrap()) flags |= Qt::TextWordWrap;
    return flags;
}

Qt::PenStyle HmiGraphicsObject::_shape_pen_style() const {
    const std::string style = to_lower(trimmed(data.line_style()));
    if (style == "dash") return Qt::DashLine;
    if (style == "dot") return Qt::DotLine;
    if (style == "dashdot") return Qt::DashDotLine;
    // An empty or unknown style draws a solid line.
    return Qt::SolidLine;
}

QColor HmiGraphicsObject::_shape_engineering_outline_color(bool active) const {
    // Built from the record's colours alone, so the selection overlay does not pick up runtime
    // substitutions.
    PaintValues v;
    v.color = data.color();
    v.off_color = data.off_color();
    return _shape_outline_color(v, active);
}

QColor HmiGraphicsObject::_shape_outline_color(const PaintValues& v, bool active) const {
    // A shape acts as a lamp only when it is bound to a tag. Without one it keeps its normal
    // colour instead of looking switched off.
    const bool lamp = data.shape_bit_lamp() && !data.tag().empty();
    const QColor state = colour(lamp && !active ? v.off_color : v.color);
    // An open line has no fill to show the lamp's state, so its stroke must carry it and the
    // border colour is ignored. A closed shape can keep its border colour because the fill shows
    // the state.
    if (lamp && is_open_shape(data.kind())) return state;
    const std::string border = trimmed(data.shape_border_color());
    if (border.empty()) return state;
    const QColor own(qs(border));
    // A border colour that Qt cannot parse falls back to the state colour.
    return own.isValid() ? own : state;
}

double HmiGraphicsObject::_effective_level_ratio() const {
    // A level set by the dynamics takes precedence over the tag's ratio. It is limited to 0 to 1,
    // so 1.4 counts as full, and a non-finite level counts as empty.
    if (runtime_mode && runtime_.level_ratio) {
        const double level = *runtime_.level_ratio;
        return std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
    }
    return ratio();
}

bool HmiGraphicsObject::_dynamic_level_applies() const {
    // Needs both a level and a colour for it. A level alone still moves the bar through
    // _effective_level_ratio, but it brings no colour and no overlay on shapes.
    return runtime_mode && runtime_.level_ratio && !trimmed(runtime_.level_color).empty();
}

bool HmiGraphicsObject::_dynamic_outline_applies() const {
    return runtime_mode && !trimmed(runtime_.outline_color).empty() && runtime_.outline_width > 0.0;
}

std::string HmiGraphicsObject::_quality_indication() const {
    const std::string tag = data.tag();
    if (tag.empty()) return {};
    // A bound item without a tag store is reported as BAD, so a missing connection is visible. An
    // unbound item has left before this point and shows no mark.
    const std::string quality = to_upper(trimmed(tags ? tags->quality(tag) : std::string("BAD")));
    // An empty result stands for good quality, and _paint_quality then draws nothing.
    if (quality.empty() || quality == "GOOD") return {};
    return quality;
}

QRectF HmiGraphicsObject::_quality_badge_rect() const { return _quality_badge_rect_for(objectRect()); }

QRectF HmiGraphicsObject::_quality_badge_rect_for(const QRectF& r) {
    // Sits 2 inside the right edge: at a width of 100 it runs from 46 to 98. On an item narrower
    // than 54 it starts at 0 instead of moving out to the left.
    return QRectF(std::max(0.0, r.width() - 54.0), 2.0, 52.0, 20.0);
}

void HmiGraphicsObject::_set_paint_state_for_test(const RuntimeState& state, bool button_pressed) {
    prepareGeometryChange();
    runtime_ = state;
    button_pressed_ = button_pressed;
    update();
}

// Collects what a paint may show in a separate value, so the painters can use runtime colours and
// text while the record stays as designed.
HmiGraphicsObject::PaintValues HmiGraphicsObject::_paint_values() const {
    PaintValues v;
    v.color = data.color();
    v.off_color = data.off_color();
    v.text = data.caption();
    v.active = truthy(value());
    if (runtime_mode) {
        // A runtime fill replaces the on and the off colour alike, so it shows whatever the tag's
        // state is.
        if (!trimmed(runtime_.fill_color).empty()) v.color = v.off_color = runtime_.fill_color;
        // Runtime text counts once it is set, even if empty. The caption is then hidden, and
        // painters with a fallback show the name.
        if (runtime_.text) v.text = *runtime_.text;
        v.content_visible = runtime_.content_visible;
    }
    return v;
}

// ---- paint -------------------------------------------------------------------------------------

void HmiGraphicsObject::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    try {
        _repair_locked_gallery_appearance();
        painter->save();
        // Intersecting keeps a clip the view has already set and stops a painter from drawing
        // outside the item's bounds.
        painter->setClipRect(boundingRect(), Qt::IntersectClip);
        painter->setRenderHint(QPainter::Antialiasing, true);
        const QRectF r = objectRect();
        const PaintValues v = _paint_values();
        // This level holds the flip. It is restored before the quality mark and the selection are
        // drawn, so their labels stay readable and the grips stay where the mouse code looks for
        // them.
        painter->save();
        if (data.flip_horizontal() || data.flip_vertical()) {
            const QPointF c = r.center();
            // Mirrors about the centre: in a rectangle 100 wide, x = 10 lands at 90.
            painter->translate(c);
            painter->scale(data.flip_horizontal() ? -1.0 : 1.0, data.flip_vertical() ? -1.0 : 1.0);
            painter->translate(-c);
        }
        // The kind's painter may leave pens, brushes or clips behind. This inner level discards
        // them but keeps the flip for the outline.
        painter->save();
        _paint_kind(painter, r, v);
        painter->restore();
        // Shapes are left out because _paint_shape already puts the dynamic outline into its own
        // pen, along their real contour.
        if (_dynamic_outline_applies() && !is_shape_kind(data.kind())) {
            const double width = runtime_.outline_width;
            // Half the pen width keeps the stroke inside the rectangle: a width of 6 is inset by
            // 3. Thin lines are inset by at least 1.
            const double inset = std::max(1.0, width / 2.0);
            painter->setBrush(Qt::NoBrush);
            painter->setPen(QPen(colour(runtime_.outline_color), width));
            painter->drawRect(r.adjusted(inset, inset, -inset, -inset));
        }
        painter->restore();
        _paint_quality(painter, r);
        if (!runtime_mode && isSelected() && !_selection_overlay_suppressed()) _paint_selection(painter);
        painter->restore();
    } catch (const std::exception& e) {
        named_logger("Graphics").warning(std::string("paint: ") + e.what());
    } catch (...) {
        named_logger("Graphics").warning("paint: unknown error");
    }
}

void HmiGraphicsObject::_paint_kind(QPainter* p, const QRectF& r, const PaintValues& v) {
    const std::string kind = data.kind();
    const std::string id = data.appearance();
    // Some kinds treat an unbound item as switched on, so that a symbol without a tag does not
    // look inactive.
    const bool bound = !data.tag().empty();
    // The skins drawn here do not follow the level: one cached layer per kind, skin,
    // colours, state and size.
    auto skin_in = [&](const QRectF& area, const std::string& color, bool active) {
        const std::string state = active ? "1" : "0";
        draw_cached_layer(p, layer_area(area, _decoration_margin()),
                          layer_key({&kind, &id, &color, &v.off_color, &state}, "skin"),
                          [&](QPainter* q) { draw_preview(q, area, kind, id, color, v.off_color, active, false); });
    };
    auto skin = [&](const std::string& color, bool active) { skin_in(r, color, active); };
    if (is_shape_kind(kind)) {
        _paint_shape(p, r, kind, v);
        // Painted after the shape, so the level lies on top of its fill.
        _paint_dynamic_level_overlay(p, r, kind);
    } else if (kind == "image" && !shown_picture_.isNull()) {
        // Hidden content draws nothing at all. An image without a picture does not get here and
        // ends up in the last branch with its skin.
        if (v.content_visible) p->drawImage(r, shown_picture_);
    } else if (kind == "tank") {
        _paint_tank(p, r, v);
    } else if (kind == "bar") {
        _paint_bar(p, r, v);
    } else if (kind == "gauge") {
        _paint_gauge(p, r, v);
    } else if (kind == "trend") {
        _paint_trend(p, r, v);
    } else if (kind == "alarm_viewer") {
        _paint_alarm_viewer(p, r);
    } else if (kind == "historical_trend") {
        _paint_historical_trend(p, r);
    } else if (kind == "data_table") {
        _paint_data_table(p, r);
    } else if (kind == "audit_viewer") {
        _paint_audit_viewer(p, r);
    } else if (is_viewer_kind(kind)) {
        _paint_viewer_frame(p, r, v);
    } else if (kind == "numeric_display" || kind == "numeric_input") {
        _paint_numeric(p, r, v);
    } else if (kind == "text_input") {
        _paint_text_input(p, r, v);
    } else if (kind == "slider") {
        _paint_slider(p, r, v);
    } else if (kind == "valve") {
        // The valve shows its off colour only when it is bound and its value is false.
        skin(v.color, !bound || v.active);
        if (v.content_visible) {
            const std::string label = v.text.empty() ? data.name() : v.text;
            // The label takes a strip 17 high that ends 1 above the lower edge: at a height of 60
            // it runs from 42 to 59.
            draw_text(p, QRectF(0, r.height() - 18, r.width(), 17), _text_pen_color(QColor("#eef2f5")),
                      _text_font(QStringLiteral("Segoe UI"), 8, true), _text_flags(), qs(label));
        }
    } else if (kind == "pump") {
        skin(v.color, !bound || v.active);
    } else if (kind == "bit_switch") {
        // The label has its own strip below the lamp, so the lamp never covers it.
        const bool label = v.content_visible && data.bit_switch_show_text() && !v.text.empty();
        // With a label and a height of 60 the lamp gets the upper 41 and the label the strip from
        // 41 to 59. At 38 or less there is too little room to divide, so the lamp keeps the full
        // rectangle and the label is drawn over it.
        skin_in(label && r.height() > 38 ? r.adjusted(0, 0, 0, -19) : r, v.color, v.active);
        if (label)
            draw_text(p, QRectF(0, r.height() - 19, r.width(), 18), _text_pen_color(QColor("#e9eef3")),
                      _text_font(QStringLiteral("Segoe UI"), 8, false), _text_flags(), qs(v.text));
    } else if (kind == "button") {
        // The skin is drawn as active whatever the value is. Pressing shows through the tint and
        // the shifted label.
        skin(v.color, true);
        const bool pressed = runtime_mode && button_pressed_;
        if (pressed) {
            // The pressed colour is made slightly transparent so the skin shows through. Without a
            // valid colour a light black shade is used.
            QColor tint = colour(data.button_pressed_color());
            if (tint.isValid()) tint.setAlpha(225);
            else tint = QColor(0, 0, 0, 72);
            p->setPen(Qt::NoPen);
            p->setBrush(tint);
            p->drawRoundedRect(r.adjusted(4, 8, -4, -8), 7, 7);
        }
        if (v.content_visible && data.button_show_text() && !v.text.empty())
            draw_text(p, r.translated(0, pressed ? 1 : 0), _text_pen_color(QColor("#ffffff")),
                      _text_font(QStringLiteral("Segoe UI"), 10, true), _text_flags(), qs(v.text));
    } else if (kind == "word_indicator") {
        // The state is expressed through the colour passed in, while the skin itself is drawn as
        // active. An unbound indicator takes the on colour.
        skin(v.active || !bound ? v.color : v.off_color, true);
        if (v.content_visible) {
            // Falls back to the live value, not to the name as the other labelled kinds do.
            const std::string text = v.text.empty() ? to_text(value()) : v.text;
            draw_text(p, r, _text_pen_color(QColor("#ffffff")), _text_font(QStringLiteral("Segoe UI"), 11, false),
                      _text_flags(), qs(text));
        }
    } else if (kind == "pipe") {
        skin(v.color, true);
    } else if (kind == "text") {
        if (v.content_visible) _paint_text(p, r, v);
    } else if (kind == "qr") {
        if (!v.content_visible) return;
        p->setPen(QPen(QColor("#444444"), 1.0));
        p->setBrush(QColor("#ffffff"));
        p->drawRect(r.adjusted(2, 2, -2, -2));
        // The placeholder uses a fixed font, colour and alignment and ignores the item's text
        // settings.
        draw_text(p, r, QColor("#000000"), QFont(QStringLiteral("Segoe UI"), 11, QFont::Bold), Qt::AlignCenter,
                  QStringLiteral("QR"));
    } else {
        // Takes the remaining kinds, and images that have no picture. Unlike valve and pump, an
        // unbound item here follows its value.
        skin(v.color, v.active);
    }
}

// ---- shapes ------------------------------------------------------------------------------------

void HmiGraphicsObject::_paint_shape(QPainter* p, const QRectF& r, const std::string& kind,
                                     const PaintValues& v) const {
    const bool lamp = data.shape_bit_lamp() && !data.tag().empty();
    const QColor state = colour(lamp && !v.active ? v.off_color : v.color);
    double width = data.line_width();
    // A non-finite width would spoil the pen and the inset below, so it becomes 3 before the lower
    // limit is applied.
    if (!std::isfinite(width)) width = 3.0;
    width = std::max(0.5, width);
    QColor outline = _shape_outline_color(v, v.active);
    const bool dynamic_outline = _dynamic_outline_applies();
    if (dynamic_outline) {
        const QColor dynamic = colour(runtime_.outline_color);
        // An unreadable dynamic colour leaves the normal outline colour in place, but the dynamic
        // width still applies.
        if (dynamic.isValid()) outline = dynamic;
        width = std::max(0.5, runtime_.outline_width);
    }
    const bool open = is_open_shape(kind);
    // A dynamic outline shows even on a shape whose border is switched off. Open lines need the
    // stroke because nothing else of them is drawn.
    const bool border = open || data.shape_border() || dynamic_outline;
    const QPen pen = border ? QPen(QBrush(outline), width, _shape_pen_style(), Qt::RoundCap, Qt::RoundJoin)
                            : QPen(Qt::NoPen);
    const QBrush brush = !open && data.shape_fill() ? QBrush(state) : QBrush(Qt::NoBrush);
    QRectF rr = r;
    if (!open && border) {
        // Moves the contour in by half the pen so the stroke stays inside the rectangle. The limit
        // leaves at least 0.5 of the shape: at a width of 10 and a pen of 30, the inset is 4.75
        // and not 15.
        const double dx = std::max(0.0, std::min(width / 2.0, (r.width() - 0.5) / 2.0));
        const double dy = std::max(0.0, std::min(width / 2.0, (r.height() - 0.5) / 2.0));
        rr = r.adjusted(dx, dy, -dx, -dy);
    }
    if (kind == "shape_rect" || kind == "shape_square" || kind == "shape_ellipse") {
        const bool ellipse = kind == "shape_ellipse";
        // The radius is limited to half the shorter side: 50 on a 100 by 40 rectangle becomes 20.
        const double radius =
            ellipse ? 0.0 : std::clamp(data.shape_corner_radius(), 0.0, std::min(rr.width(), rr.height()) / 2.0);
        const auto draw = [&](QPainter* q) {
            if (ellipse) q->drawEllipse(rr);
            else if (radius > 0.0) q->drawRoundedRect(rr, radius, radius);
            else q->drawRect(rr);
        };
        // The painter fills, then strokes: the fill follows the value, the outline is a
        // cached layer per colour, width, style and geometry.
        p->setPen(Qt::NoPen);
        p->setBrush(brush);
        if (brush.style() != Qt::NoBrush) draw(p);
        if (!border) return;
        std::string key = kind + '\x1f' + std::to_string(outline.rgba64().toArgb32()) + '\x1f' +
                          std::to_string(quint64(outline.rgba64())) + '\x1f' + std::to_string(int(pen.style()));
        // The raw bytes of the numbers go into the key, because to_string would round to six
        // decimals and let two slightly different geometries share one layer.
        for (const double value : {width, radius, rr.x(), rr.y(), rr.width(), rr.height()}) {
            char bytes[sizeof value];
            std::memcpy(bytes, &value, sizeof value);
            key.append(bytes, sizeof bytes);
        }
        p->setPen(pen);
        p->setBrush(Qt::NoBrush);
        draw_cached_layer(p, layer_area(r, _decoration_margin()), key, [&](QPainter* q) {
            // The callback sets the pen and brush on the painter it is given, so the layer does
            // not depend on the state of p.
            q->setPen(pen);
            q->setBrush(Qt::NoBrush);
            draw(q);
        });
        p->setBrush(brush);
        return;
    }
    p->setPen(pen);
    p->setBrush(brush);
    const QPolygonF outline_points = polygon_for_rect(kind, rr, data.shape_points(), data.get("shape_sides"));
    // A single point makes no line, so there is nothing to draw.
    if (outline_points.size() < 2) return;
    if (open) p->drawPolyline(outline_points);
    else p->drawPolygon(outline_points);
}

void HmiGraphicsObject::_paint_dynamic_level_overlay(QPainter* p, const QRectF& r, const std::string& kind) const {
    if (!_dynamic_level_applies()) return;
    const LevelRect part = level_geometry(r.width(), r.height(), *runtime_.level_ratio, runtime_.level_direction);
    // Written as a negated comparison so that a NaN size is rejected together with zero and
    // negative ones.
    if (!(part.width > 0.0) || !(part.height > 0.0)) return;
    QPainterPath area;
    if (kind == "shape_rect" || kind == "shape_square") {
        // Uses the full rectangle and not the inset one of the outline, so the level reaches the
        // shape's outer edge.
        const double radius = std::clamp(data.shape_corner_radius(), 0.0, std::min(r.width(), r.height()) / 2.0);
        if (radius > 0.0) area.addRoundedRect(r, radius, radius);
        else area.addRect(r);
    } else if (kind == "shape_ellipse") {
        area.addEllipse(r);
    } else {
        const QPolygonF points = polygon_for_rect(kind, r, data.shape_points(), data.get("shape_sides"));
        // Fewer than three points enclose no area, so a two-point line gets no level overlay.
        if (points.size() < 3) return;
        area.addPolygon(points);
        area.closeSubpath();
    }
    p->save();
    // The level is a plain rectangle cut to the shape's contour. Intersecting keeps the item's own
    // clip in force.
    p->setClipPath(area, Qt::IntersectClip);
    p->setPen(Qt::NoPen);
    p->setBrush(colour(runtime_.level_color));
    // The level part is measured from the corner of the rectangle, hence the added left and top.
    p->drawRect(QRectF(r.left() + part.x, r.top() + part.y, part.width, part.height));
    p->restore();
}

// ---- meters ------------------------------------------------------------------------------------

void HmiGraphicsObject::_paint_tank(QPainter* p, const QRectF& r, const PaintValues& v) const {
    const bool dynamic = _dynamic_level_applies();
    const std::string color = dynamic ? runtime_.level_color : v.color;
    // A tank with neither a tag nor a dynamic level is shown empty instead of at a ratio that no
    // value stands behind.
    const double level = !data.tag().empty() || dynamic ? _effective_level_ratio() : 0.0;
    // The skin's shell and rim do not follow the level: cached layers below and above the liquid.
    const std::string id = data.appearance();
    const QRectF area = layer_area(r, _decoration_margin());
    draw_cached_layer(p, area, layer_key({&id}, "tank_shell"),
                      [&](QPainter* q) { draw_tank_layer(q, r, id, TankLayer::Shell); });
    // The liquid is drawn afresh on each paint and must come between the two layers, or it would
    // cover the rim.
    draw_tank_layer(p, r, id, TankLayer::Liquid, color, level);
    draw_cached_layer(p, area, layer_key({&id}, "tank_rim"),
                      [&](QPainter* q) { draw_tank_layer(q, r, id, TankLayer::Rim); });
    if (!v.content_visible) return;
    const std::string text = v.text.empty() ? data.name() : v.text;
    draw_text(p, r, _text_pen_color(QColor("#eef2f5")), _text_font(QStringLiteral("Segoe UI"), 11, false),
              _text_flags(), qs(text));
}

void HmiGraphicsObject::_paint_bar(QPainter* p, const QRectF& r, const PaintValues& v) const {
    const std::string color = _dynamic_level_applies() ? runtime_.level_color : v.color;
    // The bar is drawn as active, so its state does not affect it; the level and its colour do.
    draw_preview(p, r, "bar", data.appearance(), color, v.off_color, true, false, _effective_level_ratio());
}

void HmiGraphicsObject::_paint_gauge(QPainter* p, const QRectF& r, const PaintValues& v) const {
    const std::string id = data.appearance();
    draw_cached_layer(p, layer_area(r, _decoration_margin()), layer_key({&id}, "gauge_dial"),
                      [&](QPainter* q) { draw_gauge_dial(q, r, id); });
    // The needle follows the tag's own ratio. A level set by the dynamics does not move it.
    draw_gauge_needle(p, r, v.color, ratio());
    if (data.tag().empty() || !v.content_visible) return;
    const std::string text = format_hmi_numeric(value(), normalize_decimals(data.get("decimals"), 6));
    // The reading sits below the hub: at a height of 100 the band runs from 68 to 90.
    const QRectF band(r.left(), r.center().y() + 0.18 * r.height(), r.width(), 0.22 * r.height());
    draw_text(p, band, _text_pen_color(QColor("#eef2f5")), _text_font(QStringLiteral("Segoe UI"), 9, true),
              _text_flags(), qs(text));
}

void HmiGraphicsObject::_paint_trend(QPainter* p, const QRectF& r, const PaintValues& v) const {
    const bool light = has(data.appearance(), ".light");
    p->setPen(Qt::NoPen);
    p->setBrush(QColor(light ? "#edf1f3" : "#11171c"));
    p->drawRect(r.adjusted(1, 1, -1, -1));
    p->setPen(QPen(QColor(light ? "#c3cbd0" : "#25303a"), 1.0));
    for (int i = 1; i <= 4; ++i) {
        // Four lines divide the height into fifths: at a height of 100 they lie at 20, 40, 60 and
        // 80.
        const double y = r.top() + r.height() * i / 5.0;
        p->drawLine(QPointF(r.left() + 5, y), QPointF(r.right() - 5, y));
    }
    const std::string tag = data.tag();
    if (tag.empty() || !tags) return;
    const std::vector<double> history = tags->history(tag);
    // One sample gives no line, so the empty grid is left as it is.
    if (history.size() < 2) return;
    const std::size_t n = std::min<std::size_t>(history.size(), HISTORY_POINTS);
    const double lo = data.min_value(), hi = data.max_value();
    QPolygonF curve;
    for (std::size_t i = 0; i < n; ++i) {
        // Reads the tail of the history: with 200 samples and n = 80 it starts at index 120,
        // oldest on the left.
        const double value = history[history.size() - n + i];
        // An empty range would divide by zero, so the curve then runs along the bottom. Values
        // outside the range are held at its edge, and non-finite ones drop to the bottom.
        double q = hi == lo ? 0.0 : (value - lo) / (hi - lo);
        q = std::isfinite(q) ? std::clamp(q, 0.0, 1.0) : 0.0;
        // Spreads the samples over the full width less 6 on either side. At a width of 170 with 80
        // samples the step is 158 / 79 = 2, while fewer samples lie further apart.
        const double x = r.left() + 6 + i * (r.width() - 12) / std::max<double>(1.0, double(n) - 1.0);
        curve << QPointF(x, r.bottom() - 6 - q * (r.height() - 12));
    }
    p->setBrush(Qt::NoBrush);
    p->setPen(QPen(colour(v.color), 2.0));
    p->drawPolyline(curve);
}

// ---- numeric, text input, slider, text, viewers ---------------------------------------------------

void HmiGraphicsObject::_paint_numeric(QPainter* p, const QRectF& r, const PaintValues& v) const {
    const std::string id = data.appearance();
    const bool panel = has(id, ".panel");
    // The ".lcd" face takes precedence if the id contains both words. The face colour is the sole
    // varying part of the frame, so it alone forms the key.
    const std::string face = has(id, ".lcd") ? "#a7b68b" : panel ? "#d3d8dc" : "#0d1410";
    draw_cached_layer(p, layer_area(r, _decoration_margin()), layer_key({&face}, "numeric_frame"),
                      [&](QPainter* q) {
                          q->setBrush(QColor(qs(face)));
                          q->setPen(QPen(QColor("#65717a"), 2.0));
                          q->drawRoundedRect(r.adjusted(1, 1, -1, -1), 4, 4);
                      });
    if (!v.content_visible) return;
    // Shows the tag's value. Caption and runtime text have no effect on this kind.
    const std::string text = format_hmi_numeric(value(), data.get("decimals"));
    // On the light panel face the digits are dark and ignore the item's colour, unless a text
    // colour of its own is set.
    draw_text(p, r, _text_pen_color(panel ? QColor("#1f2529") : colour(v.color)),
              _text_font(QStringLiteral("Consolas"), 16, true), _text_flags(), qs(text));
}

void HmiGraphicsObject::_paint_text_input(QPainter* p, const QRectF& r, const PaintValues& v) const {
    p->setBrush(QColor("#10171b"));
    p->setPen(QPen(QColor("#65717a"), 2.0));
    p->drawRoundedRect(r.adjusted(1, 1, -1, -1), 4, 4);
    if (!v.content_visible) return;
    // A bound field shows its value. The caption or runtime text appears only while no tag is set.
    QString text = qs(data.tag().empty() ? v.text : to_text(value()));
    // Masked in both modes: the studio shows live values too.
    if (data.input_password()) text = masked(text);
    draw_text(p, r.adjusted(8, 0, -8, 0), _text_pen_color(colour(v.color)),
              _text_font(QStringLiteral("Segoe UI"), 12, true), _text_flags("left", "center"), text);
}

void HmiGraphicsObject::_paint_slider(QPainter* p, const QRectF& r, const PaintValues& v) const {
    const double y = r.height() / 2.0;
    // The round cap extends beyond the ends of the track by half the pen width, which the margin
    // of 10 leaves room for.
    p->setPen(QPen(QBrush(QColor("#64717d")), has(data.appearance(), ".heavy") ? 8.0 : 5.0, Qt::SolidLine,
                   Qt::RoundCap));
    p->drawLine(QPointF(10, y), QPointF(r.width() - 10, y));
    const QColor knob = colour(v.color);
    p->setBrush(knob);
    p->setPen(QPen(knob.lighter(140), 2.0));
    // The knob travels between the ends of the track: at a width of 220 a ratio of 0 gives x = 10,
    // 0.5 gives 110 and 1 gives 210.
    p->drawEllipse(QPointF(10 + ratio() * (r.width() - 20), y), 8.0, 8.0);
}

void HmiGraphicsObject::_paint_text(QPainter* p, const QRectF& r, const PaintValues& v) const {
    const std::string id = data.appearance();
    const bool panel = has(id, ".panel");
    const bool title = has(id, ".title");
    if (panel) {
        p->setBrush(QColor("#20272d"));
        p->setPen(QPen(QColor("#3a454f"), 1.0));
        p->drawRoundedRect(r.adjusted(1, 1, -1, -1), 4, 4);
    }
    const std::string text = v.text.empty() ? data.name() : v.text;
    // The item's colour, and with it a runtime fill, reaches the text only with a ".muted" skin.
    // Other skins use a fixed light colour.
    draw_text(p, r, _text_pen_color(has(id, ".muted") ? colour(v.color) : QColor("#e8edf2")),
              _text_font(QStringLiteral("Segoe UI"), title ? 14 : 11, title || panel), _text_flags(), qs(text));
}

void HmiGraphicsObject::_paint_viewer_frame(QPainter* p, const QRectF& r, const PaintValues& v) const {
    p->setBrush(QColor("#11171c"));
    p->setPen(QPen(QColor("#3a454f"), 1.0));
    // Half a unit of inset puts the thin line on pixel centres at normal scale, so it stays sharp.
    p->drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
    if (!v.content_visible) return;
    // The title is the caption, then the name, then the kind, so an unnamed viewer can still be
    // recognised.
    const std::string title = v.text.empty() ? (data.name().empty() ? data.kind() : data.name()) : v.text;
    draw_text(p, r.adjusted(8, 4, -8, -4), QColor("#8ea0ad"), QFont(QStringLiteral("Segoe UI"), 9, QFont::Bold),
              Qt::AlignLeft | Qt::AlignTop, qs(title));
}

// ---- quality and selection ------------------------------------------------------------------------

void HmiGraphicsObject::_paint_quality(QPainter* p, const QRectF& r) const {
    const std::string quality = _quality_indication();
    if (quality.empty()) return;
    const QColor color(quality == "OFFLINE" ? "#e6a93d" : "#ef5350");
    p->setBrush(Qt::NoBrush);
    p->setPen(QPen(color, 3.0));
    // The inset of 2 keeps the pen of 3 inside the rectangle, with half a unit to spare.
    p->drawRect(r.adjusted(2, 2, -2, -2));
    const QRectF badge = _quality_badge_rect();
    // The filled badge comes after the frame and covers the part of it that runs behind the label.
    p->setBrush(QColor("#11171c"));
    p->setPen(QPen(color, 1.0));
    p->drawRoundedRect(badge, 4, 4);
    // BAD and OFFLINE share one label and differ by colour. Other states are cut to seven
    // characters to fit the badge, so UNCERTAIN reads UNCERTA.
    const QString label = quality == "BAD" || quality == "OFFLINE" ? QStringLiteral("COM") : qs(quality).left(7);
    draw_text(p, badge, color, QFont(QStringLiteral("Segoe UI"), 7, QFont::Bold), Qt::AlignCenter, label);
}

void HmiGraphicsObject::_paint_selection(QPainter* painter) {
    painter->save();
    const QRectF r = objectRect();
    if (data.kind() == "shape_line") {
        const auto [p0, p1] = _line_points_local();
        // A wide halo is laid down first and the line is drawn again over it, so the selected line
        // keeps its own colour and style.
        QPen halo(QBrush(QColor(44, 166, 255, 155)), 6.0, Qt::DashLine, Qt::RoundCap);
        // A cosmetic pen keeps its width on screen at any zoom. The line itself is drawn without
        // it and scales with the view.
        halo.setCosmetic(true);
        painter->setPen(halo);
        painter->drawLine(p0, p1);
        double width = data.line_width();
        if (!std::isfinite(width)) width = 3.0;
        painter->setPen(QPen(QBrush(_shape_engineering_outline_color(truthy(value()))), std::max(0.5, width),
                             _shape_pen_style(), Qt::RoundCap, Qt::RoundJoin));
        painter->drawLine(p0, p1);
    } else {
        QPen frame(QColor("#2ca6ff"), 2.0, Qt::DashLine);
        frame.setCosmetic(true);
        painter->setPen(frame);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(r);
    }
    // A locked item shows its frame but no grips, in line with _handle_at, which finds none on it.
    if (!data.locked()) {
        QPen grip_pen(QColor("#0a4f80"), 1.0);
        grip_pen.setCosmetic(true);
        painter->setPen(grip_pen);
        painter->setBrush(QColor("#2ca6ff"));
        // These are the same rectangles _handle_at tests, so what is drawn is what can be caught.
        for (const auto& [name, rect] : _handle_rects()) painter->drawRect(rect);
    }
    if (has_dynamics()) {
        // Marks an item that has dynamics. The badge sits in the top right corner: at a width of
        // 100 it runs from 85 to 99.
        const QRectF badge(std::max(1.0, r.width() - 15.0), 1.0, 14.0, 12.0);
        painter->setBrush(QColor("#073653"));
        painter->setPen(QPen(QColor("#2ca6ff"), 1.0));
        painter->drawRoundedRect(badge, 3, 3);
        draw_text(painter, badge, QColor("#8ed8ff"), QFont(QStringLiteral("Segoe UI"), 6, QFont::Bold),
                  Qt::AlignCenter, QStringLiteral("D"));
    }
    painter->restore();
}

}  // namespace orva
