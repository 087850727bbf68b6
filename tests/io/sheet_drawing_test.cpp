#include "io/sheet_drawing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.h"
#include "io/block_table_fixture.h"
#include "support/scratch_dir.h"

namespace {

using SheetDrawingTest = InScratchWorkDir;

TEST(SheetScaleTest, LargestStandardScaleThatFits) {
    const struct {
        double largest, expected;
    } cases[] = {{100.0, 10.0}, {10.0, 10.0}, {4.99, 2.0}, {1.99, 1.0}, {1.0, 1.0}, {0.99, 1 / 1.5},
                 {0.45, 0.4},   {0.39, 1 / 3.0}, {0.2, 0.2}, {0.14, 1 / 7.5}, {0.0134, 1 / 75.0}, {0.0, 0.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(standard_scale_at_most(c.largest), c.expected) << c.largest;
}

// Designs side by side: rows of up to four, one scale chosen for all so that
// the largest fits its cell, and a page Ghostscript renders.
TEST_F(SheetDrawingTest, DesignsSideBySide) {
    OwnedMagnet quadrupole(polygon_blocks_from_table(golden_block_table("quadrupole")));
    OwnedMagnet dipole(polygon_blocks_from_table(golden_block_table("dipole")));
    OwnedMagnet open(polygon_blocks_from_table(golden_block_table("open_midplane")));
    std::vector<SheetMagnet> list;
    for (int i = 0; i < 9; ++i) list.push_back({"design (" + std::to_string(i + 1) + ")", i % 2 ? &*dipole : &*quadrupole});

    const struct {
        size_t count;
        int rows, columns;
    } layouts[] = {{1, 1, 1}, {3, 1, 3}, {4, 1, 4}, {5, 2, 3}, {9, 3, 3}};
    for (const auto& layout : layouts) {
        const std::vector<SheetMagnet> some(list.begin(), list.begin() + static_cast<long>(layout.count));
        const SheetSummary summary = Magnets_sheet(some, "sheet.ps", {});
        EXPECT_EQ(summary.rows, layout.rows) << layout.count;
        EXPECT_EQ(summary.columns, layout.columns) << layout.count;
    }

    // The open-midplane design reaches 77.46 mm from the axis; three cells
    // across the 273 mm between the margins of a landscape page leave
    // 91 / 2 - 4 = 41.5 mm each side of an axis: 1:2 fits, 1:1.5 does not.
    const std::vector<SheetMagnet> three = {{"quadrupole", &*quadrupole}, {"dipole", &*dipole}, {"open", &*open}};
    const SheetSummary summary = Magnets_sheet(three, "three.ps", {.title = "Three designs"});
    EXPECT_DOUBLE_EQ(summary.scale, 0.5);
    const std::string text = read("three.ps");
    for (const char* label : {"(quadrupole)", "(dipole)", "(open)", "(Three designs)", "(Scale 1:2;"})
        EXPECT_NE(text.find(label), std::string::npos) << label;

    try {
        Magnets_sheet(three, "big.ps", {.scale = 1.0});
        ADD_FAILURE() << "no error at 1:1";
    } catch (const WedgeoptError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("The magnets do not fit on the page at scale 1:1; ", 0), 0u)
            << error.what();
    }
    EXPECT_THROW(Magnets_sheet({}, "none.ps", {}), WedgeoptError);

    if (std::system("command -v gs >/dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript (gs) is not installed";
    const int status = std::system("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=nullpage three.ps > gs.txt 2>&1");
    EXPECT_EQ(status, 0) << read("gs.txt");
    EXPECT_EQ(read("gs.txt").find("Error"), std::string::npos) << read("gs.txt");
}

}  // namespace
