// What the design's verdict and JSON say about convergence and the
// material's limit, and a reference harmonic too small to count units in.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run_program.h"
#include "support/text_files.h"

namespace {

// Folder of the quadrupole golden case; the analyse test copies its block table into the scratch
// folder, because analyse writes its result beside the table it reads.
const std::string kGolden = std::string(WEDGEOPT_SOURCE_DIR) + "/tests/golden/quadrupole/";

}  // namespace

TEST(DesignVerdict, JsonCarriesTheTolerancesAndTheVerdictNamesTheMaterialLimit) {
    // quad=30 at R=0.03 asks 0.9 T at R, 42 % of the 2.14 T an ideal
    // quadrupole ring of Br=1.07 gives; quad=100 asks 3 T, 140 %, which no
    // ring of that material reaches.
    struct Case {
        std::string quad;
        // Field asked at R over the 2.14 T of the ideal ring; the JSON's material_fraction must
        // equal it, and the printed message shows it as a rounded percentage.
        double fraction;
        // Whether the run must name the material's limit; it also decides the expected exit status
        // and whether the tolerances scale with 3 T or with 0.9 T.
        bool named;
    };
    for (const Case& c : {Case{"quad=30", 0.9 / 2.14, false}, Case{"quad=100", 3.0 / 2.14, true}}) {
        ScratchDir dir;
        const ProgramResult run = run_program(WEDGEOPT_EXE, {"R=0.03", c.quad}, dir.path());
        EXPECT_EQ(run.exit_status, c.named ? 1 : 0) << run.output;
        // Rounds half up through the int cast: 100 × 0.9 / 2.14 = 42.06 prints 42, and 100 × 3 /
        // 2.14 = 140.19 prints 140.
        const std::string limit = "near the material's limit: the request takes " +
                                  std::to_string(static_cast<int>(100 * c.fraction + 0.5)) +
                                  " % of the field an ideal ring of Br = 1.07 T and infinite outer radius gives at "
                                  "R = 30 mm";
        // The comparison with named also checks that the 42 % run does not print the limit
        // message.
        EXPECT_EQ(run.output.find(limit) != std::string::npos, c.named) << run.output;
        // The JSON is read even when the exit status is 1, so the run that names the limit must
        // still write magnet.json.
        const nlohmann::json convergence = nlohmann::json::parse(dir.read("magnet.json")).at("convergence");
        const double field_at_r = c.named ? 3.0 : 0.9;
        // The absolute tolerances are the relative ones times the field at R: quad=30 gives 1e-3 ×
        // 0.9 = 9e-4 T and 9e-6 T to stop; quad=100 gives 3e-3 T and 3e-5 T.
        EXPECT_DOUBLE_EQ(convergence.at("largest_error_T").get<double>(), 1e-3 * field_at_r);
        EXPECT_DOUBLE_EQ(convergence.at("stop_largest_error_T").get<double>(), 1e-5 * field_at_r);
        EXPECT_EQ(convergence.at("requested_error").get<double>(), 1e-3);
        EXPECT_EQ(convergence.at("stop_requested_error").get<double>(), 1e-5);
        EXPECT_NEAR(convergence.at("material_fraction").get<double>(), c.fraction, 1e-12);
    }
}

// An octupole reference on a quadrupole table is refused; the report must name the harmonic asked
// for and suggest the quadrupole.
TEST(ReferenceHarmonic, AnalyseRefusesAReferenceFarBelowTheLargest) {
    ScratchDir dir;
    std::ofstream(dir.file("magnet.csv")) << read_file(kGolden + "magnet.csv");
    const ProgramResult run = run_program(WEDGEOPT_EXE, {"analyse", "magnet.csv", "gfr=0.02", "ref=8"}, dir.path());
    EXPECT_EQ(run.exit_status, 1) << run.output;
    EXPECT_NE(run.output.find("[FATAL ERROR]"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("the octupole harmonic (8 poles)"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("take the quadrupole as the reference (4 poles)"), std::string::npos) << run.output;
    // The refusal comes before any result file is written.
    EXPECT_FALSE(dir.exists("magnet_analyse.json"));
    // The same table and goal radius with ref=4 succeed, so the refusal above comes from the
    // reference order alone.
    EXPECT_EQ(run_program(WEDGEOPT_EXE, {"analyse", "magnet.csv", "gfr=0.02", "ref=4"}, dir.path()).exit_status, 0);
}
