// Iron wires magnetised inside the analysis and the tolerance study: a single
// rod in a quadrupole's field against the closed forms of its dipole and of
// its induced quadrupole moment; the tolerance study with zero errors against
// the analysis; its first-order estimate against differences of the analysis
// of modified magnets, and its Monte Carlo against that estimate.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "analysis/analyse.h"
#include "analysis/tolerance.h"
#include "magnet/field.h"
#include "magnet/modifiers.h"
#include "support/magnet_fixtures.h"

namespace {

using Complex = std::complex<double>;
constexpr double kPi = 3.141592653589793;
constexpr double kGfr = 0.01;
constexpr int kOrders = 8;

// Ideal Halbach quadrupole of 16 wedges between the inscribed radii 30 and
// 60 mm (support/magnet_fixtures.h).
OwnedMagnet wide_quadrupole() { return ideal_halbach_quadrupole(0.030, 0.060); }

// The quadrupole with rods on the 15 mm circle at the given angles, radius
// 1.5 mm, each filled to its own fraction; B_here left zero.
OwnedMagnet shimmed_quadrupole(const std::vector<double>& angles_deg) {
    OwnedMagnet m = wide_quadrupole();
    for (std::size_t i = 0; i < angles_deg.size(); ++i) {
        const double phi = angles_deg[i] * kPi / 180.0;
        dynarray_push(&m->ironwires,
                      IronWire{0.015 * std::cos(phi), 0.015 * std::sin(phi), 0.0, 0.0, 0.0015, 0.4 + 0.07 * i});
    }
    return m;
}

std::vector<Complex> analysed(const Magnet& magnet, IronMode iron) {
    const AnalyseResult result = Magnet_analyse(magnet, {.gfr = kGfr, .orders = kOrders, .iron = iron});
    if (iron != IronMode::file) {
        EXPECT_EQ(result.iron.stop, IronStop::converged) << result.iron.message;
    }
    std::vector<Complex> h(kOrders);
    for (int k = 0; k < kOrders; ++k) h[k] = {result.harmonics.normal[k], result.harmonics.skew[k]};
    return h;
}

}  // namespace

TEST(AnalyseIron, OneRodMatchesTheClosedFormsOfItsDipoleAndInducedQuadrupole) {
    const OwnedMagnet blocks = wide_quadrupole();
    const OwnedMagnet rod = shimmed_quadrupole({20.0});
    const IronWire& w = dynarray_at<IronWire>(rod->ironwires, 0);
    const Complex z{w.cx, w.cy};
    const double a2 = w.proportion * w.r * w.r;  // the solid rod of the same section
    // Applied field F = B_y + i B_x at the rod from the blocks; the rod's
    // dipole m0 = -conj(F) a^2 adds m0 (k+1) gfr^k / z^(k+2) to B_k + i A_k.
    const BField b = Magnet_field(*blocks, {w.cx, w.cy});
    const Complex m0 = -std::conj(Complex{b.by, b.bx}) * a2;

    const std::vector<Complex> bare = analysed(*blocks, IronMode::file);
    const std::vector<Complex> dipole = analysed(*rod, IronMode::dipole);
    const std::vector<Complex> induced = analysed(*rod, IronMode::induced);
    for (int k = 0; k < kOrders; ++k) {
        SCOPED_TRACE(k);
        const Complex rod_dipole = dipole[k] - bare[k];
        const Complex expected = m0 * (k + 1.0) * std::pow(kGfr, k) / std::pow(z, k + 2);
        EXPECT_LT(std::abs(rod_dipole - expected), 1e-9 * std::abs(expected));
        // In a pure quadrupole field the rod's induced quadrupole moment
        // scales its effect on order n = k + 1 by 1 - (n+1)/2 (a/rho)^2.
        const Complex ratio = (induced[k] - bare[k]) / rod_dipole;
        const double closed_form = 1.0 - (k + 2) / 2.0 * a2 / std::norm(z);
        EXPECT_NEAR(ratio.real(), closed_form, 1e-6);
        EXPECT_NEAR(ratio.imag(), 0.0, 1e-6);
    }
}

