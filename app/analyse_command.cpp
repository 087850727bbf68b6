// wedgeopt analyse TABLE [switches]: the harmonics of any block table on a
// reference circle, with the tables, the JSON result and the midplane field
// table beside it.
#include "app/commands.h"

#include <cmath>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "analysis/analyse.h"
#include "analysis/iron_mode.h"
#include "app/command_outputs.h"
#include "app/design_defaults.h"
#include "app/report.h"
#include "app/subcommand.h"
#include "app/working_points_report.h"
#include "core/constants.h"
#include "core/error.h"
#include "core/text.h"
#include "io/block_table_reader.h"
#include "io/fieldmap.h"
#include "io/forces_table.h"
#include "io/harmonics_tables.h"
#include "io/json_result.h"
#include "magnet/forces.h"
#include "magnet/harmonics.h"
#include "magnet/multipole_names.h"
#include "magnet/permeable.h"
#include "magnet/working_point.h"

namespace {

const char* const kSource = "analyse";
// Element-point sums (elements times table points) above which the midplane
// table reports its progress: some seconds of work.
constexpr double kProgressWork = 1e9;

// Help text for `wedgeopt analyse`; command_help joins it with kFiles when the help switch is
// given, and nothing else is read or written in that case.
const char* const kUsage =
    "Usage: wedgeopt analyse TABLE [switches]\n"
    "\n"
    "Reads a block table (any table the design writes, or one made or edited by hand) and gives its field\n"
    "harmonics on a reference circle.  Harmonics are numbered with order 1 = dipole, 2 = quadrupole,\n"
    "3 = sextupole, ...; units are 1e-4 of the reference harmonic at the reference radius.  Working points\n"
    "are listed at mur other than 1 or with hcj; iron=dipole|induced is not taken with mur other than 1.\n"
    "The force and torque on every block and iron wire from all the other elements (what its holder must\n"
    "resist) are listed per metre of length, and for the magnet's length with length=.\n";

// The midplane table is written from a pattern whose %s takes a direction, so both the h and the v
// midplane files appear among the checked outputs below.
const char* const kFiles =
    "Files: BASE_harmonics.csv (tidy), BASE_harmonics.tex, BASE.json, the midplane field table\n"
    "BASE.csv_hmidplane.csv across the reference circle, and BASE_forces.csv (force and torque per block).\n";

// Row i of the table is order i + 1, so normal[0] is the dipole; each coefficient is turned into
// units of 1e-4 of the reference by HarmonicsTable_units, and the radius and centre go from metres
// to millimetres.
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

// One line per block and iron wire: force (N/m, and N for the length), its
// size and direction, and the torques.
void print_forces(const ForcesResult& forces, double length) {
    // The "for length" phrase and the extra |F| column appear only when length= is positive; the
    // temporary string lives until the end of the printf call, so its c_str stays valid.
    std::printf("Forces from all other elements (what each holder must resist), per metre%s:\n",
                length > 0.0 ? string_printf(" and for length=%g m", length).c_str() : "");
    std::printf("%6s  %-14s %12s %12s %12s %8s %14s %14s%s\n", "index", "name", "fx (N/m)", "fy (N/m)", "|F| (N/m)",
                "angle", "T_cent (N)", "T_axis (N)", length > 0.0 ? "      |F| (N)" : "");
    for (std::size_t i = 0; i < forces.elements.size(); ++i) {
        const ElementForce& e = forces.elements[i];
        // The size is |F| and the angle is atan2 in degrees, in (-180, 180]: fx = 0, fy = -3 N/m
        // gives |F| = 3 N/m at -90 degrees.
        const double size = std::hypot(e.fx, e.fy);
        std::printf("%6zu  %-14.14s %12.6g %12.6g %12.6g %8.2f %14.6g %14.6g", i + 1, e.name.c_str(), e.fx, e.fy, size,
                    std::atan2(e.fy, e.fx) * kDegreesPerRadian, e.torque_centroid, e.torque_axis);
        // The force on the whole magnet is the per-metre size times the length: 250 N/m with
        // length=0.5 gives 125 N.
        if (length > 0.0) std::printf(" %12.6g", size * length);
        std::printf("\n");
    }
}

}  // namespace

