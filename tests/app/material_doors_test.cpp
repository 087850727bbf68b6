// A design at mu_r = 1.05 carries its material through every command that
// computes its field: analyse, the tolerance study's nominal magnet, the
// rotating coil (simulated, then analysed) and the shim's "before" all take
// mur from the JSON result beside the table and give the same harmonics; the
// shimmed table's own result carries the material on; a switch overrides it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/command_results.h"
#include "support/run_program.h"
#include "support/text_files.h"

namespace {

using Harmonics = TidyHarmonics;

}  // namespace

TEST(MaterialDoors, EveryCommandGivesTheHarmonicsOfTheDesignAtItsPermeability) {
    ScratchDir dir;
    run_in(dir, {"R=0.0125", "quad=30", "Br=1.2", "mur=1.05"});
    const std::string gfr = "0.008333333333333333";

    const ProgramResult analysed = run_in(dir, {"analyse", "magnet.csv"});
    EXPECT_NE(analysed.output.find("Material: mur=1.05 (magnet.json), iron=file"), std::string::npos)
        << analysed.output;
    const Harmonics reference = from_tidy_csv(dir.read("magnet_analyse_harmonics.csv"));
    ASSERT_GE(reference.normal.size(), 12u);

    struct Door {
        const char* name;
        Harmonics harmonics;
    };
    std::vector<Door> doors;
    {
        const ProgramResult run = run_in(dir, {"tolerance", "magnet.csv", "trials=1"});
        EXPECT_NE(run.output.find("Material: mur=1.05 (magnet.json)"), std::string::npos) << run.output;
        const nlohmann::json result = read_json(dir, "magnet_tolerance.json");
        EXPECT_EQ(result.at("study").at("material").at("mur").get<double>(), 1.05);
        Harmonics h;
        for (const nlohmann::json& o : result.at("orders")) {
            h.normal.push_back(o.at("nominal_b_T").get<double>());
            h.skew.push_back(o.at("nominal_a_T").get<double>());
        }
        doors.push_back({"tolerance nominal", h});
    }
    {
        const ProgramResult run = run_in(dir, {"coil", "simulate", "magnet.csv", "rcoil=0.002,0.010", "points=720"});
        EXPECT_NE(run.output.find("Material: mur=1.05 (magnet.json)"), std::string::npos) << run.output;
        run_in(dir, {"coil", "analyse", "magnet_coil_flux.csv", "rcoil=0.002,0.010", "gfr=" + gfr, "name=coil"});
        doors.push_back({"coil simulate + analyse", from_tidy_csv(dir.read("coil_harmonics.csv"))});
    }
    {
        const ProgramResult run = run_in(dir, {"shim", "magnet.csv", "sites=32", "rs=0.011", "rmax=0.0005"});
        EXPECT_NE(run.output.find("Material: mur=1.05 (magnet.json), iron=induced"), std::string::npos) << run.output;
        const nlohmann::json result = read_json(dir, "magnet_shim.json");
        EXPECT_EQ(result.at("settings").at("mur").get<double>(), 1.05);
        Harmonics h;
        for (const nlohmann::json& o : result.at("harmonics")) {
            h.normal.push_back(o.at("before_T").at(0).get<double>());
            h.skew.push_back(o.at("before_T").at(1).get<double>());
        }
        doors.push_back({"shim before", h});
    }

    // Main harmonic within 1e-6 relative, every other one within 0.01 units.
    const double main = reference.normal[1];
    EXPECT_NEAR(main, 0.25, 0.25e-3);  // 30 T/m at 8.33 mm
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

    // The shimmed table carries the material in its own result; mur= on the
    // command line wins over it (the blocks at mur = 1 give 2.4 % more).
    const ProgramResult shimmed = run_in(dir, {"analyse", "magnet_shim.csv"});
    EXPECT_NE(shimmed.output.find("Material: mur=1.05 (magnet_shim.json), iron=file"), std::string::npos)
        << shimmed.output;
    EXPECT_EQ(read_json(dir, "magnet_shim_analyse.json").at("settings").at("mur").get<double>(), 1.05);
    const ProgramResult overridden = run_in(dir, {"tolerance", "magnet.csv", "trials=1", "mur=1"});
    EXPECT_NE(overridden.output.find("Material: mur=1 (switch)"), std::string::npos) << overridden.output;
    const double at_one = read_json(dir, "magnet_tolerance.json").at("orders").at(1).at("nominal_b_T").get<double>();
    EXPECT_GT(at_one / main - 1.0, 0.02);
}
