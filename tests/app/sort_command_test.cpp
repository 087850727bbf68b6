// wedgeopt sort through the executable: the as-built table of the default
// quadrupole analysed by `analyse` equals the sort's prediction, and passes
// coil simulate and shim; a batch writes one table per magnet; a missing or
// malformed measured table is a fatal report before any file is written.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/rendered_page.h"
#include "support/run_program.h"
#include "support/text_files.h"

namespace {

const std::string kGolden = std::string(WEDGEOPT_SOURCE_DIR) + "/tests/golden/quadrupole/";

// The default quadrupole and its JSON result (the defaults), and `per_piece`
// measured blocks of each of its 16 pieces with 1 % and 1 degree errors.
void write_inputs(const ScratchDir& dir, int per_piece) {
    std::ofstream(dir.file("magnet.csv")) << read_file(kGolden + "magnet.csv");
    std::ofstream(dir.file("magnet.json")) << read_file(kGolden + "magnet.json");
    std::mt19937_64 generator(3);
    std::normal_distribution<double> normal;  // the fixture only: any draws do
    std::ofstream measured(dir.file("measured.csv"));
    measured << "block,piece,br_T,angle_deg\n";
    for (int k = 0; k < per_piece; ++k)
        for (int q = 1; q <= 16; ++q)
            measured << "M" << k << "-" << q << "," << q << "," << 1.07 * (1.0 + 0.01 * normal(generator)) << ","
                     << normal(generator) << "\n";
}

// The value in the named column of a CSV row.
double column(const std::vector<std::string>& csv, std::size_t row, const std::string& name) {
    const std::vector<std::string> header = fields_of(csv.at(0));
    for (std::size_t c = 0; c < header.size(); ++c)
        if (header[c] == name) return std::stod(fields_of(csv.at(row)).at(c));
    ADD_FAILURE() << "no column " << name;
    return NAN;
}

}  // namespace

