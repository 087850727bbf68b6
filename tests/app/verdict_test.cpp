// Success must mean the request was met where the user asked: designs whose
// requested field is far below the absolute tolerance on their goal circle,
// a request of skew components only, blocks the geometry cannot make, and an
// oval request that would need an unbounded number of goal circles.  Through
// the executable.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/text_files.h"

namespace {

struct VerdictCase {
    std::vector<std::string> args;
    int status;
    std::string last_line;  // the console's last line; empty: "Max radius=..."
};

// The statistics row's last three figures: strength error, largest harmonic
// and figure of merit.
std::vector<std::string> quality_figures(const std::string& stats) {
    const std::vector<std::string> rows = lines_of(stats);
    std::vector<std::string> fields;
    std::string field;
    for (const char c : rows.back() + ",") {
        if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    return {fields.end() - 3, fields.end()};
}

}  // namespace

TEST(Verdict, ConvergedOnlyWhenTheRequestIsMetOnTheGoalCircle) {
    const std::vector<VerdictCase> cases = {
        // a 0.3 um goal circle: 30 T/m is 9 uT there, far below 1e-3 of the field at R
        {{"R=0.03", "quad=30", "gfr=3e-7"}, 1, "[FATAL ERROR] Not converged"},
        // the 40-pole asked for is 1e20 x R^19 at R, 99.9999 % missed on the goal circle
        {{"R=0.03", "p40=1e20"}, 1, "[FATAL ERROR] Not converged"},
        // small but reachable: the loop goes on until the gradient is met
        {{"R=0.03", "quad=30", "gfr=3e-6"}, 0, ""},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.args.back());
        ScratchDir dir;
        const ProgramResult run = run_program(WEDGEOPT_EXE, c.args, dir.path());
        EXPECT_EQ(run.exit_status, c.status) << run.output;
        if (c.last_line.empty()) {
            EXPECT_NE(run.output.find("\nMax radius="), std::string::npos) << run.output;
            EXPECT_EQ(last_line(run.output).rfind("Converged: quadrupole 30 T/m within ", 0), 0u) << run.output;
            const std::vector<std::string> figures = quality_figures(dir.read("magnet_stats.csv"));
            EXPECT_LT(std::fabs(std::stod(figures[0])), 1e-3) << "strength error " << figures[0];
        } else {
            EXPECT_EQ(last_line(run.output), c.last_line) << run.output;
        }
    }
}

// A skew quadrupole alone: the tables and the statistics row are normalised
// by the skew gradient, so the skew row reads 10000 units and every figure is
// a finite number.
TEST(Verdict, SkewOnlyRequestIsNormalisedByItsSkewComponent) {
    ScratchDir dir;
    const ProgramResult run = run_program(WEDGEOPT_EXE, {"R=0.03", "p4s=30", "symmetry=1"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.output;
    const std::vector<std::string> rows = lines_of(dir.read("magnet_harmonics.csv"));
    ASSERT_GE(rows.size(), 3u);
    EXPECT_NEAR(std::stod(rows[0]), 30.0, 1e-3) << "reference component, T/m";
    EXPECT_NEAR(std::stod(rows[2].substr(rows[2].find(',') + 1)), 10000.0, 1e-3) << "skew quadrupole units";
    for (const std::string& figure : quality_figures(dir.read("magnet_stats.csv"))) {
        const double value = std::stod(figure);
        EXPECT_TRUE(std::isfinite(value)) << figure;
        EXPECT_LT(std::fabs(value), 10.0) << figure;
    }
    EXPECT_NE(dir.read("magnet_harmonics.tex").find("30 T/m (skew)."), std::string::npos);
}

// Blocks that the geometry cannot make, and an oval goal needing thousands of
// circles, end at once with a report naming the block or the bound.
TEST(Verdict, UnbuildableBlocksAndUnboundedGoalCirclesAreRefused) {
    const std::vector<VerdictCase> cases = {
        {{"R=0.03", "dipole=0.2", "yoval=0.01", "clearance=1"}, 1,
         "[FATAL ERROR] Block 1 of the initial magnet covers the aperture centre: check clearance=1"},
        {{"R=0.03", "dipole=0.2", "yoval=0.01", "clearance=0.005"}, 1,
         "[FATAL ERROR] Block 1 of the initial magnet is inverted (negative area): check clearance=0.005"},
        {{"R=0.03", "quad=30", "clearance=0.0119"}, 1,
         "[FATAL ERROR] Block 1 of the initial magnet crosses itself: check clearance=0.0119"},
        {{"R=0.03", "dipole=0.2", "yoval=1e-5"}, 1,
         "[FATAL ERROR] yoval=1e-05 too small for gfr=0.02: the oval design compares harmonics on goal circles of "
         "radius 0.4 yoval along the good field region, here 5001 of them; at most 1000 are supported (yoval at "
         "least 5.01e-05 m)"},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.last_line);
        ScratchDir dir;
        const ProgramResult run = run_program(WEDGEOPT_EXE, c.args, dir.path());
        EXPECT_EQ(run.exit_status, c.status) << run.output;
        EXPECT_EQ(last_line(run.output), c.last_line) << run.output;
        EXPECT_FALSE(dir.exists("magnet.csv")) << "nothing written for a refused design";
    }
}

// An oval aperture lower than the goal circle: that circle runs through the
// blocks, so the verdict reports what the design was judged on, the row of
// goal circles inside the aperture, and never the meaningless harmonics of
// the big circle (thousands of units).
TEST(Verdict, OvalApertureIsJudgedOnItsGoalCircles) {
    ScratchDir dir;
    const ProgramResult run = run_program(WEDGEOPT_EXE, {"R=0.03", "dipole=0.2", "yoval=0.012"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.output;
    const std::string verdict = last_line(run.output);
    EXPECT_EQ(verdict.rfind("Converged: dipole 0.2 T within ", 0), 0u) << verdict;
    EXPECT_NE(verdict.find(" on 5 goal circles of radius 4.8 mm along the good field region; largest harmonic "
                           "error "),
              std::string::npos)
        << verdict;
    EXPECT_EQ(verdict.find("units"), std::string::npos) << verdict;
}
