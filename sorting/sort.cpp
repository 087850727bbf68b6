/*
 * Magnet_sort turns a design and a set of measured blocks into a block assignment for each magnet
 * of a batch. It checks the options and the table, groups the polygon positions into pieces, and
 * reduces each measured block to a magnitude and a deviation. It computes the sensitivities once
 * and stores, for every position, block and orientation of a piece, a contribution vector in units
 * for the search. Random legal assignments give a reference spread. The arrival and searched
 * assignments are then evaluated per magnet from the sensitivities and by a full field evaluation
 * of a copy of the design. The lambdas share `outline`, `pieces`, `values` and `sens`, so those
 * must be built first.
 */
#include "sorting/sort.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "core/constants.h"
#include "core/error.h"
#include "core/switch_table.h"
#include "core/text.h"
#include "io/export_blocks.h"
#include "io/pieces.h"
#include "sorting/assignment_search.h"
#include "sorting/sensitivity.h"

namespace {

constexpr const char* kSource = "sort";

// Whether the outline is symmetric about the line through its vertex mean
// along the direction (ux, uy): every mirrored vertex lands within
// `tolerance` of a vertex.
bool mirror_symmetric(const std::vector<Point>& vertices, double ux, double uy, double tolerance) {
    // The mirror line is anchored at the vertex mean, not the area centroid. A vertex set
    // symmetric about a line has its mean on that line, so a symmetric outline passes the test.
    Point mean{0.0, 0.0};
    for (const Point& v : vertices) {
        mean.x += v.x;
        mean.y += v.y;
    }
    mean.x /= static_cast<double>(vertices.size());
    mean.y /= static_cast<double>(vertices.size());
    for (const Point& v : vertices) {
        // Mirror of d in the line along u: 2 (d.u) u - d.
        const double dx = v.x - mean.x, dy = v.y - mean.y;
        const double along = dx * ux + dy * uy;
        // Example with mean at the origin, u = (1, 0) and d = (0.3, 0.2): along = 0.3, so m = (0.6
        // - 0.3, 0 - 0.2) = (0.3, -0.2), the reflection across the x axis.
        const Point m{mean.x + 2.0 * along * ux - dx, mean.y + 2.0 * along * uy - dy};
        // Each mirrored vertex is matched against all vertices, with no one-to-one pairing, so the
        // cost is quadratic in the vertex count. The tolerance is a distance in metres.
        const bool matched = std::any_of(vertices.begin(), vertices.end(), [&](const Point& w) {
            return std::hypot(w.x - m.x, w.y - m.y) <= tolerance;
        });
        if (!matched) return false;
    }
    return true;
}

// Linear interpolation between the order statistics of sorted values, q in [0, 1].
double quantile(const std::vector<double>& sorted, double q) {
    // The input must be non-empty and ascending. Example with 1000 samples and q = 0.95: at =
    // 949.05, so the result lies 5 % of the way from sorted[949] to sorted[950]. With 5 samples
    // and q = 0.5, at = 2 and the result is sorted[2] exactly.
    const double at = q * static_cast<double>(sorted.size() - 1);
    const std::size_t low = static_cast<std::size_t>(std::floor(at));
    // The clamp keeps q = 1 in range: at = size - 1 = low, so the weight on sorted[high] is 0.
    const std::size_t high = std::min(low + 1, sorted.size() - 1);
    return sorted[low] + (at - static_cast<double>(low)) * (sorted[high] - sorted[low]);
}

// A measured block as magnitude and deviation, degrees, in the piece's frame.
struct Measured {
    double br;
    double delta;
};

}  // namespace

