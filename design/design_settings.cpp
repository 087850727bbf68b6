/*
 * Small helpers over DesignSettings: joining a file name to the output folder, solving the field
 * at the settings' mu_r, and deciding whether working points are reported.
 */
#include "design/design_settings.h"

std::string design_output_path(const DesignSettings& settings, const std::string& name) {
    if (settings.output_folder.empty() || (!name.empty() && name.front() == '/')) return name;
    // A folder ending in '/' is joined as is, so "out/" and "out" both give "out/a.csv".
    if (settings.output_folder.back() == '/') return settings.output_folder + name;
    return settings.output_folder + "/" + name;
}

PermeableResult design_field_solution(const Magnet& magnet, const DesignSettings& settings) {
    return Magnet_permeable(magnet,
                            PermeableOptions{.mur = settings.mur,
                                             .cells_per_side = settings.permeable_cells_per_side,
                                             .cancel = settings.cancel});
}

bool design_reports_working_points(const DesignSettings& settings) { return settings.mur != 1.0 || settings.hcj > 0; }
