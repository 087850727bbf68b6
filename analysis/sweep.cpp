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
#include <cstring>
#include <sstream>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/error.h"
#include "core/text_file.h"
#include "core/output_file.h"
#include "core/text.h"

namespace {

namespace fs = std::filesystem;

const char* const kSource = "sweep";
const char* const kRowFile = "sweep_row.csv";

bool same_key(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The cells of one CSV line: commas separate, a cell in double quotes may
// hold commas and doubled quotes; blanks round an unquoted cell are dropped.
std::vector<std::string> csv_cells(const std::string& line, const std::string& path, int line_number) {
    std::vector<std::string> cells;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::string cell;
        if (i < line.size() && line[i] == '"') {
            ++i;
            while (true) {
                if (i >= line.size())
                    throw_error(kSource, string_printf("%s line %d: a quoted cell is not closed", path.c_str(),
                                                       line_number));
                if (line[i] == '"') {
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
            if (i < line.size() && line[i] != ',')
                throw_error(kSource, string_printf("%s line %d: text after a quoted cell", path.c_str(), line_number));
        } else {
            const std::size_t comma = line.find(',', i);
            cell = trimmed(line.substr(i, comma == std::string::npos ? std::string::npos : comma - i));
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
    std::string line = text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    if (line.find_first_of(",\"") == std::string::npos) return line;
    std::string quoted = "\"";
    quoted += replace_all(line, "\"", "\"\"");
    quoted += '"';
    return quoted;
}

std::string number_cell(double value) { return std::isnan(value) ? std::string() : string_printf("%.9g", value); }

// Name of the multipole of order k (1 dipole) with its pole count.
std::string multipole_name(int order) {
    static const char* const names[] = {"dipole", "quadrupole", "sextupole", "octupole", "decapole", "dodecapole"};
    if (order >= 1 && order <= 6) return string_printf("%s (%d-pole)", names[order - 1], 2 * order);
    return string_printf("%d-pole", 2 * order);
}

// Appends one cell, after a comma.
void add_cell(std::string& line, const std::string& cell) {
    line += ',';
    line += cell;
}

std::string summary_header(const SweepGrid& grid) {
    std::string header = "row";
    for (const std::string& column : grid.columns) add_cell(header, csv_cell(column));
    header +=
        ",folder,converged,stop_reason,iterations,final_error_T,area_m2,max_radius_m,strength_error,"
        "worst_unwanted_units,worst_unwanted_order,worst_unwanted_kind,worst_unwanted_name,warnings,error,"
        "wall_seconds\n";
    return header;
}

std::string summary_line(const SweepGrid& grid, int row, const std::string& folder, const SweepRowOutcome& o) {
    std::string line = string_printf("%d", row);
    for (const std::string& cell : grid.rows[static_cast<std::size_t>(row - 1)]) add_cell(line, csv_cell(cell));
    std::string warnings;
    for (const std::string& warning : o.warnings) {
        if (!warnings.empty()) warnings += "; ";
        warnings += warning;
    }
    const bool worst = o.worst_unwanted_order >= 1;
    add_cell(line, csv_cell(folder));
    add_cell(line, o.converged ? "1" : "0");
    add_cell(line, csv_cell(o.failed ? std::string("failed") : o.stop_reason));
    add_cell(line, string_printf("%d", o.iterations));
    for (const double value : {o.final_error, o.area, o.max_radius, o.strength_error, o.worst_unwanted_units})
        add_cell(line, number_cell(value));
    add_cell(line, worst ? string_printf("%d", o.worst_unwanted_order) : std::string());
    add_cell(line, worst ? (o.worst_unwanted_skew ? "skew" : "normal") : "");
    add_cell(line, worst ? multipole_name(o.worst_unwanted_order) : std::string());
    add_cell(line, csv_cell(warnings));
    add_cell(line, csv_cell(o.error));
    add_cell(line, string_printf("%.3f", o.wall_seconds));
    line += '\n';
    return line;
}

std::string row_folder_name(const std::string& name, int row) { return string_printf("%s_row%d", name.c_str(), row); }

std::string in_folder(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : (fs::path(folder) / name).string();
}

void write_text(const std::string& path, const std::string& text) {
    FILE* file = output_file_open(path.c_str(), "w", kSource);
    std::fputs(text.c_str(), file);
    output_file_close(file, path.c_str(), kSource);
}

// Runs one row in its folder and writes its row file; never throws.
void run_row(const SweepGrid& grid, const SweepOptions& options, const SweepRowRunner& runner, int row,
             SweepRowOutcome& outcome) {
    const auto start = std::chrono::steady_clock::now();
    const std::string folder_name = row_folder_name(options.name, row);
    const std::string folder = in_folder(options.output_folder, folder_name);
    const auto fail = [&outcome](const std::string& message) {
        outcome.failed = true;
        outcome.converged = false;
        outcome.error = message;
    };
    try {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) throw_error(kSource, "Cannot make the folder " + folder + ": " + error.message());
        SweepSwitches switches;
        const std::vector<std::string>& cells = grid.rows[static_cast<std::size_t>(row - 1)];
        for (std::size_t c = 0; c < grid.columns.size(); ++c)
            if (!cells[c].empty()) switches.emplace_back(grid.columns[c], cells[c]);
        runner(switches, folder, outcome);
    } catch (const std::bad_alloc&) {
        fail("Out of memory");
    } catch (const std::exception& error) {
        fail(error.what());
    } catch (...) {
        fail("Unknown error");
    }
    outcome.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    try {
        write_text(in_folder(folder, kRowFile), summary_header(grid) + summary_line(grid, row, folder_name, outcome));
    } catch (const std::exception& error) {
        if (!outcome.failed) fail(error.what());
    }
}

std::string row_report(int row, int rows, const SweepRowOutcome& o) {
    if (o.failed) return string_printf("Row %d of %d failed: %s", row, rows, o.error.c_str());
    return string_printf("Row %d of %d: %s after %d iterations, %s, area=%g cm^2 (%.2f s)", row, rows,
                         o.stop_reason.c_str(), o.iterations, o.converged ? "converged" : "not converged",
                         o.area * 1e4, o.wall_seconds);
}

}  // namespace

SweepGrid sweep_grid_read(const std::string& path) {
    if (!std::ifstream(path)) throw_error(kSource, "Cannot open the grid " + path + ": " + std::strerror(errno));
    // A grid of 16 MB holds some 100,000 rows of switch values, more than
    // any sweep runs; lines of at most 64 kB, the last with its line end.
    std::istringstream file(read_text_file(
        path, {.max_total_bytes = std::size_t{16} << 20, .max_line_bytes = std::size_t{64} << 10}, kSource));
    SweepGrid grid;
    bool have_header = false;
    std::string line;
    for (int line_number = 1; std::getline(file, line); ++line_number) {
        if (line_number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // a byte-order mark
        const std::string content = trimmed(line);
        if (content.empty() || content[0] == '#') continue;
        std::vector<std::string> cells = csv_cells(line, path, line_number);
        if (!have_header) {
            for (std::size_t c = 0; c < cells.size(); ++c) {
                if (cells[c].empty())
                    throw_error(kSource, string_printf("%s line %d: column %zu of the header has no switch name",
                                                       path.c_str(), line_number, c + 1));
                for (std::size_t d = 0; d < c; ++d)
                    if (same_key(cells[c], cells[d]))
                        throw_error(kSource, string_printf("%s line %d: the switch %s is given twice in the header",
                                                           path.c_str(), line_number, cells[c].c_str()));
            }
            grid.columns = std::move(cells);
            have_header = true;
            continue;
        }
        if (cells.size() != grid.columns.size())
            throw_error(kSource, string_printf("%s line %d: %zu cells, the header has %zu", path.c_str(), line_number,
                                               cells.size(), grid.columns.size()));
        grid.rows.push_back(std::move(cells));
    }
    if (!have_header) throw_error(kSource, path + " holds no header line of switch names");
    return grid;
}

std::string sweep_summary_path(const std::string& output_folder, const std::string& name) {
    return in_folder(output_folder, name + "_summary.csv");
}

SweepResult sweep_run(const SweepGrid& grid, const SweepOptions& options, const SweepRowRunner& runner) {
    const auto start = std::chrono::steady_clock::now();
    const int row_count = static_cast<int>(grid.rows.size());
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
    unsigned jobs = options.jobs > 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, tasks));

    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished_signal;
    std::deque<std::size_t> finished;
    {
        std::vector<std::jthread> workers;
        for (unsigned j = 0; j < jobs; ++j) {
            workers.emplace_back([&] {
                for (std::size_t task; (task = next.fetch_add(1)) < tasks;) {
                    run_row(grid, options, runner, result.rows[task], result.outcomes[task]);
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
                finished_signal.wait(lock, [&] { return !finished.empty(); });
                task = finished.front();
                finished.pop_front();
            }
            sink_info(options.sink, kSource, row_report(result.rows[task], row_count, result.outcomes[task]));
        }
    }  // the workers are joined here

    for (const SweepRowOutcome& outcome : result.outcomes) {
        if (outcome.failed) ++result.failed;
        if (outcome.converged) ++result.converged;
    }
    if (options.row == 0) {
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
    const fs::path folder = output_folder.empty() ? fs::path(".") : fs::path(output_folder);
    const std::string prefix = name + "_row";
    std::vector<std::pair<int, fs::path>> row_files;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string entry_name = entry.path().filename().string();
        if (entry_name.rfind(prefix, 0) != 0 || entry_name.size() == prefix.size() || entry_name.size() > prefix.size() + 9)
            continue;
        const std::string digits = entry_name.substr(prefix.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits[0] == '0') continue;
        const fs::path row_file = entry.path() / kRowFile;
        if (fs::exists(row_file)) row_files.emplace_back(std::stoi(digits), row_file);
    }
    if (error) throw_error(kSource, "Cannot read the folder " + folder.string() + ": " + error.message());
    if (row_files.empty())
        throw_error(kSource, string_printf("No row of the sweep %s in %s: no %s_rowK/%s", name.c_str(),
                                           folder.string().c_str(), name.c_str(), kRowFile));
    std::sort(row_files.begin(), row_files.end());

    SweepMerge merge;
    std::string header;
    std::string text;
    for (const auto& [row, path] : row_files) {
        std::ifstream file(path);
        std::string row_header;
        std::string line;
        if (!std::getline(file, row_header) || !std::getline(file, line))
            throw_error(kSource, path.string() + " is not a complete row file");
        if (header.empty()) {
            header = row_header;
            text = header + "\n";
        } else if (row_header != header) {
            throw_error(kSource, path.string() + ": the columns differ from those of " + row_files[0].second.string());
        }
        text += line + "\n";
        merge.rows.push_back(row);
    }
    for (int row = 1, i = 0; row <= merge.rows.back(); ++row) {
        if (merge.rows[static_cast<std::size_t>(i)] == row)
            ++i;
        else
            merge.missing.push_back(row);
    }
    merge.summary_path = sweep_summary_path(output_folder, name);
    write_text(merge.summary_path, text);
    return merge;
}
