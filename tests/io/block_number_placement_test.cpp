#include "io/block_number_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/magnet_fixtures.h"

namespace {

constexpr double kMaxSize = 0.002822222222222222;  // 8 points

// Wedge k of n round a ring from r0 to r1, vertices clockwise.
std::vector<Point> wedge(int k, int n, double r0, double r1) {
    const double phi = 2 * M_PI * k / n, half = M_PI / n;
    const double a0 = phi - half, a1 = phi + half;
    return {{r1 * std::cos(a1), r1 * std::sin(a1)},
            {r1 * std::cos(a0), r1 * std::sin(a0)},
            {r0 * std::cos(a0), r0 * std::sin(a0)},
            {r0 * std::cos(a1), r0 * std::sin(a1)}};
}

// A w by h rectangle centred on (cx, cy) and turned by angle (radians), clockwise.
std::vector<Point> rectangle(double cx, double cy, double w, double h, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    std::vector<Point> v;
    for (const auto& [u, t] : {std::pair{-1, -1}, {-1, 1}, {1, 1}, {1, -1}})
        v.push_back({cx + u * w / 2 * c - t * h / 2 * s, cy + u * w / 2 * s + t * h / 2 * c});
    return v;
}

// Inside or on a convex polygon of either orientation: every edge sees q on
// the same side.
bool inside_convex(const std::vector<Point>& v, Point q) {
    int left = 0, right = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const Point a = v[i], b = v[(i + 1) % v.size()];
        const double cross = (b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x);
        const double scale = std::hypot(b.x - a.x, b.y - a.y) * 1e-12;
        if (cross > scale) ++left;
        if (cross < -scale) ++right;
    }
    return left == 0 || right == 0;
}

// Corners of the drawn text box (width_em by kDigitHeightEm font sizes).
std::vector<Point> box_corners(const TextBox& box, double width_em) {
    return rectangle(box.centre.x, box.centre.y, width_em * box.size, kDigitHeightEm * box.size,
                     box.angle_degrees * M_PI / 180);
}

// Points along the arrow the drawing makes: the shaft, centred on the mean
// vertex m, and the two arms of its head, from 80 % of the shaft at 0.2 of
// its length to either side up to the tip.
std::vector<Point> arrow_points(Point m, Point v) {
    std::vector<Point> points;
    const Point tail{m.x - v.x / 2, m.y - v.y / 2}, tip{m.x + v.x / 2, m.y + v.y / 2};
    const Point arm1{tail.x + 0.8 * v.x + 0.2 * v.y, tail.y + 0.8 * v.y - 0.2 * v.x};
    const Point arm2{tail.x + 0.8 * v.x - 0.2 * v.y, tail.y + 0.8 * v.y + 0.2 * v.x};
    for (int i = 0; i <= 50; ++i) {
        const double t = i / 50.0;
        points.push_back({tail.x + t * (tip.x - tail.x), tail.y + t * (tip.y - tail.y)});
        points.push_back({arm1.x + t * (tip.x - arm1.x), arm1.y + t * (tip.y - arm1.y)});
        points.push_back({arm2.x + t * (tip.x - arm2.x), arm2.y + t * (tip.y - arm2.y)});
    }
    return points;
}

Point mean_of(const std::vector<Point>& v) {
    Point m{0, 0};
    for (const Point& p : v) {
        m.x += p.x / v.size();
        m.y += p.y / v.size();
    }
    return m;
}

}  // namespace

