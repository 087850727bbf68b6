/*
 * Checks the finite-difference Jacobian that FL2Problem_fresp builds from a problem's model. It
 * covers accuracy on a cubic and a linear model, the truncation error of the five-point and
 * central stencils, the step and layout of the stencil rows, and how many model calls each variant
 * makes. jacobian_at wraps the returned Jacobian and optional residual vector. Residuals come back
 * only when requested, which costs one extra evaluation at the unperturbed point. Serial and
 * threaded runs must agree bit for bit, and a supplied fresp hook is used without calling the
 * model.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "lsq/dampedstep.h"
#include "lsq/evalrows.h"
#include "lsq/problem.h"
#include "lsq/random.h"
#include "lsq/svd.h"
#include "lsq_test_util.h"

namespace {

// Holds one fresp result: the m-by-n Jacobian and the residuals, the latter empty when not
// requested.
struct Jacobian {
    OwnedMatrix j;
    OwnedVector r;
};

Jacobian jacobian_at(FL2Problem* problem, const double* p, bool want_residuals) {
    // r stays null unless FL2Problem_fresp fills it, and it is only handed an out pointer when
    // want_residuals is set.
    Vector r = nullptr;
    Matrix j = FL2Problem_fresp(problem, p, want_residuals ? &r : nullptr);
    return {OwnedMatrix(j), OwnedVector(r)};
}

// Cubic in three parameters, with its exact derivatives.
void cubic_model(const double* p, int, double* r, int, void*) {
    const double x = p[0], y = p[1], z = p[2];
    r[0] = x * x * x - 2.0 * x * y * y + 5.0 * z;
    r[1] = 3.0 * y * y * z - z * z * z + x;
    r[2] = x * y * z + 0.5 * x * x - 7.0;
}

// Row j holds the partial derivatives of r[j] with respect to x, y and z, matching cubic_model
// term by term.
Eigen::MatrixXd cubic_jacobian(const double* p) {
    const double x = p[0], y = p[1], z = p[2];
    Eigen::MatrixXd j(3, 3);
    j << 3 * x * x - 2 * y * y, -4 * x * y, 5,  //
        1, 6 * y * z, 3 * y * y - 3 * z * z,    //
        y * z + x, x * z, x * y;
    return j;
}

FL2Problem problem_for(FL2Model model, int n, int m, void* context = nullptr) {
    FL2Problem problem{};
    problem.model = model;
    problem.n_params = n;
    problem.n_residuals = m;
    problem.context = context;
    return problem;
}

TEST(Jacobian, CubicModelIsExactToRoundingWithFivePointStencil) {
    FL2Settings settings;
    settings.fivepoint = 1;
    settings.nthreads = 2;
    FL2Problem problem = problem_for(cubic_model, 3, 3);
    // Magnitudes reach 12, which, by the step rule the stencil test shows, makes the step larger
    // for the last point.
    const double points[][3] = {{0.3, -0.7, 0.9}, {1.5, 2.0, -0.25}, {12.0, -3.0, 4.0}};
    for (int serial : {0, 1}) {
        settings.serial = serial;
        for (const auto& point : points) {
            const Jacobian f = jacobian_at(with_settings(problem, settings), point, true);
            const Eigen::MatrixXd exact = cubic_jacobian(point);
            // rounding of the residuals divided by the step: |f| eps / h
            EXPECT_LE((to_eigen(f.j.get()) - exact).norm(), 1e-7 * exact.norm()) << "serial " << serial;
            double r[3];
            cubic_model(point, 3, r, 3, nullptr);
            // Residuals must equal a direct model call exactly, so they come from the unperturbed
            // evaluation itself.
            for (int j = 0; j < 3; ++j) EXPECT_EQ(f.r[j], r[j]);
        }
    }
}

// exp(a x): the truncation error of the stencil shows clearly beside rounding.
// With h = releps x, central differences are off by (a h)^2 / 6 relative,
// the five-point stencil by (a h)^4 / 30.
void exponential_model(const double* p, int, double* r, int, void*) { r[0] = std::exp(1e4 * p[0]); }

TEST(Jacobian, FivePointAndCentralStencilsHaveTheirTruncationOrders) {
    FL2Settings settings;
    settings.nthreads = 2;
    FL2Problem problem = problem_for(exponential_model, 1, 1);
    const double p[1] = {1e-3};
    // The derivative is a exp(a x) with a = 1e4 and a x = 10.
    const double exact = 1e4 * std::exp(10.0);

    settings.fivepoint = 1;  // a h = 1e-3: truncation 3e-14, rounding about 2e-13
    const Jacobian five = jacobian_at(with_settings(problem, settings), p, false);
    // 2e-12 leaves room for rounding, while an error of central size would fail.
    EXPECT_NEAR(five.j[0][0] / exact - 1.0, 0.0, 2e-12);

    settings.fivepoint = 0;  // a h = 1e-2: relative error 1.67e-5
    const Jacobian central = jacobian_at(with_settings(problem, settings), p, false);
    // Centred on 1e-4 / 6 with tolerance 1e-8, the central result must carry the predicted
    // second-order error rather than merely be close.
    EXPECT_NEAR(central.j[0][0] / exact - 1.0, 1e-4 / 6.0, 1e-8);
}

struct LinearModel {
    Eigen::MatrixXd a;
    Eigen::VectorXd b;
};

// r = b + A p, so every difference quotient equals a column of A up to rounding, whatever the
// step.
void linear_model(const double* p, int n, double* r, int m, void* context) {
    const auto* lin = static_cast<const LinearModel*>(context);
    for (int j = 0; j < m; ++j) {
        double sum = lin->b(j);
        for (int i = 0; i < n; ++i) sum += lin->a(j, i) * p[i];
        r[j] = sum;
    }
}

TEST(Jacobian, LinearModelGivesItsMatrixInEveryVariant) {
    FL2Settings settings;
    settings.nthreads = 3;
    LinearModel lin{random_eigen(9, 4, 31) * 5.0, random_eigen(9, 1, 32).col(0)};
    FL2Problem problem = problem_for(linear_model, 4, 9, &lin);
    // max |p| = 30 gives a larger step, and one component sits at zero.
    const double p[4] = {0.2, -1.5, 30.0, 0.0};
    // All four combinations of stencil and serial must reproduce A to 1e-8 relative.
    for (int fivepoint : {1, 0})
        for (int serial : {0, 1}) {
            settings.fivepoint = fivepoint;
            settings.serial = serial;
            const Jacobian f = jacobian_at(with_settings(problem, settings), p, false);
            ASSERT_EQ(f.j.rows(), 9);
            ASSERT_EQ(f.j.cols(), 4);
            EXPECT_LE((to_eigen(f.j.get()) - lin.a).norm(), 1e-8 * lin.a.norm())
                << "fivepoint " << fivepoint << " serial " << serial;
        }
}

// Records every evaluated parameter row through the observer.
struct RowRecorder {
    std::vector<std::vector<double>> rows;
};

// r = p, so the Jacobian is the identity and each residual row echoes the parameters that produced
// it.
void identity_model(const double* p, int n, double* r, int, void*) {
    for (int i = 0; i < n; ++i) r[i] = p[i];
}

// Copies n_params values from each evaluated row; with serial = 0 the observer sees rows in
// ascending order after the batch, so rows[k] is batch row k.
void record_row(intptr_t context, FL2Problem* problem, const double* p, const double*, int) {
    reinterpret_cast<RowRecorder*>(context)->rows.emplace_back(p, p + problem->n_params);
}

TEST(Jacobian, StencilRowsUseOneCommonStepForAllParameters) {
    FL2Settings settings;
    settings.serial = 0;
    settings.nthreads = 2;
    struct Case {
        std::vector<double> p;
        int fivepoint;
        double h;  // the step the rows must show
    };
    // The expected steps agree with h = releps * max(1, max |p_i|), where releps is 1e-7 for
    // five-point and 1e-6 for central: max |p| = 250 gives 2.5e-5 and 2.5e-4, and max |p| = 0.5
    // falls back to 1e-7 and 1e-6.
    const Case cases[] = {
        {{0.01, -0.02, 0.5}, 1, 1e-7},
        {{250.0, 0.0, -3.0}, 1, 2.5e-5},
        {{250.0, 0.0, -3.0}, 0, 2.5e-4},
        {{-0.5, 0.25}, 0, 1e-6},
    };
    for (const Case& c : cases) {
        settings.fivepoint = c.fivepoint;
        const int n = static_cast<int>(c.p.size());
        // Parameter i owns rows points * i up to points * i + points - 1, offset by offsets[s] * h
        // in component i only.
        const int points = c.fivepoint ? 4 : 2;
        const double offsets5[] = {2, 1, -1, -2};
        const double offsets3[] = {1, -1};
        const double* offsets = c.fivepoint ? offsets5 : offsets3;
        RowRecorder recorder;
        FL2Problem problem = problem_for(identity_model, n, n);
        problem.observer = record_row;
        problem.observer_context = reinterpret_cast<intptr_t>(&recorder);
        const Jacobian f = jacobian_at(with_settings(problem, settings), c.p.data(), true);

        // points * n perturbed rows plus the unperturbed row, since residuals were requested.
        ASSERT_EQ(static_cast<int>(recorder.rows.size()), points * n + 1);
        // Recovers h from row 1, whose offset is +h for five-point and -h for central.
        const double h = (recorder.rows[1][0] - c.p[0]) / offsets[1];
        EXPECT_NEAR(h, c.h, c.h * 1e-9);
        for (int i = 0; i < n; ++i)
            for (int s = 0; s < points; ++s) {
                const std::vector<double>& row = recorder.rows[points * i + s];
                for (int t = 0; t < n; ++t) {
                    if (t == i)
                        EXPECT_NEAR(row[t], c.p[t] + offsets[s] * c.h, 1e-12 * c.h) << i << " " << s;
                    else
                        EXPECT_EQ(row[t], c.p[t]);
                }
            }
        EXPECT_EQ(recorder.rows.back(), c.p) << "last row: the unperturbed parameters";
        // The identity model's diagonal must come out as 1.
        for (int i = 0; i < n; ++i) EXPECT_NEAR(f.j[i][i], 1.0, 1e-9);
    }
}

// Counts every evaluation and those at exactly the unperturbed parameters.
struct CallCounter {
    std::vector<double> p0;
    std::atomic<int> calls{0};
    std::atomic<int> unperturbed{0};
};

// Counts calls atomically because threaded runs call it from several workers; unperturbed counts
// rows exactly equal to p0.
void counting_model(const double* p, int n, double* r, int m, void* context) {
    auto* counter = static_cast<CallCounter*>(context);
    counter->calls.fetch_add(1);
    if (std::equal(p, p + n, counter->p0.begin())) counter->unperturbed.fetch_add(1);
    // Residuals depend on p[0] and p[n-1]; the n > 0 guard keeps the zero-parameter test from
    // reading p.
    for (int j = 0; j < m; ++j) r[j] = j + (n > 0 ? p[0] * p[n - 1] : 0.0);
}

TEST(Jacobian, EvaluationCountsPerVariant) {
    FL2Settings settings;
    settings.nthreads = 3;
    struct Case {
        int fivepoint, serial;
        bool want_residuals;
        int calls, unperturbed;
    };
    const int n = 5;
    // Five-point needs 4n = 20 perturbed calls and central 2n = 10, plus one unperturbed call only
    // when residuals are wanted; serial and threaded counts match.
    const Case cases[] = {
        {1, 0, true, 4 * n + 1, 1}, {1, 0, false, 4 * n, 0}, {0, 0, true, 2 * n + 1, 1},
        {0, 0, false, 2 * n, 0},    {1, 1, true, 4 * n + 1, 1}, {1, 1, false, 4 * n, 0},
        {0, 1, true, 2 * n + 1, 1},
    };
    for (const Case& c : cases) {
        settings.fivepoint = c.fivepoint;
        settings.serial = c.serial;
        CallCounter counter;
        counter.p0 = {0.1, 0.2, 0.3, 0.4, 0.5};
        FL2Problem problem = problem_for(counting_model, n, 2, &counter);
        const Jacobian f = jacobian_at(with_settings(problem, settings), counter.p0.data(), c.want_residuals);
        EXPECT_EQ(counter.calls.load(), c.calls) << c.fivepoint << c.serial << c.want_residuals;
        EXPECT_EQ(counter.unperturbed.load(), c.unperturbed) << c.fivepoint << c.serial << c.want_residuals;
        // f.r is empty exactly when residuals were not requested.
        EXPECT_EQ(static_cast<bool>(f.r), c.want_residuals);
    }
}

TEST(Jacobian, NoParametersEvaluatesOnlyTheUnperturbedPoint) {
    FL2Settings settings;
    settings.nthreads = 2;
    for (int serial : {0, 1}) {
        settings.serial = serial;
        CallCounter counter;
        FL2Problem problem = problem_for(counting_model, 0, 3, &counter);
        OwnedVector p(vector_alloc(0));
        Jacobian f = jacobian_at(with_settings(problem, settings), p.get(), true);
        // With n = 0 the Jacobian still has one row per residual but no columns.
        EXPECT_EQ(f.j.rows(), 3);
        EXPECT_EQ(f.j.cols(), 0);
        // Only the unperturbed point runs, and counting_model gives r[j] = j there, so r[2] = 2.
        EXPECT_EQ(counter.calls.load(), 1);
        ASSERT_EQ(f.r.size(), 3);
        EXPECT_EQ(f.r[2], 2.0);

        // Without residuals no evaluation is needed at all, so the call count stays at 1.
        f = jacobian_at(with_settings(problem, settings), p.get(), false);
        EXPECT_EQ(counter.calls.load(), 1);
    }
}

void smooth_model(const double* p, int n, double* r, int m, void*) {
    for (int j = 0; j < m; ++j) {
        double sum = 0.0;
        // p[(i + j) % n] couples parameters so each Jacobian entry depends on several of them;
        // this needs n > 0.
        for (int i = 0; i < n; ++i) sum += std::cos((i + 1) * p[i] + j) * p[(i + j) % n];
        r[j] = sum;
    }
}

TEST(Jacobian, SerialAndThreadedGiveBitIdenticalResults) {
    FL2Settings settings;
    const int n = 6, m = 10;
    FL2Problem problem = problem_for(smooth_model, n, m);
    const double p[n] = {0.3, -1.2, 4.0, 0.0, 2.5, -0.01};
    for (int fivepoint : {1, 0}) {
        settings.fivepoint = fivepoint;
        settings.serial = 1;
        // One serial reference per stencil, compared bytewise with threaded runs at 1 and 4
        // threads for both Jacobian and residuals.
        const Jacobian serial = jacobian_at(with_settings(problem, settings), p, true);
        settings.serial = 0;
        for (unsigned threads : {1u, 4u}) {
            settings.nthreads = threads;
            const Jacobian threaded = jacobian_at(with_settings(problem, settings), p, true);
            for (int j = 0; j < m; ++j)
                EXPECT_EQ(0, std::memcmp(serial.j[j], threaded.j[j], sizeof(double) * n)) << "row " << j;
            EXPECT_EQ(0, std::memcmp(serial.r.get(), threaded.r.get(), sizeof(double) * m));
        }
    }
}

// Supplied Jacobian hook: it sets only J[0][0] = 42 + p[0] and, when asked, a one-element residual
// of -1.
Matrix analytic_jacobian(FL2Problem* problem, const double* p, Vector* residuals_out) {
    Matrix j = matrix_new(problem->n_residuals, problem->n_params);
    j[0][0] = 42.0 + p[0];
    if (residuals_out) {
        *residuals_out = vector_alloc(1);
        (*residuals_out)[0] = -1.0;
    }
    return j;
}

// Fails the test if FL2Problem_fresp ever calls the model.
void failing_model(const double*, int, double*, int, void*) { ADD_FAILURE() << "model called"; }

TEST(Jacobian, SuppliedJacobianReplacesFiniteDifferences) {
    FL2Problem problem = problem_for(failing_model, 1, 1);
    problem.fresp = analytic_jacobian;
    const double p[1] = {1.0};
    const Jacobian f = jacobian_at(&problem, p, true);
    // 43 = 42 + p[0] with p[0] = 1.
    EXPECT_EQ(f.j[0][0], 43.0);
    EXPECT_EQ(f.r[0], -1.0);
}

}  // namespace
