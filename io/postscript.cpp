#include "io/postscript.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/constants.h"
#include "core/output_file.h"
#include "io/block_number_placement.h"

namespace {

constexpr const char* kSource = "wedgeopt";
constexpr double kPointsPerMetre = 2834.645669291339;  // 72 / 0.0254: full size
// The page is a 612 x 792 point (letter) page with the magnet's origin at its
// centre, enlarged about that centre when the drawing and a margin do not fit.
constexpr double kPageCentreX = 306.0;
constexpr double kPageCentreY = 396.0;
constexpr double kPageMargin = 36.0;  // points: half an inch
constexpr double kLineWidth = 0.00035277777777777776;  // one point, in metres
constexpr double kGridPitch = 0.01;
constexpr int kBlockColour = 0x808080;
constexpr double kArrowScale = 0.005;  // metres of arrow per tesla
constexpr const char* kLabelFont = "NimbusSans-Bold";
constexpr double kLabelSize = 0.002822222222222222;  // 8 points: the largest block number
constexpr double kNumberColour = 0.0;  // grey level: black numbers, clear on the grey fill and on the cyan arrows
constexpr int kDashesPerCircle = 25;
// The letter page inside its margins: 540 by 720 points.  Text (its size and
// gaps) grows by the factor a drawing exceeds this in either direction.
constexpr double kLetterDrawingWidth = 0.1905;
constexpr double kLetterDrawingHeight = 0.254;
// Title line: 10 points, its baseline 5 mm above the blocks and goal circles,
// centred over them and shrunk to fit the wider of their width and the room
// the letter page has inside its margins.
constexpr double kTitleSize = 0.0035277777777777777;
constexpr double kTitleGap = 0.005;
// Scale bar: 1 cm, 6 mm below the blocks and goal circles from their left
// edge, two points thick with end ticks, labelled in 8 points to its right.
constexpr double kScaleBarLength = 0.01;
constexpr double kScaleBarGap = 0.006;
constexpr double kScaleBarTick = 0.0015;
constexpr double kScaleLabelGap = 0.002;
constexpr const char* kScaleLabel = "1 cm";
// Vertical reach of a line of text in font sizes, from the baseline: the
// parentheses of a sans-serif face reach 0.93 above and 0.21 below.
constexpr double kTextAscent = 0.95;
constexpr double kTextDescent = 0.25;

// The numbers as printf's %lf writes them, separated by spaces, then
// `tail`.  std::to_chars in fixed notation with six decimals writes the same
// characters (both round the exact binary value to nearest, ties to even,
// and keep the sign of a negative zero) without parsing a format for every
// number; the outlines and paths are most of the drawing's text.
void put_numbers(FILE* file, std::initializer_list<double> numbers, const char* tail) {
    bool first = true;
    for (const double x : numbers) {
        char text[400];  // the longest double in fixed notation: 309 digits, sign, point and six decimals
        char* at = text;
        if (!first) *at++ = ' ';
        first = false;
        at = std::to_chars(at, text + sizeof text, x, std::chars_format::fixed, 6).ptr;
        std::fwrite(text, 1, static_cast<std::size_t>(at - text), file);
    }
    std::fputs(tail, file);
}

void set_colour(FILE* file, double r, double g, double b) { put_numbers(file, {r, g, b}, " setrgbcolor\n"); }

void line_segment(FILE* file, double x0, double y0, double x1, double y1) {
    std::fputs("newpath\n", file);
    put_numbers(file, {x0, y0}, " moveto\n");
    put_numbers(file, {x1, y1}, " lineto\nstroke\n");
}

// Whole-centimetre indices k with lo <= k * pitch <= hi, as the integer range
// [first, last].  Non-finite or absurdly large extents give an empty range
// rather than an undefined conversion or an endless loop.
bool grid_range(double lo, double hi, long long* first, long long* last) {
    const double a = std::ceil(100 * lo);
    const double b = std::floor(100 * hi);
    constexpr double kLimit = 1e9;
    if (!(std::fabs(a) < kLimit) || !(std::fabs(b) < kLimit)) return false;
    *first = static_cast<long long>(a);
    *last = static_cast<long long>(b);
    return true;
}

Point vertex_mean(const PolyBlock& block) {
    const Point* v = PolyBlock_points(block);
    const uint32_t n = block.vertices.count;
    Point m{0.0, 0.0};
    for (uint32_t k = 0; k < n; ++k) {
        m.x += v[k].x;
        m.y += v[k].y;
    }
    m.x /= n;
    m.y /= n;
    return m;
}

void polygon_path(const PolyBlock& block, FILE* file) {
    const Point* v = PolyBlock_points(block);
    std::fputs("newpath\n", file);
    put_numbers(file, {v[0].x, v[0].y}, " moveto\n");
    for (uint32_t k = 1; k < block.vertices.count; ++k) put_numbers(file, {v[k].x, v[k].y}, " lineto\n");
    std::fputs("closepath\n", file);
}

// The arrow of a block's magnetisation: a shaft centred on the mean vertex,
// 5 mm per tesla long, with an open V head whose arms end at 80 % of the shaft.
void magnetisation_arrow(const PolyBlock& block, FILE* file, int colour) {
    set_colour(file, colour < 0 ? 1.0 : 0.0, 1.0, 1.0);
    const Point m = vertex_mean(block);
    const double vx = block.Bx * kArrowScale;
    const double vy = block.By * kArrowScale;
    const double tx = m.x - vx / 2;
    const double ty = m.y - vy / 2;
    const double px = tx + vx;
    const double py = ty + vy;
    line_segment(file, tx, ty, px, py);
    const double ox = tx + 0.8 * vx;
    const double oy = ty + 0.8 * vy;
    const double wx = 0.2 * vy;
    const double wy = -0.2 * vx;
    std::fputs("newpath\n", file);
    put_numbers(file, {ox + wx, oy + wy}, " moveto\n");
    put_numbers(file, {px, py}, " lineto\n");
    put_numbers(file, {ox - wx, oy - wy}, " lineto\nstroke\n");
}

// A PostScript string literal holding the text: backslash and both
// parentheses are escaped and bytes outside printable ASCII are written as
// octal escapes, so any text shows as written, cannot end the string early
// and keeps the file plain ASCII.
void write_ps_string(FILE* file, const char* text) {
    std::fputc('(', file);
    for (const char* c = text; *c; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte < 32 || byte > 126) {
            std::fprintf(file, "\\%03o", byte);
            continue;
        }
        if (*c == '(' || *c == ')' || *c == '\\') std::fputc('\\', file);
        std::fputc(*c, file);
    }
    std::fputc(')', file);
}

