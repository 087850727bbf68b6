// The tolerance study checked against an outside figure (the sextupole
// spread of a 16-wedge Halbach quadrupole), against finite differences of
// the magnet modifiers (the first-order estimate), against the truncated
// normal distribution (one block, whose harmonics all scale with its
// remanence), and for its own promises: Monte Carlo and estimate agree for
// small errors, the two evaluation paths agree, any thread count gives the
// same bits, and bad requests are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "analysis/counter_random.h"
#include "analysis/tolerance.h"
#include "core/error.h"
#include "magnet/harmonics.h"
#include "magnet/modifiers.h"
#include "magnet/permeable.h"
#include "support/magnet_fixtures.h"

namespace {

using Complex = std::complex<double>;
constexpr double kPi = 3.141592653589793;

// Ideal Halbach quadrupole of 16 wedges between the inscribed radii 10 and
// 30 mm (support/magnet_fixtures.h).
OwnedMagnet halbach_quadrupole() { return ideal_halbach_quadrupole(0.010, 0.030); }

// Three irregular clockwise blocks round the origin.
OwnedMagnet three_blocks() {
    OwnedMagnet m;
    add_polygon(m.get(), 0.9, -0.4, {{0.01, 0.02}, {0.015, 0.035}, {0.03, 0.032}, {0.022, 0.024}, {0.028, 0.012}});
    add_polygon(m.get(), -0.3, 1.1, {{-0.03, -0.01}, {-0.02, 0.005}, {-0.012, -0.015}});
    add_polygon(m.get(), 0.5, 0.7, {{0.0, -0.03}, {-0.005, -0.018}, {0.012, -0.02}, {0.015, -0.035}});
    return m;
}

// Variance of the standard normal truncated at +/- 3, and the 95th
// percentile of its absolute value, from the error function.
double truncated_variance() {
    const double phi3 = std::exp(-4.5) / std::sqrt(2 * kPi);
    return 1.0 - 6.0 * phi3 / std::erf(3.0 / std::sqrt(2.0));
}
double truncated_abs_p95() {
    const double mass = std::erf(3.0 / std::sqrt(2.0));
    double lo = 0.0, hi = 3.0;
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        (std::erf(mid / std::sqrt(2.0)) / mass < 0.95 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// Every figure of a result except the wall time, in a fixed order.
std::vector<double> figures(const ToleranceResult& r) {
    std::vector<double> f = {r.reference_harmonic, r.strength_mean_percent, r.strength_spread_percent,
                             static_cast<double>(r.trials_done)};
    f.insert(f.end(), r.nominal_normal.begin(), r.nominal_normal.end());
    f.insert(f.end(), r.nominal_skew.begin(), r.nominal_skew.end());
    for (const ToleranceOrder& o : r.orders) {
        f.insert(f.end(), {o.nominal_normal, o.nominal_skew, o.mean_normal, o.mean_skew, o.rms_normal, o.rms_skew,
                           o.rms_magnitude, o.rms_magnitude_error, o.p95_normal, o.p95_skew, o.p95_magnitude,
                           o.estimate_normal, o.estimate_skew, o.estimate_magnitude});
        for (int s = 0; s < kToleranceSources; ++s)
            f.insert(f.end(),
                     {o.estimate_normal_by_source[s], o.estimate_skew_by_source[s], o.estimate_magnitude_by_source[s]});
    }
    return f;
}

// The outside figure: rms |c_3| (sextupole) at 8 mm close to 38 units from
// 400 trials, whose own statistical error is about 38 / (2 sqrt(400)) for an
// rms of a two-component normal change.  Ours from 400 trials lies within
// the combined error; from 40000 it settles within the 400-trial figure's
// error, and on the first-order estimate within its own.
TEST(ToleranceStudy, HalbachQuadrupoleSextupoleSpreadMatchesTheReferenceFigure) {
    const OwnedMagnet ring = halbach_quadrupole();
    const double reference = 38.0;
    const double reference_error = reference / (2.0 * std::sqrt(400.0));
    const ToleranceOptions base{.trials = 400, .dbr = 0.01, .dangle = 1.0, .gfr = 0.008};

    const ToleranceResult few = tolerance_study(*ring, base);
    EXPECT_EQ(few.options.reference_order, 1) << "the quadrupole is the largest harmonic";
    EXPECT_NEAR(few.reference_harmonic, 1.0, 0.01);
    const ToleranceOrder& s400 = few.orders[2];
    EXPECT_NEAR(s400.rms_magnitude, reference, 3.0 * std::hypot(s400.rms_magnitude_error, reference_error));

    ToleranceOptions more = base;
    more.trials = 40000;
    const ToleranceResult many = tolerance_study(*ring, more);
    const ToleranceOrder& s = many.orders[2];
    EXPECT_NEAR(s.rms_magnitude, reference, 3.0 * reference_error);
    EXPECT_NEAR(s.rms_magnitude, s.estimate_magnitude, 4.0 * s.rms_magnitude_error);
    EXPECT_LT(s.rms_magnitude_error, 0.01 * s.rms_magnitude);
}

// The estimate against central differences of the harmonics of magnets
// changed by the modifiers: for each source alone, the rms of B_k and A_k in
// units must be sqrt(0.9733 sigma^2 sum_blocks (dB_k/de)^2) (position: the x
// and y shifts both).
TEST(ToleranceStudy, FirstOrderEstimateMatchesFiniteDifferencesOfTheModifiers) {
    const OwnedMagnet magnet = three_blocks();
    constexpr int kOrders = 8;
    constexpr double kRadius = 0.008;
    const auto harmonics = [&](const Magnet& m) {
        OwnedVector normal(vector_new(kOrders));
        OwnedVector skew(vector_new(kOrders));
        Magnet_harmonics(m, {0.0, 0.0}, kRadius, normal.get(), skew.get());
        std::vector<Complex> c(kOrders);
        for (int k = 0; k < kOrders; ++k) c[k] = {normal[k], skew[k]};
        return c;
    };
    const std::vector<Complex> nominal = harmonics(*magnet);
    const double units = 1e4 / std::abs(nominal[0]);
    using Modify = OwnedMagnet (*)(const Magnet&, uint32_t, double);
    struct Case {
        ToleranceSource source;
        double sigma;  // as the option takes it
        double step;   // of the modifier's argument
        std::vector<Modify> modifiers;
    };
    const Case cases[] = {
        {ToleranceSource::remanence, 0.01, 1e-4, {[](const Magnet& m, uint32_t j, double h) {
             return Magnet_scale_remanence(m, j, 1.0 + h);
         }}},
        {ToleranceSource::easy_axis, 1.0, 1e-4, {[](const Magnet& m, uint32_t j, double h) {
             return Magnet_rotate_remanence(m, j, h);
         }}},
        {ToleranceSource::position,
         20e-6,
         1e-7,
         {[](const Magnet& m, uint32_t j, double h) { return Magnet_move_block(m, j, h, 0.0); },
          [](const Magnet& m, uint32_t j, double h) { return Magnet_move_block(m, j, 0.0, h); }}},
        {ToleranceSource::rotation, 0.5, 1e-4, {[](const Magnet& m, uint32_t j, double h) {
             return Magnet_rotate_block(m, j, h);
         }}},
    };
    for (const Case& c : cases) {
        ToleranceOptions options{.trials = 1, .gfr = kRadius, .orders = kOrders, .reference_order = 0};
        const int s = static_cast<int>(c.source);
        (s == 0 ? options.dbr : s == 1 ? options.dangle : s == 2 ? options.dpos : options.drot) = c.sigma;
        // The sigma as the modifier's argument: angles in radians.
        const double sigma = (s == 1 || s == 3) ? c.sigma * kPi / 180.0 : c.sigma;
        const ToleranceResult result = tolerance_study(*magnet, options);
        std::vector<double> var_normal(kOrders, 0.0), var_skew(kOrders, 0.0);
        for (uint32_t j = 0; j < Magnet_poly_count(*magnet); ++j)
            for (Modify modify : c.modifiers) {
                const std::vector<Complex> up = harmonics(*modify(*magnet, j, c.step));
                const std::vector<Complex> down = harmonics(*modify(*magnet, j, -c.step));
                for (int k = 0; k < kOrders; ++k) {
                    const Complex d = (up[k] - down[k]) / (2.0 * c.step);
                    var_normal[k] += d.real() * d.real();
                    var_skew[k] += d.imag() * d.imag();
                }
            }
        for (int k = 0; k < kOrders; ++k) {
            const double scale = std::sqrt(truncated_variance()) * sigma * units;
            const double normal = scale * std::sqrt(var_normal[k]);
            const double skew = scale * std::sqrt(var_skew[k]);
            const ToleranceOrder& o = result.orders[k];
            EXPECT_NEAR(o.estimate_normal, normal, 1e-6 * normal) << "source " << s << " k " << k;
            EXPECT_NEAR(o.estimate_skew, skew, 1e-6 * skew) << "source " << s << " k " << k;
            EXPECT_EQ(o.estimate_normal_by_source[s], o.estimate_normal) << "source " << s << " k " << k;
            for (int other = 0; other < kToleranceSources; ++other) {
                if (other != s) {
                    EXPECT_EQ(o.estimate_magnitude_by_source[other], 0.0);
                }
            }
        }
    }
}

// One block: every harmonic changes by the relative remanence error eps, so
// the change of every order is eps |c_k| and its statistics are those of the
// truncated normal: rms sqrt(0.9733) sigma, 95th percentile of |eps|
// 1.939 sigma (and sigma itself, 1.3 % above, is 8 standard errors away at
// this trial count).
TEST(ToleranceStudy, OneBlockShowsTheTruncatedNormalDistribution) {
    OwnedMagnet block;
    add_polygon(block.get(), 0.6, -0.8, {{0.01, 0.02}, {0.015, 0.035}, {0.03, 0.032}, {0.028, 0.012}});
    const double sigma = 0.02;
    const ToleranceResult r =
        tolerance_study(*block, {.trials = 200000, .dbr = sigma, .gfr = 0.01, .orders = 6, .reference_order = 2});
    const double rms = 1e4 * sigma * std::sqrt(truncated_variance());
    const double p95 = 1e4 * sigma * truncated_abs_p95();
    EXPECT_NEAR(r.strength_spread_percent, 0.01 * rms, 0.01 * 0.006 * rms);
    EXPECT_NEAR(r.strength_mean_percent, 0.0, 0.01 * 3.0 * rms / std::sqrt(200000.0));
    const ToleranceOrder& ref = r.orders[2];
    EXPECT_NEAR(ref.rms_magnitude, rms, 0.006 * rms);
    EXPECT_NEAR(ref.p95_magnitude, p95, 0.01 * p95);
    for (int k = 0; k < 6; ++k) {
        const ToleranceOrder& o = r.orders[k];
        const double size = std::hypot(o.nominal_normal, o.nominal_skew);
        EXPECT_NEAR(o.rms_magnitude / size, ref.rms_magnitude / 1e4, 1e-9) << "k " << k;
        EXPECT_NEAR(o.estimate_magnitude, size * sigma * std::sqrt(truncated_variance()), 1e-12 * size) << "k " << k;
    }
}

// Small errors of every kind, alone and together: the Monte Carlo rms of
// every order lies within four of its standard errors of the estimate.  A
// wedge ring has orders whose first-order change vanishes (a shifted wedge
// moves order n by its order n + 1, and the 16 wedges have no 32-pole); there
// the second-order change is all there is, and it stays below 1e-4 of the
// largest estimate at these error sizes.
TEST(ToleranceStudy, MonteCarloMatchesTheFirstOrderEstimateForSmallErrors) {
    const OwnedMagnet ring = halbach_quadrupole();
    struct Case {
        const char* name;
        double dbr, dangle, dpos, drot;
    } cases[] = {
        {"remanence", 1e-3, 0, 0, 0}, {"easy axis", 0, 0.1, 0, 0},    {"position", 0, 0, 1e-6, 0},
        {"rotation", 0, 0, 0, 0.01},  {"all", 1e-3, 0.1, 1e-6, 0.01},
    };
    for (const Case& c : cases) {
        const ToleranceResult r = tolerance_study(
            *ring, {.trials = 4000, .dbr = c.dbr, .dangle = c.dangle, .dpos = c.dpos, .drot = c.drot, .gfr = 0.008});
        double largest = 0.0;
        for (const ToleranceOrder& o : r.orders) largest = std::max(largest, o.estimate_magnitude);
        for (int k = 0; k < 20; ++k) {
            const ToleranceOrder& o = r.orders[k];
            EXPECT_NEAR(o.rms_magnitude, o.estimate_magnitude, 4.0 * o.rms_magnitude_error + 1e-4 * largest)
                << c.name << " order " << k + 1;
        }
    }
}

// Remanence and easy-axis errors alone take the linear superposition of
// per-block harmonics; a vanishing rotation error sends the same draws
// through the placed-block edge sums.
TEST(ToleranceStudy, BothEvaluationPathsGiveTheSameStatistics) {
    const OwnedMagnet ring = halbach_quadrupole();
    const ToleranceOptions linear{.trials = 3000, .dbr = 0.01, .dangle = 1.0, .gfr = 0.008};
    ToleranceOptions placed = linear;
    placed.drot = 1e-12;
    const ToleranceResult a = tolerance_study(*ring, linear);
    const ToleranceResult b = tolerance_study(*ring, placed);
    for (int k = 0; k < 20; ++k) {
        const ToleranceOrder& x = a.orders[k];
        const ToleranceOrder& y = b.orders[k];
        for (auto [u, v] : {std::pair{x.rms_normal, y.rms_normal},
                            {x.rms_skew, y.rms_skew},
                            {x.mean_normal, y.mean_normal},
                            {x.mean_skew, y.mean_skew},
                            {x.p95_magnitude, y.p95_magnitude}})
            EXPECT_NEAR(u, v, 1e-8 * std::fabs(u) + 1e-8) << "order " << k + 1;
    }
}

// Two waves of chunks and a partial chunk, every error source: one thread
// and two give the same bits; another seed gives other numbers.
TEST(ToleranceStudy, ThreadCountDoesNotChangeTheResult) {
    const OwnedMagnet ring = halbach_quadrupole();
    ToleranceOptions options{.trials = 64 * 256 + 300,
                             .dbr = 0.01,
                             .dangle = 1.0,
                             .dpos = 20e-6,
                             .drot = 0.2,
                             .seed = 7,
                             .gfr = 0.008,
                             .threads = 1};
    const std::vector<double> one = figures(tolerance_study(*ring, options));
    options.threads = 2;
    const std::vector<double> two = figures(tolerance_study(*ring, options));
    ASSERT_EQ(one.size(), two.size());
    for (std::size_t i = 0; i < one.size(); ++i) EXPECT_EQ(one[i], two[i]) << "figure " << i;
    options.seed = 8;
    options.trials = 1000;
    const ToleranceResult other = tolerance_study(*ring, options);
    options.seed = 7;
    EXPECT_NE(other.orders[2].rms_magnitude, tolerance_study(*ring, options).orders[2].rms_magnitude);
}

// A rectangular block is studied as its clockwise polygon.
TEST(ToleranceStudy, RectangleCountsAsItsPolygon) {
    OwnedMagnet with_rect;
    // Corners in binary fractions of a metre, so that x + dx is exact.
    dynarray_push(&with_rect->rects, RectBlock{0.015625, -0.00390625, 0.0078125, 0.015625, 0.3, 0.9});
    OwnedMagnet with_poly;
    add_polygon(with_poly.get(), 0.3, 0.9,
                {{0.015625, -0.00390625}, {0.015625, 0.01171875}, {0.0234375, 0.01171875}, {0.0234375, -0.00390625}});
    const ToleranceOptions options{.trials = 500, .dbr = 0.01, .dangle = 1.0, .dpos = 1e-5, .drot = 0.1, .gfr = 0.005};
    EXPECT_EQ(figures(tolerance_study(*with_rect, options)), figures(tolerance_study(*with_poly, options)));
}

// Two triangles whose tips face the circle, the nearer at 1 / 0.97 of its
// radius: the orders 360 l + k that the 360-point sampling folds into order k
// count there (some 1e-7 of the largest harmonic), and the study's nominal
// harmonics are the magnet's own, those analyse reports, tail included.
TEST(ToleranceStudy, NominalHarmonicsNearAVertexAreTheMagnets) {
    OwnedMagnet m;
    add_polygon(m.get(), 1.0, 0.3, {{0.01, 0.0}, {0.02, 0.006}, {0.02, -0.006}});
    add_polygon(m.get(), -0.2, 1.1, {{0.0, -0.0105}, {0.006, -0.02}, {-0.006, -0.02}});
    constexpr int kOrders = 20;
    const ToleranceOptions options{.trials = 1, .dbr = 0.01, .gfr = 0.0097, .orders = kOrders};
    const ToleranceResult result = tolerance_study(*m, options);
    OwnedVector normal(vector_new(kOrders));
    OwnedVector skew(vector_new(kOrders));
    Magnet_harmonics_sampled(*m, {0.0, 0.0}, options.gfr, normal.get(), skew.get());
    double largest = 0.0;
    for (int k = 0; k < kOrders; ++k) largest = std::max({largest, std::fabs(normal[k]), std::fabs(skew[k])});
    for (int k = 0; k < kOrders; ++k) {
        EXPECT_NEAR(result.nominal_normal[k], normal[k], 1e-13 * largest) << "B" << k;
        EXPECT_NEAR(result.nominal_skew[k], skew[k], 1e-13 * largest) << "A" << k;
    }
}

TEST(ToleranceStudy, RefusesBadRequests) {
    const OwnedMagnet ring = halbach_quadrupole();
    OwnedMagnet with_wire(Magnet_copy(*ring));
    dynarray_push(&with_wire->copperwires, CopperWire{0.05, 0.0, 0.001, 10.0});
    OwnedMagnet with_rod(Magnet_copy(*ring));
    dynarray_push(&with_rod->ironwires, IronWire{0.0085, 0.0, 0.0, 0.0, 0.001, 1.0});
    OwnedMagnet unmagnetised(Magnet_copy(*ring));
    for (uint32_t j = 0; j < Magnet_poly_count(*unmagnetised); ++j)
        unmagnetised = Magnet_scale_remanence(*unmagnetised, j, 0.0);
    const OwnedMagnet empty;
    const ToleranceOptions ok{.trials = 10, .dbr = 0.01, .gfr = 0.008};
    struct Case {
        const char* name;
        const Magnet* magnet;
        ToleranceOptions options;
        const char* message;
    };
    auto with = [&](auto change) {
        ToleranceOptions o = ok;
        change(o);
        return o;
    };
    const Case cases[] = {
        {"no trials", &*ring, with([](auto& o) { o.trials = 0; }), "trials=0 out of range: the number of trials must be between 1 and 10000000"},
        {"negative sigma", &*ring, with([](auto& o) { o.dangle = -1.0; }),
         "dangle=-1 out of range: the rms easy-axis error must be between 0 and 90 degrees"},
        {"NaN sigma", &*ring, with([](auto& o) { o.dpos = NAN; }),
         "dpos=nan out of range: the rms displacement must be at least 0 and smaller than a tenth of the smallest "
         "block's size 2 area/perimeter"},
        {"no radius", &*ring, with([](auto& o) { o.gfr = 0.0; }),
         "The radius of the circle is 0 m: it must be a positive number"},
        {"no orders", &*ring, with([](auto& o) { o.orders = 0; }),
         "orders=0 out of range: from 1 (the dipole alone) to 100 (each trial computes every order)"},
        {"reference beyond the orders", &*ring, with([](auto& o) { o.reference_order = 20; }),
         "The reference order k = 20 is not among the 20 orders analysed"},
        {"negative threads", &*ring, with([](auto& o) { o.threads = -2; }),
         "threads=-2 out of range: from 0 (one per processor) to 1024; more than the processor's threads are cut to "
         "them"},
        {"wire", &*with_wire, ok,
         "The tolerance study handles magnets of polygon and rectangular blocks only (no wires, copper blocks or "
         "iron plates)"},
        {"iron wire, iron=file", &*with_rod, ok,
         "The tolerance study handles magnets of polygon and rectangular blocks only (no wires, copper blocks or "
         "iron plates)"},
        {"copper wire, iron=induced", &*with_wire, with([](auto& o) { o.iron = IronMode::induced; }),
         "With iron=induced the tolerance study handles polygon and rectangular blocks and iron wires only (no "
         "copper wires, copper blocks or iron plates)"},
        {"rod reaching into the circle", &*with_rod, with([](auto& o) { o.iron = IronMode::dipole; }),
         "Iron wire 1 reaches into the circle of radius 8 mm: the harmonics need the circle free of iron"},
        {"no saturation", &*with_rod, with([](auto& o) { o.iron = IronMode::dipole; o.bsat = 0.0; }),
         "bsat=0 out of range: the saturation of the iron must be greater than 0 and at most 100 T"},
        {"no blocks", &*empty, ok, "The magnet has no blocks to study"},
        {"circle in the magnet", &*ring, with([](auto& o) { o.gfr = 0.0105; }),
         "Block 1 comes within 10 mm of the centre of the circle, which has a radius of 10.5 mm (allowing for the "
         "largest errors): the harmonics need the circle free of magnet material"},
        {"displacement into the circle", &*ring, with([](auto& o) { o.dpos = 0.5e-3; }),
         "Block 1 comes within 7.87868 mm of the centre of the circle, which has a radius of 8 mm (allowing for the "
         "largest errors): the harmonics need the circle free of magnet material"},
        {"no remanence", &*unmagnetised, ok,
         "The nominal harmonic of the reference order (2 poles) is 0 T: the units need a non-zero reference"},
        {"more samples than trials", &*ring, with([](auto& o) { o.samples = 11; }),
         "samples=11 out of range: a study of 10 trials has at most 10 samples"},
        {"too many samples", &*ring, with([](auto& o) { o.trials = 1000; o.samples = 101; }),
         "samples=101 out of range: from 0 to 100 as-built tables, and at most the number of trials"},
    };
    for (const Case& c : cases) {
        try {
            tolerance_study(*c.magnet, c.options);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const WedgeoptError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
            EXPECT_EQ(e.source, "tolerance") << c.name;
        }
    }
}



// Permeable blocks (mur = 1.05): the study against a full permeable solve of
// every trial on the same draws (the study's streams: one per trial and
// source, a value per block, x then y for a shift).  With the geometry fixed
// the permeable field is linear in the remanences, so remanence and
// easy-axis spreads agree to the solver's tolerance; a trial is linear in
// the shifts and turns about the rigid placement of the block with its mean
// solved magnetisation, which leaves out terms of second order in the
// errors: within 3 % on this ring (0.2 % for every spread but the skew
// quadrupole of the turns, 1.6 %).  A harmonic the errors barely touch (below
// 1e-3 of the largest spread) is held to a share of the largest: the turns'
// skew 20-pole, 0.016 units, is 0.0009 units off, the size of those second-order
// terms.
TEST(ToleranceStudy, PermeableSpreadsMatchAFullSolvePerTrial) {
    const OwnedMagnet ring = halbach_quadrupole();
    const double mur = 1.05;
    const double gfr = 0.0067;
    const int orders = 12;
    const int64_t trials = 200;
    const uint64_t seed = 11;
    const PermeableOptions solve{.mur = mur, .tolerance = 1e-13};
    auto harmonics_of = [&](const Magnet& magnet, std::vector<Complex>* out) {
        const PermeableResult p = Magnet_permeable(magnet, solve);
        OwnedVector re(vector_new(orders)), im(vector_new(orders));
        Magnet_harmonics_exact(*p.magnet, {0.0, 0.0}, gfr, re.get(), im.get());
        out->resize(orders);
        for (int k = 0; k < orders; ++k) (*out)[k] = {re[k], im[k]};
    };
    std::vector<Complex> nominal;
    harmonics_of(*ring, &nominal);
    const double units = 1e4 / std::abs(nominal[1]);

    struct Case {
        const char* name;
        double dbr, dangle, dpos, drot;  // the study's sigmas
        double tolerance;                // largest relative difference of an rms
        double floor;                    // below 1e-3 of the largest spread: largest difference over the largest
    };
    const Case cases[] = {
        {"remanence and easy axis", 0.01, 1.0, 0.0, 0.0, 1e-9, 1e-12},
        {"position", 0.0, 0.0, 2e-5, 0.0, 0.03, 3e-5},
        {"rotation", 0.0, 0.0, 0.0, 0.2, 0.03, 1e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToleranceResult study = tolerance_study(
            *ring, ToleranceOptions{.trials = trials, .dbr = c.dbr, .dangle = c.dangle, .dpos = c.dpos,
                                    .drot = c.drot, .seed = seed, .gfr = gfr, .orders = orders, .reference_order = 1,
                                    .threads = 1, .material = {.mur = mur}});
        const double sigma[4] = {c.dbr, c.dangle * kPi / 180, c.dpos, c.drot * kPi / 180};
        const uint32_t n = ring->polys.count;
        std::vector<double> sum_re(orders, 0.0), sum_im(orders, 0.0);
        for (int64_t trial = 0; trial < trials; ++trial) {
            std::vector<std::array<double, 5>> e(n, std::array<double, 5>{});
            for (int s = 0; s < 4; ++s) {
                if (sigma[s] == 0.0) continue;
                CounterNormal random(seed, static_cast<uint64_t>(trial), static_cast<uint64_t>(s), 3.0);
                for (uint32_t j = 0; j < n; ++j) {
                    e[j][s] = sigma[s] * random.normal();
                    if (s == 2) e[j][4] = sigma[s] * random.normal();
                }
            }
            OwnedMagnet placed(Magnet_copy(*ring));
            for (uint32_t j = 0; j < n; ++j) {
                PolyBlock& b = Magnet_poly(*placed, j);
                const Point g = PolyBlock_centroid(b);
                const double t = e[j][3];
                Point* v = dynarray_items<Point>(b.vertices);
                for (uint32_t i = 0; i < b.vertices.count; ++i) {
                    const double x = v[i].x - g.x, y = v[i].y - g.y;
                    v[i] = {g.x + e[j][2] + std::cos(t) * x - std::sin(t) * y,
                            g.y + e[j][4] + std::sin(t) * x + std::cos(t) * y};
                }
                const Complex turned = (1.0 + e[j][0]) * std::polar(1.0, t + e[j][1]) * Complex(b.Bx, b.By);
                b.Bx = turned.real();
                b.By = turned.imag();
            }
            std::vector<Complex> h;
            harmonics_of(*placed, &h);
            for (int k = 0; k < orders; ++k) {
                const Complex d = (h[k] - nominal[k]) * units;
                sum_re[k] += d.real() * d.real();
                sum_im[k] += d.imag() * d.imag();
            }
        }
        EXPECT_NEAR(study.nominal_normal[1], nominal[1].real(), 1e-12 * std::abs(nominal[1]));
        double largest = 0.0;
        for (int k = 0; k < orders; ++k)
            largest = std::max({largest, std::sqrt(sum_re[k] / trials), std::sqrt(sum_im[k] / trials)});
        for (int k = 0; k < orders; ++k) {
            const double full[2] = {std::sqrt(sum_re[k] / trials), std::sqrt(sum_im[k] / trials)};
            const double ours[2] = {study.orders[k].rms_normal, study.orders[k].rms_skew};
            for (int part = 0; part < 2; ++part) {
                // Orders the errors barely touch are compared on the scale of the largest spread.
                if (full[part] < 1e-3 * largest) {
                    EXPECT_NEAR(ours[part], full[part], c.floor * largest) << "order k = " << k;
                    continue;
                }
                EXPECT_NEAR(ours[part] / full[part], 1.0, c.tolerance)
                    << "order k = " << k << (part ? " skew" : " normal") << ": " << ours[part] << " vs " << full[part];
            }
        }
    }
}

// As-built samples: the magnet of trial t, built from the draws alone, has
// the harmonics the study computed for that trial.  The harmonics come from
// the 360-point sampling of analyse (at mu_r through a full permeable solve),
// independent of the study's edge sums and unit responses.  At mu_r = 1 both
// evaluation paths are exact; at mu_r = 1.05 remanence and easy-axis errors
// are exact through the permeable responses (to the solver's tolerance).  A
// rectangle becomes the first polygon and the blocks keep their numbers.
TEST(ToleranceStudy, SampledTrialMagnetsHaveTheStudysHarmonics) {
    const OwnedMagnet ring = halbach_quadrupole();
    OwnedMagnet with_rect(Magnet_copy(*ring));
    dynarray_push(&with_rect->rects, RectBlock{0.035, -0.004, 0.006, 0.008, 0.3, 0.9});
    struct Case {
        const char* name;
        const Magnet* magnet;
        double dbr, dangle, dpos, drot, mur;
        double tolerance;  // of the largest harmonic
    };
    const Case cases[] = {
        {"remanence and easy axis", &*ring, 0.01, 1.0, 0.0, 0.0, 1.0, 1e-12},
        {"every source", &*ring, 0.01, 1.0, 2e-5, 0.2, 1.0, 1e-12},
        {"every source, a rectangle", &*with_rect, 0.01, 1.0, 2e-5, 0.2, 1.0, 1e-12},
        {"permeable, remanence and easy axis", &*ring, 0.01, 1.0, 0.0, 0.0, 1.05, 1e-10},
    };
    constexpr int kOrders = 12;
    constexpr double kGfr = 0.008;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToleranceOptions options{.trials = 300, .dbr = c.dbr, .dangle = c.dangle, .dpos = c.dpos,
                                       .drot = c.drot, .seed = 5, .gfr = kGfr, .orders = kOrders, .threads = 2,
                                       .material = {.mur = c.mur}, .samples = 3};
        const ToleranceResult study = tolerance_study(*c.magnet, options);
        ASSERT_EQ(study.samples.size(), 3u);
        const uint32_t blocks = c.magnet->rects.count + c.magnet->polys.count;
        double spread = 0.0;  // largest change of a harmonic over the samples
        for (const ToleranceSample& sample : study.samples) {
            const OwnedMagnet built = tolerance_trial_magnet(*c.magnet, options, sample.trial);
            ASSERT_EQ(built->rects.count, 0u);
            ASSERT_EQ(built->polys.count, blocks);
            const PermeableResult field = Magnet_permeable(*built, {.mur = c.mur, .tolerance = 1e-13});
            OwnedVector normal(vector_new(kOrders)), skew(vector_new(kOrders));
            Magnet_harmonics_sampled(*field.magnet, {0.0, 0.0}, kGfr, normal.get(), skew.get());
            const double largest = std::hypot(study.nominal_normal[1], study.nominal_skew[1]);
            for (int k = 0; k < kOrders; ++k) {
                EXPECT_NEAR(sample.normal[k], normal[k], c.tolerance * largest) << "trial " << sample.trial << " B"
                                                                                  << k;
                EXPECT_NEAR(sample.skew[k], skew[k], c.tolerance * largest) << "trial " << sample.trial << " A" << k;
                spread = std::max(spread, std::fabs(sample.normal[k] - study.nominal_normal[k]));
            }
        }
        // The samples are the study's first trials, and they differ from the nominal magnet.
        EXPECT_EQ(study.samples[2].trial, 2);
        EXPECT_GT(spread, 1e-4 * std::hypot(study.nominal_normal[1], study.nominal_skew[1]));
    }
    // The rectangle's trial block is its clockwise polygon, placed first.
    const ToleranceOptions still{.trials = 1, .dbr = 0.01, .gfr = kGfr};
    const OwnedMagnet built = tolerance_trial_magnet(*with_rect, still, 0);
    const Point* v = PolyBlock_points(Magnet_poly(*built, 0));
    EXPECT_EQ(Magnet_poly(*built, 0).vertices.count, 4u);
    EXPECT_EQ(v[1].x, 0.035);
    EXPECT_EQ(v[1].y, 0.004);
    EXPECT_EQ(PolyBlock_points(Magnet_poly(*built, 1))[0].x, PolyBlock_points(Magnet_poly(*ring, 0))[0].x);
}

}  // namespace
