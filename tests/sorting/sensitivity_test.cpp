// The sensitivities of the harmonics to the blocks' remanence against whole
// field evaluations of the magnet with those remanences: the prediction
// h_0 + sum_p (Rx_p s_p^x + Ry_p s_p^y) is the field's own harmonics, at
// mu_r = 1 and, through the permeable responses, at mu_r = 1.05, also with
// elements besides the polygons (a rectangle, an iron wire) in h_0.
#include "sorting/sensitivity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "support/magnet_fixtures.h"

namespace {

TEST(Sensitivities, PredictionEqualsTheWholeFieldForOtherRemanences) {
    const OwnedMagnet ring = ideal_halbach_quadrupole(0.010, 0.030);
    OwnedMagnet with_others(Magnet_copy(*ring));
    dynarray_push(&with_others->rects, RectBlock{0.034, -0.004, 0.006, 0.008, 0.3, 0.9});
    dynarray_push(&with_others->ironwires, IronWire{-0.036, 0.002, 0.2, -0.1, 0.001, 1.0});
    struct Case {
        const char* name;
        const Magnet* magnet;
        double mur;
    };
    const Case cases[] = {{"mu_r = 1", &*ring, 1.0},
                          {"mu_r = 1.05", &*ring, 1.05},
                          {"mu_r = 1.05, a rectangle and an iron wire", &*with_others, 1.05}};
    const HarmonicsCircle circle{.r = 0.008, .orders = 12};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sensitivities s = magnet_sensitivities(*c.magnet, circle, c.mur);
        // Other remanences: each polygon's scaled and turned by a few per cent.
        std::mt19937_64 generator(5);
        std::uniform_real_distribution<double> spread(-0.05, 0.05);
        OwnedMagnet changed(Magnet_copy(*c.magnet));
        std::vector<double> rx, ry;
        for (uint32_t p = 0; p < changed->polys.count; ++p) {
            PolyBlock& block = Magnet_poly(*changed, p);
            const double f = 1.0 + spread(generator), a = spread(generator);
            const double bx = f * (std::cos(a) * block.Bx - std::sin(a) * block.By);
            const double by = f * (std::sin(a) * block.Bx + std::cos(a) * block.By);
            block.Bx = bx;
            block.By = by;
            rx.push_back(bx);
            ry.push_back(by);
        }
        const std::vector<double> predicted = predicted_harmonics(s, rx, ry);
        const std::vector<double> field = magnet_field_harmonics(*changed, circle, c.mur);
        ASSERT_EQ(predicted.size(), field.size());
        double largest = 0.0;
        for (const double h : field) largest = std::max(largest, std::fabs(h));
        for (std::size_t k = 0; k < field.size(); ++k) EXPECT_NEAR(predicted[k], field[k], 1e-9 * largest) << k;
    }
}

}  // namespace
