// Command files for the 2-D pre-processor and the 3-D modeller of the Opera
// finite-element package.
#pragma once

#include <cstdio>

#include "magnet/magnet.h"

void Magnet_opera2d(const Magnet& magnet, const char* path, double mesh_length);
void Poly_opera2d(const PolyBlock& block, FILE* file, double mesh_length);
void Magnet_opera3d(const Magnet& magnet, const char* path, double magnet_length);
void Poly_opera3d(const PolyBlock& block, int index, FILE* file, double magnet_length);