// The ranges are the sort command's switch table rows, so that the command
// line and Python get the same rule and message.
void SortOptions_check(const SortOptions& o) {
    // The table ranges are checked first, because the later checks compare reference_order with
    // orders.
    switch_range_check(kSort, "gfr", o.gfr, kSource);
    switch_range_check(kSort, "cx", o.centre.x, kSource);
    switch_range_check(kSort, "cy", o.centre.y, kSource);
    switch_range_check(kSort, "orders", o.orders, kSource);
    switch_range_check(kSort, "mur", o.mur, kSource);
    switch_range_check(kSort, "magnets", o.magnets, kSource);
    switch_range_check(kSort, "random", o.random_samples, kSource);
    switch_range_check(kSort, "tol", o.piece_tolerance, kSource);
    // Written as a negation so that a NaN radius is rejected as well.
    if (!(o.gfr > 0.0)) throw_error(kSource, string_printf("gfr=%g: the reference radius must be greater than 0", o.gfr));
    if (o.reference_order < 1 || o.reference_order > o.orders)
        throw_error(kSource, string_printf("the reference order %d is not among the %d orders", o.reference_order,
                                           o.orders));
    for (const int order : o.keep_orders)
        if (order < 1) throw_error(kSource, string_printf("kept order %d: orders count from 1 (dipole)", order));
    // moves = 0 is accepted; the options give it the meaning "scaled with the slots".
    if (o.moves < 0 || o.restarts < 1) throw_error(kSource, "the search needs moves >= 0 and restarts >= 1");
}