// One line of text centred on (x, y) along a baseline turned by angle_degrees,
// `size` metres high, shrunk by the interpreter to box_width metres when wider
// (its true width is known only there).  The baseline lies baseline_shift font
// sizes above the point: 0 puts the point on the baseline, -kDigitHeightEm / 2
// centres digits on it.  Inside, one unit is one point, so that a small font
// size keeps its digits in the fixed six-decimal notation.  With a halo the
// glyphs are first outlined in white a quarter of the font size wide, which
// keeps them readable over outlines and arrows.
// `align` is the fraction of the text's width left of x: 0.5 centres it, 0
// starts it at x.
void aligned_text(FILE* file, double x, double y, double angle_degrees, double size, double box_width,
                  double baseline_shift, bool halo, const char* text, double align) {
    std::fputs("gsave\n", file);
    put_numbers(file, {x, y}, " translate\n");
    if (angle_degrees != 0) put_numbers(file, {angle_degrees}, " rotate\n");
    std::fprintf(file, "1 %lf div dup scale\n", kPointsPerMetre);
    const double size_points = size * kPointsPerMetre;
    std::fprintf(file, "/%s %lf selectfont\n", kLabelFont, size_points);
    write_ps_string(file, text);
    std::fprintf(file, " stringwidth pop %lf div dup 1 lt { pop 1 } if %lf exch div\n", box_width * kPointsPerMetre,
                 size_points);
    std::fprintf(file, "dup /%s exch selectfont\n", kLabelFont);
    write_ps_string(file, text);
    std::fprintf(file, " stringwidth pop %g mul 1 index %lf mul moveto\n", -align, baseline_shift);
    if (halo) {
        std::fputs("gsave\n1 setgray 0.25 mul setlinewidth 1 setlinejoin\n", file);
        write_ps_string(file, text);
        std::fputs(" true charpath stroke\ngrestore\n", file);
    } else {
        std::fputs("pop\n", file);
    }
    write_ps_string(file, text);
    std::fputs(" show\ngrestore\n", file);
}

