#include "app/run.h"

#include <cstdio>
#include <string>

#include "app/cli.h"
#include "app/stats.h"
#include "core/report.h"
#include "design/design.h"
#include "magnet/harmonics.h"
#include "io/harmonics_tables.h"

int wedgeopt_main(int argc, const char* const* argv) {
    CommandLine request = wedgeopt_parse(argc, argv);

    const OwnedVector normal_harmonics(vector_alloc(static_cast<uint32_t>(design_harmonic_orders)));
    const OwnedVector skew_harmonics(vector_alloc(static_cast<uint32_t>(design_harmonic_orders)));
    const std::string base = request.name + ".csv";

    const MultipoleGoal goal{MultipoleGoal_field, Point{0.0, 0.0}, request.gfr, request.normal.get(),
                             request.skew.get()};
    Magnet designed{};
    const int converged = halbach_design(goal, request.spec, base.c_str(), &designed, normal_harmonics.get(),
                                         skew_harmonics.get(), request.yoval, request.clearance);
    const OwnedMagnet final_magnet(designed);

    write_magnet_stats(goal, request.spec, request.yoval, base.c_str(), *final_magnet, normal_harmonics.get(),
                       skew_harmonics.get(), converged, request.reference_order);

    if (request.yoval == 0) {
        const std::string latex_path = request.name + "_harmonics.tex";
        Harmonics_latex(normal_harmonics.get(), skew_harmonics.get(), request.reference_order, request.gfr,
                        latex_path.c_str(), nullptr);
        const std::string csv_path = request.name + "_harmonics.csv";
        Harmonics_csv(normal_harmonics.get(), skew_harmonics.get(), request.reference_order, request.gfr,
                      csv_path.c_str());
    }

    const double area = Magnet_area(*final_magnet);
    const double max_radius = Magnet_maxradius(*final_magnet);

    if (!converged) report_fatal("wedgeopt_tool", __LINE__, "Not converged", 0);

    std::printf("\nArea=%lg cm^2\nMax radius=%lg cm\n", area * 10000.0, max_radius * 100.0);
    std::fflush(stdout);
    return 0;
}
