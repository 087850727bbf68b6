// Monte Carlo tolerance study and its first-order estimate.
//
// A trial's harmonics come from the closed-form edge sums of the magnet's
// exact harmonics (PolyBlocks_harmonics_exact, magnet/harmonics.cpp): with
// c_e = (B_r . d) conj(d) / (2 pi |d|^2) for the edge d of a block,
// w_V = c_(edge leaving V) - c_(edge arriving at V) and q_V = r / (V - centre),
//   B_k + i A_k = -(1/k) sum_V w_V q_V^k  (k >= 1),
// and B_0 + i A_0 is the field B_y + i B_x at the centre, plus the orders
// 360 l + k that the 360-point sampling folds into order k where a vertex is
// near enough the circle for them to count; so a study's nominal harmonics
// are those of `analyse`.  Valid while no edge meets the circle.
//
// Two evaluation paths:
// - Remanence and easy-axis errors only: the harmonics are linear in each
//   block's remanence, so per block the harmonics of a unit B_x and a unit B_y
//   (H^x_j, H^y_j) are computed once and a trial's change is
//     sum_j (B'_xj - B_xj) H^x_j + (B'_yj - B_yj) H^y_j,
//   B'_j = (1 + eps_j) R(delta_j) B_j.
// - With position or rotation errors: every block is placed anew (vertices
//   g + d + R(theta) (V - g) about its area centroid g, remanence turned by
//   theta + delta and scaled) and the edge sums are taken over all of them.
//
// - Permeable blocks (material.mur other than 1): the nominal field plus the
//   remanence errors through the permeable responses H^x_j, H^y_j, plus the
//   shifts and turns times the permeable derivatives (permeable_responses).
//
// First-order estimate.  With C_jk the nominal harmonics of block j and
// gamma_j = g_j - centre (complex), the derivatives of B_k + i A_k are
//   remanence  eps:     C_jk
//   easy axis  delta:   -B_yj H^x_jk + B_xj H^y_jk
//   shift      dx, dy:  -(k + 1) C_j,k+1 / r  and  -i (k + 1) C_j,k+1 / r
//   rotation   theta:   -i (k + 1) (C_jk - gamma_j C_j,k+1 / r)
// (a shifted block's field is F(z - d); a block turned about g has the field
// e^(-i theta) F(g + e^(-i theta) (z - g)), F = B_y + i B_x).  The variance of
// the normal (skew) part from one source is 0.9733 sigma^2 times the sum of
// the squared real (imaginary) parts over the blocks.
//
// Iron wires (iron=dipole or induced): a trial places its blocks as above,
// magnetises the wires anew in their field (starting from the nominal
// magnetisation) and adds the wires' closed-form harmonics, so that a moved
// block also changes what the rods contribute.  The rods' response is
// linear in the blocks' field only below saturation, so the first-order
// estimate then takes central differences of that whole evaluation.
#include "analysis/tolerance.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <exception>
#include <limits>
#include <memory>
#include <thread>

#include "analysis/counter_random.h"
#include "analysis/log_histogram.h"
#include "core/constants.h"
#include "core/error.h"
#include "core/switch_table.h"
#include "core/text.h"
#include "magnet/harmonics.h"
#include "magnet/iron_magnetisation.h"
#include "magnet/modifiers.h"
#include "magnet/multipole_names.h"
#include "magnet/permeable.h"
#include "magnet/polygon.h"

namespace {

constexpr const char* kSource = "tolerance";
constexpr double kTruncation = 3.0;  // errors are drawn within +/- 3 sigma
// Variance of a standard normal truncated at +/- 3:
// 1 - 2 * 3 phi(3) / (2 Phi(3) - 1) = 1 - 6 * 0.0044318484 / 0.9973002039.
constexpr double kTruncatedVariance = 0.9733369246625415;
// Trials per chunk of statistics and chunks per wave: a wave's chunks run in
// parallel and their sums are then added in chunk order, which keeps the
// result independent of the thread count and the memory bounded.
constexpr int64_t kChunkTrials = 256;
constexpr int kWaveChunks = 64;

using Complex = std::complex<double>;

struct StudyBlock {
    std::vector<Point> vertices;  // clockwise
    Point centroid;
    double bx, by;
    // Magnetisation mu0 M that a placed block carries: the remanence at
    // mu_r = 1, the mean of the permeable solution over the block otherwise.
    double mx, my;
    double reach;  // largest distance of a vertex from the centroid, m
};

// A PolyBlock that views vertex storage it does not own; only the fields the
// field kernel reads (items, count) are set.
PolyBlock view_of(std::vector<Point>& vertices, double bx, double by) {
    PolyBlock block{};
    block.Bx = bx;
    block.By = by;
    block.vertices.items = vertices.data();
    block.vertices.count = static_cast<uint32_t>(vertices.size());
    block.vertices.capacity = block.vertices.count;
    block.vertices.elem_size = sizeof(Point);
    return block;
}

// ---- the magnet's blocks and their clearance ------------------------------

std::vector<StudyBlock> study_blocks(const Magnet& magnet) {
    std::vector<StudyBlock> blocks;
    auto add = [&](std::vector<Point> vertices, double bx, double by) {
        StudyBlock block{std::move(vertices), {0.0, 0.0}, bx, by, bx, by, 0.0};
        std::vector<Point> copy = block.vertices;
        const PolyBlock view = view_of(copy, bx, by);
        block.centroid = PolyBlock_centroid(view);
        for (const Point& p : block.vertices)
            block.reach = std::max(block.reach, std::hypot(p.x - block.centroid.x, p.y - block.centroid.y));
        blocks.push_back(std::move(block));
    };
    // Rectangles as their clockwise polygons, then the polygons.
    for (uint32_t i = 0; i < magnet.rects.count; ++i) {
        const RectBlock& b = dynarray_at<RectBlock>(magnet.rects, i);
        add({{b.x, b.y}, {b.x, b.y + b.dy}, {b.x + b.dx, b.y + b.dy}, {b.x + b.dx, b.y}}, b.B_rx, b.B_ry);
    }
    for (uint32_t i = 0; i < magnet.polys.count; ++i) {
        const PolyBlock& p = Magnet_poly(magnet, i);
        if (p.vertices.count == 0) continue;
        const Point* v = PolyBlock_points(p);
        add(std::vector<Point>(v, v + p.vertices.count), p.Bx, p.By);
    }
    return blocks;
}

// Every block, moved by the largest error the draws allow (3 sigma in x, in
// y and in angle), stays outside the circle.
void check_clearance(const std::vector<StudyBlock>& blocks, Point centre, double r, double dpos, double drot) {
    for (std::size_t j = 0; j < blocks.size(); ++j) {
        const StudyBlock& block = blocks[j];
        const double nearest =
            polygon_outline_distance(centre, block.vertices.data(), static_cast<uint32_t>(block.vertices.size()));
        // A chord of the turn is at most reach * angle long.
        const double largest_move =
            kTruncation * (std::sqrt(2.0) * dpos + block.reach * std::min(drot, kPi / kTruncation));
        if (!(nearest - largest_move > r))
            throw_error(kSource, string_printf("Block %zu comes within %g mm of the centre of the circle, which has a "
                                               "radius of %g mm (allowing for the largest errors): the harmonics need "
                                               "the circle free of magnet material",
                                               j + 1, 1e3 * (nearest - largest_move), 1e3 * r));
    }
}

// Displacements of a block: below a tenth of the smallest block's size.
// Larger ones move blocks into their neighbours and out of the model the
// study linearises about.
constexpr double kLargestDisplacementFraction = 0.1;

// dpos below a tenth of the smallest block's size 2 A / P (area over half
// the perimeter): the radius of the circle touching every edge of a block
// that has one (a wedge nearly does), otherwise, for a convex block, at least
// the radius of the largest circle inside it.
void check_displacement(const Magnet& magnet, double dpos) {
    if (dpos == 0.0) return;
    double smallest = std::numeric_limits<double>::infinity();
    std::size_t smallest_block = 0;
    const std::vector<StudyBlock> blocks = study_blocks(magnet);
    for (std::size_t j = 0; j < blocks.size(); ++j) {
        const std::vector<Point>& v = blocks[j].vertices;
        double perimeter = 0.0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            const Point& a = v[i];
            const Point& b = v[(i + 1) % v.size()];
            perimeter += std::hypot(b.x - a.x, b.y - a.y);
        }
        const double twice_area = std::fabs(polygon_twice_area(v.data(), static_cast<uint32_t>(v.size())));
        const double size = perimeter > 0.0 ? twice_area / perimeter : 0.0;
        if (size < smallest) {
            smallest = size;
            smallest_block = j + 1;
        }
    }
    if (blocks.empty()) return;
    const double limit = kLargestDisplacementFraction * smallest;
    if (!(dpos < limit))
        throw_error(kSource, string_printf("dpos=%g out of range: the rms displacement must be smaller than a tenth "
                                           "of the smallest block's size 2 area/perimeter, %g mm "
                                           "(Block %zu)",
                                           dpos, 1e3 * limit, smallest_block));
}

