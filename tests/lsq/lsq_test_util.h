// Helpers shared by the least-squares tests: matrices from literals, seeded
// random matrices, conversion to Eigen, and a guard that restores the
// module settings a test changes.
#pragma once

#include <Eigen/Dense>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "core/containers.h"
#include "lsq/fl2problem.h"

// Restores FL2_fivepoint, FL2_serial and FL2_nthreads on scope exit.
class LsqSettingsGuard {
public:
    LsqSettingsGuard() : fivepoint_(FL2_fivepoint), serial_(FL2_serial), nthreads_(FL2_nthreads) {}
    LsqSettingsGuard(const LsqSettingsGuard&) = delete;
    LsqSettingsGuard& operator=(const LsqSettingsGuard&) = delete;
    ~LsqSettingsGuard() {
        FL2_fivepoint = fivepoint_;
        FL2_serial = serial_;
        FL2_nthreads = nthreads_;
    }

private:
    int fivepoint_;
    int serial_;
    unsigned nthreads_;
};

inline OwnedMatrix matrix_from(int rows, int cols, std::initializer_list<double> values) {
    OwnedMatrix a(matrix_new(rows, cols));
    auto it = values.begin();
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) a[i][j] = *it++;
    return a;
}

inline OwnedMatrix matrix_from_eigen(const Eigen::MatrixXd& e) {
    OwnedMatrix a(matrix_new(static_cast<int>(e.rows()), static_cast<int>(e.cols())));
    for (int i = 0; i < e.rows(); ++i)
        for (int j = 0; j < e.cols(); ++j) a[i][j] = e(i, j);
    return a;
}

inline Eigen::MatrixXd to_eigen(const double* const* a) {
    Eigen::MatrixXd e(matrix_rows(a), matrix_cols(a));
    for (int i = 0; i < e.rows(); ++i)
        for (int j = 0; j < e.cols(); ++j) e(i, j) = a[i][j];
    return e;
}

inline Eigen::VectorXd to_eigen(const double* v, int n) {
    Eigen::VectorXd e(n);
    for (int i = 0; i < n; ++i) e(i) = v[i];
    return e;
}

// Uniform in [-1, 1) from a seeded engine whose output is fixed by the standard.
inline Eigen::MatrixXd random_eigen(int rows, int cols, uint64_t seed) {
    std::mt19937_64 engine(seed);
    Eigen::MatrixXd e(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) e(i, j) = static_cast<double>(engine() >> 11) * 0x1p-52 - 1.0;
    return e;
}

inline OwnedVector vector_from(std::initializer_list<double> values) {
    OwnedVector v(vector_alloc(static_cast<uint32_t>(values.size())));
    int i = 0;
    for (double x : values) v[i++] = x;
    return v;
}
