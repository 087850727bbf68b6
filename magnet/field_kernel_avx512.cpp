// Chunk sum of the polygon field kernel with 8-wide AVX-512 vectors and the
// SLEEF 1-ulp logarithm and arc tangent.  Compiled with -mavx512f; called only
// when the processor (and the operating system) support AVX-512F.  Nothing
// here but intrinsics: no inline library code that other files could end up
// sharing.
#include "magnet/field_kernel_chunk.h"

#if defined(WEDGEOPT_HAVE_SLEEF) && defined(__AVX512F__)

#include <immintrin.h>
#include <sleef.h>

namespace field_kernel {

namespace {
double lane_sum(__m512d v) {
    // A fixed pairwise order: ((l0 + l4) + (l2 + l6)) + ((l1 + l5) + (l3 + l7)).
    alignas(64) double lanes[8];
    _mm512_store_pd(lanes, v);
    return ((lanes[0] + lanes[4]) + (lanes[2] + lanes[6])) + ((lanes[1] + lanes[5]) + (lanes[3] + lanes[7]));
}
}  // namespace

void chunk_sum_avx512(const Chunk& chunk, int count, double* bx, double* by) {
    __m512d sx = _mm512_setzero_pd();
    __m512d sy = _mm512_setzero_pd();
    for (int i = 0; i < count; i += 8) {
        const __m512d log_r2 = Sleef_logd8_u10avx512f(_mm512_load_pd(chunk.r2 + i));
        const __m512d angle =
            Sleef_atan2d8_u10avx512f(_mm512_load_pd(chunk.cross + i), _mm512_load_pd(chunk.dot + i));
        sx = _mm512_fmadd_pd(_mm512_load_pd(chunk.wx + i), log_r2, sx);
        sy = _mm512_fmadd_pd(_mm512_load_pd(chunk.wy + i), log_r2, sy);
        sx = _mm512_fmadd_pd(_mm512_load_pd(chunk.ex + i), angle, sx);
        sy = _mm512_fmadd_pd(_mm512_load_pd(chunk.ey + i), angle, sy);
    }
    *bx += lane_sum(sx);
    *by += lane_sum(sy);
}

}  // namespace field_kernel

#endif
