// Several magnets side by side on one PostScript page, at one scale, each
// with its name, for comparing designs.
#pragma once

#include <string>
#include <vector>

#include "magnet/magnet.h"

struct SheetMagnet {
    std::string name;       // shown under the magnet
    const Magnet* magnet;   // not owned; never null
};

struct SheetOptions {
    double scale = 0.0;            // paper length per real length; 0: the largest standard scale that fits
    std::string title = "";        // printed at the top when not empty
};

struct SheetSummary {
    double scale = 0.0;  // the scale drawn at
    int rows = 0;     // of magnets on the page
    int columns = 0;  // magnets per row
};

// Draws the magnets on a landscape A4 page, in rows of up to four, each
// centred on its own axis in a cell of its own, all at one scale: blocks
// filled in the colour of their magnetisation direction with an arrow,
// iron wires as circles, a cross on the axis, and under each magnet its
// name, area and largest radius.  The page states the scale and carries a
// scale bar.  A stated scale at which the magnets do not fit is an error.
SheetSummary Magnets_sheet(const std::vector<SheetMagnet>& magnets, const std::string& path,
                           const SheetOptions& options);
// The largest of the drawing scales 10:1, 5:1, 2:1 and 1:(r 10^k) with r
// one of 1, 1.5, 2, 2.5, 3, 4, 5, 7.5 that is at most `largest`; 0 when none is.
double standard_scale_at_most(double largest);
