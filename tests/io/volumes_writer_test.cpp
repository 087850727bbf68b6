/*
 * Checks Magnet_volumes, which writes one CSV row per block with a non-zero area (area, volume,
 * mass and magnetisation angle), then a Total row, and returns the same totals in SI units as a
 * VolumesSummary. Each test builds a magnet, writes the file into the scratch working directory
 * and reads it back with lines_of. fields_of then splits rows so their numbers can be summed
 * against the Total row. The last test checks each rejected request's exact error text.
 */
#include "io/volumes_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "io/block_table_fixture.h"
#include "support/magnet_fixtures.h"
#include "support/scratch_dir.h"

namespace {

using VolumesWriterTest = InScratchWorkDir;

// Splits on every comma and ignores CSV quoting, so it only suits rows without quoted names.
// std::getline yields no field after a trailing comma, so one empty field is added back:
// "Total,440,110000,0.88," gives five fields.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    std::string field;
    while (std::getline(row, field, ',')) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.push_back("");
    return fields;
}

// Blocks whose area, volume and mass follow from their dimensions: a
// 20 mm x 10 mm rectangle block, a right triangle with legs 30 mm and 8 mm,
// and the same triangle as a named polygon; the table states length and
// density in its head, and the rows add up.
TEST_F(VolumesWriterTest, KnownShapesGiveTheirAreaVolumeAndMass) {
    OwnedMagnet magnet;
    // The 0.02 m by 0.01 m rectangle is 200 mm^2.
    dynarray_push(&magnet->rects, RectBlock{0.01, -0.005, 0.02, 0.01, 0.0, 1.2});
    // (0,0), (0,0.008), (0.03,0) run clockwise, which the writer requires, and enclose 0.5 x 8 x
    // 30 = 120 mm^2. The direction (-1, 0) comes out as 180 degrees.
    add_polygon(magnet.get(), -1.0, 0.0, {{0, 0}, {0, 0.008}, {0.03, 0}});
    // The comma and quotes in the name force CSV quoting with doubled quotes (see lines[3]). The
    // direction (1, -1) comes out as -45 degrees.
    add_polygon(magnet.get(), 1.0, -1.0, {{0, 0}, {0, 0.008}, {0.03, 0}}, "wedge, \"A\"");
    add_polygon(magnet.get(), 1.0, 0.0, {{0, 0}, {0.01, 0}});  // no area: left out
    // Volumes use length 0.25 m (250 mm) and masses use density 8000 kg/m^3; both values are
    // echoed in the header.
    const VolumesSummary summary = Magnet_volumes(*magnet, "volumes.csv", {.length = 0.25, .density = 8000.0});

    const std::vector<std::string> lines = lines_of(read("volumes.csv"));
    // A header, three block rows (the zero-area polygon writes none) and the Total row.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0],
              "Block,Area (mm^2),Volume (mm^3) for length 0.25 m,Mass (kg) at density 8000 kg/m^3,"
              "Magnetisation angle (degrees)");
    // 200 mm^2 x 250 mm = 50 000 mm^3 = 5e-5 m^3 -> 0.4 kg; triangle 120 mm^2 -> 30 000 mm^3 -> 0.24 kg.
    EXPECT_EQ(lines[1], "Block 1,200,50000,0.4,90.000000");
    EXPECT_EQ(lines[2], "Poly 1,120,30000,0.24,180.000000");
    EXPECT_EQ(lines[3], "\"wedge, \"\"A\"\"\",120,30000,0.24,-45.000000");
    // 200 + 120 + 120 mm^2, 50000 + 2 x 30000 mm^3, 0.4 + 2 x 0.24 kg. The angle field is empty.
    EXPECT_EQ(lines[4], "Total,440,110000,0.88,");
    EXPECT_EQ(summary.blocks, 3);
    // The summary is in SI units: 440 mm^2 is 440e-6 m^2, and 110000 mm^3 is 110e-6 m^3.
    EXPECT_NEAR(summary.total_area, 440e-6, 1e-15);
    EXPECT_NEAR(summary.total_volume, 110e-6, 1e-15);
    EXPECT_NEAR(summary.total_mass, 0.88, 1e-12);
}

