/*
 * Supplies the corner points of the drawable shapes as JSON arrays of [x, y] pairs, given as
 * fractions from 0 to 1 of the bounding rectangle. parse_points_text() and points_to_text()
 * convert between these and the percent text that a user edits. normalized_points() chooses the
 * list that applies to a kind, and polygon_for_rect() scales it to a real rectangle.
 */
#include "designer/shapes.h"

#include <cmath>

#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/number_text.h"

namespace orva {
namespace {

Json points_of(std::initializer_list<std::pair<double, double>> list) {
    Json out = Json::array();
    for (const auto& [x, y] : list) out.push_back(Json::array({x, y}));
    return out;
}

// Anything that does not read as a number counts as 0.
double real_of(const Json& value) {
    double out = 0.0;
    return reads_as_real(value, &out) ? out : 0.0;
}

// Percent with at most one decimal, no trailing zeros: 50, 12.5, 0.1.
std::string percent_text(double fraction) {
    // Adding 0.0 turns a negative zero into a plain one, which keeps a minus sign out of the text.
    std::string text = format_fixed(clamp01(fraction) * 100.0 + 0.0, 1);
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
    return text;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string piece;
    for (char c : text) {
        if (c == separator) {
            out.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    // The last piece is added even when empty, so "10,20," splits into three parts and is rejected
    // by the parser.
    out.push_back(piece);
    return out;
}

}  // namespace

bool is_shape_kind(std::string_view kind) {
    for (const char* k : SHAPE_KINDS)
        if (kind == k) return true;
    return false;
}

const Json& DEFAULT_FREE_POLYGON() {
    static const Json points =
        points_of({{0.08, 0.72}, {0.22, 0.18}, {0.55, 0.05}, {0.92, 0.34}, {0.78, 0.88}, {0.35, 0.96}});
    return points;
}

const Json& DEFAULT_POLYLINE() {
    static const Json points = points_of({{0.04, 0.78}, {0.28, 0.28}, {0.5, 0.66}, {0.73, 0.16}, {0.96, 0.52}});
    return points;
}

double clamp01(double value) { return clamp_real(value, 0.0, 1.0); }
double clamp01(const Json& value) { return clamp01(real_of(value)); }

Json parse_points_text(std::string_view text) {
    std::string body = trimmed(text);
    Json out = Json::array();
    if (body.empty()) return out;
    // Line breaks separate points just as semicolons do. A "\r\n" leaves an empty piece between
    // two points, which the loop skips.
    for (char& c : body)
        if (c == '\n' || c == '\r') c = ';';
    for (const std::string& raw : split(body, ';')) {
        const std::string piece = trimmed(raw);
        if (piece.empty()) continue;
        const std::vector<std::string> parts = split(piece, ',');
        // A decimal comma fails here: "12,5,30" gives three parts.
        if (parts.size() != 2) throw ValueError(POINTS_FORMAT_ERROR);
        const auto x = parse_real_text(parts[0]);
        const auto y = parse_real_text(parts[1]);
        if (!x || !y) throw ValueError(POINTS_FORMAT_ERROR);
        // Percent becomes a fraction and is clamped without an error, so "150,50" is stored as
        // [1.0, 0.5].
        out.push_back(Json::array({clamp01(*x / 100.0), clamp01(*y / 100.0)}));
    }
    // A single point is an error, while empty text has already returned an empty list above.
    if (out.size() < 2) throw ValueError(POINTS_COUNT_ERROR);
    return out;
}

std::string points_to_text(const Json& points) {
    std::string out;
    if (!points.is_array()) return out;
    for (const Json& point : points) {
        if (!point.is_array() || point.size() < 2) continue;
        if (!out.empty()) out += "; ";
        out += percent_text(real_of(point[0])) + "," + percent_text(real_of(point[1]));
    }
    return out;
}

Json regular_polygon(const Json& sides) {
    std::int64_t n = sides.is_null() ? 5 : safe_int(sides, 5);
    // Null, unreadable text and 0 all give 5 sides; other values are clamped, so 2 becomes 3 and
    // 100 becomes 32.
    if (n == 0) n = 5;
    n = clamp_int(n, 3, 32);
    Json out = Json::array();
    for (std::int64_t i = 0; i < n; ++i) {
        // Starting at -90 degrees puts the first corner at the top, as y grows downwards. With n =
        // 4 the first two corners are (0.5, 0.04) and (0.96, 0.5).
        const double a = (-90.0 + 360.0 * static_cast<double>(i) / static_cast<double>(n)) * M_PI / 180.0;
        out.push_back(Json::array({0.5 + 0.46 * std::cos(a), 0.5 + 0.46 * std::sin(a)}));
    }
    return out;
}

Json normalized_points(std::string_view kind, const Json& points, const Json& sides) {
    // A regular polygon depends on its side count alone; stored points are ignored.
    if (kind == "shape_polygon") return regular_polygon(sides);
    // Stored points are returned unchanged, even if malformed or out of range; polygon_for_rect()
    // skips or clamps them.
    if (points.is_array() && !points.empty()) return points;
    if (kind == "shape_triangle") return points_of({{0.5, 0.04}, {0.96, 0.94}, {0.04, 0.94}});
    if (kind == "shape_free_polygon") return DEFAULT_FREE_POLYGON();
    if (kind == "shape_line") return points_of({{0.04, 0.85}, {0.96, 0.15}});
    if (kind == "shape_polyline") return DEFAULT_POLYLINE();
    return Json::array();
}

QPolygonF polygon_for_rect(std::string_view kind, const QRectF& rect, const Json& points, const Json& sides) {
    QPolygonF polygon;
    for (const Json& point : normalized_points(kind, points, sides)) {
        if (!point.is_array() || point.size() < 2) continue;
        // For a rectangle with left 100 and width 200, an x of 0.25 lands at 150.
        polygon << QPointF(rect.left() + clamp01(point[0]) * rect.width(),
                           rect.top() + clamp01(point[1]) * rect.height());
    }
    return polygon;
}

}  // namespace orva
