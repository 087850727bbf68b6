// Open-midplane wedge ring: layouts, images, removal, gap clipping, depth
// mapping and the fatal checks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "halbach/halbach.h"
#include "halbach_test_support.h"

namespace {

HalbachSpec ring_spec(int W, int S, int M, int halfoff, int removeadjacent, double ym = 0.0, double thmid_deg = 0.0) {
    return HalbachSpec{0.025, 1.07, W, M, halfoff, removeadjacent, S, ym, rad(thmid_deg)};
}

OwnedMagnet build_open(const HalbachSpec& spec, const double* params) {
    return build_magnet([&](Magnet* m) { makemagnet_halbach_open(m, params, spec); });
}

OwnedMagnet build_open_varied(const HalbachSpec& spec) {
    OwnedVector params = varied_params(2 * makemagnet_halbach_open_count(spec), 0.6, 0.2);
    return build_open(spec, params.get());
}

struct OpenLayout {
    const char* name;
    HalbachSpec spec;
    int K;
    int blocks;
    std::vector<double> centres_deg;  // block centre angles in polys order; empty: not checked
};

const std::vector<OpenLayout>& open_layouts() {
    static const std::vector<OpenLayout> layouts = {
        {"W16_S2_halfoff0", ring_spec(16, 2, 2, 0, 0), 8, 16,
         {168.75, -168.75, 146.25, -146.25, 123.75, -123.75, 101.25, -101.25, 78.75, -78.75, 56.25, -56.25, 33.75,
          -33.75, 11.25, -11.25}},
        {"W16_S2_halfoff1", ring_spec(16, 2, 2, 1, 0), 9, 16,
         {180, 157.5, -157.5, 135, -135, 112.5, -112.5, 90, -90, 67.5, -67.5, 45, -45, 22.5, -22.5, 0}},
        {"W16_S2_M2_halfoff1_remove", ring_spec(16, 2, 2, 1, 1), 7, 14,
         {157.5, -157.5, 135, -135, 112.5, -112.5, 90, -90, 67.5, -67.5, 45, -45, 22.5, -22.5}},
        {"W16_S2_M2_halfoff0_remove", ring_spec(16, 2, 2, 0, 1), 6, 12,
         {146.25, -146.25, 123.75, -123.75, 101.25, -101.25, 78.75, -78.75, 56.25, -56.25, 33.75, -33.75}},
        {"W16_S4_halfoff0", ring_spec(16, 4, 2, 0, 0), 4, 16,
         {78.75, -78.75, 101.25, -101.25, 56.25, -56.25, 123.75, -123.75, 33.75, -33.75, 146.25, -146.25, 11.25,
          -11.25, 168.75, -168.75}},
        // The wedge centred on the x axis gets its left/right image at 180 degrees.
        {"W16_S4_halfoff1", ring_spec(16, 4, 2, 1, 0), 5, 16,
         {90, -90, 67.5, -67.5, 112.5, -112.5, 45, -45, 135, -135, 22.5, -22.5, 157.5, -157.5, 0, 180}},
        {"W16_S2_M2_thmidplane10", ring_spec(16, 2, 2, 0, 0, 0.0, 10.0), 8, 16,
         {160, -160, 140, -140, 120, -120, 100, -100, 80, -80, 60, -60, 40, -40, 20, -20}},
        // One midplane on the left: only the wedge at 180 degrees is removed.
        {"W16_S2_M1_halfoff1_remove", ring_spec(16, 2, 1, 1, 1), 8, 15,
         {157.5, -157.5, 135, -135, 112.5, -112.5, 90, -90, 67.5, -67.5, 45, -45, 22.5, -22.5, 0}},
        {"W16_S4_M4_halfoff1_remove", ring_spec(16, 4, 4, 1, 1), 3, 12,
         {67.5, -67.5, 112.5, -112.5, 45, -45, 135, -135, 22.5, -22.5, 157.5, -157.5}},
        {"W16_S4_M4_halfoff0_remove", ring_spec(16, 4, 4, 0, 1), 2, 8,
         {56.25, -56.25, 123.75, -123.75, 33.75, -33.75, 146.25, -146.25}},
        {"W12_S1_halfoff0", ring_spec(12, 1, 2, 0, 0), 12, 12,
         {345, 315, 285, 255, 225, 195, 165, 135, 105, 75, 45, 15}},
        // The same layouts with an open gap (centres move with the clipping).
        {"W16_S2_M2_halfoff0_gap", ring_spec(16, 2, 2, 0, 0, 0.002), 8, 16, {}},
        {"W16_S2_M2_halfoff1_remove_gap", ring_spec(16, 2, 2, 1, 1, 0.008), 7, 14, {}},
        {"W16_S2_M2_halfoff0_remove_gap", ring_spec(16, 2, 2, 0, 1, 0.004), 6, 12, {}},
        {"W16_S2_M1_halfoff1_remove_gap", ring_spec(16, 2, 1, 1, 1, 0.006), 8, 15, {}},
        {"W16_S4_M4_halfoff1_remove_gap", ring_spec(16, 4, 4, 1, 1, 0.006), 3, 12, {}},
        {"W16_S4_M4_halfoff0_remove_gap", ring_spec(16, 4, 4, 0, 1, 0.004), 2, 8, {}},
        {"W16_S2_M2_thmidplane10_gap", ring_spec(16, 2, 2, 0, 0, 0.005, 10.0), 8, 16, {}},
        {"W16_S2_M2_halfoff1_remove_pushed", ring_spec(16, 2, 2, 1, 1, 0.015), 7, 14, {}},
    };
    return layouts;
}

TEST(OpenRing, LayoutCountsCentresAndClockwiseBlocks) {
    for (const OpenLayout& layout : open_layouts()) {
        SCOPED_TRACE(layout.name);
        EXPECT_EQ(makemagnet_halbach_open_count(layout.spec), layout.K);
        OwnedMagnet magnet = build_open_varied(layout.spec);
        ASSERT_EQ(Magnet_poly_count(*magnet), static_cast<uint32_t>(layout.blocks));
        expect_all_blocks_clockwise(*magnet, layout.name);
        for (std::size_t i = 0; i < layout.centres_deg.size(); ++i)
            EXPECT_NEAR(angle_gap_deg(centre_angle_deg(Magnet_poly(*magnet, i)), layout.centres_deg[i]), 0.0, 1e-9)
                << "block " << i;
    }
}

TEST(OpenRing, ThmidplaneRingSpansTheTopHalfOutsideTheMidplaneAngle) {
    OwnedMagnet magnet = build_open_varied(ring_spec(16, 2, 2, 0, 0, 0.0, 10.0));
    double lowest = 180.0;
    double highest = 0.0;
    for (uint32_t i = 0; i < Magnet_poly_count(*magnet); ++i) {
        const PolyBlock& block = Magnet_poly(*magnet, i);
        if (vertex_mean(block).y < 0.0) continue;
        for (uint32_t k = 0; k < block.vertices.count; ++k) {
            const Point& p = PolyBlock_points(block)[k];
            lowest = std::fmin(lowest, deg(std::atan2(p.y, p.x)));
            highest = std::fmax(highest, deg(std::atan2(p.y, p.x)));
        }
    }
    EXPECT_NEAR(lowest, 10.0, 1e-9);
    EXPECT_NEAR(highest, 170.0, 1e-9);
}

// A gap layout: its half-height and the number of blocks the cut must reach.
struct GapCase {
    const char* name;
    HalbachSpec spec;
    int cut_blocks;
};

// Every block touching the gap is cut off at y = +/-ym (and, with four
// midplanes, at x = +/-ym); nothing of a clipped block stays inside the gap.
TEST(OpenRing, GapClippingCutsEveryBlockTouchingTheGap) {
    const std::vector<GapCase> cases = {
        {"M2_halfoff0", ring_spec(16, 2, 2, 0, 0, 0.002), 4},          // wedges at +/-11.25, +/-168.75
        {"M2_halfoff1_remove", ring_spec(16, 2, 2, 1, 1, 0.008), 4},   // wedges at +/-22.5, +/-157.5
        {"M4_halfoff1_remove", ring_spec(16, 4, 4, 1, 1, 0.006), 8},   // 4 cut in y, 4 in x
        {"M2_thmidplane10", ring_spec(16, 2, 2, 0, 0, 0.005, 10.0), 4},  // wedges at +/-20, +/-160
    };
    for (const GapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const double ym = c.spec.ymidplane;
        OwnedMagnet magnet = build_open_varied(c.spec);
        int cut = 0;
        for (uint32_t i = 0; i < Magnet_poly_count(*magnet); ++i) {
            const PolyBlock& block = Magnet_poly(*magnet, i);
            bool on_cut = false;
            for (uint32_t k = 0; k < block.vertices.count; ++k) {
                const Point& p = PolyBlock_points(block)[k];
                EXPECT_GE(std::fabs(p.y), ym * (1 - 1e-12)) << "block " << i;
                if (c.spec.midplanes == 4) {
                    EXPECT_GE(std::fabs(p.x), ym * (1 - 1e-12)) << "block " << i;
                }
                on_cut = on_cut || std::fabs(std::fabs(p.y) - ym) < 1e-15 ||
                         (c.spec.midplanes == 4 && std::fabs(std::fabs(p.x) - ym) < 1e-15);
            }
            if (on_cut) ++cut;
        }
        EXPECT_EQ(cut, c.cut_blocks);
    }
}

// With one midplane the gap is on the left, where the removal acts: only
// blocks left of the y axis are clipped.
TEST(OpenRing, OneMidplaneClipsOnlyTheLeftSide) {
    const double ym = 0.006;
    OwnedMagnet magnet = build_open_varied(ring_spec(16, 2, 1, 1, 1, ym));
    int left_cut = 0;
    int right_inside_gap = 0;
    for (uint32_t i = 0; i < Magnet_poly_count(*magnet); ++i) {
        const PolyBlock& block = Magnet_poly(*magnet, i);
        const bool left = vertex_mean(block).x < 0.0;
        bool on_cut = false;
        bool inside = false;
        for (uint32_t k = 0; k < block.vertices.count; ++k) {
            const Point& p = PolyBlock_points(block)[k];
            if (left) {
                EXPECT_GE(std::fabs(p.y), ym * (1 - 1e-12)) << "block " << i;
            }
            on_cut = on_cut || std::fabs(std::fabs(p.y) - ym) < 1e-15;
            inside = inside || std::fabs(p.y) < ym;
        }
        if (left && on_cut) ++left_cut;
        if (!left) {
            EXPECT_EQ(block.vertices.count, 4u) << "block " << i;
            if (inside) ++right_inside_gap;
        }
    }
    EXPECT_EQ(left_cut, 2);          // the wedges at +/-157.5
    EXPECT_EQ(right_inside_gap, 3);  // the wedges at 0 and +/-22.5 stay whole
}

// Near a wide gap the outer face moves out to cos(h) rho + depth, rho the
// distance at which the wedge's edge further from the midplane leaves the gap.
TEST(OpenRing, WedgesNearAWideGapArePushedOut) {
    const double h = rad(11.25);
    const double length = 0.8;
    const double depth = 0.2 * std::pow(std::sin(std::sqrt(length)), 2);
    auto uniform = [&](const HalbachSpec& spec) {
        const int P = 2 * makemagnet_halbach_open_count(spec);
        std::vector<double> values(P);
        for (int i = 0; i < P; i += 2) values[i] = length;
        return make_vector(values);
    };

    // Two midplanes: the wedge at 157.5 degrees, edges at 146.25 and 168.75.
    {
        const double ym = 0.015;
        const HalbachSpec spec = ring_spec(16, 2, 2, 1, 1, ym);
        OwnedVector params = uniform(spec);
        OwnedMagnet magnet = build_open(spec, params.get());
        const double rho = ym / std::sin(rad(146.25));
        ASSERT_GT(std::cos(h) * rho, spec.R);
        EXPECT_NEAR(max_vertex_radius(Magnet_poly(*magnet, 0)), (std::cos(h) * rho + depth) / std::cos(h), 1e-15);
    }
    // One midplane: wedge 0 (next to the positive x axis) is never pushed
    // out, while its mirror position next to the gap (wedge 7) is.
    {
        const double ym = 0.02;
        const HalbachSpec spec = ring_spec(16, 2, 1, 0, 0, ym);
        OwnedVector params = uniform(spec);
        OwnedMagnet magnet = build_open(spec, params.get());
        const uint32_t last = Magnet_poly_count(*magnet) - 2;  // wedge 0, before its image
        EXPECT_NEAR(centre_angle_deg(Magnet_poly(*magnet, last)), 11.25, 1e-9);
        EXPECT_NEAR(max_vertex_radius(Magnet_poly(*magnet, last)), (spec.R + depth) / std::cos(h), 1e-15);
        const double rho = ym / std::sin(rad(157.5));
        EXPECT_NEAR(max_vertex_radius(Magnet_poly(*magnet, 0)), (std::cos(h) * rho + depth) / std::cos(h), 1e-15);
    }
}

TEST(OpenRing, ClipKeepsTheStrictSideAndAddsEdgeCrossings) {
    ScopedDynArray square(sizeof(Point));
    for (Point p : {Point{0, 0}, Point{0, 2}, Point{2, 2}, Point{2, 0}}) dynarray_push(square.get(), p);

    struct ClipCase {
        const char* name;
        Point p0, n;
        std::vector<Point> expected;
    };
    const std::vector<ClipCase> cases = {
        // keep y > 1: the crossings of the two side edges, in walk order
        {"cut_through", {0, 1}, {0, -1}, {{0, 1}, {0, 2}, {2, 2}, {2, 1}}},
        // keep y > 0: the bottom vertices lie on the line; the edges ending
        // on it add them back as crossings
        {"vertices_on_line", {0, 0}, {0, -1}, {{0, 0}, {0, 2}, {2, 2}, {2, 0}}},
        {"all_inside", {0, -1}, {0, -1}, {{0, 0}, {0, 2}, {2, 2}, {2, 0}}},
        {"all_outside", {0, 3}, {0, -1}, {}},
        // keep x < 1
        {"vertical", {1, 0}, {1, 0}, {{0, 0}, {0, 2}, {1, 2}, {1, 0}}},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        DynArray clipped = Poly_clip_halfplane(*square, c.p0, c.n);
        ASSERT_EQ(clipped.count, c.expected.size());
        for (uint32_t k = 0; k < clipped.count; ++k) {
            EXPECT_DOUBLE_EQ(dynarray_at<Point>(clipped, k).x, c.expected[k].x) << k;
            EXPECT_DOUBLE_EQ(dynarray_at<Point>(clipped, k).y, c.expected[k].y) << k;
        }
        dynarray_destroy(&clipped);
    }
}

TEST(OpenRing, MidplaneClippingOfHandMadeBlocks) {
    auto square = [](double x0, double y0, double side) {
        PolyBlock block{};
        block.Bx = 1.0;
        block.By = 0.5;
        dynarray_init(&block.vertices, sizeof(Point));
        for (Point p : {Point{x0, y0}, Point{x0, y0 + side}, Point{x0 + side, y0 + side}, Point{x0 + side, y0}})
            dynarray_push(&block.vertices, p);
        return block;
    };
    OwnedMagnet magnet;
    dynarray_push(&magnet->polys, square(0.005, -0.001, 0.0015));  // wholly inside the gap
    dynarray_push(&magnet->polys, square(0.010, -0.003, 0.004));   // straddles; mean y < 0: lower side
    dynarray_push(&magnet->polys, square(-0.010, 0.001, 0.004));   // upper side, on the left
    PolyBlock empty{};
    dynarray_init(&empty.vertices, sizeof(Point));
    dynarray_push(&magnet->polys, empty);

    Magnet_open_midplanes(magnet.get(), 0.002, 2);
    EXPECT_EQ(Magnet_poly(*magnet, 0).vertices.count, 0u);
    const PolyBlock& straddling = Magnet_poly(*magnet, 1);
    for (uint32_t k = 0; k < straddling.vertices.count; ++k) EXPECT_LE(PolyBlock_points(straddling)[k].y, -0.002);
    EXPECT_NEAR(block_area(straddling), 0.004 * 0.001, 1e-18);
    const PolyBlock& upper = Magnet_poly(*magnet, 2);
    EXPECT_NEAR(block_area(upper), 0.004 * 0.003, 1e-18);
    EXPECT_EQ(upper.Bx, 1.0);
    EXPECT_EQ(upper.By, 0.5);
    EXPECT_EQ(Magnet_poly(*magnet, 3).vertices.count, 0u);

    // No gap, or no midplanes: nothing changes.
    Magnet_open_midplanes(magnet.get(), 0.0, 2);
    Magnet_open_midplanes(magnet.get(), 0.001, 0);
    EXPECT_NEAR(block_area(Magnet_poly(*magnet, 2)), 0.004 * 0.003, 1e-18);

    // One midplane: the block on the right keeps its part inside the gap.
    OwnedMagnet one_sided;
    dynarray_push(&one_sided->polys, square(0.010, -0.003, 0.004));
    dynarray_push(&one_sided->polys, square(-0.014, -0.003, 0.004));
    Magnet_open_midplanes(one_sided.get(), 0.002, 1);
    EXPECT_NEAR(block_area(Magnet_poly(*one_sided, 0)), 0.004 * 0.004, 1e-18);
    EXPECT_NEAR(block_area(Magnet_poly(*one_sided, 1)), 0.004 * 0.001, 1e-18);
}

// Pair k drives the k-th kept wedge from the largest angle down; its length L
// gives the depth 0.2 sin^2(sqrt L), its direction the remanence.
TEST(OpenRing, DepthRemanenceAndVerticesFollowTheParameterPairs) {
    const HalbachSpec spec = ring_spec(16, 2, 2, 0, 0);
    const double h = rad(11.25);
    const double t = std::tan(h);
    struct DepthCase {
        double px, py, depth;
    };
    const double half_pi = kPi / 2;
    const std::vector<DepthCase> cases = {
        {half_pi * half_pi, 0.0, 0.2},                           // sin^2(pi/2) = 1: deepest
        {0.0, -kPi * kPi, 0.0},                                  // sin^2(pi) = 0
        {0.3, 0.4, 0.2 * std::pow(std::sin(std::sqrt(0.5)), 2)},  // L = 0.5
        {0.0, 0.0, 0.0},                                         // no direction: unmagnetised
    };
    for (const DepthCase& c : cases) {
        std::vector<double> values(16, 0.5);
        values[0] = c.px;
        values[1] = c.py;
        values[14] = -0.2;  // the last pair drives the wedge at 11.25 degrees
        values[15] = 0.1;
        OwnedVector params = make_vector(values);
        OwnedMagnet magnet = build_open(spec, params.get());
        const PolyBlock& first = Magnet_poly(*magnet, 0);
        const PolyBlock& image = Magnet_poly(*magnet, 1);
        EXPECT_NEAR((max_vertex_radius(first) - min_vertex_radius(first)) * std::cos(h), c.depth, 1e-15);

        const double length = std::hypot(c.px, c.py);
        const double Bx = length > 0 ? 1.07 * c.px / length : 0.0;
        const double By = length > 0 ? 1.07 * c.py / length : 0.0;
        EXPECT_NEAR(first.Bx, Bx, 1e-15);
        EXPECT_NEAR(first.By, By, 1e-15);
        EXPECT_NEAR(image.Bx, -Bx, 1e-15);
        EXPECT_NEAR(image.By, By, 1e-15);

        // The wedge at 168.75 degrees: (R, tR), (Ro, tRo), (Ro, -tRo), (R, -tR) turned by A.
        const double A = rad(168.75);
        const double Ro = spec.R + c.depth;
        const Point frame[4] = {{spec.R, t * spec.R}, {Ro, t * Ro}, {Ro, -t * Ro}, {spec.R, -t * spec.R}};
        ASSERT_EQ(first.vertices.count, 4u);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(PolyBlock_points(first)[k].x, frame[k].x * std::cos(A) - frame[k].y * std::sin(A), 1e-15);
            EXPECT_NEAR(PolyBlock_points(first)[k].y, frame[k].y * std::cos(A) + frame[k].x * std::sin(A), 1e-15);
            // The top/bottom image is the mirror in the x axis, again clockwise.
            EXPECT_EQ(PolyBlock_points(image)[k].x, PolyBlock_points(first)[3 - k].x);
            EXPECT_EQ(PolyBlock_points(image)[k].y, -PolyBlock_points(first)[3 - k].y);
        }

        const PolyBlock& last = Magnet_poly(*magnet, 14);
        EXPECT_NEAR(centre_angle_deg(last), 11.25, 1e-9);
        EXPECT_NEAR(last.Bx, 1.07 * -0.2 / std::hypot(0.2, 0.1), 1e-15);
        EXPECT_NEAR(last.By, 1.07 * 0.1 / std::hypot(0.2, 0.1), 1e-15);
    }
}

