/*
 * Checks the outline text files written per block. Each file is read back into its comment line
 * and its points. The points must equal the block's vertices in millimetres, closed and clockwise.
 * File names must come from block labels, with unsafe characters replaced and repeats made unique.
 */
#include "io/outline_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/text.h"
#include "io/block_table_fixture.h"
#include "support/magnet_fixtures.h"
#include "support/scratch_dir.h"

namespace {

using OutlineWriterTest = InScratchWorkDir;

// The comment holds the last line starting with #; points holds every other line.
struct OutlineFile {
    std::string comment;
    std::vector<Point> points;  // mm
};

OutlineFile parse_outline(const std::string& text) {
    OutlineFile file;
    for (const std::string& line : lines_of(text)) {
        if (line.rfind("#", 0) == 0) {
            file.comment = line;
            continue;
        }
        Point p{};
        // A line that does not parse as two comma-separated numbers fails the test, but is still
        // appended as a zero point, so the count check below also fails.
        EXPECT_EQ(std::sscanf(line.c_str(), "%lf,%lf", &p.x, &p.y), 2) << line;
        file.points.push_back(p);
    }
    return file;
}

// The designed quadrupole: one file per block holding its vertices in mm in
// the block table's order, closed, clockwise, with name and angle on top.
TEST_F(OutlineWriterTest, FilesReproduceTheBlockVertices) {
    // The golden quadrupole gives 16 polygon blocks. Files are named base_Poly_<n>.txt with n
    // counted from 1, and the labels are Poly <n>.
    OwnedMagnet magnet(polygon_blocks_from_table(golden_block_table("quadrupole")));
    const OutlineSummary summary = Magnet_outlines(*magnet, {.base = "quad"});
    ASSERT_EQ(summary.paths.size(), 16u);
    for (uint32_t i = 0; i < 16; ++i) {
        const PolyBlock& block = Magnet_poly(*magnet, i);
        const std::string label = "Poly " + std::to_string(i + 1);
        EXPECT_EQ(summary.paths[i], "quad_Poly_" + std::to_string(i + 1) + ".txt");
        EXPECT_EQ(summary.labels[i], label);
        const OutlineFile file = parse_outline(read(summary.paths[i]));
        const double angle = std::atan2(block.By, block.Bx) * kDegreesPerRadian;
        EXPECT_EQ(file.comment, "# " + label + ", magnetisation angle " + string_printf("%.6f", angle) +
                                    " degrees, x,y in mm, clockwise, closed");

        const uint32_t n = block.vertices.count;
        // One point more than the block has vertices: the last point repeats the first, which the
        // k % n index below checks.
        ASSERT_EQ(file.points.size(), n + 1);
        const Point* v = PolyBlock_points(block);
        double twice_area = 0.0;
        for (uint32_t k = 0; k <= n; ++k) {
            EXPECT_NEAR(file.points[k].x, 1000.0 * v[k % n].x, 1e-6) << label << " vertex " << k;
            EXPECT_NEAR(file.points[k].y, 1000.0 * v[k % n].y, 1e-6) << label << " vertex " << k;
            // This sum is the shoelace formula with its sign flipped, so it is positive for a
            // clockwise outline.
            if (k < n) twice_area += file.points[k + 1].x * file.points[k].y - file.points[k].x * file.points[k + 1].y;
        }
        EXPECT_GT(twice_area, 0.0) << label << " is not clockwise";
    }
}

// Names become file names: unsafe characters replaced, a name taken twice
// made unique, rectangle blocks written as their four corners.
TEST_F(OutlineWriterTest, FileNamesFromBlockLabels) {
    // The rectangle comes first and is labelled Block 1; its output gives the corners (0,0),
    // (0,1), (2,1) and (2,0) in mm. W 1/a becomes W_1_a. Both the literal W_1_a and the repeated W
    // 1/a then clash with it, so each takes its position, 3 or 4, as a suffix.
    OwnedMagnet magnet;
    dynarray_push(&magnet->rects, RectBlock{0.0, 0.0, 0.002, 0.001, 1.0, 0.0});
    add_polygon(magnet.get(), 0, 1, {{0, 0}, {0, 0.01}, {0.01, 0}}, "W 1/a");
    add_polygon(magnet.get(), 0, 1, {{0, 0}, {0, 0.01}, {0.01, 0}}, "W_1_a");
    add_polygon(magnet.get(), 0, 1, {{0, 0}, {0, 0.01}, {0.01, 0}}, "W 1/a");
    const OutlineSummary summary = Magnet_outlines(*magnet, {.base = "m"});
    const std::vector<std::string> expected = {"m_Block_1.txt", "m_W_1_a.txt", "m_W_1_a_3.txt", "m_W_1_a_4.txt"};
    EXPECT_EQ(summary.paths, expected);
    EXPECT_EQ(read("m_Block_1.txt"),
              "# Block 1, magnetisation angle 0.000000 degrees, x,y in mm, clockwise, closed\n"
              "0.000000,0.000000\n0.000000,1.000000\n2.000000,1.000000\n2.000000,0.000000\n0.000000,0.000000\n");
}

}  // namespace
