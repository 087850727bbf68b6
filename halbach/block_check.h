// Checks that every block of a built ring is a usable piece of magnet.
#pragma once

#include "halbach/design_parameters.h"
#include "magnet/magnet.h"

// Throws WedgeoptError naming the first block (numbered from 1, as in the
// block table) that has a coordinate that is not a finite number, a negative
// (inverted, counter-clockwise) area, crossing edges, or any part inside the
// aperture, and the switch most likely at fault.  `which` names the magnet in
// the message ("initial", "final").  Polygons of fewer than three vertices or
// of zero area, which midplane clipping and zero depth leave, pass.
void check_ring_blocks(const Magnet& magnet, const HalbachGeometry& geometry, const char* which);

// The number of goal circles an oval design compares harmonics on, for a goal
// radius gfr and oval half-height yoval (circles of radius 0.4 yoval); 1 for a
// round aperture.  Returns a value above kMaxGoalCircles rather than
// overflowing.
long design_goal_circle_count(double gfr, double yoval);
inline constexpr long kMaxGoalCircles = 1000;
