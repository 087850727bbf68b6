// Derivatives of the wedge ring's vertices and remanences with respect to the
// design parameters, by following the builders' construction step by step
// with every vertex carrying its derivatives along the two parameters of its
// wedge (forward-mode differentiation written out for each step).
//
// A wedge's pair (px, py) of length L = |p| sets
//   the remanence  B = Br p / L:  dB/dpx = Br (py^2, -px py) / L^3,
//                                 dB/dpy = Br (-px py, px^2) / L^3;
//   the depth      d(L):  open ring 0.2 sin^2(sqrt L), so
//                         dd/dL = 0.2 sin(sqrt L) cos(sqrt L) / sqrt L;
//                         oval ring min(L, 0.2), so dd/dL = 1 below the cap;
//   dd/dpx = dd/dL px / L, dd/dpy = dd/dL py / L.
// Only the outer corners move with the depth, along the wedge's side rays.
//
// Kinks, where the geometry is not differentiable, get the derivative of the
// shape the ring has at the parameters (one-sided):
// - midplane clipping: a corner that has crossed the clipping line is gone
//   and the crossing point of the edge takes its place; while the topology
//   stays the same the crossing point moves smoothly with both ends of its
//   edge (differentiated below), and the switch from one topology to the
//   other is a kink of the harmonics that no derivative describes;
// - clearance: every vertex moves along its bisector by the mitre length,
//   smooth in the vertex and its neighbours except where an edge folds back
//   on itself (then it moves along the incoming edge's normal, as built);
// - removed wedges have no parameters and contribute no column;
// - the oval ring's depth cap: at and above L = 0.2 the depth no longer
//   changes (derivative 0);
// - a pair of length 0 has no direction: its remanence is zero and its
//   derivative is taken as zero, as is that of the depth there.
#include "halbach/ring_tangents.h"

#include <algorithm>
#include <cmath>

#include "core/constants.h"
#include "core/error.h"
#include "core/text.h"
#include "halbach/halbach.h"
#include "halbach/ring_layout.h"

