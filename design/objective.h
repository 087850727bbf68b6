// The residual function of the design: harmonics of the magnet built from a
// parameter vector, minus the wanted harmonics, on every goal circle.
#pragma once

#include <atomic>

#include "core/containers.h"
#include "magnet/harmonics.h"
#include "magnet/magnet.h"

using MagnetBuilder = Magnet* (*)(Magnet* output, const double* params);

struct HarmonicsContext {
    GoalFields circles;   // the design loop's list record, only read here
    MagnetBuilder build;  // makemagnet_halbach in this program
};

// The model contract of FL2Problem: writes exactly m residuals.
void Magnet_harmonics_FL2(const double* params, int n, double* residuals, int m, void* context);

// Call counting for the benchmark tools.  While Magnet_harmonics_FL2_counting
// is 1 every call adds 1 (relaxed) to Magnet_harmonics_FL2_count.  The design
// tool leaves it at 0, so that its worker threads share no written memory,
// and never prints the count.  Set it only while no design runs.
extern int Magnet_harmonics_FL2_counting;
extern std::atomic<long> Magnet_harmonics_FL2_count;
