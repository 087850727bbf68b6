// Sweeps: the grid reader, the rows on worker threads, the row files and the
// summary table, and the merge of rows run by separate processes.
//
// Threads: `jobs` workers take the next row number from one atomic counter,
// run it and write its row file; each writes only its own outcome slot.  The
// calling thread waits for finished rows and reports them through the sink,
// so messages never come from a worker.
#include "analysis/sweep.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/error.h"
#include "core/text_file.h"
#include "core/output_file.h"
#include "core/path_lock.h"
#include "core/output_set.h"
#include "core/text.h"

namespace {

namespace fs = std::filesystem;

// Source name passed to every throw_error and sink message raised here.
const char* const kSource = "sweep";
// Each row writes this one-row CSV in its own folder. sweep_run reads it back to check the grid,
// and sweep_merge collects it.
const char* const kRowFile = "sweep_row.csv";
// The lock a row holds in its folder while it runs and writes its row file.
const char* const kRowLock = ".sweep_row.lock";
// The column of the grid's fingerprint: the last but one of a row file.
const char* const kGridColumn = "grid";

// Compares byte by byte, ignoring case, so header names such as "Gfr" and "gfr" count as the same
// switch. The cast to unsigned char keeps std::tolower defined for bytes of 0x80 and up.
bool same_key(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The cells of one CSV line: commas separate, a cell in double quotes may
// hold commas and doubled quotes; blanks round an unquoted cell are dropped.
std::vector<std::string> csv_cells(const std::string& line, const std::string& path, int line_number) {
    std::vector<std::string> cells;
    std::size_t i = 0;
    // Each pass reads one cell, then stops at the line end or steps over a comma. An empty line
    // gives one empty cell, and a trailing comma gives a last empty cell: "a," yields {"a", ""}.
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::string cell;
        // Quoted cell: its text is taken as is up to the closing quote, so blanks and commas
        // inside stay.
        if (i < line.size() && line[i] == '"') {
            ++i;
            while (true) {
                if (i >= line.size())
                    throw_error(kSource, string_printf("%s line %d: a quoted cell is not closed", path.c_str(),
                                                       line_number));
                if (line[i] == '"') {
                    // A doubled quote inside quotes is one literal quote: "a""b" yields a"b.
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        cell += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                cell += line[i++];
            }
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
            // Anything other than a comma after the closing quote, as in "a"b, is rejected rather
            // than joined to the cell.
            if (i < line.size() && line[i] != ',')
                throw_error(kSource, string_printf("%s line %d: text after a quoted cell", path.c_str(), line_number));
        } else {
            const std::size_t comma = line.find(',', i);
            // Unquoted cell: the text up to the next comma, or to the line end when there is none,
            // trimmed.
            cell = trim(std::string_view(line).substr(i, comma == std::string::npos ? std::string::npos : comma - i));
            i = comma == std::string::npos ? line.size() : comma;
        }
        cells.push_back(cell);
        if (i >= line.size()) break;
        ++i;  // the comma
    }
    return cells;
}

// A cell of the summary: one line, quoted when it holds a comma or a quote.
std::string csv_cell(const std::string& text) {
    // Line ends become spaces so each summary row stays on one line. Quoting doubles inner quotes:
    // say "hi" becomes "say ""hi""".
    std::string line = text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    if (line.find_first_of(",\"") == std::string::npos) return line;
    std::string quoted = "\"";
    quoted += replace_all(line, "\"", "\"\"");
    quoted += '"';
    return quoted;
}

// NaN, a number not known, becomes an empty cell. %.9g keeps nine significant digits, so 1.0 is
// written as 1.
std::string number_cell(double value) { return std::isnan(value) ? std::string() : string_printf("%.9g", value); }

// Name of the multipole of order k (1 dipole) with its pole count.
std::string multipole_name(int order) {
    static const char* const names[] = {"dipole", "quadrupole", "sextupole", "octupole", "decapole", "dodecapole"};
    // Order 2 gives "quadrupole (4-pole)". Orders beyond 6 get only the pole count, so order 7
    // gives "14-pole".
    if (order >= 1 && order <= 6) return string_printf("%s (%d-pole)", names[order - 1], 2 * order);
    return string_printf("%d-pole", 2 * order);
}

// Appends one cell, after a comma.
void add_cell(std::string& line, const std::string& cell) {
    line += ',';
    line += cell;
}

// The grid's switch columns come first, then the fixed outcome columns. grid is last but one and
// wall_seconds last, the position read_row_file relies on.
std::string summary_header(const SweepGrid& grid) {
    std::string header = "row";
    for (const std::string& column : grid.columns) add_cell(header, csv_cell(column));
    header +=
        ",folder,converged,stop_reason,iterations,final_error_T,area_m2,max_radius_m,strength_error,"
        "worst_unwanted_units,worst_unwanted_order,worst_unwanted_kind,worst_unwanted_name,warnings,error,grid,"
        "wall_seconds\n";
    return header;
}

std::string summary_line(const SweepGrid& grid, int row, const std::string& folder, const SweepRowOutcome& o) {
    std::string line = string_printf("%d", row);
    // row counts from 1, so row 1 takes the cells of grid.rows[0].
    for (const std::string& cell : grid.rows[static_cast<std::size_t>(row - 1)]) add_cell(line, csv_cell(cell));
    std::string warnings;
    for (const std::string& warning : o.warnings) {
        if (!warnings.empty()) warnings += "; ";
        warnings += warning;
    }
    // Order 0 means no unwanted harmonic was recorded, and the three worst_unwanted cells after
    // the units are then left empty.
    const bool worst = o.worst_unwanted_order >= 1;
    add_cell(line, csv_cell(folder));
    add_cell(line, o.converged ? "1" : "0");
    // A failed row shows "failed" as its stop reason, whatever the runner had set.
    add_cell(line, csv_cell(o.failed ? std::string("failed") : o.stop_reason));
    add_cell(line, string_printf("%d", o.iterations));
    // These five numbers go in the order of the header: final_error_T, area_m2, max_radius_m,
    // strength_error, worst_unwanted_units.
    for (const double value : {o.final_error, o.area, o.max_radius, o.strength_error, o.worst_unwanted_units})
        add_cell(line, number_cell(value));
    add_cell(line, worst ? string_printf("%d", o.worst_unwanted_order) : std::string());
    add_cell(line, worst ? (o.worst_unwanted_skew ? "skew" : "normal") : "");
    add_cell(line, worst ? multipole_name(o.worst_unwanted_order) : std::string());
    add_cell(line, csv_cell(warnings));
    add_cell(line, csv_cell(o.error));
    // The fingerprint is hexadecimal digits only, so it needs no quoting.
    add_cell(line, grid.fingerprint);
    add_cell(line, string_printf("%.3f", o.wall_seconds));
    line += '\n';
    return line;
}

// Name "sweep" and row 3 give "sweep_row3". sweep_merge parses the digits after "_row" back into
// the row number.
std::string row_folder_name(const std::string& name, int row) { return string_printf("%s_row%d", name.c_str(), row); }

std::string in_folder(const std::string& folder, const std::string& name) {
    // An empty folder leaves the name relative to the working directory.
    return folder.empty() ? name : (fs::path(folder) / name).string();
}

// Replaces the file `path` with `text`, staged and renamed into place whole.
void write_text(const std::string& path, const std::string& text) {
    write_output_file(path, kSource, [&](const std::string& staged) {
        FILE* file = output_file_open(staged.c_str(), "w", kSource);
        std::fputs(text.c_str(), file);
        output_file_close(file, staged.c_str(), kSource);
    });
}

// The fingerprint of a grid given as cells (a grid not read from a file):
// that of the grid written as CSV.
std::string cells_fingerprint(const SweepGrid& grid) {
    // The text is rebuilt with csv_cell and '\n' line ends, so a grid given as cells gets a
    // fingerprint that depends only on its header and cells.
    std::string text;
    for (std::size_t c = 0; c < grid.columns.size(); ++c) {
        if (c > 0) text += ',';
        text += csv_cell(grid.columns[c]);
    }
    text += '\n';
    for (const std::vector<std::string>& row : grid.rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0) text += ',';
            text += csv_cell(row[c]);
        }
        text += '\n';
    }
    return sweep_grid_fingerprint(text);
}

