// wedgeopt coil through the executable: a simulated coil turning in a
// designed table gives back the harmonics the table's own analysis finds, and
// malformed flux tables and coil radii are fatal reports.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/text_files.h"

namespace {

// The golden quadrupole folder, built from WEDGEOPT_SOURCE_DIR with a trailing slash so that file
// names can be appended directly.
const std::string kGolden = std::string(WEDGEOPT_SOURCE_DIR) + "/tests/golden/quadrupole/";

}  // namespace

// Runs a full round trip: simulate the coil's flux from the golden table, recover the harmonics
// from that flux, then check them against the table's direct analysis.
TEST(CoilCommand, SimulatedCoilReproducesTheTableHarmonics) {
    ScratchDir dir;
    // Copies the golden table into the scratch folder so that every result file lands there and
    // none lands in the source tree.
    std::ofstream(dir.file("magnet.csv")) << read_file(kGolden + "magnet.csv");
    // A coil whose sides lie on either side of the reference circle, with
    // several turns, so that sensitivity and turns both enter the recovery.
    const ProgramResult simulate = run_program(
        WEDGEOPT_EXE, {"coil", "simulate", "magnet.csv", "rcoil=-0.004,0.026", "turns=5", "points=128"}, dir.path());
    ASSERT_EQ(simulate.exit_status, 0) << simulate.output;
    // With no name= switch, the flux table is named after the input's stem, so magnet.csv gives
    // magnet_coil_flux.csv.
    ASSERT_TRUE(dir.exists("magnet_coil_flux.csv"));
    // Passes the same rcoil and turns as the simulation, so that the recovery divides out exactly
    // the sensitivity and turns that went in.
    const ProgramResult analyse =
        run_program(WEDGEOPT_EXE,
                    {"coil", "analyse", "magnet_coil_flux.csv", "rcoil=-0.004,0.026", "turns=5", "gfr=0.02"},
                    dir.path());
    ASSERT_EQ(analyse.exit_status, 0) << analyse.output;
    EXPECT_NE(analyse.output.find("Reference harmonic: quadrupole (order 2, 4 poles)"), std::string::npos)
        << analyse.output;
    EXPECT_NE(analyse.output.find("12  dodecapole"), std::string::npos) << analyse.output;

    // The direct analysis of the same table is the reference; it writes
    // magnet_analyse_harmonics.csv.
    const ProgramResult direct = run_program(WEDGEOPT_EXE, {"analyse", "magnet.csv", "gfr=0.02"}, dir.path());
    ASSERT_EQ(direct.exit_status, 0) << direct.output;
    const std::vector<std::string> coil = lines_of(dir.read("magnet_coil_flux_coil_harmonics.csv"));
    const std::vector<std::string> table = lines_of(dir.read("magnet_analyse_harmonics.csv"));
    // Twenty-one lines: one header and one row for each of orders 1 to 20.
    ASSERT_EQ(coil.size(), 21u) << "header and 20 orders";
    ASSERT_EQ(table.size(), coil.size());
    EXPECT_EQ(coil[0], table[0]) << "the same tidy columns";
    for (std::size_t row = 1; row < coil.size(); ++row) {
        const std::vector<std::string> ours = fields_of(coil[row]);
        const std::vector<std::string> theirs = fields_of(table[row]);
        ASSERT_EQ(ours.size(), theirs.size());
        // Fields 0, 1, 2, 7 and 8 must match as text. Fields 5 and 6 are the normal and skew
        // units, compared within 1e-6. Fields 3 and 4 are not compared.
        for (std::size_t f : {0, 1, 2, 7, 8}) EXPECT_EQ(ours[f], theirs[f]) << "row " << row << " field " << f;
        EXPECT_NEAR(std::stod(ours[5]), std::stod(theirs[5]), 1e-6) << "normal units, order " << row;
        EXPECT_NEAR(std::stod(ours[6]), std::stod(theirs[6]), 1e-6) << "skew units, order " << row;
    }
}

