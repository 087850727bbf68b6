// Polygon geometry against shapes whose area, inside and distances are known
// by hand: the orientation sign of the area, containment of a concave outline
// in either orientation, and the three regions of a point's distance to a
// segment (before, along, beyond).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "magnet/polygon.h"

namespace {

// Clockwise (y up): the unit square, and an L of the 2 x 2 square without its
// upper right quarter (area 3, a reflex corner at (1, 1)).
const std::vector<Point> kSquare = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
const std::vector<Point> kEll = {{0, 0}, {0, 2}, {1, 2}, {1, 1}, {2, 1}, {2, 0}};

std::vector<Point> reversed(std::vector<Point> v) { return {v.rbegin(), v.rend()}; }

uint32_t size_of(const std::vector<Point>& v) { return static_cast<uint32_t>(v.size()); }

TEST(Polygon, TwiceAreaIsPositiveClockwise) {
    // A far-off triangle: base and height 2e-3, area 2e-6 at (1000, 1000);
    // the products of the sum are 1e6, so some 1e-9 of it is rounding.
    const std::vector<Point> far = {{1000.0, 1000.0}, {1000.001, 1000.002}, {1000.002, 1000.0}};
    const struct {
        const char* name;
        std::vector<Point> v;
        double twice;
        double tolerance;
    } cases[] = {
        {"square", kSquare, 2.0, 0.0},
        {"square counter-clockwise", reversed(kSquare), -2.0, 0.0},
        {"L", kEll, 6.0, 0.0},
        {"L counter-clockwise", reversed(kEll), -6.0, 0.0},
        {"far triangle", far, 4e-6, 1e-8},
        {"segment", {{0, 0}, {1, 2}}, 0.0, 0.0},
        {"point", {{3, 4}}, 0.0, 0.0},
        {"none", {}, 0.0, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(polygon_twice_area(c.v.data(), size_of(c.v)), c.twice, c.tolerance) << c.name;
}

TEST(Polygon, ContainsByTheEvenOddRule) {
    const struct {
        Point p;
        bool inside;
    } cases[] = {
        {{0.5, 0.5}, true},   {{1.5, 0.5}, true},    {{0.5, 1.5}, true},   // each arm and the corner square
        {{1.5, 1.5}, false},                                               // the missing quarter
        {{-0.5, 0.5}, false}, {{2.5, 0.5}, false}, {{0.5, -0.1}, false},  // outside each side
        {{0.5, 2.5}, false},  {{-1.0, 1.5}, false},                        // a ray through both arms' lines
    };
    for (const auto& outline : {kEll, reversed(kEll)})
        for (const auto& c : cases)
            EXPECT_EQ(polygon_contains(outline.data(), size_of(outline), c.p), c.inside)
                << "(" << c.p.x << ", " << c.p.y << ")";
    const std::vector<Point> segment = {{0, 0}, {2, 2}};
    EXPECT_FALSE(polygon_contains(segment.data(), 2, {1.5, 1.0}));
}

TEST(Polygon, DistancesToSegmentsAndOutlines) {
    const Point a{1, 1}, b{4, 5};  // length 5, along (0.6, 0.8)
    const struct {
        const char* name;
        Point p;
        double distance;
    } to_segment[] = {
        {"before a", {1 - 0.6 * 2, 1 - 0.8 * 2}, 2.0},
        {"beside the middle", {2.5 + 0.8 * 3, 3 - 0.6 * 3}, 3.0},
        {"beyond b", {4 + 0.6, 5 + 0.8}, 1.0},
        {"on it", {2.5, 3}, 0.0},
    };
    for (const auto& c : to_segment) {
        EXPECT_NEAR(point_segment_distance(c.p, a, b), c.distance, 1e-14) << c.name;
        EXPECT_NEAR(point_segment_distance(c.p, b, a), c.distance, 1e-14) << c.name << " (reversed)";
    }
    EXPECT_DOUBLE_EQ(point_segment_distance({4, 5}, a, a), 5.0);  // a segment of no length is its point

    // The L: inside it the area distance is 0 and the outline distance that
    // to the nearest edge; outside both are the distance to the outline.
    EXPECT_DOUBLE_EQ(polygon_distance({0.5, 0.25}, kEll.data(), 6), 0.0);
    EXPECT_DOUBLE_EQ(polygon_outline_distance({0.5, 0.25}, kEll.data(), 6), 0.25);
    EXPECT_DOUBLE_EQ(polygon_distance({1.5, 1.25}, kEll.data(), 6), 0.25);  // in the missing quarter
    EXPECT_DOUBLE_EQ(polygon_distance({3, 3}, kEll.data(), 6), std::sqrt(5.0));  // to the arms' ends
    EXPECT_DOUBLE_EQ(polygon_distance({3, 0.5}, kEll.data(), 6), 1.0);
    EXPECT_EQ(polygon_distance({0, 0}, nullptr, 0), std::numeric_limits<double>::infinity());
}

TEST(Polygon, SegmentsCrossOnlyProperly) {
    const struct {
        const char* name;
        Point a, b, c, d;
        bool cross;
        double distance;
    } cases[] = {
        {"an X", {0, 0}, {2, 2}, {0, 2}, {2, 0}, true, 0.0},
        {"a T: one end on the other", {0, 0}, {2, 0}, {1, 0}, {1, 1}, false, 0.0},
        {"sharing an end", {0, 0}, {1, 0}, {1, 0}, {1, 1}, false, 0.0},
        {"collinear, overlapping", {0, 0}, {2, 0}, {1, 0}, {3, 0}, false, 0.0},
        {"parallel", {0, 0}, {2, 0}, {0, 0.5}, {2, 0.5}, false, 0.5},
        {"apart", {0, 0}, {1, 0}, {2, 1}, {3, 1}, false, std::sqrt(2.0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(segments_cross(c.a, c.b, c.c, c.d), c.cross) << c.name;
        EXPECT_EQ(segments_cross(c.c, c.d, c.a, c.b), c.cross) << c.name << " (swapped)";
        EXPECT_DOUBLE_EQ(segment_segment_distance(c.a, c.b, c.c, c.d), c.distance) << c.name;
    }
}

}  // namespace
