// Hand-edited, damaged and hostile input files through the executable: every
// reader takes only plain decimal numbers, says which file, line and field
// it could not read, refuses a file cut short, and reads a polygon listed in
// either order as the same block; results that overflow a double end the run
// with a report naming the block, never with inf or nan in a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/child_processes.h"
#include "support/run_program.h"
#include "support/text_files.h"

namespace {

namespace fs = std::filesystem;

std::string golden(const std::string& file) {
    return read_text_file(fs::path(WEDGEOPT_SOURCE_DIR) / "tests" / "golden" / "quadrupole" / file);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// A row from its fields.
std::string row_of(const std::vector<std::string>& fields) {
    std::string row;
    for (std::size_t i = 0; i < fields.size(); ++i) row += (i ? "," : "") + fields[i];
    return row;
}

// The quadrupole's block table with field `field` (from 1) of line `line`
// (from 1) replaced.
std::string with_field(int line, int field, const std::string& value) {
    std::vector<std::string> lines = lines_of(golden("magnet.csv"));
    std::vector<std::string> fields = fields_of(lines[line - 1]);
    fields[field - 1] = (field == 2 || field == 4 ? " " : "") + value;
    lines[line - 1] = row_of(fields);
    return joined(lines);
}

// The table with line 2 (block 1) rewritten by `edit` on its vertices.
template <class Edit>
std::string with_block1_vertices(Edit edit) {
    std::vector<std::string> lines = lines_of(golden("magnet.csv"));
    std::vector<std::string> fields = fields_of(lines[1]);
    std::vector<std::pair<std::string, std::string>> vertices;
    for (std::size_t i = 3; i + 1 < fields.size(); i += 2) vertices.emplace_back(fields[i], fields[i + 1]);
    edit(&vertices);
    fields.resize(3);
    for (const auto& [x, y] : vertices) {
        fields.push_back(fields.size() == 3 ? " " + x : x);
        fields.push_back(y);
    }
    for (std::string& f : fields)
        if (f.size() > 1 && f[0] == ' ' && f[1] == ' ') f.erase(0, 1);
    lines[1] = row_of(fields);
    return joined(lines);
}

// The table with every vertex coordinate multiplied by `factor`.
std::string scaled(double factor) {
    std::vector<std::string> lines = lines_of(golden("magnet.csv"));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> fields = fields_of(lines[i]);
        for (std::size_t k = 3; k < fields.size(); ++k) {
            char text[32];
            std::snprintf(text, sizeof text, "%.9g", std::strtod(fields[k].c_str(), nullptr) * factor);
            fields[k] = (k == 3 ? " " : "") + std::string(text);
        }
        lines[i] = row_of(fields);
    }
    return joined(lines);
}

struct TableCase {
    std::string what;
    std::string table;             // magnet.csv
    std::vector<std::string> args;  // after "analyse magnet.csv"
    int exit_status;
    std::string message;            // expected in the console text ("" for none)
};

}  // namespace

