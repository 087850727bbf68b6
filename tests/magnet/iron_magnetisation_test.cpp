// Iron wires magnetised by the magnet's field, checked against exact
// two-dimensional solutions for a rod of infinite permeability: a uniform
// applied field, the field of a nearby line current (image currents), the
// boundary condition on touching rods, and the closed-form harmonics against
// the sampled field.
#include "magnet/iron_magnetisation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "core/error.h"
#include "magnet/field.h"
#include "magnet/harmonics.h"
#include "support/magnet_fixtures.h"

namespace {

using Complex = std::complex<double>;
constexpr double kPi = 3.141592653589793;

// A segmented internal Halbach ring between r1 and r2 whose inside field is
// a 2(order+1)-pole (order 0 a uniform field): remanence br at angle
// (order + 2) theta - pi/2 in the segment about theta.  Segments are clockwise
// polygons with straight inner and outer sides.
void add_halbach_ring(Magnet* magnet, int order, int segments, double r1, double r2, double br) {
    for (int i = 0; i < segments; ++i) {
        const double a0 = 2 * kPi * i / segments;
        const double a1 = 2 * kPi * (i + 1) / segments;
        const std::vector<Point> corners = {{r1 * std::cos(a0), r1 * std::sin(a0)},
                                            {r1 * std::cos(a1), r1 * std::sin(a1)},
                                            {r2 * std::cos(a1), r2 * std::sin(a1)},
                                            {r2 * std::cos(a0), r2 * std::sin(a0)}};
        const double alpha = (order + 2) * 0.5 * (a0 + a1) - 0.5 * kPi;
        add_polygon(magnet, br * std::cos(alpha), br * std::sin(alpha), corners);
    }
}

void add_wire(Magnet* magnet, Point centre, double r, double proportion = 1.0) {
    dynarray_push(&magnet->ironwires, IronWire{centre.x, centre.y, 0.0, 0.0, r, proportion});
}

const IronWire& wire(const Magnet& magnet, uint32_t i) { return dynarray_at<IronWire>(magnet.ironwires, i); }

IronMagnetisationOptions options_for(IronModel model, int induced_orders = 16) {
    return {.model = model, .tolerance = 1e-13, .induced_orders = induced_orders};
}

BField minus(BField a, BField b) { return {a.bx - b.bx, a.by - b.by}; }

TEST(IronMagnetisation, RodInAUniformFieldMatchesTheExactSolution) {
    // Outside a rod of permeability mu in a uniform field B0 (angle theta
    // measured from B0), the perturbation is
    //   dB_r = k B0 a^2/rho^2 cos theta,  dB_theta = k B0 a^2/rho^2 sin theta,
    // k = (mu - 1)/(mu + 1), which tends to 1 for infinite permeability.
    // A 32-segment Halbach dipole of inner radius 40 mm is uniform within
    // 1e-40 relative over the rod.
    for (const IronModel model : {IronModel::dipole, IronModel::induced}) {
        OwnedMagnet magnet;
        add_halbach_ring(magnet.get(), 0, 32, 0.04, 0.06, 1.2);
        const double a = 0.001;
        const Point centre{0.0005, -0.0003};
        const BField applied_centre = Magnet_field(*magnet, centre);
        const double b0 = std::hypot(applied_centre.bx, applied_centre.by);
        const double direction = std::atan2(applied_centre.by, applied_centre.bx);
        add_wire(magnet.get(), centre, a);

        const IronMagnetisationResult result = Magnet_magnetise_iron(magnet.get(), options_for(model));
        EXPECT_EQ(result.stop, IronStop::converged) << result.message;
        EXPECT_EQ(result.saturated, 0);
        EXPECT_NEAR(wire(*magnet, 0).B_xhere, applied_centre.bx, 1e-13);
        EXPECT_NEAR(wire(*magnet, 0).B_yhere, applied_centre.by, 1e-13);
        for (const double rho : {1.0001 * a, 1.5 * a, 4.0 * a}) {
            for (int j = 0; j < 12; ++j) {
                const double phi = 2 * kPi * j / 12 + 0.1;
                const Point p{centre.x + rho * std::cos(phi), centre.y + rho * std::sin(phi)};
                Magnet blocks = *magnet;
                blocks.ironwires.count = 0;
                const BField d = minus(Magnet_field_iron(*magnet, &result.moments, p), Magnet_field(blocks, p));
                const double radial = d.bx * std::cos(phi) + d.by * std::sin(phi);
                const double azimuthal = -d.bx * std::sin(phi) + d.by * std::cos(phi);
                const double theta = phi - direction;
                const double scale = b0 * a * a / (rho * rho);
                EXPECT_NEAR(radial, scale * std::cos(theta), 1e-12 * b0);
                EXPECT_NEAR(azimuthal, scale * std::sin(theta), 1e-12 * b0);
            }
        }
    }
}

TEST(IronMagnetisation, SaturationCapsTheRodAtHalfOfBsat) {
    // mu0 M = 2 |B_here| may not exceed bsat: the rod keeps the field's
    // direction with |B_here| = bsat / 2.
    struct Case {
        double bsat;
        bool saturated;
    };
    for (const Case c : {Case{0.2, true}, Case{2.1, false}}) {
        OwnedMagnet magnet;
        add_halbach_ring(magnet.get(), 0, 32, 0.04, 0.06, 1.2);
        const BField applied = Magnet_field(*magnet, {0.0, 0.0});
        add_wire(magnet.get(), {0.0, 0.0}, 0.001);
        IronMagnetisationOptions options = options_for(IronModel::induced);
        options.bsat = c.bsat;
        const IronMagnetisationResult result = Magnet_magnetise_iron(magnet.get(), options);
        EXPECT_EQ(result.stop, IronStop::converged);
        EXPECT_EQ(result.saturated, c.saturated ? 1 : 0);
        const double size = std::hypot(applied.bx, applied.by);
        const double expected = c.saturated ? 0.5 * c.bsat : size;
        EXPECT_NEAR(std::hypot(wire(*magnet, 0).B_xhere, wire(*magnet, 0).B_yhere), expected, 1e-12);
        EXPECT_NEAR(std::atan2(wire(*magnet, 0).B_yhere, wire(*magnet, 0).B_xhere), std::atan2(applied.by, applied.bx),
                    1e-12);
    }
}

TEST(IronMagnetisation, InducedMomentsMatchTheImagesOfALineCurrent) {
    // A line current I at s outside a rod of infinite permeability centred
    // at 0: outside the rod the field is that of I, of +I at the inverse
    // point a^2 / conj(s) and of -I at the centre.  The dipole model keeps
    // only the uniform part of the current's field and misses by
    // about a / d near the rod.
    const double a = 0.001;
    const double current = 200.0;
    struct Case {
        double distance_over_a;
        double dipole_error_above;  // relative to the current's field at the rod
    };
    for (const Case c : {Case{2.0, 0.05}, Case{4.0, 0.01}, Case{10.0, 1e-3}}) {
        const double d = c.distance_over_a * a;
        const Point source{d * std::cos(0.7), d * std::sin(0.7)};
        const auto line = [](double i, Point at, Point p) {
            const double dx = p.x - at.x, dy = p.y - at.y, s = dx * dx + dy * dy;
            return BField{-2e-7 * i * dy / s, 2e-7 * i * dx / s};
        };
        const double inverse = a * a / (d * d);
        const Point image{source.x * inverse, source.y * inverse};
        const double reference = 2e-7 * current / d;
        double worst[2] = {0.0, 0.0};
        for (const IronModel model : {IronModel::dipole, IronModel::induced}) {
            OwnedMagnet magnet;
            dynarray_push(&magnet->copperwires, CopperWire{source.x, source.y, 1e-5, current});
            add_wire(magnet.get(), {0.0, 0.0}, a);
            const IronMagnetisationResult result = Magnet_magnetise_iron(magnet.get(), options_for(model, 64));
            ASSERT_EQ(result.stop, IronStop::converged);
            for (const double rho : {1.0001 * a, 1.3 * a, 3.0 * a}) {
                if (rho > 0.9 * d) continue;
                for (int j = 0; j < 16; ++j) {
                    const double phi = 2 * kPi * j / 16;
                    const Point p{rho * std::cos(phi), rho * std::sin(phi)};
                    const BField exact_i = line(current, image, p);
                    const BField exact_c = line(-current, {0.0, 0.0}, p);
                    const BField exact{exact_i.bx + exact_c.bx, exact_i.by + exact_c.by};
                    const BField rod = minus(Magnet_field_iron(*magnet, &result.moments, p),
                                             CopperWire_field(dynarray_at<CopperWire>(magnet->copperwires, 0), p));
                    const double error = std::hypot(rod.bx - exact.bx, rod.by - exact.by) / reference;
                    worst[model == IronModel::induced] = std::max(worst[model == IronModel::induced], error);
                }
            }
        }
        EXPECT_GT(worst[0], c.dipole_error_above) << "d/a = " << c.distance_over_a;
        EXPECT_LT(worst[1], 1e-10) << "d/a = " << c.distance_over_a;
    }
}

// Largest tangential field on the surfaces of the magnet's wires (all of
// radius a), relative to the field inside each wire.
double worst_tangential_field(const Magnet& magnet, const IronMoments& moments, double a) {
    double worst = 0.0;
    for (uint32_t i = 0; i < magnet.ironwires.count; ++i) {
        const Point c{wire(magnet, i).cx, wire(magnet, i).cy};
        const BField inside = Magnet_field_iron(magnet, &moments, c);  // twice the applied field: the scale
        const double scale = std::hypot(inside.bx, inside.by);
        for (int j = 0; j < 90; ++j) {
            const double phi = 2 * kPi * (j + 0.5) / 90;
            const double rho = a * (1 + 1e-9);
            const BField b =
                Magnet_field_iron(magnet, &moments, {c.x + rho * std::cos(phi), c.y + rho * std::sin(phi)});
            worst = std::max(worst, std::fabs(-b.bx * std::sin(phi) + b.by * std::cos(phi)) / scale);
        }
    }
    return worst;
}

TEST(IronMagnetisation, NearbyRodsMeetTheFieldAtRightAngles) {
    // On the surface of a rod of infinite permeability the tangential field
    // vanishes.  The induced model meets this to the truncation of its
    // moments; the dipole model misses by a sizeable fraction of the field.
    // Cases: two rods 0.2 radii apart and a third nearby in a quadrupole
    // ring; a rod in a line current's field one radius from an iron plate,
    // whose images (of the rod too) are part of the applied field.
    const double a = 0.001;
    struct Case {
        const char* name;
        bool ring;
        double plates;
        std::vector<Point> centres;
    };
    const Case cases[] = {
        {"three rods in a quadrupole ring", true, 0.0, {{0.02, 0.0}, {0.0222, 0.0}, {0.019, 0.0035}}},
        {"rod beside an iron plate", false, 0.012, {{0.01, 0.0}}},
    };
    for (const Case& c : cases) {
        OwnedMagnet magnet;
        if (c.ring)
            add_halbach_ring(magnet.get(), 1, 32, 0.04, 0.06, 1.2);
        else
            dynarray_push(&magnet->copperwires, CopperWire{0.0, 0.0025, 1e-4, 500.0});
        magnet->ironplates = c.plates;
        for (const Point p : c.centres) add_wire(magnet.get(), p, a);
        double worst[2];
        for (const IronModel model : {IronModel::dipole, IronModel::induced}) {
            const IronMagnetisationResult result = Magnet_magnetise_iron(magnet.get(), options_for(model, 48));
            ASSERT_EQ(result.stop, IronStop::converged) << c.name << ": " << result.message;
            EXPECT_GT(result.iterations, 2) << c.name;
            worst[model == IronModel::induced] = worst_tangential_field(*magnet, result.moments, a);
        }
        EXPECT_GT(worst[0], 0.05) << c.name;
        EXPECT_LT(worst[1], 1e-8) << c.name;
    }
}

TEST(IronMagnetisation, ClosedFormHarmonicsMatchTheSampledField) {
    // Wires in a quadrupole ring, magnetised with both models; the closed
    // form of the wires' harmonics plus the blocks' must equal a direct
    // 360-point Fourier analysis of the total field.
    OwnedMagnet magnet;
    add_halbach_ring(magnet.get(), 1, 16, 0.03, 0.05, 1.2);
    for (int j = 0; j < 5; ++j)
        add_wire(magnet.get(), {0.025 * std::cos(0.3 + 1.1 * j), 0.025 * std::sin(0.3 + 1.1 * j)}, 0.0012,
                 0.3 + 0.15 * j);
    const Point centre{0.001, -0.0005};
    const double r = 0.02;
    const int orders = 20;
    for (const IronModel model : {IronModel::dipole, IronModel::induced}) {
        const IronMagnetisationResult result = Magnet_magnetise_iron(magnet.get(), options_for(model));
        ASSERT_EQ(result.stop, IronStop::converged);
        OwnedVector normal(vector_new(orders)), skew(vector_new(orders));
        Magnet_harmonics_iron(*magnet, &result.moments, centre, r, normal.get(), skew.get());
        std::vector<Complex> sampled(orders);
        for (int j = 0; j < 360; ++j) {
            const double phi = 2 * kPi * j / 360;
            const BField b = Magnet_field_iron(*magnet, &result.moments,
                                               {centre.x + r * std::cos(phi), centre.y + r * std::sin(phi)});
            for (int k = 0; k < orders; ++k) sampled[k] += Complex(b.by, b.bx) * std::polar(1.0 / 360, -k * phi);
        }
        for (int k = 0; k < orders; ++k) {
            EXPECT_NEAR(normal[k], sampled[k].real(), 1e-14) << "order " << k;
            EXPECT_NEAR(skew[k], sampled[k].imag(), 1e-14) << "order " << k;
        }
        if (model == IronModel::dipole) {
            // Without induced moments it is the library's own analysis.
            OwnedVector n2(vector_new(orders)), s2(vector_new(orders));
            Magnet_harmonics(*magnet, centre, r, n2.get(), s2.get());
            for (int k = 0; k < orders; ++k) EXPECT_NEAR(normal[k], n2[k], 1e-14);
        }
    }
}

TEST(IronMagnetisation, InducedMomentsReduceTheRodsEffectByTheQuadrupoleMomentTerm) {
    // A rod at distance rho in a pure quadrupole field changes harmonic n
    // (1 = dipole) less than its dipole alone would, by the relative
    // (n+1)/2 (a/rho)^2 that its induced quadrupole moment takes away.
    OwnedMagnet magnet;
    add_halbach_ring(magnet.get(), 1, 48, 0.04, 0.06, 1.2);
    const int orders = 20;
    OwnedVector base_n(vector_new(orders)), base_s(vector_new(orders));
    Magnet_harmonics(*magnet, {0, 0}, 0.02, base_n.get(), base_s.get());
    const double a = 0.0005, rho = 0.025;
    add_wire(magnet.get(), {rho * std::cos(0.2), rho * std::sin(0.2)}, a);
    std::vector<Complex> effect[2];
    for (const IronModel model : {IronModel::dipole, IronModel::induced}) {
        const IronMagnetisationResult result = Magnet_magnetise_iron(magnet.get(), options_for(model));
        OwnedVector n(vector_new(orders)), s(vector_new(orders));
        Magnet_harmonics_iron(*magnet, &result.moments, {0, 0}, 0.02, n.get(), s.get());
        for (int k = 0; k < orders; ++k)
            effect[model == IronModel::induced].push_back({n[k] - base_n[k], s[k] - base_s[k]});
    }
    for (int k = 0; k < orders; ++k) {
        const double relative = std::abs(effect[1][k] / effect[0][k] - 1.0);
        const double expected = (k + 2) / 2.0 * (a / rho) * (a / rho);
        EXPECT_NEAR(relative, expected, 0.01 * expected) << "order " << k + 1;
    }
}

// A background field given by its harmonics stands for the blocks that make
// it: rods inside a ring, magnetised in the ring's field, and the same rods
// alone in a background of the ring's harmonics about the axis (the series
// holds inside the ring's inner radius; 30 orders at 20 mm reach 1e-6 there)
// acquire the same field and moments.  The rods sit off the axis and apart,
// so the re-expansion about each rod's centre is exercised to its induced
// orders.
TEST(IronMagnetisation, BackgroundHarmonicsActAsTheBlocksThatMakeThem) {
    OwnedMagnet with_ring;
    add_halbach_ring(with_ring.get(), 1, 16, 0.040, 0.070, 1.2);  // quadrupole
    add_halbach_ring(with_ring.get(), 2, 24, 0.072, 0.090, 0.3);  // a weaker sextupole round it
    OwnedMagnet alone;
    for (const Point p : {Point{0.025, 0.004}, Point{-0.012, 0.021}, Point{0.003, -0.027}}) {
        add_wire(with_ring.get(), p, 0.0015, 0.7);
        add_wire(alone.get(), p, 0.0015, 0.7);
    }
    const int orders = 30;
    const double r0 = 0.02;
    OwnedMagnet ring_only;
    add_halbach_ring(ring_only.get(), 1, 16, 0.040, 0.070, 1.2);
    add_halbach_ring(ring_only.get(), 2, 24, 0.072, 0.090, 0.3);
    const OwnedVector normal(vector_new(orders)), skew(vector_new(orders));
    Magnet_harmonics(*ring_only, {0, 0}, r0, normal.get(), skew.get());

    for (const IronModel model : {IronModel::dipole, IronModel::induced}) {
        SCOPED_TRACE(model == IronModel::dipole ? "dipole" : "induced");
        const IronMagnetisationResult direct = Magnet_magnetise_iron(with_ring.get(), options_for(model, 6));
        IronMagnetisationOptions background = options_for(model, 6);
        for (int k = 0; k < orders; ++k) background.background.push_back({normal[k], skew[k]});
        background.background_radius = r0;
        const IronMagnetisationResult series = Magnet_magnetise_iron(alone.get(), background);
        ASSERT_EQ(series.stop, IronStop::converged);
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(wire(*alone, i).B_xhere, wire(*with_ring, i).B_xhere, 1e-6);
            EXPECT_NEAR(wire(*alone, i).B_yhere, wire(*with_ring, i).B_yhere, 1e-6);
        }
        // Induced moment k of wire i: its field on the wire's circle,
        // |m| / a^(k+2), compared in tesla as the iteration does.
        const int K = direct.moments.orders;
        for (std::size_t m = 0; m < direct.moments.values.size(); ++m) {
            const int k = static_cast<int>(m) % K + 1;
            const double surface = std::pow(0.0015, k + 2);
            EXPECT_NEAR(std::abs(series.moments.values[m] - direct.moments.values[m]) / surface, 0.0, 1e-6)
                << "wire " << m / K + 1 << ", moment " << k;
        }
    }
}

