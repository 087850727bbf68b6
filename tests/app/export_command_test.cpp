// wedgeopt export through the executable: every format of one table, the
// volumes table against the design's own area, several magnets on one
// sheet, and unusable formats as fatal reports.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/text_files.h"

namespace {

// Golden quadrupole folder; the tests copy its block table, and for the full export its JSON too.
const std::string kGolden = std::string(WEDGEOPT_SOURCE_DIR) + "/tests/golden/quadrupole/";

int count_of(const std::string& text, const std::string& word) {
    int count = 0;
    // The search resumes one character after each match, so matches that share characters are each
    // counted.
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

}  // namespace

TEST(ExportCommand, AllFormatsOfADesignedTable) {
    ScratchDir dir;
    std::ofstream(dir.file("magnet.csv")) << read_file(kGolden + "magnet.csv");
    // The JSON beside the table supplies the goal circle and the aperture that the DXF draws.
    std::ofstream(dir.file("magnet.json")) << read_file(kGolden + "magnet.json");
    const ProgramResult run = run_program(
        WEDGEOPT_EXE, {"export", "magnet.csv", "format=all", "length=0.05", "density=8000"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.output;

    // The DXF: the 16 blocks, and the goal circle and aperture from the design's JSON beside the table.
    const std::string dxf = dir.read("magnet_export.dxf");
    // The golden table has 16 blocks: one polyline each in the DXF, and one outline text file
    // each, named Poly_1 to Poly_16.
    EXPECT_EQ(count_of(dxf, "\nLWPOLYLINE\n"), 16);
    EXPECT_NE(dxf.find("\ngoal_circles\n"), std::string::npos);
    EXPECT_NE(dxf.find("\naperture\n"), std::string::npos);
    for (int block = 1; block <= 16; ++block)
        EXPECT_TRUE(dir.exists("magnet_export_Poly_" + std::to_string(block) + ".txt")) << block;
    EXPECT_TRUE(dir.exists("magnet_export_piece1.ps"));
    EXPECT_TRUE(dir.exists("magnet_export_sheet.ps"));

    // The total row against the area the design reported for this table.
    const std::string json = read_file(kGolden + "magnet.json");
    // The area is found by text search rather than by parsing the JSON: stod reads the number that
    // follows the 10-character key and stops at the comma after it.
    const std::size_t at = json.find("\"area_m2\":");
    ASSERT_NE(at, std::string::npos);
    // m² × 1e6 gives mm², the unit of the volumes table.
    const double area_mm2 = std::stod(json.substr(at + 10)) * 1e6;
    const std::vector<std::string> rows = lines_of(dir.read("magnet_export_volumes.csv"));
    // 18 rows: a header, one row per block and the total.
    ASSERT_EQ(rows.size(), 18u) << "header, 16 blocks, total";
    const std::string& total = rows.back();
    ASSERT_EQ(total.rfind("Total,", 0), 0u) << total;
    std::vector<double> sums;
    // Starts after "Total," (6 characters); the loop reads the first three sums: area, volume and
    // mass.
    std::size_t from = 6;
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = total.find(',', from);
        sums.push_back(std::stod(total.substr(from, comma - from)));
        from = comma + 1;
    }
    EXPECT_NEAR(sums[0] / area_mm2, 1.0, 1e-6) << "area, mm^2";
    EXPECT_NEAR(sums[1] / (area_mm2 * 50.0), 1.0, 1e-6) << "volume, mm^3, for a length of 50 mm";
    // Mass follows from mm² × 50 mm = mm³, then × 1e-9 to m³, then × 8000 to kg.
    EXPECT_NEAR(sums[2] / (area_mm2 * 50.0 * 1e-9 * 8000.0), 1.0, 1e-6) << "mass, kg";
}

// Two tables go together only with format=sheet; the sheet is named after the first table, and no
// DXF is written.
TEST(ExportCommand, SeveralTablesGoOnOneSheet) {
    ScratchDir dir;
    std::ofstream(dir.file("a.csv")) << read_file(kGolden + "magnet.csv");
    std::ofstream(dir.file("b.csv")) << read_file(kGolden + "magnet.csv");
    const ProgramResult run = run_program(WEDGEOPT_EXE, {"export", "a.csv", "b.csv", "format=sheet"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("2 magnets"), std::string::npos) << run.output;
    EXPECT_TRUE(dir.exists("a_export_sheet.ps"));
    EXPECT_FALSE(dir.exists("a_export.dxf"));
}

TEST(ExportCommand, UnusableRequestsAreFatalReports) {
    ScratchDir dir;
    std::ofstream(dir.file("a.csv")) << read_file(kGolden + "magnet.csv");
    std::ofstream(dir.file("b.csv")) << read_file(kGolden + "magnet.csv");
    // Each message is a fragment of the expected fatal report: an unknown format lists the
    // accepted ones, a DXF of two tables points to format=sheet, and the others name length= or
    // piece.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"a.csv", "format=step"}, "dxf, outline, pieces, volumes, sheet or all"},
        {{"a.csv", "b.csv", "format=dxf"}, "format=sheet"},
        {{"a.csv", "length=-1"}, "length="},
        {{"a.csv", "format=pieces", "scale=1e3"}, "piece"},
    };
    for (const auto& [args, message] : cases) {
        std::vector<std::string> all = {"export"};
        all.insert(all.end(), args.begin(), args.end());
        const ProgramResult run = run_program(WEDGEOPT_EXE, all, dir.path());
        // args.back() names the failing case in the output.
        EXPECT_EQ(run.exit_status, 1) << args.back() << "\n" << run.output;
        EXPECT_NE(run.output.find("FATAL ERROR"), std::string::npos) << args.back() << "\n" << run.output;
        EXPECT_NE(run.output.find(message), std::string::npos) << args.back() << "\n" << run.output;
    }
    // No refused run left a DXF, not even the two-table DXF request.
    EXPECT_FALSE(dir.exists("a_export.dxf"));
}
