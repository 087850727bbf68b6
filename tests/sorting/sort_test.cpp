// Sorting measured blocks into a design: against the exhaustive search of
// every legal assignment, against random assignments (one magnet and a
// batch), the prediction from the sensitivities against a whole field
// evaluation (at mu_r = 1 and 1.05), the turned-over block against the
// mirror of its remanence in the easy axis, and the refusals.
#include "sorting/sort.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/error.h"
#include "io/export_blocks.h"
#include "io/pieces.h"
#include "sorting/sensitivity.h"
#include "support/golden_magnet.h"

namespace {

// Normal draws from a fixed generator (Box-Muller on its raw bits), so the
// fixture is the same everywhere.
struct Normals {
    std::mt19937_64 generator;
    explicit Normals(std::uint64_t seed) : generator(seed) {}
    double uniform() { return (static_cast<double>(generator() >> 11) + 0.5) * 0x1.0p-53; }
    double next() { return std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * M_PI * uniform()); }
};

// `per_piece` blocks of each of `pieces` pieces, remanence br (1 + dbr N),
// easy axis off by dangle N degrees; blocks listed piece after piece in turns.
MeasuredBlocks measured_blocks(int pieces, int per_piece, double br, double dbr, double dangle, std::uint64_t seed) {
    Normals normal(seed);
    MeasuredBlocks blocks;
    for (int k = 0; k < per_piece; ++k)
        for (int q = 1; q <= pieces; ++q) {
            const double b = br * (1.0 + dbr * normal.next());
            const double angle = dangle * normal.next();
            blocks.blocks.push_back({"S" + std::to_string(blocks.blocks.size() + 1), q, b, angle, 0});
        }
    return blocks;
}

SortOptions quadrupole_options() {
    SortOptions options;
    options.gfr = 0.02;
    options.orders = 20;
    options.reference_order = 2;
    options.seed = 7;
    return options;
}

double worst_units(const std::vector<double>& h, const std::vector<bool>& in_objective, double unit) {
    const std::size_t orders = in_objective.size();
    double w = 0.0;
    for (std::size_t k = 0; k < orders; ++k)
        if (in_objective[k]) w = std::max({w, std::fabs(h[k]) / unit, std::fabs(h[orders + k]) / unit});
    return w;
}

// Default quadrupole, 16 positions of 16 pieces, 2 blocks each with 1 % Br
// and 1 degree errors: 2^16 legal assignments, all enumerated here from the
// sensitivities with the remanences rotated by the test's own arithmetic.
// Two sets of blocks; the second one's best lies in a narrow valley that an
// annealing which keeps only its last state missed by 16 %.
TEST(Sort, DefaultQuadrupoleComesWithinTenPercentOfTheBestOfAllAssignments) {
    const OwnedMagnet design = golden_magnet("quadrupole");
    for (const std::uint64_t blocks_seed : {11u, 7u}) {
        SCOPED_TRACE(blocks_seed);
        const MeasuredBlocks blocks = measured_blocks(16, 2, 1.07, 0.01, 1.0, blocks_seed);
        const SortOptions options = quadrupole_options();
        const SortResult result = Magnet_sort(*design, blocks, options);

        ASSERT_EQ(result.position_piece.size(), 16u);
        ASSERT_EQ(result.piece_turnable.size(), 16u);
        for (const bool turnable : result.piece_turnable) EXPECT_FALSE(turnable);
        EXPECT_EQ(result.spare_blocks, 16);
        EXPECT_EQ(result.stop, SortStop::searched);

        // Every choice of block 0 or 1 of each position's piece.
        const Sensitivities s = magnet_sensitivities(*design, {{0.0, 0.0}, 0.02, 20}, 1.0);
        const std::size_t n = s.offset.size();
        std::vector<std::vector<double>> option[2];
        for (int which = 0; which < 2; ++which)
            for (int p = 0; p < 16; ++p) {
                const MeasuredBlock& b = blocks.blocks[which * 16 + result.position_piece[p] - 1];
                ASSERT_EQ(b.piece, result.position_piece[p]);
                const PolyBlock& nominal = Magnet_poly(*design, p);
                const double angle = std::atan2(nominal.By, nominal.Bx) + b.second * M_PI / 180.0;
                std::vector<double> h(n);
                for (std::size_t k = 0; k < n; ++k)
                    h[k] = b.first * (std::cos(angle) * s.x[p][k] + std::sin(angle) * s.y[p][k]);
                option[which].push_back(h);
            }
        double best = INFINITY;
        for (unsigned mask = 0; mask < (1u << 16); ++mask) {
            std::vector<double> h = s.offset;
            for (int p = 0; p < 16; ++p) {
                const std::vector<double>& c = option[(mask >> p) & 1u][p];
                for (std::size_t k = 0; k < n; ++k) h[k] += c[k];
            }
            best = std::min(best, worst_units(h, result.in_objective, result.unit));
        }
        EXPECT_GE(result.after, best - 1e-9);
        EXPECT_LE(result.after, 1.10 * best) << "best " << best;
        EXPECT_LE(result.after, result.random_median / 3.0) << "median " << result.random_median;
        EXPECT_LT(result.random_p05, result.random_median);
        EXPECT_LT(result.random_median, result.random_p95);
        EXPECT_LT(result.check_difference, 1e-6);

        // The same seed, the same assignment.
        const SortResult again = Magnet_sort(*design, blocks, options);
        for (int p = 0; p < 16; ++p) EXPECT_EQ(again.magnets[0].placements[p].block, result.magnets[0].placements[p].block);
    }
}

