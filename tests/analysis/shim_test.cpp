// Iron-rod shimming: a built magnet measured with the rotating coil and
// shimmed from its design; the open-midplane quadrupole's high orders
// cancelled without measurement; the direction in which rods at a given angle
// push the harmonics; refused sites and options; the rods text.
#include "analysis/shim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/coil.h"
#include "core/error.h"
#include "io/block_table.h"
#include "magnet/harmonics.h"
#include "magnet/iron_magnetisation.h"
#include "support/golden_magnet.h"
#include "support/scratch_dir.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kGfr = 0.02;
constexpr int kOrders = 20;

// A fixed sequence of normal deviates (Box-Muller on a 64-bit linear
// congruential generator), the same on every platform.
struct Deviates {
    uint64_t state;
    double uniform() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
    }
    double normal() { return std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * kPi * uniform()); }
};

// The magnet as built: every block's remanence off by 1 % and its direction
// by 1 degree (standard deviations).
OwnedMagnet built_from(const Magnet& design, uint64_t seed) {
    OwnedMagnet built(Magnet_copy(design));
    Deviates d{seed};
    for (uint32_t i = 0; i < built->polys.count; ++i) {
        PolyBlock& b = Magnet_poly(*built, i);
        const double size = std::hypot(b.Bx, b.By) * (1.0 + 0.01 * d.normal());
        const double angle = std::atan2(b.By, b.Bx) + d.normal() * kPi / 180.0;
        b.Bx = size * std::cos(angle);
        b.By = size * std::sin(angle);
    }
    return built;
}

struct Harmonics {
    OwnedVector normal{vector_new(kOrders)}, skew{vector_new(kOrders)};
};

// The harmonics of a magnet whose iron wires are magnetised afresh.
Harmonics magnetised_harmonics(Magnet* magnet) {
    for (uint32_t i = 0; i < magnet->ironwires.count; ++i) {
        dynarray_at<IronWire>(magnet->ironwires, i).B_xhere = 0.0;
        dynarray_at<IronWire>(magnet->ironwires, i).B_yhere = 0.0;
    }
    const IronMagnetisationResult iron = Magnet_magnetise_iron(magnet, {});
    EXPECT_EQ(iron.stop, IronStop::converged);
    Harmonics h;
    Magnet_harmonics_iron(*magnet, &iron.moments, {0, 0}, kGfr, h.normal.get(), h.skew.get());
    return h;
}

// Largest |B_k|, |A_k| over every order but the quadrupole, in units of
// 1e-4 of the quadrupole.
double largest_unwanted_units(const Harmonics& h) {
    double worst = 0.0;
    for (int k = 0; k < kOrders; ++k)
        if (k != 1) worst = std::max({worst, std::fabs(h.normal[k]), std::fabs(h.skew[k])});
    return worst / (1e-4 * h.normal[1]);
}

// The magnet with the iron wires of `shimmed` added.
OwnedMagnet with_wires_of(const Magnet& magnet, const Magnet& shimmed) {
    OwnedMagnet m(Magnet_copy(magnet));
    for (uint32_t i = 0; i < shimmed.ironwires.count; ++i)
        dynarray_push(&m->ironwires, dynarray_at<IronWire>(shimmed.ironwires, i));
    return m;
}

// Sites at +-theta and 180 +- theta (once each on the midplane).
std::vector<Point> mirrored_sites(double theta_deg, double radius) {
    std::vector<double> angles = {theta_deg, 180.0 - theta_deg};
    if (theta_deg != 0.0) angles.insert(angles.end(), {180.0 + theta_deg, 360.0 - theta_deg});
    std::vector<Point> sites;
    for (const double a : angles)
        sites.push_back({radius * std::cos(a * kPi / 180.0), radius * std::sin(a * kPi / 180.0)});
    return sites;
}

