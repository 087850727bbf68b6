// Distinct pieces: the blocks of a magnet grouped into sets that one
// workshop drawing serves, because each is a rotated copy of the others.
#pragma once

#include <vector>

#include "io/export_blocks.h"

struct PieceOptions {
    double tolerance = 1e-6;        // m: largest distance of a vertex from its counterpart in equal outlines
    double angle_tolerance = 0.01;  // degrees: largest difference in easy-axis direction relative to the outline
};

// How a block lies relative to its piece's first block: rotating the first
// block by `rotation` about its vertex mean and moving that mean onto the
// block's vertex mean puts the first block's vertex k on the block's vertex
// (k + shift) mod n.
struct PieceMember {
    int block;        // index into the block list
    int shift;        // cyclic vertex shift
    double rotation;  // degrees, counter-clockwise
};

struct Piece {
    std::vector<PieceMember> members;  // the first member is the piece's drawn block (shift 0, rotation 0)
};

// How a piece drawing lies in its block's frame: the drawing starts its
// corners at the end of the block's longest clockwise edge (corner A, the
// first such edge on a tie, lengths compared in millimetres) and turns the
// block by -turn so that the edge from A to B runs along +x.
struct PieceFrame {
    std::size_t longest = 0;  // index of the first vertex of the longest edge (stored, clockwise order)
    double turn = 0.0;        // radians: direction of the drawing's +x axis in the block's frame
};
PieceFrame piece_frame(const ExportBlock& block);
// Direction of the block's easy axis in its piece drawing, degrees
// counter-clockwise from edge AB, [0, 360).
double piece_easy_axis_degrees(const ExportBlock& block);

// Groups the blocks into pieces, in the order of their first blocks.  Two
// blocks are one piece when they have as many vertices, some cyclic shift
// and rotation (the least-squares one about the vertex means) bring every
// vertex within `tolerance` of its counterpart, and the remanence directions
// then differ by at most `angle_tolerance`.  Only rotations count: a mirror
// image is another piece unless a rotation also produces it.  Each block is
// compared with the first block of each piece found so far.
std::vector<Piece> group_pieces(const std::vector<ExportBlock>& blocks, const PieceOptions& options);
