// Per-position sensitivities of the harmonics to the blocks' remanence.
//
// At fixed geometry the field of a magnet is affine in the remanence vectors
// of its blocks: at mu_r = 1 each block's field is its remanence times a
// kernel of its outline; at mu_r != 1 the magnetisation solves the linear
// system of magnet/permeable.h, whose right-hand side is linear in the
// remanences (and in the fields of the wires and conductors, which stay).
// So the harmonics of any remanences R_p = (Rx_p, Ry_p) are
//   h(R) = h_0 + sum_p (Rx_p s_p^x + Ry_p s_p^y),
// h_0 the harmonics with every polygon's remanence 0 (the other elements),
// s_p^c those of a unit remanence component c in block p alone, less h_0.
// At mu_r = 1 h_0 and the 2N columns take 2N + 1 field evaluations of the
// magnet; at mu_r != 1 the columns are the permeable responses to a unit
// remanence of one block (one matrix solved for 2N right-hand sides) and
// h_0 one more solve when the magnet has elements besides its polygons.
// Each assignment then costs a sum of vectors.
#pragma once

#include <vector>

#include "core/cancel.h"
#include "magnet/magnet.h"

struct HarmonicsCircle {
    Point centre = {0.0, 0.0};
    double r = 0.0;   // m
    int orders = 20;  // from the dipole up
};

struct Sensitivities {
    int orders = 0;
    // Harmonics in T at the radius, normal then skew: entry k is B_(k+1), entry orders + k is A_(k+1).
    std::vector<double> offset;          // h_0, 2 orders
    std::vector<std::vector<double>> x;  // x[p]: s_p^x, T per T of remanence
    std::vector<std::vector<double>> y;  // y[p]: s_p^y
};

// The harmonics (normal then skew, T) of the magnet's field at mu_r: the
// permeable solution's at mu_r != 1 (magnet/permeable.h), else the magnet's own.
std::vector<double> magnet_field_harmonics(const Magnet& magnet, const HarmonicsCircle& circle, double mur,
                                           const CancelFlag* cancel = nullptr);

// h_0 and the columns of every polygon block of the magnet.
Sensitivities magnet_sensitivities(const Magnet& magnet, const HarmonicsCircle& circle, double mur,
                                   const CancelFlag* cancel = nullptr);

// h(R) for the remanences rx[p], ry[p] of the polygon blocks.
std::vector<double> predicted_harmonics(const Sensitivities& s, const std::vector<double>& rx,
                                        const std::vector<double>& ry);
