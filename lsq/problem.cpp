// Single-point evaluation of a least-squares problem.
#include "lsq/problem.h"

#include <algorithm>
#include <cstring>

// Checks for cancellation before the model runs, so a set flag throws without calling the model or
// counting an evaluation.
void FL2Problem_eval(FL2Problem* problem, const double* params, double* residuals) {
    throw_if_cancelled(problem->settings.cancel, "optimise");
    problem->model(params, problem->n_params, residuals, problem->n_residuals, problem->context);
    // Counted only after the model returns, so a model that throws adds nothing to evaluations.
    ++problem->evaluations;
    if (problem->observer) problem->observer(problem->observer_context, problem, params, residuals, 0);
}

const double* FL2Problem_taken_residuals(const FL2Problem& problem, const double* params) {
    const auto n = static_cast<std::size_t>(problem.n_params);
    const auto m = static_cast<std::size_t>(problem.n_residuals);
    // Bitwise equality: the same bits give the same residuals (a -0.0 for a
    // 0.0 might not, hence no operator==).
    if (problem.taken_params.size() != n || problem.taken_residuals.size() != m) return nullptr;
    // The n > 0 guard keeps memcmp from being called with no parameters; then matching sizes alone
    // select the kept residuals.
    if (n > 0 && std::memcmp(problem.taken_params.data(), params, n * sizeof(double)) != 0) return nullptr;
    return problem.taken_residuals.data();
}

void FL2Problem_known_residuals(FL2Problem* problem, const double* params, double* residuals) {
    // The kept residuals are copied out, and neither the observer nor the counter sees them.
    if (const double* taken = FL2Problem_taken_residuals(*problem, params)) {
        std::copy(taken, taken + problem->n_residuals, residuals);
        return;
    }
    FL2Problem_eval(problem, params, residuals);
}
