// One damped least-squares iteration as the design loop calls it: repeated
// with the centre following the chosen damping it solves the Rosenbrock
// problem; at an exact solution no step lowers the norm, so the dense
// fallback finds none either and the parameters stay, with the damping
// moved by the generator's fixed draws; no parameters, no step.
#include <gtest/gtest.h>

#include <cmath>

#include "lsq/damped_iteration.h"
#include "lsq/problem.h"
#include "lsq/random.h"
#include "lsq_test_util.h"

namespace {

// r = (10 (p1 - p0^2), 1 - p0): zero only at (1, 1).
void rosenbrock(const double* p, int, double* r, int, void*) {
    r[0] = 10.0 * (p[1] - p[0] * p[0]);
    r[1] = 1.0 - p[0];
}

void constant(const double*, int, double* r, int m, void*) {
    for (int i = 0; i < m; ++i) r[i] = 1.0;
}

FL2Problem rosenbrock_problem() {
    FL2Problem problem{};
    problem.model = rosenbrock;
    problem.n_params = 2;
    problem.n_residuals = 2;
    problem.settings.nthreads = 2;
    return problem;
}

TEST(DampedIteration, SolvesRosenbrockWithTheCentreFollowingTheDamping) {
    // Steps from the SVD or the bidiagonalisation; the damping values
    // evaluated as one batch, or walked.
    for (const int variant : {0, 1, 2, 3}) {
        const int bidiagonal = variant & 1;
        const int walk = variant >> 1;
        SCOPED_TRACE(testing::Message() << (bidiagonal ? "bidiagonal steps" : "SVD steps")
                                        << (walk ? ", walked" : ", one batch"));
        FL2Problem problem = rosenbrock_problem();
        problem.settings.bidiagonal_steps = bidiagonal;
        problem.settings.walk_damping = walk;
        Random15 generator;
        OwnedVector p = vector_from({-1.2, 1.0});
        double centre = 1.0;
        double r[2] = {1.0, 1.0};
        int iterations = 0;
        for (; iterations < 100 && std::hypot(r[0], r[1]) > 1e-12; ++iterations) {
            double chosen = -1.0;
            p = FL2Problem_damped_iteration(&problem, p.get(), centre, &generator, &chosen);
            ASSERT_GT(chosen, 0.0);
            centre *= std::sqrt(chosen / centre);
            FL2Problem_eval(&problem, p.get(), r);
        }
        EXPECT_LT(iterations, 100);
        EXPECT_NEAR(p[0], 1.0, 1e-10);
        EXPECT_NEAR(p[1], 1.0, 1e-10);
    }
}

TEST(DampedIteration, AtASolutionKeepsTheParametersAndMovesTheDamping) {
    for (const int variant : {0, 1, 2, 3}) {
        const int bidiagonal = variant & 1;
        const int walk = variant >> 1;
        SCOPED_TRACE(testing::Message() << (bidiagonal ? "bidiagonal steps" : "SVD steps")
                                        << (walk ? ", walked" : ", one batch"));
        FL2Problem problem = rosenbrock_problem();
        problem.settings.bidiagonal_steps = bidiagonal;
        problem.settings.walk_damping = walk;
        Random15 generator;
        const OwnedVector solution = vector_from({1.0, 1.0});
        double chosen = -1.0;
        const OwnedVector kept = FL2Problem_damped_iteration(&problem, solution.get(), 3.0, &generator, &chosen);
        EXPECT_EQ(kept[0], 1.0);
        EXPECT_EQ(kept[1], 1.0);
        // The fresh generator's first two draws start the dense list (41, 18467),
        // the next two move the centre: 0.99 + 0.02 u, u = 2^-15 (6334 2^-15 + 26500).
        EXPECT_EQ(chosen, 3.0 * (0.99 + 0.02 * 0x1p-15 * (6334 * 0x1p-15 + 26500)));

        FL2Problem nothing = rosenbrock_problem();
        nothing.model = constant;
        nothing.n_params = 0;
        const OwnedVector none(vector_alloc(0));
        const OwnedVector same = FL2Problem_damped_iteration(&nothing, none.get(), 3.0, &generator, &chosen);
        EXPECT_EQ(vector_length(same.get()), 0);
        EXPECT_EQ(chosen, 3.0);
    }
}

}  // namespace
