/*
 * Tests matrix_svd against Eigen on a table of shapes and ranks, and on small hand-made matrices
 * whose exact outputs are pinned. decompose takes ownership of the raw factors, recompose
 * multiplies them back, and with_singular_values builds inputs whose singular values are known.
 * The table test checks factor shapes (U is m×k, W is k×n, k = min(m, n)), that A is left
 * untouched, reconstruction to 1e-12 relative, sorted values against JacobiSVD, and orthonormality
 * for full-rank cases. The other tests cover diagonal, negative, rank-one, vector and empty
 * inputs.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lsq/svd.h"
#include "lsq_test_util.h"

namespace {

// W is held as k×n rows, not transposed, so A = U diag(S) W with no transpose anywhere.
struct Svd {
    OwnedVector s;
    OwnedMatrix u;
    OwnedMatrix w;
};

// The out-pointers start null; matrix_svd fills u and w and returns S, and all three are wrapped
// at once so the caller's assertions cannot leak them.
Svd decompose(const OwnedMatrix& a) {
    Matrix u = nullptr;
    Matrix w = nullptr;
    Vector s = matrix_svd(a.get(), &u, &w);
    return {OwnedVector(s), OwnedMatrix(u), OwnedMatrix(w)};
}

// sum_j S[j] U[:, j] W[j, :]
Eigen::MatrixXd recompose(const Svd& f) {
    const Eigen::MatrixXd u = to_eigen(f.u.get());
    const Eigen::MatrixXd w = to_eigen(f.w.get());
    const Eigen::VectorXd s = to_eigen(f.s.get(), f.s.size());
    // Shapes chain as m×k times k×k times k×n, giving the m×n matrix compared with A.
    return u * s.asDiagonal() * w;
}

// Singular values with a known spread, from random orthogonal factors.
Eigen::MatrixXd with_singular_values(int m, int n, const std::vector<double>& values, uint64_t seed) {
    // The Q of a Householder QR is orthogonal whatever the random input; seed + 1 keeps the two
    // factors different.
    const Eigen::MatrixXd q1 = Eigen::HouseholderQR<Eigen::MatrixXd>(random_eigen(m, m, seed)).householderQ();
    const Eigen::MatrixXd q2 = Eigen::HouseholderQR<Eigen::MatrixXd>(random_eigen(n, n, seed + 1)).householderQ();
    Eigen::MatrixXd sigma = Eigen::MatrixXd::Zero(m, n);
    // Only the first values.size() diagonal entries are set, so values may hold at most min(m, n)
    // entries; the others stay zero.
    for (std::size_t i = 0; i < values.size(); ++i) sigma(i, i) = values[i];
    return q1 * sigma * q2.transpose();
}

struct SvdCase {
    std::string name;
    Eigen::MatrixXd a;
    bool full_rank;  // the factors are then orthonormal
};

std::vector<SvdCase> svd_cases() {
    std::vector<SvdCase> cases;
    cases.push_back({"tall 5x2", random_eigen(5, 2, 9), true});
    cases.push_back({"wide 2x5", random_eigen(2, 5, 10), true});
    cases.push_back({"tall 7x3", random_eigen(7, 3, 11), true});
    cases.push_back({"wide 3x7", random_eigen(3, 7, 12), true});
    cases.push_back({"square 5x5", random_eigen(5, 5, 13), true});
    cases.push_back({"jacobian-like 40x16", random_eigen(40, 16, 14), true});
    // A 6×2 times 2×4 product has rank 2, below k = 4, so some singular values are zero to
    // rounding.
    cases.push_back({"rank 2 tall 6x4", random_eigen(6, 2, 15) * random_eigen(2, 4, 16), false});
    cases.push_back({"rank 2 wide 4x6", random_eigen(4, 2, 17) * random_eigen(2, 6, 18), false});
    Eigen::MatrixXd zero_columns = random_eigen(5, 4, 19);
    zero_columns.col(0).setZero();
    zero_columns.col(2).setZero();
    cases.push_back({"zero columns 5x4", zero_columns, false});
    Eigen::MatrixXd wide_zero_columns = random_eigen(3, 5, 20);
    wide_zero_columns.col(1).setZero();
    wide_zero_columns.col(4).setZero();
    // Two zero columns of five still leave a 3×5 matrix with rank 3 = k, so it counts as full
    // rank, unlike the 5×4 case whose rank drops to 2.
    cases.push_back({"zero columns wide 3x5", wide_zero_columns, true});
    cases.push_back({"all zero 3x3", Eigen::MatrixXd::Zero(3, 3), false});
    cases.push_back({"row 1x5", random_eigen(1, 5, 21), true});
    cases.push_back({"column 5x1", random_eigen(5, 1, 22), true});
    cases.push_back({"single 1x1", Eigen::MatrixXd::Constant(1, 1, -3.5), true});
    cases.push_back({"zero row 1x4", Eigen::MatrixXd::Zero(1, 4), false});
    // 1.59 and 1.57 lie so close that the zero-shift sweeps do not bring the
    // off-diagonal below 1e-15 within the 1000-sweep cap.
    cases.push_back({"close values 4x4", with_singular_values(4, 4, {3.0, 1.59, 1.57, 0.4}, 23), true});
    // A spread of 1e6 checks that the smallest value is still found to the absolute tolerance set
    // by the largest.
    cases.push_back({"spread values 6x3", with_singular_values(6, 3, {1e3, 1.0, 1e-3}, 25), true});
    return cases;
}

TEST(MatrixSvd, ReconstructsAndMatchesReferenceOnShapeTable) {
    for (const SvdCase& c : svd_cases()) {
        SCOPED_TRACE(c.name);
        const int m = static_cast<int>(c.a.rows());
        const int n = static_cast<int>(c.a.cols());
        const int k = std::min(m, n);
        const OwnedMatrix a = matrix_from_eigen(c.a);
        // The copy is taken before the call so the memcmp below can check bit for bit that
        // matrix_svd leaves A unchanged.
        const OwnedMatrix before(matrix_copy(a.get()));
        const Svd f = decompose(a);

        ASSERT_EQ(f.s.size(), k);
        ASSERT_EQ(f.u.rows(), m);
        ASSERT_EQ(f.u.cols(), k);
        ASSERT_EQ(f.w.rows(), k);
        ASSERT_EQ(f.w.cols(), n);

        for (int i = 0; i < m; ++i)
            EXPECT_EQ(0, std::memcmp(a[i], before[i], sizeof(double) * n)) << "A changed in row " << i;

        const double norm_a = c.a.norm();
        const double error = (recompose(f) - c.a).norm();
        // A zero A must rebuild exactly, since a relative bound would be zero anyway.
        if (norm_a == 0.0)
            EXPECT_EQ(error, 0.0);
        else
            EXPECT_LE(error, 1e-12 * norm_a);

        std::vector<double> ours(f.s.get(), f.s.get() + k);
        const Eigen::VectorXd ref = Eigen::JacobiSVD<Eigen::MatrixXd>(c.a).singularValues();
        std::vector<double> reference(ref.data(), ref.data() + ref.size());
        for (double v : ours) EXPECT_GE(v, 0.0);
        // Both lists are sorted because matrix_svd keeps no fixed order (the diagonal test keeps
        // input order) while JacobiSVD sorts descending.
        std::sort(ours.begin(), ours.end());
        std::sort(reference.begin(), reference.end());
        const double scale = reference.empty() ? 0.0 : reference.back();
        // The tolerance scales with the largest reference value, floored at 1: the spread case has
        // scale 1e3, giving 1e-9.
        for (int j = 0; j < k; ++j) EXPECT_NEAR(ours[j], reference[j], 1e-12 * std::max(scale, 1.0)) << j;

        // The factor carried through the sweeps (W for m >= n, else U) is a
        // product of reflections and rotations: orthonormal to rounding.  The
        // one formed from A at the end is orthonormal only as far as the
        // off-diagonal has converged (the 40 x 16 case stops at the sweep cap
        // with off-diagonal elements near 1e-9).
        if (c.full_rank) {
            const Eigen::MatrixXd u = to_eigen(f.u.get());
            const Eigen::MatrixXd w = to_eigen(f.w.get());
            const double u_error = (u.transpose() * u - Eigen::MatrixXd::Identity(k, k)).norm();
            const double w_error = (w * w.transpose() - Eigen::MatrixXd::Identity(k, k)).norm();
            EXPECT_LE(m >= n ? w_error : u_error, 1e-12);
            EXPECT_LE(m >= n ? u_error : w_error, 1e-8);
        }
    }
}

// diag(1, 2) comes back as S = (1, 2), unsorted, with U and W exactly the identity.
TEST(MatrixSvd, DiagonalInputNeedsNoReflectionAndKeepsItsOrder) {
    const OwnedMatrix a = matrix_from(2, 2, {1, 0, 0, 2});
    const Svd f = decompose(a);
    EXPECT_EQ(f.s[0], 1.0);
    EXPECT_EQ(f.s[1], 2.0);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            EXPECT_EQ(f.u[i][j], i == j ? 1.0 : 0.0);
            EXPECT_EQ(f.w[i][j], i == j ? 1.0 : 0.0);
        }
}

// The sign of -2 goes into U's first column so S stays non-negative while W stays the identity.
TEST(MatrixSvd, NegativeDiagonalIsReflectedIntoU) {
    const OwnedMatrix a = matrix_from(2, 2, {-2, 0, 0, 1});
    const Svd f = decompose(a);
    EXPECT_DOUBLE_EQ(f.s[0], 2.0);
    EXPECT_DOUBLE_EQ(f.s[1], 1.0);
    const double u_expected[2][2] = {{-1, 0}, {0, 1}};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            EXPECT_DOUBLE_EQ(f.u[i][j], u_expected[i][j]);
            EXPECT_DOUBLE_EQ(f.w[i][j], i == j ? 1.0 : 0.0);
        }
}

// The nonzero column (1, 2, 3) has norm sqrt(1 + 4 + 9) = sqrt(14); the zero value's U column must
// be exactly zero, whichever side the zero column lies on.
TEST(MatrixSvd, RankOneThreeByTwoGivesAnExactZeroValueAndZeroColumn) {
    struct Case {
        const char* name;
        OwnedMatrix a;
    };
    Case cases[] = {{"zero column last", matrix_from(3, 2, {1, 0, 2, 0, 3, 0})},
                    {"zero column first", matrix_from(3, 2, {0, 1, 0, 2, 0, 3})}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Svd f = decompose(c.a);
        EXPECT_NEAR(f.s[0], std::sqrt(14.0), 1e-14);
        EXPECT_EQ(f.s[1], 0.0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(f.u[i][1], 0.0);
        EXPECT_LE((recompose(f) - to_eigen(c.a.get())).norm(), 1e-14);
    }
}

// A 1×4 row has one value, its norm sqrt(1 + 4 + 4 + 16) = 5, and a 1×1 U that can only be ±1.
TEST(MatrixSvd, OneByNAndMByOneGiveTheNormAsSingleValue) {
    const OwnedMatrix row = matrix_from(1, 4, {-1, 2, -2, 4});  // norm 5
    const Svd fr = decompose(row);
    ASSERT_EQ(fr.s.size(), 1);
    EXPECT_NEAR(fr.s[0], 5.0, 1e-14);
    EXPECT_NEAR(std::fabs(fr.u[0][0]), 1.0, 1e-15);

    const OwnedMatrix column = matrix_from(3, 1, {2, -3, 6});  // norm 7
    const Svd fc = decompose(column);
    ASSERT_EQ(fc.s.size(), 1);
    EXPECT_NEAR(fc.s[0], 7.0, 1e-14);
    EXPECT_NEAR(std::fabs(fc.w[0][0]), 1.0, 1e-15);
}

// A 4×0 input gives k = 0: U keeps its 4 rows with no columns, and W is 0×0.
TEST(MatrixSvd, EmptyMatrixGivesEmptyFactors) {
    const OwnedMatrix a(matrix_new(4, 0));
    const Svd f = decompose(a);
    EXPECT_EQ(f.s.size(), 0);
    EXPECT_EQ(f.u.rows(), 4);
    EXPECT_EQ(f.u.cols(), 0);
    EXPECT_EQ(f.w.rows(), 0);
    EXPECT_EQ(f.w.cols(), 0);
}

}  // namespace
