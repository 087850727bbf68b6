// Thin singular value decomposition.
#pragma once

#include "core/containers.h"

// Thin SVD: A (m x n) = sum_j S[j] U[:, j] W[j, :]; k = min(m, n).
Vector matrix_svd(const double* const* a, Matrix* u_out, Matrix* w_out);
