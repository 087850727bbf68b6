// Rotating-coil measurement: the flux that a radial coil links as it turns
// in the magnet's aperture, and the harmonics recovered from such a table.
//
// The coil's two sides run along the magnet at the radii r1 and r2 of one
// diameter line, both on the x axis at angle 0; the coil turns about the
// magnet's axis.  Flux per metre of length, in Wb/m, for all its turns.
#pragma once

#include <vector>

#include "core/cancel.h"
#include "core/containers.h"
#include "io/coil_flux.h"
#include "magnet/iron_magnetisation.h"
#include "magnet/magnet.h"

struct CoilSimulateOptions {
    double r1 = 0.0;                       // m: radius of one side (negative: across the axis)
    double r2 = 0.0;                       // m: radius of the other side
    int turns = 1;                         // turns of the coil
    int points = 360;                      // equally spaced angles over one turn, from 0
    const IronMoments* moments = nullptr;  // induced moments of the iron wires, or none
    const CancelFlag* cancel = nullptr;    // when set, the next angle throws Interrupted
};

struct CoilAnalyseOptions {
    double r1 = 0.0;   // m: the coil's sides, as in the simulation
    double r2 = 0.0;   // m
    int turns = 1;     // turns of the coil
    double gfr = 0.0;  // m: reference radius of the harmonics
    int orders = 20;   // harmonics k = 0 (dipole) .. orders-1 wanted
};

struct CoilHarmonics {
    OwnedVector normal;  // B_k, T at the reference radius, k = 0 dipole
    OwnedVector skew;    // A_k, T
    int points = 0;      // angles the table held
};

// The flux table (Wb/m) of the coil turning once in the magnet's field.
// Bad options: WedgeoptError.
CoilFlux Coil_simulate(const Magnet& magnet, const CoilSimulateOptions& options);

// Harmonics (T at gfr) from a flux table: the Fourier coefficients of the
// flux divided by the turns and by the coil's sensitivity to each order.
// A malformed table, non-uniform angles, too few points for the orders or a
// coil blind to an order: WedgeoptError.
CoilHarmonics Coil_analyse(const CoilFlux& table, const CoilAnalyseOptions& options);

// The coil's sensitivity to order k (0 = dipole): the flux per turn and per
// metre (Wb/m) that a harmonic of 1 T at the radius gfr links at its peak,
// (r2^(k+1) - r1^(k+1)) / ((k+1) gfr^k), in metres.
double Coil_sensitivity(double r1, double r2, double gfr, int k);
