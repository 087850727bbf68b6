// Halbach wedge ring round a circular aperture, with an optional open
// midplane gap and the top/bottom or quadrant symmetry of the wanted field.
//
// Each independent wedge is driven by one parameter pair (px, py): its
// direction is the remanence direction, its length L the radial depth
// 0.2 sin^2(sqrt L).  Symmetry images take the pair of their wedge.
//
// Runs on the worker threads of the least-squares evaluator, several calls at
// once: it reads only its arguments and writes only the magnet it builds.

#include <algorithm>
#include <cmath>

#include "core/constants.h"
#include "core/error.h"
#include "core/text.h"
#include "halbach/halbach.h"
#include "halbach/ring_layout.h"

namespace {

constexpr char kSource[] = "makemagnet_halbach_open";
constexpr double kOnAxisTolerance = 0.001;  // rad

// Inputs that would divide by zero in the wedge layout below.  The layout
// formulas divide by W, S and (when wedges are removed) by M and W/M.
void check_layout_divisors(const HalbachSpec& spec) {
    if (spec.wedges <= 0)
        throw_error(kSource, string_printf("makemagnet_halbach_open: number of wedges must be positive (wedges=%d here)",
                                   spec.wedges)
                         );
    if (spec.symmetry <= 0)
        throw_error(kSource, string_printf("makemagnet_halbach_open: symmetry must be positive (symmetry=%d here; "
                                   "1 none, 2 top/bottom, 4 quad)",
                                   spec.symmetry)
                         );
    if (spec.removeadjacent != 0 && spec.midplanes <= 0)
        throw_error(kSource, string_printf("makemagnet_halbach_open: removeadjacent=1 needs at least one midplane "
                                   "(midplanes=%d here)",
                                   spec.midplanes)
                         );
}

}  // namespace

// Last wedge index of the walk: ceil(W/S) - c.
int last_wedge_index(const HalbachSpec& spec) {
    const int wedges_per_sector = (spec.wedges + spec.symmetry - 1) / spec.symmetry;
    const int c = (spec.halfoff == 0 || spec.symmetry == 1) ? 1 : 0;
    return wedges_per_sector - c;
}

// A wedge next to an open midplane that removeadjacent leaves out.  With
// halfoff the wedge centred on the midplane goes; without it the two wedges
// whose edge lies on the midplane.
bool wedge_removed(const HalbachSpec& spec, int n) {
    if (spec.removeadjacent == 0) return false;
    const int period = spec.wedges / spec.midplanes;
    const int half = spec.wedges / 2;
    if ((n + half) % period == 0) return true;
    return spec.halfoff == 0 && (n + half + 1) % period == 0;
}

WedgeLayout wedge_layout(const HalbachSpec& spec) {
    WedgeLayout layout{};
    layout.pitch = (2.0 * kPi - 2.0 * spec.midplanes * spec.thmidplane) / spec.wedges;
    layout.half_angle = layout.pitch / 2.0;
    layout.tan_half = std::tan(layout.half_angle);
    layout.offset = spec.halfoff == 0 ? spec.thmidplane + layout.half_angle : spec.thmidplane;
    return layout;
}

// Centre-line distance of the wedge's outer face.  With an open midplane a
// wedge near the gap is pushed outwards so that it keeps about its depth
// beyond the point where its edge leaves the gap; the part inside the gap is
// clipped away afterwards.
double outer_face_radius(const HalbachSpec& spec, const WedgeLayout& layout, int n, double angle, double depth) {
    const double R = spec.R;
    const double ym = spec.ymidplane;
    const double h = layout.half_angle;
    if (!(ym > 0.0)) return R + depth;
    if (spec.midplanes <= 1 && n == 0) return R + depth;  // wedge 0 sits away from a one-sided gap
    double rho = ym / std::fmax(std::fabs(std::sin(angle - h)), std::fabs(std::sin(angle + h)));
    if (spec.midplanes == 4)
        rho = std::fmax(rho, ym / std::fmax(std::fabs(std::cos(angle - h)), std::fabs(std::cos(angle + h))));
    if (std::cos(h) * rho > R) return std::cos(h) * rho + depth;
    return R + depth;
}

