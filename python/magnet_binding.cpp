// The Magnet class: the field at any array of points, the harmonics on a
// circle, size figures, the blocks as arrays and the writers.  Every call
// that computes or writes runs with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <optional>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>

#include "analysis/iron_mode.h"
#include "core/containers.h"
#include "core/error.h"
#include "core/output_set.h"
#include "core/text.h"
#include "io/block_table.h"
#include "io/block_table_reader.h"
#include "io/opera.h"
#include "io/postscript.h"
#include "magnet/field.h"
#include "magnet/forces.h"
#include "magnet/harmonics.h"
#include "magnet/iron_magnetisation.h"
#include "magnet/permeable.h"
#include "python/bindings.h"

namespace {

// The source name that every throw_error call and the rethrown WedgeoptError in this file attach
// to their messages; the py::type_error and py::value_error raised directly here do not carry it.
const char* const kSource = "wedgeopt";

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The iron model and permeability of a harmonics or forces call: magnetised
// wires are not solved together with permeable blocks.
void check_iron_request(IronMode mode, double mur, double bsat) {
    // The "file" mode is the only one that accepts a relative permeability other than 1. For
    // example, iron="dipole" with mur=1.05 is rejected, while iron="file" with mur=1.05 passes.
    if (mode != IronMode::file && mur != 1.0)
        throw_error(kSource, string_printf("iron='%s' with mur=%g: magnetised iron wires and permeable blocks are not "
                                           "supported together",
                                           IronMode_name(mode), mur));
    // The test is written negated so that NaN also fails. bsat is checked in every mode, including
    // "file", where the callers in this file never pass it on.
    if (!(std::isfinite(bsat) && bsat > 0.0))
        throw_error(kSource, string_printf("bsat=%g: the saturation of the iron must be a positive number of tesla", bsat));
}

// Br(T)/Br of the magnet's material, or at the temperature `temp` (C) when
// given: the factor of every block's remanence (the magnet holds it at 20 C).
double remanence_scale(const PyMagnet& self, std::optional<double> temp) {
    // This works on a copy, so a temp given for one call never changes the temperature the magnet
    // itself stores.
    Material material = self.material;
    if (temp) {
        // The test is negated so that NaN fails. The lower bound is exclusive and the upper bound
        // is inclusive, so temp=400 passes and temp=-273.15 fails.
        if (!(std::isfinite(*temp) && *temp > -273.15 && *temp <= 400.0))
            throw_error(kSource, string_printf("temp=%g out of range: above -273.15 and at most 400 degrees C", *temp));
        material.temp = *temp;
    }
    // The check runs on the copy, so it sees the overriding temperature when one is given, not
    // only the stored one.
    Material_check_temperature(material, kSource);
    // Callers pass this factor to Magnet_remanence_scaled, which builds a rescaled copy of the
    // blocks.
    return Material_br_scale(material);
}

// Magnetises the iron wires of `copy` by the magnet's own field; an iteration
// that does not converge is an error.
IronMagnetisationResult magnetise_copy(Magnet* copy, IronMode mode, double bsat, const CancelFlag* cancel) {
    // This magnetises `copy` in place through the pointer, so callers hand it a remanence-scaled
    // copy and never self.magnet.
    IronMagnetisationResult result =
        Magnet_magnetise_iron(copy, {.model = IronMode_model(mode), .bsat = bsat, .cancel = cancel});
    // Any stop reason other than converged becomes an error, with the result's own message
    // appended.
    if (result.stop != IronStop::converged)
        throw_error(kSource, "the magnetisation of the iron wires did not converge: " + result.message);
    return result;
}


// (bx, by) in T at the points (x, y) in m; x and y broadcast against each
// other as numpy arrays do, and the results take the broadcast shape (two
// floats for two scalars).
// At the magnet's relative permeability, or mur when given: the field of the
// permeable solution, solved once per call.
py::tuple magnet_field(const PyMagnet& self, const py::object& x, const py::object& y, std::optional<double> mur,
                       std::optional<double> temp) {
    // The temperature factor is computed before mu is checked, so a bad temp is reported ahead of
    // a bad mur.
    const double mu = mur.value_or(self.material.mur);
    const double scale = remanence_scale(self, temp);
    // The test is negated so that NaN fails. The range is (0, 100].
    if (!(std::isfinite(mu) && mu > 0.0 && mu <= 100.0))
        throw_error(kSource, string_printf("mur=%g out of range: above 0 and at most 100", mu));
    const py::module_ numpy = py::module_::import("numpy");
    // asarray with float64 accepts ints, lists and scalars. broadcast_arrays raises numpy's error
    // on incompatible shapes before any field is computed. For example, x of shape (3,) with a
    // scalar y gives two (3,) arrays.
    const py::tuple broadcast = numpy.attr("broadcast_arrays")(numpy.attr("asarray")(x, "float64"),
                                                              numpy.attr("asarray")(y, "float64"));
    // Broadcast results are views that may have zero strides. ensure, with c_style and forcecast,
    // makes them contiguous double arrays, so data() can be walked with one flat index.
    const DoubleArray xs = DoubleArray::ensure(broadcast[0]);
    const DoubleArray ys = DoubleArray::ensure(broadcast[1]);
    // Only xs gives the output shape, because after broadcasting ys has the same shape.
    const std::vector<py::ssize_t> shape(xs.shape(), xs.shape() + xs.ndim());
    DoubleArray bx(shape);
    DoubleArray by(shape);
    // For empty inputs count is 0. The loop then never runs, but the permeable solve below still
    // does.
    const py::ssize_t count = xs.size();
    // The raw pointers are taken here, outside the interruptible call, and only the lambda reads
    // and writes through them.
    const double* px = xs.data();
    const double* py_ = ys.data();
    double* out_x = bx.mutable_data();
    double* out_y = by.mutable_data();
    // The points in chunks of 4096, the cancel flag read between them.
    constexpr py::ssize_t kChunk = 4096;
    call_interruptible([&](const CancelFlag* cancel) {
        // The remanence is scaled on a copy, so the blocks stored at 20 C stay as they are.
        const OwnedMagnet at_temp = Magnet_remanence_scaled(*self.magnet, scale);
        // Every point is evaluated on permeable.magnet, the solved result, not on at_temp.
        const PermeableResult permeable = Magnet_permeable(*at_temp, PermeableOptions{.mur = mu, .cancel = cancel});
        // Take count=10000 as an example. The chunks are [0,4096), [4096,8192) and [8192,10000),
        // so a cancel is noticed after at most 4096 more points.
        for (py::ssize_t first = 0; first < count; first += kChunk) {
            throw_if_cancelled(cancel, kSource);
            // std::min clamps the last chunk to count, so the final partial chunk never reads past
            // the arrays.
            const py::ssize_t last = std::min(count, first + kChunk);
            for (py::ssize_t i = first; i < last; ++i) {
                const BField b = Magnet_field(*permeable.magnet, Point{px[i], py_[i]});
                out_x[i] = b.bx;
                out_y[i] = b.by;
            }
        }
    });
    // When both inputs were scalars, the broadcast shape is empty and each array holds exactly one
    // element.
    if (xs.ndim() == 0) return py::make_tuple(out_x[0], out_y[0]);  // two scalars give two floats
    return py::make_tuple(bx, by);
}

// (normal, skew): B_k and A_k in T on the circle of radius r about (cx, cy),
// element 0 the dipole.
py::tuple magnet_harmonics(const PyMagnet& self, double r, double cx, double cy, int orders,
                           std::optional<double> given_mur, const std::string& iron, double bsat,
                           std::optional<double> temp) {
    const double mur = given_mur.value_or(self.material.mur);
    const double scale = remanence_scale(self, temp);
    // An iron string that does not parse raises here, before any other argument is checked.
    const IronMode mode = IronMode_parse(iron, kSource);
    // The test is negated so that NaN or a zero radius fails.
    if (!(r > 0 && std::isfinite(r)))
        throw_error(kSource, string_printf("r=%g: the radius must be a positive number of metres", r));
    if (!std::isfinite(cx) || !std::isfinite(cy))
        throw_error(kSource, "cx and cy must be finite numbers of metres");
    // orders sets the length of both output arrays, so orders=1 returns only the dipole terms.
    if (orders < 1 || orders > 1000)
        throw_error(kSource, string_printf("orders=%d out of range: 1 (dipole only) to 1000", orders));
    // The combined iron/mur/bsat check runs only after each argument has passed its own check.
    check_iron_request(mode, mur, bsat);
    // The cast is sound because orders has just been limited to 1..1000.
    const OwnedVector normal(vector_alloc(static_cast<uint32_t>(orders)));
    const OwnedVector skew(vector_alloc(static_cast<uint32_t>(orders)));
    call_interruptible([&](const CancelFlag* cancel) {
        // The file mode uses the wires as the magnet holds them and solves the permeable blocks at
        // mur.
        if (mode == IronMode::file) {
            // With mu_r != 1 the harmonics are those of the permeable solution.
            const OwnedMagnet at_temp = Magnet_remanence_scaled(*self.magnet, scale);
            const PermeableResult permeable = Magnet_permeable(*at_temp, PermeableOptions{.mur = mur, .cancel = cancel});
            Magnet_harmonics(*permeable.magnet, Point{cx, cy}, r, normal.get(), skew.get());
        } else {
            // The iron wires of a copy magnetised by the magnet's field.
            OwnedMagnet magnet = Magnet_remanence_scaled(*self.magnet, scale);
            const IronMagnetisationResult result = magnetise_copy(magnet.get(), mode, bsat, cancel);
            // The moments that the magnetisation found are handed to the harmonics together with
            // the magnetised copy.
            Magnet_harmonics_iron(*magnet, &result.moments, Point{cx, cy}, r, normal.get(), skew.get());
        }
    });
    // The numpy arrays are filled after call_interruptible returns, copying from the C++ vectors
    // one order at a time.
    DoubleArray normal_out(orders);
    DoubleArray skew_out(orders);
    for (int k = 0; k < orders; ++k) {
        normal_out.mutable_data()[k] = normal[static_cast<std::size_t>(k)];
        skew_out.mutable_data()[k] = skew[static_cast<std::size_t>(k)];
    }
    return py::make_tuple(normal_out, skew_out);
}

// (names, kinds, centroids (n, 2) m, fx, fy N/m, torque_centroid, torque_axis N)
// of every rectangular block, polygon block and iron wire, in the block
// table's order, from Magnet_forces at mu_r with the iron wires as `iron` says.
py::tuple magnet_forces(const PyMagnet& self, double mur, const std::string& iron, double bsat) {
    // There is no temp argument, so forces always use the magnet's stored working temperature.
    const IronMode mode = IronMode_parse(iron, kSource);
    check_iron_request(mode, mur, bsat);
    // The blocks at the magnet's working temperature.
    const double scale = remanence_scale(self, std::nullopt);
    // forces is default-constructed here and filled by reference inside the lambda, so it is still
    // available after the call.
    ForcesResult forces;
    call_interruptible([&](const CancelFlag* cancel) {
        if (mode == IronMode::file) {
            const OwnedMagnet at_temp = Magnet_remanence_scaled(*self.magnet, scale);
            // Only this branch passes mur to Magnet_forces.
            forces = Magnet_forces(*at_temp, ForcesOptions{.mur = mur, .cancel = cancel});
        } else {
            OwnedMagnet magnet = Magnet_remanence_scaled(*self.magnet, scale);
            const IronMagnetisationResult result = magnetise_copy(magnet.get(), mode, bsat, cancel);
            // Only the induced mode passes the moments. With dipole, Magnet_forces gets nullptr
            // and works from the magnetised copy alone.
            forces = Magnet_forces(*magnet, ForcesOptions{
                                                .moments = mode == IronMode::induced ? &result.moments : nullptr,
                                                .cancel = cancel});
        }
    });
    const auto n = static_cast<py::ssize_t>(forces.elements.size());
    py::list names;
    py::list kinds;
    // The array is row-major (n, 2): element i's x sits at 2i and its y at 2i+1.
    DoubleArray centroids({n, py::ssize_t{2}});
    DoubleArray fx(n), fy(n), torque_centroid(n), torque_axis(n);
    for (py::ssize_t i = 0; i < n; ++i) {
        const ElementForce& e = forces.elements[static_cast<std::size_t>(i)];
        names.append(e.name);
        // Only ForceElementKind::iron_wire maps to "iron wire". Every other kind is reported as
        // "block".
        kinds.append(e.kind == ForceElementKind::iron_wire ? "iron wire" : "block");
        centroids.mutable_data()[2 * i] = e.centroid.x;
        centroids.mutable_data()[2 * i + 1] = e.centroid.y;
        fx.mutable_data()[i] = e.fx;
        fy.mutable_data()[i] = e.fy;
        torque_centroid.mutable_data()[i] = e.torque_centroid;
        torque_axis.mutable_data()[i] = e.torque_axis;
    }
    return py::make_tuple(names, kinds, centroids, fx, fy, torque_centroid, torque_axis);
}

// The vertices of a polygon block as an (n, 2) array, m.
DoubleArray vertex_array(const Point* points, uint32_t count) {
    // count=0 gives a (0, 2) array rather than an error.
    DoubleArray vertices({static_cast<py::ssize_t>(count), py::ssize_t{2}});
    double* out = vertices.mutable_data();
    for (uint32_t i = 0; i < count; ++i) {
        out[2 * i] = points[i].x;
        out[2 * i + 1] = points[i].y;
    }
    return vertices;
}

// [(Bx, By, vertices, name), ...] of the polygon blocks, then of the
// rectangular blocks (as four clockwise corners).
// The iron wires as an (n, 4) array: cx, cy, r in m and the filled proportion.
DoubleArray magnet_iron_wires(const PyMagnet& self) {
    const Magnet& m = *self.magnet;
    // With no iron wires the result is an empty (0, 4) array.
    DoubleArray out(std::vector<py::ssize_t>{static_cast<py::ssize_t>(m.ironwires.count), 4});
    double* row = out.mutable_data();
    // row advances four doubles per wire, one row of the C-ordered array per wire.
    for (uint32_t i = 0; i < m.ironwires.count; ++i, row += 4) {
        const IronWire& w = dynarray_at<IronWire>(m.ironwires, i);
        row[0] = w.cx;
        row[1] = w.cy;
        row[2] = w.r;
        row[3] = w.proportion;
    }
    return out;
}

// Polygon blocks come first, then rectangles. Rectangles always carry None as their name. A
// rectangle at x=0, y=0 with dx=1, dy=2 gives the corners (0,0), (0,2), (1,2), (1,0).
py::list magnet_blocks(const PyMagnet& self) {
    const Magnet& magnet = *self.magnet;
    py::list blocks;
    for (uint32_t i = 0; i < Magnet_poly_count(magnet); ++i) {
        const PolyBlock& block = Magnet_poly(magnet, i);
        // A block with a null name gets None rather than an empty string.
        blocks.append(py::make_tuple(block.Bx, block.By, vertex_array(PolyBlock_points(block), block.vertices.count),
                                     block.name ? py::object(py::str(block.name)) : py::object(py::none())));
    }
    for (uint32_t i = 0; i < magnet.rects.count; ++i) {
        const RectBlock& r = dynarray_at<RectBlock>(magnet.rects, i);
        const Point corners[4] = {{r.x, r.y}, {r.x, r.y + r.dy}, {r.x + r.dx, r.y + r.dy}, {r.x + r.dx, r.y}};
        blocks.append(py::make_tuple(r.B_rx, r.B_ry, vertex_array(corners, 4), py::none()));
    }
    return blocks;
}

// A goal circle of radius r about the origin for the drawing (no wanted field).
GoalFields drawing_circles(double r) {
    GoalFields circles;
    // The array is initialised with MultipoleGoal's element size, so it is valid and empty even
    // when no circle is added.
    dynarray_init(&circles, sizeof(MultipoleGoal));
    // r <= 0, the default of 0, gives no circle. NaN also fails this test, so no dashed circle is
    // drawn.
    if (r > 0) {
        const MultipoleGoal circle{MultipoleGoal_field, Point{0.0, 0.0}, r, vector_new(1), vector_new(1)};
        dynarray_append(&circles, &circle);
    }
    return circles;
}

// The whole record as plain Python values (every double exact): the state
// that pickle and copy.deepcopy carry.  Version 1: rectangular blocks,
// polygon blocks, iron wires, copper wires, copper blocks, iron plates;
// version 2 adds the material (mur, hcj) the magnet carries; version 3 its
// temperature and coefficients (temp, alpha_br, beta_hcj).
py::tuple magnet_state(const PyMagnet& self) {
    const Magnet& m = *self.magnet;
    py::list rects, polys, iron, copper_wires, copper_blocks;
    // The field order x, y, dx, dy, B_rx, B_ry is exactly the order in which magnet_from_state
    // unpacks rectangles.
    for (uint32_t i = 0; i < m.rects.count; ++i) {
        const RectBlock& r = dynarray_at<RectBlock>(m.rects, i);
        rects.append(py::make_tuple(r.x, r.y, r.dx, r.dy, r.B_rx, r.B_ry));
    }
    for (uint32_t i = 0; i < m.polys.count; ++i) {
        const PolyBlock& b = Magnet_poly(m, i);
        py::list vertices;
        for (uint32_t k = 0; k < b.vertices.count; ++k)
            vertices.append(py::make_tuple(PolyBlock_points(b)[k].x, PolyBlock_points(b)[k].y));
        // A polygon's vertices go out as a list of (x, y) tuples, and an unnamed block gets None.
        polys.append(py::make_tuple(b.Bx, b.By, vertices, b.name ? py::object(py::str(b.name)) : py::none()));
    }
    for (uint32_t i = 0; i < m.ironwires.count; ++i) {
        const IronWire& w = dynarray_at<IronWire>(m.ironwires, i);
        // B_xhere and B_yhere travel with each wire, so a restored magnet keeps its wires' stored
        // values.
        iron.append(py::make_tuple(w.cx, w.cy, w.B_xhere, w.B_yhere, w.r, w.proportion));
    }
    for (uint32_t i = 0; i < m.copperwires.count; ++i) {
        const CopperWire& w = dynarray_at<CopperWire>(m.copperwires, i);
        copper_wires.append(py::make_tuple(w.cx, w.cy, w.r, w.I));
    }
    for (uint32_t i = 0; i < m.copperblocks.count; ++i) {
        const CopperBlock& b = dynarray_at<CopperBlock>(m.copperblocks, i);
        copper_blocks.append(py::make_tuple(b.x, b.y, b.dx, b.dy, b.I));
    }
    // Version 3 has 12 entries: the tag, five lists, ironplates and the five material values. This
    // matches the size test for version 3 in magnet_from_state.
    return py::make_tuple(3, rects, polys, iron, copper_wires, copper_blocks, m.ironplates, self.material.mur,
                          self.material.hcj, self.material.temp, self.material.alpha_br, self.material.beta_hcj);
}

PyMagnetHandle magnet_from_state(const py::tuple& state) {
    // The size is compared before state[0] is cast, so an empty tuple fails the test instead of
    // indexing out of range. A 9-entry tuple tagged 3 is also rejected.
    const bool version1 = state.size() == 7 && state[0].cast<int>() == 1;
    const bool version2 = state.size() == 9 && state[0].cast<int>() == 2;
    const bool version3 = state.size() == 12 && state[0].cast<int>() == 3;
    if (!version1 && !version2 && !version3) throw py::value_error("not a pickled wedgeopt.Magnet state");
    OwnedMagnet owned(Magnet_init());
    Magnet& m = *owned.get();
    // Restored values go in exactly as stored, without the block-table checks that
    // magnet_from_arrays applies.
    for (const py::handle item : state[1].cast<py::list>()) {
        const auto [x, y, dx, dy, bx, by] = item.cast<std::tuple<double, double, double, double, double, double>>();
        dynarray_push(&m.rects, RectBlock{x, y, dx, dy, bx, by});
    }
    for (const py::handle item : state[2].cast<py::list>()) {
        const py::tuple block = item.cast<py::tuple>();
        // The name starts as nullptr and stays that way for a pickled None.
        PolyBlock poly{block[0].cast<double>(), block[1].cast<double>(), {}, nullptr};
        dynarray_init(&poly.vertices, sizeof(Point));
        for (const py::handle vertex : block[2].cast<py::list>()) {
            const auto [x, y] = vertex.cast<std::pair<double, double>>();
            dynarray_push(&poly.vertices, Point{x, y});
        }
        // The name is duplicated with strdup so that the block keeps its own C string after the
        // temporary std::string is gone.
        if (!block[3].is_none()) poly.name = strdup(block[3].cast<std::string>().c_str());
        dynarray_push(&m.polys, poly);
    }
    for (const py::handle item : state[3].cast<py::list>()) {
        const auto [cx, cy, bx, by, r, p] = item.cast<std::tuple<double, double, double, double, double, double>>();
        dynarray_push(&m.ironwires, IronWire{cx, cy, bx, by, r, p});
    }
    for (const py::handle item : state[4].cast<py::list>()) {
        const auto [cx, cy, r, current] = item.cast<std::tuple<double, double, double, double>>();
        dynarray_push(&m.copperwires, CopperWire{cx, cy, r, current});
    }
    for (const py::handle item : state[5].cast<py::list>()) {
        const auto [x, y, dx, dy, current] = item.cast<std::tuple<double, double, double, double, double>>();
        dynarray_push(&m.copperblocks, CopperBlock{x, y, dx, dy, current});
    }
    m.ironplates = state[6].cast<double>();
    // Version 1 keeps every default of Material. Version 2 sets mur and hcj, and the other fields
    // keep their defaults. Version 3 then overwrites temp, alpha_br and beta_hcj.
    Material material;
    if (version2 || version3) material = {.mur = state[7].cast<double>(), .hcj = state[8].cast<double>()};
    if (version3) {
        material.temp = state[9].cast<double>();
        material.alpha_br = state[10].cast<double>();
        material.beta_hcj = state[11].cast<double>();
    }
    return std::make_shared<PyMagnet>(std::move(owned), material);
}

// One row of a block table read by the table reader itself, so that a magnet
// made from arrays passes every check a table passes (finite numbers, a
// simple polygon, clockwise order, a wire's radius and proportion).  The
// reader's "NAME:1: " place becomes "NAME: ", NAME as the caller indexes it.
BlockTable parse_row(const std::string& row, const std::string& place) {
    // The row goes through the same reader as a file, so an array-built block passes or fails the
    // same checks a table row would.
    try {
        return BlockTable_parse(row, place);
    } catch (const WedgeoptError& error) {
        std::string message = error.what();
        const std::string prefix = place + ":1: ";
        // rfind(prefix, 0) == 0 tests for a prefix. For example, "blocks[2]:1: ..." becomes
        // "blocks[2]: ...". Messages without that prefix pass through unchanged.
        if (message.rfind(prefix, 0) == 0) message = place + ": " + message.substr(prefix.size());
        throw WedgeoptError(kSource, message);
    }
}

// Magnet(blocks=..., iron=..., material=...): polygon blocks from
// (remanence (Bx, By) in T, vertices (n, 2) in m[, name]) or Block records,
// iron wires from (cx, cy, r[, proportion]) in m, the material as mur, or a
// dict with "mur" and "hcj" (kA/m).  Vertices listed counter-clockwise are
// taken clockwise, with a warning, as the table reader takes them.
PyMagnetHandle magnet_from_arrays(const py::object& blocks, const py::object& iron, const py::object& material) {
    OwnedMagnet owned(Magnet_init());
    Magnet& m = *owned.get();
    // Warnings are collected here and raised only after every block, wire and material value has
    // passed, so an input that fails raises no warnings.
    std::vector<std::string> warnings;
    if (!blocks.is_none()) {
        std::size_t index = 0;
        for (const py::handle item : blocks) {
            const std::string place = string_printf("blocks[%zu]", index++);
            py::object remanence, vertices, name = py::none();
            // Any object that has both remanence and vertices attributes is taken as a record, and
            // its name attribute is optional.
            if (py::hasattr(item, "remanence") && py::hasattr(item, "vertices")) {
                remanence = item.attr("remanence");
                vertices = item.attr("vertices");
                if (py::hasattr(item, "name")) name = item.attr("name");
            } else {
                const py::sequence fields = py::reinterpret_borrow<py::sequence>(item);
                if (fields.size() != 2 && fields.size() != 3)
                    throw py::type_error(place + ": a block is (remanence (Bx, By) in T, vertices (n, 2) in m[, name])");
                remanence = fields[0];
                vertices = fields[1];
                if (fields.size() == 3) name = fields[2];
            }
            // forcecast converts lists and ints. The remanence only needs two elements in total,
            // so shape (2,) and shape (1, 2) both pass.
            const DoubleArray b = remanence.cast<DoubleArray>();
            const DoubleArray v = vertices.cast<DoubleArray>();
            if (b.size() != 2) throw py::value_error(place + ": the remanence is (Bx, By) in T");
            if (v.ndim() != 2 || v.shape(1) != 2 || v.shape(0) < 3)
                throw py::value_error(place + ": the vertices are an (n, 2) array of x, y in m, n at least 3");
            // %.17g prints each double with enough digits to read back the same value. For
            // example, remanence (1.2, 0) with three vertices gives "Poly 1, 1.2,0, x0,y0, x1,y1,
            // x2,y2".
            std::string row = string_printf("Poly 1, %.17g,%.17g", b.data()[0], b.data()[1]);
            for (py::ssize_t k = 0; k < v.shape(0); ++k) row += string_printf(", %.17g,%.17g", v.at(k, 0), v.at(k, 1));
            const BlockTable table = parse_row(row + "\n", place);
            for (const std::string& warning : table.warnings) warnings.push_back(warning);
            // The table is local to this iteration, so the block is copied out. The copy owns its
            // vertices and name until it is pushed into m.polys.
            PolyBlock block = PolyBlock_copy(Magnet_poly(*table.magnet, 0));
            if (!name.is_none()) {
                const std::string text = name.cast<std::string>();
                // Commas and line ends are refused because block tables write names unquoted. The
                // copy's vertices and name are released before the throw.
                if (text.find_first_of(",\r\n") != std::string::npos) {
                    dynarray_destroy(&block.vertices);
                    std::free(block.name);
                    throw py::value_error(place + ": the name '" + text +
                                          "' holds a comma or a line end: block tables write names unquoted");
                }
                // The name from the parsed row is freed, possibly a null pointer, before the
                // caller's name replaces it.
                std::free(block.name);
                block.name = strdup(text.c_str());
            }
            dynarray_push(&m.polys, block);
        }
    }
    if (!iron.is_none()) {
        std::size_t index = 0;
        for (const py::handle item : iron) {
            const std::string place = string_printf("iron[%zu]", index++);
            // Any sequence of three or four numbers is accepted, for example a tuple, a list or a
            // numpy row.
            const std::vector<double> wire = item.cast<std::vector<double>>();
            if (wire.size() != 3 && wire.size() != 4)
                throw py::type_error(place + ": an iron wire is (cx, cy, r[, proportion]) in m");
            // A missing proportion means a fully filled wire, 1.0.
            const double proportion = wire.size() == 4 ? wire[3] : 1.0;
            const BlockTable table = parse_row(string_printf("Iron wire 1, 0,0, %.17g,%.17g,%.17g, %.17g, 0,\n",
                                                             wire[0], wire[1], wire[2], proportion),
                                               place);
            // The parsed IronWire is pushed by value, so the local table can go at the end of the
            // iteration.
            dynarray_push(&m.ironwires, dynarray_at<IronWire>(table.magnet->ironwires, 0));
        }
    }
    // With material=None every default of Material stays. A bare number sets only mur.
    Material chosen;
    if (py::isinstance<py::dict>(material)) {
        const py::dict values = material.cast<py::dict>();
        // Keys must match exactly, so a misspelt key such as "Mur" raises instead of being
        // ignored.
        for (const auto& [key, value] : values) {
            const std::string name = key.cast<std::string>();
            if (name == "mur")
                chosen.mur = value.cast<double>();
            else if (name == "hcj")
                chosen.hcj = value.cast<double>();
            else if (name == "temp")
                chosen.temp = value.cast<double>();
            else if (name == "alpha_br")
                chosen.alpha_br = value.cast<double>();
            else if (name == "beta_hcj")
                chosen.beta_hcj = value.cast<double>();
            else
                throw py::value_error("material: '" + name + "' is not a material key: give mur, hcj (kA/m), temp (C), "
                                      "alpha_br and beta_hcj (%/K)");
        }
    } else if (!material.is_none()) {
        chosen.mur = material.cast<double>();
    }
    // The range checks below are all negated, so NaN fails each one. The limits match those of
    // field() and remanence_scale.
    if (!(chosen.mur > 0.0 && chosen.mur <= 100.0))
        throw_error(kSource, string_printf("mur=%g out of range: above 0 and at most 100", chosen.mur));
    // hcj=0 is accepted and means no check, as the message says.
    if (!(chosen.hcj >= 0.0) || !std::isfinite(chosen.hcj))
        throw_error(kSource, string_printf("hcj=%g out of range: 0 (no check) or above, in kA/m", chosen.hcj));
    if (!(chosen.temp > -273.15 && chosen.temp <= 400.0))
        throw_error(kSource, string_printf("temp=%g out of range: above -273.15 and at most 400 degrees C", chosen.temp));
    // Both coefficients must lie in [-1, 1] %/K. For example, -0.12 passes and 1.5 is rejected.
    if (!(std::fabs(chosen.alpha_br) <= 1.0) || !(std::fabs(chosen.beta_hcj) <= 1.0))
        throw_error(kSource, string_printf("alpha_br=%g and beta_hcj=%g: each must lie between -1 and 1 %%/K",
                                           chosen.alpha_br, chosen.beta_hcj));
    Material_check_temperature(chosen, kSource);
    for (const std::string& warning : warnings)
        if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) throw py::error_already_set();
    return std::make_shared<PyMagnet>(std::move(owned), chosen);
}

}  // namespace

