/*
 * Creates, releases, measures, deep-copies and mirrors the Magnet record. Magnet_init gives five
 * empty lists and no iron plates, and Magnet_copy fills a fresh record from them. Polygon blocks
 * go through PolyBlock_copy so each copy owns its own vertex storage and name, while the other
 * lists are copied byte for byte. Magnet_free releases the lists and every polygon's vertices and
 * name, so each record from Magnet_init or Magnet_copy is freed exactly once. The mirror functions
 * flip one coordinate and then reverse the vertex order, which keeps polygons clockwise.
 */
#include "magnet/magnet.h"
#include "core/constants.h"
#include "magnet/polygon.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

Magnet Magnet_init() {
    Magnet magnet{};
    dynarray_init(&magnet.rects, sizeof(RectBlock));
    dynarray_init(&magnet.polys, sizeof(PolyBlock));
    dynarray_init(&magnet.ironwires, sizeof(IronWire));
    dynarray_init(&magnet.copperwires, sizeof(CopperWire));
    dynarray_init(&magnet.copperblocks, sizeof(CopperBlock));
    magnet.ironplates = 0.0;
    return magnet;
}

void Magnet_free(Magnet magnet) {
    dynarray_destroy(&magnet.rects);
    // Each polygon's vertex list and name are released before the polys list itself, whose storage
    // holds the block records.
    for (uint32_t i = magnet.polys.count; i-- > 0;) {
        PolyBlock& block = Magnet_poly(magnet, i);
        dynarray_destroy(&block.vertices);
        std::free(block.name);
        block.name = nullptr;
    }
    dynarray_destroy(&magnet.polys);
    dynarray_destroy(&magnet.ironwires);
    dynarray_destroy(&magnet.copperwires);
    dynarray_destroy(&magnet.copperblocks);
}

double Magnet_area(const Magnet& magnet) {
    double area = 0.0;
    for (uint32_t i = 0; i < magnet.rects.count; ++i) {
        const RectBlock& r = dynarray_at<RectBlock>(magnet.rects, i);
        area += r.dx * r.dy;
    }
    // Positive for clockwise vertices.
    for (uint32_t i = magnet.polys.count; i-- > 0;) {
        const PolyBlock& block = Magnet_poly(magnet, i);
        area += 0.5 * polygon_twice_area(PolyBlock_points(block), block.vertices.count);
    }
    for (uint32_t i = 0; i < magnet.ironwires.count; ++i) {
        const IronWire& w = dynarray_at<IronWire>(magnet.ironwires, i);
        // Iron wires count only their filled fraction: r = 1 mm with proportion 0.5 adds 0.5 pi
        // mm^2, while copper wires count their whole circle.
        area += w.r * w.r * kPi * w.proportion;
    }
    for (uint32_t i = 0; i < magnet.copperwires.count; ++i) {
        const CopperWire& w = dynarray_at<CopperWire>(magnet.copperwires, i);
        area += w.r * w.r * kPi;
    }
    for (uint32_t i = 0; i < magnet.copperblocks.count; ++i) {
        const CopperBlock& b = dynarray_at<CopperBlock>(magnet.copperblocks, i);
        area += b.dx * b.dy;
    }
    return area;
}

// Only polygon vertices are measured, as distances from the origin; with no polygons the result is
// 0.
double Magnet_maxradius(const Magnet& magnet) {
    double radius = 0.0;
    for (uint32_t i = 0; i < magnet.polys.count; ++i) {
        const PolyBlock& block = Magnet_poly(magnet, i);
        const Point* v = PolyBlock_points(block);
        for (uint32_t k = 0; k < block.vertices.count; ++k) {
            const double r = std::sqrt(v[k].x * v[k].x + v[k].y * v[k].y);
            if (r > radius) radius = r;
        }
    }
    return radius;
}

PolyBlock PolyBlock_copy(const PolyBlock& source) {
    PolyBlock copy{};
    copy.Bx = source.Bx;
    copy.By = source.By;
    // Copying the header brings count, capacity and element size; the storage is replaced below so
    // that the two records share nothing.
    copy.vertices = source.vertices;  // counts, capacities, size, growth
    copy.vertices.alias = nullptr;
    const std::size_t bytes = static_cast<std::size_t>(source.vertices.capacity) * source.vertices.elem_size;
    // At least one byte is requested so that an empty list still gets its own block, and a null
    // return means only failure.
    copy.vertices.items = std::malloc(bytes == 0 ? 1 : bytes);
    if (!copy.vertices.items) throw std::bad_alloc();
    if (bytes) std::memcpy(copy.vertices.items, source.vertices.items, bytes);
    copy.name = source.name ? strdup(source.name) : nullptr;
    return copy;
}

namespace {

// Copies raw bytes element by element, so it suits only elements holding no owned pointers;
// polygons go through PolyBlock_copy instead.
void copy_plain_list(DynArray* target, const DynArray& source) {
    for (uint32_t i = 0; i < source.count; ++i)
        dynarray_append(target, static_cast<const char*>(source.items) + static_cast<std::size_t>(i) * source.elem_size);
}

}  // namespace

Magnet Magnet_copy(const Magnet& source) {
    Magnet copy = Magnet_init();
    copy_plain_list(&copy.rects, source.rects);
    for (uint32_t i = 0; i < source.polys.count; ++i) {
        const PolyBlock block = PolyBlock_copy(Magnet_poly(source, i));
        dynarray_append(&copy.polys, &block);
    }
    copy_plain_list(&copy.ironwires, source.ironwires);
    copy_plain_list(&copy.copperwires, source.copperwires);
    copy_plain_list(&copy.copperblocks, source.copperblocks);
    copy.ironplates = source.ironplates;
    return copy;
}

namespace {

void reverse_vertices(DynArray* vertices) {
    Point* v = dynarray_items<Point>(*vertices);
    const uint32_t n = vertices->count;
    // The n > 0 test keeps n - 1 from wrapping for an empty list; n = 4 swaps (0,3) and (1,2), and
    // n = 3 swaps (0,2) and leaves the middle vertex.
    for (uint32_t k = 0; n > 0 && k < n - 1 - k; ++k) {
        const Point t = v[k];
        v[k] = v[n - 1 - k];
        v[n - 1 - k] = t;
    }
}

}  // namespace

// Negating y is a reflection, which turns clockwise order into counter-clockwise; the reversal
// restores clockwise order.
void Poly_mirror_y(DynArray* vertices) {
    Point* v = dynarray_items<Point>(*vertices);
    for (uint32_t k = 0; k < vertices->count; ++k) v[k].y = -v[k].y;
    reverse_vertices(vertices);
}

void Poly_mirror_x(DynArray* vertices) {
    Point* v = dynarray_items<Point>(*vertices);
    for (uint32_t k = 0; k < vertices->count; ++k) v[k].x = -v[k].x;
    reverse_vertices(vertices);
}
