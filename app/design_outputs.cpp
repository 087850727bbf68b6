#include "app/design_outputs.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "app/stats.h"
#include "core/output_file.h"
#include "core/output_set.h"
#include "design/result_files.h"
#include "io/harmonics_tables.h"

namespace {

constexpr const char* kSource = "wedgeopt_tool";

// Environment variable with the time limit of ps2pdf in seconds (a number
// above 0); unset or unusable: the default.
constexpr const char* kConverterSecondsVariable = "WEDGEOPT_PS2PDF_SECONDS";

double converter_seconds() {
    const char* text = std::getenv(kConverterSecondsVariable);
    if (!text || !*text) return kConverterSecondsDefault;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    return *end == '\0' && seconds > 0 && std::isfinite(seconds) ? seconds : kConverterSecondsDefault;
}

std::string block_table_path(const CommandLine& request, const DesignSettings& settings) {
    return design_output_path(settings, request.name + ".csv");
}

// The harmonics table with the given ending, "_harmonics.tex" or ".csv".
std::string harmonics_table_path(const CommandLine& request, const DesignSettings& settings, const char* extension) {
    return design_output_path(settings, request.name + "_harmonics" + extension);
}

}  // namespace

std::vector<std::string> design_set_paths(const CommandLine& request, const DesignSettings& settings) {
    std::vector<std::string> paths = result_file_paths(block_table_path(request, settings));
    if (request.yoval == 0) {
        paths.push_back(harmonics_table_path(request, settings, ".tex"));
        paths.push_back(harmonics_table_path(request, settings, ".csv"));
    }
    return paths;
}

void check_design_outputs(const CommandLine& request, const DesignSettings& settings) {
    const std::string base = block_table_path(request, settings);
    output_folder_check(base, kSource);
    for (const std::string& path : design_set_paths(request, settings)) output_target_check(path, true, kSource);
    // The PDF and the lock are replaced or removed, never written in place.
    output_target_check(result_pdf_path(base), false, kSource);
    output_target_check(OutputSet::lock_path(result_stem(base)), false, kSource);

    const std::string stats = design_output_path(settings, settings.stats_file);
    if (!output_target_check(stats, true, kSource)) output_folder_check(stats, kSource);
    // An unwritable log never stops a design; a FIFO in its place would.
    output_target_check(design_output_path(settings, settings.log_file), false, kSource);
}

void write_design_outputs(const DesignOutputs& outputs) {
    const CommandLine& request = outputs.request;
    const DesignSettings& settings = outputs.settings;
    const std::string base = block_table_path(request, settings);

    {
        OutputSet set(result_stem(base), kSource);
        const OwnedGoalFields circles(design_goal_circles(outputs.goal, settings.geometry));
        write_result_files(set, outputs.magnet, &*circles, base, request.spec.R, settings.magnet_length,
                           converter_seconds());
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
        set.commit();
    }

    write_magnet_stats(outputs.goal, request.spec, request.yoval, base.c_str(), outputs.magnet,
                       outputs.normal_harmonics, outputs.skew_harmonics, outputs.summary.converged ? 1 : 0,
                       request.reference_order, design_output_path(settings, settings.stats_file).c_str(),
                       request.reference_skew);
}
