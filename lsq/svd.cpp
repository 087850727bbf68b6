// Thin singular value decomposition A = sum_j S[j] U[:, j] W[j, :].
//
// Golub-Kahan Householder bidiagonalisation, then Demmel-Kahan implicit
// zero-shift QR sweeps on the bidiagonal until its largest off-diagonal
// element is at most 1e-15 (absolute).  Zero-shift sweeps need no splitting
// or deflation and keep every element non-negative, so the values are
// returned as the sweeps leave them, neither sorted nor sign-corrected.
//
// Only the smaller orthogonal factor (k x k, k = min(m, n)) is carried through
// the sweeps: W when m >= n, U when m < n.  The other factor is formed once at
// the end from A itself, so that a tall Jacobian never needs an m x m matrix.
#include <algorithm>
#include <cmath>
#include <vector>

#include "lsq/svd.h"

namespace {

constexpr double kOffDiagonalTolerance = 1e-15;
constexpr int kMaxSweeps = 1000;

Matrix identity(int size) {
    Matrix a = matrix_new(size, size);
    for (int i = 0; i < size; ++i)
        for (int j = 0; j < size; ++j) a[i][j] = i == j ? 1.0 : 0.0;
    return a;
}

// M = H M with H = I - 2 v v^T / (v^T v), touching rows from `from` on.
void householder_left(Matrix a, const double* v, int from) {
    const int rows = matrix_rows(a);
    const int cols = matrix_cols(a);
    double h = 0.0;
    for (int t = from; t < rows; ++t) h += v[t] * v[t];
    if (h == 0.0) return;
    const double scale = 2.0 / h;
    // s_c = sum over t of a[t][c] v[t], each column's sum in the order of t,
    // then a[t][c] -= scale s_c v[t]: by rows, so that the inner loops run
    // along the rows' storage; every element sees the operations of the
    // column-by-column form in the same order.
    std::vector<double> s(static_cast<std::size_t>(cols), 0.0);
    for (int t = from; t < rows; ++t) {
        const double* row = a[t];
        const double vt = v[t];
        for (int c = 0; c < cols; ++c) s[c] += row[c] * vt;
    }
    for (int t = from; t < rows; ++t) {
        double* row = a[t];
        const double vt = v[t];
        for (int c = 0; c < cols; ++c) row[c] -= scale * s[c] * vt;
    }
}

// M = M H, touching columns from `from` on.
void householder_right(Matrix a, const double* v, int from) {
    const int rows = matrix_rows(a);
    const int cols = matrix_cols(a);
    double h = 0.0;
    for (int t = from; t < cols; ++t) h += v[t] * v[t];
    if (h == 0.0) return;
    const double scale = 2.0 / h;
    for (int r = 0; r < rows; ++r) {
        double* row = a[r];
        double s = 0.0;
        for (int t = from; t < cols; ++t) s += row[t] * v[t];
        for (int t = from; t < cols; ++t) row[t] -= scale * s * v[t];
    }
}

// Reflection vector for the segment x = segment[0 .. count-1], which starts at
// position `at` of a row or column of length `length`.  The reflection maps x
// onto +|x| e_1 (no sign choice against cancellation).  Returns false when no
// reflection is needed: x[0] already equals |x| (an all-zero segment
// included) or |x| is not a number.
bool householder_vector(const std::vector<double>& segment, int at, std::vector<double>& v) {
    double sum = 0.0;
    for (double x : segment) sum += x * x;
    const double norm = std::sqrt(sum);
    if (std::isnan(norm) || segment[0] == norm) return false;
    std::fill(v.begin(), v.end(), 0.0);
    v[at] = segment[0] - norm;
    for (std::size_t t = 1; t < segment.size(); ++t) v[at + t] = segment[t];
    return true;
}

// Column step at (i, i): reflect column i of the working copy below the
// diagonal to zero.  Returns the reflection vector (length m) in v.
bool householder_column(const Matrix a, int i, std::vector<double>& v) {
    const int m = matrix_rows(a);
    std::vector<double> segment(m - i);
    for (int t = i; t < m; ++t) segment[t - i] = a[t][i];
    return householder_vector(segment, i, v);
}

// Row step at row i: reflect row i of the working copy right of the
// superdiagonal to zero.  Returns the reflection vector (length n) in v.
bool householder_row(const Matrix a, int i, std::vector<double>& v) {
    const int n = matrix_cols(a);
    std::vector<double> segment(a[i] + i + 1, a[i] + n);
    return householder_vector(segment, i + 1, v);
}

// Reduces the working copy to upper bidiagonal form in place and returns the
// carried factor: U (m x m) accumulating the left reflections when m < n,
// else W (n x n) accumulating the right reflections as row operations.
Matrix bidiagonalise(Matrix a) {
    const int m = matrix_rows(a);
    const int n = matrix_cols(a);
    const int k = m < n ? m : n;
    const bool carry_u = m < n;
    Matrix carried = identity(carry_u ? m : n);

    std::vector<double> column_v(m);
    std::vector<double> row_v(n);
    for (int i = 0; i < k; ++i) {
        if (householder_column(a, i, column_v)) {
            householder_left(a, column_v.data(), i);
            if (carry_u) householder_right(carried, column_v.data(), i);  // U = U H
        }
        if (i + 1 < n && householder_row(a, i, row_v)) {
            householder_right(a, row_v.data(), i + 1);
            if (!carry_u) householder_left(carried, row_v.data(), i + 1);  // W = H W
        }
    }
    return carried;
}

// d[t] = a[t][t]; e[t] = a[t][t+1] for t < k-1; e[k-1] = a[k-1][k] when the
// reduced matrix has the extra column (m < n), else 0.
void bidiagonal_extract(const Matrix a, double* d, double* e) {
    const int m = matrix_rows(a);
    const int n = matrix_cols(a);
    const int k = m < n ? m : n;
    for (int t = 0; t < k; ++t) {
        d[t] = a[t][t];
        e[t] = t + 1 < n ? a[t][t + 1] : 0.0;
    }
}

struct Rotation {
    double cs, sn, r;
};

// Plane rotation with [cs sn; -sn cs] (f, g)^T = (r, 0)^T, computed without
// overflow in the squares.
Rotation rot(double f, double g) {
    if (f == 0.0) return {0.0, 1.0, g};
    if (std::fabs(f) >= std::fabs(g)) {
        const double t = g / f;
        const double q = std::sqrt(1.0 + t * t);
        return {1.0 / q, t / q, f * q};
    }
    const double t = f / g;
    const double q = std::sqrt(1.0 + t * t);
    return {t / q, 1.0 / q, g * q};
}

// Rows i and i+1 of W: (cs row_i + sn row_i+1, cs row_i+1 - sn row_i).
void rotate_rows(Matrix w, int i, double cs, double sn) {
    const int cols = matrix_cols(w);
    double* a = w[i];
    double* b = w[i + 1];
    for (int c = 0; c < cols; ++c) {
        const double x = a[c];
        const double y = b[c];
        a[c] = cs * x + sn * y;
        b[c] = cs * y - sn * x;
    }
}

// Columns i and i+1 of U, likewise.
void rotate_columns(Matrix u, int i, double cs, double sn) {
    const int rows = matrix_rows(u);
    for (int r = 0; r < rows; ++r) {
        double* row = u[r];
        const double x = row[i];
        const double y = row[i + 1];
        row[i] = cs * x + sn * y;
        row[i + 1] = cs * y - sn * x;
    }
}

// One implicit zero-shift QR sweep (Demmel-Kahan) on the bidiagonal (d, e) of
// order k.  Right rotations go into W's rows, left rotations into U's columns;
// at most one of the two is carried.  With U carried the bidiagonal has the
// extra column e[k-1], which the last right rotation folds into the square
// part.  Elements e[k-2] that do not exist (k = 1) are skipped.
void zeroshift_qr_sweep(double* d, double* e, int k, Matrix u, Matrix w) {
    double cs = 1.0;
    double oldcs = 1.0;
    double oldsn = 0.0;
    for (int i = 0; i + 1 < k; ++i) {
        const Rotation right = rot(cs * d[i], e[i]);
        cs = right.cs;
        const double sn = right.sn;
        if (w) rotate_rows(w, i, cs, sn);
        if (i > 0) e[i - 1] = oldsn * right.r;
        const Rotation left = rot(oldcs * right.r, sn * d[i + 1]);
        oldcs = left.cs;
        oldsn = left.sn;
        d[i] = left.r;
        if (u) rotate_columns(u, i, oldcs, oldsn);
    }
    if (u) {
        const Rotation last = rot(cs * d[k - 1], e[k - 1]);
        if (k >= 2) e[k - 2] = oldsn * last.r;
        d[k - 1] = oldcs * last.r;
        e[k - 1] = 0.0;
    } else {
        const double h = cs * d[k - 1];
        if (k >= 2) e[k - 2] = oldsn * h;
        d[k - 1] = oldcs * h;
    }
}

double largest_abs(const double* e, int k) {
    double g = 0.0;
    for (int t = 0; t < k; ++t) g = std::fmax(g, std::fabs(e[t]));
    return g;
}

}  // namespace

