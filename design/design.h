// The design loop: damped least squares on the wedge-ring parameters until
// the harmonics on the goal circles match the request.
#pragma once

#include "core/containers.h"
#include "design/design_settings.h"
#include "design/design_summary.h"
#include "magnet/harmonics.h"
#include "magnet/magnet.h"

// The goal circles the design compares harmonics on: the goal itself for a
// round aperture, a row of circles of radius 0.4 yoval along the goal's
// diameter for an oval one.  Release with GoalFields_free (OwnedGoalFields).
GoalFields design_goal_circles(const MultipoleGoal& goal, const HalbachGeometry& geometry);

// Runs one design.  base: the block-table path after which the result files
// are named, or nullptr (no files).  final_magnet may be nullptr (else the
// caller releases it with Magnet_free); the final harmonics on the goal
// circle go to normal/skew (both given, of settings.harmonic_orders
// elements) or nowhere (both nullptr).  final_field, when given, receives the
// field solution of the final magnet's blocks at settings.mur (a copy of the
// magnet at mu_r = 1), which the design has solved anyway.  A failed check
// (geometry, file) throws WedgeoptError, also when it fails on a worker
// thread; "not converged" is the summary's verdict.
DesignSummary halbach_design_run(const MultipoleGoal& goal, const DesignSettings& settings, const char* base,
                                 Magnet* final_magnet, Vector normal_harmonics, Vector skew_harmonics,
                                 PermeableResult* final_field = nullptr);

// The same; returns 1 when the design converged.
int halbach_design(const MultipoleGoal& goal, const DesignSettings& settings, const char* base, Magnet* final_magnet,
                   Vector normal_harmonics, Vector skew_harmonics);
