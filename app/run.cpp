// The whole program: parse the switches, run the design, write the harmonics
// tables and the statistics row, and turn every library error into the
// program's fatal report.
#include "app/run.h"

#include <cstdio>
#include <new>
#include <string>

#include "app/cli.h"
#include "app/report.h"
#include "app/design_outputs.h"
#include "core/error.h"
#include "design/design.h"
#include "magnet/harmonics.h"

namespace {

const char* const kSource = "wedgeopt_tool";

// The console sink of the library: progress lines as information records,
// warnings as warning records (printed, logged and waiting for a key).
void console_sink(MessageKind kind, const char* source, const std::string& text) {
    report_inner(source, 0, kind == MessageKind::warning ? REPORT_WARNING : REPORT_INFO, text.c_str(), 1);
}

DesignSettings settings_of(const CommandLine& request) {
    return DesignSettings{
        .geometry = {.spec = request.spec, .yoval = request.yoval, .clearance = request.clearance},
        .iterations = request.iterations,
        .magnet_length = request.length,
        .sink = console_sink,
    };
}

int design_and_report(int argc, const char* const* argv) {
    CommandLine request = wedgeopt_parse(argc, argv);
    const DesignSettings settings = settings_of(request);
    report_log_file = design_output_path(settings, settings.log_file);
    check_design_outputs(request, settings);

    const OwnedVector normal_harmonics(vector_alloc(static_cast<uint32_t>(settings.harmonic_orders)));
    const OwnedVector skew_harmonics(vector_alloc(static_cast<uint32_t>(settings.harmonic_orders)));
    const MultipoleGoal goal{MultipoleGoal_field, Point{0.0, 0.0}, request.gfr, request.normal.get(),
                             request.skew.get()};
    Magnet designed{};
    const DesignSummary summary =
        halbach_design_run(goal, settings, nullptr, &designed, normal_harmonics.get(), skew_harmonics.get());
    const OwnedMagnet final_magnet(designed);

    write_design_outputs(DesignOutputs{request, settings, goal, *final_magnet, normal_harmonics.get(),
                                       skew_harmonics.get(), summary});

    const double area = Magnet_area(*final_magnet);
    const double max_radius = Magnet_maxradius(*final_magnet);

    if (!summary.converged) throw_error(kSource, "Not converged");

    std::printf("\nArea=%lg cm^2\nMax radius=%lg cm\n", area * 10000.0, max_radius * 100.0);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int wedgeopt_main(int argc, const char* const* argv) {
    try {
        return design_and_report(argc, argv);
    } catch (const WedgeoptError& error) {
        report_fatal(error.source.c_str(), 0, error.what(), 1);
    } catch (const std::bad_alloc&) {
        report_fatal(kSource, 0, "Out of memory", 0);
    }
}
