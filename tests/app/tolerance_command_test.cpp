// wedgeopt tolerance through the executable: the files of a study, results
// fixed by the seed, a Monte Carlo spread that agrees with the first-order
// estimate for small errors, and bad switch values as fatal reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/text_files.h"

namespace {

const std::string kGolden = std::string(WEDGEOPT_SOURCE_DIR) + "/tests/golden/quadrupole/";

}  // namespace

TEST(ToleranceCommand, StudyWritesItsFilesAndTheSeedFixesThem) {
    ScratchDir dir;
    std::ofstream(dir.file("magnet.csv")) << read_file(kGolden + "magnet.csv");
    const std::vector<std::string> study = {"tolerance", "magnet.csv", "trials=2000", "dbr=0.01", "dangle=1"};
    auto run = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args = study;
        args.insert(args.end(), extra.begin(), extra.end());
        return run_program(WEDGEOPT_EXE, args, dir.path());
    };
    const ProgramResult first = run({"seed=3"});
    ASSERT_EQ(first.exit_status, 0) << first.output;
    EXPECT_NE(first.output.find("Reference harmonic: quadrupole (order 2, 4 poles)"), std::string::npos)
        << first.output;
    EXPECT_NE(first.output.find("spread (rms)"), std::string::npos) << first.output;
    for (const char* name : {"magnet_tolerance.csv", "magnet_tolerance.json", "magnet_tolerance.ps"})
        EXPECT_TRUE(dir.exists(name)) << name;

    const std::string csv = dir.read("magnet_tolerance.csv");
    const std::vector<std::string> rows = lines_of(csv);
    ASSERT_EQ(rows.size(), 21u) << "header and 20 orders";
    const std::vector<std::string> head = fields_of(rows[0]);
    const auto column = [&](const std::string& name) {
        for (std::size_t i = 0; i < head.size(); ++i)
            if (head[i] == name) return i;
        ADD_FAILURE() << "no column " << name;
        return std::size_t{0};
    };
    const std::size_t rms = column("rms_abs_dc_units");
    const std::size_t estimate = column("est_rms_abs_dc_units");
    for (int order = 1; order <= 20; ++order) {
        const std::vector<std::string> row = fields_of(rows[order]);
        EXPECT_EQ(std::stoi(row[0]), order);
        EXPECT_EQ(std::stoi(row[1]), 2 * order) << "pole count";
    }
    // 1 % remanence and 1 degree easy-axis errors are small enough for the
    // linear estimate to hold: on the low orders, where the spread is tens of
    // units, 2000 trials give the Monte Carlo rms to about 1.6 % (1/sqrt(2N)).
    for (int order = 1; order <= 4; ++order) {
        const std::vector<std::string> row = fields_of(rows[order]);
        EXPECT_NEAR(std::stod(row[rms]) / std::stod(row[estimate]), 1.0, 0.06) << "order " << order;
    }

    ASSERT_EQ(run({"seed=3", "name=again", "threads=1"}).exit_status, 0);
    EXPECT_EQ(dir.read("again_tolerance.csv"), csv) << "same seed, same study, any thread count";
    ASSERT_EQ(run({"seed=4", "name=other"}).exit_status, 0);
    EXPECT_NE(dir.read("other_tolerance.csv"), csv) << "another seed draws other errors";
}

TEST(ToleranceCommand, BadSwitchValuesAreFatalReports) {
    ScratchDir dir;
    std::ofstream(dir.file("magnet.csv")) << read_file(kGolden + "magnet.csv");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"trials=abc", "trials=abc"},
        {"dbr=1%", "dbr=1%"},
        {"seed=-2", "seed=-2"},
        {"ref=3", "ref=3"},
        // The octupole of the quadrupole is some 3e-9 of it: units of it mean nothing.
        {"ref=8", "is below 1e-6 of the largest, the quadrupole harmonic's 0.6 T: units of it would not mean "
                  "anything; take the quadrupole as the reference (4 poles)"},
        {"gfr=0.05", "radius of 50 mm"},  // beyond the aperture: the blocks enter the circle
    };
    for (const auto& [bad, message] : cases) {
        const ProgramResult run = run_program(WEDGEOPT_EXE, {"tolerance", "magnet.csv", "dbr=0.01", bad}, dir.path());
        EXPECT_EQ(run.exit_status, 1) << bad << "\n" << run.output;
        EXPECT_NE(run.output.find("FATAL ERROR"), std::string::npos) << bad << "\n" << run.output;
        EXPECT_NE(run.output.find(message), std::string::npos) << bad << "\n" << run.output;
        EXPECT_FALSE(dir.exists("magnet_tolerance.csv")) << bad;
    }
}
