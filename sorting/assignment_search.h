// The search for the assignment of measured blocks to positions that
// minimises the largest unwanted harmonic of the worst magnet of a batch.
//
// The problem splits by piece: the blocks of a piece go only to the
// positions of that piece, in any of the M magnets, each block at most once
// (the rest are spares), each placed block possibly turned over when the
// piece allows it.  The harmonics of magnet m are
//   H_m = base + sum over its positions of c(position, block, turned),
// with c the block's remanence through the position's sensitivities
// (sorting/sensitivity.h), all in units, on the K objective components
// (normal and skew of every order not kept).  The objective of a batch is
//   max_m w_m,  w_m = max_k |H_mk|,
// a limit per harmonic and per magnet, not a sum of squares.
//
// Algorithm: simulated annealing with a fixed seed, then a descent.  The
// objective is a maximum of absolute values: flat where a move changes only
// components below the largest, with kinks elsewhere, and the assignments
// are a product of permutations; there is no gradient and greedy swaps
// stall in the first local minimum (a swap that would lower the worst
// component raises another).  Annealing walks across such plateaus and
// barriers, and each move costs only O(K) work for the one or two magnets it
// changes, so a few hundred thousand moves take well under a second.  The
// annealing minimises J = max_m w_m + sum_m w_m / (4 M): the small sum term
// keeps the magnets that are not the worst improving too (they are the ones
// whose blocks the worst magnet will want), and for one magnet J is a
// multiple of w.  Moves: swap the blocks of two slots of a piece (in the
// same or different magnets), replace a placed block by a spare, or turn a
// placed block over.  Temperatures fall geometrically from 0.1 J_0 to
// 1e-4 J_0 over each restart (J_0 that of its random start).  The walk
// keeps the best state it passes through as well as its last: a narrow
// valley is often crossed early and left again.  From both, a descent tries
// every move of every slot until none lowers J; the better one stands.
// Several restarts from random legal assignments; the best by max_m w_m (then
// J) wins.  Each restart draws from its own 64-bit Mersenne twister seeded
// from the seed and its number, so a seed gives the same result everywhere.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "core/cancel.h"

struct SearchPiece {
    int positions = 0;      // positions of the piece in one magnet (local index i)
    int blocks = 0;         // measured blocks of the piece (local index j), at least magnets * positions
    bool turnable = false;  // a block may be placed turned over
    // c(i, j, t), K values each at ((i * blocks + j) * 2 + t) * K, units.
    std::vector<double> contribution;
};

struct SearchProblem {
    int magnets = 1;
    int components = 0;        // K
    std::vector<double> base;  // K values: the harmonics of the other elements, units
    std::vector<SearchPiece> pieces;
};

// An assignment: for each piece, a permutation of its local blocks whose
// first magnets * positions entries fill the slots (slot s = m * positions
// + i), the rest being spares, and the turned flag of each slot.
struct SearchChoice {
    std::vector<std::vector<int>> order;
    std::vector<std::vector<char>> turned;
};

struct SearchOptions {
    std::uint64_t seed = 1;
    long moves = 0;    // annealing moves per restart; 0: 2000 per slot, at least 200,000
    int restarts = 4;  // at least 1
    const CancelFlag* cancel = nullptr;
};

struct SearchResult {
    SearchChoice best;
    double objective = 0.0;  // max_m w_m, units
    long moves = 0;          // moves tried, annealing and descent, over every restart
};

// H_m of every magnet (K values each) and w_m.
void search_harmonics(const SearchProblem& problem, const SearchChoice& choice, std::vector<double>* harmonics,
                      std::vector<double>* worst);
// max_m w_m of the choice.
double search_objective(const SearchProblem& problem, const SearchChoice& choice);
// Blocks in arrival order (block j into slot j), none turned.
SearchChoice arrival_choice(const SearchProblem& problem);
// A uniformly random legal assignment (blocks shuffled, each turnable slot turned with probability 1/2).
SearchChoice random_choice(const SearchProblem& problem, std::mt19937_64& generator);
// Whether any choice exists beyond the arrival order (two blocks or a turnable piece).
bool search_has_freedom(const SearchProblem& problem);
SearchResult search_assignment(const SearchProblem& problem, const SearchOptions& options);
