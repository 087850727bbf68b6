/*
 * Subtracts the wanted harmonics, the goal's coefficients times gfr^i, from the given harmonics
 * order by order, then scales each residual into units of 1e-4 of the wanted reference harmonic.
 * From those residuals it takes the reference's relative strength error, the largest residual,
 * their root sum of squares and the largest residual other than the reference's own.
 */
#include "analysis/field_quality.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

// Element i of a Vector, or 0 where the vector holds no such element.
double element_or_zero(const double* v, int i) { return i >= 0 && i < vector_length(v) ? v[i] : 0.0; }

}  // namespace

FieldQuality field_quality(const MultipoleGoal& goal, const double* normal_harmonics, const double* skew_harmonics,
                           int reference_order, bool reference_skew) {
    const double r = goal.gfr;
    const int coefficients = vector_length(goal.normal);
    // The harmonics' own length sets the orders; a shorter skew vector and goal coefficients past
    // the end read as 0.
    const int orders = vector_length(normal_harmonics);

    std::vector<double> normal_residual(static_cast<std::size_t>(orders));
    std::vector<double> skew_residual(static_cast<std::size_t>(orders));
    for (int i = 0; i < orders; ++i) {
        normal_residual[i] = normal_harmonics[i];
        skew_residual[i] = element_or_zero(skew_harmonics, i);
    }
    // Wanted harmonic of order i on the circle: b_i r^i.
    double r_power = 1.0;
    // r_power carries gfr^i; with gfr = 0.02 m, order 2 subtracts b_2 * 4e-4.
    for (int i = 0; i < std::min(coefficients, orders); ++i) {
        normal_residual[i] -= goal.normal[i] * r_power;
        skew_residual[i] -= element_or_zero(goal.skew, i) * r_power;
        r_power *= r;
    }

    const double reference =
        element_or_zero(reference_skew ? goal.skew : goal.normal, reference_order) * std::pow(r, reference_order);
    // A wanted reference of 1 T gives units = 1e4, so a 1e-4 T residual reads 1 unit.
    const double units = 1.0 / (1e-4 * reference);
    const std::vector<double>& residual = reference_skew ? skew_residual : normal_residual;
    // A reference order outside the harmonics counts as a zero residual.
    const double reference_residual = reference_order >= 0 && reference_order < orders ? residual[reference_order] : 0.0;

    FieldQuality quality;
    quality.strength_error = reference_residual / reference;
    double sum_squares = 0.0;
    for (int i = 0; i < orders; ++i) {
        const double normal_units = normal_residual[i] * units;
        const double skew_units = skew_residual[i] * units;
        quality.max_harmonic_units =
            std::max({quality.max_harmonic_units, std::fabs(normal_units), std::fabs(skew_units)});
        sum_squares += normal_units * normal_units + skew_units * skew_units;
        for (const bool skew : {false, true}) {
            if (skew == reference_skew && i == reference_order) continue;
            const double value = skew ? skew_units : normal_units;
            // The strict comparison keeps the earlier order, and normal before skew, on ties.
            if (quality.worst_unwanted_order < 0 || std::fabs(value) > std::fabs(quality.worst_unwanted_units)) {
                quality.worst_unwanted_units = value;
                quality.worst_unwanted_order = i;
                quality.worst_unwanted_skew = skew;
            }
        }
    }
    quality.fom_units = std::sqrt(sum_squares);
    return quality;
}
