// The layout of the wedge rings, shared by the builders and by their
// derivatives (halbach/ring_tangents.cpp), so that both follow one geometry.
#pragma once

#include "core/constants.h"
#include "halbach/design_parameters.h"

// Radial depth of an open-ring wedge driven by a pair of length L:
// kOpenRingMinDepth + (kOpenRingMaxDepth - kOpenRingMinDepth) sin^2(sqrt L).
inline constexpr double kOpenRingMaxDepth = 0.2;  // m
inline constexpr double kOpenRingMinDepth = 0.0;  // m
// Depth of an oval-ring wedge: min(L, kOvalMaxDepth).
inline constexpr double kOvalMaxDepth = 0.2;  // m

// Angular layout of the open ring.
struct WedgeLayout {
    double half_angle;  // h, half the wedge angle
    double tan_half;    // t = tan h
    double offset;      // theta0, centre angle of wedge 0
    double pitch;       // wedge angle
};
WedgeLayout wedge_layout(const HalbachSpec& spec);
// Last wedge index of the open ring's walk: ceil(W/S) - c.
int last_wedge_index(const HalbachSpec& spec);
// A wedge next to an open midplane that removeadjacent leaves out.
bool wedge_removed(const HalbachSpec& spec, int n);
// Centre-line distance of the outer face of wedge n at centre angle `angle`:
// a distance fixed by the layout plus `depth`.
double outer_face_radius(const HalbachSpec& spec, const WedgeLayout& layout, int n, double angle, double depth);

// Geometry shared by both end fans of the oval ring (given for the right fan;
// the left fan is its mirror image in the y axis).
struct FanGeometry {
    double T;  // inner radius
    double H;  // height of the fan centre
    double U;  // x of the fan centre
    double V;  // x where the fan meets the top line y = a
};
FanGeometry fan_geometry(double a, double b, double ym, double alpha, double beta);
// Angle at which each end fan of the oval ring meets the top row.
inline constexpr double kOvalEndFanAngle = kPi / 3.0;
