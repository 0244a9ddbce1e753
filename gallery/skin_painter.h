// Draws one object kind in one skin (appearance id) into a rectangle: the screen item
// paints its skinned kinds through draw_preview on every repaint, and the studio's gallery
// dialogs show each catalogue skin as a cached icon from make_preview_icon. Plain QtGui
// drawing from a few primitives; GUI thread only.
#pragma once
#include <QColor>
#include <QIcon>
#include <QLinearGradient>
#include <QRectF>

#include <string>

#include "core/base/json.h"

class QPainter;

namespace orva {

// Draws `kind` in the skin `appearance` into `rect`. `active` picks `color` or `off_color`
// for the kinds that show a state (bit switch, valve, pump); `draw_label` adds the caption
// of buttons, word indicators and texts; `level_ratio` (null: 0.5; not a finite number: 0;
// clamped to 0..1) drives tank liquid, gauge needle and bar fill. The painter's pen, brush
// and font are left as this call set them.
void draw_preview(QPainter* painter, const QRectF& rect, const std::string& kind, const std::string& appearance,
                  const std::string& color = "#2d84c6", const std::string& off_color = "#4a535c",
                  bool active = true, bool draw_label = true, const Json& level_ratio = nullptr);

// The three layers of the tank skin that draw_preview draws one after the other: the shell,
// the liquid for the level ratio and the rim on top of the liquid.
enum class TankLayer { Shell, Liquid, Rim };
void draw_tank_layer(QPainter* painter, const QRectF& rect, const std::string& appearance, TankLayer layer,
                     const std::string& color = {}, const Json& level_ratio = nullptr);

// The two layers of the gauge skin that draw_preview draws one after the other: the dial
// (face, rim and scale) and, on top, the needle and its hub for the level ratio.
void draw_gauge_dial(QPainter* painter, const QRectF& rect, const std::string& appearance);
void draw_gauge_needle(QPainter* painter, const QRectF& rect, const std::string& color, const Json& level_ratio);

// The square icon of one skin (`size` px, the drawing inset by 4 px, active, labelled, no
// level). Cached per (kind, appearance, color, off_color, size) for the life of the process.
QIcon make_preview_icon(const std::string& kind, const std::string& appearance,
                        const std::string& color = "#2d84c6", const std::string& off_color = "#4a535c",
                        int size = 110);

// A two-stop linear gradient from the rectangle's top-left corner to its bottom-left corner
// (vertical) or top-right corner.
QLinearGradient _gradient(const QRectF& rect, const QColor& color1, const QColor& color2, bool vertical = true);

// The level ratio rule of draw_preview.
double preview_level_ratio(const Json& level_ratio);

// Number of icons in the icon cache.
std::size_t preview_icon_cache_size();

}  // namespace orva
