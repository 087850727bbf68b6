// The iron= switch of analyse and tolerance through the executable, on the
// table that `wedgeopt shim` writes for the default quadrupole: iron=file
// writes exactly what no switch writes; the dipole and induced models differ
// by a fraction of a unit, and each one's midplane table agrees with its
// harmonics; the tolerance study with no errors reproduces the
// analysis; bad values and combinations are fatal reports.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run_program.h"
#include "support/text_files.h"

namespace {

const std::string kGolden = std::string(WEDGEOPT_SOURCE_DIR) + "/tests/golden/quadrupole/";

// Column `column` of every row after the header, as numbers.
std::vector<double> column(const std::string& csv, std::size_t column) {
    std::vector<double> values;
    const std::vector<std::string> rows = lines_of(csv);
    for (std::size_t i = 1; i < rows.size(); ++i) values.push_back(std::stod(fields_of(rows[i]).at(column)));
    return values;
}

class IronSwitch : public ::testing::Test {
protected:
    // The default quadrupole shimmed with 32 rod sites on the 25 mm circle.
    void SetUp() override {
        std::ofstream(dir.file("magnet.csv")) << read_file(kGolden + "magnet.csv");
        const ProgramResult shim = run_program(
            WEDGEOPT_EXE, {"shim", "magnet.csv", "sites=32", "rs=0.025", "phase=5.625", "rmax=0.001", "gfr=0.02"},
            dir.path());
        ASSERT_EQ(shim.exit_status, 0) << shim.output;
    }
    ProgramResult analyse(const std::vector<std::string>& switches) {
        std::vector<std::string> args = {"analyse", "magnet_shim.csv", "gfr=0.02"};
        args.insert(args.end(), switches.begin(), switches.end());
        return run_program(WEDGEOPT_EXE, args, dir.path());
    }
    ScratchDir dir;
};

}  // namespace

TEST_F(IronSwitch, FileIsTheDefaultAndTheModelsDifferByAFractionOfAUnit) {
    const ProgramResult plain = analyse({"name=plain"});
    const ProgramResult file = analyse({"name=file", "iron=File"});
    ASSERT_EQ(plain.exit_status, 0) << plain.output;
    ASSERT_EQ(file.exit_status, 0) << file.output;
    EXPECT_EQ(plain.output, file.output);
    for (const char* suffix : {"_harmonics.csv", "_harmonics.tex", ".json", ".csv_hmidplane.csv"})
        EXPECT_EQ(dir.read(std::string("plain") + suffix), dir.read(std::string("file") + suffix)) << suffix;

    const ProgramResult dipole = analyse({"name=dipole", "iron=dipole"});
    const ProgramResult induced = analyse({"name=induced", "iron=induced", "bsat=2.1"});
    ASSERT_EQ(dipole.exit_status, 0) << dipole.output;
    ASSERT_EQ(induced.exit_status, 0) << induced.output;
    EXPECT_NE(induced.output.find("Iron wires magnetised by the magnet's field (iron=induced, bsat=2.1 T"),
              std::string::npos)
        << induced.output;
    const nlohmann::json json = nlohmann::json::parse(dir.read("induced.json"));
    EXPECT_EQ(json.at("iron").at("stop"), "converged");
    EXPECT_GT(json.at("iron").at("iterations").get<int>(), 1);
    EXPECT_EQ(json.at("settings").at("iron"), "induced");

    // The rods move the quadrupole by about 185 units; their induced
    // quadrupole moments take (n+1)/2 (a/rho)^2 of that back, a^2 = p r^2 of
    // about 0.5 mm^2 on the 25 mm circle: a few tenths of a unit.
    const std::vector<double> normal_dipole = column(dir.read("dipole_harmonics.csv"), 5);
    const std::vector<double> normal_induced = column(dir.read("induced_harmonics.csv"), 5);
    const std::vector<double> skew_dipole = column(dir.read("dipole_harmonics.csv"), 6);
    const std::vector<double> skew_induced = column(dir.read("induced_harmonics.csv"), 6);
    ASSERT_EQ(normal_dipole.size(), 20u);
    double largest = 0.0;
    for (std::size_t k = 0; k < normal_dipole.size(); ++k)
        largest = std::max({largest, std::fabs(normal_induced[k] - normal_dipole[k]),
                            std::fabs(skew_induced[k] - skew_dipole[k])});
    EXPECT_LT(largest, 1.0) << "units";
    // Units count in the reference, so the quadrupole's change shows in the others.
    EXPECT_GT(largest, 0.01) << "units";

    // The midplane table is the field the harmonics describe: on the x axis
    // By = sum B_n (x/r)^(n-1), and within half the reference radius the 20
    // orders leave (1/2)^20 of the rods' field out.  Without the induced
    // moments the induced table was 0.2 units off its own harmonics.
    for (const char* base : {"dipole", "induced"}) {
        SCOPED_TRACE(base);
        const std::vector<double> normal_T = column(dir.read(std::string(base) + "_harmonics.csv"), 3);
        const std::string table = dir.read(std::string(base) + ".csv_hmidplane.csv");
        const std::vector<double> x = column(table, 0);
        const std::vector<double> by = column(table, 3);
        double worst_units = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (std::fabs(x[i]) > 0.01 + 1e-12) continue;
            double series = 0.0;
            for (std::size_t k = 0; k < normal_T.size(); ++k) series += normal_T[k] * std::pow(x[i] / 0.02, k);
            worst_units = std::max(worst_units, std::fabs(by[i] - series) / normal_T[1] * 1e4);
        }
        EXPECT_LT(worst_units, 1e-4);
    }
}

