// The bidiagonal (Elden) damped steps against an independent solution of the
// augmented problem [J; lambda I] delta ~ [r; 0] (Eigen's column-pivoted QR)
// and against the SVD steps of the finite-difference default.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>

#include "lsq/damped_bidiagonal.h"
#include "lsq/dampedstep.h"
#include "lsq/svd.h"
#include "lsq_test_util.h"

namespace {

TEST(DampedBidiagonalStep, SolvesTheDampedProblemAsTheSvdDoes) {
    struct Case {
        const char* name;
        Eigen::MatrixXd j;
    };
    // The design's shape (40 residuals, 16 parameters, singular values over
    // five decades), a wide one (zero rows added), a rank-1 one and one with
    // a zero column (a parameter that moves nothing).
    Eigen::MatrixXd graded = random_eigen(40, 16, 61);
    for (int c = 0; c < 16; ++c) graded.col(c) *= std::pow(10.0, -5.0 * c / 15.0);
    Eigen::MatrixXd zero_column = random_eigen(9, 4, 62);
    zero_column.col(2).setZero();
    const Case cases[] = {{"graded 40x16", graded},
                          {"wide 3x6", random_eigen(3, 6, 63)},
                          {"rank 1 tall 5x3", random_eigen(5, 1, 64) * random_eigen(1, 3, 65)},
                          {"zero column 9x4", zero_column}};
    for (const Case& c : cases) {
        const int m = static_cast<int>(c.j.rows());
        const int n = static_cast<int>(c.j.cols());
        const OwnedMatrix j = matrix_from_eigen(c.j);
        const Eigen::VectorXd r = random_eigen(m, 1, 66).col(0);
        OwnedVector rv(vector_alloc(m));
        for (int t = 0; t < m; ++t) rv[t] = r(t);
        const DampedBidiagonal factor = damped_bidiagonal_factor(j.get(), rv.get());
        Matrix u = nullptr;
        Matrix w = nullptr;
        const OwnedVector s(matrix_svd(j.get(), &u, &w));
        const OwnedMatrix owned_u(u);
        const OwnedMatrix owned_w(w);

        for (double lambda : {1e-4, 1e-2, 0.5, 10.0}) {
            SCOPED_TRACE(testing::Message() << c.name << " lambda " << lambda);
            const OwnedVector delta(damped_bidiagonal_step(factor, lambda));
            ASSERT_EQ(delta.size(), n);
            Eigen::MatrixXd stacked(m + n, n);
            stacked << c.j, lambda * Eigen::MatrixXd::Identity(n, n);
            Eigen::VectorXd rhs = Eigen::VectorXd::Zero(m + n);
            rhs.head(m) = r;
            const Eigen::VectorXd expected = stacked.colPivHouseholderQr().solve(rhs);
            // The condition number of [J; lambda I] is at most |J| / lambda; a
            // singular value that is zero in exact arithmetic comes out as
            // rounding (~1e-16 |J|), whose term adds up to eps |J| |r| / lambda^2
            // (in the SVD's steps as in these).
            const double rounding = 1e-15 * c.j.norm() * r.norm() / (lambda * lambda);
            const double tolerance =
                1e-13 * (1.0 + c.j.norm() / lambda) * std::max(1.0, expected.norm()) + rounding;
            EXPECT_LE((to_eigen(delta.get(), n) - expected).norm(), tolerance);
            const OwnedVector by_svd(svd_damped_step(s.get(), owned_u.get(), owned_w.get(), rv.get(), lambda));
            EXPECT_LE((to_eigen(delta.get(), n) - to_eigen(by_svd.get(), n)).norm(), tolerance);
        }
    }
}

TEST(DampedBidiagonalStep, UndampedStepIsTheLeastSquaresSolution) {
    const Eigen::MatrixXd jt = random_eigen(7, 3, 67);
    const OwnedMatrix j = matrix_from_eigen(jt);
    const Eigen::VectorXd r = random_eigen(7, 1, 68).col(0);
    OwnedVector rv(vector_alloc(7));
    for (int t = 0; t < 7; ++t) rv[t] = r(t);
    const OwnedVector delta(damped_bidiagonal_step(damped_bidiagonal_factor(j.get(), rv.get()), 0.0));
    const Eigen::VectorXd expected = jt.colPivHouseholderQr().solve(r);
    EXPECT_LE((to_eigen(delta.get(), 3) - expected).norm(), 1e-12 * expected.norm());
}

}  // namespace
