// Closed-form two-dimensional field of magnetised blocks, wires and
// conductors.  A uniformly magnetised polygon carries the surface current
// K = M x n on its edges (M = B_r / mu0, n the outward normal); each straight
// current sheet has an exact field, and their sum is the total flux density B,
// valid inside and outside the block.
#include "magnet/field.h"

#include <cmath>

#include "core/constants.h"
#include "magnet/field_kernel.h"

namespace {

constexpr double kMu0Over4Pi = 1e-7;
constexpr double kMu0Over2Pi = 2e-7;

// Antiderivatives of the line-current kernel over a rectangle, in the offsets
// (X, Y) = P - source: d2/dXdY of rect_potential_x is X / (X^2 + Y^2) and of
// rect_potential_y is Y / (X^2 + Y^2).  Terms that vanish in the limit are set
// to 0 where the formula would give 0 * inf (on the corner or the edge lines).
double rect_potential_x(double X, double Y) {
    const double s = X * X + Y * Y;
    const double log_term = s > 0.0 ? 0.5 * Y * std::log(s) : 0.0;
    const double atan_term = X != 0.0 ? X * std::atan(Y / X) : 0.0;
    return log_term + atan_term;
}

double rect_potential_y(double X, double Y) {
    const double s = X * X + Y * Y;
    const double log_term = s > 0.0 ? 0.5 * X * std::log(s) : 0.0;
    const double atan_term = Y != 0.0 ? Y * std::atan(X / Y) : 0.0;
    return log_term + atan_term;
}

}  // namespace

BField PolyBlock_field_reference(const PolyBlock& block, Point p) {
    BField b{0.0, 0.0};
    const Point* v = PolyBlock_points(block);
    const uint32_t n = block.vertices.count;
    for (uint32_t k = n; k-- > 0;) {
        const Point& a = v[k];
        const Point& c = v[k + 1 == n ? 0 : k + 1];
        const double dx = c.x - a.x;
        const double dy = c.y - a.y;
        const double L = std::sqrt(dx * dx + dy * dy);
        // A zero-length edge carries no current; skipping it keeps a repeated
        // vertex from turning the whole field into NaN.
        if (L == 0.0) continue;
        const double tx = dx / L;
        const double ty = dy / L;
        // Left normal (-ty, tx): the outward normal of a clockwise polygon.
        const double rx = p.x - a.x;
        const double ry = p.y - a.y;
        const double u = rx * tx + ry * ty;
        const double w = -rx * ty + ry * tx;
        const double G = kMu0Over4Pi * (std::log(u * u + w * w) - std::log((u - L) * (u - L) + w * w));
        const double F = kMu0Over2Pi * (std::atan((u - L) / w) - std::atan(u / w));
        // Sheet current: tangential component of M along the travel direction.
        const double K = (block.Bx * dx + block.By * dy) / (L * kMu0);
        b.bx += K * (F * tx - G * ty);
        b.by += K * (G * tx + F * ty);
    }
    return b;
}

BField PolyBlock_field(const PolyBlock& block, Point p) { return PolyBlocks_field(&block, 1, p); }

BField RectBlock_field(const RectBlock& block, Point p) {
    // The rectangle as a clockwise polygon on the stack.
    Point corners[4] = {{block.x, block.y},
                        {block.x, block.y + block.dy},
                        {block.x + block.dx, block.y + block.dy},
                        {block.x + block.dx, block.y}};
    PolyBlock poly{};
    poly.Bx = block.B_rx;
    poly.By = block.B_ry;
    poly.vertices.items = corners;
    poly.vertices.count = 4;
    poly.vertices.capacity = 4;
    poly.vertices.min_capacity = 4;
    poly.vertices.elem_size = sizeof(Point);
    poly.vertices.growth = 60.0f;
    return PolyBlock_field(poly, p);
}

BField IronWire_field(const IronWire& wire, Point p) {
    if (wire.r <= 0.0 || wire.proportion == 0.0 || (wire.B_xhere == 0.0 && wire.B_yhere == 0.0)) return {0.0, 0.0};
    const double dx = p.x - wire.cx;
    const double dy = p.y - wire.cy;
    const double q = (dx * dx + dy * dy) / (wire.r * wire.r);
    if (q < 1.0) return {wire.B_xhere * wire.proportion, wire.B_yhere * wire.proportion};
    // Outside: the two-dimensional dipole field of the magnetised rod.
    const double qr = q * wire.r;
    const double scale = wire.proportion / (qr * qr);
    return {((dx * dx - dy * dy) * wire.B_xhere + 2.0 * dx * dy * wire.B_yhere) * scale,
            ((dy * dy - dx * dx) * wire.B_yhere + 2.0 * dx * dy * wire.B_xhere) * scale};
}

