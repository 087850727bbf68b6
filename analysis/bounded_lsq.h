// Linear least squares with bounds on every unknown:
//   minimise |A x - b|^2 + (ridge |A|_F)^2 |x|^2 subject to lower <= x <= upper.
// The small ridge term keeps the subproblems full-rank when two unknowns act
// alike (neighbouring shim sites), and picks the smaller x among near-equal
// fits; ridge = 0 gives the plain problem.
#pragma once

#include <string>
#include <vector>

#include "core/cancel.h"

struct BoundedLsqProblem {
    int rows = 0;
    int cols = 0;
    std::vector<double> a;      // rows x cols, row-major
    std::vector<double> b;      // rows
    std::vector<double> lower;  // cols
    std::vector<double> upper;  // cols, each at least its lower bound
    double ridge = 1e-7;        // relative to the Frobenius norm of A
    const CancelFlag* cancel = nullptr;  // when set, the next active-set step throws Interrupted
};

enum class BoundedLsqStop { optimal, iteration_limit };

struct BoundedLsqResult {
    std::vector<double> x;  // the solution, within the bounds
    BoundedLsqStop stop = BoundedLsqStop::optimal;
    int iterations = 0;     // least-squares subproblems solved
    double residual = 0.0;  // |A x - b|
};

// The bounded minimiser by an active-set method (variables held at a bound
// or free; a free subproblem by Householder QR).  Malformed sizes or bounds:
// WedgeoptError.
BoundedLsqResult bounded_least_squares(const BoundedLsqProblem& problem);
