// Bounded linear least squares by the active-set method of Stark and Parker.
//
// Every unknown is held at its lower or upper bound or is free.  The free
// unknowns solve the unconstrained problem with the others held; when that
// solution leaves the box, the step goes only as far as the first bound met
// and that unknown is held there.  When the free solution lies in the box,
// the gradient g = A^T (b - A x) says whether some held unknown would lower
// the objective by moving inwards (g_j > 0 at a lower bound, g_j < 0 at an
// upper one); the one with the largest |g_j| is freed, else x is optimal
// (the Karush-Kuhn-Tucker conditions hold).  The ridge is the extra rows
// mu I under A and zeros under b, mu = ridge |A|_F.
#include "analysis/bounded_lsq.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "core/text.h"

namespace {

constexpr const char* kSource = "bounded_lsq";

enum class Held { lower, upper, free };

// Least-squares solution of M z = y (M: p x q, column-major columns) by
// Householder QR; a column whose diagonal falls below 1e-14 of the largest
// gets z = 0 (it adds nothing that the other columns do not).
std::vector<double> qr_solve(std::vector<std::vector<double>> columns, std::vector<double> y) {
    const int q = static_cast<int>(columns.size());
    const int p = static_cast<int>(y.size());
    std::vector<double> diagonal(q, 0.0);
    for (int j = 0; j < q && j < p; ++j) {
        std::vector<double>& v = columns[j];
        double norm_sq = 0.0;
        for (int i = j; i < p; ++i) norm_sq += v[i] * v[i];
        const double norm = std::sqrt(norm_sq);
        if (norm == 0.0) continue;
        const double alpha = v[j] > 0.0 ? -norm : norm;  // R_jj, of the sign that avoids cancellation
        v[j] -= alpha;                                   // Householder vector in v[j..p-1]
        double vv = 0.0;
        for (int i = j; i < p; ++i) vv += v[i] * v[i];
        const auto reflect = [&](std::vector<double>& target) {
            double dot = 0.0;
            for (int i = j; i < p; ++i) dot += v[i] * target[i];
            const double factor = 2.0 * dot / vv;
            for (int i = j; i < p; ++i) target[i] -= factor * v[i];
        };
        for (int k = j + 1; k < q; ++k) reflect(columns[k]);
        reflect(y);
        diagonal[j] = alpha;
    }
    double largest = 0.0;
    for (double d : diagonal) largest = std::max(largest, std::fabs(d));
    std::vector<double> z(q, 0.0);
    for (int j = std::min(q, p) - 1; j >= 0; --j) {
        if (!(std::fabs(diagonal[j]) > 1e-14 * largest)) continue;
        double sum = y[j];
        for (int k = j + 1; k < q; ++k) sum -= columns[k][j] * z[k];
        z[j] = sum / diagonal[j];
    }
    return z;
}

void check(const BoundedLsqProblem& pr) {
    if (pr.rows < 0 || pr.cols < 0 || pr.a.size() != static_cast<std::size_t>(pr.rows) * pr.cols ||
        pr.b.size() != static_cast<std::size_t>(pr.rows) || pr.lower.size() != static_cast<std::size_t>(pr.cols) ||
        pr.upper.size() != static_cast<std::size_t>(pr.cols))
        throw_error(kSource, "The bounded least-squares problem's sizes do not agree.");
    for (int j = 0; j < pr.cols; ++j)
        if (!(pr.lower[j] <= pr.upper[j]) || !std::isfinite(pr.lower[j]) || !std::isfinite(pr.upper[j]))
            throw_error(kSource, string_printf("Bounds of unknown %d are not an interval: [%g, %g].", j + 1,
                                               pr.lower[j], pr.upper[j]));
    if (!(pr.ridge >= 0.0)) throw_error(kSource, "The ridge must not be negative.");
}

}  // namespace

