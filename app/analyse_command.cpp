// wedgeopt analyse TABLE [switches]: the harmonics of any block table on a
// reference circle, with the tables, the JSON result and the midplane field
// table beside it.
#include "app/commands.h"

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "analysis/analyse.h"
#include "analysis/iron_mode.h"
#include "app/design_defaults.h"
#include "app/report.h"
#include "app/subcommand.h"
#include "app/working_points_report.h"
#include "core/error.h"
#include "core/text.h"
#include "io/block_table_reader.h"
#include "io/fieldmap.h"
#include "io/harmonics_tables.h"
#include "io/json_result.h"
#include "magnet/harmonics.h"
#include "magnet/multipole_names.h"
#include "magnet/permeable.h"
#include "magnet/working_point.h"

namespace {

const char* const kSource = "analyse";

const char* const kHelp =
    "Usage: wedgeopt analyse TABLE [switches]\n"
    "\n"
    "Reads a block table (any table the design writes, or one made or edited by hand) and gives its field\n"
    "harmonics on a reference circle.  Harmonics are numbered with order 1 = dipole, 2 = quadrupole,\n"
    "3 = sextupole, ...; units are 1e-4 of the reference harmonic at the reference radius.\n"
    "\n"
    "Switches (keys are case-insensitive):\n"
    "  gfr=0.02     reference radius, m (default: the design's goal radius from TABLE's JSON result beside it,\n"
    "               else 2/3 of the largest circle about the centre that clears every block)\n"
    "  cx=0 cy=0    centre of the reference circle, m\n"
    "  orders=20    number of harmonics, from the dipole up\n"
    "  ref=4        reference harmonic by pole count (4 = quadrupole); default the design's, else the largest\n"
    "  mur=1.05     relative recoil permeability of the magnet blocks (default 1, or the design's)\n"
    "  hcj=1000     intrinsic coercivity, kA/m: warn of a block whose lowest working point lies below -hcj\n"
    "               (working points are listed at mur other than 1 or with hcj)\n"
    "  iron=file    iron wires: file (each wire's B_here as the table writes it, the default), dipole (magnetised\n"
    "               by the magnet's field, each rod a dipole) or induced (magnetised, with the higher moments\n"
    "               a rod acquires in the field gradient); not together with mur other than 1\n"
    "  bsat=2.1     saturation mu0 M of the iron wires when magnetised, T (default 2.1)\n"
    "  name=BASE    output base (default: TABLE's stem + \"_analyse\")\n"
    "\n"
    "Files: BASE_harmonics.csv (tidy), BASE_harmonics.tex, BASE.json, and the midplane field table\n"
    "BASE.csv_hmidplane.csv across the reference circle.\n";

void print_harmonics(const HarmonicsTable& table) {
    std::printf("Harmonics at r = %g mm about (%g, %g) mm, in units of 1e-4 of the reference "
                "(order 1 = dipole, 2 = quadrupole, 3 = sextupole, ...):\n",
                table.radius * 1000, table.centre.x * 1000, table.centre.y * 1000);
    std::printf("%6s %6s  %-12s %16s %16s\n", "order", "poles", "name", "normal", "skew");
    for (std::size_t i = 0; i < table.normal.size(); ++i) {
        const int order = static_cast<int>(i) + 1;
        std::printf("%6d %6d  %-12s %16.4f %16.4f\n", order, multipole_poles(order), multipole_name(order).c_str(),
                    HarmonicsTable_units(table, table.normal[i]), HarmonicsTable_units(table, table.skew[i]));
    }
}

}  // namespace