TEST(SortCommand, AnalysedAsBuiltTableEqualsThePredictionAndPassesCoilAndShim) {
    ScratchDir dir;
    write_inputs(dir, 2);
    const ProgramResult run = run_program(WEDGEOPT_EXE, {"sort", "magnet.csv", "blocks=measured.csv"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("Random legal assignments (1000): median"), std::string::npos) << run.output;

    const std::vector<std::string> assignment = lines_of(dir.read("magnet_sort_assignment.csv"));
    ASSERT_EQ(assignment.size(), 17u);
    EXPECT_EQ(assignment[0], "magnet,position,block,piece,turned");
    for (std::size_t p = 1; p <= 16; ++p) {
        const std::vector<std::string> f = fields_of(assignment[p]);
        EXPECT_EQ(f[0], "1");
        EXPECT_EQ(f[1], std::to_string(p));
        EXPECT_EQ(f[2].substr(f[2].find('-') + 1), f[3]) << "a block of the position's piece";
        EXPECT_EQ(f[4], "0");
    }

    const nlohmann::json result = nlohmann::json::parse(dir.read("magnet_sort.json"));
    EXPECT_EQ(result["tool"]["command"], "sort");
    EXPECT_LT(result["worst_units"]["after"].get<double>(), result["random"]["median_units"].get<double>());
    const double unit = result["reference"]["unit_T"].get<double>();

    const ProgramResult analysed = run_program(
        WEDGEOPT_EXE, {"analyse", "magnet_sort_built.csv", "gfr=0.02", "ref=4", "name=A"}, dir.path());
    ASSERT_EQ(analysed.exit_status, 0) << analysed.output;
    const std::vector<std::string> csv = lines_of(dir.read("A_harmonics.csv"));
    const nlohmann::json& predicted = result["magnets"][0]["harmonics"];
    for (std::size_t order = 1; order <= 20; ++order) {
        SCOPED_TRACE(order);
        EXPECT_NEAR(column(csv, order, "normal_T") / unit, predicted[order - 1]["predicted_T"][0].get<double>() / unit,
                    0.01);
        EXPECT_NEAR(column(csv, order, "skew_T") / unit, predicted[order - 1]["predicted_T"][1].get<double>() / unit,
                    0.01);
    }

    const ProgramResult coil =
        run_program(WEDGEOPT_EXE, {"coil", "simulate", "magnet_sort_built.csv", "rcoil=0.005,0.02"}, dir.path());
    EXPECT_EQ(coil.exit_status, 0) << coil.output;
    const ProgramResult shim = run_program(
        WEDGEOPT_EXE, {"shim", "magnet_sort_built.csv", "sites=32", "rs=0.025", "rmax=0.0005", "gfr=0.02"},
        dir.path());
    EXPECT_EQ(shim.exit_status, 0) << shim.output;
}

// The design shimmed against the built magnet's measured harmonics, the rods
// applied to the built table (apply=): that table analysed with the rods
// magnetised as the solve models them equals the shim's prediction.
TEST(SortCommand, ShimRodsAppliedToTheBuiltTableGiveThePredictedHarmonics) {
    ScratchDir dir;
    write_inputs(dir, 2);
    ASSERT_EQ(run_program(WEDGEOPT_EXE, {"sort", "magnet.csv", "blocks=measured.csv", "random=20"}, dir.path())
                  .exit_status,
              0);
    ASSERT_EQ(run_program(WEDGEOPT_EXE, {"analyse", "magnet_sort_built.csv", "gfr=0.02", "ref=4", "name=B"},
                          dir.path())
                  .exit_status,
              0);
    const ProgramResult shim = run_program(WEDGEOPT_EXE,
                                           {"shim", "magnet.csv", "sites=32", "rs=0.025", "rmax=0.0005",
                                            "measured=B_harmonics.csv", "apply=magnet_sort_built.csv", "name=S"},
                                           dir.path());
    ASSERT_EQ(shim.exit_status, 0) << shim.output;
    const ProgramResult analysed = run_program(
        WEDGEOPT_EXE, {"analyse", "S_applied.csv", "iron=induced", "gfr=0.02", "ref=4", "name=SA"}, dir.path());
    ASSERT_EQ(analysed.exit_status, 0) << analysed.output;
    const double unit = nlohmann::json::parse(dir.read("S.json"))["reference"]["unit_T"].get<double>();
    const std::vector<std::string> predicted = lines_of(dir.read("S_harmonics.csv"));
    const std::vector<std::string> found = lines_of(dir.read("SA_harmonics.csv"));
    double largest_error = 0.0;
    for (std::size_t order = 1; order <= 20; ++order) {
        SCOPED_TRACE(order);
        EXPECT_NEAR(column(found, order, "normal_T") / unit, column(predicted, order, "after_normal_units"), 0.01);
        EXPECT_NEAR(column(found, order, "skew_T") / unit, column(predicted, order, "after_skew_units"), 0.01);
        if (order != 2) largest_error = std::max(largest_error, std::fabs(column(predicted, order, "before_normal_units")));
    }
    EXPECT_GT(largest_error, 1.0) << "the built magnet had errors worth shimming";
}

TEST(SortCommand, BatchWritesOneBuiltTablePerMagnet) {
    ScratchDir dir;
    write_inputs(dir, 3);
    const ProgramResult run = run_program(
        WEDGEOPT_EXE, {"sort", "magnet.csv", "blocks=measured.csv", "magnets=2", "random=50", "name=B"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_TRUE(dir.exists("B_built_1.csv"));
    EXPECT_TRUE(dir.exists("B_built_2.csv"));
    EXPECT_FALSE(dir.exists("B_built.csv"));
    const std::vector<std::string> assignment = lines_of(dir.read("B_assignment.csv"));
    ASSERT_EQ(assignment.size(), 33u);
    EXPECT_EQ(fields_of(assignment[17])[0], "2");
    const std::vector<std::string> harmonics = lines_of(dir.read("B_harmonics.csv"));
    EXPECT_EQ(harmonics.size(), 41u) << "20 orders of each magnet";
    EXPECT_EQ(column(harmonics, 2, "in_objective"), 0.0) << "the quadrupole is kept";
}

// A batch's result claims every table it wrote: another command may not take
// a name of one, and a later sort of the same name with fewer magnets takes
// the tables it no longer writes away with the old result.
TEST(SortCommand, BatchClaimsEveryBuiltTable) {
    ScratchDir dir;
    write_inputs(dir, 3);
    auto sort = [&](const std::string& magnets) {
        return run_program(WEDGEOPT_EXE, {"sort", "magnet.csv", "blocks=measured.csv", magnets, "random=20", "name=B"},
                           dir.path());
    };
    ASSERT_EQ(sort("magnets=3").exit_status, 0);
    for (const char* name : {"B_built_2", "B_built_3"}) {
        const ProgramResult taken = run_program(WEDGEOPT_EXE, {"R=0.03", "quad=30", std::string("name=") + name},
                                                dir.path());
        EXPECT_EQ(taken.exit_status, 1);
        EXPECT_NE(taken.output.find(std::string(name) + ".csv belongs to the sort result B.json: choose another name="),
                  std::string::npos)
            << taken.output;
    }
    ASSERT_EQ(sort("magnets=2").exit_status, 0);
    EXPECT_TRUE(dir.exists("B_built_2.csv"));
    EXPECT_FALSE(dir.exists("B_built_3.csv"));
    ASSERT_EQ(sort("magnets=1").exit_status, 0);
    EXPECT_TRUE(dir.exists("B_built.csv"));
    EXPECT_FALSE(dir.exists("B_built_1.csv"));
    EXPECT_FALSE(dir.exists("B_built_2.csv"));
}

TEST(SortCommand, MissingOrMalformedBlocksAreFatalBeforeAnyFile) {
    struct Case {
        std::vector<std::string> args;
        std::string measured;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"sort", "magnet.csv"}, "", "no measured blocks: give blocks=MEASURED.csv"},
        {{"sort", "magnet.csv", "blocks=bad.csv"}, "block,piece,br_T,angle_deg\nA,1,1.07,x\n",
         "bad.csv:2: field 4 (angle_deg) 'x' is not a plain number"},
        {{"sort", "magnet.csv", "blocks=bad.csv"}, "block,piece,br_T,angle_deg\nA,1,1.07,0\n",
         "piece 2 has 0 measured blocks for 1 positions"},
        {{"sort", "magnet.csv", "blocks=bad.csv", "magnets=0"}, "block,piece,br_T,angle_deg\nA,1,1.07,0\n",
         "magnets=0 out of range: from 1 to 1000 magnets"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ScratchDir dir;
        std::ofstream(dir.file("magnet.csv")) << read_file(kGolden + "magnet.csv");
        if (!c.measured.empty()) std::ofstream(dir.file("bad.csv")) << c.measured;
        const ProgramResult run = run_program(WEDGEOPT_EXE, c.args, dir.path());
        EXPECT_EQ(run.exit_status, 1) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_FALSE(dir.exists("magnet_sort.json"));
        EXPECT_FALSE(dir.exists("magnet_sort_assignment.csv"));
    }
}

// The drawing: Ghostscript renders it, and it shows the marks of the three
// series, the arrival order's (red) reaching higher than the sorted magnet's
// (blue) as the JSON's worst harmonics say; the per-order spread of the
// random assignments in the JSON brackets its median.
TEST(SortCommand, PlotShowsBeforeAfterAndTheRandomSpread) {
    if (!have_program("gs")) GTEST_SKIP() << "Ghostscript (gs) is not installed";
    ScratchDir dir;
    write_inputs(dir, 2);
    const ProgramResult run =
        run_program(WEDGEOPT_EXE, {"sort", "magnet.csv", "blocks=measured.csv", "random=200", "name=P"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.output;
    const nlohmann::json result = nlohmann::json::parse(dir.read("P.json"));
    const double before = result["worst_units"]["before"], after = result["worst_units"]["after"];
    ASSERT_GT(before, 1.5 * after);
    const nlohmann::json& orders = result["random"]["orders"];
    ASSERT_EQ(orders.size(), 19u) << "every order but the quadrupole";
    for (const nlohmann::json& o : orders) {
        EXPECT_LE(o["p05_units"].get<double>(), o["median_units"].get<double>()) << o["order"];
        EXPECT_LE(o["median_units"].get<double>(), o["p95_units"].get<double>()) << o["order"];
    }

    const RenderedPage page = render_page(dir.file("P.ps"), 50);
    ASSERT_GT(page.width, 0) << page.gs_output;
    EXPECT_GT(page.width, page.height) << "landscape";
    // Topmost row of a colour, and how many pixels have it.
    auto top_of = [&](int r, int g, int b, long* count) {
        int top = page.height;
        *count = 0;
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x) {
                const unsigned char* p = &page.rgb[3 * (static_cast<size_t>(y) * page.width + x)];
                if (std::abs(p[0] - r) < 30 && std::abs(p[1] - g) < 30 && std::abs(p[2] - b) < 30) {
                    ++*count;
                    top = std::min(top, y);
                }
            }
        return top;
    };
    long red = 0, blue = 0, grey = 0;
    const int red_top = top_of(204, 25, 25, &red);
    const int blue_top = top_of(25, 76, 204, &blue);
    top_of(199, 199, 199, &grey);
    EXPECT_GT(red, 19) << "before marks";
    EXPECT_GT(blue, 19 * 3) << "after marks";
    EXPECT_GT(grey, 19 * 3) << "random spreads";
    // The legend's marks lie below the frame; the frame's topmost marks are the worst orders'.
    EXPECT_LT(red_top, blue_top) << "before reaches higher than after";
}
