// Cost of the forces and torques on the blocks of the default 16-wedge
// quadrupole (R=0.03 quad=30), read from the block table the design writes:
//
//   BM_forces/100      mu_r = 1: the 64 edges in closed form per pair
//   BM_forces/105      mu_r = 1.05: the permeable solve and the edges of its
//                      576 cells (the analysis at mu_r pays this once)
//
// The counter pairs_per_second is pairs of charged edges integrated per second.
#include <benchmark/benchmark.h>

#include "magnet/forces.h"
#include "tests/support/block_table_magnets.h"

namespace {

const Magnet& default_quadrupole() {
    static const OwnedMagnet magnet = magnet_from_poly_rows(kDefaultQuadrupoleRows);
    return *magnet;
}

void BM_forces(benchmark::State& state) {
    const double mur = static_cast<double>(state.range(0)) / 100.0;
    for (auto _ : state) benchmark::DoNotOptimize(Magnet_forces(default_quadrupole(), {.mur = mur}));
    // Edges of different blocks, each pair once: 16 blocks of 4 edges, or
    // 1344 edges after the cells' shared edges are merged.
    const double edges = state.range(0) == 100 ? 64.0 : 1344.0;
    const double per_block = edges / 16.0;
    state.counters["pairs_per_second"] = benchmark::Counter(
        edges * (edges - per_block) / 2.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_forces)->Arg(100)->Arg(105)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