BoundedLsqResult bounded_least_squares(const BoundedLsqProblem& problem) {
    check(problem);
    const int m = problem.rows;
    const int n = problem.cols;
    double frobenius_sq = 0.0;
    for (double v : problem.a) frobenius_sq += v * v;
    const double frobenius = std::sqrt(frobenius_sq);
    const double mu = problem.ridge * frobenius;
    const int p = m + n;  // rows of the augmented problem

    // Augmented columns [A; mu I] and right-hand side [b; 0].
    std::vector<std::vector<double>> column(n, std::vector<double>(p, 0.0));
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < m; ++i) column[j][i] = problem.a[static_cast<std::size_t>(i) * n + j];
        column[j][m + j] = mu;
    }
    std::vector<double> rhs(p, 0.0);
    std::copy(problem.b.begin(), problem.b.end(), rhs.begin());
    double b_norm_sq = 0.0;
    for (double v : rhs) b_norm_sq += v * v;
    const double b_norm = std::sqrt(b_norm_sq);
    const double gradient_tolerance = 1e-12 * std::max(frobenius, mu) * std::max(b_norm, 1e-300);

    BoundedLsqResult result;
    result.x = problem.lower;
    std::vector<Held> held(n, Held::lower);
    std::vector<bool> blocked(n, false);  // freed without effect since the last progress
    const int max_iterations = 20 * (n + 1);

    const auto residual = [&](std::vector<double>* r) {
        *r = rhs;
        for (int j = 0; j < n; ++j)
            if (result.x[j] != 0.0)
                for (int i = 0; i < p; ++i) (*r)[i] -= column[j][i] * result.x[j];
    };

    std::vector<double> r;
    while (true) {
        throw_if_cancelled(problem.cancel, kSource);
        residual(&r);
        int entering = -1;
        double best = gradient_tolerance;
        for (int j = 0; j < n; ++j) {
            if (held[j] == Held::free || blocked[j] || problem.lower[j] == problem.upper[j]) continue;
            double g = 0.0;
            for (int i = 0; i < p; ++i) g += column[j][i] * r[i];
            const double gain = held[j] == Held::lower ? g : -g;
            if (gain > best) {
                best = gain;
                entering = j;
            }
        }
        if (entering < 0) break;  // optimal
        const Held was = held[entering];
        held[entering] = Held::free;

        bool first = true;
        while (true) {
            if (result.iterations >= max_iterations) {
                result.stop = BoundedLsqStop::iteration_limit;
                residual(&r);
                double norm_sq = 0.0;
                for (int i = 0; i < m; ++i) norm_sq += r[i] * r[i];
                result.residual = std::sqrt(norm_sq);
                return result;
            }
            std::vector<int> free_index;
            for (int j = 0; j < n; ++j)
                if (held[j] == Held::free) free_index.push_back(j);
            std::vector<double> y = rhs;
            for (int j = 0; j < n; ++j)
                if (held[j] != Held::free && result.x[j] != 0.0)
                    for (int i = 0; i < p; ++i) y[i] -= column[j][i] * result.x[j];
            std::vector<std::vector<double>> sub;
            for (int j : free_index) sub.push_back(column[j]);
            const std::vector<double> z = qr_solve(std::move(sub), std::move(y));
            ++result.iterations;

            if (first) {
                // Rounding can leave the entering unknown's solution on the
                // wrong side of its bound: then it cannot move, and waits.
                first = false;
                const std::size_t e = std::find(free_index.begin(), free_index.end(), entering) - free_index.begin();
                const bool inwards =
                    was == Held::lower ? z[e] > problem.lower[entering] : z[e] < problem.upper[entering];
                if (!inwards) {
                    held[entering] = was;
                    blocked[entering] = true;
                    break;
                }
            }

            // The step towards z, cut at the first bound it meets.
            double step = 1.0;
            int stopper = -1;
            for (std::size_t f = 0; f < free_index.size(); ++f) {
                const int j = free_index[f];
                const double d = z[f] - result.x[j];
                double limit = 1.0;
                if (z[f] < problem.lower[j])
                    limit = (problem.lower[j] - result.x[j]) / d;
                else if (z[f] > problem.upper[j])
                    limit = (problem.upper[j] - result.x[j]) / d;
                else
                    continue;
                if (limit < step) {
                    step = std::max(limit, 0.0);
                    stopper = j;
                }
            }
            for (std::size_t f = 0; f < free_index.size(); ++f) {
                const int j = free_index[f];
                result.x[j] += step * (z[f] - result.x[j]);
            }
            if (stopper < 0) {
                std::fill(blocked.begin(), blocked.end(), false);
                break;  // z lies in the box
            }
            // Hold the unknown that met its bound, and any other now on one.
            for (int j : free_index) {
                const double span = problem.upper[j] - problem.lower[j];
                const double slack = 1e-14 * std::max(span, 1.0);
                if (j == stopper || result.x[j] <= problem.lower[j] + slack ||
                    result.x[j] >= problem.upper[j] - slack) {
                    const bool at_lower = result.x[j] - problem.lower[j] <= problem.upper[j] - result.x[j];
                    held[j] = at_lower ? Held::lower : Held::upper;
                    result.x[j] = at_lower ? problem.lower[j] : problem.upper[j];
                }
            }
        }
    }
    residual(&r);
    double norm_sq = 0.0;
    for (int i = 0; i < m; ++i) norm_sq += r[i] * r[i];
    result.residual = std::sqrt(norm_sq);
    return result;
}
