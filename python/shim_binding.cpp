// The rotating coil and the iron-rod shim for Python: the coil's flux table
// and the harmonics recovered from one, and the shim solve with the shimmed
// magnet.  Every computation runs with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "analysis/coil.h"
#include "analysis/iron_mode.h"
#include "analysis/shim.h"
#include "core/error.h"
#include "io/coil_flux.h"
#include "magnet/multipole_names.h"
#include "python/bindings.h"

namespace {

// The source name given to throw_error for every error raised in this file.
const char* const kSource = "wedgeopt";

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Copies count doubles into a new one-dimensional numpy array. count=0 gives an empty array.
DoubleArray array_of(const double* values, std::size_t count) {
    DoubleArray out(static_cast<py::ssize_t>(count));
    std::copy(values, values + count, out.mutable_data());
    return out;
}

// (angles in degrees, flux in Wb/m) of the coil turned once in the magnet's
// field; iron wires magnetised as `iron` says (file: as the table holds them).
py::tuple coil_simulate(const PyMagnet& self, double r1, double r2, int turns, int points, const std::string& iron,
                        double bsat) {
    const IronMode mode = IronMode_parse(iron, kSource);
    const CoilFlux flux = call_interruptible([&](const CancelFlag* cancel) {
        CoilSimulateOptions options{.r1 = r1, .r2 = r2, .turns = turns, .points = points, .cancel = cancel};
        // The blocks at the magnet's working temperature (it holds them at 20 C).
        OwnedMagnet magnet = Magnet_remanence_scaled(*self.magnet, Material_br_scale(self.material));
        IronMagnetisationResult result;
        // Magnetisation happens only in a non-file mode with at least one wire. Otherwise result
        // stays default-constructed and no moments are passed.
        if (mode != IronMode::file && magnet->ironwires.count > 0) {
            result = Magnet_magnetise_iron(magnet.get(),
                                           {.model = IronMode_model(mode), .bsat = bsat, .cancel = cancel});
            // A non-converged magnetisation becomes an error whose message is prefixed "iron
            // wires: ".
            if (result.stop != IronStop::converged) throw_error(kSource, "iron wires: " + result.message);
            // options.moments points into result, which lives in the lambda until Coil_simulate
            // returns. Dipole mode passes no moments and relies on the magnetised copy.
            if (mode == IronMode::induced) options.moments = &result.moments;
        }
        return Coil_simulate(*magnet, options);
    });
    return py::make_tuple(array_of(flux.angle_deg.data(), flux.angle_deg.size()),
                          array_of(flux.flux.data(), flux.flux.size()));
}

// (normal, skew): B_k, A_k in T at gfr, element 0 the dipole, from a flux table.
py::tuple coil_analyse(const std::vector<double>& angles, const std::vector<double>& flux, double r1, double r2,
                       double gfr, int turns, int orders) {
    // Only equal lengths are checked here, so two empty lists get through to Coil_analyse.
    if (angles.size() != flux.size())
        throw_error(kSource, "angles and flux must be the same length, one flux per angle");
    const CoilFlux table{angles, flux};
    const CoilAnalyseOptions options{.r1 = r1, .r2 = r2, .turns = turns, .gfr = gfr, .orders = orders};
    std::optional<CoilHarmonics> found;
    {
        // The GIL is released only around Coil_analyse, which reads the C++ copies in table and
        // options. found is an optional so the result can be constructed inside this scope and
        // outlive it.
        const py::gil_scoped_release unlocked;
        found.emplace(Coil_analyse(table, options));
    }
    return py::make_tuple(array_of(found->normal.get(), static_cast<std::size_t>(orders)),
                          array_of(found->skew.get(), static_cast<std::size_t>(orders)));
}

py::dict shim(const PyMagnet& self, double gfr, int sites, double rs, double phase,
              const std::vector<std::pair<double, double>>& site_pairs,
              double rmax, double rod, double bsat, int orders, int ref_poles, const std::vector<int>& keep,
              const std::vector<double>& measured_normal, const std::vector<double>& measured_skew,
              const std::string& model) {
    const IronMode mode = IronMode_parse(model, kSource);
    // "file" is refused because the solve must magnetise its rods itself.
    if (mode == IronMode::file)
        throw_error(kSource, "model='file': the shim solve magnetises its rods, model='dipole' or model='induced'");
    std::vector<Point> site_list;
    for (const auto& [x, y] : site_pairs) site_list.push_back({x, y});
    ShimOptions options{.sites = sites, .rs = rs, .phase_deg = phase, .site_list = site_list, .rmax = rmax,
                              .rod = rod, .bsat = bsat, .gfr = gfr, .orders = orders,
                              .reference_order = reference_index_of_poles(ref_poles, orders, "ref_poles", kSource),
                              .keep_poles = keep,
                              .measured_normal = measured_normal, .measured_skew = measured_skew,
                              .model = IronMode_model(mode)};
    // The rods are magnetised in the field at the magnet's working
    // temperature; the shimmed magnets keep the blocks at 20 C and carry the
    // temperature on.
    const double scale = Material_br_scale(self.material);
    // The scaled copy is made outside the interruptible call, so it lives for as long as
    // Magnet_shim uses it.
    const OwnedMagnet at_temp = Magnet_remanence_scaled(*self.magnet, scale);
    ShimResult r = call_interruptible([&](const CancelFlag* cancel) {
        options.cancel = cancel;
        return Magnet_shim(*at_temp, options);
    });
    // mur is not listed, so the shimmed magnets get Material's default mur rather than this
    // magnet's own.
    const Material carried{.hcj = self.material.hcj, .temp = self.material.temp, .alpha_br = self.material.alpha_br,
                           .beta_hcj = self.material.beta_hcj};
    const std::size_t n = static_cast<std::size_t>(orders);
    // Each pair copies n = orders values from each vector into a (normal, skew) tuple of arrays.
    auto pair = [&](const OwnedVector& normal, const OwnedVector& skew) {
        return py::make_tuple(array_of(normal.get(), n), array_of(skew.get(), n));
    };
    py::list site_points;
    for (const Point& p : r.sites) site_points.append(py::make_tuple(p.x, p.y));
    py::dict out;
    out["stop"] = ShimStop_name(r.stop);
    out["message"] = r.message;
    out["rounds"] = r.rounds;
    out["sites"] = site_points;
    out["proportions"] = r.proportions;
    out["rods"] = r.rods;
    out["before"] = pair(r.before_normal, r.before_skew);
    out["target"] = pair(r.target_normal, r.target_skew);
    out["after"] = pair(r.after_normal, r.after_skew);
    out["with_rods"] = pair(r.rods_normal, r.rods_skew);
    out["cancelled"] = std::vector<bool>(r.in_objective.begin(), r.in_objective.end());
    out["unit_T"] = r.unit;
    out["largest_before"] = r.largest_before;
    out["largest_after"] = r.largest_after;
    out["largest_rods"] = r.largest_rods;
    out["reference_change"] = r.reference_change;
    // Dividing by the scale returns the blocks to 20 C; for example, with scale 0.95 each
    // remanence is divided by 0.95. The carried temperature then rescales them again in field()
    // and harmonics().
    out["magnet"] = std::make_shared<PyMagnet>(Magnet_remanence_scaled(*r.shimmed, 1.0 / scale), carried);
    out["magnet_rods"] = std::make_shared<PyMagnet>(Magnet_remanence_scaled(*r.shimmed_rods, 1.0 / scale), carried);
    return out;
}

}  // namespace

void bind_shim(py::module_& module) {
    module.def("_coil_simulate", &coil_simulate, py::arg("magnet"), py::arg("r1"), py::arg("r2"),
               py::arg("turns") = 1, py::arg("points") = 360, py::arg("iron") = "induced", py::arg("bsat") = 2.1);
    module.def("_coil_analyse", &coil_analyse, py::arg("angles"), py::arg("flux"), py::arg("r1"), py::arg("r2"),
               py::arg("gfr"), py::arg("turns") = 1, py::arg("orders") = 20);
    module.def("_shim", &shim, py::arg("magnet"), py::arg("gfr"), py::arg("sites"), py::arg("rs"), py::arg("phase"),
               py::arg("site_list"), py::arg("rmax"), py::arg("rod"), py::arg("bsat"), py::arg("orders"),
               py::arg("ref_poles"), py::arg("keep"), py::arg("measured_normal"), py::arg("measured_skew"),
               py::arg("model"));
}
