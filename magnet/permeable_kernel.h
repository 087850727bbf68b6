// Field of uniformly magnetised four-sided cells in complex form, for the
// permeable-block solver (permeable.h).
//
// Write the flux density as f = B_y + i B_x (the harmonics' convention) and a
// cell's magnetisation the same way, phi = mu0 M_y + i mu0 M_x (tesla).  The
// field of the cell is
//   f(z) = phi / 2  [z inside the cell]  +  g(z) conj(phi),
// linear in phi (the isotropic half of B = (I - N) mu0 M, N the
// demagnetising tensor of trace 1) plus antilinear in phi with the response
//   g(z) = -(1 / 2 pi) \int\int dA' / (z - z')^2,
// analytic off the edges.  From the sheet currents of the edges a -> c
// (d = c - a as a complex number), or by Green's theorem,
//   g(z) = -(i / 4 pi) sum_edges (conj(d) / d) Log((z - c) / (z - a)),
// one logarithm and one arc tangent per edge (the principal Log is exact
// everywhere off the edge itself, inside the cell included).  Far from the
// cell the area integral is expanded about the centroid z_c, w = z - z_c:
//   g(z) = -(1 / 2 pi) sum_k (k + 1) M_k / w^(k+2),  M_k = \int\int (z' - z_c)^k dA',
// with M_1 = 0; the term of order k is at most (k + 1) (r_c / |w|)^k of the
// first, r_c the largest distance of a vertex from the centroid.  The series
// is used where |w| >= kNearRatio r_c and cut after kFarOrders terms: against
// the exact sum its relative error is below 4e-7 there for cells as thin and
// skewed as 1:6 (3e-9 for a square), far below the discretisation error.
#pragma once

#include <cstdint>
#include <vector>

#include "magnet/magnet.h"

// A complex number as plain parts.
struct CellResponse {
    double re;
    double im;
};

// g(p) of the clockwise four-sided cell quad[0..3], exact.
CellResponse cell_response_exact(const Point* quad, Point p);

// The cells of a mesh prepared for rows of responses: centroids, near
// radii, coefficients of the far series and the edge factors conj(d) / d.
struct CellSet {
    static constexpr int kFarOrders = 12;
    static constexpr double kNearRatio = 3.0;

    uint32_t count = 0;
    std::vector<Point> vertices;  // four per cell, clockwise
    std::vector<double> cx, cy;   // centroids
    std::vector<double> area;
    std::vector<double> near_sq;  // (kNearRatio r_c)^2
    // -(k + 1) M_k / (2 pi) at [k * count + cell]
    std::vector<double> far_re, far_im;
};

// Prepares the cells given as four clockwise vertices each.
CellSet CellSet_build(std::vector<Point> cell_vertices);

// g of every cell at p into g_re[0 .. count-1], g_im[...]: the far series
// where p is at least kNearRatio r_c from the cell's centroid, else exact.
void CellSet_response_row(const CellSet& cells, Point p, double* g_re, double* g_im);
