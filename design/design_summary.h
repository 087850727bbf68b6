// What a design run did and why it ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "magnet/working_point.h"

enum class DesignStopReason {
    tolerance_met,    // every residual fell to the stopping tolerances
    zero_step,        // the damped step search found no better point
    iteration_limit,  // the iteration limit was reached (also a limit of 0)
    non_finite_error, // the limit was reached with a residual that is not a number
    pass_limit        // mu_r != 1: the outer passes were used up before the field met the stopping tolerances
};

const char* design_stop_reason_name(DesignStopReason reason);

struct DesignIteration {
    int iteration;        // 1, 2, ...
    double error;         // largest harmonic residual on any goal circle, T
    double requested_error;  // largest residual of a requested component / wanted field on its circle
    double area;          // magnet cross-section, m^2
    double damping;       // damping value chosen for the step
    int64_t evaluations;  // model evaluations of this iteration
    int pass = 1;         // outer pass (mu_r != 1), from 1
};

// One outer pass of a design at mu_r != 1: the loop against the corrected
// goal, then the field of the permeable blocks compared with the request.
struct PermeablePass {
    int pass;                      // 1, 2, ...
    int iterations;                // least-squares iterations of the pass
    double model_error;            // T: largest residual of the mu_r = 1 model against the corrected goal
    double model_requested_error;  // its requested components, relative
    double field_error;            // T: largest residual of the mu_r field against the request
    double field_requested_error;  // requested components of the mu_r field, relative (as final_requested_error)
    int solver_iterations;         // products of the field solver
};

struct DesignSummary {
    DesignStopReason stop_reason = DesignStopReason::iteration_limit;
    std::string message;                 // one line saying why the loop ended
    std::vector<DesignIteration> history;
    int64_t model_evaluations = 0;       // all iterations together
    double wall_seconds = 0.0;           // the whole run, files included
    double final_error = 0.0;            // T
    double final_requested_error = 0.0;  // relative to the wanted field on the goal circle
    double stop_tolerance = 0.0;         // T: the loop stops at or below it
    double converged_tolerance = 0.0;    // T: at or below it the design counts as converged
    // Converged: final_error <= converged_tolerance and final_requested_error
    // <= 1e-3 (the loop stops early only at <= stop_tolerance and <= 1e-5).
    bool converged = false;
    double stop_requested_tolerance = 0.0;       // relative: the loop stops at or below it (1e-5)
    double converged_requested_tolerance = 0.0;  // relative: at or below it the request counts as met (1e-3)
    // The requested field at the aperture radius as a fraction of what the
    // material can give there: the sum over the requested orders n >= 2 of
    // |B_n(R)| / (|Br| n / (n - 1)), the field of an ideal Halbach ring of
    // infinite outer radius.  A dipole ring's field grows as Br ln(Ro / R)
    // without bound, so dipole components add nothing.
    double material_fraction = 0.0;

    // Magnet material: the verdict, the final errors and the returned
    // harmonics are those of the field at mu_r.
    double mur = 1.0;
    std::vector<PermeablePass> passes;  // mu_r != 1: one per outer pass
    // Per block of the final magnet (polygons first, then rectangles), when
    // the design reports working points (mu_r != 1 or a coercivity given).
    std::vector<BlockWorkingPoint> working_points;
    double hcj = 0.0;                         // kA/m the working points were checked against; 0: none
    std::vector<int> below_coercivity;        // blocks (from 0) whose lowest working point is below -hcj
};
