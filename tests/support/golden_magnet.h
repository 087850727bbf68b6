// Test support: the polygon blocks of a block table ("Poly N, Bx,By,
// x1,y1, ...") read into a Magnet, for tests that start from a golden design.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "magnet/magnet.h"
#include "support/magnet_fixtures.h"
#include "support/text_files.h"

// The Poly rows of the block table at `path`; other rows are ignored.
inline OwnedMagnet read_poly_rows(const std::string& path) {
    OwnedMagnet magnet;
    for (const std::string& line : lines_of(read_file(path))) {
        if (line.rfind("Poly ", 0) != 0) continue;
        std::vector<double> numbers;
        std::stringstream fields(line.substr(line.find(',') + 1));
        std::string field;
        while (std::getline(fields, field, ',')) numbers.push_back(std::strtod(field.c_str(), nullptr));
        std::vector<Point> vertices;
        for (std::size_t i = 2; i + 1 < numbers.size(); i += 2) vertices.push_back({numbers[i], numbers[i + 1]});
        add_polygon(magnet.get(), numbers[0], numbers[1], vertices);
    }
    return magnet;
}

// A golden design's block table, by case name (tests/golden/<name>/magnet.csv).
inline OwnedMagnet golden_magnet(const std::string& name) {
    return read_poly_rows(std::string(WEDGEOPT_SOURCE_DIR) + "/tests/golden/" + name + "/magnet.csv");
}
