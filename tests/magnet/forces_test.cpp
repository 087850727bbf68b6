// Forces and torques on blocks and iron wires, checked against Newton's third
// law, a uniform field, a brute-force quadrature of the charges in the field
// of the sheet-current kernel, and the Maxwell stress on a circle in air.
#include "magnet/forces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/error.h"
#include "magnet/field.h"
#include "magnet/iron_magnetisation.h"
#include "magnet/permeable.h"
#include "magnet/polygon.h"
#include "support/golden_magnet.h"
#include "support/magnet_fixtures.h"

namespace {

// A clockwise rectangle from (x, y) of width w and height h.
std::vector<Point> box(double x, double y, double w, double h) {
    return {{x, y}, {x, y + h}, {x + w, y + h}, {x + w, y}};
}

double force_size(const ElementForce& e) { return std::hypot(e.fx, e.fy); }

// The Maxwell stress of the total field `field` on the circle of radius rho
// about c: the force (N/m) and the torque about c on what the circle holds,
//   f = (1/mu0) ((B . n) B - |B|^2 n / 2),
// by the trapezoid rule, exact to rounding for a periodic analytic integrand.
template <typename Field>
void maxwell_stress(Field field, Point c, double rho, double* fx, double* fy, double* torque) {
    const int n = 4000;
    *fx = *fy = *torque = 0.0;
    const double ds = 2 * kPi * rho / n;
    for (int k = 0; k < n; ++k) {
        const double t = 2 * kPi * (k + 0.5) / n;
        const double nx = std::cos(t);
        const double ny = std::sin(t);
        const BField b = field(Point{c.x + rho * nx, c.y + rho * ny});
        const double bn = b.bx * nx + b.by * ny;
        const double b2 = b.bx * b.bx + b.by * b.by;
        const double sx = (bn * b.bx - 0.5 * b2 * nx) / kMu0 * ds;
        const double sy = (bn * b.by - 0.5 * b2 * ny) / kMu0 * ds;
        *fx += sx;
        *fy += sy;
        *torque += rho * (nx * sy - ny * sx);
    }
}

// Forces over all elements sum to zero, and so do the torques about the axis.
void expect_balanced(const ForcesResult& r, double tolerance) {
    double fx = 0, fy = 0, torque = 0, largest_torque = 0;
    for (const ElementForce& e : r.elements) {
        fx += e.fx;
        fy += e.fy;
        torque += e.torque_axis;
        largest_torque = std::fmax(largest_torque, std::fabs(e.torque_axis));
    }
    ASSERT_GT(r.largest_force, 0.0);
    EXPECT_LE(std::hypot(fx, fy), tolerance * r.largest_force);
    EXPECT_LE(std::fabs(torque), tolerance * std::fmax(largest_torque, 1e-300));
}

TEST(Forces, GoldenDesignsSumToZero) {
    int designs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(WEDGEOPT_SOURCE_DIR) + "/tests/golden")) {
        if (!std::filesystem::exists(entry.path() / "magnet.csv")) continue;
        const OwnedMagnet magnet = golden_magnet(entry.path().filename().string());
        if (magnet->polys.count == 0) continue;
        SCOPED_TRACE(entry.path().filename().string());
        expect_balanced(Magnet_forces(*magnet, {}), 1e-9);
        ++designs;
    }
    EXPECT_GE(designs, 8);
    // Permeable blocks: the cells of each block in the cells of the others.
    const OwnedMagnet quad = golden_magnet("quadrupole");
    expect_balanced(Magnet_forces(*quad, {.mur = 1.05}), 1e-9);
}

