// Hostile and out-of-range input.  In-process: the values that pass the
// finite checks but that the geometry, the field sums or the writers cannot
// work with are fatal with a message naming the switch and the accepted
// values, and the values at the edges of the accepted ranges still parse.
// Through the executable: every switch of the usage text with a table of
// hostile values, run many at a time; every run ends in time with a design or
// a fatal message, without a signal or a sanitizer report, without non-finite
// numbers in its files and without a file outside the folder that name names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "app/child_processes.h"
#include "app/cli.h"
#include "app/command_line_fixture.h"
#include "app/report.h"
#include "core/error.h"
#include "design/design.h"
#include "support/report_capture.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

// Parses with the program-wide iters and length settings at their initial
// values, and restores them afterwards.
using BadInputTest = CommandLineFixture;

}  // namespace

TEST_F(BadInputTest, ValuesOutsideTheWorkingRangeAreFatal) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
        std::vector<std::string> warnings_before = {};
    };
    const auto radius = [](const std::string& value) {
        return "R=" + value + " out of range: the aperture radius must be between 1e-06 and 10 m";
    };
    const auto goal = [](const std::string& value) {
        return "gfr=" + value + " out of range: the goal radius must be between 3e-08 and 10 m with R=0.03 "
                                "(0 or not given: 2R/3)";
    };
    const auto remanence = [](const std::string& value) {
        return "Br=" + value + " out of range: the remanence must be non-zero and at most 100 T in magnitude";
    };
    const auto gap = [](const std::string& value) {
        return "ymidplane=" + value +
               " out of range: the open midplane half-height must be between 0 (closed) and 10 m";
    };
    const auto angle = [](const std::string& value, const std::string& limit, const std::string& midplanes) {
        return "thmidplane=" + value + " out of range: the open midplane half-angle must be at least 0 and below " +
               limit + " degrees with midplanes=" + midplanes;
    };
    const auto length = [](const std::string& value) {
        return "length=" + value + " out of range: the magnet length must be greater than 0 and at most 1000 m";
    };
    const std::string oval_half_height =
        " out of range: the oval half-height must be greater than 0 and smaller than R (0 or not given: round "
        "aperture)";
    const std::string long_name(10000, 'n');
    const std::vector<Case> cases = {
        // negative: mirrored, clockwise-turned wedges of negative area
        {words("R=-0.03 quad=30"), radius("-0.03")},
        // far below a micrometre the wedge corners turn to NaN
        {words("R=1e-7 quad=30"), radius("1e-07")},
        {words("R=1e-300 quad=30"), radius("1e-300")},
        // kilometres: hours of midplane table and gigabytes of drawing grid
        {words("R=10.5 quad=30"), radius("10.5")},
        {words("R=1e308 quad=30"), radius("1e+308")},
        // a negative goal circle leaves no midplane line; a tiny one makes
        // the quality figures overflow
        {words("R=0.03 quad=30 gfr=-0.01"), goal("-0.01")},
        {words("R=0.03 quad=30 gfr=1e-9"), goal("1e-09")},
        {words("R=0.03 quad=30 gfr=11"), goal("11")},
        {words("R=0.03 quad=30 gfr=1e308"), goal("1e+308")},
        // the goal circle runs through the wedges, whose inner faces touch r = R
        {words("R=0.03 quad=30 gfr=0.0301"),
         "gfr=0.0301 out of range: the goal circle must lie inside the round aperture, gfr at most R=0.03 m"},
        // no field at all: the harmonics tables divide by the zero reference
        {words("R=0.03 quad=30 Br=0"), remanence("0")},
        {words("R=0.03 quad=30 Br=abc"), "Br=abc: give a plain number in tesla, e.g. Br=1.3"},
        {words("R=0.03 quad=30 Br=101"), remanence("101")},
        {words("R=0.03 quad=30 Br=-1e308"), remanence("-1e+308")},
        {words("R=0.03 quad=30 ymidplane=-0.001"), gap("-0.001")},
        {words("R=0.03 quad=30 ymidplane=10.5"), gap("10.5")},
        {words("R=0.03 quad=30 ymidplane=1e308"), gap("1e+308")},
        // negative: overlapping wedges; the whole turn: no room for wedges
        {words("R=0.03 quad=30 thmidplane=-1"), angle("-1", "90", "2")},
        {words("R=0.03 quad=30 thmidplane=90"), angle("90", "90", "2")},
        {words("R=0.03 quad=30 thmidplane=45 midplanes=4 symmetry=4"), angle("45", "45", "4")},
        {words("R=0.03 quad=30 thmidplane=180 midplanes=1 symmetry=1"), angle("180", "180", "1")},
        {words("R=0.03 quad=30 thmidplane=1e308"), angle("1e+308", "90", "2")},
        {words("R=0.03 quad=30 yoval=-0.01"), "yoval=-0.01" + oval_half_height},
        // a wedge of 360 degrees folds onto itself, one of 180 runs off to 1e16 m
        {words("R=0.03 quad=30 wedges=1"),
         "wedges=1 too few: each wedge would span 360 degrees; the wedges of a round ring may span at most 120 "
         "degrees (at least 3 wedges without thmidplane)"},
        {words("R=0.03 quad=30 wedges=2 symmetry=1"),
         "wedges=2 too few: each wedge would span 180 degrees; the wedges of a round ring may span at most 120 "
         "degrees (at least 3 wedges without thmidplane)"},
        {words("R=0.03 quad=30 wedges=2 symmetry=1 thmidplane=20"),
         "wedges=2 too few: each wedge would span 140 degrees; the wedges of a round ring may span at most 120 "
         "degrees (at least 3 wedges without thmidplane)"},
        // blocks shrunk by more than their inner face turn inside out
        {words("R=0.03 quad=30 clearance=0.012"),
         "clearance=0.012 too large: the gap between blocks must be smaller than the inner face of a wedge, "
         "0.0119347 m with R=0.03 and wedges=16"},
        {words("R=0.03 quad=30 clearance=1e308"),
         "clearance=1e+308 too large: the gap between blocks must be smaller than the inner face of a wedge, "
         "0.0119347 m with R=0.03 and wedges=16"},
        {words("R=0.03 dipole=0.2 yoval=0.01 clearance=11"),
         "clearance=11 out of range: the gap between blocks must be at most 10 m"},
        // flags; the oval parameter count multiplies by removeadjacent
        {words("R=0.03 quad=30 halfoff=2"), "halfoff=2 not supported: use 0 or 1 (negative or not given: derived)"},
        {words("R=0.03 quad=30 ymidplane=0.002 removeadjacent=99999999999"),
         "removeadjacent=2147483647 not supported: use 0 or 1 (negative or not given: derived)"},
        {words("R=0.03 dipole=0.2 yoval=0.01 ymidplane=0.002 removeadjacent=99999999999"),
         "removeadjacent=2147483647 not supported: use 0 or 1 (negative or not given: derived)",
         {"removeadjacent ignored with oval magnet."}},
        // zero or negative: a 3-D extrusion of no length; huge: inf in the file
        {words("R=0.03 quad=30 length=0"), length("0")},
        {words("R=0.03 quad=30 length=abc"), "length=abc: give a plain number in metres, e.g. length=1.5"},
        {words("R=0.03 quad=30 length=-1"), length("-1")},
        {words("R=0.03 quad=30 length=1e308"), length("1e+308")},
        // every output file name is the name plus a suffix: hidden files
        {{"R=0.03", "quad=30", "name="}, "name= has no file name: give a file name base such as name=ABC"},
        {{"R=0.03", "quad=30", "name=sub/"}, "name=sub/ has no file name: give a file name base such as name=ABC"},
        {{"R=0.03", "quad=30", "name=" + long_name + "/"},
         "name=" + long_name.substr(0, 40) + "... has no file name: give a file name base such as name=ABC"},
        // the wanted field at the aperture radius overflows: an infinite
        // tolerance would accept any magnet
        {words("R=10 quad=30 p40=1e300"),
         "Multipole coefficient p40 is 1e+300: too large, it asks for a field beyond the number range at radius 10 m"},
        {words("R=10 gfr=10 symmetry=1 p40s=-1e300"),
         "Multipole coefficient p40s is -1e+300: too large, it asks for a field beyond the number range at radius "
         "10 m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back().substr(0, 60));
        ReportCapture capture;
        try {
            parse(c.args);
            ADD_FAILURE() << "no fatal report";
        } catch (const FatalReport& fatal) {
            EXPECT_EQ(fatal.what(), c.message);
            EXPECT_EQ(fatal.source, "wedgeopt_tool");
        }
        EXPECT_EQ(capture.messages_of(REPORT_WARNING), c.warnings_before);
    }
}

