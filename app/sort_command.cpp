// wedgeopt sort TABLE blocks=MEASURED.csv [switches]: assigns measured
// blocks to the positions of a design (or of a batch of magnets of it) so
// that the largest unwanted harmonic of the worst magnet is smallest, and
// writes the assignment, the as-built block tables, the harmonics before and
// after and the JSON result.
#include "app/commands.h"

#include <algorithm>
#include <cstdio>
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
#include "core/text.h"
#include "design/result_files.h"
#include "io/block_table.h"
#include "io/block_table_reader.h"
#include "io/json_result.h"
#include "io/measured_blocks.h"
#include "magnet/multipole_names.h"
#include "magnet/permeable.h"
#include "sorting/sort.h"
#include "sorting/sort_plot.h"

namespace {

const char* const kSource = "sort";

const char* const kUsage =
    "Usage: wedgeopt sort TABLE blocks=MEASURED.csv [magnets=N] [switches]\n"
    "\n"
    "Assigns measured blocks to the positions of the block table TABLE: each block at most once, only to a\n"
    "position of its piece (the piece numbers of export format=pieces), turned over where the piece's outline is\n"
    "symmetric about its easy axis; spare blocks stay unused.  The assignment minimises the largest unwanted\n"
    "harmonic (normal or skew, units of 1e-4 of the design's reference harmonic at the reference radius, the\n"
    "orders of keep= left out) of the worst of the magnets.  MEASURED.csv has the header\n"
    "block,piece,br_T,angle_deg (magnitude, and the easy axis's deviation counter-clockwise in the piece's\n"
    "drawing) or block,piece,brx_T,bry_T (the vector in the piece's drawing).  Seeded and deterministic.\n";

const char* const kFiles =
    "Files: BASE_assignment.csv (magnet,position,block,piece,turned), BASE_built.csv (the as-built block table;\n"
    "BASE_built_K.csv for magnet K of a batch), BASE_harmonics.csv (before: blocks in arrival order; after),\n"
    "BASE.json (the whole result), BASE.ps (the largest unwanted harmonic per order: before, after and the\n"
    "random assignments' 5 % to 95 % with the median) and, when ps2pdf is at hand, BASE.pdf.\n";

// Path of the as-built table of magnet m, counted from 0. A single magnet gets BASE_built.csv with
// no number, while a batch numbers from 1: base "x_sort", magnets=3, m=0 gives
// "x_sort_built_1.csv". The target list, the written files and the JSON's "built" field all call
// this, so they agree.
std::string built_path(const std::string& base, int magnets, int m) {
    return magnets == 1 ? base + "_built.csv" : string_printf("%s_built_%d.csv", base.c_str(), m + 1);
}

}  // namespace

