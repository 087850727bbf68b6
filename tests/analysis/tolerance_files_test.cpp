// Files of a tolerance study: the CSV and JSON read back to the result's
// figures with the orders numbered and named from the dipole up, the plot is
// a PostScript page Ghostscript renders without error, and an unwritable
// path is an error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/tolerance.h"
#include "analysis/tolerance_files.h"
#include "core/error.h"
#include "support/magnet_fixtures.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/text_files.h"

namespace {

// Order names indexed from the dipole: entry k names order k + 1, which has 2k + 2 poles; the CSV
// and JSON name columns must match these strings exactly.
const char* const kNames[] = {"dipole",   "quadrupole", "sextupole", "octupole",
                              "decapole", "dodecapole", "14-pole",   "16-pole"};

// Three irregular blocks with every error source switched on and eight orders; reference_order 1
// counts from zero, so the files must report it as order 2, the quadrupole.
ToleranceResult small_study() {
    OwnedMagnet m;
    add_polygon(m.get(), 0.9, -0.4, {{0.01, 0.02}, {0.015, 0.035}, {0.03, 0.032}, {0.022, 0.024}, {0.028, 0.012}});
    add_polygon(m.get(), -0.3, 1.1, {{-0.03, -0.01}, {-0.02, 0.005}, {-0.012, -0.015}});
    add_polygon(m.get(), 0.5, 0.7, {{0.0, -0.03}, {-0.005, -0.018}, {0.012, -0.02}, {0.015, -0.035}});
    return tolerance_study(*m, {.trials = 300,
                                .dbr = 0.01,
                                .dangle = 1.0,
                                .dpos = 20e-6,
                                .drot = 0.2,
                                .gfr = 0.008,
                                .orders = 8,
                                .reference_order = 1});
}

// Splits on bare commas with no quote handling; getline drops an empty field after a final comma,
// so a trailing comma would shorten the row rather than add a field.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) fields.push_back(field);
    return fields;
}

TEST(ToleranceFiles, CsvHasOneRowPerOrderWithTheResultsFigures) {
    const ToleranceResult r = small_study();
    ScratchDir dir;
    // Given the base path "magnet", the writer appends "_tolerance.csv", which is the name read
    // back below.
    Tolerance_files(r, dir.file("magnet"));
    const std::vector<std::string> lines = lines_of(dir.read("magnet_tolerance.csv"));
    // One header line plus one row per order: 1 + 8 = 9.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0],
              "order,poles,name,nominal_b_units,nominal_a_units,mean_b_units,mean_a_units,rms_db_units,rms_da_units,"
              "rms_abs_dc_units,rms_abs_dc_stderr_units,p95_abs_db_units,p95_abs_da_units,p95_abs_dc_units,"
              "est_rms_db_units,est_rms_da_units,est_rms_abs_dc_units,est_rms_abs_dc_remanence_units,"
              "est_rms_abs_dc_easy_axis_units,est_rms_abs_dc_position_units,est_rms_abs_dc_rotation_units");
    for (int k = 0; k < 8; ++k) {
        const std::vector<std::string> f = split(lines[k + 1]);
        ASSERT_EQ(f.size(), 21u) << lines[k + 1];
        EXPECT_EQ(f[0], std::to_string(k + 1));
        EXPECT_EQ(f[1], std::to_string(2 * k + 2));
        EXPECT_EQ(f[2], kNames[k]);
        const ToleranceOrder& o = r.orders[k];
        const double expected[] = {o.nominal_normal, o.mean_skew,          o.rms_magnitude,
                                   o.p95_magnitude,  o.estimate_magnitude, o.estimate_magnitude_by_source[3]};
        // Column indices into the header: 3 nominal_b, 6 mean_a, 9 rms_abs_dc, 13 p95_abs_dc, 16
        // est_rms_abs_dc and 20 the rotation estimate, which is why source index 3 is paired with
        // column 20.
        const int columns[] = {3, 6, 9, 13, 16, 20};
        // A relative tolerance of 1e-5 allows for rounding in the printed text; the 1e-300 floor
        // keeps EXPECT_NEAR valid when the expected figure is exactly zero.
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(std::stod(f[columns[i]]), expected[i], 1e-5 * std::fabs(expected[i]) + 1e-300)
                << "order " << k + 1 << " column " << columns[i];
    }
    // The reference row reads 1e4 in its own units.
    EXPECT_NEAR(std::hypot(std::stod(split(lines[2])[3]), std::stod(split(lines[2])[4])), 1e4, 1e-1);
}

