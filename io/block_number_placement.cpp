#include "io/block_number_placement.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/constants.h"
#include "magnet/polygon.h"

namespace {

// A number is moved off the arrow only when it keeps at least this share of
// the size it would have on top of it, and it is turned along the block only
// when that makes it larger than upright by more than the inverse of this.
constexpr double kOffArrowShare = 0.5;
constexpr double kUprightShare = 0.8;
// Room kept round the text, in font sizes: from the block's edges (so that the
// numbers of neighbouring blocks stay apart) and from the arrow.
constexpr double kPaddingEm = 0.3;
// The arrow's head reaches 0.2 of the arrow's length to either side of the shaft.
constexpr double kArrowHalfWidth = 0.2;
// Spots tried: a grid of this many points each way over the block's extent
// along its long axis and across it.
constexpr int kGridPoints = 15;
// A spot with room for this multiple of the largest size is as good as any
// roomier one; among those the one nearest the mean vertex is taken.
constexpr double kEnoughRoom = 1.5;
// A block without area gets its number at the mean vertex at this share of the
// largest size, so that it can still be found.
constexpr double kDegenerateShare = 0.125;

// Angle (radians, within (-pi/2, pi/2]) of the polygon's long axis: the
// principal axis of largest second moment of area about the centroid,
// phi = atan2(2 S_xy, S_xx - S_yy) / 2.  The moments are the edge sums
//   A = 1/2 sum c,  A x_c = 1/6 sum (x_i + x_j) c,
//   int x^2 = 1/12 sum (x_i^2 + x_i x_j + x_j^2) c,
//   int x y = 1/24 sum (x_i y_j + 2 x_i y_i + 2 x_j y_j + x_j y_i) c,
// with c = x_i y_j - x_j y_i over edges i -> j, taken about the mean vertex m
// for accuracy.  All flip sign with the orientation, so they are made positive
// first; without area, the spread of the vertices about m is used instead.
double long_axis_angle(const Point* v, uint32_t n, Point m) {
    double area2 = 0, sx = 0, sy = 0, ixx = 0, iyy = 0, ixy = 0;
    double vxx = 0, vyy = 0, vxy = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const double ax = v[i].x - m.x, ay = v[i].y - m.y;
        const double bx = v[(i + 1) % n].x - m.x, by = v[(i + 1) % n].y - m.y;
        const double c = ax * by - bx * ay;
        area2 += c;
        sx += (ax + bx) * c;
        sy += (ay + by) * c;
        ixx += (ax * ax + ax * bx + bx * bx) * c;
        iyy += (ay * ay + ay * by + by * by) * c;
        ixy += (ax * by + 2 * ax * ay + 2 * bx * by + bx * ay) * c;
        vxx += ax * ax;
        vyy += ay * ay;
        vxy += ax * ay;
    }
    double sxx = vxx, syy = vyy, sxy = vxy;
    if (area2 != 0) {
        const double area = area2 / 2;
        const double cx = sx / (3 * area2), cy = sy / (3 * area2);
        const double sign = area > 0 ? 1.0 : -1.0;
        sxx = sign * (ixx / 12 - area * cx * cx);
        syy = sign * (iyy / 12 - area * cy * cy);
        sxy = sign * (ixy / 24 - area * cx * cy);
    }
    const double phi = 0.5 * std::atan2(2 * sxy, sxx - syy);
    return phi <= -kPi / 2 ? phi + kPi : phi;  // atan2 gives -pi for the axis along y
}

// How far the box of width_em by height_em font sizes, turned by angle,
// reaches in the unit direction (dx, dy), per unit font size.
double box_reach(double angle, double width_em, double height_em, double dx, double dy) {
    const double c = std::cos(angle), s = std::sin(angle);
    return 0.5 * width_em * std::fabs(dx * c + dy * s) + 0.5 * height_em * std::fabs(-dx * s + dy * c);
}

// fitting_text_size for many spots in one polygon at one angle: the outward
// unit normals, the orientation and each edge's reach are found once, and every
// spot then costs one containment test and one distance per edge.  The sums
// are those of fitting_text_size term for term, so the sizes are the same to
// the last bit.
struct EdgeBound {
    Point a;         // first vertex of the edge
    double nx, ny;   // outward unit normal
    double reach;    // box_reach along the normal, per unit font size
};

