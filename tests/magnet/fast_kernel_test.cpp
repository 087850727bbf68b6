// The fast polygon field kernel against the straightforward edge-by-edge
// reference: random polygons with points near, far and inside, the sides of
// an edge's line, zero-length edges, chunk boundaries and every vector
// variant the processor runs.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "magnet/field.h"
#include "magnet/field_kernel.h"
#include "magnet/field_points.h"
#include "magnet/magnet.h"
#include "support/magnet_fixtures.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kAgreement = 1e-12;

double magnitude(BField b) { return std::hypot(b.bx, b.by); }

BField reference_sum(const Magnet& magnet, Point p) {
    BField b{0.0, 0.0};
    for (uint32_t i = 0; i < Magnet_poly_count(magnet); ++i) {
        const BField f = PolyBlock_field_reference(Magnet_poly(magnet, i), p);
        b.bx += f.bx;
        b.by += f.by;
    }
    return b;
}

std::vector<FieldKernelIsa> available_variants() {
    std::vector<FieldKernelIsa> variants;
    for (FieldKernelIsa isa : {FieldKernelIsa::scalar, FieldKernelIsa::avx2, FieldKernelIsa::avx512})
        if (field_kernel_isa_available(isa)) variants.push_back(isa);
    return variants;
}

// Every variant, and Magnet_field itself, agree with the reference at p to
// kAgreement of the reference's magnitude.  Far from the blocks both kernels
// sum terms of the size of the remanence into a field many times smaller
// and both lose digits to that cancellation (some 1e-16 T per tesla of
// remanence, about 1e-12 of the field at 20 block sizes), so the field
// scale never counts as less than 1e-3 of the largest remanence.
void expect_agreement(const Magnet& magnet, Point p, const std::string& label) {
    const BField ref = reference_sum(magnet, p);
    double remanence = 0.0;
    for (uint32_t i = 0; i < Magnet_poly_count(magnet); ++i)
        remanence = std::fmax(remanence, std::hypot(Magnet_poly(magnet, i).Bx, Magnet_poly(magnet, i).By));
    const double tolerance = kAgreement * std::fmax(magnitude(ref), 1e-3 * remanence);
    const PolyBlock* blocks = dynarray_items<PolyBlock>(magnet.polys);
    for (FieldKernelIsa isa : available_variants()) {
        const BField fast = PolyBlocks_field_isa(isa, blocks, magnet.polys.count, p);
        EXPECT_NEAR(fast.bx, ref.bx, tolerance) << label << " " << field_kernel_isa_name(isa);
        EXPECT_NEAR(fast.by, ref.by, tolerance) << label << " " << field_kernel_isa_name(isa);
    }
    const BField total = Magnet_field(magnet, p);
    EXPECT_NEAR(total.bx, ref.bx, tolerance) << label << " Magnet_field";
    EXPECT_NEAR(total.by, ref.by, tolerance) << label << " Magnet_field";
}

// A clockwise star-shaped polygon round `centre`: n vertices at increasing
// clockwise angles with random radii in [0.3, 1] x size (convex or not).
std::vector<Point> random_polygon(std::mt19937_64& rng, Point centre, double size, int n) {
    std::uniform_real_distribution<double> radius(0.3 * size, size);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    const double start = std::uniform_real_distribution<double>(0.0, 2 * kPi)(rng);
    std::vector<Point> vertices;
    for (int k = 0; k < n; ++k) {
        const double angle = start - 2 * kPi * (k + 0.5 + jitter(rng)) / n;
        const double rho = radius(rng);
        vertices.push_back({centre.x + rho * std::cos(angle), centre.y + rho * std::sin(angle)});
    }
    return vertices;
}

