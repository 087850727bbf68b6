// Cells of magnet blocks: patches, their bilinear grids and the crowding of
// grid lines towards the block boundary.
#include "magnet/permeable_mesh.h"

#include <cmath>
#include <string>

#include "core/constants.h"
#include "core/error.h"
#include "magnet/polygon.h"

namespace {

// (b - a) x (c - b): negative where a clockwise outline turns right at b
// (a convex corner), positive at a reflex corner.
double turn(Point a, Point b, Point c) { return (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x); }

bool is_convex(const std::vector<Point>& v) {
    const std::size_t n = v.size();
    for (std::size_t k = 0; k < n; ++k) {
        const Point& a = v[(k + n - 1) % n];
        const Point& b = v[k];
        const Point& c = v[(k + 1) % n];
        const double scale = std::hypot(b.x - a.x, b.y - a.y) * std::hypot(c.x - b.x, c.y - b.y);
        if (turn(a, b, c) > 1e-12 * scale) return false;
    }
    return true;
}

Point midpoint(Point a, Point b) { return {0.5 * (a.x + b.x), 0.5 * (a.y + b.y)}; }

// A four-sided patch P0 P1 P2 P3 (clockwise) and which of its sides
// P0P1, P1P2, P2P3, P3P0 lie on the block's boundary.
struct Patch {
    Point p[4];
    bool boundary[4];
};

// Grid line u_i = i / m of [0, 1], crowded towards the boundary ends.
double grid_line(int i, int m, bool crowd_start, bool crowd_end) {
    const double u = static_cast<double>(i) / m;
    if (i == 0) return 0.0;
    if (i == m) return 1.0;
    if (crowd_start && crowd_end) return 0.5 * (1.0 - std::cos(kPi * u));
    if (crowd_start) return 1.0 - std::cos(0.5 * kPi * u);
    if (crowd_end) return std::sin(0.5 * kPi * u);
    return u;
}

Point bilinear(const Patch& patch, double s, double t) {
    const double w0 = (1.0 - s) * (1.0 - t);
    const double w1 = s * (1.0 - t);
    const double w2 = s * t;
    const double w3 = (1.0 - s) * t;
    return {w0 * patch.p[0].x + w1 * patch.p[1].x + w2 * patch.p[2].x + w3 * patch.p[3].x,
            w0 * patch.p[0].y + w1 * patch.p[1].y + w2 * patch.p[2].y + w3 * patch.p[3].y};
}

// s runs from side P3P0 (s = 0) to side P1P2 (s = 1), t from side P0P1
// (t = 0) to side P2P3 (t = 1); the map keeps the patch's clockwise order.
void mesh_patch(const Patch& patch, int m, std::vector<Point>* cells) {
    std::vector<double> s(m + 1);
    std::vector<double> t(m + 1);
    for (int i = 0; i <= m; ++i) {
        s[i] = grid_line(i, m, patch.boundary[3], patch.boundary[1]);
        t[i] = grid_line(i, m, patch.boundary[0], patch.boundary[2]);
    }
    for (int j = 0; j < m; ++j) {
        for (int i = 0; i < m; ++i) {
            cells->push_back(bilinear(patch, s[i], t[j]));
            cells->push_back(bilinear(patch, s[i + 1], t[j]));
            cells->push_back(bilinear(patch, s[i + 1], t[j + 1]));
            cells->push_back(bilinear(patch, s[i], t[j + 1]));
        }
    }
}

// The patches of a convex clockwise polygon cut about its centroid: for
// vertex k, (V_k, middle of edge k, centroid, middle of edge k-1).
// edge_on_boundary[k] tells whether edge V_k V_(k+1) is block boundary.
void mesh_about_centroid(const std::vector<Point>& v, const std::vector<bool>& edge_on_boundary, int m,
                         std::vector<Point>* cells) {
    const std::size_t n = v.size();
    // Area centroid: sum over the edges of (V_k + V_(k+1)) (V_k x V_(k+1)).
    double cx = 0.0;
    double cy = 0.0;
    double twice = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const Point& a = v[k];
        const Point& b = v[(k + 1) % n];
        const double cross = a.x * b.y - b.x * a.y;
        cx += (a.x + b.x) * cross;
        cy += (a.y + b.y) * cross;
        twice += cross;
    }
    const Point centre{cx / (3.0 * twice), cy / (3.0 * twice)};
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t prev = (k + n - 1) % n;
        Patch patch{{v[k], midpoint(v[k], v[(k + 1) % n]), centre, midpoint(v[prev], v[k])},
                    {edge_on_boundary[k], false, false, edge_on_boundary[prev]}};
        mesh_patch(patch, m, cells);
    }
}