// A row file's header line and row line.
struct RowFile {
    std::string header;
    std::string line;
    std::string grid;  // the fingerprint of its grid
};

// Reads a row file; one that is incomplete or has no grid column (written
// by an earlier version) throws WedgeoptError naming it.
RowFile read_row_file(const fs::path& path) {
    // A file that cannot be opened fails the first getline and so reports as not a complete row
    // file.
    std::ifstream file(path);
    RowFile row;
    if (!std::getline(file, row.header) || !std::getline(file, row.line))
        throw_error(kSource, path.string() + " is not a complete row file");
    const std::vector<std::string> names = csv_cells(row.header, path.string(), 1);
    const std::vector<std::string> cells = csv_cells(row.line, path.string(), 2);
    // The header must have at least two columns, with "grid" last but one, and the row must have
    // as many cells as the header.
    if (names.size() < 2 || names[names.size() - 2] != kGridColumn || cells.size() != names.size())
        throw_error(kSource, path.string() + " records no grid fingerprint (a row file of an earlier version): "
                                             "run the row again");
    row.grid = cells[cells.size() - 2];
    return row;
}

// "a, b and c" of the texts.
std::string listed(const std::vector<std::string>& texts) {
    // {"a", "b", "c"} gives "a, b and c", two texts give "a and b", and one gives it alone.
    std::string list;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) list += i + 1 == texts.size() ? " and " : ", ";
        list += texts[i];
    }
    return list;
}