TEST(TableInput, DamagedOrHostileBlockTablesThroughAnalyse) {
    const std::string table = golden("magnet.csv");
    const long line_count = static_cast<long>(std::count(table.begin(), table.end(), '\n'));
    const std::string half = table.substr(0, table.size() / 2);
    const long half_line = static_cast<long>(std::count(half.begin(), half.end(), '\n')) + 1;
    const auto reversed = with_block1_vertices([](auto* v) { std::reverse(v->begin(), v->end()); });

    const std::vector<TableCase> cases = {
        {"as designed", table, {}, 0, ""},
        // one digit of block 1's B_x typed as the letter O: before, the name
        // absorbed it and the vertex coordinates were read as remanence
        {"mistyped digit", with_field(2, 2, "0.5943O484"), {}, 1,
         "magnet.csv:2: field 2 '0.5943O484' is not a number"},
        {"hexadecimal", with_field(2, 2, "0x1"), {}, 1, "magnet.csv:2: field 2 '0x1' is not a number"},
        {"hexadecimal coordinate", with_field(3, 5, "0x1p-5"), {}, 1, "magnet.csv:3: field 5 '0x1p-5' is not a number"},
        {"nan remanence", with_field(2, 2, "nan"), {}, 1, "magnet.csv:2: field 2 'nan' is not a finite number"},
        {"inf coordinate", with_field(4, 6, "-inf"), {}, 1, "magnet.csv:4: field 6 '-inf' is not a finite number"},
        {"last bytes cut", table.substr(0, table.size() - 4), {}, 1,
         "magnet.csv:" + std::to_string(line_count) + ": the last line has no line end: the file may be truncated"},
        {"cut mid-table", half, {}, 1,
         "magnet.csv:" + std::to_string(half_line) + ": the last line has no line end: the file may be truncated"},
        // the same polygon listed counter-clockwise: the same field, one warning
        {"block 1 reversed", reversed, {}, 0,
         "magnet.csv: 1 polygon block listed counter-clockwise (the first: 'Poly 1' on line 2); read as the same "
         "polygon clockwise, the field does not depend on the order of the vertices"},
        {"block 1 a bow tie", with_block1_vertices([](auto* v) { std::swap((*v)[1], (*v)[2]); }), {}, 1,
         "magnet.csv:2: block 'Poly 1' is not a simple polygon: the edge from vertex 1 crosses the edge from "
         "vertex 3"},
        {"coordinates near the largest double",
         with_block1_vertices([](auto* v) {
             *v = {{"-1e308", "0"}, {"-1.7e308", "0"}, {"-1.6e308", "0.7e308"}, {"-0.9e308", "0.4e308"}};
         }),
         {}, 1,
         "magnet.csv:2: block 'Poly 1': its area is beyond the range of a double (vertex coordinates too far "
         "apart)"},
        {"remanence near the largest double", with_field(2, 2, "1e308"), {}, 1,
         "[FATAL ERROR] the harmonics at r = 0.02 m are not finite numbers: polygon block 1 overflows the range of "
         "a double"},
        // every coordinate times 1e-300: the edge sums divide by lengths
        // whose squares underflow
        {"magnet 1e-300 in size", scaled(1e-300), {"gfr=1e-302"}, 1,
         "[FATAL ERROR] the harmonics at r = 1e-302 m are not finite numbers: polygon block 1 overflows the range of "
         "a double"},
        {"magnet 1e300 in size", scaled(1e300), {}, 1,
         "magnet.csv:2: block 'Poly 1': its area is beyond the range of a double"},
    };

    const std::string original_harmonics = golden("magnet_harmonics.csv");
    ScratchDir scratch;
    std::string as_designed;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TableCase& c = cases[i];
        SCOPED_TRACE(c.what);
        const fs::path dir = fs::path(scratch.path()) / ("c" + std::to_string(i));
        fs::create_directories(dir);
        write_file(dir / "magnet.csv", c.table);
        write_file(dir / "magnet.json", golden("magnet.json"));
        std::vector<std::string> args = {"analyse", "magnet.csv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult run = run_program(WEDGEOPT_EXE, args, dir.string());
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_status, c.exit_status) << run.output;
        if (!c.message.empty()) {
            EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        }
        // No non-finite number in any file the run leaves.
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().filename() == "magnet.csv") continue;  // the input
            const std::string bad = non_finite_word(read_text_file(entry.path()));
            EXPECT_TRUE(bad.empty()) << entry.path().filename() << ": ..." << bad << "...";
        }
        if (c.exit_status != 0) {
            EXPECT_FALSE(fs::exists(dir / "magnet_analyse_harmonics.csv"));
            continue;
        }
        const std::string harmonics = read_text_file(dir / "magnet_analyse_harmonics.csv");
        if (i == 0) as_designed = harmonics;
        if (c.what == "block 1 reversed") {
            // The reversed block gives the harmonics of the table as designed, to the last digit.
            EXPECT_EQ(harmonics, as_designed);
            const std::string warning = "listed counter-clockwise";
            const std::size_t first = run.output.find(warning);
            EXPECT_EQ(run.output.find(warning, first + 1), std::string::npos) << "one warning per table";
        } else if (i != 0) {
            EXPECT_EQ(run.output.find("counter-clockwise"), std::string::npos) << run.output;
        }
    }
}

