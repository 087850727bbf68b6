// One iteration of damped least squares (Levenberg-Marquardt by the SVD):
// the Jacobian and residuals at p as one batch, the thin SVD, and the step
// search over damping values round a centre.
#pragma once

#include "core/containers.h"
#include "lsq/problem.h"
#include "lsq/random.h"

// The parameters after one iteration from p: the candidate of the lowest
// residual norm among the damping values of damping_list(centre) (full
// steps), or, when none lowers the norm, among a dense list of damping values
// over 30 decades from a random start; when none of those does either, p
// itself.  *chosen_damping is the damping value of the step taken (for a kept
// p, the centre moved by a random factor within 1 +/- 0.01, so that the next
// iteration does not retry the same list); the caller moves its centre
// towards it.  A problem without parameters returns p and the centre.
OwnedVector FL2Problem_damped_iteration(FL2Problem* problem, const double* p, double centre, Random15* generator,
                                        double* chosen_damping);
