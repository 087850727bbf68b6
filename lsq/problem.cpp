// Single-point evaluation of a least-squares problem and the module settings
// that select how the Jacobian is differentiated and evaluated.
#include "lsq/fl2problem.h"

int FL2_fivepoint = 1;
int FL2_serial = 0;

void FL2Problem_eval(FL2Problem* problem, const double* params, double* residuals) {
    problem->model(params, problem->n_params, residuals, problem->n_residuals, problem->context);
    if (problem->observer) problem->observer(problem->observer_context, problem, params, residuals, 0);
}
