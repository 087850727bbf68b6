// Parameter sweeps: one design per row of a grid of switch values, the rows
// run on several threads of one process (or one row per process, for a batch
// system), each in its own folder, and a tidy summary table of one row per
// design.
#pragma once

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/message_sink.h"

// A grid: a header of switch names and one design per row.
struct SweepGrid {
    std::vector<std::string> columns;            // switch names, as in the header
    std::vector<std::vector<std::string>> rows;  // cell texts of row 1, 2, ...; an empty cell: switch not given
    std::vector<int> lines;                      // line of each row in the file (from 1); empty: not read
    std::string fingerprint;  // the grid's fingerprint (sweep_grid_fingerprint of the file's bytes); empty: that
                              // of the header and cells, taken by sweep_run
};

// The fingerprint every row file of a sweep records, so that rows of two
// grids run under one name are never merged: the 64-bit FNV-1a hash of the
// bytes, as 16 lower-case hexadecimal digits
// (h = 14695981039346656037; for each byte b: h = (h xor b) * 1099511628211 mod 2^64).
std::string sweep_grid_fingerprint(const std::string& bytes);

// The grid of a CSV file: the first line that is not blank or a comment ("#")
// is the header, every further such line one row with the header's number of
// cells ("..." quotes a cell holding commas).  A missing file, an empty or
// repeated column name or a row of the wrong width throws WedgeoptError.
SweepGrid sweep_grid_read(const std::string& path);

// What one design of the sweep gave.  Numbers not known (a failed row, an
// oval aperture's quality) stay NaN and are written as empty cells.
struct SweepRowOutcome {
    bool failed = false;                                            // a check or a file failed: see `error`
    std::string error;                                              // the message of the failure
    bool converged = false;
    std::string stop_reason;                                        // the design loop's stop reason name
    int iterations = 0;
    double final_error = std::numeric_limits<double>::quiet_NaN();  // largest harmonic residual, T
    double area = std::numeric_limits<double>::quiet_NaN();         // m^2
    double max_radius = std::numeric_limits<double>::quiet_NaN();   // m
    double strength_error = std::numeric_limits<double>::quiet_NaN();        // relative
    double worst_unwanted_units = std::numeric_limits<double>::quiet_NaN();  // 1e-4 of the reference harmonic
    int worst_unwanted_order = 0;                                   // 1 dipole, 2 quadrupole, ...; 0 none
    bool worst_unwanted_skew = false;
    std::vector<std::string> warnings;
    double wall_seconds = 0.0;                                      // the row, files included
};

using SweepSwitches = std::vector<std::pair<std::string, std::string>>;  // (switch name, cell text)
// Runs one design: its switches (empty cells left out), its folder (made
// already), and the outcome to fill.  A WedgeoptError (or any exception) it
// throws marks the row failed with its message; what it filled stays.
// Called on several threads at once.
using SweepRowRunner =
    std::function<void(const SweepSwitches& switches, const std::string& folder, SweepRowOutcome& outcome)>;

struct SweepOptions {
    std::string name = "sweep";  // prefix of the row folders NAME_rowK and of NAME_summary.csv
    std::string output_folder;   // where they go; empty: the working directory
    unsigned jobs = 0;           // rows at once, each design on one thread; 0: the processor count
    int row = 0;                 // 0: every row, then the summary; k >= 1: row k only, no summary
    MessageSink sink;            // one line per finished row, on the calling thread; empty: dropped
};

struct SweepResult {
    std::vector<int> rows;                  // the rows run (1, 2, ...)
    std::vector<SweepRowOutcome> outcomes;  // in the same order
    int failed = 0;                         // rows that failed
    int converged = 0;                      // rows that converged
    double wall_seconds = 0.0;
    std::string summary_path;               // NAME_summary.csv, empty when one row ran
};

// Runs the rows of the grid.  Every row writes its line of the summary as
// NAME_rowK/sweep_row.csv, so that rows run elsewhere can be merged; a
// failing row is recorded and the others go on.  A row holds the lock of its
// folder while it runs and writes its row file, so processes running rows
// of one sweep at once never wait for each other, and two runs of one row
// take turns.  The summary of every row (options.row == 0) is written only
// when each row file still holds this grid's fingerprint: a row of another
// grid (another sweep of the name running at the same time) throws
// WedgeoptError naming it.  A row number beyond the grid throws too.
SweepResult sweep_run(const SweepGrid& grid, const SweepOptions& options, const SweepRowRunner& runner);

// Path of the summary of the sweep `name` in `output_folder`.
std::string sweep_summary_path(const std::string& output_folder, const std::string& name);

struct SweepMerge {
    std::vector<int> rows;     // rows found, in order
    std::vector<int> missing;  // gaps in 1 .. the last row found
    std::string summary_path;  // the summary written
};

// Collects the row files NAME_rowK/sweep_row.csv in `output_folder` into
// NAME_summary.csv, rows in order.  No row file, files of different
// headers, or rows of different grids (fingerprints) throw WedgeoptError
// naming them.
SweepMerge sweep_merge(const std::string& output_folder, const std::string& name);
