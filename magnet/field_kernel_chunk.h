// Internal to the polygon field kernel (field_kernel.cpp): a chunk of terms
// sum_i w_i ln(r2_i) + e_i atan2(cross_i, dot_i), and the vector routines that
// sum one chunk.  The vector routines live in their own files, compiled for
// their instruction set, and are only called after a run-time check of the
// processor; this header therefore holds nothing but plain declarations (no
// inline code that such a file could compile with instructions the processor
// may lack).
#pragma once

namespace field_kernel {

// Terms per chunk: a multiple of the widest vector (8 doubles).  64 holds
// every vertex of the default 16-wedge ring.
constexpr int kChunk = 64;

struct Chunk {
    alignas(64) double r2[kChunk];     // squared distance, the logarithm's argument
    alignas(64) double cross[kChunk];  // atan2 numerator
    alignas(64) double dot[kChunk];    // atan2 denominator
    alignas(64) double wx[kChunk];     // weights of the logarithm in Bx, By
    alignas(64) double wy[kChunk];
    alignas(64) double ex[kChunk];     // weights of the angle in Bx, By
    alignas(64) double ey[kChunk];
};

// Adds sum_i (wx_i ln r2_i + ex_i atan2(cross_i, dot_i)) to *bx and the same
// with wy, ey to *by, for i < count.  count is a multiple of 8; padding terms
// carry zero weights and harmless arguments (r2 = 1, cross = 0, dot = 1).
void chunk_sum_avx2(const Chunk& chunk, int count, double* bx, double* by);
void chunk_sum_avx512(const Chunk& chunk, int count, double* bx, double* by);

}  // namespace field_kernel
