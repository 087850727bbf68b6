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

using ChunkSum = void (*)(const Chunk& chunk, int count, double px, double py, double* bx, double* by);

// (B . d) / |d|^2, and 0 for a zero-length edge (which carries no current;
// the reference skips it).
double edge_scale(double bx, double by, double dx, double dy) {
    const double length_sq = dx * dx + dy * dy;
    return length_sq != 0.0 ? (bx * dx + by * dy) / length_sq : 0.0;
}

// The terms of field_kernel_chunk.h with the standard library's functions.
void chunk_sum_scalar(const Chunk& chunk, int count, double px, double py, double* bx, double* by) {
    double sum_x = 0.0;
    double sum_y = 0.0;
    for (int i = 0; i < count; ++i) {
        const double dx = chunk.cx[i] - chunk.ax[i];
        const double dy = chunk.cy[i] - chunk.ay[i];
        const double ex = chunk.ax[i] - chunk.zx[i];
        const double ey = chunk.ay[i] - chunk.zy[i];
        const double s = edge_scale(chunk.bx[i], chunk.by[i], dx, dy);
        const double s_prev = edge_scale(chunk.bx[i], chunk.by[i], ex, ey);
        const double wx = kInv4Pi * (s_prev * ey - s * dy);
        const double wy = kInv4Pi * (s * dx - s_prev * ex);
        const double qx = px - chunk.ax[i];
        const double qy = py - chunk.ay[i];
        const double r2 = qx * qx + qy * qy;
        const double cross = dx * qy - dy * qx;
        const double dot = qx * (px - chunk.cx[i]) + qy * (py - chunk.cy[i]);
        const double log_r2 = std::log(r2);
        const double angle_s = -kInv2Pi * s * std::atan2(cross, dot);
        sum_x += wx * log_r2 + angle_s * dx;
        sum_y += wy * log_r2 + angle_s * dy;
    }
    *bx += sum_x;
    *by += sum_y;
}

// Groups of 8 terms whose power recurrences run side by side and whose
// terms are added as a fixed tree per order.
void power_sums_scalar(const field_kernel::PowerTerms& t, int count, int orders, double* sum_re, double* sum_im) {
    for (int i = 0; i < count; i += 8) {
        double p_re[8];
        double p_im[8];
        for (int j = 0; j < 8; ++j) {
            p_re[j] = t.q_re[i + j];
            p_im[j] = t.q_im[i + j];
        }
        for (int k = 1; k < orders; ++k) {
            double a_re[8];
            double a_im[8];
            for (int j = 0; j < 8; ++j) {
                const double w_re = t.w_re[i + j];
                const double w_im = t.w_im[i + j];
                const double q_re = t.q_re[i + j];
                const double q_im = t.q_im[i + j];
                a_re[j] = w_re * p_re[j] - w_im * p_im[j];
                a_im[j] = w_re * p_im[j] + w_im * p_re[j];
                const double next_re = p_re[j] * q_re - p_im[j] * q_im;
                p_im[j] = p_re[j] * q_im + p_im[j] * q_re;
                p_re[j] = next_re;
            }
            sum_re[k] += ((a_re[0] + a_re[1]) + (a_re[2] + a_re[3])) + ((a_re[4] + a_re[5]) + (a_re[6] + a_re[7]));
            sum_im[k] += ((a_im[0] + a_im[1]) + (a_im[2] + a_im[3])) + ((a_im[4] + a_im[5]) + (a_im[6] + a_im[7]));
        }
    }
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
    // The processor's features are read by the runtime's constructor, before
    // any of ours runs.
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
    Point p;
    double bx;
    double by;
    ChunkSum sum;
};

void flush(TermSum* terms) {
    // Pad to whole vectors of 8 with terms that add exactly 0: no remanence,
    // all three points at distance 1 from P (so the logarithm is of 1 and
    // the angle is atan2(0, 1)).
    int padded = terms->count;
    Chunk& c = terms->chunk;
    while (padded % 8 != 0) {
        c.ax[padded] = c.cx[padded] = c.zx[padded] = terms->p.x - 1.0;
        c.ay[padded] = c.cy[padded] = c.zy[padded] = terms->p.y;
        c.bx[padded] = c.by[padded] = 0.0;
        ++padded;
    }
    if (padded > 0) terms->sum(c, padded, terms->p.x, terms->p.y, &terms->bx, &terms->by);
    terms->count = 0;
}