// The edges of the accepted ranges, and odd values that the design handles.
TEST_F(BadInputTest, ValuesInsideTheWorkingRangeAreAccepted) {
    const std::vector<std::string> lines = {
        "R=1e-6 quad=30",
        "R=10 quad=30",
        "R=0.03 quad=30 gfr=3e-8",
        "R=10 quad=30 gfr=10",
        "R=0.03 quad=30 gfr=0.03",  // the goal circle touches the wedges' inner faces
        "R=0.03 quad=30 Br=-1.07",  // the directions turn round
        "R=0.03 quad=30 Br=100",
        "R=0.03 quad=30 Br=1e-300",
        "R=0.03 quad=30 ymidplane=10",
        "R=0.03 quad=30 thmidplane=89.9",
        "R=0.03 quad=30 thmidplane=44.9 midplanes=4 symmetry=4",
        "R=0.03 quad=30 thmidplane=10 halfoff=7",  // halfoff is set to 0 after the warning
        "R=0.03 quad=30 wedges=3",
        "R=0.03 quad=30 wedges=2 symmetry=1 thmidplane=30",
        "R=0.03 quad=30 clearance=0.0119",
        "R=0.03 quad=30 clearance=-1",  // no clearance
        "R=0.03 dipole=0.2 yoval=0.01 clearance=10",
        "R=0.03 quad=30 halfoff=1 removeadjacent=1 ymidplane=0.002",
        "R=0.03 quad=30 halfoff=-5 removeadjacent=-99999999999",
        "R=0.03 quad=30 length=1000",
        "R=0.03 quad=30 length=1e-300",
        "R=0.03 quad=30 iters=-5",
        "R=0.03 dipole=1e308",
        "R=0.03 quad=1e300 p40=1e308",
        "R=0.03 quad=30 name=sub/-x;$(touch y)",
    };
    for (const std::string& line : lines) {
        ReportCapture capture;
        EXPECT_NO_THROW(parse(words(line))) << line;
    }
}

