// Fast kernel of the field of magnetised polygons: shared vertex logarithms,
// one subtended angle per edge, and vector sums over chunks of terms.
#include "magnet/field_kernel.h"

#include <cmath>

#include "magnet/field_kernel_chunk.h"

namespace {

using field_kernel::Chunk;
using field_kernel::kChunk;

constexpr double kInv4Pi = 0.07957747154594767;  // 1e-7 / mu0
constexpr double kInv2Pi = 0.15915494309189535;  // 2e-7 / mu0

using ChunkSum = void (*)(const Chunk& chunk, int count, double* bx, double* by);

void chunk_sum_scalar(const Chunk& chunk, int count, double* bx, double* by) {
    double sx = 0.0;
    double sy = 0.0;
    for (int i = 0; i < count; ++i) {
        const double log_r2 = std::log(chunk.r2[i]);
        const double angle = std::atan2(chunk.cross[i], chunk.dot[i]);
        sx += chunk.wx[i] * log_r2 + chunk.ex[i] * angle;
        sy += chunk.wy[i] * log_r2 + chunk.ey[i] * angle;
    }
    *bx += sx;
    *by += sy;
}

bool isa_built(FieldKernelIsa isa) {
    switch (isa) {
        case FieldKernelIsa::scalar:
            return true;
        case FieldKernelIsa::avx2:
#if defined(WEDGEOPT_KERNEL_AVX2)
            return true;
#else
            return false;
#endif
        case FieldKernelIsa::avx512:
#if defined(WEDGEOPT_KERNEL_AVX512)
            return true;
#else
            return false;
#endif
    }
    return false;
}

bool isa_supported_by_processor(FieldKernelIsa isa) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    switch (isa) {
        case FieldKernelIsa::scalar:
            return true;
        case FieldKernelIsa::avx2:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        case FieldKernelIsa::avx512:
            return __builtin_cpu_supports("avx512f");
    }
    return false;
#else
    return isa == FieldKernelIsa::scalar;
#endif
}

ChunkSum chunk_sum_for(FieldKernelIsa isa) {
#if defined(WEDGEOPT_KERNEL_AVX512)
    if (isa == FieldKernelIsa::avx512) return field_kernel::chunk_sum_avx512;
#endif
#if defined(WEDGEOPT_KERNEL_AVX2)
    if (isa == FieldKernelIsa::avx2) return field_kernel::chunk_sum_avx2;
#endif
    (void)isa;
    return chunk_sum_scalar;
}

FieldKernelIsa detect_isa() {
    for (FieldKernelIsa isa : {FieldKernelIsa::avx512, FieldKernelIsa::avx2})
        if (field_kernel_isa_available(isa)) return isa;
    return FieldKernelIsa::scalar;
}

// Terms of one field point, summed chunk by chunk.  Lives on the stack of
// the call: nothing is allocated per point.
struct TermSum {
    Chunk chunk;
    int count;
    double bx;
    double by;
    ChunkSum sum;
};

void flush(TermSum* terms) {
    // Pad to whole vectors of 8 with zero-weight terms of harmless argument.
    int padded = terms->count;
    while (padded % 8 != 0) {
        Chunk& c = terms->chunk;
        c.r2[padded] = 1.0;
        c.cross[padded] = 0.0;
        c.dot[padded] = 1.0;
        c.wx[padded] = c.wy[padded] = c.ex[padded] = c.ey[padded] = 0.0;
        ++padded;
    }
    if (padded > 0) terms->sum(terms->chunk, padded, &terms->bx, &terms->by);
    terms->count = 0;
}

// Scaled sheet current of the edge d: s = (B_r . d) / |d|^2, so that the
// current times the unit tangent is s d / mu0.  A zero-length edge carries
// no current (the reference skips it).
double edge_scale(const PolyBlock& block, double dx, double dy) {
    const double length_sq = dx * dx + dy * dy;
    return length_sq != 0.0 ? (block.Bx * dx + block.By * dy) / length_sq : 0.0;
}

void add_polygon(TermSum* terms, const PolyBlock& block, Point p) {
    const uint32_t n = block.vertices.count;
    if (n == 0) return;
    const Point* v = PolyBlock_points(block);

    // s m of the edge that ends at vertex 0 (from vertex n - 1).
    double prev_dx = v[0].x - v[n - 1].x;
    double prev_dy = v[0].y - v[n - 1].y;
    const double prev_s = edge_scale(block, prev_dx, prev_dy);
    double prev_mx = -prev_s * prev_dy;
    double prev_my = prev_s * prev_dx;

    for (uint32_t k = 0; k < n; ++k) {
        const Point& a = v[k];
        const Point& c = v[k + 1 == n ? 0 : k + 1];
        const double dx = c.x - a.x;
        const double dy = c.y - a.y;
        const double s = edge_scale(block, dx, dy);
        const double mx = -s * dy;
        const double my = s * dx;

        // Vertex k: the logarithm's weight, shared by the edge that leaves
        // it and the edge that arrives; edge k: the subtended angle's weight.
        const double wx = kInv4Pi * (mx - prev_mx);
        const double wy = kInv4Pi * (my - prev_my);
        const double ex = -kInv2Pi * s * dx;
        const double ey = -kInv2Pi * s * dy;
        prev_mx = mx;
        prev_my = my;
        // Terms of no weight (no current on either side) are left out, so
        // that a degenerate polygon contributes exactly zero anywhere.
        if (wx == 0.0 && wy == 0.0 && ex == 0.0 && ey == 0.0) continue;

        const double ax = p.x - a.x;
        const double ay = p.y - a.y;
        const double cx = p.x - c.x;
        const double cy = p.y - c.y;
        if (terms->count == kChunk) flush(terms);
        Chunk& chunk = terms->chunk;
        const int i = terms->count++;
        chunk.r2[i] = ax * ax + ay * ay;
        // d x A = L w: signed like the distance across the edge; A . C < 0
        // only between the edge's ends, where the angle's jump is the jump
        // of the tangential field across the current sheet.
        chunk.cross[i] = dx * ay - dy * ax;
        chunk.dot[i] = ax * cx + ay * cy;
        chunk.wx[i] = wx;
        chunk.wy[i] = wy;
        chunk.ex[i] = ex;
        chunk.ey[i] = ey;
    }
}

}  // namespace

bool field_kernel_isa_available(FieldKernelIsa isa) { return isa_built(isa) && isa_supported_by_processor(isa); }

FieldKernelIsa field_kernel_isa() {
    static const FieldKernelIsa isa = detect_isa();
    return isa;
}

const char* field_kernel_isa_name(FieldKernelIsa isa) {
    switch (isa) {
        case FieldKernelIsa::scalar:
            return "scalar";
        case FieldKernelIsa::avx2:
            return "avx2";
        case FieldKernelIsa::avx512:
            return "avx512";
    }
    return "unknown";
}

BField PolyBlocks_field_isa(FieldKernelIsa isa, const PolyBlock* blocks, uint32_t count, Point p) {
    TermSum terms;
    terms.count = 0;
    terms.bx = 0.0;
    terms.by = 0.0;
    terms.sum = chunk_sum_for(isa);
    for (uint32_t i = 0; i < count; ++i) add_polygon(&terms, blocks[i], p);
    flush(&terms);
    return {terms.bx, terms.by};
}

BField PolyBlocks_field(const PolyBlock* blocks, uint32_t count, Point p) {
    return PolyBlocks_field_isa(field_kernel_isa(), blocks, count, p);
}
