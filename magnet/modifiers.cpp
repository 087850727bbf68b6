// Modifiers of a magnet.  Each works on a deep copy (Magnet_copy), so the
// caller's magnet and its block names stay untouched.
#include "magnet/modifiers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error.h"
#include "core/text.h"
#include "magnet/polygon.h"

namespace {

constexpr const char* kSource = "modifiers";

// Only polygon blocks are counted; rectangular blocks cannot be chosen by index.
void check_index(const Magnet& magnet, uint32_t index) {
    if (index >= magnet.polys.count)
        throw_error(kSource, string_printf("Block %u does not exist: the magnet has %u polygon blocks", index,
                                           magnet.polys.count));
}

// Refuses NaN and both infinities.
void check_finite(double value, const char* what) {
    if (!std::isfinite(value))
        throw_error(kSource, string_printf("The %s is %lg: it must be a finite number", what, value));
}

// p turned by (cos, sin) about the centre.
Point turned(Point p, Point centre, double cos_a, double sin_a) {
    // A rotation about the centre: turning (1, 0) about the origin with cos 0, sin 1 gives (0, 1).
    const double x = p.x - centre.x;
    const double y = p.y - centre.y;
    return {centre.x + cos_a * x - sin_a * y, centre.y + sin_a * x + cos_a * y};
}

// The remanence is a direction, so it turns by the same angle with no centre.
void turn_remanence(PolyBlock* block, double cos_a, double sin_a) {
    const double bx = block->Bx;
    const double by = block->By;
    block->Bx = cos_a * bx - sin_a * by;
    block->By = sin_a * bx + cos_a * by;
}

}  // namespace

// Centroid of a polygon: sum over the fan of triangles (v0, v_k, v_k+1) of
// their centroids weighted by their signed areas, over the total area.
Point PolyBlock_centroid(const PolyBlock& block) {
    const Point* v = PolyBlock_points(block);
    const uint32_t n = block.vertices.count;
    // An empty polygon gives the origin rather than dividing by a zero count.
    if (n == 0) return {0.0, 0.0};
    double twice = 0.0;
    double sx = 0.0;
    double sy = 0.0;
    // Each fan triangle (v0, vk, vk+1) adds t, twice its signed area, and t times (a + b), three
    // times its centroid measured from v0.
    for (uint32_t k = 1; k + 1 < n; ++k) {
        const double ax = v[k].x - v[0].x;
        const double ay = v[k].y - v[0].y;
        const double bx = v[k + 1].x - v[0].x;
        const double by = v[k + 1].y - v[0].y;
        const double t = ax * by - bx * ay;
        twice += t;
        sx += t * (ax + bx);
        sy += t * (ay + by);
    }
    // Collinear or otherwise degenerate vertices leave no area to weight by, so the plain vertex
    // mean is returned.
    if (twice == 0.0) {
        Point mean{0.0, 0.0};
        for (uint32_t k = 0; k < n; ++k) {
            mean.x += v[k].x;
            mean.y += v[k].y;
        }
        return {mean.x / n, mean.y / n};
    }
    // Example: square (0,0), (0,1), (1,1), (1,0) gives t = -1 twice, so twice = -2 and sx = sy =
    // -3, giving (0.5, 0.5); the sign of the area cancels.
    return {v[0].x + sx / (3.0 * twice), v[0].y + sy / (3.0 * twice)};
}

OwnedMagnet Magnet_move_block(const Magnet& magnet, uint32_t index, double dx, double dy) {
    // Every check runs before the copy, so a refused request allocates nothing.
    check_index(magnet, index);
    check_finite(dx, "displacement in x");
    check_finite(dy, "displacement in y");
    OwnedMagnet moved(Magnet_copy(magnet));
    PolyBlock& block = Magnet_poly(*moved, index);
    Point* v = dynarray_items<Point>(block.vertices);
    for (uint32_t k = 0; k < block.vertices.count; ++k) {
        v[k].x += dx;
        v[k].y += dy;
    }
    return moved;
}

