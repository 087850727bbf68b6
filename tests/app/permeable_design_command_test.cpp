// A design at mu_r through the executable: every table reports the field of
// the permeable blocks, the JSON result records the material, the passes and
// the working points, the drawing labels the blocks with them, and a block
// below the coercivity is warned of by number.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run_program.h"
#include "support/text_files.h"

TEST(PermeableDesignCommand, TablesAndResultReportTheFieldAtMur) {
    ScratchDir dir;
    const ProgramResult run =
        run_program(WEDGEOPT_EXE, {"R=0.03", "quad=30", "mur=1.05", "hcj=900", "name=mu"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("Pass 2 at mur=1.05: error of the permeable field="), std::string::npos);
    EXPECT_NE(run.output.find("Working points (lowest H along the easy axis, kA/m, mur=1.05):"), std::string::npos);
    EXPECT_NE(run.output.find("blocks below -hcj = -900 kA/m"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("is below -hcj = -900 kA/m: risk of irreversible demagnetisation"), std::string::npos);

    std::ifstream in(dir.file("mu.json"));
    const nlohmann::json result = nlohmann::json::parse(in);
    EXPECT_EQ(result.at("settings").at("mur").get<double>(), 1.05);
    EXPECT_EQ(result.at("settings").at("hcj_kA_per_m").get<double>(), 900.0);
    EXPECT_TRUE(result.at("converged").get<bool>());
    const nlohmann::json& passes = result.at("permeability").at("passes");
    ASSERT_GE(passes.size(), 2u);
    EXPECT_GT(passes[0].at("field_requested_error").get<double>(), 0.02);  // mu_r = 1 design: 2.4 % short
    EXPECT_LT(passes.back().at("field_requested_error").get<double>(), 1e-4);
    EXPECT_EQ(result.at("history").back().at("pass"), passes.back().at("pass"));
    const nlohmann::json& points = result.at("working_points");
    ASSERT_EQ(points.at("blocks").size(), result.at("blocks").size());
    int below = 0;
    for (const nlohmann::json& block : points.at("blocks")) {
        const double h = block.at("lowest_H_kA_per_m").get<double>();
        EXPECT_EQ(block.at("below_hcj").get<bool>(), h < -900) << block;
        below += h < -900 ? 1 : 0;
    }
    EXPECT_EQ(points.at("blocks_below_hcj").get<int>(), below);
    EXPECT_GT(below, 0);

    // The gradient of the harmonics table and the statistics row is the
    // request (the mu_r field), and the midplane table's slope near the axis
    // is 30 T/m, not the 2.4 % more of the same blocks at mu_r = 1.
    const nlohmann::json& reference = result.at("harmonics").at("reference");
    EXPECT_NEAR(reference.at("value_T").get<double>(), 0.6, 0.6e-4);
    const std::vector<std::string> stats = lines_of(dir.read("magnet_stats.csv"));
    ASSERT_EQ(stats.size(), 2u);
    const std::vector<std::string> stats_fields = fields_of(stats[1]);
    ASSERT_GT(stats_fields.size(), 17u);
    EXPECT_LT(std::fabs(std::stod(stats_fields[17])), 1e-4) << stats[1];  // strength error (relative)
    double slope = 0;
    for (const std::string& row : lines_of(dir.read("mu.csv_hmidplane.csv"))) {
        double x = 0, y = 0, bx = 0, by = 0;
        if (std::sscanf(row.c_str(), "%lf,%lf, %lf,%lf", &x, &y, &bx, &by) == 4 && std::fabs(x - 0.005) < 1e-9)
            slope = by / x;
    }
    EXPECT_NEAR(slope, 30.0, 30.0 * 2e-4);

    // The drawing names what its block labels hold.
    EXPECT_NE(dir.read("mu.ps").find("Block: lowest H along the easy axis, kA/m \\(mur = 1.05\\); -hcj = -900 kA/m"),
              std::string::npos);
    EXPECT_NE(dir.read("mu.comi").find("MATERIAL=8 PERM=1.05 N=0"), std::string::npos);

    // The analysis of the table takes mu_r from the design's result and finds
    // the same working points; its own hcj names the blocks below it.
    const ProgramResult analysed = run_program(WEDGEOPT_EXE, {"analyse", "mu.csv", "hcj=1000"}, dir.path());
    ASSERT_EQ(analysed.exit_status, 0) << analysed.output;
    std::ifstream analysis_file(dir.file("mu_analyse.json"));
    const nlohmann::json analysis = nlohmann::json::parse(analysis_file);
    EXPECT_EQ(analysis.at("settings").at("mur").get<double>(), 1.05);
    const nlohmann::json& analysed_points = analysis.at("working_points").at("blocks");
    ASSERT_EQ(analysed_points.size(), points.at("blocks").size());
    int warned = 0;
    for (std::size_t b = 0; b < analysed_points.size(); ++b) {
        const double h = analysed_points[b].at("lowest_H_kA_per_m").get<double>();
        EXPECT_NEAR(h, points.at("blocks")[b].at("lowest_H_kA_per_m").get<double>(), 1e-6 * std::fabs(h))
            << "block " << b + 1 << " (the table holds the vertices to its printed digits)";
        if (h < -1000) {
            ++warned;
            EXPECT_NE(analysed.output.find("[WARNING] Block " + std::to_string(b + 1) + " (index " + std::to_string(b) +
                                         " counting from 0): lowest working point"),
                      std::string::npos);
        }
    }
    EXPECT_EQ(analysis.at("working_points").at("blocks_below_hcj").get<int>(), warned);
}

TEST(PermeableDesignCommand, RefusesBadMaterialValues) {
    ScratchDir dir;
    const struct {
        const char* value;
        const char* message;
    } cases[] = {
        {"mur=0", "mur=0 out of range: the relative permeability of the blocks must be greater than 0 and at most 100"},
        {"mur=1,05", "mur=1,05: give a plain number without a unit, e.g. mur=1.05"},
        {"hcj=-5", "hcj=-5 out of range: the intrinsic coercivity must be greater than 0, in kA/m (e.g. hcj=1000)"},
        {"hcj=1T", "hcj=1T: give a plain number in kA/m, e.g. hcj=1000"},
    };
    for (const auto& c : cases) {
        const ProgramResult run = run_program(WEDGEOPT_EXE, {"R=0.03", "quad=30", c.value}, dir.path());
        EXPECT_EQ(run.exit_status, 1) << c.value;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}
