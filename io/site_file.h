// The rod sites of a shim given as a file.
#pragma once

#include <string>
#include <vector>

#include "magnet/magnet.h"

// The sites of a site file: one "x,y" in metres a line; blank lines and a
// first line that does not start with a number are skipped.  At most 16 MB
// (some 400,000 sites), lines of at most 4 kB, the last with its line end.
// A bad line, a file without sites or beyond the bounds: WedgeoptError
// naming file:line.
std::vector<Point> read_site_file(const std::string& path);