TEST(ShimAcceptance, BuiltMagnetMeasuredByTheCoilIsCutAtLeastFiveFold) {
    // The default design as built, measured with a coil from the axis to the
    // goal circle, shimmed from the design with 32 sites of 1 mm radius on a
    // 25 mm circle; the shims go into the built magnet and are magnetised
    // there.  Both the solved proportions and whole 0.5 mm rods must cut the
    // largest unwanted harmonic at least five-fold.
    const OwnedMagnet design = golden_magnet("quadrupole");
    OwnedMagnet built = built_from(*design, 20240611);
    const CoilFlux flux = Coil_simulate(*built, {.r1 = 0.0, .r2 = kGfr, .points = 256});
    const CoilHarmonics measured = Coil_analyse(flux, {.r1 = 0.0, .r2 = kGfr, .gfr = kGfr, .orders = kOrders});
    Harmonics before;
    Magnet_harmonics(*built, {0, 0}, kGfr, before.normal.get(), before.skew.get());
    const double largest_before = largest_unwanted_units(before);
    ASSERT_GT(largest_before, 20.0);  // tens of units, as built magnets have

    const ShimOptions options{
        .sites = 32,
        .rs = 0.025,
        .phase_deg = 5.625,
        .rmax = 0.001,
        .rod = 0.0005,
        .gfr = kGfr,
        .orders = kOrders,
        .measured_normal = std::vector<double>(measured.normal.get(), measured.normal.get() + kOrders),
        .measured_skew = std::vector<double>(measured.skew.get(), measured.skew.get() + kOrders),
    };
    const ShimResult result = Magnet_shim(*design, options);
    ASSERT_EQ(result.stop, ShimStop::settled) << result.message;

    // The solve also predicts the shimmed built magnet's harmonics: its rods
    // are magnetised in the design's field plus that of the measured
    // difference, so the prediction holds to the coil's and the series'
    // accuracy (in the design's field alone it was 0.5 units off).
    struct Case {
        const char* name;
        const Magnet& shims;
        const Vector predicted_normal;
        const Vector predicted_skew;
    };
    for (const Case c : {Case{"solved proportions", *result.shimmed, result.after_normal.get(), result.after_skew.get()},
                         Case{"whole rods", *result.shimmed_rods, result.rods_normal.get(), result.rods_skew.get()}}) {
        OwnedMagnet shimmed_built = with_wires_of(*built, c.shims);
        const Harmonics after = magnetised_harmonics(shimmed_built.get());
        const double largest_after = largest_unwanted_units(after);
        EXPECT_LT(5.0 * largest_after, largest_before) << c.name << ": " << largest_after << " units after";
        const double unit = 1e-4 * after.normal[1];
        for (int k = 0; k < kOrders; ++k) {
            EXPECT_NEAR(c.predicted_normal[k], after.normal[k], 0.02 * unit) << c.name << ", order " << k + 1;
            EXPECT_NEAR(c.predicted_skew[k], after.skew[k], 0.02 * unit) << c.name << ", order " << k + 1;
        }
    }
}

TEST(ShimAcceptance, OpenMidplaneHighOrdersFallBelowOneUnit) {
    // The gaps at the horizontal midplane leave a 20-pole of -13 and a
    // 24-pole of -9 units.  48 sites 7.5 degrees apart on the 25 mm circle,
    // 3.75 degrees off the midplanes: the layout has the magnet's mirror
    // symmetry in both axes, so the rods make only the normal odd orders the
    // magnet has; its 12 sites per quadrant outnumber the 9 unwanted odd
    // orders of the objective, so every one of them can be cancelled instead
    // of trading the 20- and 24-pole against the 12- and 16-pole that rods
    // near 15 degrees also raise.
    const OwnedMagnet design = golden_magnet("open_midplane");
    const ShimOptions options{.sites = 48, .rs = 0.025, .phase_deg = 3.75, .rmax = 0.0005, .gfr = kGfr};
    const ShimResult result = Magnet_shim(*design, options);
    ASSERT_EQ(result.stop, ShimStop::settled) << result.message;
    const double unit = result.unit;
    EXPECT_NEAR(result.before_normal[9] / unit, -13.1, 0.1);
    EXPECT_NEAR(result.before_normal[11] / unit, -8.9, 0.1);
    EXPECT_LT(std::fabs(result.after_normal[9] / unit), 1.0);
    EXPECT_LT(std::fabs(result.after_normal[11] / unit), 1.0);
    EXPECT_LT(result.largest_after, 1.0);

    // The reported harmonics are those of the reported magnet.
    OwnedMagnet again(Magnet_copy(*result.shimmed));
    const Harmonics h = magnetised_harmonics(again.get());
    for (int k = 0; k < kOrders; ++k) {
        EXPECT_NEAR(h.normal[k], result.after_normal[k], 1e-12) << k;
        EXPECT_NEAR(h.skew[k], result.after_skew[k], 1e-12) << k;
    }
}