// The other text inputs: the flux table of `coil analyse`, the site file and
// the measured harmonics of `shim`, and the grid of `sweep`.  A hexadecimal,
// non-finite or cut-off number is a fatal report naming file:line before any
// work; a field that overflows ends `coil simulate` and `tolerance` naming
// the block before any file is written.
TEST(TableInput, DamagedInputFilesOfTheOtherCommands) {
    const std::string flux = "Angle (deg),Flux (Wb/m)\n0,1e-3\n90,0\n180,-1e-3\n270,0\n";
    // The tidy harmonics table analyse writes, for measured=.
    const std::string harmonics =
        "order,poles,name,normal_T,skew_T,normal_units,skew_units,reference_order,reference_part,radius_m,cx_m,cy_m\n"
        "1,2,dipole,0,0,0,0,2,normal,0.02,0,0\n"
        "2,4,quadrupole,0.6,0,10000,0,2,normal,0.02,0,0\n";
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::string file;  // written as input.csv
        std::string message;
    };
    const std::vector<Case> cases = {
        {"flux hexadecimal", {"coil", "analyse", "input.csv", "rcoil=0.005,0.025", "gfr=0.02"},
         "Angle (deg),Flux (Wb/m)\n0,1e-3\n90,0x1\n", "input.csv:3: expected two numbers"},
        {"flux cut off", {"coil", "analyse", "input.csv", "rcoil=0.005,0.025", "gfr=0.02"},
         flux.substr(0, flux.size() - 3), "input.csv:5: the last line has no line end: the file may be truncated"},
        {"flux nan", {"coil", "analyse", "input.csv", "rcoil=0.005,0.025", "gfr=0.02"},
         "0,1e-3\n90,nan\n", "input.csv:2: angle and flux must be finite"},
        {"site inf", {"shim", "magnet.csv", "sitefile=input.csv"}, "0.025,0\n0,inf\n",
         "input.csv:2: '0,inf' is not a site x,y in metres"},
        {"site hexadecimal", {"shim", "magnet.csv", "sitefile=input.csv"}, "0.025,0\n0x1,0\n",
         "input.csv:2: '0x1,0' is not a site x,y in metres"},
        {"sites cut off", {"shim", "magnet.csv", "sitefile=input.csv"}, "0.025,0\n0,0.02",
         "input.csv:2: the last line has no line end: the file may be truncated"},
        {"measured nan", {"shim", "magnet.csv", "sites=8", "rs=0.025", "measured=input.csv"},
         harmonics + "3,6,sextupole,nan,0,0,0,2,normal,0.02,0,0\n", "input.csv:4: field 4 'nan' is not a finite number"},
        {"measured cut off", {"shim", "magnet.csv", "sites=8", "rs=0.025", "measured=input.csv"},
         harmonics.substr(0, harmonics.size() - 1),
         "input.csv:3: the last line has no line end: the file may be truncated"},
        {"grid cut off", {"sweep", "input.csv"}, "R,quad\n0.03,3", "input.csv:2: the last line has no line end"},
        // a remanence near the largest double: the field sums overflow
        {"coil in an overflowing field", {"coil", "simulate", "input.csv", "rcoil=0.005,0.015"},
         with_field(2, 2, "1e308"),
         "the harmonics at r = 0.015 m are not finite numbers: polygon block 1 overflows the range of a double"},
        {"tolerances of an overflowing field", {"tolerance", "input.csv", "trials=20", "gfr=0.02"},
         with_field(2, 2, "1e308"),
         "the harmonics at r = 0.02 m are not finite numbers: polygon block 1 overflows the range of a double"},
    };
    ScratchDir scratch;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const fs::path dir = fs::path(scratch.path()) / ("c" + std::to_string(i));
        fs::create_directories(dir);
        write_file(dir / "magnet.csv", golden("magnet.csv"));
        write_file(dir / "magnet.json", golden("magnet.json"));
        write_file(dir / "input.csv", c.file);
        const ProgramResult run = run_program(WEDGEOPT_EXE, c.args, dir.string());
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_status, 1) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
        EXPECT_EQ(files, 3u) << "no output before the input is read";
    }
}
