// Rotating-coil simulation and analysis.
//
// With F = B_y + i B_x = sum_k C_k (z / r0)^k, C_k = B_k + i A_k at the
// reference radius r0, the field across a ray at angle theta is
//   B_theta + i B_rho = e^(i theta) F = sum_k C_k (rho / r0)^k e^(i(k+1)theta),
// so the flux per turn that a coil with sides at rho = r1 and r2 links is
//   Phi(theta) = int_r1^r2 B_theta drho = sum_k S_k Re(C_k e^(i(k+1)theta)),
//   S_k = (r2^(k+1) - r1^(k+1)) / ((k+1) r0^k).
// Order k appears at the angular frequency m = k + 1: the discrete Fourier
// coefficient c_m = mean of Phi e^(-i m theta) over N equally spaced angles is
// S_k C_k / 2 plus the orders that fold onto m (m' = m mod N and -m mod N),
// so C_k = 2 c_(k+1) / (turns S_k), resolved while k + 1 < N / 2.
#include "analysis/coil.h"

#include <cmath>
#include <complex>

#include "analysis/analyse.h"
#include "core/constants.h"
#include "core/error.h"
#include "core/switch_table.h"
#include "core/text.h"

namespace {

using Complex = std::complex<double>;

constexpr const char* kSource = "coil";
// Gauss-Legendre panels of this many nodes; a panel is halved until the two
// halves agree with the whole to kRelativeTolerance of |B| times its length.
// The difference measures the error of the whole panel; for a field analytic
// round the panel the halves are better by some 2^(2 kNodes), so the halves
// are taken with an error far below the tolerance.  Near a source on the
// segment (a coil through a block or a wire) the halving stops at kMaxDepth.
constexpr int kNodes = 16;
constexpr double kRelativeTolerance = 1e-11;
constexpr int kMaxDepth = 12;
// Angles may depart from the uniform grid by this much (degrees): the
// table's rounding, not a different grid.
constexpr double kAngleTolerance = 1e-6;

struct GaussLegendre {
    double node[kNodes];  // on [-1, 1]
    double weight[kNodes];
};

// Nodes and weights by Newton's method on the Legendre polynomial P_n, from
// the asymptotic guesses cos(pi (i + 0.75) / (n + 0.5)).
GaussLegendre gauss_legendre() {
    GaussLegendre rule{};
    for (int i = 0; i < kNodes; ++i) {
        double x = std::cos(kPi * (i + 0.75) / (kNodes + 0.5));
        double derivative = 1.0;
        for (int iteration = 0; iteration < 100; ++iteration) {
            // P_n(x) and P_n'(x) by the three-term recurrence.
            double p0 = 1.0;
            double p1 = x;
            for (int n = 2; n <= kNodes; ++n) {
                const double p2 = ((2 * n - 1) * x * p1 - (n - 1) * p0) / n;
                p0 = p1;
                p1 = p2;
            }
            derivative = kNodes * (x * p1 - p0) / (x * x - 1.0);
            const double step = p1 / derivative;
            x -= step;
            if (std::fabs(step) < 1e-17) break;
        }
        rule.node[i] = x;
        rule.weight[i] = 2.0 / ((1.0 - x * x) * derivative * derivative);
    }
    return rule;
}

// The field along the ray at angle theta.
struct RayField {
    const Magnet& magnet;
    const IronMoments* moments;
    double c, s;  // cos and sin of the ray's angle
    BField operator()(double rho) const { return Magnet_field_iron(magnet, moments, {rho * c, rho * s}); }
};

// One panel on [a, b]: the integral of the azimuthal field
// B_theta = -B_x sin theta + B_y cos theta, and the largest |B| at its nodes
// (the scale of the rounding, also where B_theta itself nearly vanishes).
double panel(const GaussLegendre& rule, const RayField& field, double a, double b, double* largest) {
    const double half = 0.5 * (b - a);
    const double middle = 0.5 * (a + b);
    double sum = 0.0;
    for (int i = 0; i < kNodes; ++i) {
        const BField value = field(middle + half * rule.node[i]);
        *largest = std::fmax(*largest, std::hypot(value.bx, value.by));
        sum += rule.weight[i] * (-value.bx * field.s + value.by * field.c);
    }
    return sum * half;
}

double integrate(const GaussLegendre& rule, const RayField& field, double a, double b, double whole, int depth) {
    const double middle = 0.5 * (a + b);
    double largest = 0.0;
    const double left = panel(rule, field, a, middle, &largest);
    const double right = panel(rule, field, middle, b, &largest);
    const double halves = left + right;
    if (depth >= kMaxDepth || std::fabs(halves - whole) <= kRelativeTolerance * largest * std::fabs(b - a))
        return halves;
    return integrate(rule, field, a, middle, left, depth + 1) + integrate(rule, field, middle, b, right, depth + 1);
}

void check_coil(double r1, double r2, int turns) {
    if (!std::isfinite(r1) || !std::isfinite(r2) || r1 == r2)
        throw_error(kSource, string_printf("The coil's radii r1=%g m and r2=%g m must be finite and differ.", r1, r2));
    switch_range_check(kCoilSimulate, "turns", turns, kSource);
}

}  // namespace

