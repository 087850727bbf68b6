// A nonlinear least-squares problem: a model maps n_params parameters to
// n_residuals residuals.  The record owns nothing; every Vector or Matrix a
// routine of this module returns is new and released by the caller.
#pragma once

#include <cstdint>

#include "core/containers.h"

struct FL2Problem;

using FL2Model = void (*)(const double* params, int n_params, double* residuals, int n_residuals, void* context);
using FL2ModelRows = void (*)(double** param_rows, int n_params, double** residual_rows, int n_residuals, int rows,
                              void* context);
using FL2Fresp = Matrix (*)(FL2Problem* problem, const double* params, Vector* residuals_out);
using FL2Observer = void (*)(intptr_t observer_context, FL2Problem* problem, const double* params,
                             const double* residuals, int flag);

struct FL2Problem {
    FL2Model model;            // required
    FL2ModelRows model_rows;   // optional batch evaluator
    FL2Fresp fresp;            // optional analytic Jacobian
    int32_t n_params;
    int32_t n_residuals;
    void* context;             // handed unchanged to model and model_rows
    FL2Observer observer;      // optional
    intptr_t observer_context;
};

// Module settings.
extern int FL2_fivepoint;        // 1: five-point stencil, 0: central differences
extern int FL2_serial;           // 1: evaluate on the calling thread
extern unsigned FL2_nthreads;    // processor count, 0 until the first threaded batch

void FL2Problem_eval(FL2Problem* problem, const double* params, double* residuals);
// Jacobian (n_residuals x n_params); residuals at params through residuals_out when given.
Matrix FL2Problem_fresp(FL2Problem* problem, const double* params, Vector* residuals_out);

// Batch evaluation: residual row k from parameter row k.
void FL2Problem_evalrows(FL2Problem* problem, double** param_rows, double** residual_rows, int rows);
void FL2Problem_evalrows_threaded(FL2Problem* problem, double** param_rows, double** residual_rows, int rows);

struct RowJob {
    FL2Problem* problem;
    double** param_rows;
    double** residual_rows;
};

struct RowRange {
    int first;
    int end;  // exclusive
    int worker;
    RowJob* job;
    void* scratch;
};

int evalrows_worker(RowRange* range);

// Thin SVD: A (m x n) = sum_j S[j] U[:, j] W[j, :]; k = min(m, n).
Vector matrix_svd(const double* const* a, Matrix* u_out, Matrix* w_out);

// Damped step search.
Vector svd_damped_step(const double* s, const double* const* u, const double* const* w, const double* r,
                       double lambda);
void dampedstep_candidates(FL2Problem* problem, const double* p, const double* r, const double* s,
                           const double* const* u, const double* const* w, const double* damping, int n_damping,
                           const double* fractions, int n_fractions, Matrix* param_rows, Matrix* residual_rows);
Vector dampedstep_select(FL2Problem* problem, const double* const* param_rows, const double* const* residual_rows,
                         const double* damping, int n_damping, const double* fractions, int n_fractions,
                         double* best_norm, double* chosen_damping, double* chosen_fraction);
Vector FL2Problem_dampedstep(FL2Problem* problem, const double* p, const double* r, const double* s,
                             const double* const* u, const double* const* w, const double* damping, int n_damping,
                             const double* fractions, int n_fractions, double* best_norm, double* chosen_damping,
                             double* chosen_fraction);
// Sets the list up anew (dynarray_init) and fills it with damping values round `centre`.
void damping_list(DynArray* list, double centre);

// The fixed 15-bit generator: state 1 at start, state = state*214013 + 2531011
// (mod 2^32), draws (state >> 16) & 32767.
int random_draw15();
double random_uniform(double x);
// Back to state 1, as at program start (for tests).
void random_reset();