void centred_text(FILE* file, double x, double y, double angle_degrees, double size, double box_width,
                  double baseline_shift, bool halo, const char* text) {
    aligned_text(file, x, y, angle_degrees, size, box_width, baseline_shift, halo, text, 0.5);
}

// The block's number as in the block table (its name, or its place in the
// list counting from 1), as large as fits inside the block up to max_size
// metres and beside the arrow where there is room.
void block_number(const PolyBlock& block, uint32_t index, double max_size, const std::string* note, FILE* file) {
    std::string text = block.name ? std::string(block.name) : std::to_string(index + 1);
    if (note && !note->empty()) text += ": " + *note;
    const double width_em = text_width_em(text.size());
    const Point arrow{block.Bx * kArrowScale, block.By * kArrowScale};
    const TextBox box = place_block_number(block, width_em, max_size, arrow);
    set_colour(file, kNumberColour, kNumberColour, kNumberColour);
    centred_text(file, box.centre.x, box.centre.y, box.angle_degrees, box.size, width_em * box.size,
                 -kDigitHeightEm / 2, true, text.c_str());
}

// A rectangle in metres that grows to take in points.
struct Extent {
    double xmin = 9e99, ymin = 9e99, xmax = -9e99, ymax = -9e99;
    void add(double x, double y) {
        xmin = std::min(xmin, x);
        xmax = std::max(xmax, x);
        ymin = std::min(ymin, y);
        ymax = std::max(ymax, y);
    }
    bool empty() const { return xmin > xmax || ymin > ymax; }
};

// Half the page's side (points) for a drawing reaching `reach` metres from
// the origin: the letter page's half side when the drawing and the margin fit.
double page_half_side(double reach, double letter_half_side) {
    const double needed = reach * kPointsPerMetre + kPageMargin;
    return std::isfinite(needed) ? std::max(letter_half_side, needed) : letter_half_side;
}

// The 1 cm bar from (x0, y) to the right, its label `label_size` metres high.
void scale_bar(FILE* file, double x0, double y, double label_size) {
    const double x1 = x0 + kScaleBarLength;
    std::fputs("gsave\n", file);
    set_colour(file, 0.0, 0.0, 0.0);
    std::fprintf(file, "%lf setlinewidth\n", 2 * kLineWidth);
    line_segment(file, x0, y, x1, y);
    std::fprintf(file, "%lf setlinewidth\n", kLineWidth);
    line_segment(file, x0, y - kScaleBarTick, x0, y + kScaleBarTick);
    line_segment(file, x1, y - kScaleBarTick, x1, y + kScaleBarTick);
    const double width = text_width_em(std::strlen(kScaleLabel)) * label_size;
    centred_text(file, x1 + kScaleLabelGap + width / 2, y, 0.0, label_size, width, -kDigitHeightEm / 2, false,
                 kScaleLabel);
    std::fputs("grestore\n", file);
}

}  // namespace

RGB direction_colour(double x, double y) {
    const double u = std::atan2(y, x) * 3 / kPi;  // sixths of a turn, -3 .. 3
    const double s = std::floor(u);
    const double f = u - s;
    const double magnitude_squared = x * x + y * y;
    double hi, lo;
    if (magnitude_squared < 1) {
        hi = 1;
        lo = 1 - std::sqrt(magnitude_squared);
    } else {
        hi = 1 / std::sqrt(magnitude_squared);
        lo = 0;
    }
    const double rise = lo + f * (hi - lo);
    const double fall = hi + lo - rise;
    if (s == 0) return {hi, rise, lo};
    if (s == 1) return {fall, hi, lo};
    if (s == 2) return {lo, hi, rise};
    if (s == 3 || s == -3) return {lo, fall, hi};
    if (s == -2) return {rise, lo, hi};
    return {hi, lo, fall};  // s == -1 (and a NaN remanence, whose components are NaN anyway)
}