// The ranges of single options are the tolerance command's switch table
// rows, so that the command line and Python get the same rule and message.
void check_options(const Magnet& magnet, const ToleranceOptions& o) {
    auto fail = [](const std::string& message) { throw_error(kSource, message); };
    switch_range_check(kTolerance, "trials", static_cast<double>(o.trials), kSource);
    switch_range_check(kTolerance, "dbr", o.dbr, kSource);
    switch_range_check(kTolerance, "dangle", o.dangle, kSource);
    switch_range_check(kTolerance, "dpos", o.dpos, kSource);
    switch_range_check(kTolerance, "drot", o.drot, kSource);
    check_displacement(magnet, o.dpos);
    switch_range_check(kTolerance, "gfr", o.gfr, kSource);
    if (!(o.gfr > 0.0))
        fail(string_printf("The radius of the circle is %lg m: it must be a positive number", o.gfr));
    switch_range_check(kTolerance, "cx", o.cx, kSource);
    switch_range_check(kTolerance, "cy", o.cy, kSource);
    switch_range_check(kTolerance, "orders", o.orders, kSource);
    switch_range_check(kTolerance, "threads", o.threads, kSource);
    switch_range_check(kTolerance, "mur", o.material.mur, kSource);
    switch_range_check(kTolerance, "samples", o.samples, kSource);
    if (o.samples > o.trials)
        fail(string_printf("samples=%d out of range: a study of %lld trials has at most %lld samples", o.samples,
                           static_cast<long long>(o.trials), static_cast<long long>(o.trials)));
    if (o.material.mur != 1.0 && o.iron != IronMode::file)
        fail(string_printf("iron=%s with mur=%g: magnetised iron wires and permeable blocks are not supported "
                           "together; give mur=1 or iron=file",
                           IronMode_name(o.iron), o.material.mur));
    if (o.reference_order < -1 || o.reference_order >= o.orders)
        fail(string_printf("The reference order k = %d is not among the %d orders analysed", o.reference_order,
                           o.orders));
    if (o.iron == IronMode::file) {
        if (magnet.ironwires.count || magnet.copperwires.count || magnet.copperblocks.count ||
            magnet.ironplates != 0.0)
            fail(
                "The tolerance study handles magnets of polygon and rectangular blocks only (no wires, copper blocks "
                "or iron plates)");
        return;
    }
    switch_range_check(kTolerance, "bsat", o.bsat, kSource);
    if (magnet.copperwires.count || magnet.copperblocks.count || magnet.ironplates != 0.0)
        fail(string_printf("With iron=%s the tolerance study handles polygon and rectangular blocks and iron wires "
                           "only (no copper wires, copper blocks or iron plates)",
                           IronMode_name(o.iron)));
    // The wires' harmonics are taken in closed form, outside the circle.
    for (uint32_t i = 0; i < magnet.ironwires.count; ++i) {
        const IronWire& w = dynarray_at<IronWire>(magnet.ironwires, i);
        if (!(std::hypot(w.cx - o.cx, w.cy - o.cy) > o.gfr + std::fabs(w.r)))
            fail(string_printf("Iron wire %u reaches into the circle of radius %lg mm: the harmonics need the circle "
                               "free of iron",
                               i + 1, 1e3 * o.gfr));
    }
}

// ---- one trial ----------------------------------------------------------

struct Sigmas {
    double value[kToleranceSources];  // remanence (relative), easy axis (rad), position (m), rotation (rad)
};

Sigmas sigmas_of(const ToleranceOptions& o) {
    return {{o.dbr, o.dangle * kRadiansPerDegree, o.dpos, o.drot * kRadiansPerDegree}};
}

// What every worker shares, read only.
struct StudyData {
    std::vector<StudyBlock> blocks;
    Point centre;
    double r;
    int orders;
    Sigmas sigma;
    uint64_t seed;
    const CancelFlag* cancel;  // read before every trial
    bool exact_path;  // position or rotation errors
    // mu_r other than 1: unit_x, unit_y are the permeable responses; see
    // permeable_responses for `corrections`.
    bool permeable = false;
    std::vector<std::array<std::vector<Complex>, kToleranceSources + 1>> corrections;
    // Per block, the harmonics of a unit B_x and of a unit B_y, T per T,
    // orders + 1 of them (the estimate needs one order more).
    std::vector<std::vector<Complex>> unit_x, unit_y;
    std::vector<double> nominal_re, nominal_im;  // T
    std::vector<double> nominal_block_re, nominal_block_im;  // T: the blocks' part of nominal_re, nominal_im
    double units;                                // 1e4 / |B_n + i A_n|, the nominal reference harmonic
    int reference;
    Complex reference_direction;  // (B_n + i A_n) / |B_n + i A_n|, nominal
    // Iron wires magnetised in every trial (iron other than file).
    bool iron = false;
    IronMagnetisationOptions iron_options;
    std::vector<IronWire> wires;                           // as magnetised in the nominal magnet
    std::vector<double> nominal_wire_re, nominal_wire_im;  // T: the wires' part of nominal_re, nominal_im
    // With iron wires or permeable blocks, per block and source the
    // derivative of B_k + i A_k (position: x, then y in the last row), T per
    // unit of the error (at mu_r other than 1 only position and rotation).
    std::vector<std::array<std::vector<Complex>, kToleranceSources + 1>> derivatives;
    // The kept trials' harmonics: trial t < size() writes slot t only.
    std::vector<ToleranceSample>* samples = nullptr;
};

