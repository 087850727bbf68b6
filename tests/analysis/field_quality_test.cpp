// Field-quality figures from hand-set harmonics: the strength error, and the
// worst unwanted harmonic, which is any residual but the reference order's
// normal one, skew included, with its sign.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/field_quality.h"

namespace {

OwnedVector vector_of(const std::vector<double>& values) {
    OwnedVector v(vector_new(static_cast<uint32_t>(values.size())));
    for (std::size_t i = 0; i < values.size(); ++i) v[i] = values[i];
    return v;
}

}  // namespace

TEST(FieldQuality, StrengthErrorAndWorstUnwantedHarmonic) {
    // Wanted: 30 T/m on a 20 mm circle, B_2 = 0.6 T; harmonics in T there.
    const OwnedVector wanted_normal = vector_of({0.0, 30.0});
    const OwnedVector wanted_skew = vector_of({0.0, 0.0});
    const MultipoleGoal goal{MultipoleGoal_field, Point{0.0, 0.0}, 0.02, wanted_normal.get(), wanted_skew.get()};
    const double unit = 0.6e-4;  // T per unit

    const struct {
        const char* what;
        std::vector<double> normal;
        std::vector<double> skew;
        double strength_error;
        double worst_units;
        int worst_order;  // 0 = dipole
        bool worst_skew;
    } cases[] = {
        {"the reference's own error is not unwanted", {0.0, 0.6 * 1.01, 2 * unit}, {0.0, 0.0, 0.0}, 0.01, 2.0, 2,
         false},
        {"a skew quadrupole is unwanted", {0.0, 0.6, 1 * unit}, {0.0, -3 * unit, 0.0}, 0.0, -3.0, 1, true},
        {"the largest magnitude wins, sign kept", {-5 * unit, 0.6, 4 * unit, 0.0}, {0.0, 0.0, 0.0, 4.5 * unit}, 0.0,
         -5.0, 0, false},
        {"orders beyond the request count whole", {0.0, 0.6, 0.0, 0.0, 7 * unit}, {0.0, 0.0, 0.0, 0.0, 0.0}, 0.0,
         7.0, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const OwnedVector normal = vector_of(c.normal);
        const OwnedVector skew = vector_of(c.skew);
        const FieldQuality quality = field_quality(goal, normal.get(), skew.get(), 1);
        EXPECT_NEAR(quality.strength_error, c.strength_error, 1e-12);
        EXPECT_NEAR(quality.worst_unwanted_units, c.worst_units, 1e-9);
        EXPECT_EQ(quality.worst_unwanted_order, c.worst_order);
        EXPECT_EQ(quality.worst_unwanted_skew, c.worst_skew);
        // The largest residual of all, the reference's included, and the
        // root sum of squares, from the residuals in units.
        double largest = 0.0;
        double squares = 0.0;
        for (std::size_t k = 0; k < c.normal.size(); ++k) {
            const double wanted = k == 1 ? 0.6 : 0.0;
            for (const double r : {(c.normal[k] - wanted) / unit, c.skew[k] / unit}) {
                largest = std::fmax(largest, std::fabs(r));
                squares += r * r;
            }
        }
        EXPECT_NEAR(quality.max_harmonic_units, largest, 1e-9);
        EXPECT_NEAR(quality.fom_units, std::sqrt(squares), 1e-9);
    }
}
