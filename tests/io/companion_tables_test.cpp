#include "io/companion_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "support/magnet_fixtures.h"
#include "support/text_files.h"

namespace {

// Rectangles first, then polygons, as the block table orders them; a
// rectangle's corners clockwise from its lowest corner; labels with a comma
// or a quote quoted as CSV quotes them; iron wires left out.
TEST(CompanionTables, TidyBlockTableHasOneRowPerVertex) {
    OwnedMagnet magnet;
    dynarray_push(&magnet->rects, RectBlock{0.01, 0.02, 0.5, 0.25, 1.0, -0.5});
    add_polygon(magnet.get(), 0.1, 0.2, {{0, 0}, {0, 1}, {1, 0}});
    add_polygon(magnet.get(), 0.3, 0.4, {{2, 2}, {2, 3}, {3, 2}}, "wedge \"A\", outer");
    dynarray_push(&magnet->ironwires, IronWire{0.0, 0.0, 0.1, 0.1, 0.001, 1.0});

    const std::vector<std::string> lines = lines_of(BlockTable_tidy_text(*magnet));
    ASSERT_EQ(lines.size(), 1u + 4 + 3 + 3);
    EXPECT_EQ(lines[0], "block,name,brx_T,bry_T,vertex,x_m,y_m");
    EXPECT_EQ(lines[1], "1,Block 1,1,-0.5,1,0.01,0.02");
    EXPECT_EQ(lines[2], "1,Block 1,1,-0.5,2,0.01,0.27");
    EXPECT_EQ(lines[3], "1,Block 1,1,-0.5,3,0.51,0.27");
    EXPECT_EQ(lines[4], "1,Block 1,1,-0.5,4,0.51,0.02");
    EXPECT_EQ(lines[5], "2,Poly 1,0.1,0.2,1,0,0");
    EXPECT_EQ(lines[10], "3,\"Poly wedge \"\"A\"\", outer\",0.3,0.4,3,3,2");
}

HarmonicsTable quadrupole_table() {
    HarmonicsTable table;
    table.radius = 0.02;
    table.reference_order = 2;
    table.normal = {-1e-9, 0.6, 3e-5};
    table.skew = {0.0, -0.0, -1.2e-4};
    return table;
}

// Units of the reference with two decimals and no "-0.00"; a skew
// reference counts in the skew part; a zero reference gives 0 units.
TEST(CompanionTables, LatexFragmentIsABareTabularInUnits) {
    const std::string text = Harmonics_latex_fragment_text(quadrupole_table());
    EXPECT_EQ(text,
              "% Field harmonics at r = 20 mm in units of 1e-4 of the quadrupole harmonic (30 T/m at the centre).\n"
              "% Use it as \\input{...} inside a table or figure; it needs no package.\n"
              "\\begin{tabular}{lrr}\n\\hline\nHarmonic & Normal & Skew \\\\\n\\hline\n"
              "Dipole & 0.00 & 0.00 \\\\\nQuadrupole & 10000.00 & 0.00 \\\\\nSextupole & 0.50 & -2.00 \\\\\n"
              "\\hline\n\\end{tabular}\n");

    HarmonicsTable skew = quadrupole_table();
    skew.reference_order = 3;
    skew.reference_skew = true;
    const std::string skew_text = Harmonics_latex_fragment_text(skew);
    EXPECT_NE(skew_text.find("of the skew sextupole harmonic (-0.3 T/m^2 at the centre)"), std::string::npos);
    EXPECT_NE(skew_text.find("Quadrupole & -50000000.00 & 0.00"), std::string::npos);

    HarmonicsTable zero = quadrupole_table();
    zero.normal[1] = 0.0;
    EXPECT_NE(Harmonics_latex_fragment_text(zero).find("Sextupole & 0.00 & 0.00"), std::string::npos);
}

}  // namespace
