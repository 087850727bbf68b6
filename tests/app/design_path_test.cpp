// One design path: a sweep row's folder holds the files the command line
// writes for the same switches (the PDF and the log dates, the statistics
// row's own path and the row file excepted), for a normal, a skew-only, an
// oval and a permeable request; the skew-only row refers its figures to the
// requested skew quadrupole, as the command line does.  And a grid's name
// cells stay inside their row folders.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/text_files.h"

namespace {

namespace fs = std::filesystem;

// The four kinds of request, as command-line switches in the grid's column
// order (so that the request text, which heads the drawing, is the same).
const char* const kColumns = "R,quad,p4s,symmetry,dipole,yoval,mur,hcj";
const std::vector<std::vector<std::string>> kRequests = {
    {"R=0.03", "quad=30"},
    {"R=0.03", "p4s=30", "symmetry=1"},
    {"R=0.03", "dipole=0.2", "yoval=0.01"},
    {"R=0.03", "quad=30", "mur=1.05", "hcj=900"},  // hcj: a warning, so the log is compared too
};

// The grid line of a request: each switch's value in its column.
std::string grid_line(const std::vector<std::string>& request) {
    const std::vector<std::string> columns = fields_of(kColumns);
    std::vector<std::string> cells(columns.size());
    for (const std::string& s : request) {
        const std::size_t equals = s.find('=');
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (columns[c] == s.substr(0, equals)) cells[c] = s.substr(equals + 1);
    }
    std::string line;
    for (std::size_t c = 0; c < cells.size(); ++c) line += (c ? "," : "") + cells[c];
    return line + "\n";
}

std::set<std::string> file_names(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// A log without the date and time that open each line.
std::string without_dates(const std::string& log) {
    std::string out;
    for (const std::string& line : lines_of(log)) {
        const std::size_t date_end = line.find(' ');
        out += line.substr(line.find(' ', date_end + 1) + 1) + "\n";
    }
    return out;
}

// A PDF with its dates and the identifiers made from them blanked.  The
// trailer's file identifier is hex or a literal string of any bytes
// (brackets included), so everything up to the trailer's end goes.
std::string without_pdf_dates(const std::string& pdf) {
    static const std::regex dates(R"((D:\d{14}[^)>]*|\d{4}-\d\d-\d\dT[\d:+\-Z.]+|uuid:[0-9a-f\-]+|<[0-9A-Fa-f]{32}>))");
    static const std::regex trailer_id(R"(/ID \[[\s\S]*?\]\n>>)");
    return std::regex_replace(std::regex_replace(pdf, trailer_id, "/ID #\n>>"), dates, "#");
}

// Checks that `other` holds the command line's files of `cli` byte for byte
// but for the listed exceptions; `base` is the block-table path the other
// run's statistics row names.
void expect_same_result_set(const fs::path& cli, const fs::path& other, const std::string& base) {
    std::set<std::string> other_names = file_names(other);
    other_names.erase("sweep_row.csv");
    ASSERT_EQ(other_names, file_names(cli));
    for (const std::string& name : file_names(cli)) {
        SCOPED_TRACE(name);
        const std::string a = read_file(cli / name);
        const std::string b = read_file(other / name);
        if (name == "magnet_stats.csv") {
            const std::vector<std::string> rows_a = lines_of(a);
            const std::vector<std::string> rows_b = lines_of(b);
            ASSERT_EQ(rows_a.size(), 2u);
            ASSERT_EQ(rows_b.size(), 2u);
            EXPECT_EQ(rows_b[0], rows_a[0]);
            EXPECT_EQ(rows_a[1].substr(0, rows_a[1].find(',')), "magnet.csv");
            EXPECT_EQ(rows_b[1].substr(0, rows_b[1].find(',')), base);
            EXPECT_EQ(rows_b[1].substr(rows_b[1].find(',')), rows_a[1].substr(rows_a[1].find(',')));
        } else if (name == "warnings.log") {
            EXPECT_EQ(without_dates(b), without_dates(a));
        } else if (name == "magnet.pdf") {
            EXPECT_EQ(without_pdf_dates(b), without_pdf_dates(a));
        } else {
            EXPECT_EQ(b, a);
        }
    }
}

// The statistics row's field `header` (as the table names it).
std::string stats_field(const fs::path& table, const std::string& header) {
    const std::vector<std::string> rows = lines_of(read_file(table));
    const std::vector<std::string> names = fields_of(rows.at(0));
    const std::vector<std::string> values = fields_of(rows.at(1));
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == header) return values.at(i);
    ADD_FAILURE() << "no column " << header;
    return {};
}

}  // namespace