namespace {

PolyBlock image_of(const PolyBlock& block, void (*mirror)(DynArray*), double Bx, double By) {
    PolyBlock image = PolyBlock_copy(block);
    mirror(&image.vertices);
    image.Bx = Bx;
    image.By = By;
    return image;
}

void replace_vertices(PolyBlock* block, DynArray clipped) {
    dynarray_destroy(&block->vertices);
    block->vertices = clipped;
}

}  // namespace

int makemagnet_halbach_open_count(const HalbachSpec& spec) {
    check_layout_divisors(spec);
    if (spec.removeadjacent != 0 && spec.wedges / spec.midplanes == 0)
        throw_error(kSource, string_printf("makemagnet_halbach_open: removeadjacent=1 needs at least as many wedges (%d) as "
                                   "midplanes (%d)",
                                   spec.wedges, spec.midplanes)
                         );
    int kept = 0;
    for (int n = last_wedge_index(spec); n >= 0; --n)
        if (!wedge_removed(spec, n)) ++kept;
    return kept;
}

Magnet* makemagnet_halbach_open(Magnet* output, const double* params, const HalbachSpec& spec) {
    *output = Magnet_init();

    const int W = spec.wedges;
    const int M = spec.midplanes;
    const int S = spec.symmetry;
    check_layout_divisors(spec);
    if (spec.removeadjacent != 0 && W % M != 0)
        throw_error(kSource, string_printf("removeadjacent=1 but number of wedges (%d) not a multiple of number of "
                                   "midplanes (%d) in makemagnet_halbach_open",
                                   W, M)
                         );
    if (spec.thmidplane != 0.0) {
        if (S != M && S != 2 * M)
            throw_error(kSource, string_printf("makemagnet_halbach_open: With thmidplane, symmetry (%d here) must either be "
                                       "equal to midplanes (%d) or midplanes*2 (%d)",
                                       S, M, 2 * M)
                             );
        if (spec.halfoff != 0)
            throw_error(kSource, "makemagnet_halbach_open: With thmidplane, halfoff should be set to zero");
    }
    const int P = vector_length(params);
    const int K = makemagnet_halbach_open_count(spec);
    if (P != 2 * K)
        throw_error(kSource, string_printf("Wrong number of parameters given to makemagnet_halbach_open: got %d, required %d "
                                   "for wedges=%d midplanes=%d halfoff=%d removeadjacent=%d symmetry=%d",
                                   P, 2 * K, W, M, spec.halfoff, spec.removeadjacent, S)
                         );

    // Room for every block at once (each wedge and at most three images),
    // and for the four corners of each trapezoid: the magnet is built for
    // every model evaluation, and growing the lists one element at a time
    // was a good part of its cost.
    dynarray_destroy(&output->polys);
    dynarray_init_capacity(&output->polys, sizeof(PolyBlock), static_cast<uint32_t>(std::max(1, K * (S >= 4 ? 4 : S >= 2 ? 2 : 1))));

    const WedgeLayout layout = wedge_layout(spec);
    const double R = spec.R;
    const double t = layout.tan_half;
    int pair = 0;
    for (int n = last_wedge_index(spec); n >= 0; --n) {
        if (wedge_removed(spec, n)) continue;
        const double px = params[2 * pair];
        const double py = params[2 * pair + 1];
        ++pair;

        const double angle = n * layout.pitch + layout.offset;
        const double length = std::sqrt(px * px + py * py);
        const double root_sine = std::sin(std::sqrt(length));
        const double depth = kOpenRingMinDepth + (kOpenRingMaxDepth - kOpenRingMinDepth) * root_sine * root_sine;
        const double Ro = outer_face_radius(spec, layout, n, angle, depth);

        // Trapezoid in the wedge's own frame (centre line on the x axis),
        // clockwise, then turned to its centre angle.
        const Point frame[4] = {{R, t * R}, {Ro, t * Ro}, {Ro, -t * Ro}, {R, -t * R}};
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        PolyBlock block{};
        dynarray_init_capacity(&block.vertices, sizeof(Point), 4);
        for (const Point& p : frame) dynarray_push(&block.vertices, Point{p.x * c - p.y * s, p.y * c + p.x * s});
        // A pair of length 0 has no direction: the wedge is left unmagnetised
        // (and has depth 0).
        block.Bx = length > 0.0 ? spec.Br * px / length : 0.0;
        block.By = length > 0.0 ? spec.Br * py / length : 0.0;
        block.name = nullptr;
        // `block` keeps a shallow copy of the record: its vertex storage stays
        // valid when the polys list grows.
        dynarray_push(&output->polys, block);

        if (S <= 1) continue;
        const bool on_x_axis = !(std::fabs(std::fmod(angle + kPi / 2.0, kPi) - kPi / 2.0) > kOnAxisTolerance);
        if (!on_x_axis) {
            dynarray_push(&output->polys, image_of(block, Poly_mirror_y, -block.Bx, block.By));
            const bool on_y_axis =
                !(std::fabs(std::fmod(angle + kPi / 4.0, kPi / 2.0) - kPi / 4.0) > kOnAxisTolerance);
            if (S == 4 && !on_y_axis) {
                const PolyBlock left = image_of(block, Poly_mirror_x, block.Bx, -block.By);
                dynarray_push(&output->polys, left);
                dynarray_push(&output->polys, image_of(left, Poly_mirror_y, -block.Bx, -block.By));
            }
        } else if (S == 4) {
            // A wedge centred on the x axis is its own top/bottom image; under
            // quadrant symmetry it still needs its left/right image across the
            // y axis, or the ring would lack the wedge opposite it.
            dynarray_push(&output->polys, image_of(block, Poly_mirror_x, block.Bx, -block.By));
        }
    }

    Magnet_open_midplanes(output, spec.ymidplane, M);
    return output;
}

