// Damped least-squares (Levenberg-Marquardt) step search over a list of
// damping values and step fractions.
#pragma once

#include <functional>

#include "core/containers.h"
#include "lsq/problem.h"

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
// The same search with the step for each damping value from `step` (a new
// Vector of n_params elements, released by the search): the candidates, the
// batch and the choice are those above.
using DampedStepOf = std::function<Vector(double lambda)>;
void dampedstep_candidates_of(FL2Problem* problem, const double* p, const DampedStepOf& step, const double* damping,
                              int n_damping, const double* fractions, int n_fractions, Matrix* param_rows,
                              Matrix* residual_rows);
Vector FL2Problem_dampedstep_of(FL2Problem* problem, const double* p, const DampedStepOf& step, const double* damping,
                                int n_damping, const double* fractions, int n_fractions, double* best_norm,
                                double* chosen_damping, double* chosen_fraction);
// The same choice by a walk over the damping values instead of one batch of
// all of them: from the value nearest `start` the search evaluates single
// candidates (step fraction 1) towards lower residual norms, one damping
// value further at a time in the order of their size, and stops at the first
// whose neighbours on both sides are no better.  It returns that candidate
// when it beats *best_norm, as the batch search does, or nothing (then
// *chosen_damping is -1).  A walk costs three evaluations and one for every
// value it moves, against one per damping value, which pays when the
// residual norm is a single valley over the list (a Jacobian good enough for
// the undamped step) and a model evaluation costs as much as the Jacobian's
// share of an iteration.
Vector FL2Problem_dampedstep_walk(FL2Problem* problem, const double* p, const DampedStepOf& step,
                                  const double* damping, int n_damping, double start, double* best_norm,
                                  double* chosen_damping);
// Sets the list up anew (dynarray_init) and fills it with damping values round `centre`.
void damping_list(DynArray* list, double centre);
