// Field of magnet blocks, wires and conductors, checked against physics: the
// demagnetising field of a square column, the line-dipole far field, mirror
// symmetry, Ampere's law, fine sums of line currents and plate images.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "magnet/field.h"
#include "magnet/magnet.h"
#include "support/magnet_fixtures.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kMu0 = 4e-7 * kPi;

// Clockwise square of side 2 * half centred at (cx, cy).
std::vector<Point> square(double cx, double cy, double half) {
    return {{cx - half, cy - half}, {cx - half, cy + half}, {cx + half, cy + half}, {cx + half, cy - half}};
}

// An irregular, non-convex clockwise pentagon.
std::vector<Point> pentagon() {
    return {{0.01, 0.02}, {0.015, 0.035}, {0.03, 0.032}, {0.022, 0.024}, {0.028, 0.012}};
}

double magnitude(BField b) { return std::hypot(b.bx, b.by); }

// Line integral of B counter-clockwise round the closed path given by its
// corners in clockwise order (as square() lists them), trapezoidal rule with
// `steps` intervals per side.
template <class FieldFn>
double circulation(FieldFn field, const std::vector<Point>& path, int steps) {
    double sum = 0.0;
    for (std::size_t s = 0; s < path.size(); ++s) {
        const Point a = path[(s + 1) % path.size()];
        const Point b = path[s];
        for (int i = 0; i < steps; ++i) {
            const double t0 = static_cast<double>(i) / steps;
            const double t1 = static_cast<double>(i + 1) / steps;
            const BField f0 = field({a.x + t0 * (b.x - a.x), a.y + t0 * (b.y - a.y)});
            const BField f1 = field({a.x + t1 * (b.x - a.x), a.y + t1 * (b.y - a.y)});
            sum += 0.5 * ((f0.bx + f1.bx) * (b.x - a.x) + (f0.by + f1.by) * (b.y - a.y)) / steps;
        }
    }
    return sum;
}

TEST(MagnetField, EmptyMagnetGivesZeroEverywhere) {
    OwnedMagnet magnet;
    for (const Point p : {Point{0, 0}, Point{0.01, -0.3}, Point{-5, 7}}) {
        const BField b = Magnet_field(*magnet, p);
        EXPECT_EQ(b.bx, 0.0);
        EXPECT_EQ(b.by, 0.0);
    }
    magnet->ironplates = 0.1;  // images of nothing are nothing
    const BField b = Magnet_field(*magnet, {0.02, 0.03});
    EXPECT_EQ(b.bx, 0.0);
    EXPECT_EQ(b.by, 0.0);
}

TEST(PolyBlockField, SquareColumnCentreFieldIsHalfTheRemanence) {
    // The demagnetising factor of a square column is 1/2: B = B_r / 2.
    struct Case {
        double bx, by;
    };
    for (const Case c : {Case{1.0, 0.0}, Case{0.0, 1.0}, Case{0.6, -0.8}}) {
        OwnedMagnet magnet;
        add_polygon(magnet.get(), c.bx, c.by, square(0.0, 0.0, 0.005));
        const BField b = Magnet_field(*magnet, {0.0, 0.0});
        EXPECT_NEAR(b.bx, 0.5 * c.bx, 1e-14);
        EXPECT_NEAR(b.by, 0.5 * c.by, 1e-14);
    }
}

TEST(PolyBlockField, FarFieldIsALineDipole) {
    // Moment per unit length m = M A = B_r A / mu0; the 2-D dipole field is
    // B = mu0 / (2 pi r^2) (2 (m.e) e - m).
    OwnedMagnet magnet;
    const double br_x = 0.8, br_y = 0.6;
    add_polygon(magnet.get(), br_x, br_y, square(0.0, 0.0, 0.005));
    const double area = 0.01 * 0.01;
    const double mx = br_x * area / kMu0, my = br_y * area / kMu0;
    for (int i = 0; i < 12; ++i) {
        const double angle = 0.3 + i * kPi / 6;
        const double r = 0.5;
        const double ex = std::cos(angle), ey = std::sin(angle);
        const double me = mx * ex + my * ey;
        const double scale = kMu0 / (2 * kPi * r * r);
        const BField expected{scale * (2 * me * ex - mx), scale * (2 * me * ey - my)};
        const BField b = Magnet_field(*magnet, {r * ex, r * ey});
        EXPECT_NEAR(b.bx, expected.bx, 1e-3 * magnitude(expected)) << "angle " << angle;
        EXPECT_NEAR(b.by, expected.by, 1e-3 * magnitude(expected)) << "angle " << angle;
    }
}

