/*
 * Analyses a finished magnet. It reports the magnet's element counts, area, farthest extent and
 * clear radius about a centre, then its field harmonics on a reference circle, with the reference
 * harmonic the units count in. Magnet_analyse first checks the options. It then takes the
 * reference radius as 2/3 of the clear radius, or checks a given radius against
 * Magnet_require_clear_circle. Next it computes harmonics, either from the wires' values as
 * written or after magnetising a copy's iron wires, and finally checks that every result is
 * finite. When a result is not finite, fail_not_finite evaluates each element on its own to name
 * the one at fault. The kind numbers 0 to 4 are shared by single_element, element_name and the
 * search for the nearest element.
 */
#include "analysis/analyse.h"

#include <cmath>
#include <limits>
#include <string>

#include "core/error.h"
#include "core/switch_table.h"
#include "core/text.h"
#include "magnet/harmonics.h"
#include "magnet/multipole_names.h"
#include "magnet/polygon.h"

namespace {

// Names the reporter in every error thrown from this file.
constexpr const char* kSource = "analyse";
// The default reference radius is this fraction of the clear radius, as the
// design's goal radius is 2R/3 of its aperture radius R.
constexpr double kDefaultRadiusFraction = 2.0 / 3.0;

// The corners go round the rectangle in order, so the polygon's consecutive vertices are its four
// edges.
double distance_to_rectangle(Point p, double x, double y, double dx, double dy) {
    const Point corners[4] = {{x, y}, {x, y + dy}, {x + dx, y + dy}, {x + dx, y}};
    return polygon_distance(p, corners, 4);
}

// A rectangle's farthest point from the origin is one of its corners, since it is convex. Example:
// x = 1, y = 0, dx = dy = 1 gives hypot(2, 1), about 2.236.
double max_corner_radius(double x, double y, double dx, double dy) {
    return std::fmax(std::fmax(std::hypot(x, y), std::hypot(x + dx, y)),
                     std::fmax(std::hypot(x, y + dy), std::hypot(x + dx, y + dy)));
}

// Farthest point of any element from the origin.  Polygon vertices by
// sqrt(x^2 + y^2) as Magnet_maxradius takes them, so a magnet of polygons
// gives the design's figure.
double max_radius(const Magnet& magnet) {
    // Magnet_maxradius supplies the polygon figure; the loops below fold in rectangles, copper
    // blocks and both kinds of wire.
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
        // A wire reaches its centre distance plus |r|, so a negative radius counts by its size.
        // Example: centre (3, 4) with r = -0.5 gives 5.5.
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
    // Each call throws when the value lies outside that switch's row in the analyse table.
    switch_range_check(kAnalyse, "gfr", options.gfr, kSource);
    switch_range_check(kAnalyse, "cx", options.cx, kSource);
    switch_range_check(kAnalyse, "cy", options.cy, kSource);
    switch_range_check(kAnalyse, "orders", options.orders, kSource);
    switch_range_check(kAnalyse, "bsat", options.bsat, kSource);
    const int poles = options.reference_poles;
    // A reference_poles of 0 asks for the largest harmonic. Any other value must be even and lie
    // between 2 and the pole count of the highest order analysed, so 3 or 0-less values like -2
    // are rejected.
    if (poles != 0 && (poles < 2 || poles % 2 != 0 || poles > multipole_poles(options.orders)))
        throw_error(kSource, string_printf("ref=%d: the reference is given by its even pole count, 2 (dipole) to "
                                           "%d (the highest order analysed)",
                                           poles, multipole_poles(options.orders)));
}

// Whether Magnet_harmonics_iron takes the closed forms: the blocks' edge sums
// apply, every wire lies wholly outside the circle and there are no plates.
bool harmonics_iron_exact(const Magnet& magnet, Point centre, double r) {
    // Any iron plates rule out the closed forms.
    if (magnet.ironplates != 0.0) return false;
    for (uint32_t i = 0; i < magnet.ironwires.count; ++i) {
        const IronWire& w = dynarray_at<IronWire>(magnet.ironwires, i);
        // A wire with positive radius must lie strictly farther than r + w.r from the centre. The
        // negated comparison also rejects a NaN distance. Wires with r <= 0 are not tested.
        if (w.r > 0.0 && !(std::hypot(w.cx - centre.x, w.cy - centre.y) > r + w.r)) return false;
    }
    // Zeroing only the copy's count hides the wires from Magnet_harmonics_exact while leaving the
    // magnet's own array as it was.
    Magnet blocks = magnet;  // a view without the wires
    blocks.ironwires.count = 0;
    // One order is enough here, because only the yes-or-no answer of Magnet_harmonics_exact is
    // used and its values are dropped.
    const OwnedVector normal(vector_new(1));
    const OwnedVector skew(vector_new(1));
    return Magnet_harmonics_exact(blocks, centre, r, normal.get(), skew.get()) != 0;
}

// Only the first `orders` entries of each vector are examined.
bool all_finite(const Vector normal, const Vector skew, int orders) {
    for (int k = 0; k < orders; ++k)
        if (!std::isfinite(normal[k]) || !std::isfinite(skew[k])) return false;
    return true;
}

// A magnet holding one element of `magnet`: element `index` of the kind
// `kind` (0 rectangular block, 1 polygon block, 2 iron wire, 3 copper wire,
// 4 copper block).
OwnedMagnet single_element(const Magnet& magnet, int kind, uint32_t index) {
    // The element is added to a fresh magnet. A polygon goes in through PolyBlock_copy, every
    // other kind by value. Any kind above 3 is taken as a copper block.
    OwnedMagnet one;
    Magnet* m = one.get();
    switch (kind) {
        case 0: dynarray_push(&m->rects, dynarray_at<RectBlock>(magnet.rects, index)); break;
        case 1: dynarray_push(&m->polys, PolyBlock_copy(Magnet_poly(magnet, index))); break;
        case 2: dynarray_push(&m->ironwires, dynarray_at<IronWire>(magnet.ironwires, index)); break;
        case 3: dynarray_push(&m->copperwires, dynarray_at<CopperWire>(magnet.copperwires, index)); break;
        default: dynarray_push(&m->copperblocks, dynarray_at<CopperBlock>(magnet.copperblocks, index)); break;
    }
    return one;
}

std::string element_name(const Magnet& magnet, int kind, uint32_t index) {
    static const char* const kinds[] = {"rectangular block", "polygon block", "iron wire", "copper wire",
                                        "copper block"};
    // Indices are shown counted from 1, so kind 2 with index 0 reads "iron wire 1". A polygon's
    // name is cut to 40 characters.
    std::string name = string_printf("%s %u", kinds[kind], index + 1);
    if (kind == 1 && Magnet_poly(magnet, index).name)
        name += string_printf(" ('%.40s')", Magnet_poly(magnet, index).name);
    return name;
}

// A result that is not a finite number ends the analysis: the element whose
// own area, extent or harmonics are not finite is named; when every element
// is finite alone, their sum overflowed, and the element of the largest
// harmonic is named.
[[noreturn]] void fail_not_finite(const Magnet& magnet, const char* what, Point centre, double gfr, int orders) {
    // The order of these counts matches the kind numbers used by single_element and element_name.
    const uint32_t counts[] = {magnet.rects.count, magnet.polys.count, magnet.ironwires.count,
                               magnet.copperwires.count, magnet.copperblocks.count};
    const OwnedVector normal(vector_new(static_cast<uint32_t>(orders)));
    const OwnedVector skew(vector_new(static_cast<uint32_t>(orders)));
    // This stays at -1 only when there are no elements or orders is 0. Either way control reaches
    // the plain message at the end.
    double largest = -1.0;
    int largest_kind = 0;
    uint32_t largest_index = 0;
    for (int kind = 0; kind < 5; ++kind)
        for (uint32_t i = 0; i < counts[kind]; ++i) {
            // Each element alone, at the same centre and radius as the failing sum.
            const OwnedMagnet one = single_element(magnet, kind, i);
            Magnet_harmonics(*one, centre, gfr, normal.get(), skew.get());
            if (std::isfinite(Magnet_area(*one)) && std::isfinite(max_radius(*one)) &&
                all_finite(normal.get(), skew.get(), orders)) {
                for (int k = 0; k < orders; ++k) {
                    const double size = std::fmax(std::fabs(normal[k]), std::fabs(skew[k]));
                    // The strict comparison keeps the earliest element, in kind order, when two
                    // sizes tie.
                    if (size > largest) {
                        largest = size;
                        largest_kind = kind;
                        largest_index = i;
                    }
                }
                continue;
            }
            // The first element found non-finite on its own is named, and the search stops there.
            throw_error(kSource, string_printf("%s: %s overflows the range of a double (its "
                                               "remanence, current or coordinates are too large or its size too "
                                               "small)",
                                               what, element_name(magnet, kind, i).c_str()));
        }
    // Reaching this point means every element was finite alone, so only their sum failed.
    if (largest < 0.0) throw_error(kSource, what);
    throw_error(kSource, string_printf("%s: the sum over the elements overflows the range of a "
                                       "double; the largest harmonic is that of %s",
                                       what, element_name(magnet, largest_kind, largest_index).c_str()));
}

}  // namespace

