// The result files of a design, named after the block-table path.
#pragma once

#include <string>

#include "magnet/harmonics.h"
#include "magnet/magnet.h"

// The block table, drawing (and PDF), Opera command files and midplane table
// of a design, named after the block-table path `base`; R sets the 2-D mesh
// size, magnet_length the 3-D sweep (m); title (may be nullptr) heads the
// drawing; make_pdf false leaves the drawing as PostScript only.
void write_result_files(const Magnet& final_magnet, const GoalFields* goals, const char* base, double R,
                        double magnet_length, const char* title = nullptr, bool make_pdf = true);
// Runs ps2pdf on the drawing, directly (no shell) and in the drawing's folder
// so that the PDF is made next to it, and waits for it.
// Returns true when it ran and ended with exit status 0.
bool run_ps2pdf(const std::string& ps_path);
