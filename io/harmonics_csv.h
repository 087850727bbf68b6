// The tidy harmonics table: one CSV row per multipole order, with the
// reference radius, the centre and the reference harmonic on every row, so
// that any command (or a data-frame library) can read it back alone.
//
//   order,poles,name,normal_T,skew_T,normal_units,skew_units,reference_order,reference_part,radius_m,cx_m,cy_m
//   1,2,dipole,...
//
// Order n counts from 1 = dipole; normal_T and skew_T are B_n and A_n in
// tesla on the circle of radius_m about (cx_m, cy_m); the units are 1e-4 of
// the reference harmonic, the part (normal or skew) of the order
// reference_order that reference_part names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "magnet/magnet.h"

struct HarmonicsTable {
    double radius = 0.0;          // reference radius, m
    Point centre = {0.0, 0.0};    // m
    int reference_order = 1;      // 1 = dipole
    bool reference_skew = false;  // units count in the skew part of the reference order
    std::vector<double> normal;   // B_n in T at the radius; index 0 is order 1
    std::vector<double> skew;     // A_n in T at the radius
};

// The reference harmonic in T at the radius: B_n or A_n of the reference order.
double HarmonicsTable_reference(const HarmonicsTable& table);
// The reference harmonic at the centre, B_n / r^(n-1), in T/m^(n-1).
double HarmonicsTable_reference_gradient(const HarmonicsTable& table);
// A harmonic in T at the radius, in units of 1e-4 of the reference harmonic.
double HarmonicsTable_units(const HarmonicsTable& table, double tesla);

// The CSV text, numbers in their shortest form that reads back exactly.
std::string HarmonicsTable_text(const HarmonicsTable& table);
void HarmonicsTable_save(const HarmonicsTable& table, const char* path);
// Reads a table back; errors name the file, line and field.  The columns
// may come in any order; poles, name, units, reference_part, cx_m and cy_m
// may be left out, and are checked against the rest when present.
HarmonicsTable HarmonicsTable_read(const char* path);
// The same from text in memory; `name` stands for the file in messages.
HarmonicsTable HarmonicsTable_parse(std::string_view text, const std::string& name);
