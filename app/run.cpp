// The whole program: parse the switches, run the design, write the harmonics
// tables and the statistics row, and turn every library error into the
// program's fatal report.
#include "app/run.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/report.h"
#include "app/commands.h"
#include "app/design_request.h"
#include "app/sweep.h"
#include "app/working_points_report.h"
#include "core/error.h"
#include "core/switch_table.h"
#include "design/design.h"
#include "core/text.h"
#include "io/json_result.h"

namespace {

// Source name for the errors the design run itself raises, such as Not converged and Out of
// memory.
const char* const kSource = "wedgeopt_tool";

// The console sink of the library: progress lines as information records,
// warnings as warning records (printed, logged and waiting for a key).
void console_sink(MessageKind kind, const char* source, const std::string& text) {
    // copy=1 makes the report hold its own copy of the text, which lives only as long as this
    // call.
    report_inner(source, 0, kind == MessageKind::warning ? REPORT_WARNING : REPORT_INFO, text.c_str(), 1);
}

int design_and_report(int argc, const char* const* argv) {
    const CommandLine request = wedgeopt_parse(argc, argv);
    // The warning log is resolved from the request's settings with the default log file name, and
    // it is set before the design runs so that warnings raised during the run land in that file.
    report_log_file = design_output_path(design_settings_of(request), DesignSettings{}.log_file);
    // The command line: every processor, the files in the working directory
    // with the PDF, warnings through the console (which logs them).
    const DesignOutcome outcome = design_request_run(
        request, DesignJob{.threads = 0, .write_files = true, .output_folder = "", .pdf = true, .sink = console_sink});
    const DesignSummary& summary = outcome.summary;

    // Built before the convergence test, so both outcomes print the working points ahead of the
    // verdict.
    const std::string working_points = design_temperature_line(request) +
                                       working_point_lines(summary.working_points, summary.mur, summary.hcj);
    if (!summary.converged) {
        std::printf("\n%s%s", working_points.c_str(), outcome.verdict.c_str());
        // The throw reaches wedgeopt_main, which turns it into a fatal report and exit status 1;
        // the working points and verdict are already printed by then.
        throw_error(kSource, "Not converged");
    }

    // The outcome is in SI units: area in m^2 times 1e4 prints cm^2 and radius in m times 100
    // prints cm, so 0.0012 m^2 shows as 12 cm^2.
    std::printf("\nArea=%lg cm^2\nMax radius=%lg cm\n%s%s", outcome.area * 10000.0, outcome.max_radius * 100.0,
                working_points.c_str(), outcome.verdict.c_str());
    std::fflush(stdout);
    return 0;
}

const char* const kHelpUsage =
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
    "  wedgeopt sort TABLE blocks=F.csv    measured blocks into positions, as-built tables (wedgeopt sort --help)\n"
    "  wedgeopt --help | --version\n"
    "\n"
    "Design switches (keys are case-insensitive; values are plain numbers, lengths in metres):\n";

const char* const kHelpClosing =
    "\n"
    "Output files (name=magnet): magnet.csv (block table), magnet.ps and magnet.pdf (drawing), magnet.comi and\n"
    "magnet.csv_3d.comi (2-D and 3-D finite-element command files), magnet.csv_hmidplane.csv (midplane field),\n"
    "magnet_harmonics.tex and magnet_harmonics.csv (harmonics in units of 1e-4), magnet.json (the whole result),\n"
    "magnet_stats.csv (one row appended per run), warnings.log (warnings appended); companions read as they\n"
    "are: magnet_blocks_tidy.csv (one row per vertex), magnet_harmonics_tidy.csv (one row per order) and\n"
    "magnet_harmonics_fragment.tex (a tabular for \\input).\n"
    "\n"
    "Converged: on every goal circle the largest harmonic error (every order, normal and skew, wanted or not)\n"
    "is at most 1e-3 of the largest wanted field at the aperture radius R, max over n of |b_n|, |a_n| times\n"
    "R^(n-1) (0.9 mT for quad=30 at R=0.03), and the error of every requested component is at most 1e-3 of\n"
    "the largest wanted field on its own goal circle (at mur other than 1, of the permeable blocks' field).\n"
    "The loop stops early at 1e-5 of each.  magnet.json gives both tolerances under \"convergence\".  A request\n"
    "above 90 % of the material's limit (an ideal ring of infinite outer radius gives Br n/(n-1) at R for\n"
    "order n >= 2; the dipole has no limit) is named in the verdict.\n"
    "\n"
    "Exit status: 0 converged (or help shown), 1 a fatal report (bad switch, failed check, Not converged).\n";

// Design help is the usage text, the design switch table from kDesign and the closing notes, in
// that order.
std::string design_help() { return std::string(kHelpUsage) + switch_help(kDesign) + kHelpClosing; }

bool is_help_word(const char* word) {
    return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0 || std::strcmp(word, "help") == 0;
}

using Subcommand = int (*)(int argc, const char* const* argv);

// The subcommand a first word names, or nullptr.
Subcommand subcommand_of(const std::string& word) {
    // analyze is the American spelling of the same subcommand.
    if (word == "analyse" || word == "analyze") return analyse_main;
    if (word == "sweep") return sweep_main;
    if (word == "coil") return coil_main;
    if (word == "shim") return shim_main;
    if (word == "tolerance") return tolerance_main;
    if (word == "export") return export_main;
    if (word == "sort") return sort_main;
    return nullptr;
}

}  // namespace

int wedgeopt_main(int argc, const char* const* argv) {
    try {
        // Dispatch order matters: help words first, then --version, then the subcommands, then
        // design; any other first word, a key=value switch included, falls through to the design
        // with the whole argument list.
        if (argc >= 2) {
            const std::string first = argv[1];
            // Help also comes for design followed by a help word; a subcommand followed by --help
            // is left to the subcommand.
            if (is_help_word(first.c_str()) || (first == "design" && argc >= 3 && is_help_word(argv[2]))) {
                std::fputs(design_help().c_str(), stdout);
                return 0;
            }
            if (first == "--version") {
                std::printf("wedgeopt %s\n", wedgeopt_version());
                return 0;
            }
            // The subcommand gets the arguments from its own name on, so its argv[0] is the
            // subcommand word.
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
        // Both handlers end in report_fatal, which never returns, so no return follows; the
        // error's own source names where it arose.
        report_fatal(error.source.c_str(), 0, error.what(), 1);
    } catch (const std::bad_alloc&) {
        // The message is a literal, so copy=0 is enough.
        report_fatal(kSource, 0, "Out of memory", 0);
    }
}