// Runs one row in its folder and writes its row file; never throws.
void run_row(const SweepGrid& grid, const SweepOptions& options, const SweepRowRunner& runner, int row,
             SweepRowOutcome& outcome) {
    // Timing starts before the folder is made, so wall_seconds also counts folder, lock and
    // row-file work.
    const auto start = std::chrono::steady_clock::now();
    const std::string folder_name = row_folder_name(options.name, row);
    const std::string folder = in_folder(options.output_folder, folder_name);
    // A failure also clears converged, even if the runner had set it before throwing.
    const auto fail = [&outcome](const std::string& message) {
        outcome.failed = true;
        outcome.converged = false;
        outcome.error = message;
    };
    // Held until run_row returns, so the lock covers both the run and the row-file write.
    std::unique_ptr<PathLock> lock;
    try {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) throw_error(kSource, "Cannot make the folder " + folder + ": " + error.message());
        // Another process running this row (of this or another sweep of the
        // name) waits until this one has written its row file.
        lock = std::make_unique<PathLock>(in_folder(folder, kRowLock), kSource);
        SweepSwitches switches;
        // Empty cells are left out of the switches, so the runner never sees a switch the row does
        // not give.
        const std::vector<std::string>& cells = grid.rows[static_cast<std::size_t>(row - 1)];
        for (std::size_t c = 0; c < grid.columns.size(); ++c)
            if (!cells[c].empty()) switches.emplace_back(grid.columns[c], cells[c]);
        // The runner may fill part of the outcome and then throw. What it filled stays, and only
        // failed, converged and error are overwritten.
        runner(switches, folder, outcome);
    } catch (const std::bad_alloc&) {
        fail("Out of memory");
    } catch (const std::exception& error) {
        fail(error.what());
    } catch (...) {
        fail("Unknown error");
    }
    outcome.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // lock stays null only when making the folder or taking the lock threw, so such a row leaves
    // no row file.
    if (!lock) return;  // no folder: no row file
    try {
        write_text(in_folder(folder, kRowFile),
                         summary_header(grid) + summary_line(grid, row, folder_name, outcome));
    } catch (const std::exception& error) {
        // A write failure marks the row failed only if it had not already failed, so the first
        // error message is kept.
        if (!outcome.failed) fail(error.what());
    }
}

