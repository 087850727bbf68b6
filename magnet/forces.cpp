// Forces and torques on blocks and iron wires: the charges of each block's
// edges in mu0 H of the others, in closed form per pair of edges, and the
// moments of each rod in the others' field (forces.h states the maths).
#include "magnet/forces.h"

#include <utility>
#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <tuple>

#include "core/constants.h"
#include "core/error.h"
#include "core/text.h"
#include "magnet/permeable.h"
#include "magnet/polygon.h"

namespace {

using cplx = std::complex<double>;

constexpr const char* kSource = "forces";
constexpr double kTwoPi = 2.0 * kPi;
constexpr uint32_t kNoOwner = std::numeric_limits<uint32_t>::max();
// Two edges are one line when both ends of the shorter lie within this
// fraction of the longer one's length from the longer one's line.
constexpr double kCollinear = 1e-8;
// The most block edges and wires whose forces are summed, some ten seconds of
// pair sums; a table of thousands of blocks gets none.
constexpr double kMaxForceEdges = 6000;

// One straight edge of a uniformly magnetised polygon: from a to b, with
// s = B_r . n (T), mu0 times its surface charge, n the outward normal.
struct Edge {
    cplx a;
    cplx b;
    double s;
    uint32_t owner;  // element of the result the edge belongs to
};

// A source of field with a pole at z: b(z') = B_x - i B_y = sum_p c[p] (z' - z)^-p,
// p >= 1 (c[0] unused).  An iron wire's moments and a copper wire's current.
struct PoleSource {
    cplx z;
    std::vector<cplx> c;
    uint32_t owner;  // the result's element, or kNoOwner (a copper wire)
};

// int_A int_B |dz| |dq| / (z - q) and int_A int_B (z - c) |dz| |dq| / (z - q)
// over two edges.
struct PairIntegrals {
    cplx i0{0.0, 0.0};
    cplx i1{0.0, 0.0};
};

double cross(cplx u, cplx v) { return u.real() * v.imag() - u.imag() * v.real(); }

// The double difference DD over the corners w = z_i - q_j of
//   g0 = -w L(w)  and  G = -(z - c)(w L(w) - w) + (w^2 / 2) L(w) - 3 w^2 / 4,
// with the logarithm L one branch over the pair: ln|w| on one line
// (principal value), else Log(w rot), whose cut rot has turned away from
// every corner.  A constant added to L drops out of both differences.
PairIntegrals corner_sums(cplx z0, cplx z1, cplx q0, cplx q1, cplx c, bool on_one_line, cplx rot) {
    const cplx zs[2] = {z0, z1};
    const cplx qs[2] = {q0, q1};
    PairIntegrals sums;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const double sign = (i == j) ? 1.0 : -1.0;
            const cplx w = zs[i] - qs[j];
            const cplx zc = zs[i] - c;
            cplx w_log{0.0, 0.0};
            cplx w2_log{0.0, 0.0};
            if (w != 0.0) {
                const cplx log_w = on_one_line ? cplx(std::log(std::abs(w)), 0.0) : std::log(w * rot);
                w_log = w * log_w;
                w2_log = w * w_log;
            }
            sums.i0 += sign * -w_log;
            sums.i1 += sign * (-zc * (w_log - w) + 0.5 * w2_log - 0.75 * w * w);
        }
    return sums;
}

