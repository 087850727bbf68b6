// Cost of the field kernel and of the harmonic analysis on a 16-wedge
// Halbach quadrupole ring (inner radius 0.03 m, outer 0.06 m).
#include <benchmark/benchmark.h>

#include <cmath>

#include "magnet/field.h"
#include "magnet/harmonics.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Trapezoidal wedges with clockwise vertices; wedge i is centred at angle
// theta_i and magnetised at 3 theta_i - pi/2 (ideal quadrupole pattern).
Magnet make_ring(int wedges, double r1, double r2, double br) {
    Magnet magnet = Magnet_init();
    const double half = kPi / wedges;
    for (int i = 0; i < wedges; ++i) {
        const double theta = 2 * kPi * i / wedges;
        PolyBlock block{};
        block.Bx = br * std::cos(3 * theta - 0.5 * kPi);
        block.By = br * std::sin(3 * theta - 0.5 * kPi);
        dynarray_init(&block.vertices, sizeof(Point));
        const Point corners[4] = {{r1 * std::cos(theta - half), r1 * std::sin(theta - half)},
                                  {r1 * std::cos(theta + half), r1 * std::sin(theta + half)},
                                  {r2 * std::cos(theta + half), r2 * std::sin(theta + half)},
                                  {r2 * std::cos(theta - half), r2 * std::sin(theta - half)}};
        for (const Point& p : corners) dynarray_push(&block.vertices, p);
        dynarray_push(&magnet.polys, block);
    }
    return magnet;
}

void BM_MagnetField(benchmark::State& state) {
    OwnedMagnet magnet(make_ring(16, 0.03, 0.06, 1.2));
    Point p{0.01, 0.005};
    for (auto _ : state) {
        benchmark::DoNotOptimize(p);
        BField b = Magnet_field(*magnet, p);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_MagnetField);

void BM_MagnetHarmonics(benchmark::State& state) {
    OwnedMagnet magnet(make_ring(16, 0.03, 0.06, 1.2));
    OwnedVector normal(vector_new(20)), skew(vector_new(20));
    for (auto _ : state) {
        Magnet_harmonics(*magnet, {0.0, 0.0}, 0.02, normal.get(), skew.get());
        benchmark::DoNotOptimize(normal[1]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MagnetHarmonics);

}  // namespace

BENCHMARK_MAIN();
