// Iron-rod shimming.
//
// Each site holds a rod of radius rmax filled to the proportion p_i (a solid
// rod of the same section, as the magnetisation model takes it).  A rod's
// exterior field is sum_k m_ik / (z - z_i)^(k+2): its dipole
// m_i0 = -p_i rmax^2 conj(F_i), F_i = B_y + i B_x the field it sees, grows
// with p_i, its induced moments m_ik with p_i^(k+1), and F_i depends on every
// other rod.  The harmonics H(p) are therefore mildly non-linear in p, and
//   minimise sum_(k cancelled) w_k^2 |E_k + H_k(p) - H_k(design)|^2,
//   0 <= p_i <= 1,
// with E = before - target the errors to cancel, is solved by damped
// Gauss-Newton: every trial magnetises the rods with the magnetisation
// iteration, so that the objective is the model's own, and the Jacobian
// dH/dp comes in closed form with the rods' coupling through their dipoles.
// The proportions found are magnetised once more, without the empty sites,
// for the reported magnet and harmonics.
#include "analysis/shim.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>

#include "analysis/analyse.h"
#include "analysis/bounded_lsq.h"
#include "core/constants.h"
#include "core/error.h"
#include "core/switch_table.h"
#include "core/text.h"
#include "io/block_table.h"
#include "magnet/multipole_names.h"
#include "magnet/polygon.h"