std::string row_report(int row, int rows, const SweepRowOutcome& o) {
    if (o.failed) return string_printf("Row %d of %d failed: %s", row, rows, o.error.c_str());
    // area is in m^2 and is scaled by 1e4 to cm^2: 0.0012 m^2 prints as area=12 cm^2.
    return string_printf("Row %d of %d: %s after %d iterations, %s, area=%g cm^2 (%.2f s)", row, rows,
                         o.stop_reason.c_str(), o.iterations, o.converged ? "converged" : "not converged",
                         o.area * 1e4, o.wall_seconds);
}

}  // namespace

std::string sweep_grid_fingerprint(const std::string& bytes) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char byte : bytes) {
        // Bytes are hashed as unsigned values so bytes of 0x80 and up mix in the same on every
        // platform. %016llx pads the hash to 16 digits.
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ULL;
    }
    return string_printf("%016llx", static_cast<unsigned long long>(hash));
}

SweepGrid sweep_grid_read(const std::string& path) {
    // The file is opened first only so that a failure reports errno's message.
    if (!std::ifstream(path)) throw_error(kSource, "Cannot open the grid " + path + ": " + std::strerror(errno));
    // A grid of 16 MB holds some 100,000 rows of switch values, more than
    // any sweep runs; lines of at most 64 kB, the last with its line end.
    const std::string bytes = read_text_file(
        path, {.max_total_bytes = std::size_t{16} << 20, .max_line_bytes = std::size_t{64} << 10}, kSource);
    std::istringstream file(bytes);
    SweepGrid grid;
    // The hash covers the raw bytes, including a byte-order mark, comments, blank lines and line
    // ends, so editing only a comment still changes the fingerprint.
    grid.fingerprint = sweep_grid_fingerprint(bytes);
    bool have_header = false;
    std::string line;
    // line_number counts every physical line, skipped ones too, so error messages and grid.lines
    // name real file lines.
    for (int line_number = 1; std::getline(file, line); ++line_number) {
        if (line_number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // a byte-order mark
        // Blank and '#' lines are skipped, before the header too. The cells are parsed from the
        // untrimmed line.
        const std::string content(trim(line));
        if (content.empty() || content[0] == '#') continue;
        std::vector<std::string> cells = csv_cells(line, path, line_number);
        if (!have_header) {
            for (std::size_t c = 0; c < cells.size(); ++c) {
                if (cells[c].empty())
                    throw_error(kSource, string_printf("%s line %d: column %zu of the header has no switch name",
                                                       path.c_str(), line_number, c + 1));
                // Each name is checked against every earlier one, ignoring case.
                for (std::size_t d = 0; d < c; ++d)
                    if (same_key(cells[c], cells[d]))
                        throw_error(kSource, string_printf("%s line %d: the switch %s is given twice in the header",
                                                           path.c_str(), line_number, cells[c].c_str()));
            }
            grid.columns = std::move(cells);
            have_header = true;
            continue;
        }
        // Every data row must have exactly the header's width. An extra trailing comma adds a cell
        // and so throws.
        if (cells.size() != grid.columns.size())
            throw_error(kSource, string_printf("%s line %d: %zu cells, the header has %zu", path.c_str(), line_number,
                                               cells.size(), grid.columns.size()));
        grid.rows.push_back(std::move(cells));
        grid.lines.push_back(line_number);
    }
    // A file with only comments or blank lines throws. A header with no rows gives a grid of zero
    // rows.
    if (!have_header) throw_error(kSource, path + " holds no header line of switch names");
    return grid;
}

std::string sweep_summary_path(const std::string& output_folder, const std::string& name) {
    return in_folder(output_folder, name + "_summary.csv");
}

SweepResult sweep_run(const SweepGrid& grid_in, const SweepOptions& options, const SweepRowRunner& runner) {
    SweepGrid fingerprinted;
    // Only a grid without a fingerprint is copied, to record the fingerprint of its cells.
    // Otherwise grid_in is used in place.
    if (grid_in.fingerprint.empty()) {
        fingerprinted = grid_in;
        fingerprinted.fingerprint = cells_fingerprint(grid_in);
    }
    const SweepGrid& grid = grid_in.fingerprint.empty() ? fingerprinted : grid_in;
    const auto start = std::chrono::steady_clock::now();
    const int row_count = static_cast<int>(grid.rows.size());
    // row 0 means every row. A negative row or one beyond the grid throws before any folder is
    // made.
    if (options.row < 0 || options.row > row_count)
        throw_error(kSource, string_printf("row=%d out of range: the grid has %d rows (row=1 to row=%d)", options.row,
                                           row_count, row_count));
    if (options.name.empty()) throw_error(kSource, "The sweep needs a name");

    SweepResult result;
    if (options.row > 0) {
        result.rows.push_back(options.row);
    } else {
        for (int row = 1; row <= row_count; ++row) result.rows.push_back(row);
    }
    result.outcomes.resize(result.rows.size());

    const std::size_t tasks = result.rows.size();
    // hardware_concurrency may report 0, hence the floor of 1. Clamping to the task count means an
    // empty grid starts no worker and writes a summary with only its header.
    unsigned jobs = options.jobs > 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, tasks));

    // fetch_add hands each task index to exactly one worker.
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished_signal;
    std::deque<std::size_t> finished;
    {
        std::vector<std::jthread> workers;
        for (unsigned j = 0; j < jobs; ++j) {
            workers.emplace_back([&] {
                // Each worker keeps claiming the next index until the counter passes the last
                // task.
                for (std::size_t task; (task = next.fetch_add(1)) < tasks;) {
                    run_row(grid, options, runner, result.rows[task], result.outcomes[task]);
                    // The mutex is taken only after the outcome is written. Popping under the same
                    // mutex is what lets the reporting thread read the outcome safely.
                    const std::lock_guard<std::mutex> lock(mutex);
                    finished.push_back(task);
                    finished_signal.notify_one();
                }
            });
        }
        // The calling thread reports each row as it ends.
        for (std::size_t reported = 0; reported < tasks; ++reported) {
            std::size_t task;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The predicate guards against spurious wake-ups and against a notify sent before
                // the wait began.
                finished_signal.wait(lock, [&] { return !finished.empty(); });
                task = finished.front();
                finished.pop_front();
            }
            // Rows are reported in the order they finish, not in row order.
            sink_info(options.sink, kSource, row_report(result.rows[task], row_count, result.outcomes[task]));
        }
    }  // the workers are joined here

    for (const SweepRowOutcome& outcome : result.outcomes) {
        if (outcome.failed) ++result.failed;
        if (outcome.converged) ++result.converged;
    }
    if (options.row == 0) {
        // Every row file must still be of this grid: another sweep of the
        // name may have run a row since.  (A row that could not write its
        // file has none.)
        std::vector<std::string> foreign;
        // The check runs after every worker has joined and before the summary is written, so a row
        // file rewritten meanwhile by another sweep of the name is caught.
        for (std::size_t task = 0; task < tasks; ++task) {
            const std::string folder_name = row_folder_name(options.name, result.rows[task]);
            const fs::path row_file = fs::path(in_folder(in_folder(options.output_folder, folder_name), kRowFile));
            if (!fs::exists(row_file)) continue;
            // A malformed or earlier-version row file makes read_row_file throw, which also stops
            // the summary.
            if (read_row_file(row_file).grid != grid.fingerprint) foreign.push_back(folder_name + "/" + kRowFile);
        }
        if (!foreign.empty())
            throw_error(kSource, string_printf("%s %s of another grid than this one (%s): another sweep named %s ran "
                                               "there meanwhile; give each sweep its own name=",
                                               listed(foreign).c_str(), foreign.size() == 1 ? "holds a row" : "hold rows",
                                               grid.fingerprint.c_str(), options.name.c_str()));
        // The summary is built from the outcomes held in memory, in row order, not from the row
        // files.
        std::string text = summary_header(grid);
        for (std::size_t task = 0; task < tasks; ++task)
            text += summary_line(grid, result.rows[task], row_folder_name(options.name, result.rows[task]),
                                 result.outcomes[task]);
        result.summary_path = sweep_summary_path(options.output_folder, options.name);
        write_text(result.summary_path, text);
    }
    result.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