// A magnet whose field is NaN (here a NaN remanence handed to the design loop
// directly, past the command line's checks) must not count as converged: the
// largest harmonic error is NaN, not the 0 that fmax would make of it.  Once
// an iteration has run, its step is not a number either and the final magnet
// is refused by name.
TEST(BadInputDesign, NonFiniteHarmonicsAreNotConverged) {
    const OwnedVector normal(vector_new(2));
    const OwnedVector skew(vector_new(2));
    normal[1] = 30;
    DesignSettings settings{.geometry = {.spec = {.R = 0.03, .Br = std::nan("")}}, .iterations = 1};
    const MultipoleGoal request{MultipoleGoal_field, Point{0.0, 0.0}, 0.02, normal.get(), skew.get()};
    try {
        halbach_design(request, settings, nullptr, nullptr, nullptr, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const WedgeoptError& error) {
        EXPECT_STREQ(error.what(), "Block 1 of the final magnet has a corner that is not a finite number: check "
                                   "R=0.03 and Br=nan");
    }
    settings.iterations = 0;
    const MultipoleGoal goal{MultipoleGoal_field, Point{0.0, 0.0}, 0.02, normal.get(), skew.get()};
    const OwnedVector normal_harmonics(vector_alloc(static_cast<uint32_t>(settings.harmonic_orders)));
    const OwnedVector skew_harmonics(vector_alloc(static_cast<uint32_t>(settings.harmonic_orders)));
    const int converged =
        halbach_design(goal, settings, nullptr, nullptr, normal_harmonics.get(), skew_harmonics.get());
    bool any_nan = false;
    for (int k = 0; k < normal_harmonics.size(); ++k) any_nan = any_nan || std::isnan(normal_harmonics[k]);
    ASSERT_TRUE(any_nan);
    EXPECT_EQ(converged, 0);
}

// ---- The matrix through the executable --------------------------------------------------

namespace {

struct MatrixCase {
    std::vector<std::string> args;
    std::string name = "magnet";  // the name switch's value as the program sees it
};

std::vector<MatrixCase> matrix_cases(const std::string& absolute_sub) {
    const std::vector<std::string> switches = {
        "R",         "dipole",    "quad",           "sext",       "oct",   "dec",       "dodec", "p6",
        "p4s",       "gfr",       "Br",             "wedges",     "symmetry", "halfoff", "ymidplane",
        "midplanes", "removeadjacent", "thmidplane", "yoval",     "clearance", "iters", "name", "length"};
    const std::vector<std::string> values = {"",     "abc", "-1",     "0", "1e308", "-1e308",
                                             "nan",  "inf", "1e-300", std::string(10000, '9')};
    std::vector<MatrixCase> cases;
    for (const std::string& key : switches) {
        for (const std::string& value : values) {
            MatrixCase c;
            if (key != "R") c.args.push_back("R=0.03");
            c.args.push_back("quad=30");
            if (key != "iters") c.args.push_back("iters=2");
            c.args.push_back(key + "=" + value);
            if (key == "name") c.name = value;
            cases.push_back(c);
        }
    }
    // Names that a command interpreter would act on, a leading '-', and the
    // same in a sub-folder (given relative and absolute) and in a missing one.
    const std::vector<std::string> names = {"a b  c",
                                            "it's \"quoted\"",
                                            "semi;colon; rm -rf x",
                                            "$(touch pwned)`touch pwned2`",
                                            "-x",
                                            "--help",
                                            "@args",
                                            "sub/a b",
                                            "sub/-x",
                                            "sub/$(touch pwned);'q\"",
                                            absolute_sub + "/-abs x",
                                            "missing/x"};
    for (const std::string& name : names) {
        MatrixCase c;
        c.args = {"R=0.03", "quad=30", "iters=2", "name=" + name};
        c.name = name;
        cases.push_back(c);
    }
    return cases;
}

bool has_yoval(const MatrixCase& c) {
    for (const std::string& a : c.args)
        if (a.rfind("yoval=", 0) == 0) return std::strtod(a.c_str() + 6, nullptr) > 0;
    return false;
}

void remove_all_of(std::string* text, const std::string& part) {
    if (part.empty()) return;
    for (std::size_t at = text->find(part); at != std::string::npos; at = text->find(part, at))
        text->erase(at, part.size());
}

}  // namespace

TEST(BadInputMatrix, EverySwitchWithHostileValuesEndsCleanly) {
    ScratchDir scratch;
    const fs::path root = scratch.path();
    fs::create_directories(root / "cases");
    fs::create_directories(root / "logs");
    const bool have_ps2pdf = std::system("command -v ps2pdf >/dev/null 2>&1") == 0;

    // Each case runs in cases/c<i>/w, with an empty folder w/sub beside its
    // files; its console text goes to logs/c<i>.txt.  The whole of cases/c<i>
    // is compared before and after.  The absolute-name case names a fixed
    // folder, so its path is the same for every case directory it might use.
    const std::vector<MatrixCase> probe = matrix_cases("");
    const std::size_t absolute_index = probe.size() - 2;
    const fs::path absolute_case = root / "cases" / ("c" + std::to_string(absolute_index));
    const std::vector<MatrixCase> cases = matrix_cases((absolute_case / "w" / "sub").string());

    std::vector<ChildRun> runs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const fs::path dir = root / "cases" / ("c" + std::to_string(i));
        fs::create_directories(dir / "w" / "sub");
        const fs::path log = root / "logs" / ("c" + std::to_string(i) + ".txt");
        runs.push_back(ChildRun{cases[i].args, (dir / "w").string(), log.string(), {}});
    }
    const std::set<std::string> before = {"w", "w/sub"};

    // The Not converged fatal of an iters=2 design pauses 2.5 s: run many at
    // once, the pauses are idle time.
    const std::vector<ChildOutcome> outcomes = run_children(WEDGEOPT_EXE, runs, 20, 60.0);

    double slowest = 0;
    std::string slowest_case;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const MatrixCase& c = cases[i];
        const ChildOutcome& run = outcomes[i];
        const std::string label = c.args.back().substr(0, 60);
        SCOPED_TRACE(label);
        if (run.seconds > slowest) {
            slowest = run.seconds;
            slowest_case = label;
        }
        ASSERT_TRUE(run.started);
        EXPECT_FALSE(run.timed_out) << "killed after 60 s";
        EXPECT_EQ(run.signal, 0) << run.output.substr(0, 2000);
        const bool exited = run.exit_status == 0 || run.exit_status == 1;
        EXPECT_TRUE(exited) << "exit status " << run.exit_status << "\n" << run.output.substr(0, 2000);
        for (const char* marker : {"ERROR: AddressSanitizer", "runtime error:", "LeakSanitizer"})
            EXPECT_EQ(run.output.find(marker), std::string::npos) << run.output.substr(0, 4000);
        if (run.exit_status == 0) {
            EXPECT_NE(run.output.find("\nArea="), std::string::npos) << run.output;
        }
        if (run.exit_status == 1) {
            const std::size_t tag = run.output.find("\n[FATAL ERROR] ");
            EXPECT_NE(tag, std::string::npos) << run.output.substr(0, 2000);
            if (tag != std::string::npos) {
                EXPECT_NE(run.output[tag + 15], '\n') << "empty fatal message";
            }
        }

        // Files: the statistics table and the warnings log in the working
        // directory; everything else next to name and named after it.
        const fs::path case_dir = fs::path(runs[i].working_dir).parent_path();
        const bool absolute = !c.name.empty() && c.name[0] == '/';
        const std::string prefix =
            absolute ? fs::relative(fs::path(c.name).parent_path(), case_dir).string() + "/" +
                           fs::path(c.name).filename().string()
                     : "w/" + c.name;
        std::set<std::string> made;
        for (const std::string& path : tree_listing(case_dir))
            if (!before.count(path)) made.insert(path);
        for (const std::string& path : made) {
            const bool beside_name =
                path.rfind(prefix, 0) == 0 && path.find('/', prefix.size()) == std::string::npos;
            EXPECT_TRUE(path == "w/magnet_stats.csv" || path == "w/warnings.log" || beside_name)
                << "file outside the folder of name: " << path;
            if (path.size() > 4 && path.compare(path.size() - 4, 4, ".pdf") == 0) continue;
            if (run.exit_status == 1 && path == "w/magnet_stats.csv") continue;  // figures of unreachable requests
            std::string text = read_text_file(case_dir / path);
            remove_all_of(&text, fs::path(c.name).filename().string());
            const std::string bad = non_finite_word(text);
            EXPECT_TRUE(bad.empty()) << "non-finite number in " << path << ": ..." << bad << "...";
        }

        // A finished design, converged or not, leaves every file.
        const bool designed =
            run.exit_status == 0 || run.output.find("[FATAL ERROR] Not converged") != std::string::npos;
        if (designed) {
            std::vector<std::string> expected = {prefix + ".csv", prefix + ".ps", prefix + ".comi",
                                                 prefix + ".csv_3d.comi", "w/magnet_stats.csv"};
            if (have_ps2pdf) expected.push_back(prefix + ".pdf");
            if (!has_yoval(c)) {
                expected.push_back(prefix + "_harmonics.tex");
                expected.push_back(prefix + "_harmonics.csv");
            }
            for (const std::string& path : expected) EXPECT_TRUE(made.count(path)) << "missing " << path;
            EXPECT_TRUE(made.count(prefix + ".csv_hmidplane.csv") || made.count(prefix + ".csv_vmidplane.csv"))
                << "missing midplane table";
            const std::string stats = read_text_file(case_dir / "w" / "magnet_stats.csv");
            EXPECT_EQ(count_lines_beginning(stats, "Filename,"), 1);
            EXPECT_EQ(std::count(stats.begin(), stats.end(), '\n'), 2) << stats;
        }
    }

    // Nothing beside the case folders, and no command ever ran.
    EXPECT_EQ(tree_listing(root).count("pwned"), 0u);
    std::set<std::string> top;
    for (const auto& entry : fs::directory_iterator(root)) top.insert(entry.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"cases", "logs"}));
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string file = entry.path().filename().string();
        EXPECT_TRUE(file != "pwned" && file != "pwned2" && file != "x" && file != "y") << entry.path();
    }
    std::cout << "[ matrix   ] " << cases.size() << " runs; slowest " << slowest << " s: " << slowest_case << "\n";
}
