#include "analysis/analyse.h"

#include <cmath>
#include <limits>

#include "core/error.h"
#include "core/switch_table.h"
#include "core/text.h"
#include "magnet/harmonics.h"
#include "magnet/multipole_names.h"
#include "magnet/polygon.h"

namespace {

constexpr const char* kSource = "analyse";
// The default reference radius is this fraction of the clear radius, as the
// design's goal radius is 2R/3 of its aperture radius R.
constexpr double kDefaultRadiusFraction = 2.0 / 3.0;

double distance_to_rectangle(Point p, double x, double y, double dx, double dy) {
    const Point corners[4] = {{x, y}, {x, y + dy}, {x + dx, y + dy}, {x + dx, y}};
    return polygon_distance(p, corners, 4);
}

double max_corner_radius(double x, double y, double dx, double dy) {
    return std::fmax(std::fmax(std::hypot(x, y), std::hypot(x + dx, y)),
                     std::fmax(std::hypot(x, y + dy), std::hypot(x + dx, y + dy)));
}

// Farthest point of any element from the origin.  Polygon vertices by
// sqrt(x^2 + y^2) as Magnet_maxradius takes them, so a magnet of polygons
// gives the design's figure.
double max_radius(const Magnet& magnet) {
    double radius = Magnet_maxradius(magnet);
    for (uint32_t i = 0; i < magnet.rects.count; ++i) {
        const RectBlock& b = dynarray_at<RectBlock>(magnet.rects, i);
        radius = std::fmax(radius, max_corner_radius(b.x, b.y, b.dx, b.dy));
    }
    for (uint32_t i = 0; i < magnet.copperblocks.count; ++i) {
        const CopperBlock& b = dynarray_at<CopperBlock>(magnet.copperblocks, i);
        radius = std::fmax(radius, max_corner_radius(b.x, b.y, b.dx, b.dy));
    }
    for (uint32_t i = 0; i < magnet.ironwires.count; ++i) {
        const IronWire& w = dynarray_at<IronWire>(magnet.ironwires, i);
        radius = std::fmax(radius, std::hypot(w.cx, w.cy) + std::fabs(w.r));
    }
    for (uint32_t i = 0; i < magnet.copperwires.count; ++i) {
        const CopperWire& w = dynarray_at<CopperWire>(magnet.copperwires, i);
        radius = std::fmax(radius, std::hypot(w.cx, w.cy) + std::fabs(w.r));
    }
    return radius;
}

// The ranges are the analyse command's switch table rows, so that the
// command line and Python get the same rule and message.
void check_options(const AnalyseOptions& options) {
    switch_range_check(kAnalyse, "gfr", options.gfr, kSource);
    switch_range_check(kAnalyse, "cx", options.cx, kSource);
    switch_range_check(kAnalyse, "cy", options.cy, kSource);
    switch_range_check(kAnalyse, "orders", options.orders, kSource);
    switch_range_check(kAnalyse, "bsat", options.bsat, kSource);
    const int poles = options.reference_poles;
    if (poles != 0 && (poles < 2 || poles % 2 != 0 || poles > multipole_poles(options.orders)))
        throw_error(kSource, string_printf("ref=%d: the reference is given by its even pole count, 2 (dipole) to "
                                           "%d (the highest order analysed)",
                                           poles, multipole_poles(options.orders)));
}

// Whether Magnet_harmonics_iron takes the closed forms: the blocks' edge sums
// apply, every wire lies wholly outside the circle and there are no plates.
bool harmonics_iron_exact(const Magnet& magnet, Point centre, double r) {
    if (magnet.ironplates != 0.0) return false;
    for (uint32_t i = 0; i < magnet.ironwires.count; ++i) {
        const IronWire& w = dynarray_at<IronWire>(magnet.ironwires, i);
        if (w.r > 0.0 && !(std::hypot(w.cx - centre.x, w.cy - centre.y) > r + w.r)) return false;
    }
    Magnet blocks = magnet;  // a view without the wires
    blocks.ironwires.count = 0;
    const OwnedVector normal(vector_new(1));
    const OwnedVector skew(vector_new(1));
    return Magnet_harmonics_exact(blocks, centre, r, normal.get(), skew.get()) != 0;
}

}  // namespace

