// Requests that make no physical sense, through the executable: a goal or
// reference circle that runs through the magnet, a coil whose sides sweep
// through the blocks, iron wires of no size or more than full, and
// displacements larger than the blocks.  Each is a fatal report naming the
// switch (or file:line:field) and the limit, before any output is written;
// the limits themselves are accepted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/text_files.h"

namespace {

namespace fs = std::filesystem;

std::string golden(const std::string& file) {
    return read_file(std::string(WEDGEOPT_SOURCE_DIR) + "/tests/golden/quadrupole/" + file);
}

struct Case {
    std::string what;
    std::vector<std::string> args;  // run in a folder holding magnet.csv (+ `rows`) and magnet.json
    std::string rows;               // appended to the quadrupole's block table
    int exit_status;
    std::string message;  // expected in the console text
};

// The quadrupole of 30 mm aperture radius: its blocks come within 30 mm of the axis.
const std::string kThroughBlock1 = "runs through polygon block 1, which comes within 30 mm of its centre; the "
                                   "harmonics need the circle free of magnet material (a radius of at most the "
                                   "clear radius, 30 mm)";

}  // namespace

TEST(PhysicalSense, MeaninglessRequestsAreRefusedBeforeAnyWork) {
    // A 2 mm square block at x = 15 mm, inside the design's 20 mm goal circle.
    const std::string block_inside = "Poly 17, 0,1, 0.014,-0.001,0.014,0.001,0.016,0.001,0.016,-0.001\n";
    const std::vector<Case> cases = {
        // ---- goal and reference circles ------------------------------------
        {"analyse: circle through the blocks", {"analyse", "magnet.csv", "gfr=0.05"}, "", 1,
         "gfr=0.05 out of range: the circle of radius 50 mm about (0, 0) mm " + kThroughBlock1},
        {"analyse: off-centre circle reaching the blocks", {"analyse", "magnet.csv", "gfr=0.02", "cx=0.015"}, "", 1,
         "gfr=0.02 out of range: the circle of radius 20 mm about (15, 0) mm runs through polygon block"},
        {"analyse: the design's goal circle at the aperture radius", {"analyse", "magnet.csv", "gfr=0.03"}, "", 0,
         "Harmonics at r = "},
        {"analyse: a block inside the design's goal circle", {"analyse", "magnet.csv"}, block_inside, 1,
         "gfr=0.02 out of range: the circle of radius 20 mm about (0, 0) mm runs through polygon block 17"},
        {"shim: goal circle through the blocks", {"shim", "magnet.csv", "sites=16", "rs=0.025", "gfr=0.04"}, "", 1,
         "gfr=0.04 out of range: the circle of radius 40 mm about (0, 0) mm " + kThroughBlock1},
        {"tolerance: circle through the blocks", {"tolerance", "magnet.csv", "trials=10", "gfr=0.05"}, "", 1,
         "comes within 30 mm of the centre of the circle, which has a radius of 50 mm"},
        {"design: goal circle beyond the round aperture", {"R=0.03", "gfr=0.04", "quad=30"}, "", 1,
         "gfr=0.04 out of range: the goal circle must lie inside the round aperture, gfr at most R=0.03 m"},
        // ---- the rotating coil ---------------------------------------------
        {"coil: outer side in the blocks", {"coil", "simulate", "magnet.csv", "rcoil=0.005,0.035"}, "", 1,
         "rcoil=0.005,0.035 out of range: the circle of radius 35 mm about (0, 0) mm " + kThroughBlock1},
        {"coil: side across the axis in the blocks", {"coil", "simulate", "magnet.csv", "rcoil=-0.031,0.005"}, "", 1,
         "rcoil=-0.031,0.005 out of range: the circle of radius 31 mm"},
        {"coil: sides inside the aperture", {"coil", "simulate", "magnet.csv", "rcoil=-0.029,0.029", "points=8"}, "",
         0, "Coil with sides at r = -29 mm and 29 mm"},
        // ---- iron wires ----------------------------------------------------
        {"iron wire of negative radius", {"analyse", "magnet.csv"}, "Iron wire 1, 0,0, 0.025,0,-0.001, 0.5, 1,\n", 1,
         "magnet.csv:18: field 6 '-0.001': the radius of an iron wire must be greater than 0"},
        {"iron wire of zero radius", {"analyse", "magnet.csv"}, "Iron wire 1, 0,0, 0.025,0,0, 0.5, 0,\n", 1,
         "magnet.csv:18: field 6 '0': the radius of an iron wire must be greater than 0"},
        {"iron wire five times full", {"analyse", "magnet.csv"}, "Iron wire 1, 0,0, 0.025,0,0.001, 5, 1,\n", 1,
         "magnet.csv:18: field 7 '5': the proportion of an iron wire must be between 0 and 1"},
        {"iron wire of negative proportion", {"analyse", "magnet.csv"}, "Iron wire 1, 0,0, 0.025,0,0.001, -0.1, 1,\n",
         1, "magnet.csv:18: field 7 '-0.1': the proportion of an iron wire must be between 0 and 1"},
        {"empty and full iron wires", {"analyse", "magnet.csv"},
         "Iron wire 1, 0,0, 0.025,0,0.001, 0, 0,\nIron wire 2, 0,0, -0.025,0,0.001, 1, 3.14159265,\n", 0,
         "Harmonics at r = "},
        // ---- tolerance sigmas ----------------------------------------------
        // The smallest size 2 area/perimeter of the quadrupole's blocks is
        // 9.81823 mm.
        {"tolerance: displacement of a metre", {"tolerance", "magnet.csv", "trials=10", "dpos=1"}, "", 1,
         "dpos=1 out of range: the rms displacement must be smaller than a tenth of the smallest block's size 2 "
         "area/perimeter, 0.981823 mm (Block 11)"},
        {"tolerance: displacement just above the limit", {"tolerance", "magnet.csv", "trials=10", "dpos=0.000982"},
         "", 1, "dpos=0.000982 out of range"},
        {"tolerance: remanence error of 100 %", {"tolerance", "magnet.csv", "trials=10", "dbr=1"}, "", 1,
         "dbr=1 out of range: the rms relative remanence error must be at least 0 and below 1"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_file(fs::path(dir.path()) / "magnet.csv", golden("magnet.csv") + c.rows);
        write_file(fs::path(dir.path()) / "magnet.json", golden("magnet.json"));
        const ProgramResult run = run_program(WEDGEOPT_EXE, c.args, dir.path());
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_status, c.exit_status) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        if (c.exit_status == 0) continue;
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
        EXPECT_EQ(files, 2u) << "nothing written before the refusal";
    }
}
