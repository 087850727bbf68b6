// LaTeX and CSV harmonics tables, matrix_fprint and replace_all.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/containers.h"
#include "io/harmonics_tables.h"
#include "core/text.h"
#include "support/report_capture.h"
#include "support/scratch_dir.h"

namespace {

// Every test runs in a fresh temporary working directory, removed afterwards.
using HarmonicsTables = InScratchWorkDir;

// One non-zero harmonic of a case and how the two tables must show it.
struct Entry {
    // Zero-based: order 0 is the dipole row, matching the index into kOrderNames and into the
    // harmonic vectors.
    int order;
    double normal;
    double skew;
    const char* latex;  // "normal&skew" in units, two decimals
    const char* csv;    // "normal,skew" in units, %.16lg
};

struct TableCase {
    const char* label;
    // Zero-based index of the reference harmonic in the vectors, so 1 means the quadrupole.
    int reference_order;
    // In metres; the caption prints it in millimetres, so 0.025 appears as R=25mm.
    double radius;
    std::vector<Entry> entries;  // all other harmonics are 0
    const char* caption_tail;    // after "Field harmonics"
    // The reference field component in T, T/m or T/m^2, followed by 0.
    const char* csv_first_row;
};

// Length of the harmonic vectors and number of rows in both tables.
constexpr int kOrders = 20;

const char* const kOrderNames[kOrders] = {
    "Dipole",  "Quadrupole", "Sextupole", "Octupole", "Decapole", "Dodecapole", "14-pole",
    "16-pole", "18-pole",    "20-pole",   "22-pole",  "24-pole",  "26-pole",    "28-pole",
    "30-pole", "32-pole",    "34-pole",   "36-pole",  "38-pole",  "40-pole"};

// Reference harmonics and radii are chosen so that every unit value below is
// exact in binary, which makes the 16-digit CSV text predictable.
const std::vector<TableCase>& table_cases() {
    // Built once on first call. The caption's reference component is B_ref / R^n: 0.5 / 0.03125 =
    // 16 T/m and 0.25 / 0.0625^2 = 64 T/m^2. Units are 1e4 * B / B_ref, for example 1e4 *
    // 0.000244140625 / 0.5 = 4.8828125 in the CSV and 4.88 in LaTeX.
    static const std::vector<TableCase> cases = {
        {"dipole", 0, 0.025,
         {{0, 0.5, 0.0, "10000.00&0.00", "10000,0"},
          {2, 0.000244140625, 0.0, "4.88&0.00", "4.8828125,0"},
          {6, 0.0, -0.00048828125, "0.00&-9.77", "0,-9.765625"},
          {19, 0.0001220703125, 0.0, "2.44&0.00", "2.44140625,0"}},
         " at R=25mm.  The reference field component is 0.5 T.}\n",
         "0.5,0"},
        {"quadrupole", 1, 0.03125,
         {{0, 0.0, 0.000030517578125, "0.00&0.61", "0,0.6103515625"},
          {1, 0.5, 0.0, "10000.00&0.00", "10000,0"},
          {4, 0.0009765625, 0.0, "19.53&0.00", "19.53125,0"}},
         " at R=31.25mm.  The reference field component is 16 T/m.}\n",
         "16,0"},
        {"sextupole", 2, 0.0625,
         {{2, 0.25, 0.00006103515625, "10000.00&2.44", "10000,2.44140625"},
          {8, 0.000244140625, 0.0, "9.77&0.00", "9.765625,0"},
          {9, 0.0, -0.000244140625, "0.00&-9.77", "0,-9.765625"}},
         " at R=62.5mm.  The reference field component is 64 T/m$^2$.}\n",
         "64,0"},
    };
    // The reference stays valid for the whole run because the vector is static.
    return cases;
}

struct Harmonics {
    OwnedVector normal{vector_new(kOrders)};
    OwnedVector skew{vector_new(kOrders)};
};

// Writes only the listed orders; the expected tables treat every other order as 0.
void fill(const TableCase& c, Harmonics* h) {
    for (const Entry& e : c.entries) {
        h->normal[e.order] = e.normal;
        h->skew[e.order] = e.skew;
    }
}

// Linear search over a few entries; nullptr marks an order whose row is zero in both tables.
const Entry* entry_of(const TableCase& c, int order) {
    for (const Entry& e : c.entries)
        if (e.order == order) return &e;
    return nullptr;
}

// source_part goes between "Field harmonics" and the caption tail and is empty when no source name
// is given, so it must already be in LaTeX-escaped form.
std::string expected_latex(const TableCase& c, const std::string& source_part) {
    std::string text =
        "\\documentclass{article}\n"
        "\\usepackage{booktabs}\n"
        "\\begin{document}\n"
        "\\begin{table}[htb]\n"
        "\\caption[]{Field harmonics";
    text += source_part;
    text += c.caption_tail;
    text +=
        "\\begin{tabular*}{\\columnwidth}{@{\\extracolsep{\\fill}}lcc}\n"
        "\\toprule\n"
        "Field harmonic&Normal units&Skew units\\\\\n"
        "\\midrule\n";
    for (int i = 0; i < kOrders; ++i) {
        const Entry* e = entry_of(c, i);
        // An order without an entry is expected as "0.00&0.00".
        text += std::string(kOrderNames[i]) + "&" + (e ? e->latex : "0.00&0.00") + "\\\\\n";
    }
    text +=
        "\\bottomrule\n"
        "\\end{tabular*}\n"
        "\\label{tab:rotatingcoil}\n"
        "\\end{table}\n"
        "\\end{document}";
    return text;
}

std::string expected_csv(const TableCase& c) {
    // The reference value comes first, then one "normal,skew" line for each order.
    std::string text = std::string(c.csv_first_row) + "\n";
    for (int i = 0; i < kOrders; ++i) {
        const Entry* e = entry_of(c, i);
        text += std::string(e ? e->csv : "0,0") + "\n";
    }
    // The extra newline makes the file end with an empty line after the last order.
    return text + "\n";
}

TEST_F(HarmonicsTables, LatexTableForDipoleQuadrupoleAndSextupoleReferences) {
    for (const TableCase& c : table_cases()) {
        SCOPED_TRACE(c.label);
        Harmonics h;
        fill(c, &h);
        // Each case overwrites the same file name, and the comparison runs before the next case
        // writes it.
        Harmonics_latex(h.normal.get(), h.skew.get(), c.reference_order, c.radius, "magnet_harmonics.tex", nullptr);
        EXPECT_EQ(read_file("magnet_harmonics.tex"), expected_latex(c, ""));
    }
}

TEST_F(HarmonicsTables, CsvTableForDipoleQuadrupoleAndSextupoleReferences) {
    for (const TableCase& c : table_cases()) {
        SCOPED_TRACE(c.label);
        Harmonics h;
        fill(c, &h);
        Harmonics_csv(h.normal.get(), h.skew.get(), c.reference_order, c.radius, "magnet_harmonics.csv");
        EXPECT_EQ(read_file("magnet_harmonics.csv"), expected_csv(c));
    }
}

TEST_F(HarmonicsTables, CaptionOfTheToolsDefaultQuadrupole) {
    // R=0.03 quad=30: gfr = 2/3 R, B_1 = 30 T/m x 0.02 m.
    OwnedVector normal(vector_new(kOrders));
    OwnedVector skew(vector_new(kOrders));
    // 0.6666666666666666 * 0.03 prints as R=20mm. B_1 = 30 * 0.02 = 0.6 T gives 0.6 / 0.02 = 30
    // T/m in the caption. 2e-4 of B_1 is 2.00 units in the dodecapole row (index 5), and -0.5e-4
    // is -0.50 in the octupole row (index 3).
    const double gfr = 0.6666666666666666 * 0.03;
    normal[1] = 30 * gfr;
    normal[5] = 2e-4 * normal[1];
    skew[3] = -0.5e-4 * normal[1];
    Harmonics_latex(normal.get(), skew.get(), 1, gfr, "q.tex", nullptr);
    const std::string text = read_file("q.tex");
    EXPECT_NE(text.find("\\caption[]{Field harmonics at R=20mm.  The reference field component is 30 T/m.}\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nQuadrupole&10000.00&0.00\\\\\n"), std::string::npos);
    EXPECT_NE(text.find("\nOctupole&0.00&-0.50\\\\\n"), std::string::npos);
    EXPECT_NE(text.find("\nDodecapole&2.00&0.00\\\\\n"), std::string::npos);
}

TEST_F(HarmonicsTables, SourceNameIsEscapedForLatex) {
    const TableCase& c = table_cases()[1];
    Harmonics h;
    fill(c, &h);
    // Backslashes first: the backslash inserted before "_" stays single.
    Harmonics_latex(h.normal.get(), h.skew.get(), c.reference_order, c.radius, "named.tex", "run_2\\a_b");
    // With a source name the caption gains " from " and the escaped name: "_" becomes "\_" and "\"
    // becomes "\textbackslash ".
    EXPECT_EQ(read_file("named.tex"), expected_latex(c, " from run\\_2\\textbackslash a\\_b"));
}

TEST_F(HarmonicsTables, TablesThatCannotBeCreatedAreFatal) {
    // A path inside a missing directory fails for every user, root included.
    OwnedVector normal(vector_new(3));
    OwnedVector skew(vector_new(3));
    normal[1] = 0.5;
    ReportCapture capture;
    try {
        Harmonics_latex(normal.get(), skew.get(), 1, 0.02, "missing/magnet_harmonics.tex", nullptr);
        ADD_FAILURE() << "no fatal report";
    } catch (const FatalReport& fatal) {
        EXPECT_STREQ(fatal.what(), "Cannot open missing/magnet_harmonics.tex for writing: No such file or directory");
        // Both writers report failures as FatalReport with this source.
        EXPECT_EQ(fatal.source, "wedgeopt_tool");
    }
    try {
        Harmonics_csv(normal.get(), skew.get(), 1, 0.02, "missing/magnet_harmonics.csv");
        ADD_FAILURE() << "no fatal report";
    } catch (const FatalReport& fatal) {
        EXPECT_STREQ(fatal.what(), "Cannot open missing/magnet_harmonics.csv for writing: No such file or directory");
        EXPECT_EQ(fatal.source, "wedgeopt_tool");
    }
    // The failed calls create no directory on the way.
    EXPECT_FALSE(std::filesystem::exists("missing"));
}

std::string fprint_to_text(const double* const* matrix, int by_columns, const char* format, const char* separator) {
    char* buffer = nullptr;
    size_t size = 0;
    // open_memstream collects the stream into a malloc'd buffer. After fclose, buffer and size
    // hold the text, so the string is copied before free.
    FILE* stream = open_memstream(&buffer, &size);
    matrix_fprint(matrix, stream, by_columns, format, separator);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

TEST(MatrixFprint, RowAndColumnOrderEndWithAnEmptyLine) {
    OwnedMatrix m(matrix_new(2, 3));
    const double values[2][3] = {{1, 2.5, -3}, {4, 0.25, 6e20}};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = values[i][j];
    // by_columns 0 prints each row on a line, 1 prints each column on a line. The separator goes
    // only between values, and an empty line ends the output.
    EXPECT_EQ(fprint_to_text(m.get(), 0, "%.16lg", ","), "1,2.5,-3\n4,0.25,6e+20\n\n");
    EXPECT_EQ(fprint_to_text(m.get(), 1, "%.16lg", ","), "1,4\n2.5,0.25\n-3,6e+20\n\n");
    // A fixed width is a minimum, so 6e20 prints in full and widens its column instead of being
    // cut.
    EXPECT_EQ(fprint_to_text(m.get(), 0, "%6.2lf", " | "),
              "  1.00 |   2.50 |  -3.00\n  4.00 |   0.25 | 600000000000000000000.00\n\n");

    OwnedMatrix single(matrix_new(1, 1));
    single[0][0] = 7;
    EXPECT_EQ(fprint_to_text(single.get(), 0, "%g", ","), "7\n\n");
    // A 1x1 matrix prints the same in either order.
    EXPECT_EQ(fprint_to_text(single.get(), 1, "%g", ","), "7\n\n");
}

TEST(MatrixFprint, MatrixWithoutRowsOrColumnsGivesTheEmptyLineAlone) {
    for (const auto& [rows, cols] : std::vector<std::pair<int, int>>{{0, 0}, {0, 3}, {3, 0}}) {
        OwnedMatrix m(matrix_new(rows, cols));
        // With no rows or no columns only the closing empty line is written.
        EXPECT_EQ(fprint_to_text(m.get(), 0, "%g", ","), "\n") << rows << "x" << cols;
        EXPECT_EQ(fprint_to_text(m.get(), 1, "%g", ","), "\n") << rows << "x" << cols;
    }
}

TEST(ReplaceAll, ReplacesEveryOccurrenceLeftToRightWithoutOverlaps) {
    struct Case {
        const char* text;
        const char* find;
        const char* replacement;
        const char* expected;
    };
    // Matching resumes after each replaced span, so "aaa" with "aa" becomes "xa", not "xx".
    const Case cases[] = {
        {"a_b_c", "_", "\\_", "a\\_b\\_c"},
        {"_edge_", "_", "-", "-edge-"},
        {"aaaa", "aa", "b", "bb"},
        {"aaa", "aa", "x", "xa"},
        {"abc", "abc", "", ""},
        {"a", "a", "aa", "aa"},  // the replacement is not scanned again
        {"none here", "_", "\\_", "none here"},
        {"", "x", "y", ""},
        {"keep", "", "zz", "keep"},  // empty find: the text unchanged
        {"", "", "zz", ""},
        {"C:\\dir\\f", "\\", "\\textbackslash ", "C:\\textbackslash dir\\textbackslash f"},
    };
    // A failure names the text and the search string, so the failing case can be found.
    for (const Case& c : cases)
        EXPECT_EQ(replace_all(c.text, c.find, c.replacement), c.expected)
            << "text '" << c.text << "' find '" << c.find << "'";
}

}  // namespace
