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
#include "magnet/multipole_names.h"

namespace {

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

// The sites of a site file: one "x,y" in metres a line; blank lines and a
// first line that does not start with a number are skipped.  At most 16 MB
// (some 400,000 sites), lines of at most 4 kB, the last with its line end.
std::vector<Point> read_sites(const std::string& path) {
    std::istringstream in(read_text_file(
        path, {.max_total_bytes = std::size_t{16} << 20, .max_line_bytes = std::size_t{4} << 10}, kSource));
    std::vector<Point> sites;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const std::size_t comma = line.find(',');
        double xy[2] = {0.0, 0.0};
        bool ok = comma != std::string::npos && line.find(',', comma + 1) == std::string::npos;
        for (int i = 0; ok && i < 2; ++i) {
            const std::string part = i == 0 ? line.substr(0, comma) : line.substr(comma + 1);
            ok = parse_plain_number(part, &xy[i]);
        }
        if (!ok) {
            if (number == 1) continue;  // a header line
            throw_error(kSource, string_printf("%s:%d: '%s' is not a site x,y in metres", path.c_str(), number,
                                               line.c_str()));
        }
        sites.push_back({xy[0], xy[1]});
    }
    if (sites.empty()) throw_error(kSource, path + ": no sites");
    return sites;
}

}  // namespace

