// Cost of the design's numerical steps, as the design loop runs them:
//
//   BM_Magnet_harmonics_FL2/default        one model evaluation of the default
//                                          design (R=0.03 quad=30), at the loop's
//                                          initial parameters
//   BM_Magnet_harmonics_FL2/wedges48_sym1  the same for a 48-wedge ring without
//                                          symmetry (96 parameters)
//   BM_FL2Problem_fresp/threads:N          one Jacobian batch of the default design
//                                          (4n + 1 evaluations) on N threads
//   BM_matrix_svd_default_jacobian         the SVD of that Jacobian
//   BM_halbach_design/default/threads:N    the whole default design in process,
//                                          without files, on N threads
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_support.h"

namespace {

// Builds each problem on first use and keeps it for the rest of the run. Any name other than
// "default" selects the 48-wedge ring. DesignProblem cannot be copied and its context points into
// itself, so it lives behind a unique_ptr to keep its address fixed.
DesignProblem& problem_of(const char* which) {
    static std::unique_ptr<CommandLine> default_request;
    static std::unique_ptr<DesignProblem> default_problem;
    static std::unique_ptr<CommandLine> wide_request;
    static std::unique_ptr<DesignProblem> wide_problem;
    if (std::string(which) == "default") {
        if (!default_problem) {
            default_request = std::make_unique<CommandLine>(parse_switches({"R=0.03", "quad=30"}));
            default_problem = std::make_unique<DesignProblem>(*default_request);
        }
        return *default_problem;
    }
    if (!wide_problem) {
        wide_request = std::make_unique<CommandLine>(parse_switches({"R=0.03", "quad=30", "wedges=48", "symmetry=1"}));
        wide_problem = std::make_unique<DesignProblem>(*wide_request);
    }
    return *wide_problem;
}

void BM_Magnet_harmonics_FL2(benchmark::State& state, const char* which) {
    DesignProblem& design = problem_of(which);
    FL2Problem& problem = design.problem;
    std::vector<double> residuals(static_cast<std::size_t>(problem.n_residuals));
    for (auto _ : state) {
        // One model evaluation at the loop's initial parameters, writing n_residuals values.
        problem.model(design.params.get(), problem.n_params, residuals.data(), problem.n_residuals,
                      problem.context);
        // DoNotOptimize and ClobberMemory keep the residual writes from being discarded as unused.
        benchmark::DoNotOptimize(residuals.data());
        benchmark::ClobberMemory();
    }
    state.counters["params"] = problem.n_params;
}
BENCHMARK_CAPTURE(BM_Magnet_harmonics_FL2, default, "default");
BENCHMARK_CAPTURE(BM_Magnet_harmonics_FL2, wedges48_sym1, "wedges48");

void BM_FL2Problem_fresp(benchmark::State& state) {
    DesignProblem& design = problem_of("default");
    // The default problem is shared with the other benchmarks, so the thread count set here is
    // reset to 0 after timing.
    design.problem.settings.nthreads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        Vector residuals = nullptr;
        // FL2Problem_fresp returns the Jacobian and hands back the residuals through the out
        // parameter. Both are wrapped so each iteration frees what it allocated.
        OwnedMatrix jacobian(FL2Problem_fresp(&design.problem, design.params.get(), &residuals));
        OwnedVector owned_residuals(residuals);
        benchmark::DoNotOptimize(jacobian.get());
    }
    design.problem.settings.nthreads = 0;
    // 4n + 1 evaluations per batch; for example, 10 parameters give 41.
    state.counters["evaluations"] = 4 * design.problem.n_params + 1;
}
// Real time is used because a run on two threads spreads work beyond the calling thread. It also
// adds "/real_time" to the run names that main's ratios look up.
BENCHMARK(BM_FL2Problem_fresp)->ArgName("threads")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_matrix_svd_default_jacobian(benchmark::State& state) {
    DesignProblem& design = problem_of("default");
    // The Jacobian is built once, without residuals, so only the SVD is timed.
    const OwnedMatrix jacobian(FL2Problem_fresp(&design.problem, design.params.get(), nullptr));
    for (auto _ : state) {
        Matrix u = nullptr;
        Matrix w = nullptr;
        OwnedVector s(matrix_svd(jacobian.get(), &u, &w));
        OwnedMatrix owned_u(u);
        OwnedMatrix owned_w(w);
        benchmark::DoNotOptimize(s.get());
    }
    state.counters["rows"] = matrix_rows(jacobian.get());
    state.counters["cols"] = matrix_cols(jacobian.get());
}
BENCHMARK(BM_matrix_svd_default_jacobian)->Unit(benchmark::kMicrosecond);

void BM_halbach_design(benchmark::State& state) {
    // The request is parsed outside the timed loop. summary is overwritten on every run, so the
    // counter reports the last design's evaluations.
    const CommandLine request = parse_switches({"R=0.03", "quad=30"});
    DesignSummary summary;
    for (auto _ : state) {
        OwnedMagnet magnet = design_silently(request, &summary, static_cast<unsigned>(state.range(0)));
        benchmark::DoNotOptimize(magnet.get());
    }
    state.counters["evaluations"] = static_cast<double>(summary.model_evaluations);
}
// Name, ArgName and UseRealTime together yield names such as
// "BM_halbach_design/default/threads:1/real_time", the keys used in main.
BENCHMARK(BM_halbach_design)
    ->Name("BM_halbach_design/default")
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Each ratio's names must match run names exactly. A ratio whose two runs did not both run,
    // for example under a filter, is left out of the printout.
    return run_benchmarks(argc, argv,
                          {{"Jacobian batch: 1 thread / 2 threads", "BM_FL2Problem_fresp/threads:1/real_time",
                            "BM_FL2Problem_fresp/threads:2/real_time", true, ">= 1.8"},
                           {"whole design: 1 thread / 2 threads", "BM_halbach_design/default/threads:1/real_time",
                            "BM_halbach_design/default/threads:2/real_time", true, "(for scale)"}});
}
