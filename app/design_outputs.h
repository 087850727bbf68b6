// Every file a command-line design leaves: the design's result files, the
// harmonics tables and the statistics row.
#pragma once

#include <string>
#include <vector>

#include "app/cli.h"
#include "design/design.h"
#include "design/result_files.h"
#include "magnet/magnet.h"

struct DesignOutputs {
    const CommandLine& request;
    const DesignSettings& settings;
    const MultipoleGoal& goal;
    const Magnet& magnet;           // the final magnet
    const double* normal_harmonics; // on the goal circle, T
    const double* skew_harmonics;
    const DesignSummary& summary;
    const ResultMaterial& material; // permeability, field of the permeable blocks, drawing notes
};

// The files of the request's result set that are written in place of
// earlier ones (the PDF, which only replaces or removes, excepted).
std::vector<std::string> design_set_paths(const CommandLine& request, const DesignSettings& settings);

// Checks, before any work, that every output of the request can be written:
// the folder of the name (it exists, is a folder, may be written), every
// file of the set, the statistics table and the warning log (absent, or a
// regular file; the set and the table also writable).  Failures throw
// WedgeoptError with the message of the file that would fail.
void check_design_outputs(const CommandLine& request, const DesignSettings& settings);

// Writes the result files and the harmonics tables of a design as one set
// (replacing the earlier set together), then appends its statistics row.
// Failures throw WedgeoptError.
void write_design_outputs(const DesignOutputs& outputs);