int shim_main(int argc, const char* const* argv) {
    const SubcommandArgs args = read_subcommand_args(argc, argv, 1, kShim, kSource);
    if (args.help) {
        print_help(command_help(kShim, kUsage, kFiles));
        return 0;
    }
    if (args.inputs.size() != 1) throw_error(kSource, "shim takes one block table: wedgeopt shim TABLE [switches]");
    const std::string& table_path = args.inputs[0];
    const std::string site_path = switch_text(args, "sitefile", "");
    const std::string measured_path = switch_text(args, "measured", "");
    const std::string apply_path = switch_text(args, "apply", "");

    ShimOptions options{
        .sites = switch_integer(args, "sites", 0),
        .rs = switch_number(args, "rs", 0.0),
        .phase_deg = switch_number(args, "phase", 0.0),
        .rmax = switch_number(args, "rmax", 0.001),
        .rod = switch_number(args, "rod", 0.001),
        .bsat = switch_number(args, "bsat", 2.1),
        .gfr = switch_number(args, "gfr", 0.0),
    };
    if (args.given("keep")) options.keep_poles = read_pole_list(args.values.at("keep"), kSource);
    if (!site_path.empty() && args.given("sites"))
        throw_error(kSource, "give the sites either as sites= with rs= and phase=, or as sitefile=, not both");
    if (site_path.empty() && options.sites <= 0)
        throw_error(kSource, "no rod sites: give sites=N with rs= (and phase=), or sitefile=F");

    const std::string base = switch_text(args, "name", path_folder(table_path) + path_stem(table_path) + "_shim");
    if (base.empty()) throw_error(kSource, "name= is empty: give an output base such as name=ABC");
    const std::string table_out = base + ".csv";
    const std::string csv_path = base + "_harmonics.csv";
    const std::string json_path = base + ".json";
    std::vector<std::string> inputs = {table_path};
    if (!site_path.empty()) inputs.push_back(site_path);
    if (!measured_path.empty()) inputs.push_back(measured_path);
    std::vector<std::string> targets = {table_out, csv_path, json_path};
    const std::string applied_out = base + "_applied.csv";
    if (!apply_path.empty()) {
        inputs.push_back(apply_path);
        targets.push_back(applied_out);
    }
    check_command_outputs(CommandOutputs{.command = "shim", .stem = base, .targets = targets,
                                         .inputs = inputs},
                          kSource);

    if (!site_path.empty()) options.site_list = read_sites(site_path);
    // The built magnet the rods go into (apply=): read before any work, so a bad table stops the run at once.
    std::optional<BlockTable> built;
    if (!apply_path.empty()) {
        built.emplace(BlockTable_read(apply_path.c_str()));
        for (const std::string& warning : built->warnings)
            report_inner(kSource, 0, REPORT_WARNING, warning.c_str(), 1);
    }
    const BlockTable table = BlockTable_read(table_path.c_str());
    for (const std::string& warning : table.warnings) report_inner(kSource, 0, REPORT_WARNING, warning.c_str(), 1);
    const Magnet& magnet = *table.magnet;

    // The reference radius and harmonic: the measured table's, else the
    // magnet's own (gfr given, or 2/3 of its clear radius).
    HarmonicsTable reference;
    if (!measured_path.empty()) {
        reference = HarmonicsTable_read(measured_path.c_str());
        if (reference.centre.x != 0.0 || reference.centre.y != 0.0)
            throw_error(kSource, measured_path + ": harmonics about (" + string_printf("%g, %g", reference.centre.x,
                                                                                       reference.centre.y) +
                                     ") m; the shims work about the magnet's axis (0, 0)");
        if (options.gfr == 0.0) options.gfr = reference.radius;
        if (std::fabs(reference.radius - options.gfr) > 1e-12 * options.gfr)
            throw_error(kSource, string_printf("%s: harmonics at r = %g m, not at gfr=%g m", measured_path.c_str(),
                                               reference.radius, options.gfr));
        options.orders = static_cast<int>(reference.normal.size());
        options.measured_normal = reference.normal;
        options.measured_skew = reference.skew;
    } else {
        reference = Magnet_analyse(magnet, AnalyseOptions{.gfr = options.gfr, .orders = options.orders}).harmonics;
        options.gfr = reference.radius;
    }
    options.reference_order = reference.reference_order - 1;

    const ShimResult result = Magnet_shim(magnet, options);
    const int orders = options.orders;
    auto units = [&](double tesla) { return tesla / result.unit; };

    // Console: the sites, then the harmonics before and after.
    std::printf("Shimming %s with %zu rod sites of radius %g mm (rods of %g mm stock), bsat=%g T\n",
                table_path.c_str(), result.sites.size(), options.rmax * 1000, options.rod * 1000, options.bsat);
    std::printf("%s after %d rounds: %s\n", result.stop == ShimStop::settled ? "Settled" : "Not settled",
                result.rounds, result.message.c_str());
    std::printf("%5s %12s %12s %11s %6s\n", "site", "x (mm)", "y (mm)", "proportion", "rods");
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
        std::printf("%6d %6d%c %-12s %12.4f %12.4f %12.4f %12.4f %12.4f %12.4f\n", order, multipole_poles(order),
                    result.in_objective[k] ? ' ' : '*', multipole_name(order).c_str(), units(result.before_normal[k]),
                    units(result.before_skew[k]), units(result.after_normal[k]), units(result.after_skew[k]),
                    units(result.rods_normal[k]), units(result.rods_skew[k]));
    }
    std::printf("Largest error cancelled: %.4f units before, %.4f after, %.4f with whole rods; reference changed "
                "by %.4f units\n",
                result.largest_before, result.largest_after, result.largest_rods, result.reference_change);

    // The shimmed table: the magnet's own iron wires keep their rods texts,
    // the new rods are counted in standard stock.
    OutputSet set(base, kSource);
    print_recovered(set);
    set.write(table_out, [&](const std::string& path) {
        Magnet_save(*result.shimmed, path.c_str(), shim_rods_text, options.rod, &table.rods);
    });
    // apply=: the built table with the solved rods (the wires the solve
    // added to the magnet) appended, so the shimmed built magnet can be
    // analysed as it is; its own wires keep their rods texts.
    if (built) {
        OwnedMagnet applied(Magnet_copy(*built->magnet));
        for (uint32_t i = magnet.ironwires.count; i < result.shimmed->ironwires.count; ++i)
            dynarray_push(&applied->ironwires, dynarray_at<IronWire>(result.shimmed->ironwires, i));
        set.write(applied_out, [&](const std::string& path) {
            Magnet_save(*applied, path.c_str(), shim_rods_text, options.rod, &built->rods);
        });
        std::printf("Applied the rods to %s: %s\n", apply_path.c_str(), applied_out.c_str());
    }

    std::string csv =
        "order,poles,name,cancelled,target_normal_units,target_skew_units,before_normal_units,before_skew_units,"
        "after_normal_units,after_skew_units,rods_normal_units,rods_skew_units\n";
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
        FILE* file = output_file_open(path.c_str(), "wb", kSource);
        std::fputs(csv.c_str(), file);
        output_file_close(file, path.c_str(), kSource);
    });

    nlohmann::json sites = nlohmann::json::array();
    for (std::size_t i = 0; i < result.sites.size(); ++i)
        sites.push_back({{"x_m", result.sites[i].x}, {"y_m", result.sites[i].y},
                         {"proportion", result.proportions[i]}, {"rods", result.rods[i]},
                         {"rounded_proportion", result.rounded[i]}});
    nlohmann::json harmonics = nlohmann::json::array();
    for (int k = 0; k < orders; ++k)
        harmonics.push_back({{"order", k + 1}, {"poles", multipole_poles(k + 1)}, {"name", multipole_name(k + 1)},
                             {"cancelled", static_cast<bool>(result.in_objective[k])},
                             {"target_T", {result.target_normal[k], result.target_skew[k]}},
                             {"before_T", {result.before_normal[k], result.before_skew[k]}},
                             {"after_T", {result.after_normal[k], result.after_skew[k]}},
                             {"rods_T", {result.rods_normal[k], result.rods_skew[k]}}});
    const nlohmann::json json = {
        {"schema", kJsonSchema},
        {"tool", tool_json("shim")},
        {"input", table_path},
        {"measured", measured_path},
        {"settings", {{"rmax_m", options.rmax}, {"rod_m", options.rod}, {"bsat_T", options.bsat},
                      {"gfr_m", options.gfr}, {"orders", orders}, {"keep_poles", options.keep_poles}}},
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
    set.write(json_path, [&](const std::string& path) { write_json_file(json, path.c_str()); });
    set.commit();
    return result.stop == ShimStop::settled ? 0 : 1;
}
