#include "io/pieces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "io/block_table_fixture.h"

namespace {

// An asymmetric clockwise quadrilateral (no rotation maps it onto itself,
// and its mirror image is no rotation of it), 20 mm across.
const std::vector<Point> kQuad = {{0.0, 0.0}, {0.002, 0.012}, {0.018, 0.015}, {0.014, -0.001}};

ExportBlock moved(const std::vector<Point>& outline, double bx, double by, double degrees, Point offset, int shift = 0) {
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    ExportBlock block{"b", c * bx - s * by, s * bx + c * by, {}};
    const size_t n = outline.size();
    for (size_t k = 0; k < n; ++k) {
        const Point& p = outline[(k + n - static_cast<size_t>(shift)) % n];
        block.vertices.push_back({c * p.x - s * p.y + offset.x, s * p.x + c * p.y + offset.y});
    }
    return block;
}

// Mirror image in the y axis: x -> -x, the remanence mirrored with it, the
// vertex order reversed so that it stays clockwise.
ExportBlock mirrored(const ExportBlock& block) {
    ExportBlock m{"m", -block.Bx, block.By, {}};
    for (size_t k = block.vertices.size(); k-- > 0;) m.vertices.push_back({-block.vertices[k].x, block.vertices[k].y});
    return m;
}

// The size of each group, in the order of the groups.
std::vector<size_t> group_sizes(const std::vector<ExportBlock>& blocks) {
    std::vector<size_t> sizes;
    for (const Piece& piece : group_pieces(blocks, {})) sizes.push_back(piece.members.size());
    return sizes;
}

TEST(PiecesTest, RotatedCopiesGroupMirrorImagesAndNearMissesDoNot) {
    const ExportBlock first = moved(kQuad, 0.3, 1.0, 0.0, {0.0, 0.0});
    ExportBlock one_vertex_out = moved(kQuad, 0.3, 1.0, 0.0, {0.0, 0.0});
    one_vertex_out.vertices[2].x += 3e-6;  // the best fit leaves 2.25 um at that vertex
    ExportBlock one_vertex_in = moved(kQuad, 0.3, 1.0, 0.0, {0.0, 0.0});
    one_vertex_in.vertices[2].x += 0.5e-6;
    const double easy = std::atan2(1.0, 0.3);
    const auto turned_axis = [&](double degrees) {
        const double a = easy + degrees * M_PI / 180.0;
        return moved(kQuad, std::cos(a), std::sin(a), 0.0, {0.0, 0.0});
    };
    const struct {
        const char* what;
        ExportBlock other;
        bool same;
    } cases[] = {
        {"itself, elsewhere", moved(kQuad, 0.3, 1.0, 0.0, {0.05, -0.02}), true},
        {"rotated 90 degrees", moved(kQuad, 0.3, 1.0, 90.0, {0.0, 0.0}), true},
        {"rotated 137 degrees, other start vertex", moved(kQuad, 0.3, 1.0, 137.0, {0.01, 0.03}, 1), true},
        {"rotated -22.5 degrees, start vertex 3", moved(kQuad, 0.3, 1.0, -22.5, {-0.04, 0.0}, 3), true},
        {"stronger remanence, same direction", moved(kQuad, 0.6, 2.0, 40.0, {0.0, 0.0}), true},
        {"mirror image", mirrored(first), false},
        {"mirror image, rotated", moved(mirrored(first).vertices, -0.3, 1.0, 75.0, {0.0, 0.0}), false},
        {"remanence reversed", moved(kQuad, -0.3, -1.0, 0.0, {0.0, 0.0}), false},
        {"a vertex 3 um off", one_vertex_out, false},
        {"a vertex 0.5 um off", one_vertex_in, true},
        {"easy axis 0.02 degrees off", turned_axis(0.02), false},
        {"easy axis 0.005 degrees off", turned_axis(0.005), true},
        {"a vertex fewer", ExportBlock{"t", 0.3, 1.0, {{0.0, 0.0}, {0.002, 0.012}, {0.018, 0.015}}}, false},
    };
    for (const auto& c : cases) {
        const std::vector<size_t> sizes = group_sizes({first, c.other});
        EXPECT_EQ(sizes, (c.same ? std::vector<size_t>{2} : std::vector<size_t>{1, 1})) << c.what;
    }
}

// The recorded shift and rotation carry the first block onto the member.
TEST(PiecesTest, MembersRecordTheirShiftAndRotation) {
    const std::vector<ExportBlock> blocks = {moved(kQuad, 0.3, 1.0, 0.0, {0.0, 0.0}),
                                             moved(kQuad, 0.3, 1.0, 137.0, {0.01, 0.03}, 1),
                                             moved(kQuad, 0.3, 1.0, -100.0, {0.0, 0.0}, 2)};
    const std::vector<Piece> pieces = group_pieces(blocks, {});
    ASSERT_EQ(pieces.size(), 1u);
    ASSERT_EQ(pieces[0].members.size(), 3u);
    const int shifts[] = {0, 1, 2};
    const double rotations[] = {0.0, 137.0, -100.0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pieces[0].members[i].block, i);
        EXPECT_EQ(pieces[0].members[i].shift, shifts[i]);
        EXPECT_NEAR(pieces[0].members[i].rotation, rotations[i], 1e-9);
    }
}

