/*
 * Names multipole orders for output, refuses a reference harmonic too small to scale units by, and
 * turns a reference given by its pole count into a harmonic index. Orders count from 1 for the
 * dipole, while harmonic arrays and indices count from 0.
 */
#include "magnet/multipole_names.h"

#include <cmath>

#include "core/error.h"
#include "core/text.h"

std::string multipole_name(int order) {
    static const char* const kNames[] = {"dipole", "quadrupole", "sextupole", "octupole", "decapole", "dodecapole"};
    // Orders 1 to 6 come from the table; others are named by pole count, e.g. order 7 gives
    // "14-pole".
    if (order >= 1 && order <= 6) return kNames[order - 1];
    return std::to_string(multipole_poles(order)) + "-pole";
}

void check_reference_harmonic(const double* normal, const double* skew, int orders, int k_ref, const char* source) {
    // The strict > keeps the earliest harmonic when magnitudes tie.
    int largest = 0;
    for (int k = 1; k < orders; ++k)
        if (std::hypot(normal[k], skew[k]) > std::hypot(normal[largest], skew[largest])) largest = k;
    const double reference = std::hypot(normal[k_ref], skew[k_ref]);
    const double top = std::hypot(normal[largest], skew[largest]);
    // Returns unless the reference is below 1e-6 of the largest: with a largest of 1 T, a
    // reference of 5e-7 T is refused, and with all harmonics zero 0 < 0 fails, so nothing is
    // thrown.
    if (!(reference < 1e-6 * top)) return;
    throw_error(source, string_printf("the %s harmonic (%d poles), %.3g T, is below 1e-6 of the largest, the %s "
                                      "harmonic's %.3g T: units of it would not mean anything; take the %s as the "
                                      "reference (%d poles)",
                                      multipole_name(k_ref + 1).c_str(), multipole_poles(k_ref + 1), reference,
                                      multipole_name(largest + 1).c_str(), top, multipole_name(largest + 1).c_str(),
                                      multipole_poles(largest + 1)));
}

int reference_index_of_poles(int poles, int orders, const std::string& key, const char* source) {
    if (poles == 0) return -1;
    // Odd counts, counts below 2 and counts beyond the orders studied are refused; with 6 orders
    // the range is 2 to 12, and 4 poles gives index 1.
    if (poles < 2 || poles % 2 != 0 || poles > multipole_poles(orders))
        throw_error(source, key + "=" + std::to_string(poles) +
                                ": the reference is given by its even pole count, 2 (dipole) to " +
                                std::to_string(multipole_poles(orders)) + " (the highest order studied)");
    return poles / 2 - 1;
}
