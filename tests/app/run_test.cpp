// The whole program through the real executable: console text, exit status
// and the set of files a run leaves behind.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

// Counts lines that begin with `prefix`, including a last line with no newline, while a trailing
// newline adds no empty line. For example, "Iteration 1\nIteration 2\nArea=1" with "Iteration "
// gives 2.
int count_lines_starting(const std::string& text, const std::string& prefix) {
    int n = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // rfind from position 0 can only match at the start, so this is a prefix test.
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return n;
}

// The files every design run leaves, named after the default base "magnet".
const std::vector<std::string> kDesignFiles = {"magnet.csv", "magnet.ps", "magnet.comi", "magnet.csv_3d.comi",
                                               "magnet.csv_hmidplane.csv"};

// A quadrupole request that converges within a few iterations: on a goal
// circle of 30 um every unwanted order is negligible.
const std::vector<std::string> kQuickQuad = {"R=0.03", "gfr=0.00003", "quad=30", "symmetry=4"};

}  // namespace

TEST(RunSequence, DefaultQuadrupoleConvergesAndWritesEveryFile) {
    ScratchDir dir;
    const ProgramResult run = run_program(WEDGEOPT_EXE, {"R=0.03", "quad=30"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.output;
    // The first line echoes the request, with the default gfr=0.02 filled in.
    EXPECT_EQ(run.output.rfind("Designing Halbach magnet for R=0.03 gfr=0.02 quad=30\n", 0), 0u) << run.output;
    const int iterations = count_lines_starting(run.output, "Iteration ");
    EXPECT_GE(iterations, 1);
    EXPECT_LE(iterations, 25);
    // The output must end with exactly these three lines: area, maximum radius, and the
    // convergence line.
    EXPECT_TRUE(std::regex_search(run.output, std::regex("\nArea=[0-9.e+-]+ cm\\^2\nMax radius=[0-9.e+-]+ cm\nConverged: quadrupole 30 T/m within [^\n]*\n$")))
        << run.output;
    for (const auto& name : kDesignFiles) EXPECT_TRUE(dir.exists(name)) << name;
    EXPECT_TRUE(dir.exists("magnet_harmonics.tex"));
    EXPECT_TRUE(dir.exists("magnet_harmonics.csv"));
    const std::string stats = dir.read("magnet_stats.csv");
    EXPECT_EQ(count_lines_starting(stats, "Filename,"), 1);
    // The stats row repeats the request's settings. Exactly one such row and one header mean the
    // file was created fresh in this run.
    EXPECT_EQ(count_lines_starting(stats, "magnet.csv, 0,30, 1.07,30,0,0,0,0,20, 2,0,0,2, 16, "), 1) << stats;
    EXPECT_EQ(stats.find("Not converged"), std::string::npos);
}

TEST(RunSequence, RepeatedRunsPrintIdenticalTextAndNameTheFiles) {
    ScratchDir dir;
    std::vector<std::string> args = kQuickQuad;
    args.push_back("name=ABC");
    const ProgramResult first = run_program(WEDGEOPT_EXE, args, dir.path());
    // Both runs share one folder, so the second reads the first run's files.
    const ProgramResult second = run_program(WEDGEOPT_EXE, args, dir.path());
    ASSERT_EQ(first.exit_status, 0) << first.output;
    EXPECT_EQ(first.output, second.output);
    for (const char* name : {"ABC.csv", "ABC.ps", "ABC.comi", "ABC.csv_3d.comi", "ABC.csv_hmidplane.csv",
                             "ABC_harmonics.tex", "ABC_harmonics.csv"})
        EXPECT_TRUE(dir.exists(name)) << name;
    EXPECT_FALSE(dir.exists("magnet.csv"));
    const std::string stats = dir.read("magnet_stats.csv");
    EXPECT_EQ(count_lines_starting(stats, "Filename,"), 1);
    // The second run appends its row under the same header rather than writing a second header.
    EXPECT_EQ(count_lines_starting(stats, "ABC.csv,"), 2);
}

TEST(RunSequence, NotConvergedIsFatalAfterEveryFileIsWritten) {
    ScratchDir dir;
    // iters=1 stops after a single iteration without converging.
    const ProgramResult run = run_program(WEDGEOPT_EXE, {"R=0.03", "quad=30", "iters=1"}, dir.path());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(count_lines_starting(run.output, "Iteration "), 1);
    EXPECT_NE(run.output.find("\n[FATAL ERROR] Not converged\n"), std::string::npos) << run.output;
    // No "Area=" line appears, so the summary is not printed when the run ends fatally. The design
    // files and harmonics tables are still all checked for below.
    EXPECT_EQ(run.output.find("Area="), std::string::npos);
    for (const auto& name : kDesignFiles) EXPECT_TRUE(dir.exists(name)) << name;
    EXPECT_TRUE(dir.exists("magnet_harmonics.tex"));
    EXPECT_TRUE(dir.exists("magnet_harmonics.csv"));
    const std::string stats = dir.read("magnet_stats.csv");
    EXPECT_NE(stats.find(",Not converged\n"), std::string::npos) << stats;
}

TEST(RunSequence, OvalApertureWritesNoHarmonicsTables) {
    ScratchDir dir;
    const ProgramResult run =
        run_program(WEDGEOPT_EXE, {"R=0.03", "dipole=0.2", "yoval=0.012", "gfr=0.001"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.output;
    for (const auto& name : kDesignFiles) EXPECT_TRUE(dir.exists(name)) << name;
    EXPECT_FALSE(dir.exists("magnet_harmonics.tex"));
    EXPECT_FALSE(dir.exists("magnet_harmonics.csv"));
    const std::string stats = dir.read("magnet_stats.csv");
    // The oval row stops after the maximum radius: 17 fields.
    const std::string row = stats.substr(stats.find('\n') + 1);
    EXPECT_EQ(std::count(row.begin(), row.end(), ','), 16) << row;
}
