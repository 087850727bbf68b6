// wedgeopt shim TABLE [switches]: iron rods in sites about the aperture that
// cancel a magnet's unwanted harmonics (its own, or those measured on the
// built magnet), with the shimmed block table, the harmonics before and after,
// and the JSON result.
#include "app/commands.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "analysis/analyse.h"
#include "analysis/shim.h"
#include "app/command_outputs.h"
#include "app/design_defaults.h"
#include "app/report.h"
#include "app/subcommand.h"
#include "core/error.h"
#include "core/output_file.h"
#include "core/text_file.h"
#include "core/text.h"
#include "io/block_table.h"
#include "io/block_table_reader.h"
#include "io/harmonics_csv.h"
#include "io/json_result.h"
#include "io/site_file.h"
#include "magnet/multipole_names.h"
#include "magnet/permeable.h"

namespace {

// Source name for the errors and warnings this command raises.
const char* const kSource = "shim";

const char* const kUsage =
    "Usage: wedgeopt shim TABLE [switches]\n"
    "\n"
    "Finds how much iron each rod site about the aperture holds so that the rods, magnetised by the magnet's\n"
    "field, cancel the unwanted harmonics of the block table TABLE: its own, or with measured= those measured\n"
    "on the built magnet (the errors cancelled are measured minus designed).  Harmonics are numbered with\n"
    "order 1 = dipole, 2 = quadrupole, ...; units are 1e-4 of the reference harmonic before shimming.\n"
    "Give the sites as sites= with rs= (and phase=), or as sitefile=.\n";

const char* const kFiles =
    "Files: BASE.csv (the shimmed block table, rods as iron wires), BASE_harmonics.csv (before and after,\n"
    "in units), BASE.json (the whole result); with apply=BUILT.csv also BASE_applied.csv (BUILT with the solved\n"
    "rods added).\n";

}  // namespace

