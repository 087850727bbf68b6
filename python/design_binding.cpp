// The design request and the design run.  Keyword arguments reach the
// library as "key=value" texts through the command line's own parser, so a
// Python design accepts and refuses exactly what the command line does (and
// a number must be the whole value).  Warnings are collected on the request,
// never printed; the run releases the GIL, so Python threads design in
// parallel, each with its own settings and message sink.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/design_request.h"
#include "core/constants.h"
#include "core/switch_table.h"
#include "design/design_summary.h"
#include "python/bindings.h"

namespace {

// A parsed and checked request with the parser's warnings.
struct PyRequest {
    // The parsed request, with defaults and derived values filled in by the command line's parser.
    CommandLine request;
    std::vector<std::string> warnings;
    // These pairs are also what `__eq__` compares, and they are parsed again when the request is
    // unpickled.
    std::vector<std::pair<std::string, std::string>> switches;  // as given: what pickle carries
};

// Copies `count` values into a new numpy array that owns its memory, so the array stays valid
// after the C++ buffer is gone. A count of 0 gives an empty array.
py::array_t<double> array_of(const double* values, int count) {
    py::array_t<double> out(count);
    for (int k = 0; k < count; ++k) out.mutable_data()[k] = values[k];
    return out;
}

// Builds a request from (key, value) pairs through the command line's parser. The pairs are kept
// as given, for pickle and equality.
std::shared_ptr<PyRequest> parse(const std::vector<std::pair<std::string, std::string>>& pairs) {
    auto parsed = std::make_shared<PyRequest>();
    parsed->switches = pairs;
    std::vector<SwitchSetting> switches;
    for (const auto& [key, value] : pairs) switches.push_back(SwitchSetting{key, value});
    std::vector<std::string>& warnings = parsed->warnings;
    // The parser's messages of every kind go to the request's `warnings` list, so nothing reaches
    // the terminal.
    parsed->request = design_request_parse(
        switches, [&warnings](MessageKind, const char*, const std::string& text) { warnings.push_back(text); });
    return parsed;
}

// Runs the design; progress, when given, receives every message line as it
// comes (its first exception is raised once the design is done).
py::dict run(const PyRequest& parsed, unsigned threads, const std::string& folder, bool write_files, bool pdf,
             const py::object& progress) {
    // Library messages are split by kind. Every line is recorded, whether or not `progress` is
    // given or has failed.
    std::vector<std::string> messages;
    std::vector<std::string> warnings;
    // Holds the first exception that `progress` raised. Once it is set, `progress` is no longer
    // called.
    std::unique_ptr<py::error_already_set> progress_error;
    // The sink is called from the worker thread of `call_interruptible`, which holds no GIL. It
    // records the text first and takes the GIL only to call `progress`.
    const MessageSink sink = [&](MessageKind kind, const char*, const std::string& text) {
        (kind == MessageKind::warning ? warnings : messages).push_back(text);
        if (progress.is_none() || progress_error) return;
        // The calling thread waits with the GIL released in 50 ms slices, so the worker can take
        // it here.
        const py::gil_scoped_acquire locked;
        try {
            progress(text);
        } catch (py::error_already_set& error) {
            // The exception is kept rather than thrown through the library's sink, so the design
            // itself goes on to its end.
            progress_error = std::make_unique<py::error_already_set>(std::move(error));
        }
    };
    // `cancel` is passed into the job, so Ctrl-C stops the design between its chunks.
    DesignOutcome outcome = call_interruptible([&](const CancelFlag* cancel) {
        return design_request_run(parsed.request, DesignJob{.threads = threads,
                                                            .write_files = write_files,
                                                            .output_folder = folder,
                                                            .pdf = pdf,
                                                            .sink = sink,
                                                            .log_warnings = true,
                                                            .request_warnings = parsed.warnings,
                                                            .cancel = cancel});
    });
    // The `progress` error is raised only after the run has finished, and the outcome is then
    // dropped.
    if (progress_error) throw std::move(*progress_error);

    py::dict result;
    result["summary"] = outcome.summary;
    result["normal"] = array_of(outcome.normal_harmonics.get(), outcome.normal_harmonics.size());
    result["skew"] = array_of(outcome.skew_harmonics.get(), outcome.skew_harmonics.size());
    result["area"] = outcome.area;
    result["max_radius"] = outcome.max_radius;
    // The quality figures exist only for a round outcome; otherwise Python sees None.
    if (outcome.round) {
        const FieldQuality& q = outcome.quality;
        py::dict quality;
        quality["strength_error"] = q.strength_error;
        quality["max_harmonic_units"] = q.max_harmonic_units;
        quality["fom_units"] = q.fom_units;
        quality["worst_unwanted_units"] = q.worst_unwanted_units;
        // The library numbers orders from 0; adding 1 gives order 1 for the dipole.
        quality["worst_unwanted_order"] = q.worst_unwanted_order + 1;
        quality["worst_unwanted_skew"] = q.worst_unwanted_skew;
        result["quality"] = quality;
    } else {
        result["quality"] = py::none();
    }
    result["base"] = outcome.base;
    // Trailing newlines are cut: "ok\n\n" has its last other character at index 1, so `substr(0,
    // 2)` gives "ok". An empty or all-newline verdict gives npos, and npos + 1 wraps to 0, which
    // gives "".
    result["verdict"] = outcome.verdict.substr(0, outcome.verdict.find_last_not_of('\n') + 1);
    result["messages"] = messages;
    result["warnings"] = warnings;
    // The magnet holds its remanence at 20 C and carries the temperature it was designed at.
    Material material = design_request_material(parsed.request);
    // The returned magnet takes the mu_r the summary was judged at, so its field() and harmonics()
    // match the design's figures by default.
    material.mur = outcome.summary.mur;
    result["magnet"] = std::make_shared<PyMagnet>(std::move(outcome.magnet), material);
    return result;
}

// Pickle states of the summary records: their fields in order, doubles exact.
py::tuple iteration_state(const DesignIteration& i) {
    // The tuple order must match the indices that `iteration_from_state` reads.
    return py::make_tuple(i.iteration, i.error, i.requested_error, i.area, i.damping, i.evaluations, i.pass);
}

DesignIteration iteration_from_state(const py::tuple& t) {
    // Brace initialisation fills DesignIteration's members in declaration order, so these seven
    // casts must keep the order of `iteration_state`.
    return DesignIteration{t[0].cast<int>(),    t[1].cast<double>(),  t[2].cast<double>(), t[3].cast<double>(),
                           t[4].cast<double>(), t[5].cast<int64_t>(), t[6].cast<int>()};
}

py::tuple pass_state(const PermeablePass& p) {
    return py::make_tuple(p.pass, p.iterations, p.model_error, p.model_requested_error, p.field_error,
                          p.field_requested_error, p.solver_iterations);
}

PermeablePass pass_from_state(const py::tuple& t) {
    // The same holds for PermeablePass and `pass_state`.
    return PermeablePass{t[0].cast<int>(),    t[1].cast<int>(),    t[2].cast<double>(), t[3].cast<double>(),
                         t[4].cast<double>(), t[5].cast<double>(), t[6].cast<int>()};
}

// Produces a 15-entry tuple that `summary_from_state` checks by length. The stop reason is stored
// as its integer, and each working point as (lowest_h, x, y).
py::tuple summary_state(const DesignSummary& s) {
    py::list history, passes, points;
    for (const DesignIteration& i : s.history) history.append(iteration_state(i));
    for (const PermeablePass& p : s.passes) passes.append(pass_state(p));
    for (const BlockWorkingPoint& w : s.working_points) points.append(py::make_tuple(w.lowest_h, w.where.x, w.where.y));
    return py::make_tuple(static_cast<int>(s.stop_reason), s.message, history, s.model_evaluations, s.wall_seconds,
                          s.final_error, s.final_requested_error, s.stop_tolerance, s.converged_tolerance,
                          s.converged, s.mur, passes, points, s.hcj, s.below_coercivity);
}

DesignSummary summary_from_state(const py::tuple& t) {
    // A tuple of any other length is refused. An entry of the wrong type fails in its cast.
    if (t.size() != 15) throw py::value_error("not a pickled wedgeopt.DesignSummary state");
    DesignSummary s;
    // The integer from `summary_state` is turned back into the enum.
    s.stop_reason = static_cast<DesignStopReason>(t[0].cast<int>());
    s.message = t[1].cast<std::string>();
    for (const py::handle i : t[2].cast<py::list>()) s.history.push_back(iteration_from_state(i.cast<py::tuple>()));
    s.model_evaluations = t[3].cast<int64_t>();
    s.wall_seconds = t[4].cast<double>();
    s.final_error = t[5].cast<double>();
    s.final_requested_error = t[6].cast<double>();
    s.stop_tolerance = t[7].cast<double>();
    s.converged_tolerance = t[8].cast<double>();
    s.converged = t[9].cast<bool>();
    s.mur = t[10].cast<double>();
    for (const py::handle p : t[11].cast<py::list>()) s.passes.push_back(pass_from_state(p.cast<py::tuple>()));
    for (const py::handle w : t[12].cast<py::list>()) {
        // Each working point comes back from its (h, x, y) tuple, with its sample point restored.
        const auto [h, x, y] = w.cast<std::tuple<double, double, double>>();
        s.working_points.push_back(BlockWorkingPoint{h, Point{x, y}});
    }
    s.hcj = t[13].cast<double>();
    s.below_coercivity = t[14].cast<std::vector<int>>();
    return s;
}

}  // namespace

