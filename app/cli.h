// The command line: key=value switches -> design request.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/containers.h"
#include "core/message_sink.h"
#include "design/design_settings.h"
#include "halbach/design_parameters.h"
#include "magnet/material.h"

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
    std::string switches;    // the switches as given, separated by single spaces
    int iterations = 25;     // iteration limit
    // The members the design switches of WEDGEOPT_DESIGN_SWITCH_SETTINGS set
    // (length, mur, hcj, jacobian, ...); the rest of it keeps its defaults.
    DesignSettings settings;
    // Every scalar switch of the design's switch table by its key, as in
    // effect after the defaults and the derived values (gfr 2R/3, halfoff,
    // ...): the JSON result's settings and Python's Request read it.
    nlohmann::json values = nlohmann::json::object();
};

// Parses and checks the switches (argv[0] is skipped).  A failed check throws
// WedgeoptError with the fatal report's text; warnings are reported at once.
CommandLine wedgeopt_parse(int argc, const char* const* argv);
// The same, with every warning handed to `warnings` (kind warning) instead
// of the console report; an empty sink drops them.
CommandLine wedgeopt_parse(int argc, const char* const* argv, const MessageSink& warnings);

// What a switch key holds: the design switches the parser reads, by the type
// of their value (keys compare without regard to case, as in the parser).
enum class SwitchKind { unknown, real, integer, text };
SwitchKind wedgeopt_switch_kind(const std::string& key);
// The setting a design switch key sets, the same for every key of it: the
// table row's key ("R" for r=), "p<poles>" or "p<poles>s" for a wanted
// component (quad= and p4= both "p4"); empty for an unknown key.
std::string wedgeopt_switch_setting(const std::string& key);

// The design settings a request sets (geometry, iteration limit, magnet
// length, material); everything else keeps its default.
DesignSettings design_settings_of(const CommandLine& request);

// Throws the fatal report of a request that wants no field at all (every
// coefficient 0): it could only end in "Not converged".
void require_wanted_field(const CommandLine& request);

// The usage text shown when no switch is given.
extern const char* const wedgeopt_usage;
