// The blocks' working points as the command line reports them: console
// lines and the JSON record, for designs and analyses alike.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "magnet/working_point.h"

// Every block's lowest working point, six to a line, and the lowest of all
// with its standing against -hcj (hcj in kA/m; 0: no check).
std::string working_point_lines(const std::vector<BlockWorkingPoint>& points, double mur, double hcj);

// The JSON record: hcj, the lowest block, the count below -hcj and one row
// per block (numbered from 1 as in the block table).
nlohmann::json working_points_json(const std::vector<BlockWorkingPoint>& points, double hcj);