void bind_magnet(py::module_& module) {
    py::class_<PyMagnet, PyMagnetHandle>(module, "Magnet",
                                         "A two-dimensional magnet cross-section (lengths in m, fields in T)")
        .def(py::init(&magnet_from_arrays), py::kw_only(), py::arg("blocks") = py::none(),
             py::arg("iron") = py::none(), py::arg("material") = py::none(),
             "A magnet from arrays: blocks as (remanence (Bx, By) in T, vertices (n, 2) in m[, name]) or Block "
             "records, iron wires as (cx, cy, r[, proportion]) in m, material as mur or {'mur': ..., 'hcj': ...} "
             "(kA/m, at 20 C; also 'temp' in C, 'alpha_br' and 'beta_hcj' in %/K); every block passes the "
             "block-table reader's checks")
        .def("field", &magnet_field, py::arg("x"), py::arg("y"), py::arg("mur") = py::none(),
             py::arg("temp") = py::none(),
             "(bx, by) in T at the points (x, y) in m; arrays broadcast as in numpy; the blocks at the magnet's "
             "relative permeability and temperature (its design's or its table's result's), or at mur and temp (C)")
        .def("_harmonics", &magnet_harmonics, py::arg("r"), py::arg("cx") = 0.0, py::arg("cy") = 0.0,
             py::arg("orders") = 20, py::arg("mur") = py::none(), py::arg("iron") = "file", py::arg("bsat") = 2.1,
             py::arg("temp") = py::none())
        .def_property_readonly(
            "temp", [](const PyMagnet& self) { return self.material.temp; },
            "working temperature, C, at which field() and harmonics() scale the blocks' 20 C remanence by default")
        .def_property_readonly(
            "material",
            [](const PyMagnet& self) {
                // The five keys are exactly the ones magnet_from_arrays accepts in a material
                // dict.
                py::dict out;
                out["mur"] = self.material.mur;
                out["hcj"] = self.material.hcj;
                out["temp"] = self.material.temp;
                out["alpha_br"] = self.material.alpha_br;
                out["beta_hcj"] = self.material.beta_hcj;
                return out;
            },
            "the material as a dict: mur, hcj (kA/m at 20 C, 0: none), temp (C), alpha_br and beta_hcj (%/K)")
        .def_property_readonly(
            "mur", [](const PyMagnet& self) { return self.material.mur; },
            "relative recoil permeability of the blocks that field() and harmonics() take by default")
        .def("_blocks", &magnet_blocks)
        .def_property_readonly("iron_wires", &magnet_iron_wires,
                               "the iron wires as an (n, 4) array: cx, cy, r (m) and the filled proportion of the "
                               "circle's area")
        .def("_forces", &magnet_forces, py::arg("mur"), py::arg("iron") = "file", py::arg("bsat") = 2.1)
        .def_property_readonly(
            "area", [](const PyMagnet& self) { return Magnet_area(*self.magnet); }, "cross-section area, m^2")
        .def_property_readonly(
            "max_radius", [](const PyMagnet& self) { return Magnet_maxradius(*self.magnet); },
            "largest distance of a block vertex from the axis, m")
        .def(
            "write",
            [](const PyMagnet& self, const std::filesystem::path& path) {
                // The GIL is released for the whole write. The writer receives the staged path
                // that write_output_file supplies, not `path` itself.
                const py::gil_scoped_release unlocked;
                write_output_file(path.string(), kSource, [&](const std::string& staged) {
                    Magnet_save(*self.magnet, staged.c_str(), nullptr, 0);
                });
            },
            py::arg("path"), "writes the block table (CSV: remanence and vertices of every block)")
        .def(
            "write_drawing",
            [](const PyMagnet& self, const std::filesystem::path& path, double goal_radius) {
                const py::gil_scoped_release unlocked;
                // The goal circles are built and freed inside the released section, and are owned
                // by OwnedGoalFields until the lambda returns.
                OwnedGoalFields circles(drawing_circles(goal_radius));
                write_output_file(path.string(), kSource, [&](const std::string& staged) {
                    Magnet_ps(*self.magnet, staged.c_str(), circles.get(), 0);
                });
            },
            py::arg("path"), py::arg("goal_radius") = 0.0,
            "writes the full-size PostScript drawing, with a dashed goal circle when goal_radius > 0 (m)")
        .def(
            "write_opera2d",
            [](const PyMagnet& self, const std::filesystem::path& path, double mesh_length) {
                const py::gil_scoped_release unlocked;
                write_output_file(path.string(), kSource, [&](const std::string& staged) {
                    Magnet_opera2d(*self.magnet, staged.c_str(), mesh_length);
                });
            },
            py::arg("path"), py::arg("mesh_length"), "writes the 2-D Opera command file (mesh length in m)")
        .def(
            "write_opera3d",
            [](const PyMagnet& self, const std::filesystem::path& path, double length) {
                const py::gil_scoped_release unlocked;
                write_output_file(path.string(), kSource, [&](const std::string& staged) {
                    Magnet_opera3d(*self.magnet, staged.c_str(), length);
                });
            },
            py::arg("path"), py::arg("length") = 1.23456,
            "writes the 3-D Opera command file, blocks swept along z by length (m)")
        .def("_state", &magnet_state)
        .def(py::pickle(&magnet_state, &magnet_from_state))
        .def("__repr__", [](const PyMagnet& self) {
            const Magnet& m = *self.magnet;
            // The iron-wire count is shown only when it is non-zero, and the temperature only when
            // it differs from kReferenceTemperature.
            const std::string wires = m.ironwires.count ? string_printf(", %u iron wires", m.ironwires.count) : "";
            const std::string temp = self.material.temp != kReferenceTemperature
                                         ? string_printf(", temp=%g C", self.material.temp)
                                         : "";
            // The area is converted from m^2 to cm^2 by ×1e4, so 0.0012 m^2 shows as 12 cm^2. The
            // radius is converted from m to cm by ×1e2. The block count adds polygons and
            // rectangles.
            return string_printf("<wedgeopt.Magnet: %u blocks%s, area %.6g cm^2, max radius %.6g cm, mur=%g%s>",
                                 Magnet_poly_count(m) + m.rects.count, wires.c_str(), Magnet_area(m) * 1e4,
                                 Magnet_maxradius(m) * 1e2, self.material.mur, temp.c_str());
        });
}
