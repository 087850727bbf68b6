// Field tables: the midplane line across the goal circles, and the general
// rectangular field map it is built on.
#pragma once

#include <cstddef>
#include <functional>

#include "magnet/field_points.h"
#include "magnet/harmonics.h"
#include "magnet/iron_magnetisation.h"
#include "magnet/magnet.h"

// How a field table is computed: the threads and cancel flag of the field
// sums, and a callback told after each batch how many of the table's points
// are written (called on the calling thread).
struct FieldTableOptions {
    FieldPointsOptions points;
    std::function<void(std::size_t written, std::size_t total)> progress;
};

// name_pattern holds one "%s" placeholder that receives "h" or "v"; it is
// substituted as text, never used as a printf format.  `moments`, when given,
// are the induced higher moments of the magnet's iron wires, whose field is
// added to the magnet's.
void Magnet_midplane_csv(const Magnet& magnet, const GoalFields* goals, const char* name_pattern,
                         const IronMoments* moments = nullptr, const FieldTableOptions& options = {});
void Magnet_fieldmap_csv(const Magnet& magnet, const char* path, Point start, Point end, Point step, int snap,
                         const IronMoments* moments = nullptr, const FieldTableOptions& options = {});
