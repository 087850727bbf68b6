// Model builder: dispatch on the program-wide settings, the oval split rule,
// the parameter count and the clearance shrink.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "halbach/halbach.h"
#include "halbach_test_support.h"

namespace {

// Builds with the test's own geometry.
class ModelBuilder : public HalbachSettingsTest {
protected:
    OwnedMagnet build(const double* params) const {
        return build_magnet([&](Magnet* m) { makemagnet_halbach(m, params, geometry); });
    }
};

HalbachSpec quad_spec(int halfoff, int removeadjacent, double ym = 0.0) {
    return HalbachSpec{0.03, 1.07, 16, 2, halfoff, removeadjacent, 2, ym, 0.0};
}

TEST_F(ModelBuilder, RoundApertureBuildsTheOpenRing) {
    geometry.spec = quad_spec(1, 1, 0.002);
    geometry.yoval = 0.0;
    geometry.clearance = 0.0;
    OwnedVector params = varied_params(makemagnet_halbach_nparams(geometry.spec, 0.0), 0.6, 0.2);
    OwnedMagnet built = build(params.get());
    const HalbachSpec spec = geometry.spec;
    OwnedMagnet direct = build_magnet([&](Magnet* m) { makemagnet_halbach_open(m, params.get(), spec); });
    expect_same_blocks(*built, *direct);
}

// yoval = 0.01, R = 0.03, P = 20: ten top-half wedges split 2 + 6 + 2.
TEST_F(ModelBuilder, OvalApertureBuildsTheOvalRingWithTheAutomaticSplit) {
    geometry.spec = quad_spec(1, 1, 0.001);
    geometry.spec.thmidplane = rad(5.0);
    geometry.yoval = 0.01;
    geometry.clearance = 0.0;
    OwnedVector params = varied_params(20, 0.004, 0.002);
    OwnedMagnet built = build(params.get());
    OwnedMagnet direct = build_magnet([&](Magnet* m) {
        makemagnet_halbach_ovalwedges(m, params.get(), 0.01, 0.03 - 0.01, 1.07, 2, 0.001, kPi / 3, rad(5.0));
    });
    expect_same_blocks(*built, *direct);
}

TEST_F(ModelBuilder, OvalSplitGivesTheEndsTheirShareOfThePerimeter) {
    struct SplitCase {
        const char* name;
        int wm;
        double R, yoval;
        int mends, mtop;
    };
    const std::vector<SplitCase> cases = {
        {"yoval10_R30_P20", 10, 0.03, 0.01, 2, 6},      // 0.157080 / 0.071416 = 2.2
        {"few_wedges_mends0_becomes1", 3, 0.03, 0.01, 1, 1},  // share 0.66
        {"no_straight_side", 2, 0.03, 0.03, 1, 0},     // b = 0: mtop = 0 accepted
        {"no_straight_side_P8", 4, 0.03, 0.03, 2, 0},
        {"half_oval", 20, 0.03, 0.015, 6, 8},  // 20 * 0.023562 / 0.077124 = 6.1
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        int mends = -7;
        int mtop = -7;
        makemagnet_halbach_ovalwedges_auto(c.wm, c.R, c.yoval, &mends, &mtop);
        EXPECT_EQ(mends, c.mends);
        EXPECT_EQ(mtop, c.mtop);
    }

    struct SplitFatal {
        int wm;
        double R, yoval;
        const char* message;
    };
    const std::vector<SplitFatal> fatals = {
        {1, 0.03, 0.03, "wm=1 mends=1 mtop=-1 in makemagnet_halbach_ovalwedges_auto"},
        {2, 0.03, 0.0299, "wm=2 mends=1 mtop=0 in makemagnet_halbach_ovalwedges_auto"},  // b > 0 needs a top row
        {0, 0.03, 0.01, "wm=0 mends=1 mtop=-2 in makemagnet_halbach_ovalwedges_auto"},
        {10, NAN, 0.01,
         "yoval=0.01 and R=nan leave no oval aperture to split into end fans and a top row in "
         "makemagnet_halbach_ovalwedges_auto"},
    };
    for (const SplitFatal& c : fatals) {
        int mends = 0;
        int mtop = 0;
        const FatalReport fatal =
            expect_fatal([&] { makemagnet_halbach_ovalwedges_auto(c.wm, c.R, c.yoval, &mends, &mtop); });
        EXPECT_EQ(std::string(fatal.what()), c.message);
        EXPECT_EQ(fatal.source, "makemagnet_halbach_ovalwedges");
    }
}

TEST_F(ModelBuilder, ParameterCountForEverySetting) {
    struct CountCase {
        const char* name;
        HalbachSpec spec;
        double yoval;
        int P;
    };
    HalbachSpec quad4 = quad_spec(0, 0);
    quad4.symmetry = 4;
    const std::vector<CountCase> cases = {
        {"quad_defaults", quad_spec(0, 0), 0.0, 16},
        {"halfoff", quad_spec(1, 0), 0.0, 18},
        {"gap_halfoff1", quad_spec(1, 1, 0.002), 0.0, 14},
        {"gap_halfoff0", quad_spec(0, 1, 0.002), 0.0, 12},
        {"quadrant", quad4, 0.0, 8},
        // Oval: 2 ((W - removed + S - 1) / S), removed = M removeadjacent (1 or 2) with a gap.
        {"oval_closed", quad_spec(1, 1), 0.01, 16},
        {"oval_gap_halfoff1", quad_spec(1, 1, 0.002), 0.01, 14},
        {"oval_gap_halfoff0", quad_spec(0, 1, 0.002), 0.01, 12},
        {"oval_gap_no_removal", quad_spec(1, 0, 0.002), 0.01, 16},
    };
    for (const CountCase& c : cases) EXPECT_EQ(makemagnet_halbach_nparams(c.spec, c.yoval), c.P) << c.name;

    HalbachSpec no_symmetry = quad_spec(0, 0);
    no_symmetry.symmetry = 0;
    FatalReport fatal = expect_fatal([&] { makemagnet_halbach_nparams(no_symmetry, 0.01); });
    EXPECT_EQ(std::string(fatal.what()),
              "symmetry=0: the oval ring needs a positive symmetry in makemagnet_halbach_nparams");
    EXPECT_EQ(fatal.source, "makemagnet_halbach_ovalwedges");
    HalbachSpec few_wedges = quad_spec(0, 1, 0.002);
    few_wedges.wedges = 1;
    fatal = expect_fatal([&] { makemagnet_halbach_nparams(few_wedges, 0.01); });
    EXPECT_EQ(std::string(fatal.what()),
              "wedges=1 with 4 removed next to the midplanes leaves no wedges for the oval ring in "
              "makemagnet_halbach_nparams");
    // The open ring's count reports with the ring builder's own checks.
    fatal = expect_fatal([&] { makemagnet_halbach_nparams(no_symmetry, 0.0); });
    EXPECT_EQ(fatal.source, "makemagnet_halbach_open");
}

// ---- clearance ----------------------------------------------------------

void fill(DynArray* v, const std::vector<Point>& points) {
    for (const Point& p : points) dynarray_push(v, p);
}

std::vector<Point> points_of(const DynArray& v) {
    return std::vector<Point>(dynarray_items<Point>(v), dynarray_items<Point>(v) + v.count);
}

void expect_points_near(const DynArray& v, const std::vector<Point>& expected, double tolerance) {
    ASSERT_EQ(v.count, expected.size());
    for (uint32_t k = 0; k < v.count; ++k) {
        EXPECT_NEAR(dynarray_at<Point>(v, k).x, expected[k].x, tolerance) << "vertex " << k;
        EXPECT_NEAR(dynarray_at<Point>(v, k).y, expected[k].y, tolerance) << "vertex " << k;
    }
}

// A clockwise square of side 0.01 shrinks by half of a 50e-6 clearance on
// every side: side 0.00995, centred where it was.
TEST(PolyOffset, ClockwiseSquareShrinksAboutItsCentre) {
    const double c = 25e-6;
    ScopedDynArray square(sizeof(Point));
    fill(square.get(), {{0, 0}, {0, 0.01}, {0.01, 0.01}, {0.01, 0}});
    Poly_offset(square.get(), -c);
    expect_points_near(*square, {{c, c}, {c, 0.01 - c}, {0.01 - c, 0.01 - c}, {0.01 - c, c}}, 1e-17);
    EXPECT_NEAR(block_area(PolyBlock{0, 0, *square, nullptr}), 0.00995 * 0.00995, 1e-18);

    // Positive distances move the edges outwards.
    ScopedDynArray grown(sizeof(Point));
    fill(grown.get(), {{0, 0}, {0, 0.01}, {0.01, 0.01}, {0.01, 0}});
    Poly_offset(grown.get(), c);
    expect_points_near(*grown, {{-c, -c}, {-c, 0.01 + c}, {0.01 + c, 0.01 + c}, {0.01 + c, -c}}, 1e-17);
}

TEST(PolyOffset, RepeatedAndCollinearVerticesMoveWithTheirEdges) {
    const double s = -0.5;
    // Each copy of a repeated vertex moves to the same place as the vertex.
    ScopedDynArray repeated(sizeof(Point));
    fill(repeated.get(), {{0, 0}, {0, 0}, {0, 4}, {4, 4}, {4, 4}, {4, 4}, {4, 0}});
    Poly_offset(repeated.get(), s);
    expect_points_near(*repeated, {{0.5, 0.5}, {0.5, 0.5}, {0.5, 3.5}, {3.5, 3.5}, {3.5, 3.5}, {3.5, 3.5}, {3.5, 0.5}},
                       1e-15);
    // A vertex in the middle of a straight edge moves straight inwards.
    ScopedDynArray collinear(sizeof(Point));
    fill(collinear.get(), {{0, 0}, {0, 2}, {0, 4}, {4, 4}, {4, 0}});
    Poly_offset(collinear.get(), s);
    expect_points_near(*collinear, {{0.5, 0.5}, {0.5, 2}, {0.5, 3.5}, {3.5, 3.5}, {3.5, 0.5}}, 1e-15);
}

// Degenerate polygons: no edge, or edges folding back on themselves.  The
// offset ends and leaves every coordinate finite.
TEST(PolyOffset, DegeneratePolygonsStayFinite) {
    ScopedDynArray empty(sizeof(Point));
    fill(empty.get(), {});
    Poly_offset(empty.get(), -1.0);
    EXPECT_EQ(empty->count, 0u);

    for (const std::vector<Point>& unchanged :
         {std::vector<Point>{{1, 2}}, std::vector<Point>{{1, 2}, {1, 2}, {1, 2}}}) {
        ScopedDynArray v(sizeof(Point));
    fill(v.get(), unchanged);
        Poly_offset(v.get(), -1.0);
        expect_points_near(*v, unchanged, 0.0);
    }

    // Two distinct points: each vertex's edges point in opposite directions;
    // it moves by s along the normal of its incoming edge.
    ScopedDynArray segment(sizeof(Point));
    fill(segment.get(), {{0, 0}, {0, 0}, {0, 1}});
    Poly_offset(segment.get(), -0.25);
    // (0,0): incoming edge from (0,1) points down, left normal +x.
    // (0,1): incoming edge from (0,0) points up, left normal -x.
    expect_points_near(*segment, {{-0.25, 0}, {-0.25, 0}, {0.25, 1}}, 0.0);

    // A spike folding back exactly on itself.
    ScopedDynArray spike(sizeof(Point));
    fill(spike.get(), {{0, 0}, {0, 2}, {2, 2}, {4, 2}, {2, 2}, {2, 0}});
    Poly_offset(spike.get(), -0.1);
    for (const Point& p : points_of(*spike)) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    EXPECT_NEAR(dynarray_at<Point>(*spike, 3).x, 4.0, 1e-15);  // the spike's tip moves along the incoming normal
    EXPECT_NEAR(dynarray_at<Point>(*spike, 3).y, 1.9, 1e-15);
}

// Every edge of every block moves inwards by exactly clearance/2, so that
// blocks that shared an edge stand the full clearance apart.
TEST_F(ModelBuilder, ClearanceMovesEveryEdgeInwardsByHalfOfIt) {
    struct Setting {
        const char* name;
        HalbachSpec spec;
        double yoval;
        int P;
    };
    const std::vector<Setting> settings = {
        {"open", quad_spec(0, 0), 0.0, 16},
        {"open_gap", quad_spec(1, 1, 0.004), 0.0, 14},
        {"oval_gap", quad_spec(1, 1, 0.002), 0.01, 20},
    };
    const double clearance = 50e-6;
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.name);
        geometry.spec = setting.spec;
        geometry.yoval = setting.yoval;
        OwnedVector params = setting.yoval > 0 ? varied_params(setting.P, 0.004, 0.002)
                                               : varied_params(setting.P, 0.6, 0.2);
        geometry.clearance = 0.0;
        OwnedMagnet whole = build(params.get());
        geometry.clearance = clearance;
        OwnedMagnet shrunk = build(params.get());
        ASSERT_EQ(Magnet_poly_count(*whole), Magnet_poly_count(*shrunk));
        expect_all_blocks_clockwise(*shrunk, setting.name);
        for (uint32_t i = 0; i < Magnet_poly_count(*whole); ++i) {
            const PolyBlock& before = Magnet_poly(*whole, i);
            const PolyBlock& after = Magnet_poly(*shrunk, i);
            ASSERT_EQ(before.vertices.count, after.vertices.count);
            EXPECT_EQ(before.Bx, after.Bx);
            EXPECT_EQ(before.By, after.By);
            const uint32_t n = before.vertices.count;
            for (uint32_t k = 0; k < n; ++k) {
                const Point& a = PolyBlock_points(before)[k];
                const Point& b = PolyBlock_points(before)[(k + 1) % n];
                const double length = std::hypot(b.x - a.x, b.y - a.y);
                if (length < 1e-9) continue;
                // left normal of the edge; inwards for a clockwise block is its negative
                const Point normal{-(b.y - a.y) / length, (b.x - a.x) / length};
                for (const uint32_t end : {k, (k + 1) % n}) {
                    const Point& moved = PolyBlock_points(after)[end];
                    const Point& original = PolyBlock_points(before)[end];
                    const double shift = (moved.x - original.x) * normal.x + (moved.y - original.y) * normal.y;
                    EXPECT_NEAR(shift, -clearance / 2, 1e-12) << "block " << i << " edge " << k;
                }
            }
        }
    }
}

