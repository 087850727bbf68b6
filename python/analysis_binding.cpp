// Reading block tables, the magnet modifiers and the tolerance study for
// Python.  Every modifier returns a new Magnet; the study runs with the GIL
// released and returns its figures as numpy-friendly lists.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>

#include <string>
#include <vector>

#include "analysis/iron_mode.h"
#include "analysis/tolerance.h"
#include "analysis/tolerance_files.h"
#include "core/error.h"
#include "core/constants.h"
#include "core/text.h"
#include "io/block_table_reader.h"
#include "io/harmonics_csv.h"
#include "magnet/modifiers.h"
#include "app/design_defaults.h"
#include "magnet/multipole_names.h"
#include "python/bindings.h"

namespace {

// A polygon block's index as Python counts: from 0, or from the end when
// negative.  Out of range: IndexError naming the index as given.
uint32_t python_block_index(const Magnet& magnet, int64_t block) {
    // Only polygon blocks are counted, so an index refers to `magnet.polys`. A negative index is
    // shifted by the count in Python's manner: with 5 blocks, -1 becomes 4 and -5 becomes 0, while
    // -6 becomes -1 and is refused below.
    const int64_t count = magnet.polys.count;
    const int64_t index = block < 0 ? block + count : block;
    // Both the shifted index and the original are checked through `index`, so 5 and -6 fail alike
    // for 5 blocks. A magnet without polygons gets its own message, because "indices 0 to -1"
    // would mean nothing.
    if (index < 0 || index >= count)
        throw py::index_error(count == 0 ? string_printf("block index %lld is out of range: the magnet has no polygon "
                                                         "blocks",
                                                         static_cast<long long>(block))
                                         : string_printf("block index %lld is out of range: the magnet has %lld "
                                                         "polygon blocks, indices 0 to %lld (or -%lld to -1)",
                                                         static_cast<long long>(block), static_cast<long long>(count),
                                                         static_cast<long long>(count - 1),
                                                         static_cast<long long>(count)));
    // Past the check, `index` lies in 0 to count-1.
    return static_cast<uint32_t>(index);
}

PyMagnetHandle read_block_table(const std::filesystem::path& path) {
    // The table is read inside a lambda that is run at once, so the GIL is released only for the
    // file work and is held again before the warnings are raised.
    BlockTable table = [&] {
        const py::gil_scoped_release unlocked;
        // `PyErr_WarnEx` below needs the GIL, so it must not run inside this release.
        return BlockTable_read(path.c_str());
    }();
    // Blocks read in reverse (listed counter-clockwise) are a Python warning.
    for (const std::string& warning : table.warnings)
        if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) throw py::error_already_set();
    // The material of the JSON result beside the table, as the commands take it.
    return std::make_shared<PyMagnet>(std::move(table.magnet), design_defaults(path.string(), "wedgeopt").material);
}

// The magnet's material (its temperature and coefficients) at the mu_r of the call.
Material material_with_mur(Material material, double mur) {
    // The parameter is a copy, so the magnet's stored material keeps its own mu_r. Only `mur`
    // changes for this call.
    material.mur = mur;
    return material;
}

