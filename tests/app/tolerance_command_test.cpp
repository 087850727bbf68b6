// wedgeopt tolerance through the executable: the files of a study, results
// fixed by the seed, a Monte Carlo spread that agrees with the first-order
// estimate for small errors, and bad switch values as fatal reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// samples=K: the as-built tables of trials 1 to K beside the study, each of
// which `analyse` reads back with the harmonics the study computed for that
// trial (the JSON's record), within 1e-9 relative or 0.001 units; the index
// names seed and trial.  The tables belong to the study: another command may
// not take their names, and a rerun with fewer samples takes the rest away.
TEST(ToleranceCommand, SamplesAreAsBuiltTablesWithTheStudysHarmonics) {
    ScratchDir dir;
    std::ofstream(dir.file("magnet.csv")) << read_file(kGolden + "magnet.csv");
    std::ofstream(dir.file("magnet.json")) << read_file(kGolden + "magnet.json");
    const std::vector<std::string> study = {"tolerance", "magnet.csv", "trials=100", "dbr=0.01", "dangle=1",
                                            "dpos=2e-5", "drot=0.1", "seed=9"};
    auto run_study = [&](const std::string& samples) {
        std::vector<std::string> args = study;
        args.push_back(samples);
        return run_program(WEDGEOPT_EXE, args, dir.path());
    };
    const ProgramResult run = run_study("samples=3");
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(dir.read("magnet_tolerance_samples.csv"),
              "sample,trial,seed,file\n1,1,9,magnet_tolerance_sample_1.csv\n2,2,9,magnet_tolerance_sample_2.csv\n"
              "3,3,9,magnet_tolerance_sample_3.csv\n");
    const nlohmann::json result = nlohmann::json::parse(dir.read("magnet_tolerance.json"));
    const double unit = 1e-4 * result["reference"]["magnitude_T"].get<double>();
    ASSERT_EQ(result["samples"]["count"], 3);
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE("sample " + std::to_string(k));
        const std::string name = "A" + std::to_string(k);
        // The study's circle: a moved block changes the clear radius that
        // analyse would otherwise take it from.
        const std::string table = "magnet_tolerance_sample_" + std::to_string(k) + ".csv";
        const ProgramResult analysed =
            run_program(WEDGEOPT_EXE, {"analyse", table, "gfr=0.02", "name=" + name}, dir.path());
        ASSERT_EQ(analysed.exit_status, 0) << analysed.output;
        const nlohmann::json orders = nlohmann::json::parse(dir.read(name + ".json"))["harmonics"]["orders"];
        const nlohmann::json& sample = result["samples"]["trials"][k - 1];
        ASSERT_EQ(sample["trial"], k);
        ASSERT_EQ(orders.size(), 20u);
        double change = 0.0;
        for (int n = 0; n < 20; ++n)
            for (const char* part : {"normal", "skew"}) {
                const double ours = sample[std::string(part) + "_T"][n].get<double>();
                const double theirs = orders[n][std::string(part) + "_T"].get<double>();
                EXPECT_NEAR(theirs, ours, std::max(1e-9 * std::fabs(ours), 1e-3 * unit)) << part << " order " << n + 1;
                change = std::max(change, std::fabs(ours - result["orders"][n][std::string("nominal_") +
                                                                               (part[0] == 'n' ? "b" : "a") + "_T"]
                                                               .get<double>()));
            }
        EXPECT_GT(change, unit) << "the sample differs from the nominal magnet";
    }
    const std::string first = dir.read("magnet_tolerance_sample_1.csv");

    const ProgramResult taken =
        run_program(WEDGEOPT_EXE, {"R=0.03", "quad=30", "name=magnet_tolerance_sample_2"}, dir.path());
    EXPECT_EQ(taken.exit_status, 1);
    EXPECT_NE(taken.output.find("magnet_tolerance_sample_2.csv belongs to the tolerance result "
                                "magnet_tolerance.json: choose another name="),
              std::string::npos)
        << taken.output;

    ASSERT_EQ(run_study("samples=1").exit_status, 0);
    EXPECT_EQ(dir.read("magnet_tolerance_sample_1.csv"), first) << "seeded: the same draws";
    EXPECT_FALSE(dir.exists("magnet_tolerance_sample_2.csv"));
    EXPECT_FALSE(dir.exists("magnet_tolerance_sample_3.csv"));
    ASSERT_EQ(run_study("samples=0").exit_status, 0);
    EXPECT_FALSE(dir.exists("magnet_tolerance_sample_1.csv"));
    EXPECT_FALSE(dir.exists("magnet_tolerance_samples.csv"));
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