// Per-thread working storage.
struct Worker {
    explicit Worker(const StudyData& data)
        : placed(data.blocks.size()),
          views(data.blocks.size()),
          error(kToleranceSources + 1, std::vector<double>(data.blocks.size(), 0.0)),
          change_re(data.orders),
          change_im(data.orders),
          trial_re(data.orders),
          trial_im(data.orders),
          terms(std::make_unique<field_kernel::PowerTerms>()),
          histograms(3 * data.orders),
          wires(data.wires),
          wire_normal(vector_new(static_cast<uint32_t>(data.orders))),
          wire_skew(vector_new(static_cast<uint32_t>(data.orders))) {
        for (std::size_t j = 0; j < data.blocks.size(); ++j) {
            placed[j] = data.blocks[j].vertices;
            views[j] = view_of(placed[j], data.blocks[j].bx, data.blocks[j].by);
        }
    }
    std::vector<std::vector<Point>> placed;  // vertices of the blocks as placed in the trial
    std::vector<PolyBlock> views;            // the blocks as placed, viewing `placed`
    std::vector<std::vector<double>> error;  // per source (position: x, then y in the last row), per block
    std::vector<double> change_re, change_im, trial_re, trial_im;
    std::unique_ptr<field_kernel::PowerTerms> terms;
    LogHistograms histograms;  // per order: |change| of normal, skew, magnitude, in units
    std::vector<IronWire> wires;  // the trial's iron wires
    OwnedVector wire_normal, wire_skew;  // their harmonics, T
    IronStop iron_stop = IronStop::converged;  // the trial's magnetisation
    int iron_sweeps = 0;
};

// Sums over the trials of one chunk, per order.
struct ChunkSums {
    std::vector<double> normal, skew, normal_sq, skew_sq, magnitude_fourth;
    double strength = 0.0;  // change of the reference harmonic along its nominal direction, units
    double strength_sq = 0.0;
    int64_t iron_not_converged = 0;  // trials whose wires' magnetisation did not converge
    int iron_sweeps_max = 0;
    explicit ChunkSums(int orders)
        : normal(orders), skew(orders), normal_sq(orders), skew_sq(orders), magnitude_fourth(orders) {}
    void clear() {
        for (auto* v : {&normal, &skew, &normal_sq, &skew_sq, &magnitude_fourth}) std::fill(v->begin(), v->end(), 0.0);
        strength = strength_sq = 0.0;
        iron_not_converged = 0;
        iron_sweeps_max = 0;
    }
};

// The draws of one trial, per source (position: x, then y in the last row)
// and block, into error[source][block].
void draw_trial_errors(const Sigmas& sigmas, uint64_t seed, int64_t trial, std::size_t n,
                       std::vector<std::vector<double>>& error) {
    for (int s = 0; s < kToleranceSources; ++s) {
        const double sigma = sigmas.value[s];
        if (sigma == 0.0) continue;
        // One stream per trial and source: a source's draws stay the same
        // whichever other sources are switched on.
        CounterNormal random(seed, static_cast<uint64_t>(trial), static_cast<uint64_t>(s), kTruncation);
        for (std::size_t j = 0; j < n; ++j) {
            error[s][j] = sigma * random.normal();
            if (s == static_cast<int>(ToleranceSource::position)) error[kToleranceSources][j] = sigma * random.normal();
        }
    }
}

void draw_errors(const StudyData& data, int64_t trial, Worker& w) {
    draw_trial_errors(data.sigma, data.seed, trial, data.blocks.size(), w.error);
}

// Places block b with the given errors: vertices g + d + R(theta) (V - g)
// about its area centroid g, magnetisation (mx, my) turned by theta + delta
// and scaled by 1 + eps.  With every error zero the vertices are those of b up to the
// rounding of the shift to g and back.
void place_block(const StudyBlock& b, double eps, double delta, double dx, double dy, double theta, Point* placed,
                 PolyBlock* view) {
    const double ct = std::cos(theta);
    const double st = std::sin(theta);
    const double gx = b.centroid.x + dx;
    const double gy = b.centroid.y + dy;
    for (std::size_t k = 0; k < b.vertices.size(); ++k) {
        const double x = b.vertices[k].x - b.centroid.x;
        const double y = b.vertices[k].y - b.centroid.y;
        placed[k] = {gx + ct * x - st * y, gy + st * x + ct * y};
    }
    // The remanence turns by theta + delta: R(theta) R(delta).
    const double cd = std::cos(delta);
    const double sd = std::sin(delta);
    const double c = ct * cd - st * sd;
    const double s = st * cd + ct * sd;
    const double f = 1.0 + eps;
    view->Bx = f * (c * b.mx - s * b.my);
    view->By = f * (s * b.mx + c * b.my);
}

// A DynArray that views a vector's storage; it owns nothing.
template <class T>
DynArray array_view(std::vector<T>& items) {
    DynArray view{};
    view.items = items.data();
    view.count = view.capacity = view.min_capacity = static_cast<uint32_t>(items.size());
    view.elem_size = sizeof(T);
    return view;
}

// Magnetises the worker's iron wires, from the nominal magnetisation, in the
// field of its blocks as placed, and fills w.wire_normal, w.wire_skew with
// the wires' harmonics, T.
IronMagnetisationResult magnetise_wires(const StudyData& data, Worker& w, const IronMagnetisationOptions& options) {
    std::copy(data.wires.begin(), data.wires.end(), w.wires.begin());
    Magnet magnet{};  // the trial's blocks and wires, a view of the worker's storage
    magnet.polys = array_view(w.views);
    magnet.ironwires = array_view(w.wires);
    IronMagnetisationResult iron = Magnet_magnetise_iron(&magnet, options);
    IronWires_harmonics(magnet, &iron.moments, data.centre, data.r, w.wire_normal.get(), w.wire_skew.get());
    return iron;
}

