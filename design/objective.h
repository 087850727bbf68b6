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

// Number of Magnet_harmonics_FL2 calls since the process started (relaxed
// counter for the benchmark tools; the design tool never prints it).
extern std::atomic<long> Magnet_harmonics_FL2_count;
