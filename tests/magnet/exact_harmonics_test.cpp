// Harmonics from the closed-form edge sums against the 360-point sampling:
// every ring layout of the geometry tests (open midplanes, oval apertures,
// clearance), random polygons outside the circle, circles close to an edge
// (aliased orders), and the magnets and circles that must be sampled.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "halbach/halbach.h"
#include "halbach/halbach_test_support.h"
#include "magnet/harmonics.h"
#include "support/magnet_fixtures.h"

namespace {

constexpr int kOrders = 20;
constexpr double kAgreement = 1e-13;

struct Harmonics {
    std::vector<double> normal;
    std::vector<double> skew;
};

Harmonics sampled(const Magnet& magnet, Point centre, double r, int skew_length = kOrders) {
    OwnedVector normal(vector_new(kOrders));
    OwnedVector skew(vector_new(static_cast<uint32_t>(skew_length)));
    Magnet_harmonics_sampled(magnet, centre, r, normal.get(), skew.get());
    return {std::vector<double>(normal.get(), normal.get() + kOrders),
            std::vector<double>(skew.get(), skew.get() + skew_length)};
}

// The exact sums, or empty vectors when the magnet does not qualify.
Harmonics exact(const Magnet& magnet, Point centre, double r, int skew_length = kOrders) {
    OwnedVector normal(vector_alloc(kOrders));
    OwnedVector skew(vector_alloc(static_cast<uint32_t>(skew_length)));
    if (!Magnet_harmonics_exact(magnet, centre, r, normal.get(), skew.get())) return {};
    return {std::vector<double>(normal.get(), normal.get() + kOrders),
            std::vector<double>(skew.get(), skew.get() + skew_length)};
}

Harmonics dispatched(const Magnet& magnet, Point centre, double r) {
    OwnedVector normal(vector_alloc(kOrders));
    OwnedVector skew(vector_alloc(kOrders));
    Magnet_harmonics(magnet, centre, r, normal.get(), skew.get());
    return {std::vector<double>(normal.get(), normal.get() + kOrders),
            std::vector<double>(skew.get(), skew.get() + kOrders)};
}

double largest(const Harmonics& h) {
    double m = 0.0;
    for (double v : h.normal) m = std::fmax(m, std::fabs(v));
    for (double v : h.skew) m = std::fmax(m, std::fabs(v));
    return m;
}

void expect_bitwise_equal(const Harmonics& a, const Harmonics& b, const std::string& label) {
    ASSERT_EQ(a.normal.size(), b.normal.size()) << label;
    ASSERT_EQ(a.skew.size(), b.skew.size()) << label;
    for (std::size_t k = 0; k < a.normal.size(); ++k) EXPECT_EQ(a.normal[k], b.normal[k]) << label << " B" << k;
    for (std::size_t k = 0; k < a.skew.size(); ++k) EXPECT_EQ(a.skew[k], b.skew[k]) << label << " A" << k;
}

// The magnet qualifies for the circle, the edge sums agree with the sampling
// to kAgreement of the largest harmonic, and Magnet_harmonics takes the sums.
void expect_same_quantity(const Magnet& magnet, Point centre, double r, const std::string& label) {
    const Harmonics s = sampled(magnet, centre, r);
    const Harmonics e = exact(magnet, centre, r);
    ASSERT_EQ(e.normal.size(), static_cast<std::size_t>(kOrders)) << label << ": the edge sums were not used";
    const double tolerance = kAgreement * largest(s);
    EXPECT_GT(largest(s), 0.0) << label;
    for (int k = 0; k < kOrders; ++k) {
        EXPECT_NEAR(e.normal[k], s.normal[k], tolerance) << label << " B" << k;
        EXPECT_NEAR(e.skew[k], s.skew[k], tolerance) << label << " A" << k;
    }
    expect_bitwise_equal(dispatched(magnet, centre, r), e, label + " (dispatch)");
    // The batch entry point of the tolerance trials gives the same sums.
    if (magnet.rects.count == 0) {
        Harmonics batch{std::vector<double>(kOrders), std::vector<double>(kOrders)};
        field_kernel::PowerTerms terms;
        PolyBlocks_harmonics_exact(dynarray_items<PolyBlock>(magnet.polys), magnet.polys.count, centre, r, kOrders,
                                   batch.normal.data(), batch.skew.data(), &terms);
        expect_bitwise_equal(batch, e, label + " (polygon batch)");
    }
}

// The magnet must be sampled: the edge sums decline and Magnet_harmonics
// gives exactly the sampling.
void expect_sampled(const Magnet& magnet, Point centre, double r, const std::string& label) {
    EXPECT_TRUE(exact(magnet, centre, r).normal.empty()) << label << ": the edge sums should not apply";
    expect_bitwise_equal(dispatched(magnet, centre, r), sampled(magnet, centre, r), label);
}

HalbachSpec ring_spec(double R, int W, int S, int M, int halfoff, int removeadjacent, double ym = 0.0,
                      double thmid_deg = 0.0) {
    return HalbachSpec{R, 1.07, W, M, halfoff, removeadjacent, S, ym, rad(thmid_deg)};
}

// Open-midplane rings: the layouts of the geometry tests, on the goal circle
// (2R/3 about the axis), an off-centre circle and a circle nearly as large as
// the aperture.
TEST(ExactHarmonics, OpenRingLayoutsAgreeWithSampling) {
    struct Layout {
        const char* name;
        HalbachSpec spec;
    };
    const std::vector<Layout> layouts = {
        {"W16_S2_halfoff0", ring_spec(0.025, 16, 2, 2, 0, 0)},
        {"W16_S2_halfoff1", ring_spec(0.025, 16, 2, 2, 1, 0)},
        {"W16_S2_M2_halfoff1_remove", ring_spec(0.025, 16, 2, 2, 1, 1)},
        {"W16_S2_M2_halfoff0_remove", ring_spec(0.025, 16, 2, 2, 0, 1)},
        {"W16_S4_halfoff0", ring_spec(0.025, 16, 4, 2, 0, 0)},
        {"W16_S4_halfoff1", ring_spec(0.025, 16, 4, 2, 1, 0)},
        {"W16_S2_M2_thmidplane10", ring_spec(0.025, 16, 2, 2, 0, 0, 0.0, 10.0)},
        {"W16_S2_M1_halfoff1_remove", ring_spec(0.025, 16, 2, 1, 1, 1)},
        {"W16_S4_M4_halfoff1_remove", ring_spec(0.025, 16, 4, 4, 1, 1)},
        {"W16_S4_M4_halfoff0_remove", ring_spec(0.025, 16, 4, 4, 0, 1)},
        {"W12_S1_halfoff0", ring_spec(0.025, 12, 1, 2, 0, 0)},
        {"W16_S2_M2_halfoff0_gap", ring_spec(0.025, 16, 2, 2, 0, 0, 0.002)},
        {"W16_S2_M2_halfoff1_remove_gap", ring_spec(0.025, 16, 2, 2, 1, 1, 0.008)},
        {"W16_S2_M2_halfoff0_remove_gap", ring_spec(0.025, 16, 2, 2, 0, 1, 0.004)},
        {"W16_S2_M1_halfoff1_remove_gap", ring_spec(0.025, 16, 2, 1, 1, 1, 0.006)},
        {"W16_S4_M4_halfoff1_remove_gap", ring_spec(0.025, 16, 4, 4, 1, 1, 0.006)},
        {"W16_S4_M4_halfoff0_remove_gap", ring_spec(0.025, 16, 4, 4, 0, 1, 0.004)},
        {"W16_S2_M2_thmidplane10_gap", ring_spec(0.025, 16, 2, 2, 0, 0, 0.005, 10.0)},
        {"W16_S2_M2_halfoff1_remove_pushed", ring_spec(0.025, 16, 2, 2, 1, 1, 0.015)},
        {"W48_S1_default_quad", ring_spec(0.03, 48, 1, 2, 0, 0)},
        {"W16_S2_open_quad_R30", ring_spec(0.03, 16, 2, 2, 1, 1, 0.003)},
    };
    for (const Layout& layout : layouts) {
        const HalbachSpec spec = layout.spec;
        OwnedVector params = varied_params(2 * makemagnet_halbach_open_count(spec), 0.6, 0.2);
        OwnedMagnet magnet = build_magnet([&](Magnet* m) { makemagnet_halbach_open(m, params.get(), spec); });
        const double R = spec.R;
        expect_same_quantity(*magnet, {0.0, 0.0}, 0.6666666666666666 * R, std::string(layout.name) + " goal");
        expect_same_quantity(*magnet, {0.2 * R, -0.1 * R}, 0.4 * R, std::string(layout.name) + " off-centre");
        expect_same_quantity(*magnet, {0.0, 0.0}, 0.95 * R, std::string(layout.name) + " near the wedges");
    }
}

// Saves and restores the program-wide design settings.
using ExactHarmonicsDesign = HalbachSettingsTest;

// The model builder's rings, with and without clearance, oval ones on every
// goal circle of the row the design compares on.
TEST_F(ExactHarmonicsDesign, ModelBuilderRingsOnTheirGoalCircles) {
    struct Setting {
        const char* name;
        HalbachSpec spec;
        double yoval;
        double clearance;
        double gfr;
    };
    const std::vector<Setting> settings = {
        {"default_quad", ring_spec(0.03, 16, 2, 2, 0, 0), 0.0, 0.0, 0.02},
        {"default_quad_clearance", ring_spec(0.03, 16, 2, 2, 0, 0), 0.0, 50e-6, 0.02},
        {"open_quad", ring_spec(0.03, 16, 2, 2, 1, 1, 0.003), 0.0, 0.0, 0.02},
        {"open_quad_clearance", ring_spec(0.03, 16, 2, 2, 1, 1, 0.004), 0.0, 50e-6, 0.02},
        {"oval_dipole", ring_spec(0.03, 16, 2, 2, 0, 0), 0.012, 0.0, 0.02},
        {"oval_gap_clearance", ring_spec(0.03, 16, 2, 2, 1, 1, 0.002), 0.01, 50e-6, 0.02},
        {"oval_thmidplane", ring_spec(0.03, 16, 2, 2, 0, 0, 0.001, 5.0), 0.01, 0.0, 0.02},
    };
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.name);
        geometry.spec = setting.spec;
        geometry.yoval = setting.yoval;
        geometry.clearance = setting.clearance;
        const int P = makemagnet_halbach_nparams(geometry.spec, setting.yoval);
        OwnedVector params = setting.yoval > 0 ? varied_params(P, 0.004, 0.002) : varied_params(P, 0.6, 0.2);
        OwnedMagnet magnet = build_magnet([&](Magnet* m) { makemagnet_halbach(m, params.get(), geometry); });

