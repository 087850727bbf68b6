// Defaults a subcommand takes from the design's JSON result beside a block
// table (TABLE's folder and stem + ".json"), when there is one.
#pragma once

#include <string>

struct DesignDefaults {
    double gfr = 0.0;         // m: the design's goal radius; 0: none
    double cx = 0.0;          // m: the goal circle's centre
    double cy = 0.0;
    int reference_poles = 0;  // pole count of the design's reference harmonic; 0: none
    double mur = 1.0;         // relative permeability the design was made for
};

// The defaults of the design result beside `table_path`; all defaults when
// there is none or it is another subcommand's result.  A design result that
// cannot be read throws WedgeoptError from `source`.
DesignDefaults design_defaults(const std::string& table_path, const char* source);

// The design's JSON result beside a table: TABLE's folder and stem + ".json".
std::string design_json_path(const std::string& table_path);
