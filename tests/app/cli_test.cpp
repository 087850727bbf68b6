/*
 * Tests the wedgeopt command line: how split_text cuts text into a counted TextList, the exact
 * usage text, the CommandLine record that parse builds from each switch line, the fatal reports
 * for failed checks, and the built executable run with no switches. Each parse case edits a
 * default Expected record through a lambda and then compares every field of the parsed record with
 * it. A ReportCapture is made before each parse so that warnings and fatal records are collected
 * and checked in the order they were made. The executable test only runs after the build has
 * produced WEDGEOPT_EXE.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/cli.h"
#include "core/text.h"
#include "app/command_line_fixture.h"
#include "app/report.h"
#include "design/design.h"
#include "support/report_capture.h"

namespace {

// Warning expected once for each skew key given while symmetry is not 1; the cases with symmetry=4
// and p4s plus P6S expect it twice.
const char* const kSkewWarning = "Typically magnets with skew components require symmetry=1 to be set";
// Radians per degree; thmidplane is given in degrees on the command line, and the cases expect the
// parsed spec to hold the value times this factor, e.g. thmidplane=10 gives 10 * kDegree.
constexpr double kDegree = 0.017453292519943295;

// Copies each entry of the list, up to textlist_length, into a std::string, so that EXPECT_EQ can
// compare whole lists and print both of them when they differ.
std::vector<std::string> pieces_of(const TextList list) {
    std::vector<std::string> out;
    for (int i = 0; i < textlist_length(list); ++i) out.emplace_back(list[i]);
    return out;
}

// Copies the owned buffer into a std::vector<double>; EXPECT_EQ then compares the length and every
// element exactly.
std::vector<double> values_of(const OwnedVector& v) {
    return std::vector<double>(v.get(), v.get() + v.size());
}

// Parses `args` (the program name is added in front); the tests replace the
// report hook so that warnings are collected.
class CommandLineTest : public CommandLineFixture {};

// What a command line should produce; defaults are those of R=0.03 alone.
struct Expected {
    // Values of HalbachSpec's fields in declaration order; the cases then override single fields
    // by name, so only those fields differ from the R=0.03 record.
    HalbachSpec spec{0.03, 1.07, 16, 2, 0, 0, 2, 0.0, 0.0};
    // Written as a product rather than as 0.02, because the record is compared with EXPECT_EQ,
    // which needs the exact double.
    double gfr = 0.6666666666666666 * 0.03;
    double yoval = 0;
    double clearance = 0;
    std::string name = "magnet";
    // Index into normal, where the key p(2k+2) lands at index k: the dipole is 0 and the quad is
    // 1. The cases expect 1 when only R is given and also for quad=0.
    int reference_order = 1;
    std::vector<double> normal{0.0};
    std::vector<double> skew;  // empty: zeros of the normal's length
    // With yoval set, the cases expect iters=30 to come out as 50, while iters=80 stays 80.
    int iters = 25;
    double length = 1.23456;
    std::vector<std::string> warnings;
};

// One command line, split into words by the fixture, paired with the edits it should make to the
// defaults.
struct ParseCase {
    std::string line;
    std::function<void(Expected&)> expect;
};

}  // namespace

// ---- Text splitter ----------------------------------------------------------------

TEST(SplitText, PiecesBetweenDelimiters) {
    // A delimiter, a text and a quote character, with the pieces split_text should give; a quote
    // of '\0' turns quoting off.
    struct Case {
        const char* delimiter;
        const char* text;
        char quote;
        std::vector<std::string> pieces;
    };
    // n matches of the delimiter give n+1 pieces, and an empty text gives one empty piece. For
    // example, "aaaa" split at "aa" matches at 0 and at 2, which leaves three empty pieces.
    const Case cases[] = {
        {"=", "R=0.03", '\0', {"R", "0.03"}},
        {"=", "gfr=0.02=5", '\0', {"gfr", "0.02", "5"}},
        {"=", "a==b", '\0', {"a", "", "b"}},
        {"=", "a=", '\0', {"a", ""}},
        {"=", "=a", '\0', {"", "a"}},
        {"=", "=", '\0', {"", ""}},
        {"=", "plain", '\0', {"plain"}},
        {"=", "", '\0', {""}},
        {", ", "a, b,c, d", '\0', {"a", "b,c", "d"}},
        {"aa", "aaa", '\0', {"", "a"}},  // matches do not overlap
        {"aa", "aaaa", '\0', {"", "", ""}},
        {",", "a,'b,c',d", '\'', {"a", "'b,c'", "d"}},  // quotes stay in the piece
        {",", "a,'b,c,d", '\'', {"a", "'b,c,d"}},       // unbalanced: quoted to the end
        {",", "a'b,c", '\0', {"a'b", "c"}},             // zero quote: no quoting
        {"", "abc", '\0', {"abc"}},                     // empty delimiter never matches
    };
    for (const Case& c : cases) {
        // OwnedTextList takes the list that split_text returns and releases it when each pass of
        // the loop ends.
        OwnedTextList list(split_text(c.delimiter, c.text, c.quote));
        EXPECT_EQ(pieces_of(list.get()), c.pieces) << "'" << c.text << "' split at '" << c.delimiter << "'";
    }
}

TEST(SplitText, ReturnsATextListOfSeparateTexts) {
    OwnedTextList list(split_text("=", "key=value", '\0'));
    int32_t count;
    // The element count is an int32_t in the 4 bytes just before the first entry pointer; memcpy
    // reads it without an unaligned or aliased pointer access.
    std::memcpy(&count, reinterpret_cast<const char*>(list.get()) - 4, sizeof count);
    EXPECT_EQ(count, 2);
    // Distinct pointers show that each piece has its own storage and not an offset into one shared
    // buffer.
    EXPECT_NE(list[0], list[1]);
    EXPECT_STREQ(list[0], "key");
    EXPECT_STREQ(list[1], "value");
}

// ---- Usage text ---------------------------------------------------------------------

TEST(Usage, NineteenLinesWithoutATrailingBreak) {
    const std::string usage = wedgeopt_usage;
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Cuts the usage text at each '\n'; the tail after the last break is then pushed as well.
    for (std::size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(usage.substr(start, end - start));
    lines.push_back(usage.substr(start));
    // A trailing newline would leave an empty 20th line, so this count also checks that the text
    // ends without a break.
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[0], "Usage:");
    EXPECT_EQ(lines[1], "wedgeopt R=30e-3 dipole=0.2 quad=30");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[12], "  midplanes=1(left),2(horiz),4(cross) number of midplanes to remove (default 2)");
    EXPECT_EQ(lines[18], "name=ABC set filename base (default 'magnet')");
}

// ---- Parsed records --------------------------------------------------------------------

TEST_F(CommandLineTest, CommandLinesGiveTheirRecords) {
    // Lambdas with an empty body keep the R=0.03 defaults unchanged.
    const std::vector<ParseCase> cases = {
        {"R=0.03", [](Expected&) {}},
        {"R=0.03 quad=30", [](Expected& e) { e.normal = {0, 30}; }},
        {"QUAD=30 r=0.03", [](Expected& e) { e.normal = {0, 30}; }},
        {"R=0.03 dipole=0.2 quad=30", [](Expected& e) { e.normal = {0.2, 30}; }},
        {"R=0.03 dipole=0.2", [](Expected& e) { e.normal = {0.2}; e.reference_order = 0; }},
        {"R=0.03 dipole=0.2 quad=0", [](Expected& e) { e.normal = {0.2, 0}; e.reference_order = 0; }},
        {"R=0.03 p4s=5",
         [](Expected& e) {
             // The normal is padded with zeros to the skew's length, so both vectors have two
             // entries.
             e.normal = {0, 0}; e.skew = {0, 5};
             e.warnings = {kSkewWarning};
         }},
        {"R=0.03 p4s=5 P6S=2 symmetry=4",
         [](Expected& e) {
             e.spec.symmetry = 4;
             e.normal = {0, 0, 0}; e.skew = {0, 5, 2};
             e.warnings = {kSkewWarning, kSkewWarning};
         }},
        {"R=0.03 p4s=5 symmetry=1 p4=7",
         [](Expected& e) {
             // With symmetry=1 the skew key gives no warning, and p4=7 fills the normal slot at
             // the same index.
             e.spec.symmetry = 1;
             e.normal = {0, 7}; e.skew = {0, 5};
         }},
        {"R=0.03 p8=888", [](Expected& e) { e.normal = {0, 0, 0, 888}; e.reference_order = 3; }},
        {"R=0.03 P6=66", [](Expected& e) { e.normal = {0, 0, 66}; e.reference_order = 2; }},
        {"R=0.03 p02=0.5", [](Expected& e) { e.normal = {0.5}; e.reference_order = 0; }},
        {"R=0.03 p4x=3", [](Expected& e) { e.normal = {0, 3}; }},  // digits end at the first non-digit
        {"R=0.03 p40=1",
         [](Expected& e) {
             // p40 gives index 40/2 - 1 = 19, so the normal has 20 entries with only the last one
             // set.
             e.normal.assign(20, 0.0);
             e.normal[19] = 1; e.reference_order = 19;
         }},
        {"R=0.03 sext=66 oct=888", [](Expected& e) { e.normal = {0, 0, 66, 888}; e.reference_order = 2; }},
        {"R=0.03 dec=4", [](Expected& e) { e.normal = {0, 0, 0, 0, 4}; e.reference_order = 4; }},
        {"R=0.03 dodec=5 dipole=1 quad=2",
         [](Expected& e) { e.normal = {1, 2, 0, 0, 0, 5}; e.reference_order = 1; }},
        {"R=0.03 quad=0", [](Expected& e) { e.normal = {0, 0}; }},  // nothing wanted: the quadrupole
        {"R=0.03 ymidplane=0.002",
         [](Expected& e) {
             // ymidplane without thmidplane turns both halfoff and removeadjacent on.
             e.spec.ymidplane = 0.002;
             e.spec.halfoff = 1; e.spec.removeadjacent = 1;
         }},
        {"R=0.03 ymidplane=0.002 thmidplane=10",
         [](Expected& e) {
             // Setting thmidplane turns both back off, unless one is given explicitly, as in the
             // removeadjacent=1 case further down.
             e.spec.ymidplane = 0.002; e.spec.thmidplane = 10 * kDegree;
             e.spec.halfoff = 0; e.spec.removeadjacent = 0;
         }},
        {"R=0.03 ymidplane=0.002 thmidplane=10 halfoff=1",
         [](Expected& e) {
             e.spec.ymidplane = 0.002; e.spec.thmidplane = 10 * kDegree;
             e.spec.halfoff = 0; e.spec.removeadjacent = 0;
             // An explicit halfoff=1 is reset to 0 and reported with this warning.
             e.warnings = {"halfoff ignored with thmidplane set."};
         }},
        {"R=0.03 ymidplane=0.002 halfoff=-3 removeadjacent=-1",  // negative counts as not given
         [](Expected& e) {
             // This expects the same record as ymidplane alone, with both flags turned on.
             e.spec.ymidplane = 0.002;
             e.spec.halfoff = 1; e.spec.removeadjacent = 1;
         }},
        {"R=0.03 ymidplane=0.002 halfoff=0 removeadjacent=0",
         [](Expected& e) { e.spec.ymidplane = 0.002; }},
        {"R=0.03 thmidplane=10 removeadjacent=1",
         [](Expected& e) { e.spec.thmidplane = 10 * kDegree; e.spec.removeadjacent = 1; }},
        {"R=0.03 yoval=0.01 iters=30", [](Expected& e) { e.yoval = 0.01; e.iters = 50; }},
        {"R=0.03 yoval=0.01 iters=80", [](Expected& e) { e.yoval = 0.01; e.iters = 80; }},
        {"R=0.03 yoval=0.01 halfoff=0 removeadjacent=1",
         [](Expected& e) {
             // The oval magnet forces the iteration count up from 25 to 50 here, because iters is
             // not given.
             e.yoval = 0.01; e.iters = 50;
             e.spec.halfoff = 0; e.spec.removeadjacent = 1;  // warned, left unchanged
             e.warnings = {"halfoff ignored with oval magnet.", "removeadjacent ignored with oval magnet."};
         }},
        {"R=0.03 yoval=0.01 halfoff=1 thmidplane=5",
         [](Expected& e) {
             e.yoval = 0.01; e.iters = 50; e.spec.thmidplane = 5 * kDegree;
             e.spec.halfoff = 0;
             // The oval warning comes first, even though thmidplane also sets halfoff to 0.
             e.warnings = {"halfoff ignored with oval magnet.", "halfoff ignored with thmidplane set."};
         }},
        {"R=0.03 gfr=0.02=5", [](Expected& e) { e.gfr = 0.02; }},
        {"R=0.03 GFR=0.025 br=1.3 WEDGES=24 Symmetry=4 midplanes=4 clearance=50e-6 iters=100",
         [](Expected& e) {
             // Keys are matched without regard to case: GFR, br, WEDGES and Symmetry are all read.
             e.gfr = 0.025; e.spec.Br = 1.3; e.spec.wedges = 24; e.spec.symmetry = 4; e.spec.midplanes = 4;
             e.clearance = 50e-6; e.iters = 100;
         }},
        {"R=0.01 quad=1 R=0.03 quad=30", [](Expected& e) { e.normal = {0, 30}; }},  // last one wins
        // unknown keys and bare words change nothing; the keys are named
        {"R=0.03 foo=1 =5 p=3 quad",
         [](Expected& e) {
             // The bare word "quad" has no '=' and gives no warning, so four odd items give only
             // three messages, in command-line order.
             e.warnings = {"foo is not a known switch; see --help", "a switch with an empty key is not read; see --help",
                           "p is not a known switch; did you mean R?"};
         }},
        {"R=0.03 name=ABC length=2.5", [](Expected& e) { e.name = "ABC"; e.length = 2.5; }},
        // The last of a repeated setting wins, and only it is range-checked.
        {"R=0.03 length=-1 length=2.5", [](Expected& e) { e.length = 2.5; }},
        {"R=0.03 name=" + std::string(5000, 'n'), [](Expected& e) { e.name = std::string(5000, 'n'); }},
        // plain numbers in any C notation; an empty value reads as 0
        {"R=3e-2 iters= wedges=24 symmetry=+1 gfr=.25e-1",
         [](Expected& e) {
             // "+1" and ".25e-1" are read as C numbers; iters= with nothing after it sets the
             // count to 0 instead of keeping 25.
             e.iters = 0; e.spec.wedges = 24; e.spec.symmetry = 1; e.gfr = 0.025;
         }},
        {"R=0.03 wedges=1000 iters=1000000", [](Expected& e) { e.spec.wedges = 1000; e.iters = 1000000; }},
    };

    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.line);
        Expected e;
        c.expect(e);
        // Filled after the lambda runs, so the zero skew matches the normal length that the case
        // set.
        if (e.skew.empty()) e.skew.assign(e.normal.size(), 0.0);

        // Made before parse, so that every report parse makes during this case lands in capture.
        ReportCapture capture;
        const CommandLine got = parse(words(c.line));
        EXPECT_EQ(got.spec.R, e.spec.R);
        EXPECT_EQ(got.spec.Br, e.spec.Br);
        EXPECT_EQ(got.spec.wedges, e.spec.wedges);
        EXPECT_EQ(got.spec.midplanes, e.spec.midplanes);
        EXPECT_EQ(got.spec.halfoff, e.spec.halfoff);
        EXPECT_EQ(got.spec.removeadjacent, e.spec.removeadjacent);
        EXPECT_EQ(got.spec.symmetry, e.spec.symmetry);
        EXPECT_EQ(got.spec.ymidplane, e.spec.ymidplane);
        EXPECT_EQ(got.spec.thmidplane, e.spec.thmidplane);
        EXPECT_EQ(got.gfr, e.gfr);
        EXPECT_EQ(got.yoval, e.yoval);
        EXPECT_EQ(got.clearance, e.clearance);
        EXPECT_EQ(got.name, e.name);
        EXPECT_EQ(got.reference_order, e.reference_order);
        EXPECT_EQ(values_of(got.normal), e.normal);
        EXPECT_EQ(values_of(got.skew), e.skew);
        EXPECT_EQ(got.iterations, e.iters);
        EXPECT_EQ(got.settings.magnet_length, e.length);
        // The warnings are compared as an ordered list, so both their order and how often each
        // appears matter.
        EXPECT_EQ(capture.messages_of(REPORT_WARNING), e.warnings);
        EXPECT_TRUE(capture.messages_of(REPORT_FATAL).empty());
        // Every record, warning or fatal, must name the tool as its source.
        for (const auto& r : capture.records) EXPECT_EQ(r.source, "wedgeopt_tool");
    }
}

// The jacobian switch is stored in the parsed settings and carried into the design settings by
// design_settings_of.
TEST_F(CommandLineTest, JacobianSwitchReachesTheDesignSettings) {
    const struct {
        std::string line;
        // The kind of Jacobian the case expects, fd or exact.
        DesignJacobian jacobian;
    } cases[] = {
        {"R=0.03 quad=30", DesignJacobian::fd},
        {"R=0.03 quad=30 jacobian=exact", DesignJacobian::exact},
        {"R=0.03 quad=30 JACOBIAN=Exact", DesignJacobian::exact},
        {"R=0.03 quad=30 jacobian=exact jacobian=fd", DesignJacobian::fd},  // the last one wins
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ReportCapture capture;
        const CommandLine got = parse(words(c.line));
        EXPECT_EQ(got.settings.jacobian, c.jacobian);
        EXPECT_EQ(design_settings_of(got).jacobian, c.jacobian);
        // Any report at all would fail this check, not just a warning.
        EXPECT_TRUE(capture.records.empty());  // a known switch: no warning
    }
}

// The goal radius defaults to two thirds of R: 0.03 * 2/3 = 0.02, checked within 5e-7.
TEST_F(CommandLineTest, DefaultGoalRadiusIsTwoThirdsOfTheAperture) {
    ReportCapture capture;
    const CommandLine got = parse({"R=0.03", "quad=30"});
    EXPECT_NEAR(got.gfr, 0.02, 5e-7);
    // quad=30 gives normal and skew two entries each, dipole and quad.
    EXPECT_EQ(got.normal.size(), 2);
    EXPECT_EQ(got.skew.size(), 2);
}

// ---- Failed checks ----------------------------------------------------------------------

TEST_F(CommandLineTest, FailedChecksAreFatalWithTheirMessage) {
    struct Case {
        std::string line;
        std::string message;
        // Warnings the case expects before the fatal report is raised; most cases expect none.
        std::vector<std::string> warnings_before = {};
    };
    const std::string odd = "Odd number of poles specified on multipole component!";
    const std::string too_low = "Number of poles out of range (too low, below dipole)";
    const std::string no_radius = "No inner radius specified.";
    // The message quotes the key exactly as it was typed, with its case and any trailing s.
    const auto too_high = [](const std::string& key) {
        return "Number of poles out of range (too high) in switch " + key +
               ": multipole keys accept p2 to p40 (dipole to 40-pole)";
    };
    // An integer too large for int is reported at the int limit, as with wedges=-99999999999999
    // giving -2147483648. A p key with too many digits still gets the odd or too-high message from
    // its digits.
    const std::vector<Case> cases = {
        {"dipole=0.2", no_radius},
        {"R=0", no_radius},
        {"R=abc quad=3", "R=abc: give a plain number in metres, e.g. R=0.03"},
        {"R=3cm quad=30", "R=3cm: give a plain number in metres, e.g. R=0.03"},
        {"R=0.03 quad=3O", "quad=3O: give a plain number in T/m, e.g. quad=30"},
        {"R=0.03 quad=30 wedges=24.9", "wedges=24.9: give a whole number, e.g. wedges=24"},
        {"r", no_radius},  // a bare word is no switch: R is missing
        {"R=0.03 p5=1", odd},
        {"R=0.03 p0=1", too_low},
        {"p5=1", odd},  // read with the switches: wins over a missing R
        {"p0s=1", too_low},
        {"R=0.03 p4=1 p3s=1 p0=1", odd},  // the first bad key in order
        {"R=0.03 p99999999999999999999999999=1", odd},
        {"R=0.03 p42=1", too_high("p42")},
        {"R=0.03 P2000000000s=1", too_high("P2000000000s")},
        {"R=0.03 p99999999999999999999999998=1", too_high("p99999999999999999999999998")},
        {"R=0.03 yoval=0.03", "yoval should be smaller than horizontal aperture radius."},
        {"R=0.03 yoval=inf", "yoval should be smaller than horizontal aperture radius."},
        {"R=0.03 yoval=0.01 midplanes=1 halfoff=1", "Midplanes must equal 2 with oval magnet."},
        {"R=0.03 yoval=0.01 halfoff=1 removeadjacent=0 symmetry=4",
         "Symmetry must equal 2 with oval magnet.",
         {"halfoff ignored with oval magnet.", "removeadjacent ignored with oval magnet."}},
        {"R=0.03 yoval=0.01 symmetry=3", "Symmetry must equal 2 with oval magnet."},
        // values the design cannot work with
        {"R=0.03 wedges=0", "wedges=0 out of range: the number of wedges must be between 1 and 1000"},
        {"R=0.03 wedges=1001", "wedges=1001 out of range: the number of wedges must be between 1 and 1000"},
        {"R=0.03 wedges=-99999999999999",
         "wedges=-2147483648 out of range: the number of wedges must be between 1 and 1000"},
        {"R=0.03 wedges=0 symmetry=3", "wedges=0 out of range: the number of wedges must be between 1 and 1000"},
        {"R=0.03 symmetry=3", "symmetry=3 not supported: use 1 (none), 2 (top/bottom) or 4 (quad)"},
        {"R=0.03 symmetry=0", "symmetry=0 not supported: use 1 (none), 2 (top/bottom) or 4 (quad)"},
        {"R=0.03 midplanes=3", "midplanes=3 not supported: use 1 (left), 2 (horiz) or 4 (cross)"},
        {"R=0.03 iters=1000001", "iters=1000001 too large: the iteration limit must not exceed 1000000"},
        {"R=0.03 iters=99999999999999999999",
         "iters=2147483647 too large: the iteration limit must not exceed 1000000"},
        {"R=inf", "R=inf is not usable: R must be a finite number"},
        {"R=nan", "R=nan is not usable: R must be a finite number"},
        {"R=1e999", "R=inf is not usable: R must be a finite number"},
        {"R=0.03 gfr=-inf", "gfr=-inf is not usable: gfr must be a finite number"},
        {"R=0.03 Br=nan", "Br=nan is not usable: Br must be a finite number"},
        {"R=0.03 ymidplane=inf", "ymidplane=inf is not usable: ymidplane must be a finite number"},
        {"R=0.03 thmidplane=infinity", "thmidplane=inf is not usable: thmidplane must be a finite number"},
        {"R=0.03 yoval=nan", "yoval=nan is not usable: yoval must be a finite number"},
        {"R=0.03 clearance=inf", "clearance=inf is not usable: clearance must be a finite number"},
        {"R=0.03 length=nan", "length=nan is not usable: length must be a finite number"},
        {"R=0.03 dipole=inf", "Multipole coefficient p2 (dipole) is inf: coefficients must be finite numbers"},
        {"R=0.03 quad=-inf", "Multipole coefficient p4 (quad) is -inf: coefficients must be finite numbers"},
        {"R=0.03 p24=nan", "Multipole coefficient p24 is nan: coefficients must be finite numbers"},
        {"R=0.03 symmetry=1 p6s=inf", "Multipole coefficient p6s is inf: coefficients must be finite numbers"},
        {"R=0.03 p4s=nan", "Multipole coefficient p4s is nan: coefficients must be finite numbers", {kSkewWarning}},
        {"R=0.03 quad=30 jacobian=newton",
         "jacobian=newton not supported: use exact (closed-form derivatives) or fd (finite differences, the default)"},
        {"R=0.03 quad=30 jacobian=",
         "jacobian= not supported: use exact (closed-form derivatives) or fd (finite differences, the default)"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ReportCapture capture;
        // parse must throw FatalReport; if it returns, the case fails with "no fatal report".
        try {
            parse(words(c.line));
            ADD_FAILURE() << "no fatal report";
        } catch (const FatalReport& fatal) {
            EXPECT_EQ(fatal.what(), c.message);
            EXPECT_EQ(fatal.source, "wedgeopt_tool");
        }
        // Warnings raised before the throw are still recorded, and they are compared even when the
        // fatal report matches.
        EXPECT_EQ(capture.messages_of(REPORT_WARNING), c.warnings_before);
    }
}

TEST_F(CommandLineTest, NoSwitchShowsTheUsageAsFatalMessage) {
    ReportCapture capture;
    // argc is 1, so the only argument is the program name.
    const char* argv[] = {"wedgeopt"};
    try {
        wedgeopt_parse(1, argv);
        ADD_FAILURE() << "no fatal report";
    } catch (const FatalReport& fatal) {
        // With no switch, the fatal message is the usage text itself.
        EXPECT_STREQ(fatal.what(), wedgeopt_usage);
        EXPECT_EQ(fatal.source, "wedgeopt_tool");
    }
}

// ---- The real executable ---------------------------------------------------------------
// Runs build/wedgeopt itself; it costs the 2.5 s pause of a fatal message.
// Skipped while the executable has not been built.

TEST(WedgeoptExecutable, NoSwitchesPrintsUsageAndExitsWithStatusOne) {
    if (!std::filesystem::exists(WEDGEOPT_EXE)) GTEST_SKIP() << WEDGEOPT_EXE << " has not been built";

    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array; afterwards it
    // holds the name of the new directory.
    char pattern[] = "/tmp/wedgeopt-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    // The run starts in the new empty directory, so any file it writes shows up there; standard
    // input is /dev/null. popen reads standard output only.
    const std::string command = "cd '" + dir.string() + "' && '" WEDGEOPT_EXE "' </dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string printed;
    char buffer[4096];
    // Reads until fread returns 0, which happens at end of file when the child closes its output.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) printed.append(buffer, got);
    // pclose returns the shell's wait status, which is then decoded with WIFEXITED and
    // WEXITSTATUS.
    const int status = ::pclose(pipe);

    // The fatal message appears on standard output after a blank line, behind the "[FATAL ERROR] "
    // tag and followed by a newline.
    EXPECT_EQ(printed, "\n[FATAL ERROR] " + std::string(wedgeopt_usage) + "\n");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The directory must still be empty after the failed run.
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a failed check must write no file";
    std::filesystem::remove_all(dir);
}
