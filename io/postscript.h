// Full-size PostScript drawing of a magnet's polygon blocks.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "magnet/harmonics.h"
#include "magnet/magnet.h"

struct RGB {
    double r, g, b;
};

// Writes the full-size drawing of the magnet's polygon blocks to path, on a
// page that holds it.  goals may be nullptr (no circles drawn).
// direction_colours != 0 fills each block with the colour of its
// magnetisation direction.  title, when given and not empty, is the line
// written above the magnet.
// Notes printed after the polygon blocks' numbers ("3: -612"), one per block
// in list order, and a legend line under the scale bar saying what they are.
struct PsBlockNotes {
    const std::vector<std::string>* notes = nullptr;  // none: the numbers alone
    std::string legend;
};

void Magnet_ps(const Magnet& magnet, const char* path, const GoalFields* goals, int direction_colours,
               const char* title = nullptr, const PsBlockNotes& notes = {});
void ps_grid(FILE* file, double xmin, double ymin, double xmax, double ymax);
// colour 0xRRGGBB; negative selects the block's direction colour.
void ps_polygon(const PolyBlock& block, FILE* file, int colour);
void ps_dashed_circle(FILE* file, double cx, double cy, double r);
RGB direction_colour(double x, double y);
