// wedgeopt analyse through the executable: a designed table reproduces the
// design's own harmonics, bad tables are named by file, line and field, and
// no output ever replaces the input.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "io/block_table_reader.h"
#include "magnet/forces.h"
#include "support/run_program.h"
#include "support/text_files.h"

namespace {

// Folder of the checked-in quadrupole design: its block table is the input, and its harmonics and
// midplane tables are what each analyse run must reproduce.
const std::string kGolden = std::string(WEDGEOPT_SOURCE_DIR) + "/tests/golden/quadrupole/";

}  // namespace

TEST(AnalyseCommand, DesignedTableReproducesTheDesignHarmonics) {
    ScratchDir dir;
    // Copies the golden table into the scratch folder so every output lands there and the golden
    // files are never written.
    std::ofstream(dir.file("magnet.csv")) << read_file(kGolden + "magnet.csv");
    // The switch is spelled GFR here and gfr elsewhere, and the run must still succeed with either
    // spelling.
    const ProgramResult run = run_program(WEDGEOPT_EXE, {"analyse", "magnet.csv", "GFR=0.02"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("Reference harmonic: quadrupole (order 2, 4 poles)"), std::string::npos) << run.output;

    // The design's table: row 0 the reference, row k+1 order k (0 = dipole) in units.
    const std::vector<std::string> design = lines_of(read_file(kGolden + "magnet_harmonics.csv"));
    const std::vector<std::string> tidy = lines_of(dir.read("magnet_analyse_harmonics.csv"));
    // One header line plus orders 1 to 20, so tidy[order] is the row of that order.
    ASSERT_EQ(tidy.size(), 21u) << "header and 20 orders";
    for (int order = 1; order <= 20; ++order) {
        const std::string& row = tidy[order];
        const std::vector<std::string> fields = fields_of(row);
        const std::string& kept = design[order];
        // Each design row is split at its first comma: normal units before it, skew units after
        // it.
        const double normal_units = std::stod(kept.substr(0, kept.find(',')));
        const double skew_units = std::stod(kept.substr(kept.find(',') + 1));
        EXPECT_EQ(std::stoi(fields[0]), order);
        // Columns 5 and 6 of the tidy row hold the normal and skew units, compared to within 1e-4.
        EXPECT_NEAR(std::stod(fields[5]), normal_units, 1e-4) << "order " << order;
        EXPECT_NEAR(std::stod(fields[6]), skew_units, 1e-4) << "order " << order;
    }
    // These outputs are only checked to exist. The midplane name keeps the input's ".csv" before
    // its own suffix.
    for (const char* name : {"magnet_analyse_harmonics.tex", "magnet_analyse.json", "magnet_analyse.csv_hmidplane.csv"})
        EXPECT_TRUE(dir.exists(name)) << name;
    // The midplane table equals the design's, which crosses the same circle,
    // within what the block table's nine significant digits leave: corners
    // rounded by up to 5e-11 m move the field by about 1.5e-9 T at most.
    const std::vector<std::string> ours = lines_of(dir.read("magnet_analyse.csv_hmidplane.csv"));
    const std::vector<std::string> theirs = lines_of(read_file(kGolden + "magnet.csv_hmidplane.csv"));
    ASSERT_EQ(ours.size(), theirs.size());
    double worst = 0.0;
    // Starts at 1 to skip the header line.
    for (std::size_t i = 1; i < ours.size(); ++i) {
        std::vector<double> a, b;
        // The same splitting is applied to our row and the golden row through pointer pairs, so a
        // and b end up parallel.
        for (auto [line, out] : {std::pair{&ours[i], &a}, {&theirs[i], &b}}) {
            std::size_t at = 0;
            // Each field ends at a comma, and the text after the last comma is pushed separately
            // below.
            for (std::size_t comma; (comma = line->find(',', at)) != std::string::npos; at = comma + 1)
                out->push_back(std::stod(line->substr(at, comma - at)));
            out->push_back(std::stod(line->substr(at)));
        }
        ASSERT_EQ(a.size(), b.size()) << "row " << i;
        for (std::size_t k = 0; k < a.size(); ++k) worst = std::max(worst, std::fabs(a[k] - b[k]));
    }
    // A bound of 2e-9 T sits just above the 1.5e-9 T that the rounded corners can cause.
    EXPECT_LT(worst, 2e-9) << "largest difference, T";
}

// Each case writes a table and runs analyse. It must exit with 1, print the fatal tag and the
// case's message, and leave the input byte for byte.
TEST(AnalyseCommand, BadTablesAndOverwritesAreRefused) {
    struct Case {
        std::string file;
        std::string table;
        std::vector<std::string> switches;
        std::string message;
    };
    // A valid one-block table, so the last case fails only because name=y would write
    // y_harmonics.csv, the input's own name.
    const std::string square = "Poly 1, 1,0, 0.01,0.01, 0.01,0.02, 0.02,0.02, 0.02,0.01\n";
    const std::vector<Case> cases = {
        {"x.csv", "Poly 1, 1,0, 0,0, 0,1, abc,1\n", {"gfr=0.001"}, "x.csv:1: field 8 'abc' is not a number"},
        {"x.csv", "", {"gfr=0.001"}, "x.csv"},
        {"x.csv", "Widget 3, 1, 2\n", {"gfr=0.001"}, "x.csv:1"},
        {"y_harmonics.csv", square, {"gfr=0.001", "name=y"}, "would be written over the input"},
    };
    for (const Case& c : cases) {
        // Traced by message, because several cases share a file name.
        SCOPED_TRACE(c.message);
        ScratchDir dir;
        std::ofstream(dir.file(c.file)) << c.table;
        std::vector<std::string> args = {"analyse", c.file};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        const ProgramResult run = run_program(WEDGEOPT_EXE, args, dir.path());
        EXPECT_EQ(run.exit_status, 1) << run.output;
        EXPECT_NE(run.output.find("[FATAL ERROR] "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        // Read back after the failed run, including for the empty table, to show the input file is
        // unchanged.
        EXPECT_EQ(dir.read(c.file), c.table) << "the input is never changed";
    }
}

// The forces of a designed table: the CSV, the JSON and the library call on
// the same table agree to the last digit, length= scales the JSON, and a
// table the forces do not cover says so and leaves the CSV its header.
TEST(AnalyseCommand, ForcesTableJsonAndLibraryAgree) {
    ScratchDir dir;
    std::ofstream(dir.file("magnet.csv")) << read_file(kGolden + "magnet.csv");
    const ProgramResult run =
        run_program(WEDGEOPT_EXE, {"analyse", "magnet.csv", "gfr=0.02", "name=A", "length=0.05"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("Forces from all other elements (what each holder must resist), per metre and for "
                              "length=0.05 m:"),
              std::string::npos)
        << run.output;

    // Reads the same table in-process and computes its forces with default settings, the reference
    // that the CSV and JSON must match.
    const BlockTable table = BlockTable_read(dir.file("magnet.csv").c_str());
    const ForcesResult forces = Magnet_forces(*table.magnet, {});
    const std::vector<std::string> rows = lines_of(dir.read("A_forces.csv"));
    ASSERT_EQ(rows.size(), forces.elements.size() + 1);
    EXPECT_EQ(rows[0], "index,name,fx_N_per_m,fy_N_per_m,torque_centroid_N,torque_axis_N");
    const nlohmann::json json = nlohmann::json::parse(dir.read("A.json"));
    const nlohmann::json& elements = json["forces"]["elements"];
    ASSERT_EQ(elements.size(), forces.elements.size());
    for (std::size_t i = 0; i < forces.elements.size(); ++i) {
        const ElementForce& e = forces.elements[i];
        const std::vector<std::string> fields = fields_of(rows[i + 1]);
        ASSERT_EQ(fields.size(), 6u);
        // CSV indices count from 1 while the library's elements count from 0.
        EXPECT_EQ(std::stoul(fields[0]), i + 1);
        EXPECT_EQ(fields[1], e.name);
        // Exact equality: the CSV must print enough digits for stod to give back the same double.
        EXPECT_EQ(std::stod(fields[2]), e.fx);
        EXPECT_EQ(std::stod(fields[3]), e.fy);
        EXPECT_EQ(std::stod(fields[4]), e.torque_centroid);
        EXPECT_EQ(std::stod(fields[5]), e.torque_axis);
        EXPECT_EQ(elements[i]["fx_N_per_m"].get<double>(), e.fx);
        // fy_N is the per-metre force times length=0.05. EXPECT_DOUBLE_EQ allows rounding in that
        // product, unlike the exact per-metre checks.
        EXPECT_DOUBLE_EQ(elements[i]["fy_N"].get<double>(), e.fy * 0.05);
    }
    EXPECT_EQ(json["settings"]["length"].get<double>(), 0.05);

    // A table with a copper block, for which the forces are not computed.
    std::ofstream(dir.file("copper.csv")) << "Poly 1, 1,0, 0.01,0.01, 0.01,0.02, 0.02,0.02, 0.02,0.01\n"
                                             "Block name, x1 (m),y1,x2,y2, I (A)\n"
                                             "Copper block 1, 0.03,0.0,0.04,0.01, 100\n";
    const ProgramResult copper = run_program(WEDGEOPT_EXE, {"analyse", "copper.csv", "gfr=0.001", "name=C"}, dir.path());
    ASSERT_EQ(copper.exit_status, 0) << copper.output;
    EXPECT_NE(copper.output.find("Forces: the forces are not computed for a magnet with copper blocks"),
              std::string::npos)
        << copper.output;
    // In that case only the header line is written.
    EXPECT_EQ(dir.read("C_forces.csv"), "index,name,fx_N_per_m,fy_N_per_m,torque_centroid_N,torque_axis_N\n");
    EXPECT_FALSE(nlohmann::json::parse(dir.read("C.json"))["forces"]["computed"].get<bool>());
}
