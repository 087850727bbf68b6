// Analysis of a finished magnet: what it holds, and its field harmonics on a
// reference circle, with the reference harmonic that the units count in.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/iron_mode.h"
#include "io/harmonics_csv.h"
#include "magnet/iron_magnetisation.h"
#include "magnet/magnet.h"

struct AnalyseOptions {
    double gfr = 0.0;         // reference radius, m; 0: 2/3 of the clear radius about the centre
    double cx = 0.0;          // centre of the reference circle, m
    double cy = 0.0;          // m
    int orders = 20;          // harmonics from the dipole up
    int reference_poles = 0;  // pole count of the reference harmonic (4 = quadrupole); 0: the largest at gfr
    IronMode iron = IronMode::file;  // iron wires: B_here as written, or magnetised by the iteration
    double bsat = 2.1;               // T: saturation mu0 M of the iron wires when magnetised
};

struct ElementCounts {
    uint32_t rects = 0;
    uint32_t polys = 0;
    uint32_t ironwires = 0;
    uint32_t copperwires = 0;
    uint32_t copperblocks = 0;
    bool ironplates = false;
};

struct AnalyseResult {
    ElementCounts counts;
    double area = 0.0;          // m^2, every element (iron wires by their filled part)
    double max_radius = 0.0;    // m, farthest point of any element from the origin
    double clear_radius = 0.0;  // m, largest circle about the centre that no element enters
    bool exact = false;         // harmonics from the closed-form edge sums; false: sampled at 360 points
    HarmonicsTable harmonics;   // at gfr about the centre, with the reference harmonic chosen
    // The magnetisation of the iron wires (iron other than file; moments
    // for the induced model): how the iteration ended and its sweeps.
    IronMagnetisationResult iron;
    OwnedMagnet magnetised;  // the magnet with its wires magnetised (iron other than file), else empty
};

// Counts, sizes and harmonics of the magnet; bad options throw WedgeoptError.
// With iron other than file the wires of a copy are magnetised first; an
// iteration that does not converge is reported in result.iron.stop (the
// harmonics are then those of its last sweep).
AnalyseResult Magnet_analyse(const Magnet& magnet, const AnalyseOptions& options);
// Throws WedgeoptError when the magnet's area, extent or harmonics (the
// first `orders` on the circle of radius r about `centre`) are not finite
// numbers, naming the element that overflows a double (or, when only their
// sum does, the element of the largest harmonic).  For the commands that
// work on a magnet's field without analysing it first.
void Magnet_require_finite(const Magnet& magnet, Point centre, double r, int orders = 20);
// Radius of the largest circle about `centre` that no element of the magnet enters, m (0 when the centre lies in
// or on one; infinite for a magnet without elements).
double Magnet_clear_radius(const Magnet& magnet, Point centre);
// Throws WedgeoptError (from `source`) when the circle of radius r about
// `centre` enters an element of the magnet (r larger than the clear radius):
// harmonics are an expansion of the field in a disc free of sources, and a
// circle through the blocks measures nothing the magnet makes in its bore.
// `setting` is the switch as the user gave it ("gfr=0.05"), named in the
// message with the limit and the nearest element.
void Magnet_require_clear_circle(const Magnet& magnet, Point centre, double r, const std::string& setting,
                                 const char* source);
