// Damped least-squares steps from one bidiagonalisation of the Jacobian: the
// step for damping lambda solves
//   min |J delta - r|^2 + lambda^2 |delta|^2,
// i.e. (J^T J + lambda^2 I) delta = J^T r, the step of svd_damped_step, for
// many values of lambda at O(n^2) each after one O(m n^2) factorisation
// (Elden's method), with neither the SVD's iteration nor J^T J.
#pragma once

#include <vector>

#include "core/containers.h"

// J = Q B P^T with B upper bidiagonal (diagonal d, superdiagonal e) and
// z = Q^T r (its first n elements).  A J with fewer rows than columns is
// taken with zero rows added, which change neither problem.
struct DampedBidiagonal {
    int n = 0;
    std::vector<double> d, e, z;  // n, n (e[n-1] = 0), n
    std::vector<double> p;        // P, n x n, row-major
};

DampedBidiagonal damped_bidiagonal_factor(const double* const* jacobian, const double* residuals);

// The damped step for lambda, delta = P y with y the solution of
//   min |B y - z|^2 + lambda^2 |y|^2
// (|P y| = |y|): three plane rotations per row fold the rows lambda e_i into
// B, keeping it bidiagonal, and the bidiagonal is solved from the bottom.  A
// zero pivot (lambda = 0 along a null direction) gives a zero component.
Vector damped_bidiagonal_step(const DampedBidiagonal& factor, double lambda);
