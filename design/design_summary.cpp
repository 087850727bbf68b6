/*
 * Maps each stop reason to the short phrase that reports why the design loop ended.
 */
#include "design/design_summary.h"

const char* design_stop_reason_name(DesignStopReason reason) {
    switch (reason) {
        case DesignStopReason::tolerance_met: return "tolerance met";
        case DesignStopReason::zero_step: return "zero step";
        case DesignStopReason::iteration_limit: return "iteration limit";
        case DesignStopReason::non_finite_error: return "non-finite error";
        case DesignStopReason::pass_limit: return "pass limit";
    }
    // Reached only for a value outside the enumeration's listed cases.
    return "unknown";
}
