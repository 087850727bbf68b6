// Cost of one thin SVD of a Jacobian-shaped matrix (many more residuals than
// parameters), as the design loop factors once per iteration.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "core/containers.h"
#include "lsq/svd.h"

namespace {

// Uniform in [-1, 1) from a fixed seed, so every run factors the same matrix.
OwnedMatrix random_matrix(int rows, int cols, uint64_t seed) {
    std::mt19937_64 engine(seed);
    OwnedMatrix a(matrix_new(rows, cols));
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) a[i][j] = static_cast<double>(engine() >> 11) * 0x1p-52 - 1.0;
    return a;
}

void BM_matrix_svd(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const int cols = static_cast<int>(state.range(1));
    const OwnedMatrix a = random_matrix(rows, cols, 20240601);
    for (auto _ : state) {
        Matrix u = nullptr;
        Matrix w = nullptr;
        OwnedVector s(matrix_svd(a.get(), &u, &w));
        OwnedMatrix owned_u(u);
        OwnedMatrix owned_w(w);
        benchmark::DoNotOptimize(s.get());
    }
}

BENCHMARK(BM_matrix_svd)->Args({40, 16})->Args({200, 60})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