TEST(Shim, RodsActAsTheirAngleSays) {
    // Open-midplane quadrupole.  A rod at angle theta on radius rho in the
    // quadrupole field changes the normal harmonic of order k by about
    // -(k+1) (a/rho)^2 (r/rho)^k cos((k+3) theta) of the gradient: on the
    // midplane (theta = 0) it makes the -13 unit 20-pole and -9 unit 24-pole
    // more negative; near 15 degrees cos(12 theta) = -1 and
    // cos(14 theta) = -0.87 and it reduces both.  The solve leaves midplane
    // sites empty and fills the 15 degree ones.  (Rods of 0.2 mm radius: a
    // 0.5 mm one at 15 degrees already overshoots the 20-pole.)
    const OwnedMagnet design = golden_magnet("open_midplane");
    struct Case {
        const char* name;
        double angle;
        bool improves;
    };
    for (const Case c : {Case{"midplane", 0.0, false}, Case{"15 degrees", 15.0, true}}) {
        const std::vector<Point> sites = mirrored_sites(c.angle, 0.025);
        OwnedMagnet filled(Magnet_copy(*design));
        for (const Point s : sites) dynarray_push(&filled->ironwires, IronWire{s.x, s.y, 0, 0, 0.0002, 1.0});
        const Harmonics after = magnetised_harmonics(filled.get());
        OwnedMagnet plain(Magnet_copy(*design));
        const Harmonics before = magnetised_harmonics(plain.get());
        for (const int k : {9, 11}) {
            const bool smaller = std::fabs(after.normal[k]) < std::fabs(before.normal[k]);
            EXPECT_EQ(smaller, c.improves) << c.name << ", " << 2 * (k + 1) << "-pole";
        }

        const ShimResult result = Magnet_shim(*design, {.site_list = sites, .rmax = 0.0005, .gfr = kGfr});
        double filled_sum = 0.0;
        for (const double p : result.proportions) filled_sum += p;
        EXPECT_EQ(filled_sum > 0.0, c.improves) << c.name;
        EXPECT_LE(result.largest_after, result.largest_before + 1e-9) << c.name;
    }
}

TEST(Shim, KeptOrdersAreLeftOutOfTheObjective) {
    // The built magnet's large skew dipole is left alone with keep = 2, 4 and
    // cancelled without it.
    const OwnedMagnet design = golden_magnet("quadrupole");
    OwnedMagnet built = built_from(*design, 20240611);
    Harmonics measured;
    Magnet_harmonics(*built, {0, 0}, kGfr, measured.normal.get(), measured.skew.get());
    ShimOptions options{.sites = 32,
                        .rs = 0.025,
                        .phase_deg = 5.625,
                        .gfr = kGfr,
                        .measured_normal = std::vector<double>(measured.normal.get(), measured.normal.get() + kOrders),
                        .measured_skew = std::vector<double>(measured.skew.get(), measured.skew.get() + kOrders)};
    const ShimResult cancelled = Magnet_shim(*design, options);
    options.keep_poles = {2, 4};
    const ShimResult kept = Magnet_shim(*design, options);
    const double dipole_error = (measured.skew[0] - cancelled.target_skew[0]) / cancelled.unit;
    ASSERT_GT(std::fabs(dipole_error), 20.0);
    EXPECT_LT(std::fabs(cancelled.after_skew[0] - cancelled.target_skew[0]) / cancelled.unit, 1.0);
    EXPECT_GT(std::fabs(kept.after_skew[0]) / kept.unit, 0.5 * std::fabs(dipole_error));
    EXPECT_FALSE(kept.in_objective[0]);
    EXPECT_TRUE(cancelled.in_objective[0]);
}

