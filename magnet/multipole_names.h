// Names of the multipole orders as the outputs show them: order n counts
// from 1 = dipole, and its field has 2n poles.  (Inside the code the
// harmonic index k = n - 1 starts at 0 for the dipole.)
#pragma once

#include <string>

// Pole count 2n of order n.
inline int multipole_poles(int order) { return 2 * order; }
// "dipole", "quadrupole", ... "dodecapole" for orders 1 to 6, else "<2n>-pole".
std::string multipole_name(int order);

// Refuses a reference harmonic that counts no meaningful units: one whose
// magnitude |B_k + i A_k| (k = order - 1, arrays k = 0 .. orders-1) lies below
// 1e-6 of the largest harmonic's, beside which every other harmonic would
// read 1e10 units.  The WedgeoptError names the largest as the reference to
// take, by its pole count and name.
void check_reference_harmonic(const double* normal, const double* skew, int orders, int k_ref, const char* source);

// The harmonic index k (0 = dipole) of a reference given by its pole count
// under the name `key` (ref on the command line, ref_poles in Python): an even
// count from 2 to 2 orders; 0 (the largest harmonic) gives -1.  Anything else
// is a WedgeoptError naming key, value and range.
int reference_index_of_poles(int poles, int orders, const std::string& key, const char* source);
