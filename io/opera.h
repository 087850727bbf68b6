// Command files for the 2-D pre-processor and the 3-D modeller of the Opera
// finite-element package.
#pragma once

#include <cstdio>

#include "magnet/magnet.h"

// mur: the relative recoil permeability of the blocks.  At 1 the files are
// those of a material with the permeability of vacuum; otherwise the 2-D
// regions carry PERM=mur and the 3-D material's straight BH line is
// B = mu0 mur H + Br, with labels that name mur.
void Magnet_opera2d(const Magnet& magnet, const char* path, double mesh_length, double mur = 1.0);
void Poly_opera2d(const PolyBlock& block, FILE* file, double mesh_length, double mur = 1.0);
void Magnet_opera3d(const Magnet& magnet, const char* path, double magnet_length, double mur = 1.0);
void Poly_opera3d(const PolyBlock& block, int index, FILE* file, double magnet_length,
                  const char* material_label = "PMmuEqualOne");