int analyse_main(int argc, const char* const* argv) {
    const std::vector<std::string> known = {"gfr", "cx", "cy", "orders", "ref", "mur", "hcj", "iron", "bsat", "name"};
    const SubcommandArgs args = read_subcommand_args(argc, argv, 1, known, kSource);
    if (args.help) {
        print_help(kHelp);
        return 0;
    }
    if (args.inputs.size() != 1) throw_error(kSource, "analyse takes one block table: wedgeopt analyse TABLE [switches]");
    const std::string& table_path = args.inputs[0];
    const DesignDefaults defaults = design_defaults(table_path, kSource);

    AnalyseOptions options{
        .gfr = switch_number(args, "gfr", defaults.gfr, "in metres", "0.02", kSource),
        .cx = switch_number(args, "cx", defaults.cx, "in metres", "0", kSource),
        .cy = switch_number(args, "cy", defaults.cy, "in metres", "0", kSource),
        .orders = switch_integer(args, "orders", 20, "20", kSource),
        .reference_poles = switch_integer(args, "ref", defaults.reference_poles, "4", kSource),
        .iron = IronMode_parse(switch_text(args, "iron", "file"), kSource),
        .bsat = switch_number(args, "bsat", 2.1, "in tesla", "2.1", kSource),
    };
    const double mur = switch_number(args, "mur", defaults.mur, "", "1.05", kSource);
    const double hcj = switch_number(args, "hcj", 0.0, "in kA/m", "1000", kSource);
    if (args.values.count("hcj") && !(hcj > 0 && std::isfinite(hcj)))
        throw_error(kSource, string_printf("hcj=%g out of range: the intrinsic coercivity must be greater than 0, in "
                                           "kA/m (e.g. hcj=1000)",
                                           hcj));
    if (options.iron != IronMode::file && mur != 1.0)
        throw_error(kSource, string_printf("iron=%s with mur=%g%s: magnetised iron wires and permeable blocks are not "
                                           "supported together; give mur=1 or iron=file",
                                           IronMode_name(options.iron), mur,
                                           args.values.count("mur") ? "" : " (the design's)"));
    const std::string base = switch_text(args, "name", path_folder(table_path) + path_stem(table_path) + "_analyse");
    if (base.empty()) throw_error(kSource, "name= is empty: give an output base such as name=ABC");
    const std::string csv_path = base + "_harmonics.csv";
    const std::string tex_path = base + "_harmonics.tex";
    const std::string json_path = base + ".json";
    const std::string midplane_pattern = base + ".csv_%smidplane.csv";
    refuse_overwriting_inputs({csv_path, tex_path, json_path, base + ".csv_hmidplane.csv", base + ".csv_vmidplane.csv"},
                              {table_path}, kSource);

    const BlockTable table = BlockTable_read(table_path.c_str());
    for (const std::string& warning : table.warnings) report_inner(kSource, 0, REPORT_WARNING, warning.c_str(), 1);
    const Magnet& read = *table.magnet;
    // With mu_r != 1 the blocks' own field changes their magnetisation: the
    // harmonics and field tables are those of the permeable solution.
    PermeableResult permeable = Magnet_permeable(read, PermeableOptions{.mur = mur});
    AnalyseResult result = Magnet_analyse(*permeable.magnet, options);
    if (options.iron != IronMode::file && result.iron.stop != IronStop::converged)
        throw_error(kSource, string_printf("iron=%s: the magnetisation of the iron wires did not converge (%s)",
                                           IronMode_name(options.iron), result.iron.message.c_str()));
    // The field tables take the magnetised wires, with the induced model's
    // higher moments, as the harmonics do.
    const Magnet& field_magnet = options.iron == IronMode::file ? *permeable.magnet : *result.magnetised;
    const IronMoments* field_moments = options.iron == IronMode::induced ? &result.iron.moments : nullptr;
    AnalyseOptions plain = options;
    plain.iron = IronMode::file;
    const AnalyseResult as_read = Magnet_analyse(read, plain);
    result.counts = as_read.counts;
    result.area = as_read.area;
    result.max_radius = as_read.max_radius;
    const HarmonicsTable& harmonics = result.harmonics;

    const ElementCounts& c = result.counts;
    std::printf("Read %s: %u polygon blocks, %u rectangular blocks, %u iron wires, %u copper wires, "
                "%u copper blocks%s\n",
                table_path.c_str(), c.polys, c.rects, c.ironwires, c.copperwires, c.copperblocks,
                c.ironplates ? ", iron plates" : "");
    std::printf("Area=%g cm^2\nMax radius=%g cm\n", result.area * 1e4, result.max_radius * 100);
    if (mur != 1.0)
        std::printf("Relative permeability mur=%g: %s\n", mur, permeable.message.c_str());
    // Working points of the blocks as read (wires and conductors included in
    // the field), at mu_r != 1 or when a coercivity is given to check.
    std::vector<BlockWorkingPoint> working_points;
    if (mur != 1.0 || hcj > 0) {
        working_points = Magnet_working_points(read, permeable);
        std::fputs(working_point_lines(working_points, mur, hcj).c_str(), stdout);
        for (const int block : blocks_below_coercivity(working_points, hcj))
            report_inner(kSource, 0, REPORT_WARNING, demagnetisation_warning(block, working_points[block].lowest_h, hcj).c_str(), 1);
    }
    if (options.iron != IronMode::file)
        std::printf("Iron wires magnetised by the magnet's field (iron=%s, bsat=%g T, %d saturated): %s\n",
                    IronMode_name(options.iron), options.bsat, result.iron.saturated, result.iron.message.c_str());
    const int ref = harmonics.reference_order;
    std::printf("Reference harmonic: %s (order %d, %d poles), %s, %.9g T/m^%d at the centre\n",
                multipole_name(ref).c_str(), ref, multipole_poles(ref), harmonics.reference_skew ? "skew" : "normal",
                HarmonicsTable_reference_gradient(harmonics), ref - 1);
    print_harmonics(harmonics);

    HarmonicsTable_save(harmonics, csv_path.c_str());
    Harmonics_latex(vector_from_std(harmonics.normal).get(), vector_from_std(harmonics.skew).get(), ref - 1,
                    harmonics.radius, tex_path.c_str(), table_path.c_str(), harmonics.reference_skew);

    nlohmann::json json = {
        {"tool", {{"name", "wedgeopt"}, {"version", wedgeopt_version()}, {"command", "analyse"}}},
        {"input", table_path},
        {"settings", {{"gfr", harmonics.radius}, {"cx", options.cx}, {"cy", options.cy}, {"orders", options.orders},
                      {"mur", mur}}},
        {"counts", {{"polygon_blocks", c.polys}, {"rectangular_blocks", c.rects}, {"iron_wires", c.ironwires},
                    {"copper_wires", c.copperwires}, {"copper_blocks", c.copperblocks}, {"iron_plates", c.ironplates}}},
        {"area_m2", result.area},
        {"max_radius_m", result.max_radius},
        {"harmonics", harmonics_json(harmonics)},
        {"blocks", blocks_json(read)},
    };
    if (hcj > 0) json["settings"]["hcj_kA_per_m"] = hcj;
    if (!working_points.empty()) json["working_points"] = working_points_json(working_points, hcj);
    if (options.iron != IronMode::file) {
        json["settings"]["iron"] = IronMode_name(options.iron);
        json["settings"]["bsat"] = options.bsat;
        json["iron"] = {{"model", IronMode_name(options.iron)},
                        {"stop", IronStop_name(result.iron.stop)},
                        {"message", result.iron.message},
                        {"iterations", result.iron.iterations},
                        {"largest_change_T", result.iron.largest_change},
                        {"saturated", result.iron.saturated}};
    }
    write_json_file(json, json_path.c_str());

    // The midplane field table across the reference circle.
    GoalFields circle;
    dynarray_init(&circle, sizeof(MultipoleGoal));
    MultipoleGoal goal{MultipoleGoal_field, harmonics.centre, harmonics.radius, vector_new(1), vector_new(1)};
    dynarray_append(&circle, &goal);
    const OwnedGoalFields circles(circle);
    Magnet_midplane_csv(field_magnet, &*circles, midplane_pattern.c_str(), field_moments);
    return 0;
}