// True when p lies inside or on the clockwise triangle abc.
bool in_triangle(Point p, Point a, Point b, Point c) {
    return turn(a, b, p) <= 0.0 && turn(b, c, p) <= 0.0 && turn(c, a, p) <= 0.0;
}

// Ear clipping of a simple clockwise polygon: at each step the first convex
// corner whose triangle holds no other vertex is cut off.
void mesh_by_ears(const std::vector<Point>& v, int m, std::vector<Point>* cells) {
    const std::size_t n = v.size();
    std::vector<std::size_t> left(n);
    for (std::size_t k = 0; k < n; ++k) left[k] = k;
    const auto on_boundary = [n](std::size_t a, std::size_t b) { return (a + 1) % n == b; };
    while (left.size() >= 3) {
        const std::size_t count = left.size();
        bool clipped = false;
        for (std::size_t k = 0; k < count && !clipped; ++k) {
            const std::size_t ia = left[(k + count - 1) % count];
            const std::size_t ib = left[k];
            const std::size_t ic = left[(k + 1) % count];
            const bool has_area = turn(v[ia], v[ib], v[ic]) < 0.0;
            if (count > 3 && !has_area) continue;
            bool empty = true;
            for (std::size_t j = 0; j < count && empty; ++j) {
                const std::size_t other = left[j];
                if (other == ia || other == ib || other == ic) continue;
                if (in_triangle(v[other], v[ia], v[ib], v[ic])) empty = false;
            }
            if (!empty) continue;
            // (The last triangle may be flat when the outline has straight corners: it holds no cells.)
            if (has_area)
                mesh_about_centroid({v[ia], v[ib], v[ic]},
                                    {on_boundary(ia, ib), on_boundary(ib, ic), on_boundary(ic, ia)}, m, cells);
            left.erase(left.begin() + static_cast<std::ptrdiff_t>(k));
            clipped = true;
        }
        if (!clipped) throw_error("permeable", "a magnet block's outline crosses itself");
    }
}

}  // namespace

BlockOutline block_outline(const Point* vertices, uint32_t count) {
    BlockOutline outline;
    for (uint32_t k = 0; k < count; ++k) {
        const Point& p = vertices[k];
        if (!outline.vertices.empty() && p.x == outline.vertices.back().x && p.y == outline.vertices.back().y) continue;
        outline.vertices.push_back(p);
    }
    while (outline.vertices.size() > 1 && outline.vertices.back().x == outline.vertices.front().x &&
           outline.vertices.back().y == outline.vertices.front().y)
        outline.vertices.pop_back();
    if (outline.vertices.size() < 3) {
        outline.vertices.clear();
        return outline;
    }
    const double twice = polygon_twice_area(outline.vertices.data(), static_cast<uint32_t>(outline.vertices.size()));
    if (twice == 0.0 || !std::isfinite(twice)) {
        outline.vertices.clear();
    } else if (twice < 0.0) {
        outline.vertices = std::vector<Point>(outline.vertices.rbegin(), outline.vertices.rend());
        outline.reversed = true;
    }
    return outline;
}

namespace {

int split_cells_per_side(int cells_per_side) { return cells_per_side > 1 ? (cells_per_side + 1) / 2 : 1; }

}  // namespace

uint64_t mesh_cell_count(const BlockOutline& outline, int cells_per_side) {
    const std::vector<Point>& v = outline.vertices;
    if (v.empty()) return 0;
    const uint64_t whole = static_cast<uint64_t>(cells_per_side) * static_cast<uint64_t>(cells_per_side);
    const uint64_t half = static_cast<uint64_t>(split_cells_per_side(cells_per_side));
    if (!is_convex(v)) return 3 * (v.size() - 2) * half * half;  // at most: flat ears hold none
    if (v.size() == 4) return whole;
    return v.size() * half * half;
}

void mesh_block(const BlockOutline& outline, int cells_per_side, std::vector<Point>* cells) {
    const std::vector<Point>& v = outline.vertices;
    if (v.empty()) return;
    const int half = split_cells_per_side(cells_per_side);
    if (!is_convex(v)) return mesh_by_ears(v, half, cells);
    if (v.size() == 4) {
        const Patch patch{{v[0], v[1], v[2], v[3]}, {true, true, true, true}};
        return mesh_patch(patch, cells_per_side, cells);
    }
    mesh_about_centroid(v, std::vector<bool>(v.size(), true), half, cells);
}