TEST(Shim, RefusesSitesAndOptionsNamingTheFault) {
    const OwnedMagnet design = golden_magnet("quadrupole");
    const ShimOptions good{.sites = 32, .rs = 0.025, .phase_deg = 5.625, .rmax = 0.001, .gfr = kGfr};
    struct Case {
        const char* name;
        ShimOptions options;
        const char* message_part;
    };
    std::vector<Case> cases;
    const auto with = [&](const char* name, auto change, const char* part) {
        ShimOptions o = good;
        change(o);
        cases.push_back({name, o, part});
    };
    with(
        "site in a block",
        [](ShimOptions& o) {
            o.site_list = {{0.025, 0.0}, {0.0, -0.04}};
        },
        "Shim site 2 at (0, -40) mm meets Poly");
    with(
        "site across the aperture's edge", [](ShimOptions& o) { o.rs = 0.0295; }, "Shim site 1 at");
    with(
        "site on the goal circle", [](ShimOptions& o) { o.rs = 0.0205; }, "meets the goal circle");
    with(
        "overlapping sites", [](ShimOptions& o) { o.sites = 100; }, "overlaps shim site 2");
    with(
        "no sites", [](ShimOptions& o) { o.sites = 0; }, "sites=0");
    with(
        "no site radius", [](ShimOptions& o) { o.rmax = 0.0; }, "rmax");
    with(
        "no reference radius", [](ShimOptions& o) { o.gfr = 0.0; }, "gfr");
    with(
        "odd pole count kept", [](ShimOptions& o) { o.keep_poles = {3}; }, "keep: 3");
    with(
        "reference outside the orders", [](ShimOptions& o) { o.reference_order = 20; }, "reference harmonic");
    with(
        "short measurement",
        [](ShimOptions& o) {
            o.measured_normal = o.measured_skew = {0.0, 0.6};
        },
        "measured harmonics");
    // These two used to overflow the count of rods per site (rod=1e-9) or
    // reach the whole-rod rounding with no number (a NaN measurement) and
    // write before the start of the per-site array.
    with(
        "rods far finer than the site", [](ShimOptions& o) { o.rod = 1e-9; }, "too fine for sites");
    with(
        "measurement that is not a number",
        [](ShimOptions& o) {
            o.measured_normal.assign(kOrders, 0.0);
            o.measured_skew.assign(kOrders, 0.0);
            o.measured_normal[3] = std::nan("");
        },
        "order 4 (8-pole) is not a finite number");
    with(
        "negative weight",
        [](ShimOptions& o) {
            o.weights = {1.0, 1.0, -1.0};
        },
        "weight of order 3");
    for (const Case& c : cases) {
        try {
            Magnet_shim(*design, c.options);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const WedgeoptError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

TEST(ShimRods, TextCountsTheRodsWhoseSectionBestMatchesTheArea) {
    struct Case {
        double area_mm2, rod_m;
        const char* text;
    };
    const double one_mm = 0.25 * kPi;  // mm^2
    for (const Case c : {Case{5 * one_mm, 0.001, "5 x 1 mm"}, Case{0.49 * one_mm, 0.001, "0 x 1 mm"},
                         Case{1e300, 0.001, "2147483647 x 1 mm"}, Case{std::nan(""), 0.001, "0 x 1 mm"},
                         Case{0.51 * one_mm, 0.001, "1 x 1 mm"}, Case{2.6 * one_mm / 4, 0.0005, "3 x 0.5 mm"},
                         Case{0.0, 0.001, "0 x 1 mm"}}) {
        char buffer[kRodsBufferSize];
        shim_rods_text(c.area_mm2, buffer, c.rod_m);
        EXPECT_STREQ(buffer, c.text);
    }
    // In the block table, beside the wire's area.
    const OwnedMagnet design = golden_magnet("open_midplane");
    const ShimResult result =
        Magnet_shim(*design, {.sites = 48, .rs = 0.025, .phase_deg = 3.75, .rmax = 0.0005, .rod = 0.0005, .gfr = kGfr});
    ScratchDir dir;
    Magnet_save(*result.shimmed, dir.file("shimmed.csv").c_str(), shim_rods_text, 0.0005);
    int wires = 0;
    for (const std::string& line : lines_of(dir.read("shimmed.csv"))) {
        if (line.rfind("Iron wire ", 0) != 0) continue;
        const IronWire& w = dynarray_at<IronWire>(result.shimmed->ironwires, static_cast<uint32_t>(wires++));
        const int rods = shim_rod_count(kPi * w.r * w.r * w.proportion, 0.0005);
        EXPECT_EQ(line.substr(line.rfind(',') + 1), std::to_string(rods) + " x 0.5 mm") << line;
    }
    EXPECT_EQ(wires, static_cast<int>(result.shimmed->ironwires.count));
    EXPECT_GT(wires, 0);
}

}  // namespace