OwnedMagnet Magnet_rotate_block(const Magnet& magnet, uint32_t index, double angle) {
    check_index(magnet, index);
    check_finite(angle, "rotation angle");
    OwnedMagnet rotated(Magnet_copy(magnet));
    PolyBlock& block = Magnet_poly(*rotated, index);
    // The centroid of the copy equals the source's, since nothing has moved yet.
    const Point centre = PolyBlock_centroid(block);
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    Point* v = dynarray_items<Point>(block.vertices);
    // A rotation keeps the vertex order's sense, so the block stays clockwise; vertices and
    // remanence turn by the same cos and sin.
    for (uint32_t k = 0; k < block.vertices.count; ++k) v[k] = turned(v[k], centre, c, s);
    turn_remanence(&block, c, s);
    return rotated;
}

OwnedMagnet Magnet_rotate_remanence(const Magnet& magnet, uint32_t index, double angle) {
    check_index(magnet, index);
    check_finite(angle, "easy-axis angle");
    OwnedMagnet rotated(Magnet_copy(magnet));
    // Vertices stay where they are; only the magnetisation direction turns.
    turn_remanence(&Magnet_poly(*rotated, index), std::cos(angle), std::sin(angle));
    return rotated;
}

OwnedMagnet Magnet_scale_remanence(const Magnet& magnet, uint32_t index, double factor) {
    check_index(magnet, index);
    check_finite(factor, "remanence factor");
    OwnedMagnet scaled(Magnet_copy(magnet));
    PolyBlock& block = Magnet_poly(*scaled, index);
    // Both components are scaled, so the direction is kept; a negative factor reverses it.
    block.Bx *= factor;
    block.By *= factor;
    return scaled;
}

OwnedMagnet Magnet_remove_block(const Magnet& magnet, uint32_t index) {
    check_index(magnet, index);
    OwnedMagnet fewer(Magnet_copy(magnet));
    PolyBlock& block = Magnet_poly(*fewer, index);
    // The removed block's vertices and name are released before memmove overwrites its record.
    dynarray_destroy(&block.vertices);
    std::free(block.name);
    // Shift the later blocks up (dynarray_remove would move the last block
    // into the gap and so renumber it).
    PolyBlock* blocks = dynarray_items<PolyBlock>(fewer->polys);
    const uint32_t count = fewer->polys.count;
    // check_index guarantees count >= 1, so count - 1 - index never wraps; with count 5 and index
    // 1 the three later blocks move up one place.
    std::memmove(blocks + index, blocks + index + 1, static_cast<std::size_t>(count - 1 - index) * sizeof(PolyBlock));
    fewer->polys.count = count - 1;
    return fewer;
}

OwnedMagnet Magnet_add_trim_block(const Magnet& magnet, const Point* vertices, uint32_t count, double bx, double by,
                                  const char* name) {
    // Input is checked in full before any storage is taken.
    if (count < 3) throw_error(kSource, string_printf("A trim block needs at least 3 vertices, not %u", count));
    for (uint32_t k = 0; k < count; ++k) {
        check_finite(vertices[k].x, "trim block's x coordinate");
        check_finite(vertices[k].y, "trim block's y coordinate");
    }
    check_finite(bx, "trim block's remanence B_x");
    check_finite(by, "trim block's remanence B_y");
    const double twice = polygon_twice_area(vertices, count);  // positive clockwise
    if (twice == 0.0) throw_error(kSource, "The trim block's polygon has zero area");

    PolyBlock block{};
    block.Bx = bx;
    block.By = by;
    dynarray_init(&block.vertices, sizeof(Point));
    // Counter-clockwise input (negative clockwise area) is stored in reverse.
    for (uint32_t k = 0; k < count; ++k) {
        // Reading a counter-clockwise input backwards stores it clockwise, as every polygon in the
        // magnet must be.
        const Point& p = twice < 0.0 ? vertices[count - 1 - k] : vertices[k];
        dynarray_push(&block.vertices, p);
    }
    block.name = name ? strdup(name) : nullptr;
    OwnedMagnet trimmed(Magnet_copy(magnet));
    // The block's vertex list and name now belong to the new magnet and are released with it.
    dynarray_push(&trimmed->polys, block);
    return trimmed;
}
