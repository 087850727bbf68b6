// Runs one design in process, as the tool would for the same switches but
// without files or console output, and prints the number of model
// evaluations (objective calls, from the design summary) it made, the design's converged
// flag and its in-process wall time.  Used by bench/design_time.
//
//   design_evaluations R=0.03 quad=30
//   -> evaluations=2145 converged=1 seconds=0.0123
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_support.h"

int main(int argc, char** argv) {
    std::vector<const char*> switches(argv + 1, argv + argc);
    if (switches.empty()) {
        std::fprintf(stderr, "usage: design_evaluations key=value ... (the switches of wedgeopt)\n");
        return 2;
    }
    const CommandLine request = parse_switches(switches);
    const auto start = std::chrono::steady_clock::now();
    DesignSummary summary;
    const OwnedMagnet magnet = design_silently(request, &summary);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("evaluations=%lld converged=%d seconds=%.4f\n", static_cast<long long>(summary.model_evaluations),
                summary.converged ? 1 : 0, elapsed.count());
    return 0;
}
