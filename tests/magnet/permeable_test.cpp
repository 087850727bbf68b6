// Blocks of recoil permeability mu_r: the circular rod (closed form
// B = B_r / (1 + mu_r) inside, the line dipole scaled by 2 / (1 + mu_r)
// outside), the collocation equations against the exact field, the default
// quadrupole against a finer division and a finite-element
// result, the unchanged magnet at mu_r = 1, and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "magnet/field.h"
#include "magnet/harmonics.h"
#include "magnet/permeable.h"
#include "magnet/modifiers.h"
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

// The default quadrupole with block 3 read counter-clockwise (its field is
// that of the clockwise outline with the remanence reversed), as a magnet
// and with a copy of its blocks' remanences.
OwnedMagnet quadrupole_with_a_reversed_block() {
    OwnedMagnet magnet = magnet_from_poly_rows(kDefaultQuadrupoleRows);
    PolyBlock& block = Magnet_poly(*magnet, 2);
    Point* v = dynarray_items<Point>(block.vertices);
    std::reverse(v, v + block.vertices.count);
    return magnet;
}

double largest_difference(const Harmonics& a, const Harmonics& b) {
    double largest = 0.0;
    for (std::size_t k = 0; k < a.normal.size(); ++k)
        largest = std::max({largest, std::fabs(a.normal[k] - b.normal[k]), std::fabs(a.skew[k] - b.skew[k])});
    return largest;
}

// The field is linear in the remanences: sum_b B_xb R^x_b + B_yb R^y_b of the
// unit responses is the solution of the whole magnet, on one thread or two.
TEST(Permeable, UnitResponsesSuperposeToTheWholeSolution) {
    const OwnedMagnet magnet = quadrupole_with_a_reversed_block();
    const PermeableOptions options{.mur = 1.05, .tolerance = 1e-13};
    const Harmonics whole = harmonics(*Magnet_permeable(*magnet, options).magnet);
    const double main = std::fabs(whole.normal[1]);
    for (const int threads : {1, 2}) {
        PermeableOptions threaded = options;
        threaded.threads = threads;
        const std::vector<PermeableResult> responses = Magnet_permeable_unit_responses(*magnet, threaded);
        ASSERT_EQ(responses.size(), 2 * std::size_t{magnet->polys.count});
        Harmonics sum{std::vector<double>(20, 0.0), std::vector<double>(20, 0.0)};
        for (uint32_t b = 0; b < magnet->polys.count; ++b)
            for (int axis = 0; axis < 2; ++axis) {
                const PermeableResult& r = responses[2 * b + axis];
                ASSERT_EQ(r.stop, PermeableStop::converged);
                const double weight = axis == 0 ? Magnet_poly(*magnet, b).Bx : Magnet_poly(*magnet, b).By;
                const Harmonics h = harmonics(*r.magnet);
                for (std::size_t k = 0; k < 20; ++k) {
                    sum.normal[k] += weight * h.normal[k];
                    sum.skew[k] += weight * h.skew[k];
                }
            }
        EXPECT_LT(largest_difference(sum, whole), 1e-11 * main) << threads << " threads";
    }
}

// A block moved rigidly (shifted, turned, with its remanence turned) solved
// through the changed rows and columns of one matrix, against a whole solve
// of the moved magnet; a reversed outline stays reversed.
TEST(Permeable, MovedBlocksMatchAWholeSolveOfTheMovedMagnet) {
    const OwnedMagnet magnet = quadrupole_with_a_reversed_block();
    const PermeableOptions options{.mur = 1.05, .tolerance = 1e-13, .threads = 2};
    struct Case {
        uint32_t block;
        double dx, dy, theta;
    };
    const Case cases[] = {{0, 1e-4, 0.0, 0.0}, {2, 0.0, -2e-4, 0.0}, {2, 0.0, 0.0, 0.01}, {9, 5e-5, 5e-5, -0.02}};
    std::vector<PermeableMove> moves;
    std::vector<OwnedMagnet> moved;
    for (const Case& c : cases) {
        OwnedMagnet copy(Magnet_copy(*magnet));
        PolyBlock& block = Magnet_poly(*copy, c.block);
        const Point g = PolyBlock_centroid(block);
        Point* v = dynarray_items<Point>(block.vertices);
        for (uint32_t i = 0; i < block.vertices.count; ++i) {
            const double x = v[i].x - g.x, y = v[i].y - g.y;
            v[i] = {g.x + c.dx + std::cos(c.theta) * x - std::sin(c.theta) * y,
                    g.y + c.dy + std::sin(c.theta) * x + std::cos(c.theta) * y};
        }
        const double bx = block.Bx, by = block.By;
        block.Bx = std::cos(c.theta) * bx - std::sin(c.theta) * by;
        block.By = std::sin(c.theta) * bx + std::cos(c.theta) * by;
        moves.push_back({c.block, std::vector<Point>(v, v + block.vertices.count), block.Bx, block.By});
        moved.push_back(std::move(copy));
    }
    std::vector<Harmonics> solved(moves.size());
    std::vector<int> products(moves.size(), 0);
    Magnet_permeable_moved(*magnet, moves, options, [&](std::size_t m, const PermeableResult& r) {
        EXPECT_EQ(r.stop, PermeableStop::converged);
        solved[m] = harmonics(*r.magnet);
        products[m] = r.iterations;
    });
    const double main = std::fabs(harmonics(*magnet).normal[1]);
    for (std::size_t m = 0; m < moves.size(); ++m) {
        const PermeableResult whole = Magnet_permeable(*moved[m], options);
        EXPECT_LT(largest_difference(solved[m], harmonics(*whole.magnet)), 1e-11 * main) << "move " << m;
        // Started from the unmoved solution, the search needs no more products.
        EXPECT_LE(products[m], whole.iterations) << "move " << m;
    }

    // A move that changes the outline's vertex count or its orientation is refused.
    std::vector<Point> fewer = moves[0].vertices;
    fewer.pop_back();
    std::vector<Point> reversed = moves[0].vertices;
    std::reverse(reversed.begin(), reversed.end());
    for (const auto& vertices : {fewer, reversed}) {
        const std::vector<PermeableMove> bad{{0, vertices, 1.0, 0.0}};
        EXPECT_THROW(Magnet_permeable_moved(*magnet, bad, options, [](std::size_t, const PermeableResult&) {}),
                     WedgeoptError);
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