// Closed forms: a box centred in a rectangle is limited by the nearer pair of
// sides; turned by 90 degrees the roles swap; a square turned by 45 degrees
// reaches (cos + sin) / 2 of its side along each axis; in a right triangle the
// hypotenuse x + y = L stops the corner (px + s/2, py + s/2).
TEST(BlockNumberPlacement, FittingSizeMatchesClosedForms) {
    const double W = 0.02, H = 0.005;
    const std::vector<Point> rect_cw = {{0, 0}, {0, H}, {W, H}, {W, 0}};
    const std::vector<Point> rect_ccw = {{0, 0}, {W, 0}, {W, H}, {0, H}};
    const double L = 0.01;
    const std::vector<Point> triangle = {{0, 0}, {0, L}, {L, 0}};
    const std::vector<Point> square = {{0, 0}, {0, W}, {W, W}, {W, 0}};
    const struct {
        const char* what;
        const std::vector<Point>& polygon;
        Point p;
        double angle, width_em, height_em;
        double expected;
    } cases[] = {
        {"centred, clockwise", rect_cw, {W / 2, H / 2}, 0, 2.4, 0.75, std::fmin(W / 2.4, H / 0.75)},
        {"centred, counterclockwise", rect_ccw, {W / 2, H / 2}, 0, 2.4, 0.75, std::fmin(W / 2.4, H / 0.75)},
        {"wide box limited by the length", rect_cw, {W / 2, H / 2}, 0, 20, 0.75, W / 20},
        {"turned by 90 degrees", rect_cw, {W / 2, H / 2}, M_PI / 2, 2.4, 0.75, std::fmin(H / 2.4, W / 0.75)},
        {"off centre", rect_cw, {0.003, 0.001}, 0, 1, 1, std::fmin(2 * 0.003, 2 * 0.001)},
        {"square turned by 45 degrees", square, {W / 2, W / 2}, M_PI / 4, 1, 1, W / std::sqrt(2.0)},
        {"right triangle, hypotenuse", triangle, {0.4 * L, 0.15 * L}, 0, 1, 1, std::fmin(0.3 * L, L - 0.55 * L)},
        {"right triangle, leg", triangle, {0.3 * L, 0.1 * L}, 0, 1, 1, 0.2 * L},
        {"point outside", rect_cw, {W + 0.001, H / 2}, 0, 1, 1, 0},
    };
    for (const auto& c : cases) {
        const double size = fitting_text_size(c.polygon.data(), static_cast<uint32_t>(c.polygon.size()), c.p, c.angle,
                                              c.width_em, c.height_em);
        EXPECT_NEAR(size, c.expected, 1e-12) << c.what;
    }
    const std::vector<Point> collinear = {{0, 0}, {0.01, 0.01}, {0.02, 0.02}};
    EXPECT_EQ(fitting_text_size(collinear.data(), 3, {0.01, 0.01}, 0, 1, 1), 0);
    EXPECT_EQ(fitting_text_size(rect_cw.data(), 2, {0.001, 0}, 0, 1, 1), 0);
}