TEST(PolyBlockField, ReversedVertexOrderNegatesTheField) {
    OwnedMagnet magnet;
    std::vector<Point> points = pentagon();
    add_polygon(magnet.get(), 0.3, -1.1, points);
    std::vector<Point> reversed(points.rbegin(), points.rend());
    add_polygon(magnet.get(), 0.3, -1.1, reversed);
    const PolyBlock& clockwise = Magnet_poly(*magnet, 0);
    const PolyBlock& counter = Magnet_poly(*magnet, 1);
    for (const Point p : {Point{0, 0}, Point{0.02, 0.025}, Point{0.05, -0.01}, Point{0.016, 0.03}}) {
        const BField a = PolyBlock_field(clockwise, p);
        const BField b = PolyBlock_field(counter, p);
        ASSERT_GT(magnitude(a), 1e-3);
        EXPECT_NEAR(b.bx, -a.bx, 1e-12 * magnitude(a));
        EXPECT_NEAR(b.by, -a.by, 1e-12 * magnitude(a));
    }
}

TEST(PolyBlockField, MirrorInTheXAxisMirrorsTheField) {
    // Remanence and field are pseudovectors: under y -> -y they map to (-x, y).
    OwnedMagnet magnet;
    const double bx = 0.7, by = -0.9;
    add_polygon(magnet.get(), bx, by, pentagon());
    add_polygon(magnet.get(), -bx, by, pentagon());
    Poly_mirror_y(&Magnet_poly(*magnet, 1).vertices);
    for (const Point p : {Point{0, 0}, Point{0.02, 0.025}, Point{-0.03, 0.01}, Point{0.04, -0.02}}) {
        const BField original = PolyBlock_field(Magnet_poly(*magnet, 0), p);
        const BField mirrored = PolyBlock_field(Magnet_poly(*magnet, 1), {p.x, -p.y});
        EXPECT_NEAR(mirrored.bx, -original.bx, 1e-12 * magnitude(original));
        EXPECT_NEAR(mirrored.by, original.by, 1e-12 * magnitude(original));
    }
}

TEST(PolyBlockField, ReferenceKernelIsThePolygonField) {
    OwnedMagnet magnet;
    add_polygon(magnet.get(), 0.2, 1.2, pentagon());
    for (const Point p : {Point{0, 0}, Point{0.02, 0.025}, Point{0.1, 0.1}}) {
        // The fast kernel sums the same terms in another order and form.
        const BField a = PolyBlock_field(Magnet_poly(*magnet, 0), p);
        const BField b = PolyBlock_field_reference(Magnet_poly(*magnet, 0), p);
        EXPECT_NEAR(a.bx, b.bx, 1e-12 * magnitude(b));
        EXPECT_NEAR(a.by, b.by, 1e-12 * magnitude(b));
    }
}

TEST(RectBlockField, EqualsTheClockwisePolygon) {
    const RectBlock rect{0.01, -0.02, 0.03, 0.015, 0.4, -1.0};
    OwnedMagnet magnet;
    add_polygon(magnet.get(), rect.B_rx, rect.B_ry,
                {{0.01, -0.02}, {0.01, -0.005}, {0.04, -0.005}, {0.04, -0.02}});
    for (const Point p : {Point{0, 0}, Point{0.02, -0.01}, Point{0.035, -0.019}, Point{-0.1, 0.2}}) {
        const BField a = RectBlock_field(rect, p);
        const BField b = PolyBlock_field(Magnet_poly(*magnet, 0), p);
        EXPECT_NEAR(a.bx, b.bx, 1e-15);
        EXPECT_NEAR(a.by, b.by, 1e-15);
    }
    // The magnet's sum takes rectangles as well.
    dynarray_push(&magnet->rects, rect);
    const BField both = Magnet_field(*magnet, {0.02, -0.01});
    const BField one = RectBlock_field(rect, {0.02, -0.01});
    EXPECT_NEAR(both.bx, 2 * one.bx, 1e-14);
    EXPECT_NEAR(both.by, 2 * one.by, 1e-14);
}

