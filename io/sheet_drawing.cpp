/*
 * Draws several magnets on one PostScript page at a common scale. Magnets_sheet turns each magnet
 * into export blocks and takes the largest half-extent about the axis over all of them. It then
 * lays out a grid of cells and derives the largest scale at which that extent fits a cell. A
 * stated scale is checked against that limit; otherwise standard_scale_at_most picks the largest
 * standard scale under it. All input errors are thrown before export_file_open is called. Each
 * magnet is then drawn by draw_magnet centred in its cell with its name and figures, followed by a
 * footer with the scale text and a bar from scale_bar.
 */
#include "io/sheet_drawing.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>

#include "core/error.h"
#include "core/text.h"
#include "io/export_blocks.h"
#include "io/export_file.h"
#include "io/piece_drawing.h"
#include "io/postscript.h"
#include "io/ps_page.h"

namespace {

constexpr const char* kSource = "export";
constexpr double kMmPerM = 1000.0;

// Page layout, mm on paper (A4 landscape).
constexpr double kPageWidth = kA4LongMm;
constexpr double kPageHeight = kA4ShortMm;
constexpr double kMargin = 12.0;
constexpr double kTitleSize = 6.0;
constexpr double kNameSize = 4.0;
constexpr double kNoteSize = 3.0;
constexpr double kFooter = 14.0;           // scale text and bar
constexpr double kLabelSpace = 13.0;       // under each magnet: name and figures
constexpr double kCellPadding = 4.0;
constexpr int kMostColumns = 4;
constexpr double kOutlineWidth = 0.15;
constexpr double kArrowPerSide = 0.5;  // arrow length per side of the block's area square

// Half extents are measured from the axis, not from the drawing's own centre, because each magnet
// is drawn centred on its axis.
struct Extent {
    double half_width = 0.0, half_height = 0.0;  // about the axis, m
};

// Takes the largest |x| and |y| over all block vertices, and over each iron wire's centre offset
// plus its radius. It stays zero for a magnet with neither. Example: a vertex at (0.03, -0.05) and
// a wire at (0, 0.06) with r 0.005 give half_width 0.03 and half_height 0.065.
Extent extent_about_axis(const std::vector<ExportBlock>& blocks, const Magnet& magnet) {
    Extent e;
    for (const ExportBlock& b : blocks)
        for (const Point& p : b.vertices) {
            e.half_width = std::max(e.half_width, std::fabs(p.x));
            e.half_height = std::max(e.half_height, std::fabs(p.y));
        }
    for (uint32_t i = 0; i < magnet.ironwires.count; ++i) {
        const IronWire& w = dynarray_at<IronWire>(magnet.ironwires, i);
        e.half_width = std::max(e.half_width, std::fabs(w.cx) + w.r);
        e.half_height = std::max(e.half_height, std::fabs(w.cy) + w.r);
    }
    return e;
}

// One magnet about the paper point (cx, cy), `mm_per_m` paper mm per metre.
void draw_magnet(FILE* f, const std::vector<ExportBlock>& blocks, const Magnet& magnet, double cx, double cy,
                 double mm_per_m) {
    // Maps metres about the axis to paper mm about (cx, cy). y is not flipped, since PostScript's
    // y axis points up as the magnet's does.
    const auto paper = [&](Point p) { return Point{cx + p.x * mm_per_m, cy + p.y * mm_per_m}; };
    std::fprintf(f, "%.3f setlinewidth\n", kOutlineWidth);
    // The path is built twice per block because PostScript's fill consumes the current path, so
    // the stroke needs it again.
    const auto outline_path = [&](const ExportBlock& b) {
        std::fputs("newpath\n", f);
        for (size_t k = 0; k < b.vertices.size(); ++k) {
            const Point p = paper(b.vertices[k]);
            std::fprintf(f, "%.4f %.4f %s\n", p.x, p.y, k == 0 ? "moveto" : "lineto");
        }
        std::fputs("closepath\n", f);
    };
    // Fill in the direction colour, darkened as in the full-size drawing,
    // then the black outline.
    for (const ExportBlock& b : blocks) {
        const RGB colour = direction_colour(b.Bx, b.By);
        std::fprintf(f, "%.4f %.4f %.4f setrgbcolor\n", 0.8 * colour.r, 0.8 * colour.g, 0.8 * colour.b);
        outline_path(b);
        std::fputs("fill\n0 setgray\n", f);
        outline_path(b);
        std::fputs("stroke\n", f);
    }
    // Arrows in white over the colours: shaft and open head as in the
    // full-size drawing, sized by the block.
    std::fputs("1 setgray\n", f);
    for (const ExportBlock& b : blocks) {
        const double magnitude = std::hypot(b.Bx, b.By);
        // The negated test skips zero and NaN magnetisation, either of which would make the unit
        // direction below divide by zero or give NaN.
        if (!(magnitude > 0.0)) continue;
        const Point c = paper(outline_centroid(b.vertices));
        // The arrow is half the side of a square of the block's area. Example: a block of 1e-4 m^2
        // at scale 1 (mm_per_m 1000) gives 0.5 * 0.01 * 1000 = 5 mm.
        const double arrow = kArrowPerSide * std::sqrt(outline_area(b.vertices)) * mm_per_m;
        const double vx = arrow * b.Bx / magnitude, vy = arrow * b.By / magnitude;
        // The tail starts half an arrow back from the centroid so the arrow is centred on it. The
        // barbs leave the shaft at 80 % of its length, offset by (wx, wy), which is v turned a
        // quarter turn and cut to 20 %.
        const double tx = c.x - vx / 2, ty = c.y - vy / 2;
        const double ox = tx + 0.8 * vx, oy = ty + 0.8 * vy;
        const double wx = 0.2 * vy, wy = -0.2 * vx;
        std::fprintf(f, "newpath %.4f %.4f moveto %.4f %.4f lineto stroke\n", tx, ty, tx + vx, ty + vy);
        std::fprintf(f, "newpath %.4f %.4f moveto %.4f %.4f lineto %.4f %.4f lineto stroke\n", ox + wx, oy + wy,
                     tx + vx, ty + vy, ox - wx, oy - wy);
    }
    std::fputs("0 setgray\n", f);
    for (uint32_t i = 0; i < magnet.ironwires.count; ++i) {
        const IronWire& w = dynarray_at<IronWire>(magnet.ironwires, i);
        const Point c = paper(Point{w.cx, w.cy});
        std::fprintf(f, "newpath %.4f %.4f %.4f 0 360 arc closepath stroke\n", c.x, c.y, w.r * mm_per_m);
    }
    // The axis.
    std::fprintf(f, "newpath %.4f %.4f moveto 4 0 rlineto -2 -2 rmoveto 0 4 rlineto stroke\n", cx - 2.0, cy);
}

// A bar of a round length under the scale text: the longest of 1, 2, 5 x 10^k
// mm that spends at most `room` mm of paper.
void scale_bar(FILE* f, double x, double y, double scale, double room) {
    // Candidates rise monotonically, so the last one that fits is the longest. If none fits, real
    // stays 1 mm whatever the room. Example: scale 0.5 with room 50 keeps 100 mm (50 mm of paper),
    // since 200 mm would need 100 mm.
    double real = 1.0;
    for (double decade = 1e-3; decade < 1e6; decade *= 10.0)
        for (const double step : {1.0, 2.0, 5.0})
            if (step * decade * scale <= room) real = step * decade;
    const double paper = real * scale;
    std::fprintf(f, "%.3f setlinewidth newpath %.4f %.4f moveto %.4f 0 rlineto stroke\n", 0.4, x, y, paper);
    // End ticks 2 mm tall, running from 1 mm below the bar to 1 mm above it.
    std::fprintf(f, "newpath %.4f %.4f moveto 0 2 rlineto %.4f %.4f moveto 0 2 rlineto stroke\n", x, y - 1.0,
                 x + paper, y - 1.0);
    ps_text(f, PsFont::regular, kNoteSize, x + paper + 2.0, y - 1.0, 0.0, 0.0, string_printf("%g mm", real));
}

}  // namespace

