// The switch table as users meet it: every command's --help lists every key
// it takes and exits at once; the README, the Python guide and the fuzz
// dictionary name every key; a switch that two commands take has one rule
// and one message in both; whole numbers may be written with an exponent and
// are then checked against their range.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/switch_table.h"
#include "support/run_program.h"
#include "support/text_files.h"

namespace {

struct HelpCase {
    std::vector<std::string> args;
    std::vector<Command> commands;  // whose keys the help must list
};

// "key=" as the help writes it; the multipole patterns by their own names.
std::string written(const SwitchRow& row) { return std::string(row.key); }

}  // namespace

TEST(SwitchTable, EveryHelpListsEveryKeyOfItsCommandAndExitsZero) {
    const std::vector<HelpCase> cases = {
        {{"--help"}, {kDesign}},
        {{"design", "--help"}, {kDesign}},
        {{"analyse", "--help"}, {kAnalyse}},
        {{"tolerance", "--help"}, {kTolerance}},
        {{"export", "--help"}, {kExport}},
        {{"coil", "--help"}, {kCoilSimulate, kCoilAnalyse}},
        {{"coil", "simulate", "--help"}, {kCoilSimulate, kCoilAnalyse}},
        {{"shim", "--help"}, {kShim}},
        {{"sweep", "--help"}, {kSweep}},
        {{"sort", "--help"}, {kSort}},
    };
    for (const HelpCase& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        ScratchDir dir;
        const ProgramResult run = run_program(WEDGEOPT_EXE, c.args, dir.path());
        EXPECT_EQ(run.exit_status, 0) << run.output;
        EXPECT_EQ(run.output.find("FATAL"), std::string::npos) << run.output;
        for (const Command command : c.commands)
            for (const SwitchRow* row : switches_of(command))
                EXPECT_NE(run.output.find(written(*row)), std::string::npos) << row->key << "\n" << run.output;
    }
}

// Each key of the table is documented where users look for it, and the
// command-line fuzzer's dictionary offers it.
TEST(SwitchTable, ReadmePythonGuideAndFuzzDictionaryNameEveryKey) {
    const std::string source = WEDGEOPT_SOURCE_DIR;
    const std::string readme = read_file(source + "/README.md");
    const std::string python_guide = read_file(source + "/docs/python.md");
    const std::string dictionary = read_file(source + "/fuzz/cli.dict");
    for (const SwitchRow& row : switch_table()) {
        const std::string key = row.key;
        EXPECT_NE(readme.find("`" + key + "="), std::string::npos) << "README lacks `" << key << "=";
        if (row.commands & kDesign) {
            EXPECT_NE(python_guide.find(key), std::string::npos) << "docs/python.md lacks " << key;
            if (key.find('<') == std::string::npos) {
                EXPECT_NE(dictionary.find("\"" + key + "="), std::string::npos) << "fuzz/cli.dict lacks " << key;
            }
        }
    }
}

// One switch, one rule: the same value gets the same answer from every
// command that takes the switch.
TEST(SwitchTable, SharedSwitchesGetOneRuleAndWholeNumbersTakeExponents) {
    const std::string golden = std::string(WEDGEOPT_SOURCE_DIR) + "/tests/golden/quadrupole/magnet.csv";
    struct Case {
        std::vector<std::string> args;
        std::string expected;  // a part of the fatal report
    };
    const std::vector<Case> cases = {
        {{"R=0.03", "quad=30", "mur=1000"},
         "mur=1000 out of range: the relative permeability of the blocks must be greater than 0 and at most 100"},
        {{"analyse", "magnet.csv", "mur=1000"},
         "mur=1000 out of range: the relative permeability of the blocks must be greater than 0 and at most 100"},
        {{"R=0.03", "quad=30", "hcj=-5"}, "hcj=-5 out of range: the intrinsic coercivity must be greater than 0"},
        {{"analyse", "magnet.csv", "hcj=-5"}, "hcj=-5 out of range: the intrinsic coercivity must be greater than 0"},
        // A whole number written with an exponent is read as the number it is.
        {{"tolerance", "magnet.csv", "trials=1e9", "dbr=0.01"},
         "trials=1000000000 out of range: the number of trials must be between 1 and 10000000"},
        {{"R=0.03", "quad=30", "wedges=1e4"}, "wedges=10000 out of range: the number of wedges must be between 1"},
        {{"tolerance", "magnet.csv", "trials=2.5"}, "trials=2.5: give a whole number, e.g. trials=1000"},
        {{"tolerance", "magnet.csv", "dbr=1"}, "dbr=1 out of range: the rms relative remanence error must be"},
        {{"coil", "simulate", "magnet.csv", "rcoil=0.005,0.02", "points=1e8"}, "points=100000000 out of range"},
        {{"shim", "magnet.csv", "sites=1e5", "rs=0.025"}, "sites=100000 out of range: from 1 to 10000 sites"},
        {{"tolerance", "magnet.csv", "threads=1000000"}, "threads=1000000 out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ScratchDir dir;
        std::ofstream(dir.file("magnet.csv")) << read_file(golden);
        const ProgramResult run = run_program(WEDGEOPT_EXE, c.args, dir.path());
        EXPECT_EQ(run.exit_status, 1) << run.output;
        EXPECT_NE(run.output.find("[FATAL ERROR] " + c.expected), std::string::npos) << run.output;
    }
    // The exponent form of a value in range is taken.
    ScratchDir dir;
    std::ofstream(dir.file("magnet.csv")) << read_file(golden);
    const ProgramResult run =
        run_program(WEDGEOPT_EXE, {"tolerance", "magnet.csv", "trials=1e1", "dbr=0.01", "threads=1"}, dir.path());
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("10 trials on 16 blocks"), std::string::npos) << run.output;
}
