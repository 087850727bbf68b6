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

// Groups the blocks into pieces, in the order of their first blocks.  Two
// blocks are one piece when they have as many vertices, some cyclic shift
// and rotation (the least-squares one about the vertex means) bring every
// vertex within `tolerance` of its counterpart, and the remanence directions
// then differ by at most `angle_tolerance`.  Only rotations count: a mirror
// image is another piece unless a rotation also produces it.  Each block is
// compared with the first block of each piece found so far.
std::vector<Piece> group_pieces(const std::vector<ExportBlock>& blocks, const PieceOptions& options);
