// Iron-rod shimming: the filled proportion of every rod site that cancels a
// magnet's unwanted harmonics, with the rods magnetised by the magnet's field.
//
// Harmonics are B_k, A_k in tesla at the reference radius gfr about the
// origin, k = 0 the dipole (B_y + i B_x = sum (B_k + i A_k) (z / gfr)^k).
#pragma once

#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/containers.h"
#include "magnet/iron_magnetisation.h"
#include "magnet/magnet.h"

struct ShimOptions {
    // Sites: `sites` equally spaced on the circle of radius rs from the angle
    // phase_deg, or the list site_list when it is not empty.
    int sites = 0;
    double rs = 0.0;                 // m
    double phase_deg = 0.0;          // degrees, of the first site
    std::vector<Point> site_list{};  // m
    double rmax = 0.001;             // m: radius of every site, the largest rod it holds
    double rod = 0.001;              // m: diameter of the standard rod stock
    double bsat = 2.1;               // T: saturation mu0 M of the iron
    double gfr = 0.0;                // m: reference radius of the harmonics
    int orders = 20;                 // harmonics k = 0 .. orders-1
    int reference_order = 1;         // k of the reference harmonic (0 dipole, 1 quadrupole)
    // Pole counts (2 dipole, 4 quadrupole) whose normal and skew harmonics
    // are left out of the objective; empty: the reference order (whose skew
    // part is the magnet's roll, set by alignment).
    std::vector<int> keep_poles{};
    std::vector<double> weights{};   // per order k, 1 where missing
    // Measured harmonics of the built magnet (T at gfr, k = 0 ..); the errors
    // to cancel are measured minus designed, and the rods are magnetised in
    // the design's field plus the field of that difference.  Empty: the
    // magnet's own harmonics outside `keep` are cancelled.
    std::vector<double> measured_normal{};
    std::vector<double> measured_skew{};
    IronModel model = IronModel::induced;  // the rods' magnetisation model
    int induced_orders = 8;                // induced moments per rod (induced model)
    double settle = 1e-6;                  // a step of no proportion larger than this ends the solve
    int max_rounds = 50;                   // trial proportions magnetised at most
    const CancelFlag* cancel = nullptr;    // when set, the solve throws Interrupted at its next step
};

enum class ShimStop { settled, round_limit, iron_not_converged };

// The stop as a word: "settled", "round_limit", "iron_not_converged".
const char* ShimStop_name(ShimStop stop);

struct ShimResult {
    ShimStop stop = ShimStop::settled;
    std::string message;  // why the solve ended
    int rounds = 0;       // trial proportions magnetised

    std::vector<Point> sites;         // m, in order
    std::vector<double> proportions;  // filled fraction of each site, [0, 1]
    std::vector<int> rods;            // whole standard rods per site
    std::vector<double> rounded;      // the proportion those rods fill

    OwnedMagnet shimmed;  // the magnet plus one iron wire per site with a proportion or rods above 0, magnetised
    std::vector<int> table_sites;  // the site of each iron wire `shimmed` adds, in order (after the magnet's own)
    IronMoments shimmed_moments;
    OwnedMagnet shimmed_rods;  // the same with whole rods
    IronMoments shimmed_rods_moments;

    // Harmonics, T at gfr, k = 0 .. orders-1.
    OwnedVector before_normal, before_skew;  // measured, or the magnet's own
    OwnedVector target_normal, target_skew;  // designed (with measured), else 0; `before` where kept
    OwnedVector after_normal, after_skew;    // before plus the shims' effect
    OwnedVector rods_normal, rods_skew;      // before plus the effect of the whole rods
    std::vector<bool> in_objective;          // per order k: cancelled (not kept)

    double unit = 0.0;              // T: 1e-4 of the reference harmonic before shimming
    double largest_before = 0.0;    // units: largest |before - target| over the cancelled orders
    double largest_after = 0.0;     // units, after shimming
    double largest_rods = 0.0;      // units, with whole rods
    double reference_change = 0.0;  // units: change of the reference harmonic by the shims
};

// Solves for the proportions and builds the shimmed magnet.  Bad options, a
// site that meets a block, the goal circle or another site: WedgeoptError
// naming the site.
ShimResult Magnet_shim(const Magnet& magnet, const ShimOptions& options);

// Whole standard rods of diameter rod (m) whose section best matches area (m^2).
int shim_rod_count(double area_m2, double rod);

// Rods formatter of the block table: "5 x 1 mm", the count of standard rods
// of diameter rod_m (m) whose section best matches area_mm2.
void shim_rods_text(double area_mm2, char* buffer, double rod_m);

// The rods text of the block table for `rods` standard rods of diameter
// rod_m (m): "5 x 1 mm".
std::string shim_rods_label(int rods, double rod_m);
