#include "app/design_outputs.h"

#include <string>

#include "app/stats.h"
#include "design/result_files.h"
#include "io/harmonics_tables.h"

void write_design_outputs(const DesignOutputs& outputs) {
    const CommandLine& request = outputs.request;
    const DesignSettings& settings = outputs.settings;
    const std::string base = design_output_path(settings, request.name + ".csv");

    const OwnedGoalFields circles(design_goal_circles(outputs.goal, settings.geometry));
    const std::string title = request.switches + " - " + request.name;
    write_result_files(outputs.magnet, &*circles, base.c_str(), request.spec.R, settings.magnet_length,
                       title.c_str());

    write_magnet_stats(outputs.goal, request.spec, request.yoval, base.c_str(), outputs.magnet,
                       outputs.normal_harmonics, outputs.skew_harmonics, outputs.summary.converged ? 1 : 0,
                       request.reference_order, design_output_path(settings, settings.stats_file).c_str(),
                       request.reference_skew);

    if (request.yoval == 0) {
        const std::string latex_path = design_output_path(settings, request.name + "_harmonics.tex");
        Harmonics_latex(outputs.normal_harmonics, outputs.skew_harmonics, request.reference_order, request.gfr,
                        latex_path.c_str(), nullptr, request.reference_skew);
        const std::string csv_path = design_output_path(settings, request.name + "_harmonics.csv");
        Harmonics_csv(outputs.normal_harmonics, outputs.skew_harmonics, request.reference_order, request.gfr,
                      csv_path.c_str(), request.reference_skew);
    }
}
