// Bounded least squares, checked against a brute-force search over every
// assignment of the unknowns to a bound or to the free set (small problems),
// and against the optimality conditions of the convex problem (large ones).
#include "analysis/bounded_lsq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/error.h"

namespace {

// A fixed sequence of numbers in [-1, 1).
struct Sequence {
    uint64_t state;
    double next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
    }
};

BoundedLsqProblem random_problem(int rows, int cols, uint64_t seed, double ridge) {
    Sequence s{seed};
    BoundedLsqProblem p;
    p.rows = rows;
    p.cols = cols;
    p.ridge = ridge;
    for (int i = 0; i < rows * cols; ++i) p.a.push_back(s.next());
    for (int i = 0; i < rows; ++i) p.b.push_back(3.0 * s.next());
    for (int j = 0; j < cols; ++j) {
        const double lo = 0.5 * s.next();
        p.lower.push_back(lo);
        p.upper.push_back(lo + 0.2 + 0.5 * (s.next() + 1.0));
    }
    return p;
}

// |A x - b|^2 + mu^2 |x|^2 with mu = ridge |A|_F.
double objective(const BoundedLsqProblem& p, const std::vector<double>& x) {
    double frob = 0.0;
    for (double v : p.a) frob += v * v;
    const double mu2 = p.ridge * p.ridge * frob;
    double sum = 0.0;
    for (int i = 0; i < p.rows; ++i) {
        double r = -p.b[i];
        for (int j = 0; j < p.cols; ++j) r += p.a[i * p.cols + j] * x[j];
        sum += r * r;
    }
    for (double v : x) sum += mu2 * v * v;
    return sum;
}

// The brute-force minimiser: for every assignment of each unknown to its
// lower bound, its upper bound or the free set, the free unknowns from the
// normal equations by Gaussian elimination; the best assignment that stays
// in the box.
double brute_force_minimum(const BoundedLsqProblem& p) {
    double frob = 0.0;
    for (double v : p.a) frob += v * v;
    const double mu2 = p.ridge * p.ridge * frob;
    const int n = p.cols;
    int assignments = 1;
    for (int j = 0; j < n; ++j) assignments *= 3;
    double best = INFINITY;
    for (int code = 0; code < assignments; ++code) {
        std::vector<int> kind(n);
        for (int j = 0, c = code; j < n; ++j, c /= 3) kind[j] = c % 3;  // 0 lower, 1 upper, 2 free
        std::vector<double> x(n);
        std::vector<int> free;
        for (int j = 0; j < n; ++j) {
            if (kind[j] == 2) free.push_back(j);
            x[j] = kind[j] == 1 ? p.upper[j] : p.lower[j];
        }
        const int f = static_cast<int>(free.size());
        std::vector<std::vector<double>> m(f, std::vector<double>(f + 1, 0.0));
        for (int u = 0; u < f; ++u) {
            for (int i = 0; i < p.rows; ++i) {
                double fixed = p.b[i];
                for (int j = 0; j < n; ++j)
                    if (kind[j] != 2) fixed -= p.a[i * n + j] * x[j];
                for (int v = 0; v < f; ++v) m[u][v] += p.a[i * n + free[u]] * p.a[i * n + free[v]];
                m[u][f] += p.a[i * n + free[u]] * fixed;
            }
            m[u][u] += mu2;
        }
        for (int c = 0; c < f; ++c) {  // elimination with partial pivoting
            int pivot = c;
            for (int r = c + 1; r < f; ++r)
                if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
            std::swap(m[c], m[pivot]);
            for (int r = c + 1; r < f; ++r) {
                const double factor = m[r][c] / m[c][c];
                for (int k = c; k <= f; ++k) m[r][k] -= factor * m[c][k];
            }
        }
        bool inside = true;
        for (int c = f - 1; c >= 0; --c) {
            double sum = m[c][f];
            for (int k = c + 1; k < f; ++k) sum -= m[c][k] * x[free[k]];
            x[free[c]] = sum / m[c][c];
            if (!(x[free[c]] >= p.lower[free[c]] - 1e-12 && x[free[c]] <= p.upper[free[c]] + 1e-12)) inside = false;
        }
        if (inside) best = std::min(best, objective(p, x));
    }
    return best;
}

