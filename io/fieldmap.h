// Field tables: the midplane line across the goal circles, and the general
// rectangular field map it is built on.
#pragma once

#include "magnet/harmonics.h"
#include "magnet/iron_magnetisation.h"
#include "magnet/magnet.h"

// name_pattern holds one "%s" placeholder that receives "h" or "v"; it is
// substituted as text, never used as a printf format.  `moments`, when given,
// are the induced higher moments of the magnet's iron wires, whose field is
// added to the magnet's.
void Magnet_midplane_csv(const Magnet& magnet, const GoalFields* goals, const char* name_pattern,
                         const IronMoments* moments = nullptr);
void Magnet_fieldmap_csv(const Magnet& magnet, const char* path, Point start, Point end, Point step, int snap,
                         const IronMoments* moments = nullptr);
