// Sweeps with a stand-in design: the grid reader, rows on threads giving the
// table one thread gives, a failing row recorded without stopping the
// others, one row at a time merged into the same table, messages only on the
// calling thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analysis/sweep.h"
#include "core/error.h"
#include "support/scratch_dir.h"
#include "support/text_files.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The table without its last column (the wall time).
std::string without_wall_time(const std::string& table) {
    std::string out;
    for (const std::string& line : lines_of(table)) out += line.substr(0, line.rfind(',')) + "\n";
    return out;
}

// A stand-in design: the area is the product of the switch values; a value
// "bad" fails the row after a warning; the threads that ran rows are noted.
struct FakeDesign {
    std::mutex mutex;
    std::set<std::thread::id> threads;

    SweepRowRunner runner() {
        return [this](const SweepSwitches& switches, const std::string& folder, SweepRowOutcome& outcome) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            EXPECT_TRUE(fs::is_directory(folder));
            write(fs::path(folder) / "design.txt", std::to_string(switches.size()));
            double product = 1.0;
            for (const auto& [key, value] : switches) {
                outcome.warnings.push_back("saw " + key);
                if (value == "bad") throw_error("fake", "bad value for " + key + ", \"quoted\"");
                product *= std::stod(value);
            }
            outcome.converged = product < 10;
            outcome.stop_reason = "tolerance met";
            outcome.iterations = static_cast<int>(switches.size());
            outcome.area = product;
            outcome.worst_unwanted_order = 3;
        };
    }
};

const char* const kGrid =
    "# a comment, then the header\n"
    "R, quad ,wedges\n"
    "\n"
    "1,2,3\n"
    "2,,\"4\"\n"
    "bad,1,1\n"
    "3,3,3\n"
    "0.5,1,\n";

}  // namespace

