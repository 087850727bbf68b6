// What a design run did and why it ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class DesignStopReason {
    tolerance_met,    // every residual fell to the stopping tolerances
    zero_step,        // the damped step search found no better point
    iteration_limit,  // the iteration limit was reached (also a limit of 0)
    non_finite_error  // the limit was reached with a residual that is not a number
};

const char* design_stop_reason_name(DesignStopReason reason);

struct DesignIteration {
    int iteration;        // 1, 2, ...
    double error;         // largest harmonic residual on any goal circle, T
    double requested_error;  // largest residual of a requested component / wanted field on its circle
    double area;          // magnet cross-section, m^2
    double damping;       // damping value chosen for the step
    int64_t evaluations;  // model evaluations of this iteration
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
};
