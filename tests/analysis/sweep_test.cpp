// Sweeps with a stand-in design: the grid reader, rows on threads giving the
// table one thread gives, a failing row recorded without stopping the
// others, one row at a time merged into the same table, messages only on the
// calling thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <condition_variable>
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

// Binary mode keeps each '\n' as written, so the CRLF file below really holds "\r\n" and the
// fingerprints can differ; the temporary stream is flushed and closed at the end of the statement,
// so the file is complete before anything reads it.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The text with CRLF line ends.
std::string replace_all_lines(const std::string& text) {
    std::string out;
    // Every '\n' becomes "\r\n" and every other character is copied, so "1,2\n" turns into
    // "1,2\r\n"; kGrid holds no '\r' of its own.
    for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// The table without its last column (the wall time).
std::string without_wall_time(const std::string& table) {
    std::string out;
    // Each line is cut just before its last comma and gets "\n" back; a line with no comma stays
    // whole, because rfind returns npos and substr(0, npos) keeps everything.
    for (const std::string& line : lines_of(table)) out += line.substr(0, line.rfind(',')) + "\n";
    return out;
}

// A stand-in design: the area is the product of the switch values; a value
// "bad" fails the row after a warning; the threads that ran rows are noted.
struct FakeDesign {
    // Rows run on several worker threads at once, so the set of thread ids is only touched under
    // this lock.
    std::mutex mutex;
    std::set<std::thread::id> threads;

    SweepRowRunner runner() {
        // The runner captures this, so the FakeDesign must outlive every sweep_run given its
        // runner.
        return [this](const SweepSwitches& switches, const std::string& folder, SweepRowOutcome& outcome) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            EXPECT_TRUE(fs::is_directory(folder));
            // A file in each row folder lets the tests check that every row got its own folder.
            write(fs::path(folder) / "design.txt", std::to_string(switches.size()));
            double product = 1.0;
            // The warning is pushed before the "bad" check, so a failing row keeps the warnings of
            // the switches it reached: row 3 ("bad,1,1") fails on R and keeps only "saw R". Empty
            // cells are not switches: row 2 has iterations 2, product 2 × 4 = 8 and warnings "saw
            // R; saw wedges".
            for (const auto& [key, value] : switches) {
                outcome.warnings.push_back("saw " + key);
                if (value == "bad") throw_error("fake", "bad value for " + key + ", \"quoted\"");
                product *= std::stod(value);
            }
            // Products of the grid rows are 6, 8, 27 and 0.5, with the "bad" row failing, so three
            // rows converge.
            outcome.converged = product < 10;
            outcome.stop_reason = "tolerance met";
            outcome.iterations = static_cast<int>(switches.size());
            outcome.area = product;
            // The table shows order 3 as the normal "sextupole (6-pole)".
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
    // A UTF-8 byte order mark comes first; the reader has to drop it, or the first column would
    // not be named "R".
    write(dir.file("grid.csv"), "\xEF\xBB\xBF" + std::string(kGrid));
    const SweepGrid grid = sweep_grid_read(dir.file("grid.csv"));
    EXPECT_EQ(grid.columns, (std::vector<std::string>{"R", "quad", "wedges"}));
    // The comment and the blank line are not rows, which leaves five.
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
    // Each refused text overwrites the same file, and its error must contain the expected phrase.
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
    // A file that does not exist is refused too.
    EXPECT_THROW(sweep_grid_read(dir.file("missing.csv")), WedgeoptError);
}

TEST(Sweep, RowsOnThreadsGiveTheTableOfOneThreadAndAFailedRowStopsNoOther) {
    ScratchDir dir;
    write(dir.file("grid.csv"), kGrid);
    const SweepGrid grid = sweep_grid_read(dir.file("grid.csv"));

    // One table per job count, written into separate folders, so the two runs cannot touch each
    // other's rows.
    std::string tables[2];
    const unsigned jobs[2] = {1, 3};
    for (int i = 0; i < 2; ++i) {
        const fs::path folder = fs::path(dir.path()) / ("jobs" + std::to_string(jobs[i]));
        FakeDesign design;
        std::vector<std::string> messages;
        const std::thread::id caller = std::this_thread::get_id();
        // The sink checks that each message arrives on the test's own thread, even with several
        // workers.
        const SweepResult result = sweep_run(
            grid,
            SweepOptions{.name = "g", .output_folder = folder.string(), .jobs = jobs[i],
                         .sink = [&](MessageKind, const char*, const std::string& text) {
                             EXPECT_EQ(std::this_thread::get_id(), caller);
                             messages.push_back(text);
                         }},
            design.runner());
        // Row 3 fails, yet all five rows are listed, in grid order.
        EXPECT_EQ(result.rows, (std::vector<int>{1, 2, 3, 4, 5}));
        EXPECT_EQ(result.failed, 1);
        EXPECT_EQ(result.converged, 3);  // products 6, 8, 27 and 0.5: three below 10
        EXPECT_EQ(messages.size(), 5u);
        // Even with one job the rows never run on the caller's thread, and no more distinct
        // threads run them than there are jobs.
        EXPECT_EQ(design.threads.count(caller), 0u);
        EXPECT_LE(design.threads.size(), jobs[i]);
        for (int row = 1; row <= 5; ++row)
            EXPECT_TRUE(fs::exists(folder / ("g_row" + std::to_string(row)) / "design.txt")) << row;
        EXPECT_EQ(result.summary_path, (folder / "g_summary.csv").string());
        tables[i] = read_file(result.summary_path);
    }
    // Apart from the wall time, the thread count changes neither the contents nor the order of the
    // table.
    EXPECT_EQ(without_wall_time(tables[0]), without_wall_time(tables[1]));

    const std::vector<std::string> lines = lines_of(tables[0]);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0],
              "row,R,quad,wedges,folder,converged,stop_reason,iterations,final_error_T,area_m2,max_radius_m,"
              "strength_error,worst_unwanted_units,worst_unwanted_order,worst_unwanted_kind,worst_unwanted_name,"
              "warnings,error,grid,wall_seconds");
    // Every row names the grid by the fingerprint of the file's bytes.
    EXPECT_EQ(grid.fingerprint, sweep_grid_fingerprint(kGrid));
    // The fields the fake leaves unset (final error, radius, strength error, worst units) stay
    // empty, and so does the empty quad cell.
    EXPECT_EQ(without_wall_time(lines[2]),
              "2,2,,4,g_row2,1,tolerance met,2,,8,,,,3,normal,sextupole (6-pole),saw R; saw wedges,," +
                  grid.fingerprint + "\n");
    // The failed row keeps its inputs, its warnings and its message (quoted).
    EXPECT_EQ(without_wall_time(lines[3]),
              "3,bad,1,1,g_row3,0,failed,0,,,,,,,,,saw R,"
              "\"bad value for R, \"\"quoted\"\"\"," + grid.fingerprint + "\n");
}