TEST(BoundedLsq, FindsTheBruteForceMinimum) {
    struct Case {
        int rows, cols;
        double ridge;
    };
    // Overdetermined, square, and underdetermined with a ridge.
    for (const Case c : {Case{8, 3, 0.0}, Case{12, 6, 0.0}, Case{6, 6, 0.0}, Case{4, 6, 0.05}, Case{9, 5, 0.01}}) {
        for (uint64_t seed = 1; seed <= 12; ++seed) {
            const BoundedLsqProblem p = random_problem(c.rows, c.cols, seed * 7919 + c.rows, c.ridge);
            const BoundedLsqResult r = bounded_least_squares(p);
            ASSERT_EQ(r.stop, BoundedLsqStop::optimal);
            for (int j = 0; j < p.cols; ++j) {
                EXPECT_GE(r.x[j], p.lower[j]);
                EXPECT_LE(r.x[j], p.upper[j]);
            }
            const double expected = brute_force_minimum(p);
            EXPECT_NEAR(objective(p, r.x), expected, 1e-10 * (1.0 + expected))
                << c.rows << "x" << c.cols << " seed " << seed;
        }
    }
}

TEST(BoundedLsq, MeetsTheOptimalityConditionsOnAShimSizedProblem) {
    // 40 rows, 32 unknowns in [0, 1], nearly collinear neighbouring columns
    // as neighbouring shim sites give: x is optimal when every free unknown
    // has zero gradient and every held one a gradient pointing out of the box.
    Sequence s{42};
    BoundedLsqProblem p;
    p.rows = 40;
    p.cols = 32;
    p.ridge = 0.0;
    for (int i = 0; i < p.rows; ++i)
        for (int j = 0; j < p.cols; ++j) p.a.push_back(std::cos((i + 1) * 0.19 * j + 0.3 * i) + 1e-3 * s.next());
    for (int i = 0; i < p.rows; ++i) p.b.push_back(4.0 * s.next());
    p.lower.assign(p.cols, 0.0);
    p.upper.assign(p.cols, 1.0);
    const BoundedLsqResult r = bounded_least_squares(p);
    ASSERT_EQ(r.stop, BoundedLsqStop::optimal);
    int free = 0;
    for (int j = 0; j < p.cols; ++j) {
        double g = 0.0;  // d/dx_j of |Ax - b|^2 / 2
        for (int i = 0; i < p.rows; ++i) {
            double res = -p.b[i];
            for (int k = 0; k < p.cols; ++k) res += p.a[i * p.cols + k] * r.x[k];
            g += p.a[i * p.cols + j] * res;
        }
        if (r.x[j] == 0.0)
            EXPECT_GE(g, -1e-9) << j;
        else if (r.x[j] == 1.0)
            EXPECT_LE(g, 1e-9) << j;
        else {
            EXPECT_NEAR(g, 0.0, 1e-9) << j;
            ++free;
        }
    }
    EXPECT_GT(free, 0);
    EXPECT_LT(free, p.cols);  // the bounds are active: a real test of the holding
}

TEST(BoundedLsq, RefusesMalformedProblems) {
    BoundedLsqProblem p = random_problem(4, 2, 3, 0.0);
    p.upper[1] = p.lower[1] - 0.1;
    EXPECT_THROW(bounded_least_squares(p), WedgeoptError);
    BoundedLsqProblem q = random_problem(4, 2, 3, 0.0);
    q.b.pop_back();
    EXPECT_THROW(bounded_least_squares(q), WedgeoptError);
}

}  // namespace