// Each case writes its own flux table and arguments, then expects exit status 1, the fatal-error
// tag, and a message naming the fault.
TEST(CoilCommand, MalformedInputsAreFatalReports) {
    struct Case {
        std::string flux;  // the flux table's text
        std::vector<std::string> args;
        std::string message;
    };
    // Four evenly spaced samples; the cases that use it fail on their switches, not on the table.
    const std::string uniform = "Angle (deg),Flux (Wb/m)\n0,1\n90,0\n180,-1\n270,0\n";
    const std::vector<Case> cases = {
        {"Angle (deg),Flux (Wb/m)\n0,1\n45,1\n90,0\n135,0\n181,-1\n225,-1\n270,0\n315,0\n",
         {"coil", "analyse", "f.csv", "rcoil=0.005,0.02", "gfr=0.02", "orders=2"},
         "not equally spaced"},
        {"0,1\n90,abc\n", {"coil", "analyse", "f.csv", "rcoil=0.005,0.02", "gfr=0.02", "orders=2"}, "f.csv:2"},
        {uniform, {"coil", "analyse", "f.csv", "rcoil=0.005", "gfr=0.02", "orders=2"}, "rcoil=0.005 is not two"},
        {uniform, {"coil", "analyse", "f.csv", "rcoil=0.005,0.02,0.03", "gfr=0.02"}, "is not two plain numbers"},
        {uniform, {"coil", "analyse", "f.csv", "rcoil=0.005,2cm", "gfr=0.02"}, "is not two plain numbers"},
        {uniform, {"coil", "analyse", "f.csv", "gfr=0.02"}, "rcoil= is missing"},
        {uniform, {"coil", "analyse", "f.csv", "rcoil=0.005,0.02"}, "gfr= is missing"},
        {uniform, {"coil", "spin", "f.csv"}, "coil needs simulate or analyse"},
    };
    // A fresh folder for each case keeps one case's files from reaching the next.
    for (const Case& c : cases) {
        ScratchDir dir;
        std::ofstream(dir.file("f.csv")) << c.flux;
        const ProgramResult run = run_program(WEDGEOPT_EXE, c.args, dir.path());
        EXPECT_EQ(run.exit_status, 1) << c.message << "\n" << run.output;
        EXPECT_NE(run.output.find("[FATAL ERROR]"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

// iron= picks the model of the iron wires in the coil's field: each gives
// the harmonics analyse finds with the same model, and the three differ: two
// 2 mm rods written with B_here = 0 add nothing as the file holds them, a
// dipole each when magnetised, and higher moments besides when induced.
TEST(CoilCommand, IronSwitchTurnsTheCoilInTheFieldOfEachIronModel) {
    // Appends two iron wire rows to the golden table, so that each iron model has something to act
    // on.
    ScratchDir dir;
    std::ofstream(dir.file("magnet_shim.csv")) << read_file(kGolden + "magnet.csv")
                                               << "Iron wire 1, 0,0, 0.024,0.001,0.002, 1, 0,\n"
                                                  "Iron wire 2, 0,0, -0.003,0.024,0.002, 1, 0,\n";
    // Reads the given field from rows 1 to 12, which are orders 1 to 12, skipping the header.
    auto column = [](const std::string& text, std::size_t field) {
        std::vector<double> values;
        const std::vector<std::string> rows = lines_of(text);
        for (std::size_t i = 1; i < rows.size() && i <= 12; ++i) values.push_back(std::stod(fields_of(rows[i]).at(field)));
        return values;
    };
    std::vector<std::vector<double>> units;
    for (const std::string iron : {"file", "dipole", "induced"}) {
        SCOPED_TRACE(iron);
        const ProgramResult simulate =
            run_program(WEDGEOPT_EXE, {"coil", "simulate", "magnet_shim.csv", "rcoil=0.005,0.021", "points=256",
                                       "iron=" + iron, "name=coil"},
                        dir.path());
        ASSERT_EQ(simulate.exit_status, 0) << simulate.output;
        EXPECT_NE(simulate.output.find("iron=" + iron), std::string::npos) << simulate.output;
        // The coil analysis gets no iron= switch, because the iron's effect is already in the
        // simulated flux.
        ASSERT_EQ(run_program(WEDGEOPT_EXE, {"coil", "analyse", "coil_flux.csv", "rcoil=0.005,0.021", "gfr=0.02",
                                             "name=coil"},
                              dir.path())
                      .exit_status,
                  0);
        ASSERT_EQ(run_program(WEDGEOPT_EXE, {"analyse", "magnet_shim.csv", "gfr=0.02", "iron=" + iron, "name=direct"},
                              dir.path())
                      .exit_status,
                  0);
        const std::vector<double> coil = column(dir.read("coil_harmonics.csv"), 3);
        const std::vector<double> direct = column(dir.read("direct_harmonics.csv"), 3);
        ASSERT_EQ(coil.size(), 12u);
        // The unit is 1e-4 of the order-2 main harmonic; for example, a main harmonic of 0.5 gives
        // a unit of 5e-5.
        const double unit = 1e-4 * direct[1];
        EXPECT_NEAR(coil[1], direct[1], 1e-6 * direct[1]);
        // Every order, including order 1 at index 0, must agree within 0.01 units; the failure
        // message shows the order number as k + 1.
        for (std::size_t k = 0; k < coil.size(); ++k) EXPECT_NEAR(coil[k] / unit, direct[k] / unit, 0.01) << k + 1;
        units.emplace_back();
        for (const double b : direct) units.back().push_back(b / unit);
    }
    // Index 1 is skipped because each model's main harmonic is 10000 units by construction, so it
    // can never differ.
    auto largest_difference = [&](std::size_t a, std::size_t b) {
        double largest = 0.0;
        for (std::size_t k = 0; k < units[a].size(); ++k)
            if (k != 1) largest = std::fmax(largest, std::fabs(units[a][k] - units[b][k]));
        return largest;
    };
    // The file model must differ from the magnetised dipole model by more than one unit in at
    // least one order, and the dipole model from the induced model by more than 0.1 unit.
    EXPECT_GT(largest_difference(0, 1), 1.0);  // file against dipole
    EXPECT_GT(largest_difference(1, 2), 0.1);  // dipole against induced
}
