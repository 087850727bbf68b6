// The JSON result beside a block table (design_defaults): what a design's
// and a shim's result give, and every value that is not a finite number of
// its kind in range is a fatal report naming the file and the key.
#include <gtest/gtest.h>

#include <string>

#include "app/design_defaults.h"
#include "core/error.h"
#include "support/scratch_dir.h"

namespace {

// A design's result with every key that design_defaults reads; the refusal test edits this text
// one value at a time.
constexpr const char* kDesign = R"({"tool": {"command": "design"}, "settings": {"mur": 1.05, "hcj_kA_per_m": 900},
  "harmonics": {"radius_m": 0.02, "centre_m": [0.001, -0.002], "reference": {"poles": 4}}})";

TEST(DesignDefaults, ReadsTheDesignsAndTheShimsResult) {
    const ScratchDir dir;
    write_file(dir.file("magnet.json"), kDesign);
    // Given the block table's path, the JSON is found beside it under the same stem; "analyse" is
    // the command that any error reports as its source.
    const DesignDefaults design = design_defaults(dir.file("magnet.csv"), "analyse");
    EXPECT_EQ(design.material.mur, 1.05);
    EXPECT_EQ(design.material.hcj, 900.0);
    // material_from holds the JSON's path, not the table's.
    EXPECT_EQ(design.material_from, dir.file("magnet.json"));
    EXPECT_EQ(design.gfr, 0.02);
    EXPECT_EQ(design.cx, 0.001);
    EXPECT_EQ(design.cy, -0.002);
    EXPECT_EQ(design.reference_poles, 4);

    // A shim's result has settings but no harmonics section: mur is still read, while gfr and
    // reference_poles come back as 0.
    write_file(dir.file("shimmed.json"), R"({"tool": {"command": "shim"}, "settings": {"mur": 1.1}})");
    const DesignDefaults shim = design_defaults(dir.file("shimmed.csv"), "analyse");
    EXPECT_EQ(shim.material.mur, 1.1);
    EXPECT_EQ(shim.gfr, 0.0);
    EXPECT_EQ(shim.reference_poles, 0);
}

TEST(DesignDefaults, RefusesValuesOutsideTheirKind) {
    // Each case swaps one value for one of the wrong kind: a quoted number, a negative radius, a
    // null centre coordinate, or a pole count that is fractional, beyond int range, negative or
    // too large. A number beyond double range is refused by the JSON parser itself, whose report
    // names the literal and not the key.
    const struct {
        const char* from;  // replaced in kDesign
        const char* to;
        const char* key;   // named in the message (the parser names a number that overflows)
    } cases[] = {
        {"\"mur\": 1.05", "\"mur\": \"1.05\"", "settings.mur"},
        {"\"mur\": 1.05", "\"mur\": 1e400", "number overflow parsing '1e400'"},
        {"\"hcj_kA_per_m\": 900", "\"hcj_kA_per_m\": 1e999", "number overflow parsing '1e999'"},
        {"\"radius_m\": 0.02", "\"radius_m\": -0.02", "harmonics.radius_m"},
        {"\"radius_m\": 0.02", "\"radius_m\": 2e308", "number overflow parsing '2e308'"},
        {"[0.001, -0.002]", "[0.001, null]", "harmonics.centre_m"},
        {"\"poles\": 4", "\"poles\": 4.5", "harmonics.reference.poles"},
        {"\"poles\": 4", "\"poles\": 1e300", "harmonics.reference.poles"},
        {"\"poles\": 4", "\"poles\": 18446744073709551615", "harmonics.reference.poles"},
        {"\"poles\": 4", "\"poles\": -2", "harmonics.reference.poles"},
        {"\"poles\": 4", "\"poles\": 202", "harmonics.reference.poles"},
    };
    const ScratchDir dir;
    for (const auto& c : cases) {
        std::string text = kDesign;
        // Each from text occurs once in kDesign, so exactly one value changes per case.
        text.replace(text.find(c.from), std::string(c.from).size(), c.to);
        write_file(dir.file("magnet.json"), text);
        try {
            design_defaults(dir.file("magnet.csv"), "analyse");
            // Reaching this line means the altered value was accepted.
            ADD_FAILURE() << c.to << ": read";
        } catch (const WedgeoptError& e) {
            EXPECT_EQ(e.source, "analyse") << c.to;
            const std::string message = e.what();
            // Every report must name the JSON file, so that the user can find the bad value.
            EXPECT_NE(message.find(dir.file("magnet.json")), std::string::npos) << message;
            EXPECT_NE(message.find(c.key), std::string::npos) << c.to << ": " << message;
        }
    }
}

}  // namespace
