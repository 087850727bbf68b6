#include "halbach/block_check.h"

#include <cmath>
#include <string>

#include "core/error.h"
#include "core/text.h"
#include "magnet/polygon.h"

namespace {

const char* const kSource = "wedgeopt";

[[noreturn]] void reject(const char* which, uint32_t index, const char* fault, const std::string& culprit) {
    throw_error(kSource, string_printf("Block %u of the %s magnet %s: check %s", index + 1, which, fault,
                                       culprit.c_str()));
}

}  // namespace

void check_ring_blocks(const Magnet& magnet, const HalbachGeometry& geometry, const char* which) {
    const HalbachSpec& spec = geometry.spec;
    // The aperture is taken as the set of points within `radius` of the
    // segment between (-half_length, 0) and (half_length, 0): the circle of
    // radius R for a round ring, whose wedges' inner faces are tangent to it;
    // for an oval ring the points within 0.8 yoval of the axis between the
    // centres of the end rounds, +-(R - yoval): a racetrack inside the true
    // aperture, whose end fans have chord faces that cut inside the arcs
    // through their corners.
    // A block may touch it (rounding of a vertex on the circle is allowed
    // for) but not enter it.
    const bool oval = geometry.yoval > 0;
    const double radius = oval ? 0.8 * geometry.yoval : spec.R;
    const double half_length = oval ? spec.R - geometry.yoval : 0.0;
    const double slack = 1e-9 * spec.R;
    const Point axis_a{-half_length, 0.0}, axis_b{half_length, 0.0};
    const std::string clearance = string_printf("clearance=%g", geometry.clearance);
    const std::string shape_switch =
        geometry.clearance > 0 ? clearance : (oval ? string_printf("yoval=%g", geometry.yoval)
                                                   : string_printf("wedges=%d", spec.wedges));

    for (uint32_t i = 0; i < Magnet_poly_count(magnet); ++i) {
        const PolyBlock& block = Magnet_poly(magnet, i);
        const Point* v = PolyBlock_points(block);
        const uint32_t n = block.vertices.count;
        for (uint32_t k = 0; k < n; ++k)
            if (!std::isfinite(v[k].x) || !std::isfinite(v[k].y))
                reject(which, i, "has a corner that is not a finite number",
                       string_printf("R=%g and Br=%g", spec.R, spec.Br));
        if (n < 3) continue;
        const double twice_area = polygon_twice_area(v, n);
        if (twice_area == 0.0) continue;
        if (twice_area < 0.0) reject(which, i, "is inverted (negative area)", shape_switch);
        for (uint32_t a = 0; a < n; ++a)
            for (uint32_t b = a + 2; b < n; ++b) {
                if (a == 0 && b == n - 1) continue;  // neighbours through the closing edge
                if (segments_cross(v[a], v[(a + 1) % n], v[b], v[(b + 1) % n]))
                    reject(which, i, "crosses itself", shape_switch);
            }
        for (uint32_t k = 0; k < n; ++k)
            if (segment_segment_distance(v[k], v[(k + 1) % n], axis_a, axis_b) < radius - slack)
                reject(which, i, "reaches into the aperture", shape_switch);
        if (polygon_contains(v, n, Point{0.0, 0.0})) reject(which, i, "covers the aperture centre", shape_switch);
    }
}

long design_goal_circle_count(double gfr, double yoval) {
    if (!(yoval > 0)) return 1;
    const double quotient = std::ceil(gfr / (0.4 * yoval));
    if (!(quotient < static_cast<double>(kMaxGoalCircles) * 10)) return kMaxGoalCircles * 10;
    long count = static_cast<long>(quotient);
    if (count % 2 == 0) ++count;
    return count;
}