// Four magnets from five blocks of each piece: the worst sorted magnet
// against the median worst magnet of random batches.
TEST(Sort, BatchOfFourHalvesTheMedianWorstMagnetOfRandomBatches) {
    const OwnedMagnet design = golden_magnet("quadrupole");
    const MeasuredBlocks blocks = measured_blocks(16, 5, 1.07, 0.01, 1.0, 5);
    SortOptions options = quadrupole_options();
    options.magnets = 4;
    const SortResult result = Magnet_sort(*design, blocks, options);
    ASSERT_EQ(result.magnets.size(), 4u);
    EXPECT_EQ(result.spare_blocks, 16);
    EXPECT_LE(result.after, 0.5 * result.random_median) << "median " << result.random_median;
    // Each block in at most one place of the batch.
    std::vector<int> uses(blocks.blocks.size(), 0);
    for (const SortedMagnet& m : result.magnets)
        for (std::size_t p = 0; p < m.placements.size(); ++p) {
            ++uses[m.placements[p].block];
            EXPECT_EQ(blocks.blocks[m.placements[p].block].piece, result.position_piece[p]);
        }
    for (const int u : uses) EXPECT_LE(u, 1);
}

// The field of permeable blocks is still linear in the remanences: the
// prediction equals the permeable solution of the built magnet.
TEST(Sort, PermeableBlocksPredictionMatchesTheirWholeFieldSolution) {
    const OwnedMagnet design = golden_magnet("quadrupole");
    const MeasuredBlocks blocks = measured_blocks(16, 2, 1.07, 0.01, 1.0, 3);
    SortOptions options = quadrupole_options();
    options.random_samples = 20;
    options.moves = 20000;
    options.restarts = 1;
    const SortResult unit = Magnet_sort(*design, blocks, options);
    options.mur = 1.05;
    const SortResult permeable = Magnet_sort(*design, blocks, options);
    EXPECT_LT(permeable.check_difference, 1e-3);
    // The permeability changes the harmonics it predicts (by some per cent).
    EXPECT_GT(std::fabs(permeable.unit - unit.unit), 1e-3 * unit.unit);
}

