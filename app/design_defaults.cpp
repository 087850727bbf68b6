#include "app/design_defaults.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/subcommand.h"
#include "core/error.h"

DesignDefaults design_defaults(const std::string& table_path, const char* source) {
    DesignDefaults defaults;
    const std::string json_path = design_json_path(table_path);
    std::ifstream in(json_path);
    if (!in) return defaults;
    try {
        const nlohmann::json result = nlohmann::json::parse(in);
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
