#include "io/outline_writer.h"

#include <cstdio>
#include <set>

#include "io/export_blocks.h"
#include "io/export_file.h"

namespace {

constexpr double kMmPerM = 1000.0;

// Vertices to the nanometre: finer than any cutting machine, and no
// exponent notation for the coordinates that are zero but for rounding.
void write_vertex(FILE* file, const Point& p) { std::fprintf(file, "%.6f,%.6f\n", p.x * kMmPerM, p.y * kMmPerM); }

}  // namespace

OutlineSummary Magnet_outlines(const Magnet& magnet, const OutlineOptions& options) {
    const std::vector<ExportBlock> blocks = export_blocks(magnet);
    OutlineSummary summary;
    std::set<std::string> taken;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const ExportBlock& block = blocks[i];
        std::string stem = options.base + "_" + file_name_piece(block.label);
        while (taken.count(stem)) {
            stem += '_';
            stem += std::to_string(i + 1);
        }
        taken.insert(stem);
        const std::string path = stem + ".txt";

        FILE* file = export_file_open(path);
        // The label goes into a one-line comment: line breaks in it would end
        // the comment early.
        std::string label = block.label;
        for (char& c : label)
            if (c == '\n' || c == '\r') c = ' ';
        std::fprintf(file, "# %s, magnetisation angle %.6f degrees, x,y in mm, clockwise, closed\n", label.c_str(),
                     magnetisation_angle_degrees(block.Bx, block.By));
        for (const Point& p : block.vertices) write_vertex(file, p);
        write_vertex(file, block.vertices.front());
        export_file_close(file, path);
        summary.paths.push_back(path);
        summary.labels.push_back(block.label);
    }
    return summary;
}