TEST(IronMagnetisation, ReportsItsStopAndRejectsBadRequests) {
    OwnedMagnet magnet;
    add_halbach_ring(magnet.get(), 1, 16, 0.03, 0.05, 1.2);
    add_wire(magnet.get(), {0.025, 0.0}, 0.001);
    add_wire(magnet.get(), {0.0255, 0.0018}, 0.001);
    IronMagnetisationOptions one_sweep = options_for(IronModel::dipole);
    one_sweep.max_iterations = 1;
    const IronMagnetisationResult limited = Magnet_magnetise_iron(magnet.get(), one_sweep);
    EXPECT_EQ(limited.stop, IronStop::iteration_limit);
    EXPECT_EQ(limited.iterations, 1);
    EXPECT_GT(limited.largest_change, 1e-13);

    // The induced expansion needs every other wire outside a wire's circle.
    EXPECT_THROW(Magnet_magnetise_iron(magnet.get(), options_for(IronModel::induced)), WedgeoptError);
    struct Bad {
        double bsat, tolerance;
        int iterations, orders;
    };
    dynarray_remove(&magnet->ironwires, 1);
    for (const Bad b : {Bad{0.0, 1e-9, 10, 8}, Bad{2.1, 0.0, 10, 8}, Bad{2.1, 1e-9, 0, 8}, Bad{2.1, 1e-9, 10, 0}}) {
        const IronMagnetisationOptions o{.model = IronModel::induced,
                                         .bsat = b.bsat,
                                         .tolerance = b.tolerance,
                                         .max_iterations = b.iterations,
                                         .induced_orders = b.orders};
        EXPECT_THROW(Magnet_magnetise_iron(magnet.get(), o), WedgeoptError);
    }
    // A background without a radius to scale its harmonics.
    EXPECT_THROW(Magnet_magnetise_iron(magnet.get(), {.background = {{0.1, 0.0}}, .background_radius = 0.0}),
                 WedgeoptError);
    // No wire inside the circle for the closed form.
    OwnedVector n(vector_new(4)), s(vector_new(4));
    EXPECT_THROW(IronWires_harmonics(*magnet, nullptr, {0, 0}, 0.0245, n.get(), s.get()), WedgeoptError);
}

}  // namespace
