// Figures of the field quality of a finished design: its harmonics on the
// goal circle against the wanted ones, in units of 1e-4 of the wanted
// reference harmonic.
#pragma once

#include "magnet/harmonics.h"

struct FieldQuality {
    // Residual = measured minus wanted harmonic on the goal circle; orders
    // beyond the request are unwanted as a whole.
    double strength_error = 0.0;        // reference order's normal residual / wanted reference harmonic
    double max_harmonic_units = 0.0;    // largest |residual| of any order, normal or skew
    double fom_units = 0.0;             // root sum of squares of every residual
    double worst_unwanted_units = 0.0;  // signed residual of largest magnitude other than the reference's normal one
    int worst_unwanted_order = -1;      // its order, 0 = dipole (-1: no other order)
    bool worst_unwanted_skew = false;   // whether it is a skew harmonic
};

// The quality of the harmonics normal/skew (B_k, A_k in T on the goal circle
// goal.gfr, k = 0 dipole; skew may be shorter) against the wanted
// coefficients of the goal.  A wanted reference of 0 gives inf/nan as the
// division does.
// reference_skew: the reference is the skew part of reference_order (a
// request of skew components only).
FieldQuality field_quality(const MultipoleGoal& goal, const double* normal_harmonics, const double* skew_harmonics,
                           int reference_order, bool reference_skew = false);