// A mirror image that is also a rotation is the same piece: a rectangle
// magnetised along a side is symmetric, so turning it over changes nothing.
TEST(PiecesTest, SymmetricPieceAndItsMirrorImageAreOne) {
    const std::vector<Point> rectangle = {{0, 0}, {0, 0.01}, {0.02, 0.01}, {0.02, 0}};
    const ExportBlock block = moved(rectangle, 0.0, 1.0, 30.0, {0.0, 0.0});
    EXPECT_EQ(group_sizes({block, mirrored(block)}), std::vector<size_t>{2});
}

// A ring of n equal wedges at phi_j = 2 pi j / n magnetised at m phi_j: the
// easy axis turns by (m - 1) phi_j relative to the wedge, so the ring holds
// n / gcd(n, m - 1) distinct pieces of equal count (all one piece for m = 1).
TEST(PiecesTest, HalbachRingPieceCountsFollowFromTheMultipolePattern) {
    const struct {
        int wedges, m;
    } cases[] = {{8, 1}, {8, 2}, {8, 3}, {8, 5}, {12, 3}, {12, 4}, {16, 5}, {16, 9}};
    for (const auto& c : cases) {
        std::vector<ExportBlock> ring;
        const double half = M_PI / c.wedges, r0 = 0.03, r1 = 0.055;
        const std::vector<Point> wedge = {{r1 * std::cos(half), r1 * std::sin(half)},
                                          {r1 * std::cos(half), -r1 * std::sin(half)},
                                          {r0 * std::cos(half), -r0 * std::sin(half)},
                                          {r0 * std::cos(half), r0 * std::sin(half)}};
        for (int j = 0; j < c.wedges; ++j) {
            const double phi = 360.0 * j / c.wedges;
            const double direction = (c.m - 1) * phi * M_PI / 180.0;  // relative to the wedge
            ring.push_back(moved(wedge, std::cos(direction), std::sin(direction), phi, {0.0, 0.0}));
        }
        const size_t expected = static_cast<size_t>(c.wedges / std::gcd(c.wedges, c.m - 1));
        const std::vector<Piece> pieces = group_pieces(ring, {});
        EXPECT_EQ(pieces.size(), expected) << c.wedges << " wedges, m = " << c.m;
        for (const Piece& piece : pieces) EXPECT_EQ(piece.members.size(), ring.size() / expected);
    }
}

// The designed quadrupole: each bottom wedge is the mirror image of its top
// partner in y -> -y (remanence (Bx, By) -> (-Bx, By)), which no rotation
// reproduces, and the eight top wedges differ in depth and direction from
// one another: 16 distinct pieces, 8 among the top wedges alone.
TEST(PiecesTest, DesignedQuadrupoleHasSixteenDistinctPieces) {
    OwnedMagnet magnet(polygon_blocks_from_table(golden_block_table("quadrupole")));
    const std::vector<ExportBlock> blocks = export_blocks(*magnet);
    ASSERT_EQ(blocks.size(), 16u);
    EXPECT_EQ(group_pieces(blocks, {}).size(), 16u);

    std::vector<ExportBlock> top_wedges;
    for (size_t k = 0; k < blocks.size(); k += 2) {
        const ExportBlock& top = blocks[k];
        const ExportBlock& bottom = blocks[k + 1];
        top_wedges.push_back(top);
        ASSERT_EQ(bottom.vertices.size(), top.vertices.size());
        const size_t n = top.vertices.size();
        for (size_t i = 0; i < n; ++i) {
            const Point& t = top.vertices[n - 1 - i];
            EXPECT_NEAR(bottom.vertices[i].x, t.x, 1e-9) << top.label;
            EXPECT_NEAR(bottom.vertices[i].y, -t.y, 1e-9) << top.label;
        }
        EXPECT_NEAR(bottom.Bx, -top.Bx, 1e-8) << top.label;
        EXPECT_NEAR(bottom.By, top.By, 1e-8) << top.label;
        EXPECT_EQ(group_sizes({top, bottom}), (std::vector<size_t>{1, 1})) << top.label;
    }
    EXPECT_EQ(group_pieces(top_wedges, {}).size(), 8u);
}

}  // namespace
