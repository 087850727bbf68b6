// Sorting measured blocks into the positions of a design: which block goes
// where (and which way round) in each of a batch of magnets, so that the
// largest unwanted harmonic of the worst magnet is as small as it can be.
//
// Positions are the polygon blocks of the design's table (numbered from 1 as
// the table lists them); pieces are the groups `export format=pieces` makes
// (io/pieces.h, numbered from 1 in the order of their first block).  A
// measured block of piece q goes only to a position of piece q.
//
// Orientations.  A block is a prism: in its position it can only be
// replaced by a motion that maps the piece's cross-section onto itself.  A
// rotation in the plane by a non-zero angle (for a piece with rotational
// symmetry) also rotates the remanence, which then no longer points along
// the piece's easy axis: never legal.  Turning the block over (a half turn
// about a line in the plane) mirrors the cross-section and the in-plane
// remanence in that line; it is legal when the cross-section is symmetric
// about the line through its vertex mean along the nominal easy axis (the
// easy axis is kept; a line across it would reverse the polarity).  A block
// turned over carries its measured deviation mirrored: angle -delta.  Most
// designed wedges have an easy axis that is not a symmetry line of their
// outline, and then the block has one orientation only.
//
// A measured block's remanence at position p: R = Br rot(u_p, delta), u_p
// the unit nominal direction of the position's block, delta the measured
// deviation (in the vector form, the vector's direction less the piece
// drawing's easy axis, io/pieces.h: piece_easy_axis_degrees).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "io/measured_blocks.h"
#include "magnet/magnet.h"

struct SortOptions {
    double gfr = 0.0;                // m: reference radius, inside the clear aperture
    Point centre = {0.0, 0.0};       // m: centre of the reference circle
    int orders = 20;                 // harmonics from the dipole up
    int reference_order = 1;         // 1 = dipole: the harmonic the units count in
    bool reference_skew = false;     // units count in its skew part
    std::vector<int> keep_orders;    // orders left out of the objective; empty: the reference order
    double mur = 1.0;                // relative recoil permeability of the blocks
    int magnets = 1;                 // magnets of the batch, one design
    std::uint64_t seed = 1;          // the search's and the random assignments' seed
    int random_samples = 1000;       // random legal assignments whose objective is summarised
    double piece_tolerance = 1e-6;   // m: vertex distance at which two blocks are one piece (as export's tol=)
    long moves = 0;                  // annealing moves per restart; 0: scaled with the slots
    int restarts = 4;
    const CancelFlag* cancel = nullptr;
};

// Throws WedgeoptError("sort") naming the first setting out of its range.
void SortOptions_check(const SortOptions& options);

enum class SortStop {
    searched,           // the annealing and descent ran their course
    nothing_to_choose,  // every piece has one block per slot and one orientation: the arrival order stands
};
const char* SortStop_name(SortStop stop);

struct SortPlacement {
    int block = 0;        // index into the measured blocks
    bool turned = false;  // placed turned over
};

struct SortedMagnet {
    std::vector<SortPlacement> placements;  // one per position
    // Harmonics in T at the radius, normal then skew (2 orders values):
    std::vector<double> before;     // arrival order, predicted
    std::vector<double> predicted;  // the sort's prediction for its assignment
    std::vector<double> analysed;   // a full field evaluation of the built magnet
    double worst_before = 0.0;      // units, over the objective's components
    double worst_after = 0.0;       // units, of the analysed harmonics
    OwnedMagnet built;              // the design with each position's remanence replaced
};

struct SortResult {
    SortStop stop = SortStop::searched;
    std::string message;
    std::vector<int> position_piece;      // piece number (from 1) of each position
    std::vector<bool> piece_turnable;     // of each piece (index piece - 1)
    std::vector<bool> in_objective;       // of each order (index order - 1)
    double unit = 0.0;                    // T: 1e-4 of the design's reference harmonic
    std::vector<SortedMagnet> magnets;
    double before = 0.0;                  // units: worst magnet in arrival order
    double after = 0.0;                   // units: worst magnet of the sort (analysed)
    double predicted = 0.0;               // units: the same from the sensitivities
    double check_difference = 0.0;        // units: largest |analysed - predicted| over all harmonics
    double random_median = 0.0, random_p05 = 0.0, random_p95 = 0.0;  // units, over options.random_samples
    // Per order (index order - 1) over the same random assignments: the
    // largest of |B_n| and |A_n| of the worst magnet for that order, units;
    // 0 for an order left out of the objective.
    std::vector<double> random_order_median, random_order_p05, random_order_p95;
    int spare_blocks = 0;
    long moves = 0;                       // assignments tried by the search
};

// Sorts the measured blocks into `magnets` copies of the design.  Throws on
// a table the sort cannot take (rectangular blocks, a polygon without
// material), a block of a piece the design does not have, or too few
// blocks of a piece.
SortResult Magnet_sort(const Magnet& design, const MeasuredBlocks& blocks, const SortOptions& options);
