// The forces and torques on the blocks and iron wires of a magnet as a CSV
// table and as the "forces" record of a JSON result.
//
//   index,name,fx_N_per_m,fy_N_per_m,torque_centroid_N,torque_axis_N
//   1,1,-5123.4,...
//
// One row per rectangular block, polygon block and iron wire, in the order
// the block table lists them (index from 1); forces in N per metre of the
// magnet's length, torques in N m per metre (N) about the element's
// centroid and about the magnet's axis, counter-clockwise positive.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "magnet/forces.h"

// The CSV text, numbers in their shortest form that reads back exactly.
std::string ElementForces_text(const ForcesResult& forces);
void ElementForces_save(const ForcesResult& forces, const char* path);
// {"method", "mur", "largest_N_per_m", ["length_m",] "elements": [{index, name, kind, centroid_m,
//  fx_N_per_m, fy_N_per_m, torque_centroid_N, torque_axis_N[, fx_N, fy_N, torque_centroid_N_m,
//  torque_axis_N_m]}]}; the forces for the magnet's length when length_m > 0.
nlohmann::json forces_json(const ForcesResult& forces, double length_m);
// One sentence on how the forces are computed, for the console and the JSON.
const char* forces_method();