        OwnedVector normal(vector_new(1));
        OwnedVector skew(vector_new(1));
        normal[0] = 0.3;
        const MultipoleGoal goal{MultipoleGoal_field, {0.0, 0.0}, setting.gfr, normal.get(), skew.get()};
        const double rho = setting.yoval > 0 ? 0.4 * setting.yoval : setting.gfr;
        OwnedGoalFields circles(GoalFields_from_goal(goal, rho));
        ASSERT_GT(circles.size(), 0u);
        for (uint32_t i = 0; i < circles.size(); ++i)
            expect_same_quantity(*magnet, circles[i].gfc, circles[i].gfr, std::string(setting.name) + " circle " +
                                                                              std::to_string(i));
    }
}

// Random polygons, convex or not, wholly outside circles of random centre
// and radius; rectangular blocks too.
TEST(ExactHarmonics, RandomPolygonsOutsideTheCircle) {
    std::mt19937_64 rng(424242);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_real_distribution<double> positive(0.0, 1.0);
    for (int trial = 0; trial < 60; ++trial) {
        const Point centre{0.01 * unit(rng), 0.01 * unit(rng)};
        const double r = 0.005 + 0.015 * positive(rng);
        OwnedMagnet magnet;
        const int blocks = 1 + trial % 6;
        for (int b = 0; b < blocks; ++b) {
            // A star-shaped clockwise polygon whose nearest point stays beyond
            // 1.05 r: centred at distance D with vertex radii up to 0.5 (D - 1.05 r).
            const double D = r * (1.3 + 2.0 * positive(rng));
            const double size = 0.5 * (D - 1.05 * r);
            const double direction = 3.141592653589793 * unit(rng);
            const Point c{centre.x + D * std::cos(direction), centre.y + D * std::sin(direction)};
            const int n = 3 + static_cast<int>(rng() % 8);
            std::vector<Point> vertices;
            for (int k = 0; k < n; ++k) {
                const double angle = -2 * 3.141592653589793 * (k + 0.4 * positive(rng)) / n;
                const double rho = size * (0.3 + 0.7 * positive(rng));
                vertices.push_back({c.x + rho * std::cos(angle), c.y + rho * std::sin(angle)});
            }
            add_polygon(magnet.get(), 1.3 * unit(rng), 1.3 * unit(rng), vertices);
        }
        if (trial % 4 == 0) {
            const RectBlock rect{centre.x + 1.2 * r, centre.y - 0.5 * r, 0.7 * r, 1.1 * r, 0.9 * unit(rng),
                                 0.9 * unit(rng)};
            dynarray_push(&magnet->rects, rect);
        }
        expect_same_quantity(*magnet, centre, r, "trial " + std::to_string(trial));
    }
}