TEST(CopperWireField, LineCurrentOutsideUniformConductorInside) {
    const CopperWire wire{0.01, -0.02, 0.004, 250.0};
    struct Case {
        double distance;
        double expected_b;  // azimuthal, counter-clockwise for I > 0
    };
    const double c = 2e-7 * wire.I;
    for (const Case k : {Case{0.0, 0.0}, Case{0.001, c * 0.001 / (0.004 * 0.004)}, Case{0.004, c / 0.004},
                         Case{0.02, c / 0.02}}) {
        for (int i = 0; i < 5; ++i) {
            const double angle = 0.2 + i * 1.3;
            const Point p{wire.cx + k.distance * std::cos(angle), wire.cy + k.distance * std::sin(angle)};
            const BField b = CopperWire_field(wire, p);
            EXPECT_NEAR(b.bx, -k.expected_b * std::sin(angle), 1e-15);
            EXPECT_NEAR(b.by, k.expected_b * std::cos(angle), 1e-15);
        }
    }
    const BField none = CopperWire_field({0, 0, 0.001, 0.0}, {0.0, 0.0});
    EXPECT_EQ(none.bx, 0.0);
    EXPECT_EQ(none.by, 0.0);
    // Ampere's law round a square path enclosing the wire.
    const double loop = circulation([&](Point p) { return CopperWire_field(wire, p); },
                                    square(wire.cx + 0.003, wire.cy - 0.002, 0.03), 4000);
    EXPECT_NEAR(loop, kMu0 * wire.I, 1e-6 * kMu0 * wire.I);
}

// The rectangular conductor split into nx x ny line currents at the cell
// centres.
BField copper_block_by_lines(const CopperBlock& block, Point p, int nx, int ny) {
    BField sum{0.0, 0.0};
    const double current = block.I / (nx * ny);
    for (int i = 0; i < nx; ++i) {
        for (int j = 0; j < ny; ++j) {
            const double cx = block.x + (i + 0.5) * block.dx / nx;
            const double cy = block.y + (j + 0.5) * block.dy / ny;
            const double dx = p.x - cx, dy = p.y - cy;
            const double s = dx * dx + dy * dy;
            sum.bx += -dy * 2e-7 * current / s;
            sum.by += dx * 2e-7 * current / s;
        }
    }
    return sum;
}

TEST(CopperBlockField, MatchesAFineSumOfLineCurrents) {
    const CopperBlock block{0.01, -0.005, 0.02, 0.01, 1500.0};
    const int nx = 400, ny = 200;  // cells of 50 um
    // Outside, and inside at cell corners (where the nearest line currents
    // sit symmetrically), including the centre and near a corner.
    for (const Point p : {Point{0.0, 0.0}, Point{0.05, 0.02}, Point{0.02, -0.008}, Point{0.035, 0.004},
                          Point{0.02, 0.0}, Point{0.0125, -0.004}, Point{0.029, 0.0045}, Point{0.015, 0.002}}) {
        const BField exact = CopperBlock_field(block, p);
        const BField lines = copper_block_by_lines(block, p, nx, ny);
        const double size = std::max(magnitude(lines), 1e-6);
        EXPECT_NEAR(exact.bx, lines.bx, 2e-4 * size) << p.x << ", " << p.y;
        EXPECT_NEAR(exact.by, lines.by, 2e-4 * size) << p.x << ", " << p.y;
    }
    // Far away it is the line current of the whole block.
    const BField far = CopperBlock_field(block, {3.02, -0.0});
    EXPECT_NEAR(far.by, 2e-7 * block.I / 3.0, 1e-5 * 2e-7 * block.I / 3.0);
    EXPECT_NEAR(far.bx, 0.0, 1e-12);
}

