// wedgeopt coil simulate|analyse: the flux table of a rotating coil turning
// in a block table's field, and the harmonics recovered from such a table
// (simulated or measured).
#include "app/commands.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "analysis/analyse.h"
#include "analysis/coil.h"
#include "analysis/iron_mode.h"
#include "app/command_outputs.h"
#include "app/design_defaults.h"
#include "app/report.h"
#include "app/subcommand.h"
#include "core/error.h"
#include "core/text.h"
#include "io/block_table_reader.h"
#include "io/coil_flux.h"
#include "io/harmonics_csv.h"
#include "magnet/iron_magnetisation.h"
#include "magnet/multipole_names.h"
#include "magnet/permeable.h"

namespace {

// Tags every error and warning raised in this file as coming from the coil command.
const char* const kSource = "coil";

// Only the opening of the help text; coil_help appends the switch tables of both actions.
const char* const kUsage =
    "Usage: wedgeopt coil simulate TABLE rcoil=R1,R2 [switches]\n"
    "       wedgeopt coil analyse FLUX.csv rcoil=R1,R2 gfr=R [switches]\n"
    "\n"
    "A radial rotating coil: its two sides run along the magnet at the radii R1 and R2 (m) of one line\n"
    "through the axis, starting on the x axis (a negative radius lies across the axis).\n"
    "\n"
    "simulate: the flux the coil links (Wb/m, all turns) at equally spaced angles over one turn in the field\n"
    "of the block table TABLE.  Writes BASE_flux.csv (\"Angle (deg),Flux (Wb/m)\").\n"
    "analyse: the harmonics of a flux table, numbered with order 1 = dipole, 2 = quadrupole, ...; units are\n"
    "1e-4 of the reference harmonic at the reference radius.  Writes BASE_harmonics.csv (tidy).\n";

// Both actions' switches, each row once.
std::string coil_help() {
    // Both tables are listed whichever action was given, so `coil --help` with no action still
    // shows every switch.
    std::string text = std::string(kUsage) + "\nSwitches of coil simulate (keys are case-insensitive):\n" +
                       switch_help(kCoilSimulate) + "\nSwitches of coil analyse:\n" + switch_help(kCoilAnalyse);
    return text;
}

// The coil's side radii from "R1,R2": exactly two finite plain numbers.
void read_rcoil(const SubcommandArgs& args, double* r1, double* r2) {
    // rcoil= has no default: both actions need the coil geometry, so its absence is fatal.
    const auto found = args.values.find("rcoil");
    if (found == args.values.end())
        throw_error(kSource, "rcoil= is missing: give the radii of the coil's two sides in metres, e.g. rcoil=0.005,0.02");
    const std::string& text = found->second;
    const std::size_t comma = text.find(',');
    double radii[2] = {0.0, 0.0};
    // Exactly one comma is required. "0.005,0.02" passes this test, while "0.02" and "1,2,3" fail
    // it before any number is parsed.
    bool ok = comma != std::string::npos && text.find(',', comma + 1) == std::string::npos;
    for (int i = 0; ok && i < 2; ++i) {
        const std::string part = i == 0 ? text.substr(0, comma) : text.substr(comma + 1);
        char* end = nullptr;
        // Each part must be consumed whole by strtod. This rejects an empty part ("0.005,"),
        // trailing text ("5mm"), "inf"/"nan" (not finite) and leading blanks, which strtod would
        // otherwise skip. A minus sign is allowed, since a negative radius lies across the axis.
        radii[i] = part.empty() ? 0.0 : std::strtod(part.c_str(), &end);
        ok = !part.empty() && end == part.c_str() + part.size() && std::isfinite(radii[i]) &&
             !std::isspace(static_cast<unsigned char>(part[0]));
    }
    if (!ok)
        throw_error(kSource, "rcoil=" + text +
                                 " is not two plain numbers R1,R2 (radii of the coil's sides in metres), e.g. "
                                 "rcoil=0.005,0.02");
    *r1 = radii[0];
    *r2 = radii[1];
}

// The inputs must number exactly two, the second being the block table. turns= defaults to 1 and
// points= to 360 angles over the turn.
int simulate(const SubcommandArgs& args) {
    if (args.inputs.size() != 2)
        throw_error(kSource, "coil simulate takes one block table: wedgeopt coil simulate TABLE rcoil=R1,R2");
    const std::string& table_path = args.inputs[1];
    CoilSimulateOptions options{
        .turns = switch_integer(args, "turns", 1),
        .points = switch_integer(args, "points", 360),
    };
    read_rcoil(args, &options.r1, &options.r2);
    // The output base defaults to the table's folder and stem followed by "_coil". An explicit but
    // empty name= is refused because it would leave a bare "_flux.csv".
    const std::string base = switch_text(args, "name", path_folder(table_path) + path_stem(table_path) + "_coil");
    if (base.empty()) throw_error(kSource, "name= is empty: give an output base such as name=ABC");
    const std::string flux_path = base + "_flux.csv";
    // The outputs are checked before any field is computed. The inputs listed are the table and
    // its design JSON path, so a clash with either is caught up front.
    check_command_outputs(CommandOutputs{.command = "coil", .stem = base + "_flux", .targets = {flux_path},
                                         .inputs = {table_path, design_json_path(table_path)}},
                          kSource);
    // The material defaults come from the table's design, and the switches may override them in
    // command_material.
    const DesignDefaults defaults = design_defaults(table_path, kSource);
    const Material material = command_material(args, defaults, kSource);
    const IronMode iron = IronMode_parse(switch_text(args, "iron", "induced"), kSource);

    // Table warnings are reported but do not stop the run.
    BlockTable table = BlockTable_read(table_path.c_str());
    for (const std::string& warning : table.warnings) report_inner(kSource, 0, REPORT_WARNING, warning.c_str(), 1);
    // The field of the blocks at their permeability (the table as read at 1)
    // and at the working temperature (the table's remanence holds at 20 C).
    const OwnedMagnet at_temp = Magnet_remanence_scaled(*table.magnet, Material_br_scale(material));
    // The remanence is scaled to temperature first, then the permeable solve runs at the
    // material's mur. Its magnet replaces the table's, so the iron wires and the flux below all
    // see the permeable blocks.
    PermeableResult permeable = Magnet_permeable(*at_temp, PermeableOptions{.mur = material.mur});
    table.magnet = std::move(permeable.magnet);
    std::printf("Material: %s, iron=%s\n", material_origin(args, defaults, material).c_str(), IronMode_name(iron));
    std::fputs(temperature_line(args, defaults, material).c_str(), stdout);
    // Iron wires take the magnetisation of the field they sit in (iron=dipole,
    // or with the induced higher moments of a permeable rod, iron=induced) or
    // keep the table's (iron=file); at mur other than 1 in the field of the
    // permeable blocks, whose response to the rods is left out.
    IronMoments moments;
    // The iron solve runs only when the mode is not file and the table has iron wires. Any stop
    // other than convergence is fatal. Only iron=induced hands the higher moments to the coil.
    if (iron != IronMode::file && table.magnet->ironwires.count > 0) {
        IronMagnetisationResult result =
            Magnet_magnetise_iron(table.magnet.get(), IronMagnetisationOptions{.model = IronMode_model(iron)});
        if (result.stop != IronStop::converged) throw_error(kSource, "iron wires: " + result.message);
        moments = std::move(result.moments);
        if (iron == IronMode::induced) options.moments = &moments;
    }
    // A field beyond the range of a double has no flux: named before the turn.
    if (std::isfinite(options.r2) && options.r2 > 0.0)
        Magnet_require_finite(*table.magnet, Point{0.0, 0.0}, std::fabs(options.r2));
    const CoilFlux flux = Coil_simulate(*table.magnet, options);
    {
        // The flux file is written through the set and only counts once commit runs. The block
        // ends the set's life before the summary is printed.
        OutputSet set(base + "_flux", kSource);
        print_recovered(set);
        set.write(flux_path, [&](const std::string& path) { CoilFlux_save(flux, path.c_str()); });
        set.commit();
    }

    // peak is the largest |flux| over all angles, or 0 for a table with no entries.
    double peak = 0.0;
    for (const double f : flux.flux) peak = std::fmax(peak, std::fabs(f));
    std::printf("Coil with sides at r = %g mm and %g mm, %d turns, turned once in the field of %s\n",
                options.r1 * 1000, options.r2 * 1000, options.turns, table_path.c_str());
    std::printf("%d angles, largest flux %.9g Wb/m; written to %s\n", options.points, peak, flux_path.c_str());
    return 0;
}

int analyse(const SubcommandArgs& args) {
    if (args.inputs.size() != 2)
        throw_error(kSource, "coil analyse takes one flux table: wedgeopt coil analyse FLUX.csv rcoil=R1,R2 gfr=R");
    const std::string& flux_path = args.inputs[1];
    // gfr= must be given explicitly, so the 0.0 default passed below is never used.
    if (!args.given("gfr"))
        throw_error(kSource, "gfr= is missing: give the reference radius of the harmonics in metres, e.g. gfr=0.02");
    CoilAnalyseOptions options{
        .turns = switch_integer(args, "turns", 1),
        .gfr = switch_number(args, "gfr", 0.0),
        .orders = switch_integer(args, "orders", 20),
    };
    read_rcoil(args, &options.r1, &options.r2);
    const int ref_poles = switch_integer(args, "ref", 0);
    // ref=0 (the default) picks the reference automatically. Otherwise ref must be an even pole
    // count of at least 2 within the orders wanted. With orders=20, ref=4 is accepted, while ref=3
    // and ref=42 are refused.
    if (ref_poles != 0 && (ref_poles < 2 || ref_poles % 2 != 0 || ref_poles / 2 > options.orders))
        throw_error(kSource, string_printf("ref=%d is not the pole count of one of the %d orders wanted (2, 4, ... %d)",
                                           ref_poles, options.orders, 2 * options.orders));
    const std::string base = switch_text(args, "name", path_folder(flux_path) + path_stem(flux_path) + "_coil");
    if (base.empty()) throw_error(kSource, "name= is empty: give an output base such as name=ABC");
    const std::string csv_path = base + "_harmonics.csv";
    check_command_outputs(CommandOutputs{.command = "coil", .stem = base + "_harmonics", .targets = {csv_path},
                                         .inputs = {flux_path}},
                          kSource);

    const CoilFlux flux = CoilFlux_load(flux_path.c_str());
    const CoilHarmonics found = Coil_analyse(flux, options);

    HarmonicsTable table;
    table.radius = options.gfr;
    // Exactly `orders` coefficients are copied from the analysis into the table, normal and skew
    // alike.
    table.normal.assign(found.normal.get(), found.normal.get() + options.orders);
    table.skew.assign(found.skew.get(), found.skew.get() + options.orders);
    // The reference: the given order, or the largest |B_n + i A_n|; units
    // count in its larger part, signed, as for the analysis of a table.
    int k_ref = ref_poles / 2 - 1;
    if (ref_poles == 0) {
        k_ref = 0;
        // The comparison is strict, so among equal magnitudes the lowest order stays the
        // reference.
        for (int k = 1; k < options.orders; ++k)
            if (std::hypot(table.normal[k], table.skew[k]) > std::hypot(table.normal[k_ref], table.skew[k_ref]))
                k_ref = k;
    }
    check_reference_harmonic(table.normal.data(), table.skew.data(), options.orders, k_ref, kSource);
    table.reference_order = k_ref + 1;
    // The larger part decides whether the reference is skew. On a tie it counts as normal.
    table.reference_skew = std::fabs(table.skew[k_ref]) > std::fabs(table.normal[k_ref]);
    // A zero reference would make every unit count divide by zero, so it is refused.
    if (HarmonicsTable_reference(table) == 0.0)
        throw_error(kSource, "the " + multipole_name(table.reference_order) +
                                 " harmonic of the flux table is zero: no reference to count units in");

    const int ref = table.reference_order;
    std::printf("Read %s: %d angles; coil sides at r = %g mm and %g mm, %d turns\n", flux_path.c_str(), found.points,
                options.r1 * 1000, options.r2 * 1000, options.turns);
    // The gradient printed is in T/m^(order-1). For the quadrupole, order 2, that is T/m.
    std::printf("Reference harmonic: %s (order %d, %d poles), %s, %.9g T/m^%d at the centre\n",
                multipole_name(ref).c_str(), ref, multipole_poles(ref), table.reference_skew ? "skew" : "normal",
                HarmonicsTable_reference_gradient(table), ref - 1);
    std::printf("Harmonics at r = %g mm, in units of 1e-4 of the reference "
                "(order 1 = dipole, 2 = quadrupole, 3 = sextupole, ...):\n",
                table.radius * 1000);
    std::printf("%6s %6s  %-12s %16s %16s\n", "order", "poles", "name", "normal", "skew");
    // Every order is printed in units of 1e-4 of the reference, normal and skew side by side.
    for (std::size_t i = 0; i < table.normal.size(); ++i) {
        const int order = static_cast<int>(i) + 1;
        std::printf("%6d %6d  %-12s %16.4f %16.4f\n", order, multipole_poles(order), multipole_name(order).c_str(),
                    HarmonicsTable_units(table, table.normal[i]), HarmonicsTable_units(table, table.skew[i]));
    }
    // The CSV is written only after the table has been printed, through an output set like
    // simulate's.
    OutputSet set(base + "_harmonics", kSource);
    print_recovered(set);
    set.write(csv_path, [&](const std::string& path) { HarmonicsTable_save(table, path.c_str()); });
    set.commit();
    return 0;
}

}  // namespace