// Four squares about the axis magnetised along their radial symmetry line:
// one piece that may be turned over.  A turned block's remanence is the
// mirror of the measured one in the easy axis.
TEST(Sort, TurnedBlockCarriesTheMirrorOfItsRemanenceInTheEasyAxis) {
    OwnedMagnet design;
    for (int k = 0; k < 4; ++k) {
        const double a = k * M_PI / 2.0, c = std::cos(a), s = std::sin(a);
        const std::vector<Point> square = {{0.02, -0.005}, {0.02, 0.005}, {0.03, 0.005}, {0.03, -0.005}};
        std::vector<Point> v;
        for (const Point& p : square) v.push_back({c * p.x - s * p.y, s * p.x + c * p.y});
        add_polygon(design.get(), 1.2 * c, 1.2 * s, v);
    }
    MeasuredBlocks blocks;
    const double deviations[] = {3.0, -2.0, 5.0, 1.0, -4.0, 2.5};
    for (int b = 0; b < 6; ++b) blocks.blocks.push_back({"B" + std::to_string(b), 1, 1.2 * (1.0 + 0.01 * b), deviations[b], 0});
    SortOptions options;
    options.gfr = 0.01;
    options.orders = 12;
    options.reference_order = 4;
    options.random_samples = 50;
    const SortResult result = Magnet_sort(*design, blocks, options);
    ASSERT_EQ(result.piece_turnable.size(), 1u);
    EXPECT_TRUE(result.piece_turnable[0]);
    int turned = 0;
    for (int p = 0; p < 4; ++p) {
        const SortPlacement& placed = result.magnets[0].placements[p];
        const MeasuredBlock& b = blocks.blocks[placed.block];
        const double a = p * M_PI / 2.0;
        const Point u{std::cos(a), std::sin(a)};
        const double angle = a + b.second * M_PI / 180.0;
        Point r{b.first * std::cos(angle), b.first * std::sin(angle)};
        if (placed.turned) {
            const double along = r.x * u.x + r.y * u.y;
            r = {2.0 * along * u.x - r.x, 2.0 * along * u.y - r.y};
            ++turned;
        }
        EXPECT_NEAR(Magnet_poly(*result.magnets[0].built, p).Bx, r.x, 1e-12);
        EXPECT_NEAR(Magnet_poly(*result.magnets[0].built, p).By, r.y, 1e-12);
    }
    EXPECT_GT(turned, 0) << "with deviations of both signs some block is best turned";
}

// The vector form, given the easy axis as the piece drawing shows it, reads
// as the angle form does.
TEST(Sort, VectorFormInThePieceDrawingGivesTheAngleFormsAssignment) {
    const OwnedMagnet design = golden_magnet("quadrupole");
    const MeasuredBlocks angles = measured_blocks(16, 2, 1.07, 0.01, 1.0, 9);
    const std::vector<ExportBlock> outline = export_blocks(*design);
    const std::vector<Piece> pieces = group_pieces(outline, {});
    MeasuredBlocks vectors = angles;
    vectors.form = MeasuredForm::vector;
    for (MeasuredBlock& b : vectors.blocks) {
        const double drawn = piece_easy_axis_degrees(outline[pieces[b.piece - 1].members.front().block]);
        const double angle = (drawn + b.second) * M_PI / 180.0;
        const double br = b.first;
        b.first = br * std::cos(angle);
        b.second = br * std::sin(angle);
    }
    SortOptions options = quadrupole_options();
    options.moves = 20000;
    options.restarts = 1;
    options.random_samples = 10;
    const SortResult a = Magnet_sort(*design, angles, options);
    const SortResult v = Magnet_sort(*design, vectors, options);
    for (std::size_t k = 0; k < a.magnets[0].predicted.size(); ++k)
        EXPECT_NEAR(v.magnets[0].predicted[k], a.magnets[0].predicted[k], 1e-12);
}

TEST(Sort, RefusesBlocksItCannotPlace) {
    const OwnedMagnet design = golden_magnet("quadrupole");
    struct Case {
        MeasuredBlocks blocks;
        int magnets;
        std::vector<int> keep;
        std::string message;
    };
    MeasuredBlocks foreign = measured_blocks(16, 1, 1.07, 0.0, 0.0, 1);
    foreign.blocks.push_back({"X9", 17, 1.07, 0.0, 12});
    MeasuredBlocks short_of_one = measured_blocks(16, 1, 1.07, 0.0, 0.0, 1);
    short_of_one.blocks.erase(short_of_one.blocks.begin() + 2);
    std::vector<int> every_order;
    for (int k = 1; k <= 20; ++k) every_order.push_back(k);
    const std::vector<Case> cases = {
        {foreign, 1, {}, "block 'X9' (line 12) is of piece 17; the design has 16 pieces"},
        {short_of_one, 1, {}, "piece 3 has 0 measured blocks for 1 positions"},
        {measured_blocks(16, 1, 1.07, 0.0, 0.0, 1), 2, {}, "piece 1 has 1 measured blocks for 2 positions (2 magnets of 1)"},
        {measured_blocks(16, 1, 1.07, 0.0, 0.0, 1), 1, every_order, "keep= leaves no harmonic to minimise"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        SortOptions options = quadrupole_options();
        options.magnets = c.magnets;
        options.keep_orders = c.keep;
        try {
            Magnet_sort(*design, c.blocks, options);
            ADD_FAILURE() << "sorted";
        } catch (const WedgeoptError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