// Builds the study's options, runs the study so that Ctrl-C can stop it, turns a failed iron
// magnetisation into an error, and packs the per-order figures twice: once as dicts by name, and
// once as CSV rows beside their column names.
py::dict tolerance(const PyMagnet& magnet, double gfr, int64_t trials, double dbr, double dangle, double dpos,
                   double drot, uint64_t seed, double cx, double cy, int orders, int ref_poles, int threads,
                   const std::string& iron, double bsat, double mur) {
    // The pole count and the iron text are parsed here, on the calling thread, so a bad
    // `ref_poles` or `iron` raises before any worker thread starts.
    const ToleranceOptions options{.trials = trials, .dbr = dbr, .dangle = dangle, .dpos = dpos, .drot = drot,
                                   .seed = seed, .gfr = gfr, .cx = cx, .cy = cy, .orders = orders,
                                   .reference_order = reference_index_of_poles(ref_poles, orders, "ref_poles",
                                                                               "wedgeopt"),
                                   .threads = threads, .iron = IronMode_parse(iron, "wedgeopt"), .bsat = bsat,
                                   .material = material_with_mur(magnet.material, mur)};
    // `call_interruptible` runs the study on a worker thread. Ctrl-C then sets the cancel flag and
    // raises KeyboardInterrupt once the worker has stopped.
    const ToleranceResult result = call_interruptible([&](const CancelFlag* cancel) {
        // `options` is const and the flag exists only inside `call_interruptible`, so a copy
        // carries the pointer to the study.
        ToleranceOptions cancellable = options;
        cancellable.cancel = cancel;
        return tolerance_study(*magnet.magnet, cancellable);
    });
    // A run whose iron magnetisation stopped for a reason other than convergence is refused with
    // the study's own message, and no partial figures are returned.
    if (result.iron_stop != IronStop::converged)
        throw_error("wedgeopt", "the magnetisation of the iron wires did not converge: " + result.iron_message);
    // Even when the run as a whole converged, some trials may not have, and their number is
    // reported as an error.
    if (result.iron_not_converged > 0)
        throw_error("wedgeopt", "the magnetisation of the iron wires did not converge in " +
                                    std::to_string(result.iron_not_converged) + " trials");
    // `rows` gets one dict per order, for reading by name. `table` gets one list per order in CSV
    // column order, to pair with `columns`.
    py::list rows;
    py::list table;
    for (std::size_t k = 0; k < result.orders.size(); ++k) {
        const ToleranceOrder& o = result.orders[k];
        py::dict row;
        // Orders are numbered from 1 here, while `result.orders` starts at 0: k = 0 is order 1,
        // the dipole.
        row["order"] = static_cast<int>(k) + 1;
        row["nominal_normal"] = o.nominal_normal;
        row["nominal_skew"] = o.nominal_skew;
        row["mean_normal"] = o.mean_normal;
        row["mean_skew"] = o.mean_skew;
        row["rms_normal"] = o.rms_normal;
        row["rms_skew"] = o.rms_skew;
        row["rms_magnitude"] = o.rms_magnitude;
        row["rms_magnitude_error"] = o.rms_magnitude_error;
        row["p95_normal"] = o.p95_normal;
        row["p95_skew"] = o.p95_skew;
        row["p95_magnitude"] = o.p95_magnitude;
        row["estimate_normal"] = o.estimate_normal;
        row["estimate_skew"] = o.estimate_skew;
        row["estimate_magnitude"] = o.estimate_magnitude;
        rows.append(row);
        // The CSV's row: order, poles, name and its figures.
        const int n = static_cast<int>(k) + 1;
        py::list line;
        line.append(n);
        // The pole count is twice the order: order 1 gives 2 poles and order 2 gives 4.
        line.append(2 * n);
        line.append(Tolerance_order_name(n));
        // The figures follow the name in the order `Tolerance_csv_values` gives, to be read
        // against `Tolerance_csv_columns` below.
        for (double v : Tolerance_csv_values(o)) line.append(v);
        table.append(line);
    }
    py::dict out;
    out["orders"] = rows;
    out["columns"] = Tolerance_csv_columns();
    out["table"] = table;
    // The reference order is held from 0 in the options. Adding 1 numbers it as the rows do, and
    // `multipole_poles` takes that numbering.
    out["reference_order"] = result.options.reference_order + 1;
    out["reference_poles"] = multipole_poles(result.options.reference_order + 1);
    out["reference_harmonic_T"] = result.reference_harmonic;
    out["strength_mean_percent"] = result.strength_mean_percent;
    out["strength_spread_percent"] = result.strength_spread_percent;
    // The trials actually done, as the result reports them, not the `trials` argument.
    out["trials"] = result.trials_done;
    out["blocks"] = result.blocks;
    out["wall_time"] = result.wall_time;
    out["iron_wires"] = result.iron_wires;
    return out;
}

}  // namespace