// Circles reaching close to an edge: the sampling folds the orders 360 + k
// (and higher) into order k, and the edge sums add them, down to 0.2 % from
// the nearest edge.  Also a skew Vector longer than the normal one (its
// extra elements are 0) and a magnet without blocks.
TEST(ExactHarmonics, AliasedOrdersNearAnEdgeAndVectorLengths) {
    OwnedMagnet magnet;
    // Two blocks facing the circle about the origin with flat edges at
    // x = 0.01 and at y = -0.012.
    add_polygon(magnet.get(), 1.0, 0.3, {{0.01, -0.004}, {0.01, 0.005}, {0.02, 0.006}, {0.021, -0.005}});
    add_polygon(magnet.get(), -0.2, 1.1, {{-0.006, -0.012}, {0.004, -0.012}, {0.005, -0.02}, {-0.007, -0.021}});
    for (double ratio : {0.5, 0.88, 0.9, 0.95, 0.99, 0.997})
        expect_same_quantity(*magnet, {0.0, 0.0}, 0.01 * ratio, "r/distance=" + std::to_string(ratio));
    expect_sampled(*magnet, {0.0, 0.0}, 0.01 * 0.999, "within 0.2 % of an edge");
    expect_sampled(*magnet, {0.0, 0.0}, 0.01, "touching an edge");

    const Harmonics e = exact(*magnet, {0.0, 0.0}, 0.008, kOrders + 5);
    const Harmonics s = sampled(*magnet, {0.0, 0.0}, 0.008, kOrders + 5);
    ASSERT_EQ(e.skew.size(), static_cast<std::size_t>(kOrders + 5));
    for (int k = kOrders; k < kOrders + 5; ++k) {
        EXPECT_EQ(e.skew[k], 0.0);
        EXPECT_EQ(s.skew[k], 0.0);
    }

    const OwnedMagnet empty;
    const Harmonics none = exact(*empty, {0.0, 0.0}, 0.01);
    ASSERT_EQ(none.normal.size(), static_cast<std::size_t>(kOrders));
    for (int k = 0; k < kOrders; ++k) {
        EXPECT_EQ(none.normal[k], 0.0);
        EXPECT_EQ(none.skew[k], 0.0);
    }
}

