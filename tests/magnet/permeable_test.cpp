// Blocks of recoil permeability mu_r: the circular rod (closed form
// B = B_r / (1 + mu_r) inside, the line dipole scaled by 2 / (1 + mu_r)
// outside), the collocation equations against the exact field, the default
// quadrupole against a finer division and a finite-element
// result, the unchanged magnet at mu_r = 1, and the errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "magnet/field.h"
#include "magnet/harmonics.h"
#include "magnet/permeable.h"
#include "support/block_table_magnets.h"
#include "support/magnet_fixtures.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Clockwise regular polygon of n sides inscribed in the circle of radius a.
std::vector<Point> regular_polygon(int n, double a) {
    std::vector<Point> v;
    for (int k = 0; k < n; ++k) v.push_back({a * std::cos(-2.0 * kPi * k / n), a * std::sin(-2.0 * kPi * k / n)});
    return v;
}

// Rod of radius 0.01 m, 128 sides, remanence 1.2 T at 30 degrees.
OwnedMagnet rod() {
    OwnedMagnet magnet;
    add_polygon(magnet.get(), 1.2 * std::cos(kPi / 6), 1.2 * std::sin(kPi / 6), regular_polygon(128, 0.01));
    return magnet;
}

// The field of the polygon at mu_r is 2 / (1 + mu_r) times its field at
// mu_r = 1 (the polygon's own deviation from a circle divides out).
TEST(Permeable, RodFieldScalesByTwoOverOnePlusMur) {
    const OwnedMagnet magnet = rod();
    const struct {
        double mur;
        double tolerance;
    } cases[] = {{1.05, 1e-4}, {2.0, 1e-3}, {0.9, 1e-4}};
    const double a = 0.01;
    // (Not the centre: the cells of a polygon meet there, and the field on
    // a cell's vertex is as undefined as on a block's.)
    const Point points[] = {{0.02 * a, 0.01 * a}, {0.4 * a, 0.3 * a}, {-0.6 * a, 0.2 * a}, {0.1 * a, -0.85 * a},
                            {1.5 * a, 0.5 * a},   {0.0, -3.0 * a},    {4.0 * a, 4.0 * a},  {-1.1 * a, 0.0}};
    for (const auto& c : cases) {
        const PermeableResult result = Magnet_permeable(*magnet, {.mur = c.mur});
        ASSERT_EQ(result.stop, PermeableStop::converged) << c.mur;
        const double scale = 2.0 / (1.0 + c.mur);
        for (const Point& p : points) {
            const BField vacuum = Magnet_field(*magnet, p);
            const BField permeable = Magnet_field(*result.magnet, p);
            const double size = scale * std::hypot(vacuum.bx, vacuum.by);
            EXPECT_NEAR(permeable.bx, scale * vacuum.bx, c.tolerance * size) << "mu_r " << c.mur << " at " << p.x;
            EXPECT_NEAR(permeable.by, scale * vacuum.by, c.tolerance * size) << "mu_r " << c.mur << " at " << p.x;
        }
    }
}

