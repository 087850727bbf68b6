// The sweep subcommand with real designs: a small grid run in one process on
// two threads, and the same grid run one row per process by GNU parallel and
// merged, give the same summary; each row's folder holds the command line's
// files for its switches; a failing row is recorded and stops no other.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/text_files.h"

namespace {

namespace fs = std::filesystem;

// The sweep command: program and leading arguments.
const std::vector<std::string> kSweep = {WEDGEOPT_SWEEP_EXE};

ProgramResult run_sweep(const std::vector<std::string>& args, const fs::path& folder) {
    std::vector<std::string> all(kSweep.begin() + 1, kSweep.end());
    all.insert(all.end(), args.begin(), args.end());
    return run_program(kSweep[0], all, folder.string());
}

// The table without its last column (the wall time).
std::string without_wall_time(const std::string& table) {
    std::string out;
    for (const std::string& line : lines_of(table)) out += line.substr(0, line.rfind(',')) + "\n";
    return out;
}

// Quick designs (a goal circle of 30 um converges in a few iterations), a
// refused one (symmetry=3) and one with a warning (a skew switch under
// quadrupole symmetry).
const char* const kGrid =
    "R,gfr,quad,symmetry,p4s\n"
    "0.03,0.00003,30,4,\n"
    "0.04,0.00004,25,4,\n"
    "0.03,0.00003,30,3,\n"
    "0.05,0.00005,20,4,0\n";

}  // namespace

TEST(SweepCommand, GnuParallelRowsMergeIntoTheOneProcessSummary) {
    ScratchDir scratch;
    const fs::path one = fs::path(scratch.path()) / "one";
    const fs::path apart = fs::path(scratch.path()) / "apart";
    const fs::path single = fs::path(scratch.path()) / "single";
    for (const fs::path& folder : {one, apart, single}) {
        fs::create_directories(folder);
        std::ofstream(folder / "grid.csv") << kGrid;
    }

    const ProgramResult count = run_sweep({"count", "grid.csv"}, one);
    EXPECT_EQ(count.output, "4\n");
    const ProgramResult whole = run_sweep({"grid.csv", "jobs=2"}, one);
    EXPECT_EQ(whole.exit_status, 1) << whole.output;  // row 3 fails
    EXPECT_NE(whole.output.find("Sweep grid: 4 rows, 3 converged, 1 failed"), std::string::npos) << whole.output;

    std::vector<std::string> parallel_args = {"--will-cite", "-j2"};
    parallel_args.insert(parallel_args.end(), kSweep.begin(), kSweep.end());
    for (const char* arg : {"grid.csv", "row={}", ":::", "1", "2", "3", "4"}) parallel_args.push_back(arg);
    const ProgramResult rows = run_program("/usr/bin/parallel", parallel_args, apart.string());
    EXPECT_EQ(rows.exit_status, 1) << rows.output;  // GNU parallel counts the failed jobs
    EXPECT_FALSE(fs::exists(apart / "grid_summary.csv"));
    const ProgramResult merged = run_sweep({"merge", "grid"}, apart);
    EXPECT_EQ(merged.exit_status, 0) << merged.output;

    const std::string summary = read_file(one / "grid_summary.csv");
    EXPECT_EQ(without_wall_time(read_file(apart / "grid_summary.csv")), without_wall_time(summary));

    const std::vector<std::string> lines = lines_of(summary);
    ASSERT_EQ(lines.size(), 5u) << summary;
    EXPECT_EQ(lines[1].rfind("1,0.03,0.00003,30,4,,grid_row1,1,tolerance met,", 0), 0u) << lines[1];
    EXPECT_NE(lines[3].find(",0,failed,0,"), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find("symmetry=3 not supported: use 1 (none)"), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find(",Typically magnets with skew components require symmetry=1 to be set,"),
              std::string::npos)
        << lines[4];

    // Row 1's folder holds what the command line writes for its switches
    // (the drawing left as PostScript).
    const ProgramResult design =
        run_program(WEDGEOPT_EXE, {"R=0.03", "gfr=0.00003", "quad=30", "symmetry=4"}, single.string());
    ASSERT_EQ(design.exit_status, 0) << design.output;
    for (const char* name : {"magnet.csv", "magnet.ps", "magnet.comi", "magnet.csv_3d.comi",
                             "magnet.csv_hmidplane.csv", "magnet_harmonics.csv", "magnet_harmonics.tex"}) {
        EXPECT_EQ(read_file(one / "grid_row1" / name), read_file(single / name)) << name;
        EXPECT_EQ(read_file(apart / "grid_row1" / name), read_file(single / name)) << name;
    }
    EXPECT_FALSE(fs::exists(one / "grid_row1" / "magnet.pdf"));
    EXPECT_EQ(lines_of(read_file(one / "grid_row1" / "magnet_stats.csv")).size(), 2u);
}

