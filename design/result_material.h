// What a design's result files say about its magnet material: the
// permeability for the finite-element files, the field of the permeable
// blocks for the midplane table and the working points on the drawing.
#pragma once

#include "design/design_settings.h"
#include "design/design_summary.h"
#include "design/result_files.h"
#include "magnet/permeable.h"

// The material record of the result files.  It points into `solution`
// (the field magnet), which must outlive it.
ResultMaterial design_result_material(const DesignSettings& settings, const PermeableResult& solution,
                                      const DesignSummary& summary);
