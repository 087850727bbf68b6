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
#include "support/rendered_page.h"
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

// The bounding box takes in the blocks (2..13 mm by 1..12 mm), the scale bar
// below them (down to 6.5 mm below zero, its label reaching 20.77 mm to the
// right) and half a line width; the page is the letter page.
const char* const kPrologue =
    "%!\n"
    "%%BoundingBox: 311.169291 377.074803 365.385039 430.515748\n"
    "<< /PageSize [612.000000 792.000000] >> setpagedevice\n"
    "306.000000 396.000000 translate\n"
    "2834.645669 2834.645669 scale\n"
    "0.000353 setlinewidth\n";

// The 1 cm scale bar 6 mm below the lowest vertex (y0, metres) from the
// leftmost one (x0), its label right of it, and the end of the page.
std::string scale_bar_and_end(const char* x0, const char* x1, const char* label_x, const char* y, const char* y_low,
                              const char* y_high) {
    return string_printf("gsave\n"
                         "0.000000 0.000000 0.000000 setrgbcolor\n"
                         "0.000706 setlinewidth\n"
                         "newpath\n%s %s moveto\n%s %s lineto\nstroke\n"
                         "0.000353 setlinewidth\n"
                         "newpath\n%s %s moveto\n%s %s lineto\nstroke\n"
                         "newpath\n%s %s moveto\n%s %s lineto\nstroke\n"
                         "gsave\n"
                         "%s %s translate\n"
                         "1 2834.645669 div dup scale\n"
                         "/NimbusSans-Bold 8.000000 selectfont\n"
                         "(1 cm) stringwidth pop 19.200000 div dup 1 lt { pop 1 } if 8.000000 exch div\n"
                         "dup /NimbusSans-Bold exch selectfont\n"
                         "(1 cm) stringwidth pop -0.5 mul 1 index -0.375000 mul moveto\n"
                         "pop\n"
                         "(1 cm) show\n"
                         "grestore\n"
                         "grestore\n"
                         "showpage\n",
                         x0, y, x1, y, x0, y_low, x0, y_high, x1, y_low, x1, y_high, label_x, y);
}

// One triangle magnetised along +y, extent 2..13 mm by 1..12 mm: one grid
// line each way at 1 cm, the grey fill, the black outline, the cyan arrow,
// the block's number with its white halo in the lower right part of the
// triangle (clear of the arrow, which runs up x = 5.7 mm from y = 2.2 to 7.2
// mm), the scale bar and the page's end.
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
                                    "0.004667 0.006167 lineto\nstroke\n"
                                    "0.000000 0.000000 0.000000 setrgbcolor\n"
                                    "gsave\n"
                                    "0.008050 0.002650 translate\n"
                                    "1 2834.645669 div dup scale\n"
                                    "/NimbusSans-Bold 6.535433 selectfont\n"
                                    "(1) stringwidth pop 3.921260 div dup 1 lt { pop 1 } if 6.535433 exch div\n"
                                    "dup /NimbusSans-Bold exch selectfont\n"
                                    "(1) stringwidth pop -0.5 mul 1 index -0.375000 mul moveto\n"
                                    "gsave\n"
                                    "1 setgray 0.25 mul setlinewidth 1 setlinejoin\n"
                                    "(1) true charpath stroke\n"
                                    "grestore\n"
                                    "(1) show\n"
                                    "grestore\n" +
                                    scale_bar_and_end("0.002000", "0.012000", "0.017387", "-0.005000", "-0.006500",
                                                      "-0.003500"));
}

// Blocks without vertices are left out: the drawing equals the drawing of
// the magnet without them, and no NaN or seed extreme appears; but they keep
// their place in the numbering, as in the block table, so the triangle is
// block 2 there.
TEST_F(PostScriptTest, BlocksWithoutVerticesAreLeftOut) {
    OwnedMagnet plain, with_empty;
    add_polygon(plain.get(), 0, 1, {{0.002, 0.001}, {0.002, 0.012}, {0.013, 0.001}});
    add_polygon(with_empty.get(), 0.3, 0.2, {}, "ghost");
    add_polygon(with_empty.get(), 0, 1, {{0.002, 0.001}, {0.002, 0.012}, {0.013, 0.001}});
    add_polygon(with_empty.get(), 1, 0, {});
    Magnet_ps(*plain, "plain.ps", nullptr, 0);
    Magnet_ps(*with_empty, "with_empty.ps", nullptr, 0);
    std::string expected = read("plain.ps");
    ASSERT_EQ(count_of(expected, "(1)"), 4);
    for (size_t at = expected.find("(1)"); at != std::string::npos; at = expected.find("(1)", at)) expected[at + 1] = '2';
    EXPECT_EQ(read("with_empty.ps"), expected);
}

