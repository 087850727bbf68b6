// wedgeopt shim through the executable: rods on a circle cancel the
// open-midplane quadrupole's unwanted harmonics, the shimmed table reads back
// with the rods as iron wires, and a site inside a block is a fatal report.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "io/block_table_reader.h"
#include "support/run_program.h"
#include "support/text_files.h"

namespace {

const std::string kGolden = std::string(WEDGEOPT_SOURCE_DIR) + "/tests/golden/open_midplane/";

// The value in the named column of the row for `order` (1 = dipole).
double column(const std::vector<std::string>& csv, int order, const std::string& name) {
    const std::vector<std::string> header = fields_of(csv.at(0));
    for (std::size_t c = 0; c < header.size(); ++c)
        if (header[c] == name) return std::stod(fields_of(csv.at(order)).at(c));
    ADD_FAILURE() << "no column " << name;
    return NAN;
}

}  // namespace

TEST(ShimCommand, RodsCancelTheHighHarmonicsAndReadBack) {
    ScratchDir dir;
    std::ofstream(dir.file("magnet.csv")) << read_file(kGolden + "magnet.csv");
    const ProgramResult run =
        run_program(WEDGEOPT_EXE,
                    {"shim", "magnet.csv", "sites=48", "rs=0.025", "phase=3.75", "rmax=0.0005", "gfr=0.02"},
                    dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("20-pole"), std::string::npos) << run.output;

    const std::vector<std::string> csv = lines_of(dir.read("magnet_shim_harmonics.csv"));
    ASSERT_EQ(csv.size(), 21u) << "header and 20 orders";
    for (const int poles : {20, 24}) {
        const int order = poles / 2;
        EXPECT_GT(std::fabs(column(csv, order, "before_normal_units")), 1.0) << poles << "-pole: worth shimming";
        EXPECT_LT(std::fabs(column(csv, order, "after_normal_units")), 1.0) << poles << "-pole";
        EXPECT_LT(std::fabs(column(csv, order, "after_skew_units")), 1.0) << poles << "-pole";
    }
    EXPECT_NEAR(column(csv, 2, "before_normal_units"), 10000.0, 1e-6) << "units of the quadrupole";
    EXPECT_TRUE(dir.exists("magnet_shim.json"));

    const BlockTable original = BlockTable_read(dir.file("magnet.csv").c_str());
    const BlockTable shimmed = BlockTable_read(dir.file("magnet_shim.csv").c_str());
    EXPECT_EQ(shimmed.magnet->polys.count, original.magnet->polys.count);
    ASSERT_GT(shimmed.magnet->ironwires.count, 0u);
    EXPECT_LE(shimmed.magnet->ironwires.count, 48u);
    ASSERT_EQ(shimmed.rods.size(), shimmed.magnet->ironwires.count);
    for (uint32_t i = 0; i < shimmed.magnet->ironwires.count; ++i) {
        const IronWire& w = dynarray_at<IronWire>(shimmed.magnet->ironwires, i);
        EXPECT_NEAR(std::hypot(w.cx, w.cy), 0.025, 1e-8) << "wire " << i;
        EXPECT_DOUBLE_EQ(w.r, 0.0005);
        EXPECT_GE(w.proportion, 0.0);
        EXPECT_LE(w.proportion, 1.0);
        EXPECT_NE(shimmed.rods[i].find("x 1 mm"), std::string::npos) << shimmed.rods[i];
    }
}

