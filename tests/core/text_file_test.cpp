// The number form and the line checks every small text input passes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/error.h"
#include "core/text_file.h"

// Each text is parsed into a fresh sentinel; an accepted text must give exactly the listed double.
// The table accepts underflow to zero ("1e-400") and the smallest subnormal. It refuses overflow
// past the largest finite value, hex forms, inf and nan, empty or blank text, a bare exponent,
// doubled signs and trailing junk.
TEST(PlainNumber, OnlyWholeFinitePlainDecimals) {
    const struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"1.5e-05", true, 1.5e-05},   {" -0.25\t", true, -0.25},   {"+3", true, 3.0},
        {"3.", true, 3.0},            {".5", true, 0.5},           {"1E3", true, 1000.0},
        {"1e-400", true, 0.0},        {"4.9406564584124654e-324", true, 4.9406564584124654e-324},
        {"1.7976931348623157e308", true, 1.7976931348623157e308},
        {"1e309", false, 0},          {"-1e400", false, 0},        {"0x1", false, 0},
        {"0x1p-3", false, 0},         {"inf", false, 0},           {"-infinity", false, 0},
        {"nan", false, 0},            {"nan(1)", false, 0},        {"", false, 0},
        {" ", false, 0},              {".", false, 0},             {"1e", false, 0},
        {"1e+", false, 0},            {"--1", false, 0},           {"+-1", false, 0},
        {"1,5", false, 0},            {"0.5O", false, 0},          {"1 2", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No accepted case expects -7, so a parser that returns true without writing the value
        // fails the check below.
        double value = -7.0;
        EXPECT_EQ(parse_plain_number(c.text, &value), c.ok);
        if (c.ok) EXPECT_EQ(value, c.value);
    }
}

TEST(TextLines, BoundsAndTheFinalLineEnd) {
    const TextFileLimits limits{.max_total_bytes = 32, .max_line_bytes = 8};
    const struct {
        std::string text;
        std::string message;  // "" when accepted
    } cases[] = {
        {"", ""},
        {"0,1\n2,3\n", ""},
        {"0,1\r\n2,3\r\n", ""},
        {"0,1\n2,3\n  ", ""},  // blanks after the last line end
        {"0,1\n2,3", "t.txt:2: the last line has no line end: the file may be truncated"},
        {"12345678\n", ""},
        {"123456789\n", "t.txt:1: line longer than 8 bytes"},
        {std::string(11, '\n') + "1234567\n" + std::string(14, '\n'), "t.txt: the file is longer than 32 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            check_text_lines(c.text, "t.txt", limits, "test");
            // Reached only when nothing was thrown, so an accepted text must expect the empty
            // message.
            EXPECT_EQ(c.message, "");
        } catch (const WedgeoptError& e) {
            // The text must match whole, file name and line prefix included. An exception of any
            // other type escapes and fails the test.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}
