// Multipole harmonics on circles, the goal field and the goal circles.
//
// B_y + i B_x = sum_k (b_k + i a_k) (z - c)^k, z = x + i y.  On a circle of
// radius r about c the harmonics B_k + i A_k = (b_k + i a_k) r^k are the
// Fourier coefficients of B_y + i B_x in the polar angle.
#include "magnet/harmonics.h"

#include <cmath>
#include <climits>

#include "core/constants.h"
#include "core/error.h"
#include "magnet/field_kernel.h"
#include "magnet/harmonics_series.h"

BField MultipoleGoal_field(const MultipoleGoal& goal, Point p) {
    const int n = vector_length(goal.normal);
    const double zx = p.x - goal.gfc.x;
    const double zy = p.y - goal.gfc.y;
    // Horner's scheme from the highest order down: s <- s (z - c) + Z_k.
    double sr = 0.0;
    double si = 0.0;
    for (int k = n - 1; k >= 0; --k) {
        const double tr = sr * zx - si * zy + goal.normal[k];
        const double ti = sr * zy + si * zx + goal.skew[k];
        sr = tr;
        si = ti;
    }
    return {si, sr};  // (B_x, B_y) = (imaginary part, real part)
}

void Magnet_harmonics_sampled(const Magnet& magnet, Point centre, double r, Vector normal, Vector skew) {
    const int n_normal = vector_length(normal);
    const int n_skew = vector_length(skew);
    for (int k = 0; k < n_normal; ++k) normal[k] = 0.0;
    for (int k = 0; k < n_skew; ++k) skew[k] = 0.0;

    // Every integer degree once, starting at 91 degrees.
    for (int degree = 91; degree <= 450; ++degree) {
        const double phi = degree * kPi / 180.0;
        const double cos_phi = std::cos(phi);
        const double sin_phi = std::sin(phi);
        const BField b = Magnet_field(magnet, {centre.x + r * cos_phi, centre.y + r * sin_phi});
        // (cos k phi, sin k phi) by repeated rotation, from (1, 0).
        double c = 1.0;
        double s = 0.0;
        for (int k = 0; k < n_normal; ++k) {
            normal[k] += b.by * c + b.bx * s;
            skew[k] += b.bx * c - b.by * s;
            const double c_next = c * cos_phi - s * sin_phi;
            s = s * cos_phi + c * sin_phi;
            c = c_next;
        }
    }

    constexpr double kScale = 1.0 / 360.0;  // 0.002777777777777778
    for (int k = 0; k < n_normal; ++k) normal[k] *= kScale;
    for (int k = 0; k < n_skew; ++k) skew[k] *= kScale;
}

