#include "app/design_defaults.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/subcommand.h"
#include "core/error.h"
#include "core/text_file.h"

DesignDefaults design_defaults(const std::string& table_path, const char* source) {
    DesignDefaults defaults;
    const std::string json_path = design_json_path(table_path);
    std::ifstream probe(json_path);
    if (!probe) return defaults;
    try {
        // A design result is a few kB; a JSON text cut short fails to parse,
        // so no final line end is needed.
        const nlohmann::json result = nlohmann::json::parse(read_text_file(
            json_path, {.max_total_bytes = std::size_t{16} << 20, .max_line_bytes = std::size_t{16} << 20,
                        .require_final_line_end = false},
            source));
        // Another subcommand's result (the shim writes BASE.json beside its
        // table BASE.csv) holds no design defaults.
        if (result.contains("tool") && result["tool"].value("command", "design") != "design") return defaults;
        const nlohmann::json& harmonics = result.at("harmonics");
        defaults.gfr = harmonics.at("radius_m").get<double>();
        defaults.cx = harmonics.at("centre_m").at(0).get<double>();
        defaults.cy = harmonics.at("centre_m").at(1).get<double>();
        defaults.reference_poles = harmonics.at("reference").at("poles").get<int>();
        if (result.contains("settings") && result["settings"].contains("mur"))
            defaults.mur = result["settings"]["mur"].get<double>();
    } catch (const nlohmann::json::exception& error) {
        throw_error(source, json_path + ": not a design result this tool can read (" + error.what() + ")");
    }
    return defaults;
}

std::string design_json_path(const std::string& table_path) {
    return path_folder(table_path) + path_stem(table_path) + ".json";
}
