// Block outlines as x,y text files, one per block, for wire-erosion and
// grinding programs.
#pragma once

#include <string>
#include <vector>

#include "magnet/magnet.h"

struct OutlineOptions {
    std::string base = "magnet";  // files are named <base>_<block label>.txt
};

struct OutlineSummary {
    std::vector<std::string> paths;   // one per block written, in block-table order
    std::vector<std::string> labels;  // the blocks' labels, beside their paths
};

// Writes one file per magnet block: a comment line "# <label>, magnetisation
// angle <deg> degrees, ..." then the vertices in mm as "x,y" lines, clockwise,
// the first vertex repeated at the end to close the outline.  Characters of
// the label other than letters, digits, '.', '-' and '_' become '_' in the
// file name; a name already taken gets the block's position appended.
OutlineSummary Magnet_outlines(const Magnet& magnet, const OutlineOptions& options);