TEST(OpenRing, QuadrantImagesCarryMirroredRemanence) {
    // halfoff 0: wedge, top/bottom image, left/right image, its top/bottom image.
    {
        OwnedMagnet magnet = build_open_varied(ring_spec(16, 4, 2, 0, 0));
        const PolyBlock& w = Magnet_poly(*magnet, 0);
        const double expected[4][2] = {{w.Bx, w.By}, {-w.Bx, w.By}, {w.Bx, -w.By}, {-w.Bx, -w.By}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(Magnet_poly(*magnet, i).Bx, expected[i][0]) << i;
            EXPECT_EQ(Magnet_poly(*magnet, i).By, expected[i][1]) << i;
        }
        const PolyBlock& left = Magnet_poly(*magnet, 2);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(PolyBlock_points(left)[k].x, -PolyBlock_points(w)[3 - k].x);
            EXPECT_EQ(PolyBlock_points(left)[k].y, PolyBlock_points(w)[3 - k].y);
        }
    }
    // halfoff 1: the wedge on the x axis and its image across the y axis.
    {
        OwnedMagnet magnet = build_open_varied(ring_spec(16, 4, 2, 1, 0));
        const PolyBlock& w = Magnet_poly(*magnet, 14);
        const PolyBlock& opposite = Magnet_poly(*magnet, 15);
        EXPECT_EQ(opposite.Bx, w.Bx);
        EXPECT_EQ(opposite.By, -w.By);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(PolyBlock_points(opposite)[k].x, -PolyBlock_points(w)[3 - k].x);
            EXPECT_EQ(PolyBlock_points(opposite)[k].y, PolyBlock_points(w)[3 - k].y);
        }
        EXPECT_EQ(Magnet_poly_count(*magnet), 16u);
    }
}

