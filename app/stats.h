// One row per run appended to the cumulative statistics table
// ("magnet_stats.csv" in the output folder).
#pragma once

#include "halbach/design_parameters.h"
#include "magnet/harmonics.h"
#include "magnet/magnet.h"

void write_magnet_stats(const MultipoleGoal& goal, const HalbachSpec& spec, double yoval, const char* base,
                        const Magnet& magnet, const double* normal_harmonics, const double* skew_harmonics,
                        int converged, int reference_order, const char* stats_path,
                        bool reference_skew = false);
