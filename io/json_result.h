// Pieces of the JSON results that scripts and data-frame libraries read: the
// harmonics table (order 1 = dipole, with pole count and name beside every
// order) and the blocks of a magnet.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "io/harmonics_csv.h"
#include "magnet/magnet.h"

// The tool's version, from the build.
const char* wedgeopt_version();

// The version of the layout of every JSON result, its top-level "schema":
// raised when a key changes meaning or goes away (new keys do not raise it).
// 2: the switch table's settings, "schema" itself.
constexpr int kJsonSchema = 2;
// {"name": "wedgeopt", "version": ..., "command": command}: which program wrote a result.
nlohmann::json tool_json(const char* command);

// {"radius_m", "centre_m", "reference": {order, poles, name, part, value_T, gradient},
//  "orders": [{order, poles, name, normal_T, skew_T, normal_units, skew_units}, ...]}
nlohmann::json harmonics_json(const HarmonicsTable& table);
// [{"index", "name", "remanence_T": [Bx, By], "vertices_m": [[x, y], ...]}, ...] of the polygon blocks.
nlohmann::json blocks_json(const Magnet& magnet);
// {"index", "name", "remanence_T", "vertices_m"} of polygon block i (0-based).
nlohmann::json block_json(const Magnet& magnet, uint32_t i);
// Writes the value, indented, to `path` (errors throw WedgeoptError naming the file).
void write_json_file(const nlohmann::json& value, const char* path);

// A member of a JSON object whose value is an array of `count` items, each
// made by item(i) only when it is written: the blocks of a magnet of a
// million blocks are written without a tree of them all in memory.
struct JsonStreamedArray {
    std::string key;  // empty: none
    std::size_t count = 0;
    std::function<nlohmann::json(std::size_t)> item;
};
// The same text as write_json_file(value with key: [item(0), ...]).
void write_json_file(const nlohmann::json& value, const char* path, const JsonStreamedArray& streamed);
