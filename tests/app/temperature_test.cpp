// The working temperature: Br= and hcj= (and a block table's remanence) hold
// at 20 C, Br(T) = Br (1 + alpha_br/100 (T - 20)) sets the field and
// Hcj(T) = Hcj (1 + beta_hcj/100 (T - 20)) the demagnetisation limit.  A
// design at temp=60 meets its request at 60 C; the temperature travels in its
// JSON result to every command that reads the table.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/command_results.h"
#include "support/run_program.h"
#include "support/text_files.h"

namespace {

using Harmonics = TidyHarmonics;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The lowest working point of every block in an analyse result, kA/m.
std::vector<double> lowest_points(const nlohmann::json& result) {
    std::vector<double> points;
    for (const nlohmann::json& block : result.at("working_points").at("blocks"))
        points.push_back(block.at("lowest_H_kA_per_m").get<double>());
    return points;
}

constexpr double kScale60 = 1.0 - 0.12 / 100.0 * 40.0;  // Br(60 C)/Br with the default alpha_br

}  // namespace

TEST(Temperature, DesignAtSixtyDegreesMeetsItsRequestThereInEveryDoor) {
    ScratchDir dir;
    run_in(dir, {"R=0.03", "quad=30", "hcj=1000", "temp=60"});
    const nlohmann::json design = read_json(dir, "magnet.json");
    EXPECT_EQ(design.at("settings").at("temp").get<double>(), 60.0);
    EXPECT_EQ(design.at("settings").at("Br").get<double>(), 1.07);
    EXPECT_NEAR(design.at("material").at("br_scale").get<double>(), kScale60, 1e-15);
    // The block table keeps the remanence at 20 C.
    const std::vector<std::string> first = fields_of(lines_of(dir.read("magnet.csv")).at(1));
    EXPECT_NEAR(std::hypot(std::stod(first.at(1)), std::stod(first.at(2))), 1.07, 1e-8);

    // analyse takes 60 C from the JSON: the requested 30 T/m, 0.6 T at r = 20 mm,
    // and the working points judged against Hcj(60 C) = 1000 (1 - 0.006 * 40) = 760 kA/m.
    const ProgramResult analysed = run_in(dir, {"analyse", "magnet.csv"});
    EXPECT_TRUE(has(analysed.output, "Temperature: 60 C (magnet.json): Br x 0.952")) << analysed.output;
    EXPECT_TRUE(has(analysed.output, "hcj 1000 -> 760 kA/m")) << analysed.output;
    const Harmonics reference = from_tidy_csv(dir.read("magnet_analyse_harmonics.csv"));
    ASSERT_GE(reference.normal.size(), 12u);
    const double main = reference.normal[1];
    EXPECT_NEAR(main, 0.6, 1e-6 * 0.6);
    const nlohmann::json result = read_json(dir, "magnet_analyse.json");
    EXPECT_EQ(result.at("working_points").at("hcj_kA_per_m").get<double>(), 760.0);
    EXPECT_GT(result.at("working_points").at("blocks_below_hcj").get<int>(), 0);

    // Every other door that computes the field reads the same temperature.
    struct Door {
        const char* name;
        Harmonics harmonics;
    };
    std::vector<Door> doors;
    {
        const ProgramResult run = run_in(dir, {"tolerance", "magnet.csv", "trials=1"});
        EXPECT_TRUE(has(run.output, "Temperature: 60 C (magnet.json)")) << run.output;
        const nlohmann::json result = read_json(dir, "magnet_tolerance.json");
        Harmonics h;
        for (const nlohmann::json& o : result.at("orders")) {
            h.normal.push_back(o.at("nominal_b_T").get<double>());
            h.skew.push_back(o.at("nominal_a_T").get<double>());
        }
        doors.push_back({"tolerance nominal", h});
    }
    {
        const ProgramResult run = run_in(dir, {"coil", "simulate", "magnet.csv", "rcoil=0.005,0.025", "points=720"});
        EXPECT_TRUE(has(run.output, "Temperature: 60 C (magnet.json)")) << run.output;
        run_in(dir, {"coil", "analyse", "magnet_coil_flux.csv", "rcoil=0.005,0.025", "gfr=0.02", "name=coil"});
        doors.push_back({"coil simulate + analyse", from_tidy_csv(dir.read("coil_harmonics.csv"))});
    }
    {
        const ProgramResult run = run_in(dir, {"shim", "magnet.csv", "sites=32", "rs=0.027", "rmax=0.0005"});
        EXPECT_TRUE(has(run.output, "Temperature: 60 C (magnet.json)")) << run.output;
        const nlohmann::json result = read_json(dir, "magnet_shim.json");
        EXPECT_EQ(result.at("settings").at("temp").get<double>(), 60.0);
        Harmonics h;
        for (const nlohmann::json& o : result.at("harmonics")) {
            h.normal.push_back(o.at("before_T").at(0).get<double>());
            h.skew.push_back(o.at("before_T").at(1).get<double>());
        }
        doors.push_back({"shim before", h});
    }
    const double unit = 1e-4 * main;
    for (const Door& door : doors) {
        SCOPED_TRACE(door.name);
        ASSERT_GE(door.harmonics.normal.size(), 12u);
        EXPECT_NEAR(door.harmonics.normal[1], main, 1e-6 * main);
        for (std::size_t k = 0; k < 12; ++k) {
            if (k != 1) {
                EXPECT_NEAR(door.harmonics.normal[k] / unit, reference.normal[k] / unit, 0.01) << "order " << k + 1;
            }
            EXPECT_NEAR(door.harmonics.skew[k] / unit, reference.skew[k] / unit, 0.01) << "order " << k + 1;
        }
    }

    // The shimmed table's result carries the temperature on; temp= wins over
    // the JSON, and the field is linear in the remanence: at 20 C the same
    // table gives exactly 1/0.952 of it.
    const ProgramResult shimmed = run_in(dir, {"analyse", "magnet_shim.csv"});
    EXPECT_TRUE(has(shimmed.output, "Temperature: 60 C (magnet_shim.json)")) << shimmed.output;
    run_in(dir, {"analyse", "magnet.csv", "temp=20", "name=cold"});
    const Harmonics cold = from_tidy_csv(dir.read("cold_harmonics.csv"));
    EXPECT_NEAR(cold.normal[1] * kScale60 / main, 1.0, 1e-12);
    EXPECT_EQ(read_json(dir, "cold.json").at("working_points").at("hcj_kA_per_m").get<double>(), 1000.0);
}

