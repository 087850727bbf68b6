// Oval-aperture ring: end fans, top row, mirror images, fan geometry and the
// fatal checks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "halbach/halbach.h"
#include "halbach_test_support.h"

namespace {

constexpr double kAlpha = kPi / 3.0;
constexpr double kBr = 1.07;

struct OvalInput {
    double a = 0.01;
    double b = 0.02;
    int mends = 2;
    double ym = 0.0;
    double alpha = kAlpha;
    double beta = 0.0;
};

OwnedMagnet build_oval(const double* params, const OvalInput& in) {
    return build_magnet([&](Magnet* m) {
        makemagnet_halbach_ovalwedges(m, params, in.a, in.b, kBr, in.mends, in.ym, in.alpha, in.beta);
    });
}

const Point& vertex(const Magnet& magnet, uint32_t block, uint32_t k) {
    return PolyBlock_points(Magnet_poly(magnet, block))[k];
}

double pair_depth(const double* params, int k) { return std::fmin(std::hypot(params[2 * k], params[2 * k + 1]), 0.2); }

// P = 20, mends = 2: 10 wedges in the top half (2 + 6 + 2), then their
// mirror images in the same order.
TEST(OvalRing, BlockOrderAndMirrorImages) {
    OwnedVector params = varied_params(20, 0.004, 0.002);
    OwnedMagnet magnet = build_oval(params.get(), OvalInput{});
    ASSERT_EQ(Magnet_poly_count(*magnet), 20u);
    for (uint32_t i = 0; i < 10; ++i) {
        const PolyBlock& top = Magnet_poly(*magnet, i);
        const PolyBlock& bottom = Magnet_poly(*magnet, i + 10);
        EXPECT_GE(vertex_mean(top).y, 0.0) << i;
        const double length = std::hypot(params[2 * i], params[2 * i + 1]);
        EXPECT_NEAR(top.Bx, kBr * params[2 * i] / length, 1e-15) << i;
        EXPECT_NEAR(top.By, kBr * params[2 * i + 1] / length, 1e-15) << i;
        EXPECT_EQ(bottom.Bx, -top.Bx) << i;
        EXPECT_EQ(bottom.By, top.By) << i;
        ASSERT_EQ(bottom.vertices.count, 4u);
        for (uint32_t k = 0; k < 4; ++k) {
            EXPECT_EQ(vertex(*magnet, i + 10, k).x, vertex(*magnet, i, 3 - k).x);
            EXPECT_EQ(vertex(*magnet, i + 10, k).y, -vertex(*magnet, i, 3 - k).y);
        }
    }
    // Left fan on the left, top row across the middle, right fan on the right.
    EXPECT_LT(vertex_mean(Magnet_poly(*magnet, 0)).x, vertex_mean(Magnet_poly(*magnet, 1)).x);
    for (uint32_t i = 1; i < 10; ++i)
        EXPECT_LT(vertex_mean(Magnet_poly(*magnet, i - 1)).x, vertex_mean(Magnet_poly(*magnet, i)).x) << i;
}

// a = 0.01, b = 0.02, ym = 0, alpha = pi/3, beta = 0: T = 0.011547, H = 0,
// U = 0.018453, V = 0.024226.  The fan wedges sit on arcs of radius T and
// T + depth about (-U, H) and (U, H); the top row's inner edge runs along
// y = a from -V to V in six equal steps with leaning sides.
TEST(OvalRing, FanAndTopRowGeometry) {
    const double T = 0.011547005383792516;
    const double U = 0.018452994616207484;
    const double V = 0.024226497308103743;
    const double a = 0.01;
    OwnedVector params = varied_params(20, 0.004, 0.002);
    OwnedMagnet magnet = build_oval(params.get(), OvalInput{});

    // The fans reach from the midplane (ends of the aperture at x = +/-0.03)
    // to the top line at x = +/-V.
    EXPECT_NEAR(vertex(*magnet, 0, 3).x, -0.03, 1e-15);
    EXPECT_NEAR(vertex(*magnet, 0, 3).y, 0.0, 1e-15);
    EXPECT_NEAR(vertex(*magnet, 9, 2).x, 0.03, 1e-15);
    EXPECT_NEAR(vertex(*magnet, 9, 2).y, 0.0, 1e-15);
    EXPECT_NEAR(vertex(*magnet, 1, 2).x, -V, 1e-15);
    EXPECT_NEAR(vertex(*magnet, 1, 2).y, a, 1e-15);
    EXPECT_NEAR(vertex(*magnet, 8, 3).x, V, 1e-15);
    EXPECT_NEAR(vertex(*magnet, 8, 3).y, a, 1e-15);

    // Both fans: x = centre - r cos(theta), y = H + r sin(theta), the left
    // fan turning from 0 up to alpha, the right one from pi - alpha to pi.
    struct Fan {
        uint32_t first;
        double centre_x;
        double start;  // angle of the fan's first ray
    };
    for (const Fan& fan : {Fan{0, -U, 0.0}, Fan{8, U, kPi - kAlpha}}) {
        for (uint32_t j = 0; j < 2; ++j) {
            const uint32_t block = fan.first + j;
            const double depth = pair_depth(params.get(), static_cast<int>(block));
            const double th0 = fan.start + j * kAlpha / 2;
            const double th1 = fan.start + (j + 1) * kAlpha / 2;
            const double rho = T + depth;
            const Point expected[4] = {{fan.centre_x - rho * std::cos(th0), rho * std::sin(th0)},
                                       {fan.centre_x - rho * std::cos(th1), rho * std::sin(th1)},
                                       {fan.centre_x - T * std::cos(th1), T * std::sin(th1)},
                                       {fan.centre_x - T * std::cos(th0), T * std::sin(th0)}};
            for (uint32_t k = 0; k < 4; ++k) {
                EXPECT_NEAR(vertex(*magnet, block, k).x, expected[k].x, 1e-15) << block << " " << k;
                EXPECT_NEAR(vertex(*magnet, block, k).y, expected[k].y, 1e-15) << block << " " << k;
            }
        }
    }

    for (uint32_t i = 0; i < 6; ++i) {
        const uint32_t block = 2 + i;
        const double d = pair_depth(params.get(), static_cast<int>(block));
        const double x0 = -V + i * (2 * V / 6);
        const double x1 = -V + (i + 1) * (2 * V / 6);
        const double lean0 = (kAlpha - kPi / 2) + i * (kPi - 2 * kAlpha) / 6;
        const double lean1 = (kAlpha - kPi / 2) + (i + 1) * (kPi - 2 * kAlpha) / 6;
        const Point expected[4] = {
            {x0 + d * std::tan(lean0), a + d}, {x1 + d * std::tan(lean1), a + d}, {x1, a}, {x0, a}};
        for (uint32_t k = 0; k < 4; ++k) {
            EXPECT_NEAR(vertex(*magnet, block, k).x, expected[k].x, 1e-15) << block << " " << k;
            EXPECT_NEAR(vertex(*magnet, block, k).y, expected[k].y, 1e-15) << block << " " << k;
        }
    }
    // The outermost sides of the top row lean like the fans' last rays.
    const double d0 = pair_depth(params.get(), 2);
    EXPECT_NEAR(vertex(*magnet, 2, 0).x - vertex(*magnet, 2, 3).x, d0 / std::tan(kPi - kAlpha), 1e-15);
}

// With beta = 0 the lowest edge of each fan's first wedge runs along y = ym:
// the halves stand 2 ym apart; with ym = 0 they touch on the x axis.
TEST(OvalRing, MidplaneGapIsTwiceYm) {
    OwnedVector params = varied_params(20, 0.004, 0.002);
    for (double ym : {0.0, 0.002}) {
        SCOPED_TRACE(ym);
        OvalInput in;
        in.ym = ym;
        OwnedMagnet magnet = build_oval(params.get(), in);
        double lowest_top = INFINITY;
        double highest_bottom = -INFINITY;
        for (uint32_t i = 0; i < 20; ++i)
            for (uint32_t k = 0; k < 4; ++k) {
                const double y = vertex(*magnet, i, k).y;
                if (i < 10) lowest_top = std::fmin(lowest_top, y);
                else highest_bottom = std::fmax(highest_bottom, y);
            }
        EXPECT_NEAR(lowest_top, ym, 1e-17);
        EXPECT_NEAR(highest_bottom, -ym, 1e-17);
        for (uint32_t k : {0u, 3u}) EXPECT_NEAR(vertex(*magnet, 0, k).y, ym, 1e-17);
        for (uint32_t k : {1u, 2u}) EXPECT_NEAR(vertex(*magnet, 9, k).y, ym, 1e-17);
    }
}

TEST(OvalRing, EveryBlockIsClockwise) {
    struct Layout {
        const char* name;
        int P;
        OvalInput in;
    };
    auto input = [](double a, double b, int mends, double ym, double beta_deg) {
        OvalInput in;
        in.a = a;
        in.b = b;
        in.mends = mends;
        in.ym = ym;
        in.beta = rad(beta_deg);
        return in;
    };
    const std::vector<Layout> layouts = {
        {"P20_mends2", 20, input(0.01, 0.02, 2, 0.0, 0.0)},
        {"P20_mends2_gap", 20, input(0.01, 0.02, 2, 0.002, 0.0)},
        {"P20_mends2_gap_thmidplane10", 20, input(0.01, 0.02, 2, 0.002, 10.0)},
        {"P16_mends1", 16, input(0.01, 0.02, 1, 0.001, 0.0)},
        {"P30_mends3_thmidplane20", 30, input(0.012, 0.015, 3, 0.003, 20.0)},
        {"P8_mends2_no_straight", 8, input(0.03, 0.0, 2, 0.0, 0.0)},
        {"P4_mends0", 4, input(0.01, 0.02, 0, 0.0, 0.0)},
    };
    OwnedVector params40 = varied_params(40, 0.004, 0.003);
    for (const Layout& layout : layouts) {
        std::vector<double> values(params40.get(), params40.get() + layout.P);
        OwnedVector params = make_vector(values);
        OwnedMagnet magnet = build_oval(params.get(), layout.in);
        EXPECT_EQ(Magnet_poly_count(*magnet), static_cast<uint32_t>(layout.P)) << layout.name;
        expect_all_blocks_clockwise(*magnet, layout.name);
    }
}

// The depth is the pair's length capped at 0.2 m; the remanence has the
// magnitude Br whatever the length, and a pair of length 0 leaves the wedge
// unmagnetised with depth 0.
TEST(OvalRing, DepthIsCappedAndRemanenceHasMagnitudeBr) {
    std::vector<double> values(20, 0.003);
    values[4] = 0.12;  // top wedge 0: length 0.2
    values[5] = 0.16;
    values[6] = 0.3;  // top wedge 1: length 0.5
    values[7] = 0.4;
    values[8] = 0.0;  // top wedge 2: length 0
    values[9] = 0.0;
    OwnedVector params = make_vector(values);
    OwnedMagnet magnet = build_oval(params.get(), OvalInput{});
    auto depth = [&](uint32_t block) { return vertex(*magnet, block, 0).y - vertex(*magnet, block, 3).y; };
    EXPECT_NEAR(depth(2), 0.2, 1e-15);
    EXPECT_NEAR(depth(3), 0.2, 1e-15);
    EXPECT_NEAR(std::hypot(Magnet_poly(*magnet, 3).Bx, Magnet_poly(*magnet, 3).By), kBr, 1e-15);
    EXPECT_EQ(depth(4), 0.0);
    EXPECT_EQ(Magnet_poly(*magnet, 4).Bx, 0.0);
    EXPECT_EQ(Magnet_poly(*magnet, 4).By, 0.0);
}

// With a <= ym the fans' inner radius is 0: every end wedge's inner corners
// meet at the fan centre.
TEST(OvalRing, FansWithoutInnerRadiusMeetAtTheirCentres) {
    OvalInput in;
    in.ym = 0.012;  // above a = 0.01: T = 0, H = ym, U = b
    OwnedVector params = varied_params(20, 0.004, 0.002);
    OwnedMagnet magnet = build_oval(params.get(), in);
    for (uint32_t block : {0u, 1u, 8u, 9u}) {
        const double centre_x = block < 2 ? -in.b : in.b;
        for (uint32_t k : {2u, 3u}) {
            EXPECT_EQ(vertex(*magnet, block, k).x, centre_x) << block;
            EXPECT_EQ(vertex(*magnet, block, k).y, in.ym) << block;
        }
        EXPECT_GT(block_area(Magnet_poly(*magnet, block)), 0.0) << block;
    }
}

TEST(OvalRing, FatalChecksReportTheirTexts) {
    struct FatalCase {
        const char* name;
        int P;
        OvalInput in;
        const char* message;
    };
    auto with = [](int mends, double b, double beta) {
        OvalInput in;
        in.mends = mends;
        in.b = b;
        in.beta = beta;
        return in;
    };
    const std::vector<FatalCase> cases = {
        {"odd", 9, with(2, 0.02, 0.0), "Odd number of parameters given to makemagnet_halbach_ovalwedges"},
        {"no_top_row", 8, with(2, 0.02, 0.0),
         "mends=2 so 4 end wedges, but 8 parameters implies only 4 wedges total in makemagnet_halbach_ovalwedges "
         "(mtop=0)"},
        {"too_many_end_wedges", 8, with(3, 0.0, 0.0),
         "mends=3 so 6 end wedges, but 8 parameters implies only 4 wedges total in makemagnet_halbach_ovalwedges "
         "(mtop=-2)"},
        {"negative_mends", 8, with(-1, 0.02, 0.0),
         "mends=-1: the number of end wedges cannot be negative in makemagnet_halbach_ovalwedges"},
        // thmidplane 60 degrees: sin(alpha) = sin(beta), the fans' inner radius is infinite
        {"beta_equals_alpha", 20, with(2, 0.02, rad(60.0)),
         "End fans need beta < alpha and sin(beta) < sin(alpha), got alpha=1.04719755 beta=1.04719755 rad "
         "(thmidplane too large) in makemagnet_halbach_ovalwedges"},
        {"beta_beyond_alpha", 20, with(2, 0.02, rad(100.0)),
         "End fans need beta < alpha and sin(beta) < sin(alpha), got alpha=1.04719755 beta=1.74532925 rad "
         "(thmidplane too large) in makemagnet_halbach_ovalwedges"},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedVector params = varied_params(c.P, 0.004, 0.002);
        const FatalReport fatal = expect_fatal([&] { build_oval(params.get(), c.in); });
        EXPECT_EQ(std::string(fatal.what()), c.message);
        EXPECT_EQ(fatal.source, "makemagnet_halbach_ovalwedges");
    }

    // Without straight sides a ring of end fans only is accepted.
    OwnedVector params = varied_params(8, 0.004, 0.002);
    OwnedMagnet fans_only = build_oval(params.get(), with(2, 0.0, 0.0));
    EXPECT_EQ(Magnet_poly_count(*fans_only), 8u);
}

TEST(OvalRing, MirrorAppendsImagesOfTheBlocksPresent) {
    OwnedMagnet magnet;
    PolyBlock block{};
    block.Bx = 0.3;
    block.By = -0.4;
    dynarray_init(&block.vertices, sizeof(Point));
    for (Point p : {Point{0, 1}, Point{0, 2}, Point{1, 2}}) dynarray_push(&block.vertices, p);
    dynarray_push(&magnet->polys, block);
    Magnet_mirror_y(magnet.get());
    ASSERT_EQ(Magnet_poly_count(*magnet), 2u);
    const PolyBlock& image = Magnet_poly(*magnet, 1);
    EXPECT_EQ(image.Bx, -0.3);
    EXPECT_EQ(image.By, -0.4);
    EXPECT_EQ(image.name, nullptr);
    const Point expected[3] = {{1, -2}, {0, -2}, {0, -1}};
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(PolyBlock_points(image)[k].x, expected[k].x);
        EXPECT_EQ(PolyBlock_points(image)[k].y, expected[k].y);
    }
    EXPECT_GT(block_area(image), 0.0);
}

}  // namespace
