#include "io/json_result.h"

#include <cmath>
#include <string>

#include "core/output_file.h"
#include "magnet/multipole_names.h"

#ifndef WEDGEOPT_VERSION
#define WEDGEOPT_VERSION "unknown"
#endif

namespace {

const char* const kSource = "json";

// JSON has no inf or nan: a number that is not finite is written as null.
nlohmann::json number(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(); }

}  // namespace

const char* wedgeopt_version() { return WEDGEOPT_VERSION; }

nlohmann::json tool_json(const char* command) {
    return {{"name", "wedgeopt"}, {"version", wedgeopt_version()}, {"command", command}};
}

nlohmann::json harmonics_json(const HarmonicsTable& table) {
    nlohmann::json orders = nlohmann::json::array();
    for (std::size_t i = 0; i < table.normal.size(); ++i) {
        const int order = static_cast<int>(i) + 1;
        orders.push_back({{"order", order},
                          {"poles", multipole_poles(order)},
                          {"name", multipole_name(order)},
                          {"normal_T", number(table.normal[i])},
                          {"skew_T", number(table.skew[i])},
                          {"normal_units", number(HarmonicsTable_units(table, table.normal[i]))},
                          {"skew_units", number(HarmonicsTable_units(table, table.skew[i]))}});
    }
    return {{"radius_m", table.radius},
            {"centre_m", {table.centre.x, table.centre.y}},
            {"reference",
             {{"order", table.reference_order},
              {"poles", multipole_poles(table.reference_order)},
              {"name", multipole_name(table.reference_order)},
              {"part", table.reference_skew ? "skew" : "normal"},
              {"value_T", number(HarmonicsTable_reference(table))},
              {"gradient", number(HarmonicsTable_reference_gradient(table))}}},
            {"orders", orders}};
}

nlohmann::json blocks_json(const Magnet& magnet) {
    nlohmann::json blocks = nlohmann::json::array();
    for (uint32_t i = 0; i < Magnet_poly_count(magnet); ++i) {
        const PolyBlock& block = Magnet_poly(magnet, i);
        nlohmann::json vertices = nlohmann::json::array();
        const Point* v = PolyBlock_points(block);
        for (uint32_t k = 0; k < block.vertices.count; ++k) vertices.push_back({v[k].x, v[k].y});
        blocks.push_back({{"index", i + 1},
                          {"name", block.name ? block.name : std::to_string(i + 1)},
                          {"remanence_T", {block.Bx, block.By}},
                          {"vertices_m", vertices}});
    }
    return blocks;
}

void write_json_file(const nlohmann::json& value, const char* path) {
    FILE* file = output_file_open(path, "w", kSource);
    const std::string text = value.dump(2) + "\n";
    std::fwrite(text.data(), 1, text.size(), file);
    output_file_close(file, path, kSource);
}
