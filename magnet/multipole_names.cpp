#include "magnet/multipole_names.h"

std::string multipole_name(int order) {
    static const char* const kNames[] = {"dipole", "quadrupole", "sextupole", "octupole", "decapole", "dodecapole"};
    if (order >= 1 && order <= 6) return kNames[order - 1];
    return std::to_string(multipole_poles(order)) + "-pole";
}
