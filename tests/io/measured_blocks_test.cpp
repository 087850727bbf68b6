// The measured-block table: both forms read, CRLF and blank lines taken,
// every malformed row refused with file:line and the field, and a table
// written back reads to the same doubles.
#include "io/measured_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"

namespace {

TEST(MeasuredBlocks, ReadsBothFormsWithCrlfBlankLinesAndBlanksRoundFields) {
    const MeasuredBlocks angle =
        MeasuredBlocks_parse("Block, Piece ,BR_T,angle_deg\r\n\r\n A-17 ,3,1.071,-0.8\r\nB 2,1,1.06,+2\r\n", "m.csv");
    EXPECT_EQ(angle.form, MeasuredForm::angle);
    ASSERT_EQ(angle.blocks.size(), 2u);
    EXPECT_EQ(angle.blocks[0].id, "A-17");
    EXPECT_EQ(angle.blocks[0].piece, 3);
    EXPECT_EQ(angle.blocks[0].first, 1.071);
    EXPECT_EQ(angle.blocks[0].second, -0.8);
    EXPECT_EQ(angle.blocks[0].line, 3);
    EXPECT_EQ(angle.blocks[1].id, "B 2");

    const MeasuredBlocks vector = MeasuredBlocks_parse("block,piece,brx_T,bry_T\n7,2,0.5,-0.9\n", "v.csv");
    EXPECT_EQ(vector.form, MeasuredForm::vector);
    EXPECT_EQ(vector.blocks[0].id, "7");
    EXPECT_EQ(vector.blocks[0].first, 0.5);
    EXPECT_EQ(vector.blocks[0].second, -0.9);
}

TEST(MeasuredBlocks, WrittenTableReadsBackToTheSameDoubles) {
    MeasuredBlocks table;
    table.form = MeasuredForm::vector;
    table.blocks = {{"x1", 1, 0.1 + 0.2, -1.0 / 3.0, 0}, {"x2", 12, 1e-300, 6.02214076e23, 0}};
    const std::string text = MeasuredBlocks_format(table);
    const MeasuredBlocks back = MeasuredBlocks_parse(text, "w.csv");
    ASSERT_EQ(back.blocks.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back.blocks[i].id, table.blocks[i].id);
        EXPECT_EQ(back.blocks[i].piece, table.blocks[i].piece);
        EXPECT_EQ(back.blocks[i].first, table.blocks[i].first);
        EXPECT_EQ(back.blocks[i].second, table.blocks[i].second);
    }
    EXPECT_EQ(MeasuredBlocks_format(back), text);
}

TEST(MeasuredBlocks, MalformedTablesAreRefusedWithFileLineAndField) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::string a = "block,piece,br_T,angle_deg\n";
    const std::vector<Case> cases = {
        {"", "m.csv: empty: a measured-block table starts with the header"},
        {"\n\n", "m.csv: empty"},
        {"block,piece,br,angle\nA,1,1,0\n", "m.csv:1: the header is not block,piece,br_T,angle_deg nor"},
        {a, "m.csv: no blocks after the header"},
        {a + "A,1,1.07\n", "m.csv:2: a row has 4 fields (block,piece,br_T,angle_deg); this row has 3"},
        {a + "A,1,1.07,0,5\n", "this row has 5"},
        {a + " ,1,1.07,0\n", "m.csv:2: field 1 (block) is empty"},
        {a + "A,1,1.07,0\nB,1,1.07,0\n\nA,2,1.07,0\n", "m.csv:5: block 'A' is listed twice (first on line 2)"},
        {a + "A,0,1.07,0\n", "m.csv:2: field 2 (piece) '0' is not a piece number"},
        {a + "A,1.5,1.07,0\n", "field 2 (piece) '1.5' is not a piece number"},
        {a + "A,x,1.07,0\n", "m.csv:2: field 2 (piece) 'x' is not a plain number"},
        {a + "A,1,1.07T,0\n", "m.csv:2: field 3 (br_T) '1.07T' is not a plain number"},
        {a + "A,1,0,0\n", "field 3 (br_T) '0': the remanence must be greater than 0"},
        {a + "A,1,-1.07,0\n", "the remanence must be greater than 0"},
        {a + "A,1,1.07,nan\n", "field 4 (angle_deg) 'nan' is not a plain number"},
        {a + "A,1,1.07,0x10\n", "is not a plain number"},
        {a + "A,1,1.07,1e999\n", "is not a plain number"},
        {a + "A,1,1.07,180.5\n", "field 4 (angle_deg) '180.5': the deviation must lie within -180 to 180"},
        {"block,piece,brx_T,bry_T\nA,1,0,-0\n", "m.csv:2: fields 3 and 4: the remanence vector is zero"},
        {"block,piece,brx_T,bry_T\nA,1,1.5e308,-1.5e308\n", "beyond the range of a double"},
        {a + "A,1,1.07,0", "the last line has no line end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            MeasuredBlocks_parse(c.text, "m.csv");
            ADD_FAILURE() << "read";
        } catch (const WedgeoptError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(MeasuredBlocks, LinesBeyondTheLimitAreRefused) {
    const std::string text = "block,piece,br_T,angle_deg\n" + std::string(100, 'A') + ",1,1,0\n";
    EXPECT_THROW(MeasuredBlocks_parse(text, "m.csv", {.max_total_bytes = 1 << 20, .max_line_bytes = 64}),
                 WedgeoptError);
    EXPECT_THROW(MeasuredBlocks_parse(text, "m.csv", {.max_total_bytes = 100, .max_line_bytes = 4096}),
                 WedgeoptError);
}

}  // namespace
