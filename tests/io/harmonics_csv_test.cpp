/*
 * Tests the harmonics CSV in both directions: HarmonicsTable_text renders a table,
 * HarmonicsTable_parse and HarmonicsTable_read turn text back into one, and HarmonicsTable_save
 * writes it to a file. small_table supplies five orders with awkward doubles, and expect_same
 * compares every field exactly, so the round trips demand lossless text. The error test checks
 * that each thrown message begins with the expected text, which names the file, the line and often
 * the field.
 */
#include "io/harmonics_csv.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "support/scratch_dir.h"
#include "support/text_files.h"

namespace {

// Reference is order 2, normal part -0.6 T. 0.1 + 0.2 is 0.30000000000000004 in binary, which
// checks the shortest exact form, and 1e-300 checks very small values.
HarmonicsTable small_table() {
    HarmonicsTable table;
    table.radius = 0.02;
    table.centre = {0.001, -0.002};
    table.reference_order = 2;
    table.normal = {1e-4, -0.6, 0.0, 3.3e-5, 0.1 + 0.2};
    table.skew = {0.0, 2e-5, -1.5e-4, 0.0, 1e-300};
    return table;
}

// EXPECT_EQ on the vectors compares their lengths and every element exactly.
void expect_same(const HarmonicsTable& a, const HarmonicsTable& b) {
    EXPECT_EQ(a.radius, b.radius);
    EXPECT_EQ(a.centre.x, b.centre.x);
    EXPECT_EQ(a.centre.y, b.centre.y);
    EXPECT_EQ(a.reference_order, b.reference_order);
    EXPECT_EQ(a.reference_skew, b.reference_skew);
    EXPECT_EQ(a.normal, b.normal);
    EXPECT_EQ(a.skew, b.skew);
}

// Units of 1e-4 of the reference B_2 = -0.6 T: the reference row reads
// +10000, the others in proportion, numbers in their shortest exact form.
TEST(HarmonicsCsv, RowsHoldTeslaUnitsAndTheSharedColumns) {
    const std::vector<std::string> lines = lines_of(HarmonicsTable_text(small_table()));
    // A header line plus one row for each of the five orders.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0],
              "order,poles,name,normal_T,skew_T,normal_units,skew_units,reference_order,reference_part,radius_m,cx_m,"
              "cy_m");
    // Worked units: 1e4 * 1e-4 / -0.6 = -1.6666666666666667, and 1e4 * 0 / -0.6 gives -0, whose
    // sign is printed.
    EXPECT_EQ(lines[1], "1,2,dipole,1e-04,0,-1.6666666666666667,-0,2,normal,0.02,0.001,-0.002");
    // The reference row reads 10000. The skew part gives 1e4 * 2e-5 / -0.6, whose rounding shows
    // in the last digit as ...37.
    EXPECT_EQ(lines[2], "2,4,quadrupole,-0.6,2e-05,10000,-0.33333333333333337,2,normal,0.02,0.001,-0.002");
    // The first 33 characters hold the order, poles, name and normal_T of the decapole row.
    EXPECT_EQ(lines[5].substr(0, 33), "5,10,decapole,0.30000000000000004");
}

TEST(HarmonicsCsv, WrittenTablesReadBackExactly) {
    HarmonicsTable skew_reference = small_table();
    skew_reference.reference_order = 3;
    skew_reference.reference_skew = true;
    // Covers a normal reference and a skew reference of another order, each rendered and parsed
    // back through a string.
    for (const HarmonicsTable& table : {small_table(), skew_reference}) {
        expect_same(HarmonicsTable_parse(HarmonicsTable_text(table), "h.csv"), table);
    }
    const ScratchDir dir;
    // The same check through a real file, via the save and read calls.
    HarmonicsTable_save(skew_reference, dir.file("h.csv").c_str());
    expect_same(HarmonicsTable_read(dir.file("h.csv").c_str()), skew_reference);
}

// Columns in another order, the optional ones left out, CRLF line ends and
// other letter case, as a data-frame library or a hand may write it; without
// reference_part the larger part of the reference order is taken.
TEST(HarmonicsCsv, ColumnsInAnyOrderAndOptionalOnesLeftOut) {
    // Header names in mixed case and another order, no poles, name, unit or centre columns, CRLF
    // endings and a trailing empty line.
    const std::string text =
        "Radius_m,Order,Skew_T,Normal_T,Reference_order\r\n"
        "0.05,1,0.5,0.001,2\r\n"
        "0.05,2,-0.25,0.125,2\r\n"
        "\r\n";
    const HarmonicsTable table = HarmonicsTable_parse(text, "pandas.csv");
    EXPECT_EQ(table.radius, 0.05);
    EXPECT_EQ(table.centre.x, 0.0);
    EXPECT_EQ(table.normal, (std::vector<double>{0.001, 0.125}));
    EXPECT_EQ(table.skew, (std::vector<double>{0.5, -0.25}));
    EXPECT_EQ(table.reference_order, 2);
    // Without reference_part, order 2 has normal 0.125 and skew -0.25; the skew part is larger in
    // size, so it becomes the reference.
    EXPECT_TRUE(table.reference_skew);
    // Worked: 1e4 * 0.5 / -0.25 = -20000.
    EXPECT_EQ(HarmonicsTable_units(table, 0.5), -20000.0);
}