TEST(ToleranceIron, ZeroErrorsGiveTheAnalysedHarmonics) {
    const OwnedMagnet magnet = shimmed_quadrupole({10.0, 55.0, 100.0, 190.0, 260.0, 300.0});
    for (const IronMode iron : {IronMode::dipole, IronMode::induced}) {
        SCOPED_TRACE(IronMode_name(iron));
        const std::vector<Complex> expected = analysed(*magnet, iron);
        const ToleranceResult result =
            tolerance_study(*magnet, {.trials = 40, .gfr = kGfr, .orders = kOrders, .threads = 2, .iron = iron});
        ASSERT_EQ(result.iron_stop, IronStop::converged) << result.iron_message;
        EXPECT_EQ(result.iron_wires, 6);
        EXPECT_EQ(result.iron_not_converged, 0);
        const double unit = 1e-4 * std::abs(expected[1]);
        for (int k = 0; k < kOrders; ++k) {
            EXPECT_NEAR(result.orders[k].mean_normal, expected[k].real() / unit, 1e-6) << k;
            EXPECT_NEAR(result.orders[k].mean_skew, expected[k].imag() / unit, 1e-6) << k;
            // A trial re-magnetises from the nominal state: changes within
            // the iteration's tolerance, 1e-9 T.
            EXPECT_LT(result.orders[k].rms_magnitude, 1e-6) << k;
        }
    }
}

// The estimate's per-source spread from differences of the analysed magnet
// (rods magnetised again) under the modifiers, which share no code with the
// study's evaluation; and the Monte Carlo spread of small errors against it.
TEST(ToleranceIron, EstimateFollowsTheRodsAndMatchesTheTrials) {
    const OwnedMagnet magnet = shimmed_quadrupole({10.0, 55.0, 100.0, 190.0, 260.0, 300.0});
    const ToleranceOptions options{.trials = 1000, .dbr = 0.002, .drot = 0.02, .gfr = kGfr, .orders = kOrders,
                                   .threads = 2, .iron = IronMode::induced};
    const ToleranceResult result = tolerance_study(*magnet, options);
    ASSERT_EQ(result.iron_not_converged, 0);
    const double unit = 1e-4 * result.reference_harmonic;
    const double variance = 0.9733369246625415;

    const double h_eps = 1e-4;
    const double h_rot = 1e-4;
    std::vector<double> remanence(kOrders), rotation(kOrders);
    for (uint32_t j = 0; j < Magnet_poly_count(*magnet); ++j) {
        const std::vector<Complex> up = analysed(*Magnet_scale_remanence(*magnet, j, 1 + h_eps), IronMode::induced);
        const std::vector<Complex> down = analysed(*Magnet_scale_remanence(*magnet, j, 1 - h_eps), IronMode::induced);
        const std::vector<Complex> turned = analysed(*Magnet_rotate_block(*magnet, j, h_rot), IronMode::induced);
        const std::vector<Complex> back = analysed(*Magnet_rotate_block(*magnet, j, -h_rot), IronMode::induced);
        for (int k = 0; k < kOrders; ++k) {
            remanence[k] += std::norm((up[k] - down[k]) / (2 * h_eps));
            rotation[k] += std::norm((turned[k] - back[k]) / (2 * h_rot));
        }
    }
    for (int k = 0; k < kOrders; ++k) {
        SCOPED_TRACE(k);
        const ToleranceOrder& o = result.orders[k];
        const double by_remanence = std::sqrt(variance * remanence[k]) * options.dbr / unit;
        const double by_rotation = std::sqrt(variance * rotation[k]) * options.drot * kPi / 180 / unit;
        const int eps = static_cast<int>(ToleranceSource::remanence);
        const int rot = static_cast<int>(ToleranceSource::rotation);
        EXPECT_NEAR(o.estimate_magnitude_by_source[eps], by_remanence, 1e-5 * by_remanence + 1e-9);
        EXPECT_NEAR(o.estimate_magnitude_by_source[rot], by_rotation, 1e-5 * by_rotation + 1e-9);
        // Small errors: the trials spread as the estimate says, within a
        // few standard errors.
        EXPECT_NEAR(o.rms_magnitude, o.estimate_magnitude, 4 * o.rms_magnitude_error + 1e-9);
    }

    // The rods respond to the blocks' errors.
    OwnedMagnet bare = wide_quadrupole();
    ToleranceOptions plain = options;
    plain.iron = IronMode::file;
    const ToleranceResult without = tolerance_study(*bare, plain);
    // Rods close to the circle pass the blocks' errors on to the high
    // orders, which the blocks alone hardly reach at 10 mm.
    for (int k = 5; k < kOrders; ++k)
        EXPECT_GT(result.orders[k].estimate_magnitude, 3 * without.orders[k].estimate_magnitude) << k;

    // Any thread count, the same bits.
    ToleranceOptions one = options;
    one.threads = 1;
    one.trials = 300;
    ToleranceOptions three = one;
    three.threads = 3;
    const ToleranceResult a = tolerance_study(*magnet, one);
    const ToleranceResult b = tolerance_study(*magnet, three);
    for (int k = 0; k < kOrders; ++k) {
        EXPECT_EQ(a.orders[k].rms_normal, b.orders[k].rms_normal) << k;
        EXPECT_EQ(a.orders[k].p95_skew, b.orders[k].p95_skew) << k;
    }
}
