// Field of magnet blocks of linear material with relative recoil
// permeability mu_r in air: B = mu0 mu_r H + B_r inside every block.
//
// Physics.  With B = mu0 (H + M) the magnetisation is
//   mu0 M = B_r + chi (B - mu0 M),  chi = mu_r - 1,
// and B is the field of that magnetisation (plus any wires or conductors of
// the magnet): the block's own field, H = (B - mu0 M) / mu0, demagnetises it.
//
// Method: volume integral equation with cells.  Every block is divided into
// four-sided cells of uniform magnetisation (permeable_mesh.h); the equation
// is met at each cell's centroid (collocation).  In the complex form of
// permeable_kernel.h, phi = mu0 M_y + i mu0 M_x and f = B_y + i B_x, the
// field at centroid i is f_i = phi_i / 2 + sum_j G_ij conj(phi_j) + f_applied,
// and the equation becomes
//   phi_i - kappa sum_j G_ij conj(phi_j) = 2 (B_r,i + chi f_applied,i) / (1 + mu_r),
//   kappa = 2 (mu_r - 1) / (mu_r + 1).
// The operator G conj has norm of at most about 1/2 (the traceless part of
// a demagnetising tensor), so the system is the identity plus a
// perturbation of size (mu_r - 1) / (mu_r + 1), 0.024 at mu_r = 1.05: GMRES
// on the real 2N-dimensional system reaches 1e-10 in six or seven products,
// and converges for any mu_r > 0.  The dense matrix G is built once per
// solve from the exact edge formula near a cell and its moment series
// farther away; building it and the products take the time.  A uniform
// circular rod is solved exactly by uniform magnetisation
// phi = 2 B_r / (1 + mu_r), the classic result.
//
// Why cells and not surface charges: cells give an equivalent magnet of
// uniformly magnetised polygons, which every consumer of Magnet (the field,
// the exact harmonic sums, the midplane table, the writers) takes as it is,
// and the working point inside a block comes with it.  The ring's rotational
// symmetry is not used: the designed blocks are not exact copies of each
// other, and the whole solve at the default division (576 cells for 16
// blocks) takes about 10 ms.
//
// Discretisation error: piecewise-uniform magnetisation with centroid
// collocation.  The harmonics converge as about h^2 (h the cell size) where
// the field in the blocks is smooth, and as about h^1.5 where blocks face
// each other across a narrow gap (the field is logarithmically singular at
// corners); the crowding of cells towards block edges keeps the constant
// small.  At mu_r = 1.05, against 16 cells along a side:
//   default 16-wedge quadrupole: main harmonic -2.4328 %, within 5e-6 of
//     the main harmonic at 4 cells along a side, unwanted harmonics within
//     0.07 units (1 unit = 1e-4 of the main harmonic at the goal radius);
//   open-midplane quadrupole (6 mm gap): main -2.2315 %, within 6e-5 at 4
//     cells, the 8-pole (+15.8 units) within 0.7 units at 4 cells, 0.36 at
//     6 and 0.19 at 8.
// The default division, 6 cells along a side, keeps every harmonic within
// about 0.4 units of the converged value also where blocks face each other
// across a gap, at 576 cells and some 10 ms per solve for 16 blocks.
// bench/permeable_bench.cpp prints the whole table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "magnet/magnet.h"

struct PermeableOptions {
    double mur = 1.0;          // relative recoil permeability of every block
    int cells_per_side = 6;    // cells along each side of a four-sided block (split patches get half)
    double tolerance = 1e-10;  // GMRES stops at this residual relative to the right-hand side
    int max_iterations = 100;  // products with the matrix, at most
    const CancelFlag* cancel = nullptr;  // when set, the next matrix row or product throws Interrupted
    // Threads for independent solves with one matrix (the unit responses,
    // moved blocks); 0: the hardware threads.  The matrix is shared, so a
    // thread adds only its Krylov vectors (some 250 bytes per cell).
    int threads = 1;
};

enum class PermeableStop {
    unit_permeability,  // mu_r == 1: the input magnet returned as it is
    converged,          // residual at or below the tolerance
    iteration_limit,    // max_iterations products without reaching it
};

struct PermeableResult {
    // The field-equivalent magnet: one polygon per cell with uniform
    // magnetisation mu0 M (tesla) as its remanence, the wires and conductors
    // of the input as they are.  At mu_r == 1 a copy of the input.
    OwnedMagnet magnet;
    // cell_block[c]: the input block of polygon c of the equivalent magnet;
    // blocks are numbered polygons first (0 .. polys-1), then rectangles
    // (which stay rectangles at mu_r == 1 and have no entry then).
    std::vector<uint32_t> cell_block;
    PermeableStop stop = PermeableStop::unit_permeability;
    std::string message;
    int cells = 0;           // polygons of the equivalent magnet
    int cells_per_side = 0;  // the division the cells came from (options.cells_per_side)
    int iterations = 0;      // products with the matrix
    double residual = 0.0;   // final |b - A phi| / |b|
};

// The magnetisation of the blocks at mu_r and the equivalent magnet (fields
// in tesla).  Throws on a bad option, iron plates, or a block outline that
// crosses itself.
PermeableResult Magnet_permeable(const Magnet& magnet, const PermeableOptions& options);

// The permeable solution of each block alone carrying a unit remanence, first
// along x, then along y, every other block permeable without remanence (the
// magnet's other elements left out): the response of the permeable magnet to
// that block's remanence, by which its field is linear in the remanences.
// One matrix for all 2 N right-hand sides; element 2 b (2 b + 1) of the
// result is block b's x (y) response, blocks numbered as in cell_block.
std::vector<PermeableResult> Magnet_permeable_unit_responses(const Magnet& magnet, const PermeableOptions& options);

// One block of a magnet moved rigidly: its new outline (the vertices of the
// block in their order, moved) and its remanence there, T.
struct PermeableMove {
    uint32_t block = 0;  // numbered as in cell_block
    std::vector<Point> vertices;
    double bx = 0.0, by = 0.0;
};

// The permeable solution of the magnet with one block moved, for each move
// (every other block as it is), handed to take(move index, solution) on the
// worker threads (options.threads) in no fixed order.  Moving a block
// changes only the rows and the columns of the matrix that belong to its
// cells, so the matrix is built once and each move adds some 2 m n entries
// (m the block's cells of n); its search starts from the solution of the
// unmoved magnet.  The solutions are those of Magnet_permeable on the moved
// magnet up to the solver's tolerance.  The magnet must be of blocks alone;
// throws when a move changes the number of cells or the orientation of the
// block's outline.
void Magnet_permeable_moved(const Magnet& magnet, const std::vector<PermeableMove>& moves,
                            const PermeableOptions& options,
                            const std::function<void(std::size_t, const PermeableResult&)>& take);
