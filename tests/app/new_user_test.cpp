// What a new user meets first, through the executable: help and version,
// typos named instead of designed around, units refused, a request without a
// field refused at once, scripted runs that never wait, a one-line verdict,
// and the JSON result that scripts read.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run_program.h"
#include "support/text_files.h"

namespace {

// Arguments for a small quadrupole design that the tests below extend through with() when they
// only need a run that finishes.
const std::vector<std::string> kQuickQuad = {"R=0.03", "gfr=0.00003", "quad=30", "symmetry=4"};

// Takes args by value, so a constant such as kQuickQuad stays unchanged and only the copy grows;
// with(kQuickQuad, {"qaud=10"}) gives five arguments.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

}  // namespace

TEST(NewUser, HelpAndVersionPrintAndExitAtOnce) {
    for (const std::string word : {"--help", "-h", "help"}) {
        SCOPED_TRACE(word);
        ScratchDir dir;
        const ProgramResult run = run_program(WEDGEOPT_EXE, {word}, dir.path());
        EXPECT_EQ(run.exit_status, 0);
        // rfind with position 0 tests a prefix, so the help text must begin with this phrase
        // rather than merely contain it.
        EXPECT_EQ(run.output.rfind("wedgeopt: design two-dimensional Halbach", 0), 0u) << run.output;
        for (const char* part : {"R=0.03", "quad=30", "magnet.csv", "magnet.json", "Exit status"})
            EXPECT_NE(run.output.find(part), std::string::npos) << part;
        // Help must leave the working folder empty, so no result file is written before the text
        // is printed.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
    ScratchDir dir;
    const ProgramResult version = run_program(WEDGEOPT_EXE, {"--version"}, dir.path());
    EXPECT_EQ(version.exit_status, 0);
    // Only the "wedgeopt " prefix and some dot are checked, so any version number passes.
    EXPECT_TRUE(version.output.rfind("wedgeopt ", 0) == 0 && version.output.find('.') != std::string::npos)
        << version.output;
}

TEST(NewUser, TyposAndUnitsAreNamed) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string expected;  // a line of the console
    };
    // A misspelt switch only warns and the run still exits 0, while a malformed number, a unit or
    // a missing field exits 1.
    const std::vector<Case> cases = {
        {with(kQuickQuad, {"qaud=10"}), 0, "[WARNING] qaud is not a known switch; did you mean quad?"},
        {{"R=0.03", "quad=3O"}, 1, "[FATAL ERROR] quad=3O: give a plain number in T/m, e.g. quad=30"},
        {{"R=3cm", "quad=30"}, 1, "[FATAL ERROR] R=3cm: give a plain number in metres, e.g. R=0.03"},
        {{"R=0.03"}, 1,
         "[FATAL ERROR] No wanted field: set at least one of dipole=, quad=, sext=, oct=, dec=, dodec=, p<N>= or "
         "p<N>s= (e.g. R=0.03 quad=30)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ScratchDir dir;
        const ProgramResult run = run_program(WEDGEOPT_EXE, c.args, dir.path());
        EXPECT_EQ(run.exit_status, c.status) << run.output;
        // Newlines on both sides make the expected text match a whole console line, so a longer
        // line that contains it does not count.
        EXPECT_NE(run.output.find("\n" + c.expected + "\n"), std::string::npos) << run.output;
        // A refused run must stop before it writes the block table.
        if (c.status != 0) {
            EXPECT_FALSE(dir.exists("magnet.csv"));
        }
    }
}

// Standard input a pipe that never ends: a warning must not wait for it.
TEST(NewUser, ScriptedRunWithAWarningNeverWaits) {
    ScratchDir dir;
    // exec makes timeout replace the shell, so the 120 s limit applies to the program itself; a
    // run that waited would end by that timeout and not exit 0.
    std::string command = "exec timeout 120 '" WEDGEOPT_EXE "'";
    for (const std::string& a : with(kQuickQuad, {"halfoff=1", "qaud=1"})) command += " " + a;
    // The process substitution gives standard input a pipe from sleep that stays open for 600 s
    // without data, so any read for a key would block.
    command += " < <(exec sleep 600 2>/dev/null)";
    const ProgramResult run = run_program("/bin/bash", {"-c", command}, dir.path());
    EXPECT_EQ(run.exit_status, 0) << run.output;
    // The prompt is still printed; the test passes only because the program goes on without
    // reading a key.
    EXPECT_NE(run.output.find("Press any key to continue program\n"), std::string::npos) << run.output;
}