namespace {

using Complex = std::complex<double>;

constexpr const char* kSource = "shim";
constexpr double kM2ToMm2 = 1e6;
// Rods across one site's diameter at most: a site then holds up to 1e6 rods.
constexpr double kMaxRodsAcrossSite = 1000.0;
// Least damping of the proportions' steps, relative to |J|_F.
constexpr double kSmallestLambda = 1e-9;
// Relative gain of the objective below which a step is not worth taking:
// well above the noise that the magnetisation tolerance leaves in the
// harmonics, and below anything a shim could be asked to resolve.
constexpr double kFlatObjective = 1e-6;
// T: the rods' magnetisation to this (a 1e-12 T error in B_here moves the
// harmonics by some 1e-14 T per rod).
constexpr double kIronTolerance = 1e-12;

std::string site_text(int number, Point p) {
    return string_printf("Shim site %d at (%.4g, %.4g) mm", number, p.x * 1e3, p.y * 1e3);
}

// Does the disc of radius r about p meet the polygon (inside or across an edge)?
bool disc_meets_polygon(Point p, double r, const Point* v, uint32_t n) {
    return polygon_outline_distance(p, v, n) < r || polygon_contains(v, n, p);
}

void check_site(const Magnet& magnet, Point s, int number, const ShimOptions& o) {
    const double r = o.rmax;
    if (!std::isfinite(s.x) || !std::isfinite(s.y))
        throw_error(kSource, string_printf("Shim site %d has no finite position.", number));
    const double from_axis = std::hypot(s.x, s.y);
    if (!(from_axis > o.gfr + r))
        throw_error(kSource, site_text(number, s) + string_printf(" with radius %g mm meets the goal circle of radius "
                                                                  "%g mm.",
                                                                  r * 1e3, o.gfr * 1e3));
    for (uint32_t i = 0; i < magnet.rects.count; ++i) {
        const RectBlock& b = dynarray_at<RectBlock>(magnet.rects, i);
        const Point corners[4] = {{b.x, b.y}, {b.x, b.y + b.dy}, {b.x + b.dx, b.y + b.dy}, {b.x + b.dx, b.y}};
        if (disc_meets_polygon(s, r, corners, 4))
            throw_error(kSource, site_text(number, s) + string_printf(" meets Block %u.", i + 1));
    }
    for (uint32_t i = 0; i < magnet.polys.count; ++i) {
        const PolyBlock& b = Magnet_poly(magnet, i);
        if (disc_meets_polygon(s, r, PolyBlock_points(b), b.vertices.count)) {
            const std::string name = b.name ? std::string(b.name) : std::to_string(i + 1);
            throw_error(kSource, site_text(number, s) + " meets Poly " + name + ".");
        }
    }
    for (uint32_t i = 0; i < magnet.copperblocks.count; ++i) {
        const CopperBlock& b = dynarray_at<CopperBlock>(magnet.copperblocks, i);
        const Point corners[4] = {{b.x, b.y}, {b.x, b.y + b.dy}, {b.x + b.dx, b.y + b.dy}, {b.x + b.dx, b.y}};
        if (disc_meets_polygon(s, r, corners, 4))
            throw_error(kSource, site_text(number, s) + string_printf(" meets Copper block %u.", i + 1));
    }
    for (uint32_t i = 0; i < magnet.copperwires.count; ++i) {
        const CopperWire& w = dynarray_at<CopperWire>(magnet.copperwires, i);
        if (std::hypot(s.x - w.cx, s.y - w.cy) < r + w.r)
            throw_error(kSource, site_text(number, s) + string_printf(" meets Copper wire %u.", i + 1));
    }
    for (uint32_t i = 0; i < magnet.ironwires.count; ++i) {
        const IronWire& w = dynarray_at<IronWire>(magnet.ironwires, i);
        if (std::hypot(s.x - w.cx, s.y - w.cy) < r + w.r)
            throw_error(kSource, site_text(number, s) + string_printf(" meets Iron wire %u.", i + 1));
    }
}

void check_options(const ShimOptions& o) {
    if (o.site_list.empty()) {
        if (o.sites < 1) throw_error(kSource, string_printf("sites=%d: at least one shim site.", o.sites));
        switch_range_check(kShim, "sites", o.sites, kSource);
        if (!(o.rs > 0.0) || !std::isfinite(o.rs))
            throw_error(kSource, string_printf("The site circle rs=%g m must be positive.", o.rs));
        if (!std::isfinite(o.phase_deg)) throw_error(kSource, "The site phase must be a finite angle.");
    }
    if (!(o.rmax > 0.0) || !std::isfinite(o.rmax))
        throw_error(kSource, string_printf("The site radius rmax=%g m must be positive.", o.rmax));
    if (!(o.rod > 0.0) || !std::isfinite(o.rod))
        throw_error(kSource, string_printf("The rod diameter rod=%g m must be positive.", o.rod));
    // A site holds (2 rmax / rod)^2 rods at most; the whole-rod rounding
    // counts them in int, so the stock may not be finer than rmax / 500.
    if (2.0 * o.rmax / o.rod > kMaxRodsAcrossSite)
        throw_error(kSource, string_printf("The rod diameter rod=%g m is too fine for sites of radius rmax=%g m: "
                                           "at most %g rods across a site (rod >= %g m).",
                                           o.rod, o.rmax, kMaxRodsAcrossSite, 2.0 * o.rmax / kMaxRodsAcrossSite));
    if (!(o.gfr > 0.0) || !std::isfinite(o.gfr))
        throw_error(kSource, string_printf("The reference radius gfr=%g m must be positive.", o.gfr));
    if (o.orders < 1 || o.orders > 200) throw_error(kSource, string_printf("orders=%d: 1 to 200.", o.orders));
    if (o.reference_order < 0 || o.reference_order >= o.orders)
        throw_error(kSource, string_printf("The reference harmonic (order %d, %d-pole) is not among the %d orders.",
                                           o.reference_order + 1, 2 * (o.reference_order + 1), o.orders));
    for (const int poles : o.keep_poles)
        if (poles < 2 || poles % 2 != 0 || poles > 2 * o.orders)
            throw_error(kSource, string_printf("keep: %d is not the pole count of one of the %d orders (2, 4, ..., "
                                               "%d).",
                                               poles, o.orders, 2 * o.orders));
    for (std::size_t k = 0; k < o.weights.size(); ++k)
        if (!(o.weights[k] >= 0.0) || !std::isfinite(o.weights[k]))
            throw_error(kSource, string_printf("The weight of order %zu is not a non-negative number.", k + 1));
    const bool measured = !o.measured_normal.empty() || !o.measured_skew.empty();
    if (measured && (o.measured_normal.size() < static_cast<std::size_t>(o.orders) ||
                     o.measured_skew.size() < static_cast<std::size_t>(o.orders)))
        throw_error(kSource, string_printf("The measured harmonics hold %zu normal and %zu skew orders; %d needed.",
                                           o.measured_normal.size(), o.measured_skew.size(), o.orders));
    for (std::size_t k = 0; k < o.measured_normal.size(); ++k)
        if (!std::isfinite(o.measured_normal[k]) || (k < o.measured_skew.size() && !std::isfinite(o.measured_skew[k])))
            throw_error(kSource, string_printf("The measured harmonic of order %zu (%zu-pole) is not a finite number.",
                                               k + 1, 2 * (k + 1)));
    if (!(o.settle > 0.0)) throw_error(kSource, "The settling tolerance must be positive.");
    if (o.max_rounds < 1) throw_error(kSource, "At least one round.");
}

std::vector<Point> site_positions(const ShimOptions& o) {
    if (!o.site_list.empty()) return o.site_list;
    std::vector<Point> sites;
    for (int i = 0; i < o.sites; ++i) {
        const double angle = (o.phase_deg + 360.0 * i / o.sites) * kRadiansPerDegree;
        sites.push_back({o.rs * std::cos(angle), o.rs * std::sin(angle)});
    }
    return sites;
}

// The magnet with one iron wire of radius rmax per site whose proportion
// exceeds 0 (every site when all_sites), and its magnetisation once made.
struct ShimmedMagnet {
    OwnedMagnet magnet;
    IronMagnetisationResult iron;
    std::vector<int> wire_of_site;  // index in the wire list, -1 when left out
};

ShimmedMagnet with_sites(const Magnet& magnet, const std::vector<Point>& sites, const std::vector<double>& p,
                         double rmax, bool all_sites, const std::vector<int>* rods = nullptr) {
    ShimmedMagnet s{OwnedMagnet(Magnet_copy(magnet)), {}, std::vector<int>(sites.size(), -1)};
    for (std::size_t i = 0; i < sites.size(); ++i) {
        if (!all_sites && !(p[i] > 0.0) && !(rods && (*rods)[i] > 0)) continue;
        s.wire_of_site[i] = static_cast<int>(s.magnet->ironwires.count);
        dynarray_push(&s.magnet->ironwires, IronWire{sites[i].x, sites[i].y, 0.0, 0.0, rmax, p[i]});
    }
    return s;
}

// Harmonics of a magnet with its induced moments, complex, k = 0 .. orders-1.
std::vector<Complex> harmonics_of(const Magnet& magnet, const IronMoments& moments, double gfr, int orders) {
    OwnedVector normal(vector_new(static_cast<uint32_t>(orders)));
    OwnedVector skew(vector_new(static_cast<uint32_t>(orders)));
    Magnet_harmonics_iron(magnet, &moments, {0.0, 0.0}, gfr, normal.get(), skew.get());
    std::vector<Complex> h(orders);
    for (int k = 0; k < orders; ++k) h[k] = {normal[k], skew[k]};
    return h;
}

OwnedVector vector_of(const std::vector<Complex>& h, bool imaginary) {
    OwnedVector v(vector_new(static_cast<uint32_t>(h.size())));
    for (std::size_t k = 0; k < h.size(); ++k) v[k] = imaginary ? h[k].imag() : h[k].real();
    return v;
}

// Largest |h_k - target_k| over the cancelled orders, in units.
double largest_error(const std::vector<Complex>& h, const std::vector<Complex>& target, const std::vector<bool>& in,
                     double unit) {
    double worst = 0.0;
    for (std::size_t k = 0; k < h.size(); ++k)
        if (in[k]) {
            const Complex d = h[k] - target[k];
            worst = std::max({worst, std::fabs(d.real()), std::fabs(d.imag())});
        }
    return worst / std::fabs(unit);
}

// What a rejected trial gives back: the site wires' state and the moments.
struct RodState {
    std::vector<IronWire> wires;
    IronMoments moments;
};

RodState saved_state(const ShimmedMagnet& s) {
    const IronWire* w = dynarray_items<IronWire>(s.magnet->ironwires);
    return {std::vector<IronWire>(w, w + s.magnet->ironwires.count), s.iron.moments};
}

void restore_state(ShimmedMagnet* s, const RodState& state) {
    std::copy(state.wires.begin(), state.wires.end(), dynarray_items<IronWire>(s->magnet->ironwires));
    s->iron.moments = state.moments;
}

void set_proportions(ShimmedMagnet* s, const std::vector<double>& p) {
    for (std::size_t i = 0; i < p.size(); ++i)
        dynarray_at<IronWire>(s->magnet->ironwires, static_cast<uint32_t>(s->wire_of_site[i])).proportion = p[i];
}

// The objective's rows w_k (E_k + H_k - H_k(design)), normal then skew, for
// every cancelled order of weight above 0.
struct Objective {
    std::vector<int> orders;
    std::vector<double> weights;
    std::vector<Complex> offset;  // E_k - H_k(design), per order k

