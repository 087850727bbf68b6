/*
 * Tests the block table writer by saving hand-built magnets with Magnet_save into a fresh scratch
 * working directory and comparing each file's text byte for byte with an expected string. The
 * expected texts show the layout: the rectangle and polygon header is always written, while the
 * iron wire, copper wire and copper block headers appear only when that kind has elements. Most
 * numbers are printed to 9 significant digits. A global recorder captures what the rods formatter
 * is given, so a test that uses it must reset it first.
 */
#include "io/block_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>

#include "magnet/magnet.h"
#include "support/magnet_fixtures.h"
#include "support/scratch_dir.h"

namespace {

// Runs each test in a fresh temporary working directory, removed afterwards.
using BlockTableTest = InScratchWorkDir;

TEST_F(BlockTableTest, EmptyMagnetHoldsOnlyTheFirstHeader) {
    OwnedMagnet magnet;
    Magnet_save(*magnet, "empty.csv", nullptr, 0);
    // With no elements only the first header is written: no other header and no plates line.
    EXPECT_EQ(read("empty.csv"), "Block name, B_rx (T),B_ry, x1 (m),y1,x2,y2,...\n");
}

TEST_F(BlockTableTest, PolygonsOnlyAsTheToolWritesThem) {
    OwnedMagnet magnet;
    add_polygon(magnet.get(), 0.5, 1, {{0, 0}, {0, 0.01}, {0.01, 0.01}});
    add_polygon(magnet.get(), -0.123456789123, 2.5e-5, {{0.001, -0.002}, {123456789012.0, 1e-5}});
    Magnet_save(*magnet, "polys.csv", nullptr, 0);
    // Unnamed polygons are labelled by their 1-based position. -0.123456789123 is cut to 9 digits,
    // and 123456789012.0 becomes 1.23456789e+11.
    EXPECT_EQ(read("polys.csv"),
              "Block name, B_rx (T),B_ry, x1 (m),y1,x2,y2,...\n"
              "Poly 1, 0.5,1, 0,0,0,0.01,0.01,0.01\n"
              "Poly 2, -0.123456789,2.5e-05, 0.001,-0.002,1.23456789e+11,1e-05\n");
}

// Every element kind, named and unnamed polygons alternating, a polygon of
// one vertex and polygons of none.
TEST_F(BlockTableTest, EveryElementKindInFileOrder) {
    OwnedMagnet magnet;
    dynarray_push(&magnet->rects, RectBlock{0.01, 0.02, 0.03, 0.04, 1.2, -0.5});
    dynarray_push(&magnet->rects, RectBlock{-0.01, -0.01, 0.02, 0.01, 0, 1});
    add_polygon(magnet.get(), 0.5, 1, {{0, 0}, {0, 0.01}, {0.01, 0.01}});
    add_polygon(magnet.get(), 1.07, 0, {{0.001, 0.002}}, "wedge A");
    add_polygon(magnet.get(), -1, 2.5e-5, {});
    add_polygon(magnet.get(), 0, 0, {}, "empty");
    dynarray_push(&magnet->ironwires, IronWire{0.1, -0.2, 0.3, 0.4, 0.001, 0.5});
    dynarray_push(&magnet->ironwires, IronWire{0, 0, 0, 0, 0.002, 1});
    dynarray_push(&magnet->copperwires, CopperWire{0.05, 0, 0.002, 1500});
    dynarray_push(&magnet->copperblocks, CopperBlock{-0.01, -0.02, 0.02, 0.04, -250});
    dynarray_push(&magnet->copperblocks, CopperBlock{0, 0, 0.001, 0.002, 3});
    magnet->ironplates = -0.125;

    Magnet_save(*magnet, "all.csv", nullptr, 0);
    // A rectangle {x,y,dx,dy} is written as the corners (x,y), (x,y+dy), (x+dx,y+dy), (x+dx,y);
    // for example 0.01,0.02 with 0.03,0.04 gives 0.04,0.06 as its far corner. The third polygon
    // stays "Poly 3" after a named one. The wire area is r^2 pi 1e6 proportion in mm^2 (0.001^2 pi
    // 1e6 0.5 = 1.57079633), and it is followed by an empty rods field when there is no formatter.
    // Copper blocks are written as x,y,x+dx,y+dy.
    EXPECT_EQ(read("all.csv"),
              "Block name, B_rx (T),B_ry, x1 (m),y1,x2,y2,...\n"
              "Block 1, 1.2,-0.5, 0.01,0.02,0.01,0.06,0.04,0.06,0.04,0.02\n"
              "Block 2, 0,1, -0.01,-0.01,-0.01,0,0.01,0,0.01,-0.01\n"
              "Poly 1, 0.5,1, 0,0,0,0.01,0.01,0.01\n"
              "Poly wedge A, 1.07,0, 0.001,0.002\n"
              "Poly 3, -1,2.5e-05, \n"
              "Poly empty, 0,0, \n"
              "Block name, B_xhere (T),B_yhere, cx (m),cy,r, proportion, Area (mm^2),Rods required\n"
              "Iron wire 1, 0.3,0.4, 0.1,-0.2,0.001, 0.5, 1.57079633,\n"
              "Iron wire 2, 0,0, 0,0,0.002, 1, 12.5663706,\n"
              "Block name, cx (m),cy,r, I (A)\n"
              "Copper wire 1, 0.05,0,0.002, 1500\n"
              "Block name, x1 (m),y1,x2,y2, I (A)\n"
              "Copper block 1, -0.01,-0.02,0.01,0.02, -250\n"
              "Copper block 2, 0,0,0.001,0.002, 3\n"
              "Iron plates at X=+/-,-0.125,m\n");
}

// Zero, negative zero and NaN all leave out the plates line. Other positions are printed to only 6
// digits, so 1.23456789 becomes 1.23457.
TEST_F(BlockTableTest, IronPlateLineOnlyForANonZeroPosition) {
    const std::string header = "Block name, B_rx (T),B_ry, x1 (m),y1,x2,y2,...\n";
    const struct {
        double position;
        std::string expected;
    } cases[] = {
        {0.0, header},
        {-0.0, header},
        {std::numeric_limits<double>::quiet_NaN(), header},
        {0.05, header + "Iron plates at X=+/-,0.05,m\n"},
        {-0.0375, header + "Iron plates at X=+/-,-0.0375,m\n"},
        {1.23456789, header + "Iron plates at X=+/-,1.23457,m\n"},
    };
    for (const auto& c : cases) {
        OwnedMagnet magnet;
        magnet->ironplates = c.position;
        Magnet_save(*magnet, "plates.csv", nullptr, 0);
        EXPECT_EQ(read("plates.csv"), c.expected) << "position " << c.position;
    }
}

// Only the first four calls keep their area and parameter, but every call is counted.
struct RodsCall {
    int calls = 0;
    double areas[4] = {};
    double parameters[4] = {};
};
// A formatter receives no context pointer, so the recorder has to be global.
RodsCall rods_calls;

void record_rods(double area_mm2, char* buffer, double parameter) {
    if (rods_calls.calls < 4) {
        rods_calls.areas[rods_calls.calls] = area_mm2;
        rods_calls.parameters[rods_calls.calls] = parameter;
    }
    ++rods_calls.calls;
    // Rods are ceil(area / parameter): 1.5708/0.75 = 2.09 gives 3, and 12.566/0.75 = 16.76 gives
    // 17.
    std::snprintf(buffer, kRodsBufferSize, "%d rods of %g mm^2", static_cast<int>(std::ceil(area_mm2 / parameter)),
                  parameter);
}

// A formatter that fills the whole buffer without a terminator.
void overfill_rods(double, char* buffer, double) { std::memset(buffer, 'x', kRodsBufferSize); }

TEST_F(BlockTableTest, RodsFormatterGivesTheLastFieldOfEachIronWire) {
    OwnedMagnet magnet;
    dynarray_push(&magnet->ironwires, IronWire{0, 0, 0, 0, 0.001, 0.5});
    dynarray_push(&magnet->ironwires, IronWire{0.01, 0, 0, 0, 0.002, 1});
    // The global is reset so that calls from earlier tests are not counted.
    rods_calls = RodsCall{};
    Magnet_save(*magnet, "rods.csv", record_rods, 0.75);

    ASSERT_EQ(rods_calls.calls, 2);
    // Area in mm^2 is r^2 times pi times 1e6 times the proportion.
    EXPECT_DOUBLE_EQ(rods_calls.areas[0], 0.001 * 0.001 * 3141592.653589793 * 0.5);
    EXPECT_DOUBLE_EQ(rods_calls.areas[1], 0.002 * 0.002 * 3141592.653589793);
    EXPECT_EQ(rods_calls.parameters[0], 0.75);
    EXPECT_EQ(rods_calls.parameters[1], 0.75);
    EXPECT_EQ(read("rods.csv"),
              "Block name, B_rx (T),B_ry, x1 (m),y1,x2,y2,...\n"
              "Block name, B_xhere (T),B_yhere, cx (m),cy,r, proportion, Area (mm^2),Rods required\n"
              "Iron wire 1, 0,0, 0,0,0.001, 0.5, 1.57079633,3 rods of 0.75 mm^2\n"
              "Iron wire 2, 0,0, 0.01,0,0.002, 1, 12.5663706,17 rods of 0.75 mm^2\n");

    // With no terminator in the buffer, the writer keeps kRodsBufferSize - 1 bytes, and the row
    // still ends before the next wire.
    Magnet_save(*magnet, "overfilled.csv", overfill_rods, 0);
    const std::string text = read("overfilled.csv");
    EXPECT_NE(text.find("1.57079633," + std::string(kRodsBufferSize - 1, 'x') + "\nIron wire 2"), std::string::npos);
}

}  // namespace
