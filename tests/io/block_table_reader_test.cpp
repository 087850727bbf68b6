#include "io/block_table_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "io/block_table.h"
#include "magnet/harmonics.h"
#include "support/magnet_fixtures.h"
#include "support/scratch_dir.h"
#include "support/text_files.h"

namespace {

// The block table of `magnet` as the writer makes it.
std::string table_text(const Magnet& magnet, const std::vector<std::string>* kept_rods = nullptr,
                       RodsFormatter rods = nullptr, double parameter = 0.0) {
    char* data = nullptr;
    std::size_t size = 0;
    FILE* file = open_memstream(&data, &size);
    Magnet_write(file, magnet, rods, parameter, kept_rods);
    std::fclose(file);
    std::string text(data, size);
    std::free(data);
    return text;
}

// A rods text with a comma in it and blanks at its end, as a user's
// formatter may write.
void rods_with_comma(double area_mm2, char* buffer, double parameter) {
    std::snprintf(buffer, kRodsBufferSize, "%d rods, %g mm^2 each  ",
                  static_cast<int>(std::ceil(area_mm2 / parameter)), parameter);
}

// Writes, reads back and writes again; the two texts must agree byte for
// byte, the iron wires' area column (which the writer computes from r and
// the proportion as printed) included.
void expect_round_trip(const Magnet& magnet, RodsFormatter rods = nullptr, double parameter = 0.0) {
    const std::string first = table_text(magnet, nullptr, rods, parameter);
    const BlockTable table = BlockTable_parse(first, "magnet.csv");
    EXPECT_EQ(table.rods.size(), magnet.ironwires.count);
    EXPECT_EQ(table_text(*table.magnet, &table.rods), first);
}

// Every element kind: rectangles, polygons named and unnamed (a name that is
// another row's number, a name with a comma, an empty name), polygons of 0,
// 1 and 2 vertices as midplane clipping leaves them, wires, copper, plates.
OwnedMagnet every_kind_magnet() {
    OwnedMagnet magnet;
    dynarray_push(&magnet->rects, RectBlock{0.01, 0.02, 0.03, 0.04, 1.2, -0.5});
    dynarray_push(&magnet->rects, RectBlock{-0.0123456789123, -0.01, 0.0246913578246, 0.0100000000001, 0, 1});
    add_polygon(magnet.get(), 0.5, 1, {{0, 0}, {0, 0.01}, {0.01, 0.01}});
    add_polygon(magnet.get(), 1.07, 0, {{0.001, 0.002}}, "wedge A");
    add_polygon(magnet.get(), -1, 2.5e-5, {});
    add_polygon(magnet.get(), 0, 0, {}, "empty");
    add_polygon(magnet.get(), 0.3, -0.4, {{0.02, 0.03}, {0.04, 0.05}}, "1");
    add_polygon(magnet.get(), 0.3, -0.4, {{0.02, 0.03}, {0.04, 0.05}, {0.06, 0.01}}, "a,b");
    add_polygon(magnet.get(), 0.3, -0.4, {{1e-300, -4.9406564584124654e-324}, {-0.0, 1.2345678912345e200}}, "");
    add_polygon(magnet.get(), 0.9, 0.1, {{0.1, 0.1}, {0.2, 0.1}, {0.2, 0.0}}, "9");
    dynarray_push(&magnet->ironwires, IronWire{0.1, -0.2, 0.3, 0.4, 0.001, 0.5});
    dynarray_push(&magnet->ironwires, IronWire{0, 0, 0, 0, 0.00122222222222222, 0.7777777777777});
    dynarray_push(&magnet->copperwires, CopperWire{0.05, 0, 0.002, 1500});
    dynarray_push(&magnet->copperblocks, CopperBlock{-0.01, -0.02, 0.02, 0.04, -250});
    dynarray_push(&magnet->copperblocks, CopperBlock{0, 0, 0.001, 0.002, 3});
    magnet->ironplates = -0.125;
    return magnet;
}

TEST(BlockTableReader, HandMadeMagnetsWriteBackByteForByte) {
    {
        SCOPED_TRACE("empty magnet");
        OwnedMagnet empty;
        expect_round_trip(*empty);
    }
    {
        SCOPED_TRACE("every element kind, no rods formatter");
        expect_round_trip(*every_kind_magnet());
    }
    {
        SCOPED_TRACE("every element kind, rods texts with commas");
        expect_round_trip(*every_kind_magnet(), rods_with_comma, 0.75);
    }
    {
        // A corner a rounding residue off zero: x = -0.0625 + 2^-57 prints as
        // -0.0625, and x + dx = 2^-57 as 6.9388939e-18; -0.0625 itself cannot
        // reach that corner with any dx.
        SCOPED_TRACE("corners by cancellation");
        OwnedMagnet magnet;
        const double x = std::nextafter(-0.0625, 0.0);
        dynarray_push(&magnet->rects, RectBlock{x, 0.5, 0.0625, -0.5, 1, 0});
        dynarray_push(&magnet->copperblocks, CopperBlock{x, x, 0.0625, 0.0625 + 0x1p-56, 1});
        expect_round_trip(*magnet);
    }
}

// Rectangles and copper blocks whose far corner lies near zero or near a
// power of two, where x + dx falls between the printed digits.
TEST(BlockTableReader, CornersNearZeroAndBinadeEdgesWriteBack) {
    std::mt19937_64 random(12345);
    std::uniform_int_distribution<int> exponent(-12, 3);
    std::uniform_int_distribution<int> offset(-3, 3);
    std::uniform_int_distribution<int> residue_exponent(-70, -20);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const auto coordinate = [&](double* start, double* length) {
        const double power = std::ldexp(unit(random) < 0 ? -1.0 : 1.0, exponent(random));
        double x = unit(random) < 0 ? power : power * (1.0 + 0.5 * unit(random));
        for (int k = offset(random); k != 0; k += k > 0 ? -1 : 1) x = std::nextafter(x, k > 0 ? INFINITY : -INFINITY);
        const double residue = unit(random) < -0.5 ? 0.0 : std::ldexp(unit(random), residue_exponent(random) + exponent(random));
        *start = x;
        *length = -x + residue;
        if (unit(random) > 0.6) *length = power * unit(random);
    };
    OwnedMagnet magnet;
    for (int i = 0; i < 3000; ++i) {
        RectBlock rect{0, 0, 0, 0, 1, 0};
        coordinate(&rect.x, &rect.dx);
        coordinate(&rect.y, &rect.dy);
        dynarray_push(&magnet->rects, rect);
        CopperBlock block{0, 0, 0, 0, 1};
        coordinate(&block.x, &block.dx);
        coordinate(&block.y, &block.dy);
        dynarray_push(&magnet->copperblocks, block);
    }
    expect_round_trip(*magnet);
}

// The tables of designed rings (closed, open midplanes, oval, skew) read
// back and write the same bytes, and give the same harmonics.
TEST(BlockTableReader, DesignedRingsWriteBackAndKeepTheirHarmonics) {
    int tables = 0;
    for (const auto& entry : std::filesystem::directory_iterator(WEDGEOPT_SOURCE_DIR "/tests/golden")) {
        const std::filesystem::path path = entry.path() / "magnet.csv";
        if (!std::filesystem::exists(path)) continue;
        SCOPED_TRACE(path.string());
        ++tables;
        const std::string text = read_file(path);
        const BlockTable table = BlockTable_read(path.c_str());
        EXPECT_GT(Magnet_poly_count(*table.magnet), 0u);
        const std::string again = table_text(*table.magnet, &table.rods);
        EXPECT_EQ(again, text);

        const BlockTable twice = BlockTable_parse(again, "again.csv");
        OwnedVector normal(vector_new(20)), skew(vector_new(20)), normal2(vector_new(20)), skew2(vector_new(20));
        Magnet_harmonics(*table.magnet, {0, 0}, 0.02, normal.get(), skew.get());
        Magnet_harmonics(*twice.magnet, {0, 0}, 0.02, normal2.get(), skew2.get());
        for (int k = 0; k < 20; ++k) {
            EXPECT_EQ(normal[k], normal2[k]) << "order " << k + 1;
            EXPECT_EQ(skew[k], skew2[k]) << "order " << k + 1;
        }
    }
    EXPECT_GE(tables, 10);
}

// What was read is what was written, field by field, to the 9 digits of
// the table; polygons keep their names, numbered ones have none.
TEST(BlockTableReader, FieldsLandInTheirElements) {
    const OwnedMagnet source = every_kind_magnet();
    const BlockTable table = BlockTable_parse(table_text(*source, nullptr, rods_with_comma, 2.0), "m.csv");
    const Magnet& read = *table.magnet;
    const auto near9 = [](double a, double b) { return std::fabs(a - b) <= 5e-9 * std::fabs(b) + 1e-300; };

    ASSERT_EQ(read.rects.count, source->rects.count);
    for (uint32_t i = 0; i < read.rects.count; ++i) {
        const RectBlock& a = dynarray_at<RectBlock>(read.rects, i);
        const RectBlock& b = dynarray_at<RectBlock>(source->rects, i);
        EXPECT_TRUE(near9(a.x, b.x) && near9(a.y, b.y) && near9(a.x + a.dx, b.x + b.dx) &&
                    near9(a.y + a.dy, b.y + b.dy) && a.B_rx == b.B_rx && a.B_ry == b.B_ry)
            << "rect " << i;
    }
    ASSERT_EQ(Magnet_poly_count(read), Magnet_poly_count(*source));
    for (uint32_t i = 0; i < Magnet_poly_count(read); ++i) {
        const PolyBlock& a = Magnet_poly(read, i);
        const PolyBlock& b = Magnet_poly(*source, i);
        EXPECT_TRUE(near9(a.Bx, b.Bx) && near9(a.By, b.By)) << "poly " << i;
        ASSERT_EQ(a.vertices.count, b.vertices.count) << "poly " << i;
        for (uint32_t k = 0; k < a.vertices.count; ++k)
            EXPECT_TRUE(near9(PolyBlock_points(a)[k].x, PolyBlock_points(b)[k].x) &&
                        near9(PolyBlock_points(a)[k].y, PolyBlock_points(b)[k].y))
                << "poly " << i << " vertex " << k;
    }
    const char* names[] = {nullptr, "wedge A", nullptr, "empty", "1", "a,b", "", "9"};
    for (uint32_t i = 0; i < 8; ++i) {
        if (!names[i])
            EXPECT_EQ(Magnet_poly(read, i).name, nullptr) << "poly " << i;
        else
            EXPECT_STREQ(Magnet_poly(read, i).name, names[i]) << "poly " << i;
    }
    ASSERT_EQ(read.ironwires.count, 2u);
    const IronWire& w = dynarray_at<IronWire>(read.ironwires, 1);
    EXPECT_TRUE(near9(w.r, 0.00122222222222222) && near9(w.proportion, 0.7777777777777) && w.cx == 0 &&
                w.B_xhere == 0);
    const IronWire& w0 = dynarray_at<IronWire>(read.ironwires, 0);
    EXPECT_TRUE(w0.B_xhere == 0.3 && w0.B_yhere == 0.4 && w0.cx == 0.1 && w0.cy == -0.2);
    ASSERT_EQ(table.rods.size(), 2u);
    EXPECT_EQ(table.rods[0], "1 rods, 2 mm^2 each  ");
    ASSERT_EQ(read.copperwires.count, 1u);
    const CopperWire& c = dynarray_at<CopperWire>(read.copperwires, 0);
    EXPECT_TRUE(c.cx == 0.05 && c.cy == 0 && c.r == 0.002 && c.I == 1500);
    ASSERT_EQ(read.copperblocks.count, 2u);
    const CopperBlock& cb = dynarray_at<CopperBlock>(read.copperblocks, 0);
    EXPECT_TRUE(cb.x == -0.01 && cb.y == -0.02 && near9(cb.dx, 0.02) && near9(cb.dy, 0.04) && cb.I == -250);
    EXPECT_EQ(read.ironplates, -0.125);
}

// Rows in another order, CRLF line ends, blank lines, no headers, other
// letter case: the same magnet.
TEST(BlockTableReader, RowOrderLineEndsAndCaseDoNotMatter) {
    const std::string text = table_text(*every_kind_magnet(), nullptr, rods_with_comma, 1.0);
    // Kinds in reverse order of the writer's, headers dropped, within each kind the rows kept in order.
    std::string shuffled;
    for (const char* kind : {"Iron plates", "Copper block", "Copper wire", "Iron wire", "Poly ", "Block "}) {
        for (const std::string& line : lines_of(text))
            if (line.rfind(kind, 0) == 0) shuffled += "\r\n" + line + "\r\n";
    }
    shuffled.replace(shuffled.find("Iron plates"), 11, "IRON PLATES");
    const BlockTable table = BlockTable_parse(shuffled, "crlf.csv");
    EXPECT_EQ(table_text(*table.magnet, &table.rods), text);

    // A polygon row with spaces between its vertices, as a hand edit leaves it.
    const BlockTable spaced = BlockTable_parse("Poly 7, 1,0, 0,0, 0,1, 1,1, 1,0\n", "spaced.csv");
    ASSERT_EQ(Magnet_poly_count(*spaced.magnet), 1u);
    EXPECT_EQ(Magnet_poly(*spaced.magnet, 0).vertices.count, 4u);
    EXPECT_STREQ(Magnet_poly(*spaced.magnet, 0).name, "7");
}

TEST(BlockTableReader, BadInputNamesFileLineAndField) {
    const std::string header = "Block name, B_rx (T),B_ry, x1 (m),y1,x2,y2,...\n";
    const struct {
        const char* what;
        std::string text;
        std::string message;
    } cases[] = {
        {"word for a number", header + "Poly 1, 1,0, 0,abc,1,1\n", "t.csv:2: field 5 'abc' is not a number"},
        {"number and rubbish", "Poly 1, 1,0, 0,0.5x,1,1\n", "t.csv:1: field 5 '0.5x' is not a number"},
        {"empty field", "Copper wire 1, 0.05,,0.002, 1500\n", "t.csv:1: field 3 '' is not a number"},
        {"not a number", "Block 1, nan,0, 0,0,0,1,1,1,1,0\n", "t.csv:1: field 2 'nan' is not a finite number"},
        {"infinity", "Poly 1, 1,0, 0,-inf\n", "t.csv:1: field 5 '-inf' is not a finite number"},
        {"beyond double", "Iron plates at X=+/-,1e400,m\n", "t.csv:1: field 2 '1e400' is beyond the range of a double"},
        {"odd coordinates", "Poly 1, 1,0, 0,0,1\n", "t.csv:1: a Poly row has an odd number (3) of vertex coordinates"},
        {"no remanence", "Poly 1, 1\n", "t.csv:1: a Poly row needs B_x,B_y after its label"},
        {"no comma", "Poly 1\n", "t.csv:1: a Poly row needs B_x,B_y after its label"},
        {"unknown kind", header + "\n" + "Wedge 3, 1,0, 0,0\n",
         "t.csv:3: field 1 'Wedge 3' is no row kind of a block table"},
        {"short Block", "Block 1, 1,0, 0,0,0,1,1,1\n", "t.csv:1: a Block row has 11 fields"},
        {"Block not a rectangle", "Block 1, 1,0, 0,0,0,1,1,1,1,0.5\n", "t.csv:1: the corners of a Block row"},
        {"corners too far apart", "Block 1, 1,0, -1e308,0,-1e308,1,1e308,1,1e308,0\n",
         "t.csv:1: fields 4 and 8: the corners are too far apart for a double"},
        {"copper corners too far apart", "Copper block 1, 0,-1e308,1,1e308, 2\n",
         "t.csv:1: fields 3 and 5: the corners are too far apart for a double"},
        {"wire area too large", "Iron wire 1, 0,0, 0,0,1e160, 1, 1,\n",
         "t.csv:1: fields 6 and 7: the wire's area r^2 pi proportion is too large"},
        {"copper wire fields", "Copper wire 1, 0.05,0,0.002\n", "t.csv:1: a Copper wire row has 5 fields"},
        {"copper block fields", "Copper block 1, 0,0,1,1, 2, 3\n", "t.csv:1: a Copper block row has 6 fields"},
        {"iron wire fields", "Iron wire 1, 0,0, 0,0,0.001, 1\n", "t.csv:1: an Iron wire row has the fields"},
        {"iron wire of no radius", "Iron wire 1, 0,0, 0,0,0, 1, 0,\n",
         "t.csv:1: field 6 '0': the radius of an iron wire must be greater than 0"},
        {"iron wire of negative radius", "Iron wire 1, 0,0, 0,0,-0.001, 1, 1,\n",
         "t.csv:1: field 6 '-0.001': the radius of an iron wire must be greater than 0"},
        {"iron wire more than full", "Iron wire 1, 0,0, 0,0,0.001, 5, 1,\n",
         "t.csv:1: field 7 '5': the proportion of an iron wire must be between 0 and 1"},
        {"iron wire of negative proportion", "Iron wire 1, 0,0, 0,0,0.001, -1e-9, 1,\n",
         "t.csv:1: field 7 '-1e-09': the proportion of an iron wire must be between 0 and 1"},
        {"plates unit", "Iron plates at X=+/-,0.05,mm\n", "t.csv:1: field 3 'mm' of an Iron plates row"},
        {"two plates rows", "Iron plates at X=+/-,0.05,m\n\nIron plates at X=+/-,0.06,m\n",
         "t.csv:3: a second Iron plates row (the first is on line 1)"},
        {"empty file", "", "t.csv: the file is empty"},
        {"blank lines only", "\n  \r\n\t\n", "t.csv: the file is empty"},
        {"NUL byte", header + std::string("Poly 1, 1,0\0, 0,0", 18), "t.csv:2: byte 0x00 at column 12"},
        {"binary", std::string("\x7f" "ELF\x02\x01\x01", 7), "t.csv:1: byte 0x7f at column 1"},
        {"lone carriage return", "Poly 1, 1,0,\r 0,0\n", "t.csv:1: byte 0x0d at column 13"},
        // A name takes in no field that is a number: a mistyped digit is
        // named, not read as a name with the vertices shifted onto B_x,B_y.
        {"mistyped digit", "Poly 1, 0.5O,0.2, 0,0, 0,1, 1,1, 1,0\n", "t.csv:1: field 2 '0.5O' is not a number"},
        {"hexadecimal", "Poly 1, 0x1,0.2, 0,0, 0,1, 1,1, 1,0\n", "t.csv:1: field 2 '0x1' is not a number"},
        {"name ending in a number", "Poly a,5, 1,0, 0,0,1,1\n",
         "t.csv:1: a Poly row has an odd number (5) of vertex coordinates"},
        {"no final line end", "Poly 1, 1,0, 0,0, 0,1, 1,1, 1,0\nPoly 2, 1,0, 0,0, 0,1, 1,1, 1,0.5",
         "t.csv:2: the last line has no line end: the file may be truncated"},
        {"bow tie", "Poly b, 1,0, 0,0, 1,1, 0,1, 1,0\n",
         "t.csv:1: block 'Poly b' is not a simple polygon: the edge from vertex 1 crosses the edge from vertex 3"},
        {"area beyond a double", "Poly 1, 1,0, -1e308,0, 0,1e308, 1e308,0\n",
         "t.csv:1: block 'Poly 1': its area is beyond the range of a double"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            BlockTable_parse(c.text, "t.csv");
            ADD_FAILURE() << "no error";
        } catch (const WedgeoptError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

// A polygon listed counter-clockwise is read as the same polygon clockwise,
// the model's orientation: the same vertices, cyclically, and the same
// field; the table's one warning counts such blocks and names the first.
TEST(BlockTableReader, CounterClockwisePolygonsAreReadClockwise) {
    const std::string clockwise = "Poly 1, 0.3,1.1, 0.02,0.01, 0.025,0.03, 0.04,0.02, 0.035,0.005\n";
    const std::string counter = "Poly 1, 0.3,1.1, 0.035,0.005, 0.04,0.02, 0.025,0.03, 0.02,0.01\n";
    const BlockTable forward = BlockTable_parse(clockwise + clockwise, "cw.csv");
    const BlockTable reversed = BlockTable_parse(clockwise + counter + counter, "ccw.csv");
    EXPECT_TRUE(forward.warnings.empty());
    ASSERT_EQ(reversed.warnings.size(), 1u);
    EXPECT_EQ(reversed.warnings[0], "ccw.csv: 2 polygon blocks listed counter-clockwise (the first: 'Poly 1' on line "
                                    "2); read as the same polygons clockwise, the field does not depend on the order "
                                    "of the vertices");
    EXPECT_GT(Magnet_area(*reversed.magnet), 0.0);
    EXPECT_DOUBLE_EQ(Magnet_area(*reversed.magnet), 1.5 * Magnet_area(*forward.magnet));
    OwnedVector normal(vector_new(6)), skew(vector_new(6)), normal2(vector_new(6)), skew2(vector_new(6));
    const BlockTable one = BlockTable_parse(clockwise, "one.csv");
    const BlockTable other = BlockTable_parse(counter, "other.csv");
    Magnet_harmonics(*one.magnet, {0, 0}, 0.01, normal.get(), skew.get());
    Magnet_harmonics(*other.magnet, {0, 0}, 0.01, normal2.get(), skew2.get());
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(normal2[k], normal[k], 1e-15) << "order " << k + 1;
        EXPECT_NEAR(skew2[k], skew[k], 1e-15) << "order " << k + 1;
    }
    // A spike 2.2e21 m long folds back past (0, 0.01) by 1e-25 m, so its
    // last edge does cross the second.  Rounded turn signs must give one
    // verdict for both orders, or a table read counter-clockwise and written
    // clockwise would not read back.
    const std::string spike_ccw = "Poly 1, 0.5,1, 0,0, 0,0.01, 0.01,0.02, 0.01,0.06, 0.04,0.06, 0.04,2.2e21\n";
    const std::string spike_cw = "Poly 1, 0.5,1, 0.04,2.2e21, 0.04,0.06, 0.01,0.06, 0.01,0.02, 0,0.01, 0,0\n";
    EXPECT_THROW(BlockTable_parse(spike_ccw, "spike.csv"), WedgeoptError);
    EXPECT_THROW(BlockTable_parse(spike_cw, "spike.csv"), WedgeoptError);
    // A sliver whose three vertices lie on a line to 1e-10 of its size: the
    // sign of its area follows rounding (the written vertex has 9 digits),
    // so it is kept as listed and writes back as it reads, in both orders.
    for (const std::string sliver :
         {"Poly 12, -0.5,0.9, 0.025432772,-0.0169936349, 0.0636099546,-0.04250281282865145, 0.0438408431,-0.0292935148\n",
          "Poly 12, -0.5,0.9, 0.025432772,-0.0169936349, 0.0438408431,-0.0292935148, 0.0636099546,-0.0425028128\n"}) {
        const BlockTable first = BlockTable_parse(sliver, "sliver.csv");
        EXPECT_TRUE(first.warnings.empty());
        const std::string written = table_text(*first.magnet);
        EXPECT_EQ(table_text(*BlockTable_parse(written, "written.csv").magnet), written);
    }
    // Its fourth vertex 9e-10 m from the first: with the vertices written to
    // 9 digits two edges cross, so it is refused as read, not after a write.
    EXPECT_THROW(BlockTable_parse("Poly 12, -0.5,0.9, 0.025432772,-0.0169936349, 0.0636099546,-0.04250281282865145, "
                                  "0.0438408431,-0.0292935148, 0.025432772,-0.0169936340\n",
                                  "crossing.csv"),
                 WedgeoptError);
}

// A stream of `size` bytes of "1," that is never held in memory, counting
// how much of it was read.
class EndlessLine : public std::streambuf {
public:
    explicit EndlessLine(long long size) : left_(size) {}
    long long delivered() const { return delivered_; }

protected:
    int_type underflow() override {
        if (left_ <= 0) return traits_type::eof();
        const long long n = std::min<long long>(left_, sizeof chunk_);
        for (long long i = 0; i < n; ++i) chunk_[i] = i % 2 ? ',' : '1';
        setg(chunk_, chunk_, chunk_ + n);
        left_ -= n;
        delivered_ += n;
        return traits_type::to_int_type(chunk_[0]);
    }

private:
    char chunk_[4096];
    long long left_;
    long long delivered_ = 0;
};

TEST(BlockTableReader, OverlongLineIsRefusedAtTheCap) {
    EndlessLine gigabyte(1LL << 30);
    std::istream in(&gigabyte);
    const BlockTableReadOptions options;
    try {
        BlockTable_read_stream(in, "huge.csv", options);
        ADD_FAILURE() << "no error";
    } catch (const WedgeoptError& e) {
        EXPECT_EQ(std::string(e.what()), "huge.csv:1: line longer than 4194304 bytes: not a block table row");
    }
    EXPECT_LE(gigabyte.delivered(), static_cast<long long>(options.max_line_bytes) + 4096);

    // A row at the cap is read; one byte more is not.
    const std::string row = "Poly 1, 1,0, 0,0,1,1";
    EXPECT_NO_THROW(BlockTable_parse(row + "\n", "fits.csv", {.max_line_bytes = row.size()}));
    EXPECT_THROW(BlockTable_parse(row + "\n", "long.csv", {.max_line_bytes = row.size() - 1}), WedgeoptError);
}

TEST(BlockTableReader, MissingFileOrDirectoryIsAnError) {
    const ScratchDir dir;
    try {
        BlockTable_read(dir.file("absent.csv").c_str());
        ADD_FAILURE() << "no error";
    } catch (const WedgeoptError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open " + dir.file("absent.csv") + " for reading: No such file or directory");
    }
    EXPECT_THROW(BlockTable_read(dir.path().c_str()), WedgeoptError);
}

}  // namespace
