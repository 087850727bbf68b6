// Every file a command-line design leaves: the design's result files, the
// harmonics tables and the statistics row.
#pragma once

#include "app/cli.h"
#include "design/design.h"
#include "magnet/magnet.h"

struct DesignOutputs {
    const CommandLine& request;
    const DesignSettings& settings;
    const MultipoleGoal& goal;
    const Magnet& magnet;           // the final magnet
    const double* normal_harmonics; // on the goal circle, T
    const double* skew_harmonics;
    const DesignSummary& summary;
};

// Writes the result files and the harmonics tables of a design, then appends
// its statistics row.  Failures throw WedgeoptError.
void write_design_outputs(const DesignOutputs& outputs);
