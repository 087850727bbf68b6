// The exact Jacobian (jacobian=exact) against the finite-difference one
// (the default), one thread per design:
//
//   BM_jacobian/{fd,exact}           one Jacobian of the default quadrupole at
//                                    the loop's start (with its residuals)
//   BM_design/{fd,exact}/CASE        a whole design in process without files;
//                                    counters: evaluations and iterations per
//                                    design
//   BM_sweep/{fd,exact}/{files,no_files}/designs:N
//                                    N default-size quadrupoles on 2 threads as
//                                    `wedgeopt sweep GRID.csv jobs=2` runs them
//                                    (files: every result file but the PDF);
//                                    counter designs_per_second
//
// The ratios at the end compare the two Jacobians of the same run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "analysis/sweep.h"
#include "app/design_request.h"
#include "app/sweep.h"
#include "bench_support.h"
#include "core/text.h"
#include "halbach/ring_tangents.h"

namespace {

namespace fs = std::filesystem;

struct DesignCase {
    const char* name;
    std::vector<const char*> switches;
};

// Each entry's position is the `which` index that the BM_design captures below pass, so 0 is
// quadrupole, 1 dipole, 2 open_midplane and 3 oval; reordering this array silently relabels those
// benchmarks.
const DesignCase kCases[] = {
    {"quadrupole", {"R=0.03", "quad=30"}},
    {"dipole", {"R=0.03", "dipole=0.2"}},
    {"open_midplane", {"R=0.03", "quad=30", "ymidplane=0.003", "removeadjacent=1"}},
    {"oval", {"R=0.03", "dipole=0.2", "yoval=0.012"}},
};

// Times one call of FL2Problem_fresp, which returns the Jacobian at the loop's starting parameters
// and hands back the residual vector through its last argument.
void BM_jacobian(benchmark::State& state, bool exact) {
    const CommandLine request = parse_switches({"R=0.03", "quad=30"});
    DesignProblem design(request);
    design.context.tangents = makemagnet_halbach_tangents_builder;
    // Keeps the Jacobian on one thread, so both variants are measured the way one design per
    // thread runs them.
    design.problem.settings.serial = 1;
    // Without this swap the problem keeps its default response, the finite-difference one.
    if (exact) design.problem.fresp = Magnet_harmonics_FL2_jacobian;
    for (auto _ : state) {
        // `r` starts empty and is filled by the call; wrapping it and the returned matrix in
        // owners releases both inside each iteration, so allocation is part of the timed cost and
        // nothing accumulates.
        Vector r = nullptr;
        const OwnedMatrix jacobian(FL2Problem_fresp(&design.problem, design.params.get(), &r));
        const OwnedVector residuals(r);
        benchmark::DoNotOptimize(jacobian.get());
    }
    // The problem's evaluation count grows across all iterations, so dividing by the iteration
    // count gives model evaluations per Jacobian.
    state.counters["evaluations"] =
        static_cast<double>(design.problem.evaluations) / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(BM_jacobian, fd, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_jacobian, exact, true)->Unit(benchmark::kMicrosecond);

// Times a whole design run with no file output and reports the cost and outcome of the
// optimisation for one case of kCases.
void BM_design(benchmark::State& state, bool exact, int which) {
    const DesignCase& c = kCases[which];
    const CommandLine request = parse_switches(c.switches);
    DesignSettings settings = settings_of(request, 1);
    settings.jacobian = exact ? DesignJacobian::exact : DesignJacobian::fd;
    // Declared outside the loop so the counters below can read it; they therefore describe the
    // last iteration, and every iteration runs the same request.
    DesignSummary summary;
    for (auto _ : state) {
        // Zero-initialised so the run fills it, then freed every iteration so repeated designs do
        // not hold their blocks.
        Magnet designed{};
        summary = halbach_design_run(goal_of(request), settings, nullptr, &designed, nullptr, nullptr);
        Magnet_free(designed);
    }
    state.counters["evaluations"] = static_cast<double>(summary.model_evaluations);
    state.counters["iterations"] = static_cast<double>(summary.history.size());
    // Reported as 1 or 0 so that a run whose time is not comparable, because it did not converge,
    // shows in the output.
    state.counters["converged"] = summary.converged ? 1 : 0;
}
BENCHMARK_CAPTURE(BM_design, fd/quadrupole, false, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_design, exact/quadrupole, true, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_design, fd/dipole, false, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_design, exact/dipole, true, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_design, fd/open_midplane, false, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_design, exact/open_midplane, true, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_design, fd/oval, false, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_design, exact/oval, true, 3)->Unit(benchmark::kMillisecond);

// N default-size quadrupoles (apertures 28 to 32 mm, gradients 28 to 32 T/m)
// with the given Jacobian.
SweepGrid quadrupole_grid(int rows, const char* jacobian) {
    // Row i takes aperture index i % 5 and gradient index i / 5 % 5, so the pattern repeats every
    // 25 rows: i = 7 gives R = 0.0300 and quad = 29, and 100 rows give each of the 25 pairs four
    // times.
    SweepGrid grid{.columns = {"R", "quad", "jacobian"}};
    for (int i = 0; i < rows; ++i)
        grid.rows.push_back({string_printf("%.4f", 0.028 + 0.004 * (i % 5) / 4.0),
                             string_printf("%g", 28.0 + 4.0 * (i / 5 % 5) / 4.0), jacobian});
    return grid;
}

// The row runner used for the no_files cases: it ignores the second argument, designs the row in
// memory on one thread and fills only the converged flag and area of the outcome.
void design_without_files(const SweepSwitches& switches, const std::string&, SweepRowOutcome& outcome) {
    std::vector<SwitchSetting> settings;
    for (const auto& [key, value] : switches) settings.push_back(SwitchSetting{key, value});
    const CommandLine request = design_request_parse(settings, {});
    const DesignOutcome design = design_request_run(request, DesignJob{.threads = 1});
    outcome.converged = design.summary.converged;
    outcome.area = design.area;
}

// CPU time of the process so far (every thread, user and system), s.
double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are summed separately, then combined: 2 s + 300000 µs of user time
    // plus 0 s + 500000 µs of system time gives 2.8 s.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void BM_sweep(benchmark::State& state, const char* jacobian, bool files) {
    const int rows = static_cast<int>(state.range(0));
    const SweepGrid grid = quadrupole_grid(rows, jacobian);
    // The process id in the folder name keeps two benchmark processes running at once from
    // deleting each other's output.
    const fs::path folder = fs::temp_directory_path() / ("wedgeopt-jacobian-bench-" + std::to_string(getpid()));
    int converged = 0;
    double seconds = 0.0;
    double cpu_seconds = 0.0;
    for (auto _ : state) {
        // Clears the previous iteration's files so that every run writes into an empty folder.
        fs::remove_all(folder);
        const double cpu_before = process_cpu_seconds();
        const SweepResult result =
            sweep_run(grid, SweepOptions{.name = "bench", .output_folder = folder.string(), .jobs = 2},
                      files ? sweep_design_runner(false) : SweepRowRunner(design_without_files));
        // Only the difference around sweep_run is added, so the set-up before the loop is excluded
        // while the time of both worker threads is included.
        cpu_seconds += process_cpu_seconds() - cpu_before;
        converged = result.converged;
        seconds += result.wall_seconds;
        if (result.failed > 0) state.SkipWithError("a row failed");
    }
    fs::remove_all(folder);
    // Averages the sweep's own wall time over iterations and rows: 50 s for one iteration of 100
    // rows gives 0.5 s per design, so 2 designs per second.
    const double per_design = seconds / static_cast<double>(state.iterations()) / rows;
    state.counters["designs_per_second"] = 1.0 / per_design;
    // The process's CPU time (every thread, user and system) per design: on a
    // machine that others load, a steadier figure than the wall clock.
    state.counters["cpu_ms_per_design"] = 1e3 * cpu_seconds / static_cast<double>(state.iterations()) / rows;
    state.counters["converged"] = converged;
}
// One fixed iteration, because each run is a whole 100-row sweep; real time is used because the
// work happens on the sweep's threads.
BENCHMARK_CAPTURE(BM_sweep, fd/files, "fd", true)->ArgName("designs")->Arg(100)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_sweep, exact/files, "exact", true)->ArgName("designs")->Arg(100)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_sweep, fd/no_files, "fd", false)->ArgName("designs")->Arg(100)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_sweep, exact/no_files, "exact", false)->ArgName("designs")->Arg(100)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // Each entry pairs two benchmark names, fd first, whose ratio is printed at the end; the sweep
    // names must carry the `/iterations:1/real_time` suffix that the registrations above add, or
    // the pair will not match.
    return run_benchmarks(
        argc, argv,
        {{"Jacobian: fd / exact", "BM_jacobian/fd", "BM_jacobian/exact", false, "(for scale)"},
         {"design quadrupole: fd / exact", "BM_design/fd/quadrupole", "BM_design/exact/quadrupole", false, ">= 2"},
         {"design dipole: fd / exact", "BM_design/fd/dipole", "BM_design/exact/dipole", false, "(for scale)"},
         {"design open midplane: fd / exact", "BM_design/fd/open_midplane", "BM_design/exact/open_midplane", false,
          "(for scale)"},
         {"design oval: fd / exact", "BM_design/fd/oval", "BM_design/exact/oval", false, "(for scale)"},
         {"sweep with files: fd / exact", "BM_sweep/fd/files/designs:100/iterations:1/real_time",
          "BM_sweep/exact/files/designs:100/iterations:1/real_time", true, ">= 2"},
         {"sweep without files: fd / exact", "BM_sweep/fd/no_files/designs:100/iterations:1/real_time",
          "BM_sweep/exact/no_files/designs:100/iterations:1/real_time", true, "(for scale)"}});
}
