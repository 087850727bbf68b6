/*
 * Writes a Magnet as a CSV block table. Magnet_save opens the path, Magnet_write emits the rows,
 * and the save then closes the file. Rows come in a fixed order: the main header, rectangles,
 * polygons, iron wires, copper wires, copper blocks, then at most one iron plates row. Each wire
 * or copper-block group gets its own header only when it is non-empty. Rows are numbered from 1
 * within their kind, and polygons use their name when they have one. Numbers print with 9
 * significant digits, and BlockTable_as_written gives the value such a field holds once read back.
 */
#include "io/block_table.h"

#include <charconv>
#include <cstdio>

#include "core/output_file.h"

namespace {

constexpr const char* kSource = "wedgeopt";
// r in metres, area in mm^2: r^2 * pi * 1e6.
constexpr double kPiTimesMm2PerM2 = 3141592.653589793;

void write_rects(FILE* file, const DynArray& rects) {
    for (uint32_t i = 0; i < rects.count; ++i) {
        const RectBlock& b = dynarray_at<RectBlock>(rects, i);
        // A rectangle is stored as an origin and a span but written as four corners: (x,y),
        // (x,y+dy), (x+dx,y+dy), (x+dx,y). With the label and both B components, the row has 11
        // fields.
        std::fprintf(file, "Block %d, %.9lg,%.9lg, %.9lg,%.9lg,%.9lg,%.9lg,%.9lg,%.9lg,%.9lg,%.9lg\n",
                     static_cast<int>(i + 1), b.B_rx, b.B_ry, b.x, b.y, b.x, b.y + b.dy, b.x + b.dx, b.y + b.dy,
                     b.x + b.dx, b.y);
    }
}

void write_polys(FILE* file, const Magnet& magnet) {
    for (uint32_t i = 0; i < Magnet_poly_count(magnet); ++i) {
        const PolyBlock& block = Magnet_poly(magnet, i);
        if (block.name)
            std::fprintf(file, "Poly %s, ", block.name);
        else
            std::fprintf(file, "Poly %d, ", static_cast<int>(i + 1));
        std::fprintf(file, "%.9lg,%.9lg, ", block.Bx, block.By);
        const Point* v = PolyBlock_points(block);
        const uint32_t n = block.vertices.count;
        for (uint32_t k = 0; k < n; ++k)
            std::fprintf(file, "%.9lg,%.9lg%s", v[k].x, v[k].y, k + 1 < n ? "," : "");
        std::fputs("\n", file);
    }
}

void write_ironwires(FILE* file, const DynArray& wires, RodsFormatter rods, double parameter,
                     const std::vector<std::string>* kept_rods) {
    if (wires.count == 0) return;
    std::fputs("Block name, B_xhere (T),B_yhere, cx (m),cy,r, proportion, Area (mm^2),Rods required\n", file);
    for (uint32_t i = 0; i < wires.count; ++i) {
        const IronWire& w = dynarray_at<IronWire>(wires, i);
        // The area of the wire as its row states it: from r and the
        // proportion as printed, so that a table read and written again
        // keeps every byte (a proportion solved to 17 digits would otherwise
        // give an area that differs in its last printed digit).
        const double r = BlockTable_as_written(w.r);
        const double area = r * r * kPiTimesMm2PerM2 * BlockTable_as_written(w.proportion);
        char rods_text[kRodsBufferSize] = "";
        // kept_rods is matched to wires by position. Wires past its end take the formatter's text,
        // and with no formatter either their rods field stays empty.
        const bool kept = kept_rods && i < kept_rods->size();
        if (!kept && rods) {
            rods(area, rods_text, parameter);
            rods_text[kRodsBufferSize - 1] = '\0';  // a formatter that fills the buffer still ends the text
        }
        std::fprintf(file, "Iron wire %d, %.9lg,%.9lg, %.9lg,%.9lg,%.9lg, %.9lg, %.9lg,%s\n", static_cast<int>(i + 1),
                     w.B_xhere, w.B_yhere, w.cx, w.cy, w.r, w.proportion, area,
                     kept ? (*kept_rods)[i].c_str() : rods_text);
    }
}

void write_copperwires(FILE* file, const DynArray& wires) {
    if (wires.count == 0) return;
    std::fputs("Block name, cx (m),cy,r, I (A)\n", file);
    for (uint32_t i = 0; i < wires.count; ++i) {
        const CopperWire& w = dynarray_at<CopperWire>(wires, i);
        std::fprintf(file, "Copper wire %d, %.9lg,%.9lg,%.9lg, %.9lg\n", static_cast<int>(i + 1), w.cx, w.cy, w.r, w.I);
    }
}

void write_copperblocks(FILE* file, const DynArray& blocks) {
    if (blocks.count == 0) return;
    std::fputs("Block name, x1 (m),y1,x2,y2, I (A)\n", file);
    for (uint32_t i = 0; i < blocks.count; ++i) {
        const CopperBlock& b = dynarray_at<CopperBlock>(blocks, i);
        std::fprintf(file, "Copper block %d, %.9lg,%.9lg,%.9lg,%.9lg, %.9lg\n", static_cast<int>(i + 1), b.x, b.y,
                     b.x + b.dx, b.y + b.dy, b.I);
    }
}

}  // namespace

double BlockTable_as_written(double x) {
    char text[32];
    // General format with 9 digits gives the same text as "%.9lg". For example, 0.1234567891
    // prints "0.123456789" and reads back as 0.123456789. If the read fails, x is returned
    // unchanged.
    const auto printed = std::to_chars(text, text + sizeof text, x, std::chars_format::general, 9);
    double value = x;
    std::from_chars(text, printed.ptr, value);
    return value;
}

void Magnet_save(const Magnet& magnet, const char* path, RodsFormatter rods, double parameter,
                 const std::vector<std::string>* kept_rods) {
    // The stream is opened and closed here with this writer's source name, so Magnet_write itself
    // never owns the file.
    FILE* file = output_file_open(path, "w", kSource);
    Magnet_write(file, magnet, rods, parameter, kept_rods);
    output_file_close(file, path, kSource);
}

void Magnet_write(FILE* file, const Magnet& magnet, RodsFormatter rods, double parameter,
                  const std::vector<std::string>* kept_rods) {
    std::fputs("Block name, B_rx (T),B_ry, x1 (m),y1,x2,y2,...\n", file);
    write_rects(file, magnet.rects);
    write_polys(file, magnet);
    write_ironwires(file, magnet.ironwires, rods, parameter, kept_rods);
    write_copperwires(file, magnet.copperwires);
    write_copperblocks(file, magnet.copperblocks);
    // Plates only at a position that compares unequal to 0; a NaN position
    // writes nothing.
    const double plates = magnet.ironplates;
    // %lg keeps only 6 significant digits here, unlike the 9 used by every other number field.
    if (plates < 0.0 || plates > 0.0) std::fprintf(file, "Iron plates at X=+/-,%lg,m\n", plates);
}
