// Test support: the polygon blocks of a block table as the design wrote it
// ("Poly <label>, Bx,By, x1,y1,x2,y2,..." in T and m), read back into a
// Magnet.  A numeric label is the block's position, so such blocks stay
// unnamed, as the design made them; other labels become names.  Lines of
// other kinds are skipped.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "magnet/magnet.h"

inline Magnet polygon_blocks_from_table(const std::string& path) {
    Magnet magnet = Magnet_init();
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Poly ", 0) != 0) continue;
        std::vector<std::string> fields;
        std::stringstream row(line);
        std::string field;
        while (std::getline(row, field, ',')) fields.push_back(field);
        const std::string label = fields[0].substr(5);
        PolyBlock block{};
        block.Bx = std::strtod(fields[1].c_str(), nullptr);
        block.By = std::strtod(fields[2].c_str(), nullptr);
        dynarray_init(&block.vertices, sizeof(Point));
        for (size_t k = 3; k + 1 < fields.size(); k += 2)
            dynarray_push(&block.vertices,
                          Point{std::strtod(fields[k].c_str(), nullptr), std::strtod(fields[k + 1].c_str(), nullptr)});
        const bool numeric = label.find_first_not_of("0123456789") == std::string::npos;
        block.name = numeric ? nullptr : strdup(label.c_str());
        dynarray_push(&magnet.polys, block);
    }
    return magnet;
}

// The block table of a design kept among the golden outputs, e.g. "quadrupole".
inline std::string golden_block_table(const std::string& design) {
    return std::string(WEDGEOPT_SOURCE_DIR) + "/tests/golden/" + design + "/magnet.csv";
}
