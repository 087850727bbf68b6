// The command line: key=value switches -> design request.
#pragma once

#include <string>

#include "core/containers.h"
#include "halbach/design_parameters.h"

struct CommandLine {
    HalbachSpec spec;
    OwnedVector normal;  // wanted normal coefficients, T/m^k
    OwnedVector skew;    // wanted skew coefficients
    double gfr;
    double yoval;
    double clearance;
    std::string name;
    int reference_order;
    bool reference_skew = false;  // the reference is the skew component of reference_order
    int iterations = 25;     // iteration limit
    double length = 1.23456; // magnet length for the 3-D command file, m
};

// Parses and checks the switches (argv[0] is skipped).  A failed check throws
// WedgeoptError with the fatal report's text; warnings are reported at once.
CommandLine wedgeopt_parse(int argc, const char* const* argv);

// The usage text shown when no switch is given.
extern const char* const wedgeopt_usage;