// The action is found before the switches are parsed because it chooses the switch table.
// Key=value words, dash options and "help" are skipped, so the first bare word counts as the
// action.
int coil_main(int argc, const char* const* argv) {
    // The action names the switch table: coil simulate or coil analyse.
    std::string action;
    for (int i = 1; i < argc && action.empty(); ++i)
        if (std::strchr(argv[i], '=') == nullptr && argv[i][0] != '-' && std::strcmp(argv[i], "help") != 0)
            action = argv[i];
    const bool simulating = action == "simulate";
    // Any action other than simulate is parsed against the analyse table. An unknown action
    // therefore fails on its switches or reaches the final error below.
    const SubcommandArgs args =
        read_subcommand_args(argc, argv, 1, simulating ? kCoilSimulate : kCoilAnalyse, kSource);
    // Help is handled before the action is checked, so help works with no action given.
    if (args.help) {
        print_help(coil_help());
        return 0;
    }
    if (simulating) return simulate(args);
    // Both spellings of analyse are accepted.
    if (action == "analyse" || action == "analyze") return analyse(args);
    throw_error(kSource, "coil needs simulate or analyse: wedgeopt coil simulate TABLE rcoil=R1,R2, "
                         "or wedgeopt coil analyse FLUX.csv rcoil=R1,R2 gfr=R (wedgeopt coil --help)");
}