// Both integrals of the pair of edges z0 -> z1 and q0 -> q1 in closed form.
PairIntegrals edge_pair(cplx z0, cplx z1, cplx q0, cplx q1, cplx c, int depth = 0) {
    const cplx alpha = z1 - z0;
    const cplx beta = q1 - q0;
    const double la = std::abs(alpha);
    const double lb = std::abs(beta);
    PairIntegrals out;
    if (la == 0.0 || lb == 0.0) return out;
    // |dz| |dq| = conj(u_A u_B) dz dq along the edges.
    const cplx turn = std::conj(alpha / la * (beta / lb));

    // One line: both ends of the shorter edge lie on the longer one's line.
    const bool a_longer = la >= lb;
    const cplx base = a_longer ? z0 : q0;
    const cplx dir = a_longer ? alpha : beta;
    const double longer = a_longer ? la : lb;
    const cplx e0 = a_longer ? q0 : z0;
    const cplx e1 = a_longer ? q1 : z1;
    const double tol = kCollinear * longer;
    if (std::fabs(cross(dir, e0 - base)) / longer <= tol && std::fabs(cross(dir, e1 - base)) / longer <= tol) {
        const PairIntegrals s = corner_sums(z0, z1, q0, q1, c, true, 1.0);
        return {turn * s.i0, turn * s.i1};
    }

    // Edges farther apart than half their lengths: every corner
    // w = (m_A - m_B) + (+-a/2) - (+-b/2) lies within (l_A + l_B) / 2 of
    // m_A - m_B, in the half-plane that direction points into.
    const cplx between = 0.5 * (z0 + z1 - q0 - q1);
    const double gap = std::abs(between);
    if (gap > 0.5 * (la + lb) * (1.0 + 1e-9)) {
        const PairIntegrals s = corner_sums(z0, z1, q0, q1, c, false, std::conj(between) / gap);
        return {turn * s.i0, turn * s.i1};
    }

    // The smallest arc of directions that holds every corner w = z - q
    // seen from w = 0 (a corner at 0 has no direction).
    const cplx corners[4] = {z0 - q0, z0 - q1, z1 - q0, z1 - q1};
    double angles[4];
    int n = 0;
    const double tiny = 1e-9 * (la + lb);
    for (const cplx& w : corners)
        if (std::abs(w) > tiny) angles[n++] = std::arg(w);
    for (int k = 1; k < n; ++k)  // insertion sort of at most four
        for (int j = k; j > 0 && angles[j] < angles[j - 1]; --j) std::swap(angles[j], angles[j - 1]);
    double widest_gap = -1.0;
    double arc_start = 0.0;
    for (int k = 0; k < n; ++k) {
        const double next = k + 1 < n ? angles[k + 1] : angles[0] + kTwoPi;
        if (next - angles[k] > widest_gap) {
            widest_gap = next - angles[k];
            arc_start = next;
        }
    }
    const double arc = kTwoPi - widest_gap;
    // The edges cross (the blocks overlap): cut A where it meets B, so that
    // each half touches B at an end.
    const double t = cross(q0 - z0, beta) / cross(alpha, beta);
    if (n > 0 && arc > kPi * (1.0 + 1e-9) && depth == 0 && t > 0.0 && t < 1.0) {
        const cplx p = z0 + t * alpha;
        const PairIntegrals first = edge_pair(z0, p, q0, q1, c, depth + 1);
        const PairIntegrals second = edge_pair(p, z1, q0, q1, c, depth + 1);
        return {first.i0 + second.i0, first.i1 + second.i1};
    }
    const double middle = n > 0 ? arc_start + 0.5 * arc : 0.0;
    const PairIntegrals s = corner_sums(z0, z1, q0, q1, c, false, std::polar(1.0, -middle));
    return {turn * s.i0, turn * s.i1};
}

// The integrals of z^-p (p >= 0) from z0 to z1 along a straight path that
// keeps away from 0: P[p] for p = 0 .. top.
std::vector<cplx> power_integrals(cplx z0, cplx z1, int top) {
    std::vector<cplx> p(static_cast<size_t>(top) + 1);
    p[0] = z1 - z0;
    if (top >= 1) p[1] = std::log(z1 / z0);  // the subtended angle lies within (-pi, pi)
    for (int k = 2; k <= top; ++k) p[k] = (std::pow(z1, 1 - k) - std::pow(z0, 1 - k)) / static_cast<double>(1 - k);
    return p;
}

// Outward normals: i u for a clockwise polygon (the magnet's order), -i u
// for a counter-clockwise one.
void add_polygon_edges(const Point* v, uint32_t count, double bx, double by, uint32_t owner, std::vector<Edge>* edges) {
    const double orientation = polygon_twice_area(v, count) >= 0.0 ? 1.0 : -1.0;
    for (uint32_t k = 0; k < count; ++k) {
        const Point& a = v[k];
        const Point& b = v[k + 1 == count ? 0 : k + 1];
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        const double length = std::hypot(dx, dy);
        if (length == 0.0) continue;
        // n = orientation * (-dy, dx) / length.
        const double s = orientation * (-bx * dy + by * dx) / length;
        edges->push_back({{a.x, a.y}, {b.x, b.y}, s, owner});
    }
}

void rect_corners(const RectBlock& r, Point corners[4]) {
    corners[0] = {r.x, r.y};
    corners[1] = {r.x, r.y + r.dy};
    corners[2] = {r.x + r.dx, r.y + r.dy};
    corners[3] = {r.x + r.dx, r.y};
}