class BoxFitter {
public:
    BoxFitter(const Point* v, uint32_t n, double angle, double width_em, double height_em) : v_(v), n_(n) {
        if (n < 3) return;
        const double area2 = -polygon_twice_area(v, n);
        if (!(area2 != 0)) return;
        usable_ = true;
        edges_.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            const Point a = v[i], b = v[(i + 1) % n];
            const double tx = b.x - a.x, ty = b.y - a.y;
            const double length = std::hypot(tx, ty);
            if (length == 0) continue;
            const double nx = (area2 > 0 ? ty : -ty) / length, ny = (area2 > 0 ? -tx : tx) / length;
            edges_.push_back(EdgeBound{a, nx, ny, box_reach(angle, width_em, height_em, nx, ny)});
        }
    }

    // The size at p; when it falls below `floor` (a size the caller has
    // already found elsewhere) some size below floor, as soon as an edge
    // shows that, since the spot cannot win then.  Every size is positive,
    // so a floor of 0 asks for the size itself.
    double size_at(Point p, double floor = 0) const {
        if (!usable_) return 0;
        double size = std::numeric_limits<double>::infinity();
        for (const EdgeBound& e : edges_) {
            const double d = e.nx * (e.a.x - p.x) + e.ny * (e.a.y - p.y);
            if (d <= 0) continue;
            if (e.reach > 0 && d / e.reach < size) {
                size = d / e.reach;
                if (size < floor) return size;
            }
        }
        if (!polygon_contains(v_, n_, p)) return 0;
        return std::isfinite(size) ? size : 0;
    }

private:
    const Point* v_;
    uint32_t n_;
    bool usable_ = false;
    std::vector<EdgeBound> edges_;
};

}  // namespace

// Each edge bounds the polygon by a half-plane n . x <= n . a (n the outward
// unit normal, a a vertex of the edge).  The box of size s centred at p lies in
// it when its reach along n, s * box_reach(n), is at most the distance
// d = n . (a - p) of p from the edge; the largest size is the least d / reach.
// Edges that p lies beyond belong to a reflex part of a non-convex polygon and
// are passed over there.
double fitting_text_size(const Point* v, uint32_t n, Point p, double angle, double width_em, double height_em) {
    if (n < 3) return 0;
    // Twice the signed area, positive for counterclockwise vertices.
    const double area2 = -polygon_twice_area(v, n);
    if (!(area2 != 0) || !polygon_contains(v, n, p)) return 0;
    double size = std::numeric_limits<double>::infinity();
    for (uint32_t i = 0; i < n; ++i) {
        const Point a = v[i], b = v[(i + 1) % n];
        const double tx = b.x - a.x, ty = b.y - a.y;
        const double length = std::hypot(tx, ty);
        if (length == 0) continue;
        // Outward: to the right of the edge for counterclockwise vertices.
        const double nx = (area2 > 0 ? ty : -ty) / length, ny = (area2 > 0 ? -tx : tx) / length;
        const double d = nx * (a.x - p.x) + ny * (a.y - p.y);
        if (d <= 0) continue;
        const double reach = box_reach(angle, width_em, height_em, nx, ny);
        if (reach > 0 && d / reach < size) size = d / reach;
    }
    return std::isfinite(size) ? size : 0;
}

