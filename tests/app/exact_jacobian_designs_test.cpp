// The golden cases designed with jacobian=exact meet the same request as the
// specified (finite-difference) designs kept in tests/golden: every harmonic
// within 0.01 units (1e-4 of the reference harmonic the golden result
// reports) and the area within 0.1 %.  The designs run in process, without
// files, with the request parsed as the command line parses it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/design_request.h"

namespace {

namespace fs = std::filesystem;

const fs::path kGolden = fs::path(WEDGEOPT_SOURCE_DIR) / "tests" / "golden";

struct GoldenDesign {
    std::string name;
    std::vector<SwitchSetting> switches;
};

// The cases of tests/golden/cases that design a magnet.
std::vector<GoldenDesign> golden_designs() {
    std::vector<GoldenDesign> designs;
    std::ifstream in(kGolden / "cases");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t bar = line.find('|');
        GoldenDesign design{line.substr(0, bar), {}};
        if (!fs::exists(kGolden / design.name / "status.txt")) continue;
        std::istringstream words(line.substr(bar + 1));
        for (std::string word; words >> word;) {
            const std::size_t eq = word.find('=');
            if (word.substr(0, eq) == "name") continue;
            design.switches.push_back({word.substr(0, eq), word.substr(eq + 1)});
        }
        designs.push_back(design);
    }
    return designs;
}

nlohmann::json golden_result(const std::string& name) {
    for (const fs::directory_entry& entry : fs::directory_iterator(kGolden / name))
        if (entry.path().extension() == ".json") return nlohmann::json::parse(std::ifstream(entry.path()));
    return {};
}

}  // namespace

TEST(ExactJacobianDesigns, GoldenCasesMeetTheSameRequest) {
    const std::vector<GoldenDesign> designs = golden_designs();
    ASSERT_GE(designs.size(), 11u);
    int compared = 0;
    for (const GoldenDesign& design : designs) {
        SCOPED_TRACE(design.name);
        const nlohmann::json golden = golden_result(design.name);
        if (golden.is_null() || golden["iterations"].get<int>() == 0) continue;  // iters=0 runs no loop
        std::vector<SwitchSetting> switches = design.switches;
        switches.push_back({"jacobian", "exact"});
        const CommandLine request = design_request_parse(switches, {});
        ASSERT_EQ(request.settings.jacobian, DesignJacobian::exact);
        const DesignOutcome exact = design_request_run(request, DesignJob{.threads = 1});

        EXPECT_EQ(exact.summary.converged, golden["converged"].get<bool>());
        const double area = golden["area_m2"].get<double>();
        EXPECT_NEAR(exact.area, area, 1e-3 * area);
        const double reference = golden["harmonics"]["reference"]["value_T"].get<double>();
        for (const nlohmann::json& order : golden["harmonics"]["orders"]) {
            const int k = order["order"].get<int>() - 1;
            EXPECT_NEAR(1e4 * exact.normal_harmonics[k] / reference, order["normal_units"].get<double>(), 0.01)
                << "normal order " << k + 1;
            EXPECT_NEAR(1e4 * exact.skew_harmonics[k] / reference, order["skew_units"].get<double>(), 0.01)
                << "skew order " << k + 1;
        }
        // Both Jacobians run to the same iteration limit (the unwanted harmonics' floor lies above the stopping
        // tolerance); the exact one needs one evaluation per iteration for the residuals instead of 4n + 1.
        EXPECT_EQ(exact.summary.history.size(), golden["iterations"].get<std::size_t>());
        EXPECT_LT(exact.summary.model_evaluations, golden["model_evaluations"].get<long long>());
        RecordProperty(design.name + "_evaluations_fd_exact",
                       std::to_string(golden["model_evaluations"].get<long long>()) + " " +
                           std::to_string(exact.summary.model_evaluations));
        ++compared;
    }
    EXPECT_GE(compared, 11);
}