TEST(FastKernel, RandomPolygonsNearFarAndInside) {
    std::mt19937_64 rng(20260401);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        OwnedMagnet magnet;
        const int blocks = 1 + trial % 5;
        std::vector<Point> centres;
        for (int b = 0; b < blocks; ++b) {
            const Point centre{0.05 * unit(rng), 0.05 * unit(rng)};
            centres.push_back(centre);
            const int n = 3 + static_cast<int>(rng() % 9);
            add_polygon(magnet.get(), 1.4 * unit(rng), 1.4 * unit(rng), random_polygon(rng, centre, 0.01, n));
        }
        const std::string label = "trial " + std::to_string(trial);
        // Inside or near a block (within a few sizes), and far away (up to
        // 20 sizes).
        for (int i = 0; i < 10; ++i) {
            const Point& c = centres[static_cast<std::size_t>(i) % centres.size()];
            expect_agreement(*magnet, {c.x + 0.003 * unit(rng), c.y + 0.003 * unit(rng)}, label + " inside");
            expect_agreement(*magnet, {c.x + 0.03 * unit(rng), c.y + 0.03 * unit(rng)}, label + " near");
            const double angle = kPi * unit(rng);
            expect_agreement(*magnet, {c.x + 0.2 * std::cos(angle), c.y + 0.2 * std::sin(angle)}, label + " far");
        }
        // Close to every edge: 1e-6 to 1e-3 of a size off its midpoint, on
        // both sides.
        const Magnet& m = *magnet;
        for (uint32_t b = 0; b < Magnet_poly_count(m); ++b) {
            const PolyBlock& block = Magnet_poly(m, b);
            const Point* v = PolyBlock_points(block);
            const uint32_t n = block.vertices.count;
            for (uint32_t k = 0; k < n; ++k) {
                const Point& a = v[k];
                const Point& c = v[(k + 1) % n];
                const double length = std::hypot(c.x - a.x, c.y - a.y);
                const Point normal{-(c.y - a.y) / length, (c.x - a.x) / length};
                const Point mid{0.5 * (a.x + c.x), 0.5 * (a.y + c.y)};
                for (double offset : {-1e-5, -1e-8, 1e-8, 1e-5})
                    expect_agreement(m, {mid.x + offset * normal.x, mid.y + offset * normal.y},
                                     label + " edge " + std::to_string(k));
            }
        }
    }
}

// On the line through an edge, beyond either end, the reference's arc
// tangents of +-infinite arguments give the continuous value; on either side
// of the line, and on either side of the edge itself (where the tangential
// field jumps across the current sheet), the subtended angle equals the
// reference's difference of arc tangents.
TEST(FastKernel, SidesOfAnEdgeLineAndItsContinuation) {
    OwnedMagnet magnet;
    // A clockwise square with its top edge from (-0.01, 0.01) to (0.01, 0.01),
    // and an unaligned quadrilateral.
    add_polygon(magnet.get(), 0.3, 1.1, {{-0.01, -0.01}, {-0.01, 0.01}, {0.01, 0.01}, {0.01, -0.01}});
    add_polygon(magnet.get(), -0.7, 0.4, {{0.03, 0.0}, {0.032, 0.013}, {0.045, 0.011}, {0.041, -0.004}});
    const Magnet& m = *magnet;
    for (double x : {-0.03, -0.0100001, 0.0100001, 0.02, 0.05}) {
        for (double dy : {-1e-4, -1e-9, 0.0, 1e-9, 1e-4}) {
            const Point p{x, 0.01 + dy};
            expect_agreement(m, p, "top line x=" + std::to_string(x) + " dy=" + std::to_string(dy));
        }
    }
    // Continuity across the line outside the edge (away from the corner,
    // where the field has a logarithmic singularity).
    for (double x : {-0.03, -0.011, 0.012, 0.05}) {
        const BField below = Magnet_field(m, {x, 0.01 - 1e-12});
        const BField above = Magnet_field(m, {x, 0.01 + 1e-12});
        EXPECT_NEAR(below.bx, above.bx, 1e-9) << x;
        EXPECT_NEAR(below.by, above.by, 1e-9) << x;
    }
    // Across the edge itself: the tangential component jumps by B_r's
    // tangential part (here B_x of the top edge's sheet, 0.3 T), the normal
    // one is continuous.
    for (double x : {-0.005, 0.0, 0.007}) {
        for (double dy : {-1e-9, 1e-9}) expect_agreement(m, {x, 0.01 + dy}, "across the top edge");
        const BField inside = Magnet_field(m, {x, 0.01 - 1e-12});
        const BField outside = Magnet_field(m, {x, 0.01 + 1e-12});
        EXPECT_NEAR(inside.bx - outside.bx, 0.3, 1e-8);
        EXPECT_NEAR(inside.by, outside.by, 1e-8);
    }
    // Along the unaligned block's edges and their continuations.
    const PolyBlock& quad = Magnet_poly(m, 1);
    const Point* v = PolyBlock_points(quad);
    for (uint32_t k = 0; k < 4; ++k) {
        const Point& a = v[k];
        const Point& c = v[(k + 1) % 4];
        for (double t : {-1.5, -0.01, 1.01, 2.5}) {
            const Point p{a.x + t * (c.x - a.x), a.y + t * (c.y - a.y)};
            expect_agreement(m, p, "continuation of edge " + std::to_string(k) + " t=" + std::to_string(t));
        }
    }
}