    std::vector<double> rows(const std::vector<Complex>& h) const {
        std::vector<double> r(2 * orders.size());
        for (std::size_t e = 0; e < orders.size(); ++e) {
            const Complex v = weights[e] * (offset[orders[e]] + h[orders[e]]);
            r[2 * e] = v.real();
            r[2 * e + 1] = v.imag();
        }
        return r;
    }
};

double sum_of_squares(const std::vector<double>& r) {
    double s = 0.0;
    for (double v : r) s += v * v;
    return s;
}

// dH_k/dp_i for every site i, with the rods' coupling through their dipoles.
// Raising p_c by dp changes rod c's dipole by -r^2 conj(F_c) dp; every rod j
// then sees the field dF_j = sum_(l != j) dm_l / (z_j - z_l)^2 and changes
// its dipole by dm_j = -p_j r^2 conj(dF_j), solved by sweeps.  A rod's
// induced moments grow as p^(n+1): d/dp = (n+1) m_n / p.  The harmonics of a
// dipole m at s are m (k+1) gfr^k / s^(k+2).
std::vector<std::vector<Complex>> shim_jacobian(const ShimmedMagnet& s, const std::vector<Point>& sites,
                                                const std::vector<double>& p, double rmax, double gfr, int orders,
                                                const CancelFlag* cancel) {
    const int n = static_cast<int>(sites.size());
    const int K = s.iron.moments.orders;
    const double area = rmax * rmax;
    std::vector<Complex> z(n), field(n);
    for (int i = 0; i < n; ++i) {
        const IronWire& w = dynarray_at<IronWire>(s.magnet->ironwires, static_cast<uint32_t>(s.wire_of_site[i]));
        z[i] = {sites[i].x, sites[i].y};
        field[i] = {w.B_yhere, w.B_xhere};
    }
    std::vector<Complex> coupling(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (i != j) coupling[i * n + j] = 1.0 / ((z[i] - z[j]) * (z[i] - z[j]));
    std::vector<std::vector<Complex>> unit_dipole(n, std::vector<Complex>(orders));
    for (int j = 0; j < n; ++j) {
        Complex term = 1.0 / (z[j] * z[j]);
        for (int k = 0; k < orders; ++k) {
            unit_dipole[j][k] = term * static_cast<double>(k + 1);
            term *= gfr / z[j];
        }
    }

    std::vector<std::vector<Complex>> columns(n, std::vector<Complex>(orders));
    std::vector<Complex> dm(n);
    std::vector<Complex> induced(K);
    for (int c = 0; c < n; ++c) {
        const Complex direct = -area * std::conj(field[c]);
        std::fill(dm.begin(), dm.end(), Complex{});
        dm[c] = direct;
        for (int sweep = 0; sweep < 200; ++sweep) {
            throw_if_cancelled(cancel, kSource);
            double change = 0.0;
            for (int i = 0; i < n; ++i) {
                Complex f{};
                for (int j = 0; j < n; ++j)
                    if (j != i) f += dm[j] * coupling[i * n + j];
                const Complex m = -p[i] * area * std::conj(f) + (i == c ? direct : Complex{});
                change = std::max(change, std::abs(m - dm[i]));
                dm[i] = m;
            }
            if (change <= 1e-14 * std::abs(direct)) break;
        }
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < orders; ++k) columns[c][k] += dm[j] * unit_dipole[j][k];
        if (K > 0 && p[c] > 0.0) {
            const int w = s.wire_of_site[c];
            const Complex* m = &s.iron.moments.values[static_cast<std::size_t>(w) * K];
            for (int k = 1; k <= K; ++k) induced[k - 1] = m[k - 1] * ((k + 1) / p[c]);
            IronWire moments_only = dynarray_at<IronWire>(s.magnet->ironwires, static_cast<uint32_t>(w));
            moments_only.proportion = 0.0;  // its dipole is in the sweeps above
            IronWire_harmonics_add(moments_only, induced.data(), K, {0.0, 0.0}, gfr, orders, columns[c].data());
        }
    }
    return columns;
}

// Whole rods per site, in the linear model r + J (p' - p) about the
// solution: one site at a time, the one whose proportion lies nearest a whole
// number of rods is fixed there and the free sites are solved again; then
// single rods are added, removed or moved between sites while that lowers
// the objective.
std::vector<int> whole_rods(const std::vector<double>& p, const std::vector<double>& r,
                            const std::vector<std::vector<Complex>>& jacobian, const Objective& objective,
                            double capacity, int most, const CancelFlag* cancel) {
    const int n = static_cast<int>(p.size());
    BoundedLsqProblem lsq;
    lsq.cancel = cancel;
    lsq.rows = static_cast<int>(r.size());
    lsq.cols = n;
    lsq.a.assign(static_cast<std::size_t>(lsq.rows) * n, 0.0);
    for (std::size_t e = 0; e < objective.orders.size(); ++e)
        for (int i = 0; i < n; ++i) {
            const Complex v = objective.weights[e] * jacobian[i][objective.orders[e]];
            lsq.a[2 * e * n + i] = v.real();
            lsq.a[(2 * e + 1) * n + i] = v.imag();
        }
    // Unknowns p'; rows J p' = J p - r.
    lsq.b.assign(lsq.rows, 0.0);
    for (int row = 0; row < lsq.rows; ++row) {
        double jp = 0.0;
        for (int i = 0; i < n; ++i) jp += lsq.a[row * n + i] * p[i];
        lsq.b[row] = jp - r[row];
    }
    lsq.lower.assign(n, 0.0);
    lsq.upper.assign(n, 1.0);
    std::vector<int> rods(n, -1);
    std::vector<double> x = p;
    for (int fixed = 0; fixed < n; ++fixed) {
        throw_if_cancelled(cancel, kSource);
        int pick = -1;
        double nearest = 2.0;
        for (int i = 0; i < n; ++i) {
            if (rods[i] >= 0) continue;
            const double count = x[i] * capacity;
            const double gap = std::fabs(count - std::min(std::round(count), static_cast<double>(most)));
            if (gap < nearest) {
                nearest = gap;
                pick = i;
            }
        }
        // A proportion that is not a number (a failed solve) has no nearest
        // count: the first free site is then fixed at no rods.
        if (pick < 0)
            for (int i = 0; i < n && pick < 0; ++i)
                if (rods[i] < 0) pick = i;
        const double count = std::isfinite(x[pick]) ? std::round(std::clamp(x[pick], 0.0, 1.0) * capacity) : 0.0;
        rods[pick] = static_cast<int>(std::min(count, static_cast<double>(most)));
        lsq.lower[pick] = lsq.upper[pick] = rods[pick] / capacity;
        x = bounded_least_squares(lsq).x;
    }

    // Model residual A x - b at x = rods / capacity, and the change of
    // |residual|^2 when x moves by `delta` times column i minus column j.
    const int rows = lsq.rows;
    std::vector<double> residual(rows);
    for (int row = 0; row < rows; ++row) {
        double sum = -lsq.b[row];
        for (int i = 0; i < n; ++i) sum += lsq.a[row * n + i] * rods[i] / capacity;
        residual[row] = sum;
    }
    const auto gain = [&](int add, int remove) {  // -1: no site
        double change = 0.0;
        for (int row = 0; row < rows; ++row) {
            double delta = 0.0;
            if (add >= 0) delta += lsq.a[row * n + add] / capacity;
            if (remove >= 0) delta -= lsq.a[row * n + remove] / capacity;
            change += delta * (2.0 * residual[row] + delta);
        }
        return -change;
    };
    for (int move = 0; move < 100 * n; ++move) {
        int best_add = -1;
        int best_remove = -1;
        double best = 1e-15 * sum_of_squares(residual);
        for (int i = -1; i < n; ++i) {
            throw_if_cancelled(cancel, kSource);
            if (i >= 0 && rods[i] >= most) continue;
            for (int j = -1; j < n; ++j) {
                if (j == i || (j >= 0 && rods[j] <= 0)) continue;
                const double g = gain(i, j);
                if (g > best) {
                    best = g;
                    best_add = i;
                    best_remove = j;
                }
            }
        }
        if (best_add < 0 && best_remove < 0) break;
        for (int row = 0; row < rows; ++row) {
            if (best_add >= 0) residual[row] += lsq.a[row * n + best_add] / capacity;
            if (best_remove >= 0) residual[row] -= lsq.a[row * n + best_remove] / capacity;
        }
        if (best_add >= 0) ++rods[best_add];
        if (best_remove >= 0) --rods[best_remove];
    }
    return rods;
}

}  // namespace

