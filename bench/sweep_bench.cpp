// Throughput of a sweep in one process: a grid of default-size quadrupoles
// (R about 30 mm, gradient about 30 T/m, 16 wedges, 25 iterations), rows on
// two threads, each design on one thread, with each Jacobian.
//
//   BM_sweep/files_J/designs:N     N rows as `wedgeopt sweep GRID.csv jobs=2`
//                                  runs them (J: fd or exact, the grid's
//                                  jacobian column): the request checks,
//                                  the design, every result file but the
//                                  PDF, the statistics row and the row file
//   BM_sweep/no_files_J/designs:N  the same rows without any file
//
// designs_per_second is the rate over the wall clock; seconds_per_1000 the
// time a 1,000-design grid would take at that rate.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "analysis/sweep.h"
#include "app/design_request.h"
#include "app/sweep.h"
#include "bench_support.h"
#include "core/text.h"

namespace {

namespace fs = std::filesystem;

// N default-size quadrupoles: apertures 28 to 32 mm, gradients 28 to 32 T/m.
SweepGrid quadrupole_grid(int rows, const char* jacobian) {
    SweepGrid grid{.columns = {"R", "quad", "jacobian"}};
    for (int i = 0; i < rows; ++i)
        grid.rows.push_back({string_printf("%.4f", 0.028 + 0.004 * (i % 5) / 4.0),
                             string_printf("%g", 28.0 + 4.0 * (i / 5 % 5) / 4.0), jacobian});
    return grid;
}

// The design of a row without files.
void design_without_files(const SweepSwitches& switches, const std::string&, SweepRowOutcome& outcome) {
    std::vector<SwitchSetting> settings;
    for (const auto& [key, value] : switches) settings.push_back(SwitchSetting{key, value});
    const CommandLine request = design_request_parse(settings, {});
    const DesignOutcome design = design_request_run(request, DesignJob{.threads = 1});
    outcome.converged = design.summary.converged;
    outcome.area = design.area;
}

void BM_sweep(benchmark::State& state, bool files, const char* jacobian) {
    const int rows = static_cast<int>(state.range(0));
    const SweepGrid grid = quadrupole_grid(rows, jacobian);
    const fs::path folder = fs::temp_directory_path() / "wedgeopt-sweep-bench";
    int converged = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        fs::remove_all(folder);
        const SweepResult result =
            sweep_run(grid, SweepOptions{.name = "bench", .output_folder = folder.string(), .jobs = 2},
                      files ? sweep_design_runner(false) : SweepRowRunner(design_without_files));
        converged = result.converged;
        seconds += result.wall_seconds;
        if (result.failed > 0) state.SkipWithError("a row failed");
    }
    fs::remove_all(folder);
    const double per_design = seconds / static_cast<double>(state.iterations()) / rows;
    state.counters["designs_per_second"] = 1.0 / per_design;
    state.counters["seconds_per_1000"] = 1000.0 * per_design;
    state.counters["converged"] = converged;
}
#define WEDGEOPT_SWEEP_BENCHMARK(name, files, jacobian) \
    BENCHMARK_CAPTURE(BM_sweep, name, files, jacobian)     \
        ->ArgName("designs")                                \
        ->Arg(1000)                                         \
        ->Iterations(1)                                     \
        ->UseRealTime()                                     \
        ->Unit(benchmark::kSecond)
WEDGEOPT_SWEEP_BENCHMARK(files_fd, true, "fd");
WEDGEOPT_SWEEP_BENCHMARK(files_exact, true, "exact");
WEDGEOPT_SWEEP_BENCHMARK(no_files_fd, false, "fd");
WEDGEOPT_SWEEP_BENCHMARK(no_files_exact, false, "exact");

}  // namespace

int main(int argc, char** argv) {
    return run_benchmarks(argc, argv,
                          {{"sweep with files: fd / exact time", "BM_sweep/files_fd/designs:1000/iterations:1/real_time",
                            "BM_sweep/files_exact/designs:1000/iterations:1/real_time", true, ">= 2"},
                           {"sweep without files: fd / exact time",
                            "BM_sweep/no_files_fd/designs:1000/iterations:1/real_time",
                            "BM_sweep/no_files_exact/designs:1000/iterations:1/real_time", true, ">= 2"},
                           {"sweep exact: with files / without files",
                            "BM_sweep/files_exact/designs:1000/iterations:1/real_time",
                            "BM_sweep/no_files_exact/designs:1000/iterations:1/real_time", true, "(for scale)"}});
}