// No vertex at all: the extent is the point at the origin, so the grid has
// one line of zero length through the origin in each direction, the scale
// bar starts 6 mm below it and the bounding box holds the origin and the bar.
TEST_F(PostScriptTest, MagnetWithoutVerticesGivesTheOriginBox) {
    const std::string expected =
        "%!\n"
        "%%BoundingBox: 305.500000 374.240157 359.715748 396.500000\n"
        "<< /PageSize [612.000000 792.000000] >> setpagedevice\n"
        "306.000000 396.000000 translate\n"
        "2834.645669 2834.645669 scale\n"
        "0.000353 setlinewidth\n"
        "0.800000 0.800000 0.800000 setrgbcolor\n"
        "newpath\n0.000000 0.000000 moveto\n0.000000 0.000000 lineto\nstroke\n"
        "newpath\n0.000000 0.000000 moveto\n0.000000 0.000000 lineto\nstroke\n" +
        scale_bar_and_end("0.000000", "0.010000", "0.015387", "-0.006000", "-0.007500", "-0.004500");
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
        "0.000000 0.000000 0.000000 setrgbcolor",  // numbers are black, with a white halo
        "0.000000 0.000000 0.000000 setrgbcolor",
        "0.000000 0.000000 0.000000 setrgbcolor",  // scale bar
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

// Every block with vertices is numbered as in the block table: by its name
// when it has one (written as a PostScript string: parentheses and backslash
// escaped, bytes outside printable ASCII in octal), else by its place in the
// list counting from 1, blocks without vertices included.
TEST_F(PostScriptTest, BlocksNumberedAsInTheBlockTable) {
    OwnedMagnet magnet;
    add_polygon(magnet.get(), 1, 0, {{0, 0}, {0, 0.01}, {0.01, 0.01}, {0.01, 0}}, "N1");
    add_polygon(magnet.get(), 1, 0, {{0.02, 0}, {0.02, 0.01}, {0.03, 0}});
    add_polygon(magnet.get(), 1, 0, {});
    add_polygon(magnet.get(), 0, 1, {{0.04, 0}, {0.04, 0.01}, {0.05, 0.01}, {0.05, 0}}, "a(b\\");
    add_polygon(magnet.get(), 0, 1, {{0.06, 0}, {0.06, 0.01}, {0.07, 0.01}, {0.07, 0}});
    add_polygon(magnet.get(), 0, 1, {{0.08, 0}, {0.08, 0.01}, {0.09, 0.01}, {0.09, 0}}, "\xb5m\n");
    Magnet_ps(*magnet, "numbers.ps", nullptr, 0);
    std::vector<std::string> shown;
    for (const std::string& line : lines_of(read("numbers.ps")))
        if (line.size() > 5 && line.compare(line.size() - 5, 5, " show") == 0) shown.push_back(line);
    const std::vector<std::string> expected = {"(N1) show", "(2) show",          "(a\\(b\\\\) show",
                                               "(5) show",  "(\\265m\\012) show", "(1 cm) show"};
    EXPECT_EQ(shown, expected);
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
    // Without a title the scale bar follows the circles.
    EXPECT_EQ(circles.substr(0, circles.find("gsave\n0.000000 0.000000 0.000000 setrgbcolor\n0.000706 setlinewidth")),
              second + first);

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
        Magnet_ps(*magnet, ps.c_str(), goals.get(), mode, "ring (8 wedges) \\ \xb5");
        const std::string command =
            "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=nullpage " + ps + " > gs_output.txt 2>&1";
        const int status = std::system(command.c_str());
        const std::string output = read("gs_output.txt");
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output.find("Error"), std::string::npos) << output;
    }
}

// A 16-wedge ring from r0 to r1 magnetised in the quadrupole pattern, the
// wedges' vertices at odd multiples of pi / 16, so the ring's width is
// 2 r1 cos(pi / 16).
void add_ring(Magnet* magnet, double r0, double r1) {
    const int wedges = 16;
    const double half = M_PI / wedges;
    for (int k = 0; k < wedges; ++k) {
        const double phi = 2 * M_PI * k / wedges, a0 = phi - half, a1 = phi + half, direction = 3 * phi;
        add_polygon(magnet, 1.2 * std::cos(direction), 1.2 * std::sin(direction),
                    {{r1 * std::cos(a1), r1 * std::sin(a1)},
                     {r1 * std::cos(a0), r1 * std::sin(a0)},
                     {r0 * std::cos(a0), r0 * std::sin(a0)},
                     {r0 * std::cos(a1), r0 * std::sin(a1)}});
    }
}

