// Rotating-coil simulation and analysis: the harmonics recovered from the
// simulated flux must be the magnet's harmonics from the closed-form edge sums
// (quadrature and Fourier analysis against an independent route), for coils
// of several shapes, a table that starts at another angle, and a magnet with
// magnetised iron wires; malformed tables are refused.
#include "analysis/coil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/error.h"
#include "magnet/harmonics.h"
#include "magnet/iron_magnetisation.h"
#include "support/golden_magnet.h"

namespace {

constexpr int kOrders = 20;
constexpr double kGfr = 0.02;

struct Harmonics {
    OwnedVector normal{vector_new(kOrders)}, skew{vector_new(kOrders)};
};

// Largest difference in units of 1e-4 of the quadrupole (reference) harmonic.
double largest_difference_units(const Harmonics& expected, const CoilHarmonics& measured) {
    const double unit = 1e-4 * expected.normal[1];
    double worst = 0.0;
    for (int k = 0; k < kOrders; ++k) {
        worst = std::max(worst, std::fabs(measured.normal[k] - expected.normal[k]) / unit);
        worst = std::max(worst, std::fabs(measured.skew[k] - expected.skew[k]) / unit);
    }
    return worst;
}

TEST(Coil, RoundTripReproducesTheMagnetsHarmonics) {
    OwnedMagnet magnet = golden_magnet("quadrupole");
    Harmonics expected;
    Magnet_harmonics(*magnet, {0, 0}, kGfr, expected.normal.get(), expected.skew.get());
    struct Case {
        double r1, r2;
        int turns, points;
    };
    // A coil from the axis, an offset coil, one across the axis, coarse and
    // fine angle steps, several turns.
    for (const Case c :
         {Case{0.0, 0.02, 1, 360}, Case{0.008, 0.021, 12, 128}, Case{-0.017, 0.019, 3, 256}, Case{0.0, 0.015, 1, 41}}) {
        const CoilFlux table = Coil_simulate(*magnet, {.r1 = c.r1, .r2 = c.r2, .turns = c.turns, .points = c.points});
        ASSERT_EQ(table.flux.size(), static_cast<std::size_t>(c.points));
        EXPECT_DOUBLE_EQ(table.angle_deg[1], 360.0 / c.points);
        const CoilHarmonics h = Coil_analyse(table, {.r1 = c.r1, .r2 = c.r2, .turns = c.turns, .gfr = kGfr});
        // 41 angles, the fewest for 20 orders, fold the frequencies 41 - m
        // back onto m: this magnet's harmonics up to the 80-pole, some 1e-4
        // units, limit that case; finer steps resolve every order.
        const double tolerance = c.points == 41 ? 1e-3 : 1e-9;
        EXPECT_LT(largest_difference_units(expected, h), tolerance) << "r1=" << c.r1 << " r2=" << c.r2;
    }
}

TEST(Coil, TableStartingAtAnotherAngleGivesTheSameHarmonics) {
    // The rows for 0 .. 9 degrees moved to the end as 360 .. 369 degrees:
    // the same turn, started at 10 degrees.
    OwnedMagnet magnet = golden_magnet("quadrupole");
    const CoilFlux table = Coil_simulate(*magnet, {.r1 = 0.0, .r2 = 0.02, .points = 360});
    CoilFlux rotated;
    for (int j = 0; j < 360; ++j) {
        const int from = (j + 10) % 360;
        rotated.angle_deg.push_back(table.angle_deg[from] + (from < 10 ? 360.0 : 0.0));
        rotated.flux.push_back(table.flux[from]);
    }
    const CoilAnalyseOptions options{.r1 = 0.0, .r2 = 0.02, .gfr = kGfr};
    const CoilHarmonics a = Coil_analyse(table, options);
    const CoilHarmonics b = Coil_analyse(rotated, options);
    for (int k = 0; k < kOrders; ++k) {
        EXPECT_NEAR(a.normal[k], b.normal[k], 1e-15);
        EXPECT_NEAR(a.skew[k], b.skew[k], 1e-15);
    }
}

TEST(Coil, SeesIronWiresWithTheirInducedMoments) {
    OwnedMagnet magnet = golden_magnet("quadrupole");
    for (int j = 0; j < 6; ++j) {
        const double angle = 0.4 + 0.9 * j;
        dynarray_push(&magnet->ironwires, IronWire{0.025 * std::cos(angle), 0.025 * std::sin(angle), 0, 0, 0.001, 0.7});
    }
    const IronMagnetisationResult iron = Magnet_magnetise_iron(magnet.get(), {});
    ASSERT_EQ(iron.stop, IronStop::converged);
    Harmonics expected;
    Magnet_harmonics_iron(*magnet, &iron.moments, {0, 0}, kGfr, expected.normal.get(), expected.skew.get());
    const CoilFlux table = Coil_simulate(*magnet, {.r1 = 0.0, .r2 = 0.02, .points = 256, .moments = &iron.moments});
    const CoilHarmonics h = Coil_analyse(table, {.r1 = 0.0, .r2 = 0.02, .gfr = kGfr});
    EXPECT_LT(largest_difference_units(expected, h), 1e-9);
}

TEST(Coil, RefusesTablesItCannotAnalyse) {
    OwnedMagnet magnet = golden_magnet("quadrupole");
    const CoilFlux good = Coil_simulate(*magnet, {.r1 = 0.0, .r2 = 0.02, .points = 60});
    const CoilAnalyseOptions options{.r1 = 0.0, .r2 = 0.02, .gfr = kGfr};
    struct Case {
        const char* name;
        CoilFlux table;
        CoilAnalyseOptions options;
        const char* message_part;
    };
    CoilFlux uneven = good;
    uneven.angle_deg[17] += 0.5;
    CoilFlux short_turn = good;  // 60 angles 5 degrees apart: not one turn
    for (double& a : short_turn.angle_deg) a *= 5.0 / 6.0;
    CoilFlux ragged = good;
    ragged.flux.pop_back();
    CoilFlux not_finite = good;
    not_finite.flux[3] = NAN;
    CoilAnalyseOptions many = options;
    many.orders = 30;
    CoilAnalyseOptions across = options;  // sides at -r and r: blind to even frequencies
    across.r1 = -0.02;
    CoilAnalyseOptions flat = options;
    flat.r1 = 0.02;
    CoilAnalyseOptions no_radius = options;
    no_radius.gfr = 0.0;
    const Case cases[] = {
        {"uneven angles", uneven, options, "row 18"},
        {"less than a turn", short_turn, options, "not equally spaced"},
        {"ragged", ragged, options, "60 angles but 59"},
        {"not finite", not_finite, options, "Row 4"},
        {"too few points", good, many, "at least 61 angles"},
        {"blind coil", good, across, "order 2 (4-pole)"},
        {"coil without area", good, flat, "must be finite and differ"},
        {"no reference radius", good, no_radius, "gfr"},
    };
    for (const Case& c : cases) {
        try {
            Coil_analyse(c.table, c.options);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const WedgeoptError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.name << ": " << e.what();
        }
    }
    EXPECT_THROW(Coil_simulate(*magnet, {.r1 = 0.0, .r2 = 0.02, .turns = 0}), WedgeoptError);
}

}  // namespace
