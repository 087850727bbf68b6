// Division of magnet blocks into four-sided cells for the permeable-block
// solver (permeable.h).
//
// A block is first cut into four-sided patches, then every patch into a grid
// of cells by its bilinear map X(s, t) = (1-s)(1-t) P0 + s(1-t) P1 + s t P2 +
// (1-s) t P3.  The lines s = const and t = const of that map are straight, so
// a cell is exactly the image of its parameter rectangle: the point X(s, t)
// lies in the cell whose parameter rectangle holds (s, t).
//
// Patches: a convex four-sided block is one patch; any other convex polygon
// is cut about its centroid into one patch per vertex (the vertex, the
// midpoints of its two edges and the centroid); a non-convex polygon is cut
// into triangles by ear clipping and each triangle about its centroid into
// three patches.  Split patches are about half the block's size and get half
// as many cells along a side.
//
// The magnetisation of a block varies fastest at its boundary (the field of
// the neighbouring blocks and of the block's own corners is logarithmically
// singular there), so the grid lines of a patch crowd towards those of its
// sides that lie on the block's boundary: cosine spacing s = (1 - cos(pi u))/2
// when both ends of a direction are boundary, 1 - cos(pi u / 2) or
// sin(pi u / 2) when one is, even spacing when none is.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "magnet/magnet.h"

// The corners of a rectangular block as the field kernel takes them:
// (x, y), (x, y + dy), (x + dx, y + dy), (x + dx, y), clockwise for dx, dy > 0.
inline std::array<Point, 4> rect_corners(const RectBlock& rect) {
    return {{{rect.x, rect.y},
             {rect.x, rect.y + rect.dy},
             {rect.x + rect.dx, rect.y + rect.dy},
             {rect.x + rect.dx, rect.y}}};
}

// A block's outline as the mesher takes it: clockwise, no repeated vertices.
struct BlockOutline {
    std::vector<Point> vertices;
    bool reversed = false;  // the input ran counter-clockwise (its field is that of the reversed outline with -B_r)
};

// The outline of vertices[0 .. count-1] with repeated consecutive vertices
// dropped and the order made clockwise; empty when the polygon has no area.
BlockOutline block_outline(const Point* vertices, uint32_t count);

// The number of cells mesh_block makes of the outline.
uint64_t mesh_cell_count(const BlockOutline& outline, int cells_per_side);

// Appends the cells of the outline to *cells, four clockwise vertices per
// cell, with cells_per_side cells along each side of a four-sided block.
// Throws when the outline crosses itself.
void mesh_block(const BlockOutline& outline, int cells_per_side, std::vector<Point>* cells);