TEST(Temperature, ABlockThatPassesAtTwentyDegreesFailsAtSixtyAndTheHotterRingIsLarger) {
    ScratchDir cold;
    run_in(cold, {"R=0.03", "quad=30"});
    run_in(cold, {"analyse", "magnet.csv", "hcj=1100", "name=at20"});
    const nlohmann::json at20 = read_json(cold, "at20.json");
    EXPECT_EQ(at20.at("working_points").at("blocks_below_hcj").get<int>(), 0);
    const ProgramResult hot = run_in(cold, {"analyse", "magnet.csv", "hcj=1100", "temp=60", "name=at60"});
    EXPECT_TRUE(has(hot.output, "Temperature: 60 C (switch)")) << hot.output;
    const nlohmann::json at60 = read_json(cold, "at60.json");
    EXPECT_NEAR(at60.at("working_points").at("hcj_kA_per_m").get<double>(), 1100 * (1 - 0.006 * 40), 1e-9);
    EXPECT_GT(at60.at("working_points").at("blocks_below_hcj").get<int>(), 0);
    EXPECT_TRUE(has(hot.output, "below -hcj = -836 kA/m")) << hot.output;
    // At mu_r = 1 every H in the ring is linear in the remanence.
    const std::vector<double> h20 = lowest_points(at20), h60 = lowest_points(at60);
    ASSERT_EQ(h20.size(), h60.size());
    for (std::size_t b = 0; b < h20.size(); ++b) EXPECT_NEAR(h60[b] / h20[b], kScale60, 1e-9) << "block " << b + 1;

    // Switches win over the JSON result and the shim passes them on with its
    // table: analyse of the shimmed table judges against 900 (1 - 0.006 * 40) = 684 kA/m.
    const ProgramResult shim =
        run_in(cold, {"shim", "magnet.csv", "sites=32", "rs=0.025", "rmax=0.0005", "hcj=900", "temp=60"});
    EXPECT_TRUE(has(shim.output, "Temperature: 60 C (switch)")) << shim.output;
    const nlohmann::json shim_result = read_json(cold, "magnet_shim.json");
    EXPECT_EQ(shim_result.at("settings").at("hcj_kA_per_m").get<double>(), 900.0);
    EXPECT_EQ(shim_result.at("settings").at("temp").get<double>(), 60.0);
    const ProgramResult shimmed = run_in(cold, {"analyse", "magnet_shim.csv"});
    EXPECT_TRUE(has(shimmed.output, "hcj 900 -> 684 kA/m")) << shimmed.output;
    EXPECT_NEAR(read_json(cold, "magnet_shim_analyse.json").at("working_points").at("hcj_kA_per_m").get<double>(),
                684.0, 1e-9);

    // The same request at 60 C: the weaker remanence takes more material.
    ScratchDir warm;
    run_in(warm, {"R=0.03", "quad=30", "temp=60"});
    const double area20 = read_json(cold, "magnet.json").at("area_m2").get<double>();
    const double area60 = read_json(warm, "magnet.json").at("area_m2").get<double>();
    EXPECT_GT(area60, 1.05 * area20);
}

