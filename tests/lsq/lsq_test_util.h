// Helpers shared by the least-squares tests: matrices from literals, seeded
// random matrices, conversion to Eigen, and the problem with a test's
// settings.
#pragma once

#include <Eigen/Dense>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "core/containers.h"
#include "lsq/problem.h"

// The problem with the test's settings installed, for the call that follows.
inline FL2Problem* with_settings(FL2Problem& problem, const FL2Settings& settings) {
    problem.settings = settings;
    return &problem;
}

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