// Each call with .row runs only that row, as a separate process would; the summary comes only from
// sweep_merge.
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

    // Once row 3 is done, the merged table matches the one from the single run, apart from wall
    // times.
    sweep_run(grid, SweepOptions{.name = "g", .output_folder = apart, .row = 3}, design.runner());
    merge = sweep_merge(apart, "g");
    EXPECT_TRUE(merge.missing.empty());
    EXPECT_EQ(without_wall_time(read_file(merge.summary_path)),
              without_wall_time(read_file(fs::path(whole) / "g_summary.csv")));

    // Row 6 is past the five rows of the grid.
    EXPECT_THROW(sweep_run(grid, SweepOptions{.name = "g", .output_folder = apart, .row = 6}, design.runner()),
                 WedgeoptError);
    // No rows of the sweep "other" exist in the folder.
    EXPECT_THROW(sweep_merge(apart, "other"), WedgeoptError);
    // A row of another grid (other columns) is not merged silently.
    fs::create_directories(fs::path(apart) / "g_row9");
    // The extra row file has different columns from grid, so the merge must refuse it.
    write(fs::path(apart) / "g_row9" / "sweep_row.csv", "row,R,folder\n9,1,g_row9\n");
    EXPECT_THROW(sweep_merge(apart, "g"), WedgeoptError);
}

