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
    // (l0 + l2) + (l1 + l3): a fixed order, so the result depends on the
    // lane values only.
    const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

// (B . d) / |d|^2, and 0 for a zero-length edge.
__m256d edge_scale(__m256d bx, __m256d by, __m256d dx, __m256d dy) {
    const __m256d length_sq = _mm256_fmadd_pd(dx, dx, _mm256_mul_pd(dy, dy));
    const __m256d along = _mm256_fmadd_pd(bx, dx, _mm256_mul_pd(by, dy));
    const __m256d nonzero = _mm256_cmp_pd(length_sq, _mm256_setzero_pd(), _CMP_NEQ_OQ);
    return _mm256_and_pd(_mm256_div_pd(along, length_sq), nonzero);
}

// p <- p q, complex, lane by lane.
void multiply(__m256d* p_re, __m256d* p_im, __m256d q_re, __m256d q_im) {
    const __m256d re = _mm256_fmsub_pd(*p_re, q_re, _mm256_mul_pd(*p_im, q_im));
    *p_im = _mm256_fmadd_pd(*p_re, q_im, _mm256_mul_pd(*p_im, q_re));
    *p_re = re;
}

}  // namespace

void chunk_sum_avx2(const Chunk& chunk, int count, double px, double py, double* bx, double* by) {
    const __m256d p_x = _mm256_set1_pd(px);
    const __m256d p_y = _mm256_set1_pd(py);
    const __m256d inv_4pi = _mm256_set1_pd(0.07957747154594767);
    const __m256d minus_inv_2pi = _mm256_set1_pd(-0.15915494309189535);
    __m256d sum_x = _mm256_setzero_pd();
    __m256d sum_y = _mm256_setzero_pd();
    for (int i = 0; i < count; i += 4) {
        const __m256d ax = _mm256_load_pd(chunk.ax + i);
        const __m256d ay = _mm256_load_pd(chunk.ay + i);
        const __m256d cx = _mm256_load_pd(chunk.cx + i);
        const __m256d cy = _mm256_load_pd(chunk.cy + i);
        const __m256d rx = _mm256_load_pd(chunk.bx + i);
        const __m256d ry = _mm256_load_pd(chunk.by + i);
        const __m256d dx = _mm256_sub_pd(cx, ax);
        const __m256d dy = _mm256_sub_pd(cy, ay);
        const __m256d ex = _mm256_sub_pd(ax, _mm256_load_pd(chunk.zx + i));
        const __m256d ey = _mm256_sub_pd(ay, _mm256_load_pd(chunk.zy + i));
        const __m256d s = edge_scale(rx, ry, dx, dy);
        const __m256d s_prev = edge_scale(rx, ry, ex, ey);
        // (s m(d) - s_prev m(e)) / 4 pi with m(d) = (-dy, dx).
        const __m256d wx = _mm256_mul_pd(inv_4pi, _mm256_fmsub_pd(s_prev, ey, _mm256_mul_pd(s, dy)));
        const __m256d wy = _mm256_mul_pd(inv_4pi, _mm256_fmsub_pd(s, dx, _mm256_mul_pd(s_prev, ex)));
        const __m256d s_angle = _mm256_mul_pd(minus_inv_2pi, s);
        const __m256d qx = _mm256_sub_pd(p_x, ax);  // A = P - V
        const __m256d qy = _mm256_sub_pd(p_y, ay);
        const __m256d r2 = _mm256_fmadd_pd(qx, qx, _mm256_mul_pd(qy, qy));
        const __m256d cross = _mm256_fmsub_pd(dx, qy, _mm256_mul_pd(dy, qx));
        const __m256d dot = _mm256_fmadd_pd(qx, _mm256_sub_pd(p_x, cx), _mm256_mul_pd(qy, _mm256_sub_pd(p_y, cy)));
        const __m256d log_r2 = Sleef_logd4_u10avx2(r2);
        const __m256d angle = Sleef_atan2d4_u10avx2(cross, dot);
        const __m256d angle_s = _mm256_mul_pd(s_angle, angle);
        sum_x = _mm256_fmadd_pd(wx, log_r2, _mm256_fmadd_pd(angle_s, dx, sum_x));
        sum_y = _mm256_fmadd_pd(wy, log_r2, _mm256_fmadd_pd(angle_s, dy, sum_y));
    }
    *bx += lane_sum(sum_x);
    *by += lane_sum(sum_y);
}

void power_sums_avx2(const PowerTerms& terms, int count, int orders, double* sum_re, double* sum_im) {
    // Orders are taken in blocks held as lane accumulators; each block
    // restarts the powers from q (extra work only beyond 33 orders).
    constexpr int kBlock = 32;
    for (int k0 = 1; k0 < orders; k0 += kBlock) {
        const int k_end = orders < k0 + kBlock ? orders : k0 + kBlock;
        __m256d acc_re[kBlock];
        __m256d acc_im[kBlock];
        for (int k = k0; k < k_end; ++k) acc_re[k - k0] = acc_im[k - k0] = _mm256_setzero_pd();
        for (int i = 0; i < count; i += 4) {
            const __m256d w_re = _mm256_load_pd(terms.w_re + i);
            const __m256d w_im = _mm256_load_pd(terms.w_im + i);
            const __m256d q_re = _mm256_load_pd(terms.q_re + i);
            const __m256d q_im = _mm256_load_pd(terms.q_im + i);
            __m256d p_re = q_re;  // q^k
            __m256d p_im = q_im;
            for (int k = 1; k < k0; ++k) multiply(&p_re, &p_im, q_re, q_im);
            for (int k = k0; k < k_end; ++k) {
                acc_re[k - k0] = _mm256_fnmadd_pd(w_im, p_im, _mm256_fmadd_pd(w_re, p_re, acc_re[k - k0]));
                acc_im[k - k0] = _mm256_fmadd_pd(w_im, p_re, _mm256_fmadd_pd(w_re, p_im, acc_im[k - k0]));
                multiply(&p_re, &p_im, q_re, q_im);
            }
        }
        for (int k = k0; k < k_end; ++k) {
            sum_re[k] += lane_sum(acc_re[k - k0]);
            sum_im[k] += lane_sum(acc_im[k - k0]);
        }
    }
}

}  // namespace field_kernel

#endif
