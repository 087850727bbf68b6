/*
 * Sorts export blocks into pieces, where every block in a piece is a rotated copy of that piece's
 * first block. group_pieces tests each block against the first block of every piece found so far.
 * The test tries each cyclic vertex shift, fits the least-squares rotation about the vertex means,
 * then checks the vertex distances and that the remanence turned by the same angle. piece_frame
 * picks the first longest edge and its direction, and piece_easy_axis_degrees measures the
 * remanence from that edge.
 */
#include "io/pieces.h"

#include <cmath>
#include <optional>

#include "core/constants.h"

namespace {

// With no vertices both coordinates become 0/0, NaN; match never reaches that case, because zero
// vertices run no shift.
Point vertex_mean(const std::vector<Point>& v) {
    Point m{0.0, 0.0};
    for (const Point& p : v) {
        m.x += p.x;
        m.y += p.y;
    }
    m.x /= static_cast<double>(v.size());
    m.y /= static_cast<double>(v.size());
    return m;
}

// The angle difference wrapped into (-180, 180] degrees.
double wrapped_degrees(double angle) {
    angle = std::remainder(angle, 360.0);
    // std::remainder lands in [-180, 180], so -180 is moved to 180: 540 gives remainder -180,
    // returned as 180.
    return angle == -180.0 ? 180.0 : angle;
}

// The member record when `block` is a rotated copy of `first`, else none.
// For a fixed vertex correspondence a_k -> b_k (both about their vertex
// means) the rotation minimising sum |R a_k - b_k|^2 has the angle
// atan2(sum a_k x b_k, sum a_k . b_k).
std::optional<PieceMember> match(const ExportBlock& first, const ExportBlock& block, int index,
                                 const PieceOptions& options) {
    const size_t n = first.vertices.size();
    // Outlines with different vertex counts can never be rotated copies.
    if (block.vertices.size() != n) return std::nullopt;
    const Point ma = vertex_mean(first.vertices);
    const Point mb = vertex_mean(block.vertices);
    const double easy_a = std::atan2(first.By, first.Bx);
    const double easy_b = std::atan2(block.By, block.Bx);
    // Pairs first's vertex k with block's vertex (k + shift) mod n in the same winding order only,
    // so a reversed (mirrored) order is never tried.
    for (size_t shift = 0; shift < n; ++shift) {
        double dot = 0.0, cross = 0.0;
        for (size_t k = 0; k < n; ++k) {
            const Point& pa = first.vertices[k];
            const Point& pb = block.vertices[(k + shift) % n];
            const double ax = pa.x - ma.x, ay = pa.y - ma.y;
            const double bx = pb.x - mb.x, by = pb.y - mb.y;
            dot += ax * bx + ay * by;
            cross += ax * by - ay * bx;
        }
        // For a unit square turned 90 degrees, a = (1, 0) pairs with b = (0, 1): dot 0, cross 1,
        // theta = pi/2.
        const double theta = std::atan2(cross, dot);
        const double c = std::cos(theta), s = std::sin(theta);
        bool close = true;
        for (size_t k = 0; k < n && close; ++k) {
            const Point& pa = first.vertices[k];
            const Point& pb = block.vertices[(k + shift) % n];
            const double ax = pa.x - ma.x, ay = pa.y - ma.y;
            const double ex = c * ax - s * ay - (pb.x - mb.x);
            const double ey = s * ax + c * ay - (pb.y - mb.y);
            close = std::hypot(ex, ey) <= options.tolerance;
        }
        if (!close) continue;
        // The remanence must turn by theta as well. With first's B along +x and the block's along
        // +y under theta = pi/2, the difference is 0.
        const double easy_difference = wrapped_degrees((easy_b - easy_a - theta) * kDegreesPerRadian);
        // A symmetric outline can fit at several shifts, and the easy axis picks among them; the
        // first shift passing both tests wins.
        if (std::fabs(easy_difference) <= options.angle_tolerance)
            return PieceMember{index, static_cast<int>(shift), theta * kDegreesPerRadian};
    }
    return std::nullopt;
}

}  // namespace

// Edge k runs from vertex k to vertex k + 1, wrapping to 0. The strict > keeps the first of
// equally long edges.
PieceFrame piece_frame(const ExportBlock& block) {
    constexpr double kMmPerM = 1000.0;
    const size_t n = block.vertices.size();
    auto edge_mm = [&](size_t k) {
        const Point& a = block.vertices[k];
        const Point& b = block.vertices[(k + 1) % n];
        return std::hypot(b.x * kMmPerM - a.x * kMmPerM, b.y * kMmPerM - a.y * kMmPerM);
    };
    PieceFrame frame;
    for (size_t k = 1; k < n; ++k)
        if (edge_mm(k) > edge_mm(frame.longest)) frame.longest = k;
    // Walking the clockwise vertices backwards from the end of the longest
    // edge runs counter-clockwise: A is vertex longest + 1, B vertex longest.
    const Point& a = block.vertices[(frame.longest + 1) % n];
    const Point& b = block.vertices[frame.longest];
    frame.turn = std::atan2(b.y * kMmPerM - a.y * kMmPerM, b.x * kMmPerM - a.x * kMmPerM);
    return frame;
}

double piece_easy_axis_degrees(const ExportBlock& block) {
    // fmod keeps the sign, so -90 becomes 270. A tiny negative angle plus 360 can round to exactly
    // 360, which is returned as 0.
    double angle = std::fmod((std::atan2(block.By, block.Bx) - piece_frame(block).turn) * kDegreesPerRadian, 360.0);
    if (angle < 0.0) angle += 360.0;
    return angle >= 360.0 ? 0.0 : angle;
}

// First fit: a block joins the first piece whose first block matches it, otherwise it starts a new
// piece with shift 0 and rotation 0.
std::vector<Piece> group_pieces(const std::vector<ExportBlock>& blocks, const PieceOptions& options) {
    std::vector<Piece> pieces;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const int index = static_cast<int>(i);
        bool placed = false;
        for (Piece& piece : pieces) {
            const std::optional<PieceMember> member = match(blocks[piece.members.front().block], blocks[i], index, options);
            if (member) {
                piece.members.push_back(*member);
                placed = true;
                break;
            }
        }
        if (!placed) pieces.push_back(Piece{{PieceMember{index, 0, 0.0}}});
    }
    return pieces;
}
