// Working point of permanent-magnet blocks: the most negative field H along
// each block's easy axis (the direction of its remanence), the quantity to
// compare with the material's intrinsic coercivity (-H_cj) when judging the
// risk of irreversible demagnetisation.
//
// H = (B - mu0 M) / mu0 with B the field of the solved magnet and mu0 M the
// magnetisation of the cell that holds the point (the block's remanence at
// mu_r == 1).  Sample points of a block: the centroid of every cell of its
// mesh (PermeableResult::cells_per_side cells along a side, also at
// mu_r == 1, so that the set does not jump there), a point near every
// vertex, on the bisector of the corner at a distance of 2 % of the block's
// size (the square root of its area), and a point near the middle of every
// edge, at the same distance along the inward normal.  H is logarithmically
// singular at some corners, so the value near a vertex depends on that
// distance; the points stay fixed as the mesh is refined.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "magnet/magnet.h"
#include "magnet/permeable.h"

struct BlockWorkingPoint {
    double lowest_h;  // kA/m, the most negative H along the easy axis; NaN for a block without area or remanence
    Point where;      // m, the sample point of that value
};

// One record per block of `magnet` (polygons first, then rectangles), from
// `solution`, the result of Magnet_permeable for that magnet.
std::vector<BlockWorkingPoint> Magnet_working_points(const Magnet& magnet, const PermeableResult& solution);

// The block with the lowest working point, or -1 when no block has one.
int lowest_working_point(const std::vector<BlockWorkingPoint>& points);

// The blocks (from 0) whose lowest working point lies below -hcj (kA/m);
// none for hcj <= 0.
std::vector<int> blocks_below_coercivity(const std::vector<BlockWorkingPoint>& points, double hcj);

// The warning for a block (from 0) below the coercivity: "Block 11 (index 10
// counting from 0): lowest working point H = -1013 kA/m along its easy axis
// is below -hcj = -900 kA/m: risk of irreversible demagnetisation", numbered
// from 1 as the tables and drawings number blocks, with the index from 0
// that Python's lists and modifiers take (one text for both doors, so that
// their warning logs agree).
std::string demagnetisation_warning(int block, double lowest_h, double hcj);