// Runs the same three checks, in the same order, as Magnet_analyse runs after its harmonics.
void Magnet_require_finite(const Magnet& magnet, Point centre, double r, int orders) {
    if (!std::isfinite(Magnet_area(magnet))) fail_not_finite(magnet, "the area is not a finite number", centre, r, orders);
    if (!std::isfinite(max_radius(magnet)))
        fail_not_finite(magnet, "the maximum radius is not a finite number", centre, r, orders);
    const OwnedVector normal(vector_new(static_cast<uint32_t>(orders)));
    const OwnedVector skew(vector_new(static_cast<uint32_t>(orders)));
    Magnet_harmonics(magnet, centre, r, normal.get(), skew.get());
    if (!all_finite(normal.get(), skew.get(), orders))
        fail_not_finite(magnet, string_printf("the harmonics at r = %g m are not finite numbers", r).c_str(), centre,
                        r, orders);
}

double Magnet_clear_radius(const Magnet& magnet, Point centre) {
    // Starting at infinity is what makes a magnet without elements report an infinite clear
    // radius.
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
        // The distance to the wire's edge is clamped at 0 when the centre lies inside the wire.
        // Example: a wire at (0.03, 0.04) with r = 0.01, seen from the origin, gives 0.04.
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

void Magnet_require_clear_circle(const Magnet& magnet, Point centre, double r, const std::string& setting,
                                 const char* source) {
    const double clear = Magnet_clear_radius(magnet, centre);
    // Block tables hold 9 significant digits: a design's goal circle of
    // radius R meets its wedges' inner faces, read back, within this.
    constexpr double kTableRounding = 1e-8;
    // Example: a clear radius of 0.05 m accepts r up to 0.0500000005 m.
    if (r <= clear * (1.0 + kTableRounding)) return;
    // The nearest element, by the distances Magnet_clear_radius takes.
    std::string nearest;
    double nearest_distance = std::numeric_limits<double>::infinity();
    auto consider = [&](double distance, int kind, uint32_t index) {
        if (distance < nearest_distance) {
            nearest_distance = distance;
            nearest = element_name(magnet, kind, index);
        }
    };
    for (uint32_t i = 0; i < magnet.rects.count; ++i) {
        const RectBlock& b = dynarray_at<RectBlock>(magnet.rects, i);
        consider(distance_to_rectangle(centre, b.x, b.y, b.dx, b.dy), 0, i);
    }
    for (uint32_t i = 0; i < magnet.polys.count; ++i) {
        const PolyBlock& block = Magnet_poly(magnet, i);
        consider(polygon_distance(centre, PolyBlock_points(block), block.vertices.count), 1, i);
    }
    for (uint32_t i = 0; i < magnet.ironwires.count; ++i) {
        const IronWire& w = dynarray_at<IronWire>(magnet.ironwires, i);
        consider(std::fmax(0.0, std::hypot(w.cx - centre.x, w.cy - centre.y) - std::fabs(w.r)), 2, i);
    }
    for (uint32_t i = 0; i < magnet.copperwires.count; ++i) {
        const CopperWire& w = dynarray_at<CopperWire>(magnet.copperwires, i);
        consider(std::fmax(0.0, std::hypot(w.cx - centre.x, w.cy - centre.y) - std::fabs(w.r)), 3, i);
    }
    for (uint32_t i = 0; i < magnet.copperblocks.count; ++i) {
        const CopperBlock& b = dynarray_at<CopperBlock>(magnet.copperblocks, i);
        consider(distance_to_rectangle(centre, b.x, b.y, b.dx, b.dy), 4, i);
    }
    // No element came as close as the clear radius, so the plates set the limit. The negated test
    // also covers an infinite nearest_distance.
    if (!(nearest_distance <= clear)) nearest = "the iron plates";
    // Metres are scaled by 1e3 to give the millimetres in the message.
    throw_error(source, string_printf("%s out of range: the circle of radius %g mm about (%g, %g) mm runs through %s, "
                                      "which comes within %g mm of its centre; the harmonics need the circle free of "
                                      "magnet material (a radius of at most the clear radius, %g mm)",
                                      setting.c_str(), 1e3 * r, 1e3 * centre.x, 1e3 * centre.y, nearest.c_str(),
                                      1e3 * clear, 1e3 * clear));
}

AnalyseResult Magnet_analyse(const Magnet& magnet, const AnalyseOptions& options) {
    // The options are checked before any geometry is computed.
    check_options(options);
    AnalyseResult result;
    // Plates count as present whenever their position is nonzero.
    result.counts = {magnet.rects.count,        magnet.polys.count,        magnet.ironwires.count,
                     magnet.copperwires.count, magnet.copperblocks.count, magnet.ironplates != 0.0};
    result.area = Magnet_area(magnet);
    result.max_radius = max_radius(magnet);
    const Point centre{options.cx, options.cy};
    result.clear_radius = Magnet_clear_radius(magnet, centre);

    double gfr = options.gfr;
    if (gfr == 0.0) {
        // A magnet with nothing but infinite or zero plates also reaches this error, since such
        // plates set no limit.
        if (std::isinf(result.clear_radius))
            throw_error(kSource, "the magnet has no elements, so no reference radius follows from it: give gfr");
        // The negated test rejects both a zero clear radius and a NaN one.
        if (!(result.clear_radius > 0.0))
            throw_error(kSource, string_printf("the centre (%g, %g) m lies in or on an element, so no reference "
                                               "radius follows from the magnet: give gfr",
                                               centre.x, centre.y));
        // Example: a clear radius of 0.03 m gives gfr = 0.02 m.
        gfr = kDefaultRadiusFraction * result.clear_radius;
    } else {
        // A gfr given by the user must keep the circle free of material; the setting text echoes
        // it in the message.
        Magnet_require_clear_circle(magnet, centre, gfr, string_printf("gfr=%g", gfr), kSource);
    }

    // B_k + i A_k on the circle, k = 0 dipole; the table counts orders from 1.
    const OwnedVector normal(vector_new(static_cast<uint32_t>(options.orders)));
    const OwnedVector skew(vector_new(static_cast<uint32_t>(options.orders)));
    if (options.iron == IronMode::file) {
        // When the closed forms do not apply, the sampled harmonics replace them and exact stays
        // false.
        result.exact = Magnet_harmonics_exact(magnet, centre, gfr, normal.get(), skew.get()) != 0;
        if (!result.exact) Magnet_harmonics_sampled(magnet, centre, gfr, normal.get(), skew.get());
    } else {
        // Each wire's B_here becomes the field at its centre from everything
        // else (capped by saturation); the induced model adds the higher
        // moments the rods acquire in the field gradient.
        result.magnetised = OwnedMagnet(Magnet_copy(magnet));
        // The magnetised copy is kept in the result, so the caller's magnet is left unchanged.
        result.iron = Magnet_magnetise_iron(result.magnetised.get(),
                                            {.model = IronMode_model(options.iron), .bsat = options.bsat});
        // Only the induced model passes the wires' higher moments on to the harmonics.
        const IronMoments* moments = options.iron == IronMode::induced ? &result.iron.moments : nullptr;
        Magnet_harmonics_iron(*result.magnetised, moments, centre, gfr, normal.get(), skew.get());
        // Exactness is judged on the magnetised copy at the radius actually used.
        result.exact = harmonics_iron_exact(*result.magnetised, centre, gfr);
    }

    // fail_not_finite examines the elements of `magnet`, not those of the magnetised copy.
    if (!std::isfinite(result.area)) fail_not_finite(magnet, "the area is not a finite number", centre, gfr, options.orders);
    if (!std::isfinite(result.max_radius))
        fail_not_finite(magnet, "the maximum radius is not a finite number", centre, gfr, options.orders);
    if (!all_finite(normal.get(), skew.get(), options.orders))
        fail_not_finite(magnet, string_printf("the harmonics at r = %g m are not finite numbers", gfr).c_str(), centre, gfr,
                        options.orders);

    HarmonicsTable& table = result.harmonics;
    table.radius = gfr;
    table.centre = centre;
    // The table takes exactly `orders` entries of each vector.
    table.normal.assign(normal.get(), normal.get() + options.orders);
    table.skew.assign(skew.get(), skew.get() + options.orders);

    // The reference: the given order, or the largest |B_n + i A_n|; units
    // count in its larger part, signed, so that a normal design reads +10000
    // whatever the sign of its field, as the design's tables do.
    int k_ref = options.reference_poles / 2 - 1;
    if (options.reference_poles == 0) {
        k_ref = 0;
        // On ties the strict comparison keeps the lowest order. Example: dipole modulus 0.2 and
        // quadrupole modulus 0.5 give k_ref = 1 and reference_order 2.
        for (int k = 1; k < options.orders; ++k)
            if (std::hypot(normal[k], skew[k]) > std::hypot(normal[k_ref], skew[k_ref])) k_ref = k;
    }
    // Throws when the chosen index or its harmonic cannot serve as a reference.
    check_reference_harmonic(normal.get(), skew.get(), options.orders, k_ref, kSource);
    table.reference_order = k_ref + 1;
    // The reference counts in its skew part only when that part is strictly larger, so a tie
    // counts in the normal part.
    table.reference_skew = std::fabs(skew[k_ref]) > std::fabs(normal[k_ref]);
    // A zero reference would leave every unit a division by zero.
    if (HarmonicsTable_reference(table) == 0.0)
        throw_error(kSource, string_printf("the %s harmonic at gfr=%g m is zero: no reference to count units in",
                                           multipole_name(table.reference_order).c_str(), gfr));
    // Units are 1e4 B_n / B_ref: a reference far below another harmonic
    // leaves no finite number of units for the tables.
    for (int k = 0; k < options.orders; ++k)
        if (!std::isfinite(HarmonicsTable_units(table, normal[k])) ||
            !std::isfinite(HarmonicsTable_units(table, skew[k])))
            throw_error(kSource, string_printf("the units of the %s harmonic at gfr=%g m are beyond the range of a "
                                               "double: the %s reference harmonic, %g T, is too small beside it",
                                               multipole_name(k + 1).c_str(), gfr,
                                               multipole_name(table.reference_order).c_str(),
                                               HarmonicsTable_reference(table)));
    return result;
}
