// Iron wires magnetised by the magnet's own field.
//
// The model is that of a long rod of infinite permeability.  Write the field
// as F = B_y + i B_x, analytic wherever there is no source, and expand the
// field applied to rod i (everything but the rod itself) about its centre z_i:
//   F_applied(z) = sum_(k >= 0) f_k (z - z_i)^k.
// In the rod the field H vanishes, so the field outside meets the surface
// |z - z_i| = a at right angles: with zeta = z - z_i, Im(zeta conj(i F)) = 0
// there, i.e. Re(zeta F) = 0 on the circle.  The exterior solution that does
// this (no net flux leaves the rod) is, term by term,
//   F_rod(z) = - sum_(k >= 0) conj(f_k) a^(2k+2) / zeta^(k+2):
// on zeta = a e^(i theta) the applied term f_k a^(k+1) e^(i(k+1)theta) and
// the induced term -conj(f_k) a^(k+1) e^(-i(k+1)theta) add to an imaginary
// number.  k = 0 is the dipole of a uniformly magnetised rod whose own inside
// field is the applied field f_0 (mu0 M = 2 |f_0|): the IronWire record's
// field with B_here = f_0.  A rod of finite permeability mu_r carries the same
// moments times (mu_r - 1)/(mu_r + 1), 0.2 % less at mu_r = 1000.  For a
// uniform applied field B0 the exterior perturbation is B0 a^2 / rho^2; for a
// line current I at s it is the field of the images +I at a^2 / conj(s) and
// -I at the centre.
//
// The induced moments k >= 1 scale the dipole's effect on the harmonics about
// the magnet's axis: a rod at distance rho in a pure 2(n)-pole field changes
// order n (1 = dipole) by a relative -(n+1)/2 (a/rho)^2 through its
// quadrupole moment, which the dipole model leaves out.
//
// A wire filled to the fraction p of its circle (radius r) stands for a solid
// rod of the same section, a^2 = p r^2.  The expansion of the applied field is
// computed as the harmonics H_k = f_k r^k on the wire's own circle, so that
//   m_k = - conj(H_k) r^(k+2) p^(k+1).
// Saturation: the rod's magnetisation mu0 M = 2 |B_here| cannot exceed bsat;
// past it B_here is scaled to bsat / 2 and every induced moment by the same
// factor (a saturated rod is uniformly magnetised: its higher moments fade as
// the dipole stops growing).
//
// The iteration sweeps the wires in list order and uses each new value at
// once (Gauss-Seidel): the applied field of a wire is its share of the blocks
// and conductors (and of a background field given by its harmonics), fixed
// and computed once, plus every other wire, re-expanded about it in closed
// form, plus the iron-plate images of everything.
#include "magnet/iron_magnetisation.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "core/constants.h"
#include "core/error.h"
#include "core/text.h"
#include "magnet/harmonics.h"

