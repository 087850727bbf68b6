// Finite-difference Jacobian with one common step for all parameters.
//
// The five-point stencil (f(p-2h) - f(p+2h) + 8 (f(p+h) - f(p-h))) / (12h) is
// exact for polynomials up to degree four; its truncation error is O(h^4), so
// a relative step of 1e-7 balances it against rounding.  Central differences
// (error O(h^2)) use 1e-6.  In the threaded variants every perturbed point,
// and the unperturbed one when the residuals are wanted, goes to the worker
// threads as a single batch.
#include <cmath>
#include <vector>

#include "lsq/evalrows.h"
#include "lsq/problem.h"

namespace {

constexpr double kReleps5 = 1e-7;  // five-point stencil
constexpr double kReleps3 = 1e-6;  // central differences

double common_step(const double* params, int n, double releps) {
    double largest = 1.0;
    for (int i = 0; i < n; ++i) largest = std::fmax(largest, std::fabs(params[i]));
    return releps * largest;
}

// Offsets of the stencil points, in units of h, in row order.
constexpr double kFivePoint[4] = {2.0, 1.0, -1.0, -2.0};
constexpr double kCentral[2] = {1.0, -1.0};

// Derivative of one residual from its values at the stencil points.
inline double stencil_derivative(bool fivepoint, const double* const* f, int j, double h) {
    if (fivepoint) return (1.0 / (12.0 * h)) * ((f[3][j] - f[0][j]) + 8.0 * (f[1][j] - f[2][j]));
    return (1.0 / (2.0 * h)) * (f[0][j] - f[1][j]);
}

Matrix fresp_threaded(FL2Problem* problem, const double* params, Vector* residuals_out, bool fivepoint) {
    const int n = problem->n_params;
    const int m = problem->n_residuals;
    const int points = fivepoint ? 4 : 2;
    const double* offsets = fivepoint ? kFivePoint : kCentral;
    const double h = common_step(params, n, fivepoint ? kReleps5 : kReleps3);
    const int rows = points * n + (residuals_out ? 1 : 0);

    // Owned, so that a model failing on a worker thread leaves no rows behind.
    const OwnedMatrix param_rows(matrix_new(rows, n));
    const OwnedMatrix residual_rows(matrix_new(rows, m));
    for (int i = n - 1; i >= 0; --i) {
        for (int s = 0; s < points; ++s) {
            double* row = param_rows[points * i + s];
            for (int t = 0; t < n; ++t) row[t] = params[t];
            row[i] = params[i] + offsets[s] * h;
        }
    }
    if (residuals_out)
        for (int t = 0; t < n; ++t) param_rows[points * n][t] = params[t];

    FL2Problem_evalrows(problem, param_rows.get(), residual_rows.get(), rows);

    Matrix jacobian = matrix_new(m, n);
    for (int i = 0; i < n; ++i) {
        const double* const* f = residual_rows.get() + points * i;
        for (int j = 0; j < m; ++j) jacobian[j][i] = stencil_derivative(fivepoint, f, j, h);
    }
    if (residuals_out) {
        Vector r = vector_alloc(static_cast<uint32_t>(m));
        for (int j = 0; j < m; ++j) r[j] = residual_rows[points * n][j];
        *residuals_out = r;
    }
    return jacobian;
}

Matrix fresp_serial(FL2Problem* problem, const double* params, Vector* residuals_out, bool fivepoint) {
    const int n = problem->n_params;
    const int m = problem->n_residuals;
    const int points = fivepoint ? 4 : 2;
    const double* offsets = fivepoint ? kFivePoint : kCentral;
    const double h = common_step(params, n, fivepoint ? kReleps5 : kReleps3);

    std::vector<double> work(params, params + n);
    std::vector<std::vector<double>> scratch(points, std::vector<double>(m));
    double* f[4] = {};
    for (int s = 0; s < points; ++s) f[s] = scratch[s].data();

    OwnedMatrix jacobian(matrix_new(m, n));
    for (int i = n - 1; i >= 0; --i) {
        for (int s = 0; s < points; ++s) {
            work[i] = params[i] + offsets[s] * h;
            FL2Problem_eval(problem, work.data(), f[s]);
        }
        for (int j = 0; j < m; ++j) jacobian[j][i] = stencil_derivative(fivepoint, f, j, h);
        work[i] = params[i];
    }
    if (residuals_out) {
        OwnedVector r(vector_alloc(static_cast<uint32_t>(m)));
        FL2Problem_eval(problem, params, r.get());
        *residuals_out = r.release();
    }
    return jacobian.release();
}

}  // namespace

double FL2_difference_step(const FL2Problem& problem, const double* params) {
    const bool fivepoint = problem.settings.fivepoint != 0;
    return common_step(params, problem.n_params, fivepoint ? kReleps5 : kReleps3);
}

Matrix FL2Problem_fresp(FL2Problem* problem, const double* params, Vector* residuals_out) {
    if (problem->fresp) return problem->fresp(problem, params, residuals_out);
    const bool fivepoint = problem->settings.fivepoint != 0;
    if (problem->settings.serial) return fresp_serial(problem, params, residuals_out, fivepoint);
    return fresp_threaded(problem, params, residuals_out, fivepoint);
}
