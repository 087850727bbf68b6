// The sweep subcommand: a grid of designs on threads of this process, one
// row of it (for GNU parallel or a batch system's job array), or the merge
// of rows run apart.
#pragma once

#include "analysis/sweep.h"

// The row runner of the subcommand: the row's switches checked as the
// Python module's keywords are, the design on one thread through the command
// line's own design run (design_request_run: the whole result set, JSON
// included, the statistics row and the warning log in the row's folder),
// warnings also into the outcome; pdf: convert the drawing too.
SweepRowRunner sweep_design_runner(bool pdf);

// wedgeopt sweep GRID.csv [jobs=N] [row=K] [name=NAME] [pdf=1]
// wedgeopt sweep merge NAME
// wedgeopt sweep count GRID.csv
// argv[0] is the subcommand word ("sweep") and is skipped.  Prints its
// progress and verdict; returns the exit status: 0 when every row ran (each
// converged or not), 1 when a row failed or the request was bad.
int sweep_main(int argc, const char* const* argv);