// A designed quadrupole: the total area is the magnet's area, the total
// mass that of NdFeB over the default length, and the rows sum to it.
TEST_F(VolumesWriterTest, DesignedMagnetTotalsMatchTheMagnetArea) {
    OwnedMagnet magnet(polygon_blocks_from_table(golden_block_table("quadrupole")));
    ASSERT_EQ(Magnet_poly_count(*magnet), 16u);
    // Empty options fall back to a length of 0.1 m and a density of 7500 kg/m^3, as the header
    // checks below confirm.
    const VolumesSummary summary = Magnet_volumes(*magnet, "volumes.csv", {});
    const double area = Magnet_area(*magnet);
    EXPECT_NEAR(summary.total_area, area, 1e-12 * area);
    EXPECT_NEAR(summary.total_mass, area * 0.1 * 7500.0, 1e-9);

    const std::vector<std::string> lines = lines_of(read("volumes.csv"));
    // Header, 16 Poly rows and Total.
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_NE(lines[0].find("for length 0.1 m"), std::string::npos);
    EXPECT_NE(lines[0].find("at density 7500 kg/m^3"), std::string::npos);
    double rows_area = 0.0, rows_mass = 0.0;
    for (size_t i = 1; i <= 16; ++i) {
        const std::vector<std::string> f = fields_of(lines[i]);
        ASSERT_EQ(f.size(), 5u) << lines[i];
        EXPECT_EQ(f[0], "Poly " + std::to_string(i));
        rows_area += std::atof(f[1].c_str());
        rows_mass += std::atof(f[3].c_str());
        // Over the 100 mm default length, the volume in mm^3 is 100 times the area in mm^2.
        EXPECT_NEAR(std::atof(f[2].c_str()), 100.0 * std::atof(f[1].c_str()), 1e-6 * std::atof(f[2].c_str()));
    }
    const std::vector<std::string> total = fields_of(lines[17]);
    ASSERT_EQ(total.size(), 5u);
    EXPECT_EQ(total[0], "Total");
    // Magnet_area is in m^2, and the factor 1e6 gives mm^2.
    EXPECT_NEAR(std::atof(total[1].c_str()), area * 1e6, 1e-8 * area * 1e6);
    EXPECT_NEAR(std::atof(total[1].c_str()), rows_area, 1e-7 * rows_area);
    EXPECT_NEAR(std::atof(total[3].c_str()), rows_mass, 1e-7 * rows_mass);
}

TEST_F(VolumesWriterTest, BadRequestsAreErrors) {
    OwnedMagnet square, backwards;
    add_polygon(square.get(), 1, 0, {{0, 0}, {0, 0.01}, {0.01, 0.01}, {0.01, 0}});
    // The same square with its vertices listed the other way round must be rejected by name.
    add_polygon(backwards.get(), 1, 0, {{0, 0}, {0.01, 0}, {0.01, 0.01}, {0, 0.01}}, "ccw");
    const struct {
        const Magnet* magnet;
        VolumesOptions options;
        std::string path;
        std::string message;
    } cases[] = {
        {square.operator->(), {.length = 0.0}, "v.csv", "The magnet length must be a positive number of metres"},
        {square.operator->(), {.length = -0.1}, "v.csv", "The magnet length must be a positive number of metres"},
        {square.operator->(), {.density = 0.0}, "v.csv", "The density must be a positive number of kg/m^3"},
        {backwards.operator->(), {}, "v.csv", "Block ccw runs counter-clockwise; block vertices must run clockwise"},
        {square.operator->(), {}, "missing/v.csv", "Cannot open missing/v.csv for writing: No such file or directory"},
    };
    // Every case must throw WedgeoptError, and its what() must match the message in full.
    for (const auto& c : cases) {
        try {
            Magnet_volumes(*c.magnet, c.path, c.options);
            ADD_FAILURE() << "no error for: " << c.message;
        } catch (const WedgeoptError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

}  // namespace
