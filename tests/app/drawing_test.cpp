// The design's drawing through the real executable: it renders with
// Ghostscript as written, it numbers the blocks of the block table, and the
// PDF page of a magnet larger than a letter page holds all of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/rendered_page.h"
#include "support/run_program.h"

namespace {

// The block names ("Poly N" or "Poly name") and the vertex x extent of the
// polygon rows of a block table.
struct BlockTable {
    std::vector<std::string> names;
    double xmin = 1e300, xmax = -1e300;
};

BlockTable read_block_table(const std::string& text) {
    BlockTable table;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Poly ", 0) != 0) continue;
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
        table.names.push_back(fields[0].substr(5));
        for (size_t i = 3; i + 1 < fields.size(); i += 2) {
            const double x = std::strtod(fields[i].c_str(), nullptr);
            table.xmin = std::fmin(table.xmin, x);
            table.xmax = std::fmax(table.xmax, x);
        }
    }
    return table;
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace

TEST(Drawing, DefaultDesignRendersFromThePostScriptWithItsBlocksNumbered) {
    if (!have_program("gs")) GTEST_SKIP() << "Ghostscript (gs) is not installed";
    ScratchDir dir;
    const ProgramResult run = run_program(WEDGEOPT_EXE, {"R=0.03", "quad=30"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.output;

    const ProgramResult png = run_program(
        "/usr/bin/gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r60", "-sOutputFile=magnet.png",
                        "magnet.ps"},
        dir.path());
    EXPECT_EQ(png.exit_status, 0) << png.output;
    EXPECT_EQ(dir.read("magnet.png").substr(0, 8), "\x89PNG\r\n\x1a\n");

    const RenderedPage page = render_page(dir.file("magnet.ps"), 30);
    ASSERT_GT(page.width, 0) << page.gs_output;
    const MarkedExtent drawn = marked_extent(page);
    EXPECT_GT(drawn.marked, static_cast<long>(page.width) * page.height / 50) << "the page is (nearly) blank";
    EXPECT_GT(drawn.left, 0);
    EXPECT_GT(drawn.top, 0);
    EXPECT_LT(drawn.right, page.width - 1);
    EXPECT_LT(drawn.bottom, page.height - 1);

    const BlockTable table = read_block_table(dir.read("magnet.csv"));
    const std::string drawing = dir.read("magnet.ps");
    ASSERT_FALSE(table.names.empty());
    for (const std::string& name : table.names) EXPECT_EQ(count_of(drawing, "(" + name + ") show\n"), 1) << name;
    EXPECT_EQ(count_of(drawing, ") show\n"), static_cast<int>(table.names.size()) + 1);  // and the scale bar's label
}

// A dipole of 21 cm outer radius: the PDF page holds the whole ring, at full
// size (as wide on the page as the block table's vertices span).
TEST(Drawing, PdfPageOfALargeDipoleHoldsTheWholeRing) {
    if (!have_program("gs") || !have_program("ps2pdf")) GTEST_SKIP() << "Ghostscript or ps2pdf is not installed";
    ScratchDir dir;
    const ProgramResult run = run_program(WEDGEOPT_EXE, {"R=0.1", "dipole=1", "Br=1.4"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.output;
    ASSERT_TRUE(dir.exists("magnet.pdf"));

    constexpr int kDpi = 20;
    const RenderedPage page = render_page(dir.file("magnet.pdf"), kDpi);
    ASSERT_GT(page.width, 0) << page.gs_output;
    const MarkedExtent drawn = marked_extent(page);
    ASSERT_FALSE(drawn.empty());
    EXPECT_GT(drawn.left, 0);
    EXPECT_GT(drawn.top, 0);
    EXPECT_LT(drawn.right, page.width - 1);
    EXPECT_LT(drawn.bottom, page.height - 1);
    const BlockTable table = read_block_table(dir.read("magnet.csv"));
    EXPECT_GT(table.xmax - table.xmin, 0.4);
    EXPECT_NEAR(drawn.width(), (table.xmax - table.xmin) * kDpi / 0.0254, 2);
}