// Adds to w.change_re/im the change that the trial's remanence and
// easy-axis errors make through the unit responses:
//   sum_j (B'_xj - B_xj) H^x_j + (B'_yj - B_yj) H^y_j,  B'_j = (1 + eps_j) R(delta_j) B_j.
void add_remanence_change(const StudyData& data, Worker& w) {
    const std::size_t n = data.blocks.size();
    const int orders = data.orders;
    const auto& eps = w.error[static_cast<int>(ToleranceSource::remanence)];
    const auto& delta = w.error[static_cast<int>(ToleranceSource::easy_axis)];
    for (std::size_t j = 0; j < n; ++j) {
        const StudyBlock& b = data.blocks[j];
        const double c = std::cos(delta[j]);
        const double s = std::sin(delta[j]);
        const double f = 1.0 + eps[j];
        const double dbx = f * (c * b.bx - s * b.by) - b.bx;
        const double dby = f * (s * b.bx + c * b.by) - b.by;
        const Complex* hx = data.unit_x[j].data();
        const Complex* hy = data.unit_y[j].data();
        for (int k = 0; k < orders; ++k) {
            w.change_re[k] += dbx * hx[k].real() + dby * hy[k].real();
            w.change_im[k] += dbx * hx[k].imag() + dby * hy[k].imag();
        }
        // The blocks stay in place; the wires see their new remanence.
        w.views[j].Bx = b.bx + dbx;
        w.views[j].By = b.by + dby;
    }
}

// The change of the harmonics in the trial, T, into w.change_re/im.
void trial_change(const StudyData& data, int64_t trial, Worker& w) {
    draw_errors(data, trial, w);
    const std::size_t n = data.blocks.size();
    const int orders = data.orders;
    const auto& eps = w.error[static_cast<int>(ToleranceSource::remanence)];
    const auto& delta = w.error[static_cast<int>(ToleranceSource::easy_axis)];
    if (!data.exact_path) {
        std::fill(w.change_re.begin(), w.change_re.end(), 0.0);
        std::fill(w.change_im.begin(), w.change_im.end(), 0.0);
        add_remanence_change(data, w);
    } else {
        const auto& dx = w.error[static_cast<int>(ToleranceSource::position)];
        const auto& dy = w.error[kToleranceSources];
        const auto& theta = w.error[static_cast<int>(ToleranceSource::rotation)];
        // Permeable blocks: placed with their mean magnetisation (remanence
        // errors apart), plus the remanence errors through the responses and
        // the first-order corrections of the shifts and turns.
        const bool split = data.permeable;
        for (std::size_t j = 0; j < n; ++j)
            place_block(data.blocks[j], split ? 0.0 : eps[j], split ? 0.0 : delta[j], dx[j], dy[j], theta[j],
                        w.placed[j].data(), &w.views[j]);
        PolyBlocks_harmonics_exact(w.views.data(), static_cast<uint32_t>(n), data.centre, data.r, orders,
                                   w.trial_re.data(), w.trial_im.data(), w.terms.get());
        for (int k = 0; k < orders; ++k) {
            w.change_re[k] = w.trial_re[k] - data.nominal_block_re[k];
            w.change_im[k] = w.trial_im[k] - data.nominal_block_im[k];
        }
        if (split) {
            add_remanence_change(data, w);
            const int rows[3] = {static_cast<int>(ToleranceSource::position), kToleranceSources,
                                 static_cast<int>(ToleranceSource::rotation)};
            for (std::size_t j = 0; j < n; ++j)
                for (const int row : rows) {
                    const std::vector<Complex>& d = data.corrections[j][row];
                    const double e = w.error[row][j];
                    if (d.empty() || e == 0.0) continue;
                    for (int k = 0; k < orders; ++k) {
                        w.change_re[k] += e * d[k].real();
                        w.change_im[k] += e * d[k].imag();
                    }
                }
        }
    }
    if (!data.iron) return;
    const IronMagnetisationResult iron = magnetise_wires(data, w, data.iron_options);
    w.iron_stop = iron.stop;
    w.iron_sweeps = iron.iterations;
    for (int k = 0; k < orders; ++k) {
        w.change_re[k] += w.wire_normal[k] - data.nominal_wire_re[k];
        w.change_im[k] += w.wire_skew[k] - data.nominal_wire_im[k];
    }
}

void run_chunk(const StudyData& data, int64_t first, int64_t last, Worker& w, ChunkSums& sums) {
    sums.clear();
    const double u = data.units;
    const Complex direction = data.reference_direction;
    for (int64_t trial = first; trial < last; ++trial) {
        throw_if_cancelled(data.cancel, kSource);
        trial_change(data, trial, w);
        // Each kept trial has its own slot, so workers never share one.
        if (data.samples && trial < static_cast<int64_t>(data.samples->size())) {
            ToleranceSample& sample = (*data.samples)[static_cast<std::size_t>(trial)];
            sample.trial = trial;
            sample.normal.resize(data.orders);
            sample.skew.resize(data.orders);
            for (int k = 0; k < data.orders; ++k) {
                sample.normal[k] = data.nominal_re[k] + w.change_re[k];
                sample.skew[k] = data.nominal_im[k] + w.change_im[k];
            }
        }
        if (data.iron) {
            if (w.iron_stop != IronStop::converged) ++sums.iron_not_converged;
            sums.iron_sweeps_max = std::max(sums.iron_sweeps_max, w.iron_sweeps);
        }
        // Re(change conj(direction)): the part of the change that scales the reference.
        const double strength =
            u * (w.change_re[data.reference] * direction.real() + w.change_im[data.reference] * direction.imag());
        sums.strength += strength;
        sums.strength_sq += strength * strength;
        for (int k = 0; k < data.orders; ++k) {
            const double dn = w.change_re[k] * u;
            const double ds = w.change_im[k] * u;
            const double m2 = dn * dn + ds * ds;
            sums.normal[k] += dn;
            sums.skew[k] += ds;
            sums.normal_sq[k] += dn * dn;
            sums.skew_sq[k] += ds * ds;
            sums.magnitude_fourth[k] += m2 * m2;
            w.histograms.add(3 * k, dn);
            w.histograms.add(3 * k + 1, ds);
            w.histograms.add(3 * k + 2, std::sqrt(m2));
        }
    }
}

// ---- first-order estimate -----------------------------------------------

