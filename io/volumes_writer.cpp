/*
 * Writes a CSV table of per-block area, volume and mass for a magnet. Magnet_volumes checks the
 * length and density, takes the blocks from export_blocks and writes one row per block. Values are
 * summed in SI units into the returned summary and converted to mm only on output, in the rows and
 * in the final Total row.
 */
#include "io/volumes_writer.h"

#include <cmath>
#include <cstdio>

#include "core/error.h"
#include "io/export_blocks.h"
#include "io/export_file.h"

namespace {

constexpr const char* kSource = "export";
constexpr double kMm2PerM2 = 1e6;
constexpr double kMm3PerM3 = 1e9;

// The label as one CSV field: quoted, with inner quotes doubled, when it
// holds a comma, a quote or a line break.
void write_csv_field(FILE* file, const std::string& text) {
    // Text without a comma, quote or line break is written as is. Otherwise it is quoted with
    // inner quotes doubled, e.g. a"b,c becomes "a""b,c".
    if (text.find_first_of(",\"\n\r") == std::string::npos) {
        std::fputs(text.c_str(), file);
        return;
    }
    std::fputc('"', file);
    for (const char c : text) {
        if (c == '"') std::fputc('"', file);
        std::fputc(c, file);
    }
    std::fputc('"', file);
}

}  // namespace

VolumesSummary Magnet_volumes(const Magnet& magnet, const std::string& path, const VolumesOptions& options) {
    if (!(options.length > 0.0) || !std::isfinite(options.length))
        throw_error(kSource, "The magnet length must be a positive number of metres");
    if (!(options.density > 0.0) || !std::isfinite(options.density))
        throw_error(kSource, "The density must be a positive number of kg/m^3");

    const std::vector<ExportBlock> blocks = export_blocks(magnet);
    VolumesSummary summary;
    FILE* file = export_file_open(path);
    std::fprintf(file,
                 "Block,Area (mm^2),Volume (mm^3) for length %.9g m,Mass (kg) at density %.9g kg/m^3,"
                 "Magnetisation angle (degrees)\n",
                 options.length, options.density);
    for (const ExportBlock& block : blocks) {
        const double area = outline_area(block.vertices);
        // Volume is the block's outline area times the magnet length.
        const double volume = area * options.length;
        const double mass = volume * options.density;
        write_csv_field(file, block.label);
        // The factors 1e6 and 1e9 turn m^2 and m^3 into mm^2 and mm^3; mass stays in kg.
        std::fprintf(file, ",%.9g,%.9g,%.9g,%.6f\n", area * kMm2PerM2, volume * kMm3PerM3, mass,
                     magnetisation_angle_degrees(block.Bx, block.By));
        ++summary.blocks;
        summary.total_area += area;
        summary.total_volume += volume;
        summary.total_mass += mass;
    }
    // The trailing empty field keeps five columns, since a total has no angle.
    std::fprintf(file, "Total,%.9g,%.9g,%.9g,\n", summary.total_area * kMm2PerM2, summary.total_volume * kMm3PerM3,
                 summary.total_mass);
    export_file_close(file, path);
    return summary;
}
