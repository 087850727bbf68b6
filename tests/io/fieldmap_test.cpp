#include "io/fieldmap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "core/text.h"
#include "magnet/field.h"
#include "magnet/magnet.h"
#include "support/magnet_fixtures.h"
#include "support/scratch_dir.h"

namespace {

class FieldMapTest : public InScratchWorkDir {
protected:
    static std::vector<std::string> files() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(".")) names.push_back(entry.path().filename());
        return names;
    }
};

const std::string kHeader = "X (m),Y, Bx (T),By\n";

// The "x,y" part of each data line (the header left out).
std::vector<std::string> coordinates(const std::string& text) {
    std::vector<std::string> xy;
    const std::vector<std::string> lines = lines_of(text);
    for (size_t i = 1; i < lines.size(); ++i) xy.push_back(lines[i].substr(0, lines[i].find(", ")));
    return xy;
}

// A square box (one circle) takes the horizontal line: 401 points from
// x = -0.02 to 0.02 at y = 0.
TEST_F(FieldMapTest, SquareBoxGivesTheHorizontalLine) {
    OwnedMagnet magnet;
    Goals goals;
    goals.add(0, 0, 0.02);
    Magnet_midplane_csv(*magnet, goals.get(), "m.csv_%smidplane.csv");
    EXPECT_EQ(files(), std::vector<std::string>{"m.csv_hmidplane.csv"});
    const std::string text = read("m.csv_hmidplane.csv");
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 1u + 401);
    EXPECT_EQ(lines[0] + "\n", kHeader);
    EXPECT_EQ(lines[1], "-0.02,0, 0,0");
    EXPECT_EQ(lines[401], "0.02,0, 0,0");
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i].find(",0, 0,0"), std::string::npos) << lines[i];
}

TEST_F(FieldMapTest, TallBoxGivesTheVerticalLine) {
    OwnedMagnet magnet;
    Goals goals;
    goals.add(0, -0.001, 0.001);
    goals.add(0, 0.001, 0.001);
    Magnet_midplane_csv(*magnet, goals.get(), "tall_%smidplane.csv");
    EXPECT_EQ(files(), std::vector<std::string>{"tall_vmidplane.csv"});
    const std::vector<std::string> xy = coordinates(read("tall_vmidplane.csv"));
    ASSERT_EQ(xy.size(), 41u);
    EXPECT_EQ(xy.front(), "0,-0.002");
    EXPECT_EQ(xy.back(), "0,0.002");
}

// A midplane between grid lines is snapped outward: points on the grid
// lines either side of it.
TEST_F(FieldMapTest, SnappingWritesBothGridLinesInLoopOrder) {
    OwnedMagnet magnet;
    {
        // Horizontal midplane at y = 0.00005: y = 0 and 0.0001 follow each
        // other for every x.
        Goals goals;
        goals.add(0, 0.00005, 0.0003);
        Magnet_midplane_csv(*magnet, goals.get(), "h_%s.csv");
        const std::vector<std::string> xy = coordinates(read("h_h.csv"));
        ASSERT_EQ(xy.size(), 14u);
        EXPECT_EQ(xy[0], "-0.0003,0");
        EXPECT_EQ(xy[1], "-0.0003,0.0001");
        EXPECT_EQ(xy[2], "-0.0002,0");
        EXPECT_EQ(xy[3], "-0.0002,0.0001");
        EXPECT_EQ(xy[13], "0.0003,0.0001");
    }
    {
        // Vertical midplane at x = 0.00005: every y of x = 0, then every y
        // of x = 0.0001.
        Goals goals;
        goals.add(0.00005, -0.0002, 0.0002);
        goals.add(0.00005, 0.0002, 0.0002);
        Magnet_midplane_csv(*magnet, goals.get(), "v_%s.csv");
        const std::vector<std::string> xy = coordinates(read("v_v.csv"));
        // The coordinates are accumulated sums of the step, so the one
        // near 0 carries the rounding of four additions.
        const std::vector<std::string> expected = {
            "0,-0.0004",      "0,-0.0003",      "0,-0.0002",      "0,-0.0001",      "0,-2.71050543e-20",
            "0,0.0001",       "0,0.0002",       "0,0.0003",       "0,0.0004",       "0.0001,-0.0004",
            "0.0001,-0.0003", "0.0001,-0.0002", "0.0001,-0.0001", "0.0001,-2.71050543e-20",
            "0.0001,0.0001",  "0.0001,0.0002",  "0.0001,0.0003",  "0.0001,0.0004"};
        EXPECT_EQ(xy, expected);
    }
}

// Nothing is written without circles or for a box without extent.
TEST_F(FieldMapTest, NoLineNoFile) {
    OwnedMagnet magnet;
    Goals none;
    Magnet_midplane_csv(*magnet, none.get(), "a_%s.csv");
    Magnet_midplane_csv(*magnet, nullptr, "b_%s.csv");
    Goals point;
    point.add(0.01, 0.01, 0);
    Magnet_midplane_csv(*magnet, point.get(), "c_%s.csv");
    EXPECT_TRUE(files().empty());
}