// Exposes the summary records with pickling, and the Request class with one property per design
// switch. It also defines the switch listing and the private parse and run entry points.
void bind_design(py::module_& module) {
    py::class_<DesignIteration>(module, "DesignIteration", "One iteration of the design loop")
        .def_readonly("iteration", &DesignIteration::iteration, "1, 2, ...")
        .def_readonly("error", &DesignIteration::error, "largest harmonic residual on any goal circle, T")
        .def_readonly("area", &DesignIteration::area, "magnet cross-section, m^2")
        .def_readonly("damping", &DesignIteration::damping, "damping value chosen for the step")
        .def_readonly("evaluations", &DesignIteration::evaluations, "model evaluations of this iteration")
        .def(py::pickle(&iteration_state, &iteration_from_state))
        .def("__repr__", [](const DesignIteration& i) {
            // `std::to_string` writes a double with six decimals, so an error of 0.0001234 shows
            // as 0.000123.
            return "<DesignIteration " + std::to_string(i.iteration) + ": error " + std::to_string(i.error) + " T>";
        });

    py::class_<PermeablePass>(module, "PermeablePass", "One outer pass of a design with permeable blocks")
        .def_readonly("number", &PermeablePass::pass, "1, 2, ...")
        .def_readonly("iterations", &PermeablePass::iterations, "least-squares iterations of the pass")
        .def_readonly("model_error", &PermeablePass::model_error, "T: the mu_r = 1 model against the corrected goal")
        .def_readonly("field_error", &PermeablePass::field_error, "T: the field at mu_r against the request")
        .def_readonly("field_requested_error", &PermeablePass::field_requested_error,
                      "requested components of the field at mu_r, relative to the wanted field")
        .def(py::pickle(&pass_state, &pass_from_state))
        .def("__repr__", [](const PermeablePass& p) {
            return "<PermeablePass " + std::to_string(p.pass) + ": field error " + std::to_string(p.field_error) +
                   " T>";
        });

    py::class_<DesignSummary>(module, "DesignSummary", "What a design run did and why it ended")
        .def_property_readonly("stop_reason",
                               [](const DesignSummary& s) { return design_stop_reason_name(s.stop_reason); })
        .def_readonly("message", &DesignSummary::message, "one line saying why the loop ended")
        .def_readonly("history", &DesignSummary::history, "the iterations, in order")
        .def_readonly("model_evaluations", &DesignSummary::model_evaluations)
        .def_readonly("wall_seconds", &DesignSummary::wall_seconds, "the whole run, files included, s")
        .def_readonly("final_error", &DesignSummary::final_error, "T")
        .def_readonly("stop_tolerance", &DesignSummary::stop_tolerance, "T: the loop stops at or below it")
        .def_readonly("converged_tolerance", &DesignSummary::converged_tolerance,
                      "T: at or below it the design counts as converged")
        .def_readonly("converged", &DesignSummary::converged)
        .def_readonly("converged_requested_tolerance", &DesignSummary::converged_requested_tolerance,
                      "relative to the wanted field on the goal circle: at or below it the request counts as met")
        .def_readonly("material_fraction", &DesignSummary::material_fraction,
                      "the request at R as a fraction of an ideal ring of infinite outer radius (orders >= 2)")
        .def_readonly("mur", &DesignSummary::mur, "relative permeability of the blocks the design was judged at")
        .def_readonly("passes", &DesignSummary::passes, "outer passes at mu_r != 1")
        .def_property_readonly(
            "working_points",
            [](const DesignSummary& s) {
                // Only the H values are exposed. The sample points stay in the pickle state.
                py::list points;
                for (const BlockWorkingPoint& p : s.working_points) points.append(p.lowest_h);
                return points;
            },
            "per block (from 0), the lowest H along its easy axis, kA/m (at mu_r != 1 or with hcj)")
        .def_readonly("below_coercivity", &DesignSummary::below_coercivity,
                      "blocks (from 0) whose lowest working point lies below -hcj")
        .def(py::pickle(&summary_state, &summary_from_state))
        .def("__eq__", [](const DesignSummary& a, const DesignSummary& b) {
            // Two summaries are equal when their pickle states compare equal entry by entry in
            // Python, so only the fields that `summary_state` stores take part.
            return summary_state(a).equal(summary_state(b));
        })
        .def("__repr__", [](const DesignSummary& s) { return "<DesignSummary: " + s.message + ">"; });

    // The shared_ptr holder matches what `parse` returns.
    py::class_<PyRequest, std::shared_ptr<PyRequest>> request_class(
        module, "Request", "A design request, checked as the command line checks it");
    // One read-only property per scalar design switch of the switch table,
    // holding its value as in effect (given, default or derived).
    for (const SwitchRow* row : switches_of(kDesign)) {
        // The key is copied into the lambda by value, so each property keeps its own string after
        // the loop moves on.
        const std::string key = row->key;
        // Rows that `switch_is_wanted_field` selects get no property of their own here.
        if (switch_is_wanted_field(*row)) continue;
        // The unit is appended only when it is not empty: a unit "m" adds ", m" to the help text.
        const std::string doc = std::string(row->help) + (row->unit[0] ? std::string(", ") + row->unit : "");
        request_class.def_property_readonly(
            key.c_str(),
            [key](const PyRequest& r) -> py::object {
                // `at` throws when the parsed values lack the key.
                const nlohmann::json& value = r.request.values.at(key);
                // A string value becomes str and an integer becomes int; any other value is read
                // as a double.
                if (value.is_string()) return py::str(value.get<std::string>());
                if (value.is_number_integer()) return py::int_(value.get<long long>());
                return py::float_(value.get<double>());
            },
            doc.c_str());
    }
    request_class
        .def("__repr__",
             [](const PyRequest& r) { return "<wedgeopt.Request: " + r.request.switches + ">"; })
        .def_property_readonly(
            "normal", [](const PyRequest& r) { return array_of(r.request.normal.get(), r.request.normal.size()); },
            "wanted normal coefficients b_n in T/m^(n-1), element 0 the dipole")
        .def_property_readonly(
            "skew", [](const PyRequest& r) { return array_of(r.request.skew.get(), r.request.skew.size()); },
            "wanted skew coefficients a_n, element 0 the dipole")
        .def_property_readonly(
            "reference_order", [](const PyRequest& r) { return r.request.reference_order + 1; },
            "order of the reference harmonic of the units (1 dipole, 2 quadrupole, ...)")
        .def_property_readonly(
            "reference_skew", [](const PyRequest& r) { return r.request.reference_skew; },
            "the reference is the skew component of reference_order (a request of skew components only)")
        .def_readonly("warnings", &PyRequest::warnings, "the parser's warnings")
        .def_property_readonly(
            "switches", [](const PyRequest& r) { return r.switches; }, "the switches as given: (key, value text)")
        .def_property_readonly(
            "switches_text", [](const PyRequest& r) { return r.request.switches; },
            "the request as the command line shows it (\"R=0.03 gfr=0.02 quad=30\")")
        // Pickled as the switches given, parsed again (and so checked again) when unpickled.
        .def(py::pickle([](const PyRequest& r) { return py::make_tuple(r.switches); },
                        [](const py::tuple& t) {
                            // Unpickling parses the stored switches again, so the warnings are
                            // rebuilt and a switch the parser now refuses raises.
                            return parse(t[0].cast<std::vector<std::pair<std::string, std::string>>>());
                        }))
        .def("__eq__", [](const PyRequest& a, const PyRequest& b) { return a.switches == b.switches; });

    // Exposed for the Python wrappers, which pass their keyword arguments as pairs.
    module.def("_parse", &parse, py::arg("switches"));
    module.def(
        "switches",
        [](const std::string& command) {
            py::list rows;
            for (const SwitchRow& row : switch_table()) {
                // An empty command keeps every row. Otherwise a row is kept only when its command
                // mask has the bit of that command.
                if (!command.empty() && !(row.commands & command_of(command))) continue;
                py::dict entry;
                entry["key"] = row.key;
                entry["type"] = switch_type_name(row.type);
                entry["unit"] = row.unit;
                entry["range"] = row.range;
                entry["default"] = row.fallback;
                entry["example"] = row.example;
                entry["help"] = row.help;
                entry["choices"] = row.choices;
                py::list commands;
                // Walks the single bits 1, 2, 4, ... up to `kSort` and names each one set in the
                // row's mask.
                for (unsigned bit = 1; bit <= kSort; bit <<= 1)
                    if (row.commands & bit) commands.append(command_name(static_cast<Command>(bit)));
                entry["commands"] = commands;
                rows.append(entry);
            }
            return rows;
        },
        py::arg("command") = "",
        "The switch table: one dict per switch (key, type, unit, range, default, example, help, choices, "
        "commands), of one command (\"design\", \"analyse\", \"coil simulate\", ...) or of all (\"\").");
    // Every argument is required here; the Python wrappers supply their own defaults.
    module.def("_run", &run, py::arg("request"), py::arg("threads"), py::arg("folder"), py::arg("write_files"),
               py::arg("pdf"), py::arg("progress"));
}
