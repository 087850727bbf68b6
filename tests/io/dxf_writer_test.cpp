// The drawing's content is checked by an independent DXF reader in
// test_dxf.py; these tests cover the layer names, the counts and the errors.
#include "io/dxf_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "io/block_table_fixture.h"
#include "support/magnet_fixtures.h"
#include "support/scratch_dir.h"

namespace {

using DxfWriterTest = InScratchWorkDir;

TEST(DxfLayerNameTest, NamesCadProgramsAccept) {
    const struct {
        const char* label;
        const char* layer;
    } cases[] = {
        {"Poly 1", "Poly 1"},
        {"wedge <3/4>", "wedge _3_4_"},
        {"a\\b:c;d?e*f|g=h,i`j\"k", "a_b_c_d_e_f_g_h_i_j_k"},
        {"tab\there", "tab_here"},
        {"  padded  ", "padded"},
        {"   ", "block"},
        {"", "block"},
        {"magnetisation", "block_magnetisation"},
        {"Aperture", "block_Aperture"},
        {"0", "block_0"},
        {"defpoints", "block_defpoints"},
        {"B\xc3\xa4r", "B\xc3\xa4r"},
    };
    for (const auto& c : cases) EXPECT_EQ(dxf_layer_name(c.label), c.layer) << c.label;
}

// The designed quadrupole with a goal circle, the aperture and two iron
// wires: 16 outlines, 16 arrows of three lines with their texts, and the
// layers "0", 16 blocks, magnetisation, goal circles, aperture, iron wires.
TEST_F(DxfWriterTest, CountsOfADesignedMagnet) {
    OwnedMagnet magnet(polygon_blocks_from_table(golden_block_table("quadrupole")));
    dynarray_push(&magnet->ironwires, IronWire{0.07, 0.0, 0.0, 0.0, 0.002, 1.0});
    dynarray_push(&magnet->ironwires, IronWire{-0.07, 0.01, 0.0, 0.0, 0.001, 0.5});
    const DxfSummary summary =
        Magnet_dxf(*magnet, "quad.dxf", {.goal_circles = {{0.0, 0.0, 0.02}}, .aperture_radius = 0.03});
    EXPECT_EQ(summary.blocks, 16);
    EXPECT_EQ(summary.layers, 1 + 16 + 4);
    EXPECT_EQ(summary.entities, 16 + 16 * 4 + 1 + 1 + 2);
    const std::string text = read("quad.dxf");
    EXPECT_EQ(text.substr(text.size() - 4), "EOF\n");

    // Blocks whose layer names agree but for case share one layer.
    OwnedMagnet cased;
    add_polygon(cased.get(), 1, 0, {{0, 0}, {0, 0.01}, {0.01, 0}}, "Wedge");
    add_polygon(cased.get(), 1, 0, {{0, 0}, {0, 0.01}, {0.01, 0}}, "WEDGE");
    EXPECT_EQ(Magnet_dxf(*cased, "cased.dxf", {}).layers, 3);
}

TEST_F(DxfWriterTest, BadRequestsAreErrors) {
    OwnedMagnet square;
    add_polygon(square.get(), 1, 0, {{0, 0}, {0, 0.01}, {0.01, 0.01}, {0.01, 0}});
    const auto expect_error = [&](const DxfOptions& options, const std::string& path, const std::string& message) {
        try {
            Magnet_dxf(*square, path, options);
            ADD_FAILURE() << "no error for: " << message;
        } catch (const WedgeoptError& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    };
    expect_error({.goal_circles = {{0.0, 0.0, 0.0}}}, "a.dxf", "A goal circle needs a finite centre and a positive radius");
    expect_error({.aperture_radius = -0.01}, "a.dxf",
                 "The aperture radius must be 0 (none) or a positive number of metres");
    expect_error({.aperture_radius = 0.01, .aperture_half_height = 0.02}, "a.dxf",
                 "The oval aperture's half-height must lie between 0 and the aperture radius");
    expect_error({}, "missing/a.dxf", "Cannot open missing/a.dxf for writing: No such file or directory");
}

}  // namespace