namespace {

constexpr double kInv2Pi = 0.15915494309189535;  // 2e-7 / mu0

// The edge sums are used while r stays below this fraction of the distance
// from the centre to every edge: the aliased orders 360 l + k that the
// sampling folds in then converge within some 64 terms.  Closer to an edge
// (or on it) the magnet is sampled.
constexpr double kMaxRadiusRatio = 0.998;
using harmonics_series::kMaxAliasTerms;
using harmonics_series::kTailCutoff;
using harmonics_series::kTailRatioSq;

// Calls fn(vertices, count, Bx, By) for every rectangular block (as its
// clockwise polygon) and every polygon block.
template <class Fn>
void for_each_block(const Magnet& magnet, Fn&& fn) {
    const RectBlock* rects = dynarray_items<RectBlock>(magnet.rects);
    for (uint32_t i = 0; i < magnet.rects.count; ++i) {
        const RectBlock& b = rects[i];
        const Point corners[4] = {{b.x, b.y}, {b.x, b.y + b.dy}, {b.x + b.dx, b.y + b.dy}, {b.x + b.dx, b.y}};
        fn(corners, 4u, b.B_rx, b.B_ry);
    }
    const PolyBlock* polys = dynarray_items<PolyBlock>(magnet.polys);
    for (uint32_t i = 0; i < magnet.polys.count; ++i)
        fn(PolyBlock_points(polys[i]), polys[i].vertices.count, polys[i].Bx, polys[i].By);
}

// Every edge farther than sqrt(limit_sq) from the centre (false for
// non-finite coordinates).  No division: the distance to the inside of an
// edge is |alpha x d| / |d|, compared squared and scaled by |d|^2.
bool edges_clear(const Point* v, uint32_t n, Point centre, double limit_sq) {
    for (uint32_t k = 0; k < n; ++k) {
        const Point& a = v[k];
        const Point& c = v[k + 1 == n ? 0 : k + 1];
        const double dx = c.x - a.x;
        const double dy = c.y - a.y;
        const double ax = centre.x - a.x;
        const double ay = centre.y - a.y;
        const double length_sq = dx * dx + dy * dy;
        const double along = ax * dx + ay * dy;
        bool clear;
        if (!(along > 0.0)) {  // nearest to the start (also a zero-length edge)
            clear = ax * ax + ay * ay > limit_sq;
        } else if (!(along < length_sq)) {  // nearest to the end
            const double bx = centre.x - c.x;
            const double by = centre.y - c.y;
            clear = bx * bx + by * by > limit_sq;
        } else {
            const double across = ax * dy - ay * dx;
            clear = across * across > limit_sq * length_sq;
        }
        if (!clear) return false;
    }
    return true;
}

bool exact_sums_apply(const Magnet& magnet, Point centre, double r) {
    if (magnet.ironwires.count != 0 || magnet.copperwires.count != 0 || magnet.copperblocks.count != 0) return false;
    if (!(magnet.ironplates == 0.0)) return false;
    if (!std::isfinite(r) || !std::isfinite(centre.x) || !std::isfinite(centre.y)) return false;
    const double limit = std::fabs(r) / kMaxRadiusRatio;
    const double limit_sq = limit * limit;
    bool clear = true;
    for_each_block(magnet, [&](const Point* v, uint32_t n, double, double) {
        if (clear) clear = edges_clear(v, n, centre, limit_sq);
    });
    return clear;
}

// c_e = (B_r . d) conj(d) / (2 pi |d|^2): the edge's sheet current times
// 2e-7 / t, t the unit tangent as a complex number; 0 for a zero-length edge.
void edge_coefficient(double bx, double by, double dx, double dy, double* re, double* im) {
    const double length_sq = dx * dx + dy * dy;
    const double s = length_sq != 0.0 ? kInv2Pi * (bx * dx + by * dy) / length_sq : 0.0;
    *re = s * dx;
    *im = -s * dy;
}

// Calls fn(w_re, w_im, q_re, q_im) for every vertex V of non-zero weight
// w = c_(edge leaving V) - c_(edge arriving at V), with q = r / (V - centre),
// of the blocks that each_block(g) passes to g(vertices, count, Bx, By).
template <class EachBlock, class Fn>
void for_each_vertex_term(EachBlock&& each_block, Point centre, double r, Fn&& fn) {
    each_block([&](const Point* v, uint32_t n, double bx, double by) {
        if (n == 0) return;
        double prev_re;
        double prev_im;
        edge_coefficient(bx, by, v[0].x - v[n - 1].x, v[0].y - v[n - 1].y, &prev_re, &prev_im);
        for (uint32_t k = 0; k < n; ++k) {
            const Point& c = v[k + 1 == n ? 0 : k + 1];
            double c_re;
            double c_im;
            edge_coefficient(bx, by, c.x - v[k].x, c.y - v[k].y, &c_re, &c_im);
            const double w_re = c_re - prev_re;
            const double w_im = c_im - prev_im;
            prev_re = c_re;
            prev_im = c_im;
            if (w_re == 0.0 && w_im == 0.0) continue;
            const double ax = v[k].x - centre.x;
            const double ay = v[k].y - centre.y;
            const double scale = r / (ax * ax + ay * ay);
            fn(w_re, w_im, scale * ax, -scale * ay);
        }
    });
}

// Adds the aliased orders of one vertex term:
// -w sum_(l >= 1) q^(k + 360 l) / (k + 360 l) to order k, k = 0 .. orders - 1.
void add_aliased_orders(double w_re, double w_im, double q_re, double q_im, int orders, double* normal,
                        double* skew) {
    // Q = q^360 by squaring: 360 = 256 + 64 + 32 + 8.
    double sq_re = q_re;
    double sq_im = q_im;
    double big_re = 1.0;
    double big_im = 0.0;
    for (int bit = 0; bit <= 8; ++bit) {
        if (bit == 3 || bit == 5 || bit == 6 || bit == 8) {
            const double t = big_re * sq_re - big_im * sq_im;
            big_im = big_re * sq_im + big_im * sq_re;
            big_re = t;
        }
        const double t = sq_re * sq_re - sq_im * sq_im;
        sq_im = 2.0 * sq_re * sq_im;
        sq_re = t;
    }
    const double big_abs = std::hypot(big_re, big_im);
    double qk_re = 1.0;  // q^k
    double qk_im = 0.0;
    for (int k = 0; k < orders; ++k) {
        double ql_re = big_re;  // Q^l
        double ql_im = big_im;
        double size = big_abs;
        double tail_re = 0.0;
        double tail_im = 0.0;
        for (int l = 1; size > kTailCutoff && l <= kMaxAliasTerms; ++l) {
            const double inv = 1.0 / (k + 360.0 * l);
            tail_re += (qk_re * ql_re - qk_im * ql_im) * inv;
            tail_im += (qk_re * ql_im + qk_im * ql_re) * inv;
            const double t = ql_re * big_re - ql_im * big_im;
            ql_im = ql_re * big_im + ql_im * big_re;
            ql_re = t;
            size *= big_abs;
        }
        normal[k] -= w_re * tail_re - w_im * tail_im;
        skew[k] -= w_re * tail_im + w_im * tail_re;
        const double t = qk_re * q_re - qk_im * q_im;
        qk_im = qk_re * q_im + qk_im * q_re;
        qk_re = t;
    }
}

// The edge sums of the harmonics B_k + i A_k = normal[k] + i skew[k],
// k = 0 .. orders - 1 (orders >= 1), of the blocks each_block passes on, with
// the order 0 taken from the field at the centre and the aliased orders of
// the 360-point sampling added.
template <class EachBlock>
void exact_sums(EachBlock&& each_block, Point centre, double r, int orders, BField at_centre, double* normal,
                double* skew, field_kernel::PowerTerms* terms) {
    for (int k = 0; k < orders; ++k) normal[k] = skew[k] = 0.0;
    // The vertex terms in chunks, their power sums in vector lanes.
    int count = 0;
    bool aliased = false;
    for_each_vertex_term(each_block, centre, r, [&](double w_re, double w_im, double q_re, double q_im) {
        if (count == field_kernel::kChunk) {
            vertex_power_sums(terms, count, orders, normal, skew);
            count = 0;
        }
        terms->w_re[count] = w_re;
        terms->w_im[count] = w_im;
        terms->q_re[count] = q_re;
        terms->q_im[count] = q_im;
        ++count;
        if (q_re * q_re + q_im * q_im > kTailRatioSq) aliased = true;
    });
    if (count > 0) vertex_power_sums(terms, count, orders, normal, skew);

    normal[0] = at_centre.by;
    skew[0] = at_centre.bx;
    for (int k = 1; k < orders; ++k) {
        normal[k] /= -k;
        skew[k] /= -k;
    }
    if (aliased) {
        for_each_vertex_term(each_block, centre, r, [&](double w_re, double w_im, double q_re, double q_im) {
            if (q_re * q_re + q_im * q_im > kTailRatioSq)
                add_aliased_orders(w_re, w_im, q_re, q_im, orders, normal, skew);
        });
    }
}

}  // namespace