TEST(DesignPath, SweepRowsWriteTheCommandLinesFilesForEveryKindOfRequest) {
    ScratchDir scratch;
    const fs::path root = scratch.path();
    std::string grid = std::string(kColumns) + "\n";
    for (const auto& request : kRequests) grid += grid_line(request);
    fs::create_directories(root / "sweep");
    std::ofstream(root / "sweep" / "paths.csv") << grid;
    const ProgramResult sweep = run_program(WEDGEOPT_EXE, {"sweep", "paths.csv", "jobs=2", "pdf=1"},
                                            (root / "sweep").string());
    EXPECT_NE(sweep.output.find("Sweep paths: 4 rows, 4 converged, 0 failed"), std::string::npos) << sweep.output;

    for (std::size_t k = 0; k < kRequests.size(); ++k) {
        SCOPED_TRACE(grid_line(kRequests[k]));
        const fs::path cli = root / ("cli" + std::to_string(k + 1));
        fs::create_directories(cli);
        const ProgramResult design = run_program(WEDGEOPT_EXE, kRequests[k], cli.string());
        EXPECT_EQ(design.exit_status, 0) << design.output;
        const std::string row = "paths_row" + std::to_string(k + 1);
        expect_same_result_set(cli, root / "sweep" / row, row + "/magnet.csv");
    }
    EXPECT_TRUE(fs::exists(root / "cli4" / "warnings.log"));

    // The skew-only request: units of the requested skew quadrupole.  Its
    // summary row has the statistics row's strength error and size, finite.
    const std::vector<std::string> summary = lines_of(read_file(root / "sweep" / "paths_summary.csv"));
    ASSERT_EQ(summary.size(), 5u);
    const std::vector<std::string> names = fields_of(summary[0]);
    const std::vector<std::string> skew_row = fields_of(summary[2]);
    const auto cell = [&](const char* column) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == column) return skew_row.at(i);
        ADD_FAILURE() << "no column " << column;
        return std::string();
    };
    const fs::path skew_stats = root / "cli2" / "magnet_stats.csv";
    const double strength_error = std::stod(cell("strength_error"));
    EXPECT_TRUE(std::isfinite(strength_error));
    EXPECT_LT(std::fabs(strength_error), 1e-3);
    EXPECT_EQ(cell("strength_error"), stats_field(skew_stats, "Strength error (relative)"));
    EXPECT_NEAR(std::stod(cell("area_m2")) * 1e4, std::stod(stats_field(skew_stats, " Area (cm^2)")), 1e-9);
    EXPECT_NEAR(std::stod(cell("max_radius_m")) * 1e2, std::stod(stats_field(skew_stats, "Max radius (cm)")), 1e-9);
    EXPECT_TRUE(std::isfinite(std::stod(cell("worst_unwanted_units"))));
    EXPECT_LT(std::fabs(std::stod(stats_field(skew_stats, "Max harmonic (units)"))), 100.0);
}

TEST(DesignPath, AGridsNameCellsStayInTheirRowFolders) {
    ScratchDir scratch;
    const fs::path folder = fs::path(scratch.path()) / "sweep";
    fs::create_directories(folder);
    const char* const refused[] = {"../escape", "/tmp/wedgeopt-escape", "sub/x", "..", ".", "a\\b"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        // Line 4: after a comment, the header and a good row.
        std::ofstream(folder / "names.csv") << "# names\nR,quad,name\n0.03,30,good\n0.03,30," << name << "\n";
        const ProgramResult result = run_program(WEDGEOPT_EXE, {"sweep", "names.csv"}, folder.string());
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_NE(result.output.find(std::string("[FATAL ERROR] names.csv:4: name=") + name +
                                     " is not a plain file name: a row's files stay in its folder"),
                  std::string::npos)
            << result.output;
        // Refused before any row ran.
        EXPECT_EQ(file_names(folder), std::set<std::string>{"names.csv"});
    }
    EXPECT_FALSE(fs::exists(fs::path(scratch.path()) / "escape.csv"));
    EXPECT_FALSE(fs::exists("/tmp/wedgeopt-escape.csv"));
}
