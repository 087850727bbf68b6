// Test support: magnets and goal circles built by hand.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/containers.h"
#include "magnet/harmonics.h"
#include "magnet/magnet.h"

// A polygon block magnetised (bx, by) with the given vertices and its own
// copy of `name` (none when null); the caller owns its storage.
inline PolyBlock make_polygon(double bx, double by, const std::vector<Point>& vertices, const char* name = nullptr) {
    PolyBlock block{};
    block.Bx = bx;
    block.By = by;
    dynarray_init(&block.vertices, sizeof(Point));
    for (const Point& p : vertices) dynarray_push(&block.vertices, p);
    block.name = name ? strdup(name) : nullptr;
    return block;
}

// Appends such a polygon block to the magnet, which then owns it.
inline void add_polygon(Magnet* magnet, double bx, double by, const std::vector<Point>& vertices,
                        const char* name = nullptr) {
    dynarray_push(&magnet->polys, make_polygon(bx, by, vertices, name));
}

// Goal circles made by hand; each circle owns two one-element Vectors.
class Goals {
public:
    Goals() { dynarray_init(&fields_, sizeof(MultipoleGoal)); }
    ~Goals() {
        for (uint32_t i = 0; i < fields_.count; ++i) {
            vector_free(dynarray_at<MultipoleGoal>(fields_, i).normal);
            vector_free(dynarray_at<MultipoleGoal>(fields_, i).skew);
        }
        dynarray_destroy(&fields_);
    }
    Goals(const Goals&) = delete;
    Goals& operator=(const Goals&) = delete;
    void add(double cx, double cy, double r) {
        dynarray_push(&fields_, MultipoleGoal{nullptr, Point{cx, cy}, r, vector_new(1), vector_new(1)});
    }
    const GoalFields* get() const { return &fields_; }

private:
    GoalFields fields_{};
};
