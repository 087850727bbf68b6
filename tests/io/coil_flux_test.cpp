// The rotating-coil flux table: written and read back to the same doubles,
// and malformed files refused with the file and line.
#include "io/coil_flux.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/error.h"
#include "support/scratch_dir.h"

namespace {

// Exact equality on every value means the writer must print enough digits for each double to parse
// back bit for bit; 360*j/7 and the scaled sines give fractions with no short decimal form.
TEST(CoilFluxTable, ReadsBackTheSameDoubles) {
    ScratchDir dir;
    CoilFlux table;
    for (int j = 0; j < 7; ++j) {
        table.angle_deg.push_back(360.0 * j / 7);
        table.flux.push_back(std::sin(0.1 + j) * 1.2345678901234567e-3 / 3.0);
    }
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so this row shows that negative zero is written and
    // read without error, not that its sign survives.
    table.flux[2] = -0.0;
    // 1e-310 lies below the smallest normal double, so both the printed text and the parser must
    // handle a subnormal without turning it to zero or refusing it.
    table.flux[3] = 1e-310;  // subnormal
    const std::string path = dir.file("flux.csv");
    CoilFlux_save(table, path.c_str());
    // The first 24 characters are the 23-character header and its newline, so any extra text on
    // the first line fails the check.
    EXPECT_EQ(dir.read("flux.csv").substr(0, 24), "Angle (deg),Flux (Wb/m)\n");
    const CoilFlux back = CoilFlux_load(path.c_str());
    ASSERT_EQ(back.angle_deg.size(), 7u);
    for (int j = 0; j < 7; ++j) {
        EXPECT_EQ(back.angle_deg[j], table.angle_deg[j]);
        EXPECT_EQ(back.flux[j], table.flux[j]);
    }
}

TEST(CoilFluxTable, ReadsTablesWithoutHeaderAndWithBlankLinesAndCarriageReturns) {
    ScratchDir dir;
    std::FILE* file = std::fopen(dir.file("flux.csv").c_str(), "w");
    // No header, CRLF and LF endings mixed, one empty line and spaces around fields: the loader
    // must skip the empty line and trim each field, which leaves three rows.
    std::fputs("0, 1.5e-3\r\n\n 120 ,-2\r\n240,3\n", file);
    std::fclose(file);
    const CoilFlux table = CoilFlux_load(dir.file("flux.csv").c_str());
    ASSERT_EQ(table.flux.size(), 3u);
    EXPECT_EQ(table.angle_deg[1], 120.0);
    EXPECT_EQ(table.flux[0], 1.5e-3);
    EXPECT_EQ(table.flux[2], 3.0);
}

TEST(CoilFluxTable, RefusesMalformedFilesNamingTheLine) {
    struct Case {
        const char* text;
        const char* message_part;
    };
    // Line numbers count from 1 and include any header. "nan" parses as a number and then fails
    // the finiteness check, while "1e999" overflows while parsing and is reported as not two
    // numbers.
    const Case cases[] = {
        {"Angle,Flux\n0,1\n10,1,2\n", "flux.csv:3: expected two numbers"},
        {"0,1\n10\n", "flux.csv:2: expected two numbers"},
        {"0,1\n10,abc\n", "flux.csv:2: expected two numbers"},
        {"0,1\nten,1\n", "flux.csv:2: expected two numbers"},
        {"0,1\n10,\n", "flux.csv:2: expected two numbers"},
        {"0,1\n10,nan\n", "flux.csv:2: angle and flux must be finite"},
        {"0,1\n10,1e999\n", "flux.csv:2: expected two numbers"},
        {"Angle (deg),Flux (Wb/m)\n", "has no rows"},
        {"", "has no rows"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        // The same path is rewritten for each case, so no text from an earlier case remains.
        std::FILE* file = std::fopen(dir.file("flux.csv").c_str(), "w");
        std::fputs(c.text, file);
        std::fclose(file);
        try {
            CoilFlux_load(dir.file("flux.csv").c_str());
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const WedgeoptError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
    }
    // A file that does not exist raises the same WedgeoptError type as a malformed one.
    EXPECT_THROW(CoilFlux_load(dir.file("missing.csv").c_str()), WedgeoptError);
}

}  // namespace
