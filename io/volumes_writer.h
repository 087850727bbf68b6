// Block volumes and masses: a CSV table with one row per magnet block and a
// total row, for ordering material and weighing the assembly.
#pragma once

#include <string>

#include "magnet/magnet.h"

struct VolumesOptions {
    double length = 0.1;       // magnet length along the axis, m
    double density = 7500.0;   // kg/m^3; sintered NdFeB
};

struct VolumesSummary {
    int blocks = 0;             // rows written, without the total
    double total_area = 0.0;    // m^2
    double total_volume = 0.0;  // m^3
    double total_mass = 0.0;    // kg
};

// Writes the table to `path`: per block its area (mm^2), volume (mm^3) and
// mass (kg) for the options' length and density, and its magnetisation
// angle (degrees from +x); the last row holds the totals.  The column heads
// state the length and the density.  Returns the totals in SI units.
VolumesSummary Magnet_volumes(const Magnet& magnet, const std::string& path, const VolumesOptions& options);
