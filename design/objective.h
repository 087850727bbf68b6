// The residual function of the design: harmonics of the magnet built from a
// parameter vector, minus the wanted harmonics, on every goal circle.
#pragma once

#include "core/containers.h"
#include "magnet/harmonics.h"
#include "magnet/magnet.h"

// Builds the magnet of a parameter vector; build_context is the builder's own
// settings (the design's HalbachGeometry for makemagnet_halbach_builder).
using MagnetBuilder = Magnet* (*)(Magnet* output, const double* params, const void* build_context);

struct HarmonicsContext {
    GoalFields circles;          // the design loop's list record, only read here
    MagnetBuilder build;         // makemagnet_halbach_builder in this program
    const void* build_context;   // handed unchanged to build
};

// The model contract of FL2Problem: writes exactly m residuals.
void Magnet_harmonics_FL2(const double* params, int n, double* residuals, int m, void* context);