int shim_main(int argc, const char* const* argv) {
    const SubcommandArgs args = read_subcommand_args(argc, argv, 1, kShim, kSource);
    if (args.help) {
        print_help(command_help(kShim, kUsage, kFiles));
        return 0;
    }
    // Exactly one table: the rods are solved for one magnet.
    if (args.inputs.size() != 1) throw_error(kSource, "shim takes one block table: wedgeopt shim TABLE [switches]");
    const std::string& table_path = args.inputs[0];
    // An empty text means the switch was not given; each of these three switches turns on a part
    // of the run.
    const std::string site_path = switch_text(args, "sitefile", "");
    const std::string measured_path = switch_text(args, "measured", "");
    const std::string apply_path = switch_text(args, "apply", "");

    // Lengths are in metres and bsat in tesla, as the console line prints them; gfr=0 means the
    // radius comes from the measured table or from the magnet's own analysis.
    ShimOptions options{
        .sites = switch_integer(args, "sites", 0),
        .rs = switch_number(args, "rs", 0.0),
        .phase_deg = switch_number(args, "phase", 0.0),
        .rmax = switch_number(args, "rmax", 0.001),
        .rod = switch_number(args, "rod", 0.001),
        .bsat = switch_number(args, "bsat", 2.1),
        .gfr = switch_number(args, "gfr", 0.0),
    };
    // keep= is parsed only when it was given; otherwise keep_poles keeps its default.
    if (args.given("keep")) options.keep_poles = read_pole_list(args.values.at("keep"), kSource);
    // The test is whether sites= was given at all, so even sites=0 beside sitefile= is refused.
    if (!site_path.empty() && args.given("sites"))
        throw_error(kSource, "give the sites either as sites= with rs= and phase=, or as sitefile=, not both");
    // Without a site file, at least one generated site is required.
    if (site_path.empty() && options.sites <= 0)
        throw_error(kSource, "no rod sites: give sites=N with rs= (and phase=), or sitefile=F");

    // Without name=, a table magnet.csv gives magnet_shim.csv, magnet_shim_harmonics.csv and
    // magnet_shim.json beside it.
    const std::string base = switch_text(args, "name", path_folder(table_path) + path_stem(table_path) + "_shim");
    if (base.empty()) throw_error(kSource, "name= is empty: give an output base such as name=ABC");
    const std::string table_out = base + ".csv";
    const std::string csv_path = base + "_harmonics.csv";
    const std::string json_path = base + ".json";
    // Every file read is listed as an input and every file written as a target, so the check sees
    // the optional files only when their switches are given.
    std::vector<std::string> inputs = {table_path, design_json_path(table_path)};
    if (!site_path.empty()) inputs.push_back(site_path);
    if (!measured_path.empty()) inputs.push_back(measured_path);
    std::vector<std::string> targets = {table_out, csv_path, json_path};
    const std::string applied_out = base + "_applied.csv";
    if (!apply_path.empty()) {
        inputs.push_back(apply_path);
        targets.push_back(applied_out);
    }
    // The check runs before any input is read.
    check_command_outputs(CommandOutputs{.command = "shim", .stem = base, .targets = targets,
                                         .inputs = inputs},
                          kSource);

    if (!site_path.empty()) options.site_list = read_site_file(site_path);
    // Defaults come from the design beside the table, and the material switches are taken over
    // them.
    const DesignDefaults defaults = design_defaults(table_path, kSource);
    const Material material = command_material(args, defaults, kSource);
    // The built magnet the rods go into (apply=): read before any work, so a bad table stops the run at once.
    std::optional<BlockTable> built;
    if (!apply_path.empty()) {
        built.emplace(BlockTable_read(apply_path.c_str()));
        for (const std::string& warning : built->warnings)
            report_inner(kSource, 0, REPORT_WARNING, warning.c_str(), 1);
    }
    // The table's warnings follow those of the built table, in reading order.
    const BlockTable table = BlockTable_read(table_path.c_str());
    for (const std::string& warning : table.warnings) report_inner(kSource, 0, REPORT_WARNING, warning.c_str(), 1);
    // The rods are magnetised in the field of the permeable blocks and the
    // harmonics are theirs; the blocks' response to the rods is left out
    // (one-way coupling).  The blocks carry their remanence at the working
    // temperature (the table's holds at 20 C); the shimmed table keeps the
    // blocks as read and the rods' magnetisation in that field.
    const OwnedMagnet at_temp = Magnet_remanence_scaled(*table.magnet, Material_br_scale(material));
    const PermeableResult permeable = Magnet_permeable(*at_temp, PermeableOptions{.mur = material.mur});
    // From here on the solve and the analysis see the permeable, temperature-scaled magnet.
    const Magnet& magnet = *permeable.magnet;
    std::printf("Material: %s, iron=induced\n", material_origin(args, defaults, material).c_str());
    std::fputs(temperature_line(args, defaults, material).c_str(), stdout);

    // The reference radius and harmonic: the measured table's, else the
    // magnet's own (gfr given, or 2/3 of its clear radius).
    HarmonicsTable reference;
    if (!measured_path.empty()) {
        reference = HarmonicsTable_read(measured_path.c_str());
        if (reference.centre.x != 0.0 || reference.centre.y != 0.0)
            throw_error(kSource, measured_path + ": harmonics about (" + string_printf("%g, %g", reference.centre.x,
                                                                                       reference.centre.y) +
                                     ") m; the shims work about the magnet's axis (0, 0)");
        // gfr=0 takes the measured radius; a given gfr must match it to a relative 1e-12, so
        // gfr=0.02 against a table at 0.02 m passes and against 0.0199 m fails.
        if (options.gfr == 0.0) options.gfr = reference.radius;
        if (std::fabs(reference.radius - options.gfr) > 1e-12 * options.gfr)
            throw_error(kSource, string_printf("%s: harmonics at r = %g m, not at gfr=%g m", measured_path.c_str(),
                                               reference.radius, options.gfr));
        // The solve covers as many orders as the measured table holds.
        options.orders = static_cast<int>(reference.normal.size());
        options.measured_normal = reference.normal;
        options.measured_skew = reference.skew;
    } else {
        // Without a measured table the magnet's own harmonics are the reference; gfr is then read
        // back from the result, so a gfr=0 request is replaced by the radius the analysis chose.
        reference = Magnet_analyse(magnet, AnalyseOptions{.gfr = options.gfr, .orders = options.orders}).harmonics;
        options.gfr = reference.radius;
    }
    // Tables count orders from 1 (dipole) and the options from 0, hence the +1 wherever the order
    // is printed: a quadrupole reference 2 is stored as 1.
    options.reference_order = reference.reference_order - 1;

    const ShimResult result = Magnet_shim(magnet, options);
    // Read after the reference is set, since a measured table may have changed the count.
    const int orders = options.orders;
    // Converts tesla to units by dividing by result.unit, the tesla value of one unit: with unit
    // 2e-4 T, 1e-4 T prints as 0.5.
    auto units = [&](double tesla) { return tesla / result.unit; };

    // Console: the sites, then the harmonics before and after.
    std::printf("Shimming %s with %zu rod sites of radius %g mm (rods of %g mm stock), bsat=%g T\n",
                table_path.c_str(), result.sites.size(), options.rmax * 1000, options.rod * 1000, options.bsat);
    // Settled or not, the run goes on to print and write every file.
    std::printf("%s after %d rounds: %s\n", result.stop == ShimStop::settled ? "Settled" : "Not settled",
                result.rounds, result.message.c_str());
    std::printf("%5s %12s %12s %11s %6s\n", "site", "x (mm)", "y (mm)", "proportion", "rods");
    // Sites are numbered from 1 on the console and from 0 in the result's arrays.
    for (std::size_t i = 0; i < result.sites.size(); ++i)
        std::printf("%5zu %12.4f %12.4f %11.4f %6d\n", i + 1, result.sites[i].x * 1000, result.sites[i].y * 1000,
                    result.proportions[i], result.rods[i]);
    std::printf("Harmonics at r = %g mm in units of 1e-4 of the %s (order 1 = dipole, 2 = quadrupole, ...); "
                "* = left uncancelled:\n",
                options.gfr * 1000, multipole_name(options.reference_order + 1).c_str());
    std::printf("%6s %6s  %-12s %12s %12s %12s %12s %12s %12s\n", "order", "poles", "name", "before b", "before a",
                "after b", "after a", "rods b", "rods a");
    for (int k = 0; k < orders; ++k) {
        const int order = k + 1;
        // A * after the pole count marks an order outside the objective, left uncancelled.
        std::printf("%6d %6d%c %-12s %12.4f %12.4f %12.4f %12.4f %12.4f %12.4f\n", order, multipole_poles(order),
                    result.in_objective[k] ? ' ' : '*', multipole_name(order).c_str(), units(result.before_normal[k]),
                    units(result.before_skew[k]), units(result.after_normal[k]), units(result.after_skew[k]),
                    units(result.rods_normal[k]), units(result.rods_skew[k]));
    }
    // The largest errors and the reference change are already in units, so they skip units().
    std::printf("Largest error cancelled: %.4f units before, %.4f after, %.4f with whole rods; reference changed "
                "by %.4f units\n",
                result.largest_before, result.largest_after, result.largest_rods, result.reference_change);

    // The shimmed table: the blocks as read with every wire of the solve (at
    // mur other than 1 the solve saw the permeable blocks' cells); the
    // magnet's own iron wires keep their rods texts, each new site lists the
    // whole rods of the console and the JSON.
    OwnedMagnet shimmed_table(Magnet_copy(*table.magnet));
    shimmed_table->ironwires.count = 0;
    for (uint32_t i = 0; i < result.shimmed->ironwires.count; ++i)
        dynarray_push(&shimmed_table->ironwires, dynarray_at<IronWire>(result.shimmed->ironwires, i));
    std::vector<std::string> rods_texts = table.rods;
    // The table's rods texts are padded or cut to its own wire count, so the labels of the new
    // sites follow right after them, one per entry of table_sites.
    rods_texts.resize(table.magnet->ironwires.count);
    for (const int site : result.table_sites) rods_texts.push_back(shim_rods_label(result.rods[site], options.rod));
    // Nothing is made final until commit, so the shimmed table, the harmonics and the JSON appear
    // together.
    OutputSet set(base, kSource);
    print_recovered(set);
    set.write(table_out, [&](const std::string& path) {
        Magnet_save(*shimmed_table, path.c_str(), shim_rods_text, options.rod, &rods_texts);
    });
    // apply=: the built table with the solved rods (the wires the solve
    // added to the magnet) appended, so the shimmed built magnet can be
    // analysed as it is; its own wires keep their rods texts.
    if (built) {
        OwnedMagnet applied(Magnet_copy(*built->magnet));
        // Wires from the solved magnet's own count onward are the added rods, so the built table
        // keeps all its wires and gains only those.
        for (uint32_t i = magnet.ironwires.count; i < result.shimmed->ironwires.count; ++i)
            dynarray_push(&applied->ironwires, dynarray_at<IronWire>(result.shimmed->ironwires, i));
        std::vector<std::string> applied_texts = built->rods;
        // Padded or cut to the built table's wire count, for the same reason as the shimmed
        // table's texts.
        applied_texts.resize(built->magnet->ironwires.count);
        for (const int site : result.table_sites)
            applied_texts.push_back(shim_rods_label(result.rods[site], options.rod));
        set.write(applied_out, [&](const std::string& path) {
            Magnet_save(*applied, path.c_str(), shim_rods_text, options.rod, &applied_texts);
        });
        std::printf("Applied the rods to %s: %s\n", apply_path.c_str(), applied_out.c_str());
    }

    std::string csv =
        "order,poles,name,cancelled,target_normal_units,target_skew_units,before_normal_units,before_skew_units,"
        "after_normal_units,after_skew_units,rods_normal_units,rods_skew_units\n";
    // One CSV row per order, with values in units at nine significant digits.
    for (int k = 0; k < orders; ++k) {
        const int order = k + 1;
        csv += string_printf("%d,%d,%s,%d,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n", order, multipole_poles(order),
                             multipole_name(order).c_str(), result.in_objective[k] ? 1 : 0,
                             units(result.target_normal[k]), units(result.target_skew[k]),
                             units(result.before_normal[k]), units(result.before_skew[k]),
                             units(result.after_normal[k]), units(result.after_skew[k]), units(result.rods_normal[k]),
                             units(result.rods_skew[k]));
    }
    set.write(csv_path, [&](const std::string& path) {
        // The CSV is opened in binary mode, so line ends are written exactly as \n.
        FILE* file = output_file_open(path.c_str(), "wb", kSource);
        std::fputs(csv.c_str(), file);
        output_file_close(file, path.c_str(), kSource);
    });

    nlohmann::json sites = nlohmann::json::array();
    // Site coordinates stay in metres here, unlike the console's mm.
    for (std::size_t i = 0; i < result.sites.size(); ++i)
        sites.push_back({{"x_m", result.sites[i].x}, {"y_m", result.sites[i].y},
                         {"proportion", result.proportions[i]}, {"rods", result.rods[i]},
                         {"rounded_proportion", result.rounded[i]}});
    nlohmann::json harmonics = nlohmann::json::array();
    // Harmonics in the JSON stay in tesla as [normal, skew] pairs, while the CSV and the console
    // give units.
    for (int k = 0; k < orders; ++k)
        harmonics.push_back({{"order", k + 1}, {"poles", multipole_poles(k + 1)}, {"name", multipole_name(k + 1)},
                             {"cancelled", static_cast<bool>(result.in_objective[k])},
                             {"target_T", {result.target_normal[k], result.target_skew[k]}},
                             {"before_T", {result.before_normal[k], result.before_skew[k]}},
                             {"after_T", {result.after_normal[k], result.after_skew[k]}},
                             {"rods_T", {result.rods_normal[k], result.rods_skew[k]}}});
    // settings records gfr and orders after the reference set them, not the switch values.
    nlohmann::json json = {
        {"schema", kJsonSchema},
        {"tool", tool_json("shim")},
        {"input", table_path},
        {"measured", measured_path},
        {"settings", {{"rmax_m", options.rmax}, {"rod_m", options.rod}, {"bsat_T", options.bsat},
                      {"gfr_m", options.gfr}, {"orders", orders}, {"keep_poles", options.keep_poles},
                      {"mur", material.mur}, {"iron", "induced"}}},
        {"stop", ShimStop_name(result.stop)},
        {"message", result.message},
        {"rounds", result.rounds},
        {"reference", {{"order", options.reference_order + 1}, {"poles", multipole_poles(options.reference_order + 1)},
                       {"name", multipole_name(options.reference_order + 1)}, {"unit_T", result.unit}}},
        {"largest_units", {{"before", result.largest_before}, {"after", result.largest_after},
                           {"rods", result.largest_rods}}},
        {"reference_change_units", result.reference_change},
        {"sites", sites},
        {"harmonics", harmonics},
    };
    // The material travels with the shimmed table: a command reading it takes
    // settings.mur, hcj_kA_per_m, temp, alpha_br and beta_hcj from this result.
    add_material_json(json, material);
    set.write(json_path, [&](const std::string& path) { write_json_file(json, path.c_str()); });
    set.commit();
    // Exit status 1 when the solve did not settle, yet every file has been committed by then.
    return result.stop == ShimStop::settled ? 0 : 1;
}
