// Cost and convergence of the permeable-block solver on the default
// 16-wedge quadrupole (R=0.03 quad=30) and the open-midplane quadrupole
// (R=0.03 quad=30 ymidplane=0.003), mu_r = 1.05, read from the block tables
// those designs write.
//
//   BM_permeable_solve/n         Magnet_permeable with n cells along a block side
//   BM_permeable_harmonics       the analysis at mu_r: solve (default cells) and
//                                Magnet_harmonics of the equivalent magnet (target: well under 0.2 s)
//   BM_permeable_open_midplane/n the open-midplane magnet
//   BM_working_points            Magnet_working_points of the default solution
//
// Before the benchmarks the program prints the convergence table: for each
// division the change of the main harmonic from mu_r = 1 (% of the main
// harmonic), the largest change of an unwanted harmonic (units of 1e-4 of
// the main harmonic on the goal radius 0.02 m), both against the finest
// division, the GMRES products and the processor time of one solve.  Orders are
// numbered 1 = dipole, 2 = quadrupole, ...; the main harmonic is the
// quadrupole (4 poles).  --no_table skips the table.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "magnet/harmonics.h"
#include "magnet/permeable.h"
#include "magnet/working_point.h"
#include "tests/support/block_table_magnets.h"

namespace {

constexpr double kMur = 1.05;
constexpr double kGoalRadius = 0.02;
constexpr int kOrders = 20;
constexpr int kMain = 1;  // index of the quadrupole (order 2)

const Magnet& default_quadrupole() {
    static const OwnedMagnet magnet = magnet_from_poly_rows(kDefaultQuadrupoleRows);
    return *magnet;
}

const Magnet& open_midplane_quadrupole() {
    static const OwnedMagnet magnet = magnet_from_poly_rows(kOpenMidplaneQuadrupoleRows);
    return *magnet;
}

// Normal harmonics at [0, kOrders), skew at [kOrders, 2 kOrders).
std::vector<double> harmonics(const Magnet& magnet) {
    OwnedVector normal(vector_new(kOrders));
    OwnedVector skew(vector_new(kOrders));
    Magnet_harmonics(magnet, {0.0, 0.0}, kGoalRadius, normal.get(), skew.get());
    std::vector<double> h(normal.get(), normal.get() + kOrders);
    h.insert(h.end(), skew.get(), skew.get() + kOrders);
    return h;
}

void BM_permeable_solve(benchmark::State& state) {
    const PermeableOptions options{.mur = kMur, .cells_per_side = static_cast<int>(state.range(0))};
    int cells = 0;
    for (auto _ : state) {
        const PermeableResult result = Magnet_permeable(default_quadrupole(), options);
        cells = result.cells;
        benchmark::DoNotOptimize(result.residual);
    }
    state.counters["cells"] = cells;
}
BENCHMARK(BM_permeable_solve)->Arg(2)->Arg(3)->Arg(4)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_permeable_open_midplane(benchmark::State& state) {
    const PermeableOptions options{.mur = kMur, .cells_per_side = static_cast<int>(state.range(0))};
    for (auto _ : state) {
        const PermeableResult result = Magnet_permeable(open_midplane_quadrupole(), options);
        benchmark::DoNotOptimize(result.residual);
    }
}
BENCHMARK(BM_permeable_open_midplane)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond);

void BM_permeable_harmonics(benchmark::State& state) {
    for (auto _ : state) {
        const PermeableResult result = Magnet_permeable(default_quadrupole(), {.mur = kMur});
        const std::vector<double> h = harmonics(*result.magnet);
        benchmark::DoNotOptimize(h.data());
    }
}
BENCHMARK(BM_permeable_harmonics)->Unit(benchmark::kMillisecond);

void BM_working_points(benchmark::State& state) {
    const PermeableResult result = Magnet_permeable(default_quadrupole(), {.mur = kMur});
    for (auto _ : state) {
        const std::vector<BlockWorkingPoint> points = Magnet_working_points(default_quadrupole(), result);
        benchmark::DoNotOptimize(points.data());
    }
}
BENCHMARK(BM_working_points)->Unit(benchmark::kMillisecond);

struct Row {
    int cells_per_side;
    int cells;
    int products;
    double milliseconds;  // processor time of one solve
    std::vector<double> change;  // harmonics at mu_r minus at 1, units
};

void print_table(const char* title, const Magnet& magnet) {
    const std::vector<double> vacuum = harmonics(magnet);
    const double main = vacuum[kMain];
    std::vector<Row> rows;
    for (int n : {1, 2, 3, 4, 6, 8, 12, 16}) {
        // Processor time of this process: the machine is shared.
        const std::clock_t start = std::clock();
        const PermeableResult result = Magnet_permeable(magnet, {.mur = kMur, .cells_per_side = n});
        const std::clock_t end = std::clock();
        const std::vector<double> h = harmonics(*result.magnet);
        Row row{n, result.cells, result.iterations, 1e3 * static_cast<double>(end - start) / CLOCKS_PER_SEC, {}};
        for (std::size_t k = 0; k < h.size(); ++k) row.change.push_back((h[k] - vacuum[k]) / main * 1e4);
        rows.push_back(row);
    }
    const Row& finest = rows.back();
    std::printf("\n%s, mu_r = %.2f: main harmonic (order 2, quadrupole) %.6f T at r = %.2f m\n", title, kMur, main,
                kGoalRadius);
    std::printf(
        "  cells/side  cells  main change %%   vs finest %%   largest unwanted change (units)   "
        "vs finest (units, worst order)   products   CPU ms/solve\n");
    for (const Row& row : rows) {
        // The largest unwanted change, and the largest difference of any
        // unwanted change from the finest division.
        std::size_t largest = 0;
        std::size_t worst = 0;
        double worst_difference = -1.0;
        for (std::size_t k = 0; k < row.change.size(); ++k) {
            if (k == kMain) continue;
            if (largest == kMain || std::fabs(row.change[k]) > std::fabs(row.change[largest])) largest = k;
            const double difference = std::fabs(row.change[k] - finest.change[k]);
            if (difference > worst_difference) {
                worst_difference = difference;
                worst = k;
            }
        }
        const auto order_name = [](std::size_t k, char* text) {
            std::snprintf(text, 32, "%s %zu (%zu-pole)", k < kOrders ? "normal" : "skew", k % kOrders + 1,
                          2 * (k % kOrders + 1));
        };
        char largest_name[32];
        char worst_name[32];
        order_name(largest, largest_name);
        order_name(worst, worst_name);
        if (&row == &finest) std::snprintf(worst_name, sizeof worst_name, "-");
        std::printf("  %10d %6d %13.5f %13.5f   %8.3f %-22s   %7.3f %-22s %9d %10.1f\n", row.cells_per_side, row.cells,
                    row.change[kMain] * 1e-2, (row.change[kMain] - finest.change[kMain]) * 1e-2, row.change[largest],
                    largest_name, worst_difference, worst_name, row.products, row.milliseconds);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    bool table = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no_table") == 0) {
            table = false;
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (table) {
        print_table("Default 16-wedge quadrupole", default_quadrupole());
        print_table("Open-midplane quadrupole (gap 6 mm)", open_midplane_quadrupole());
        std::printf("\n");
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
