#include "io/export_blocks.h"

#include <cmath>

#include "core/constants.h"
#include "core/error.h"
#include "core/text.h"
#include "magnet/polygon.h"

namespace {

constexpr const char* kSource = "export";

// Two vertices closer than this are one corner: the midplane clipping can
// leave a vertex twice, and a cutting path or a drawing has no use for an
// edge of no length.
constexpr double kSameVertex = 1e-12;  // m

void add_block(std::vector<ExportBlock>* blocks, std::string label, double Bx, double By,
               const std::vector<Point>& given) {
    std::vector<Point> vertices;
    for (const Point& p : given)
        if (vertices.empty() || std::hypot(p.x - vertices.back().x, p.y - vertices.back().y) > kSameVertex)
            vertices.push_back(p);
    while (vertices.size() > 1 &&
           std::hypot(vertices.back().x - vertices.front().x, vertices.back().y - vertices.front().y) <= kSameVertex)
        vertices.pop_back();
    if (vertices.size() < 3) return;
    const double area = outline_area(vertices);
    if (area < 0.0)
        throw_error(kSource, "Block " + label + " runs counter-clockwise; block vertices must run clockwise");
    if (!(area > 0.0)) return;
    blocks->push_back(ExportBlock{std::move(label), Bx, By, std::move(vertices)});
}

}  // namespace

double outline_area(const std::vector<Point>& vertices) {
    return 0.5 * polygon_twice_area(vertices.data(), static_cast<uint32_t>(vertices.size()));
}

// Centroid of the triangle fan from the origin: c = sum (a + b) w / (3 sum w)
// with the edge weights w = b.x a.y - a.x b.y.  The vertices are taken
// relative to the first one, so that a small block far from the origin keeps
// its digits.
Point outline_centroid(const std::vector<Point>& vertices) {
    const Point o = vertices.front();
    double sum_w = 0.0, sum_x = 0.0, sum_y = 0.0;
    const size_t n = vertices.size();
    for (size_t k = 0; k < n; ++k) {
        const Point a{vertices[k].x - o.x, vertices[k].y - o.y};
        const Point b{vertices[(k + 1) % n].x - o.x, vertices[(k + 1) % n].y - o.y};
        const double w = b.x * a.y - a.x * b.y;
        sum_w += w;
        sum_x += (a.x + b.x) * w;
        sum_y += (a.y + b.y) * w;
    }
    return Point{o.x + sum_x / (3.0 * sum_w), o.y + sum_y / (3.0 * sum_w)};
}

double magnetisation_angle_degrees(double Bx, double By) {
    const double angle = std::atan2(By, Bx) * kDegreesPerRadian;
    return angle == -180.0 ? 180.0 : angle;
}

std::vector<ExportBlock> export_blocks(const Magnet& magnet) {
    std::vector<ExportBlock> blocks;
    for (uint32_t i = 0; i < magnet.rects.count; ++i) {
        const RectBlock& r = dynarray_at<RectBlock>(magnet.rects, i);
        // Clockwise from the lowest corner: up, right, down.
        add_block(&blocks, string_printf("Block %u", i + 1), r.B_rx, r.B_ry,
                  {{r.x, r.y}, {r.x, r.y + r.dy}, {r.x + r.dx, r.y + r.dy}, {r.x + r.dx, r.y}});
    }
    for (uint32_t i = 0; i < Magnet_poly_count(magnet); ++i) {
        const PolyBlock& block = Magnet_poly(magnet, i);
        const Point* v = PolyBlock_points(block);
        std::string label = block.name ? std::string(block.name) : string_printf("Poly %u", i + 1);
        add_block(&blocks, std::move(label), block.Bx, block.By, std::vector<Point>(v, v + block.vertices.count));
    }
    return blocks;
}
