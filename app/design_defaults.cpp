/*
 * Reads the JSON result beside a block table into DesignDefaults, then helps a command merge those
 * defaults with its switches and report and record the outcome. design_defaults takes the material
 * from any result holding a "settings" object, and the reference circle and pole count only from a
 * design's result. command_material then overrides each material field by its switch, and
 * material_origin and temperature_line name where the values came from. add_material_json writes
 * the same settings keys that design_defaults reads, so a later command reading the table beside
 * that result gets the same material back.
 */
#include "app/design_defaults.h"

#include <cmath>
#include <cstdint>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/subcommand.h"
#include "core/error.h"
#include "core/text.h"
#include "core/text_file.h"

namespace {

// A JSON number that is finite as a double, else a fatal report naming the
// key (the parser already refuses a number that overflows, naming it).
double finite_number(const nlohmann::json& value, const std::string& json_path, const char* key, const char* source) {
    // is_number accepts signed, unsigned and floating values alike, and get<double> converts each
    // of them.
    if (!value.is_number()) throw_error(source, json_path + ": " + key + " must be a number");
    const double number = value.get<double>();
    if (!std::isfinite(number)) throw_error(source, json_path + ": " + key + " must be a finite number");
    return number;
}

}  // namespace

// A missing file yields the plain defaults with no report, and every nlohmann exception inside the
// try (a parse error, an absent key reached by at(), a wrong type) becomes one fatal report naming
// the file.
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
            Material& material = defaults.material;
            // Each settings key is optional, and an absent key keeps the value Material starts
            // with.
            if (settings.contains("mur")) material.mur = finite_number(settings["mur"], json_path, "settings.mur", source);
            if (settings.contains("hcj_kA_per_m"))
                material.hcj = finite_number(settings["hcj_kA_per_m"], json_path, "settings.hcj_kA_per_m", source);
            // The temperature travels with the material; a result written
            // before it was recorded holds the table at 20 C.
            if (settings.contains("temp")) material.temp = finite_number(settings["temp"], json_path, "settings.temp", source);
            if (settings.contains("alpha_br"))
                material.alpha_br = finite_number(settings["alpha_br"], json_path, "settings.alpha_br", source);
            if (settings.contains("beta_hcj"))
                material.beta_hcj = finite_number(settings["beta_hcj"], json_path, "settings.beta_hcj", source);
            // The negated form also fails on NaN; for example temp=-300 or alpha_br=1.5 is refused
            // here, before Material_check_temperature sees the material.
            if (!(material.temp > -273.15 && material.temp <= 400.0) || !(std::fabs(material.alpha_br) <= 1.0) ||
                !(std::fabs(material.beta_hcj) <= 1.0))
                throw_error(source, json_path + ": settings.temp must lie above -273.15 and at most 400 C, and "
                                                "settings.alpha_br and settings.beta_hcj between -1 and 1 %/K");
            Material_check_temperature(material, source);
            // mur=0 or mur=150 is refused, and hcj=0 passes.
            if (!(defaults.material.mur > 0.0 && defaults.material.mur <= 100.0) || !(defaults.material.hcj >= 0.0))
                throw_error(source, json_path + ": settings.mur must lie above 0 and at most 100, and "
                                                "settings.hcj_kA_per_m at or above 0");
            // Set only when a settings object was read; material_origin and temperature_line then
            // print this path in place of "default".
            defaults.material_from = json_path;
        }
        // Another subcommand's result holds no reference circle.
        if (result.contains("tool") && result["tool"].value("command", "design") != "design") return defaults;
        // at() throws when harmonics, radius_m or the two centre_m elements are absent, and the
        // catch below reports that.
        const nlohmann::json& harmonics = result.at("harmonics");
        defaults.gfr = finite_number(harmonics.at("radius_m"), json_path, "harmonics.radius_m", source);
        defaults.cx = finite_number(harmonics.at("centre_m").at(0), json_path, "harmonics.centre_m", source);
        defaults.cy = finite_number(harmonics.at("centre_m").at(1), json_path, "harmonics.centre_m", source);
        if (!(defaults.gfr > 0.0))
            throw_error(source, json_path + ": harmonics.radius_m must be a radius above 0");
        // A pole count is a whole number in the range of the ref= switch (0 to 200).
        const nlohmann::json& poles = harmonics.at("reference").at("poles");
        // is_number_integer holds for signed and unsigned JSON integers; an unsigned value above
        // 200 is refused through uint64_t, since its conversion to int64_t need not keep the
        // value.
        if (!poles.is_number_integer() || poles.get<int64_t>() < 0 || poles.get<int64_t>() > 200 ||
            (poles.is_number_unsigned() && poles.get<uint64_t>() > 200))
            throw_error(source, json_path + ": harmonics.reference.poles must be a whole number from 0 to 200");
        defaults.reference_poles = static_cast<int>(poles.get<int64_t>());
    } catch (const nlohmann::json::exception& error) {
        throw_error(source, json_path + ": not a design result this tool can read (" + error.what() + ")");
    }
    return defaults;
}

