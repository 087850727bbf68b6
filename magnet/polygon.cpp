#include "magnet/polygon.h"

#include <cmath>
#include <limits>

namespace {

// (a - o) x (b - o): positive when b lies to the left of the line from o through a.
double cross(Point o, Point a, Point b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

}  // namespace

double polygon_twice_area(const Point* v, uint32_t n) {
    double twice = 0.0;
    for (uint32_t k = 0; k < n; ++k) {
        const Point& a = v[k];
        const Point& b = v[k + 1 == n ? 0 : k + 1];
        twice += b.x * a.y - b.y * a.x;
    }
    return twice;
}

bool polygon_contains(const Point* v, uint32_t n, Point p) {
    if (n < 3) return false;
    bool inside = false;
    for (uint32_t k = 0, j = n - 1; k < n; j = k++) {
        // The edge from v[j] to v[k] crosses the horizontal line through p
        // at x_cross; the ray meets it when p lies left of that.
        if ((v[k].y > p.y) != (v[j].y > p.y)) {
            const double x_cross = v[j].x + (p.y - v[j].y) * (v[k].x - v[j].x) / (v[k].y - v[j].y);
            if (p.x < x_cross) inside = !inside;
        }
    }
    return inside;
}

// The nearest point of the segment is a + t (b - a) with t the projection of
// p - a on b - a over |b - a|^2, clamped to [0, 1].
double point_segment_distance(Point p, Point a, Point b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length_sq = dx * dx + dy * dy;
    double t = length_sq > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length_sq : 0.0;
    t = std::fmin(1.0, std::fmax(0.0, t));
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

double polygon_outline_distance(Point p, const Point* v, uint32_t n) {
    double nearest = std::numeric_limits<double>::infinity();
    for (uint32_t k = 0; k < n; ++k)
        nearest = std::fmin(nearest, point_segment_distance(p, v[k], v[k + 1 == n ? 0 : k + 1]));
    return nearest;
}

double polygon_distance(Point p, const Point* v, uint32_t n) {
    if (polygon_contains(v, n, p)) return 0.0;
    return polygon_outline_distance(p, v, n);
}

bool segments_cross(Point a, Point b, Point c, Point d) {
    const double d1 = cross(c, d, a);
    const double d2 = cross(c, d, b);
    const double d3 = cross(a, b, c);
    const double d4 = cross(a, b, d);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

double segment_segment_distance(Point a, Point b, Point c, Point d) {
    if (segments_cross(a, b, c, d)) return 0.0;
    return std::fmin(std::fmin(point_segment_distance(a, c, d), point_segment_distance(b, c, d)),
                     std::fmin(point_segment_distance(c, a, b), point_segment_distance(d, a, b)));
}
