#include "io/export_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/magnet_fixtures.h"

namespace {

std::vector<std::string> labels_of(const std::vector<ExportBlock>& blocks) {
    std::vector<std::string> labels;
    for (const ExportBlock& b : blocks) labels.push_back(b.label);
    return labels;
}

// What becomes of each kind of block: rectangles as four clockwise corners,
// repeated vertices dropped, blocks without material left out.
TEST(ExportBlocksTest, BlocksAsClockwiseOutlines) {
    OwnedMagnet magnet;
    dynarray_push(&magnet->rects, RectBlock{0.01, 0.02, 0.03, 0.04, 1.0, 0.0});
    add_polygon(magnet.get(), 0, 1, {{0, 0}, {0, 0.01}, {0, 0.01}, {0.01, 0}, {0, 0}}, "repeats");
    add_polygon(magnet.get(), 0, 1, {{0, 0}, {0, 0.01}});
    add_polygon(magnet.get(), 0, 1, {{0, 0}, {0, 0.01}, {0, 0.02}}, "flat");
    add_polygon(magnet.get(), 0, 1, {{0, 0}, {0, 0.01}, {0.01, 0}});
    const std::vector<ExportBlock> blocks = export_blocks(*magnet);
    EXPECT_EQ(labels_of(blocks), (std::vector<std::string>{"Block 1", "repeats", "Poly 4"}));
    ASSERT_EQ(blocks[0].vertices.size(), 4u);
    const Point corners[] = {{0.01, 0.02}, {0.01, 0.06}, {0.04, 0.06}, {0.04, 0.02}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_DOUBLE_EQ(blocks[0].vertices[k].x, corners[k].x);
        EXPECT_DOUBLE_EQ(blocks[0].vertices[k].y, corners[k].y);
    }
    EXPECT_NEAR(outline_area(blocks[0].vertices), 0.03 * 0.04, 1e-18);
    EXPECT_EQ(blocks[1].vertices.size(), 3u);

    OwnedMagnet backwards;
    add_polygon(backwards.get(), 0, 1, {{0, 0}, {0.01, 0}, {0, 0.01}}, "W2");
    try {
        export_blocks(*backwards);
        ADD_FAILURE() << "a counter-clockwise block passed";
    } catch (const WedgeoptError& error) {
        EXPECT_STREQ(error.what(), "Block W2 runs counter-clockwise; block vertices must run clockwise");
    }
}

// The area centroid against shapes whose centroid is known: a triangle's is
// its vertex mean, an L of two rectangles the area-weighted mean of theirs,
// and a small block far from the origin keeps its digits.
TEST(ExportBlocksTest, CentroidAndAngle) {
    const struct {
        std::vector<Point> outline;
        Point centroid;
    } cases[] = {
        {{{0, 0}, {0, 3}, {6, 0}}, {2, 1}},
        {{{0, 0}, {0, 2}, {1, 2}, {1, 1}, {3, 1}, {3, 0}}, {(2 * 0.5 + 2 * 2.0) / 4, (2 * 1.0 + 2 * 0.5) / 4}},
        {{{1e3, 1e3}, {1e3, 1e3 + 1e-6}, {1e3 + 1e-6, 1e3 + 1e-6}, {1e3 + 1e-6, 1e3}}, {1e3 + 5e-7, 1e3 + 5e-7}},
    };
    for (const auto& c : cases) {
        const Point centroid = outline_centroid(c.outline);
        EXPECT_NEAR(centroid.x, c.centroid.x, 1e-12 * (1 + std::fabs(c.centroid.x)));
        EXPECT_NEAR(centroid.y, c.centroid.y, 1e-12 * (1 + std::fabs(c.centroid.y)));
    }
    const struct {
        double bx, by, degrees;
    } angles[] = {{1, 0, 0}, {0, 1, 90}, {-1, 0, 180}, {-1, -0.0, 180}, {0, -2, -90}, {1, 1, 45}};
    for (const auto& a : angles) EXPECT_DOUBLE_EQ(magnetisation_angle_degrees(a.bx, a.by), a.degrees);
}

}  // namespace
