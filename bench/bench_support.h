// Shared set-up of the benchmark programs: the tool's own designs, built in
// process without files or console output, the least-squares problem of a
// design as the design loop poses it, and a console reporter that ends with
// the ratios between benchmarks of the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/cli.h"
#include "core/containers.h"
#include "design/design.h"
#include "design/objective.h"
#include "halbach/halbach.h"
#include "lsq/problem.h"
#include "lsq/svd.h"
#include "magnet/harmonics.h"
#include "magnet/magnet.h"

// The design request of the given switches, parsed and checked as the tool
// does (e.g. {"R=0.03", "quad=30"}).
inline CommandLine parse_switches(std::vector<const char*> switches) {
    switches.insert(switches.begin(), "wedgeopt");
    return wedgeopt_parse(static_cast<int>(switches.size()), switches.data());
}

inline MultipoleGoal goal_of(const CommandLine& request) {
    return MultipoleGoal{MultipoleGoal_field, Point{0.0, 0.0}, request.gfr, request.normal.get(),
                         request.skew.get()};
}

// The design settings of a request, as the command line fills them (no
// message sink: the design runs silently).
inline DesignSettings settings_of(const CommandLine& request, unsigned threads = 0) {
    DesignSettings settings = design_settings_of(request);
    settings.threads = threads;
    return settings;
}

// Runs the whole design without files and without console output and
// returns the final magnet; *summary receives the design's summary.
inline OwnedMagnet design_silently(const CommandLine& request, DesignSummary* summary = nullptr,
                                   unsigned threads = 0) {
    Magnet designed{};
    const DesignSummary result =
        halbach_design_run(goal_of(request), settings_of(request, threads), nullptr, &designed, nullptr, nullptr);
    if (summary) *summary = result;
    return OwnedMagnet(designed);
}

// The least-squares problem of a design as the design loop sets it up: the
// geometry, the goal circles, the objective and the loop's initial
// parameters.
struct DesignProblem {
    HalbachGeometry geometry;
    OwnedGoalFields circles;
    HarmonicsContext context;
    FL2Problem problem;
    OwnedVector params;

    DesignProblem(const DesignProblem&) = delete;  // the context points into the record
    DesignProblem& operator=(const DesignProblem&) = delete;
    explicit DesignProblem(const CommandLine& request)
        : geometry{.spec = request.spec, .yoval = request.yoval, .clearance = request.clearance},
          circles(request.yoval > 0 ? GoalFields_from_goal(goal_of(request), 0.4 * request.yoval)
                                    : GoalFields_from_goal(goal_of(request), request.gfr)),
          context{*circles, makemagnet_halbach_builder, &geometry},
          problem{} {
        const int n = makemagnet_halbach_nparams(request.spec, request.yoval);
        params.reset(vector_alloc(static_cast<uint32_t>(n)));
        for (int i = 0; i < n; ++i) params[i] = 0.005 * std::sin(100.0 * std::cos(static_cast<double>(i)));
        problem.model = Magnet_harmonics_FL2;
        problem.n_params = n;
        problem.n_residuals = 2 * static_cast<int>(circles.size()) * DesignSettings{}.harmonic_orders;
        problem.context = &context;
    }
};

// Console output as usual, then for every ratio whose two benchmarks ran:
// numerator / denominator of their median times (or of the single run's
// times without repetitions), real or CPU time as the ratio says.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Ratio {
        std::string label;
        std::string numerator;
        std::string denominator;
        bool real_time;
        std::string target;
    };

    // Colours only on a terminal, as the library's own console output.
    explicit RatioReporter(std::vector<Ratio> ratios)
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), ratios_(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& run : reports) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) continue;
            const double scale = benchmark::GetTimeUnitMultiplier(run.time_unit);
            times_[run.run_name.str()] = {run.GetAdjustedRealTime() / scale, run.GetAdjustedCPUTime() / scale};
        }
        ConsoleReporter::ReportRuns(reports);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        bool heading = false;
        for (const Ratio& ratio : ratios_) {
            const auto num = times_.find(ratio.numerator);
            const auto den = times_.find(ratio.denominator);
            if (num == times_.end() || den == times_.end()) continue;
            if (!heading) {
                std::printf("\nRatios of medians (same run):\n");
                heading = true;
            }
            const double a = ratio.real_time ? num->second.real : num->second.cpu;
            const double b = ratio.real_time ? den->second.real : den->second.cpu;
            std::printf("  %-46s %10.3f   (%s time; target %s)\n", ratio.label.c_str(), a / b,
                        ratio.real_time ? "real" : "CPU", ratio.target.c_str());
        }
        std::fflush(stdout);
    }

private:
    struct Times {
        double real;
        double cpu;
    };
    std::vector<Ratio> ratios_;
    std::map<std::string, Times> times_;
};

// Runs the benchmarks with the ratio reporter; the usual benchmark flags
// apply (--benchmark_filter, --benchmark_repetitions, ...).
inline int run_benchmarks(int argc, char** argv, std::vector<RatioReporter::Ratio> ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