void first_order_estimate(const StudyData& data, std::vector<ToleranceOrder>* orders) {
    const int K = data.orders;
    const double r = data.r;
    const double u2 = data.units * data.units;
    for (int k = 0; k < K; ++k) {
        double var_re[kToleranceSources] = {};
        double var_im[kToleranceSources] = {};
        for (std::size_t j = 0; j < data.blocks.size(); ++j) {
            const StudyBlock& b = data.blocks[j];
            const Complex* hx = data.unit_x[j].data();
            const Complex* hy = data.unit_y[j].data();
            const Complex c_k = b.bx * hx[k] + b.by * hy[k];
            const Complex c_next = b.bx * hx[k + 1] + b.by * hy[k + 1];
            const Complex gamma(b.centroid.x - data.centre.x, b.centroid.y - data.centre.y);
            const Complex i(0.0, 1.0);
            const double n1 = k + 1.0;
            Complex d_eps = c_k;
            Complex d_delta = -b.by * hx[k] + b.bx * hy[k];
            Complex d_x = -n1 * c_next / r;
            Complex d_y = -i * n1 * c_next / r;
            Complex d_theta = -i * n1 * (c_k - gamma * c_next / r);
            const auto difference = [&](int row) {
                const std::vector<Complex>& d = data.derivatives[j][row];
                return d.empty() ? Complex{} : d[k];
            };
            if (data.permeable) {
                d_x = difference(static_cast<int>(ToleranceSource::position));
                d_y = difference(kToleranceSources);
                d_theta = difference(static_cast<int>(ToleranceSource::rotation));
            }
            if (data.iron) {
                d_eps = difference(static_cast<int>(ToleranceSource::remanence));
                d_delta = difference(static_cast<int>(ToleranceSource::easy_axis));
                d_x = difference(static_cast<int>(ToleranceSource::position));
                d_y = difference(kToleranceSources);
                d_theta = difference(static_cast<int>(ToleranceSource::rotation));
            }
            auto add = [&](ToleranceSource s, Complex d) {
                var_re[static_cast<int>(s)] += d.real() * d.real();
                var_im[static_cast<int>(s)] += d.imag() * d.imag();
            };
            add(ToleranceSource::remanence, d_eps);
            add(ToleranceSource::easy_axis, d_delta);
            add(ToleranceSource::position, d_x);
            add(ToleranceSource::position, d_y);
            add(ToleranceSource::rotation, d_theta);
        }
        ToleranceOrder& o = (*orders)[k];
        double total_re = 0.0;
        double total_im = 0.0;
        for (int s = 0; s < kToleranceSources; ++s) {
            const double scale = kTruncatedVariance * data.sigma.value[s] * data.sigma.value[s] * u2;
            const double vr = scale * var_re[s];
            const double vi = scale * var_im[s];
            o.estimate_normal_by_source[s] = std::sqrt(vr);
            o.estimate_skew_by_source[s] = std::sqrt(vi);
            o.estimate_magnitude_by_source[s] = std::sqrt(vr + vi);
            total_re += vr;
            total_im += vi;
        }
        o.estimate_normal = std::sqrt(total_re);
        o.estimate_skew = std::sqrt(total_im);
        o.estimate_magnitude = std::sqrt(total_re + total_im);
    }
}

// With iron wires: central differences of the whole evaluation (blocks and
// wires magnetised again) per block and per source whose sigma is not zero,
// into data->derivatives.  The steps keep the truncation error (h/L)^2 below
// 1e-8 of the derivative for features L of a millimetre; the iteration is
// run to 1e-12 T so that its residue stays far below the differences.
void iron_derivatives(StudyData* data) {
    const double step[kToleranceSources + 1] = {1e-4, 1e-4, 1e-6, 1e-4, 1e-6};  // eps, rad, m, rad, m
    const int source_of_row[kToleranceSources + 1] = {0, 1, 2, 3, 2};
    IronMagnetisationOptions options = data->iron_options;
    options.tolerance = 1e-12;
    const std::size_t n = data->blocks.size();
    const int K = data->orders;
    Worker w(*data);
    std::vector<double> plus_re(K), plus_im(K), minus_re(K), minus_im(K);
    const auto evaluate = [&](std::size_t j, const double* e, double* re, double* im) {
        place_block(data->blocks[j], e[0], e[1], e[2], e[4], e[3], w.placed[j].data(), &w.views[j]);
        PolyBlocks_harmonics_exact(w.views.data(), static_cast<uint32_t>(n), data->centre, data->r, K, re, im,
                                   w.terms.get());
        magnetise_wires(*data, w, options);
        for (int k = 0; k < K; ++k) {
            re[k] += w.wire_normal[k];
            im[k] += w.wire_skew[k];
        }
    };
    data->derivatives.assign(n, {});
    for (std::size_t j = 0; j < n; ++j) {
        for (int row = 0; row <= kToleranceSources; ++row) {
            if (data->sigma.value[source_of_row[row]] == 0.0) continue;
            double e[kToleranceSources + 1] = {};
            e[row] = step[row];
            evaluate(j, e, plus_re.data(), plus_im.data());
            e[row] = -step[row];
            evaluate(j, e, minus_re.data(), minus_im.data());
            std::vector<Complex>& d = data->derivatives[j][row];
            d.resize(K);
            for (int k = 0; k < K; ++k)
                d[k] = Complex(plus_re[k] - minus_re[k], plus_im[k] - minus_im[k]) / (2.0 * step[row]);
        }
        // Block j back in its nominal place.
        w.placed[j] = data->blocks[j].vertices;
        w.views[j].Bx = data->blocks[j].bx;
        w.views[j].By = data->blocks[j].by;
    }
}

// ---- the Monte Carlo loop -------------------------------------------------