namespace {

constexpr char kSource[] = "makemagnet_halbach_tangents";
constexpr double kOnAxisTolerance = 0.001;  // rad, as the open ring's builder

// A vertex with its derivatives along its block's two parameters.
struct TangentVertex {
    Point p;
    Point d_px;
    Point d_py;
};

struct TangentBlock {
    int pair = -1;
    std::vector<TangentVertex> v;
    Point B{0.0, 0.0};
    Point dB_px{0.0, 0.0};
    Point dB_py{0.0, 0.0};
};

Point scaled(Point a, double s) { return {a.x * s, a.y * s}; }
Point sum(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point difference(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
// The left normal of a direction: J (x, y) = (-y, x).
Point left_normal(Point a) { return {-a.y, a.x}; }
bool same_point(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }

// The remanence Br p / L of a pair and its derivatives.
void set_remanence(TangentBlock* block, double px, double py, double Br) {
    const double length = std::sqrt(px * px + py * py);
    if (!(length > 0.0)) return;  // unmagnetised, derivative taken as zero
    block->B = {Br * px / length, Br * py / length};
    const double cube = length * length * length;
    block->dB_px = {Br * py * py / cube, -Br * px * py / cube};
    block->dB_py = {-Br * px * py / cube, Br * px * px / cube};
}

// Mirror images as Poly_mirror_y / Poly_mirror_x (coordinates flipped, then
// the order reversed so that the polygon stays clockwise), with the
// remanence's components multiplied by (sx, sy).
TangentBlock mirrored(const TangentBlock& block, bool in_x_axis, double sx, double sy) {
    TangentBlock image = block;
    for (TangentVertex& t : image.v) {
        for (Point* p : {&t.p, &t.d_px, &t.d_py}) {
            if (in_x_axis)
                p->y = -p->y;
            else
                p->x = -p->x;
        }
    }
    std::reverse(image.v.begin(), image.v.end());
    image.B = {sx * block.B.x, sy * block.B.y};
    image.dB_px = {sx * block.dB_px.x, sy * block.dB_px.y};
    image.dB_py = {sx * block.dB_py.x, sy * block.dB_py.y};
    return image;
}

std::vector<TangentBlock> open_ring(const double* params, const HalbachSpec& spec) {
    std::vector<TangentBlock> blocks;
    const WedgeLayout layout = wedge_layout(spec);
    const double R = spec.R;
    const double t = layout.tan_half;
    const int S = spec.symmetry;
    int pair = 0;
    for (int n = last_wedge_index(spec); n >= 0; --n) {
        if (wedge_removed(spec, n)) continue;
        const double px = params[2 * pair];
        const double py = params[2 * pair + 1];
        const int index = pair++;

        const double angle = n * layout.pitch + layout.offset;
        const double length = std::sqrt(px * px + py * py);
        const double root = std::sqrt(length);
        const double root_sine = std::sin(root);
        const double depth = kOpenRingMinDepth + (kOpenRingMaxDepth - kOpenRingMinDepth) * root_sine * root_sine;
        const double Ro = outer_face_radius(spec, layout, n, angle, depth);
        double depth_px = 0.0;
        double depth_py = 0.0;
        if (length > 0.0) {
            const double per_length = (kOpenRingMaxDepth - kOpenRingMinDepth) * root_sine * std::cos(root) / root;
            depth_px = per_length * px / length;
            depth_py = per_length * py / length;
        }

        // The trapezoid in the wedge's frame; the outer corners move along
        // the side rays (1, +-t) by the change of Ro, which is the depth's.
        const Point frame[4] = {{R, t * R}, {Ro, t * Ro}, {Ro, -t * Ro}, {R, -t * R}};
        const Point ray[4] = {{0.0, 0.0}, {1.0, t}, {1.0, -t}, {0.0, 0.0}};
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        const auto turned = [c, s](Point p) { return Point{p.x * c - p.y * s, p.y * c + p.x * s}; };
        TangentBlock block;
        block.pair = index;
        for (int k = 0; k < 4; ++k) {
            const Point direction = turned(ray[k]);
            block.v.push_back({turned(frame[k]), scaled(direction, depth_px), scaled(direction, depth_py)});
        }
        set_remanence(&block, px, py, spec.Br);
        blocks.push_back(block);

        if (S <= 1) continue;
        const bool on_x_axis = !(std::fabs(std::fmod(angle + kPi / 2.0, kPi) - kPi / 2.0) > kOnAxisTolerance);
        if (!on_x_axis) {
            blocks.push_back(mirrored(block, true, -1.0, 1.0));
            const bool on_y_axis =
                !(std::fabs(std::fmod(angle + kPi / 4.0, kPi / 2.0) - kPi / 4.0) > kOnAxisTolerance);
            if (S == 4 && !on_y_axis) {
                const TangentBlock left = mirrored(block, false, 1.0, -1.0);
                blocks.push_back(left);
                blocks.push_back(mirrored(left, true, -1.0, 1.0));
            }
        } else if (S == 4) {
            blocks.push_back(mirrored(block, false, 1.0, -1.0));
        }
    }
    return blocks;
}

// Poly_clip_halfplane with derivatives.  The crossing point of the edge
// a -> b with the line, P = (a e - b f) / (e - f) with f = (a - p0).n and
// e = (b - p0).n, moves with both ends:
//   dP = (da e + a de - db f - b df) / (e - f) - P (de - df) / (e - f).
std::vector<TangentVertex> clip_halfplane(const std::vector<TangentVertex>& v, Point p0, Point n) {
    std::vector<TangentVertex> clipped;
    const std::size_t count = v.size();
    for (std::size_t k = 0; k < count; ++k) {
        const TangentVertex& a = v[k];
        const TangentVertex& b = v[(k + 1) % count];
        const double f = (a.p.x - p0.x) * n.x + (a.p.y - p0.y) * n.y;
        const double e = (b.p.x - p0.x) * n.x + (b.p.y - p0.y) * n.y;
        if (f < 0.0) clipped.push_back(a);
        if ((f >= 0.0) != (e >= 0.0)) {
            const Point crossing{(a.p.x * e - b.p.x * f) / (e - f), (a.p.y * e - b.p.y * f) / (e - f)};
            const auto moved = [&](Point da, Point db) {
                const double df = dot(da, n);
                const double de = dot(db, n);
                const Point numerator =
                    difference(sum(scaled(da, e), scaled(a.p, de)), sum(scaled(db, f), scaled(b.p, df)));
                return difference(scaled(numerator, 1.0 / (e - f)), scaled(crossing, (de - df) / (e - f)));
            };
            clipped.push_back({crossing, moved(a.d_px, b.d_px), moved(a.d_py, b.d_py)});
        }
    }
    return clipped;
}

// Magnet_open_midplanes with derivatives: the same blocks clipped by the
// same lines (chosen by the centroid, as built).
void open_midplanes(std::vector<TangentBlock>* blocks, double ym, int midplanes) {
    if (!(ym > 0.0) || midplanes <= 0) return;
    for (std::size_t i = blocks->size(); i-- > 0;) {
        TangentBlock& block = (*blocks)[i];
        const std::size_t n = block.v.size();
        if (n == 0) continue;
        double mx = 0.0;
        double my = 0.0;
        for (const TangentVertex& t : block.v) {
            mx += t.p.x;
            my += t.p.y;
        }
        mx /= n;
        my /= n;
        if (midplanes == 1 && !(mx < 0.0)) continue;
        if (my > 0.0)
            block.v = clip_halfplane(block.v, Point{0.0, ym}, Point{0.0, -1.0});
        else
            block.v = clip_halfplane(block.v, Point{0.0, -ym}, Point{0.0, 1.0});
        if (midplanes == 4) {
            if (mx > 0.0)
                block.v = clip_halfplane(block.v, Point{ym, 0.0}, Point{-1.0, 0.0});
            else
                block.v = clip_halfplane(block.v, Point{-ym, 0.0}, Point{1.0, 0.0});
        }
    }
}

// The oval ring of makemagnet_halbach_ovalwedges with derivatives: the outer
// corners of the fan wedges move along their rays (-cos th, sin th), those
// of the top row along their leaning sides (tan lean, 1).
std::vector<TangentBlock> oval_ring(const double* params, double a, double b, double Br, int mends, double ym,
                                    double alpha, double beta) {
    std::vector<TangentBlock> blocks;
    const int wtot = vector_length(params) / 2;
    const int mtop = wtot - 2 * mends;
    const FanGeometry fan = fan_geometry(a, b, ym, alpha, beta);
    const Point fixed{0.0, 0.0};

    // Depth and its derivatives of pair k; the pair and its remanence into the block.
    struct Drive {
        double depth;
        double depth_px;
        double depth_py;
    };
    const auto drive = [&](int k, TangentBlock* block) {
        const double px = params[2 * k];
        const double py = params[2 * k + 1];
        const double length = std::sqrt(px * px + py * py);
        Drive d{std::fmin(length, kOvalMaxDepth), 0.0, 0.0};
        if (length > 0.0 && length < kOvalMaxDepth) {
            d.depth_px = px / length;
            d.depth_py = py / length;
        }
        block->pair = k;
        set_remanence(block, px, py, Br);
        return d;
    };
    const auto corners = [](TangentBlock* block, const Point (&p)[4], const Point (&direction)[4], const Drive& d) {
        for (int k = 0; k < 4; ++k)
            block->v.push_back({p[k], scaled(direction[k], d.depth_px), scaled(direction[k], d.depth_py)});
    };

    int pair = 0;
    for (int j = 0; j < mends; ++j, ++pair) {
        TangentBlock block;
        const Drive d = drive(pair, &block);
        const double th0 = beta + j * (alpha - beta) / mends;
        const double th1 = beta + (j + 1) * (alpha - beta) / mends;
        const double rho = fan.T + d.depth;
        const Point p[4] = {{-fan.U - rho * std::cos(th0), fan.H + rho * std::sin(th0)},
                            {-fan.U - rho * std::cos(th1), fan.H + rho * std::sin(th1)},
                            {-fan.U - fan.T * std::cos(th1), fan.H + fan.T * std::sin(th1)},
                            {-fan.U - fan.T * std::cos(th0), fan.H + fan.T * std::sin(th0)}};
        const Point direction[4] = {{-std::cos(th0), std::sin(th0)}, {-std::cos(th1), std::sin(th1)}, fixed, fixed};
        corners(&block, p, direction, d);
        blocks.push_back(block);
    }
    for (int i = 0; i < mtop; ++i, ++pair) {
        TangentBlock block;
        const Drive d = drive(pair, &block);
        const double x0 = i * (2.0 * fan.V / mtop) - fan.V;
        const double x1 = (i + 1) * (2.0 * fan.V / mtop) - fan.V;
        const double lean0 = (alpha - kPi / 2.0) + i * (kPi - 2.0 * alpha) / mtop;
        const double lean1 = (alpha - kPi / 2.0) + (i + 1) * (kPi - 2.0 * alpha) / mtop;
        const Point p[4] = {{x0 + d.depth * std::tan(lean0), a + d.depth},
                            {x1 + d.depth * std::tan(lean1), a + d.depth},
                            {x1, a},
                            {x0, a}};
        const Point direction[4] = {{std::tan(lean0), 1.0}, {std::tan(lean1), 1.0}, fixed, fixed};
        corners(&block, p, direction, d);
        blocks.push_back(block);
    }
    for (int j = 0; pair < wtot; ++j, ++pair) {
        TangentBlock block;
        const Drive d = drive(pair, &block);
        const double th0 = (kPi - alpha) + j * (alpha - beta) / mends;
        const double th1 = (kPi - alpha) + (j + 1) * (alpha - beta) / mends;
        const double rho = fan.T + d.depth;
        const Point p[4] = {{fan.U - rho * std::cos(th0), fan.H + rho * std::sin(th0)},
                            {fan.U - rho * std::cos(th1), fan.H + rho * std::sin(th1)},
                            {fan.U - fan.T * std::cos(th1), fan.H + fan.T * std::sin(th1)},
                            {fan.U - fan.T * std::cos(th0), fan.H + fan.T * std::sin(th0)}};
        const Point direction[4] = {{-std::cos(th0), std::sin(th0)}, {-std::cos(th1), std::sin(th1)}, fixed, fixed};
        corners(&block, p, direction, d);
        blocks.push_back(block);
    }
    const std::size_t top_half = blocks.size();
    for (std::size_t i = 0; i < top_half; ++i) blocks.push_back(mirrored(blocks[i], true, -1.0, 1.0));
    return blocks;
}

// d of the unit vector u = x / |x| along dx: (dx - u (u . dx)) / |x|.
Point unit_change(Point u, double length, Point dx) { return scaled(difference(dx, scaled(u, dot(u, dx))), 1.0 / length); }

// Poly_offset with derivatives.  With the unit directions u1 of the
// incoming and u2 of the outgoing edge and c = u1 . u2, the builder's mitre
// move (along the bisector by s / cos(theta/2)) is
//   m = s J (u1 + u2) / (1 + c),
// so that dm = s [J (du1 + du2) / (1 + c) - J (u1 + u2) (du1 . u2 + u1 . du2) / (1 + c)^2].
// In the rings built today no edge turns as the depths change (inner and
// outer faces, side rays and clipping lines keep their directions), so dm
// vanishes there and every vertex moves as before the offset; the general
// form keeps the derivative right for a shape whose edges do turn.
void offset(std::vector<TangentVertex>* vertices, double s) {
    std::vector<TangentVertex>& v = *vertices;
    const std::size_t n = v.size();
    if (n == 0) return;
    bool all_same = true;
    for (std::size_t k = 1; k < n && all_same; ++k) all_same = same_point(v[k].p, v[0].p);
    if (all_same) return;

    std::vector<TangentVertex> moved(n);
    for (std::size_t k = n; k-- > 0;) {
        const TangentVertex& here = v[k];
        std::size_t q = k;
        do q = (q + n - 1) % n;
        while (same_point(v[q].p, here.p));
        std::size_t m = k;
        do m = (m + 1) % n;
        while (same_point(v[m].p, here.p));

        const Point in = difference(here.p, v[q].p);
        const Point out = difference(v[m].p, here.p);
        const double in_len = std::sqrt(dot(in, in));
        const double out_len = std::sqrt(dot(out, out));
        const Point u1 = scaled(in, 1.0 / in_len);
        const Point u2 = scaled(out, 1.0 / out_len);
        const Point bisector = sum(u1, u2);
        const bool folded = std::sqrt(dot(bisector, bisector)) == 0.0;
        const double c = dot(u1, u2);
        const auto move = [&](Point d_here, Point d_prev, Point d_next) {
            const Point du1 = unit_change(u1, in_len, difference(d_here, d_prev));
            if (folded) return sum(d_here, scaled(left_normal(du1), s));
            const Point du2 = unit_change(u2, out_len, difference(d_next, d_here));
            const double dc = dot(du1, u2) + dot(u1, du2);
            const Point dm = difference(scaled(left_normal(sum(du1, du2)), s / (1.0 + c)),
                                        scaled(left_normal(bisector), s * dc / ((1.0 + c) * (1.0 + c))));
            return sum(d_here, dm);
        };
        moved[k].p = here.p;  // the offset positions are the builder's; only the derivatives are kept
        moved[k].d_px = move(here.d_px, v[q].d_px, v[m].d_px);
        moved[k].d_py = move(here.d_py, v[q].d_py, v[m].d_py);
    }
    v = moved;
}

}  // namespace

std::vector<BlockTangent> makemagnet_halbach_tangents(Magnet* output, const double* params,
                                                      const HalbachGeometry& geometry) {
    makemagnet_halbach(output, params, geometry);

    const HalbachSpec& spec = geometry.spec;
    std::vector<TangentBlock> blocks;
    if (geometry.yoval > 0.0) {
        int mends = 0;
        int mtop = 0;
        makemagnet_halbach_ovalwedges_auto(vector_length(params) / 2, spec.R, geometry.yoval, &mends, &mtop);
        blocks = oval_ring(params, geometry.yoval, spec.R - geometry.yoval, spec.Br, mends, spec.ymidplane,
                           kOvalEndFanAngle, spec.thmidplane);
    } else {
        blocks = open_ring(params, spec);
        open_midplanes(&blocks, spec.ymidplane, spec.midplanes);
    }
    if (geometry.clearance > 0.0)
        for (TangentBlock& block : blocks) offset(&block.v, -geometry.clearance / 2.0);

    // The derivatives follow the builder's blocks one to one.
    if (blocks.size() != output->polys.count)
        throw_error(kSource, string_printf("the ring has %u blocks but its derivatives follow %zu",
                                           output->polys.count, blocks.size()));
    std::vector<BlockTangent> tangents(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const TangentBlock& block = blocks[i];
        if (block.v.size() != Magnet_poly(*output, static_cast<uint32_t>(i)).vertices.count)
            throw_error(kSource, string_printf("block %zu has %u vertices but its derivatives follow %zu", i + 1,
                                               Magnet_poly(*output, static_cast<uint32_t>(i)).vertices.count,
                                               block.v.size()));
        BlockTangent& tangent = tangents[i];
        tangent.pair = block.pair;
        tangent.dB_px = block.dB_px;
        tangent.dB_py = block.dB_py;
        for (const TangentVertex& t : block.v) {
            tangent.d_px.push_back(t.d_px);
            tangent.d_py.push_back(t.d_py);
        }
    }
    return tangents;
}

std::vector<BlockTangent> makemagnet_halbach_tangents_builder(Magnet* output, const double* params,
                                                              const void* geometry) {
    return makemagnet_halbach_tangents(output, params, *static_cast<const HalbachGeometry*>(geometry));
}
