/*
 * Checks the pieces of one damped least-squares iteration, each against a direct computation.
 * svd_damped_step is checked against a column-pivoted QR solve of [J; lambda I] delta ~ [r; 0].
 * dampedstep_candidates must fill one row per damping and fraction pair, holding p - fraction *
 * delta and the model's residuals there. dampedstep_select and FL2Problem_dampedstep then pick the
 * best candidate that beats the incoming norm. The damping walk, damping_list and the Random15
 * draws are checked on traced numbers. A final loop joins fresp, the SVD, damping_list and
 * dampedstep into a solver for Rosenbrock.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "lsq/dampedstep.h"
#include "lsq/evalrows.h"
#include "lsq/problem.h"
#include "lsq/random.h"
#include "lsq/svd.h"
#include "lsq_test_util.h"

namespace {

// Owns the three outputs of matrix_svd so they are freed together.
struct Svd {
    OwnedVector s;
    OwnedMatrix u;
    OwnedMatrix w;
};

// matrix_svd returns s and writes u and w through the pointers. All three are wrapped at once so
// none is left unowned.
Svd decompose(const double* const* a) {
    Matrix u = nullptr;
    Matrix w = nullptr;
    Vector s = matrix_svd(a, &u, &w);
    return {OwnedVector(s), OwnedMatrix(u), OwnedMatrix(w)};
}

TEST(SvdDampedStep, SolvesTheDampedNormalEquations) {
    struct Case {
        const char* name;
        Eigen::MatrixXd j;
    };
    // A tall matrix, a wide one (more parameters than residuals) and a rank-1 outer product whose
    // zero singular values test the damped inverse.
    const Case cases[] = {{"tall 8x3", random_eigen(8, 3, 41) * 4.0},
                          {"wide 3x6", random_eigen(3, 6, 42)},
                          {"rank 1 tall 5x3", random_eigen(5, 1, 43) * random_eigen(1, 3, 44)}};
    for (const Case& c : cases) {
        const int m = static_cast<int>(c.j.rows());
        const int n = static_cast<int>(c.j.cols());
        const OwnedMatrix j = matrix_from_eigen(c.j);
        const Svd f = decompose(j.get());
        const Eigen::VectorXd r = random_eigen(m, 1, 45).col(0);
        OwnedVector rv(vector_alloc(m));
        for (int t = 0; t < m; ++t) rv[t] = r(t);

        // Damping from well below to well above the scale of J.
        for (double lambda : {1e-3, 0.5, 10.0}) {
            SCOPED_TRACE(testing::Message() << c.name << " lambda " << lambda);
            const OwnedVector delta(svd_damped_step(f.s.get(), f.u.get(), f.w.get(), rv.get(), lambda));
            ASSERT_EQ(delta.size(), n);
            // (J^T J + lambda^2 I) delta = J^T r are the normal equations of
            // [J; lambda I] delta ~ [r; 0], solved here by QR so that the
            // reference does not square the condition number.
            Eigen::MatrixXd stacked(m + n, n);
            stacked << c.j, lambda * Eigen::MatrixXd::Identity(n, n);
            Eigen::VectorXd rhs = Eigen::VectorXd::Zero(m + n);
            rhs.head(m) = r;
            const Eigen::VectorXd expected = stacked.colPivHouseholderQr().solve(rhs);
            // The step must satisfy the normal equations to a residual relative to |J^T r|, as
            // well as match the QR reference.
            const Eigen::MatrixXd normal = c.j.transpose() * c.j + lambda * lambda * Eigen::MatrixXd::Identity(n, n);
            EXPECT_LE((normal * to_eigen(delta.get(), n) - c.j.transpose() * r).norm(),
                      1e-12 * (c.j.transpose() * r).norm());
            // A singular value that is zero in exact arithmetic comes out as
            // rounding (~1e-16 |J|); its term adds up to eps |J| |r| / lambda^2.
            const double rounding = 1e-15 * c.j.norm() * r.norm() / (lambda * lambda);
            // With lambda = 1e-3, |J| = 4 and |r| = 1, the rounding allowance is 1e-15 x 4 / 1e-6
            // = 4e-9.
            EXPECT_LE((to_eigen(delta.get(), n) - expected).norm(), 1e-12 * std::max(1.0, expected.norm()) + rounding);
        }
    }
}

TEST(SvdDampedStep, UndampedStepIsGaussNewtonAndSkipsZeroSingularValues) {
    // Full rank: lambda 0 gives the least-squares solution of J delta = r.
    const Eigen::MatrixXd jt = random_eigen(7, 3, 46);
    const OwnedMatrix j = matrix_from_eigen(jt);
    const Svd f = decompose(j.get());
    const Eigen::VectorXd r = random_eigen(7, 1, 47).col(0);
    OwnedVector rv(vector_alloc(7));
    for (int t = 0; t < 7; ++t) rv[t] = r(t);
    // A damping of 0 gives the plain pseudo-inverse step.
    const OwnedVector delta(svd_damped_step(f.s.get(), f.u.get(), f.w.get(), rv.get(), 0.0));
    const Eigen::VectorXd expected = jt.colPivHouseholderQr().solve(r);
    EXPECT_LE((to_eigen(delta.get(), 3) - expected).norm(), 1e-12 * expected.norm());

    // Rank one with an exact zero singular value: that component is 0.
    const OwnedMatrix rank_one = matrix_from(3, 2, {1, 0, 2, 0, 3, 0});
    const Svd g = decompose(rank_one.get());
    ASSERT_EQ(g.s[1], 0.0);
    const OwnedVector ones = vector_from({1, 1, 1});
    const OwnedVector step(svd_damped_step(g.s.get(), g.u.get(), g.w.get(), ones.get(), 0.0));
    // With r = (1, 1, 1), the step along column 0 is (1+2+3) / (1+4+9) = 6/14.
    EXPECT_NEAR(step[0], 6.0 / 14.0, 1e-15);
    EXPECT_EQ(step[1], 0.0);
}

// Residuals r_j = p_j - target_j: the norm of a candidate is its distance
// from the target.
void offset_model(const double* p, int n, double* r, int, void* context) {
    // The context carries the target, so a candidate at the target has a zero norm.
    const auto* target = static_cast<const double*>(context);
    for (int i = 0; i < n; ++i) r[i] = p[i] - target[i];
}

TEST(DampedStepCandidates, RowsHoldEachDampingAndFractionPair) {
    FL2Settings settings;
    settings.nthreads = 2;
    const double target[3] = {0.5, -1.0, 2.0};
    FL2Problem problem{};
    problem.model = offset_model;
    problem.n_params = 3;
    problem.n_residuals = 3;
    problem.context = const_cast<double*>(target);

    // Row-major J = [[2,1,0],[0,1,0],[1,0,3]], which has full rank.
    const OwnedMatrix j = matrix_from(3, 3, {2, 1, 0, 0, 1, 0, 1, 0, 3});
    const Svd f = decompose(j.get());
    const OwnedVector p = vector_from({0.1, 0.2, 0.3});
    const OwnedVector r = vector_from({1.0, -2.0, 0.5});
    const double damping[] = {0.01, 1.0, 100.0};
    const double fractions[] = {1.0, 0.5};

    Matrix param_raw = nullptr;
    Matrix residual_raw = nullptr;
    // Three damping values times two fractions give six rows, damping-major: row a*2 + b pairs
    // damping[a] with fractions[b].
    dampedstep_candidates(with_settings(problem, settings), p.get(), r.get(), f.s.get(), f.u.get(), f.w.get(), damping, 3, fractions, 2,
                          &param_raw, &residual_raw);
    const OwnedMatrix params(param_raw);
    const OwnedMatrix residuals(residual_raw);
    ASSERT_EQ(params.rows(), 6);
    ASSERT_EQ(residuals.rows(), 6);
    for (int a = 0; a < 3; ++a) {
        const OwnedVector delta(svd_damped_step(f.s.get(), f.u.get(), f.w.get(), r.get(), damping[a]));
        for (int b = 0; b < 2; ++b)
            for (int i = 0; i < 3; ++i) {
                // The candidate is p minus the scaled step. Exact equality requires the same
                // svd_damped_step arithmetic.
                EXPECT_EQ(params[a * 2 + b][i], p[i] - fractions[b] * delta[i]) << a << " " << b;
                // The residual row must be offset_model evaluated at that candidate row.
                EXPECT_EQ(residuals[a * 2 + b][i], params[a * 2 + b][i] - target[i]);
            }
    }
}

// Selection over synthetic candidates: residual row k holds its norm as
// element 0, and parameter row k holds k.
struct Candidates {
    OwnedMatrix params;
    OwnedMatrix residuals;
};

// Row k's parameters (k, -k) identify which row was chosen. Its residuals (norms[k], 0) make its
// Euclidean norm norms[k], or NaN when that is NaN.
Candidates with_norms(const std::vector<double>& norms) {
    const int rows = static_cast<int>(norms.size());
    Candidates c{OwnedMatrix(matrix_new(rows, 2)), OwnedMatrix(matrix_new(rows, 2))};
    for (int k = 0; k < rows; ++k) {
        c.params[k][0] = k;
        c.params[k][1] = -k;
        c.residuals[k][0] = norms[k];
        c.residuals[k][1] = 0.0;
    }
    return c;
}

struct Selection {
    OwnedVector chosen;
    double best;
    double damping;
    double fraction;
};

// best starts at the incoming norm and is lowered only when a row is taken. A null chosen vector
// means nothing was taken.
Selection select(const Candidates& c, const std::vector<double>& damping, const std::vector<double>& fractions,
                 double incoming) {
    FL2Problem problem{};
    problem.n_params = 2;
    problem.n_residuals = 2;
    // damping and fraction start at 0, so the -1 seen when nothing is taken must be written by
    // dampedstep_select itself.
    Selection s{OwnedVector(), incoming, 0.0, 0.0};
    s.chosen.reset(dampedstep_select(&problem, c.params.get(), c.residuals.get(), damping.data(),
                                     static_cast<int>(damping.size()), fractions.data(),
                                     static_cast<int>(fractions.size()), &s.best, &s.damping, &s.fraction));
    return s;
}

TEST(DampedStepSelect, OrderRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> four = {0.1, 0.2, 0.3, 0.4};
    const std::vector<double> one = {1.0};
    struct Case {
        const char* name;
        std::vector<double> norms;
        std::vector<double> damping;
        std::vector<double> fractions;
        double incoming;
        int row;  // -1: none taken
        double best;
    };
    const Case cases[] = {
        {"smallest norm wins", {3, 1, 2, 4}, four, one, 5, 1, 1},
        {"equal norms: higher damping index", {3, 2, 2, 4}, four, one, 5, 2, 2},
        {"equal to incoming is not taken", {5, 6, 7, 5}, four, one, 5, -1, 5},
        {"worse than incoming is not taken", {7, 8, 9, 6}, four, one, 5, -1, 5},
        {"equal norms: higher fraction index", {2, 2, 2, 2}, {0.1, 0.2}, {1.0, 0.5}, 5, 3, 2},
        // A NaN norm is taken when met, and every later candidate (lower
        // index) then replaces it, better or not.
        {"NaN taken, then replaced", {4, nan, 3, 9}, four, one, 5, 0, 4},
        {"NaN met last stays", {nan, 2, 3, 9}, four, one, 5, 0, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Candidates cand = with_norms(c.norms);
        const Selection s = select(cand, c.damping, c.fractions, c.incoming);
        if (c.row < 0) {
            EXPECT_FALSE(s.chosen);
            EXPECT_EQ(s.damping, -1.0);
            EXPECT_EQ(s.fraction, -1.0);
            EXPECT_EQ(s.best, c.incoming);
            continue;
        }
        ASSERT_TRUE(s.chosen);
        EXPECT_EQ(s.chosen.size(), 2);
        EXPECT_EQ(s.chosen[0], c.row);
        EXPECT_EQ(s.chosen[1], -c.row);
        const int nf = static_cast<int>(c.fractions.size());
        // Row 3 with two fractions gives damping[3 / 2] = 0.2 and fractions[3 % 2] = 0.5, as in
        // the higher-fraction-index case.
        EXPECT_EQ(s.damping, c.damping[c.row / nf]);
        EXPECT_EQ(s.fraction, c.fractions[c.row % nf]);
        // NaN never compares equal, so it is checked by isnan.
        if (std::isnan(c.best))
            EXPECT_TRUE(std::isnan(s.best));
        else
            EXPECT_EQ(s.best, c.best);
    }
}

// The damping is passed back as given, even -2, so only the returned vector tells whether a row
// was taken.
TEST(DampedStepSelect, NegativeDampingValueIsStillReportedAsTaken) {
    const Candidates cand = with_norms({1.0});
    const Selection s = select(cand, {-2.0}, {1.0}, 5.0);
    ASSERT_TRUE(s.chosen);
    EXPECT_EQ(s.damping, -2.0);
    EXPECT_EQ(s.best, 1.0);
}

TEST(FL2ProblemDampedStep, ReturnsBestImprovingCandidateOrNothing) {
    FL2Settings settings;
    settings.nthreads = 2;
    const double target[2] = {1.0, -2.0};
    FL2Problem problem{};
    problem.model = offset_model;
    problem.n_params = 2;
    problem.n_residuals = 2;
    problem.context = const_cast<double*>(target);
    // J = I, r = p - target: the undamped step lands on the target.
    const OwnedMatrix j = matrix_from(2, 2, {1, 0, 0, 1});
    const Svd f = decompose(j.get());
    const OwnedVector p = vector_from({3.0, 2.0});
    const OwnedVector r = vector_from({2.0, 4.0});
    // Damping 0 reaches norm 0. Damping 1 and 3 shrink the step to r / (1 + lambda^2), so they
    // stop short of the target.
    const double damping[] = {0.0, 1.0, 3.0};
    const double fraction[] = {1.0};

    double best = std::sqrt(20.0);
    double chosen_damping = 0.0, chosen_fraction = 0.0;
    OwnedVector next(FL2Problem_dampedstep(with_settings(problem, settings), p.get(), r.get(), f.s.get(), f.u.get(), f.w.get(), damping, 3,
                                           fraction, 1, &best, &chosen_damping, &chosen_fraction));
    ASSERT_TRUE(next);
    EXPECT_EQ(next[0], 1.0);
    EXPECT_EQ(next[1], -2.0);
    EXPECT_EQ(best, 0.0);
    EXPECT_EQ(chosen_damping, 0.0);
    EXPECT_EQ(chosen_fraction, 1.0);
    // The input vector is left as it was; the chosen candidate is a new vector.
    EXPECT_EQ(p[0], 3.0);

    // Already at the target: nothing improves on a zero norm.
    const OwnedVector at = vector_from({1.0, -2.0});
    const OwnedVector zero = vector_from({0.0, 0.0});
    // With r = 0 every step is zero and every candidate's norm equals the incoming 0, which is not
    // strictly better.
    best = 0.0;
    next.reset(FL2Problem_dampedstep(with_settings(problem, settings), at.get(), zero.get(), f.s.get(), f.u.get(), f.w.get(), damping, 3,
                                     fraction, 1, &best, &chosen_damping, &chosen_fraction));
    EXPECT_FALSE(next);
    EXPECT_EQ(chosen_damping, -1.0);
    EXPECT_EQ(best, 0.0);
}

// The walk over damping values on a made-up profile: the step for damping
// value k moves the single parameter from 0 to profile[k], and the residual
// is the parameter, so the candidate's norm is |profile[k]|.
struct WalkCase {
    const char* name;
    std::vector<double> profile;  // norm per damping value, in increasing damping order
    double start;                 // damping value the walk starts from
    double incoming;              // norm at p
    int chosen;                   // damping value expected (-1: none)
    int evaluations;              // candidates the walk evaluates
};

TEST(FL2ProblemDampedStepWalk, FollowsTheValleyFromItsStart) {
    const std::vector<WalkCase> cases = {
        {"valley below the start", {9, 7, 5, 3, 1, 2, 4, 6, 8}, 6.0, 10.0, 4, 5},
        {"valley above the start", {9, 7, 5, 3, 1, 2, 4, 6, 8}, 1.0, 10.0, 4, 6},
        {"start in the valley", {9, 7, 5, 3, 1, 2, 4, 6, 8}, 4.0, 10.0, 4, 3},
        {"start at the first value", {1, 2, 3, 4, 5}, 0.0, 10.0, 0, 2},
        {"start past the last value", {5, 4, 3, 2, 1}, 100.0, 10.0, 4, 2},
        {"equal norms keep the larger damping", {3, 1, 1, 3}, 1.0, 10.0, 2, 4},
        {"stops at the first of two valleys", {1, 5, 3, 4, 0.5}, 2.0, 10.0, 2, 3},
        {"a norm that is not a number is left", {4, 2, NAN, 6}, 2.0, 10.0, 1, 4},
        {"nothing beats the incoming norm", {9, 7, 5, 6}, 2.0, 4.0, -1, 3},
        {"an equal norm does not beat it", {9, 7, 5, 6}, 2.0, 5.0, -1, 3},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int count = static_cast<int>(c.profile.size());
        // Damping values 1 .. count, listed out of order: the walk follows their size.
        std::vector<double> damping(static_cast<std::size_t>(count));
        // (7k mod count) + 1 permutes 1 .. count for these sizes 9, 5 and 4, which are coprime to
        // 7. For count 9 the order is 1, 8, 6, 4, 2, 9, 7, 5, 3.
        for (int k = 0; k < count; ++k) damping[static_cast<std::size_t>(k)] = (k * 7 % count) + 1.0;
        FL2Problem problem{};
        problem.model = [](const double* p, int, double* r, int, void*) { r[0] = p[0]; };
        problem.n_params = 1;
        problem.n_residuals = 1;
        problem.settings.nthreads = 1;
        const double p[1] = {0.0};
        // The damping value picks its profile entry. The step is negated, so p - delta = 0 +
        // profile and the one residual equals it.
        const DampedStepOf step = [&](double lambda) {
            Vector delta = vector_alloc(1);
            delta[0] = -c.profile[static_cast<std::size_t>(lambda) - 1];
            return delta;
        };
        double best = c.incoming;
        double chosen = 0.0;
        const OwnedVector next(
            FL2Problem_dampedstep_walk(&problem, p, step, damping.data(), count, c.start + 1.0, &best, &chosen));
        // The counts agree with evaluating the start and its two neighbours, then walking downhill
        // until the norm rises. Starting at index 1 in the nine-value profile, that is 0, 1, 2,
        // then 3, 4, 5: six evaluations.
        EXPECT_EQ(problem.evaluations, c.evaluations);
        if (c.chosen < 0) {
            EXPECT_FALSE(next);
            EXPECT_EQ(chosen, -1.0);
            EXPECT_EQ(best, c.incoming);
            continue;
        }
        ASSERT_TRUE(next);
        const double norm = c.profile[static_cast<std::size_t>(c.chosen)];
        EXPECT_EQ(chosen, c.chosen + 1.0);
        EXPECT_EQ(best, norm);
        EXPECT_EQ(next[0], norm);

        // The residuals at the candidate taken come back without another
        // evaluation; at any other point the model runs.
        double residual = -1.0;
        // The taken candidate's residuals are remembered, so reading them back runs no model.
        FL2Problem_known_residuals(&problem, next.get(), &residual);
        EXPECT_EQ(residual, norm);
        EXPECT_EQ(problem.evaluations, c.evaluations);
        // p = 0 was never a candidate, so the model runs once more.
        FL2Problem_known_residuals(&problem, p, &residual);
        EXPECT_EQ(residual, 0.0);
        EXPECT_EQ(problem.evaluations, c.evaluations + 1);
    }
}

// Copies the DynArray's doubles out and destroys the array, so the caller owns nothing.
std::vector<double> damping_values(double centre) {
    DynArray list;
    damping_list(&list, centre);
    std::vector<double> values(dynarray_items<double>(list), dynarray_items<double>(list) + list.count);
    dynarray_destroy(&list);
    return values;
}

TEST(DampingList, TwentyOneValuesRoundTheCentrePlusMissingDecades) {
    struct Case {
        double centre;
        std::vector<double> appended;
    };
    // Only centres 1e6 and 1e-6 get values appended after the 21; centres 1, 1e4, 1e-4 and 0.37
    // get none.
    const Case cases[] = {{1.0, {}}, {1e6, {1.0, 10.0}}, {1e-6, {1.0, 0.1}}, {1e4, {}}, {1e-4, {}}, {0.37, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "centre " << c.centre);
        const std::vector<double> v = damping_values(c.centre);
        ASSERT_EQ(v.size(), 21 + c.appended.size());
        EXPECT_EQ(v[0], c.centre * 1e-4);
        // At t = -0.5, 4t^3 = -0.5, so v[5] is the centre times 10^-0.5.
        EXPECT_NEAR(v[5], c.centre * std::pow(10.0, -0.5), 1e-15 * c.centre);
        EXPECT_EQ(v[10], c.centre);
        EXPECT_NEAR(v[15], c.centre * std::pow(10.0, 0.5), 1e-15 * c.centre);
        EXPECT_NEAR(v[20], c.centre * 1e4, 1e-12 * c.centre);
        for (int k = 1; k <= 20; ++k) {
            EXPECT_GT(v[k], v[k - 1]) << k;
            // factors 10^(4 t^3), symmetric in t: v[k] v[20-k] = c^2
            EXPECT_NEAR(v[k] * v[20 - k] / (c.centre * c.centre), 1.0, 1e-14) << k;
        }
        // dense near the centre, coarse at the ends
        EXPECT_LT(v[11] / v[10], v[20] / v[19]);
        for (std::size_t t = 0; t < c.appended.size(); ++t) EXPECT_EQ(v[21 + t], c.appended[t]);
    }
    EXPECT_NEAR(damping_values(1e6)[0], 100.0, 1e-12);
    EXPECT_NEAR(damping_values(1e6)[20], 1e10, 1e-2);
    EXPECT_NEAR(damping_values(1e-6)[20], 1e-2, 1e-17);
    // 21 values around 1e9, plus five appended values.
    EXPECT_EQ(damping_values(1e9).size(), 26u);  // decades 1 ... 1e4
}

TEST(RandomUniform, FollowsTheFixedGeneratorFromStateOne) {
    // state = state * 214013 + 2531011 (mod 2^32), draw = (state >> 16) & 32767
    uint32_t state = 1;
    auto next_draw = [&state] {
        state = static_cast<uint32_t>(static_cast<uint64_t>(state) * 214013u + 2531011u);
        return static_cast<int>((state >> 16) & 32767u);
    };
    std::vector<int> expected;
    for (int i = 0; i < 10; ++i) expected.push_back(next_draw());
    EXPECT_EQ(expected, (std::vector<int>{41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464}));

    Random15 generator;
    EXPECT_EQ(random_draw15(&generator), 41);
    EXPECT_EQ(random_draw15(&generator), 18467);
    // x 2^-15 (a 2^-15 + b) with a then b
    EXPECT_EQ(random_uniform(&generator, 0.02), 0.02 * 0x1p-15 * (6334 * 0x1p-15 + 26500));
    EXPECT_EQ(random_uniform(&generator, 1.0), 0x1p-15 * (19169 * 0x1p-15 + 15724));

    Random15 fresh;
    // A fresh generator starts over at 41, 18467.
    EXPECT_EQ(random_uniform(&fresh, 1.0), 0x1p-15 * (41 * 0x1p-15 + 18467));
    for (int i = 0; i < 1000; ++i) {
        const double u = random_uniform(&fresh, 3.0);
        EXPECT_GE(u, 0.0);
        EXPECT_LT(u, 3.0);
    }
    // Two generators never share state: the first goes on where it was.
    EXPECT_EQ(random_draw15(&generator), 11478);
}

// Rosenbrock as least squares: r = (10 (y - x^2), 1 - x), minimum at (1, 1).
void rosenbrock(const double* p, int, double* r, int, void*) {
    r[0] = 10.0 * (p[1] - p[0] * p[0]);
    r[1] = 1.0 - p[0];
}

// The Euclidean norm, against which candidates are compared.
double norm2(const double* v, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += v[i] * v[i];
    return std::sqrt(sum);
}

TEST(DampedLeastSquares, LoopFromThesePiecesSolvesRosenbrock) {
    FL2Settings settings;
    settings.serial = 0;
    settings.nthreads = 2;
    FL2Problem problem{};
    problem.model = rosenbrock;
    problem.n_params = 2;
    problem.n_residuals = 2;

    OwnedVector p = vector_from({-1.2, 1.0});
    double centre = 1.0;
    int iterations = 0;
    double norm = 0.0;
    for (; iterations < 100; ++iterations) {
        Vector r_raw = nullptr;
        // FL2Problem_fresp returns the Jacobian and hands back the residuals at p through r_raw,
        // which the caller then owns.
        const OwnedMatrix j(FL2Problem_fresp(with_settings(problem, settings), p.get(), &r_raw));
        const OwnedVector r(r_raw);
        norm = norm2(r.get(), 2);
        if (norm <= 1e-12) break;
        const Svd f = decompose(j.get());

        DynArray damping;
        damping_list(&damping, centre);
        const double fraction = 1.0;
        // Starting best at the current norm means only a strictly better step is returned. A
        // fraction of 1 tries full steps only.
        double best = norm, chosen_damping = -1.0, chosen_fraction = -1.0;
        OwnedVector next(FL2Problem_dampedstep(with_settings(problem, settings), p.get(), r.get(), f.s.get(), f.u.get(), f.w.get(),
                                               dynarray_items<double>(damping), static_cast<int>(damping.count),
                                               &fraction, 1, &best, &chosen_damping, &chosen_fraction));
        dynarray_destroy(&damping);
        // A null result would leave p unchanged and stall the loop, so it fails the test at once.
        ASSERT_TRUE(next) << "no improving step at iteration " << iterations << ", norm " << norm;
        p = std::move(next);
        // The new centre is sqrt(centre x chosen), the geometric mean. A centre of 1 with a chosen
        // damping of 100 moves to 10.
        centre = centre * std::sqrt(chosen_damping / centre);
    }
    EXPECT_LE(norm, 1e-10);
    EXPECT_NEAR(p[0], 1.0, 1e-10);
    EXPECT_NEAR(p[1], 1.0, 1e-10);
    EXPECT_LT(iterations, 100);
}

}  // namespace