namespace {

using Complex = std::complex<double>;

constexpr const char* kSource = "iron_magnetisation";
constexpr int kImageCount = 10;  // iron-plate images on each side, as Magnet_field

Complex field_to_complex(BField b) { return {b.by, b.bx}; }
BField complex_to_field(Complex f) { return {f.imag(), f.real()}; }

// The dipole moment m_0 = p r^2 (i B_xhere - B_yhere) of a wire record, zero
// where the wire's field is zero.
Complex wire_dipole(const IronWire& w) {
    if (w.r <= 0.0 || w.proportion == 0.0 || (w.B_xhere == 0.0 && w.B_yhere == 0.0)) return {0.0, 0.0};
    const double area = w.proportion * w.r * w.r;
    return {-area * w.B_yhere, area * w.B_xhere};
}

// Adds the expansion of m / (z - z0)^n about the centre c on the circle of
// radius r, orders k = 0 .. orders-1, to out[k], given t = -1/s and t^n,
// s = z0 - c.  With u = z - c,
//   1/(u - s)^n = (-1)^n s^-n sum_k binom(n+k-1, k) (u/s)^k,
// so the harmonic of order k is m t^n binom(n+k-1, k) (r/s)^k, built by the
// ratio (r/s) (n+k) / (k+1) from one order to the next.
void add_pole_expansion(Complex m, int n, Complex t_power_n, Complex r_over_s, int orders, Complex* out) {
    Complex term = m * t_power_n;
    for (int k = 0; k < orders; ++k) {
        out[k] += term;
        term *= r_over_s * (static_cast<double>(n + k) / (k + 1));
    }
}

// All moments of wire w (dipole and induced) expanded about (centre, r).
void add_wire_expansion(const IronWire& w, const Complex* induced, int induced_orders, Point centre, double r,
                        int orders, Complex* out) {
    const Complex s{w.cx - centre.x, w.cy - centre.y};
    const Complex t = -1.0 / s;
    const Complex r_over_s = -r * t;
    Complex t_power = t * t;  // t^2, for the dipole
    const Complex dipole = wire_dipole(w);
    if (dipole != Complex{}) add_pole_expansion(dipole, 2, t_power, r_over_s, orders, out);
    for (int k = 1; k <= induced_orders; ++k) {
        t_power *= t;
        if (induced[k - 1] != Complex{}) add_pole_expansion(induced[k - 1], k + 2, t_power, r_over_s, orders, out);
    }
}

const Complex* moments_of(const IronMoments* moments, uint32_t wire) {
    if (!moments || moments->orders == 0) return nullptr;
    return moments->values.data() + static_cast<std::size_t>(wire) * moments->orders;
}

int orders_of(const IronMoments* moments) { return moments ? moments->orders : 0; }

// The magnet without its iron wires and plates: blocks and conductors only.
// A shallow view; it owns nothing.
Magnet fixed_sources(const Magnet& magnet) {
    Magnet view = magnet;
    view.ironwires.count = 0;
    view.ironplates = 0.0;
    return view;
}

// The iron-plate images of the whole magnet with its induced moments, by the
// rule of Magnet_field: odd images reflect the point in x = jX and reverse
// the y component, even ones translate it by 2jX.
BField plate_images_field(const Magnet& magnet, const IronMoments* moments, Point p) {
    BField b{0.0, 0.0};
    const double X = magnet.ironplates;
    for (int j = -kImageCount; j <= kImageCount; ++j) {
        if (j == 0) continue;
        const bool odd = (j % 2) != 0;
        const Point image{odd ? 2.0 * j * X - p.x : 2.0 * j * X + p.x, p.y};
        BField f = Magnet_field_noplates(magnet, image, -1);
        if (moments && moments->orders > 0) {
            const BField g = IronMoments_field(magnet, *moments, image);
            f.bx += g.bx;
            f.by += g.by;
        }
        b.bx += f.bx;
        b.by += odd ? -f.by : f.by;
    }
    return b;
}

// Fourier coefficients H_k = mean of F e^(-ik phi), k = 0 .. orders-1, of a
// field on the circle (centre, r), from `points` equally spaced samples.
template <class FieldFn>
void sampled_expansion(FieldFn field, Point centre, double r, int points, int orders, Complex* out) {
    for (int k = 0; k < orders; ++k) out[k] = 0.0;
    for (int j = 0; j < points; ++j) {
        const double phi = 2.0 * kPi * j / points;
        const Complex f = field_to_complex(field(Point{centre.x + r * std::cos(phi), centre.y + r * std::sin(phi)}));
        const Complex step = std::polar(1.0, -phi);
        Complex rotation = 1.0;
        for (int k = 0; k < orders; ++k) {
            out[k] += f * rotation;
            rotation *= step;
        }
    }
    for (int k = 0; k < orders; ++k) out[k] /= points;
}

void check_options(const IronMagnetisationOptions& options) {
    if (!(options.bsat > 0.0))
        throw_error(kSource, string_printf("Saturation bsat=%g T must be positive.", options.bsat));
    if (!(options.tolerance > 0.0))
        throw_error(kSource, string_printf("Tolerance %g T must be positive.", options.tolerance));
    if (options.max_iterations < 1)
        throw_error(kSource, string_printf("Iteration limit %d must be at least 1.", options.max_iterations));
    if (options.model == IronModel::induced && (options.induced_orders < 1 || options.induced_orders > 64))
        throw_error(kSource, string_printf("Induced orders %d must lie between 1 and 64.", options.induced_orders));
    if (!options.background.empty() &&
        !(options.background_radius > 0.0 && std::isfinite(options.background_radius)))
        throw_error(kSource, string_printf("Background field radius %g m must be positive.", options.background_radius));
}

// Adds the background field's expansion about a wire's centre, as the
// harmonics H_k on the wire's circle of radius r (k < terms; r = 0: the field
// at the centre alone).  With w = (z_i - c) / r0 and zeta = z - z_i,
//   sum_n c_n (w + zeta / r0)^n = sum_k (zeta / r)^k (r / r0)^k sum_(n >= k) C(n, k) c_n w^(n-k).
void add_background_expansion(const IronMagnetisationOptions& o, Point centre, double r, int terms, Complex* out) {
    const int n_orders = static_cast<int>(o.background.size());
    const Complex w = Complex{centre.x - o.background_centre.x, centre.y - o.background_centre.y} / o.background_radius;
    double scale = 1.0;  // (r / r0)^k
    for (int k = 0; k < terms && k < n_orders; ++k) {
        Complex sum{};
        double binomial = 1.0;  // C(n, k), from n = k
        Complex power = 1.0;    // w^(n - k)
        for (int n = k; n < n_orders; ++n) {
            sum += o.background[n] * binomial * power;
            binomial = binomial * (n + 1) / (n + 1 - k);
            power *= w;
        }
        out[k] += sum * scale;
        scale *= r / o.background_radius;
    }
}

// The expansion of the applied field about a wire needs every other wire
// outside the wire's own circle.
void check_no_overlap(const Magnet& magnet) {
    const IronWire* wires = dynarray_items<IronWire>(magnet.ironwires);
    const uint32_t n = magnet.ironwires.count;
    for (uint32_t i = 0; i < n; ++i) {
        if (!(wires[i].r > 0.0)) continue;
        for (uint32_t j = i + 1; j < n; ++j) {
            if (!(wires[j].r > 0.0)) continue;
            const double d = std::hypot(wires[i].cx - wires[j].cx, wires[i].cy - wires[j].cy);
            // Touching rods are allowed; the slack absorbs the rounding of
            // centres placed exactly one diameter apart.
            if (d < (wires[i].r + wires[j].r) * (1.0 - 1e-9))
                throw_error(kSource, string_printf("Iron wires %u and %u overlap.", i + 1, j + 1));
        }
    }
}

}  // namespace

