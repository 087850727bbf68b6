#include "io/postscript.h"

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
#include "magnet/magnet.h"
#include "support/magnet_fixtures.h"
#include "support/scratch_dir.h"

namespace {

class PostScriptTest : public InScratchWorkDir {
protected:
    // What a primitive writes into an open file.
    template <class Write>
    static std::string capture(Write write) {
        FILE* file = std::tmpfile();
        write(file);
        std::fflush(file);
        std::rewind(file);
        std::string text;
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
        std::fclose(file);
        return text;
    }
};

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

const char* const kPrologue =
    "%!\n"
    "%%BoundingBox: 311.669291 398.834646 342.850394 430.015748\n"
    "306.000000 396.000000 translate\n"
    "2834.645669 2834.645669 scale\n"
    "0.000353 setlinewidth\n";

// One triangle magnetised along +y, extent 2..13 mm by 1..12 mm: one grid
// line each way at 1 cm, the grey fill, the black outline and the cyan arrow.
TEST_F(PostScriptTest, SmallDrawingExactText) {
    OwnedMagnet magnet;
    add_polygon(magnet.get(), 0, 1, {{0.002, 0.001}, {0.002, 0.012}, {0.013, 0.001}});
    Magnet_ps(*magnet, "small.ps", nullptr, 0);
    EXPECT_EQ(read("small.ps"), std::string(kPrologue) +
                                    "0.800000 0.800000 0.800000 setrgbcolor\n"
                                    "newpath\n0.010000 0.001000 moveto\n0.010000 0.012000 lineto\nstroke\n"
                                    "newpath\n0.002000 0.010000 moveto\n0.013000 0.010000 lineto\nstroke\n"
                                    "0.501961 0.501961 0.501961 setrgbcolor\n"
                                    "newpath\n0.002000 0.001000 moveto\n0.002000 0.012000 lineto\n"
                                    "0.013000 0.001000 lineto\nclosepath\nfill\n"
                                    "0.000000 0.000000 0.000000 setrgbcolor\n"
                                    "newpath\n0.002000 0.001000 moveto\n0.002000 0.012000 lineto\n"
                                    "0.013000 0.001000 lineto\nclosepath\nstroke\n"
                                    "0.000000 1.000000 1.000000 setrgbcolor\n"
                                    "newpath\n0.005667 0.002167 moveto\n0.005667 0.007167 lineto\nstroke\n"
                                    "newpath\n0.006667 0.006167 moveto\n0.005667 0.007167 lineto\n"
                                    "0.004667 0.006167 lineto\nstroke\n");
}

// Blocks without vertices are left out: the drawing equals the drawing of
// the magnet without them, and no NaN or seed extreme appears.
TEST_F(PostScriptTest, BlocksWithoutVerticesAreLeftOut) {
    OwnedMagnet plain, with_empty;
    add_polygon(plain.get(), 0, 1, {{0.002, 0.001}, {0.002, 0.012}, {0.013, 0.001}});
    add_polygon(with_empty.get(), 0.3, 0.2, {}, "ghost");
    add_polygon(with_empty.get(), 0, 1, {{0.002, 0.001}, {0.002, 0.012}, {0.013, 0.001}});
    add_polygon(with_empty.get(), 1, 0, {});
    Magnet_ps(*plain, "plain.ps", nullptr, 0);
    Magnet_ps(*with_empty, "with_empty.ps", nullptr, 0);
    EXPECT_EQ(read("with_empty.ps"), read("plain.ps"));
}

// No vertex at all: the extent is the point at the origin, so the bounding
// box is 0 0 0 0 in metres (the page centre in points) and the grid has one
// line of zero length through the origin in each direction.
TEST_F(PostScriptTest, MagnetWithoutVerticesGivesTheOriginBox) {
    const std::string expected =
        "%!\n"
        "%%BoundingBox: 306.000000 396.000000 306.000000 396.000000\n"
        "306.000000 396.000000 translate\n"
        "2834.645669 2834.645669 scale\n"
        "0.000353 setlinewidth\n"
        "0.800000 0.800000 0.800000 setrgbcolor\n"
        "newpath\n0.000000 0.000000 moveto\n0.000000 0.000000 lineto\nstroke\n"
        "newpath\n0.000000 0.000000 moveto\n0.000000 0.000000 lineto\nstroke\n";
    OwnedMagnet empty, vertexless;
    add_polygon(vertexless.get(), 1, 1, {}, "none");
    Magnet_ps(*empty, "empty.ps", nullptr, 0);
    Magnet_ps(*vertexless, "vertexless.ps", nullptr, 0);
    EXPECT_EQ(read("empty.ps"), expected);
    EXPECT_EQ(read("vertexless.ps"), expected);
}

TEST_F(PostScriptTest, GridLinesAtWholeCentimetresInsideTheExtent) {
    // -0.02 .. 0.02 includes both edges: five lines each way.
    const std::string both = capture([](FILE* f) { ps_grid(f, -0.02, -0.02, 0.02, 0.02); });
    std::vector<std::string> lines = lines_of(both);
    ASSERT_EQ(lines.size(), 1u + 10 * 4);
    EXPECT_EQ(lines[0], "0.800000 0.800000 0.800000 setrgbcolor");
    const char* xs[] = {"-0.020000", "-0.010000", "0.000000", "0.010000", "0.020000"};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(lines[2 + 4 * k], std::string(xs[k]) + " -0.020000 moveto");
        EXPECT_EQ(lines[3 + 4 * k], std::string(xs[k]) + " 0.020000 lineto");
        EXPECT_EQ(lines[22 + 4 * k], std::string("-0.020000 ") + xs[k] + " moveto");
        EXPECT_EQ(lines[23 + 4 * k], std::string("0.020000 ") + xs[k] + " lineto");
    }