TEST(HarmonicsCsv, BadTablesNameFileLineAndField) {
    const std::string header = "order,normal_T,skew_T,reference_order,radius_m\n";
    const std::string good_row = "1,0.1,0,1,0.02\n";
    const struct {
        const char* what;
        std::string text;
        std::string message;
    } cases[] = {
        {"empty", "", "h.csv: the file is empty"},
        {"header only", header, "h.csv: the table has a header but no orders"},
        {"unknown column", "order,normal_T,skew,reference_order,radius_m\n", "h.csv:1: field 3 'skew' is no column"},
        {"column twice", "order,order,normal_T\n", "h.csv:1: field 2: column 'order' a second time"},
        {"missing column", "order,normal_T,skew_T,radius_m\n", "h.csv:1: the header has no column 'reference_order'"},
        {"not a number", header + good_row + "2,abc,0,1,0.02\n", "h.csv:3: field 2 'abc' is not a number"},
        {"infinite", header + "1,inf,0,1,0.02\n", "h.csv:2: field 2 'inf' is not a finite number"},
        {"short row", header + "1,0.1,0,1\n", "h.csv:2: 4 fields where the header has 5"},
        {"order skipped", header + good_row + "3,0.1,0,1,0.02\n", "h.csv:3: field 1: order 3 where order 2 comes next"},
        {"order not a number", header + "x,0.1,0,1,0.02\n", "h.csv:2: field 1 'x' is not an order"},
        {"radius changes", header + good_row + "2,0.1,0,1,0.03\n", "h.csv:3: the radius, centre or reference differ"},
        {"reference order absent", header + "1,0.1,0,3,0.02\n", "h.csv:2: field 4: reference order 3 is not in"},
        {"reference zero", header + "1,0,0,1,0.02\n", "h.csv:2: the reference harmonic (order 1) is zero"},
        // 1e4 B_n / B_ref overflows: the units could not be written
        {"reference far too small", header + "1,1e-300,0,1,0.02\n2,1e10,0,1,0.02\n",
         "h.csv:2: the units of order 2 are beyond the range of a double: the reference harmonic (order 1, 1e-300 T) "
         "is too small beside it"},
        {"radius not positive", header + "1,0.1,0,1,0\n", "h.csv:2: field 5: the radius must be positive"},
        {"poles disagree", "order,poles,normal_T,skew_T,reference_order,radius_m\n1,4,0.1,0,1,0.02\n",
         "h.csv:2: field 2: 4 poles, but order 1 has 2"},
        {"name disagrees", "order,name,normal_T,skew_T,reference_order,radius_m\n1,quadrupole,0.1,0,1,0.02\n",
         "h.csv:2: field 2 'quadrupole' is not the name of order 1 (dipole)"},
        {"part unknown", "order,normal_T,skew_T,reference_order,reference_part,radius_m\n1,0.1,0,1,both,0.02\n",
         "h.csv:2: field 5 'both' is not 'normal' or 'skew'"},
        {"units edited alone",
         "order,normal_T,skew_T,normal_units,reference_order,radius_m\n1,0.1,0,10000,1,0.02\n2,0.1,0,9000,1,0.02\n",
         "h.csv:3: field 4: normal units 9000 disagree with normal_T (10000 units)"},
        {"binary", std::string("order\0", 6), "h.csv:1: byte 0x00 at column 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            HarmonicsTable_parse(c.text, "h.csv");
            ADD_FAILURE() << "no error";
        } catch (const WedgeoptError& e) {
            // rfind(message, 0) == 0 means the expected message is a prefix of the error, so a
            // case may give only the start, as "reference order 3 is not in" does.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
    HarmonicsTable zero = small_table();
    zero.normal[1] = 0.0;
    // With the reference harmonic at zero no units exist, so rendering refuses the table instead
    // of writing it.
    EXPECT_THROW(HarmonicsTable_text(zero), WedgeoptError);
}

}  // namespace