// The field of an edge from a to c carrying the sheet current K is
//   B_y + i B_x = c_e Log((z - a) / (z - c)),  c_e = 2e-7 K / t,
// analytic wherever the edge is not.  When no edge meets the closed disc
// |z - centre| <= r, B_y + i B_x is analytic in the disc and, with
// alpha = V - centre for every vertex V,
//   Log((z - a)/(z - c)) = Log(alpha_a/alpha_c)
//                          - sum_k>=1 ((z - centre)^k / k) (alpha_a^-k - alpha_c^-k).
// Gathering the two ends of every edge per vertex, the harmonics on the
// circle are
//   B_k + i A_k = -(1/k) sum_V w_V q_V^k,  q_V = r / alpha_V,  k >= 1,
// with w_V = c_(edge leaving V) - c_(edge arriving at V); the order 0 is the
// mean over the circle, which is the field at the centre.  The 360-point
// sampling folds the orders 360 l + k into order k; those aliased orders are
// added, so that both give the same quantity up to rounding.
int Magnet_harmonics_exact(const Magnet& magnet, Point centre, double r, Vector normal, Vector skew) {
    if (!exact_sums_apply(magnet, centre, r)) return 0;
    const int n_normal = vector_length(normal);
    const int n_skew = vector_length(skew);
    for (int k = 0; k < n_normal; ++k) normal[k] = 0.0;
    for (int k = 0; k < n_skew; ++k) skew[k] = 0.0;
    if (n_normal == 0) return 1;

    field_kernel::PowerTerms terms;
    const BField at_centre = Magnet_field(magnet, centre);
    exact_sums([&](auto&& fn) { for_each_block(magnet, fn); }, centre, r, n_normal, at_centre, normal, skew, &terms);
    return 1;
}