// Repeated vertices (zero-length edges, as midplane clipping can leave) carry
// no current: the polygon's field is that of the polygon without them.
TEST(FastKernel, ZeroLengthEdgesAreSkipped) {
    OwnedMagnet plain;
    OwnedMagnet repeated;
    const std::vector<Point> pentagon = {{0.0, 0.0}, {-0.004, 0.012}, {0.01, 0.018}, {0.02, 0.01}, {0.015, -0.003}};
    add_polygon(plain.get(), 0.8, -0.6, pentagon);
    add_polygon(repeated.get(), 0.8, -0.6,
                {pentagon[0], pentagon[0], pentagon[1], pentagon[2], pentagon[2], pentagon[2], pentagon[3],
                 pentagon[4], pentagon[0]});
    for (const Point p : {Point{0.005, 0.005}, Point{-0.02, 0.03}, Point{0.1, -0.05}, Point{0.0, 0.0001}}) {
        const BField a = Magnet_field(*plain, p);
        const BField b = Magnet_field(*repeated, p);
        EXPECT_NEAR(a.bx, b.bx, kAgreement * magnitude(a));
        EXPECT_NEAR(a.by, b.by, kAgreement * magnitude(a));
        expect_agreement(*repeated, p, "repeated vertices");
    }
}

// Many blocks and polygons of many vertices: the terms run over several
// chunks, and partial chunks are padded.
TEST(FastKernel, ChunkBoundariesAndLargePolygons) {
    std::mt19937_64 rng(77);
    for (int blocks : {1, 7, 16, 17, 40}) {
        OwnedMagnet magnet;
        for (int b = 0; b < blocks; ++b) {
            const double angle = 2 * kPi * b / blocks;
            const Point centre{0.06 * std::cos(angle), 0.06 * std::sin(angle)};
            const int n = b % 3 == 0 ? 3 + b % 5 : 4;
            add_polygon(magnet.get(), std::cos(3 * angle), std::sin(3 * angle), random_polygon(rng, centre, 0.012, n));
        }
        for (const Point p : {Point{0.0, 0.0}, Point{0.01, -0.02}, Point{0.2, 0.1}})
            expect_agreement(*magnet, p, std::to_string(blocks) + " blocks");
    }
    OwnedMagnet circle;
    add_polygon(circle.get(), 0.9, 0.2, random_polygon(rng, {0.0, 0.0}, 0.02, 157));
    for (const Point p : {Point{0.0, 0.001}, Point{0.025, 0.0}, Point{-0.1, 0.3}})
        expect_agreement(*circle, p, "157-gon");
}

// Terms gathered once for many points (PolyTerms) give the bits of the
// per-point gathering, for whole and partial last chunks (16 squares are 64
// terms, one chunk exactly); the field table of a magnet of every kind of
// element, on two threads, gives those of Magnet_field_iron point by point,
// with and without iron plates (whose images are left to the per-point path).
TEST(FastKernel, GatheredTermsGiveThePerPointBits) {
    std::mt19937_64 rng(31);
    for (int blocks : {0, 1, 15, 16, 17, 40}) {
        OwnedMagnet magnet;
        for (int b = 0; b < blocks; ++b) {
            const double angle = 2 * kPi * b / blocks;
            const Point centre{0.06 * std::cos(angle), 0.06 * std::sin(angle)};
            add_polygon(magnet.get(), std::cos(3 * angle), std::sin(3 * angle), random_polygon(rng, centre, 0.012, 4));
        }
        const PolyBlock* polys = dynarray_items<PolyBlock>(magnet->polys);
        const PolyTerms terms = PolyTerms_build(polys, magnet->polys.count);
        for (const Point p : {Point{0.0, 0.0}, Point{0.061, 0.001}, Point{0.2, 0.1}}) {
            const BField gathered = PolyTerms_field(terms, p);
            const BField direct = PolyBlocks_field(polys, magnet->polys.count, p);
            EXPECT_EQ(gathered.bx, direct.bx) << blocks << " blocks";
            EXPECT_EQ(gathered.by, direct.by) << blocks << " blocks";
        }
    }
    for (const double plates : {0.0, 0.2}) {
        OwnedMagnet magnet;
        for (int b = 0; b < 9; ++b)
            add_polygon(magnet.get(), 1.0, -0.5, random_polygon(rng, {0.03 * b - 0.12, 0.05}, 0.01, 4 + b % 3));
        dynarray_push(&magnet->rects, RectBlock{-0.05, -0.08, 0.01, 0.02, 0.5, 0.3});
        dynarray_push(&magnet->copperwires, CopperWire{0.07, -0.06, 0.002, 100.0});
        magnet->ironplates = plates;
        std::vector<Point> points;
        for (int i = 0; i < 200; ++i) points.push_back({-0.15 + 0.0015 * i, 0.01 * std::sin(i)});
        std::vector<BField> table(points.size());
        Magnet_field_points(*magnet, nullptr, points.data(), points.size(), table.data(), {.threads = 2});
        for (std::size_t i = 0; i < points.size(); ++i) {
            const BField one = Magnet_field_iron(*magnet, nullptr, points[i]);
            ASSERT_EQ(table[i].bx, one.bx) << "point " << i << ", plates " << plates;
            ASSERT_EQ(table[i].by, one.by) << "point " << i << ", plates " << plates;
        }
    }
}