// The verdict line ends every design; the JSON result agrees with the
// harmonics table and the block table.
TEST(NewUser, VerdictAndJsonResult) {
    ScratchDir dir;
    const ProgramResult run = run_program(WEDGEOPT_EXE, {"R=0.03", "quad=30"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.output;
    const std::string verdict = last_line(run.output);
    EXPECT_EQ(verdict.rfind("Converged: quadrupole 30 T/m within ", 0), 0u) << verdict;
    EXPECT_NE(verdict.find("; worst unwanted "), std::string::npos) << verdict;
    EXPECT_NE(verdict.find(" units at r = 20 mm"), std::string::npos) << verdict;

    std::ifstream in(dir.file("magnet.json"));
    const nlohmann::json result = nlohmann::json::parse(in);
    EXPECT_TRUE(result.at("converged").get<bool>());
    EXPECT_EQ(result.at("settings").at("R").get<double>(), 0.03);
    EXPECT_EQ(result.at("harmonics").at("reference").at("name"), "quadrupole");
    // One history entry is expected for each iteration counted.
    EXPECT_EQ(result.at("history").size(), result.at("iterations").get<std::size_t>());

    // Units against the harmonics table (row order+1, normal and skew in units).
    const std::vector<std::string> rows = lines_of(dir.read("magnet_harmonics.csv"));
    const nlohmann::json& orders = result.at("harmonics").at("orders");
    // Row i+1 of the harmonics table matches orders[i] because row 0 is the header: orders[1] is
    // order 2 with 4 poles and is checked against the third line.
    ASSERT_EQ(orders.size(), 20u);
    for (std::size_t i = 0; i < orders.size(); ++i) {
        const std::string& row = rows[i + 1];
        const double normal_units = std::stod(row.substr(0, row.find(',')));
        EXPECT_EQ(orders[i].at("order").get<int>(), static_cast<int>(i) + 1);
        EXPECT_EQ(orders[i].at("poles").get<int>(), 2 * (static_cast<int>(i) + 1));
        // The tolerance is relative with an absolute floor, 1e-9 * (1 + |units|), so values near
        // zero are still compared sensibly.
        EXPECT_NEAR(orders[i].at("normal_units").get<double>(), normal_units, 1e-9 * (1 + std::fabs(normal_units)));
    }
    // Blocks against the block table: the first vertex of each block.
    const std::vector<std::string> table = lines_of(dir.read("magnet.csv"));
    const nlohmann::json& blocks = result.at("blocks");
    // The block table holds a header plus one row per block.
    ASSERT_EQ(blocks.size() + 1, table.size());
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        std::vector<double> fields;
        // The first column is dropped and the rest is split on commas, so fields[0] is the first
        // remanence component and fields[2] and fields[3] are the first vertex.
        std::string line = table[b + 1].substr(table[b + 1].find(',') + 1);
        for (std::size_t at = 0; at < line.size();) {
            const std::size_t comma = line.find(',', at);
            fields.push_back(std::stod(line.substr(at, comma - at)));
            // At the last field find returns npos, substr takes the rest of the line, and the loop
            // stops after pushing it once.
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        EXPECT_NEAR(blocks[b].at("remanence_T")[0].get<double>(), fields[0], 1e-8);
        EXPECT_NEAR(blocks[b].at("vertices_m")[0][0].get<double>(), fields[2], 1e-10);
        EXPECT_NEAR(blocks[b].at("vertices_m")[0][1].get<double>(), fields[3], 1e-10);
    }
}