double Coil_sensitivity(double r1, double r2, double gfr, int k) {
    return (std::pow(r2, k + 1) - std::pow(r1, k + 1)) / ((k + 1) * std::pow(gfr, k));
}

CoilFlux Coil_simulate(const Magnet& magnet, const CoilSimulateOptions& options) {
    check_coil(options.r1, options.r2, options.turns);
    switch_range_check(kCoilSimulate, "points", options.points, kSource);
    // Both sides of the coil turn about the axis: each sweeps the circle of
    // its radius, which must stay in the clear aperture.
    Magnet_require_clear_circle(magnet, {0.0, 0.0}, std::fmax(std::fabs(options.r1), std::fabs(options.r2)),
                                string_printf("rcoil=%g,%g", options.r1, options.r2), kSource);
    const GaussLegendre rule = gauss_legendre();
    CoilFlux table;
    table.angle_deg.resize(options.points);
    table.flux.resize(options.points);
    for (int j = 0; j < options.points; ++j) {
        throw_if_cancelled(options.cancel, kSource);
        const double angle = 360.0 * j / options.points;
        const double theta = 2.0 * kPi * j / options.points;
        const RayField field{magnet, options.moments, std::cos(theta), std::sin(theta)};
        double largest = 0.0;
        const double whole = panel(rule, field, options.r1, options.r2, &largest);
        table.angle_deg[j] = angle;
        table.flux[j] = options.turns * integrate(rule, field, options.r1, options.r2, whole, 0);
    }
    return table;
}

CoilHarmonics Coil_analyse(const CoilFlux& table, const CoilAnalyseOptions& options) {
    check_coil(options.r1, options.r2, options.turns);
    if (!(options.gfr > 0.0) || !std::isfinite(options.gfr))
        throw_error(kSource, string_printf("The reference radius gfr=%g m must be positive.", options.gfr));
    switch_range_check(kCoilAnalyse, "orders", options.orders, kSource);
    const std::size_t count = table.angle_deg.size();
    if (table.flux.size() != count)
        throw_error(kSource,
                    string_printf("The flux table has %zu angles but %zu flux values.", count, table.flux.size()));
    const int points = static_cast<int>(count);
    // Order k needs the frequency k + 1 below the Nyquist frequency N / 2.
    const int needed = 2 * options.orders + 1;
    if (points < needed)
        throw_error(kSource, string_printf("%d harmonic orders (up to the %d-pole) need at least %d angles; the "
                                           "flux table has %d.",
                                           options.orders, 2 * options.orders, needed, points));
    const double step = 360.0 / points;
    const double first = table.angle_deg[0];
    for (int j = 0; j < points; ++j) {
        if (!std::isfinite(table.angle_deg[j]) || !std::isfinite(table.flux[j]))
            throw_error(kSource, string_printf("Row %d of the flux table is not a finite number.", j + 1));
        const double expected = first + step * j;
        if (!(std::fabs(table.angle_deg[j] - expected) <= kAngleTolerance))
            throw_error(kSource, string_printf("The flux table's angles are not equally spaced over one turn: row %d "
                                               "has %.10g degrees, expected %.10g (%d angles, %.10g degrees apart).",
                                               j + 1, table.angle_deg[j], expected, points, step));
    }

    CoilHarmonics result;
    result.normal.reset(vector_new(static_cast<uint32_t>(options.orders)));
    result.skew.reset(vector_new(static_cast<uint32_t>(options.orders)));
    result.points = points;
    const double first_rad = first * kRadiansPerDegree;
    for (int k = 0; k < options.orders; ++k) {
        const int m = k + 1;
        const double sensitivity = Coil_sensitivity(options.r1, options.r2, options.gfr, k);
        const double size =
            (std::fabs(std::pow(options.r1, m)) + std::fabs(std::pow(options.r2, m))) / (m * std::pow(options.gfr, k));
        if (!(std::fabs(sensitivity) > 1e-12 * size))
            throw_error(kSource, string_printf("A coil from r1=%g m to r2=%g m links no flux of order %d (%d-pole).",
                                               options.r1, options.r2, k + 1, 2 * (k + 1)));
        // c_m = mean of Phi_j e^(-i m theta_j), theta_j = theta_0 + 2 pi j / N;
        // the grid angle m j is reduced modulo N before its sine and cosine.
        Complex sum{};
        for (int j = 0; j < points; ++j) {
            const long reduced = (static_cast<long>(m) * j) % points;
            sum += table.flux[j] * std::polar(1.0, -2.0 * kPi * static_cast<double>(reduced) / points);
        }
        const Complex c = sum * std::polar(1.0, -m * first_rad) / static_cast<double>(points);
        const Complex harmonic = 2.0 * c / (options.turns * sensitivity);
        result.normal[k] = harmonic.real();
        result.skew[k] = harmonic.imag();
    }
    return result;
}