// At every cell centroid the solved magnetisation meets
// mu0 M = B_r + chi (B - mu0 M) with B the exact field of the equivalent
// magnet: a check of the matrix (near formula and far series), the applied
// field of wires and conductors and the solve, on rectangles, non-convex and
// counter-clockwise polygons, for a magnet material and a soft one (where
// GMRES needs tens of products).
TEST(Permeable, CollocationEquationsHoldWithTheExactField) {
    OwnedMagnet magnet;
    add_polygon(magnet.get(), 1.1, 0.2,
                {{0.0, 0.0}, {0.0, 0.02}, {0.01, 0.02}, {0.01, 0.01}, {0.02, 0.01}, {0.02, 0.0}});
    add_polygon(magnet.get(), -0.3, 1.0, {{0.03, 0.0}, {0.05, 0.0}, {0.045, 0.015}});  // counter-clockwise
    dynarray_push(&magnet->rects, RectBlock{-0.02, 0.005, 0.015, 0.01, 0.0, -1.2});
    dynarray_push(&magnet->copperwires, CopperWire{0.01, 0.03, 0.001, 2000.0});
    dynarray_push(&magnet->copperblocks, CopperBlock{0.0, -0.02, 0.01, 0.005, -3000.0});
    const double remanence[3][2] = {{1.1, 0.2}, {0.3, -1.0}, {0.0, -1.2}};
    for (const double mur : {1.3, 20.0}) {
        const double chi = mur - 1.0;
        const PermeableResult result = Magnet_permeable(*magnet, {.mur = mur, .cells_per_side = 3});
        ASSERT_EQ(result.stop, PermeableStop::converged) << mur;
        ASSERT_EQ(result.cells, static_cast<int>(result.cell_block.size())) << mur;
        const Magnet& solved = *result.magnet;
        EXPECT_EQ(solved.copperwires.count, 1u);
        EXPECT_EQ(solved.copperblocks.count, 1u);
        int seen[3] = {0, 0, 0};
        double worst = 0.0;
        for (uint32_t c = 0; c < solved.polys.count; ++c) {
            const PolyBlock& cell = Magnet_poly(solved, c);
            const Point* v = PolyBlock_points(cell);
            double cx = 0.0, cy = 0.0, twice = 0.0;
            for (int k = 0; k < 4; ++k) {
                const double cross = v[k].x * v[(k + 1) % 4].y - v[(k + 1) % 4].x * v[k].y;
                cx += (v[k].x + v[(k + 1) % 4].x) * cross;
                cy += (v[k].y + v[(k + 1) % 4].y) * cross;
                twice += cross;
            }
            const BField b = Magnet_field(solved, {cx / (3.0 * twice), cy / (3.0 * twice)});
            const uint32_t block = result.cell_block[c];
            ASSERT_LT(block, 3u);
            ++seen[block];
            // The residual in tesla, per unit of chi where chi > 1.
            const double rx = remanence[block][0] + chi * (b.bx - cell.Bx) - cell.Bx;
            const double ry = remanence[block][1] + chi * (b.by - cell.By) - cell.By;
            worst = std::fmax(worst, std::hypot(rx, ry) / std::fmax(1.0, chi));
        }
        EXPECT_LT(worst, 1e-8) << mur;
        EXPECT_EQ(seen[0], 4 * 3 * 4) << mur;  // 4 triangles, 3 patches each, 2 x 2 cells a patch
        EXPECT_EQ(seen[1], 3 * 4) << mur;
        EXPECT_EQ(seen[2], 9) << mur;
    }
}

struct Harmonics {
    std::vector<double> normal;
    std::vector<double> skew;
};

Harmonics harmonics(const Magnet& magnet) {
    constexpr int kOrders = 20;
    OwnedVector normal(vector_new(kOrders));
    OwnedVector skew(vector_new(kOrders));
    Magnet_harmonics(magnet, {0.0, 0.0}, 0.02, normal.get(), skew.get());
    return {std::vector<double>(normal.get(), normal.get() + kOrders),
            std::vector<double>(skew.get(), skew.get() + kOrders)};
}

// The change of the harmonics of the default quadrupole at mu_r = 1.05: the
// default division against one with 2.5 times as many cells along a side,
// and the main harmonic against a finite-element solution of the same
// magnet (second-order elements, open boundary: the gradient 2.43 % below
// the 30 T/m of mu_r = 1).
TEST(Permeable, DefaultQuadrupoleAgreesWithFinerDivisionAndFiniteElements) {
    const OwnedMagnet magnet = magnet_from_poly_rows(kDefaultQuadrupoleRows);
    const Harmonics vacuum = harmonics(*magnet);
    const double main = vacuum.normal[1];
    const PermeableResult coarse = Magnet_permeable(*magnet, {.mur = 1.05});
    const PermeableResult fine = Magnet_permeable(*magnet, {.mur = 1.05, .cells_per_side = 10});
    ASSERT_EQ(coarse.stop, PermeableStop::converged);
    ASSERT_EQ(fine.stop, PermeableStop::converged);
    const Harmonics a = harmonics(*coarse.magnet);
    const Harmonics b = harmonics(*fine.magnet);
    EXPECT_NEAR(a.normal[1] / main, b.normal[1] / main, 5e-4);
    EXPECT_NEAR(b.normal[1] / main - 1.0, -0.0243, 5e-5);
    for (std::size_t k = 0; k < a.normal.size(); ++k) {
        if (k != 1) {
            EXPECT_NEAR(a.normal[k] / main * 1e4, b.normal[k] / main * 1e4, 0.5) << "normal order " << k + 1;
        }
        EXPECT_NEAR(a.skew[k] / main * 1e4, b.skew[k] / main * 1e4, 0.5) << "skew order " << k + 1;
    }
}