struct FatalCase {
    const char* name;
    HalbachSpec spec;
    int P;  // -1: the right length
    const char* message;
};

TEST(OpenRing, FatalChecksReportTheirTexts) {
    const std::vector<FatalCase> cases = {
        {"wedges_not_multiple_of_midplanes", ring_spec(15, 2, 2, 1, 1), 16,
         "removeadjacent=1 but number of wedges (15) not a multiple of number of midplanes (2) in "
         "makemagnet_halbach_open"},
        // the removal check comes before the thmidplane checks
        {"removal_check_first", ring_spec(15, 4, 2, 1, 1, 0.0, 10.0), 16,
         "removeadjacent=1 but number of wedges (15) not a multiple of number of midplanes (2) in "
         "makemagnet_halbach_open"},
        {"thmidplane_symmetry", ring_spec(16, 4, 1, 0, 0, 0.0, 10.0), -1,
         "makemagnet_halbach_open: With thmidplane, symmetry (4 here) must either be equal to midplanes (1) or "
         "midplanes*2 (2)"},
        {"thmidplane_halfoff", ring_spec(16, 2, 2, 1, 0, 0.0, 10.0), -1,
         "makemagnet_halbach_open: With thmidplane, halfoff should be set to zero"},
        {"wrong_parameter_count", ring_spec(16, 2, 2, 0, 0), 10,
         "Wrong number of parameters given to makemagnet_halbach_open: got 10, required 16 for wedges=16 "
         "midplanes=2 halfoff=0 removeadjacent=0 symmetry=2"},
        {"wrong_parameter_count_removal", ring_spec(16, 2, 2, 1, 1), 16,
         "Wrong number of parameters given to makemagnet_halbach_open: got 16, required 14 for wedges=16 "
         "midplanes=2 halfoff=1 removeadjacent=1 symmetry=2"},
        // Inputs that would divide by zero in the layout.
        {"no_wedges", ring_spec(0, 2, 2, 0, 0), 0,
         "makemagnet_halbach_open: number of wedges must be positive (wedges=0 here)"},
        {"no_symmetry", ring_spec(16, 0, 2, 0, 0), 0,
         "makemagnet_halbach_open: symmetry must be positive (symmetry=0 here; 1 none, 2 top/bottom, 4 quad)"},
        {"removal_without_midplanes", ring_spec(16, 2, 0, 1, 1), 0,
         "makemagnet_halbach_open: removeadjacent=1 needs at least one midplane (midplanes=0 here)"},
        // fewer wedges than midplanes is not a multiple of them
        {"fewer_wedges_than_midplanes", ring_spec(2, 1, 4, 1, 1), 0,
         "removeadjacent=1 but number of wedges (2) not a multiple of number of midplanes (4) in "
         "makemagnet_halbach_open"},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int P = c.P >= 0 ? c.P : 2 * makemagnet_halbach_open_count(c.spec);
        OwnedVector params(vector_new(static_cast<uint32_t>(P)));
        const FatalReport fatal = expect_fatal([&] { build_open(c.spec, params.get()); });
        EXPECT_EQ(std::string(fatal.what()), c.message);
        EXPECT_EQ(fatal.source, "makemagnet_halbach_open");
    }
}