// Area centroid of a polygon (its first vertex when it has no area).
Point polygon_centroid(const Point* v, uint32_t count) {
    double twice_area = 0.0;
    double cx = 0.0;
    double cy = 0.0;
    for (uint32_t k = 0; k < count; ++k) {
        const Point& a = v[k];
        const Point& b = v[k + 1 == count ? 0 : k + 1];
        const double w = a.x * b.y - b.x * a.y;
        twice_area += w;
        cx += (a.x + b.x) * w;
        cy += (a.y + b.y) * w;
    }
    if (twice_area == 0.0) return count > 0 ? v[0] : Point{0.0, 0.0};
    return {cx / (3.0 * twice_area), cy / (3.0 * twice_area)};
}

// Taylor coefficients e_0 .. e_top of b = B_x - i B_y of one edge's charges
// about z:  b = (s / 2 pi) conj(u) (ln(z - q0) - ln(z - q1)).
void add_edge_series(const Edge& e, cplx z, int top, std::vector<cplx>* series) {
    const cplx d = e.b - e.a;
    const double length = std::abs(d);
    const cplx scale = e.s / kTwoPi * std::conj(d / length);
    const cplx r0 = z - e.a;
    const cplx r1 = z - e.b;
    (*series)[0] += scale * std::log(r0 / r1);
    cplx p0 = 1.0;
    cplx p1 = 1.0;
    for (int n = 1; n <= top; ++n) {
        p0 /= r0;
        p1 /= r1;
        const double sign = (n % 2 == 1) ? 1.0 : -1.0;
        (*series)[static_cast<size_t>(n)] += scale * (sign / n) * (p0 - p1);
    }
}

// Taylor coefficients e_0 .. e_top of a pole source's b about z.
void add_pole_series(const PoleSource& source, cplx z, int top, std::vector<cplx>* series) {
    const cplx d = z - source.z;
    for (size_t p = 1; p < source.c.size(); ++p) {
        if (source.c[p] == 0.0) continue;
        // (d + t)^-p = sum_n C(-p, n) d^(-p-n) t^n.
        cplx term = source.c[p] * std::pow(d, -static_cast<int>(p));
        for (int n = 0; n <= top; ++n) {
            (*series)[static_cast<size_t>(n)] += term;
            term *= -static_cast<double>(static_cast<int>(p) + n) / (n + 1) / d;
        }
    }
}

// The cells of a block share their inner edges: each shared edge is kept
// once with the sum of both cells' charges (the charge of a segment does not
// depend on the direction it is traversed in), and edges without charge go.
void merge_shared_edges(std::vector<Edge>* edges) {
    const auto before = [](cplx u, cplx v) {
        return u.real() < v.real() || (u.real() == v.real() && u.imag() < v.imag());
    };
    std::map<std::tuple<uint32_t, double, double, double, double>, size_t> seen;
    std::vector<Edge> kept;
    kept.reserve(edges->size());
    for (const Edge& e : *edges) {
        const cplx lo = before(e.a, e.b) ? e.a : e.b;
        const cplx hi = before(e.a, e.b) ? e.b : e.a;
        const auto key = std::make_tuple(e.owner, lo.real(), lo.imag(), hi.real(), hi.imag());
        const auto found = seen.find(key);
        if (found != seen.end()) {
            kept[found->second].s += e.s;
            continue;
        }
        seen.emplace(key, kept.size());
        kept.push_back(e);
    }
    edges->clear();
    for (const Edge& e : kept)
        if (e.s != 0.0) edges->push_back(e);
}

std::string element_name(ForceElementKind kind, uint32_t index, const char* poly_name) {
    switch (kind) {
        case ForceElementKind::rect_block:
            return string_printf("Block %u", index + 1);
        case ForceElementKind::poly_block:
            return poly_name ? std::string(poly_name) : std::to_string(index + 1);
        case ForceElementKind::iron_wire:
            break;
    }
    return string_printf("Iron wire %u", index + 1);
}

}  // namespace

std::string Magnet_forces_unsupported(const Magnet& magnet) {
    // Every edge meets every other edge: the work grows as the square of the
    // edges, about 3 million pairs a second.
    double edges = 4.0 * magnet.rects.count + magnet.ironwires.count;
    for (uint32_t i = 0; i < magnet.polys.count; ++i) edges += Magnet_poly(magnet, i).vertices.count;
    if (edges > kMaxForceEdges)
        return string_printf("the forces are not computed for a magnet of %.0f block edges and wires (more than "
                             "%.0f: the sums over every pair would take minutes)",
                             edges, kMaxForceEdges);
    if (magnet.copperblocks.count > 0)
        return "the forces are not computed for a magnet with copper blocks";
    if (magnet.ironplates != 0.0) return "the forces are not computed for a magnet with iron plates";
    return "";
}

