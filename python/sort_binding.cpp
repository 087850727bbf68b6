// Sorting measured blocks into a design for Python: the measured-block
// reader and the sort, with the built magnets.  The sort runs with the GIL
// released and stops on Ctrl-C (call_interruptible).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "io/measured_blocks.h"
#include "python/bindings.h"
#include "sorting/sort.h"

namespace {

// Source tag that throw_error attaches to the error raised when `form` is neither accepted value.
const char* const kSource = "wedgeopt";

using Row = std::tuple<std::string, int, double, double>;

// (form, rows) of a measured-block file: form "angle" or "vector", rows (block, piece, first, second).
py::tuple read_measured_blocks(const std::string& path) {
    // Any read or parse failure raises from MeasuredBlocks_read, which the module turns into
    // wedgeopt.Error; no partial rows are returned.
    const MeasuredBlocks blocks = MeasuredBlocks_read(path);
    std::vector<Row> rows;
    // Only the block id, piece and the two measured values cross to Python, in the same order that
    // `sort` accepts back as a Row.
    for (const MeasuredBlock& b : blocks.blocks) rows.emplace_back(b.id, b.piece, b.first, b.second);
    return py::make_tuple(blocks.form == MeasuredForm::angle ? "angle" : "vector", rows);
}

// Rebuilds a MeasuredBlocks from Python rows, sorts them into `magnets` copies of `self`, and
// flattens the SortResult into a dict of plain Python values. Each per-magnet list in the dict is
// indexed by the same magnet as `built`.
py::dict sort(const PyMagnet& self, const std::vector<Row>& rows, const std::string& form, double gfr, double cx,
              double cy, int orders, int reference_order, bool reference_skew, const std::vector<int>& keep_poles,
              double mur, int magnets, std::uint64_t seed, int random, double tol) {
    MeasuredBlocks blocks;
    if (form == "angle") {
        blocks.form = MeasuredForm::angle;
    } else if (form == "vector") {
        blocks.form = MeasuredForm::vector;
    } else {
        throw_error(kSource, "form='" + form + "': 'angle' (br_T, angle_deg) or 'vector' (brx_T, bry_T)");
    }
    // The rows pass through the file's own rules: written and read back.
    std::string text = form == "angle" ? "block,piece,br_T,angle_deg\n" : "block,piece,brx_T,bry_T\n";
    for (const auto& [id, piece, first, second] : rows) blocks.blocks.push_back({id, piece, first, second, 0});
    // After this line `blocks` holds the parsed rows, so the block indices in the sort result
    // refer to this parsed list.
    blocks = MeasuredBlocks_parse(MeasuredBlocks_format(blocks), "blocks");
    SortOptions options;
    options.gfr = gfr;
    options.centre = {cx, cy};
    options.orders = orders;
    options.reference_order = reference_order;
    options.reference_skew = reference_skew;
    // The caller gives pole counts and the options take orders, so each count is halved with
    // integer division: 6 poles becomes order 3, and an odd 5 also becomes 2.
    for (const int poles : keep_poles) options.keep_orders.push_back(poles / 2);
    options.mur = mur;
    options.magnets = magnets;
    options.seed = seed;
    options.random_samples = random;
    options.piece_tolerance = tol;
    // The lambda captures `options` by reference and stores the flag that call_interruptible
    // passes in before calling Magnet_sort, so the sort can see Ctrl-C.
    SortResult r = call_interruptible([&](const CancelFlag* cancel) {
        options.cancel = cancel;
        return Magnet_sort(*self.magnet, blocks, options);
    });
    py::list built, placements, before, predicted, analysed, worst_before, worst_after;
    for (SortedMagnet& m : r.magnets) {
        py::list rows_of_magnet;
        // Each row is (1-based position, block id looked up through the placement's block index,
        // the piece of position p from r.position_piece, turned flag).
        for (std::size_t p = 0; p < m.placements.size(); ++p)
            rows_of_magnet.append(py::make_tuple(static_cast<int>(p) + 1, blocks.blocks[m.placements[p].block].id,
                                                 r.position_piece[p], m.placements[p].turned));
        placements.append(rows_of_magnet);
        before.append(m.before);
        predicted.append(m.predicted);
        analysed.append(m.analysed);
        worst_before.append(m.worst_before);
        worst_after.append(m.worst_after);
        // The loop takes magnets by non-const reference so each built magnet can be moved into its
        // own shared PyMagnet instead of being copied.
        built.append(std::make_shared<PyMagnet>(std::move(m.built)));
    }
    py::dict out;
    out["stop"] = SortStop_name(r.stop);
    out["message"] = r.message;
    out["placements"] = placements;
    out["before"] = before;
    out["predicted"] = predicted;
    out["analysed"] = analysed;
    out["worst_before"] = worst_before;
    out["worst_after"] = worst_after;
    out["built"] = built;
    out["position_piece"] = r.position_piece;
    // Copied into std::vector<bool> so the stl caster hands Python a list of bools.
    out["piece_turnable"] = std::vector<bool>(r.piece_turnable.begin(), r.piece_turnable.end());
    out["in_objective"] = std::vector<bool>(r.in_objective.begin(), r.in_objective.end());
    out["unit_T"] = r.unit;
    out["before_units"] = r.before;
    out["after_units"] = r.after;
    out["check_difference"] = r.check_difference;
    out["random"] = py::make_tuple(r.random_median, r.random_p05, r.random_p95);
    out["spare_blocks"] = r.spare_blocks;
    // The search's move count is exposed under this key.
    out["assignments_tried"] = r.moves;
    return out;
}

}  // namespace

// The keyword names seen from Python (ref, ref_skew, keep) differ from the C++ parameter names;
// callers must use these.
void bind_sort(py::module_& module) {
    module.def("_read_measured_blocks", &read_measured_blocks, py::arg("path"));
    module.def("_sort", &sort, py::arg("magnet"), py::arg("rows"), py::arg("form"), py::arg("gfr"), py::arg("cx"),
               py::arg("cy"), py::arg("orders"), py::arg("ref"), py::arg("ref_skew"), py::arg("keep"),
               py::arg("mur"), py::arg("magnets"), py::arg("seed"), py::arg("random"), py::arg("tol"));
}
