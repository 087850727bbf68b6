// What a design run did and why it ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class DesignStopReason {
    tolerance_met,    // the largest residual fell to the stopping tolerance
    zero_step,        // the damped step search found no better point
    iteration_limit,  // the iteration limit was reached (also a limit of 0)
    non_finite_error  // the limit was reached with a residual that is not a number
};

const char* design_stop_reason_name(DesignStopReason reason);

struct DesignIteration {
    int iteration;        // 1, 2, ...
    double error;         // largest harmonic residual on any goal circle, T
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
    double stop_tolerance = 0.0;         // T: the loop stops at or below it
    double converged_tolerance = 0.0;    // T: at or below it the design counts as converged
    bool converged = false;
};
