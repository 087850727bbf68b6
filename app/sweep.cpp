// The sweep subcommand.  Each row is a design request made of the grid's
// switch cells, checked as the Python module's keywords are (the whole value
// must be a number), run on one thread through the command line's design run
// but without the console: its warnings go into the summary and the row's
// warnings.log, nothing waits for a key, and the drawing stays PostScript
// unless pdf=1.  A name cell must keep the row's files in its folder.
#include "app/sweep.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "analysis/sweep.h"
#include "app/cli.h"
#include "app/design_request.h"
#include "core/error.h"
#include "core/switch_table.h"
#include "core/text.h"
#include "design/design_summary.h"

namespace {

// Source name passed to throw_error for every error this file raises.
const char* const kSource = "sweep";

// Serves both as the help text and as the message of usage errors.
const char* const kSweepUsage =
    "Usage:\n"
    "wedgeopt sweep GRID.csv [jobs=N] [row=K] [name=NAME] [pdf=1]\n"
    "  GRID.csv: a header of switch names (R, quad, wedges, ...), one design per row\n"
    "  jobs=N   rows run at once (default: the processor count)\n"
    "  row=K    run row K only (rows count from 1), for GNU parallel or a job array\n"
    "  name=ABC folders ABC_rowK/ and summary ABC_summary.csv (default: the grid's file name stem)\n"
    "  pdf=1    convert each drawing to PDF (default 0: PostScript only)\n"
    "wedgeopt sweep merge NAME\n"
    "  collects NAME_rowK/sweep_row.csv into NAME_summary.csv\n"
    "wedgeopt sweep count GRID.csv\n"
    "  prints the number of rows (for seq 1 N in a GNU parallel command or a job array)";

// The sweep's own switches, then the grid's columns: the design switches.
std::string sweep_help_columns() {
    std::string own;
    std::string columns;
    // A row listed for both the sweep and the design commands is a design switch that a grid
    // column may set. Every other row is one of the sweep's own switches, shown with its example,
    // help, range when one is given, and default.
    for (const SwitchRow* row : switches_of(kSweep)) {
        if (row->commands & kDesign) {
            columns += std::string(columns.empty() ? "  " : ", ") + row->key;
        } else {
            own += std::string("  ") + row->key + "=" + row->example + "  " + row->help + " (" +
                   (row->range[0] ? std::string(row->range) + "; " : std::string()) + "default " + row->fallback +
                   ")\n";
        }
    }
    return "Switches:\n" + own + "\nGrid columns (the design switches, see wedgeopt --help):\n" + columns + "\n";
}

// What the command line asks of a grid run: the grid file, the sweep options (jobs, row, output
// name and folder) and whether drawings become PDF.
struct SweepRequest {
    std::string grid_path;
    SweepOptions options;
    bool pdf = false;
};

// A whole non-negative integer, or an error naming the switch.
long whole_count(const std::string& key, const std::string& value) {
    char* end = nullptr;
    const long number = std::strtol(value.c_str(), &end, 10);
    // "jobs=4" gives 4, while "jobs=", "jobs=4x" and "row=-1" throw. The upper bound keeps the
    // value within the unsigned and int casts made by the caller.
    if (value.empty() || *end != '\0' || number < 0 || number > 1000000000L)
        throw_error(kSource, string_printf("%s=%s is not usable: give a whole number of at least 0", key.c_str(),
                                           value.c_str()));
    return number;
}

// Splits NAME into the folder part (possibly empty) and the name part.
void split_name(const std::string& path, SweepOptions& options) {
    // "out/ABC" gives folder "out" and name "ABC", and "ABC" gives an empty folder. "out/" has no
    // file name and throws.
    const std::filesystem::path p(path);
    options.output_folder = p.parent_path().string();
    options.name = p.filename().string();
    if (options.name.empty()) throw_error(kSource, "name=" + path + " has no file name: give a name such as name=ABC");
}

SweepRequest sweep_request(int argc, const char* const* argv) {
    SweepRequest request;
    std::string name;
    // argv[0] is the word "sweep", so reading starts at 1. Unlike read_subcommand_args, keys here
    // are matched case-sensitively, and an unknown one is fatal, not a warning.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::size_t equals = argument.find('=');
        // Only one word without "=" is allowed, the grid path; a second one throws.
        if (equals == std::string::npos) {
            if (!request.grid_path.empty())
                throw_error(kSource, "Two grids given: " + request.grid_path + " and " + argument);
            request.grid_path = argument;
            continue;
        }
        const std::string key = argument.substr(0, equals);
        const std::string value = argument.substr(equals + 1);
        if (key == "jobs") {
            request.options.jobs = static_cast<unsigned>(whole_count(key, value));
        } else if (key == "row") {
            request.options.row = static_cast<int>(whole_count(key, value));
        } else if (key == "name") {
            name = value;
        } else if (key == "pdf") {
            // Any nonzero whole number turns PDF on.
            request.pdf = whole_count(key, value) != 0;
        } else {
            throw_error(kSource, "Unknown sweep switch " + key + ": use jobs, row, name or pdf\n" + kSweepUsage);
        }
    }
    // With no grid path, the usage text itself is the error.
    if (request.grid_path.empty()) throw_error(kSource, kSweepUsage);
    // Without name=, the grid's stem becomes the name and the grid's folder is dropped.
    // "runs/grid.csv" gives name "grid" with an empty output folder, not "runs".
    split_name(name.empty() ? std::filesystem::path(request.grid_path).stem().string() : name, request.options);
    return request;
}