TEST(ShimCommand, TableConsoleAndJsonListTheSameRods) {
    // The whole rods are chosen together (not each site's proportion rounded
    // on its own), so a table that rounded the proportions named other rods
    // than the console and the JSON.  Both cases have sites whose choice
    // differs from the nearest count: the default 1 mm stock in 0.5 mm sites,
    // and fine stock in wide sites.
    struct Case {
        std::string table;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"symmetry4", {"sites=29", "rs=0.025", "rmax=0.0005"}},
        {"open_midplane", {"sites=48", "rs=0.025", "phase=3.75", "gfr=0.02", "rmax=0.001", "rod=0.0005"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        ScratchDir dir;
        std::ofstream(dir.file("magnet.csv"))
            << read_file(std::string(WEDGEOPT_SOURCE_DIR) + "/tests/golden/" + c.table + "/magnet.csv");
        std::vector<std::string> args = {"shim", "magnet.csv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult run = run_program(WEDGEOPT_EXE, args, dir.path());
        ASSERT_EQ(run.exit_status, 0) << run.output;
        const nlohmann::json json = nlohmann::json::parse(dir.read("magnet_shim.json"));
        const double rod_mm = json["settings"]["rod_m"].get<double>() * 1e3;
        const double capacity = std::pow(2.0 * json["settings"]["rmax_m"].get<double>() / (rod_mm * 1e-3), 2);
        const BlockTable table = BlockTable_read(dir.file("magnet_shim.csv").c_str());
        const IronWire* wires = dynarray_items<IronWire>(table.magnet->ironwires);
        const std::vector<std::string> console = lines_of(run.output);
        const nlohmann::json& sites = json["sites"];
        ASSERT_FALSE(sites.empty());
        int not_nearest = 0;  // sites whose rods are not the nearest count to their proportion
        for (std::size_t i = 0; i < sites.size(); ++i) {
            const int rods = sites[i]["rods"].get<int>();
            not_nearest += rods != std::lround(sites[i]["proportion"].get<double>() * capacity);
            // Console row: site, x, y (mm), proportion, rods.
            const std::string label = string_printf("%5zu ", i + 1);
            std::string row;
            for (const std::string& line : console)
                if (line.rfind(label, 0) == 0) row = line;
            std::istringstream fields(row);
            int site = 0;
            double x = 0, y = 0, proportion = 0;
            int console_rods = -1;
            fields >> site >> x >> y >> proportion >> console_rods;
            EXPECT_EQ(console_rods, rods) << "site " << i + 1 << ": " << row;
            // Table: the wire at the site, with its rods text.
            int found = -1;
            for (uint32_t w = 0; w < table.magnet->ironwires.count; ++w)
                if (std::hypot(wires[w].cx - sites[i]["x_m"].get<double>(), wires[w].cy - sites[i]["y_m"].get<double>()) <
                    1e-9)
                    found = static_cast<int>(w);
            if (found < 0) {
                EXPECT_EQ(rods, 0) << "site " << i + 1 << " has rods but no row in the table";
                continue;
            }
            EXPECT_EQ(table.rods[found], string_printf("%d x %g mm", rods, rod_mm)) << "site " << i + 1;
            EXPECT_NEAR(wires[found].proportion, sites[i]["proportion"].get<double>(), 1e-8) << "site " << i + 1;
        }
        EXPECT_GT(not_nearest, 3) << "the case tells a joint choice from rounding each site";
    }
}

TEST(ShimCommand, MeasuredAsDesignedNeedsNoRods) {
    // Measured harmonics equal to the designed ones leave no error to cancel.
    ScratchDir dir;
    std::ofstream(dir.file("magnet.csv")) << read_file(kGolden + "magnet.csv");
    ASSERT_EQ(run_program(WEDGEOPT_EXE, {"analyse", "magnet.csv", "gfr=0.02"}, dir.path()).exit_status, 0);
    const ProgramResult run = run_program(
        WEDGEOPT_EXE, {"shim", "magnet.csv", "sites=48", "rs=0.025", "rmax=0.0005", "measured=magnet_analyse_harmonics.csv"},
        dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.output;
    const std::vector<std::string> csv = lines_of(dir.read("magnet_shim_harmonics.csv"));
    for (int order = 1; order <= 20; ++order)
        EXPECT_NEAR(column(csv, order, "after_normal_units"), column(csv, order, "before_normal_units"), 1e-6)
            << "order " << order;
    EXPECT_EQ(BlockTable_read(dir.file("magnet_shim.csv").c_str()).magnet->ironwires.count, 0u);
}

TEST(ShimCommand, BadSitesAreFatalReports) {
    struct Case {
        std::string sites;  // the site file's text
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"x,y\n0,0.025\n-0.036,0.016\n", {"sitefile=s.txt"}, "site 2 at (-36, 16) mm meets Poly 1"},
        {"0,0.025\n0.01;0.02\n", {"sitefile=s.txt"}, "s.txt:2"},
        {"", {}, "no rod sites"},
        {"", {"sites=48", "rs=0.025", "keep=3"}, "keep=3 is not a list of pole counts"},
        // Rods this fine used to overflow the count per site and abort the
        // process ("double free or corruption").
        {"", {"sites=32", "rs=0.025", "rod=1e-9"}, "too fine for sites"},
        {"", {"sites=32", "rs=0.025", "rod=1e-8"}, "too fine for sites"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        std::ofstream(dir.file("magnet.csv")) << read_file(kGolden + "magnet.csv");
        std::ofstream(dir.file("s.txt")) << c.sites;
        std::vector<std::string> args = {"shim", "magnet.csv", "gfr=0.02", "rmax=0.0005"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult run = run_program(WEDGEOPT_EXE, args, dir.path());
        EXPECT_EQ(run.exit_status, 1) << c.message << "\n" << run.output;
        EXPECT_NE(run.output.find("[FATAL ERROR]"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_FALSE(dir.exists("magnet_shim.csv"));
    }
}
