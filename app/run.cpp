// The whole program: parse the switches, run the design, write the harmonics
// tables and the statistics row, and turn every library error into the
// program's fatal report.
#include "app/run.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/report.h"
#include "app/commands.h"
#include "app/design_outputs.h"
#include "app/sweep.h"
#include "app/working_points_report.h"
#include "core/error.h"
#include "design/design.h"
#include "design/result_material.h"
#include "halbach/block_check.h"
#include "analysis/field_quality.h"
#include "core/text.h"
#include "io/json_result.h"
#include "magnet/multipole_names.h"
#include "magnet/harmonics.h"

namespace {

const char* const kSource = "wedgeopt_tool";

// The console sink of the library: progress lines as information records,
// warnings as warning records (printed, logged and waiting for a key).
void console_sink(MessageKind kind, const char* source, const std::string& text) {
    report_inner(source, 0, kind == MessageKind::warning ? REPORT_WARNING : REPORT_INFO, text.c_str(), 1);
}

DesignSettings settings_of(const CommandLine& request) {
    DesignSettings settings = design_settings_of(request);
    settings.sink = console_sink;
    return settings;
}

// One line that says whether the request was met: the reference component
// and its relative error, and the worst other harmonic in units of 1e-4 of
// the reference on the goal circle.  An oval aperture is lower than the goal
// circle, whose harmonics then sample the blocks themselves: its line gives
// what the design was judged on, the row of small goal circles.
std::string verdict_line(const CommandLine& request, const MultipoleGoal& goal, const DesignSummary& summary,
                         const double* normal, const double* skew) {
    static const char* const kUnits[] = {"T", "T/m", "T/m^2", "T/m^3", "T/m^4", "T/m^5"};
    const int k = request.reference_order;
    const double wanted = request.reference_skew ? request.skew[k] : request.normal[k];
    std::string line = string_printf("%s: %s%s %g %s", summary.converged ? "Converged" : "Not converged",
                                     request.reference_skew ? "skew " : "", multipole_name(k + 1).c_str(), wanted,
                                     k < 6 ? kUnits[k] : string_printf("T/m^%d", k).c_str());
    if (request.yoval > 0)
        return line + string_printf(" within %.2g on %ld goal circles of radius %g mm along the good field region; "
                                    "largest harmonic error %.2g T\n",
                                    summary.final_requested_error, design_goal_circle_count(request.gfr, request.yoval),
                                    0.4 * request.yoval * 1000, summary.final_error);
    const FieldQuality quality = field_quality(goal, normal, skew, k, request.reference_skew);
    line += string_printf(" within %.2g", std::fabs(quality.strength_error));
    if (quality.worst_unwanted_order >= 0)
        line += string_printf("; worst unwanted %s%s %.3g units", quality.worst_unwanted_skew ? "skew " : "",
                              multipole_name(quality.worst_unwanted_order + 1).c_str(),
                              quality.worst_unwanted_units);
    return line + string_printf(" at r = %g mm\n", request.gfr * 1000);
}

int design_and_report(int argc, const char* const* argv) {
    CommandLine request = wedgeopt_parse(argc, argv);
    require_wanted_field(request);
    const DesignSettings settings = settings_of(request);
    report_log_file = design_output_path(settings, settings.log_file);
    check_design_outputs(request, settings);

    const OwnedVector normal_harmonics(vector_alloc(static_cast<uint32_t>(settings.harmonic_orders)));
    const OwnedVector skew_harmonics(vector_alloc(static_cast<uint32_t>(settings.harmonic_orders)));
    const MultipoleGoal goal{MultipoleGoal_field, Point{0.0, 0.0}, request.gfr, request.normal.get(),
                             request.skew.get()};
    Magnet designed{};
    // The field of the blocks at mu_r (the magnet itself at mu_r = 1) for the
    // midplane table, and the working points for the drawing.
    PermeableResult field;
    const DesignSummary summary = halbach_design_run(goal, settings, nullptr, &designed, normal_harmonics.get(),
                                                     skew_harmonics.get(), &field);
    const OwnedMagnet final_magnet(designed);
    const ResultMaterial material = design_result_material(settings, field, summary);

    write_design_outputs(DesignOutputs{request, settings, goal, *final_magnet, normal_harmonics.get(),
                                       skew_harmonics.get(), summary, material});

    const double area = Magnet_area(*final_magnet);
    const double max_radius = Magnet_maxradius(*final_magnet);
    const std::string verdict = verdict_line(request, goal, summary, normal_harmonics.get(), skew_harmonics.get());

    const std::string working_points = working_point_lines(summary.working_points, summary.mur, summary.hcj);
    if (!summary.converged) {
        std::printf("\n%s%s", working_points.c_str(), verdict.c_str());
        throw_error(kSource, "Not converged");
    }

    std::printf("\nArea=%lg cm^2\nMax radius=%lg cm\n%s%s", area * 10000.0, max_radius * 100.0,
                working_points.c_str(), verdict.c_str());
    std::fflush(stdout);
    return 0;
}

const char* const kHelp =
    "wedgeopt: design two-dimensional Halbach permanent-magnet multipoles.\n"
    "\n"
    "Usage:\n"
    "  wedgeopt [design] key=value ...     design a magnet (the switches below)\n"
    "  wedgeopt analyse TABLE [key=value]  harmonics of an existing block table (wedgeopt analyse --help)\n"
    "  wedgeopt sweep GRID.csv [jobs=N]    one design per row of a grid (wedgeopt sweep --help)\n"
    "  wedgeopt coil simulate|analyse ...  rotating-coil flux table and its harmonics (wedgeopt coil --help)\n"
    "  wedgeopt shim TABLE [key=value]     iron rods that cancel unwanted harmonics (wedgeopt shim --help)\n"
    "  wedgeopt tolerance TABLE [key=value]  harmonic spread under random block errors (wedgeopt tolerance --help)\n"
    "  wedgeopt export TABLE [key=value]   DXF, outlines, piece drawings, volumes, sheet (wedgeopt export --help)\n"
    "  wedgeopt --help | --version\n"
    "\n"
    "Design switches (keys are case-insensitive; values are plain numbers, lengths in metres):\n"
    "  R=0.03            aperture (inner) radius, m; required\n"
    "  dipole=0.2        wanted dipole field, T\n"
    "  quad=30           wanted quadrupole gradient, T/m\n"
    "  sext= oct= dec= dodec=   wanted sextupole ... dodecapole, T/m^k\n"
    "  p<N>=v, p<N>s=v   wanted normal / skew 2N-pole component (p2 dipole, p4 quadrupole, ... p40)\n"
    "  gfr=0.02          goal (good field) radius, m (default 2R/3)\n"
    "  Br=1.3            remanence, T (default 1.07)\n"
    "  wedges=24         initial number of wedges (default 16)\n"
    "  symmetry=1|2|4    none, top/bottom, quadrupole symmetry (default 2)\n"
    "  halfoff=1         offset the wedges by half a wedge (default 1 with an open midplane)\n"
    "  ymidplane=0.002   half-height of an open midplane gap, m; midplanes=1|2|4, removeadjacent=0|1,\n"
    "                    thmidplane=10 (half-angle, degrees)\n"
    "  yoval=0.01        half-height of an oval aperture, m\n"
    "  clearance=50e-6   full gap between adjacent blocks, m\n"
    "  iters=100         iteration limit (default 25, 50 with yoval)\n"
    "  length=1.5        magnet length for the 3-D command file, m\n"
    "  name=ABC          base of the output file names (default magnet)\n"
    "  mur=1.05          relative recoil permeability of the blocks (default 1): the request is met with the\n"
    "                    field of the permeable blocks, which every table and the JSON result report\n"
    "  hcj=1000          intrinsic coercivity, kA/m: warn of a block whose lowest working point (the most\n"
    "                    negative H along its easy axis) lies below -hcj; working points are reported at\n"
    "                    mur != 1 or with hcj\n"
    "  jacobian=exact    derivatives of the design loop: exact (closed form) or fd (finite differences,\n"
    "                    the default)\n"
    "\n"
    "Output files (name=magnet): magnet.csv (block table), magnet.ps and magnet.pdf (drawing), magnet.comi and\n"
    "magnet.csv_3d.comi (2-D and 3-D finite-element command files), magnet.csv_hmidplane.csv (midplane field),\n"
    "magnet_harmonics.tex and magnet_harmonics.csv (harmonics in units of 1e-4), magnet.json (the whole result),\n"
    "magnet_stats.csv (one row appended per run), warnings.log (warnings appended).\n"
    "\n"
    "Exit status: 0 converged (or help shown), 1 a fatal report (bad switch, failed check, Not converged).\n";

using Subcommand = int (*)(int argc, const char* const* argv);

// The subcommand a first word names, or nullptr.
Subcommand subcommand_of(const std::string& word) {
    if (word == "analyse" || word == "analyze") return analyse_main;
    if (word == "sweep") return sweep_main;
    if (word == "coil") return coil_main;
    if (word == "shim") return shim_main;
    if (word == "tolerance") return tolerance_main;
    if (word == "export") return export_main;
    return nullptr;
}

}  // namespace

int wedgeopt_main(int argc, const char* const* argv) {
    try {
        if (argc >= 2) {
            const std::string first = argv[1];
            if (first == "--help" || first == "-h" || first == "help") {
                std::fputs(kHelp, stdout);
                return 0;
            }
            if (first == "--version") {
                std::printf("wedgeopt %s\n", wedgeopt_version());
                return 0;
            }
            if (const Subcommand command = subcommand_of(first)) return command(argc - 1, argv + 1);
            if (first == "design") {
                // The same as no subcommand: the design's switches follow.
                std::vector<const char*> rest(argv, argv + argc);
                rest.erase(rest.begin() + 1);
                return design_and_report(static_cast<int>(rest.size()), rest.data());
            }
        }
        return design_and_report(argc, argv);
    } catch (const WedgeoptError& error) {
        report_fatal(error.source.c_str(), 0, error.what(), 1);
    } catch (const std::bad_alloc&) {
        report_fatal(kSource, 0, "Out of memory", 0);
    }
}
