// Physical and mathematical constants shared by every unit.
#pragma once

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kDegreesPerRadian = 57.29577951308232;
inline constexpr double kRadiansPerDegree = 0.017453292519943295;
// Permeability of vacuum, T m / A: 4 pi 1e-7, the value every field formula
// here is written with (mu0 / 4 pi = 1e-7 exactly).
inline constexpr double kMu0 = 1.2566370614359173e-6;