// Reads the switches and checks the outputs against the inputs. It then takes the reference
// harmonic from the design's own field, runs Magnet_sort and prints a summary. Each file goes into
// one OutputSet that is committed at the end. Errors leave through throw_error; the command
// returns 0 otherwise.
int sort_main(int argc, const char* const* argv) {
    const SubcommandArgs args = read_subcommand_args(argc, argv, 1, kSort, kSource);
    // With help asked, no table or blocks file is read: the usage and the file list are printed
    // and the command ends with 0.
    if (args.help) {
        print_help(command_help(kSort, kUsage, kFiles));
        return 0;
    }
    // Exactly one positional input is accepted; none or two tables are an error.
    if (args.inputs.size() != 1)
        throw_error(kSource, "sort takes one block table: wedgeopt sort TABLE blocks=MEASURED.csv [switches]");
    const std::string& table_path = args.inputs[0];
    // The default is empty text, so a missing blocks= and an empty blocks= both reach the error on
    // the next line.
    const std::string blocks_path = switch_text(args, "blocks", "");
    if (blocks_path.empty()) throw_error(kSource, "no measured blocks: give blocks=MEASURED.csv");
    // The design's gfr, centre, reference poles and material are the defaults; each switch below
    // overrides only its own value.
    const DesignDefaults defaults = design_defaults(table_path, kSource);

    SortOptions options;
    // This can be 0, from the defaults or from gfr=0; that value is replaced further down, once
    // the design has been read.
    options.gfr = switch_number(args, "gfr", defaults.gfr);
    options.centre = {switch_number(args, "cx", defaults.cx), switch_number(args, "cy", defaults.cy)};
    options.orders = switch_integer(args, "orders", 20);
    const Material material = command_material(args, defaults, kSource);
    options.mur = material.mur;
    options.magnets = switch_integer(args, "magnets", 1);
    options.random_samples = switch_integer(args, "random", 1000);
    options.seed = static_cast<std::uint64_t>(switch_integer(args, "seed", 1));
    options.piece_tolerance = switch_number(args, "tol", 1e-6);
    // Kept out of options: it only chooses the reference harmonic in the nominal analysis below.
    const int reference_poles = switch_integer(args, "ref", defaults.reference_poles);
    // keep= lists pole counts and the objective wants orders, hence the halving: keep=2,6 leaves
    // orders 1 and 3 out.
    if (args.given("keep"))
        for (const int poles : read_pole_list(args.values.at("keep"), kSource)) options.keep_orders.push_back(poles / 2);

    // Without name=, the base is the table's folder and stem followed by "_sort".
    const std::string base = switch_text(args, "name", path_folder(table_path) + path_stem(table_path) + "_sort");
    // Only an explicit empty name= reaches this, since the default always ends in "_sort".
    if (base.empty()) throw_error(kSource, "name= is empty: give an output base such as name=ABC");
    const std::string assignment_path = base + "_assignment.csv";
    const std::string csv_path = base + "_harmonics.csv";
    const std::string json_path = base + ".json";
    const std::string ps_path = base + ".ps";
    const std::string pdf_path = base + ".pdf";
    // The PDF is listed although it may not be made, so the output check covers an earlier one of
    // this name.
    std::vector<std::string> targets = {assignment_path, csv_path, json_path, ps_path, pdf_path};
    for (int m = 0; m < options.magnets; ++m) targets.push_back(built_path(base, options.magnets, m));
    // What an earlier sort of this name wrote and this one does not (the
    // tables of a larger batch): it goes with this result.
    std::vector<std::string> stale;
    // Names an earlier sort recorded under the same JSON path and this run will not write. For
    // example, magnets=3 left BASE_built_3.csv, which a later magnets=2 run does not rewrite.
    for (const std::string& name : result_claimed_names(json_path, "sort"))
        if (std::find(targets.begin(), targets.end(), name) == targets.end()) stale.push_back(name);
    // Stale names join the targets so the output check covers them; they are dropped from the set
    // before the commit.
    targets.insert(targets.end(), stale.begin(), stale.end());
    // The outputs are checked before anything is read or computed; the table's design JSON counts
    // as an input besides the two files given.
    check_command_outputs(CommandOutputs{.command = "sort",
                                         .stem = base,
                                         .targets = targets,
                                         .inputs = {table_path, blocks_path, design_json_path(table_path)}},
                          kSource);

    const BlockTable table = BlockTable_read(table_path.c_str());
    // Warnings of the table are reported but do not stop the sort.
    for (const std::string& warning : table.warnings) report_inner(kSource, 0, REPORT_WARNING, warning.c_str(), 1);
    // A reference into table, which lives until the end of this function.
    const Magnet& design = *table.magnet;
    const MeasuredBlocks measured = MeasuredBlocks_read(blocks_path);

    // The reference circle and harmonic as analyse takes them, from the
    // field of the design at its permeability.
    if (options.gfr == 0.0) options.gfr = 2.0 / 3.0 * Magnet_clear_radius(design, options.centre);
    // A zero gfr has just become two thirds of the clear radius, so a 30 mm clear radius gives 20
    // mm. The check then requires the circle to be clear of the design, and the label names the
    // value actually used.
    Magnet_require_clear_circle(design, options.centre, options.gfr, string_printf("gfr=%g", options.gfr), kSource);
    {
        // The block scope keeps the permeable field and the nominal analysis alive only until the
        // two reference values are copied out.
        const PermeableResult field = Magnet_permeable(design, PermeableOptions{.mur = options.mur});
        // The design's field computed at permeability mur is analysed here, not the bare design,
        // with the same circle, centre and orders the sort uses.
        const AnalyseResult nominal = Magnet_analyse(
            *field.magnet, AnalyseOptions{.gfr = options.gfr, .cx = options.centre.x, .cy = options.centre.y,
                                          .orders = options.orders, .reference_poles = reference_poles});
        // Magnet_sort receives the reference order and part through options, together with the
        // resolved gfr.
        options.reference_order = nominal.harmonics.reference_order;
        options.reference_skew = nominal.harmonics.reference_skew;
    }

    const SortResult result = Magnet_sort(design, measured, options);
    const int orders = options.orders;
    // Divides tesla by result.unit. Each harmonic array holds the normal part of order k+1 at k
    // and the skew part at orders + k; the CSV and JSON below index it that way.
    auto units = [&](double tesla) { return tesla / result.unit; };

    // Console summary.
    const int positions = static_cast<int>(result.position_piece.size());
    int turnable = 0;
    // Counts the pieces whose blocks may be turned over, for the summary line.
    for (const bool t : result.piece_turnable) turnable += t ? 1 : 0;
    std::printf("Sorting %zu measured blocks of %s into %d magnet%s of %s: %d positions, %zu pieces (%d may be "
                "turned over), %d spare blocks\n",
                measured.blocks.size(), blocks_path.c_str(), options.magnets, options.magnets == 1 ? "" : "s",
                table_path.c_str(), positions, result.piece_turnable.size(), turnable, result.spare_blocks);
    std::printf("Material: %s, iron=file\n", material_origin(args, defaults, material).c_str());
    // Every block's remanence, the design's and the measured ones, scales
    // by the one factor Br(T)/Br: the field is linear in it, so the units and
    // the assignment are those at 20 C; the tables keep the 20 C remanence.
    if (material.temp != kReferenceTemperature) {
        // temperature_line ends in a line break; pop_back removes that last character so the
        // remark continues the same line.
        std::string line = temperature_line(args, defaults, material);
        line.pop_back();  // its line end
        std::printf("%s; the units and the assignment do not depend on it (values in T at 20 C)\n", line.c_str());
    }
    // gfr is printed in mm. The suffix about the worst magnet appears only when a batch is sorted.
    std::printf("Objective: the largest unwanted harmonic at r = %g mm, units of 1e-4 of the %s %s, orders 1 to %d"
                "%s\n",
                options.gfr * 1000, options.reference_skew ? "skew" : "normal",
                multipole_name(options.reference_order).c_str(), orders, options.magnets > 1 ? ", worst magnet" : "");
    std::printf("Before (blocks in arrival order): %.4f units\n", result.before);
    std::printf("Random legal assignments (%d): median %.4f, 5 %% %.4f, 95 %% %.4f units\n", options.random_samples,
                result.random_median, result.random_p05, result.random_p95);
    // check_difference compares the full analysis of each built magnet with the sort's predicted
    // harmonics.
    std::printf("Sorted (%s, seed %llu): %.4f units; full analysis of the built magnet%s within %.2g units of the "
                "prediction\n",
                SortStop_name(result.stop), static_cast<unsigned long long>(options.seed), result.after,
                options.magnets == 1 ? "" : "s", result.check_difference);
    // The per-magnet worst values are printed only for a batch.
    if (options.magnets > 1)
        for (int m = 0; m < options.magnets; ++m)
            std::printf("  magnet %d: %.4f units before, %.4f after\n", m + 1, result.magnets[m].worst_before,
                        result.magnets[m].worst_after);
    std::printf("%s\n", result.message.c_str());

    // The file writes below go through this set, whose callbacks receive a staged path;
    // set.commit() at the end completes them.
    OutputSet set(base, kSource);
    print_recovered(set);
    // One row per magnet and position, magnets in the outer loop, both counted from 1. The block
    // column is the measured block's id, piece is the position's piece, and turned is 0 or 1.
    std::string assignment = "magnet,position,block,piece,turned\n";
    for (int m = 0; m < options.magnets; ++m)
        for (int p = 0; p < positions; ++p) {
            const SortPlacement& placed = result.magnets[m].placements[p];
            // placed.block indexes measured.blocks, so the row names the block by the id read from
            // MEASURED.csv.
            assignment += string_printf("%d,%d,", m + 1, p + 1) + measured.blocks[placed.block].id +
                          string_printf(",%d,%d\n", result.position_piece[p], placed.turned ? 1 : 0);
        }
    // Writes a prepared string in binary mode, so the "\n" line ends reach the file unchanged.
    auto write_text = [&](const std::string& path, const std::string& text) {
        set.write(path, [&](const std::string& staged) {
            FILE* file = output_file_open(staged.c_str(), "wb", kSource);
            std::fwrite(text.data(), 1, text.size(), file);
            output_file_close(file, staged.c_str(), kSource);
        });
    };
    write_text(assignment_path, assignment);
    for (int m = 0; m < options.magnets; ++m)
        set.write(built_path(base, options.magnets, m), [&](const std::string& path) {
            Magnet_save(*result.magnets[m].built, path.c_str(), shim_rods_text, 0.001, &table.rods);
        });

    // Before, after (the full analysis) and predicted, each as normal and skew, in units. Before
    // is the assignment in arrival order.
    std::string csv =
        "magnet,order,poles,name,in_objective,before_normal_units,before_skew_units,after_normal_units,"
        "after_skew_units,predicted_normal_units,predicted_skew_units\n";
    // Rows run magnet by magnet, orders 1 to orders within each; in_objective is 0 for orders that
    // keep= left out.
    for (int m = 0; m < options.magnets; ++m) {
        const SortedMagnet& magnet = result.magnets[m];
        for (int k = 0; k < orders; ++k)
            csv += string_printf("%d,%d,%d,%s,%d,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n", m + 1, k + 1, multipole_poles(k + 1),
                                 multipole_name(k + 1).c_str(), result.in_objective[k] ? 1 : 0,
                                 units(magnet.before[k]), units(magnet.before[orders + k]),
                                 units(magnet.analysed[k]), units(magnet.analysed[orders + k]),
                                 units(magnet.predicted[k]), units(magnet.predicted[orders + k]));
    }
    write_text(csv_path, csv);

    // Holds the same per-magnet content as the CSVs. Harmonics stay in tesla as [normal, skew]
    // pairs, and the unit is recorded under "reference".
    nlohmann::json magnets = nlohmann::json::array();
    for (int m = 0; m < options.magnets; ++m) {
        const SortedMagnet& magnet = result.magnets[m];
        nlohmann::json placements = nlohmann::json::array();
        for (int p = 0; p < positions; ++p)
            placements.push_back({{"position", p + 1},
                                  {"block", measured.blocks[magnet.placements[p].block].id},
                                  {"piece", result.position_piece[p]},
                                  {"turned", magnet.placements[p].turned}});
        nlohmann::json harmonics = nlohmann::json::array();
        for (int k = 0; k < orders; ++k)
            harmonics.push_back({{"order", k + 1}, {"poles", multipole_poles(k + 1)}, {"name", multipole_name(k + 1)},
                                 {"in_objective", static_cast<bool>(result.in_objective[k])},
                                 {"before_T", {magnet.before[k], magnet.before[orders + k]}},
                                 {"after_T", {magnet.analysed[k], magnet.analysed[orders + k]}},
                                 {"predicted_T", {magnet.predicted[k], magnet.predicted[orders + k]}}});
        magnets.push_back({{"magnet", m + 1},
                           {"built", built_path(base, options.magnets, m)},
                           {"worst_before_units", magnet.worst_before},
                           {"worst_after_units", magnet.worst_after},
                           {"placements", placements},
                           {"harmonics", harmonics}});
    }
    // Rebuilds keep= as pole counts from in_objective, so the settings show which orders up to
    // orders were left out.
    std::vector<int> keep_poles;
    for (int k = 0; k < orders; ++k)
        if (!result.in_objective[k]) keep_poles.push_back(multipole_poles(k + 1));
    // Per order of the objective, over the random assignments: max(|b_n|, |a_n|) of the worst magnet.
    nlohmann::json random_orders = nlohmann::json::array();
    // Random-assignment statistics appear only for the orders of the objective; their arrays are
    // indexed by k, like in_objective.
    for (int k = 0; k < orders; ++k)
        if (result.in_objective[k])
            random_orders.push_back({{"order", k + 1}, {"poles", multipole_poles(k + 1)},
                                     {"median_units", result.random_order_median[k]},
                                     {"p05_units", result.random_order_p05[k]},
                                     {"p95_units", result.random_order_p95[k]}});
    // The settings hold the resolved gfr, not a zero that was given, and the seed with the sample
    // count, so a sort with these settings can be repeated.
    nlohmann::json json = {
        {"schema", kJsonSchema},
        {"tool", tool_json("sort")},
        {"input", table_path},
        {"blocks", blocks_path},
        {"settings", {{"gfr_m", options.gfr}, {"cx", options.centre.x}, {"cy", options.centre.y},
                      {"orders", orders}, {"keep_poles", keep_poles}, {"mur", options.mur},
                      {"magnets", options.magnets}, {"seed", options.seed}, {"random", options.random_samples},
                      {"tol", options.piece_tolerance}}},
        {"stop_reason", SortStop_name(result.stop)},
        {"message", result.message},
        {"reference", {{"order", options.reference_order}, {"poles", multipole_poles(options.reference_order)},
                       {"name", multipole_name(options.reference_order)},
                       {"part", options.reference_skew ? "skew" : "normal"}, {"unit_T", result.unit}}},
        {"pieces", {{"count", result.piece_turnable.size()}, {"turnable", result.piece_turnable},
                    {"of_position", result.position_piece}}},
        {"spare_blocks", result.spare_blocks},
        {"assignments_tried", result.moves},
        {"worst_units", {{"before", result.before}, {"after", result.after}, {"predicted", result.predicted},
                         {"check_difference", result.check_difference}}},
        {"random", {{"samples", options.random_samples}, {"median_units", result.random_median},
                    {"p05_units", result.random_p05}, {"p95_units", result.random_p95}, {"orders", random_orders}}},
        {"magnets", magnets},
    };
    add_material_json(json, material);
    // The JSON and the PostScript plot are written into the set, like the tables.
    set.write(json_path, [&](const std::string& path) { write_json_file(json, path.c_str()); });
    set.write(ps_path, [&](const std::string& path) { Sort_plot_ps(result, options, path.c_str()); });
    // Without a PDF an earlier one, which would no longer match the plot, goes.
    const bool pdf = convert_staged_drawing(set, ps_path, pdf_path, 60.0);
    if (!pdf) set.drop(pdf_path);
    // Stale tables of a larger earlier batch are dropped so they do not outlast this result.
    for (const std::string& name : stale) set.drop(name);
    // Until this call the set's files are only staged.
    set.commit();
    // A missing PDF is reported after the commit and does not change the exit status.
    if (!pdf) std::printf("No PDF made (ps2pdf failed or is missing); the plot is in %s\n", ps_path.c_str());
    return 0;
}
