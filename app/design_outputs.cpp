/*
 * Works out the paths of a command-line design's output files, checks them before the design runs,
 * and writes them once it is done. design_set_paths is the one list of in-place files, so
 * check_design_outputs and write_design_outputs cover the same files. The writer stages every
 * result file in one OutputSet and commits them together. It then appends the statistics row,
 * which is not part of the set. design_result_json and goal_harmonics turn the raw harmonic
 * arrays, the request and the summary into the JSON result and the companion tables.
 */
#include "app/design_outputs.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "analysis/field_quality.h"
#include "io/companion_tables.h"
#include "io/harmonics_csv.h"
#include "io/json_result.h"
#include "magnet/multipole_names.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "app/command_outputs.h"
#include "app/design_defaults.h"
#include "app/design_request.h"
#include "app/stats.h"
#include "app/working_points_report.h"
#include "core/output_file.h"
#include "core/output_set.h"
#include "design/result_files.h"
#include "io/harmonics_tables.h"

namespace {

// Passed as the source name to every output check, staged-name check and sink message in this
// file.
constexpr const char* kSource = "wedgeopt_tool";

// Environment variable with the time limit of ps2pdf in seconds (a number
// above 0); unset or unusable: the default.
constexpr const char* kConverterSecondsVariable = "WEDGEOPT_PS2PDF_SECONDS";

// Reads the ps2pdf time limit from the environment. For example "2.5" gives 2.5. "2.5s" stops
// strtod at 's', so end is not at the terminator and the default is used. "0", "-1" and "inf" fail
// the positive or finite test and also give the default.
double converter_seconds() {
    const char* text = std::getenv(kConverterSecondsVariable);
    if (!text || !*text) return kConverterSecondsDefault;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    return *end == '\0' && seconds > 0 && std::isfinite(seconds) ? seconds : kConverterSecondsDefault;
}

// NAME.csv is the base that result_file_paths, result_stem and result_pdf_path derive the drawing,
// PDF, staging stem, lock and marker from.
std::string block_table_path(const CommandLine& request, const DesignSettings& settings) {
    return design_output_path(settings, request.name + ".csv");
}

// The harmonics table with the given ending, "_harmonics.tex" or ".csv".
std::string harmonics_table_path(const CommandLine& request, const DesignSettings& settings, const char* extension) {
    // Used with ".tex" and ".csv"; the extension is appended after "_harmonics", so the names
    // differ only in their endings.
    return design_output_path(settings, request.name + "_harmonics" + extension);
}

// The companions of the block table and the harmonics tables, for readers
// that take a file as it is: NAME_blocks_tidy.csv, NAME_harmonics_tidy.csv
// and NAME_harmonics_fragment.tex.
std::string companion_path(const CommandLine& request, const DesignSettings& settings, const char* ending) {
    return design_output_path(settings, request.name + ending);
}

}  // namespace

// Shared by the output check, the set list and the writer, so all three name the same JSON file.
std::string json_result_path(const CommandLine& request, const DesignSettings& settings) {
    return design_output_path(settings, request.name + ".json");
}

// The goal-circle harmonics as a table numbered from 1 = dipole.
HarmonicsTable goal_harmonics(const DesignOutputs& outputs) {
    const CommandLine& request = outputs.request;
    HarmonicsTable table;
    table.radius = request.gfr;
    table.reference_order = request.reference_order + 1;
    table.reference_skew = request.reference_skew;
    const int orders = vector_length(outputs.normal_harmonics);
    table.normal.assign(outputs.normal_harmonics, outputs.normal_harmonics + orders);
    table.skew.assign(outputs.skew_harmonics, outputs.skew_harmonics + orders);
    return table;
}

// The outer passes of a design at mu_r != 1.
nlohmann::json permeability_json(const DesignOutputs& outputs) {
    // Called only when the summary's mur differs from 1. Each outer pass becomes one object, and
    // the cell count comes from the settings, not the summary.
    const DesignSummary& summary = outputs.summary;
    nlohmann::json passes = nlohmann::json::array();
    for (const PermeablePass& pass : summary.passes)
        passes.push_back({{"pass", pass.pass}, {"iterations", pass.iterations}, {"model_error_T", pass.model_error},
                          {"model_requested_error", pass.model_requested_error},
                          {"field_error_T", pass.field_error},
                          {"field_requested_error", pass.field_requested_error},
                          {"solver_iterations", pass.solver_iterations}});
    return {{"mur", summary.mur},
            {"cells_per_side", outputs.settings.permeable_cells_per_side},
            {"method", "volume integral, cells of uniform magnetisation, GMRES"},
            {"passes", passes}};
}

