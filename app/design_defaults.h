// Defaults a subcommand takes from the JSON result beside a block table
// (TABLE's folder and stem + ".json"), when there is one: the reference
// circle and harmonic from a design's, the material from any result of ours
// that writes a block table (the design's, the shim's).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "magnet/material.h"

struct SubcommandArgs;

struct DesignDefaults {
    double gfr = 0.0;         // m: the design's goal radius; 0: none
    double cx = 0.0;          // m: the goal circle's centre
    double cy = 0.0;
    int reference_poles = 0;  // pole count of the design's reference harmonic; 0: none
    Material material;        // the material the table's result records (mur, hcj, temperature)
    std::string material_from;  // the JSON result the material came from, or "" (the defaults)
};

// The material of a command: each of mur=, hcj=, temp=, alpha_br= and
// beta_hcj= when given, else the JSON result's beside the table, else the
// defaults of Material.  Throws WedgeoptError(source) for a temperature at
// which the linear model leaves no remanence or coercivity.
Material command_material(const SubcommandArgs& args, const DesignDefaults& defaults, const char* source);
// Where a command's mu_r came from, for its console line: "mur=1.05 (magnet.json)",
// "mur=1.05 (switch)" or "mur=1 (default)".
std::string material_origin(const SubcommandArgs& args, const DesignDefaults& defaults, const Material& material);

// The temperature line beside the material's: "Temperature: 60 C (magnet.json):
// Br x 0.952 (alpha_br=-0.12 %/K); hcj 1000 -> 760 kA/m (beta_hcj=-0.6 %/K)";
// empty at 20 C, where nothing is scaled.
std::string temperature_line(const SubcommandArgs& args, const DesignDefaults& defaults, const Material& material);
// The material as the JSON results record it: "settings" takes mur,
// hcj_kA_per_m (when above 0), temp, alpha_br and beta_hcj, which a reader of
// the table beside the result takes back; "material" adds the factors at temp.
void add_material_json(nlohmann::json& result, const Material& material);

// The defaults of the result beside `table_path`; all defaults when there
// is none, and only the material when it is the shim's.  A design result that
// cannot be read throws WedgeoptError from `source`.
DesignDefaults design_defaults(const std::string& table_path, const char* source);

// The design's JSON result beside a table: TABLE's folder and stem + ".json".
std::string design_json_path(const std::string& table_path);
