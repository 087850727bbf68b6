// Block table: one CSV row per element of a Magnet.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "magnet/magnet.h"

// Fills `buffer` (kRodsBufferSize chars) with the rods text of an iron wire
// whose filled cross-section is `area_mm2`.
inline constexpr int kRodsBufferSize = 1024;
using RodsFormatter = void (*)(double area_mm2, char* buffer, double parameter);

// The value a number field of the table holds once written: x with 9
// significant digits ("%.9lg"), read back.  Rounding again changes nothing.
double BlockTable_as_written(double x);

// Writes the table to `path`.  The rods text of iron wire i is kept_rods[i]
// when that exists (the texts of a table read back), else the formatter's.
void Magnet_save(const Magnet& magnet, const char* path, RodsFormatter rods, double parameter,
                 const std::vector<std::string>* kept_rods = nullptr);
// The same rows written to an open stream, which the caller closes.
void Magnet_write(FILE* file, const Magnet& magnet, RodsFormatter rods, double parameter,
                  const std::vector<std::string>* kept_rods = nullptr);
