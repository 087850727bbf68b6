// The exact Jacobian of the design's residuals against the finite-difference
// Jacobian of the same model, on every aperture kind.
//
// Reference: lsq's five-point stencil, serial, step h = 1e-7 max(1, |p|_max)
// (truncation O(h^4), rounding about 1e-16 |H| / h: up to 8e-9 of the
// largest entry here).
// Tolerance: every entry within 1e-7 of the largest entry of the Jacobian
// (entries reach some 0.1 to 10 T per unit parameter); a wrong factor or sign
// in any chained derivative is off by the size of that entry.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "design/design.h"
#include "design/objective.h"
#include "halbach/halbach.h"
#include "halbach/ring_tangents.h"
#include "lsq/problem.h"

namespace {

struct JacobianCase {
    const char* name;
    HalbachGeometry geometry;
    double gfr;              // goal radius, m
    bool sampled_circle;     // an edge meets the goal circle: the sampling and its fallback
};

HalbachSpec ring(int symmetry = 2, double ymidplane = 0.0, int midplanes = 2, int halfoff = 0, int removeadjacent = 0,
                 double thmidplane = 0.0) {
    HalbachSpec spec;
    spec.R = 0.03;
    spec.symmetry = symmetry;
    spec.ymidplane = ymidplane;
    spec.midplanes = midplanes;
    spec.halfoff = halfoff;
    spec.removeadjacent = removeadjacent;
    spec.thmidplane = thmidplane;
    return spec;
}

const JacobianCase kCases[] = {
    {"round", {ring()}, 0.02, false},
    {"symmetry1", {ring(1)}, 0.02, false},
    {"symmetry4", {ring(4)}, 0.02, false},
    {"open_midplane", {ring(2, 0.003, 2, 1, 1)}, 0.02, false},
    {"open_midplane_kept_wedges", {ring(2, 0.003, 2, 0, 0)}, 0.02, false},
    {"midplanes1", {ring(2, 0.003, 1, 1, 1)}, 0.02, false},
    {"midplanes4", {ring(4, 0.003, 4, 1, 1)}, 0.02, false},
    {"thmidplane", {ring(2, 0.003, 2, 0, 0, 0.2)}, 0.02, false},
    {"oval", {ring(), 0.012}, 0.02, false},
    {"oval_open_midplane", {ring(2, 0.002), 0.012}, 0.02, false},
    {"clearance", {ring(), 0.0, 50e-6}, 0.02, false},
    {"clearance_open_midplane", {ring(2, 0.003, 2, 1, 1), 0.0, 50e-6}, 0.02, false},
    {"oval_clearance", {ring(), 0.012, 50e-6}, 0.02, false},
    // Inner corners at |q| = 0.977 (q^360 about 2e-4), just clear of the
    // inner faces (0.998 of R cos(pi/16)): the aliased tail matters.
    {"aliased_tail", {ring()}, 0.0293, false},
    // A goal circle beyond the inner face crosses the blocks' side edges.
    {"sampled", {ring()}, 0.033, true},
};

// Parameters away from the kinks: pairs of length 0.02 to 0.06 (depths of a
// few mm to 1 cm) in varied directions.
std::vector<double> parameters(int n) {
    std::vector<double> p(n);
    for (int i = 0; i < n; i += 2) {
        const double length = 0.02 + 0.04 * (0.5 + 0.5 * std::sin(1.7 * i));
        const double angle = 2.1 * i + 0.3;
        p[i] = length * std::cos(angle);
        p[i + 1] = length * std::sin(angle);
    }
    return p;
}

struct Problem {
    explicit Problem(const JacobianCase& c) : geometry(c.geometry) {
        goal_normal.reset(vector_new(2));
        goal_skew.reset(vector_new(2));
        goal_normal[1] = 30.0;
        const MultipoleGoal goal{MultipoleGoal_field, Point{0.0, 0.0}, c.gfr, goal_normal.get(), goal_skew.get()};
        circles = design_goal_circles(goal, geometry);
        context = HarmonicsContext{circles, makemagnet_halbach_builder, &geometry, makemagnet_halbach_tangents_builder};
        problem.model = Magnet_harmonics_FL2;
        problem.n_params = makemagnet_halbach_nparams(geometry.spec, geometry.yoval);
        problem.n_residuals = 2 * static_cast<int>(circles.count) * 20;
        problem.context = &context;
        problem.settings.serial = 1;
    }
    ~Problem() { GoalFields_free(&circles); }
    HalbachGeometry geometry;
    OwnedVector goal_normal;
    OwnedVector goal_skew;
    GoalFields circles{};
    HarmonicsContext context{};
    FL2Problem problem{};
};

double largest_entry(const double* const* m, int rows, int cols) {
    double largest = 0.0;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) largest = std::fmax(largest, std::fabs(m[j][i]));
    return largest;
}