// The pattern comes from the user's file name, which may hold '%': only the
// last "%s" is replaced, as text.
TEST_F(FieldMapTest, NamePatternIsFilledAsText) {
    OwnedMagnet magnet;
    Goals goals;
    goals.add(0, 0, 0.0002);
    Magnet_midplane_csv(*magnet, goals.get(), "100%d%n%s.csv_%smidplane.csv");
    EXPECT_EQ(files(), std::vector<std::string>{"100%d%n%s.csv_hmidplane.csv"});
}

TEST_F(FieldMapTest, EndToleranceAndEmptyRange) {
    OwnedMagnet magnet;
    // 0.1 added three times overshoots 0.3; the tolerance keeps that point.
    Magnet_fieldmap_csv(*magnet, "tol.csv", Point{0, 0}, Point{0.3, 0}, Point{0.1, 1}, 0);
    EXPECT_EQ(read("tol.csv"), kHeader + "0,0, 0,0\n0.1,0, 0,0\n0.2,0, 0,0\n0.3,0, 0,0\n");

    // Start beyond the end: the header only.
    Magnet_fieldmap_csv(*magnet, "empty.csv", Point{0.002, 0}, Point{0.001, 0}, Point{1e-4, 1e-4}, 1);
    EXPECT_EQ(read("empty.csv"), kHeader);
    Magnet_fieldmap_csv(*magnet, "empty_y.csv", Point{0, 0.0005}, Point{0.001, 0.0003}, Point{1e-4, 1e-4}, 1);
    EXPECT_EQ(read("empty_y.csv"), kHeader);

    // A step that does not advance ends the scan after one point instead of
    // looping for ever.
    Magnet_fieldmap_csv(*magnet, "stuck.csv", Point{0, 0}, Point{1, 0}, Point{0, 1}, 0);
    EXPECT_EQ(read("stuck.csv"), kHeader + "0,0, 0,0\n");
}

// The field columns are the closed-form field of the magnet at each point,
// with fifteen significant digits.
TEST_F(FieldMapTest, FieldColumnsAreTheMagnetField) {
    OwnedMagnet magnet;
    add_polygon(magnet.get(), 0.3, 1.07, {{0.02, -0.005}, {0.02, 0.005}, {0.03, 0.005}, {0.03, -0.005}});
    Magnet_fieldmap_csv(*magnet, "map.csv", Point{0.001, -0.002}, Point{0.0012, -0.0019}, Point{1e-4, 1e-4}, 0);
    std::string expected = kHeader;
    for (double x = 0.001; x <= 0.0012 + 1e-9; x += 1e-4)
        for (double y = -0.002; y <= -0.0019 + 1e-9; y += 1e-4) {
            const BField b = Magnet_field(*magnet, Point{x, y});
            expected += string_printf("%.9lg,%.9lg, %.15lg,%.15lg\n", x, y, b.bx, b.by);
        }
    EXPECT_EQ(lines_of(expected).size(), 1u + 3 * 2);
    EXPECT_EQ(read("map.csv"), expected);
    EXPECT_EQ(lines_of(expected)[1].substr(0, 14), "0.001,-0.002, ");
}

// A map larger than a batch, summed by one thread and by several: the same
// bytes, every line the closed-form field, and the progress told after each
// batch up to the whole table.
TEST_F(FieldMapTest, ThreadsAndBatchesLeaveTheTableAsOneThreadWritesIt) {
    const OwnedMagnet magnet = ideal_halbach_quadrupole(0.02, 0.04);
    const Point start{-0.009, -0.01}, end{0.01, 0.0109}, step{1e-4, 1e-4};  // 191 x 210 = 40,110 points
    std::vector<std::pair<std::size_t, std::size_t>> told;
    FieldTableOptions one{.points = {.threads = 1}};
    FieldTableOptions many{.points = {.threads = 5}, .progress = [&](std::size_t written, std::size_t total) {
                               told.emplace_back(written, total);
                           }};
    Magnet_fieldmap_csv(*magnet, "one.csv", start, end, step, 0, nullptr, one);
    Magnet_fieldmap_csv(*magnet, "many.csv", start, end, step, 0, nullptr, many);
    const std::string text = read("one.csv");
    EXPECT_EQ(read("many.csv"), text);
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 1u + 191 * 210);
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(told.back(), std::make_pair(std::size_t{191 * 210}, std::size_t{191 * 210}));
    for (std::size_t i = 1; i < told.size(); ++i) EXPECT_GT(told[i].first, told[i - 1].first);
    for (const std::size_t i : {std::size_t{1}, std::size_t{8193}, lines.size() - 1}) {
        // The coordinates are printed to 9 digits, so the field of the printed
        // point agrees to about that relative accuracy.
        double x = 0, y = 0, bx = 0, by = 0;
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "%lg,%lg, %lg,%lg", &x, &y, &bx, &by), 4);
        const BField b = Magnet_field(*magnet, Point{x, y});
        EXPECT_NEAR(bx, b.bx, 1e-8 * std::abs(b.bx)) << lines[i];
        EXPECT_NEAR(by, b.by, 1e-8 * std::abs(b.by)) << lines[i];
    }
}

}  // namespace