IronMagnetisationResult Magnet_magnetise_iron(Magnet* magnet, const IronMagnetisationOptions& options) {
    check_options(options);
    const bool induced = options.model == IronModel::induced;
    if (induced) check_no_overlap(*magnet);

    IronMagnetisationResult result;
    IronWire* wires = dynarray_items<IronWire>(magnet->ironwires);
    const uint32_t n = magnet->ironwires.count;
    const int K = induced ? options.induced_orders : 0;  // induced moments per wire
    const int terms = K + 1;                             // expansion orders 0 .. K
    result.moments.orders = K;
    result.moments.values.assign(static_cast<std::size_t>(n) * K, Complex{});
    if (n == 0) {
        result.message = "No iron wires.";
        return result;
    }

    // Expansion radius per wire: its own circle (0 for a wire without
    // radius, which then needs the field at its centre alone).
    std::vector<double> radius(n);
    std::vector<int> wire_terms(n);
    for (uint32_t i = 0; i < n; ++i) {
        radius[i] = wires[i].r > 0.0 ? wires[i].r : 0.0;
        wire_terms[i] = radius[i] > 0.0 ? terms : 1;
    }

    // The blocks' and conductors' part of each applied field, fixed.
    const Magnet fixed = fixed_sources(*magnet);
    std::vector<Complex> fixed_expansion(static_cast<std::size_t>(n) * terms);
    {
        OwnedVector normal(vector_new(static_cast<uint32_t>(terms)));
        OwnedVector skew(vector_new(static_cast<uint32_t>(terms)));
        for (uint32_t i = 0; i < n; ++i) {
            throw_if_cancelled(options.cancel, kSource);
            Complex* out = &fixed_expansion[static_cast<std::size_t>(i) * terms];
            const Point centre{wires[i].cx, wires[i].cy};
            if (wire_terms[i] == 1) {
                out[0] = field_to_complex(Magnet_field(fixed, centre));
            } else {
                Magnet_harmonics(fixed, centre, radius[i], normal.get(), skew.get());
                for (int k = 0; k < terms; ++k) out[k] = {normal[k], skew[k]};
            }
            if (!options.background.empty()) add_background_expansion(options, centre, radius[i], wire_terms[i], out);
        }
    }

    const bool plates = magnet->ironplates != 0.0;
    const int image_points = std::max(64, 4 * terms);
    std::vector<Complex> expansion(terms);
    std::vector<Complex> images(terms);
    const double cap = 0.5 * options.bsat;

    for (int sweep = 1; sweep <= options.max_iterations; ++sweep) {
        double largest_change = 0.0;
        int saturated = 0;
        for (uint32_t i = 0; i < n; ++i) {
            throw_if_cancelled(options.cancel, kSource);
            const int orders = wire_terms[i];
            const Point centre{wires[i].cx, wires[i].cy};
            std::copy_n(&fixed_expansion[static_cast<std::size_t>(i) * terms], orders, expansion.begin());
            for (uint32_t j = 0; j < n; ++j)
                if (j != i)
                    add_wire_expansion(wires[j], moments_of(&result.moments, j), K, centre, radius[i], orders,
                                       expansion.data());
            if (plates) {
                const auto image_field = [&](Point p) { return plate_images_field(*magnet, &result.moments, p); };
                if (orders == 1)
                    images[0] = field_to_complex(image_field(centre));
                else
                    sampled_expansion(image_field, centre, radius[i], image_points, orders, images.data());
                for (int k = 0; k < orders; ++k) expansion[k] += images[k];
            }

            const Complex applied = expansion[0];
            const double size = std::abs(applied);
            if (!std::isfinite(size)) {
                result.stop = IronStop::diverged;
                result.iterations = sweep;
                result.message = string_printf("The field at iron wire %u is not finite.", i + 1);
                return result;
            }
            const double scale = size > cap ? cap / size : 1.0;
            if (scale < 1.0) ++saturated;
            const BField here = complex_to_field(applied * scale);
            largest_change = std::max(
                {largest_change, std::fabs(here.bx - wires[i].B_xhere), std::fabs(here.by - wires[i].B_yhere)});
            wires[i].B_xhere = here.bx;
            wires[i].B_yhere = here.by;

            if (K > 0) {
                Complex* m = result.moments.values.data() + static_cast<std::size_t>(i) * K;
                const double p = wires[i].proportion;
                const double r = radius[i];
                // m_k = -conj(H_k) r^(k+2) p^(k+1), times the saturation factor.
                // The change of each moment counts as the change of its
                // field on the wire's circle, |dm_k| / r^(k+2), in tesla.
                double factor = scale * r * r * p;  // r^2 p for k = 0
                double surface = r * r;             // r^(k+2) for k = 0
                for (int k = 1; k <= K; ++k) {
                    factor *= r * p;
                    surface *= r;
                    const Complex moment = k < orders ? -std::conj(expansion[k]) * factor : Complex{};
                    if (surface > 0.0) largest_change = std::max(largest_change, std::abs(moment - m[k - 1]) / surface);
                    m[k - 1] = moment;
                }
            }
        }
        result.iterations = sweep;
        result.largest_change = largest_change;
        result.saturated = saturated;
        if (largest_change <= options.tolerance) {
            result.stop = IronStop::converged;
            result.message = string_printf("Converged after %d sweeps: largest change %.3g T.", sweep, largest_change);
            return result;
        }
    }
    result.stop = IronStop::iteration_limit;
    result.message = string_printf("Not converged after %d sweeps: largest change %.3g T above the tolerance %.3g T.",
                                   options.max_iterations, result.largest_change, options.tolerance);
    return result;
}

