#include "io/postscript.h"

#include <cmath>
#include <cstdint>

#include "core/constants.h"
#include "core/output_file.h"

namespace {

constexpr const char* kSource = "wedgeopt";
constexpr double kPointsPerMetre = 2834.645669291339;  // 72 / 0.0254: full size
constexpr double kPageCentreX = 306.0;                 // centre of a 612 x 792 point page
constexpr double kPageCentreY = 396.0;
constexpr double kLineWidth = 0.00035277777777777776;  // one point, in metres
constexpr double kGridPitch = 0.01;
constexpr int kBlockColour = 0x808080;
constexpr double kArrowScale = 0.005;  // metres of arrow per tesla
constexpr const char* kLabelFont = "NimbusSans-Bold";
constexpr double kLabelSize = 0.002822222222222222;  // 8 points
constexpr double kLabelDrop = 0.0010583333333333332;  // 3 points
constexpr int kDashesPerCircle = 25;

void set_colour(FILE* file, double r, double g, double b) { std::fprintf(file, "%lf %lf %lf setrgbcolor\n", r, g, b); }

void line_segment(FILE* file, double x0, double y0, double x1, double y1) {
    std::fprintf(file, "newpath\n%lf %lf moveto\n%lf %lf lineto\nstroke\n", x0, y0, x1, y1);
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
    std::fprintf(file, "%lf %lf moveto\n", v[0].x, v[0].y);
    for (uint32_t k = 1; k < block.vertices.count; ++k) std::fprintf(file, "%lf %lf lineto\n", v[k].x, v[k].y);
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
    std::fprintf(file, "newpath\n%lf %lf moveto\n%lf %lf lineto\n", ox + wx, oy + wy, px, py);
    std::fprintf(file, "%lf %lf lineto\nstroke\n", ox - wx, oy - wy);
}

// A PostScript string literal holding the text: backslash and both
// parentheses are escaped, so any name shows as written and cannot end the
// string early.
void write_ps_string(FILE* file, const char* text) {
    std::fputc('(', file);
    for (const char* c = text; *c; ++c) {
        if (*c == '(' || *c == ')' || *c == '\\') std::fputc('\\', file);
        std::fputc(*c, file);
    }
    std::fputc(')', file);
}

void block_label(const PolyBlock& block, FILE* file, int colour) {
    if (colour == 0xffffff)
        set_colour(file, 0.0, 0.0, 0.0);
    else
        set_colour(file, 1.0, 0.7529411764705882, 0.0);
    const Point m = vertex_mean(block);
    std::fprintf(file, "/%s %lf selectfont\n%lf ", kLabelFont, kLabelSize, m.x);
    write_ps_string(file, block.name);
    std::fprintf(file, " stringwidth pop 0.5 mul sub %lf moveto\n", m.y - kLabelDrop);
    write_ps_string(file, block.name);
    std::fputs(" show\n", file);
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
        std::fprintf(file, "%lf %lf moveto\n", cx + r * std::cos(a), cy + r * std::sin(a));
        std::fprintf(file, "%lf %lf lineto\n", cx + r * std::cos(b), cy + r * std::sin(b));
        std::fputs("stroke\n", file);
    }
}

void Magnet_ps(const Magnet& magnet, const char* path, const GoalFields* goals, int direction_colours) {
    const int colour = direction_colours ? -1 : kBlockColour;
    const uint32_t npolys = Magnet_poly_count(magnet);

    // Extent of all vertices.  Without any vertex the extent is the single
    // point at the origin (box 0 0 0 0 in metres), never the +/-9e99 seeds.
    double xmin = 9e99, ymin = 9e99, xmax = -9e99, ymax = -9e99;
    for (uint32_t i = 0; i < npolys; ++i) {
        const PolyBlock& block = Magnet_poly(magnet, i);
        const Point* v = PolyBlock_points(block);
        for (uint32_t k = 0; k < block.vertices.count; ++k) {
            if (v[k].x < xmin) xmin = v[k].x;
            if (v[k].x > xmax) xmax = v[k].x;
            if (v[k].y < ymin) ymin = v[k].y;
            if (v[k].y > ymax) ymax = v[k].y;
        }
    }
    if (xmin > xmax) xmin = xmax = 0.0;
    if (ymin > ymax) ymin = ymax = 0.0;

    FILE* file = output_file_open(path, "w", kSource);
    std::fprintf(file, "%%!\n");
    std::fprintf(file, "%%%%BoundingBox: %lf %lf %lf %lf\n", xmin * kPointsPerMetre + kPageCentreX,
                 ymin * kPointsPerMetre + kPageCentreY, xmax * kPointsPerMetre + kPageCentreX,
                 ymax * kPointsPerMetre + kPageCentreY);
    std::fprintf(file, "%lf %lf translate\n", kPageCentreX, kPageCentreY);
    std::fprintf(file, "%lf %lf scale\n", kPointsPerMetre, kPointsPerMetre);
    std::fprintf(file, "%lf setlinewidth\n", kLineWidth);

    ps_grid(file, xmin, ymin, xmax, ymax);

    // Blocks without vertices are left out of the drawing.
    for (uint32_t i = 0; i < npolys; ++i) ps_polygon(Magnet_poly(magnet, i), file, colour);
    for (uint32_t i = 0; i < npolys; ++i) {
        const PolyBlock& block = Magnet_poly(magnet, i);
        if (block.vertices.count > 0) magnetisation_arrow(block, file, colour);
    }
    for (uint32_t i = 0; i < npolys; ++i) {
        const PolyBlock& block = Magnet_poly(magnet, i);
        if (block.name && block.vertices.count > 0) block_label(block, file, colour);
    }

    if (goals) {
        set_colour(file, 0.0, 0.0, 1.0);
        for (uint32_t i = goals->count; i-- > 0;) {
            const MultipoleGoal& goal = dynarray_at<MultipoleGoal>(*goals, i);
            ps_dashed_circle(file, goal.gfc.x, goal.gfc.y, goal.gfr);
        }
    }
    output_file_close(file, path, kSource);
}