TEST(CopperBlockField, AmperesLawForPathsThroughTheConductor) {
    const CopperBlock block{-0.01, -0.004, 0.02, 0.008, 800.0};
    const double density = block.I / (block.dx * block.dy);
    struct Case {
        std::vector<Point> path;
        double enclosed_area;
    };
    const Case cases[] = {
        {square(0.0, 0.0, 0.02), block.dx * block.dy},               // whole block
        {square(0.0, 0.0, 0.002), 0.004 * 0.004},                    // inside only
        {square(0.01, 0.0, 0.002), 0.002 * 0.004},                   // across the right side
        {square(-0.01, -0.004, 0.003), 0.003 * 0.003},               // round a corner
    };
    for (const Case& c : cases) {
        const double loop = circulation([&](Point p) { return CopperBlock_field(block, p); }, c.path, 4000);
        EXPECT_NEAR(loop, kMu0 * density * c.enclosed_area, 1e-5 * kMu0 * block.I);
    }
    const BField none = CopperBlock_field({0, 0, 0.01, 0.01, 0.0}, {0.005, 0.005});
    EXPECT_EQ(none.bx, 0.0);
    EXPECT_EQ(none.by, 0.0);
}

TEST(IronWireField, UniformInsideDipoleOutside) {
    const IronWire wire{0.02, 0.01, 0.3, -0.5, 0.002, 0.75};
    // Inside: the field at the wire, scaled by the filled fraction.
    for (const Point p : {Point{0.02, 0.01}, Point{0.021, 0.0095}}) {
        const BField b = IronWire_field(wire, p);
        EXPECT_DOUBLE_EQ(b.bx, 0.3 * 0.75);
        EXPECT_DOUBLE_EQ(b.by, -0.5 * 0.75);
    }
    // Outside on the axes: 2-D dipole falling off as (r / d)^2.
    const double d = 0.01, fall = 0.75 * (0.002 / d) * (0.002 / d);
    BField b = IronWire_field(wire, {wire.cx + d, wire.cy});
    EXPECT_NEAR(b.bx, 0.3 * fall, 1e-15);
    EXPECT_NEAR(b.by, 0.5 * fall, 1e-15);
    b = IronWire_field(wire, {wire.cx, wire.cy - d});
    EXPECT_NEAR(b.bx, -0.3 * fall, 1e-15);
    EXPECT_NEAR(b.by, -0.5 * fall, 1e-15);
    // The normal component of B is continuous across the surface.
    for (int i = 0; i < 8; ++i) {
        const double angle = 0.1 + i * kPi / 4;
        const double ex = std::cos(angle), ey = std::sin(angle);
        const BField in = IronWire_field(wire, {wire.cx + 0.999999 * wire.r * ex, wire.cy + 0.999999 * wire.r * ey});
        const BField out = IronWire_field(wire, {wire.cx + 1.000001 * wire.r * ex, wire.cy + 1.000001 * wire.r * ey});
        EXPECT_NEAR(in.bx * ex + in.by * ey, out.bx * ex + out.by * ey, 1e-5);
    }
    // Wires that contribute nothing.
    const IronWire zero[] = {{0, 0, 1, 1, 0.0, 1}, {0, 0, 1, 1, -0.01, 1}, {0, 0, 1, 1, 0.01, 0.0},
                             {0, 0, 0, 0, 0.01, 1}};
    for (const IronWire& w : zero) {
        for (const Point p : {Point{0, 0}, Point{0.05, 0.0}}) {
            const BField z = IronWire_field(w, p);
            EXPECT_EQ(z.bx, 0.0);
            EXPECT_EQ(z.by, 0.0);
        }
    }
}