// For blocks of every shape the tool makes, and some it does not: the number's
// box lies inside the block, is no larger than 8 points and not uselessly
// small, keeps off the arrow where the block has room for that, and runs
// along thin blocks.
TEST(BlockNumberPlacement, InsideTheBlockClearOfTheArrowAlongThinBlocks) {
    const double none = NAN;  // no angle expected
    const auto halbach = [](int k, int n, double br) {
        const double d = 3 * 2 * M_PI * k / n;  // quadrupole pattern
        return Point{br * std::cos(d) * 0.005, br * std::sin(d) * 0.005};
    };
    const double thin_width = 2 * M_PI * 0.0425 / 1000;  // 1000 wedges at mid radius
    const struct {
        const char* what;
        std::vector<Point> vertices;
        Point arrow;
        std::string text;
        bool room_beside_arrow;
        double min_size, angle_degrees;
    } cases[] = {
        {"16 wedges, wedge 0", wedge(0, 16, 0.03, 0.055), halbach(0, 16, 1.2), "1", true, kMaxSize, none},
        {"16 wedges, wedge 5", wedge(5, 16, 0.03, 0.055), halbach(5, 16, 1.2), "6", true, kMaxSize, none},
        {"16 wedges, wedge 12", wedge(12, 16, 0.03, 0.055), halbach(12, 16, 1.2), "13", true, kMaxSize, none},
        {"large ring, wedge 3", wedge(3, 16, 0.1, 0.21), halbach(3, 16, 1.4), "4", true, kMaxSize, none},
        {"named block", wedge(2, 16, 0.03, 0.055), halbach(2, 16, 1.2), "Q1-left", true, 0.5 * kMaxSize, none},
        {"1000 wedges at 45 degrees", wedge(125, 1000, 0.03, 0.055), halbach(125, 1000, 1.2), "126", true,
         0.3 * thin_width, 45},
        {"1000 wedges at 90 degrees", wedge(250, 1000, 0.03, 0.055), halbach(250, 1000, 1.2), "251", true,
         0.3 * thin_width, 90},
        {"1000 wedges at 270 degrees", wedge(750, 1000, 0.03, 0.055), halbach(750, 1000, 1.2), "751", true,
         0.3 * thin_width, 90},
        {"thin bar at 30 degrees", rectangle(0.01, 0.02, 0.02, 0.0005, M_PI / 6), {0, 0}, "1000", true,
         0.3 * 0.0005, 30},
        {"upright in a wide bar", rectangle(0.01, 0.02, 0.02, 0.008, 0.1), {0.005, 0}, "2", true, kMaxSize, 0},
        {"tiny block, long arrow", rectangle(0.04, 0, 0.002, 0.002, 0.3), {0, 0.006}, "9", false, 0.2 * 0.002,
         none},
        {"triangle", {{0, 0}, {0, 0.01}, {0.01, 0}}, {0.002, 0.001}, "17", true, 0.5 * kMaxSize, none},
    };
    for (const auto& c : cases) {
        // The block, and the same block with its vertices in the other order.
        OwnedMagnet magnet;
        add_polygon(magnet.get(), 0, 0, c.vertices);
        add_polygon(magnet.get(), 0, 0, std::vector<Point>(c.vertices.rbegin(), c.vertices.rend()));
        const double width_em = text_width_em(c.text.size());
        const TextBox box = place_block_number(Magnet_poly(*magnet, 0), width_em, kMaxSize, c.arrow);
        EXPECT_LE(box.size, kMaxSize) << c.what;
        EXPECT_GE(box.size, c.min_size) << c.what;
        for (const Point& corner : box_corners(box, width_em))
            EXPECT_TRUE(inside_convex(c.vertices, corner)) << c.what << ": corner " << corner.x << "," << corner.y;
        if (c.room_beside_arrow) {
            const std::vector<Point> text_box = box_corners(box, width_em);
            for (const Point& p : arrow_points(mean_of(c.vertices), c.arrow))
                ASSERT_FALSE(inside_convex(text_box, p)) << c.what << ": arrow point " << p.x << "," << p.y;
        }
        if (!std::isnan(c.angle_degrees)) {
            EXPECT_NEAR(box.angle_degrees, c.angle_degrees, 0.01) << c.what;
        }
        EXPECT_GT(box.angle_degrees, -90) << c.what;
        EXPECT_LE(box.angle_degrees, 90) << c.what;

        // The orientation of the vertices does not matter.
        const TextBox again = place_block_number(Magnet_poly(*magnet, 1), width_em, kMaxSize, c.arrow);
        EXPECT_NEAR(again.size, box.size, 1e-12) << c.what;
        EXPECT_NEAR(again.angle_degrees, box.angle_degrees, 1e-9) << c.what;
    }
}

// A block without area still gets its number, small, at its mean vertex.
TEST(BlockNumberPlacement, BlockWithoutAreaGetsASmallNumberAtItsMeanVertex) {
    OwnedMagnet magnet;
    add_polygon(magnet.get(), 1, 0, {{0, 0}, {0.01, 0.01}, {0.02, 0.02}});
    const TextBox box = place_block_number(Magnet_poly(*magnet, 0), 0.6, kMaxSize, {0.005, 0});
    EXPECT_NEAR(box.centre.x, 0.01, 1e-15);
    EXPECT_NEAR(box.centre.y, 0.01, 1e-15);
    EXPECT_EQ(box.angle_degrees, 0);
    EXPECT_GT(box.size, 0);
    EXPECT_LT(box.size, kMaxSize);
}
