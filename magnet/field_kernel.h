// Fast kernel of the field of magnetised polygons.
//
// It computes the same sheet-current sum as PolyBlock_field_reference, with
// two savings.  The logarithm of a vertex's squared distance is shared by the
// two edges that meet there: with s_k = (B_r . d_k) / |d_k|^2 for the edge
// d_k from vertex k to vertex k + 1, the logarithmic terms of a polygon sum to
//   sum_k ln|P - V_k|^2 (s_k m_k - s_(k-1) m_(k-1)) / (4 pi),
// m_k = (-d_ky, d_kx) the unnormalised left normal.  The difference of the two
// arc tangents of an edge is one subtended angle,
//   atan((u - L)/w) - atan(u/w) = -atan2(d_k x A, A . C),
// A = P - V_k and C = P - V_(k+1), which equals the reference on both sides of
// the edge's line and is continuous across the line outside the edge.  The
// terms of all blocks are gathered into chunks and summed with vector
// logarithms and arc tangents (SLEEF, AVX2 or AVX-512, chosen once from the
// processor) or, without them, with the standard library.
#pragma once

#include <cstdint>
#include <vector>

#include "magnet/field.h"
#include "magnet/field_kernel_chunk.h"
#include "magnet/magnet.h"

enum class FieldKernelIsa { scalar, avx2, avx512 };

// The variant this process runs: the widest one built in and supported by
// the processor.  Decided on first use and fixed for the process.
FieldKernelIsa field_kernel_isa();
bool field_kernel_isa_available(FieldKernelIsa isa);
const char* field_kernel_isa_name(FieldKernelIsa isa);

// Sum of the fields of blocks[0 .. count-1] at p.
BField PolyBlocks_field(const PolyBlock* blocks, uint32_t count, Point p);
// The same with a given variant, which must be available (for tests and
// benchmarks).
BField PolyBlocks_field_isa(FieldKernelIsa isa, const PolyBlock* blocks, uint32_t count, Point p);

// The terms of polygon blocks gathered once for the fields at many points
// (a field table): per point, PolyBlocks_field gathers every vertex with its
// neighbours and remanence into chunks before it sums them, which for a
// large magnet costs a third of the sum.  The chunks are those
// PolyBlocks_field fills, in its order, so PolyTerms_field(PolyTerms_build(
// blocks, count), p) equals PolyBlocks_field(blocks, count, p) to the bit.
// 64 bytes per vertex.
struct PolyTerms {
    std::vector<field_kernel::Chunk> chunks;  // full but for the last
    int last_count = 0;                       // terms in the last chunk
    FieldKernelIsa isa = FieldKernelIsa::scalar;
};
PolyTerms PolyTerms_build(const PolyBlock* blocks, uint32_t count);
BField PolyTerms_field(const PolyTerms& terms, Point p);

// The vertex sums of the exact harmonics (harmonics.cpp): adds
// sum_(i < count) w_i q_i^k, complex, to (sum_re[k], sum_im[k]) for
// k = 1 .. orders - 1, with the variant of field_kernel_isa().  count is at
// most field_kernel::kChunk; the terms from count up to a multiple of 8 are
// set to zero here.
void vertex_power_sums(field_kernel::PowerTerms* terms, int count, int orders, double* sum_re, double* sum_im);
// The same with a given variant, which must be available (for tests).
void vertex_power_sums_isa(FieldKernelIsa isa, field_kernel::PowerTerms* terms, int count, int orders, double* sum_re,
                           double* sum_im);