struct PageLines {
    double box[4] = {NAN, NAN, NAN, NAN};  // bounding box, points
    double page[2] = {NAN, NAN};           // page size, points
    double origin[2] = {NAN, NAN};         // where the magnet's origin is, points
    double scale[2] = {NAN, NAN};          // points per metre
};

PageLines page_lines(const std::string& text) {
    PageLines p;
    const std::vector<std::string> lines = lines_of(text);
    if (lines.size() < 5) return p;
    std::sscanf(lines[1].c_str(), "%%%%BoundingBox: %lf %lf %lf %lf", &p.box[0], &p.box[1], &p.box[2], &p.box[3]);
    std::sscanf(lines[2].c_str(), "<< /PageSize [%lf %lf] >> setpagedevice", &p.page[0], &p.page[1]);
    std::sscanf(lines[3].c_str(), "%lf %lf translate", &p.origin[0], &p.origin[1]);
    std::sscanf(lines[4].c_str(), "%lf %lf scale", &p.scale[0], &p.scale[1]);
    return p;
}

// The page: full size always; the letter page with the origin at its centre
// while the drawing fits inside half-inch margins, else a page enlarged about
// the origin that holds the drawing within those margins.  The bounding box
// holds every vertex and goal circle and lies on the page.
TEST_F(PostScriptTest, PageHoldsTheDrawingAtFullSize) {
    constexpr double K = 72 / 0.0254;
    const struct {
        const char* what;
        std::vector<std::vector<Point>> blocks;
        double ring_r0, ring_r1;  // a 16-wedge ring besides, when r1 > 0
        double goal_r;            // a goal circle round the origin, when > 0
        const char* title;
        bool letter;
    } cases[] = {
        {"small triangle", {{{0.002, 0.001}, {0.002, 0.012}, {0.013, 0.001}}}, 0, 0, 0, nullptr, true},
        {"quadrupole ring with title", {}, 0.03, 0.055, 0.02, "R=0.03 quad=30 - magnet", true},
        {"ring of 21 cm radius", {}, 0.1, 0.21, 0.067, "R=0.1 dipole=1 Br=1.4 - magnet", false},
        {"block far off centre", {{{0.30, -0.26}, {0.30, -0.25}, {0.31, -0.25}, {0.31, -0.26}}}, 0, 0, 0, "x", false},
        {"goal circle beyond the blocks", {{{0, 0}, {0, 0.01}, {0.01, 0}}}, 0, 0, 0.2, nullptr, false},
        {"long title over a small magnet", {{{0, 0}, {0, 0.01}, {0.01, 0}}}, 0, 0, 0,
         "R=0.03 quad=30 dipole=0.2 sext=66 p6s=20 p4s=5 ymidplane=0.003 midplanes=4 symmetry=4 - a-rather-long-name",
         true},
    };
    for (const auto& c : cases) {
        OwnedMagnet magnet;
        for (const auto& block : c.blocks) add_polygon(magnet.get(), 0, 1, block);
        if (c.ring_r1 > 0) add_ring(magnet.get(), c.ring_r0, c.ring_r1);
        Goals goals;
        if (c.goal_r > 0) goals.add(0, 0, c.goal_r);
        Magnet_ps(*magnet, "page.ps", goals.get(), 0, c.title);
        const std::string text = read("page.ps");
        const PageLines p = page_lines(text);
        EXPECT_NEAR(p.scale[0], K, 1e-6) << c.what;
        EXPECT_NEAR(p.scale[1], K, 1e-6) << c.what;
        EXPECT_NEAR(p.origin[0], p.page[0] / 2, 1e-6) << c.what;
        EXPECT_NEAR(p.origin[1], p.page[1] / 2, 1e-6) << c.what;
        if (c.letter) {
            EXPECT_EQ(p.page[0], 612) << c.what;
            EXPECT_EQ(p.page[1], 792) << c.what;
        } else {
            EXPECT_TRUE(p.page[0] > 612 || p.page[1] > 792) << c.what;
        }
        EXPECT_GE(p.box[0], 36 - 1e-6) << c.what;
        EXPECT_GE(p.box[1], 36 - 1e-6) << c.what;
        EXPECT_LE(p.box[2], p.page[0] - 36 + 1e-6) << c.what;
        EXPECT_LE(p.box[3], p.page[1] - 36 + 1e-6) << c.what;
        // The margin is met exactly on the side that set an enlarged page.
        if (!c.letter) {
            EXPECT_NEAR(std::fmin(std::fmin(p.box[0], p.page[0] - p.box[2]), std::fmin(p.box[1], p.page[1] - p.box[3])),
                        36, 1e-5)
                << c.what;
        }
        std::vector<Point> extremes;
        if (c.goal_r > 0) extremes = {{c.goal_r, 0}, {-c.goal_r, 0}, {0, c.goal_r}, {0, -c.goal_r}};
        for (uint32_t i = 0; i < Magnet_poly_count(*magnet); ++i) {
            const PolyBlock& block = Magnet_poly(*magnet, i);
            for (uint32_t k = 0; k < block.vertices.count; ++k) extremes.push_back(PolyBlock_points(block)[k]);
        }
        for (const Point& q : extremes) {
            EXPECT_GE(q.x * K + p.origin[0], p.box[0]) << c.what;
            EXPECT_LE(q.x * K + p.origin[0], p.box[2]) << c.what;
            EXPECT_GE(q.y * K + p.origin[1], p.box[1]) << c.what;
            EXPECT_LE(q.y * K + p.origin[1], p.box[3]) << c.what;
        }
        EXPECT_EQ(count_of(text, "showpage\n"), 1) << c.what;
        EXPECT_EQ(text.compare(text.size() - 9, 9, "showpage\n"), 0) << c.what;
        if (c.title) {
            EXPECT_EQ(count_of(text, "(" + std::string(c.title) + ") show\n"), 1) << c.what;
        }
    }
}