BField IronMoments_field(const Magnet& magnet, const IronMoments& moments, Point p) {
    Complex sum{};
    if (moments.orders == 0) return {0.0, 0.0};
    const IronWire* wires = dynarray_items<IronWire>(magnet.ironwires);
    for (uint32_t i = 0; i < magnet.ironwires.count; ++i) {
        const IronWire& w = wires[i];
        if (!(w.r > 0.0)) continue;
        const Complex zeta{p.x - w.cx, p.y - w.cy};
        if (std::norm(zeta) < w.r * w.r) continue;  // inside: the rod's field is its dipole's uniform one
        // sum_k m_k zeta^-(k+2) by Horner's scheme in t = 1/zeta.
        const Complex t = 1.0 / zeta;
        const Complex* m = moments_of(&moments, i);
        Complex s{};
        for (int k = moments.orders; k >= 1; --k) s = s * t + m[k - 1];
        sum += s * t * t * t;
    }
    return complex_to_field(sum);
}

BField Magnet_field_iron(const Magnet& magnet, const IronMoments* moments, Point p) {
    BField b = Magnet_field(magnet, p);
    if (!moments || moments->orders == 0) return b;
    const BField extra = IronMoments_field(magnet, *moments, p);
    b.bx += extra.bx;
    b.by += extra.by;
    if (magnet.ironplates != 0.0) {
        // Images of the moments alone: Magnet_field has those of the rest.
        const double X = magnet.ironplates;
        for (int j = -kImageCount; j <= kImageCount; ++j) {
            if (j == 0) continue;
            const bool odd = (j % 2) != 0;
            const Point image{odd ? 2.0 * j * X - p.x : 2.0 * j * X + p.x, p.y};
            const BField f = IronMoments_field(magnet, *moments, image);
            b.bx += f.bx;
            b.by += odd ? -f.by : f.by;
        }
    }
    return b;
}