TEST(MagnetField, SkippedIronWireSelectsTheWiresSummed) {
    OwnedMagnet magnet;
    const IronWire wires[] = {{0.02, 0, 1.0, 0, 0.002, 1}, {-0.02, 0, 0, 1.0, 0.002, 1}, {0, 0.03, 0.5, 0.5, 0.003, 1}};
    for (const IronWire& w : wires) dynarray_push(&magnet->ironwires, w);
    const Point p{0.001, 0.002};
    BField each[3];
    for (int i = 0; i < 3; ++i) each[i] = IronWire_field(wires[i], p);
    struct Case {
        int skipped;
        bool used[3];
    };
    for (const Case c : {Case{-1, {true, true, true}}, Case{0, {false, false, false}}, Case{1, {false, true, true}},
                         Case{2, {true, false, true}}, Case{3, {true, true, false}}}) {
        BField expected{0, 0};
        for (int i = 0; i < 3; ++i) {
            if (!c.used[i]) continue;
            expected.bx += each[i].bx;
            expected.by += each[i].by;
        }
        const BField b = Magnet_field_noplates(*magnet, p, c.skipped);
        EXPECT_NEAR(b.bx, expected.bx, 1e-15) << "skipped " << c.skipped;
        EXPECT_NEAR(b.by, expected.by, 1e-15) << "skipped " << c.skipped;
    }
    const BField all = Magnet_field(*magnet, p);
    const BField none = Magnet_field_noplates(*magnet, p, -1);
    EXPECT_EQ(all.bx, none.bx);
    EXPECT_EQ(all.by, none.by);
}

TEST(MagnetField, IronPlatesActAsSameSignImageCurrents) {
    // A plate of infinite permeability at x = X images a line current I at s
    // as the same current I at 2X - s.  Images of images in two plates at
    // +-X: I at s + 2jX (j even) and at 2jX - s (j odd).
    const double X = 0.05;
    const CopperWire wire{0.012, -0.007, 0.001, 300.0};
    OwnedMagnet plates;
    dynarray_push(&plates->copperwires, wire);
    plates->ironplates = X;
    OwnedMagnet images;
    dynarray_push(&images->copperwires, wire);
    for (int j = -10; j <= 10; ++j) {
        if (j == 0) continue;
        CopperWire image = wire;
        image.cx = (j % 2 != 0) ? 2 * j * X - wire.cx : wire.cx + 2 * j * X;
        dynarray_push(&images->copperwires, image);
    }
    for (const Point p : {Point{0, 0}, Point{0.03, 0.02}, Point{-0.04, -0.01}, Point{0.049, 0.1}}) {
        const BField a = Magnet_field(*plates, p);
        const BField b = Magnet_field(*images, p);
        EXPECT_NEAR(a.bx, b.bx, 1e-12 * magnitude(b));
        EXPECT_NEAR(a.by, b.by, 1e-12 * magnitude(b));
    }
    // At the plate surface the field stands nearly normal to it: the
    // tangential By is a small remainder of the truncated image series,
    // against a doubling if the reflected images had the opposite sign.
    OwnedMagnet free_wire;
    dynarray_push(&free_wire->copperwires, wire);
    for (const double y : {-0.02, 0.0, 0.015}) {
        const BField at_plate = Magnet_field(*plates, {X, y});
        const BField alone = Magnet_field(*free_wire, {X, y});
        EXPECT_LT(std::fabs(at_plate.by), 0.1 * std::fabs(alone.by)) << "y " << y;
        EXPECT_GT(std::fabs(at_plate.bx), std::fabs(alone.bx)) << "y " << y;
    }
}

