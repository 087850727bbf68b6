// The command line: key=value switches -> design request.
#pragma once

#include <string>

#include "core/containers.h"
#include "halbach/design_parameters.h"

// New text list of the pieces of `text` between occurrences of `delimiter`;
// `quote` toggles a quoted state in which the delimiter does not match.
TextList split_text(const char* delimiter, const char* text, char quote);

struct CommandLine {
    HalbachSpec spec;
    OwnedVector normal;  // wanted normal coefficients, T/m^k
    OwnedVector skew;    // wanted skew coefficients
    double gfr;
    double yoval;
    double clearance;
    std::string name;
    int reference_order;
};

// Parses and checks the switches (argv[0] is skipped).  Sets the program-wide
// iters and length settings.  Failed checks are fatal reports.
CommandLine wedgeopt_parse(int argc, const char* const* argv);

// The usage text shown when no switch is given.
extern const char* const wedgeopt_usage;