const char* SortStop_name(SortStop stop) {
    switch (stop) {
        case SortStop::searched: return "searched";
        case SortStop::nothing_to_choose: return "nothing_to_choose";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

SortResult Magnet_sort(const Magnet& design, const MeasuredBlocks& measured, const SortOptions& options) {
    SortOptions_check(options);
    if (design.rects.count != 0)
        throw_error(kSource, "the table has rectangular blocks: the sort takes a table of polygon blocks (as the "
                             "design writes)");
    const int positions = static_cast<int>(Magnet_poly_count(design));
    if (positions == 0) throw_error(kSource, "the table has no polygon blocks to sort blocks into");
    // Below, a position p indexes outline[p] directly, so the two counts must agree.
    const std::vector<ExportBlock> outline = export_blocks(design);
    if (static_cast<int>(outline.size()) != positions)
        throw_error(kSource, "a polygon block of the table holds no material (no area): the positions would not "
                             "match the pieces of export format=pieces");
    const std::vector<Piece> pieces = group_pieces(outline, PieceOptions{.tolerance = options.piece_tolerance});
    const int piece_count = static_cast<int>(pieces.size());

    SortResult result;
    // Every entry starts at 0 and is then set to a piece number from 1. An entry still 0 would
    // mean a position that no piece claims.
    result.position_piece.assign(positions, 0);
    std::vector<std::vector<int>> piece_positions(piece_count);
    for (int q = 0; q < piece_count; ++q) {
        for (const PieceMember& member : pieces[q].members) result.position_piece[member.block] = q + 1;
        // Scanning the positions in ascending order fixes each piece's slot order. Slot i of a
        // piece is position piece_positions[q][i], which placements_of relies on.
        for (int p = 0; p < positions; ++p)
            if (result.position_piece[p] == q + 1) piece_positions[q].push_back(p);
        // Turnability is judged on the first member's outline only. Its nominal remanence
        // direction serves as the easy axis. A zero nominal remanence makes the piece unturnable.
        const ExportBlock& first = outline[pieces[q].members.front().block];
        const double b = std::hypot(first.Bx, first.By);
        result.piece_turnable.push_back(b > 0.0 && mirror_symmetric(first.vertices, first.Bx / b, first.By / b,
                                                                     options.piece_tolerance));
    }

    // The blocks of each piece, in arrival order, as magnitude and deviation.
    std::vector<std::vector<int>> piece_blocks(piece_count);
    std::vector<Measured> values;
    for (std::size_t b = 0; b < measured.blocks.size(); ++b) {
        const MeasuredBlock& block = measured.blocks[b];
        // Only the upper bound of the piece number is checked here; the index b into
        // measured.blocks is what SortPlacement.block later holds.
        if (block.piece > piece_count)
            throw_error(kSource, string_printf("block '%s' (line %ld) is of piece %d; the design has %d pieces (as "
                                               "export format=pieces numbers them)",
                                               block.id.c_str(), block.line, block.piece, piece_count));
        piece_blocks[block.piece - 1].push_back(static_cast<int>(b));
        if (measured.form == MeasuredForm::angle) {
            values.push_back({block.first, block.second});
        } else {
            const ExportBlock& first = outline[pieces[block.piece - 1].members.front().block];
            // Vector form: the drawn direction less the piece's easy axis, wrapped into (-180,
            // 180]. Example: drawn 170 degrees, axis -170 degrees, gives 340, and
            // std::remainder(340, 360) = -20.
            const double drawn = std::atan2(block.second, block.first) * kDegreesPerRadian;
            values.push_back({std::hypot(block.first, block.second),
                              std::remainder(drawn - piece_easy_axis_degrees(first), 360.0)});
        }
    }
    for (int q = 0; q < piece_count; ++q) {
        // Example: 2 magnets and a piece with 4 positions need 8 blocks; 10 measured blocks leave
        // 2 spare.
        const std::size_t wanted = static_cast<std::size_t>(options.magnets) * piece_positions[q].size();
        if (piece_blocks[q].size() < wanted)
            throw_error(kSource, string_printf("piece %d has %zu measured blocks for %zu positions (%d magnet%s of %zu)",
                                               q + 1, piece_blocks[q].size(), wanted, options.magnets,
                                               options.magnets == 1 ? "" : "s", piece_positions[q].size()));
        result.spare_blocks += static_cast<int>(piece_blocks[q].size() - wanted);
    }

    // The remanence of block b at position p, turned over or not.
    auto remanence = [&](int p, int b, bool turned) {
        const PolyBlock& nominal = Magnet_poly(design, static_cast<uint32_t>(p));
        const double size = std::hypot(nominal.Bx, nominal.By);
        const double ux = size > 0.0 ? nominal.Bx / size : 1.0, uy = size > 0.0 ? nominal.By / size : 0.0;
        const double delta = (turned ? -values[b].delta : values[b].delta) * kRadiansPerDegree;
        const double c = std::cos(delta), s = std::sin(delta);
        return Point{values[b].br * (c * ux - s * uy), values[b].br * (s * ux + c * uy)};
    };

    const HarmonicsCircle circle{options.centre, options.gfr, options.orders};
    // This is the only costly field work before the final checks; every later prediction is a
    // weighted sum of these vectors.
    const Sensitivities sens = magnet_sensitivities(design, circle, options.mur, options.cancel);
    const int orders = options.orders;
    {
        std::vector<double> rx(positions), ry(positions);
        for (int p = 0; p < positions; ++p) {
            rx[p] = Magnet_poly(design, p).Bx;
            ry[p] = Magnet_poly(design, p).By;
        }
        const std::vector<double> nominal = predicted_harmonics(sens, rx, ry);
        // The skew part of order n sits at index orders + n - 1. Example: a normal dipole of 1.5 T
        // gives a unit of 1.5e-4 T, so a 3e-5 T harmonic counts 0.2 units.
        const double reference = nominal[(options.reference_skew ? orders : 0) + options.reference_order - 1];
        result.unit = 1e-4 * std::fabs(reference);
        // The negated comparison also catches a NaN reference.
        if (!(result.unit > 0.0) || !std::isfinite(result.unit))
            throw_error(kSource, "the design's reference harmonic is 0 at the reference radius: choose another ref=");
    }
    result.in_objective.assign(orders, true);
    if (options.keep_orders.empty()) {
        // Without keep=, only the reference order is excluded. Excluding an order drops both its
        // normal and its skew part. Kept orders above `orders` are ignored.
        result.in_objective[options.reference_order - 1] = false;
    } else {
        for (const int order : options.keep_orders)
            if (order <= orders) result.in_objective[order - 1] = false;
    }
    std::vector<int> components;  // indices into normal-then-skew harmonics
    for (int part = 0; part < 2; ++part)
        for (int k = 0; k < orders; ++k)
            if (result.in_objective[k]) components.push_back(part * orders + k);
    if (components.empty()) throw_error(kSource, "keep= leaves no harmonic to minimise");
    const int kc = static_cast<int>(components.size());

    SearchProblem problem;
    problem.magnets = options.magnets;
    problem.components = kc;
    for (const int c : components) problem.base.push_back(sens.offset[c] / result.unit);
    for (int q = 0; q < piece_count; ++q) {
        SearchPiece piece;
        piece.positions = static_cast<int>(piece_positions[q].size());
        piece.blocks = static_cast<int>(piece_blocks[q].size());
        piece.turnable = result.piece_turnable[q];
        // Layout: position i, then block j, then orientation t (0 as measured, 1 turned), then
        // component. Both orientations are stored, whatever piece.turnable says.
        piece.contribution.resize(static_cast<std::size_t>(piece.positions) * piece.blocks * 2 * kc);
        double* out = piece.contribution.data();
        for (int i = 0; i < piece.positions; ++i) {
            const int p = piece_positions[q][i];
            for (int j = 0; j < piece.blocks; ++j)
                for (int t = 0; t < 2; ++t) {
                    const Point r = remanence(p, piece_blocks[q][j], t == 1);
                    // This is the linearity of sensitivity.h: Rx s_p^x + Ry s_p^y, divided by the
                    // unit so that the search works in units.
                    for (const int c : components) *out++ = (r.x * sens.x[p][c] + r.y * sens.y[p][c]) / result.unit;
                }
        }
        problem.pieces.push_back(std::move(piece));
    }

    // The distribution of the objective over random legal assignments.
    {
        // The random stream is not seeded with options.seed itself, so its sequence differs from
        // the one the search is given.
        std::mt19937_64 generator(options.seed ^ 0xD1B54A32D192ED03ull);
        std::vector<double> sample;
        // Per order in the objective: max over the magnets of max(|B_n|, |A_n|),
        // units, kept in single precision (a million samples of 20 orders
        // then take 80 MB; the quantiles are drawn and printed to 4 digits).
        std::vector<std::vector<float>> per_order(orders);
        std::vector<double> h, w;
        for (int i = 0; i < options.random_samples; ++i) {
            // The cancel flag is polled once every 256 samples.
            if ((i & 0xFF) == 0) throw_if_cancelled(options.cancel, kSource);
            // The sample keeps the largest entry of w. h holds, per magnet m, the kc component
            // values at index m * kc + c.
            search_harmonics(problem, random_choice(problem, generator), &h, &w);
            sample.push_back(*std::max_element(w.begin(), w.end()));
            std::vector<double> largest(orders, 0.0);
            for (int m = 0; m < options.magnets; ++m)
                for (int c = 0; c < kc; ++c) {
                    // The modulo maps both the normal and the skew component of an order to the
                    // same k, so largest[k] is max(|B_n|, |A_n|) over the magnets.
                    const int k = components[c] % orders;
                    largest[k] = std::max(largest[k], std::fabs(h[static_cast<std::size_t>(m) * kc + c]));
                }
            for (int k = 0; k < orders; ++k)
                if (result.in_objective[k]) per_order[k].push_back(static_cast<float>(largest[k]));
        }
        // quantile needs ascending input.
        std::sort(sample.begin(), sample.end());
        result.random_median = quantile(sample, 0.5);
        result.random_p05 = quantile(sample, 0.05);
        result.random_p95 = quantile(sample, 0.95);
        result.random_order_median.assign(orders, 0.0);
        result.random_order_p05.assign(orders, 0.0);
        result.random_order_p95.assign(orders, 0.0);
        for (int k = 0; k < orders; ++k) {
            // Orders left out of the objective keep their 0 statistics.
            if (per_order[k].empty()) continue;
            std::sort(per_order[k].begin(), per_order[k].end());
            // The floats are copied to doubles for quantile, then the float storage is released by
            // swapping, so only one order's doubles are held at a time.
            const std::vector<double> sorted(per_order[k].begin(), per_order[k].end());
            std::vector<float>().swap(per_order[k]);
            result.random_order_median[k] = quantile(sorted, 0.5);
            result.random_order_p05[k] = quantile(sorted, 0.05);
            result.random_order_p95[k] = quantile(sorted, 0.95);
        }
    }

    // Arrival order is the baseline. When there is no freedom, `after` stays equal to it and
    // result.moves stays 0.
    const SearchChoice before = arrival_choice(problem);
    SearchChoice after = before;
    if (search_has_freedom(problem)) {
        const SearchResult found = search_assignment(
            problem, SearchOptions{.seed = options.seed, .moves = options.moves, .restarts = options.restarts,
                                   .cancel = options.cancel});
        after = found.best;
        result.moves = found.moves;
        result.stop = SortStop::searched;
    } else {
        result.stop = SortStop::nothing_to_choose;
    }

    // Each magnet: its placements, harmonics predicted before and after, and
    // the built magnet's harmonics from a whole field evaluation.
    auto worst_units = [&](const std::vector<double>& h) {
        double w = 0.0;
        for (const int c : components) w = std::max(w, std::fabs(h[c]) / result.unit);
        return w;
    };
    auto placements_of = [&](const SearchChoice& choice, int m) {
        std::vector<SortPlacement> placed(positions);
        for (int q = 0; q < piece_count; ++q) {
            const int n = static_cast<int>(piece_positions[q].size());
            for (int i = 0; i < n; ++i) {
                // Magnet m takes slots m * n to m * n + n - 1 of each piece. choice.order maps a
                // slot to an index into piece_blocks[q], which in turn gives the measured block.
                const int s = m * n + i;
                placed[piece_positions[q][i]] = {piece_blocks[q][choice.order[q][s]], choice.turned[q][s] != 0};
            }
        }
        return placed;
    };
    auto harmonics_of = [&](const std::vector<SortPlacement>& placed) {
        std::vector<double> rx(positions), ry(positions);
        for (int p = 0; p < positions; ++p) {
            const Point r = remanence(p, placed[p].block, placed[p].turned);
            rx[p] = r.x;
            ry[p] = r.y;
        }
        return predicted_harmonics(sens, rx, ry);
    };
    for (int m = 0; m < options.magnets; ++m) {
        SortedMagnet magnet;
        magnet.before = harmonics_of(placements_of(before, m));
        magnet.placements = placements_of(after, m);
        magnet.predicted = harmonics_of(magnet.placements);
        // The built magnet is evaluated independently of the sensitivities. At mu_r != 1 that is
        // the permeable solution, so check_difference measures how well the affine prediction
        // holds.
        magnet.built = OwnedMagnet(Magnet_copy(design));
        for (int p = 0; p < positions; ++p) {
            const Point r = remanence(p, magnet.placements[p].block, magnet.placements[p].turned);
            Magnet_poly(*magnet.built, p).Bx = r.x;
            Magnet_poly(*magnet.built, p).By = r.y;
        }
        magnet.analysed = magnet_field_harmonics(*magnet.built, circle, options.mur, options.cancel);
        magnet.worst_before = worst_units(magnet.before);
        // worst_after comes from the analysed harmonics, while result.predicted tracks the same
        // worst value from the sensitivities.
        magnet.worst_after = worst_units(magnet.analysed);
        result.before = std::max(result.before, magnet.worst_before);
        result.after = std::max(result.after, magnet.worst_after);
        result.predicted = std::max(result.predicted, worst_units(magnet.predicted));
        for (std::size_t k = 0; k < magnet.analysed.size(); ++k)
            result.check_difference = std::max(result.check_difference,
                                               std::fabs(magnet.analysed[k] - magnet.predicted[k]) / result.unit);
        result.magnets.push_back(std::move(magnet));
    }
    // The searched message compares the sort's worst value with the median of the random legal
    // assignments.
    result.message = result.stop == SortStop::nothing_to_choose
                         ? "every piece has one block per position and one orientation: nothing to choose"
                         : string_printf("%ld assignments tried; worst unwanted harmonic %.4g units, %.3g of the "
                                         "random median %.4g",
                                         result.moves, result.after, result.after / result.random_median,
                                         result.random_median);
    return result;
}