TEST(SweepGrid, FingerprintIsTheFnv1aHashOfTheBytes) {
    // Published test vectors of the 64-bit FNV-1a hash.
    EXPECT_EQ(sweep_grid_fingerprint(""), "cbf29ce484222325");
    EXPECT_EQ(sweep_grid_fingerprint("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(sweep_grid_fingerprint("foobar"), "85944171f73967e8");

    ScratchDir dir;
    write(dir.file("grid.csv"), kGrid);
    // Same cells, but the fingerprint hashes the raw bytes, so the CRLF line ends give a different
    // value.
    write(dir.file("crlf.csv"), replace_all_lines(kGrid));
    const SweepGrid grid = sweep_grid_read(dir.file("grid.csv"));
    const SweepGrid crlf = sweep_grid_read(dir.file("crlf.csv"));
    EXPECT_EQ(crlf.rows, grid.rows);  // the same cells, another file
    EXPECT_NE(crlf.fingerprint, grid.fingerprint);
    EXPECT_EQ(grid.lines, (std::vector<int>{4, 5, 6, 7, 8}));
}

TEST(Sweep, RowsOfAnotherGridAreNeverMergedSilently) {
    ScratchDir dir;
    write(dir.file("grid.csv"), kGrid);
    // Only a trailing comment is added: the cells are identical, but the bytes and so the
    // fingerprint differ.
    write(dir.file("other.csv"), std::string(kGrid) + "# edited\n");
    const SweepGrid grid = sweep_grid_read(dir.file("grid.csv"));
    const SweepGrid other = sweep_grid_read(dir.file("other.csv"));
    FakeDesign design;
    const std::string folder = (fs::path(dir.path()) / "runs").string();
    for (const int row : {1, 2, 3, 4, 5}) {
        // Rows 2 and 4 come from the edited file, so two fingerprints end up in the folder.
        const SweepGrid& of = row == 2 || row == 4 ? other : grid;
        sweep_run(of, SweepOptions{.name = "g", .output_folder = folder, .row = row}, design.runner());
    }
    try {
        sweep_merge(folder, "g");
        ADD_FAILURE() << "merged";
    } catch (const WedgeoptError& error) {
        const std::string row = (fs::path(folder) / "g_row").string();
        // The message groups the row files by fingerprint, lists each group in row order and names
        // both fixes.
        EXPECT_EQ(std::string(error.what()),
                  "The rows of the sweep g come from different grids: " + row + "1/sweep_row.csv, " + row +
                      "3/sweep_row.csv and " + row + "5/sweep_row.csv of the grid " + grid.fingerprint + "; " + row +
                      "2/sweep_row.csv and " + row + "4/sweep_row.csv of the grid " + other.fingerprint +
                      "; run every row from one grid, or give each sweep its own name=");
    }
    EXPECT_FALSE(fs::exists(fs::path(folder) / "g_summary.csv"));

    // Run again from one grid, the rows merge.
    for (const int row : {2, 4}) sweep_run(grid, SweepOptions{.name = "g", .output_folder = folder, .row = row}, design.runner());
    EXPECT_EQ(sweep_merge(folder, "g").rows, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(Sweep, TheOneProcessSummaryRefusesARowAnotherSweepOfTheNameRan) {
    ScratchDir dir;
    write(dir.file("grid.csv"), kGrid);
    write(dir.file("other.csv"), std::string(kGrid) + "# edited\n");
    const SweepGrid grid = sweep_grid_read(dir.file("grid.csv"));
    const SweepGrid other = sweep_grid_read(dir.file("other.csv"));
    const std::string folder = (fs::path(dir.path()) / "runs").string();
    FakeDesign design;
    // One row at a time: while row 4 runs, another sweep of the name runs
    // row 2 of its grid (a process started at the same time).
    const SweepRowRunner runner = [&](const SweepSwitches& switches, const std::string& row_folder,
                                      SweepRowOutcome& outcome) {
        // The intruding sweep runs in the middle of row 4 and writes g_row2's row file with the
        // other grid's fingerprint.
        if (fs::path(row_folder).filename() == "g_row4") {
            FakeDesign intruder;
            sweep_run(other, SweepOptions{.name = "g", .output_folder = folder, .row = 2}, intruder.runner());
        }
        design.runner()(switches, row_folder, outcome);
    };
    try {
        // The one-process summary checks each row file's fingerprint again before writing, so the
        // intruder's row is refused instead of joining the table.
        sweep_run(grid, SweepOptions{.name = "g", .output_folder = folder, .jobs = 1}, runner);
        ADD_FAILURE() << "summary written";
    } catch (const WedgeoptError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "g_row2/sweep_row.csv holds a row of another grid than this one (" + grid.fingerprint +
                      "): another sweep named g ran there meanwhile; give each sweep its own name=");
    }
    EXPECT_FALSE(fs::exists(fs::path(folder) / "g_summary.csv"));
}

TEST(Sweep, EachRowLocksItsOwnFolder) {
    ScratchDir dir;
    write(dir.file("grid.csv"), kGrid);
    const SweepGrid grid = sweep_grid_read(dir.file("grid.csv"));
    const std::string folder = (fs::path(dir.path()) / "runs").string();
    // Rows 1 and 2 as two processes would run them: each waits inside its
    // row until the other has started, which a lock of the whole sweep
    // would never allow (the wait would end at its bound, unmet).
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool met = true;
    // Each run waits until both rows are inside. If the lock covered the whole sweep, the second
    // run would block, and the first wait would end after 60 s with met false.
    const SweepRowRunner meet = [&](const SweepSwitches&, const std::string& row_folder, SweepRowOutcome& outcome) {
        // The lock file is in the row's folder while the row runs.
        EXPECT_TRUE(fs::exists(fs::path(row_folder) / ".sweep_row.lock"));
        std::unique_lock<std::mutex> lock(mutex);
        ++inside;
        changed.notify_all();
        // When wait_for gives up with the predicate still false, it returns false.
        if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return inside == 2; })) met = false;
        outcome.converged = true;
    };
    {
        // The jthread joins when the block ends, so both rows have finished before met is checked.
        std::jthread first([&] { sweep_run(grid, SweepOptions{.name = "g", .output_folder = folder, .row = 1}, meet); });
        sweep_run(grid, SweepOptions{.name = "g", .output_folder = folder, .row = 2}, meet);
    }
    EXPECT_TRUE(met);

    // One row run twice at once takes turns: never two runs inside it.
    std::atomic<int> in_row{0};
    std::atomic<bool> overlapped{false};
    const SweepRowRunner alone = [&](const SweepSwitches&, const std::string&, SweepRowOutcome&) {
        // fetch_add returns the count before this run, so any value other than zero means another
        // run is inside the same row.
        if (in_row.fetch_add(1) != 0) overlapped = true;
        // The sleep keeps each run inside long enough for an overlap to show up if the lock
        // failed.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        in_row.fetch_sub(1);
    };
    {
        // Four runs of row 3 at once; the vector's jthreads all join when the block ends.
        std::vector<std::jthread> runs;
        for (int i = 0; i < 4; ++i)
            runs.emplace_back([&] { sweep_run(grid, SweepOptions{.name = "g", .output_folder = folder, .row = 3}, alone); });
    }
    EXPECT_FALSE(overlapped);
    // The last run to leave removes the lock file.
    EXPECT_FALSE(fs::exists(fs::path(folder) / "g_row3" / ".sweep_row.lock"));
    // Rows 1, 2 and 3 were each run in this folder, so the merge lists exactly those.
    EXPECT_EQ(sweep_merge(folder, "g").rows, (std::vector<int>{1, 2, 3}));
}
