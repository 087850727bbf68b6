// The derivatives of one polygon's closed-form harmonics with respect to its
// vertices and remanence against five-point finite differences of
// Magnet_harmonics_exact itself.  One corner sits at |q| = r / |V - c| = 0.99
// (q^360 about 0.027), so that the aliased orders k + 360 l carry a visible
// share of every order's derivative; the order 0 (field at the centre) is
// compared as well.  Step 2e-7 m for the coordinates, 1e-6 T for the
// remanence; tolerance 1e-6 of the largest derivative of the same order.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "magnet/harmonics.h"
#include "magnet/harmonics_gradient.h"

namespace {

constexpr int kOrders = 20;
const Point kCentre{0.001, -0.0005};
constexpr double kRadius = 0.02;

struct Polygon {
    std::vector<Point> v;
    double bx;
    double by;
};

// H_k = B_k + i A_k of the polygon alone, k = 0 .. kOrders-1.
std::vector<Harmonic> harmonics_of(const Polygon& polygon) {
    Magnet magnet = Magnet_init();
    PolyBlock block{};
    block.Bx = polygon.bx;
    block.By = polygon.by;
    dynarray_init(&block.vertices, sizeof(Point));
    for (const Point& p : polygon.v) dynarray_push(&block.vertices, p);
    dynarray_push(&magnet.polys, block);
    const OwnedMagnet owned(magnet);
    const OwnedVector normal(vector_alloc(kOrders));
    const OwnedVector skew(vector_alloc(kOrders));
    EXPECT_EQ(Magnet_harmonics_exact(*owned, kCentre, kRadius, normal.get(), skew.get()), 1);
    std::vector<Harmonic> h(kOrders);
    for (int k = 0; k < kOrders; ++k) h[k] = {normal[k], skew[k]};
    return h;
}

// Number `which` of the polygon: x_0, y_0, x_1, ..., then Bx and By.
double& number_of(Polygon& p, uint32_t which) {
    const uint32_t n = static_cast<uint32_t>(p.v.size());
    if (which == 2 * n) return p.bx;
    if (which == 2 * n + 1) return p.by;
    return which % 2 == 0 ? p.v[which / 2].x : p.v[which / 2].y;
}

// Five-point derivative of H along one of the polygon's numbers.
std::vector<Harmonic> difference_quotient(Polygon polygon, uint32_t which, double h) {
    const double base = number_of(polygon, which);
    std::vector<std::vector<Harmonic>> f;
    for (const double offset : {2.0, 1.0, -1.0, -2.0}) {
        number_of(polygon, which) = base + offset * h;
        f.push_back(harmonics_of(polygon));
    }
    std::vector<Harmonic> d(kOrders);
    for (int k = 0; k < kOrders; ++k) d[k] = ((f[3][k] - f[0][k]) + 8.0 * (f[1][k] - f[2][k])) / (12.0 * h);
    return d;
}

}  // namespace

TEST(HarmonicsGradient, MatchesFiniteDifferencesIncludingCentreFieldAndAliasedOrders) {
    // Clockwise quadrilateral; corner 0 at distance r / 0.99 from the centre.
    const double near = kRadius / 0.99;
    const Polygon polygon{{{kCentre.x + near * std::cos(0.3), kCentre.y + near * std::sin(0.3)},
                           {0.035, 0.030},
                           {0.045, 0.002},
                           {0.030, -0.004}},
                          0.7,
                          -0.9};
    const uint32_t n = static_cast<uint32_t>(polygon.v.size());
    std::vector<Harmonic> d_vertex(2 * n * kOrders);
    std::vector<Harmonic> d_remanence(2 * kOrders);
    polygon_harmonics_gradient(polygon.v.data(), n, polygon.bx, polygon.by, kCentre, kRadius, kOrders,
                               d_vertex.data(), d_remanence.data());

    std::vector<std::vector<Harmonic>> exact;
    std::vector<std::vector<Harmonic>> numeric;
    for (uint32_t which = 0; which < 2 * n + 2; ++which) {
        const bool coordinate = which < 2 * n;
        numeric.push_back(difference_quotient(polygon, which, coordinate ? 2e-7 : 1e-6));
        const Harmonic* d = coordinate ? &d_vertex[which * kOrders] : &d_remanence[(which - 2 * n) * kOrders];
        exact.emplace_back(d, d + kOrders);
    }
    for (int k = 0; k < kOrders; ++k) {
        double largest = 0.0;
        for (const auto& column : numeric) largest = std::fmax(largest, std::abs(column[k]));
        ASSERT_GT(largest, 0.0);
        for (std::size_t c = 0; c < numeric.size(); ++c) {
            EXPECT_NEAR(exact[c][k].real(), numeric[c][k].real(), 1e-6 * largest) << "order " << k << " number " << c;
            EXPECT_NEAR(exact[c][k].imag(), numeric[c][k].imag(), 1e-6 * largest) << "order " << k << " number " << c;
        }
    }
}