    // An extent between whole centimetres gives no line in that direction.
    const std::string none_in_x = capture([](FILE* f) { ps_grid(f, 0.011, -0.005, 0.019, 0.005); });
    EXPECT_EQ(none_in_x, "0.800000 0.800000 0.800000 setrgbcolor\n"
                         "newpath\n0.011000 0.000000 moveto\n0.019000 0.000000 lineto\nstroke\n");
    const std::string none_at_all = capture([](FILE* f) { ps_grid(f, 0.011, 0.021, 0.019, 0.029); });
    EXPECT_EQ(none_at_all, "0.800000 0.800000 0.800000 setrgbcolor\n");
    // Just inside zero from below: the line at 0 is written as 0, never -0.
    const std::string near_zero = capture([](FILE* f) { ps_grid(f, -0.004, 0.021, 0.003, 0.029); });
    EXPECT_EQ(near_zero, "0.800000 0.800000 0.800000 setrgbcolor\n"
                         "newpath\n0.000000 0.021000 moveto\n0.000000 0.029000 lineto\nstroke\n");
    // A non-finite extent writes no lines instead of looping.
    const std::string infinite = capture([](FILE* f) { ps_grid(f, -INFINITY, 0.021, NAN, 0.029); });
    EXPECT_EQ(infinite, "0.800000 0.800000 0.800000 setrgbcolor\n");
}

TEST_F(PostScriptTest, DirectionColourTable) {
    const struct {
        double x, y;
        double r, g, b;
    } cases[] = {
        {1, 0, 1, 0, 0},                                  // +x red
        {0, 0, 1, 1, 1},                                  // no remanence: white
        {0.5, 0, 1, 0.5, 0.5},                            // below 1 T: paler
        {2, 0, 0.5, 0, 0},                                // above 1 T: darker
        {std::cos(M_PI / 3), std::sin(M_PI / 3), 1, 1, 0},  // 60 degrees yellow
        {0, 1, 0.5, 1, 0},                                // 90 degrees: between yellow and green
        {std::cos(2 * M_PI / 3), std::sin(2 * M_PI / 3), 0, 1, 0},    // green
        {-1, 0, 0, 1, 1},                                             // cyan (atan2 = pi, sextant 3)
        {-1, -0.0, 0, 1, 1},                                          // cyan (atan2 = -pi, sextant -3)
        {std::cos(-2 * M_PI / 3), std::sin(-2 * M_PI / 3), 0, 0, 1},  // blue
        {std::cos(-M_PI / 3), std::sin(-M_PI / 3), 1, 0, 1},          // magenta
        {0, -1, 0.5, 0, 1},                                           // between blue and magenta
        {std::cos(-M_PI / 6), std::sin(-M_PI / 6), 1, 0, 0.5},        // between magenta and red
    };
    for (const auto& c : cases) {
        const RGB rgb = direction_colour(c.x, c.y);
        EXPECT_NEAR(rgb.r, c.r, 1e-12) << c.x << "," << c.y;
        EXPECT_NEAR(rgb.g, c.g, 1e-12) << c.x << "," << c.y;
        EXPECT_NEAR(rgb.b, c.b, 1e-12) << c.x << "," << c.y;
    }
}