double Magnet_clear_radius(const Magnet& magnet, Point centre) {
    double clear = std::numeric_limits<double>::infinity();
    for (uint32_t i = 0; i < magnet.rects.count; ++i) {
        const RectBlock& b = dynarray_at<RectBlock>(magnet.rects, i);
        clear = std::fmin(clear, distance_to_rectangle(centre, b.x, b.y, b.dx, b.dy));
    }
    for (uint32_t i = 0; i < magnet.polys.count; ++i) {
        const PolyBlock& block = Magnet_poly(magnet, i);
        clear = std::fmin(clear, polygon_distance(centre, PolyBlock_points(block), block.vertices.count));
    }
    for (uint32_t i = 0; i < magnet.copperblocks.count; ++i) {
        const CopperBlock& b = dynarray_at<CopperBlock>(magnet.copperblocks, i);
        clear = std::fmin(clear, distance_to_rectangle(centre, b.x, b.y, b.dx, b.dy));
    }
    for (uint32_t i = 0; i < magnet.ironwires.count; ++i) {
        const IronWire& w = dynarray_at<IronWire>(magnet.ironwires, i);
        clear = std::fmin(clear, std::fmax(0.0, std::hypot(w.cx - centre.x, w.cy - centre.y) - std::fabs(w.r)));
    }
    for (uint32_t i = 0; i < magnet.copperwires.count; ++i) {
        const CopperWire& w = dynarray_at<CopperWire>(magnet.copperwires, i);
        clear = std::fmin(clear, std::fmax(0.0, std::hypot(w.cx - centre.x, w.cy - centre.y) - std::fabs(w.r)));
    }
    // Iron plates are the planes x = +X and x = -X.
    if (magnet.ironplates != 0.0 && std::isfinite(magnet.ironplates))
        clear = std::fmin(clear, std::fmin(std::fabs(magnet.ironplates - centre.x),
                                           std::fabs(magnet.ironplates + centre.x)));
    return clear;
}

AnalyseResult Magnet_analyse(const Magnet& magnet, const AnalyseOptions& options) {
    check_options(options);
    AnalyseResult result;
    result.counts = {magnet.rects.count,        magnet.polys.count,        magnet.ironwires.count,
                     magnet.copperwires.count, magnet.copperblocks.count, magnet.ironplates != 0.0};
    result.area = Magnet_area(magnet);
    result.max_radius = max_radius(magnet);
    const Point centre{options.cx, options.cy};
    result.clear_radius = Magnet_clear_radius(magnet, centre);

    double gfr = options.gfr;
    if (gfr == 0.0) {
        if (std::isinf(result.clear_radius))
            throw_error(kSource, "the magnet has no elements, so no reference radius follows from it: give gfr");
        if (!(result.clear_radius > 0.0))
            throw_error(kSource, string_printf("the centre (%g, %g) m lies in or on an element, so no reference "
                                               "radius follows from the magnet: give gfr",
                                               centre.x, centre.y));
        gfr = kDefaultRadiusFraction * result.clear_radius;
    }

    // B_k + i A_k on the circle, k = 0 dipole; the table counts orders from 1.
    const OwnedVector normal(vector_new(static_cast<uint32_t>(options.orders)));
    const OwnedVector skew(vector_new(static_cast<uint32_t>(options.orders)));
    if (options.iron == IronMode::file) {
        result.exact = Magnet_harmonics_exact(magnet, centre, gfr, normal.get(), skew.get()) != 0;
        if (!result.exact) Magnet_harmonics_sampled(magnet, centre, gfr, normal.get(), skew.get());
    } else {
        // Each wire's B_here becomes the field at its centre from everything
        // else (capped by saturation); the induced model adds the higher
        // moments the rods acquire in the field gradient.
        result.magnetised = OwnedMagnet(Magnet_copy(magnet));
        result.iron = Magnet_magnetise_iron(result.magnetised.get(),
                                            {.model = IronMode_model(options.iron), .bsat = options.bsat});
        const IronMoments* moments = options.iron == IronMode::induced ? &result.iron.moments : nullptr;
        Magnet_harmonics_iron(*result.magnetised, moments, centre, gfr, normal.get(), skew.get());
        result.exact = harmonics_iron_exact(*result.magnetised, centre, gfr);
    }

    HarmonicsTable& table = result.harmonics;
    table.radius = gfr;
    table.centre = centre;
    table.normal.assign(normal.get(), normal.get() + options.orders);
    table.skew.assign(skew.get(), skew.get() + options.orders);

    // The reference: the given order, or the largest |B_n + i A_n|; units
    // count in its larger part, signed, so that a normal design reads +10000
    // whatever the sign of its field, as the design's tables do.
    int k_ref = options.reference_poles / 2 - 1;
    if (options.reference_poles == 0) {
        k_ref = 0;
        for (int k = 1; k < options.orders; ++k)
            if (std::hypot(normal[k], skew[k]) > std::hypot(normal[k_ref], skew[k_ref])) k_ref = k;
    }
    table.reference_order = k_ref + 1;
    table.reference_skew = std::fabs(skew[k_ref]) > std::fabs(normal[k_ref]);
    if (HarmonicsTable_reference(table) == 0.0)
        throw_error(kSource, string_printf("the %s harmonic at gfr=%g m is zero: no reference to count units in",
                                           multipole_name(table.reference_order).c_str(), gfr));
    return result;
}