TEST(Temperature, TemperaturesAndCoefficientsOutsideTheModelAreRefused) {
    const std::string golden = std::string(WEDGEOPT_SOURCE_DIR) + "/tests/golden/quadrupole/magnet.csv";
    struct Case {
        std::vector<std::string> args;
        std::string expected;  // a part of the fatal report
    };
    const std::vector<Case> cases = {
        {{"R=0.03", "quad=30", "temp=-273.15"}, "temp=-273.15 out of range"},
        {{"R=0.03", "quad=30", "temp=401"}, "temp=401 out of range"},
        {{"R=0.03", "quad=30", "alpha_br=-1.5"}, "alpha_br=-1.5 out of range"},
        {{"R=0.03", "quad=30", "beta_hcj=2"}, "beta_hcj=2 out of range"},
        // 1 - 0.6/100 (400 - 20) = -1.28: no coercivity is left.
        {{"R=0.03", "quad=30", "hcj=1000", "temp=400"}, "= -1.28 Hcj: the linear temperature model"},
        {{"R=0.03", "quad=30", "alpha_br=-0.5", "temp=250"}, "= -0.15 Br: the linear temperature model"},
        {{"analyse", "magnet.csv", "hcj=1000", "temp=300"}, "= -0.68 Hcj"},
        {{"tolerance", "magnet.csv", "alpha_br=0.9", "temp=-200"}, "= -0.98 Br"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        ScratchDir dir;
        const bool design = c.args[0] != "analyse" && c.args[0] != "tolerance";
        if (!design) write_file(dir.file("magnet.csv"), read_file(golden));
        const ProgramResult run = run_program(WEDGEOPT_EXE, c.args, dir.path());
        EXPECT_EQ(run.exit_status, 1) << run.output;
        EXPECT_TRUE(has(run.output, "[FATAL ERROR] ")) << run.output;
        EXPECT_TRUE(has(run.output, c.expected)) << run.output;
        // Refused before any work: nothing is written.
        EXPECT_EQ(std::filesystem::exists(dir.file("magnet.csv")), !design);
        EXPECT_FALSE(std::filesystem::exists(dir.file("magnet_analyse.json")));
    }
}