TEST_F(PostScriptTest, DirectionColourModeFillsAndWhiteArrows) {
    OwnedMagnet magnet;
    add_polygon(magnet.get(), 1, 0, {{0, 0}, {0, 0.01}, {0.01, 0}});
    add_polygon(magnet.get(), 0, 0, {{0.02, 0}, {0.02, 0.01}, {0.03, 0}});
    Magnet_ps(*magnet, "colours.ps", nullptr, 1);
    const std::vector<std::string> lines = lines_of(read("colours.ps"));
    std::vector<std::string> colours;
    for (const std::string& line : lines)
        if (line.find("setrgbcolor") != std::string::npos) colours.push_back(line);
    const std::vector<std::string> expected = {
        "0.800000 0.800000 0.800000 setrgbcolor",  // grid
        "0.800000 0.000000 0.000000 setrgbcolor",  // (1, 0): red fill
        "0.000000 0.000000 0.000000 setrgbcolor",  // outline
        "0.800000 0.800000 0.800000 setrgbcolor",  // (0, 0): grey fill
        "0.000000 0.000000 0.000000 setrgbcolor",  // outline
        "1.000000 1.000000 1.000000 setrgbcolor",  // arrows are white
        "1.000000 1.000000 1.000000 setrgbcolor",
    };
    EXPECT_EQ(colours, expected);

    // ps_polygon with an explicit colour splits 0xRRGGBB into its bytes.
    const std::string orange = capture([&](FILE* f) { ps_polygon(Magnet_poly(*magnet, 0), f, 0xff8000); });
    EXPECT_EQ(orange.substr(0, orange.find('\n')), "1.000000 0.501961 0.000000 setrgbcolor");
}

// A block without remanence still gets its arrow, collapsed onto the mean
// vertex (the mean of the vertices, not the area centroid).
TEST_F(PostScriptTest, ZeroRemanenceArrowCollapsesOnTheMeanVertex) {
    OwnedMagnet magnet;
    add_polygon(magnet.get(), 0, 0, {{0, 0}, {0, 0.03}, {0.003, 0.03}, {0.003, 0}});
    Magnet_ps(*magnet, "zero.ps", nullptr, 0);
    const std::string text = read("zero.ps");
    EXPECT_NE(text.find("0.000000 1.000000 1.000000 setrgbcolor\n"
                        "newpath\n0.001500 0.015000 moveto\n0.001500 0.015000 lineto\nstroke\n"
                        "newpath\n0.001500 0.015000 moveto\n0.001500 0.015000 lineto\n"
                        "0.001500 0.015000 lineto\nstroke\n"),
              std::string::npos);
}

TEST_F(PostScriptTest, LabelsOfNamedBlocksOnly) {
    OwnedMagnet magnet;
    add_polygon(magnet.get(), 1, 0, {{0, 0}, {0, 0.01}, {0.01, 0.01}, {0.01, 0}}, "N1");
    add_polygon(magnet.get(), 1, 0, {{0.02, 0}, {0.02, 0.01}, {0.03, 0}});
    add_polygon(magnet.get(), 0, 1, {{0.04, 0}, {0.04, 0.01}, {0.05, 0.01}, {0.05, 0}}, "a(b\\");
    Magnet_ps(*magnet, "labels.ps", nullptr, 0);
    const std::string text = read("labels.ps");
    const std::string labels = text.substr(text.find("1.000000 0.752941 0.000000 setrgbcolor"));
    EXPECT_EQ(labels,
              "1.000000 0.752941 0.000000 setrgbcolor\n"
              "/NimbusSans-Bold 0.002822 selectfont\n"
              "0.005000 (N1) stringwidth pop 0.5 mul sub 0.003942 moveto\n"
              "(N1) show\n"
              "1.000000 0.752941 0.000000 setrgbcolor\n"
              "/NimbusSans-Bold 0.002822 selectfont\n"
              "0.045000 (a\\(b\\\\) stringwidth pop 0.5 mul sub 0.003942 moveto\n"
              "(a\\(b\\\\) show\n");
}

