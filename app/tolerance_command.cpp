// wedgeopt tolerance TABLE [switches]: a Monte Carlo study of how much the
// field harmonics of a block table spread under random block errors, with
// the first-order estimate beside it, as a table, a JSON record and a plot.
#include "app/commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "analysis/analyse.h"
#include "analysis/iron_mode.h"
#include "analysis/shim.h"
#include "analysis/tolerance.h"
#include "analysis/tolerance_files.h"
#include "app/command_outputs.h"
#include "app/design_defaults.h"
#include "app/report.h"
#include "app/subcommand.h"
#include "core/error.h"
#include "core/text.h"
#include "design/result_files.h"
#include "io/block_table.h"
#include "io/block_table_reader.h"
#include "magnet/multipole_names.h"

namespace {

// Source name given to throw_error, report_inner and the other helpers for this command's
// messages.
const char* const kSource = "tolerance";

// command_help prints this first, then the switch table rows, then kFiles.
const char* const kUsage =
    "Usage: wedgeopt tolerance TABLE [switches]\n"
    "\n"
    "Monte Carlo tolerance study of a block table: every block gets random errors of remanence, easy axis,\n"
    "position and rotation, and the spread of the field harmonics over the trials is reported beside a\n"
    "first-order estimate from the harmonics' derivatives.  Each error is an independent normal draw per\n"
    "block with the given rms, truncated at 3 sigma.  Harmonics are numbered with order 1 = dipole,\n"
    "2 = quadrupole, 3 = sextupole, ...; units are 1e-4 of the nominal reference harmonic at the radius.\n"
    "With iron=file (the default) a table with iron wires is refused; dipole or induced magnetises them\n"
    "anew in every trial in the field of the blocks as placed.\n";

const char* const kFiles =
    "Files: BASE_tolerance.csv (one row per order), BASE_tolerance.json, BASE_tolerance.ps and, when\n"
    "ps2pdf is at hand, BASE_tolerance.pdf.  With samples=K also the as-built block tables of trials 1 to K,\n"
    "BASE_tolerance_sample_1.csv ... BASE_tolerance_sample_K.csv, and their index BASE_tolerance_samples.csv\n"
    "(sample,trial,seed,file); the JSON gives each sample's harmonics as the study computed them.\n";

// ref turns the zero-based reference index into an order where 1 is the dipole: index 1 is order
// 2, the quadrupole.
void print_result(const ToleranceResult& result) {
    const ToleranceOptions& o = result.options;
    const int ref = o.reference_order + 1;
    // The casts match %lld and %llu whatever the width of the stored fields.
    std::printf("%lld trials on %d blocks, seed %llu, %d threads, %.3g s\n", static_cast<long long>(result.trials_done),
                result.blocks, static_cast<unsigned long long>(o.seed), o.threads, result.wall_time);
    // gfr and the centre are stored in metres and shown in millimetres, hence the factor 1000.
    std::printf("Reference harmonic: %s (order %d, %d poles), |B + iA| = %.9g T at r = %g mm about (%g, %g) mm\n",
                multipole_name(ref).c_str(), ref, multipole_poles(ref), result.reference_harmonic, o.gfr * 1000,
                o.cx * 1000, o.cy * 1000);
    std::printf("Strength change of the reference harmonic: mean %.4g %%, spread (rms) %.4g %%\n",
                result.strength_mean_percent, result.strength_spread_percent);
    std::printf("Harmonics in units of 1e-4 of the reference (order 1 = dipole, 2 = quadrupole, ...); mean over\n"
                "the trials, rms and 95th percentile of the change from nominal, rms |change of c_n|, and its\n"
                "first-order estimate:\n");
    std::printf("%5s %5s  %-12s %11s %11s %11s %11s %9s %9s %9s %9s %9s %9s\n", "order", "poles", "name",
                "nom normal", "nom skew", "mean normal", "mean skew", "rms nor", "rms skew", "p95 nor", "p95 skew",
                "rms |c_n|", "estimate");
    // Row i of orders is order i+1, so the first row printed is the dipole.
    for (std::size_t i = 0; i < result.orders.size(); ++i) {
        const ToleranceOrder& r = result.orders[i];
        const int order = static_cast<int>(i) + 1;
        std::printf("%5d %5d  %-12s %11.4f %11.4f %11.4f %11.4f %9.4f %9.4f %9.4f %9.4f %9.4f %9.4f\n", order,
                    multipole_poles(order), multipole_name(order).c_str(), r.nominal_normal, r.nominal_skew,
                    r.mean_normal, r.mean_skew, r.rms_normal, r.rms_skew, r.p95_normal, r.p95_skew, r.rms_magnitude,
                    r.estimate_magnitude);
    }
}

}  // namespace