BField CopperWire_field(const CopperWire& wire, Point p) {
    if (wire.I == 0.0) return {0.0, 0.0};
    const double dx = p.x - wire.cx;
    const double dy = p.y - wire.cy;
    const double s = dx * dx + dy * dy;
    const double r2 = wire.r * wire.r;
    // Outside a line current; inside a uniformly filled round conductor.
    const double scale = kMu0Over2Pi * wire.I / (s >= r2 ? s : r2);
    return {-dy * scale, dx * scale};
}

BField CopperBlock_field(const CopperBlock& block, Point p) {
    // B = 2e-7 J \int\int (-(y - y'), x - x') / |P - P'|^2 dx' dy' over the
    // rectangle, J = I / (dx dy).  In the offsets X = x - x', Y = y - y' the
    // double integral is the corner difference of the antiderivatives.
    if (block.I == 0.0) return {0.0, 0.0};
    const double X2 = p.x - block.x;
    const double X1 = X2 - block.dx;
    const double Y2 = p.y - block.y;
    const double Y1 = Y2 - block.dy;
    const double sx = rect_potential_x(X2, Y2) - rect_potential_x(X1, Y2) - rect_potential_x(X2, Y1) +
                      rect_potential_x(X1, Y1);
    const double sy = rect_potential_y(X2, Y2) - rect_potential_y(X1, Y2) - rect_potential_y(X2, Y1) +
                      rect_potential_y(X1, Y1);
    const double c = kMu0Over2Pi * block.I / (block.dx * block.dy);
    return {-c * sy, c * sx};
}

BField Magnet_field_noplates(const Magnet& magnet, Point p, int skipped_wire) {
    return Magnet_field_noplates_terms(magnet, nullptr, p, skipped_wire);
}

BField Magnet_field_noplates_terms(const Magnet& magnet, const PolyTerms* polys, Point p, int skipped_wire) {
    BField b{0.0, 0.0};
    const auto add = [&b](BField f) {
        b.bx += f.bx;
        b.by += f.by;
    };
    const RectBlock* rects = dynarray_items<RectBlock>(magnet.rects);
    for (uint32_t i = magnet.rects.count; i-- > 0;) add(RectBlock_field(rects[i], p));
    // Every polygon block in one pass of the fast kernel, so that the vector
    // sums run over full chunks of terms.
    add(polys ? PolyTerms_field(*polys, p)
              : PolyBlocks_field(dynarray_items<PolyBlock>(magnet.polys), magnet.polys.count, p));
    if (skipped_wire != 0) {
        const IronWire* irons = dynarray_items<IronWire>(magnet.ironwires);
        for (uint32_t i = magnet.ironwires.count; i-- > 0;) {
            if (skipped_wire >= 1 && i == static_cast<uint32_t>(skipped_wire - 1)) continue;
            add(IronWire_field(irons[i], p));
        }
    }
    const CopperWire* wires = dynarray_items<CopperWire>(magnet.copperwires);
    for (uint32_t i = magnet.copperwires.count; i-- > 0;) add(CopperWire_field(wires[i], p));
    const CopperBlock* blocks = dynarray_items<CopperBlock>(magnet.copperblocks);
    for (uint32_t i = magnet.copperblocks.count; i-- > 0;) add(CopperBlock_field(blocks[i], p));
    return b;
}

BField Magnet_field(const Magnet& magnet, Point p) {
    BField b = Magnet_field_noplates(magnet, p, -1);
    const double X = magnet.ironplates;
    if (X != 0.0) {
        // Images of the whole magnet in two plates of infinite permeability
        // at x = +X and x = -X, ten on each side.  Odd images are reflections
        // (the point is reflected in x = jX, and the reflected field has its
        // y component reversed); even images are translations by 2jX.
        for (int j = -10; j <= 10; ++j) {
            if (j == 0) continue;
            const bool odd = (j % 2) != 0;
            const Point image{odd ? 2.0 * j * X - p.x : 2.0 * j * X + p.x, p.y};
            const BField f = Magnet_field_noplates(magnet, image, -1);
            b.bx += f.bx;
            b.by += odd ? -f.by : f.by;
        }
    }
    return b;
}
