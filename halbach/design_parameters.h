// Design parameters of a Halbach wedge ring and the program-wide design
// settings that the geometry builders read.
#pragma once

#include <cstdint>

struct HalbachSpec {
    double R;              // aperture radius (inner radius of the ring), m
    double Br;             // remanence of the magnet material, T
    int32_t wedges;        // initial number of angular wedges
    int32_t midplanes;     // open-midplane layout: 1 left, 2 horizontal, 4 cross
    int32_t halfoff;       // 1: wedges offset by half a wedge width
    int32_t removeadjacent;  // 1: wedges next to an open midplane are removed
    int32_t symmetry;      // 1 none, 2 top/bottom, 4 quadrupole
    double ymidplane;      // half-height of the open midplane gap, m; 0 closed
    double thmidplane;     // half-angle of the open midplane, rad; 0 unused
};

// Program-wide design settings, written by the design loop before a design
// starts and only read while it runs (also from worker threads).
extern HalbachSpec halbach_spec;  // starts as 0.025, 1.07, 16, 2, 1, 1, 2, 0, 0
extern double halbach_yoval;      // oval aperture half-height, m; > 0 selects the oval ring
extern double halbach_clearance;  // full gap between adjacent blocks, m
