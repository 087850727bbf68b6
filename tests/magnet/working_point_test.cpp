// Working points of magnet blocks: the rod's uniform demagnetising field
// H = -B_r / ((1 + mu_r) mu0) in closed form, and the block that a line
// current drives lowest.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "magnet/permeable.h"
#include "magnet/working_point.h"
#include "support/magnet_fixtures.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kMu0 = 4e-7 * kPi;

std::vector<Point> square(double cx, double cy, double half) {
    return {{cx - half, cy - half}, {cx - half, cy + half}, {cx + half, cy + half}, {cx + half, cy - half}};
}

TEST(WorkingPoint, RodHasTheUniformDemagnetisingField) {
    OwnedMagnet magnet;
    std::vector<Point> rod;
    for (int k = 0; k < 256; ++k)
        rod.push_back({0.01 * std::cos(-2.0 * kPi * k / 256), 0.01 * std::sin(-2.0 * kPi * k / 256)});
    add_polygon(magnet.get(), -0.6, 1.2 * std::sin(kPi / 3), rod);  // 1.2 T at 120 degrees
    for (double mur : {1.0, 1.05, 1.6}) {
        const PermeableResult result = Magnet_permeable(*magnet, {.mur = mur, .cells_per_side = 2});
        const std::vector<BlockWorkingPoint> points = Magnet_working_points(*magnet, result);
        ASSERT_EQ(points.size(), 1u);
        const double expected = -1.2 / ((1.0 + mur) * kMu0) * 1e-3;
        EXPECT_NEAR(points[0].lowest_h, expected, 1e-3 * std::fabs(expected)) << "mu_r " << mur;
        EXPECT_LT(std::hypot(points[0].where.x, points[0].where.y), 0.01) << "mu_r " << mur;
    }
}

// Two equal squares magnetised along +x; a line current above the second
// drives its field along -x there, so the second block is the lowest; a
// block without remanence has no working point.
TEST(WorkingPoint, NamesTheBlockDrivenLowest) {
    for (double mur : {1.0, 1.1}) {
        OwnedMagnet magnet;
        add_polygon(magnet.get(), 1.2, 0.0, square(0.0, 0.0, 0.01));
        add_polygon(magnet.get(), 0.0, 0.0, square(0.05, 0.0, 0.01));
        dynarray_push(&magnet->rects, RectBlock{0.09, -0.01, 0.02, 0.02, 1.2, 0.0});
        // B = 2e-7 I / d round the wire: below a wire with I > 0 it points along +x,
        // so the current is negative.
        dynarray_push(&magnet->copperwires, CopperWire{0.1, 0.02, 0.001, -20000.0});
        const PermeableResult result = Magnet_permeable(*magnet, {.mur = mur, .cells_per_side = 3});
        const std::vector<BlockWorkingPoint> points = Magnet_working_points(*magnet, result);
        ASSERT_EQ(points.size(), 3u);
        EXPECT_TRUE(std::isnan(points[1].lowest_h)) << mur;
        EXPECT_EQ(lowest_working_point(points), 2) << mur;
        EXPECT_LT(points[2].lowest_h, points[0].lowest_h) << mur;
        EXPECT_NEAR(points[2].where.x, 0.1, 0.01) << mur;
        EXPECT_NEAR(points[2].where.y, 0.0, 0.01) << mur;
    }
    EXPECT_EQ(lowest_working_point({}), -1);
}

}  // namespace
