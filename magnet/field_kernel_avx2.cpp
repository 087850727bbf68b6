// Chunk sum of the polygon field kernel with 4-wide AVX2 vectors and the
// SLEEF 1-ulp logarithm and arc tangent.  Compiled with -mavx2 -mfma; called
// only when the processor has both.  Nothing here but intrinsics: no inline
// library code that other files could end up sharing.
#include "magnet/field_kernel_chunk.h"

#if defined(WEDGEOPT_HAVE_SLEEF) && defined(__AVX2__) && defined(__FMA__)

#include <immintrin.h>
#include <sleef.h>

namespace field_kernel {

namespace {
double lane_sum(__m256d v) {
    // ((l0 + l2) + (l1 + l3)): a fixed order, so the result never depends on
    // anything but the lane values.
    const __m128d low = _mm256_castpd256_pd128(v);
    const __m128d high = _mm256_extractf128_pd(v, 1);
    const __m128d pair = _mm_add_pd(low, high);
    return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}
}  // namespace

void chunk_sum_avx2(const Chunk& chunk, int count, double* bx, double* by) {
    __m256d sx = _mm256_setzero_pd();
    __m256d sy = _mm256_setzero_pd();
    for (int i = 0; i < count; i += 4) {
        const __m256d log_r2 = Sleef_logd4_u10avx2(_mm256_load_pd(chunk.r2 + i));
        const __m256d angle = Sleef_atan2d4_u10avx2(_mm256_load_pd(chunk.cross + i), _mm256_load_pd(chunk.dot + i));
        sx = _mm256_fmadd_pd(_mm256_load_pd(chunk.wx + i), log_r2, sx);
        sy = _mm256_fmadd_pd(_mm256_load_pd(chunk.wy + i), log_r2, sy);
        sx = _mm256_fmadd_pd(_mm256_load_pd(chunk.ex + i), angle, sx);
        sy = _mm256_fmadd_pd(_mm256_load_pd(chunk.ey + i), angle, sy);
    }
    *bx += lane_sum(sx);
    *by += lane_sum(sy);
}

}  // namespace field_kernel

#endif
