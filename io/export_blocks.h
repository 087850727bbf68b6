// The magnet blocks as the mechanical writers see them: one closed outline
// per block of magnet material, with its label and remanence.  Rectangular
// blocks become four-vertex outlines, so every writer handles one shape.
#pragma once

#include <string>
#include <vector>

#include "magnet/magnet.h"

struct ExportBlock {
    std::string label;            // the block's name; unnamed: "Block k" (rectangles) or "Poly k", k from 1
    double Bx, By;                // remanence, T
    std::vector<Point> vertices;  // m, clockwise
};

// The rectangular blocks, then the polygon blocks, in block-table order.
// A vertex repeating its predecessor (within 1e-12 m) is dropped; blocks
// left with fewer than three vertices or no area (what the midplane
// clipping can leave) hold no material and are left out; a polygon whose
// vertices run counter-clockwise is an error.
std::vector<ExportBlock> export_blocks(const Magnet& magnet);
// The area enclosed by the outline, m^2 (for a polygon in metres): positive when clockwise.
double outline_area(const std::vector<Point>& vertices);
// The area centroid of a polygon of non-zero area, in its units.
Point outline_centroid(const std::vector<Point>& vertices);
// Direction of the remanence from the +x axis, degrees in (-180, 180].
double magnetisation_angle_degrees(double Bx, double By);