// Everything about the design that a script needs, in one file.
nlohmann::json design_result_json(const DesignOutputs& outputs) {
    const CommandLine& request = outputs.request;
    const HalbachSpec& spec = request.spec;
    const DesignSummary& summary = outputs.summary;
    // Only orders with a nonzero normal or skew coefficient are listed. Index k is written as
    // order k+1, so k = 1 appears as order 2.
    nlohmann::json wanted = nlohmann::json::array();
    for (int k = 0; k < request.normal.size(); ++k) {
        if (request.normal[k] == 0 && request.skew[k] == 0) continue;
        wanted.push_back({{"order", k + 1}, {"poles", multipole_poles(k + 1)}, {"name", multipole_name(k + 1)},
                          {"normal", request.normal[k]}, {"skew", request.skew[k]}});
    }
    nlohmann::json history = nlohmann::json::array();
    for (const DesignIteration& step : summary.history)
    {
        history.push_back({{"iteration", step.iteration}, {"error_T", step.error},
                           {"requested_error", step.requested_error}, {"area_m2", step.area},
                           {"damping", step.damping}, {"evaluations", step.evaluations}});
        // The pass number matters only when permeable passes exist, so it is added under the same
        // mur test as the permeability block.
        if (summary.mur != 1.0) history.back()["pass"] = step.pass;
    }
    // quality.strength_error may be non-finite; the result then stores an empty JSON value (null)
    // instead of the number.
    const FieldQuality quality = field_quality(outputs.goal, outputs.normal_harmonics, outputs.skew_harmonics,
                                               request.reference_order, request.reference_skew);
    nlohmann::json result = {
        {"schema", kJsonSchema},
        {"tool", tool_json("design")},
        {"request", {{"switches", request.switches}, {"wanted", wanted},
                     {"units", "coefficients in T/m^(order-1): T for the dipole, T/m for the quadrupole, ..."}}},
        {"settings",
         {{"R", spec.R}, {"gfr", request.gfr}, {"Br", spec.Br}, {"mur", request.settings.mur}, {"wedges", spec.wedges},
          {"symmetry", spec.symmetry}, {"halfoff", spec.halfoff}, {"removeadjacent", spec.removeadjacent},
          {"midplanes", spec.midplanes}, {"ymidplane", spec.ymidplane}, {"thmidplane_rad", spec.thmidplane},
          {"yoval", request.yoval}, {"clearance", request.clearance}, {"iters", request.iterations},
          {"length", request.settings.magnet_length}, {"name", request.name}}},
        {"converged", summary.converged},
        {"stop_reason", design_stop_reason_name(summary.stop_reason)},
        {"message", summary.message},
        {"iterations", summary.history.size()},
        {"model_evaluations", summary.model_evaluations},
        {"final_error_T", summary.final_error},
        {"final_requested_error", summary.final_requested_error},
        {"convergence",
         {{"largest_error_T", summary.converged_tolerance},
          {"requested_error", summary.converged_requested_tolerance},
          {"stop_largest_error_T", summary.stop_tolerance},
          {"stop_requested_error", summary.stop_requested_tolerance},
          {"material_fraction", summary.material_fraction}}},
        {"area_m2", Magnet_area(outputs.magnet)},
        {"max_radius_m", Magnet_maxradius(outputs.magnet)},
        {"strength_error", std::isfinite(quality.strength_error) ? nlohmann::json(quality.strength_error)
                                                                 : nlohmann::json()},
        {"harmonics", harmonics_json(goal_harmonics(outputs))},
        {"blocks", blocks_json(outputs.magnet)},
        {"history", history},
    };
    // hcj is recorded only when positive; otherwise the key is left to the loop below over
    // request.values.
    if (request.settings.hcj > 0) result["settings"]["hcj_kA_per_m"] = request.settings.hcj;
    // The material at 20 C and its temperature, which the readers of the table take back.
    add_material_json(result, design_request_material(request));
    // Every other switch of the design's table, as in effect.
    for (const auto& [key, value] : request.values.items())
        if (!result["settings"].contains(key)) result["settings"][key] = value;
    // Both optional blocks are added only when they have content, so readers must treat their
    // absence as mu_r = 1 or no working points.
    if (summary.mur != 1.0) result["permeability"] = permeability_json(outputs);
    if (!summary.working_points.empty()) result["working_points"] = working_points_json(summary.working_points, summary.hcj);
    return result;
}

// Order: the block table's result files, the two harmonics tables, the JSON result, the tidy block
// table, then the harmonics companions. The harmonics files exist only for a round aperture (yoval
// == 0), so an oval request lists four fewer paths.
std::vector<std::string> design_set_paths(const CommandLine& request, const DesignSettings& settings) {
    std::vector<std::string> paths = result_file_paths(block_table_path(request, settings));
    if (request.yoval == 0) {
        paths.push_back(harmonics_table_path(request, settings, ".tex"));
        paths.push_back(harmonics_table_path(request, settings, ".csv"));
    }
    paths.push_back(json_result_path(request, settings));
    paths.push_back(companion_path(request, settings, "_blocks_tidy.csv"));
    if (request.yoval == 0) {
        paths.push_back(companion_path(request, settings, "_harmonics_tidy.csv"));
        paths.push_back(companion_path(request, settings, "_harmonics_fragment.tex"));
    }
    return paths;
}