// The steps run in order: read the switches, check the outputs, read the table, scale the
// remanence to the working temperature, solve the permeable blocks, and analyse. Then it prints
// the harmonics, working points and forces, and hands every file to one output set that is
// committed last. Errors are thrown, and the function returns 0 on success.
int analyse_main(int argc, const char* const* argv) {
    const SubcommandArgs args = read_subcommand_args(argc, argv, 1, kAnalyse, kSource);
    if (args.help) {
        print_help(command_help(kAnalyse, kUsage, kFiles));
        return 0;
    }
    // Exactly one positional input is taken; none, or two or more, is an error before any file is
    // touched.
    if (args.inputs.size() != 1) throw_error(kSource, "analyse takes one block table: wedgeopt analyse TABLE [switches]");
    const std::string& table_path = args.inputs[0];
    // The design's defaults supply the fallbacks for the goal radius, centre, reference poles and
    // material, and each switch below can override them.
    const DesignDefaults defaults = design_defaults(table_path, kSource);

    // Unless given, 20 orders are computed and the iron wires saturate at 2.1 T.
    AnalyseOptions options{
        .gfr = switch_number(args, "gfr", defaults.gfr),
        .cx = switch_number(args, "cx", defaults.cx),
        .cy = switch_number(args, "cy", defaults.cy),
        .orders = switch_integer(args, "orders", 20),
        .reference_poles = switch_integer(args, "ref", defaults.reference_poles),
        .iron = IronMode_parse(switch_text(args, "iron", "file"), kSource),
        .bsat = switch_number(args, "bsat", 2.1),
    };
    const Material material = command_material(args, defaults, kSource);
    const double mur = material.mur;
    // Working points are judged against the coercivity at the working temperature.
    const double hcj = Material_hcj_at_temp(material);
    const double length = switch_number(args, "length", 0.0);
    // Magnetised iron and permeable blocks are exclusive, so any iron mode other than file needs
    // mur = 1. The message says so when mur came from the table's defaults rather than a switch.
    if (options.iron != IronMode::file && mur != 1.0)
        throw_error(kSource, string_printf("iron=%s with mur=%g%s: magnetised iron wires and permeable blocks are not "
                                           "supported together; give mur=1 or iron=file",
                                           IronMode_name(options.iron), mur,
                                           args.given("mur") ? "" : " (the table's result)"));
    // The output base defaults to the table's folder and stem with "_analyse"; an explicitly empty
    // name= is refused because every file name is built by appending to it.
    const std::string base = switch_text(args, "name", path_folder(table_path) + path_stem(table_path) + "_analyse");
    if (base.empty()) throw_error(kSource, "name= is empty: give an output base such as name=ABC");
    const std::string csv_path = base + "_harmonics.csv";
    const std::string tex_path = base + "_harmonics.tex";
    const std::string json_path = base + ".json";
    const std::string midplane_pattern = base + ".csv_%smidplane.csv";
    const std::string forces_path = base + "_forces.csv";
    // The inputs: the table and the design's JSON result beside it (the defaults).
    check_command_outputs(CommandOutputs{.command = "analyse",
                                         .stem = base,
                                         .targets = {csv_path, tex_path, json_path, base + ".csv_hmidplane.csv",
                                                     base + ".csv_vmidplane.csv", forces_path},
                                         .inputs = {table_path, design_json_path(table_path)}},
                          kSource);
    // Every file below goes through this set, and the files are committed together only after all
    // of them have been written.
    OutputSet set(base, kSource);
    print_recovered(set);

    const BlockTable table = BlockTable_read(table_path.c_str());
    // Problems the reader noted in the table are reported as warnings and do not stop the
    // analysis.
    for (const std::string& warning : table.warnings) report_inner(kSource, 0, REPORT_WARNING, warning.c_str(), 1);
    // The table's remanence holds at 20 C; every field below is that of the
    // blocks at the working temperature, Br(T) = Br (1 + alpha_br/100 (T - 20)).
    const OwnedMagnet at_temp = Magnet_remanence_scaled(*table.magnet, Material_br_scale(material));
    const Magnet& read = *at_temp;
    // With mu_r != 1 the blocks' own field changes their magnetisation: the
    // harmonics and field tables are those of the permeable solution.
    PermeableResult permeable = Magnet_permeable(read, PermeableOptions{.mur = mur});
    AnalyseResult result = Magnet_analyse(*permeable.magnet, options);
    // A non-converged magnetisation is fatal only when the iron is magnetised; with iron=file
    // there is nothing to converge.
    if (options.iron != IronMode::file && result.iron.stop != IronStop::converged)
        throw_error(kSource, string_printf("iron=%s: the magnetisation of the iron wires did not converge (%s)",
                                           IronMode_name(options.iron), result.iron.message.c_str()));
    // The field tables take the magnetised wires, with the induced model's
    // higher moments, as the harmonics do.
    const Magnet& field_magnet = options.iron == IronMode::file ? *permeable.magnet : *result.magnetised;
    const IronMoments* field_moments = options.iron == IronMode::induced ? &result.iron.moments : nullptr;
    // A second analysis of the table as read, with iron=file, supplies only the counts, area and
    // maximum radius. These then describe the blocks as given, not the permeable or magnetised
    // copies, while the harmonics stay those of the full solution.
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
    // The area is converted from m^2 to cm^2 (times 1e4) and the radius from m to cm (times 100).
    std::printf("Area=%g cm^2\nMax radius=%g cm\n", result.area * 1e4, result.max_radius * 100);
    std::printf("Material: %s, iron=%s\n", material_origin(args, defaults, material).c_str(),
                IronMode_name(options.iron));
    std::fputs(temperature_line(args, defaults, material).c_str(), stdout);
    if (mur != 1.0)
        std::printf("Relative permeability mur=%g: %s\n", mur, permeable.message.c_str());
    // Working points of the blocks as read (wires and conductors included in
    // the field), at mu_r != 1 or when a coercivity is given to check.
    std::vector<BlockWorkingPoint> working_points;
    // Working points are computed only when they can differ from the plain case or can be checked
    // against a coercivity. The block numbers that blocks_below_coercivity returns index
    // working_points.
    if (mur != 1.0 || hcj > 0) {
        working_points = Magnet_working_points(read, permeable);
        std::fputs(working_point_lines(working_points, mur, hcj).c_str(), stdout);
        for (const int block : blocks_below_coercivity(working_points, hcj))
            report_inner(kSource, 0, REPORT_WARNING, demagnetisation_warning(block, working_points[block].lowest_h, hcj).c_str(), 1);
    }
    if (options.iron != IronMode::file)
        std::printf("Iron wires magnetised by the magnet's field (iron=%s, bsat=%g T, %d saturated): %s\n",
                    IronMode_name(options.iron), options.bsat, result.iron.saturated, result.iron.message.c_str());
    // The gradient's unit follows the order: a quadrupole reference (order 2) is printed in T/m^1,
    // a dipole in T/m^0, that is T.
    const int ref = harmonics.reference_order;
    std::printf("Reference harmonic: %s (order %d, %d poles), %s, %.9g T/m^%d at the centre\n",
                multipole_name(ref).c_str(), ref, multipole_poles(ref), harmonics.reference_skew ? "skew" : "normal",
                HarmonicsTable_reference_gradient(harmonics), ref - 1);
    print_harmonics(harmonics);

    // Forces at the magnet's material: the permeable blocks' magnetisation,
    // the iron wires as the harmonics take them.
    const std::string no_forces = Magnet_forces_unsupported(field_magnet);
    ForcesResult forces;
    if (no_forces.empty()) {
        // With iron=file the forces use the blocks as read, with mur passed in the options.
        // Otherwise they use the magnetised magnet and, for the induced model, its moments.
        forces = Magnet_forces(options.iron == IronMode::file ? read : field_magnet,
                               ForcesOptions{.mur = mur, .moments = field_moments});
        print_forces(forces, length);
    } else {
        std::printf("Forces: %s\n", no_forces.c_str());
    }

    set.write(csv_path, [&](const std::string& path) { HarmonicsTable_save(harmonics, path.c_str()); });
    set.write(tex_path, [&](const std::string& path) {
        // Harmonics_latex is given the reference as a zero-based index, ref - 1, so a dipole
        // reference is passed as 0.
        Harmonics_latex(vector_from_std(harmonics.normal).get(), vector_from_std(harmonics.skew).get(), ref - 1,
                        harmonics.radius, path.c_str(), table_path.c_str(), harmonics.reference_skew);
    });

    // The fixed part of the record; hcj, working points, iron, forces and length are added below
    // only when they apply. The goal radius is stored as the one the harmonics actually used.
    nlohmann::json json = {
        {"schema", kJsonSchema},
        {"tool", tool_json("analyse")},
        {"input", table_path},
        {"settings", {{"gfr", harmonics.radius}, {"cx", options.cx}, {"cy", options.cy}, {"orders", options.orders},
                      {"mur", mur}, {"iron", IronMode_name(options.iron)}}},
        {"counts", {{"polygon_blocks", c.polys}, {"rectangular_blocks", c.rects}, {"iron_wires", c.ironwires},
                    {"copper_wires", c.copperwires}, {"copper_blocks", c.copperblocks}, {"iron_plates", c.ironplates}}},
        {"area_m2", result.area},
        {"max_radius_m", result.max_radius},
        {"harmonics", harmonics_json(harmonics)},
    };
    // The stored coercivity is the material's given hcj, not the temperature-scaled value that the
    // working points were judged against.
    if (hcj > 0) json["settings"]["hcj_kA_per_m"] = material.hcj;
    add_material_json(json, material);
    if (!working_points.empty()) json["working_points"] = working_points_json(working_points, hcj);
    if (options.iron != IronMode::file) {
        json["settings"]["bsat"] = options.bsat;
        json["iron"] = {{"model", IronMode_name(options.iron)},
                        {"stop", IronStop_name(result.iron.stop)},
                        {"message", result.iron.message},
                        {"iterations", result.iron.iterations},
                        {"largest_change_T", result.iron.largest_change},
                        {"saturated", result.iron.saturated}};
    }
    if (no_forces.empty()) {
        json["forces"] = forces_json(forces, length);
    } else {
        json["forces"] = {{"computed", false}, {"reason", no_forces}};
    }
    if (length > 0.0) json["settings"]["length"] = length;
    // The blocks are written one at a time: a table of a million blocks would
    // take gigabytes as a tree.
    const JsonStreamedArray blocks{"blocks", Magnet_poly_count(read),
                                   [&](std::size_t i) { return block_json(*table.magnet, static_cast<uint32_t>(i)); }};
    set.write(json_path, [&](const std::string& path) { write_json_file(json, path.c_str(), blocks); });
    set.write(forces_path, [&](const std::string& path) { ElementForces_save(forces, path.c_str()); });

    // The midplane field table across the reference circle.
    GoalFields circle;
    // A single field goal on the harmonics' circle fixes where the midplane table runs; its
    // coefficient vectors hold one entry each.
    dynarray_init(&circle, sizeof(MultipoleGoal));
    MultipoleGoal goal{MultipoleGoal_field, harmonics.centre, harmonics.radius, vector_new(1), vector_new(1)};
    dynarray_append(&circle, &goal);
    const OwnedGoalFields circles(circle);
    // A table that sums a large magnet at thousands of points takes a while:
    // a progress line at every tenth of it.
    const double elements = c.polys + c.rects + c.ironwires + c.copperwires + c.copperblocks;
    FieldTableOptions table_options;
    std::size_t last_tenth = 0;
    table_options.progress = [&](std::size_t written, std::size_t total) {
        // The tenth runs from 0 to 10, and total = 0 counts as done: with 2000 points and 450
        // written it is 2. The table stays silent when elements times points are below 1e9 (1000
        // elements at 2000 points is 2e6), and otherwise it prints once per new tenth.
        const std::size_t tenth = total > 0 ? 10 * written / total : 10;
        if (elements * static_cast<double>(total) < kProgressWork || tenth == last_tenth) return;
        last_tenth = tenth;
        report_info(kSource, 0, string_printf("Midplane field table: %zu of %zu points", written, total).c_str(), 1);
    };
    set.write(midplane_pattern, [&](const std::string& path) {
        Magnet_midplane_csv(field_magnet, &*circles, path.c_str(), field_moments, table_options);
    });
    // Only here do the written files become final; a throw before this point leaves the set
    // uncommitted.
    set.commit();
    return 0;
}
