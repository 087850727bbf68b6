// Multipole harmonics on circles, the goal field and the goal circles,
// checked against exact expansions (a line current, an ideal segmented
// Halbach ring) and against the multipole convention
// B_y + i B_x = sum_k (b_k + i a_k) (z - c)^k.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "magnet/harmonics.h"
#include "support/magnet_fixtures.h"
#include "support/report_capture.h"

namespace {

using Complex = std::complex<double>;
constexpr double kPi = 3.141592653589793;

// Owner of a MultipoleGoal's two coefficient Vectors.
struct GoalHolder {
    OwnedVector normal, skew;
    MultipoleGoal goal{};
    GoalHolder(Point centre, double radius, const std::vector<double>& b, const std::vector<double>& a)
        : normal(vector_new(static_cast<uint32_t>(b.size()))), skew(vector_new(static_cast<uint32_t>(a.size()))) {
        for (std::size_t k = 0; k < b.size(); ++k) normal[k] = b[k];
        for (std::size_t k = 0; k < a.size(); ++k) skew[k] = a[k];
        goal = {MultipoleGoal_field, centre, radius, normal.get(), skew.get()};
    }
};

// B_y + i B_x of a field value.
Complex as_complex(BField b) { return {b.by, b.bx}; }

// An ideal internal Halbach ring of `segments` annular segments between r1
// and r2, each a clockwise polygon with `arc_points` points per arc, with
// remanence Br at angle (order + 2) theta - pi/2 at its centre angle theta.
// It makes a pure 2(order+1)-pole field inside with a positive normal
// coefficient b_order.
void add_halbach_ring(Magnet* magnet, int order, int segments, int arc_points, double r1, double r2, double br) {
    for (int i = 0; i < segments; ++i) {
        const double a0 = 2 * kPi * i / segments;
        const double a1 = 2 * kPi * (i + 1) / segments;
        std::vector<Point> points;
        for (int j = 0; j < arc_points; ++j) {  // inner arc, angle rising
            const double a = a0 + (a1 - a0) * j / (arc_points - 1);
            points.push_back({r1 * std::cos(a), r1 * std::sin(a)});
        }
        for (int j = 0; j < arc_points; ++j) {  // outer arc, angle falling
            const double a = a1 - (a1 - a0) * j / (arc_points - 1);
            points.push_back({r2 * std::cos(a), r2 * std::sin(a)});
        }
        const double alpha = (order + 2) * 0.5 * (a0 + a1) - 0.5 * kPi;
        add_polygon(magnet, br * std::cos(alpha), br * std::sin(alpha), points);
    }
}

TEST(MultipoleGoalField, FollowsTheMultipoleConvention) {
    // Single terms: a normal dipole is vertical, a skew dipole horizontal, a
    // normal quadrupole G gives By = G x on the x axis and Bx = G y on the y
    // axis; the expansion is about the goal's centre.
    const Point c{0.003, -0.002};
    struct Case {
        std::vector<double> b, a;
        Point offset;
        BField expected;
    };
    const Case cases[] = {
        {{0.7}, {0.0}, {0.01, 0.02}, {0.0, 0.7}},
        {{0.0}, {0.4}, {0.01, 0.02}, {0.4, 0.0}},
        {{0.0, 30.0}, {0.0, 0.0}, {0.01, 0.0}, {0.0, 0.3}},
        {{0.0, 30.0}, {0.0, 0.0}, {0.0, 0.01}, {0.3, 0.0}},
        {{0.0, 0.0}, {0.0, 30.0}, {0.01, 0.0}, {0.3, 0.0}},
        {{0.0, 0.0}, {0.0, 30.0}, {0.0, 0.01}, {0.0, -0.3}},
    };
    for (const Case& k : cases) {
        GoalHolder holder(c, 0.02, k.b, k.a);
        const BField b = MultipoleGoal_field(holder.goal, {c.x + k.offset.x, c.y + k.offset.y});
        EXPECT_NEAR(b.bx, k.expected.bx, 1e-15);
        EXPECT_NEAR(b.by, k.expected.by, 1e-15);
    }
}

TEST(MultipoleGoalField, DiscreteFourierAnalysisRecoversTheCoefficients) {
    // Magnet-free harness: sample the goal field at 360 points on a circle
    // and project B_y + i B_x on e^(i k phi); this gives (b_k + i a_k) r^k.
    const std::vector<double> b = {0.1, 25.0, -300.0, 4000.0, 0.0, 1e6};
    const std::vector<double> a = {-0.05, 3.0, 700.0, 0.0, -2e4, 0.0};
    const Point c{-0.01, 0.004};
    const double r = 0.015;
    GoalHolder holder(c, r, b, a);
    for (int k = 0; k < 6; ++k) {
        Complex sum = 0.0;
        for (int degree = 0; degree < 360; ++degree) {
            const double phi = degree * kPi / 180.0;
            const BField f = MultipoleGoal_field(holder.goal, {c.x + r * std::cos(phi), c.y + r * std::sin(phi)});
            sum += as_complex(f) * std::polar(1.0, -k * phi);
        }
        const Complex coefficient = sum / 360.0 / std::pow(r, k);
        const double scale = std::max(std::abs(Complex(b[k], a[k])), 1.0) * 1e-12 / std::pow(r, k);
        EXPECT_NEAR(coefficient.real(), b[k], scale) << "order " << k;
        EXPECT_NEAR(coefficient.imag(), a[k], scale) << "order " << k;
    }
}

TEST(MagnetHarmonics, EmptyMagnetGivesZerosOverBothFullLengths) {
    OwnedMagnet magnet;
    OwnedVector normal(vector_alloc(5)), skew(vector_alloc(8));
    for (int k = 0; k < 5; ++k) normal[k] = 1.0 + k;
    for (int k = 0; k < 8; ++k) skew[k] = -1.0 - k;
    Magnet_harmonics(*magnet, {0.01, 0.0}, 0.02, normal.get(), skew.get());
    for (int k = 0; k < 5; ++k) EXPECT_EQ(normal[k], 0.0);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(skew[k], 0.0);
}

TEST(MagnetHarmonics, LineCurrentOutsideTheCircleMatchesItsExactExpansion) {
    // A line current I at z0 gives B_y + i B_x = 2e-7 I / (z - z0)
    // = -2e-7 I / (z0 - c) * sum_k ((z - c) / (z0 - c))^k, so
    // B_k + i A_k = -2e-7 I r^k / (z0 - c)^(k+1): normal and skew both present.
    const CopperWire wire{0.05, 0.03, 0.001, 400.0};
    OwnedMagnet magnet;
    dynarray_push(&magnet->copperwires, wire);
    const Point c{0.004, -0.006};
    const double r = 0.02;
    const int orders = 20;
    OwnedVector normal(vector_new(orders)), skew(vector_new(orders));
    Magnet_harmonics(*magnet, c, r, normal.get(), skew.get());
    const Complex z0(wire.cx - c.x, wire.cy - c.y);
    const double main = 2e-7 * wire.I / std::abs(z0);
    for (int k = 0; k < orders; ++k) {
        const Complex expected = -2e-7 * wire.I * std::pow(r, k) / std::pow(z0, k + 1);
        EXPECT_NEAR(normal[k], expected.real(), 1e-13 * main) << "order " << k;
        EXPECT_NEAR(skew[k], expected.imag(), 1e-13 * main) << "order " << k;
    }
}

TEST(MagnetHarmonics, IdealHalbachRingsGiveTheirContinuousRingFields) {
    // Continuous internal Halbach ring: dipole B0 = Br ln(r2/r1); order k >= 1
    // b_k = Br (k+1)/k (r1^-k - r2^-k), the quadrupole gradient being
    // G = 2 Br (1/r1 - 1/r2).  Cutting the ring into S uniformly magnetised
    // arc segments scales the main harmonic by sinc((k+2) pi / S).
    const double r1 = 0.02, r2 = 0.04, br = 1.2;
    const int segments = 64;
    struct Case {
        int order;
        double continuous;
    };
    const Case cases[] = {{0, br * std::log(r2 / r1)}, {1, 2 * br * (1 / r1 - 1 / r2)}};
    for (const Case& c : cases) {
        OwnedMagnet magnet;
        add_halbach_ring(magnet.get(), c.order, segments, 16, r1, r2, br);
        const double r = 0.012;
        const int orders = 12;
        OwnedVector normal(vector_new(orders)), skew(vector_new(orders));
        Magnet_harmonics(*magnet, {0.0, 0.0}, r, normal.get(), skew.get());

        const double coefficient = normal[c.order] / std::pow(r, c.order);
        EXPECT_NEAR(coefficient, c.continuous, 0.005 * c.continuous) << "order " << c.order;
        const double x = (c.order + 2) * kPi / segments;
        EXPECT_NEAR(coefficient, c.continuous * std::sin(x) / x, 1e-4 * c.continuous) << "order " << c.order;
        const double main = std::fabs(normal[c.order]);
        for (int k = 0; k < orders; ++k) {
            if (k != c.order) {
                EXPECT_LT(std::fabs(normal[k]), 1e-9 * main) << "order " << c.order << " k " << k;
            }
            EXPECT_LT(std::fabs(skew[k]), 1e-9 * main) << "order " << c.order << " k " << k;
        }

        // The harmonics re-summed as a goal field reproduce the magnet's field
        // inside the circle: the sign convention holds end to end.
        std::vector<double> b(orders), a(orders);
        for (int k = 0; k < orders; ++k) {
            b[k] = normal[k] / std::pow(r, k);
            a[k] = skew[k] / std::pow(r, k);
        }
        GoalHolder holder({0.0, 0.0}, r, b, a);
        for (const Point p : {Point{0.0, 0.0}, Point{0.008, 0.0}, Point{0.0, 0.008}, Point{-0.005, 0.007}}) {
            const BField field = Magnet_field(*magnet, p);
            const BField series = MultipoleGoal_field(holder.goal, p);
            EXPECT_NEAR(series.bx, field.bx, 1e-10 * main);
            EXPECT_NEAR(series.by, field.by, 1e-10 * main);
        }
    }
}

TEST(MultipoleShift, QuadrupoleShiftedSidewaysGainsADipole) {
    const double G = 40.0, s = 0.003;
    const double normal[2] = {0.0, G}, skew[2] = {0.0, 0.0};
    double shifted_normal[2], shifted_skew[2];
    multipole_shift(normal, skew, 2, {s, 0.0}, shifted_normal, shifted_skew);
    EXPECT_DOUBLE_EQ(shifted_normal[0], G * s);
    EXPECT_DOUBLE_EQ(shifted_normal[1], G);
    EXPECT_EQ(shifted_skew[0], 0.0);
    EXPECT_EQ(shifted_skew[1], 0.0);
}

TEST(MultipoleShift, ShiftedExpansionDescribesTheSameField) {
    const std::vector<double> b = {0.2, 15.0, -800.0, 3e4, 2e5, -1e7};
    const std::vector<double> a = {0.05, -4.0, 120.0, 0.0, -5e5, 3e6};
    const int n = 6;
    const Point c{0.001, 0.002};
    const Point d{0.004, -0.003};
    GoalHolder original(c, 0.02, b, a);
    GoalHolder shifted({c.x + d.x, c.y + d.y}, 0.02, b, a);
    multipole_shift(original.normal.get(), original.skew.get(), n, d, shifted.normal.get(), shifted.skew.get());
    for (const Point p : {Point{0.0, 0.0}, Point{0.015, 0.0}, Point{-0.01, 0.012}, Point{0.005, -0.017}}) {
        const BField f = MultipoleGoal_field(original.goal, p);
        const BField g = MultipoleGoal_field(shifted.goal, p);
        EXPECT_NEAR(g.bx, f.bx, 1e-12 * std::max(1.0, std::hypot(f.bx, f.by)));
        EXPECT_NEAR(g.by, f.by, 1e-12 * std::max(1.0, std::hypot(f.bx, f.by)));
    }
    // Shifting back restores the coefficients.
    GoalHolder back(c, 0.02, b, a);
    multipole_shift(shifted.normal.get(), shifted.skew.get(), n, {-d.x, -d.y}, back.normal.get(), back.skew.get());
    for (int k = 0; k < n; ++k) {
        const double scale = 1e-11 * std::max(std::fabs(b[k]), std::fabs(a[k]));
        EXPECT_NEAR(back.normal[k], b[k], scale) << "order " << k;
        EXPECT_NEAR(back.skew[k], a[k], scale) << "order " << k;
    }
}

TEST(GoalFieldsFromGoal, RowsOfCirclesAlongTheHorizontalDiameter) {
    struct Case {
        double gfr, rho;
        std::vector<double> shifts;
    };
    const Case cases[] = {
        {0.02, 0.004, {-0.016, -0.008, 0.0, 0.008, 0.016}},
        {0.02, 0.005, {-0.015, -0.0075, 0.0, 0.0075, 0.015}},  // 4 rounded up to odd 5
        {0.02, 0.0095, {-0.0105, 0.0, 0.0105}},  // ceil(2.1) = 3
        {0.02, 0.02, {0.0}},
        {0.02, 0.05, {0.0}},
    };
    const Point centre{0.001, -0.002};
    for (const Case& c : cases) {
        GoalHolder holder(centre, c.gfr, {0.1, 20.0, 300.0}, {0.0, -5.0, 40.0});
        OwnedGoalFields fields(GoalFields_from_goal(holder.goal, c.rho));
        ASSERT_EQ(fields.size(), c.shifts.size()) << "rho " << c.rho;
        EXPECT_EQ((*fields).elem_size, sizeof(MultipoleGoal));
        EXPECT_EQ((*fields).growth, 60.0f);
        for (uint32_t i = 0; i < fields.size(); ++i) {
            const MultipoleGoal& circle = fields[i];
            const double s = c.shifts[i];
            EXPECT_NEAR(circle.gfc.x, centre.x + s, 1e-15) << "rho " << c.rho << " circle " << i;
            EXPECT_EQ(circle.gfc.y, centre.y);
            EXPECT_EQ(circle.gfr, c.rho);
            EXPECT_EQ(circle.field, holder.goal.field);
            ASSERT_EQ(vector_length(circle.normal), 3);
            ASSERT_EQ(vector_length(circle.skew), 3);
            EXPECT_NE(circle.normal, holder.goal.normal);  // own copies
            // Re-expanded about its own centre: b0 + i a0 picks up Z1 s + Z2 s^2.
            EXPECT_NEAR(circle.normal[0], 0.1 + 20.0 * s + 300.0 * s * s, 1e-14);
            EXPECT_NEAR(circle.skew[0], -5.0 * s + 40.0 * s * s, 1e-14);
            EXPECT_NEAR(circle.normal[1], 20.0 + 2 * 300.0 * s, 1e-12);
            EXPECT_NEAR(circle.skew[1], -5.0 + 2 * 40.0 * s, 1e-12);
            EXPECT_EQ(circle.normal[2], 300.0);
            EXPECT_EQ(circle.skew[2], 40.0);
        }
    }
}

TEST(GoalFieldsFromGoal, SingleCircleCopiesTheGoalAndGrowthFollowsTheArrayRule) {
    GoalHolder holder({0.0, 0.0}, 0.02, {0.0, 30.0, 1.0}, {0.2, 0.0, -3.0});
    {
        OwnedGoalFields fields(GoalFields_from_goal(holder.goal, 0.02));
        ASSERT_EQ(fields.size(), 1u);
        EXPECT_EQ(fields[0].gfc.x, 0.0);
        EXPECT_EQ(fields[0].gfc.y, 0.0);
        EXPECT_EQ(fields[0].gfr, 0.02);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(fields[0].normal[k], holder.normal[k]);
            EXPECT_EQ(fields[0].skew[k], holder.skew[k]);
        }
    }
    {
        // Nine circles: capacities 1, 2, 3, 5, 7, 10.
        OwnedGoalFields fields(GoalFields_from_goal(holder.goal, 0.0025));
        EXPECT_EQ(fields.size(), 9u);
        EXPECT_EQ((*fields).capacity, 10u);
    }
    {
        // A non-positive goal radius gives no circles.
        GoalHolder none({0.0, 0.0}, 0.0, {1.0}, {0.0});
        OwnedGoalFields fields(GoalFields_from_goal(none.goal, 0.01));
        EXPECT_EQ(fields.size(), 0u);
    }
}

TEST(GoalFieldsFromGoal, ZeroCircleRadiusIsFatal) {
    ReportCapture capture;
    GoalHolder holder({0.0, 0.0}, 0.02, {1.0}, {0.0});
    try {
        OwnedGoalFields fields(GoalFields_from_goal(holder.goal, 0.0));
        FAIL() << "no fatal report";
    } catch (const FatalReport& report) {
        EXPECT_STREQ(report.what(), "Goal circle radius too small for the good field region.");
    }
}

}  // namespace
