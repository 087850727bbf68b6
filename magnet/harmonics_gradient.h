// Derivatives of the closed-form harmonics of one polygon block with respect
// to its vertices and its remanence.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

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

// The arrays the gradient works in, kept by a caller that differentiates
// many blocks so that they are allocated once rather than for every block.
struct HarmonicsGradientWork {
    // An edge's coefficient c_e of the sheet current and its derivatives.
    struct Edge {
        Harmonic c;
        Harmonic d_dx, d_dy;  // dc_e / d(dx), dc_e / d(dy)
        Harmonic d_bx, d_by;  // dc_e / dBx, dc_e / dBy
    };
    std::vector<Harmonic> alpha;       // the vertices about the centre
    std::vector<Harmonic> value;       // per vertex and order: the vertex's series
    std::vector<Harmonic> derivative;  // and its derivative
    std::vector<Edge> edges;           // edge j runs from vertex j to vertex j + 1
};

// The same, in the caller's work space.
void polygon_harmonics_gradient(const Point* v, uint32_t n, double bx, double by, Point centre, double r, int orders,
                                Harmonic* d_vertex, Harmonic* d_remanence, HarmonicsGradientWork& work);
