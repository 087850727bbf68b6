// The magnet record: the two-dimensional cross-section of a magnet as plain
// lists of elements.  Lengths in metres, remanence and field in tesla,
// currents in amperes.  x to the right, y up, the magnet's axis at the origin.
//
// Polygon vertices run clockwise: the field kernel turns the remanence into
// sheet currents along the edges in the direction of travel, and the area
// counts a polygon positive, only under that order.
#pragma once

#include <utility>

#include "core/containers.h"

struct Point {
    double x;
    double y;
};

struct RectBlock {
    double x, y;    // corner with the smallest coordinates
    double dx, dy;  // width and height
    double B_rx, B_ry;
};

struct PolyBlock {
    double Bx, By;      // remanence
    DynArray vertices;  // of Point, clockwise
    char* name;         // owned label, or nullptr
};

struct IronWire {
    double cx, cy;
    double B_xhere, B_yhere;  // field at the wire, which magnetises it
    double r;
    double proportion;  // filled fraction of the circle's area
};

struct CopperWire {
    double cx, cy;
    double r;
    double I;  // current, positive out of the plane
};

struct CopperBlock {
    double x, y;
    double dx, dy;
    double I;  // total current, spread uniformly over the rectangle
};

struct Magnet {
    DynArray rects;         // RectBlock
    DynArray polys;         // PolyBlock
    DynArray ironwires;     // IronWire
    DynArray copperwires;   // CopperWire
    DynArray copperblocks;  // CopperBlock
    double ironplates;      // plates at x = +/-ironplates; 0 = none
};

Magnet Magnet_init();
void Magnet_free(Magnet magnet);
double Magnet_area(const Magnet& magnet);
double Magnet_maxradius(const Magnet& magnet);
PolyBlock PolyBlock_copy(const PolyBlock& source);
// A deep copy: every list and every block name new; release with Magnet_free.
Magnet Magnet_copy(const Magnet& source);
void Poly_mirror_y(DynArray* vertices);
void Poly_mirror_x(DynArray* vertices);

inline uint32_t Magnet_poly_count(const Magnet& magnet) { return magnet.polys.count; }
inline PolyBlock& Magnet_poly(const Magnet& magnet, uint32_t index) {
    return dynarray_at<PolyBlock>(magnet.polys, index);
}
inline const Point* PolyBlock_points(const PolyBlock& block) { return dynarray_items<Point>(block.vertices); }

// Owner of a Magnet: Magnet_free runs when it goes out of scope.
class OwnedMagnet {
public:
    OwnedMagnet() : m_(Magnet_init()) {}
    explicit OwnedMagnet(Magnet m) : m_(m) {}
    OwnedMagnet(const OwnedMagnet&) = delete;
    OwnedMagnet& operator=(const OwnedMagnet&) = delete;
    OwnedMagnet(OwnedMagnet&& o) noexcept : m_(o.m_), owns_(std::exchange(o.owns_, false)) {}
    OwnedMagnet& operator=(OwnedMagnet&& o) noexcept {
        if (this != &o) {
            if (owns_) Magnet_free(m_);
            m_ = o.m_;
            owns_ = std::exchange(o.owns_, false);
        }
        return *this;
    }
    ~OwnedMagnet() {
        if (owns_) Magnet_free(m_);
    }

    Magnet* get() { return &m_; }
    const Magnet& operator*() const { return m_; }
    const Magnet* operator->() const { return &m_; }
    Magnet* operator->() { return &m_; }
    // Hands the record to the caller, who releases it with Magnet_free.
    Magnet release() {
        owns_ = false;
        return m_;
    }

private:
    Magnet m_;
    bool owns_ = true;
};