void ps_grid(FILE* file, double xmin, double ymin, double xmax, double ymax) {
    set_colour(file, 0.8, 0.8, 0.8);
    long long first, last;
    if (grid_range(xmin, xmax, &first, &last))
        for (long long k = first; k <= last; ++k)
            line_segment(file, static_cast<double>(k) * kGridPitch, ymin, static_cast<double>(k) * kGridPitch, ymax);
    if (grid_range(ymin, ymax, &first, &last))
        for (long long k = first; k <= last; ++k)
            line_segment(file, xmin, static_cast<double>(k) * kGridPitch, xmax, static_cast<double>(k) * kGridPitch);
}

void ps_polygon(const PolyBlock& block, FILE* file, int colour) {
    // A block without vertices has no outline to draw.
    if (block.vertices.count == 0) return;
    if (colour >= 0) {
        set_colour(file, (colour >> 16) / 255.0, ((colour >> 8) & 255) / 255.0, (colour & 255) / 255.0);
    } else {
        const RGB c = direction_colour(block.Bx, block.By);
        set_colour(file, c.r * 0.8, c.g * 0.8, c.b * 0.8);
    }
    polygon_path(block, file);
    std::fputs("fill\n", file);
    set_colour(file, 0.0, 0.0, 0.0);
    polygon_path(block, file);
    std::fputs("stroke\n", file);
}

void ps_dashed_circle(FILE* file, double cx, double cy, double r) {
    for (int i = 0; i < kDashesPerCircle; ++i) {
        const double a = i * 2 * kPi / kDashesPerCircle + 0.01;
        const double b = a + kPi / kDashesPerCircle;
        std::fputs("newpath\n", file);
        put_numbers(file, {cx + r * std::cos(a), cy + r * std::sin(a)}, " moveto\n");
        put_numbers(file, {cx + r * std::cos(b), cy + r * std::sin(b)}, " lineto\n");
        std::fputs("stroke\n", file);
    }
}

