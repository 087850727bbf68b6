// Forces and torques on the blocks and iron wires of a magnet: for each, what
// all the other elements exert on it, per unit length of the magnet.  This is
// what a holder must resist to keep the element in place when all the others
// are in place.
//
// Blocks: surface magnetic charge in the field of the others.  A uniformly
// magnetised block carries the charge density sigma = M . n on its edges
// (n the outward normal, M = B_r / mu0); the charge feels mu0 H of every
// other element, which is their B outside them but not inside a neighbour
// (there B = mu0 (H + M)).  With f = F_x - i F_y, z = x + i y and the 2-D
// field of a line charge, H_x - i H_y = lambda / (2 pi (z - q)), the force
// of edge B (charge sigma_B, unit direction u_B) on edge A is
//   f_AB = (mu0 sigma_A sigma_B / 2 pi) int_A int_B |dz| |dq| / (z - q)
//        = (mu0 sigma_A sigma_B / 2 pi) conj(u_A u_B) DD[-w ln w],
// with w = z - q and DD[g] = g(z1 - q1) - g(z1 - q0) - g(z0 - q1) + g(z0 - q0)
// over the end points: d/dz d/dq of -(w ln w - w) is 1 / w.  The torque
// about a point c, tau = Im(conj(z - c) dF) summed, is
//   tau_AB = -(mu0 sigma_A sigma_B / 2 pi) Im(conj(u_A u_B) DD[G]),
//   G(z, q) = -(z - c)(w ln w - w) + (w^2 / 2) ln w - 3 w^2 / 4,
// whose mixed derivative is (z - c) / w.  Both are closed forms, exact to
// rounding for any two edges; no quadrature and no quadrature error.  Each
// pair of edges of two different blocks is integrated once and gives the
// opposite force and torque to the other edge, so the blocks' forces obey
// Newton's third law to rounding (a table's nine digits leave neighbours
// overlapping by some 1e-11 m, where two separate integrations would differ
// by about 1e-10 of the force).
//
// The logarithm must be one analytic branch over all w = z - q of the pair
// (a parallelogram): its cut is laid opposite the line between the edges'
// midpoints when they lie farther apart than half the edges' lengths, else
// opposite the middle of the smallest arc that holds the four corners seen
// from w = 0.  Edges that touch at a vertex or at a point of one of them
// have w = 0 on the parallelogram's outline, where w ln w -> 0; edges that
// cross (overlapping blocks) are cut at the crossing.  Collinear edges that share a stretch are the face two
// touching blocks share: there the normal part of each sheet's H jumps by
// its charge, and the force takes the mean of both sides, the principal
// value, which is the same formulas with ln|w| for ln w.  Edges count as
// collinear when both ends of one lie within 1e-8 of the longer length from
// the other's line (block tables hold 9 significant digits).  By this rule
// the normal pressure the charges of a shared face exert on each other is
// left out of both blocks: it is a contact force between the two blocks,
// which a gap of any width turns into the parallel-plate force
// mu0 sigma_A sigma_B / 2 per unit area.
//
// Permeable blocks (mu_r other than 1): the magnetisation of the permeable
// solution (magnet/permeable.h), uniform in each cell; the force on a block
// is the sum over its cells' edges of the charges in mu0 H of the cells of
// all other blocks (the cells of one block exert no net force on each other;
// an edge two cells of a block share is kept once with both charges).
//
// Iron wires: a rod whose exterior field is B_y + i B_x = sum_k m_k /
// (z - z_w)^(k+2) (k = 0 the record's dipole p r^2 (i B_xhere - B_yhere),
// k >= 1 the induced moments).  With b = B_x - i B_y of all other elements
// expanded about the rod's centre, b = sum_n e_n (z - z_w)^n, the Maxwell
// stress on a circle round the rod gives
//   F_x - i F_y = -(2 pi i / mu0) sum_k m_k e_(k+1),
//   tau_centre  =  (2 pi / mu0) Re sum_k m_k e_k,
// for the dipole the force (m . grad) B and the torque m x B of its moment
// m = 2 p B_here pi r^2 / mu0 per unit length.  The e_n of a block follow from
// its charges in closed form, b = (mu0 sigma / 2 pi) conj(u) ln((z - q0)/(z - q1))
// per edge; a block feels a rod's field by integrating its exterior series
// over the block's edges in closed form.
//
// Copper wires act on blocks and rods by their field; copper blocks and iron
// plates are not supported (Magnet_forces_unsupported says so).  A rod must
// lie outside every block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "magnet/iron_magnetisation.h"
#include "magnet/magnet.h"

struct ForcesOptions {
    double mur = 1.0;         // relative recoil permeability of the blocks
    int cells_per_side = 6;   // cells of the permeable solution (mur other than 1)
    const IronMoments* moments = nullptr;  // induced moments of the iron wires (the induced model), or none
    const CancelFlag* cancel = nullptr;    // when set, the next element throws Interrupted
};

enum class ForceElementKind { rect_block, poly_block, iron_wire };

struct ElementForce {
    ForceElementKind kind = ForceElementKind::poly_block;
    uint32_t index = 0;       // within its list of the Magnet, from 0
    std::string name;         // as the block table names the row ("Block 1", the polygon's name, "Iron wire 1")
    Point centroid{0.0, 0.0};  // m: the block's area centroid, the wire's centre
    double fx = 0.0;          // N/m
    double fy = 0.0;          // N/m
    double torque_centroid = 0.0;  // N m / m about the centroid, counter-clockwise positive
    double torque_axis = 0.0;      // N m / m about the magnet's axis (the origin)
};

struct ForcesResult {
    // One entry per rectangular block, polygon block and iron wire, in the
    // order the block table lists them (rectangles, polygons, wires).
    std::vector<ElementForce> elements;
    double largest_force = 0.0;  // N/m, the largest |F| of any element
    double mur = 1.0;            // the permeability the forces were computed at
};

// Why the forces of `magnet` cannot be computed (copper blocks, iron plates,
// more than 6000 block edges and wires), or "" when they can.
std::string Magnet_forces_unsupported(const Magnet& magnet);
// What is wrong with the options for this magnet (mur out of range, moments
// that do not match its wires, an unsupported magnet), or "".
std::string ForcesOptions_check(const ForcesOptions& options, const Magnet& magnet);
// Forces (N/m) and torques (N m / m) on every block and iron wire from all the
// other elements.  Options that ForcesOptions_check refuses: WedgeoptError.
ForcesResult Magnet_forces(const Magnet& magnet, const ForcesOptions& options);