class ExactJacobian : public testing::TestWithParam<JacobianCase> {};

}  // namespace

TEST_P(ExactJacobian, MatchesFiniteDifferencesAndTheModelsResiduals) {
    const JacobianCase& c = GetParam();
    Problem fd(c);
    Problem exact(c);
    exact.problem.fresp = Magnet_harmonics_FL2_jacobian;
    const int n = fd.problem.n_params;
    const int m = fd.problem.n_residuals;
    OwnedVector p(vector_alloc(static_cast<uint32_t>(n)));
    const std::vector<double> start = parameters(n);
    for (int i = 0; i < n; ++i) p[i] = start[i];

    // The case reaches the path it is meant for.
    Magnet built{};
    makemagnet_halbach(&built, p.get(), c.geometry);
    const OwnedMagnet magnet(built);
    const MultipoleGoal& first = dynarray_at<MultipoleGoal>(fd.circles, 0);
    ASSERT_EQ(Magnet_harmonics_exact_applies(*magnet, first.gfc, first.gfr), !c.sampled_circle);

    Vector r_fd = nullptr;
    Vector r_exact = nullptr;
    const OwnedMatrix j_fd(FL2Problem_fresp(&fd.problem, p.get(), &r_fd));
    const OwnedVector owned_fd(r_fd);
    const OwnedMatrix j_exact(FL2Problem_fresp(&exact.problem, p.get(), &r_exact));
    const OwnedVector owned_exact(r_exact);

    // The residuals are the model's, bit for bit.
    for (int j = 0; j < m; ++j) ASSERT_EQ(r_exact[j], r_fd[j]) << "residual " << j;

    const double scale = largest_entry(j_fd.get(), m, n);
    ASSERT_GT(scale, 0.1);
    const double tolerance = 1e-7 * scale;
    int compared = 0;
    for (int j = 0; j < m; ++j) {
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(j_exact[j][i], j_fd[j][i], tolerance) << c.name << ": residual " << j << ", parameter " << i;
            if (std::fabs(j_fd[j][i]) > 1e-3 * scale) ++compared;
        }
    }
    EXPECT_GT(compared, n);  // the comparison is not one of zeros

    // Evaluations: one for the residuals, and with the sampled circle the
    // four stencil points per parameter of its fallback.
    EXPECT_EQ(exact.problem.evaluations, c.sampled_circle ? 1 + 4 * n : 1);
}

INSTANTIATE_TEST_SUITE_P(ApertureKinds, ExactJacobian, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<JacobianCase>& info) { return std::string(info.param.name); });

// A context without the ring's derivatives is refused, not differentiated
// as if every block were fixed.
TEST(ExactJacobianErrors, RefusesAContextWithoutRingDerivatives) {
    Problem fd(kCases[0]);
    fd.context.tangents = nullptr;
    fd.problem.fresp = Magnet_harmonics_FL2_jacobian;
    const std::vector<double> start = parameters(fd.problem.n_params);
    OwnedVector p(vector_alloc(static_cast<uint32_t>(start.size())));
    for (std::size_t i = 0; i < start.size(); ++i) p[i] = start[i];
    Vector r = nullptr;
    EXPECT_ANY_THROW(OwnedMatrix(FL2Problem_fresp(&fd.problem, p.get(), &r)));
}