TEST(SweepCommand, RefusesABadRequestBeforeRunningAnyRow) {
    ScratchDir scratch;
    const fs::path folder = scratch.path();
    std::ofstream(folder / "typo.csv") << "R,quadd\n0.03,30\n";
    std::ofstream(folder / "grid.csv") << "R,quad\n0.03,30\n";
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"typo.csv"}, "typo.csv: the column quadd is not a design switch"},
        {{"grid.csv", "jobs=two"}, "jobs=two is not usable"},
        {{"grid.csv", "row=2"}, "row=2 out of range: the grid has 1 rows"},
        {{"grid.csv", "threads=2"}, "Unknown sweep switch threads"},
        {{"missing.csv"}, "Cannot open the grid missing.csv"},
        {{"merge", "nothing"}, "No row of the sweep nothing"},
        {{"count"}, "Usage:"},
        {{}, "Usage:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const ProgramResult result = run_sweep(c.args, folder);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_NE(result.output.find(std::string("[FATAL ERROR] ") + c.message), std::string::npos)
            << result.output;
    }
    EXPECT_FALSE(fs::exists(folder / "typo_row1"));
    EXPECT_FALSE(fs::exists(folder / "grid_row2"));
}

TEST(SweepCommand, RowsOfTwoGridsOfOneNameAreNotMerged) {
    ScratchDir scratch;
    const fs::path folder = scratch.path();
    std::ofstream(folder / "a.csv") << "R,gfr,quad,symmetry\n0.03,0.00003,30,4\n0.04,0.00004,25,4\n";
    std::ofstream(folder / "b.csv") << "R,gfr,quad,symmetry\n0.03,0.00003,30,4\n0.05,0.00005,20,4\n";
    EXPECT_EQ(run_sweep({"a.csv", "row=1", "name=s"}, folder).exit_status, 0);
    EXPECT_EQ(run_sweep({"b.csv", "row=2", "name=s"}, folder).exit_status, 0);
    const ProgramResult merged = run_sweep({"merge", "s"}, folder);
    EXPECT_EQ(merged.exit_status, 1);
    EXPECT_NE(merged.output.find("[FATAL ERROR] The rows of the sweep s come from different grids: "),
              std::string::npos)
        << merged.output;
    EXPECT_NE(merged.output.find("s_row1/sweep_row.csv of the grid "), std::string::npos) << merged.output;
    EXPECT_NE(merged.output.find("s_row2/sweep_row.csv of the grid "), std::string::npos) << merged.output;
    EXPECT_FALSE(fs::exists(folder / "s_summary.csv"));

    // The whole sweep of one grid replaces both rows; then they merge.
    EXPECT_EQ(run_sweep({"a.csv", "name=s"}, folder).exit_status, 0);
    const std::string whole = read_file(folder / "s_summary.csv");
    EXPECT_EQ(run_sweep({"merge", "s"}, folder).exit_status, 0);
    EXPECT_EQ(without_wall_time(read_file(folder / "s_summary.csv")), without_wall_time(whole));
}
