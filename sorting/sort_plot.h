// The drawing of a sort: per harmonic order of the objective, on a log
// scale in units, the spread of random legal assignments (5 % to 95 %, the
// median marked), the magnet in arrival order (before) and the sorted
// magnet (after, its full analysis); of a batch, the worst magnet per order.
// One PostScript page (A4 landscape); ps2pdf makes a PDF of it.
#pragma once

#include "sorting/sort.h"

void Sort_plot_ps(const SortResult& result, const SortOptions& options, const char* path);
