// Block table: one CSV row per element of a Magnet.
#pragma once

#include "magnet/magnet.h"

// Fills `buffer` (kRodsBufferSize chars) with the rods text of an iron wire
// whose filled cross-section is `area_mm2`.
inline constexpr int kRodsBufferSize = 1024;
using RodsFormatter = void (*)(double area_mm2, char* buffer, double parameter);

void Magnet_save(const Magnet& magnet, const char* path, RodsFormatter rods, double parameter);