// An edge that cuts the circle with both ends outside it, a block inside the
// circle, and every element kind besides polygons and rectangles: sampled.
TEST(ExactHarmonics, MagnetsThatMustBeSampled) {
    const Point centre{0.0, 0.0};
    const double r = 0.01;
    {
        // Both ends of the edge from (0.009, -0.02) to (0.009, 0.02) lie
        // outside the circle; the edge passes 0.009 from the centre.
        OwnedMagnet magnet;
        add_polygon(magnet.get(), 1.0, 0.0, {{0.009, -0.02}, {0.009, 0.02}, {0.03, 0.02}, {0.03, -0.02}});
        expect_sampled(*magnet, centre, r, "edge cutting the circle");
    }
    {
        OwnedMagnet magnet;
        add_polygon(magnet.get(), 0.0, 1.0, {{-0.001, -0.001}, {-0.001, 0.001}, {0.001, 0.001}, {0.001, -0.001}});
        expect_sampled(*magnet, centre, r, "block inside the circle");
    }
    const auto ring_block = [](Magnet* m) {
        add_polygon(m, 0.5, 0.5, {{0.015, -0.005}, {0.015, 0.005}, {0.025, 0.006}, {0.025, -0.006}});
    };
    {
        OwnedMagnet magnet;
        ring_block(magnet.get());
        dynarray_push(&magnet->copperwires, CopperWire{0.0, 0.03, 0.001, 100.0});
        expect_sampled(*magnet, centre, r, "copper wire");
    }
    {
        OwnedMagnet magnet;
        ring_block(magnet.get());
        dynarray_push(&magnet->ironwires, IronWire{-0.03, 0.0, 0.1, 0.2, 0.002, 1.0});
        expect_sampled(*magnet, centre, r, "iron wire");
    }
    {
        OwnedMagnet magnet;
        ring_block(magnet.get());
        dynarray_push(&magnet->copperblocks, CopperBlock{0.0, 0.02, 0.005, 0.005, 50.0});
        expect_sampled(*magnet, centre, r, "copper block");
    }
    {
        OwnedMagnet magnet;
        ring_block(magnet.get());
        magnet->ironplates = 0.05;
        expect_sampled(*magnet, centre, r, "iron plates");
    }
    {
        OwnedMagnet magnet;
        ring_block(magnet.get());
        dynarray_push(&magnet->rects, RectBlock{-0.005, -0.005, 0.002, 0.002, 1.0, 0.0});
        expect_sampled(*magnet, centre, r, "rectangle inside the circle");
    }
}

}  // namespace
