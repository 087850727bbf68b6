// The design loop: damped least squares on the wedge-ring parameters until
// the harmonics on the goal circles match the request.
#pragma once

#include "core/containers.h"
#include "halbach/design_parameters.h"
#include "magnet/harmonics.h"
#include "magnet/magnet.h"

// Program-wide run settings.
extern int design_iters;              // iteration limit, 25
extern double design_length;          // magnet length for the 3-D command file, m
extern int design_harmonic_orders;    // harmonic orders per goal circle, 20

// Returns 1 when the design converged.  base may be nullptr (no files);
// final_magnet may be nullptr; normal/skew harmonics both given or both nullptr.
int halbach_design(const MultipoleGoal& goal, const HalbachSpec& spec, const char* base, Magnet* final_magnet,
                   Vector normal_harmonics, Vector skew_harmonics, double yoval, double clearance);
