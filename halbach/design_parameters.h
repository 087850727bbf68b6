// Design parameters of a Halbach wedge ring: what the geometry builders need
// besides the parameter vector.
#pragma once

#include <cstdint>

struct HalbachSpec {
    double R = 0.0;               // aperture radius (inner radius of the ring), m
    double Br = 1.07;             // remanence of the magnet material, T
    int32_t wedges = 16;          // initial number of angular wedges
    int32_t midplanes = 2;        // open-midplane layout: 1 left, 2 horizontal, 4 cross
    int32_t halfoff = 0;          // 1: wedges offset by half a wedge width
    int32_t removeadjacent = 0;   // 1: wedges next to an open midplane are removed
    int32_t symmetry = 2;         // 1 none, 2 top/bottom, 4 quadrupole
    double ymidplane = 0.0;       // half-height of the open midplane gap, m; 0 closed
    double thmidplane = 0.0;      // half-angle of the open midplane, rad; 0 unused
};

// The whole geometry of one design: the ring, the aperture shape and the gap
// between blocks.  Read by the builders, never written while a design runs.
struct HalbachGeometry {
    HalbachSpec spec;
    double yoval = 0.0;      // oval aperture half-height, m; > 0 selects the oval ring
    double clearance = 0.0;  // full gap between adjacent blocks, m
};