const char* ShimStop_name(ShimStop stop) {
    switch (stop) {
        case ShimStop::settled: return "settled";
        case ShimStop::round_limit: return "round_limit";
        case ShimStop::iron_not_converged: return "iron_not_converged";
    }
    return "";
}

ShimResult Magnet_shim(const Magnet& magnet, const ShimOptions& options) {
    check_options(options);
    Magnet_require_clear_circle(magnet, {0.0, 0.0}, options.gfr, string_printf("gfr=%g", options.gfr), kSource);
    const std::vector<Point> sites = site_positions(options);
    const int n = static_cast<int>(sites.size());
    for (int i = 0; i < n; ++i) check_site(magnet, sites[i], i + 1, options);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (std::hypot(sites[i].x - sites[j].x, sites[i].y - sites[j].y) < 2.0 * options.rmax * (1.0 - 1e-9))
                throw_error(kSource, site_text(i + 1, sites[i]) + string_printf(" overlaps shim site %d.", j + 1));

    const int orders = options.orders;
    const double rmax = options.rmax;
    IronMagnetisationOptions iron_options{.model = options.model,
                                          .bsat = options.bsat,
                                          .tolerance = kIronTolerance,
                                          .induced_orders = options.induced_orders,
                                          .cancel = options.cancel};

    ShimResult result;
    result.sites = sites;
    result.in_objective.assign(orders, true);
    for (const int poles : options.keep_poles) result.in_objective[poles / 2 - 1] = false;
    if (options.keep_poles.empty()) result.in_objective[options.reference_order] = false;
    const auto not_converged = [&](const IronMagnetisationResult& iron) {
        result.stop = ShimStop::iron_not_converged;
        result.message = "The magnetisation of the rods did not converge: " + iron.message;
        return std::move(result);
    };

    // The design: the magnet with empty sites, its own iron wires magnetised.
    std::vector<double> p(n, 0.0);
    ShimmedMagnet work = with_sites(magnet, sites, p, rmax, true);
    work.iron = Magnet_magnetise_iron(work.magnet.get(), iron_options);
    if (work.iron.stop != IronStop::converged) return not_converged(work.iron);
    const std::vector<Complex> design = harmonics_of(*work.magnet, work.iron.moments, options.gfr, orders);

    const bool measured = !options.measured_normal.empty();
    std::vector<Complex> before(orders);
    std::vector<Complex> target(orders);
    for (int k = 0; k < orders; ++k) {
        before[k] = measured ? Complex{options.measured_normal[k], options.measured_skew[k]} : design[k];
        target[k] = result.in_objective[k] ? (measured ? design[k] : Complex{}) : before[k];
    }
    // The rods sit in the built magnet, whose field differs from the
    // design's by what was measured: the measured-minus-designed harmonics
    // are applied to them as a background field, a series about the axis
    // that holds inside the blocks' inner radius, where the sites are.  The
    // baseline of the rods' effect is then the magnet with empty sites in
    // that field (the design's own iron wires, if any, feel it too).
    std::vector<Complex> baseline = design;
    if (measured) {
        iron_options.background.resize(orders);
        for (int k = 0; k < orders; ++k) iron_options.background[k] = before[k] - design[k];
        iron_options.background_radius = options.gfr;
        work.iron = Magnet_magnetise_iron(work.magnet.get(), iron_options);
        if (work.iron.stop != IronStop::converged) return not_converged(work.iron);
        baseline = harmonics_of(*work.magnet, work.iron.moments, options.gfr, orders);
    }
    {
        std::vector<double> normal(orders), skew(orders);
        for (int k = 0; k < orders; ++k) {
            normal[k] = before[k].real();
            skew[k] = before[k].imag();
        }
        check_reference_harmonic(normal.data(), skew.data(), orders, options.reference_order, kSource);
    }
    result.unit = 1e-4 * before[options.reference_order].real();
    if (!(std::fabs(result.unit) > 0.0))
        throw_error(kSource, string_printf("The reference harmonic (order %d, %d-pole) is zero: no units to shim in.",
                                           options.reference_order + 1, 2 * (options.reference_order + 1)));

    Objective objective;
    objective.offset.resize(orders);
    for (int k = 0; k < orders; ++k) {
        objective.offset[k] = before[k] - target[k] - baseline[k];
        const double weight = k < static_cast<int>(options.weights.size()) ? options.weights[k] : 1.0;
        if (result.in_objective[k] && weight > 0.0) {
            objective.orders.push_back(k);
            objective.weights.push_back(weight);
        }
    }

    // Damped Gauss-Newton (Levenberg-Marquardt) on the proportions: each
    // round solves the bounded linear problem for the step d,
    //   minimise |r + J d|^2 + (lambda |J|_F)^2 |d|^2,  0 <= p + d <= 1,
    // magnetises the rods at p + d and keeps the step when the objective
    // fell (lambda smaller by Nielsen's rule), else restores the rods and
    // tries again with a growing lambda.  The proportions have settled when the step is below
    // `settle`, when the linear model expects the step, or the step taken
    // did, lower the objective by less than kFlatObjective of itself (what
    // moves then are combinations of sites that leave the harmonics alone),
    // or when no step lowers the objective at all.
    std::vector<double> r = objective.rows(baseline);
    double cost = sum_of_squares(r);
    double lambda = 1e-4;
    double growth = 2.0;
    BoundedLsqProblem lsq;
    lsq.cancel = options.cancel;
    lsq.rows = static_cast<int>(r.size());
    lsq.cols = n;
    std::vector<std::vector<Complex>> jacobian = shim_jacobian(work, sites, p, rmax, options.gfr, orders, options.cancel);
    bool jacobian_fresh = true;
    while (true) {
        throw_if_cancelled(options.cancel, kSource);
        if (!jacobian_fresh) jacobian = shim_jacobian(work, sites, p, rmax, options.gfr, orders, options.cancel);
        jacobian_fresh = true;
        lsq.a.assign(static_cast<std::size_t>(lsq.rows) * n, 0.0);
        for (std::size_t e = 0; e < objective.orders.size(); ++e)
            for (int i = 0; i < n; ++i) {
                const Complex v = objective.weights[e] * jacobian[i][objective.orders[e]];
                lsq.a[2 * e * n + i] = v.real();
                lsq.a[(2 * e + 1) * n + i] = v.imag();
            }
        lsq.b.resize(r.size());
        for (std::size_t row = 0; row < r.size(); ++row) lsq.b[row] = -r[row];
        lsq.lower.resize(n);
        lsq.upper.resize(n);
        for (int i = 0; i < n; ++i) {
            lsq.lower[i] = -p[i];
            lsq.upper[i] = 1.0 - p[i];
        }
        lsq.ridge = lambda;
        const BoundedLsqResult solved = bounded_least_squares(lsq);
        const std::vector<double>& d = solved.x;
        double step = 0.0;
        for (double v : d) step = std::max(step, std::fabs(v));
        const double predicted_gain = cost - solved.residual * solved.residual;
        if (step <= options.settle || predicted_gain <= kFlatObjective * cost) {
            result.stop = ShimStop::settled;
            result.message = string_printf(
                "Proportions settled after %d rounds (last step %.3g, predicted gain %.3g "
                "of the objective).",
                result.rounds, step, cost > 0.0 ? predicted_gain / cost : 0.0);
            break;
        }
        if (result.rounds >= options.max_rounds) {
            result.stop = ShimStop::round_limit;
            result.message = string_printf("Proportions still moved by %.3g after %d rounds.", step, result.rounds);
            break;
        }
        std::vector<double> trial(n);
        for (int i = 0; i < n; ++i) trial[i] = std::clamp(p[i] + d[i], 0.0, 1.0);
        const RodState kept = saved_state(work);
        set_proportions(&work, trial);
        work.iron = Magnet_magnetise_iron(work.magnet.get(), iron_options);
        ++result.rounds;
        if (work.iron.stop != IronStop::converged) return not_converged(work.iron);
        const std::vector<double> r_trial =
            objective.rows(harmonics_of(*work.magnet, work.iron.moments, options.gfr, orders));
        const double cost_trial = sum_of_squares(r_trial);
        if (cost_trial <= cost) {
            // Nielsen's rule: lambda follows the ratio of the actual to the
            // predicted gain, shrinking by up to 3 where the model is good.
            const double gain = cost - cost_trial;
            const double ratio = predicted_gain > 0.0 ? gain / predicted_gain : 1.0;
            lambda = std::max(lambda * std::max(1.0 / 3.0, 1.0 - std::pow(2.0 * ratio - 1.0, 3)), kSmallestLambda);
            growth = 2.0;
            p = trial;
            r = r_trial;
            cost = cost_trial;
            jacobian_fresh = false;
            if (gain <= kFlatObjective * (cost + gain)) {
                result.stop = ShimStop::settled;
                result.message = string_printf(
                    "Proportions settled after %d rounds (last step %.3g lowered the "
                    "objective by %.3g of itself).",
                    result.rounds, step, gain / (cost + gain));
                break;
            }
        } else {
            restore_state(&work, kept);
            lambda *= growth;
            growth *= 2.0;
            if (lambda > 1.0) {
                result.stop = ShimStop::settled;
                result.message = string_printf(
                    "Proportions settled after %d rounds: no step lowers the objective "
                    "further.",
                    result.rounds);
                break;
            }
        }
    }
    result.proportions = p;

    // Whole rods, in the linear model about the solution.
    const double capacity = (2.0 * rmax / options.rod) * (2.0 * rmax / options.rod);
    const int most = static_cast<int>(std::floor(capacity * (1.0 + 1e-9)));
    if (!jacobian_fresh) jacobian = shim_jacobian(work, sites, p, rmax, options.gfr, orders, options.cancel);
    result.rods = whole_rods(p, r, jacobian, objective, capacity, most, options.cancel);
    result.rounded.resize(n);
    for (int i = 0; i < n; ++i) result.rounded[i] = result.rods[i] / capacity;

    // The shimmed magnets: used sites only, magnetised afresh.  A site the
    // whole-rod choice fills while its proportion is 0 is listed too (an
    // empty wire adds no field), so that the table names every site with rods.
    ShimmedMagnet shimmed = with_sites(magnet, sites, p, rmax, false, &result.rods);
    for (int i = 0; i < n; ++i)
        if (shimmed.wire_of_site[i] >= 0) result.table_sites.push_back(i);
    shimmed.iron = Magnet_magnetise_iron(shimmed.magnet.get(), iron_options);
    if (shimmed.iron.stop != IronStop::converged) return not_converged(shimmed.iron);
    ShimmedMagnet rods = with_sites(magnet, sites, result.rounded, rmax, false);
    rods.iron = Magnet_magnetise_iron(rods.magnet.get(), iron_options);
    if (rods.iron.stop != IronStop::converged) return not_converged(rods.iron);

    const std::vector<Complex> shimmed_h = harmonics_of(*shimmed.magnet, shimmed.iron.moments, options.gfr, orders);
    const std::vector<Complex> rods_h = harmonics_of(*rods.magnet, rods.iron.moments, options.gfr, orders);
    std::vector<Complex> after(orders);
    std::vector<Complex> after_rods(orders);
    for (int k = 0; k < orders; ++k) {
        after[k] = before[k] + shimmed_h[k] - baseline[k];
        after_rods[k] = before[k] + rods_h[k] - baseline[k];
    }
    result.before_normal = vector_of(before, false);
    result.before_skew = vector_of(before, true);
    result.target_normal = vector_of(target, false);
    result.target_skew = vector_of(target, true);
    result.after_normal = vector_of(after, false);
    result.after_skew = vector_of(after, true);
    result.rods_normal = vector_of(after_rods, false);
    result.rods_skew = vector_of(after_rods, true);
    result.largest_before = largest_error(before, target, result.in_objective, result.unit);
    result.largest_after = largest_error(after, target, result.in_objective, result.unit);
    result.largest_rods = largest_error(after_rods, target, result.in_objective, result.unit);
    result.reference_change =
        (after[options.reference_order].real() - before[options.reference_order].real()) / result.unit;
    result.shimmed = std::move(shimmed.magnet);
    result.shimmed_moments = std::move(shimmed.iron.moments);
    result.shimmed_rods = std::move(rods.magnet);
    result.shimmed_rods_moments = std::move(rods.iron.moments);
    return result;
}

int shim_rod_count(double area_m2, double rod) {
    const double count = area_m2 / (0.25 * kPi * rod * rod);
    if (!(count > 0.0)) return 0;
    return count < static_cast<double>(std::numeric_limits<int>::max()) ? static_cast<int>(std::lround(count))
                                                                         : std::numeric_limits<int>::max();
}

void shim_rods_text(double area_mm2, char* buffer, double rod_m) {
    const std::string text = shim_rods_label(shim_rod_count(area_mm2 / kM2ToMm2, rod_m), rod_m);
    std::snprintf(buffer, kRodsBufferSize, "%s", text.c_str());
}

std::string shim_rods_label(int rods, double rod_m) { return string_printf("%d x %g mm", rods, rod_m * 1e3); }
