// Lowest field along the easy axis in every block, at cell centroids and
// near the vertices and edge middles.
#include "magnet/working_point.h"

#include <cmath>
#include <limits>

#include "core/constants.h"
#include "core/text.h"
#include "magnet/field.h"
#include "magnet/permeable_kernel.h"
#include "magnet/permeable_mesh.h"
#include "magnet/polygon.h"

namespace {

// Distance of the points near vertices and edges from the boundary, as a
// fraction of the square root of the block's area.
constexpr double kBoundaryOffset = 0.02;

// True when p lies inside or on the clockwise quadrilateral q.
bool in_quad(const Point* q, Point p) {
    for (int k = 0; k < 4; ++k) {
        const Point& a = q[k];
        const Point& b = q[(k + 1) % 4];
        if ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) > 0.0) return false;
    }
    return true;
}

// Unit inward normal of the edge a -> b of a clockwise outline (the inside
// is on the right).
Point inward_normal(Point a, Point b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length = std::hypot(dx, dy);
    return {dy / length, -dx / length};
}

// The points near the vertices and the edge middles of a clockwise outline.
std::vector<Point> boundary_samples(const std::vector<Point>& v) {
    const std::size_t n = v.size();
    const double twice = polygon_twice_area(v.data(), static_cast<uint32_t>(n));
    const double offset = kBoundaryOffset * std::sqrt(0.5 * twice);
    std::vector<Point> samples;
    for (std::size_t k = 0; k < n; ++k) {
        const Point& prev = v[(k + n - 1) % n];
        const Point& next = v[(k + 1) % n];
        const Point n1 = inward_normal(prev, v[k]);
        const Point n2 = inward_normal(v[k], next);
        const double bx = n1.x + n2.x;
        const double by = n1.y + n2.y;
        const double length = std::hypot(bx, by);
        if (length > 1e-9) samples.push_back({v[k].x + offset * bx / length, v[k].y + offset * by / length});
        samples.push_back({0.5 * (v[k].x + next.x) + offset * n2.x, 0.5 * (v[k].y + next.y) + offset * n2.y});
    }
    return samples;
}

// A block as the solver saw it: its outline and its remanence.
struct BlockView {
    std::vector<Point> outline;
    double bx, by;  // remanence of the clockwise outline
};

BlockView block_view(const Point* vertices, uint32_t count, double bx, double by) {
    BlockOutline outline = block_outline(vertices, count);
    const double sign = outline.reversed ? -1.0 : 1.0;
    return {std::move(outline.vertices), sign * bx, sign * by};
}

}  // namespace

std::vector<BlockWorkingPoint> Magnet_working_points(const Magnet& magnet, const PermeableResult& solution) {
    std::vector<BlockView> blocks;
    for (uint32_t b = 0; b < magnet.polys.count; ++b) {
        const PolyBlock& block = Magnet_poly(magnet, b);
        blocks.push_back(block_view(PolyBlock_points(block), block.vertices.count, block.Bx, block.By));
    }
    for (uint32_t r = 0; r < magnet.rects.count; ++r) {
        const RectBlock& rect = dynarray_at<RectBlock>(magnet.rects, r);
        const std::array<Point, 4> corners = rect_corners(rect);
        blocks.push_back(block_view(corners.data(), 4, rect.B_rx, rect.B_ry));
    }

    const bool uniform = solution.stop == PermeableStop::unit_permeability;
    const Magnet& solved = *solution.magnet;
    const uint32_t cells = static_cast<uint32_t>(solution.cell_block.size());
    std::vector<BlockWorkingPoint> points;
    uint32_t first = 0;  // the solved cells of block b are first .. last-1
    for (uint32_t b = 0; b < blocks.size(); ++b) {
        uint32_t last = first;
        while (!uniform && last < cells && solution.cell_block[last] == b) ++last;
        BlockWorkingPoint point{std::numeric_limits<double>::quiet_NaN(), {0.0, 0.0}};
        const BlockView& block = blocks[b];
        const double remanence = std::hypot(block.bx, block.by);
        if (!block.outline.empty() && remanence > 0.0) {
            const double ex = block.bx / remanence;
            const double ey = block.by / remanence;
            std::vector<Point> mesh;
            mesh_block({block.outline, false}, solution.cells_per_side, &mesh);
            const CellSet set = CellSet_build(mesh);
            std::vector<Point> samples = boundary_samples(block.outline);
            for (uint32_t c = 0; c < set.count; ++c) samples.push_back({set.cx[c], set.cy[c]});
            for (const Point& p : samples) {
                // The magnetisation at p: the block's remanence, or that of
                // the solved cell holding p.
                double mx = block.bx;
                double my = block.by;
                Point at = p;
                if (!uniform) {
                    uint32_t c = first;
                    while (c < last && !in_quad(PolyBlock_points(Magnet_poly(solved, c)), p)) ++c;
                    if (c == last) continue;
                    const PolyBlock& cell = Magnet_poly(solved, c);
                    mx = cell.Bx;
                    my = cell.By;
                    // A point on an edge between cells (the normal through an
                    // edge's middle is often a grid line) is moved a millionth
                    // of the way to the cell's middle: the field of the cell's
                    // side, where the tangential field of the sheet is defined.
                    const Point* q = PolyBlock_points(cell);
                    const double mid_x = 0.25 * (q[0].x + q[1].x + q[2].x + q[3].x);
                    const double mid_y = 0.25 * (q[0].y + q[1].y + q[2].y + q[3].y);
                    at = {p.x + 1e-6 * (mid_x - p.x), p.y + 1e-6 * (mid_y - p.y)};
                }
                const BField f = Magnet_field(solved, at);
                const double h = ((f.bx - mx) * ex + (f.by - my) * ey) / kMu0 * 1e-3;
                if (!(h >= point.lowest_h)) point = {h, p};
            }
        }
        points.push_back(point);
        first = last;
    }
    return points;
}

int lowest_working_point(const std::vector<BlockWorkingPoint>& points) {
    int lowest = -1;
    for (std::size_t b = 0; b < points.size(); ++b) {
        if (std::isnan(points[b].lowest_h)) continue;
        if (lowest < 0 || points[b].lowest_h < points[lowest].lowest_h) lowest = static_cast<int>(b);
    }
    return lowest;
}

std::vector<int> blocks_below_coercivity(const std::vector<BlockWorkingPoint>& points, double hcj) {
    std::vector<int> below;
    if (hcj <= 0) return below;
    for (std::size_t b = 0; b < points.size(); ++b)
        if (points[b].lowest_h < -hcj) below.push_back(static_cast<int>(b));
    return below;
}

std::string demagnetisation_warning(int block, double lowest_h, double hcj) {
    return string_printf("Block %d (index %d counting from 0): lowest working point H = %.0f kA/m along its easy axis "
                         "is below -hcj = %g kA/m: risk of irreversible demagnetisation",
                         block + 1, block, lowest_h, -hcj);
}