void IronWire_harmonics_add(const IronWire& wire, const Complex* induced, int induced_orders, Point centre, double r,
                            int orders, Complex* out) {
    assert(std::hypot(wire.cx - centre.x, wire.cy - centre.y) > r);
    add_wire_expansion(wire, induced, induced ? induced_orders : 0, centre, r, orders, out);
}

void IronWires_harmonics(const Magnet& magnet, const IronMoments* moments, Point centre, double r, Vector normal,
                         Vector skew) {
    const int n_normal = vector_length(normal);
    const int n_skew = vector_length(skew);
    std::vector<Complex> sum(static_cast<std::size_t>(n_normal));
    const IronWire* wires = dynarray_items<IronWire>(magnet.ironwires);
    const int K = orders_of(moments);
    for (uint32_t i = 0; i < magnet.ironwires.count; ++i) {
        const IronWire& w = wires[i];
        if (!(w.r > 0.0)) continue;
        const double distance = std::hypot(w.cx - centre.x, w.cy - centre.y);
        if (!(distance > r + w.r))
            throw_error(kSource,
                        string_printf("Iron wire %u is not wholly outside the circle of radius %g m.", i + 1, r));
        add_wire_expansion(w, moments_of(moments, i), K, centre, r, n_normal, sum.data());
    }
    for (int k = 0; k < n_normal; ++k) normal[k] = sum[k].real();
    for (int k = 0; k < n_skew; ++k) skew[k] = k < n_normal ? sum[k].imag() : 0.0;
}

void Magnet_harmonics_iron(const Magnet& magnet, const IronMoments* moments, Point centre, double r, Vector normal,
                           Vector skew) {
    bool closed_form = magnet.ironplates == 0.0;
    const IronWire* wires = dynarray_items<IronWire>(magnet.ironwires);
    for (uint32_t i = 0; closed_form && i < magnet.ironwires.count; ++i) {
        const IronWire& w = wires[i];
        if (w.r > 0.0 && !(std::hypot(w.cx - centre.x, w.cy - centre.y) > r + w.r)) closed_form = false;
    }
    const int n_normal = vector_length(normal);
    const int n_skew = vector_length(skew);
    if (!closed_form) {
        // The 360 integer degrees from 91 to 450, as Magnet_harmonics_sampled.
        std::vector<Complex> sum(static_cast<std::size_t>(n_normal));
        for (int degree = 91; degree <= 450; ++degree) {
            const double phi = degree * kRadiansPerDegree;
            const Complex f = field_to_complex(
                Magnet_field_iron(magnet, moments, {centre.x + r * std::cos(phi), centre.y + r * std::sin(phi)}));
            const Complex step = std::polar(1.0, -phi);
            Complex rotation = 1.0;
            for (int k = 0; k < n_normal; ++k) {
                sum[k] += f * rotation;
                rotation *= step;
            }
        }
        for (int k = 0; k < n_normal; ++k) normal[k] = sum[k].real() / 360.0;
        for (int k = 0; k < n_skew; ++k) skew[k] = k < n_normal ? sum[k].imag() / 360.0 : 0.0;
        return;
    }
    Magnet blocks = magnet;
    blocks.ironwires.count = 0;
    Magnet_harmonics(blocks, centre, r, normal, skew);
    OwnedVector wire_normal(vector_new(static_cast<uint32_t>(n_normal)));
    OwnedVector wire_skew(vector_new(static_cast<uint32_t>(n_normal)));
    IronWires_harmonics(magnet, moments, centre, r, wire_normal.get(), wire_skew.get());
    for (int k = 0; k < n_normal; ++k) normal[k] += wire_normal[k];
    for (int k = 0; k < n_skew && k < n_normal; ++k) skew[k] += wire_skew[k];
}