TEST(SweepGrid, ReadsHeaderAndRowsAndRefusesMalformedFiles) {
    ScratchDir dir;
    write(dir.file("grid.csv"), "\xEF\xBB\xBF" + std::string(kGrid));
    const SweepGrid grid = sweep_grid_read(dir.file("grid.csv"));
    EXPECT_EQ(grid.columns, (std::vector<std::string>{"R", "quad", "wedges"}));
    ASSERT_EQ(grid.rows.size(), 5u);
    EXPECT_EQ(grid.rows[1], (std::vector<std::string>{"2", "", "4"}));
    EXPECT_EQ(grid.rows[4], (std::vector<std::string>{"0.5", "1", ""}));

    const struct {
        const char* text;
        const char* message;
    } refused[] = {
        {"R,quad\n1,2,3\n", "line 2: 3 cells, the header has 2"},
        {"R,quad\n1\n", "line 2: 1 cells"},
        {"R,,quad\n", "column 2 of the header has no switch name"},
        {"R,quad,r\n", "the switch r is given twice"},
        {"R,quad\n\"1,2\n", "line 2: a quoted cell is not closed"},
        {"R,quad\n\"1\"x,2\n", "line 2: text after a quoted cell"},
        {"# only a comment\n\n", "holds no header line"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        write(dir.file("bad.csv"), c.text);
        try {
            sweep_grid_read(dir.file("bad.csv"));
            ADD_FAILURE() << "accepted";
        } catch (const WedgeoptError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(sweep_grid_read(dir.file("missing.csv")), WedgeoptError);
}

TEST(Sweep, RowsOnThreadsGiveTheTableOfOneThreadAndAFailedRowStopsNoOther) {
    ScratchDir dir;
    write(dir.file("grid.csv"), kGrid);
    const SweepGrid grid = sweep_grid_read(dir.file("grid.csv"));

    std::string tables[2];
    const unsigned jobs[2] = {1, 3};
    for (int i = 0; i < 2; ++i) {
        const fs::path folder = fs::path(dir.path()) / ("jobs" + std::to_string(jobs[i]));
        FakeDesign design;
        std::vector<std::string> messages;
        const std::thread::id caller = std::this_thread::get_id();
        const SweepResult result = sweep_run(
            grid,
            SweepOptions{.name = "g", .output_folder = folder.string(), .jobs = jobs[i],
                         .sink = [&](MessageKind, const char*, const std::string& text) {
                             EXPECT_EQ(std::this_thread::get_id(), caller);
                             messages.push_back(text);
                         }},
            design.runner());
        EXPECT_EQ(result.rows, (std::vector<int>{1, 2, 3, 4, 5}));
        EXPECT_EQ(result.failed, 1);
        EXPECT_EQ(result.converged, 3);  // products 6, 8, 27 and 0.5: three below 10
        EXPECT_EQ(messages.size(), 5u);
        EXPECT_EQ(design.threads.count(caller), 0u);
        EXPECT_LE(design.threads.size(), jobs[i]);
        for (int row = 1; row <= 5; ++row)
            EXPECT_TRUE(fs::exists(folder / ("g_row" + std::to_string(row)) / "design.txt")) << row;
        EXPECT_EQ(result.summary_path, (folder / "g_summary.csv").string());
        tables[i] = read_file(result.summary_path);
    }
    EXPECT_EQ(without_wall_time(tables[0]), without_wall_time(tables[1]));

    const std::vector<std::string> lines = lines_of(tables[0]);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0],
              "row,R,quad,wedges,folder,converged,stop_reason,iterations,final_error_T,area_m2,max_radius_m,"
              "strength_error,worst_unwanted_units,worst_unwanted_order,worst_unwanted_kind,worst_unwanted_name,"
              "warnings,error,wall_seconds");
    EXPECT_EQ(without_wall_time(lines[2]),
              "2,2,,4,g_row2,1,tolerance met,2,,8,,,,3,normal,sextupole (6-pole),saw R; saw wedges,\n");
    // The failed row keeps its inputs, its warnings and its message (quoted).
    EXPECT_EQ(without_wall_time(lines[3]),
              "3,bad,1,1,g_row3,0,failed,0,,,,,,,,,saw R,"
              "\"bad value for R, \"\"quoted\"\"\"\n");
}

TEST(Sweep, RowsRunOneAtATimeMergeIntoTheSameTable) {
    ScratchDir dir;
    write(dir.file("grid.csv"), kGrid);
    const SweepGrid grid = sweep_grid_read(dir.file("grid.csv"));
    FakeDesign design;
    const std::string whole = (fs::path(dir.path()) / "whole").string();
    const std::string apart = (fs::path(dir.path()) / "apart").string();
    sweep_run(grid, SweepOptions{.name = "g", .output_folder = whole, .jobs = 2}, design.runner());

    // Rows in another order, one process each; no summary until the merge.
    for (const int row : {4, 2, 5, 1}) {
        const SweepResult result =
            sweep_run(grid, SweepOptions{.name = "g", .output_folder = apart, .row = row}, design.runner());
        EXPECT_EQ(result.rows, std::vector<int>{row});
        EXPECT_TRUE(result.summary_path.empty());
    }
    EXPECT_FALSE(fs::exists(fs::path(apart) / "g_summary.csv"));
    SweepMerge merge = sweep_merge(apart, "g");
    EXPECT_EQ(merge.rows, (std::vector<int>{1, 2, 4, 5}));
    EXPECT_EQ(merge.missing, std::vector<int>{3});

    sweep_run(grid, SweepOptions{.name = "g", .output_folder = apart, .row = 3}, design.runner());
    merge = sweep_merge(apart, "g");
    EXPECT_TRUE(merge.missing.empty());
    EXPECT_EQ(without_wall_time(read_file(merge.summary_path)),
              without_wall_time(read_file(fs::path(whole) / "g_summary.csv")));

    EXPECT_THROW(sweep_run(grid, SweepOptions{.name = "g", .output_folder = apart, .row = 6}, design.runner()),
                 WedgeoptError);
    EXPECT_THROW(sweep_merge(apart, "other"), WedgeoptError);
    // A row of another grid (other columns) is not merged silently.
    fs::create_directories(fs::path(apart) / "g_row9");
    write(fs::path(apart) / "g_row9" / "sweep_row.csv", "row,R,folder\n9,1,g_row9\n");
    EXPECT_THROW(sweep_merge(apart, "g"), WedgeoptError);
}
