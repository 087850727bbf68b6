// A nonlinear least-squares problem: a model maps n_params parameters to
// n_residuals residuals.  The record owns no Vector or Matrix; every one a
// routine of this module returns is new and released by the caller.
#pragma once

#include <cstdint>
#include <vector>

#include "core/cancel.h"
#include "core/containers.h"

struct FL2Problem;

using FL2Model = void (*)(const double* params, int n_params, double* residuals, int n_residuals, void* context);
using FL2ModelRows = void (*)(double** param_rows, int n_params, double** residual_rows, int n_residuals, int rows,
                              void* context);
using FL2Fresp = Matrix (*)(FL2Problem* problem, const double* params, Vector* residuals_out);
using FL2Observer = void (*)(intptr_t observer_context, FL2Problem* problem, const double* params,
                             const double* residuals, int flag);

// How the Jacobian is differentiated and how batches are evaluated; one
// record per problem, so that problems of different callers never share it.
struct FL2Settings {
    int32_t fivepoint = 1;  // 1: five-point stencil, 0: central differences
    int32_t serial = 0;     // 1: evaluate every batch on the calling thread
    uint32_t nthreads = 0;  // threads per batch; 0: the processor count
    // Steps of the damped iteration: 0 from the thin SVD of the Jacobian, 1
    // from its bidiagonalisation (lsq/damped_bidiagonal.h; the same steps up
    // to rounding, at a fraction of the cost for the 20-odd damping values).
    int32_t bidiagonal_steps = 0;
    // The damped iteration's step search: 0 evaluates every damping value
    // of the list as one batch, 1 walks the list from its centre
    // (FL2Problem_dampedstep_walk) and falls back to the batch when the
    // walk finds no better candidate.
    int32_t walk_damping = 0;
    // When given and set, the next model evaluation throws Interrupted.
    const CancelFlag* cancel = nullptr;
};

struct FL2Problem {
    FL2Model model;            // required
    FL2ModelRows model_rows;   // optional batch evaluator
    FL2Fresp fresp;            // optional analytic Jacobian
    int32_t n_params;
    int32_t n_residuals;
    void* context;             // handed unchanged to model and model_rows
    FL2Observer observer;      // optional
    intptr_t observer_context;
    FL2Settings settings;
    // Model evaluations so far, counted on the calling thread (a batch adds
    // its row count), so that worker threads write no shared memory.
    int64_t evaluations = 0;
    // Where the next walk over the damping values begins (walk_damping): the
    // value the last one chose, 0 before the first.
    double walk_start = 0.0;
    // The candidate the last walk took and its residuals, kept so that the
    // Jacobian at that point need not evaluate the model there again
    // (FL2Problem_known_residuals); empty before the first walk.
    std::vector<double> taken_params;
    std::vector<double> taken_residuals;
};

void FL2Problem_eval(FL2Problem* problem, const double* params, double* residuals);
// The residuals of the candidate the last walk took when params are that
// candidate bit for bit (the model is deterministic), else nullptr.
const double* FL2Problem_taken_residuals(const FL2Problem& problem, const double* params);
// The residuals at params: FL2Problem_taken_residuals when there are any (no
// evaluation is counted), else one evaluation of the model (FL2Problem_eval).
void FL2Problem_known_residuals(FL2Problem* problem, const double* params, double* residuals);
// The common step h of the finite-difference Jacobian at params (relative
// step times the largest of 1 and every |params[i]|).
double FL2_difference_step(const FL2Problem& problem, const double* params);
// Jacobian (n_residuals x n_params); residuals at params through residuals_out when given.
Matrix FL2Problem_fresp(FL2Problem* problem, const double* params, Vector* residuals_out);