// Everything the writer will touch is checked before the design runs, so a failure throws before
// any work rather than after a long design.
void check_design_outputs(const CommandLine& request, const DesignSettings& settings) {
    const std::string base = block_table_path(request, settings);
    // The folder is checked first, so a missing or unwritable folder is reported before any single
    // file in it.
    output_folder_check(base, kSource);
    for (const std::string& path : design_set_paths(request, settings)) output_target_check(path, true, kSource);
    // The PDF and the lock are replaced or removed, never written in place.
    output_target_check(result_pdf_path(base), false, kSource);
    // Each in-place file and the PDF must also be acceptable as staged names under the set's stem
    // before writing starts.
    for (const std::string& path : design_set_paths(request, settings))
        OutputSet::check_staged_name(result_stem(base), path, kSource);
    OutputSet::check_staged_name(result_stem(base), result_pdf_path(base), kSource);
    // The set's lock and marker are removed or replaced, so they are checked like the PDF: present
    // only as a non-writable target.
    output_target_check(OutputSet::lock_path(result_stem(base)), false, kSource);
    output_target_check(OutputSet::marker_path(result_stem(base)), false, kSource);
    // The PDF joins the set's paths here so refuse_other_results sees every file a design result
    // may leave.
    std::vector<std::string> targets = design_set_paths(request, settings);
    targets.push_back(result_pdf_path(base));
    refuse_other_results(targets, "design", kSource);

    const std::string stats = design_output_path(settings, settings.stats_file);
    // When the target check of the statistics table returns false, its folder is checked instead.
    if (!output_target_check(stats, true, kSource)) output_folder_check(stats, kSource);
    // An unwritable log never stops a design; a FIFO in its place would.
    output_target_check(design_output_path(settings, settings.log_file), false, kSource);
}

// The set's files are written first, then the statistics row. A throw inside the block leaves the
// set uncommitted.
void write_design_outputs(const DesignOutputs& outputs) {
    const CommandLine& request = outputs.request;
    const DesignSettings& settings = outputs.settings;
    const std::string base = block_table_path(request, settings);

    {
        // The inner block ends the set's lifetime before the statistics row is appended.
        OutputSet set(result_stem(base), kSource);
        // Whatever the set reports as recovered when it opens goes to the sink as information, not
        // as a warning.
        if (!set.recovered().empty()) sink_info(settings.sink, kSource, set.recovered());
        // The goal circles live until the end of the block, which covers their use by
        // write_result_files.
        const OwnedGoalFields circles(design_goal_circles(outputs.goal, settings.geometry));
        const std::string title = request.switches + " - " + request.name;
        // The title joins the switches and the name with " - ", the same form design_request_run
        // gives the drawing title.
        write_result_files(set, outputs.magnet, &*circles, base, request.spec.R, settings.magnet_length,
                           converter_seconds(), title.c_str(), settings.pdf, outputs.material, settings.cancel);
        if (request.yoval == 0) {
            set.write(harmonics_table_path(request, settings, ".tex"), [&](const std::string& path) {
                Harmonics_latex(outputs.normal_harmonics, outputs.skew_harmonics, request.reference_order,
                                request.gfr, path.c_str(), nullptr, request.reference_skew);
            });
            set.write(harmonics_table_path(request, settings, ".csv"), [&](const std::string& path) {
                Harmonics_csv(outputs.normal_harmonics, outputs.skew_harmonics, request.reference_order, request.gfr,
                              path.c_str(), request.reference_skew);
            });
        }
        // The JSON is built inside the writer, when the set writes this path.
        set.write(json_result_path(request, settings), [&](const std::string& path) {
            write_json_file(design_result_json(outputs), path.c_str());
        });
        set.write(companion_path(request, settings, "_blocks_tidy.csv"), [&](const std::string& path) {
            BlockTable_tidy_save(outputs.magnet, path.c_str());
        });
        if (request.yoval == 0) {
            // One table feeds both harmonics companions, so they agree on radius, reference order
            // and skew flag.
            const HarmonicsTable table = goal_harmonics(outputs);
            // Units need a reference harmonic; a design whose reference
            // came out zero has only the tables above.
            if (HarmonicsTable_reference(table) != 0.0)
                set.write(companion_path(request, settings, "_harmonics_tidy.csv"), [&](const std::string& path) {
                    HarmonicsTable_save(table, path.c_str());
                });
            // Unlike the tidy table, the LaTeX fragment is written even when the reference
            // harmonic is zero.
            set.write(companion_path(request, settings, "_harmonics_fragment.tex"), [&](const std::string& path) {
                Harmonics_latex_fragment_save(table, path.c_str());
            });
        }
        // Until this commit the earlier set stays in place; the staged files replace it together.
        set.commit();
    }

    // The row is appended after the commit and outside the set. The converged flag is passed as 1
    // or 0, and the statistics path is resolved in the output folder, like the other files.
    write_magnet_stats(outputs.goal, request.spec, request.yoval, base.c_str(), outputs.magnet,
                       outputs.normal_harmonics, outputs.skew_harmonics, outputs.summary.converged ? 1 : 0,
                       request.reference_order, design_output_path(settings, settings.stats_file).c_str(),
                       request.reference_skew);
}
