// Single-point evaluation of a least-squares problem.
#include "lsq/problem.h"

void FL2Problem_eval(FL2Problem* problem, const double* params, double* residuals) {
    throw_if_cancelled(problem->settings.cancel, "optimise");
    problem->model(params, problem->n_params, residuals, problem->n_residuals, problem->context);
    ++problem->evaluations;
    if (problem->observer) problem->observer(problem->observer_context, problem, params, residuals, 0);
}