void Magnet_ps(const Magnet& magnet, const char* path, const GoalFields* goals, int direction_colours,
               const char* title, const PsBlockNotes& notes) {
    const int colour = direction_colours ? -1 : kBlockColour;
    const uint32_t npolys = Magnet_poly_count(magnet);

    // Extent of all vertices.  Without any vertex the extent is the single
    // point at the origin (box 0 0 0 0 in metres), never the +/-9e99 seeds.
    Extent blocks;
    for (uint32_t i = 0; i < npolys; ++i) {
        const PolyBlock& block = Magnet_poly(magnet, i);
        const Point* v = PolyBlock_points(block);
        for (uint32_t k = 0; k < block.vertices.count; ++k) blocks.add(v[k].x, v[k].y);
    }
    if (blocks.empty()) blocks = Extent{0.0, 0.0, 0.0, 0.0};

    // The title above the blocks and goal circles and the scale bar below
    // them; the drawing's extent takes in all of these and half a line width.
    Extent content = blocks;
    if (goals)
        for (uint32_t i = 0; i < goals->count; ++i) {
            const MultipoleGoal& goal = dynarray_at<MultipoleGoal>(*goals, i);
            content.add(goal.gfc.x - goal.gfr, goal.gfc.y - goal.gfr);
            content.add(goal.gfc.x + goal.gfr, goal.gfc.y + goal.gfr);
        }
    // Text grows with a drawing larger than the letter page, so that it stays
    // readable when the page is shown whole.
    const double content_width = content.xmax - content.xmin;
    const double content_height = content.ymax - content.ymin;
    const double text_scale =
        std::isfinite(content_width + content_height)
            ? std::max({1.0, content_width / kLetterDrawingWidth, content_height / kLetterDrawingHeight})
            : 1.0;
    const double title_size = kTitleSize * text_scale;
    const double label_size = kLabelSize * text_scale;

    Extent drawing = content;
    const bool has_title = title && *title;
    const double title_x = (content.xmin + content.xmax) / 2;
    const double title_y = content.ymax + kTitleGap * text_scale;
    double title_width = 0;
    if (has_title) {
        // The room: the blocks' width, or more when the letter page has more
        // room about the title's centre (less the line width added below).
        const double room = std::max(content_width, kLetterDrawingWidth - 2 * std::fabs(title_x) - kLineWidth);
        title_width = std::min(text_width_em(std::strlen(title)) * title_size, room);
        drawing.add(title_x - title_width / 2, title_y - kTextDescent * title_size);
        drawing.add(title_x + title_width / 2, title_y + kTextAscent * title_size);
    }
    const double bar_x = content.xmin;
    const double bar_y = content.ymin - kScaleBarGap * text_scale;
    drawing.add(bar_x, bar_y - std::max(kScaleBarTick, kTextAscent * label_size / 2));
    drawing.add(bar_x + kScaleBarLength + kScaleLabelGap + text_width_em(std::strlen(kScaleLabel)) * label_size,
                bar_y + std::max(kScaleBarTick, kTextAscent * label_size / 2));
    // The legend of the block notes: one line below the scale bar.
    const bool has_legend = notes.notes && !notes.legend.empty();
    const double legend_y = bar_y - std::max(kScaleBarTick, kTextAscent * label_size / 2) - 1.5 * label_size;
    const double legend_width = text_width_em(notes.legend.size()) * label_size;
    if (has_legend) {
        drawing.add(bar_x, legend_y - kTextDescent * label_size);
        drawing.add(bar_x + legend_width, legend_y + kTextAscent * label_size);
    }
    drawing.xmin -= kLineWidth / 2;
    drawing.ymin -= kLineWidth / 2;
    drawing.xmax += kLineWidth / 2;
    drawing.ymax += kLineWidth / 2;

    const double half_width = page_half_side(std::max(std::fabs(drawing.xmin), std::fabs(drawing.xmax)), kPageCentreX);
    const double half_height =
        page_half_side(std::max(std::fabs(drawing.ymin), std::fabs(drawing.ymax)), kPageCentreY);

    FILE* file = output_file_open(path, "w", kSource);
    std::fprintf(file, "%%!\n");
    std::fprintf(file, "%%%%BoundingBox: %lf %lf %lf %lf\n", drawing.xmin * kPointsPerMetre + half_width,
                 drawing.ymin * kPointsPerMetre + half_height, drawing.xmax * kPointsPerMetre + half_width,
                 drawing.ymax * kPointsPerMetre + half_height);
    std::fprintf(file, "<< /PageSize [%lf %lf] >> setpagedevice\n", 2 * half_width, 2 * half_height);
    std::fprintf(file, "%lf %lf translate\n", half_width, half_height);
    std::fprintf(file, "%lf %lf scale\n", kPointsPerMetre, kPointsPerMetre);
    std::fprintf(file, "%lf setlinewidth\n", kLineWidth);

    ps_grid(file, blocks.xmin, blocks.ymin, blocks.xmax, blocks.ymax);

    // Blocks without vertices are left out of the drawing.
    for (uint32_t i = 0; i < npolys; ++i) ps_polygon(Magnet_poly(magnet, i), file, colour);
    for (uint32_t i = 0; i < npolys; ++i) {
        const PolyBlock& block = Magnet_poly(magnet, i);
        if (block.vertices.count > 0) magnetisation_arrow(block, file, colour);
    }
    for (uint32_t i = 0; i < npolys; ++i) {
        const PolyBlock& block = Magnet_poly(magnet, i);
        const std::string* note = notes.notes && i < notes.notes->size() ? &(*notes.notes)[i] : nullptr;
        if (block.vertices.count > 0) block_number(block, i, label_size, note, file);
    }

    if (goals) {
        set_colour(file, 0.0, 0.0, 1.0);
        for (uint32_t i = goals->count; i-- > 0;) {
            const MultipoleGoal& goal = dynarray_at<MultipoleGoal>(*goals, i);
            ps_dashed_circle(file, goal.gfc.x, goal.gfc.y, goal.gfr);
        }
    }

    if (has_title) {
        set_colour(file, 0.0, 0.0, 0.0);
        centred_text(file, title_x, title_y, 0.0, title_size, title_width, 0.0, false, title);
    }
    scale_bar(file, bar_x, bar_y, label_size);
    if (has_legend) {
        set_colour(file, 0.0, 0.0, 0.0);
        // Left-aligned under the scale bar; the width is an estimate, so
        // centring in it would shift the text by the estimate's error.
        aligned_text(file, bar_x, legend_y, 0.0, label_size, legend_width, 0.0, false, notes.legend.c_str(), 0.0);
    }
    std::fputs("showpage\n", file);
    output_file_close(file, path, kSource);
}
