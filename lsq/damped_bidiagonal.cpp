// Golub-Kahan bidiagonalisation by Householder reflections, then Elden's
// elimination of the damping rows for each lambda.
#include "lsq/damped_bidiagonal.h"

#include <cmath>

namespace {

// |(f, g)|: the plain square root where the squares neither overflow nor
// underflow (a Jacobian of tesla per unit parameter is far from both), else
// hypot, which guards both but is several times slower.
double length(double f, double g) {
    const double sum = f * f + g * g;
    if (sum > 1e-280 && sum < 1e280) return std::sqrt(sum);
    return std::hypot(f, g);
}

// Householder vector v (v[0 .. count-1]) with H x = beta e_0 for
// x = v on entry, H = I - tau v v^T.  Returns tau (0: no reflection needed).
double householder(double* v, int count, double* beta) {
    double tail = 0.0;
    for (int i = 1; i < count; ++i) tail += v[i] * v[i];
    const double x0 = v[0];
    if (tail == 0.0) {
        *beta = x0;
        return 0.0;
    }
    const double norm = std::sqrt(x0 * x0 + tail);
    const double b = x0 >= 0.0 ? -norm : norm;  // the sign against cancellation
    v[0] = x0 - b;
    *beta = b;
    return 2.0 / (v[0] * v[0] + tail);
}

}  // namespace

DampedBidiagonal damped_bidiagonal_factor(const double* const* jacobian, const double* residuals) {
    const int rows = matrix_rows(jacobian);
    const int n = matrix_cols(jacobian);
    const int m = rows > n ? rows : n;  // zero rows below a short J
    std::vector<double> a(static_cast<std::size_t>(m) * n, 0.0);
    std::vector<double> b(static_cast<std::size_t>(m), 0.0);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < n; ++j) a[static_cast<std::size_t>(i) * n + j] = jacobian[i][j];
        b[i] = residuals[i];
    }
    const auto at = [&](int i, int j) -> double& { return a[static_cast<std::size_t>(i) * n + j]; };

    DampedBidiagonal f;
    f.n = n;
    f.d.assign(n, 0.0);
    f.e.assign(n, 0.0);
    f.p.assign(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i) f.p[static_cast<std::size_t>(i) * n + i] = 1.0;
    std::vector<double> v(static_cast<std::size_t>(m > n ? m : n));
    std::vector<double> dots(static_cast<std::size_t>(m > n ? m : n));

    for (int j = 0; j < n; ++j) {
        // Left: column j below the diagonal to zero (rows j .. m-1), and b alike.
        const int count = m - j;
        for (int i = 0; i < count; ++i) v[i] = at(j + i, j);
        double beta = 0.0;
        double tau = householder(v.data(), count, &beta);
        if (tau != 0.0) {
            for (int c = j + 1; c < n; ++c) dots[c] = 0.0;
            for (int i = 0; i < count; ++i) {
                const double* row = &at(j + i, 0);
                for (int c = j + 1; c < n; ++c) dots[c] += v[i] * row[c];
            }
            for (int i = 0; i < count; ++i) {
                double* row = &at(j + i, 0);
                const double factor = tau * v[i];
                for (int c = j + 1; c < n; ++c) row[c] -= factor * dots[c];
            }
            double vb = 0.0;
            for (int i = 0; i < count; ++i) vb += v[i] * b[j + i];
            for (int i = 0; i < count; ++i) b[j + i] -= tau * vb * v[i];
        }
        f.d[j] = beta;
        if (j + 1 >= n) break;

        // Right: row j beyond the superdiagonal to zero (columns j+1 .. n-1),
        // applied to rows j+1 .. m-1 and accumulated into P = P H.
        const int width = n - j - 1;
        for (int c = 0; c < width; ++c) v[c] = at(j, j + 1 + c);
        tau = householder(v.data(), width, &beta);
        f.e[j] = beta;
        if (tau == 0.0) continue;
        for (int i = j + 1; i < m; ++i) {
            double* row = &at(i, j + 1);
            double s = 0.0;
            for (int c = 0; c < width; ++c) s += row[c] * v[c];
            s *= tau;
            for (int c = 0; c < width; ++c) row[c] -= s * v[c];
        }
        for (int i = 0; i < n; ++i) {
            double* row = &f.p[static_cast<std::size_t>(i) * n + j + 1];
            double s = 0.0;
            for (int c = 0; c < width; ++c) s += row[c] * v[c];
            s *= tau;
            for (int c = 0; c < width; ++c) row[c] -= s * v[c];
        }
    }
    f.z.assign(b.begin(), b.begin() + n);
    return f;
}

// Row i of B is (d_i at i, e_i at i+1 | z_i).  Before it, a fill row (phi at
// i | phi_rhs) left by row i-1, and the damping row (lambda at i | 0).  A
// rotation [c s; -s c] of row i with either takes the other's element at i
// to zero and leaves -s e_i at i+1 in it; the two rows so left at i+1 are
// rotated into one, the fill of row i+1 (the other is zero and adds only to
// the residual).
Vector damped_bidiagonal_step(const DampedBidiagonal& f, double lambda) {
    const int n = f.n;
    std::vector<double> d(n), e(n), z(n);
    double fill = 0.0, fill_rhs = 0.0;
    for (int i = 0; i < n; ++i) {
        double di = f.d[i], ei = f.e[i], zi = f.z[i];
        double f1 = 0.0, f1_rhs = 0.0;
        if (fill != 0.0) {
            const double rho = length(di, fill);
            const double c = di / rho, s = fill / rho;
            f1 = -s * ei;
            f1_rhs = -s * zi + c * fill_rhs;
            di = rho;
            ei *= c;
            zi = c * zi + s * fill_rhs;
        }
        double f2 = 0.0, f2_rhs = 0.0;
        if (lambda != 0.0) {
            const double rho = length(di, lambda);
            const double c = di / rho, s = lambda / rho;
            f2 = -s * ei;
            f2_rhs = -s * zi;
            di = rho;
            ei *= c;
            zi *= c;
        }
        d[i] = di;
        e[i] = ei;
        z[i] = zi;
        if (f1 == 0.0 && f2 == 0.0) {
            fill = 0.0;
            fill_rhs = 0.0;
        } else {
            const double rho = length(f1, f2);
            fill = rho;
            fill_rhs = (f1 / rho) * f1_rhs + (f2 / rho) * f2_rhs;
        }
    }
    std::vector<double> y(n);
    for (int i = n - 1; i >= 0; --i) {
        const double sum = z[i] - (i + 1 < n ? e[i] * y[i + 1] : 0.0);
        y[i] = d[i] != 0.0 ? sum / d[i] : 0.0;
    }
    Vector delta = vector_alloc(static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) {
        const double* row = &f.p[static_cast<std::size_t>(i) * n];
        double sum = 0.0;
        for (int c = 0; c < n; ++c) sum += row[c] * y[c];
        delta[i] = sum;
    }
    return delta;
}
