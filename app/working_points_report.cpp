/*
 * Formats the blocks' working points two ways, as console text and as a JSON record. Both number
 * blocks from 1. Both take the overall lowest block from lowest_working_point, treating a negative
 * index as none, and the count below -hcj from blocks_below_coercivity. Both skip the coercivity
 * check when hcj is 0 or negative.
 */
#include "app/working_points_report.h"

#include <cmath>

#include "core/text.h"

std::string working_point_lines(const std::vector<BlockWorkingPoint>& points, double mur, double hcj) {
    if (points.empty()) return {};
    std::string text = "Working points (lowest H along the easy axis, kA/m";
    if (mur != 1.0) text += string_printf(", mur=%g", mur);
    text += "):";
    for (std::size_t b = 0; b < points.size(); ++b) {
        // Starts a new indented line before every sixth block, so blocks 1 to 6 share the first
        // line and block 7 opens the second.
        if (b % 6 == 0) text += "\n ";
        text += string_printf(" %3zu: %6.0f", b + 1, points[b].lowest_h);
    }
    text += "\n";
    const int lowest = lowest_working_point(points);
    if (lowest >= 0) {
        text += string_printf("Lowest working point: block %d, H = %.0f kA/m", lowest + 1, points[lowest].lowest_h);
        const std::size_t below = blocks_below_coercivity(points, hcj).size();
        // With no block below -hcj the summary reads "above"; otherwise it gives the count.
        if (hcj > 0)
            text += below == 0 ? string_printf(", above -hcj = %g kA/m", -hcj)
                               : string_printf("; %zu blocks below -hcj = %g kA/m", below, -hcj);
        text += "\n";
    }
    return text;
}

nlohmann::json working_points_json(const std::vector<BlockWorkingPoint>& points, double hcj) {
    nlohmann::json blocks = nlohmann::json::array();
    for (std::size_t b = 0; b < points.size(); ++b) {
        const BlockWorkingPoint& point = points[b];
        // A non-finite lowest_h becomes JSON null, and its below_hcj is false.
        const bool finite = std::isfinite(point.lowest_h);
        nlohmann::json row = {{"block", b + 1},
                              {"lowest_H_kA_per_m", finite ? nlohmann::json(point.lowest_h) : nlohmann::json()},
                              {"x_m", point.where.x}, {"y_m", point.where.y}};
        // The key is present only when a coercivity check was asked for.
        if (hcj > 0) row["below_hcj"] = finite && point.lowest_h < -hcj;
        blocks.push_back(row);
    }
    const int lowest = lowest_working_point(points);
    return {{"hcj_kA_per_m", hcj > 0 ? nlohmann::json(hcj) : nlohmann::json()},
            {"lowest_block", lowest >= 0 ? nlohmann::json(lowest + 1) : nlohmann::json()},
            {"blocks_below_hcj", blocks_below_coercivity(points, hcj).size()},
            {"blocks", blocks}};
}