std::string ForcesOptions_check(const ForcesOptions& options, const Magnet& magnet) {
    if (!(options.mur > 0.0) || !(options.mur <= 100.0))
        return string_printf("mur=%g: the relative permeability must be greater than 0 and at most 100", options.mur);
    const IronMoments* moments = options.moments;
    if (moments && (moments->orders < 0 || moments->values.size() != static_cast<size_t>(moments->orders) *
                                                                          magnet.ironwires.count))
        return "the induced moments do not match the iron wires of the magnet";
    return Magnet_forces_unsupported(magnet);
}

ForcesResult Magnet_forces(const Magnet& magnet, const ForcesOptions& options) {
    const std::string invalid = ForcesOptions_check(options, magnet);
    if (!invalid.empty()) throw_error(kSource, invalid);
    const IronMoments* moments = options.moments;

    const uint32_t rects = magnet.rects.count;
    const uint32_t polys = magnet.polys.count;
    const uint32_t wires = magnet.ironwires.count;
    const uint32_t blocks = rects + polys;

    ForcesResult result;
    result.mur = options.mur;
    result.elements.resize(blocks + wires);
    for (uint32_t i = 0; i < rects; ++i) {
        const RectBlock& r = dynarray_at<RectBlock>(magnet.rects, i);
        ElementForce& e = result.elements[i];
        e.kind = ForceElementKind::rect_block;
        e.index = i;
        e.name = element_name(e.kind, i, nullptr);
        e.centroid = {r.x + 0.5 * r.dx, r.y + 0.5 * r.dy};
    }
    for (uint32_t i = 0; i < polys; ++i) {
        const PolyBlock& p = Magnet_poly(magnet, i);
        ElementForce& e = result.elements[rects + i];
        e.kind = ForceElementKind::poly_block;
        e.index = i;
        e.name = element_name(e.kind, i, p.name);
        e.centroid = polygon_centroid(PolyBlock_points(p), p.vertices.count);
    }
    for (uint32_t i = 0; i < wires; ++i) {
        const IronWire& w = dynarray_at<IronWire>(magnet.ironwires, i);
        ElementForce& e = result.elements[blocks + i];
        e.kind = ForceElementKind::iron_wire;
        e.index = i;
        e.name = element_name(e.kind, i, nullptr);
        e.centroid = {w.cx, w.cy};
    }

    // The charged edges: of the blocks as they are at mu_r = 1, else of the
    // cells of the permeable solution, each owned by its block.
    std::vector<Edge> edges;
    if (options.mur == 1.0) {
        for (uint32_t i = 0; i < rects; ++i) {
            const RectBlock& r = dynarray_at<RectBlock>(magnet.rects, i);
            Point corners[4];
            rect_corners(r, corners);
            add_polygon_edges(corners, 4, r.B_rx, r.B_ry, i, &edges);
        }
        for (uint32_t i = 0; i < polys; ++i) {
            const PolyBlock& p = Magnet_poly(magnet, i);
            add_polygon_edges(PolyBlock_points(p), p.vertices.count, p.Bx, p.By, rects + i, &edges);
        }
    } else {
        const PermeableResult solution = Magnet_permeable(
            magnet, PermeableOptions{.mur = options.mur, .cells_per_side = options.cells_per_side,
                                     .cancel = options.cancel});
        const Magnet& cells = *solution.magnet;
        for (uint32_t c = 0; c < cells.polys.count; ++c) {
            const uint32_t block = solution.cell_block[c];
            const uint32_t owner = block < polys ? rects + block : block - polys;
            const PolyBlock& p = Magnet_poly(cells, c);
            add_polygon_edges(PolyBlock_points(p), p.vertices.count, p.Bx, p.By, owner, &edges);
        }
    }
    merge_shared_edges(&edges);

    // The pole sources: each iron wire's dipole and induced moments
    // (c_(k+2) = -i m_k), each copper wire's current (c_1 = -i mu0 I / 2 pi).
    const int induced = moments ? moments->orders : 0;
    std::vector<PoleSource> poles;
    for (uint32_t i = 0; i < wires; ++i) {
        const IronWire& w = dynarray_at<IronWire>(magnet.ironwires, i);
        PoleSource source{{w.cx, w.cy}, std::vector<cplx>(static_cast<size_t>(induced) + 3, 0.0), blocks + i};
        if (w.r > 0.0) {
            const cplx dipole = w.proportion * w.r * w.r * cplx(-w.B_yhere, w.B_xhere);
            source.c[2] = cplx(0.0, -1.0) * dipole;
        }
        for (int k = 1; k <= induced; ++k)
            source.c[static_cast<size_t>(k) + 2] =
                cplx(0.0, -1.0) * moments->values[static_cast<size_t>(i) * induced + static_cast<size_t>(k) - 1];
        poles.push_back(std::move(source));
    }
    for (uint32_t i = 0; i < magnet.copperwires.count; ++i) {
        const CopperWire& w = dynarray_at<CopperWire>(magnet.copperwires, i);
        poles.push_back({{w.cx, w.cy}, {0.0, cplx(0.0, -kMu0 * w.I / kTwoPi)}, kNoOwner});
    }

    // Force F_x + i F_y and torque about the axis of every element.
    std::vector<cplx> force(blocks + wires, 0.0);
    std::vector<double> torque(blocks + wires, 0.0);

    // Every pair of charged edges of two different blocks, once: the force
    // on the first and its torque about the first's midpoint, and the
    // opposite force and torque on the second (the charges interact along
    // the lines between them).
    for (size_t ka = 0; ka < edges.size(); ++ka) {
        throw_if_cancelled(options.cancel, kSource);
        const Edge& a = edges[ka];
        const cplx mid = 0.5 * (a.a + a.b);
        cplx f_a{0.0, 0.0};
        double torque_a = 0.0;
        for (size_t kb = ka + 1; kb < edges.size(); ++kb) {
            const Edge& b = edges[kb];
            if (b.owner == a.owner) continue;
            const PairIntegrals pair = edge_pair(a.a, a.b, b.a, b.b, mid);
            const double k = a.s * b.s / (kTwoPi * kMu0);
            const cplx f = std::conj(k * pair.i0);
            const double tau = -k * pair.i1.imag() + cross(mid, f);
            f_a += f;
            torque_a += tau;
            force[b.owner] -= f;
            torque[b.owner] -= tau;
        }
        // The charges in the field of the poles: F_x - i F_y = (s / mu0) int b |dz|,
        // tau = -(s / mu0) Im int (z - c) b |dz|.
        const cplx u_conj = std::conj((a.b - a.a) / std::abs(a.b - a.a));
        for (const PoleSource& source : poles) {
            const int top = static_cast<int>(source.c.size()) - 1;
            const std::vector<cplx> p = power_integrals(a.a - source.z, a.b - source.z, top);
            cplx line{0.0, 0.0};
            cplx moment{0.0, 0.0};
            for (int q = 1; q <= top; ++q) {
                const cplx cq = source.c[static_cast<size_t>(q)];
                line += cq * p[static_cast<size_t>(q)];
                moment += cq * (p[static_cast<size_t>(q) - 1] + (source.z - mid) * p[static_cast<size_t>(q)]);
            }
            const cplx f = std::conj(a.s / kMu0 * u_conj * line);
            f_a += f;
            torque_a += -a.s / kMu0 * (u_conj * moment).imag() + cross(mid, f);
        }
        force[a.owner] += f_a;
        torque[a.owner] += torque_a;
    }

    for (uint32_t i = 0; i < wires; ++i) {
        throw_if_cancelled(options.cancel, kSource);
        const uint32_t target = blocks + i;
        const PoleSource& own = poles[i];
        const int top = static_cast<int>(own.c.size()) - 1;  // e_0 .. e_(induced + 2)
        std::vector<cplx> series(static_cast<size_t>(top) + 1, 0.0);
        for (const Edge& e : edges)
            if (e.s != 0.0) add_edge_series(e, own.z, top, &series);
        for (const PoleSource& source : poles)
            if (source.owner != target) add_pole_series(source, own.z, top, &series);
        // m_k = i c_(k+2).
        cplx f_conj{0.0, 0.0};
        double tau = 0.0;
        for (int k = 0; k + 2 <= top; ++k) {
            const cplx m = cplx(0.0, 1.0) * own.c[static_cast<size_t>(k) + 2];
            f_conj += cplx(0.0, -kTwoPi / kMu0) * m * series[static_cast<size_t>(k) + 1];
            tau += kTwoPi / kMu0 * (m * series[static_cast<size_t>(k)]).real();
        }
        const cplx f = std::conj(f_conj);
        force[target] = f;
        torque[target] = tau + cross(own.z, f);
    }

    for (uint32_t i = 0; i < blocks + wires; ++i) {
        ElementForce& e = result.elements[i];
        e.fx = force[i].real();
        e.fy = force[i].imag();
        e.torque_axis = torque[i];
        e.torque_centroid = torque[i] - cross({e.centroid.x, e.centroid.y}, force[i]);
        result.largest_force = std::fmax(result.largest_force, std::abs(force[i]));
    }
    return result;
}
