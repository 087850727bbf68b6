#include "io/piece_drawing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/error.h"
#include "io/block_table_fixture.h"
#include "support/magnet_fixtures.h"
#include "support/scratch_dir.h"

namespace {

using PieceDrawingTest = InScratchWorkDir;

bool holds(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Ghostscript's complaints about a drawing; empty when it renders cleanly.
std::string ghostscript_errors(const std::string& path) {
    const std::string command = "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=nullpage " + path + " > gs.txt 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = read_file("gs.txt");
    return status == 0 && output.find("Error") == std::string::npos ? "" : output;
}

// A 20 mm x 10 mm rectangle magnetised +y and a copy turned by 90 degrees
// make one piece of two; a 30-40-50 mm right triangle is another.  The
// longest edge is AB at the bottom, so the rectangle's easy axis, which
// points out through that edge, lies at 270 degrees from AB; the
// triangle's AB is its hypotenuse, run from (40, 0) towards (0, 30) mm, at
// 143.13 degrees from the remanence along +x.
TEST_F(PieceDrawingTest, DimensionsQuantitiesAndEasyAxis) {
    OwnedMagnet magnet;
    add_polygon(magnet.get(), 0, 1, {{0, 0}, {0, 0.01}, {0.02, 0.01}, {0.02, 0}});
    add_polygon(magnet.get(), 1, 0, {{0, 0}, {0, 0.03}, {0.04, 0}}, "T(3)");
    add_polygon(magnet.get(), -1, 0, {{0.05, 0.0}, {0.04, 0.0}, {0.04, 0.02}, {0.05, 0.02}});
    const PieceDrawingSummary summary = Magnet_piece_drawings(*magnet, {.base = "ring"});
    ASSERT_EQ(summary.pieces.size(), 2u);
    EXPECT_EQ(summary.pieces[0].members.size(), 2u);
    EXPECT_EQ(summary.pieces[1].members.size(), 1u);
    ASSERT_EQ(summary.paths, (std::vector<std::string>{"ring_piece1.ps", "ring_piece2.ps"}));

    const std::string rectangle = read("ring_piece1.ps");
    EXPECT_TRUE(holds(rectangle, "(ring: piece 1 of 2)"));
    EXPECT_TRUE(holds(rectangle, "(Quantity 2, for blocks Poly 1, Poly 3)"));
    EXPECT_TRUE(holds(rectangle, "(Easy axis \\(magnetisation, arrow\\): 270.00\\260 counter-clockwise from edge AB"));
    EXPECT_TRUE(holds(rectangle, "(Scale 1:1; lengths in mm, angles in degrees)"));
    for (const char* text : {"(20.000)", "(10.000)", "(90.00\\260)", "(AB)", "(BC)", "(CD)", "(DA)"})
        EXPECT_TRUE(holds(rectangle, text)) << text;

    const std::string triangle = read("ring_piece2.ps");
    EXPECT_TRUE(holds(triangle, "(Quantity 1, for block T\\(3\\))"));
    EXPECT_TRUE(holds(triangle, "216.87\\260 counter-clockwise from edge AB"));
    for (const char* text : {"(50.000)", "(40.000)", "(30.000)", "(90.00\\260)", "(36.87\\260)", "(53.13\\260)", "(CA)"})
        EXPECT_TRUE(holds(triangle, text)) << text;

    if (std::system("command -v gs >/dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript (gs) is not installed";
    for (const std::string& path : summary.paths) EXPECT_EQ(ghostscript_errors(path), "") << path;
}

// The designed quadrupole: one drawing per block, each of one piece.  At
// 2:1 every corner angle fits inside the outline; at 1:1 the values of the
// two corners at the 12 mm inner edge (about 10 mm of text each) do not,
// and the drawing sends the reader to the table.
TEST_F(PieceDrawingTest, DesignedQuadrupoleAtTwiceFullSize) {
    OwnedMagnet magnet(polygon_blocks_from_table(golden_block_table("quadrupole")));
    const std::string see_table = "(Corner angles without a value in the drawing: see the table)";
    EXPECT_TRUE(holds(read(Magnet_piece_drawings(*magnet, {.base = "full"}).paths.front()), see_table));
    const PieceDrawingSummary summary = Magnet_piece_drawings(*magnet, {.base = "quad", .scale = 2.0});
    ASSERT_EQ(summary.paths.size(), 16u);
    for (const std::string& path : summary.paths) {
        const std::string text = read(path);
        EXPECT_TRUE(holds(text, "(Quantity 1, for block Poly ")) << path;
        EXPECT_TRUE(holds(text, "(Scale 2:1;")) << path;
        EXPECT_FALSE(holds(text, see_table)) << path;
    }
    if (std::system("command -v gs >/dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript (gs) is not installed";
    EXPECT_EQ(ghostscript_errors(summary.paths.front()), "");
}

TEST_F(PieceDrawingTest, ScaleTextsAndErrors) {
    const struct {
        double scale;
        const char* text;
    } scales[] = {{1.0, "1:1"}, {2.0, "2:1"}, {0.5, "1:2"}, {0.4, "1:2.5"}, {0.1, "1:10"}};
    for (const auto& s : scales) EXPECT_EQ(scale_text(s.scale), s.text);

    OwnedMagnet long_bar;
    add_polygon(long_bar.get(), 1, 0, {{0, 0}, {0, 0.01}, {0.3, 0.01}, {0.3, 0}});
    try {
        Magnet_piece_drawings(*long_bar, {.base = "bar"});
        ADD_FAILURE() << "a 300 mm piece fitted an A4 page at 1:1";
    } catch (const WedgeoptError& error) {
        EXPECT_TRUE(holds(error.what(), "bar: piece 1 of 1 does not fit on the page at scale 1:1 (300.0 mm by 10.0 mm"))
            << error.what();
    }
    EXPECT_EQ(Magnet_piece_drawings(*long_bar, {.base = "bar", .scale = 0.5}).paths.size(), 1u);
    for (const double bad : {0.0, -1.0}) {
        try {
            Magnet_piece_drawings(*long_bar, {.base = "bar", .scale = bad});
            ADD_FAILURE() << "scale " << bad;
        } catch (const WedgeoptError& error) {
            EXPECT_STREQ(error.what(), "The drawing scale must be a positive number");
        }
    }
}

}  // namespace