TEST(MagnetField, SumsEveryKindOfElement) {
    OwnedMagnet magnet;
    const RectBlock rect{0.03, 0.0, 0.01, 0.01, 0.0, 1.0};
    const IronWire iron{-0.03, 0.0, 0.2, 0.1, 0.002, 1.0};
    const CopperWire copper{0.0, 0.04, 0.001, 100.0};
    const CopperBlock conductor{0.0, -0.05, 0.01, 0.01, 200.0};
    dynarray_push(&magnet->rects, rect);
    add_polygon(magnet.get(), 1.0, 0.0, square(0.0, 0.03, 0.004));
    dynarray_push(&magnet->ironwires, iron);
    dynarray_push(&magnet->copperwires, copper);
    dynarray_push(&magnet->copperblocks, conductor);
    const Point p{0.002, -0.001};
    const BField parts[] = {RectBlock_field(rect, p), PolyBlock_field(Magnet_poly(*magnet, 0), p),
                            IronWire_field(iron, p), CopperWire_field(copper, p), CopperBlock_field(conductor, p)};
    BField expected{0, 0};
    for (const BField& f : parts) {
        ASSERT_NE(magnitude(f), 0.0);
        expected.bx += f.bx;
        expected.by += f.by;
    }
    const BField b = Magnet_field(*magnet, p);
    EXPECT_NEAR(b.bx, expected.bx, 1e-15);
    EXPECT_NEAR(b.by, expected.by, 1e-15);
}

TEST(PolyBlockField, BoundaryPointsAndDegenerateEdgesDoNotFail) {
    OwnedMagnet magnet;
    add_polygon(magnet.get(), 1.0, 0.5, square(0.0, 0.0, 0.005));
    const PolyBlock& block = Magnet_poly(*magnet, 0);  // valid until the next append
    // Vertex, edge midpoint and points on the lines through edges: any value.
    for (const Point p : {Point{-0.005, -0.005}, Point{0.005, 0.0}, Point{0.0, 0.005}, Point{0.02, 0.005}})
        (void)PolyBlock_field(block, p);
    // On the line through an edge but outside the edge the field is continuous.
    const BField on_line = PolyBlock_field(block, {0.02, 0.005});
    const BField near_line = PolyBlock_field(block, {0.02, 0.005 + 1e-10});
    EXPECT_NEAR(on_line.bx, near_line.bx, 1e-8);
    EXPECT_NEAR(on_line.by, near_line.by, 1e-8);

    // A repeated vertex (zero-length edge) carries no current and leaves the
    // field elsewhere unchanged.
    add_polygon(magnet.get(), 1.0, 0.5,
                {{-0.005, -0.005}, {-0.005, 0.005}, {-0.005, 0.005}, {0.005, 0.005}, {0.005, -0.005}});
    for (const Point p : {Point{0.0, 0.0}, Point{0.01, -0.02}}) {
        const BField a = PolyBlock_field(Magnet_poly(*magnet, 0), p);
        const BField b = PolyBlock_field(Magnet_poly(*magnet, 1), p);
        EXPECT_NEAR(a.bx, b.bx, 1e-14);
        EXPECT_NEAR(a.by, b.by, 1e-14);
    }
    // Polygons with one vertex, or all vertices equal, contribute nothing.
    add_polygon(magnet.get(), 1.0, 1.0, {{0.01, 0.01}});
    add_polygon(magnet.get(), 1.0, 1.0, {{0.01, 0.01}, {0.01, 0.01}, {0.01, 0.01}});
    add_polygon(magnet.get(), 1.0, 1.0, {});
    for (uint32_t i = 2; i < 5; ++i) {
        const BField z = PolyBlock_field(Magnet_poly(*magnet, i), {0.0, 0.0});
        EXPECT_EQ(z.bx, 0.0);
        EXPECT_EQ(z.by, 0.0);
    }
    // Copper block evaluated on its corners and edges stays finite (the
    // field of a volume current is continuous).
    const CopperBlock conductor{0.0, 0.0, 0.01, 0.02, 100.0};
    for (const Point p : {Point{0.0, 0.0}, Point{0.01, 0.02}, Point{0.005, 0.0}, Point{0.0, 0.01}}) {
        const BField f = CopperBlock_field(conductor, p);
        EXPECT_TRUE(std::isfinite(f.bx) && std::isfinite(f.by));
        const BField g = CopperBlock_field(conductor, {p.x + 1e-9, p.y + 1e-9});
        EXPECT_NEAR(f.bx, g.bx, 1e-5);
        EXPECT_NEAR(f.by, g.by, 1e-5);
    }
}

}  // namespace