// The arrow lies within the rectangle of half length L/2 along it and half
// width 0.2 L across it, centred on the mean vertex m (L the arrow's length).
// A box of size s centred at p is clear of it when, along the arrow's
// direction a or across it (n), the distance of p from m less the box's reach
// s * box_reach exceeds the rectangle's half side: a separating axis.  The
// size a spot allows is the larger of the two bounds, with the box padded.
TextBox place_block_number(const PolyBlock& block, double width_em, double max_size, Point arrow) {
    const Point* v = PolyBlock_points(block);
    const uint32_t n = block.vertices.count;
    Point m{0, 0};
    for (uint32_t k = 0; k < n; ++k) {
        m.x += v[k].x;
        m.y += v[k].y;
    }
    m.x /= n;
    m.y /= n;

    const double padded_width = width_em + 2 * kPaddingEm;
    const double padded_height = kDigitHeightEm + 2 * kPaddingEm;
    const double arrow_length = std::hypot(arrow.x, arrow.y);
    const double ax = arrow_length > 0 ? arrow.x / arrow_length : 1.0;
    const double ay = arrow_length > 0 ? arrow.y / arrow_length : 0.0;

    // Largest size of the padded box at p that the block (fitter, at the
    // box's angle) and the arrow allow (reach_along and reach_across: the
    // box's reach along the arrow and across it at that angle).
    // Below `floor` the result is only some size below it (BoxFitter::size_at).
    const auto room = [&](Point p, const BoxFitter& fitter, double reach_along, double reach_across, double floor) {
        const double inside = fitter.size_at(p, floor);
        if (!(arrow_length > 0) || inside == 0) return inside;  // no room in the block: none at all
        const double along = std::fabs((p.x - m.x) * ax + (p.y - m.y) * ay) - arrow_length / 2;
        const double across = std::fabs(-(p.x - m.x) * ay + (p.y - m.y) * ax) - kArrowHalfWidth * arrow_length;
        const double clear = std::fmax(along / reach_along, across / reach_across);
        return std::fmin(inside, std::fmax(clear, 0.0));
    };

    // The spots: a grid over the block's extent in the frame of its long axis.
    const double axis = long_axis_angle(v, n, m);
    const double ux = std::cos(axis), uy = std::sin(axis);
    double lo_u = 0, hi_u = 0, lo_w = 0, hi_w = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const double du = (v[k].x - m.x) * ux + (v[k].y - m.y) * uy;
        const double dw = -(v[k].x - m.x) * uy + (v[k].y - m.y) * ux;
        lo_u = std::fmin(lo_u, du);
        hi_u = std::fmax(hi_u, du);
        lo_w = std::fmin(lo_w, dw);
        hi_w = std::fmax(hi_w, dw);
    }

    struct Candidate {
        Point centre;
        double angle;  // radians
        double size;
    };
    const auto best_at = [&](double angle) {
        const BoxFitter fitter(v, n, angle, padded_width, padded_height);
        const double reach_along = box_reach(angle, padded_width, padded_height, ax, ay);
        const double reach_across = box_reach(angle, padded_width, padded_height, -ay, ax);
        const Candidate on_arrow{m, angle, std::fmin(max_size, fitter.size_at(m))};
        Candidate best{m, angle, 0};
        double best_score = 0, best_distance = 0;
        for (int i = 0; i < kGridPoints; ++i) {
            const double du = lo_u + (hi_u - lo_u) * (i + 0.5) / kGridPoints;
            for (int j = 0; j < kGridPoints; ++j) {
                const double dw = lo_w + (hi_w - lo_w) * (j + 0.5) / kGridPoints;
                const Point p{m.x + du * ux - dw * uy, m.y + du * uy + dw * ux};
                // A spot below the best score so far cannot win, and its size
                // need not be found exactly.
                const double size = room(p, fitter, reach_along, reach_across, best_score);
                const double score = std::fmin(size, kEnoughRoom * max_size);
                // Only a spot at least as good as the best so far needs its distance.
                if (!(score > best_score) && !(score == best_score && score > 0)) continue;
                const double distance = std::hypot(du, dw);
                if (score > best_score || distance < best_distance) {
                    best = Candidate{p, angle, std::fmin(size, max_size)};
                    best_score = score;
                    best_distance = distance;
                }
            }
        }
        const Candidate at_m{m, angle, std::fmin(room(m, fitter, reach_along, reach_across, 0.0), max_size)};
        if (at_m.size >= best.size) best = at_m;
        return best.size >= kOffArrowShare * on_arrow.size ? best : on_arrow;
    };

    const Candidate upright = best_at(0.0);
    const Candidate turned = best_at(axis);
    const Candidate chosen = upright.size >= kUprightShare * turned.size ? upright : turned;
    if (!(chosen.size > 0)) return TextBox{m, 0.0, kDegenerateShare * max_size};
    return TextBox{chosen.centre, chosen.angle * kDegreesPerRadian + 0.0, chosen.size};  // + 0.0: never -0
}