std::string design_json_path(const std::string& table_path) {
    return path_folder(table_path) + path_stem(table_path) + ".json";
}

Material command_material(const SubcommandArgs& args, const DesignDefaults& defaults, const char* source) {
    // Each field falls back separately, so temp=60 given alone combines with mur and alpha_br from
    // the file.
    const Material material{.mur = switch_number(args, "mur", defaults.material.mur),
                            .hcj = switch_number(args, "hcj", defaults.material.hcj),
                            .temp = switch_number(args, "temp", defaults.material.temp),
                            .alpha_br = switch_number(args, "alpha_br", defaults.material.alpha_br),
                            .beta_hcj = switch_number(args, "beta_hcj", defaults.material.beta_hcj)};
    // Only the temperature check is applied to the merged material here.
    Material_check_temperature(material, source);
    return material;
}

std::string material_origin(const SubcommandArgs& args, const DesignDefaults& defaults, const Material& material) {
    // A null pointer stands for the JSON path: a switch gives "switch", no file gives "default",
    // and otherwise the file's path is printed.
    const char* from = args.given("mur") ? "switch" : defaults.material_from.empty() ? "default" : nullptr;
    return string_printf("mur=%g (%s)", material.mur, from != nullptr ? from : defaults.material_from.c_str());
}

std::string temperature_line(const SubcommandArgs& args, const DesignDefaults& defaults, const Material& material) {
    // The exact comparison with kReferenceTemperature gives an empty line, so the caller prints
    // nothing.
    if (material.temp == kReferenceTemperature) return "";
    const char* from = args.given("temp") ? "switch" : defaults.material_from.empty() ? "default" : nullptr;
    std::string line = string_printf("Temperature: %g C (%s): Br x %.6g (alpha_br=%g %%/K)", material.temp,
                                     from != nullptr ? from : defaults.material_from.c_str(),
                                     Material_br_scale(material), material.alpha_br);
    // The coercivity part is added only for hcj above 0.
    if (material.hcj > 0)
        line += string_printf("; hcj %g -> %.6g kA/m (beta_hcj=%g %%/K)", material.hcj, Material_hcj_at_temp(material),
                              material.beta_hcj);
    return line + "\n";
}

void add_material_json(nlohmann::json& result, const Material& material) {
    nlohmann::json& settings = result["settings"];
    settings["mur"] = material.mur;
    // At hcj 0 the key is left out, so a reader of this result keeps Material's starting value for
    // it.
    if (material.hcj > 0) settings["hcj_kA_per_m"] = material.hcj;
    settings["temp"] = material.temp;
    settings["alpha_br"] = material.alpha_br;
    settings["beta_hcj"] = material.beta_hcj;
    // The hcj entries become JSON null when hcj is 0, so the record keeps the same keys for every
    // material.
    result["material"] = {
        {"mur", material.mur},
        {"temp_C", material.temp},
        {"br_scale", Material_br_scale(material)},
        {"hcj_kA_per_m_at_20C", material.hcj > 0 ? nlohmann::json(material.hcj) : nlohmann::json()},
        {"hcj_kA_per_m_at_temp", material.hcj > 0 ? nlohmann::json(Material_hcj_at_temp(material)) : nlohmann::json()},
    };
}
