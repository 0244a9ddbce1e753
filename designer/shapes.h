// The vector shape kinds of the object library and their outlines.
//
// Outlines are stored normalised: each point [x, y] is a fraction 0..1 of the object's
// rectangle from its top-left corner (y downward), so moves and resizes never rewrite them.
// Vertex text, as the properties panel shows it: "x,y; x,y; ..." in percent of the width
// and height (a line break counts as ";"), e.g. the default triangle "50,4; 96,94; 4,94".
#pragma once
#include <QPolygonF>
#include <QRectF>

#include <array>
#include <string>
#include <string_view>

#include "core/base/json.h"

namespace orva {

inline constexpr std::array<const char*, 8> SHAPE_KINDS{{
    "shape_line", "shape_rect", "shape_square", "shape_ellipse", "shape_polygon",
    "shape_polyline", "shape_triangle", "shape_free_polygon",
}};
bool is_shape_kind(std::string_view kind);

// Six points of the default free polygon and five of the default polyline.
const Json& DEFAULT_FREE_POLYGON();
const Json& DEFAULT_POLYLINE();

inline constexpr const char* POINTS_FORMAT_ERROR =
    "Formato de vértices inválido. Usa x,y; x,y; ... con valores 0..100.";
inline constexpr const char* POINTS_COUNT_ERROR = "Se requieren al menos 2 puntos.";

// The value as a real (0 when it does not read as one) clamped to 0..1.
double clamp01(const Json& value);
double clamp01(double value);

// The normalised points of a vertex text (an empty list for an empty text). Raises
// ValueError with POINTS_FORMAT_ERROR or POINTS_COUNT_ERROR.
Json parse_points_text(std::string_view text);
// The vertex text of a list of points; entries that are not lists of two values are skipped.
std::string points_to_text(const Json& points);

// The vertices of a regular polygon: sides as a whole number (null, 0 or unreadable: 5)
// clamped to 3..32; first vertex at the top centre, clockwise on screen, radius 0.46.
Json regular_polygon(const Json& sides);

// The normalised outline of a kind: a polygon always the regular polygon, others the given
// points when there are any, else the kind's default (none for rectangles, ellipses and
// unknown kinds). Points are not clamped here.
Json normalized_points(std::string_view kind, const Json& points = nullptr, const Json& sides = 5);

// The outline mapped into the rectangle, each coordinate clamped to 0..1 first.
QPolygonF polygon_for_rect(std::string_view kind, const QRectF& rect, const Json& points = nullptr,
                           const Json& sides = 5);

}  // namespace orva