void Magnet_open_midplanes(Magnet* magnet, double ym, int midplanes) {
    if (!(ym > 0.0) || midplanes <= 0) return;
    for (uint32_t i = magnet->polys.count; i-- > 0;) {
        PolyBlock& block = Magnet_poly(*magnet, i);
        const uint32_t n = block.vertices.count;
        if (n == 0) continue;
        const Point* v = PolyBlock_points(block);
        double mx = 0.0;
        double my = 0.0;
        for (uint32_t k = 0; k < n; ++k) {
            mx += v[k].x;
            my += v[k].y;
        }
        mx /= n;
        my /= n;

        // A one-sided gap lies on the left, where the wedges next to it are
        // removed; blocks on the right are left whole.
        if (midplanes == 1 && !(mx < 0.0)) continue;

        if (my > 0.0)
            replace_vertices(&block, Poly_clip_halfplane(block.vertices, Point{0.0, ym}, Point{0.0, -1.0}));
        else
            replace_vertices(&block, Poly_clip_halfplane(block.vertices, Point{0.0, -ym}, Point{0.0, 1.0}));

        if (midplanes == 4) {
            if (mx > 0.0)
                replace_vertices(&block, Poly_clip_halfplane(block.vertices, Point{ym, 0.0}, Point{-1.0, 0.0}));
            else
                replace_vertices(&block, Poly_clip_halfplane(block.vertices, Point{-ym, 0.0}, Point{1.0, 0.0}));
        }
    }
}

// One Sutherland-Hodgman pass: keeps the part of the polygon strictly on the
// side where (P - p0).n < 0.  A vertex lying on the line is not kept for
// itself, but the crossing of an edge that ends on the line adds it.
DynArray Poly_clip_halfplane(const DynArray& vertices, Point p0, Point n) {
    DynArray clipped;
    dynarray_init(&clipped, sizeof(Point));
    const Point* v = dynarray_items<Point>(vertices);
    const uint32_t count = vertices.count;
    for (uint32_t k = 0; k < count; ++k) {
        const Point& a = v[k];
        const Point& b = v[(k + 1) % count];
        const double f = (a.x - p0.x) * n.x + (a.y - p0.y) * n.y;
        const double e = (b.x - p0.x) * n.x + (b.y - p0.y) * n.y;
        if (f < 0.0) dynarray_push(&clipped, a);
        if ((f >= 0.0) != (e >= 0.0))
            dynarray_push(&clipped, Point{(a.x * e - b.x * f) / (e - f), (a.y * e - b.y * f) / (e - f)});
    }
    return clipped;
}
