#include "app/design_defaults.h"

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/subcommand.h"
#include "core/error.h"
#include "core/text.h"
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
        // The material, under the keys of the design's settings, in every
        // result of ours that writes a block table (the shim's beside BASE.csv).
        if (result.contains("settings") && result["settings"].is_object()) {
            const nlohmann::json& settings = result["settings"];
            if (settings.contains("mur")) defaults.material.mur = settings["mur"].get<double>();
            if (settings.contains("hcj_kA_per_m")) defaults.material.hcj = settings["hcj_kA_per_m"].get<double>();
            // The temperature travels with the material; a result written
            // before it was recorded holds the table at 20 C.
            Material& material = defaults.material;
            if (settings.contains("temp")) material.temp = settings["temp"].get<double>();
            if (settings.contains("alpha_br")) material.alpha_br = settings["alpha_br"].get<double>();
            if (settings.contains("beta_hcj")) material.beta_hcj = settings["beta_hcj"].get<double>();
            if (!(material.temp > -273.15 && material.temp <= 400.0) || !(std::fabs(material.alpha_br) <= 1.0) ||
                !(std::fabs(material.beta_hcj) <= 1.0))
                throw_error(source, json_path + ": settings.temp must lie above -273.15 and at most 400 C, and "
                                                "settings.alpha_br and settings.beta_hcj between -1 and 1 %/K");
            Material_check_temperature(material, source);
            if (!(defaults.material.mur > 0.0 && defaults.material.mur <= 100.0) || !(defaults.material.hcj >= 0.0))
                throw_error(source, json_path + ": settings.mur must lie above 0 and at most 100, and "
                                                "settings.hcj_kA_per_m at or above 0");
            defaults.material_from = json_path;
        }
        // Another subcommand's result holds no reference circle.
        if (result.contains("tool") && result["tool"].value("command", "design") != "design") return defaults;
        const nlohmann::json& harmonics = result.at("harmonics");
        defaults.gfr = harmonics.at("radius_m").get<double>();
        defaults.cx = harmonics.at("centre_m").at(0).get<double>();
        defaults.cy = harmonics.at("centre_m").at(1).get<double>();
        defaults.reference_poles = harmonics.at("reference").at("poles").get<int>();
    } catch (const nlohmann::json::exception& error) {
        throw_error(source, json_path + ": not a design result this tool can read (" + error.what() + ")");
    }
    return defaults;
}

std::string design_json_path(const std::string& table_path) {
    return path_folder(table_path) + path_stem(table_path) + ".json";
}

Material command_material(const SubcommandArgs& args, const DesignDefaults& defaults, const char* source) {
    const Material material{.mur = switch_number(args, "mur", defaults.material.mur),
                            .hcj = switch_number(args, "hcj", defaults.material.hcj),
                            .temp = switch_number(args, "temp", defaults.material.temp),
                            .alpha_br = switch_number(args, "alpha_br", defaults.material.alpha_br),
                            .beta_hcj = switch_number(args, "beta_hcj", defaults.material.beta_hcj)};
    Material_check_temperature(material, source);
    return material;
}

std::string material_origin(const SubcommandArgs& args, const DesignDefaults& defaults, const Material& material) {
    const char* from = args.given("mur") ? "switch" : defaults.material_from.empty() ? "default" : nullptr;
    return string_printf("mur=%g (%s)", material.mur, from != nullptr ? from : defaults.material_from.c_str());
}

std::string temperature_line(const SubcommandArgs& args, const DesignDefaults& defaults, const Material& material) {
    if (material.temp == kReferenceTemperature) return "";
    const char* from = args.given("temp") ? "switch" : defaults.material_from.empty() ? "default" : nullptr;
    std::string line = string_printf("Temperature: %g C (%s): Br x %.6g (alpha_br=%g %%/K)", material.temp,
                                     from != nullptr ? from : defaults.material_from.c_str(),
                                     Material_br_scale(material), material.alpha_br);
    if (material.hcj > 0)
        line += string_printf("; hcj %g -> %.6g kA/m (beta_hcj=%g %%/K)", material.hcj, Material_hcj_at_temp(material),
                              material.beta_hcj);
    return line + "\n";
}

void add_material_json(nlohmann::json& result, const Material& material) {
    nlohmann::json& settings = result["settings"];
    settings["mur"] = material.mur;
    if (material.hcj > 0) settings["hcj_kA_per_m"] = material.hcj;
    settings["temp"] = material.temp;
    settings["alpha_br"] = material.alpha_br;
    settings["beta_hcj"] = material.beta_hcj;
    result["material"] = {
        {"mur", material.mur},
        {"temp_C", material.temp},
        {"br_scale", Material_br_scale(material)},
        {"hcj_kA_per_m_at_20C", material.hcj > 0 ? nlohmann::json(material.hcj) : nlohmann::json()},
        {"hcj_kA_per_m_at_temp", material.hcj > 0 ? nlohmann::json(Material_hcj_at_temp(material)) : nlohmann::json()},
    };
}