void PolyBlocks_harmonics_exact(const PolyBlock* blocks, uint32_t count, Point centre, double r, int orders,
                                double* normal, double* skew, field_kernel::PowerTerms* terms) {
    if (orders <= 0) return;
    const BField at_centre = PolyBlocks_field(blocks, count, centre);
    const auto each_block = [&](auto&& fn) {
        for (uint32_t b = 0; b < count; ++b)
            fn(PolyBlock_points(blocks[b]), blocks[b].vertices.count, blocks[b].Bx, blocks[b].By);
    };
    exact_sums(each_block, centre, r, orders, at_centre, normal, skew, terms);
}

bool Magnet_harmonics_exact_applies(const Magnet& magnet, Point centre, double r) {
    return exact_sums_apply(magnet, centre, r);
}

void Magnet_harmonics(const Magnet& magnet, Point centre, double r, Vector normal, Vector skew) {
    if (!Magnet_harmonics_exact(magnet, centre, r, normal, skew))
        Magnet_harmonics_sampled(magnet, centre, r, normal, skew);
}

void multipole_shift(const double* normal, const double* skew, int n, Point d, double* new_normal,
                     double* new_skew) {
    // Z'_m = sum_{j >= m} Z_j binom(j, j - m) d^(j - m).  The outputs are
    // written while the inputs are still read, so they must not overlap.
    for (int m = 0; m < n; ++m) {
        new_normal[m] = 0.0;
        new_skew[m] = 0.0;
    }
    for (int j = 0; j < n; ++j) {
        double dk_re = 1.0;  // d^k
        double dk_im = 0.0;
        double binom = 1.0;  // binom(j, k)
        for (int k = 0; k <= j; ++k) {
            // Z_j d^k binom(j, k) into order j - k.
            const double re = normal[j] * dk_re - skew[j] * dk_im;
            const double im = normal[j] * dk_im + skew[j] * dk_re;
            new_normal[j - k] += re * binom;
            new_skew[j - k] += im * binom;
            const double next_re = dk_re * d.x - dk_im * d.y;
            dk_im = dk_re * d.y + dk_im * d.x;
            dk_re = next_re;
            binom = binom * (j - k) / (k + 1);
        }
    }
}

GoalFields GoalFields_from_goal(const MultipoleGoal& goal, double rho) {
    const double quotient = std::ceil(2.0 * goal.gfr / (2.0 * rho));
    // A zero circle radius, or one so small that the count does not fit an
    // int, asks for a row of circles that cannot exist.
    if (quotient > static_cast<double>(INT_MAX - 1))
        throw_error("harmonics", "Goal circle radius too small for the good field region.");
    GoalFields fields;
    dynarray_init(&fields, sizeof(MultipoleGoal));
    if (!(quotient >= 1.0)) return fields;  // N <= 0 (or no number): no circles
    int count = static_cast<int>(quotient);
    if (count % 2 == 0) ++count;  // odd, so that one circle sits at the centre

    const int n = vector_length(goal.normal);
    for (int i = 0; i < count; ++i) {
        const double shift = count == 1 ? 0.0 : (2.0 * i / (count - 1) - 1.0) * (goal.gfr - rho);
        MultipoleGoal circle;
        circle.field = goal.field;
        circle.gfc = {goal.gfc.x + shift, goal.gfc.y};
        circle.gfr = rho;
        circle.normal = vector_alloc(static_cast<uint32_t>(n));
        circle.skew = vector_alloc(static_cast<uint32_t>(n));
        multipole_shift(goal.normal, goal.skew, n, {shift, 0.0}, circle.normal, circle.skew);
        dynarray_push(&fields, circle);
    }
    return fields;
}

void GoalFields_free(GoalFields* fields) {
    MultipoleGoal* circles = dynarray_items<MultipoleGoal>(*fields);
    for (uint32_t i = fields->count; i-- > 0;) {
        vector_free(circles[i].normal);
        vector_free(circles[i].skew);
    }
    dynarray_destroy(fields);
}
