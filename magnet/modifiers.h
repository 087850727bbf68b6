// Modifiers of a magnet: each returns a new magnet, the given one unchanged.
// Blocks are the polygon blocks, numbered from 0 as in magnet.polys; angles
// in radians, counter-clockwise positive; lengths in metres, remanence in
// tesla.  Every polygon keeps (or, for a trim block, gets) clockwise vertex
// order.  A block number out of range or a non-finite value is an error.
#pragma once

#include <cstdint>

#include "magnet/magnet.h"

// Area centroid of a polygon block, m (the vertex mean for a polygon of zero area).
Point PolyBlock_centroid(const PolyBlock& block);

// The magnet with block `index` moved by (dx, dy), m.
OwnedMagnet Magnet_move_block(const Magnet& magnet, uint32_t index, double dx, double dy);
// The magnet with block `index` turned by `angle` (rad) about its area
// centroid, vertices and remanence together.
OwnedMagnet Magnet_rotate_block(const Magnet& magnet, uint32_t index, double angle);
// The magnet with only the remanence of block `index` turned by `angle` (rad):
// an easy-axis error.
OwnedMagnet Magnet_rotate_remanence(const Magnet& magnet, uint32_t index, double angle);
// The magnet with the remanence of block `index` multiplied by `factor`.
OwnedMagnet Magnet_scale_remanence(const Magnet& magnet, uint32_t index, double factor);
// The magnet without block `index`; the blocks after it move up by one.
OwnedMagnet Magnet_remove_block(const Magnet& magnet, uint32_t index);
// The magnet with a trim block appended: the polygon (at least three
// vertices, non-zero area, either order; stored clockwise) magnetised
// (bx, by), T, labelled `name` (may be nullptr).
OwnedMagnet Magnet_add_trim_block(const Magnet& magnet, const Point* vertices, uint32_t count, double bx, double by,
                                  const char* name);