// Runs the chunks [first, first + count) on up to `threads` threads, the
// calling one included; rethrows a worker's exception after all have joined.
void run_wave(const StudyData& data, int64_t trials, int64_t first, int count, std::vector<Worker>& workers,
              std::vector<ChunkSums>& sums) {
    std::atomic<int> next{0};
    auto work = [&](Worker& w) {
        for (int c = next.fetch_add(1); c < count; c = next.fetch_add(1)) {
            const int64_t begin = (first + c) * kChunkTrials;
            run_chunk(data, begin, std::min(trials, begin + kChunkTrials), w, sums[c]);
        }
    };
    const int helpers = std::min<int>(static_cast<int>(workers.size()), count) - 1;
    if (helpers <= 0) {
        work(workers[0]);
        return;
    }
    std::vector<std::exception_ptr> failures(helpers + 1);
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (int t = 1; t <= helpers; ++t)
        threads.emplace_back([&, t] {
            try {
                work(workers[t]);
            } catch (...) {
                failures[t] = std::current_exception();
            }
        });
    try {
        work(workers[0]);
    } catch (...) {
        failures[0] = std::current_exception();
    }
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

// ---- permeable blocks -------------------------------------------------------

// The study's blocks as one magnet of polygons, numbered as the study numbers them.
OwnedMagnet blocks_magnet(const std::vector<StudyBlock>& blocks) {
    OwnedMagnet magnet;
    for (const StudyBlock& b : blocks) {
        PolyBlock poly{};
        poly.Bx = b.bx;
        poly.By = b.by;
        dynarray_init_capacity(&poly.vertices, sizeof(Point), static_cast<uint32_t>(b.vertices.size()));
        for (const Point& v : b.vertices) dynarray_push(&poly.vertices, v);
        dynarray_push(&magnet->polys, poly);
    }
    return magnet;
}

// At mu_r other than 1.  The permeable field is linear in the remanences, so
// per block the permeable magnet's harmonics for a unit B_x and a unit B_y of
// that block alone go into data->unit_x, unit_y (orders + 1 of them), and a
// trial's remanence errors are exact through them.  Shifts and turns change
// the geometry and so the solution: per block and source with a sigma, the
// derivative of the harmonics by central differences of two permeable solves
// with the block moved (one matrix for every move), with steps of 1e-4 of the block's reach and 1e-4 rad (truncation
// (1e-4)^2, the solves run to 1e-13), into data->derivatives.  A trial is
// then linear in its shifts and turns; the terms of second order that a
// full solve per trial keeps are of the relative size of a shift over the
// block size (2e-3 for 20 um on a 1 cm block).
void permeable_responses(const ToleranceOptions& options, StudyData* data) {
    const int K = options.orders;
    const PermeableOptions solve{
        .mur = options.material.mur, .tolerance = 1e-13, .cancel = options.cancel, .threads = options.threads};
    const OwnedMagnet magnet = blocks_magnet(data->blocks);
    // The harmonics of a solution, orders + 1 of them; its own scratch per thread.
    auto harmonics = [&](const PermeableResult& solution, std::vector<Complex>* out) {
        if (solution.stop != PermeableStop::converged)
            throw_error(kSource, "the permeable solution of the blocks did not converge: " + solution.message);
        const Magnet& cells = *solution.magnet;
        std::vector<double> re(K + 1), im(K + 1);
        const auto terms = std::make_unique<field_kernel::PowerTerms>();
        PolyBlocks_harmonics_exact(dynarray_items<PolyBlock>(cells.polys), cells.polys.count, data->centre, data->r,
                                   K + 1, re.data(), im.data(), terms.get());
        out->resize(K + 1);
        for (int k = 0; k <= K; ++k) (*out)[k] = {re[k], im[k]};
    };
    const std::vector<PermeableResult> responses = Magnet_permeable_unit_responses(*magnet, solve);
    const std::size_t n = data->blocks.size();
    // The blocks' own harmonics at mu_r = 1 (the shapes of the placed blocks).
    const std::vector<std::vector<Complex>> shape_x = data->unit_x, shape_y = data->unit_y;
    for (std::size_t j = 0; j < n; ++j) {
        harmonics(responses[2 * j], &data->unit_x[j]);
        harmonics(responses[2 * j + 1], &data->unit_y[j]);
    }

    // The nominal solution's mean magnetisation per block, by cell area: the
    // solution is linear in the remanences, sum_b B_xb phi^x_b + B_yb phi^y_b
    // over the unit responses (which share their cells).
    {
        const PermeableResult& cells = responses.front();
        std::vector<double> area(n, 0.0), mx(n, 0.0), my(n, 0.0);
        for (uint32_t c = 0; c < cells.magnet->polys.count; ++c) {
            const PolyBlock& cell = Magnet_poly(*cells.magnet, c);
            double cx = 0.0;
            double cy = 0.0;
            for (std::size_t b = 0; b < n; ++b) {
                const PolyBlock& x = Magnet_poly(*responses[2 * b].magnet, c);
                const PolyBlock& y = Magnet_poly(*responses[2 * b + 1].magnet, c);
                cx += data->blocks[b].bx * x.Bx + data->blocks[b].by * y.Bx;
                cy += data->blocks[b].bx * x.By + data->blocks[b].by * y.By;
            }
            const double a = 0.5 * std::fabs(polygon_twice_area(PolyBlock_points(cell), cell.vertices.count));
            const uint32_t block = cells.cell_block[c];
            area[block] += a;
            mx[block] += a * cx;
            my[block] += a * cy;
        }
        for (std::size_t j = 0; j < n; ++j) {
            data->blocks[j].mx = mx[j] / area[j];
            data->blocks[j].my = my[j] / area[j];
        }
    }

    // Per block and source with a sigma: the block shifted (turned) by +h and
    // -h, carrying its remanence turned with it; all moves solved with one
    // matrix (Magnet_permeable_moved).  Source rows: position x, position y
    // (the last row), rotation.
    const int rows[3] = {static_cast<int>(ToleranceSource::position), kToleranceSources,
                         static_cast<int>(ToleranceSource::rotation)};
    struct MoveOf {
        std::size_t block;
        int row;
        double h;
    };
    std::vector<PermeableMove> moves;
    std::vector<MoveOf> move_of;
    for (std::size_t j = 0; j < n; ++j) {
        const StudyBlock& b = data->blocks[j];
        for (const int row : rows) {
            const int source = row == kToleranceSources ? static_cast<int>(ToleranceSource::position) : row;
            if (data->sigma.value[source] == 0.0) continue;
            const double h = row == static_cast<int>(ToleranceSource::rotation) ? 1e-4 : 1e-4 * b.reach;
            for (const double sign : {1.0, -1.0}) {
                const double dx = row == static_cast<int>(ToleranceSource::position) ? sign * h : 0.0;
                const double dy = row == kToleranceSources ? sign * h : 0.0;
                const double theta = row == static_cast<int>(ToleranceSource::rotation) ? sign * h : 0.0;
                PermeableMove move{.block = static_cast<uint32_t>(j), .vertices = std::vector<Point>(b.vertices.size())};
                // The block's remanence (not its mean magnetisation) turns with it.
                StudyBlock remanent = b;
                remanent.mx = b.bx;
                remanent.my = b.by;
                PolyBlock view{};
                place_block(remanent, 0.0, 0.0, dx, dy, theta, move.vertices.data(), &view);
                move.bx = view.Bx;
                move.by = view.By;
                moves.push_back(std::move(move));
                move_of.push_back({j, row, h});
            }
        }
    }
    std::vector<std::vector<Complex>> moved(moves.size());
    Magnet_permeable_moved(*magnet, moves, solve,
                           [&](std::size_t move, const PermeableResult& solution) { harmonics(solution, &moved[move]); });

    data->derivatives.assign(n, {});
    data->corrections.assign(n, {});
    // Moves come in pairs +h, -h.
    for (std::size_t m = 0; m + 1 < moves.size(); m += 2) {
        const auto [j, row, h] = move_of[m];
        const StudyBlock& b = data->blocks[j];
        const std::vector<Complex>& plus = moved[m];
        const std::vector<Complex>& minus = moved[m + 1];
        std::vector<Complex>& d = data->derivatives[j][row];
        d.resize(K + 1);
        for (int k = 0; k <= K; ++k) d[k] = (plus[k] - minus[k]) / (2.0 * h);
        // The block placed rigidly with its mean magnetisation M has the
        // derivatives (the shape's harmonics S_k = M_x H^x_k + M_y H^y_k
        // of the block at mu_r = 1, gamma its centroid from the centre)
        //   shift x: -(k + 1) S_(k+1) / r,  y: -i (k + 1) S_(k+1) / r,
        //   turn: -i (k + 1) (S_k - gamma S_(k+1) / r);
        // the correction is the permeable derivative less that one.
        std::vector<Complex>& c = data->corrections[j][row];
        c.resize(K);
        const Complex i(0.0, 1.0);
        const Complex gamma(b.centroid.x - data->centre.x, b.centroid.y - data->centre.y);
        for (int k = 0; k < K; ++k) {
            const Complex s_k = b.mx * shape_x[j][k] + b.my * shape_y[j][k];
            const Complex s_next = b.mx * shape_x[j][k + 1] + b.my * shape_y[j][k + 1];
            const double n1 = k + 1.0;
            Complex rigid = -i * n1 * (s_k - gamma * s_next / data->r);
            if (row == static_cast<int>(ToleranceSource::position)) rigid = -n1 * s_next / data->r;
            if (row == kToleranceSources) rigid = -i * n1 * s_next / data->r;
            c[k] = d[k] - rigid;
        }
    }
}

}  // namespace

