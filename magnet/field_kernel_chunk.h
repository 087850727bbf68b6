// Internal to the polygon field kernel (field_kernel.cpp): a chunk of
// vertex terms and the routines that sum one chunk.  The vector routines live
// in their own files, compiled for their instruction set, and are only called
// after a run-time check of the processor; this header therefore holds
// nothing but plain declarations (no inline code that such a file could
// compile with instructions the processor may lack).
//
// Term i of a chunk stands for vertex V = (ax, ay) of a polygon with
// remanence (bx, by), its predecessor Z = (zx, zy) and its successor
// C = (cx, cy).  With d = C - V, e = V - Z, s(d) = (B . d) / |d|^2 (0 for a
// zero-length edge), m(d) = (-d_y, d_x), A = P - V and C' = P - C, the term
// adds to the field at P
//   (s(d) m(d) - s(e) m(e)) / (4 pi) * ln|A|^2      (the vertex's logarithm)
//   - s(d) d / (2 pi) * atan2(d x A, A . C')          (the edge's angle).
#pragma once

namespace field_kernel {

// Terms per chunk: a multiple of the widest vector (8 doubles).  64 holds
// every vertex of the default 16-wedge ring.
constexpr int kChunk = 64;

struct Chunk {
    alignas(64) double ax[kChunk];  // the vertex
    alignas(64) double ay[kChunk];
    alignas(64) double cx[kChunk];  // its successor
    alignas(64) double cy[kChunk];
    alignas(64) double zx[kChunk];  // its predecessor
    alignas(64) double zy[kChunk];
    alignas(64) double bx[kChunk];  // the polygon's remanence
    alignas(64) double by[kChunk];
};

// Terms of the exact harmonics: complex weights w and ratios q, one per
// vertex (harmonics.cpp).
struct PowerTerms {
    alignas(64) double w_re[kChunk];
    alignas(64) double w_im[kChunk];
    alignas(64) double q_re[kChunk];
    alignas(64) double q_im[kChunk];
};

// Adds the terms i < count at the point (px, py) to *bx and *by.  count is a
// multiple of 8; padding terms have all three points at distance 1 from P
// and no remanence, so they add exactly 0.
void chunk_sum_avx2(const Chunk& chunk, int count, double px, double py, double* bx, double* by);
void chunk_sum_avx512(const Chunk& chunk, int count, double px, double py, double* bx, double* by);

// Adds sum_(i < count) w_i q_i^k to (sum_re[k], sum_im[k]) for
// k = 1 .. orders - 1, lanes summed in a fixed order.  count is a multiple
// of 8; padding terms have w = q = 0.
void power_sums_avx2(const PowerTerms& terms, int count, int orders, double* sum_re, double* sum_im);
void power_sums_avx512(const PowerTerms& terms, int count, int orders, double* sum_re, double* sum_im);

}  // namespace field_kernel
