// Multipole harmonics on circles, the goal field and the goal circles.
//
// B_y + i B_x = sum_k (b_k + i a_k) (z - c)^k, z = x + i y.  On a circle of
// radius r about c the harmonics B_k + i A_k = (b_k + i a_k) r^k are the
// Fourier coefficients of B_y + i B_x in the polar angle.
#include "magnet/harmonics.h"

#include <cmath>
#include <climits>

#include "core/report.h"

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

void Magnet_harmonics(const Magnet& magnet, Point centre, double r, Vector normal, Vector skew) {
    constexpr double kPi = 3.141592653589793;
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
        report_fatal("harmonics", __LINE__, "Goal circle radius too small for the good field region.", 0);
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