// The term of vertex k of a block, in slot i of a chunk: the vertex, its
// neighbours and the remanence.
void set_vertex_term(Chunk& c, int i, const PolyBlock& block, const Point* v, uint32_t n, uint32_t k) {
    const Point& prev = v[k == 0 ? n - 1 : k - 1];
    const Point& next = v[k + 1 == n ? 0 : k + 1];
    c.ax[i] = v[k].x;
    c.ay[i] = v[k].y;
    c.cx[i] = next.x;
    c.cy[i] = next.y;
    c.zx[i] = prev.x;
    c.zy[i] = prev.y;
    c.bx[i] = block.Bx;
    c.by[i] = block.By;
}

// One term per vertex.
void add_polygon(TermSum* terms, const PolyBlock& block) {
    const uint32_t n = block.vertices.count;
    const Point* v = PolyBlock_points(block);
    for (uint32_t k = 0; k < n; ++k) {
        if (terms->count == kChunk) flush(terms);
        set_vertex_term(terms->chunk, terms->count++, block, v, n, k);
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
    terms.p = p;
    terms.bx = 0.0;
    terms.by = 0.0;
    terms.sum = chunk_sum_for(isa);
    for (uint32_t i = 0; i < count; ++i) add_polygon(&terms, blocks[i]);
    flush(&terms);
    return {terms.bx, terms.by};
}

PolyTerms PolyTerms_build(const PolyBlock* blocks, uint32_t count) {
    PolyTerms prepared;
    prepared.isa = field_kernel_isa();
    // The terms as add_polygon lays them out for one point: full chunks of
    // kChunk, the rest in the last one.
    TermSum terms;
    terms.count = 0;
    for (uint32_t b = 0; b < count; ++b) {
        const PolyBlock& block = blocks[b];
        const uint32_t n = block.vertices.count;
        const Point* v = PolyBlock_points(block);
        for (uint32_t k = 0; k < n; ++k) {
            if (terms.count == kChunk) {
                prepared.chunks.push_back(terms.chunk);
                terms.count = 0;
            }
            set_vertex_term(terms.chunk, terms.count++, block, v, n, k);
        }
    }
    if (terms.count > 0) prepared.chunks.push_back(terms.chunk);
    prepared.last_count = terms.count == 0 ? kChunk : terms.count;
    return prepared;
}

BField PolyTerms_field(const PolyTerms& prepared, Point p) {
    const ChunkSum sum = chunk_sum_for(prepared.isa);
    double bx = 0.0;
    double by = 0.0;
    const std::size_t chunks = prepared.chunks.size();
    if (chunks == 0) return {bx, by};
    for (std::size_t c = 0; c + 1 < chunks; ++c) sum(prepared.chunks[c], kChunk, p.x, p.y, &bx, &by);
    // The last chunk padded for this point as flush pads it.
    TermSum terms;
    terms.chunk = prepared.chunks.back();
    terms.count = prepared.last_count;
    terms.p = p;
    terms.bx = bx;
    terms.by = by;
    terms.sum = sum;
    flush(&terms);
    return {terms.bx, terms.by};
}

BField PolyBlocks_field(const PolyBlock* blocks, uint32_t count, Point p) {
    return PolyBlocks_field_isa(field_kernel_isa(), blocks, count, p);
}

void vertex_power_sums_isa(FieldKernelIsa isa, field_kernel::PowerTerms* terms, int count, int orders, double* sum_re,
                           double* sum_im) {
    int padded = count;
    while (padded % 8 != 0) {
        terms->w_re[padded] = terms->w_im[padded] = terms->q_re[padded] = terms->q_im[padded] = 0.0;
        ++padded;
    }
    if (padded == 0) return;
#if defined(WEDGEOPT_KERNEL_AVX512)
    if (isa == FieldKernelIsa::avx512) return field_kernel::power_sums_avx512(*terms, padded, orders, sum_re, sum_im);
#endif
#if defined(WEDGEOPT_KERNEL_AVX2)
    if (isa == FieldKernelIsa::avx2) return field_kernel::power_sums_avx2(*terms, padded, orders, sum_re, sum_im);
#endif
    (void)isa;
    power_sums_scalar(*terms, padded, orders, sum_re, sum_im);
}

void vertex_power_sums(field_kernel::PowerTerms* terms, int count, int orders, double* sum_re, double* sum_im) {
    vertex_power_sums_isa(field_kernel_isa(), terms, count, orders, sum_re, sum_im);
}
