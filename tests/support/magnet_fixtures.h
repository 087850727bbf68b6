// Test support: magnets and goal circles built by hand.
#pragma once

#include <cmath>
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

// Ideal Halbach quadrupole of 16 trapezoids between the inscribed radii
// `inner` and `outer` (m), remanence 1 T along 3 phi at each wedge's centre
// angle phi: inside, a quadrupole field whose next harmonic (the 36-pole) is
// (rho / inner)^16 smaller.
inline OwnedMagnet ideal_halbach_quadrupole(double inner, double outer) {
    OwnedMagnet m;
    const int wedges = 16;
    const double pi = 3.141592653589793;
    const double half = pi / wedges;
    const double r_in = inner / std::cos(half);
    const double r_out = outer / std::cos(half);
    for (int j = 0; j < wedges; ++j) {
        const double phi = 2 * pi * j / wedges;
        const double a = phi + half;
        const double b = phi - half;
        add_polygon(m.get(), std::cos(3 * phi), std::sin(3 * phi),
                    {{r_in * std::cos(a), r_in * std::sin(a)},
                     {r_out * std::cos(a), r_out * std::sin(a)},
                     {r_out * std::cos(b), r_out * std::sin(b)},
                     {r_in * std::cos(b), r_in * std::sin(b)}});
    }
    return m;
}
