// Derivatives of a wedge ring's blocks with respect to the design parameters.
#pragma once

#include <vector>

#include "halbach/design_parameters.h"
#include "magnet/magnet.h"

// One block of the built ring: the parameter pair that drives it and the
// derivatives of its vertices and remanence with respect to that pair (every
// block depends on one pair only; symmetry images take their wedge's pair).
struct BlockTangent {
    int pair = -1;              // (params[2 pair], params[2 pair + 1]) drive the block
    std::vector<Point> d_px;    // per vertex, in the block's order: d(x, y)/d params[2 pair]
    std::vector<Point> d_py;    //                                   d(x, y)/d params[2 pair + 1]
    Point dB_px{0.0, 0.0};      // d(Bx, By)/d params[2 pair]
    Point dB_py{0.0, 0.0};      // d(Bx, By)/d params[2 pair + 1]
};

// Builds the magnet of the geometry for the parameter Vector exactly as
// makemagnet_halbach does (into `output`) and returns one BlockTangent per
// polygon block, in the magnet's block order.  The derivatives are one-sided
// at the kinks of the geometry: they are those of the ring's current shape
// (see ring_tangents.cpp).
std::vector<BlockTangent> makemagnet_halbach_tangents(Magnet* output, const double* params,
                                                      const HalbachGeometry& geometry);
// The same with the geometry behind an untyped pointer, as the objective calls builders.
std::vector<BlockTangent> makemagnet_halbach_tangents_builder(Magnet* output, const double* params,
                                                              const void* geometry);