// Defines the analysis functions on the module and adds the block modifiers as methods of the
// existing Magnet class.
void bind_analysis(py::module_& module) {
    module.def(
        "_harmonics_table",
        [](std::vector<double> normal, std::vector<double> skew, double r, double cx, double cy, int reference_order,
           bool reference_skew) {
            // The lengths are checked before the table is built, so a mismatch raises ValueError
            // in Python.
            if (normal.size() != skew.size()) throw py::value_error("normal and skew differ in length");
            return HarmonicsTable_text(HarmonicsTable{.radius = r,
                                                      .centre = Point{cx, cy},
                                                      .reference_order = reference_order,
                                                      .reference_skew = reference_skew,
                                                      .normal = std::move(normal),
                                                      .skew = std::move(skew)});
        },
        "the tidy harmonics table (CSV text) that analyse writes");
    module.def("read_block_table", &read_block_table, py::arg("path"),
               "the Magnet of a block table (any table the design writes, or one made by hand)");
    // The reference rules of the command line, for the Python wrappers.
    module.def(
        "_reference_index",
        [](int poles, int orders, const std::string& key) {
            // The command line's rule is used with the same program name, so the Python wrappers
            // refuse the same values with the same text.
            return reference_index_of_poles(poles, orders, key, "wedgeopt");
        },
        py::arg("poles"), py::arg("orders"), py::arg("key"));
    module.def(
        "_check_reference",
        [](const std::vector<double>& normal, const std::vector<double>& skew, int index) {
            // The guard ensures `check_reference_harmonic` receives an index within both arrays.
            // An empty list fails here for any index.
            if (normal.size() != skew.size() || index < 0 || index >= static_cast<int>(normal.size()))
                throw_error("wedgeopt", "reference index out of range");
            check_reference_harmonic(normal.data(), skew.data(), static_cast<int>(normal.size()), index, "wedgeopt");
        },
        py::arg("normal"), py::arg("skew"), py::arg("index"));
    // The defaults here are the ones Python callers see when they leave an argument out.
    module.def("_tolerance", &tolerance, py::arg("magnet"), py::arg("gfr"), py::arg("trials") = 1000,
               py::arg("dbr") = 0.0, py::arg("dangle") = 0.0, py::arg("dpos") = 0.0, py::arg("drot") = 0.0,
               py::arg("seed") = 1, py::arg("cx") = 0.0, py::arg("cy") = 0.0, py::arg("orders") = 20,
               py::arg("ref_poles") = 0, py::arg("threads") = 0, py::arg("iron") = "file", py::arg("bsat") = 2.1,
               py::arg("mur") = 1.0,
               "Monte Carlo tolerance study: per order (1 = dipole) mean, rms and 95th percentile of the "
               "harmonics in units of 1e-4 of the reference; errors are normal draws truncated at 3 sigma "
               "(dbr relative, dangle and drot in degrees, dpos in m); iron='dipole' or 'induced' magnetises the "
               "iron wires anew in every trial; mur: the blocks' relative permeability (the nominal field and the "
               "spreads of the permeable blocks)");
    // Magnet is looked up on the module rather than created, so `bind_magnet` must have run before
    // this binder; otherwise `module.attr("Magnet")` raises.
    py::class_<PyMagnet, PyMagnetHandle> magnet = py::reinterpret_borrow<py::class_<PyMagnet, PyMagnetHandle>>(
        module.attr("Magnet"));
    // Wraps a four-argument edit into a method of (block, a, b). The index is resolved while the
    // GIL is held, so an IndexError comes straight back. The new magnet is then built without the
    // GIL and takes the material of `self`.
    const auto modifier = [](auto apply) {
        return [apply](const PyMagnet& self, int64_t block, double a, double b) {
            const uint32_t index = python_block_index(*self.magnet, block);
            const py::gil_scoped_release unlocked;
            // A new PyMagnet is returned and `self` is left as it was, which keeps the "never
            // changed after it is made" rule of PyMagnet.
            return std::make_shared<PyMagnet>(apply(*self.magnet, index, a, b), self.material);
        };
    };
    magnet.def("moved_block",
               modifier([](const Magnet& m, uint32_t i, double dx, double dy) { return Magnet_move_block(m, i, dx, dy); }),
               py::arg("block"), py::arg("dx"), py::arg("dy") = 0.0, "a new magnet with block `block` (from 0; negative from the end) moved, m");
    magnet.def("rotated_block",
               modifier([](const Magnet& m, uint32_t i, double degrees, double) {
                   return Magnet_rotate_block(m, i, degrees * kRadiansPerDegree);
               }),
               py::arg("block"), py::arg("degrees"), py::arg("unused") = 0.0,
               "a new magnet with the block turned about its centroid, remanence with it");
    magnet.def("rotated_remanence",
               modifier([](const Magnet& m, uint32_t i, double degrees, double) {
                   return Magnet_rotate_remanence(m, i, degrees * kRadiansPerDegree);
               }),
               py::arg("block"), py::arg("degrees"), py::arg("unused") = 0.0,
               "a new magnet with the block's easy axis turned");
    magnet.def("scaled_remanence",
               modifier([](const Magnet& m, uint32_t i, double factor, double) {
                   return Magnet_scale_remanence(m, i, factor);
               }),
               py::arg("block"), py::arg("factor"), py::arg("unused") = 0.0,
               "a new magnet with the block's remanence scaled");
    magnet.def(
        "without_block",
        [](const PyMagnet& self, int64_t block) {
            // This method takes only a block, so it does not use `modifier`, but it follows the
            // same order: check with the GIL, then release it for the work.
            const uint32_t index = python_block_index(*self.magnet, block);
            const py::gil_scoped_release unlocked;
            return std::make_shared<PyMagnet>(Magnet_remove_block(*self.magnet, index), self.material);
        },
        py::arg("block"), "a new magnet without the block");
}
