// Names of the multipole orders as the outputs show them: order n counts
// from 1 = dipole, and its field has 2n poles.  (Inside the code the
// harmonic index k = n - 1 starts at 0 for the dipole.)
#pragma once

#include <string>

// Pole count 2n of order n.
inline int multipole_poles(int order) { return 2 * order; }
// "dipole", "quadrupole", ... "dodecapole" for orders 1 to 6, else "<2n>-pole".
std::string multipole_name(int order);
