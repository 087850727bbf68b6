// Dimensioned workshop drawings: one PostScript page per distinct piece
// of a magnet, with every edge length and corner angle, the easy-axis
// direction relative to a named edge, and the number of pieces to make.
#pragma once

#include <string>
#include <vector>

#include "io/export_blocks.h"
#include "io/pieces.h"
#include "magnet/magnet.h"

struct PieceDrawingOptions {
    std::string base = "magnet";  // drawings <base>_piece<k>.ps, k from 1; its file name heads each page
    double scale = 1.0;           // paper length per real length: 1 full size, 2 for 2:1, 0.5 for 1:2
    PieceOptions grouping = {};   // when blocks count as one piece
};

struct PieceDrawingSummary {
    std::vector<ExportBlock> blocks;  // the magnet blocks the pieces index
    std::vector<Piece> pieces;        // distinct pieces in the order of their first block
    std::vector<std::string> paths;   // the drawing of each piece
};

// Groups the blocks into pieces and draws each piece on an A4 page at the
// stated scale: the outline turned so that its longest edge AB lies at the
// bottom (corners A, B, C, ... counter-clockwise), every edge length (mm)
// and corner angle (degrees), the easy axis as an arrow and as the angle
// counter-clockwise from edge AB, the quantity and the blocks it serves,
// and a table of all dimensions.  A piece that does not fit the page at
// the scale is an error.
PieceDrawingSummary Magnet_piece_drawings(const Magnet& magnet, const PieceDrawingOptions& options);
// The scale as a drawing states it: "1:1", "2:1", "1:2.5".
std::string scale_text(double scale);
