// Speed of the sort of measured blocks into a design (sorting/sort.h), each
// design made once in process at start-up, 20 orders at the design's goal
// radius, 1000 random assignments summarised, the default search (4
// restarts of simulated annealing, then a descent):
//
//   BM_sort_wedges48  R=0.03 quad=30 wedges=48, 72 measured blocks (two for
//                     every other piece, one for the rest)
//   BM_sort_batch10   10 default quadrupoles (R=0.03 quad=30) from 11 blocks
//                     of each of their 16 pieces
//   BM_sort_mur105    the default quadrupole at mu_r = 1.05 from 2 blocks of
//                     each piece: the sensitivities through the permeable solver
//   BM_sensitivities_mur105  the per-position sensitivities of that design
//                     alone (16 positions, 20 orders, mu_r = 1.05)
// Each iteration is one whole sort (sensitivities, random assignments,
// search, the built magnets' field check); "assignments/s" counts the
// search's moves per wall-clock second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>

#include "bench_support.h"
#include "io/export_blocks.h"
#include "io/pieces.h"
#include "sorting/sensitivity.h"
#include "sorting/sort.h"

namespace {

struct Design {
    OwnedMagnet magnet;
    double gfr;
    int pieces;
};

Design make_design(std::vector<const char*> switches) {
    const CommandLine request = parse_switches(switches);
    OwnedMagnet magnet = design_silently(request);
    const int pieces = static_cast<int>(group_pieces(export_blocks(*magnet), {}).size());
    return Design{std::move(magnet), request.gfr, pieces};
}

// count(q) blocks of piece q with 1 % remanence and 1 degree easy-axis errors.
template <typename Count>
MeasuredBlocks measured(int pieces, double br, Count count) {
    std::mt19937_64 generator(17);
    auto normal = [&] {
        const double u = (static_cast<double>(generator() >> 11) + 0.5) * 0x1.0p-53;
        const double v = static_cast<double>(generator() >> 11) * 0x1.0p-53;
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * v);
    };
    MeasuredBlocks blocks;
    for (int q = 1; q <= pieces; ++q)
        for (int k = 0; k < count(q); ++k)
            blocks.blocks.push_back({"B" + std::to_string(blocks.blocks.size() + 1), q, br * (1.0 + 0.01 * normal()),
                                     normal(), 0});
    return blocks;
}

void run_sort(benchmark::State& state, const Design& design, const MeasuredBlocks& blocks, int magnets,
              double mur = 1.0) {
    SortOptions options;
    options.mur = mur;
    options.gfr = design.gfr;
    options.reference_order = 2;
    options.magnets = magnets;
    long moves = 0;
    double worst = 0.0, median = 0.0;
    for (auto _ : state) {
        const SortResult result = Magnet_sort(*design.magnet, blocks, options);
        moves += result.moves;
        worst = result.after;
        median = result.random_median;
    }
    state.counters["assignments/s"] = benchmark::Counter(static_cast<double>(moves), benchmark::Counter::kIsRate);
    state.counters["worst_units"] = worst;
    state.counters["random_median_units"] = median;
}

void BM_sort_wedges48(benchmark::State& state) {
    static const Design design = make_design({"R=0.03", "quad=30", "wedges=48"});
    static const MeasuredBlocks blocks =
        measured(design.pieces, 1.07, [](int q) { return q % 2 == 1 ? 2 : 1; });
    run_sort(state, design, blocks, 1);
}
BENCHMARK(BM_sort_wedges48)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_sort_batch10(benchmark::State& state) {
    static const Design design = make_design({"R=0.03", "quad=30"});
    static const MeasuredBlocks blocks = measured(design.pieces, 1.07, [](int) { return 11; });
    run_sort(state, design, blocks, 10);
}
BENCHMARK(BM_sort_batch10)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_sort_mur105(benchmark::State& state) {
    static const Design design = make_design({"R=0.03", "quad=30"});
    static const MeasuredBlocks blocks = measured(design.pieces, 1.07, [](int) { return 2; });
    run_sort(state, design, blocks, 1, 1.05);
}
BENCHMARK(BM_sort_mur105)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_sensitivities_mur105(benchmark::State& state) {
    static const Design design = make_design({"R=0.03", "quad=30"});
    const HarmonicsCircle circle{.r = design.gfr, .orders = 20};
    for (auto _ : state) benchmark::DoNotOptimize(magnet_sensitivities(*design.magnet, circle, 1.05));
}
BENCHMARK(BM_sensitivities_mur105)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