// Magnet_field runs the variant chosen for this processor, and a repeated
// evaluation gives the same bits (the agreement of every variant with the
// reference is checked above).
TEST(FastKernel, ChosenVariantIsAvailableAndRepeatsExactly) {
    EXPECT_TRUE(field_kernel_isa_available(field_kernel_isa()));
    EXPECT_TRUE(field_kernel_isa_available(FieldKernelIsa::scalar));
    std::mt19937_64 rng(5);
    OwnedMagnet magnet;
    for (int b = 0; b < 9; ++b)
        add_polygon(magnet.get(), 1.0, -0.5, random_polygon(rng, {0.03 * b - 0.12, 0.01 * b}, 0.01, 4 + b % 3));
    const PolyBlock* blocks = dynarray_items<PolyBlock>(magnet->polys);
    for (const Point p : {Point{0.0, -0.02}, Point{0.05, 0.05}}) {
        const BField chosen = Magnet_field(*magnet, p);
        const BField direct = PolyBlocks_field_isa(field_kernel_isa(), blocks, magnet->polys.count, p);
        const BField again = Magnet_field(*magnet, p);
        EXPECT_EQ(chosen.bx, direct.bx);
        EXPECT_EQ(chosen.by, direct.by);
        EXPECT_EQ(chosen.bx, again.bx);
        EXPECT_EQ(chosen.by, again.by);
    }
}

// The power sums of the exact harmonics in every variant against a
// long-double sum, for partial and full chunks and for order counts beyond
// the 32 orders a vector pass holds at once.
TEST(FastKernel, VertexPowerSumsInEveryVariant) {
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int count : {1, 7, 8, 13, field_kernel::kChunk}) {
        for (int orders : {1, 2, 20, 33, 34, 70}) {
            field_kernel::PowerTerms terms;
            for (int i = 0; i < count; ++i) {
                terms.w_re[i] = unit(rng);
                terms.w_im[i] = unit(rng);
                const double radius = 0.95 * std::fabs(unit(rng));
                const double angle = kPi * unit(rng);
                terms.q_re[i] = radius * std::cos(angle);
                terms.q_im[i] = radius * std::sin(angle);
            }
            std::vector<std::complex<long double>> expected(static_cast<std::size_t>(orders));
            long double scale = 0.0L;
            for (int i = 0; i < count; ++i) {
                const std::complex<long double> w(terms.w_re[i], terms.w_im[i]);
                const std::complex<long double> q(terms.q_re[i], terms.q_im[i]);
                std::complex<long double> power = q;
                for (int k = 1; k < orders; ++k) {
                    expected[static_cast<std::size_t>(k)] += w * power;
                    power *= q;
                }
                scale += std::abs(w);
            }
            for (FieldKernelIsa isa : available_variants()) {
                field_kernel::PowerTerms copy = terms;
                std::vector<double> re(static_cast<std::size_t>(orders), 0.5);  // added to, not overwritten
                std::vector<double> im(static_cast<std::size_t>(orders), -0.5);
                vertex_power_sums_isa(isa, &copy, count, orders, re.data(), im.data());
                EXPECT_EQ(re[0], 0.5);
                EXPECT_EQ(im[0], -0.5);
                for (int k = 1; k < orders; ++k) {
                    const auto& e = expected[static_cast<std::size_t>(k)];
                    EXPECT_NEAR(re[k] - 0.5, static_cast<double>(e.real()), 1e-14 * static_cast<double>(scale))
                        << field_kernel_isa_name(isa) << " count " << count << " orders " << orders << " k " << k;
                    EXPECT_NEAR(im[k] + 0.5, static_cast<double>(e.imag()), 1e-14 * static_cast<double>(scale))
                        << field_kernel_isa_name(isa) << " count " << count << " orders " << orders << " k " << k;
                }
            }
        }
    }
}

}  // namespace
