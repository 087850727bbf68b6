// The symmetry built into the rings shows in the harmonics of their field:
// top/bottom symmetry leaves no skew harmonics on a circle on the x axis;
// quadrant symmetry leaves only normal harmonics of odd order about the axis.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "halbach/halbach.h"
#include "halbach_test_support.h"
#include "magnet/harmonics.h"

namespace {

constexpr int kOrders = 8;

struct Harmonics {
    std::vector<double> normal;
    std::vector<double> skew;
};

Harmonics harmonics_of(const Magnet& magnet, Point centre, double r) {
    OwnedVector normal(vector_new(kOrders));
    OwnedVector skew(vector_new(kOrders));
    Magnet_harmonics(magnet, centre, r, normal.get(), skew.get());
    return {std::vector<double>(normal.get(), normal.get() + kOrders),
            std::vector<double>(skew.get(), skew.get() + kOrders)};
}

double largest(const std::vector<double>& values) {
    double m = 0.0;
    for (double v : values) m = std::fmax(m, std::fabs(v));
    return m;
}

// A wedge centred on the x axis is its own top/bottom image: it fits the
// symmetry only when magnetised along y (px = 0).  A wedge centred on the y
// axis under quadrant symmetry is its own left/right image: py = 0.
OwnedVector symmetric_params(const HalbachSpec& spec, std::vector<int> zero_px_pairs, std::vector<int> zero_py_pairs) {
    OwnedVector params = varied_params(2 * makemagnet_halbach_open_count(spec), 0.6, 0.2);
    for (int k : zero_px_pairs) params[2 * k] = 0.0;
    for (int k : zero_py_pairs) params[2 * k + 1] = 0.0;
    return params;
}

HalbachSpec spec_of(int S, int M, int halfoff, int removeadjacent, double ym) {
    return HalbachSpec{0.025, 1.07, 16, M, halfoff, removeadjacent, S, ym, 0.0};
}

TEST(RingSymmetry, TopBottomSymmetryLeavesNoSkewHarmonicsOnTheXAxis) {
    struct Layout {
        const char* name;
        HalbachSpec spec;
        std::vector<int> on_x_axis;  // pairs of wedges centred on the x axis
    };
    const std::vector<Layout> layouts = {
        {"halfoff0", spec_of(2, 2, 0, 0, 0.0), {}},
        {"halfoff1", spec_of(2, 2, 1, 0, 0.0), {0, 8}},
        {"halfoff1_gap_removal", spec_of(2, 2, 1, 1, 0.004), {}},
        {"halfoff0_gap", spec_of(2, 2, 0, 0, 0.003), {}},
        {"one_midplane_gap", spec_of(2, 1, 1, 1, 0.004), {7}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        OwnedVector params = symmetric_params(layout.spec, layout.on_x_axis, {});
        OwnedMagnet magnet = build_magnet([&](Magnet* m) { makemagnet_halbach_open(m, params.get(), layout.spec); });
        for (const Point centre : {Point{0.0, 0.0}, Point{0.004, 0.0}, Point{-0.003, 0.0}}) {
            const Harmonics h = harmonics_of(*magnet, centre, 0.01);
            ASSERT_GT(largest(h.normal), 1e-3);
            EXPECT_LT(largest(h.skew), 1e-12 * largest(h.normal)) << "centre x " << centre.x;
        }
    }

    // The oval ring is always built with its mirror image.
    OwnedVector params = varied_params(20, 0.004, 0.002);
    OwnedMagnet oval = build_magnet([&](Magnet* m) {
        makemagnet_halbach_ovalwedges(m, params.get(), 0.01, 0.02, 1.07, 2, 0.002, kPi / 3, rad(5.0));
    });
    for (const Point centre : {Point{0.0, 0.0}, Point{0.012, 0.0}}) {
        const Harmonics h = harmonics_of(*oval, centre, 0.004);
        ASSERT_GT(largest(h.normal), 1e-3);
        EXPECT_LT(largest(h.skew), 1e-12 * largest(h.normal)) << "oval, centre x " << centre.x;
    }
}

// With quadrant symmetry, B(-x, y) = (Bx, -By) and B(x, -y) = (-Bx, By): the
// field is odd in z and normal, so only b_1, b_3, b_5, ... remain.  This
// holds for halfoff 1 only because the wedge on the positive x axis has its
// image on the negative x axis.
TEST(RingSymmetry, QuadrantSymmetryLeavesOnlyOddNormalHarmonics) {
    struct Layout {
        const char* name;
        HalbachSpec spec;
        std::vector<int> on_x_axis;
        std::vector<int> on_y_axis;
    };
    const std::vector<Layout> layouts = {
        {"halfoff0", spec_of(4, 2, 0, 0, 0.0), {}, {}},
        {"halfoff1_whole_ring", spec_of(4, 2, 1, 0, 0.0), {4}, {0}},
        {"cross_gap_removal", spec_of(4, 4, 1, 1, 0.005), {}, {}},
        {"horizontal_gap_removal", spec_of(4, 2, 0, 1, 0.003), {}, {}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        OwnedVector params = symmetric_params(layout.spec, layout.on_x_axis, layout.on_y_axis);
        OwnedMagnet magnet = build_magnet([&](Magnet* m) { makemagnet_halbach_open(m, params.get(), layout.spec); });
        const Harmonics h = harmonics_of(*magnet, Point{0.0, 0.0}, 0.01);
        const double scale = largest(h.normal);
        ASSERT_GT(std::fabs(h.normal[1]), 1e-3);
        EXPECT_LT(largest(h.skew), 1e-12 * scale);
        for (int k = 0; k < kOrders; k += 2) EXPECT_LT(std::fabs(h.normal[k]), 1e-12 * scale) << "order " << k;
    }
}

}  // namespace