// Enlargements are tried largest first, then reductions with growing divisors, so the first that
// fits is the largest. Example: largest 0.37 rejects 1:1, 1:1.5, 1:2 and 1:2.5 (0.4), and returns
// 1:3 (0.333). Below 1:7.5e6, or for NaN, nothing fits and 0 is returned.
double standard_scale_at_most(double largest) {
    for (const double enlargement : {10.0, 5.0, 2.0})
        if (enlargement <= largest) return enlargement;
    for (double decade = 1.0; decade <= 1e6; decade *= 10.0)
        for (const double reduction : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 7.5})
            if (1.0 / (reduction * decade) <= largest) return 1.0 / (reduction * decade);
    return 0.0;
}

SheetSummary Magnets_sheet(const std::vector<SheetMagnet>& magnets, const std::string& path,
                           const SheetOptions& options) {
    if (magnets.empty()) throw_error(kSource, "A sheet needs at least one magnet");
    // The negated test rejects negative and NaN scales; isfinite rejects infinity.
    if (!(options.scale >= 0.0) || !std::isfinite(options.scale))
        throw_error(kSource, "The drawing scale must be a positive number, or 0 to fit the page");

    const int count = static_cast<int>(magnets.size());
    SheetSummary summary;
    // Rows are ceil(count / 4), then columns are re-balanced over those rows. Example: 5 magnets
    // give 2 rows of 3 columns, not 4 + 1.
    summary.rows = (count + kMostColumns - 1) / kMostColumns;
    summary.columns = (count + summary.rows - 1) / summary.rows;

    std::vector<std::vector<ExportBlock>> blocks;
    Extent largest;
    for (const SheetMagnet& m : magnets) {
        assert(m.magnet);
        blocks.push_back(export_blocks(*m.magnet));
        const Extent e = extent_about_axis(blocks.back(), *m.magnet);
        largest.half_width = std::max(largest.half_width, e.half_width);
        largest.half_height = std::max(largest.half_height, e.half_height);
    }

    const double top = kPageHeight - kMargin - (options.title.empty() ? 0.0 : kTitleSize + 4.0);
    const double bottom = kMargin + kFooter;
    const double cell_width = (kPageWidth - 2 * kMargin) / summary.columns;
    const double cell_height = (top - bottom) / summary.rows;
    // Paper mm of half the drawing room in each cell, per metre of magnet.
    const double room_x = 0.5 * cell_width - kCellPadding;
    const double room_y = 0.5 * (cell_height - kLabelSpace) - kCellPadding;
    // Starting huge lets a magnet with zero extent in one direction be limited by the other only.
    // With both extents zero it stays 1e300, and the automatic choice becomes 10:1.
    double fits = 1e300;
    if (largest.half_width > 0.0) fits = std::min(fits, room_x / (largest.half_width * kMmPerM));
    if (largest.half_height > 0.0) fits = std::min(fits, room_y / (largest.half_height * kMmPerM));
    if (options.scale > 0.0) {
        // A stated scale need not be a standard one; it is used as given as long as it fits.
        if (options.scale > fits)
            throw_error(kSource, string_printf("The magnets do not fit on the page at scale %s; the largest scale "
                                               "that fits is %s",
                                               scale_text(options.scale).c_str(), scale_text(fits).c_str()));
        summary.scale = options.scale;
    } else {
        summary.scale = standard_scale_at_most(fits);
        if (summary.scale == 0.0) throw_error(kSource, "The magnets are too large for any standard drawing scale");
    }
    const double mm_per_m = summary.scale * kMmPerM;

    FILE* file = export_file_open(path);
    ps_page_begin(file, options.title.empty() ? "Magnets" : options.title, kPageWidth, kPageHeight);
    if (!options.title.empty())
        ps_text(file, PsFont::bold, kTitleSize, kMargin, kPageHeight - kMargin - kTitleSize, 0.0, 0.0, options.title);
    for (int i = 0; i < count; ++i) {
        // Cells are filled row by row from the top left; a short last row stays left-aligned.
        const int row = i / summary.columns, column = i % summary.columns;
        const double left = kMargin + column * cell_width;
        const double cell_top = top - row * cell_height;
        const double cx = left + 0.5 * cell_width;
        // The drawing is centred in the cell's height less the label band at its bottom.
        const double cy = cell_top - 0.5 * (cell_height - kLabelSpace);
        const Magnet& magnet = *magnets[i].magnet;
        draw_magnet(file, blocks[i], magnet, cx, cy, mm_per_m);
        const double name_y = cell_top - cell_height + kLabelSpace - kNameSize - 1.0;
        ps_text_within(file, PsFont::bold, kNameSize, cx, name_y, cell_width - 2 * kCellPadding, magnets[i].name);
        ps_text(file, PsFont::regular, kNoteSize, cx, name_y - kNameSize - 1.0, 0.0, 0.5,
                string_printf("area %.2f cm%s, largest radius %.2f mm", Magnet_area(magnet) * 1e4, "\xb2",
                              Magnet_maxradius(magnet) * kMmPerM));
    }
    ps_text(file, PsFont::regular, kNoteSize, kMargin, kMargin + 1.0, 0.0, 0.0,
            "Scale " + scale_text(summary.scale) + "; arrows: magnetisation direction; +: magnet axis");
    // The bar starts 70 mm in from the right margin and gets 50 mm of room, leaving about 20 mm
    // for its length text.
    scale_bar(file, kPageWidth - kMargin - 70.0, kMargin + 1.0, summary.scale, 50.0);
    ps_page_end(file);
    export_file_close(file, path);
    return summary;
}
