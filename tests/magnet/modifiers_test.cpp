// Magnet modifiers checked by their effect on the field: a rigid turn of the
// whole magnet turns every harmonic's phase, scaling the remanence scales
// the harmonics, moved, turned, re-magnetised, removed and added blocks give
// the field of the polygons built by hand, and the caller's magnet stays as
// it was.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "core/error.h"
#include "magnet/field.h"
#include "magnet/harmonics.h"
#include "magnet/modifiers.h"
#include "support/magnet_fixtures.h"

namespace {

using Complex = std::complex<double>;
constexpr double kPi = 3.141592653589793;
constexpr int kOrders = 12;
constexpr double kRadius = 0.008;

const std::vector<Point> kPentagon = {{0.01, 0.02}, {0.015, 0.035}, {0.03, 0.032}, {0.022, 0.024}, {0.028, 0.012}};
const std::vector<Point> kTriangle = {{-0.03, -0.01}, {-0.02, 0.005}, {-0.012, -0.015}};
const std::vector<Point> kQuadrilateral = {{0.0, -0.03}, {-0.005, -0.018}, {0.012, -0.02}, {0.015, -0.035}};
// Points inside, between and outside the blocks.
const std::vector<Point> kFieldPoints = {{0.0, 0.0}, {0.004, -0.003}, {0.02, 0.0}, {-0.04, 0.03}, {0.05, -0.05}};

// Three irregular blocks round the origin, named a, b, c.
OwnedMagnet three_blocks() {
    OwnedMagnet m;
    add_polygon(m.get(), 0.9, -0.4, kPentagon, "a");
    add_polygon(m.get(), -0.3, 1.1, kTriangle, "b");
    add_polygon(m.get(), 0.5, 0.7, kQuadrilateral, "c");
    return m;
}

OwnedMagnet single(double bx, double by, const std::vector<Point>& vertices) {
    OwnedMagnet m;
    add_polygon(m.get(), bx, by, vertices);
    return m;
}

std::vector<Complex> harmonics(const Magnet& magnet) {
    OwnedVector normal(vector_new(kOrders));
    OwnedVector skew(vector_new(kOrders));
    Magnet_harmonics(magnet, {0.0, 0.0}, kRadius, normal.get(), skew.get());
    std::vector<Complex> c(kOrders);
    for (int k = 0; k < kOrders; ++k) c[k] = {normal[k], skew[k]};
    return c;
}

double largest(const std::vector<Complex>& c) {
    double m = 0.0;
    for (const Complex& v : c) m = std::max(m, std::abs(v));
    return m;
}

std::vector<Point> shifted(std::vector<Point> v, double dx, double dy) {
    for (Point& p : v) p = {p.x + dx, p.y + dy};
    return v;
}

Point turned(Point p, Point centre, double angle) {
    const double x = p.x - centre.x;
    const double y = p.y - centre.y;
    return {centre.x + std::cos(angle) * x - std::sin(angle) * y, centre.y + std::sin(angle) * x + std::cos(angle) * y};
}

// B(a) - (B(b) + B(c)) at every field point, relative to the largest field.
void expect_field_sum(const Magnet& a, const Magnet& b, const Magnet* c, const std::string& label) {
    for (const Point& p : kFieldPoints) {
        const BField fa = Magnet_field(a, p);
        const BField fb = Magnet_field(b, p);
        const BField fc = c ? Magnet_field(*c, p) : BField{0.0, 0.0};
        const double scale = std::max(1e-3, std::hypot(fa.bx, fa.by));
        EXPECT_NEAR(fa.bx, fb.bx + fc.bx, 1e-12 * scale) << label << " at (" << p.x << ", " << p.y << ")";
        EXPECT_NEAR(fa.by, fb.by + fc.by, 1e-12 * scale) << label << " at (" << p.x << ", " << p.y << ")";
    }
}

TEST(Modifiers, CentroidOfPolygonsOfKnownCentre) {
    struct Case {
        const char* name;
        std::vector<Point> vertices;
        Point centroid;
    } cases[] = {
        // A triangle's centroid is its vertex mean.
        {"triangle", kTriangle, {(-0.03 - 0.02 - 0.012) / 3, (-0.01 + 0.005 - 0.015) / 3}},
        // A square, far from the origin.
        {"square", {{100.0, 200.0}, {100.0, 200.002}, {100.002, 200.002}, {100.002, 200.0}}, {100.001, 200.001}},
        // An L of two rectangles: [0,3]x[0,1] (area 3, centre (1.5, 0.5)) and
        // [0,1]x[1,3] (area 2, centre (0.5, 2)).
        {"L", {{0, 0}, {0, 3}, {1, 3}, {1, 1}, {3, 1}, {3, 0}}, {(3 * 1.5 + 2 * 0.5) / 5, (3 * 0.5 + 2 * 2.0) / 5}},
    };
    for (const Case& c : cases) {
        const OwnedMagnet m = single(1.0, 0.0, c.vertices);
        const Point g = PolyBlock_centroid(Magnet_poly(*m, 0));
        EXPECT_NEAR(g.x, c.centroid.x, 1e-12 * (1.0 + std::fabs(c.centroid.x))) << c.name;
        EXPECT_NEAR(g.y, c.centroid.y, 1e-12 * (1.0 + std::fabs(c.centroid.y))) << c.name;
    }
}

// Turning every block about its centroid by theta and moving the centroid to
// its turned place turns the whole magnet about the origin.  The field is
// then F'(z) = e^(-i theta) F(e^(-i theta) z) with F = B_y + i B_x, so the
// harmonic of the 2N-pole (order k = N - 1) turns by -N theta.
TEST(Modifiers, TurningTheWholeMagnetTurnsEachHarmonicByItsPoleNumber) {
    const OwnedMagnet original = three_blocks();
    const std::vector<Complex> before = harmonics(*original);
    for (double theta : {0.3, -1.1, kPi / 2, kPi}) {
        OwnedMagnet m(Magnet_copy(*original));
        for (uint32_t j = 0; j < Magnet_poly_count(*m); ++j) {
            const Point g = PolyBlock_centroid(Magnet_poly(*m, j));
            const Point moved = turned(g, {0.0, 0.0}, theta);
            m = Magnet_rotate_block(*m, j, theta);
            m = Magnet_move_block(*m, j, moved.x - g.x, moved.y - g.y);
        }
        EXPECT_GT(Magnet_area(*m), 0.0) << "clockwise";
        const std::vector<Complex> after = harmonics(*m);
        for (int k = 0; k < kOrders; ++k) {
            const Complex expected = std::polar(1.0, -(k + 1) * theta) * before[k];
            EXPECT_LT(std::abs(after[k] - expected), 1e-12 * largest(before)) << "theta " << theta << " k " << k;
        }
    }
}

TEST(Modifiers, ScalingEveryRemanenceScalesEveryHarmonic) {
    const OwnedMagnet original = three_blocks();
    const std::vector<Complex> before = harmonics(*original);
    for (double s : {1.01, 0.5, -2.0, 0.0}) {
        OwnedMagnet m(Magnet_copy(*original));
        for (uint32_t j = 0; j < Magnet_poly_count(*m); ++j) m = Magnet_scale_remanence(*m, j, s);
        const std::vector<Complex> after = harmonics(*m);
        for (int k = 0; k < kOrders; ++k)
            EXPECT_LT(std::abs(after[k] - s * before[k]), 1e-13 * largest(before)) << "s " << s << " k " << k;
    }
}

TEST(Modifiers, MovedBlockHasTheFieldOfTheMovedPolygon) {
    const OwnedMagnet original = three_blocks();
    const OwnedMagnet moved = Magnet_move_block(*original, 1, 0.002, -0.0035);
    OwnedMagnet by_hand;
    add_polygon(by_hand.get(), 0.9, -0.4, kPentagon);
    add_polygon(by_hand.get(), -0.3, 1.1, shifted(kTriangle, 0.002, -0.0035));
    add_polygon(by_hand.get(), 0.5, 0.7, kQuadrilateral);
    expect_field_sum(*moved, *by_hand, nullptr, "moved block");
    // The caller's magnet is untouched.
    EXPECT_EQ(PolyBlock_points(Magnet_poly(*original, 1))[0].x, kTriangle[0].x);
}

// A block turned about its centroid g by theta, remanence with it, has at
// g + R(p - g) the field R B(p).
TEST(Modifiers, TurnedBlockCarriesItsFieldRoundItsCentroid) {
    const OwnedMagnet block = single(0.9, -0.4, kPentagon);
    const Point g = PolyBlock_centroid(Magnet_poly(*block, 0));
    for (double theta : {0.02, 1.0, -2.5}) {
        const OwnedMagnet turned_block = Magnet_rotate_block(*block, 0, theta);
        const Point g_after = PolyBlock_centroid(Magnet_poly(*turned_block, 0));
        EXPECT_NEAR(g_after.x, g.x, 1e-15);
        EXPECT_NEAR(g_after.y, g.y, 1e-15);
        EXPECT_NEAR(Magnet_area(*turned_block), Magnet_area(*block), 1e-15) << "clockwise, same area";
        for (const Point& p : kFieldPoints) {
            const BField b = Magnet_field(*block, p);
            const BField expected{std::cos(theta) * b.bx - std::sin(theta) * b.by,
                                  std::sin(theta) * b.bx + std::cos(theta) * b.by};
            const BField got = Magnet_field(*turned_block, turned(p, g, theta));
            EXPECT_NEAR(got.bx, expected.bx, 1e-12) << "theta " << theta;
            EXPECT_NEAR(got.by, expected.by, 1e-12) << "theta " << theta;
        }
    }
}

// The field is linear in the remanence: turning it by delta gives
// cos(delta) B(B_r) + sin(delta) B(B_r turned by 90 degrees).
TEST(Modifiers, TurnedRemanenceIsTheSuperpositionOfItsComponents) {
    const OwnedMagnet block = single(0.9, -0.4, kPentagon);
    const double delta = 0.3;
    const OwnedMagnet tilted = Magnet_rotate_remanence(*block, 0, delta);
    const OwnedMagnet along = single(std::cos(delta) * 0.9, std::cos(delta) * -0.4, kPentagon);
    const OwnedMagnet across = single(std::sin(delta) * 0.4, std::sin(delta) * 0.9, kPentagon);
    expect_field_sum(*tilted, *along, &*across, "turned remanence");
}

TEST(Modifiers, RemovedBlockLeavesTheOthersInOrder) {
    const OwnedMagnet original = three_blocks();
    const OwnedMagnet fewer = Magnet_remove_block(*original, 0);
    ASSERT_EQ(Magnet_poly_count(*fewer), 2u);
    EXPECT_STREQ(Magnet_poly(*fewer, 0).name, "b");
    EXPECT_STREQ(Magnet_poly(*fewer, 1).name, "c");
    const OwnedMagnet removed = single(0.9, -0.4, kPentagon);
    expect_field_sum(*original, *fewer, &*removed, "removed block");
    EXPECT_EQ(Magnet_poly_count(*original), 3u);
}

// A trim block given counter-clockwise is stored clockwise: the magnet's area
// grows by the block's area, and the field is that of the clockwise polygon.
TEST(Modifiers, TrimBlockIsStoredClockwiseInEitherOrder) {
    const OwnedMagnet original = three_blocks();
    const std::vector<Point> clockwise = {{-0.004, 0.03}, {0.002, 0.034}, {0.003, 0.027}};
    const std::vector<Point> counter(clockwise.rbegin(), clockwise.rend());
    const OwnedMagnet alone = single(0.2, -0.6, clockwise);
    for (const auto* order : {&clockwise, &counter}) {
        const OwnedMagnet trimmed = Magnet_add_trim_block(*original, order->data(), 3, 0.2, -0.6, "trim");
        ASSERT_EQ(Magnet_poly_count(*trimmed), 4u);
        EXPECT_STREQ(Magnet_poly(*trimmed, 3).name, "trim");
        EXPECT_NEAR(Magnet_area(*trimmed), Magnet_area(*original) + Magnet_area(*alone), 1e-15);
        EXPECT_GT(Magnet_area(*alone), 0.0);
        expect_field_sum(*trimmed, *original, &*alone, "trim block");
    }
}

TEST(Modifiers, RefusesBadRequests) {
    const OwnedMagnet m = three_blocks();
    const Point line[] = {{0.0, 0.0}, {0.01, 0.01}, {0.02, 0.02}};
    const Point two[] = {{0.0, 0.0}, {0.01, 0.01}};
    const Point with_nan[] = {{0.0, 0.0}, {0.01, NAN}, {0.02, 0.0}};
    struct Case {
        const char* name;
        void (*call)(const Magnet&);
        const char* message;
    };
    static const Point* s_line = line;
    static const Point* s_two = two;
    static const Point* s_nan = with_nan;
    const Case cases[] = {
        {"move past the end", [](const Magnet& g) { Magnet_move_block(g, 3, 0.0, 0.0); },
         "Block 3 does not exist: the magnet has 3 polygon blocks"},
        {"turn past the end", [](const Magnet& g) { Magnet_rotate_block(g, 7, 0.1); },
         "Block 7 does not exist: the magnet has 3 polygon blocks"},
        {"remove past the end", [](const Magnet& g) { Magnet_remove_block(g, 3); },
         "Block 3 does not exist: the magnet has 3 polygon blocks"},
        {"infinite move", [](const Magnet& g) { Magnet_move_block(g, 0, INFINITY, 0.0); },
         "The displacement in x is inf: it must be a finite number"},
        {"NaN angle", [](const Magnet& g) { Magnet_rotate_remanence(g, 0, NAN); },
         "The easy-axis angle is nan: it must be a finite number"},
        {"NaN factor", [](const Magnet& g) { Magnet_scale_remanence(g, 0, NAN); },
         "The remanence factor is nan: it must be a finite number"},
        {"two vertices", [](const Magnet& g) { Magnet_add_trim_block(g, s_two, 2, 1.0, 0.0, nullptr); },
         "A trim block needs at least 3 vertices, not 2"},
        {"zero area", [](const Magnet& g) { Magnet_add_trim_block(g, s_line, 3, 1.0, 0.0, nullptr); },
         "The trim block's polygon has zero area"},
        {"NaN vertex", [](const Magnet& g) { Magnet_add_trim_block(g, s_nan, 3, 1.0, 0.0, nullptr); },
         "The trim block's y coordinate is nan: it must be a finite number"},
    };
    for (const Case& c : cases) {
        try {
            c.call(*m);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const WedgeoptError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
            EXPECT_EQ(e.source, "modifiers") << c.name;
        }
    }
}

}  // namespace