TEST_F(IronSwitch, ToleranceWithoutErrorsReproducesTheAnalysis) {
    ASSERT_EQ(analyse({"name=induced", "iron=induced"}).exit_status, 0);
    const ProgramResult run = run_program(
        WEDGEOPT_EXE, {"tolerance", "magnet_shim.csv", "gfr=0.02", "iron=induced", "trials=8", "threads=2", "name=t"},
        dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("24 iron wires magnetised anew in every trial (iron=induced"), std::string::npos)
        << run.output;
    const std::vector<double> analysed = column(dir.read("induced_harmonics.csv"), 5);
    const std::vector<double> mean = column(dir.read("t_tolerance.csv"), 5);  // printed to 6 digits
    ASSERT_EQ(mean.size(), analysed.size());
    for (std::size_t k = 0; k < mean.size(); ++k)
        EXPECT_NEAR(mean[k], analysed[k], 1e-5 * std::fabs(analysed[k]) + 1e-6) << "order " << k + 1;
}

TEST_F(IronSwitch, BadValuesAndCombinationsAreFatal) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"analyse", "magnet_shim.csv", "iron=dipol"},
         "iron=dipol is not a choice: iron=file (each wire's B_here as the table writes it), iron=dipole"},
        {{"analyse", "magnet_shim.csv", "iron=induced", "mur=1.05"},
         "iron=induced with mur=1.05: magnetised iron wires and permeable blocks are not supported together"},
        {{"analyse", "magnet_shim.csv", "iron=dipole", "bsat=-1"}, "bsat=-1 out of range: the saturation of the iron"},
        {{"tolerance", "magnet_shim.csv", "gfr=0.02", "trials=2"},
         "magnet_shim.csv has 24 iron wires: the tolerance study magnetises them anew in every trial with "
         "iron=dipole or iron=induced"},
        {{"tolerance", "magnet_shim.csv", "gfr=0.02", "iron=none"}, "iron=none is not a choice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ProgramResult run = run_program(WEDGEOPT_EXE, c.args, dir.path());
        EXPECT_EQ(run.exit_status, 1) << run.output;
        EXPECT_NE(run.output.find("[FATAL ERROR] " + c.message), std::string::npos) << run.output;
    }
}
