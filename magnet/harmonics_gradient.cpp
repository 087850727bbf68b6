// Derivatives of the closed-form harmonics with respect to a block's
// vertices and remanence.
//
// With alpha_V = V - c for every vertex V (as complex numbers) and
// q_V = r / alpha_V, the harmonics of a polygon are sums over its edges
// e = (a -> b) with the edge coefficient c_e = (B . d) conj(d) / (2 pi |d|^2),
// d = b - a:
//   H_k = sum_e c_e (g_k(a) - g_k(b)),
//   g_m(V) = -q_V^m / m  (m >= 1),   g_0(V) = Log(alpha_V),
// each order k taken with its aliased orders m = k + 360 l (l >= 0) that the
// 360-point sampling folds onto it; for k = 0 the difference of logarithms
// is the principal Log(alpha_a / alpha_b), the angle the edge subtends.
// Every g_m is holomorphic in V = x + i y with
//   dg_m/dV = q_V^(m+1) / r      (m >= 0),
// so that with w_V = c_(edge leaving V) - c_(edge arriving at V)
//   dH_k/dx_V = w_V sum_m q_V^(m+1) / r,   dH_k/dy_V = i dH_k/dx_V
// from the vertex terms, plus the change of every edge coefficient with its
// edge vector d and with the remanence, times (g_k(a) - g_k(b)).
#include "magnet/harmonics_gradient.h"

#include <cmath>
#include <vector>

#include "magnet/harmonics_series.h"