// A design name that stays inside its row's folder: no folder part, not
// "." or "..", not absolute.
bool plain_file_name(const std::string& name) {
    // Only the text is tested here; check_columns lets empty cells through before calling this.
    return name.find_first_of("/\\") == std::string::npos && name != "." && name != "..";
}

// Every column must be a design switch: a misspelt one would otherwise be
// left out of every design without a word.  A row's files stay in its
// folder: a name cell must be a plain file name.
void check_columns(const SweepGrid& grid, const std::string& path) {
    // Only text-kind columns, the name switch, have their cells checked, after every column has
    // been confirmed to be a known design switch.
    for (std::size_t c = 0; c < grid.columns.size(); ++c) {
        const std::string& column = grid.columns[c];
        if (wedgeopt_switch_kind(column) == SwitchKind::unknown)
            throw_error(kSource, path + ": the column " + column + " is not a design switch");
        if (wedgeopt_switch_kind(column) != SwitchKind::text) continue;  // the name switch
        for (std::size_t r = 0; r < grid.rows.size(); ++r) {
            const std::string& cell = grid.rows[r][c];
            if (cell.empty() || plain_file_name(cell)) continue;
            const int line = r < grid.lines.size() ? grid.lines[r] : static_cast<int>(r) + 2;
            throw_error(kSource, string_printf("%s:%d: %s=%s is not a plain file name: a row's files stay in its "
                                               "folder (no \"/\", \"\\\", \".\" or \"..\", not absolute)",
                                               path.c_str(), line, column.c_str(), cell.c_str()));
        }
    }
}

// One design of the grid: one thread, files in the row's folder.
void run_design_row(const SweepSwitches& switches, const std::string& folder, bool pdf, SweepRowOutcome& outcome) {
    // Only warnings are kept, in arrival order. Other message kinds are discarded, so nothing from
    // the row reaches the console.
    const MessageSink collect = [&outcome](MessageKind kind, const char*, const std::string& text) {
        if (kind == MessageKind::warning) outcome.warnings.push_back(text);
    };
    std::vector<SwitchSetting> settings;
    // The row's cells go through the same parser as command-line switches, so a grid value is
    // checked exactly as a command-line value would be.
    for (const auto& [key, value] : switches) settings.push_back(SwitchSetting{key, value});
    const CommandLine request = design_request_parse(settings, collect);
    // Each row gets one thread. write_files and log_warnings put the result set and warnings.log
    // into the row's folder, and the same sink both collects and receives the request's warnings.
    const DesignOutcome design = design_request_run(request, DesignJob{.threads = 1,
                                                                       .write_files = true,
                                                                       .output_folder = folder,
                                                                       .pdf = pdf,
                                                                       .sink = collect,
                                                                       .log_warnings = true,
                                                                       .request_warnings = outcome.warnings});
    outcome.converged = design.summary.converged;
    outcome.stop_reason = design_stop_reason_name(design.summary.stop_reason);
    // The iteration count is the length of the convergence history.
    outcome.iterations = static_cast<int>(design.summary.history.size());
    outcome.final_error = design.summary.final_error;
    outcome.area = design.area;
    outcome.max_radius = design.max_radius;
    // The quality figures are copied only when design.round is set; otherwise those outcome fields
    // keep the values they started with.
    if (design.round) {
        outcome.strength_error = design.quality.strength_error;
        outcome.worst_unwanted_units = design.quality.worst_unwanted_units;
        // The stored order index is raised by one, the same shift tolerance's print_result makes
        // so that order 1 is the dipole.
        outcome.worst_unwanted_order = design.quality.worst_unwanted_order + 1;
        outcome.worst_unwanted_skew = design.quality.worst_unwanted_skew;
    }
}