TEST_F(ModelBuilder, NoClearanceLeavesTheBlocksExactly) {
    geometry.spec = quad_spec(1, 1, 0.002);
    geometry.yoval = 0.0;
    OwnedVector params = varied_params(14, 0.6, 0.2);
    geometry.clearance = 0.0;
    OwnedMagnet reference = build(params.get());
    for (double clearance : {-1e-3, -0.0}) {
        geometry.clearance = clearance;
        OwnedMagnet magnet = build(params.get());
        expect_same_blocks(*reference, *magnet);
    }
}

// An unmagnetised wedge of depth 0 (pair of length 0) collapses to a segment;
// the clearance shrink leaves it finite.
TEST_F(ModelBuilder, ClearanceOnAZeroDepthWedgeStaysFinite) {
    geometry.spec = quad_spec(0, 0);
    geometry.yoval = 0.0;
    geometry.clearance = 50e-6;
    std::vector<double> values(16, 0.7);
    values[0] = 0.0;
    values[1] = 0.0;
    OwnedVector params = make_vector(values);
    OwnedMagnet magnet = build(params.get());
    for (uint32_t i = 0; i < Magnet_poly_count(*magnet); ++i) {
        const PolyBlock& block = Magnet_poly(*magnet, i);
        for (uint32_t k = 0; k < block.vertices.count; ++k) {
            EXPECT_TRUE(std::isfinite(PolyBlock_points(block)[k].x)) << i;
            EXPECT_TRUE(std::isfinite(PolyBlock_points(block)[k].y)) << i;
        }
    }
    EXPECT_EQ(Magnet_poly(*magnet, 0).Bx, 0.0);
    EXPECT_EQ(Magnet_poly(*magnet, 0).By, 0.0);
}

// The builders run on several worker threads at once: concurrent builds give
// the same magnets as a lone one.
TEST_F(ModelBuilder, ConcurrentBuildsAgree) {
    for (const double yoval : {0.0, 0.01}) {
        geometry.spec = quad_spec(1, 1, 0.002);
        geometry.yoval = yoval;
        geometry.clearance = 50e-6;
        const int P = yoval > 0 ? 20 : 14;
        OwnedVector params = yoval > 0 ? varied_params(P, 0.004, 0.002) : varied_params(P, 0.6, 0.2);
        OwnedMagnet reference = build(params.get());
        std::vector<OwnedMagnet> results(4);
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([&, t] {
                for (int repeat = 0; repeat < 20; ++repeat) {
                    Magnet m{};
                    makemagnet_halbach(&m, params.get(), geometry);
                    results[t] = OwnedMagnet(m);
                }
            });
        for (std::thread& w : workers) w.join();
        for (const OwnedMagnet& result : results) expect_same_blocks(*reference, *result);
    }
}

}  // namespace