namespace {

using namespace harmonics_series;

constexpr double kInv2Pi = 0.15915494309189535;  // 2e-7 / mu0, as in the harmonics

// The plain complex product: std::complex's operator* also recovers
// infinities and NaNs (a library call per product), which the finite
// numbers of a qualifying magnet never need.
inline Harmonic times(Harmonic a, Harmonic b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// c_e and its partial derivatives with respect to the edge vector and the
// remanence.  With s = (B . d) / (2 pi |d|^2), c_e = s (dx - i dy) and
//   ds/d(dx) = Bx / (2 pi |d|^2) - 2 s dx / |d|^2   (dy alike),
//   dc_e/d(dx) = s + dx ds/d(dx) - i dy ds/d(dx),
//   dc_e/dBx = dx (dx - i dy) / (2 pi |d|^2)        (By alike).
using EdgeCoefficient = HarmonicsGradientWork::Edge;

EdgeCoefficient edge_coefficient(double bx, double by, double dx, double dy) {
    EdgeCoefficient e{};
    const double length_sq = dx * dx + dy * dy;
    if (length_sq == 0.0) return e;  // no sheet current, no defined direction
    const double k = kInv2Pi / length_sq;
    const double s = k * (bx * dx + by * dy);
    const double ds_dx = k * bx - 2.0 * s * dx / length_sq;
    const double ds_dy = k * by - 2.0 * s * dy / length_sq;
    e.c = {s * dx, -s * dy};
    e.d_dx = {s + dx * ds_dx, -dy * ds_dx};
    e.d_dy = {dx * ds_dy, -s - dy * ds_dy};
    e.d_bx = {k * dx * dx, -k * dx * dy};
    e.d_by = {k * dy * dx, -k * dy * dy};
    return e;
}

// Log(a / b) = log|a / b| + i arg(a conj(b)), from the real logarithm and
// arc tangent (the complex logarithm of the C library is left out: its
// result can depend on which library a process resolves it to).
Harmonic log_ratio(Harmonic a, Harmonic b) {
    const double a_sq = std::norm(a);
    const double b_sq = std::norm(b);
    return {0.5 * std::log(a_sq / b_sq),
            std::atan2(a.imag() * b.real() - a.real() * b.imag(), a.real() * b.real() + a.imag() * b.imag())};
}

// q^360 by squaring (360 = 256 + 64 + 32 + 8).
Harmonic power_360(Harmonic q) {
    Harmonic square = q;
    Harmonic result = 1.0;
    for (int bit = 0; bit <= 8; ++bit) {
        if (bit == 3 || bit == 5 || bit == 6 || bit == 8) result = times(result, square);
        square = times(square, square);
    }
    return result;
}

// The vertex's series for every order k:
//   value[k]      = sum_m g_m(V)  over m = k + 360 l, leaving out Log(alpha)
//                   (k = 0, l = 0), which the edge takes as one logarithm;
//   derivative[k] = sum_m q^(m+1) / r = dg/dV summed the same way.
// The aliased orders are summed where the harmonics sum them (|q|^2 above
// the same ratio, to the same cut-off), so the derivative is that of the
// computed quantity.
void vertex_series(Harmonic q, double r, int orders, Harmonic* value, Harmonic* derivative) {
    Harmonic qk = 1.0;  // q^k
    for (int k = 0; k < orders; ++k) {
        value[k] = k == 0 ? Harmonic{} : -qk / static_cast<double>(k);
        derivative[k] = times(qk, q) / r;
        qk = times(qk, q);
    }
    if (!(std::norm(q) > kTailRatioSq)) return;
    const Harmonic big = power_360(q);
    const double big_abs = std::hypot(big.real(), big.imag());
    qk = 1.0;
    for (int k = 0; k < orders; ++k) {
        Harmonic ql = big;  // q^(360 l)
        double size = big_abs;
        for (int l = 1; size > kTailCutoff && l <= kMaxAliasTerms; ++l) {
            const Harmonic qm = times(qk, ql);  // q^m, m = k + 360 l
            value[k] -= qm / (k + static_cast<double>(kSamplePoints) * l);
            derivative[k] += times(qm, q) / r;
            ql = times(ql, big);
            size *= big_abs;
        }
        qk = times(qk, q);
    }
}

}  // namespace

void polygon_harmonics_gradient(const Point* v, uint32_t n, double bx, double by, Point centre, double r, int orders,
                                Harmonic* d_vertex, Harmonic* d_remanence) {
    HarmonicsGradientWork work;
    polygon_harmonics_gradient(v, n, bx, by, centre, r, orders, d_vertex, d_remanence, work);
}

void polygon_harmonics_gradient(const Point* v, uint32_t n, double bx, double by, Point centre, double r, int orders,
                                Harmonic* d_vertex, Harmonic* d_remanence, HarmonicsGradientWork& work) {
    const std::size_t per_vertex = static_cast<std::size_t>(orders);
    for (std::size_t i = 0; i < 2 * n * per_vertex; ++i) d_vertex[i] = 0.0;
    for (std::size_t i = 0; i < 2 * per_vertex; ++i) d_remanence[i] = 0.0;
    if (n == 0 || orders <= 0) return;

    // Every element is set below before it is read.
    work.alpha.resize(n);
    work.value.resize(n * per_vertex);
    work.derivative.resize(n * per_vertex);
    work.edges.resize(n);
    Harmonic* const alpha = work.alpha.data();
    Harmonic* const value = work.value.data();
    Harmonic* const derivative = work.derivative.data();
    const EdgeCoefficient* const edges = work.edges.data();
    for (uint32_t j = 0; j < n; ++j) {
        const double ax = v[j].x - centre.x;
        const double ay = v[j].y - centre.y;
        alpha[j] = {ax, ay};
        const double scale = r / (ax * ax + ay * ay);  // q = r / alpha, as the harmonics form it
        vertex_series({scale * ax, -scale * ay}, r, orders, &value[j * per_vertex], &derivative[j * per_vertex]);
        const Point& next = v[j + 1 == n ? 0 : j + 1];
        work.edges[j] = edge_coefficient(bx, by, next.x - v[j].x, next.y - v[j].y);
    }

    for (uint32_t a = 0; a < n; ++a) {
        const uint32_t b = a + 1 == n ? 0 : a + 1;
        const EdgeCoefficient& e = edges[a];
        // The edge coefficient through its edge vector d = V_b - V_a and the
        // remanence, times g_k(a) - g_k(b).
        Harmonic* ax = d_vertex + 2 * a * per_vertex;
        Harmonic* ay = ax + per_vertex;
        Harmonic* bxs = d_vertex + 2 * b * per_vertex;
        Harmonic* bys = bxs + per_vertex;
        for (int k = 0; k < orders; ++k) {
            Harmonic g = value[a * per_vertex + k] - value[b * per_vertex + k];
            if (k == 0) g += log_ratio(alpha[a], alpha[b]);
            const Harmonic by_dx = times(e.d_dx, g);
            const Harmonic by_dy = times(e.d_dy, g);
            ax[k] -= by_dx;
            ay[k] -= by_dy;
            bxs[k] += by_dx;
            bys[k] += by_dy;
            d_remanence[k] += times(e.d_bx, g);
            d_remanence[per_vertex + k] += times(e.d_by, g);
        }
        // The vertex term of V_a with its weight w = c_(leaving) - c_(arriving).
        const Harmonic w = e.c - edges[a == 0 ? n - 1 : a - 1].c;
        if (w == Harmonic{}) continue;
        for (int k = 0; k < orders; ++k) {
            const Harmonic t = times(w, derivative[a * per_vertex + k]);
            ax[k] += t;
            ay[k] += Harmonic{-t.imag(), t.real()};  // i t
        }
    }
}
