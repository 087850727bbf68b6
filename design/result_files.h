// The result files of a design, named after the block-table path.
#pragma once

#include <string>

#include "magnet/harmonics.h"
#include "magnet/magnet.h"

void write_result_files(const Magnet& final_magnet, const GoalFields* goals, const char* base, double R);
// The path with its extension replaced (the last "." after the first character).
std::string path_with_extension(const std::string& path, const std::string& extension);
// Runs ps2pdf on the drawing, directly (no shell) and in the drawing's folder
// so that the PDF is made next to it, and waits for it.
// Returns true when it ran and ended with exit status 0.
bool run_ps2pdf(const std::string& ps_path);
