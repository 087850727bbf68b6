// Everything one design run reads besides the wanted field: the geometry,
// the loop's limits, the threads, the generator's start, where files go and
// where messages go.  Defaults are the command line's.
#pragma once

#include <cstdint>
#include <string>

#include "core/cancel.h"
#include "core/message_sink.h"
#include "magnet/magnet.h"
#include "magnet/material.h"
#include "magnet/permeable.h"
#include "halbach/design_parameters.h"

// How the design loop differentiates its residuals: by the finite
// differences of the least-squares module (five-point stencil), or exactly,
// from the closed-form derivatives of the harmonics' edge sums chained with
// the ring geometry's (design/objective.h).
enum class DesignJacobian { fd, exact };

// The design switches that set a member of DesignSettings as given:
// X(type, member, key, default).  Each line declares the member; the
// command line's parser (and so the sweep and Python, which go through it)
// reads the key with its row of the switch table (kind, unit, range) and
// stores the value here, and the JSON result and Python's Request report it
// under the key.  A new switch of this kind is its row in the table, its
// line here and the code that uses the member.  An enumeration's values
// follow the order of its row's choices ("fd|exact").
#define WEDGEOPT_DESIGN_SWITCH_SETTINGS(X)                                                     \
    /* m, the magnet length for the 3-D command file */                                        \
    X(double, magnet_length, "length", 1.23456)                                                \
    /* derivatives of the damped least-squares loop */                                         \
    X(DesignJacobian, jacobian, "jacobian", DesignJacobian::fd)                                \
    /* relative recoil permeability of every block */                                          \
    X(double, mur, "mur", 1.0)                                                                 \
    /* kA/m, intrinsic coercivity; above 0: every block's lowest working point is checked */   \
    /* against -hcj and a block below it is warned of */                                       \
    X(double, hcj, "hcj", 0.0)                                                                 \
    /* C, working temperature: Br= and hcj= hold at 20 C (magnet/material.h) */                \
    X(double, temp, "temp", kReferenceTemperature)                                             \
    /* %/K, temperature coefficients of the remanence and the intrinsic coercivity */          \
    X(double, alpha_br, "alpha_br", kAlphaBrNdFeB)                                             \
    X(double, beta_hcj, "beta_hcj", kBetaHcjNdFeB)

struct DesignSettings {
    HalbachGeometry geometry;
    int iterations = 25;            // iteration limit of the damped least-squares loop
    int harmonic_orders = 20;       // orders compared on every goal circle (dipole to 40-pole)
    unsigned threads = 0;           // threads per evaluation batch; 0: the processor count
    const CancelFlag* cancel = nullptr;  // when set, the next model evaluation throws Interrupted
    uint32_t random_state = 1;      // start of the fixed 15-bit generator
    std::string output_folder;      // folder of every output; empty: the working directory
    std::string stats_file = "magnet_stats.csv";  // cumulative statistics table, in the output folder
    std::string log_file = "warnings.log";        // warning log, in the output folder
    bool pdf = true;                // convert the drawing to PDF with ps2pdf (Ghostscript)
    std::string drawing_title;      // title line of the drawing; empty: none
    MessageSink sink;               // progress and warnings; empty: dropped

    // Magnet material.  At mu_r != 1 the design meets the request with the
    // field of the permeable blocks (magnet/permeable.h): each outer pass
    // runs the loop against a goal corrected by the difference between the
    // request and the mu_r field of the previous pass's magnet.
    int permeable_passes = 6;         // outer passes at most (mu_r != 1)
    int permeable_cells_per_side = 6; // cells along a block side of the mu_r solution (see magnet/permeable.h)

    // The members the design switches set as given (see above).
#define WEDGEOPT_DESIGN_SETTING_MEMBER(type, member, key, fallback) type member = fallback;
    WEDGEOPT_DESIGN_SWITCH_SETTINGS(WEDGEOPT_DESIGN_SETTING_MEMBER)
#undef WEDGEOPT_DESIGN_SETTING_MEMBER
};

// The path of a file in the settings' output folder (the name unchanged when
// the folder is empty or the name is absolute).
std::string design_output_path(const DesignSettings& settings, const std::string& name);

// The field solution of a designed magnet at the settings' mu_r and cell
// division (at mu_r == 1 a copy of the magnet, with the cell division kept
// for working points).
PermeableResult design_field_solution(const Magnet& magnet, const DesignSettings& settings);

// Whether the design reports working points: at mu_r != 1 or with a
// coercivity to check them against.
bool design_reports_working_points(const DesignSettings& settings);