int tolerance_main(int argc, const char* const* argv) {
    // Arguments start at 1, after the subcommand word. A help word returns before the table is
    // read or any output is checked.
    const SubcommandArgs args = read_subcommand_args(argc, argv, 1, kTolerance, kSource);
    if (args.help) {
        print_help(command_help(kTolerance, kUsage, kFiles));
        return 0;
    }
    if (args.inputs.size() != 1)
        throw_error(kSource, "tolerance takes one block table: wedgeopt tolerance TABLE [switches]");
    const std::string& table_path = args.inputs[0];
    // The table's defaults supply the reference poles, radius, centre and material for any of
    // those switches not given.
    const DesignDefaults defaults = design_defaults(table_path, kSource);

    const int seed = switch_integer(args, "seed", 1);
    const int poles = switch_integer(args, "ref", defaults.reference_poles);
    const int orders = switch_integer(args, "orders", 20);
    // ref= is a pole count and is turned into the zero-based order index the study uses, together
    // with the number of orders studied.
    const int reference_index = reference_index_of_poles(poles, orders, "ref", kSource);
    ToleranceOptions options{
        .trials = switch_integer(args, "trials", 1000),
        .dbr = switch_number(args, "dbr", 0.0),
        .dangle = switch_number(args, "dangle", 0.0),
        .dpos = switch_number(args, "dpos", 0.0),
        .drot = switch_number(args, "drot", 0.0),
        .seed = static_cast<uint64_t>(seed),
        .gfr = switch_number(args, "gfr", defaults.gfr),
        .cx = switch_number(args, "cx", defaults.cx),
        .cy = switch_number(args, "cy", defaults.cy),
        .orders = orders,
        .reference_order = reference_index,
        .threads = switch_integer(args, "threads", 0),
        .iron = IronMode_parse(switch_text(args, "iron", "file"), kSource),
        .bsat = switch_number(args, "bsat", 2.1),
        .material = command_material(args, defaults, kSource),
        .samples = switch_integer(args, "samples", 0),
    };
    // The default base is the table's folder plus stem, so "dir/magnet.csv" writes
    // dir/magnet_tolerance.*, next to the table. An explicit empty name= is refused next.
    const std::string base = switch_text(args, "name", path_folder(table_path) + path_stem(table_path));
    if (base.empty()) throw_error(kSource, "name= is empty: give an output base such as name=ABC");
    const std::string stem = base + "_tolerance";
    const std::string ps_path = stem + ".ps";
    const std::string pdf_path = stem + ".pdf";
    const std::string index_path = stem + "_samples.csv";
    std::vector<std::string> targets = {stem + ".csv", stem + ".json", ps_path, pdf_path};
    // The samples asked for, and those an earlier study of this name wrote
    // beyond them (which go: they belong to no study once this one is in place).
    const std::vector<std::string> earlier = result_claimed_names(stem + ".json", "tolerance");
    std::vector<std::string> stale;
    // Sample files are claimed only for a count from 1 to kToleranceMostSamples; any other count
    // adds none here.
    if (options.samples > 0 && options.samples <= kToleranceMostSamples) {
        targets.push_back(index_path);
        for (int k = 1; k <= options.samples; ++k) targets.push_back(Tolerance_sample_path(stem, k));
    }
    // An earlier file not claimed now is both checked as a target and marked stale. For example,
    // samples=3 after an earlier samples=5 drops samples 4 and 5.
    for (const std::string& name : earlier)
        if (std::find(targets.begin(), targets.end(), name) == targets.end()) {
            stale.push_back(name);
            targets.push_back(name);
        }
    // The check runs before the table is read or the study runs, and the table's design JSON is
    // listed as an input beside the table.
    check_command_outputs(CommandOutputs{.command = "tolerance",
                                         .stem = stem,
                                         .targets = targets,
                                         .inputs = {table_path, design_json_path(table_path)}},
                          kSource);

    const BlockTable table = BlockTable_read(table_path.c_str());
    for (const std::string& warning : table.warnings) report_inner(kSource, 0, REPORT_WARNING, warning.c_str(), 1);
    const Magnet& magnet = *table.magnet;
    // With iron=file, any wire in the table is fatal. The other modes magnetise the wires anew in
    // each trial.
    if (options.iron == IronMode::file && magnet.ironwires.count > 0)
        throw_error(kSource, string_printf("%s has %u iron wires: the tolerance study magnetises them anew in every "
                                           "trial with iron=dipole or iron=induced; iron=file takes no wires",
                                           table_path.c_str(), magnet.ironwires.count));
    // No radius from a design: 2/3 of the clear radius, as the analysis takes it.
    if (options.gfr == 0.0) options.gfr = Magnet_clear_radius(magnet, Point{options.cx, options.cy}) * 2.0 / 3.0;
    // The finiteness check on the magnet runs only for a finite positive radius.
    if (std::isfinite(options.gfr) && options.gfr > 0.0)
        Magnet_require_finite(magnet, Point{options.cx, options.cy}, options.gfr);
    // A study with all errors zero still runs; this line only notes that every trial equals the
    // nominal magnet.
    if (options.dbr == 0.0 && options.dangle == 0.0 && options.dpos == 0.0 && options.drot == 0.0)
        std::printf("No errors given (dbr=, dangle=, dpos=, drot= are all 0): every trial is the nominal magnet\n");

    std::printf("Material: %s, iron=%s\n", material_origin(args, defaults, options.material).c_str(),
                IronMode_name(options.iron));
    std::fputs(temperature_line(args, defaults, options.material).c_str(), stdout);
    const ToleranceResult result = tolerance_study(magnet, options);
    const char* const iron = IronMode_name(options.iron);
    // Two iron outcomes are fatal: the nominal magnet's wires not converging, and any trial not
    // converging, counted over the trials done.
    if (result.iron_stop != IronStop::converged)
        throw_error(kSource, string_printf("iron=%s: the magnetisation of the iron wires of the nominal magnet did not "
                                           "converge (%s)",
                                           iron, result.iron_message.c_str()));
    if (result.iron_not_converged > 0)
        throw_error(kSource, string_printf("iron=%s: the magnetisation of the iron wires did not converge in %lld of "
                                           "the %lld trials",
                                           iron, static_cast<long long>(result.iron_not_converged),
                                           static_cast<long long>(result.trials_done)));
    if (options.iron != IronMode::file)
        std::printf("%d iron wires magnetised anew in every trial (iron=%s, bsat=%g T), at most %d sweeps in a "
                    "trial; the nominal magnet's: %s\n",
                    result.iron_wires, iron, options.bsat, result.iron_sweeps_max, result.iron_message.c_str());
    print_result(result);
    // Written only once the study is done: a stopped study leaves the earlier files.
    OutputSet set(stem, kSource);
    print_recovered(set);
    set.write(stem + ".csv", [&](const std::string& path) { Tolerance_csv(result, path.c_str()); });
    set.write(stem + ".json", [&](const std::string& path) { Tolerance_json(result, path.c_str()); });
    set.write(ps_path, [&](const std::string& path) { Tolerance_plot_ps(result, path.c_str()); });
    for (std::size_t i = 0; i < result.samples.size(); ++i) {
        // Each sample's blocks are rebuilt by tolerance_trial_magnet from the nominal magnet, the
        // options and the trial number, so they are not kept from the study itself.
        const OwnedMagnet built = tolerance_trial_magnet(magnet, options, result.samples[i].trial);
        // Sample file k holds samples[k-1], numbered from 1 as in the help text.
        set.write(Tolerance_sample_path(stem, static_cast<int>(i) + 1), [&](const std::string& path) {
            Magnet_save(*built, path.c_str(), shim_rods_text, 0.001, &table.rods);
        });
    }
    if (!result.samples.empty())
        set.write(index_path, [&](const std::string& path) { Tolerance_samples_csv(result, stem, path.c_str()); });
    // Stale names are dropped after the new files are staged, so the same commit removes them and
    // writes the rest.
    for (const std::string& name : stale) set.drop(name);
    // Without a PDF an earlier one, which would no longer match the plot, goes.
    const bool pdf = convert_staged_drawing(set, ps_path, pdf_path, 60.0);
    if (!pdf) set.drop(pdf_path);
    set.commit();
    if (!pdf) std::printf("No PDF made (ps2pdf failed or is missing); the plot is in %s\n", ps_path.c_str());
    // The listing uses the base, so name=ABC shows ABC_tolerance.csv and ABC_tolerance.json. The
    // PDF is not listed.
    std::printf("Files: %s_tolerance.csv, %s_tolerance.json, %s\n", base.c_str(), base.c_str(), ps_path.c_str());
    if (!result.samples.empty())
        std::printf("As-built samples: %s_sample_1.csv to %s (the blocks of trials 1 to %zu, seed %llu; index %s)\n",
                    stem.c_str(), Tolerance_sample_path(stem, static_cast<int>(result.samples.size())).c_str(),
                    result.samples.size(), static_cast<unsigned long long>(options.seed), index_path.c_str());
    return 0;
}
