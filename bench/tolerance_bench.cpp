// Throughput of the tolerance study on the final magnet of the default
// design (R=0.03 quad=30: the 16-wedge quadrupole ring), designed once in
// process at start-up, 20 orders on the design's goal circle.
//
//   BM_tolerance_remanence/threads:N  1 % remanence and 1 degree easy-axis
//                                     errors (superposed per-block harmonics)
//   BM_tolerance_all/threads:N        the same plus 20 um and 0.2 degree
//                                     placement errors (edge sums of the
//                                     placed blocks)
//   BM_tolerance_mur_remanence/threads:N, BM_tolerance_mur_all/threads:N
//                                     the same at mur = 1.05 (permeable
//                                     responses and derivatives, then trials)
//   BM_tolerance_mur_setup            the permeable set-up alone at mur = 1.05
//                                     with every error (a study of 1 trial)
// Each iteration is one study of 100000 trials; "trials/s" is per wall-clock
// second.  CPU time is that of the whole process (every thread), so on a
// busy machine trials / CPU time still shows what one idle core delivers.
#include <benchmark/benchmark.h>

#include "analysis/tolerance.h"
#include "bench_support.h"

namespace {

constexpr int64_t kTrials = 100000;

struct DefaultDesign {
    OwnedMagnet magnet;
    double gfr;
};

const DefaultDesign& default_design() {
    static const DefaultDesign design = [] {
        const CommandLine request = parse_switches({"R=0.03", "quad=30"});
        return DefaultDesign{design_silently(request), request.gfr};
    }();
    return design;
}

void run_study(benchmark::State& state, double dpos, double drot, double mur = 1.0, int64_t trials = kTrials) {
    const DefaultDesign& design = default_design();
    const ToleranceOptions options{.trials = trials,
                                   .dbr = 0.01,
                                   .dangle = 1.0,
                                   .dpos = dpos,
                                   .drot = drot,
                                   .gfr = design.gfr,
                                   .orders = 20,
                                   .threads = static_cast<int>(state.range(0)),
                                   .material = {.mur = mur}};
    for (auto _ : state) {
        const ToleranceResult result = tolerance_study(*design.magnet, options);
        benchmark::DoNotOptimize(result.orders.data());
    }
    state.counters["trials/s"] = benchmark::Counter(
        static_cast<double>(trials) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_tolerance_remanence(benchmark::State& state) { run_study(state, 0.0, 0.0); }
BENCHMARK(BM_tolerance_remanence)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_tolerance_all(benchmark::State& state) { run_study(state, 20e-6, 0.2); }
BENCHMARK(BM_tolerance_all)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_tolerance_mur_remanence(benchmark::State& state) { run_study(state, 0.0, 0.0, 1.05); }
BENCHMARK(BM_tolerance_mur_remanence)
    ->ArgName("threads")
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_tolerance_mur_all(benchmark::State& state) { run_study(state, 20e-6, 0.2, 1.05); }
BENCHMARK(BM_tolerance_mur_all)
    ->ArgName("threads")
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_tolerance_mur_setup(benchmark::State& state) { run_study(state, 20e-6, 0.2, 1.05, 1); }
BENCHMARK(BM_tolerance_mur_setup)->ArgName("threads")->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return run_benchmarks(
        argc, argv,
        {{"remanence errors: 1 thread / 2 threads", "BM_tolerance_remanence/threads:1/process_time/real_time",
          "BM_tolerance_remanence/threads:2/process_time/real_time", true, "about 2"},
         {"all errors: 1 thread / 2 threads", "BM_tolerance_all/threads:1/process_time/real_time",
          "BM_tolerance_all/threads:2/process_time/real_time", true, "about 2"}});
}