// Rendered by Ghostscript, from the PostScript file and (for the large ring)
// from the PDF that ps2pdf makes of it, the page shows the whole drawing at full size: nothing
// touches the page's edge, the page has the size the file asks for, and the
// ring is as wide on the page as it is in metres.  A long title is shrunk to
// the page.
TEST_F(PostScriptTest, GhostscriptShowsTheWholeDrawingAtFullSize) {
    if (!have_program("gs")) GTEST_SKIP() << "Ghostscript (gs) is not installed";
    const bool have_ps2pdf = std::filesystem::exists("/usr/bin/ps2pdf");
    constexpr int kDpi = 20;
    constexpr double kPixelsPerMetre = kDpi / 0.0254;
    const struct {
        const char* what;
        double r0, r1;
        const char* title;
        bool check_width, via_pdf;
    } cases[] = {
        {"quadrupole ring", 0.03, 0.055, "R=0.03 quad=30 - magnet", true, false},
        {"ring of 21 cm radius", 0.1, 0.21, "R=0.1 dipole=1 Br=1.4 - magnet", true, true},
        {"very long title", 0.03, 0.055,
         "a title far wider than the page: R=0.03 quad=30 dipole=0.2 sext=66 p6s=20 p4s=5 ymidplane=0.003 "
         "midplanes=4 symmetry=4 clearance=50e-6 removeadjacent=1 halfoff=1 wedges=24 iters=50 - magnet",
         false, false},
    };
    for (const auto& c : cases) {
        OwnedMagnet magnet;
        add_ring(magnet.get(), c.r0, c.r1);
        Goals goals;
        goals.add(0, 0, 0.66 * c.r0);
        Magnet_ps(*magnet, "ring.ps", goals.get(), 0, c.title);
        const PageLines lines = page_lines(read("ring.ps"));
        std::vector<std::string> files = {"ring.ps"};
        if (c.via_pdf && have_ps2pdf) {
            std::filesystem::remove("ring.pdf");
            const ProgramResult ps2pdf =
                run_program("/usr/bin/ps2pdf", {"ring.ps", "ring.pdf"}, std::filesystem::current_path().string());
            ASSERT_EQ(ps2pdf.exit_status, 0) << c.what << ": " << ps2pdf.output;
            files.push_back("ring.pdf");
        }
        for (const std::string& file : files) {
            const RenderedPage page = render_page(std::filesystem::current_path() / file, kDpi);
            ASSERT_GT(page.width, 0) << c.what << " " << file << ": " << page.gs_output;
            EXPECT_EQ(page.gs_output.find("Error"), std::string::npos) << page.gs_output;
            EXPECT_NEAR(page.width, lines.page[0] * kDpi / 72, 1) << c.what << " " << file;
            EXPECT_NEAR(page.height, lines.page[1] * kDpi / 72, 1) << c.what << " " << file;
            const MarkedExtent drawn = marked_extent(page);
            ASSERT_FALSE(drawn.empty()) << c.what << " " << file;
            EXPECT_GT(drawn.left, 0) << c.what << " " << file;
            EXPECT_GT(drawn.top, 0) << c.what << " " << file;
            EXPECT_LT(drawn.right, page.width - 1) << c.what << " " << file;
            EXPECT_LT(drawn.bottom, page.height - 1) << c.what << " " << file;
            if (c.check_width) {
                EXPECT_NEAR(drawn.width(), 2 * c.r1 * std::cos(M_PI / 16) * kPixelsPerMetre, 2)
                    << c.what << " " << file;
            }
        }
    }
}

}  // namespace