SweepMerge sweep_merge(const std::string& output_folder, const std::string& name) {
    // An empty output folder means the working directory, matching in_folder.
    const fs::path folder = output_folder.empty() ? fs::path(".") : fs::path(output_folder);
    const std::string prefix = name + "_row";
    std::vector<std::pair<int, fs::path>> row_files;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string entry_name = entry.path().filename().string();
        // The name must start with the prefix and be followed by 1 to 9 characters. Nine digits
        // stay below the int range that std::stoi needs.
        if (entry_name.rfind(prefix, 0) != 0 || entry_name.size() == prefix.size() || entry_name.size() > prefix.size() + 9)
            continue;
        const std::string digits = entry_name.substr(prefix.size());
        // Only digits without a leading zero are taken, so "sweep_row012" and "sweep_rowx" are
        // skipped, and each row number comes from one folder name only.
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits[0] == '0') continue;
        const fs::path row_file = entry.path() / kRowFile;
        // A row folder without a row file is left out and shows up in missing.
        if (fs::exists(row_file)) row_files.emplace_back(std::stoi(digits), row_file);
    }
    // A folder that cannot be read leaves the loop empty and sets error, which is reported here
    // before the "no row" message.
    if (error) throw_error(kSource, "Cannot read the folder " + folder.string() + ": " + error.message());
    if (row_files.empty())
        throw_error(kSource, string_printf("No row of the sweep %s in %s: no %s_rowK/%s", name.c_str(),
                                           folder.string().c_str(), name.c_str(), kRowFile));
    // Pairs sort by row number first, so row 10 comes after row 9, not after row 1.
    std::sort(row_files.begin(), row_files.end());

    SweepMerge merge;
    std::string header;
    std::string text;
    // The row files of each grid fingerprint, in order of first appearance.
    std::vector<std::pair<std::string, std::vector<std::string>>> grids;
    for (const auto& [row, path] : row_files) {
        const RowFile row_file = read_row_file(path);
        // The first row file's header is the reference. Any header text that differs, such as a
        // grid of other switch columns, throws.
        if (header.empty()) {
            header = row_file.header;
            text = header + "\n";
        } else if (row_file.header != header) {
            throw_error(kSource, path.string() + ": the columns differ from those of " + row_files[0].second.string());
        }
        // Row files are grouped by grid fingerprint, each group in order of its first row.
        auto same = std::find_if(grids.begin(), grids.end(), [&](const auto& g) { return g.first == row_file.grid; });
        if (same == grids.end()) same = grids.insert(grids.end(), {row_file.grid, {}});
        same->second.push_back(path.string());
        text += row_file.line + "\n";
        merge.rows.push_back(row);
    }
    if (grids.size() > 1) {
        std::string parts;
        for (const auto& [fingerprint, paths] : grids)
        {
            if (!parts.empty()) parts += "; ";
            parts += listed(paths);
            parts += " of the grid ";
            parts += fingerprint;
        }
        throw_error(kSource, string_printf("The rows of the sweep %s come from different grids: %s; run every row "
                                           "from one grid, or give each sweep its own name=",
                                           name.c_str(), parts.c_str()));
    }
    // Walks rows 1 to the last found, stepping i on each match. Rows {1, 3, 4} give missing {2}.
    // The earlier throw guarantees at least one row, so back() is defined.
    for (int row = 1, i = 0; row <= merge.rows.back(); ++row) {
        if (merge.rows[static_cast<std::size_t>(i)] == row)
            ++i;
        else
            merge.missing.push_back(row);
    }
    merge.summary_path = sweep_summary_path(output_folder, name);
    // Each row line is copied as read from its row file, under the one shared header.
    write_text(merge.summary_path, text);
    return merge;
}
