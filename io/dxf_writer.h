// DXF drawing of a magnet for CAD: the block outlines, their magnetisation
// directions, the goal circles, the aperture and the iron wires, in
// millimetres, each kind on its own layer.
#pragma once

#include <string>
#include <vector>

#include "magnet/magnet.h"

struct DxfCircle {
    double cx, cy;  // centre, m
    double r;       // radius, m
};

struct DxfOptions {
    std::vector<DxfCircle> goal_circles = {};  // m; layer "goal_circles", left out when empty
    double aperture_radius = 0.0;              // m; layer "aperture", left out when 0
    double aperture_half_height = 0.0;         // m; > 0: oval aperture, flat at y = +/- this, half-width aperture_radius
};

struct DxfSummary {
    int blocks = 0;    // block outlines written
    int layers = 0;    // layers in the layer table, "0" included
    int entities = 0;  // entities in the model space
};

// Writes the drawing to `path` (DXF R2000, $INSUNITS = 4, millimetres):
// one closed polyline per magnet block on a layer named after the block;
// on layer "magnetisation" an arrow per block (shaft and two head lines
// about the area centroid) and the magnetisation angle as text; the goal
// circles, the aperture and the iron wires (circles) on layers of their own.
DxfSummary Magnet_dxf(const Magnet& magnet, const std::string& path, const DxfOptions& options);
// The DXF layer name of a block label: the characters CAD programs refuse in
// names (<>/\":;?*|=,` and control characters) become '_', surrounding blanks
// go, an empty name becomes "block", and a name equal to one of the writer's
// own layers gets "block_" in front.
std::string dxf_layer_name(const std::string& label);
