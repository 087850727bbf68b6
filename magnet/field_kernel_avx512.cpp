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
    // A fixed order: ((l0 + l4) + (l2 + l6)) + ((l1 + l5) + (l3 + l7)).
    alignas(64) double lanes[8];
    _mm512_store_pd(lanes, v);
    return ((lanes[0] + lanes[4]) + (lanes[2] + lanes[6])) + ((lanes[1] + lanes[5]) + (lanes[3] + lanes[7]));
}

// (B . d) / |d|^2, and 0 for a zero-length edge.
__m512d edge_scale(__m512d bx, __m512d by, __m512d dx, __m512d dy) {
    const __m512d length_sq = _mm512_fmadd_pd(dx, dx, _mm512_mul_pd(dy, dy));
    const __m512d along = _mm512_fmadd_pd(bx, dx, _mm512_mul_pd(by, dy));
    const __mmask8 nonzero = _mm512_cmp_pd_mask(length_sq, _mm512_setzero_pd(), _CMP_NEQ_OQ);
    return _mm512_maskz_div_pd(nonzero, along, length_sq);
}

// p <- p q, complex, lane by lane.
void multiply(__m512d* p_re, __m512d* p_im, __m512d q_re, __m512d q_im) {
    const __m512d re = _mm512_fmsub_pd(*p_re, q_re, _mm512_mul_pd(*p_im, q_im));
    *p_im = _mm512_fmadd_pd(*p_re, q_im, _mm512_mul_pd(*p_im, q_re));
    *p_re = re;
}

}  // namespace

void chunk_sum_avx512(const Chunk& chunk, int count, double px, double py, double* bx, double* by) {
    const __m512d p_x = _mm512_set1_pd(px);
    const __m512d p_y = _mm512_set1_pd(py);
    const __m512d inv_4pi = _mm512_set1_pd(0.07957747154594767);
    const __m512d minus_inv_2pi = _mm512_set1_pd(-0.15915494309189535);
    __m512d sum_x = _mm512_setzero_pd();
    __m512d sum_y = _mm512_setzero_pd();
    for (int i = 0; i < count; i += 8) {
        const __m512d ax = _mm512_load_pd(chunk.ax + i);
        const __m512d ay = _mm512_load_pd(chunk.ay + i);
        const __m512d cx = _mm512_load_pd(chunk.cx + i);
        const __m512d cy = _mm512_load_pd(chunk.cy + i);
        const __m512d rx = _mm512_load_pd(chunk.bx + i);
        const __m512d ry = _mm512_load_pd(chunk.by + i);
        const __m512d dx = _mm512_sub_pd(cx, ax);
        const __m512d dy = _mm512_sub_pd(cy, ay);
        const __m512d ex = _mm512_sub_pd(ax, _mm512_load_pd(chunk.zx + i));
        const __m512d ey = _mm512_sub_pd(ay, _mm512_load_pd(chunk.zy + i));
        const __m512d s = edge_scale(rx, ry, dx, dy);
        const __m512d s_prev = edge_scale(rx, ry, ex, ey);
        // (s m(d) - s_prev m(e)) / 4 pi with m(d) = (-dy, dx).
        const __m512d wx = _mm512_mul_pd(inv_4pi, _mm512_fmsub_pd(s_prev, ey, _mm512_mul_pd(s, dy)));
        const __m512d wy = _mm512_mul_pd(inv_4pi, _mm512_fmsub_pd(s, dx, _mm512_mul_pd(s_prev, ex)));
        const __m512d s_angle = _mm512_mul_pd(minus_inv_2pi, s);
        const __m512d qx = _mm512_sub_pd(p_x, ax);  // A = P - V
        const __m512d qy = _mm512_sub_pd(p_y, ay);
        const __m512d r2 = _mm512_fmadd_pd(qx, qx, _mm512_mul_pd(qy, qy));
        const __m512d cross = _mm512_fmsub_pd(dx, qy, _mm512_mul_pd(dy, qx));
        const __m512d dot = _mm512_fmadd_pd(qx, _mm512_sub_pd(p_x, cx), _mm512_mul_pd(qy, _mm512_sub_pd(p_y, cy)));
        const __m512d log_r2 = Sleef_logd8_u10avx512f(r2);
        const __m512d angle = Sleef_atan2d8_u10avx512f(cross, dot);
        const __m512d angle_s = _mm512_mul_pd(s_angle, angle);
        sum_x = _mm512_fmadd_pd(wx, log_r2, _mm512_fmadd_pd(angle_s, dx, sum_x));
        sum_y = _mm512_fmadd_pd(wy, log_r2, _mm512_fmadd_pd(angle_s, dy, sum_y));
    }
    *bx += lane_sum(sum_x);
    *by += lane_sum(sum_y);
}

void power_sums_avx512(const PowerTerms& terms, int count, int orders, double* sum_re, double* sum_im) {
    // Orders are taken in blocks held as lane accumulators; each block
    // restarts the powers from q (extra work only beyond 33 orders).
    constexpr int kBlock = 32;
    for (int k0 = 1; k0 < orders; k0 += kBlock) {
        const int k_end = orders < k0 + kBlock ? orders : k0 + kBlock;
        __m512d acc_re[kBlock];
        __m512d acc_im[kBlock];
        for (int k = k0; k < k_end; ++k) acc_re[k - k0] = acc_im[k - k0] = _mm512_setzero_pd();
        for (int i = 0; i < count; i += 8) {
            const __m512d w_re = _mm512_load_pd(terms.w_re + i);
            const __m512d w_im = _mm512_load_pd(terms.w_im + i);
            const __m512d q_re = _mm512_load_pd(terms.q_re + i);
            const __m512d q_im = _mm512_load_pd(terms.q_im + i);
            __m512d p_re = q_re;  // q^k
            __m512d p_im = q_im;
            for (int k = 1; k < k0; ++k) multiply(&p_re, &p_im, q_re, q_im);
            for (int k = k0; k < k_end; ++k) {
                acc_re[k - k0] = _mm512_fnmadd_pd(w_im, p_im, _mm512_fmadd_pd(w_re, p_re, acc_re[k - k0]));
                acc_im[k - k0] = _mm512_fmadd_pd(w_im, p_re, _mm512_fmadd_pd(w_re, p_im, acc_im[k - k0]));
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
