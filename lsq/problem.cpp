// Single-point evaluation of a least-squares problem.
#include "lsq/problem.h"

#include <algorithm>
#include <cstring>

void FL2Problem_eval(FL2Problem* problem, const double* params, double* residuals) {
    throw_if_cancelled(problem->settings.cancel, "optimise");
    problem->model(params, problem->n_params, residuals, problem->n_residuals, problem->context);
    ++problem->evaluations;
    if (problem->observer) problem->observer(problem->observer_context, problem, params, residuals, 0);
}

void FL2Problem_known_residuals(FL2Problem* problem, const double* params, double* residuals) {
    const auto n = static_cast<std::size_t>(problem->n_params);
    const auto m = static_cast<std::size_t>(problem->n_residuals);
    // Bitwise equality: the model is deterministic, so the same bits give
    // the same residuals (a -0.0 for a 0.0 would not, hence no operator==).
    if (problem->taken_params.size() == n && problem->taken_residuals.size() == m &&
        (n == 0 || std::memcmp(problem->taken_params.data(), params, n * sizeof(double)) == 0)) {
        std::copy(problem->taken_residuals.begin(), problem->taken_residuals.end(), residuals);
        return;
    }
    FL2Problem_eval(problem, params, residuals);
}
