/*
 * Fills the material record of a design's result files from its settings, permeable solution and
 * summary; the notes and legend are added only when the summary has working points, so an empty
 * list leaves the drawing without notes.
 */
#include "design/result_material.h"

#include <cmath>

#include "core/text.h"

ResultMaterial design_result_material(const DesignSettings& settings, const PermeableResult& solution,
                                      const DesignSummary& summary) {
    ResultMaterial material;
    material.mur = settings.mur;
    // With mur exactly 1 the pointer stays null and the midplane table samples the blocks' own
    // field.
    if (settings.mur != 1.0) material.field_magnet = &*solution.magnet;
    if (summary.working_points.empty()) return material;
    // Working points are listed polygons first, as the drawing numbers them.
    for (const BlockWorkingPoint& point : summary.working_points)
        material.block_notes.push_back(std::isfinite(point.lowest_h) ? string_printf("%.0f", point.lowest_h) : "");
    material.notes_legend = "Block: lowest H along the easy axis, kA/m";
    if (settings.mur != 1.0) material.notes_legend += string_printf(" (mur = %g)", settings.mur);
    if (settings.hcj > 0) material.notes_legend += string_printf("; -hcj = %g kA/m", -settings.hcj);
    return material;
}