// Two blocks in contact in every way a table can bring them: the pair
// forces are equal and opposite, which the field's B in place of mu0 H, or
// one side of a shared face in place of the mean, would break.
TEST(Forces, TwoBlocksEqualAndOpposite) {
    struct Case {
        const char* label;
        std::vector<Point> second;
        double mur;
    };
    const std::vector<Case> cases = {
        {"apart", box(0.03, 0.004, 0.01, 0.02), 1.0},
        {"whole shared face", box(0.01, 0.0, 0.01, 0.02), 1.0},
        {"part of a face", box(0.01, 0.007, 0.012, 0.02), 1.0},
        {"corner to corner", box(0.01, 0.02, 0.01, 0.01), 1.0},
        {"corner on a face", {{0.01, 0.01}, {0.016, 0.018}, {0.022, 0.01}, {0.016, 0.002}}, 1.0},
        {"gap of 1 um", box(0.010001, 0.0, 0.01, 0.02), 1.0},
        {"overlapping", box(0.008, 0.005, 0.01, 0.01), 1.0},
        {"shared face, mur 1.3", box(0.01, 0.007, 0.012, 0.02), 1.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OwnedMagnet m;
        add_polygon(m.get(), 0.9, 0.6, box(0.0, 0.0, 0.01, 0.02));
        add_polygon(m.get(), -0.3, 1.1, c.second);
        const ForcesResult r = Magnet_forces(*m, {.mur = c.mur});
        ASSERT_EQ(r.elements.size(), 2u);
        const ElementForce& a = r.elements[0];
        const ElementForce& b = r.elements[1];
        EXPECT_GT(force_size(a), 1.0);  // N/m: blocks of about 1 T and 1 cm
        EXPECT_NEAR(a.fx, -b.fx, 1e-11 * force_size(a));
        EXPECT_NEAR(a.fy, -b.fy, 1e-11 * force_size(a));
        EXPECT_NEAR(a.torque_axis, -b.torque_axis, 1e-11 * force_size(a) * 0.03);
    }
}

// A block in the uniform field of a 32-wedge Halbach dipole ring: no force,
// and the torque of its moment, m x B0 with m = A B_r / mu0, where B0 comes
// from the sheet-current field kernel.
TEST(Forces, BlockInUniformFieldFeelsOnlyTorque) {
    OwnedMagnet m;
    const int wedges = 32;
    const double half = kPi / wedges;
    for (int j = 0; j < wedges; ++j) {
        const double phi = 2 * kPi * j / wedges;
        const double r_in = 0.02 / std::cos(half);
        const double r_out = 0.04 / std::cos(half);
        add_polygon(m.get(), 1.2 * std::cos(2 * phi), 1.2 * std::sin(2 * phi),
                    {{r_in * std::cos(phi + half), r_in * std::sin(phi + half)},
                     {r_out * std::cos(phi + half), r_out * std::sin(phi + half)},
                     {r_out * std::cos(phi - half), r_out * std::sin(phi - half)},
                     {r_in * std::cos(phi - half), r_in * std::sin(phi - half)}});
    }
    const BField b0 = Magnet_field(*m, {0.0, 0.0});
    ASSERT_GT(std::hypot(b0.bx, b0.by), 0.5);
    add_polygon(m.get(), 0.7, -0.4, {{-0.002, -0.001}, {-0.001, 0.002}, {0.003, 0.001}, {0.001, -0.002}});

    const ElementForce block = Magnet_forces(*m, {}).elements[wedges];
    const PolyBlock& p = Magnet_poly(*m, wedges);
    const double area = 0.5 * std::fabs(polygon_twice_area(PolyBlock_points(p), p.vertices.count));
    const double expected = area * (p.Bx * b0.by - p.By * b0.bx) / kMu0;
    const double scale = std::hypot(p.Bx, p.By) * std::hypot(b0.bx, b0.by) / kMu0 * 0.005;  // N/m
    EXPECT_LE(force_size(block), 1e-10 * scale);
    EXPECT_NEAR(block.torque_centroid, expected, 1e-9 * std::fabs(expected));
    EXPECT_NEAR(block.torque_axis, expected, 1e-9 * std::fabs(expected));
}

// mu0 H of every block but `skip` at p: the sheet-current B, less the
// remanence of a block that holds p.
BField others_h(const Magnet& m, uint32_t skip, Point p) {
    BField h{0, 0};
    for (uint32_t j = 0; j < m.polys.count; ++j) {
        if (j == skip) continue;
        const PolyBlock& b = Magnet_poly(m, j);
        BField f = PolyBlock_field_reference(b, p);
        if (polygon_contains(PolyBlock_points(b), b.vertices.count, p)) {
            f.bx -= b.Bx;
            f.by -= b.By;
        }
        h.bx += f.bx;
        h.by += f.by;
    }
    return h;
}

// Wedges of an ideal segmented quadrupole (touching wedges) against a
// brute-force quadrature of their edge charges in the mean of mu0 H just
// either side of each edge, from the sheet-current kernel: Gauss-Legendre on
// panels that shrink geometrically towards the corners, where the field is
// logarithmic (the quadrature meets the closed form within about 1e-8).
TEST(Forces, WedgesOfIdealRingMatchQuadrature) {
    const OwnedMagnet ring = ideal_halbach_quadrupole(0.02, 0.04);
    const ForcesResult r = Magnet_forces(*ring, {});
    for (uint32_t wedge : {0u, 1u}) {
        SCOPED_TRACE(wedge);
        const PolyBlock& w = Magnet_poly(*ring, wedge);
        const Point* v = PolyBlock_points(w);
        const double x5[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831, 0.9061798459386640};
        const double w5[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889, 0.4786286704993665,
                              0.2369268850561891};
        double fx = 0, fy = 0, torque = 0;
        const Point c = r.elements[wedge].centroid;
        for (uint32_t k = 0; k < 4; ++k) {
            const Point a = v[k];
            const Point b = v[(k + 1) % 4];
            const double length = std::hypot(b.x - a.x, b.y - a.y);
            const double tx = (b.x - a.x) / length;
            const double ty = (b.y - a.y) / length;
            const double nx = -ty, ny = tx;  // outward for clockwise vertices
            const double sigma = (w.Bx * nx + w.By * ny) / kMu0;
            // Panels [t_j, t_(j+1)] in the parameter t of [0, 1], graded by
            // 0.4 towards both ends.
            std::vector<double> cuts = {0.0, 1.0};
            for (double d = 0.5; d > 1e-14; d *= 0.4) cuts.push_back(d), cuts.push_back(1.0 - d);
            std::sort(cuts.begin(), cuts.end());
            const double side = 1e-12 * length;
            for (size_t j = 0; j + 1 < cuts.size(); ++j) {
                const double mid = 0.5 * (cuts[j] + cuts[j + 1]);
                const double half = 0.5 * (cuts[j + 1] - cuts[j]);
                for (int g = 0; g < 5; ++g) {
                    const double t = mid + half * x5[g];
                    const Point p{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
                    const BField out = others_h(*ring, wedge, {p.x + side * nx, p.y + side * ny});
                    const BField in = others_h(*ring, wedge, {p.x - side * nx, p.y - side * ny});
                    const double hx = 0.5 * (out.bx + in.bx);
                    const double hy = 0.5 * (out.by + in.by);
                    const double weight = sigma * half * w5[g] * length;
                    fx += weight * hx;
                    fy += weight * hy;
                    torque += weight * ((p.x - c.x) * hy - (p.y - c.y) * hx);
                }
            }
        }
        const ElementForce& e = r.elements[wedge];
        const double size = std::hypot(fx, fy);
        EXPECT_GT(size, 500.0);  // N/m: 0.67 to 6.4 kN/m for these 1 T wedges of 2 cm
        EXPECT_NEAR(e.fx, fx, 1e-6 * size);
        EXPECT_NEAR(e.fy, fy, 1e-6 * size);
        EXPECT_NEAR(e.torque_centroid, torque, 1e-6 * size * 0.02);
    }
}

// Blocks and a rod apart from each other, at mu_r = 1.3: the force and
// torque on each against the Maxwell stress of the permeable solution's
// field on a circle in air round it.
TEST(Forces, PermeableBlocksAndRodMatchMaxwellStress) {
    OwnedMagnet m;
    add_polygon(m.get(), 1.1, 0.2, box(-0.005, -0.004, 0.01, 0.008));
    add_polygon(m.get(), -0.4, 0.9, {{0.012, -0.006}, {0.011, 0.006}, {0.02, 0.004}, {0.019, -0.007}});
    add_polygon(m.get(), 0.3, -1.0, box(-0.02, 0.008, 0.012, 0.006));
    dynarray_push(&m->ironwires, IronWire{0.0, -0.014, 0.3, -0.5, 0.002, 1.0});
    const double mur = 1.3;
    const ForcesResult r = Magnet_forces(*m, {.mur = mur});
    const PermeableResult solution = Magnet_permeable(*m, {.mur = mur});
    const auto field = [&](Point p) { return Magnet_field(*solution.magnet, p); };
    struct Circle {
        uint32_t element;
        Point centre;
        double radius;
    };
    for (const Circle& c : {Circle{0, {0.0, 0.0}, 0.0075}, Circle{3, {0.0, -0.014}, 0.0035}}) {
        SCOPED_TRACE(c.element);
        double fx, fy, torque;
        maxwell_stress(field, c.centre, c.radius, &fx, &fy, &torque);
        const ElementForce& e = r.elements[c.element];
        const double size = std::hypot(fx, fy);
        EXPECT_GT(size, 1.0);
        EXPECT_NEAR(e.fx, fx, 1e-6 * size);
        EXPECT_NEAR(e.fy, fy, 1e-6 * size);
        const double about_centre = e.torque_axis - (c.centre.x * e.fy - c.centre.y * e.fx);
        EXPECT_NEAR(about_centre, torque, 1e-6 * size * c.radius);
    }
}

// A rod magnetised by the induced model (its higher moments in the field
// gradient) next to a block: its force against the Maxwell stress of the
// field with the moments, and the pair's forces balance.
TEST(Forces, InducedRodMatchesMaxwellStress) {
    OwnedMagnet m;
    add_polygon(m.get(), 0.2, 1.2, box(-0.01, 0.0, 0.02, 0.01));
    dynarray_push(&m->ironwires, IronWire{0.004, -0.0035, 0.0, 0.0, 0.003, 1.0});
    const IronMagnetisationResult iron = Magnet_magnetise_iron(m.get(), {.model = IronModel::induced});
    ASSERT_EQ(iron.stop, IronStop::converged);
    const ForcesResult r = Magnet_forces(*m, {.moments = &iron.moments});
    expect_balanced(r, 1e-9);
    double fx, fy, torque;
    maxwell_stress([&](Point p) { return Magnet_field_iron(*m, &iron.moments, p); }, {0.004, -0.0035}, 0.0033, &fx,
                   &fy, &torque);
    const ElementForce& rod = r.elements[1];
    const double size = std::hypot(fx, fy);
    EXPECT_GT(size, 1.0);
    EXPECT_NEAR(rod.fx, fx, 1e-6 * size);
    EXPECT_NEAR(rod.fy, fy, 1e-6 * size);
    EXPECT_NEAR(rod.torque_centroid, torque, 1e-6 * size * 0.003);
}

// A line current beside a block: the block feels the opposite of the force
// on the current, I z x B with B the block's field from the sheet-current
// kernel, and the torque of that force about the axis taken back.
TEST(Forces, BlockBesideCopperWireFeelsTheReactionOfIxB) {
    OwnedMagnet m;
    add_polygon(m.get(), 0.4, 1.1, {{0.0, 0.0}, {0.002, 0.012}, {0.01, 0.01}, {0.009, -0.001}});
    dynarray_push(&m->copperwires, CopperWire{0.013, 0.016, 0.0005, 250.0});
    const ElementForce block = Magnet_forces(*m, {}).elements[0];
    const BField b = PolyBlock_field_reference(Magnet_poly(*m, 0), {0.013, 0.016});
    const double wire_fx = -250.0 * b.by;
    const double wire_fy = 250.0 * b.bx;
    const double size = std::hypot(wire_fx, wire_fy);
    EXPECT_GT(size, 1.0);
    EXPECT_NEAR(block.fx, -wire_fx, 1e-9 * size);
    EXPECT_NEAR(block.fy, -wire_fy, 1e-9 * size);
    EXPECT_NEAR(block.torque_axis, -(0.013 * wire_fy - 0.016 * wire_fx), 1e-9 * size * 0.02);
}

TEST(Forces, RowsFollowTheBlockTableAndRefuseWhatIsNotSupported) {
    OwnedMagnet m;
    dynarray_push(&m->rects, RectBlock{0.02, 0.0, 0.01, 0.01, 0.0, 1.0});
    add_polygon(m.get(), 1.0, 0.0, box(0.0, 0.0, 0.01, 0.01), "W1");
    dynarray_push(&m->ironwires, IronWire{0.0, 0.03, 0.1, 0.0, 0.001, 1.0});
    const ForcesResult r = Magnet_forces(*m, {});
    ASSERT_EQ(r.elements.size(), 3u);
    EXPECT_EQ(r.elements[0].name, "Block 1");
    EXPECT_EQ(r.elements[1].name, "W1");
    EXPECT_EQ(r.elements[2].name, "Iron wire 1");
    EXPECT_DOUBLE_EQ(r.elements[0].centroid.x, 0.025);
    expect_balanced(r, 1e-9);

    m->ironplates = 0.1;
    EXPECT_THROW(Magnet_forces(*m, {}), WedgeoptError);
    m->ironplates = 0.0;
    EXPECT_THROW(Magnet_forces(*m, {.mur = 0.0}), WedgeoptError);

    // A table of thousands of blocks: the pair sums would take minutes.
    for (int k = 0; k < 1497; ++k) add_polygon(m.get(), 1.0, 0.0, box(0.1 + 0.02 * k, 0.0, 0.01, 0.01));
    EXPECT_EQ(Magnet_forces_unsupported(*m), "");
    add_polygon(m.get(), 1.0, 0.0, box(-0.1, 0.0, 0.01, 0.01));
    EXPECT_EQ(Magnet_forces_unsupported(*m),
              "the forces are not computed for a magnet of 6001 block edges and wires (more than 6000: the sums "
              "over every pair would take minutes)");
}

}  // namespace