TEST_F(PostScriptTest, GoalCirclesDashedLastFirst) {
    OwnedMagnet magnet;
    add_polygon(magnet.get(), 1, 0, {{0, 0}, {0, 0.01}, {0.01, 0}});
    Magnet_ps(*magnet, "none.ps", nullptr, 0);
    EXPECT_EQ(read("none.ps").find("0.000000 0.000000 1.000000 setrgbcolor"), std::string::npos);

    Goals goals;
    goals.add(0.001, 0.002, 0.01);
    goals.add(-0.005, 0, 0.02);
    Magnet_ps(*magnet, "goals.ps", goals.get(), 0);
    const std::string text = read("goals.ps");
    const size_t blue = text.find("0.000000 0.000000 1.000000 setrgbcolor\n");
    ASSERT_NE(blue, std::string::npos);
    const std::string circles = text.substr(blue + std::strlen("0.000000 0.000000 1.000000 setrgbcolor\n"));
    const std::string second = capture([](FILE* f) { ps_dashed_circle(f, -0.005, 0, 0.02); });
    const std::string first = capture([](FILE* f) { ps_dashed_circle(f, 0.001, 0.002, 0.01); });
    EXPECT_EQ(circles, second + first);

    // 25 chords, each from angle 2 pi i / 25 + 0.01 over half a period.
    EXPECT_EQ(count_of(first, "stroke\n"), 25);
    const std::vector<std::string> lines = lines_of(first);
    ASSERT_EQ(lines.size(), 100u);
    for (int i : {0, 7, 24}) {
        const double a = i * 2 * M_PI / 25 + 0.01, b = a + M_PI / 25;
        EXPECT_EQ(lines[4 * i], "newpath");
        EXPECT_EQ(lines[4 * i + 1],
                  string_printf("%lf %lf moveto", 0.001 + 0.01 * std::cos(a), 0.002 + 0.01 * std::sin(a)));
        EXPECT_EQ(lines[4 * i + 2],
                  string_printf("%lf %lf lineto", 0.001 + 0.01 * std::cos(b), 0.002 + 0.01 * std::sin(b)));
        EXPECT_EQ(lines[4 * i + 3], "stroke");
    }
    EXPECT_EQ(lines[1], "0.011000 0.002100 moveto");
}

// A ring of eight wedges round a 15 mm aperture, rendered by Ghostscript:
// any PostScript error in the drawing fails the test.
TEST_F(PostScriptTest, GhostscriptRendersARingWithoutErrors) {
    if (std::system("command -v gs >/dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript (gs) is not installed";
    OwnedMagnet magnet;
    const int wedges = 8;
    const double r0 = 0.015, r1 = 0.035, half = M_PI / wedges;
    for (int k = 0; k < wedges; ++k) {
        const double phi = 2 * M_PI * k / wedges;
        const double a0 = phi - half, a1 = phi + half;
        // Clockwise: outer edge from a1 down to a0, inner edge back up.
        const double direction = 3 * phi;  // quadrupole Halbach pattern
        add_polygon(magnet.get(), 1.07 * std::cos(direction), 1.07 * std::sin(direction),
                 {{r1 * std::cos(a1), r1 * std::sin(a1)},
                  {r1 * std::cos(a0), r1 * std::sin(a0)},
                  {r0 * std::cos(a0), r0 * std::sin(a0)},
                  {r0 * std::cos(a1), r0 * std::sin(a1)}},
                 k == 0 ? "W(1)\\" : (k == 3 ? "three" : nullptr));
    }
    add_polygon(magnet.get(), 1, 0, {});
    Goals goals;
    goals.add(0, 0, 0.012);
    goals.add(0.002, 0, 0.005);

    for (int mode : {0, 1}) {
        const std::string ps = mode ? "ring_colours.ps" : "ring.ps";
        Magnet_ps(*magnet, ps.c_str(), goals.get(), mode);
        const std::string command =
            "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=nullpage " + ps + " > gs_output.txt 2>&1";
        const int status = std::system(command.c_str());
        const std::string output = read("gs_output.txt");
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output.find("Error"), std::string::npos) << output;
    }
}

}  // namespace