int merge_main(int argc, const char* const* argv) {
    // argv must be exactly sweep merge NAME.
    if (argc != 3) throw_error(kSource, kSweepUsage);
    SweepOptions where;
    split_name(argv[2], where);
    // sweep_merge gathers the rows it finds for that folder and name, and returns the rows it
    // could not find in missing.
    const SweepMerge merge = sweep_merge(where.output_folder, where.name);
    std::printf("Merged %zu rows into %s\n", merge.rows.size(), merge.summary_path.c_str());
    // Missing rows are listed comma-separated and make the exit status 1, so a batch script can
    // detect an incomplete merge.
    if (merge.missing.empty()) return 0;
    std::string missing;
    for (const int row : merge.missing) missing += string_printf("%s%d", missing.empty() ? "" : ", ", row);
    std::printf("Rows missing: %s\n", missing.c_str());
    return 1;
}

int sweep_grid_main(int argc, const char* const* argv) {
    SweepRequest request = sweep_request(argc, argv);
    const SweepGrid grid = sweep_grid_read(request.grid_path);
    check_columns(grid, request.grid_path);
    // Progress goes straight to standard output, flushed after each message so it appears at once
    // when piped or logged.
    request.options.sink = [](MessageKind, const char*, const std::string& text) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    };
    const SweepResult result = sweep_run(grid, request.options, sweep_design_runner(request.pdf));
    // An empty summary path marks a single-row run (row=K): only that row's folder was written,
    // and rows[0] holds its number.
    if (result.summary_path.empty()) {
        std::printf("Row %d written to %s_row%d/\n", result.rows[0], request.options.name.c_str(), result.rows[0]);
    } else {
        std::printf("Sweep %s: %zu rows, %d converged, %d failed, %.1f s; summary %s\n", request.options.name.c_str(),
                    result.rows.size(), result.converged, result.failed, result.wall_seconds,
                    result.summary_path.c_str());
    }
    std::fflush(stdout);
    // Only failed rows set status 1. The converged count is printed but does not decide the
    // status.
    return result.failed == 0 ? 0 : 1;
}

}  // namespace

SweepRowRunner sweep_design_runner(bool pdf) {
    // pdf is captured by value, so the runner stays valid after this call returns and can be
    // handed to sweep_run's threads.
    return [pdf](const SweepSwitches& switches, const std::string& folder, SweepRowOutcome& outcome) {
        run_design_row(switches, folder, pdf, outcome);
    };
}

int sweep_main(int argc, const char* const* argv) {
    try {
        // A help word anywhere, even after merge or count, prints the help and returns 0 before
        // any other argument is examined.
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 ||
                std::strcmp(argv[i], "help") == 0) {
                std::printf("%s\n\n%s", kSweepUsage, sweep_help_columns().c_str());
                return 0;
            }
        // merge and count are recognised only as the first word after sweep. Any other first word
        // is read as part of a grid run.
        if (argc >= 2 && std::string(argv[1]) == "merge") return merge_main(argc, argv);
        if (argc >= 2 && std::string(argv[1]) == "count") {
            if (argc != 3) throw_error(kSource, kSweepUsage);
            std::printf("%zu\n", sweep_grid_read(argv[2]).rows.size());
            return 0;
        }
        return sweep_grid_main(argc, argv);
    } catch (const WedgeoptError& error) {
        std::printf("\n[FATAL ERROR] %s\n", error.what());
    } catch (const std::bad_alloc&) {
        std::printf("\n[FATAL ERROR] Out of memory\n");
    }
    std::fflush(stdout);
    return 1;
}