TEST(Permeable, UnitPermeabilityReturnsTheMagnetAsItIs) {
    OwnedMagnet magnet = magnet_from_poly_rows(kDefaultQuadrupoleRows);
    add_polygon(magnet.get(), 0.1, 0.2, {{0.1, 0.1}, {0.1, 0.2}, {0.2, 0.1}}, "named");
    dynarray_push(&magnet->rects, RectBlock{-0.2, 0.1, 0.01, 0.02, 0.5, 0.0});
    dynarray_push(&magnet->ironwires, IronWire{0.0, 0.0, 0.01, 0.02, 0.001, 0.5});
    magnet->ironplates = 0.3;  // the copy carries them; the solve would refuse them
    const PermeableResult result = Magnet_permeable(*magnet, {.mur = 1.0, .cells_per_side = 7});
    EXPECT_EQ(result.stop, PermeableStop::unit_permeability);
    EXPECT_EQ(result.iterations, 0);
    const Magnet& copy = *result.magnet;
    ASSERT_EQ(copy.polys.count, magnet->polys.count);
    for (uint32_t b = 0; b < copy.polys.count; ++b) {
        const PolyBlock& x = Magnet_poly(*magnet, b);
        const PolyBlock& y = Magnet_poly(copy, b);
        EXPECT_EQ(std::memcmp(&x.Bx, &y.Bx, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&x.By, &y.By, sizeof(double)), 0);
        ASSERT_EQ(x.vertices.count, y.vertices.count);
        EXPECT_EQ(std::memcmp(x.vertices.items, y.vertices.items, x.vertices.count * sizeof(Point)), 0);
        EXPECT_EQ(result.cell_block[b], b);
    }
    EXPECT_STREQ(Magnet_poly(copy, copy.polys.count - 1).name, "named");
    ASSERT_EQ(copy.rects.count, 1u);
    EXPECT_EQ(std::memcmp(copy.rects.items, magnet->rects.items, sizeof(RectBlock)), 0);
    ASSERT_EQ(copy.ironwires.count, 1u);
    EXPECT_EQ(std::memcmp(copy.ironwires.items, magnet->ironwires.items, sizeof(IronWire)), 0);
    EXPECT_EQ(copy.ironplates, 0.3);
}

TEST(Permeable, IterationLimitIsAnOutcomeNotAnError) {
    OwnedMagnet magnet;
    add_polygon(magnet.get(), 1.0, 0.5, {{0, 0}, {0, 1}, {2, 1}, {2, 0}});
    const PermeableResult result = Magnet_permeable(*magnet, {.mur = 3.0, .cells_per_side = 4, .max_iterations = 1});
    EXPECT_EQ(result.stop, PermeableStop::iteration_limit);
    EXPECT_LE(result.iterations, 2);  // the one step and the residual check
    EXPECT_GT(result.residual, 1e-10);
}

TEST(Permeable, BadRequestsAreErrors) {
    OwnedMagnet magnet;
    add_polygon(magnet.get(), 1.0, 0.0, {{0, 0}, {0, 1}, {1, 1}, {1, 0}});
    OwnedMagnet plates = magnet_from_poly_rows(kDefaultQuadrupoleRows);
    plates->ironplates = 0.1;
    const struct {
        const char* name;
        const Magnet& magnet;
        PermeableOptions options;
    } cases[] = {
        {"zero permeability", *magnet, {.mur = 0.0}},
        {"negative permeability", *magnet, {.mur = -1.05}},
        {"permeability not a number", *magnet, {.mur = NAN}},
        {"infinite permeability", *magnet, {.mur = INFINITY}},
        {"no cells", *magnet, {.mur = 1.05, .cells_per_side = 0}},
        {"too many cells", *magnet, {.mur = 1.05, .cells_per_side = 100}},
        {"zero tolerance", *magnet, {.mur = 1.05, .tolerance = 0.0}},
        {"no iterations", *magnet, {.mur = 1.05, .max_iterations = 0}},
        {"iron plates", *plates, {.mur = 1.05}},
    };
    for (const auto& c : cases) {
        try {
            Magnet_permeable(c.magnet, c.options);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const WedgeoptError& e) {
            EXPECT_EQ(e.source, "permeable") << c.name;
            EXPECT_FALSE(std::string(e.what()).empty()) << c.name;
        }
    }
}

}  // namespace