TEST(OpenRing, CountGuardsLayoutsThatWouldDivideByZero) {
    struct CountCase {
        HalbachSpec spec;
        const char* message;
    };
    const std::vector<CountCase> cases = {
        {ring_spec(-4, 2, 2, 0, 0), "makemagnet_halbach_open: number of wedges must be positive (wedges=-4 here)"},
        {ring_spec(16, -2, 2, 0, 0),
         "makemagnet_halbach_open: symmetry must be positive (symmetry=-2 here; 1 none, 2 top/bottom, 4 quad)"},
        {ring_spec(16, 2, -1, 1, 1),
         "makemagnet_halbach_open: removeadjacent=1 needs at least one midplane (midplanes=-1 here)"},
        {ring_spec(2, 2, 4, 1, 1),
         "makemagnet_halbach_open: removeadjacent=1 needs at least as many wedges (2) as midplanes (4)"},
    };
    for (const CountCase& c : cases) {
        const FatalReport fatal = expect_fatal([&] { makemagnet_halbach_open_count(c.spec); });
        EXPECT_EQ(std::string(fatal.what()), c.message);
        EXPECT_EQ(fatal.source, "makemagnet_halbach_open");
    }
    // Without removal the midplane count divides nothing.
    EXPECT_EQ(makemagnet_halbach_open_count(ring_spec(16, 2, 0, 0, 0)), 8);
}

}  // namespace
