// Shape outlines: vertex text parsing and printing, the regular polygon, default outlines
// per kind, and mapping into a rectangle.
#include <gtest/gtest.h>

#include "core/base/errors.h"
#include "designer/shapes.h"

namespace orva {
namespace {

// Exercises the outline functions from text to geometry. Vertices are stored as JSON pairs of
// fractions from 0 to 1, while the text form shows them as percentages, and polygon_for_rect
// scales the fractions to a rectangle. This helper compares such a list with the expected pairs; a
// wrong size ends the helper before it indexes.
void expect_points(const Json& points, std::vector<std::pair<double, double>> expected) {
    ASSERT_EQ(points.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(points[i][0].get<double>(), expected[i].first, 1e-12);
        EXPECT_NEAR(points[i][1].get<double>(), expected[i].second, 1e-12);
    }
}

TEST(ShapeGeometryText, Parse) {
    expect_points(parse_points_text("0,80; 25,20; 55,5\n95,40"), {{0, 0.8}, {0.25, 0.2}, {0.55, 0.05}, {0.95, 0.4}});
    // Values outside 0 to 100 are clamped, so 150,-10 becomes (1, 0), and the empty piece after
    // the last semicolon is dropped.
    expect_points(parse_points_text(" 150,-10 ; 12.5 , 50 ; "), {{1, 0}, {0.125, 0.5}});
    EXPECT_TRUE(parse_points_text("   ").empty());
    // A null message marks text that must parse. The comma only separates x from y: "1,5; 2,5" is
    // two points, not two decimals, and "12,5,40" has one number too many.
    const struct { const char* text; const char* message; } errors[] = {
        {"10,10", POINTS_COUNT_ERROR},
        {"10,10;;", POINTS_COUNT_ERROR},
        {"12,5,40; 1,1", POINTS_FORMAT_ERROR},
        {"12;5", POINTS_FORMAT_ERROR},
        {"1,5; 2,5", nullptr},
        {"1,5 2,5; 3,3", POINTS_FORMAT_ERROR},
        {"a,5; 2,5", POINTS_FORMAT_ERROR},
    };
    for (const auto& c : errors) {
        SCOPED_TRACE(c.text);
        if (!c.message) {
            EXPECT_NO_THROW(parse_points_text(c.text));
            continue;
        }
        try {
            parse_points_text(c.text);
            // Reached only when nothing was thrown.
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ShapeGeometryText, Print) {
    EXPECT_EQ(points_to_text(Json::parse("[[0.5,0.04],[0.96,0.94],[0.04,0.94]]")), "50,4; 96,94; 4,94");
    // Output has at most one decimal: 0.1234 prints as 12.3 and 0.0004 as 0. The pair [2,-1] is
    // clamped, and the entries that are not pairs are skipped.
    EXPECT_EQ(points_to_text(Json::parse("[[0.1234,0.125],[2,-1],[1],\"x\",[0.001,0.0004]]")),
              "12.3,12.5; 100,0; 0.1,0");
    EXPECT_EQ(points_to_text(Json::array()), "");
}

TEST(ShapeGeometryOutline, RegularPolygon) {
    expect_points(regular_polygon(4), {{0.5, 0.04}, {0.96, 0.5}, {0.5, 0.96}, {0.04, 0.5}});
    EXPECT_EQ(regular_polygon(2).size(), 3u);
    EXPECT_EQ(regular_polygon(40).size(), 32u);
    // Zero counts as no value and gives 5 sides, whereas 2 is raised to the minimum of 3.
    EXPECT_EQ(regular_polygon(0).size(), 5u);
    EXPECT_EQ(regular_polygon(nullptr).size(), 5u);
    EXPECT_EQ(regular_polygon("x").size(), 5u);
}

TEST(ShapeGeometryOutline, DefaultsPerKind) {
    const Json stored = Json::parse("[[0.1,0.1],[0.9,0.9]]");
    EXPECT_EQ(normalized_points("shape_polygon", stored, 6).size(), 6u);  // stored points ignored
    expect_points(normalized_points("shape_triangle", Json::array()), {{0.5, 0.04}, {0.96, 0.94}, {0.04, 0.94}});
    EXPECT_EQ(normalized_points("shape_triangle", stored), stored);
    EXPECT_EQ(normalized_points("shape_free_polygon"), DEFAULT_FREE_POLYGON());
    EXPECT_EQ(normalized_points("shape_polyline"), DEFAULT_POLYLINE());
    EXPECT_TRUE(normalized_points("shape_rect").empty());
    EXPECT_TRUE(normalized_points("gauge").empty());
    // The default line runs from (0.04, 0.85) to (0.96, 0.15), so its first x is 10 + 100 * 0.04 =
    // 14 and its first y is 20 + 50 * 0.85 = 62.5.
    const QPolygonF line = polygon_for_rect("shape_line", QRectF(10, 20, 100, 50));
    ASSERT_EQ(line.size(), 2);
    EXPECT_DOUBLE_EQ(line[0].x(), 14.0);
    EXPECT_DOUBLE_EQ(line[0].y(), 62.5);
    EXPECT_DOUBLE_EQ(line[1].x(), 106.0);
    EXPECT_DOUBLE_EQ(line[1].y(), 27.5);
    const QPolygonF clamped = polygon_for_rect("shape_rect", QRectF(0, 0, 10, 10), Json::parse("[[2,-1],[0.5,0.5]]"));
    EXPECT_EQ(clamped[0], QPointF(10, 0));
    EXPECT_EQ(SHAPE_KINDS.size(), 8u);
    EXPECT_TRUE(is_shape_kind("shape_free_polygon"));
    EXPECT_FALSE(is_shape_kind("image"));
}

}  // namespace
}  // namespace orva