Vector matrix_svd(const double* const* a, Matrix* u_out, Matrix* w_out) {
    const int m = matrix_rows(a);
    const int n = matrix_cols(a);
    const int k = m < n ? m : n;
    const bool carry_u = m < n;

    Matrix work = matrix_copy(a);
    Matrix carried = bidiagonalise(work);
    Vector d = vector_alloc(static_cast<uint32_t>(k));
    std::vector<double> e(k);
    bidiagonal_extract(work, d, e.data());
    matrix_free(work);

    Matrix u = carry_u ? carried : nullptr;
    Matrix w = carry_u ? nullptr : carried;
    if (k > 0) {
        for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
            // written so that a NaN element also ends the iteration
            if (!(largest_abs(e.data(), k) > kOffDiagonalTolerance)) break;
            zeroshift_qr_sweep(d, e.data(), k, u, w);
        }
    }
    const double* s = d;

    // The factor that was not carried, from A: U = A W^T S^-1 or W = S^-1 U^T A.
    if (carry_u) {
        w = matrix_new(k, n);
        for (int i = 0; i < k; ++i)
            for (int j = 0; j < n; ++j) {
                if (s[i] == 0.0) {
                    w[i][j] = 0.0;
                    continue;
                }
                double sum = 0.0;
                for (int t = 0; t < m; ++t) sum += a[t][j] * u[t][i];
                w[i][j] = sum / s[i];
            }
    } else {
        u = matrix_new(m, k);
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < k; ++j) {
                if (s[j] == 0.0) {
                    u[i][j] = 0.0;
                    continue;
                }
                double sum = 0.0;
                for (int t = 0; t < n; ++t) sum += a[i][t] * w[j][t];
                u[i][j] = sum / s[j];
            }
    }
    *u_out = u;
    *w_out = w;
    return d;
}
