// The residual function of the design: harmonics of the magnet built from a
// parameter vector, minus the wanted harmonics, on every goal circle.
#pragma once

#include <vector>

#include "core/containers.h"
#include "halbach/ring_tangents.h"
#include "lsq/problem.h"
#include "magnet/harmonics.h"
#include "magnet/magnet.h"

// Builds the magnet of a parameter vector; build_context is the builder's own
// settings (the design's HalbachGeometry for makemagnet_halbach_builder).
using MagnetBuilder = Magnet* (*)(Magnet* output, const double* params, const void* build_context);
// Builds the same magnet and returns the derivatives of its blocks with
// respect to the parameters (makemagnet_halbach_tangents_builder).
using MagnetTangentBuilder = std::vector<BlockTangent> (*)(Magnet* output, const double* params,
                                                          const void* build_context);

struct HarmonicsContext {
    GoalFields circles;          // the design loop's list record, only read here
    MagnetBuilder build;         // makemagnet_halbach_builder in this program
    const void* build_context;   // handed unchanged to build
    MagnetTangentBuilder tangents = nullptr;  // needed by the exact Jacobian only
};

// The model contract of FL2Problem: writes exactly m residuals.
void Magnet_harmonics_FL2(const double* params, int n, double* residuals, int m, void* context);

// The exact Jacobian of Magnet_harmonics_FL2, the contract of FL2Problem's
// fresp hook: d(residual)/d(params) from the closed-form derivatives of the
// edge sums chained with the ring's derivatives (context->tangents).  A goal
// circle that an edge meets is sampled by the model; its rows are found by
// the finite differences of FL2Problem_fresp, on that circle alone.  The
// residuals at params come from one model evaluation.
Matrix Magnet_harmonics_FL2_jacobian(FL2Problem* problem, const double* params, Vector* residuals_out);
