// Halbach wedge-ring builders: parameter vector -> Magnet.
#pragma once

#include "core/containers.h"
#include "halbach/design_parameters.h"
#include "magnet/magnet.h"

// `params` is a Vector: its length is read from its header.

// Open-midplane ring round a circular aperture.
Magnet* makemagnet_halbach_open(Magnet* output, const double* params, const HalbachSpec& spec);
int makemagnet_halbach_open_count(const HalbachSpec& spec);
void Magnet_open_midplanes(Magnet* magnet, double ym, int midplanes);
// New vertex list: the part of the polygon where (P - p0).n < 0.
DynArray Poly_clip_halfplane(const DynArray& vertices, Point p0, Point n);

// Oval (racetrack) aperture ring.
Magnet* makemagnet_halbach_ovalwedges(Magnet* output, const double* params, double a, double b, double Br,
                                      int mends, double ym, double alpha, double beta);
void Magnet_mirror_y(Magnet* magnet);

// Model builder of the design: the magnet of the geometry for a parameter vector.
Magnet* makemagnet_halbach(Magnet* output, const double* params, const HalbachGeometry& geometry);
// The same with the geometry behind an untyped pointer, as the objective calls builders.
Magnet* makemagnet_halbach_builder(Magnet* output, const double* params, const void* geometry);
int makemagnet_halbach_nparams(const HalbachSpec& spec, double yoval);
// Splits the oval ring's wm top-half wedges into end fans and a top row.
void makemagnet_halbach_ovalwedges_auto(int wm, double R, double yoval, int* mends, int* mtop);
void Poly_offset(DynArray* vertices, double s);
