// Model builder of the design: turns a geometry parameter vector into the
// magnet of the design's geometry (open-midplane ring or oval ring), then
// shrinks every block by half the clearance so that neighbouring blocks stand
// the full clearance apart.
//
// Called from the worker threads of the least-squares evaluator, several
// calls at once.  It only reads the geometry and writes only the magnet it
// builds.

#include <climits>
#include <cmath>
#include <memory>

#include "core/constants.h"
#include "core/error.h"
#include "core/text.h"
#include "halbach/halbach.h"
#include "halbach/ring_layout.h"

namespace {

constexpr char kOvalSource[] = "makemagnet_halbach_ovalwedges";

bool same_point(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }

}  // namespace

void makemagnet_halbach_ovalwedges_auto(int wm, double R, double yoval, int* mends, int* mtop) {
    // The end wedges get the share of the top half's wedges that the two
    // quarter circles have of the top half's inner perimeter.
    const double quarter = (kPi / 2.0) * yoval;
    const double straight = R - yoval;
    const double share = wm * quarter / (2.0 * (quarter + straight));
    if (!(std::fabs(share) < static_cast<double>(INT_MAX)))
        throw_error(kOvalSource, string_printf("yoval=%g and R=%g leave no oval aperture to split into end fans and a top row "
                                   "in makemagnet_halbach_ovalwedges_auto",
                                   yoval, R)
                         );
    int ends = static_cast<int>(share);
    int top;
    if (ends <= 0) {
        ends = 1;
        top = wm - 2;
    } else {
        top = wm - 2 * ends;
    }
    if (top < 0 || (top == 0 && straight > 0.0))
        throw_error(kOvalSource, string_printf("wm=%d mends=%d mtop=%d in makemagnet_halbach_ovalwedges_auto", wm, ends, top)
                         );
    *mends = ends;
    *mtop = top;
}

Magnet* makemagnet_halbach(Magnet* output, const double* params, const HalbachGeometry& geometry) {
    const HalbachSpec& spec = geometry.spec;
    const double yoval = geometry.yoval;
    if (yoval > 0.0) {
        const int wm = vector_length(params) / 2;
        int mends = 0;
        int mtop = 0;
        makemagnet_halbach_ovalwedges_auto(wm, spec.R, yoval, &mends, &mtop);
        makemagnet_halbach_ovalwedges(output, params, yoval, spec.R - yoval, spec.Br, mends, spec.ymidplane,
                                      kOvalEndFanAngle, spec.thmidplane);
    } else {
        makemagnet_halbach_open(output, params, spec);
    }

    const double clearance = geometry.clearance;
    if (clearance > 0.0)
        for (uint32_t i = output->polys.count; i-- > 0;)
            Poly_offset(&Magnet_poly(*output, i).vertices, -clearance / 2.0);
    return output;
}

Magnet* makemagnet_halbach_builder(Magnet* output, const double* params, const void* geometry) {
    return makemagnet_halbach(output, params, *static_cast<const HalbachGeometry*>(geometry));
}

int makemagnet_halbach_nparams(const HalbachSpec& spec, double yoval) {
    if (!(yoval > 0.0)) return 2 * makemagnet_halbach_open_count(spec);

    const int W = spec.wedges;
    const int S = spec.symmetry;
    if (S <= 0)
        throw_error(kOvalSource, string_printf("symmetry=%d: the oval ring needs a positive symmetry in makemagnet_halbach_nparams",
                                   S)
                         );
    const int removed =
        spec.ymidplane > 0.0 ? spec.midplanes * spec.removeadjacent * (spec.halfoff != 0 ? 1 : 2) : 0;
    const int wedges_per_sector = (W - removed + S - 1) / S;
    if (wedges_per_sector < 0)
        throw_error(kOvalSource, string_printf("wedges=%d with %d removed next to the midplanes leaves no wedges for the oval ring "
                                   "in makemagnet_halbach_nparams",
                                   W, removed)
                         );
    return 2 * wedges_per_sector;
}

// Moves every edge of the polygon by s along its left normal: outwards for a
// clockwise polygon when s > 0, inwards when s < 0.  Each vertex moves along
// the bisector of its two edges by the mitre length s / cos(theta/2), theta
// the turning angle.  Repeated vertices count as one; every copy moves to the
// same place.  New positions are computed from the old ones, then copied over.
void Poly_offset(DynArray* vertices, double s) {
    const uint32_t n = vertices->count;
    Point* v = dynarray_items<Point>(*vertices);
    if (n == 0) return;
    // A polygon whose vertices all coincide (also a single vertex) has no
    // edges to move: it stays as it is.
    bool all_same = true;
    for (uint32_t k = 1; k < n && all_same; ++k) all_same = same_point(v[k], v[0]);
    if (all_same) return;

    constexpr uint32_t kInline = 16;
    Point inline_buffer[kInline];
    std::unique_ptr<Point[]> heap_buffer;
    Point* moved = inline_buffer;
    if (n > kInline) {
        heap_buffer = std::make_unique<Point[]>(n);
        moved = heap_buffer.get();
    }

    for (uint32_t k = n; k-- > 0;) {
        const Point& here = v[k];
        uint32_t q = k;
        do q = (q + n - 1) % n;
        while (same_point(v[q], here));
        uint32_t m = k;
        do m = (m + 1) % n;
        while (same_point(v[m], here));

        const double in_x = here.x - v[q].x;
        const double in_y = here.y - v[q].y;
        const double in_len = std::sqrt(in_x * in_x + in_y * in_y);
        const double out_x = v[m].x - here.x;
        const double out_y = v[m].y - here.y;
        const double out_len = std::sqrt(out_x * out_x + out_y * out_y);
        const double uin_x = in_x / in_len;
        const double uin_y = in_y / in_len;
        const double uout_x = out_x / out_len;
        const double uout_y = out_y / out_len;

        const double sum_x = uin_x + uout_x;
        const double sum_y = uin_y + uout_y;
        const double sum_len = std::sqrt(sum_x * sum_x + sum_y * sum_y);
        if (sum_len == 0.0) {
            // The two edges point in opposite directions (a spike folding back
            // on itself): no bisector; move along the incoming edge's normal.
            moved[k] = Point{here.x - s * uin_y, here.y + s * uin_x};
            continue;
        }
        const double cosine = std::fmax(-1.0, std::fmin(1.0, uin_x * uout_x + uin_y * uout_y));
        const double turn = std::acos(cosine);
        const double mitre = s / std::cos(turn / 2.0);
        const double b_x = sum_x / sum_len;
        const double b_y = sum_y / sum_len;
        moved[k] = Point{here.x - mitre * b_y, here.y + mitre * b_x};
    }
    for (uint32_t k = 0; k < n; ++k) v[k] = moved[k];
}