// Unlike the CSV check, each value is compared with exact equality, so the JSON must carry every
// double at full precision.
TEST(ToleranceFiles, JsonHoldsTheStudyAndEveryOrder) {
    const ToleranceResult r = small_study();
    ScratchDir dir;
    Tolerance_json(r, dir.file("t.json").c_str());
    const nlohmann::json j = nlohmann::json::parse(dir.read("t.json"));
    EXPECT_EQ(j["study"]["trials"], 300);
    EXPECT_EQ(j["study"]["errors"]["dpos_m"], 20e-6);
    EXPECT_EQ(j["reference"]["order"], 2);
    EXPECT_EQ(j["reference"]["name"], "quadrupole");
    EXPECT_EQ(j["reference"]["magnitude_T"], r.reference_harmonic);
    EXPECT_EQ(j["strength"]["rms_change_percent"], r.strength_spread_percent);
    ASSERT_EQ(j["orders"].size(), 8u);
    for (int k = 0; k < 8; ++k) {
        const nlohmann::json& o = j["orders"][k];
        EXPECT_EQ(o["order"], k + 1);
        EXPECT_EQ(o["poles"], 2 * k + 2);
        EXPECT_EQ(o["name"], kNames[k]);
        EXPECT_EQ(o["nominal_b_T"], r.nominal_normal[k]);
        EXPECT_EQ(o["rms_abs_dc_units"], r.orders[k].rms_magnitude);
        EXPECT_EQ(o["est_rms_abs_dc_by_source_units"]["position"], r.orders[k].estimate_magnitude_by_source[2]);
    }
}

// The page is checked twice: first its text for the PostScript header and a showpage, then, when
// an interpreter is found, by a real render.
TEST(ToleranceFiles, PlotIsAPageGhostscriptRenders) {
    const ToleranceResult r = small_study();
    ScratchDir dir;
    Tolerance_plot_ps(r, dir.file("t.ps").c_str());
    const std::string ps = dir.read("t.ps");
    // rfind starting at position 0 can only match at the very start, so this checks that the file
    // begins with %!PS.
    EXPECT_EQ(ps.rfind("%!PS", 0), 0u);
    EXPECT_NE(ps.find("showpage"), std::string::npos);
    // Only these two fixed paths are tried; if neither exists, the test is skipped rather than
    // failed.
    const char* candidates[] = {"/usr/bin/gs", "/usr/local/bin/gs"};
    for (const char* gs : candidates) {
        if (!std::filesystem::exists(gs)) continue;
        // Runs in the scratch directory so that the relative "t.ps" resolves; nullpage discards
        // the rendered page, and with -q any printed text means Ghostscript reported an error or
        // warning.
        const ProgramResult run =
            run_program(gs, {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=nullpage", "t.ps"}, dir.path());
        EXPECT_EQ(run.exit_status, 0) << run.output;
        EXPECT_EQ(run.output, "");
        // The first interpreter found decides the test; the skip below is reached only when none
        // was found.
        return;
    }
    GTEST_SKIP() << "Ghostscript not installed";
}

TEST(ToleranceFiles, UnwritablePathIsAnError) {
    const ToleranceResult r = small_study();
    try {
        // The parent directory does not exist, so the open fails and the message must carry the
        // system's reason text.
        Tolerance_csv(r, "/nonexistent-directory/t.csv");
        // This is reached only if the write returned without throwing.
        ADD_FAILURE() << "no error";
    } catch (const WedgeoptError& e) {
        EXPECT_STREQ(e.what(), "Cannot open /nonexistent-directory/t.csv for writing: No such file or directory");
    }
}

}  // namespace
