// Shared helpers of the Halbach geometry tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/containers.h"
#include "halbach/halbach.h"
#include "magnet/magnet.h"
#include "support/report_capture.h"

inline constexpr double kPi = 3.141592653589793;

inline double deg(double radians) { return radians * 180.0 / kPi; }
inline double rad(double degrees) { return degrees * kPi / 180.0; }

// Angle difference folded into (-180, 180] degrees.
inline double angle_gap_deg(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
}

inline OwnedVector make_vector(const std::vector<double>& values) {
    OwnedVector v(vector_new(static_cast<uint32_t>(values.size())));
    for (std::size_t i = 0; i < values.size(); ++i) v[i] = values[i];
    return v;
}

// P parameters, pairs of varied directions; pair k has the length
// base + step * (k % 5).
inline OwnedVector varied_params(int P, double base, double step) {
    OwnedVector v(vector_new(static_cast<uint32_t>(P)));
    for (int k = 0; 2 * k + 1 < P; ++k) {
        const double length = base + step * (k % 5);
        const double direction = 0.7 * k + 0.3;
        v[2 * k] = length * std::cos(direction);
        v[2 * k + 1] = length * std::sin(direction);
    }
    return v;
}

// Runs a builder that overwrites the record it is given; the result is owned
// even when the builder stops with a fatal report (thrown under ReportCapture).
inline OwnedMagnet build_magnet(const std::function<void(Magnet*)>& builder) {
    Magnet raw{};
    try {
        builder(&raw);
    } catch (...) {
        Magnet_free(raw);
        throw;
    }
    return OwnedMagnet(raw);
}

// Shoelace area, positive for clockwise vertices.
inline double block_area(const PolyBlock& block) {
    const Point* v = PolyBlock_points(block);
    const uint32_t n = block.vertices.count;
    double twice = 0.0;
    for (uint32_t k = 0; k < n; ++k) {
        const Point& a = v[k];
        const Point& b = v[(k + 1) % n];
        twice += b.x * a.y - b.y * a.x;
    }
    return 0.5 * twice;
}

inline Point vertex_mean(const PolyBlock& block) {
    const Point* v = PolyBlock_points(block);
    Point m{0.0, 0.0};
    for (uint32_t k = 0; k < block.vertices.count; ++k) {
        m.x += v[k].x;
        m.y += v[k].y;
    }
    m.x /= block.vertices.count;
    m.y /= block.vertices.count;
    return m;
}

// Centre angle of a wedge: its vertex mean lies on its centre line.
inline double centre_angle_deg(const PolyBlock& block) {
    const Point m = vertex_mean(block);
    return deg(std::atan2(m.y, m.x));
}

inline double max_vertex_radius(const PolyBlock& block) {
    double r = 0.0;
    const Point* v = PolyBlock_points(block);
    for (uint32_t k = 0; k < block.vertices.count; ++k) r = std::fmax(r, std::hypot(v[k].x, v[k].y));
    return r;
}

inline double min_vertex_radius(const PolyBlock& block) {
    double r = INFINITY;
    const Point* v = PolyBlock_points(block);
    for (uint32_t k = 0; k < block.vertices.count; ++k) r = std::fmin(r, std::hypot(v[k].x, v[k].y));
    return r;
}

// Every block has vertices, a positive (clockwise) area and finite
// coordinates.
inline void expect_all_blocks_clockwise(const Magnet& magnet, const std::string& label) {
    for (uint32_t i = 0; i < Magnet_poly_count(magnet); ++i) {
        const PolyBlock& block = Magnet_poly(magnet, i);
        ASSERT_GE(block.vertices.count, 3u) << label << " block " << i;
        EXPECT_GT(block_area(block), 0.0) << label << " block " << i;
        const Point* v = PolyBlock_points(block);
        for (uint32_t k = 0; k < block.vertices.count; ++k)
            EXPECT_TRUE(std::isfinite(v[k].x) && std::isfinite(v[k].y)) << label << " block " << i;
    }
}

// Bitwise equality of two magnets' polygon blocks.
inline void expect_same_blocks(const Magnet& a, const Magnet& b) {
    ASSERT_EQ(Magnet_poly_count(a), Magnet_poly_count(b));
    for (uint32_t i = 0; i < Magnet_poly_count(a); ++i) {
        const PolyBlock& pa = Magnet_poly(a, i);
        const PolyBlock& pb = Magnet_poly(b, i);
        EXPECT_EQ(pa.Bx, pb.Bx) << "block " << i;
        EXPECT_EQ(pa.By, pb.By) << "block " << i;
        ASSERT_EQ(pa.vertices.count, pb.vertices.count) << "block " << i;
        for (uint32_t k = 0; k < pa.vertices.count; ++k) {
            EXPECT_EQ(PolyBlock_points(pa)[k].x, PolyBlock_points(pb)[k].x) << "block " << i << " vertex " << k;
            EXPECT_EQ(PolyBlock_points(pa)[k].y, PolyBlock_points(pb)[k].y) << "block " << i << " vertex " << k;
        }
    }
}

// Runs `action` under a report capture and returns the fatal report it ends
// with; fails the test when it ends normally.
inline FatalReport expect_fatal(const std::function<void()>& action) {
    ReportCapture capture;
    try {
        action();
    } catch (const FatalReport& fatal) {
        return fatal;
    }
    ADD_FAILURE() << "no fatal report";
    return FatalReport("", "");
}

// A test with its own design geometry (spec, oval half-height, clearance),
// handed to the builders explicitly.
class HalbachSettingsTest : public ::testing::Test {
protected:
    HalbachGeometry geometry;
};
