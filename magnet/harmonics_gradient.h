// Derivatives of the closed-form harmonics of one polygon block with respect
// to its vertices and its remanence.
#pragma once

#include <complex>
#include <cstdint>

#include "magnet/magnet.h"

// H_k = B_k + i A_k of one order on one circle.
using Harmonic = std::complex<double>;

// H_k, k = 0 .. orders-1, the block's share of the harmonics on the circle of
// radius r about `centre` as Magnet_harmonics_exact sums them (the field at
// the centre for k = 0, the edge sums for k >= 1, each with its aliased
// orders k + 360 l), differentiated with respect to the block's data:
//   d_vertex[2 j orders + k]       = dH_k / dx_j
//   d_vertex[(2 j + 1) orders + k] = dH_k / dy_j,   j = 0 .. n-1,
//   d_remanence[k] = dH_k / dBx,  d_remanence[orders + k] = dH_k / dBy.
// Valid wherever the edge sums apply (Magnet_harmonics_exact_applies); a
// zero-length edge carries no sheet current and contributes nothing, as in
// the harmonics themselves (its direction, and so its derivative, is not
// defined).
void polygon_harmonics_gradient(const Point* v, uint32_t n, double bx, double by, Point centre, double r, int orders,
                                Harmonic* d_vertex, Harmonic* d_remanence);