ToleranceResult tolerance_study(const Magnet& table_magnet, const ToleranceOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    Material_check_temperature(options.material, kSource);
    // The table's remanence holds at 20 C: the study runs on the blocks at
    // the working temperature, Br(T) = Br (1 + alpha_br/100 (T - 20)); the
    // relative errors scale with it and the units do not change.
    const OwnedMagnet at_temp = Magnet_remanence_scaled(table_magnet, Material_br_scale(options.material));
    const Magnet& magnet = *at_temp;
    check_options(magnet, options);

    StudyData data;
    data.blocks = study_blocks(magnet);
    if (data.blocks.empty()) throw_error(kSource, "The magnet has no blocks to study");
    data.centre = {options.cx, options.cy};
    data.r = options.gfr;
    data.orders = options.orders;
    data.sigma = sigmas_of(options);
    data.seed = options.seed;
    data.cancel = options.cancel;
    data.exact_path = options.dpos > 0.0 || options.drot > 0.0;
    data.permeable = options.material.mur != 1.0;
    check_clearance(data.blocks, data.centre, data.r, data.sigma.value[2], data.sigma.value[3]);
    if (options.iron != IronMode::file) {
        data.iron = true;
        data.iron_options = {.model = IronMode_model(options.iron), .bsat = options.bsat};
        const IronWire* wires = dynarray_items<IronWire>(magnet.ironwires);
        data.wires.assign(wires, wires + magnet.ironwires.count);
    }

    // Nominal harmonics: per block for unit remanences, and of the whole magnet.
    const int K = options.orders;
    auto terms = std::make_unique<field_kernel::PowerTerms>();
    std::vector<double> re(K + 1), im(K + 1);
    for (StudyBlock& b : data.blocks) {
        std::vector<Complex> hx(K + 1), hy(K + 1);
        PolyBlock unit = view_of(b.vertices, 1.0, 0.0);
        PolyBlocks_harmonics_exact(&unit, 1, data.centre, data.r, K + 1, re.data(), im.data(), terms.get());
        for (int k = 0; k <= K; ++k) hx[k] = {re[k], im[k]};
        unit.Bx = 0.0;
        unit.By = 1.0;
        PolyBlocks_harmonics_exact(&unit, 1, data.centre, data.r, K + 1, re.data(), im.data(), terms.get());
        for (int k = 0; k <= K; ++k) hy[k] = {re[k], im[k]};
        data.unit_x.push_back(std::move(hx));
        data.unit_y.push_back(std::move(hy));
    }
    if (data.permeable) permeable_responses(options, &data);
    {
        std::vector<PolyBlock> views;
        for (StudyBlock& b : data.blocks) views.push_back(view_of(b.vertices, b.mx, b.my));
        data.nominal_block_re.assign(K, 0.0);
        data.nominal_block_im.assign(K, 0.0);
        PolyBlocks_harmonics_exact(views.data(), static_cast<uint32_t>(views.size()), data.centre, data.r, K,
                                   data.nominal_block_re.data(), data.nominal_block_im.data(), terms.get());
    }
    // The nominal field: the blocks' own at mu_r = 1, else the permeable
    // solution's (sum_j B_j . H_j over the responses, the solved field up to
    // the solver's tolerance).
    data.nominal_re = data.nominal_block_re;
    data.nominal_im = data.nominal_block_im;
    if (data.permeable)
        for (int k = 0; k < K; ++k) {
            Complex sum = 0.0;
            for (std::size_t j = 0; j < data.blocks.size(); ++j)
                sum += data.blocks[j].bx * data.unit_x[j][k] + data.blocks[j].by * data.unit_y[j][k];
            data.nominal_re[k] = sum.real();
            data.nominal_im[k] = sum.imag();
        }

    ToleranceResult result{};
    result.options = options;
    result.blocks = static_cast<int>(data.blocks.size());
    result.iron_stop = IronStop::converged;
    if (data.iron) {
        // The wires magnetised in the nominal magnet, from the table's B_here;
        // every trial starts from this state.
        Worker nominal(data);
        const IronMagnetisationResult iron = magnetise_wires(data, nominal, data.iron_options);
        result.iron_wires = static_cast<int>(data.wires.size());
        result.iron_stop = iron.stop;
        result.iron_message = iron.message;
        result.iron_iterations = iron.iterations;
        if (iron.stop != IronStop::converged) {
            result.wall_time = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return result;
        }
        data.wires = nominal.wires;
        data.nominal_wire_re.assign(nominal.wire_normal.get(), nominal.wire_normal.get() + K);
        data.nominal_wire_im.assign(nominal.wire_skew.get(), nominal.wire_skew.get() + K);
        for (int k = 0; k < K; ++k) {
            data.nominal_re[k] += data.nominal_wire_re[k];
            data.nominal_im[k] += data.nominal_wire_im[k];
        }
    }
    int reference = options.reference_order;
    if (reference < 0) {
        reference = 0;
        for (int k = 1; k < K; ++k)
            if (std::hypot(data.nominal_re[k], data.nominal_im[k]) >
                std::hypot(data.nominal_re[reference], data.nominal_im[reference]))
                reference = k;
    }
    result.options.reference_order = reference;
    check_reference_harmonic(data.nominal_re.data(), data.nominal_im.data(), K, reference, kSource);
    const Complex c_ref(data.nominal_re[reference], data.nominal_im[reference]);
    result.reference_harmonic = std::abs(c_ref);
    if (!(result.reference_harmonic > 0.0) || !std::isfinite(result.reference_harmonic))
        throw_error(kSource, string_printf("The nominal harmonic of the reference order (%d poles) is %lg T: the "
                                           "units need a non-zero reference",
                                           2 * reference + 2, result.reference_harmonic));
    data.units = 1e4 / result.reference_harmonic;
    data.reference = reference;
    data.reference_direction = c_ref / result.reference_harmonic;

    // Every worker holds a copy of the study's blocks and its own histograms
    // (some 100 kB for a 16-block ring); more workers than the processor's
    // hardware threads add memory and no speed, so the count is cut to them.
    const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    int threads = options.threads;
    if (threads == 0 || threads > hardware) threads = hardware;
    result.options.threads = threads;

    result.nominal_normal = data.nominal_re;
    result.nominal_skew = data.nominal_im;
    result.orders.assign(K, ToleranceOrder{});
    if (data.iron) iron_derivatives(&data);
    first_order_estimate(data, &result.orders);

    result.samples.assign(static_cast<std::size_t>(options.samples), ToleranceSample{});
    data.samples = &result.samples;

    // The Monte Carlo trials, wave by wave.
    std::vector<Worker> workers;
    workers.reserve(threads);
    for (int t = 0; t < threads; ++t) workers.emplace_back(data);
    std::vector<ChunkSums> wave_sums(kWaveChunks, ChunkSums(K));
    ChunkSums total(K);
    const int64_t chunks = (options.trials + kChunkTrials - 1) / kChunkTrials;
    for (int64_t first = 0; first < chunks; first += kWaveChunks) {
        const int count = static_cast<int>(std::min<int64_t>(kWaveChunks, chunks - first));
        run_wave(data, options.trials, first, count, workers, wave_sums);
        for (int c = 0; c < count; ++c)
            for (int k = 0; k < K; ++k) {
                total.normal[k] += wave_sums[c].normal[k];
                total.skew[k] += wave_sums[c].skew[k];
                total.normal_sq[k] += wave_sums[c].normal_sq[k];
                total.skew_sq[k] += wave_sums[c].skew_sq[k];
                total.magnitude_fourth[k] += wave_sums[c].magnitude_fourth[k];
            }
        for (int c = 0; c < count; ++c) {
            total.strength += wave_sums[c].strength;
            total.strength_sq += wave_sums[c].strength_sq;
            total.iron_not_converged += wave_sums[c].iron_not_converged;
            total.iron_sweeps_max = std::max(total.iron_sweeps_max, wave_sums[c].iron_sweeps_max);
        }
    }
    LogHistograms& histograms = workers[0].histograms;
    for (int t = 1; t < threads; ++t) histograms.merge(workers[t].histograms);

    const double n = static_cast<double>(options.trials);
    const double u = data.units;
    for (int k = 0; k < K; ++k) {
        ToleranceOrder& o = result.orders[k];
        o.nominal_normal = data.nominal_re[k] * u;
        o.nominal_skew = data.nominal_im[k] * u;
        o.mean_normal = o.nominal_normal + total.normal[k] / n;
        o.mean_skew = o.nominal_skew + total.skew[k] / n;
        o.rms_normal = std::sqrt(total.normal_sq[k] / n);
        o.rms_skew = std::sqrt(total.skew_sq[k] / n);
        const double mean_square = (total.normal_sq[k] + total.skew_sq[k]) / n;
        o.rms_magnitude = std::sqrt(mean_square);
        // Standard error of the mean square from the sample variance of
        // |change|^2, carried to the root: se(rms) = se(ms) / (2 rms).
        const double variance =
            n > 1.0 ? std::max(0.0, (total.magnitude_fourth[k] / n - mean_square * mean_square) * n / (n - 1.0)) : 0.0;
        o.rms_magnitude_error = o.rms_magnitude > 0.0 ? std::sqrt(variance / n) / (2.0 * o.rms_magnitude) : 0.0;
        o.p95_normal = histograms.quantile(3 * k, 0.95);
        o.p95_skew = histograms.quantile(3 * k + 1, 0.95);
        o.p95_magnitude = histograms.quantile(3 * k + 2, 0.95);
    }
    // One unit is 1e-4, i.e. 0.01 %, of the reference harmonic.
    result.strength_mean_percent = 0.01 * total.strength / n;
    result.strength_spread_percent = 0.01 * std::sqrt(total.strength_sq / n);
    result.trials_done = options.trials;
    result.iron_not_converged = total.iron_not_converged;
    result.iron_sweeps_max = total.iron_sweeps_max;
    result.wall_time = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

OwnedMagnet tolerance_trial_magnet(const Magnet& magnet, const ToleranceOptions& options, int64_t trial) {
    if (trial < 0) throw_error(kSource, string_printf("Trial %lld does not exist: trials count from 0",
                                                      static_cast<long long>(trial)));
    const std::vector<StudyBlock> blocks = study_blocks(magnet);
    const std::size_t n = blocks.size();
    std::vector<std::vector<double>> error(kToleranceSources + 1, std::vector<double>(n, 0.0));
    draw_trial_errors(sigmas_of(options), options.seed, trial, n, error);
    const auto& eps = error[static_cast<int>(ToleranceSource::remanence)];
    const auto& delta = error[static_cast<int>(ToleranceSource::easy_axis)];
    const auto& dx = error[static_cast<int>(ToleranceSource::position)];
    const auto& dy = error[kToleranceSources];
    const auto& theta = error[static_cast<int>(ToleranceSource::rotation)];

    // Everything but the blocks as it is; the blocks anew, in the study's order.
    Magnet copy = Magnet_copy(magnet);
    OwnedMagnet built(copy);
    for (uint32_t i = built->polys.count; i-- > 0;) {
        PolyBlock& block = Magnet_poly(*built, i);
        dynarray_destroy(&block.vertices);
    }
    DynArray named = built->polys;  // keeps the names of the table's polygons, which move to the new blocks
    dynarray_init(&built->polys, sizeof(PolyBlock));
    dynarray_clear(&built->rects);
    const uint32_t rects = magnet.rects.count;
    std::size_t j = 0;
    std::vector<Point> placed;
    for (uint32_t i = 0; i < rects + magnet.polys.count; ++i) {
        PolyBlock poly{};
        const bool from_poly = i >= rects;
        if (from_poly) poly.name = dynarray_at<PolyBlock>(named, i - rects).name;
        const bool empty = from_poly && Magnet_poly(magnet, i - rects).vertices.count == 0;
        if (empty) {
            poly.Bx = Magnet_poly(magnet, i - rects).Bx;
            poly.By = Magnet_poly(magnet, i - rects).By;
            dynarray_init(&poly.vertices, sizeof(Point));
        } else {
            const StudyBlock& b = blocks[j];
            placed.resize(b.vertices.size());
            PolyBlock view{};
            place_block(b, eps[j], delta[j], dx[j], dy[j], theta[j], placed.data(), &view);
            // A block that stays in place keeps its vertices to the bit.
            if (dx[j] == 0.0 && dy[j] == 0.0 && theta[j] == 0.0) placed = b.vertices;
            poly.Bx = view.Bx;
            poly.By = view.By;
            dynarray_init_capacity(&poly.vertices, sizeof(Point), static_cast<uint32_t>(placed.size()));
            for (const Point& p : placed) dynarray_push(&poly.vertices, p);
            ++j;
        }
        dynarray_push(&built->polys, poly);
    }
    dynarray_destroy(&named);
    return built;
}
