// Design requests from switch/value pairs: which keys are design switches
// (as the parser reads them, without regard to case), and the values the
// command line would misread refused before the parser sees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli.h"
#include "app/design_request.h"
#include "core/error.h"

// Keys are matched without regard to case ("R" and "r", "Quad", "P12s"). Near misses are unknown:
// "quadd", a bare "p", "px", "threads" and the empty key.
TEST(DesignRequest, SwitchKindsFollowTheParser) {
    const struct {
        const char* key;
        SwitchKind kind;
    } cases[] = {
        {"R", SwitchKind::real},          {"r", SwitchKind::real},          {"GFR", SwitchKind::real},
        {"Br", SwitchKind::real},         {"ymidplane", SwitchKind::real},  {"thmidplane", SwitchKind::real},
        {"yoval", SwitchKind::real},      {"clearance", SwitchKind::real},  {"length", SwitchKind::real},
        {"dipole", SwitchKind::real},     {"Quad", SwitchKind::real},       {"dodec", SwitchKind::real},
        {"p6", SwitchKind::real},         {"P12s", SwitchKind::real},       {"p3", SwitchKind::real},
        {"wedges", SwitchKind::integer},  {"midplanes", SwitchKind::integer}, {"halfoff", SwitchKind::integer},
        {"removeadjacent", SwitchKind::integer}, {"symmetry", SwitchKind::integer}, {"ITERS", SwitchKind::integer},
        {"name", SwitchKind::text},       {"quadd", SwitchKind::unknown},   {"p", SwitchKind::unknown},
        {"px", SwitchKind::unknown},      {"threads", SwitchKind::unknown}, {"", SwitchKind::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(wedgeopt_switch_kind(c.key), c.kind) << c.key;
}

TEST(DesignRequest, ValuesReachTheParserAsTheCommandLineReadsThem) {
    std::vector<std::string> warnings;
    // The sink expects only warnings; any other kind of message fails the test. It also collects
    // the warnings raised in the refused cases below.
    const MessageSink collect = [&](MessageKind kind, const char*, const std::string& text) {
        EXPECT_EQ(kind, MessageKind::warning);
        warnings.push_back(text);
    };
    // Values arrive as text: " 0.03 " is read despite its spaces, "2.4e1" as the whole number 24,
    // and the name keeps its inner space.
    const CommandLine request = design_request_parse(
        {{"R", " 0.03 "}, {"quad", "30"}, {"wedges", "2.4e1"}, {"p4s", "0"}, {"name", "run 1"}}, collect);
    EXPECT_EQ(request.spec.R, 0.03);
    EXPECT_EQ(request.spec.wedges, 24);  // "2.4e1" would read as 2 on the command line
    EXPECT_EQ(request.name, "run 1");
    // p4s given, even as 0, without symmetry=1 yields exactly this one warning.
    EXPECT_EQ(warnings, std::vector<std::string>{"Typically magnets with skew components require symmetry=1 to be set"});

    // Refused: text that is not a number, and "inf" or 16.5 where a whole number is needed. Also
    // an unknown key, and "=" inside a value. So is a second key for a setting already given,
    // whether by an alias (quad and p4), by zero padding and case (p06s and P6S) or by case alone
    // (R and r).
    const struct {
        std::vector<SwitchSetting> switches;
        const char* message;
    } refused[] = {
        {{{"R", "3cm"}}, "R=3cm is not a number"},
        {{{"R", ""}}, "R= is not a number"},
        {{{"R", "0.03"}, {"wedges", "16.5"}}, "wedges=16.5 is not a whole number"},
        {{{"R", "0.03"}, {"wedges", "inf"}}, "wedges=inf is not a whole number"},
        {{{"R", "0.03"}, {"quadd", "30"}}, "quadd is not a design switch"},
        {{{"R", "0.03"}, {"name", "a=b"}}, "name=a=b: a value may not hold \"=\""},
        {{{"R", "0.03"}, {"symmetry", "3"}}, "symmetry=3 not supported"},  // the parser's own check
        // Two keys of one setting: the command line would take the last.
        {{{"R", "0.03"}, {"quad", "30"}, {"p4", "40"}}, "quad=30 and p4=40 set the same wanted quadrupole: give one"},
        {{{"R", "0.03"}, {"p06s", "1"}, {"P6S", "2"}}, "p06s=1 and P6S=2 set the same wanted skew sextupole"},
        {{{"R", "0.03"}, {"r", "0.04"}, {"quad", "30"}}, "R=0.03 and r=0.04 set the same switch R"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.message);
        try {
            design_request_parse(c.switches, collect);
            ADD_FAILURE() << "accepted";
        } catch (const WedgeoptError& error) {
            // rfind at position 0 tests that what() begins with the expected message, so later
            // detail in the report is allowed.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
    }
}
