#include "io/piece_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/constants.h"
#include "core/error.h"
#include "core/text.h"
#include "io/export_file.h"
#include "io/ps_page.h"
#include "magnet/polygon.h"

namespace {

constexpr const char* kSource = "export";
constexpr double kMmPerM = 1000.0;

// Page layout, mm on paper (A4 portrait).
constexpr double kPageWidth = kA4ShortMm;
constexpr double kPageHeight = kA4LongMm;
constexpr double kMargin = 12.0;
constexpr double kTitleSize = 6.0;
constexpr double kTextSize = 3.5;
constexpr double kLineGap = 1.5;
constexpr size_t kCharactersPerLine = 90;  // of the block list at kTextSize
constexpr double kTableRow = 5.0;
// Dimensioning, mm on paper.
constexpr double kDimensionOffset = 9.0;  // dimension line from its edge
constexpr double kExtensionGap = 1.0;     // between the outline and an extension line
constexpr double kExtensionOvershoot = 1.5;
constexpr double kArrowLength = 2.5;
constexpr double kArrowHalfWidth = 0.7;
constexpr double kDimensionTextSize = 3.0;
constexpr double kTextLift = 1.0;  // from a dimension line to its text
constexpr double kCapHeight = 0.72;  // of the text size
constexpr double kCornerArc = 5.0;
constexpr double kCornerTextSize = 2.6;
constexpr double kDigitWidth = 0.556;  // of the text size, for digits of the sans-serif font
constexpr double kTextGap = 1.0;
constexpr double kCornerLetterDistance = 4.5;
constexpr double kClearance = kDimensionOffset + kExtensionOvershoot + kTextLift + kDimensionTextSize + 2.0;
constexpr double kOutlineWidth = 0.35;
constexpr double kThinWidth = 0.15;

struct Vec {
    double x, y;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(double s, Vec a) { return {s * a.x, s * a.y}; }
double length(Vec a) { return std::hypot(a.x, a.y); }
Vec unit(Vec a) { return (1.0 / length(a)) * a; }
Vec rotated(Vec a, double radians) {
    const double c = std::cos(radians), s = std::sin(radians);
    return {c * a.x - s * a.y, s * a.x + c * a.y};
}
double angle_degrees(Vec a) { return std::atan2(a.y, a.x) * kDegreesPerRadian; }

// Angle in [0, 360) degrees.
double full_turn_degrees(double angle) {
    angle = std::fmod(angle, 360.0);
    if (angle < 0.0) angle += 360.0;
    return angle >= 360.0 ? 0.0 : angle;
}

std::string corner_name(size_t j) {
    if (j < 26) return std::string(1, static_cast<char>('A' + j));
    return string_printf("P%zu", j + 1);
}

// A piece as drawn: its corners counter-clockwise in real mm, turned so
// that the longest edge, from corner A to corner B, runs along +x.
struct DrawnPiece {
    std::vector<Vec> corners;
    std::vector<double> edge_lengths;   // mm, edge j from corner j to corner j + 1
    std::vector<double> corner_angles;  // interior angle at corner j, degrees
    double easy_axis;                   // degrees counter-clockwise from AB, [0, 360)
};

DrawnPiece drawn_piece(const ExportBlock& block) {
    const size_t n = block.vertices.size();
    std::vector<Vec> v;
    for (const Point& p : block.vertices) v.push_back({p.x * kMmPerM, p.y * kMmPerM});
    // The stored vertices run clockwise; walking them backwards from the end
    // of the longest edge runs counter-clockwise and starts with that edge.
    const PieceFrame frame = piece_frame(block);
    std::vector<Vec> ccw;
    for (size_t j = 0; j < n; ++j) ccw.push_back(v[(frame.longest + 1 + n - j) % n]);
    const double turn = frame.turn;

    DrawnPiece piece;
    for (const Vec& c : ccw) piece.corners.push_back(rotated(c - ccw[0], -turn));
    for (size_t j = 0; j < n; ++j) {
        const Vec here = piece.corners[j];
        const Vec next = piece.corners[(j + 1) % n];
        const Vec previous = piece.corners[(j + n - 1) % n];
        piece.edge_lengths.push_back(length(next - here));
        // Interior angle: from the outgoing edge counter-clockwise to the
        // incoming one reversed (the inside lies left of a counter-clockwise walk).
        const Vec u = next - here, w = previous - here;
        piece.corner_angles.push_back(
            full_turn_degrees(std::atan2(u.x * w.y - u.y * w.x, u.x * w.x + u.y * w.y) * kDegreesPerRadian));
    }
    piece.easy_axis = full_turn_degrees(std::atan2(block.By, block.Bx) * kDegreesPerRadian - turn * kDegreesPerRadian);
    return piece;
}

void move_to(FILE* f, Vec p) { std::fprintf(f, "%.4f %.4f moveto\n", p.x, p.y); }
void line_to(FILE* f, Vec p) { std::fprintf(f, "%.4f %.4f lineto\n", p.x, p.y); }
void segment(FILE* f, Vec a, Vec b) {
    std::fputs("newpath\n", f);
    move_to(f, a);
    line_to(f, b);
    std::fputs("stroke\n", f);
}
// A filled arrowhead with its tip at `tip`, pointing along the unit vector `along`.
void arrowhead(FILE* f, Vec tip, Vec along, double length_mm, double half_width) {
    const Vec base = tip - length_mm * along;
    const Vec side{-along.y * half_width, along.x * half_width};
    std::fputs("newpath\n", f);
    move_to(f, tip);
    line_to(f, base + side);
    line_to(f, base - side);
    std::fputs("closepath fill\n", f);
}

// Text along a line of direction `along`, turned the readable way up, centred
// on `at` and kept on the side `away` of it.
void text_beside(FILE* f, Vec at, Vec along, Vec away, const std::string& text, double size) {
    double angle = angle_degrees(along);
    if (angle > 90.0 + 1e-9 || angle <= -90.0 + 1e-9) angle += 180.0;
    const Vec up = rotated({0.0, 1.0}, angle * kRadiansPerDegree);
    const bool up_is_away = up.x * away.x + up.y * away.y >= 0.0;
    const Vec base = at + (up_is_away ? kTextLift : -(kTextLift + kCapHeight * size)) * up;
    ps_text(f, PsFont::regular, size, base.x, base.y, angle, 0.5, text);
}

// The length dimension of the edge p -> q (paper mm; outside on the right).
void edge_dimension(FILE* f, Vec p, Vec q, double real_length) {
    const Vec t = unit(q - p);
    const Vec out{t.y, -t.x};
    segment(f, p + kExtensionGap * out, p + (kDimensionOffset + kExtensionOvershoot) * out);
    segment(f, q + kExtensionGap * out, q + (kDimensionOffset + kExtensionOvershoot) * out);
    const Vec a = p + kDimensionOffset * out, b = q + kDimensionOffset * out;
    segment(f, a, b);
    arrowhead(f, a, -1.0 * t, kArrowLength, kArrowHalfWidth);
    arrowhead(f, b, t, kArrowLength, kArrowHalfWidth);
    text_beside(f, 0.5 * (a + b), t, out, string_printf("%.3f", real_length), kDimensionTextSize);
}

// A corner angle's value: its text and the box it needs, centred at `at`.
struct CornerValue {
    Vec at;
    double hw, hh;  // half-width and half-height of the box
    std::string text;
};

// The corner's letter outside it and its angle arc; returns where the
// angle's value goes inside.
CornerValue corner_marks(FILE* f, Vec corner, Vec next, Vec previous, double interior, const std::string& name) {
    const Vec u = unit(next - corner);
    const Vec bisector = rotated(u, 0.5 * interior * kRadiansPerDegree);
    const double shorter = std::min(length(next - corner), length(previous - corner));
    const double radius = std::min(kCornerArc, 0.3 * shorter);
    const double start = angle_degrees(u);
    std::fprintf(f, "newpath %.4f %.4f %.4f %.4f %.4f arc stroke\n", corner.x, corner.y, radius, start,
                 start + interior);
    const Vec letter_at = corner - kCornerLetterDistance * bisector;
    ps_text(f, PsFont::bold, kTextSize, letter_at.x, letter_at.y - 0.5 * kCapHeight * kTextSize, 0.0, 0.5, name);

    // The value's box (half-width hw, half-height hh) centred at distance d
    // on the bisector keeps clear of an edge of direction e when
    // d sin(interior / 2) >= hw |e.y| + hh |e.x| (the box's reach along the
    // edge's normal), and clear of the arc when d >= radius + hw |b.x| +
    // hh |b.y| (its reach back along the bisector b), each with a gap.
    CornerValue value;
    value.text = string_printf("%.2f", interior) + kDegreeSign;
    value.hw = 0.5 * kDigitWidth * kCornerTextSize * static_cast<double>(value.text.size());
    value.hh = 0.5 * kCapHeight * kCornerTextSize;
    const Vec v = unit(previous - corner);
    const double reach = std::max(value.hw * std::fabs(u.y) + value.hh * std::fabs(u.x),
                                  value.hw * std::fabs(v.y) + value.hh * std::fabs(v.x));
    const double behind = value.hw * std::fabs(bisector.x) + value.hh * std::fabs(bisector.y);
    const double distance =
        std::max(radius + kTextGap + behind, (reach + kTextGap) / std::sin(0.5 * interior * kRadiansPerDegree));
    value.at = corner + distance * bisector;
    return value;
}

// Writes the corner values whose boxes lie inside the outline and clear of
// the values written before them; returns false when one had no room.
bool corner_values(FILE* f, const std::vector<CornerValue>& values, const std::vector<Point>& outline) {
    std::vector<const CornerValue*> written;
    bool all = true;
    for (const CornerValue& value : values) {
        bool fits = true;
        for (const double sx : {-1.0, 1.0})
            for (const double sy : {-1.0, 1.0})
                fits = fits && polygon_contains(outline.data(), static_cast<uint32_t>(outline.size()),
                                                Point{value.at.x + sx * value.hw, value.at.y + sy * value.hh});
        for (const CornerValue* other : written)
            fits = fits && (std::fabs(value.at.x - other->at.x) > value.hw + other->hw + kTextGap ||
                            std::fabs(value.at.y - other->at.y) > value.hh + other->hh + kTextGap);
        if (!fits) {
            all = false;
            continue;
        }
        ps_text(f, PsFont::regular, kCornerTextSize, value.at.x, value.at.y - value.hh, 0.0, 0.5, value.text);
        written.push_back(&value);
    }
    return all;
}

// The block labels as lines of at most about kCharactersPerLine characters.
std::vector<std::string> wrapped_list(const std::string& head, const std::vector<std::string>& items) {
    std::vector<std::string> lines{head};
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string item = items[i] + (i + 1 < items.size() ? "," : "");
        if (lines.back().size() + 1 + item.size() > kCharactersPerLine) lines.push_back("");
        if (!lines.back().empty()) lines.back() += ' ';
        lines.back() += item;
    }
    return lines;
}

void draw_piece(FILE* f, const DrawnPiece& piece, const std::vector<std::string>& title_lines, double scale) {
    const size_t n = piece.corners.size();
    // Title block from the top margin down.
    double y = kPageHeight - kMargin - kTitleSize;
    ps_text(f, PsFont::bold, kTitleSize, kMargin, y, 0.0, 0.0, title_lines.front());
    y -= kLineGap;
    for (size_t i = 1; i < title_lines.size(); ++i) {
        y -= kTextSize + kLineGap;
        ps_text(f, PsFont::regular, kTextSize, kMargin, y, 0.0, 0.0, title_lines[i]);
    }
    const double drawing_top = y - 2 * kLineGap;

    // Dimension table from the bottom margin up.
    const double table_top = kMargin + (static_cast<double>(n) + 1) * kTableRow;
    ps_text(f, PsFont::bold, kTextSize, kMargin, table_top - kTableRow, 0.0, 0.0, "Edge");
    ps_text(f, PsFont::bold, kTextSize, kMargin + 45.0, table_top - kTableRow, 0.0, 1.0, "Length (mm)");
    ps_text(f, PsFont::bold, kTextSize, kMargin + 65.0, table_top - kTableRow, 0.0, 0.0, "Corner");
    ps_text(f, PsFont::bold, kTextSize, kMargin + 115.0, table_top - kTableRow, 0.0, 1.0,
            std::string("Angle (") + kDegreeSign + ")");
    for (size_t j = 0; j < n; ++j) {
        const double row = table_top - (static_cast<double>(j) + 2) * kTableRow;
        ps_text(f, PsFont::regular, kTextSize, kMargin, row, 0.0, 0.0, corner_name(j) + corner_name((j + 1) % n));
        ps_text(f, PsFont::regular, kTextSize, kMargin + 45.0, row, 0.0, 1.0,
                string_printf("%.3f", piece.edge_lengths[j]));
        ps_text(f, PsFont::regular, kTextSize, kMargin + 65.0, row, 0.0, 0.0, corner_name(j));
        ps_text(f, PsFont::regular, kTextSize, kMargin + 115.0, row, 0.0, 1.0,
                string_printf("%.3f", piece.corner_angles[j]));
    }

    // The outline at the scale, centred in the space left between.
    std::vector<Vec> paper;
    double xmin = 1e300, xmax = -1e300, ymin = 1e300, ymax = -1e300;
    for (const Vec& c : piece.corners) {
        const Vec p = scale * c;
        paper.push_back(p);
        xmin = std::min(xmin, p.x), xmax = std::max(xmax, p.x);
        ymin = std::min(ymin, p.y), ymax = std::max(ymax, p.y);
    }
    const double room_width = kPageWidth - 2 * kMargin - 2 * kClearance;
    const double room_height = drawing_top - table_top - 2 * kClearance;
    if (xmax - xmin > room_width || ymax - ymin > room_height)
        throw_error(kSource, string_printf("%s does not fit on the page at scale %s (%.1f mm by %.1f mm on paper, "
                                           "room for %.1f mm by %.1f mm); choose a smaller scale",
                                           title_lines.front().c_str(), scale_text(scale).c_str(), xmax - xmin,
                                           ymax - ymin, room_width, room_height));
    const Vec shift{0.5 * kPageWidth - 0.5 * (xmin + xmax), 0.5 * (drawing_top + table_top) - 0.5 * (ymin + ymax)};
    for (Vec& p : paper) p = p + shift;

    std::fprintf(f, "0 setgray %.3f setlinewidth\nnewpath\n", kOutlineWidth);
    move_to(f, paper[0]);
    for (size_t j = 1; j < n; ++j) line_to(f, paper[j]);
    std::fputs("closepath stroke\n", f);

    std::fprintf(f, "%.3f setlinewidth\n", kThinWidth);
    std::vector<CornerValue> values;
    for (size_t j = 0; j < n; ++j) {
        edge_dimension(f, paper[j], paper[(j + 1) % n], piece.edge_lengths[j]);
        values.push_back(corner_marks(f, paper[j], paper[(j + 1) % n], paper[(j + n - 1) % n],
                                      piece.corner_angles[j], corner_name(j)));
    }
    std::vector<Point> outline;
    for (const Vec& p : paper) outline.push_back(Point{p.x, p.y});
    if (!corner_values(f, values, outline))
        ps_text(f, PsFont::regular, kTextSize, kMargin, table_top + kLineGap, 0.0, 0.0,
                "Corner angles without a value in the drawing: see the table");

    // Easy axis: an arrow through the area centroid, and its angle.
    // outline_centroid and outline_area take clockwise polygons; the sign
    // of the area cancels in the centroid.
    const Point centroid = outline_centroid(outline);
    const double arrow = std::min(0.45 * std::sqrt(std::fabs(outline_area(outline))), 30.0);
    const Vec along = rotated({1.0, 0.0}, piece.easy_axis * kRadiansPerDegree);
    const Vec c{centroid.x, centroid.y};
    std::fputs("0.75 0 0 setrgbcolor\n0.4 setlinewidth\n", f);
    segment(f, c - 0.5 * arrow * along, c + (0.5 * arrow - 1.0) * along);
    arrowhead(f, c + 0.5 * arrow * along, along, 3.0, 1.1);
    std::fputs("0 setgray\n", f);
}

}  // namespace

std::string scale_text(double scale) {
    if (scale >= 1.0) return string_printf("%g:1", scale);
    return string_printf("1:%g", 1.0 / scale);
}

PieceDrawingSummary Magnet_piece_drawings(const Magnet& magnet, const PieceDrawingOptions& options) {
    if (!(options.scale > 0.0) || !std::isfinite(options.scale))
        throw_error(kSource, "The drawing scale must be a positive number");
    PieceDrawingSummary summary;
    summary.blocks = export_blocks(magnet);
    summary.pieces = group_pieces(summary.blocks, options.grouping);
    const size_t count = summary.pieces.size();
    for (size_t k = 0; k < count; ++k) {
        const Piece& piece = summary.pieces[k];
        const ExportBlock& first = summary.blocks[piece.members.front().block];
        const DrawnPiece drawn = drawn_piece(first);
        std::vector<std::string> labels;
        for (const PieceMember& m : piece.members) labels.push_back(summary.blocks[m.block].label);

        const std::string name = std::filesystem::path(options.base).filename().string();
        std::vector<std::string> title = {string_printf("%s: piece %zu of %zu", name.c_str(), k + 1, count)};
        const std::vector<std::string> list = wrapped_list(
            string_printf("Quantity %zu, for block%s", piece.members.size(), piece.members.size() == 1 ? "" : "s"),
            labels);
        title.insert(title.end(), list.begin(), list.end());
        title.push_back(string_printf("Easy axis (magnetisation, arrow): %.2f%s counter-clockwise from edge AB, "
                                      "A towards B",
                                      drawn.easy_axis, kDegreeSign));
        title.push_back("Scale " + scale_text(options.scale) + "; lengths in mm, angles in degrees");
        title.push_back(string_printf("Identical within %g %sm and %g%s, by rotation only: a mirror image is another "
                                      "piece",
                                      options.grouping.tolerance * 1e6, kMicroSign, options.grouping.angle_tolerance,
                                      kDegreeSign));

        const std::string path = string_printf("%s_piece%zu.ps", options.base.c_str(), k + 1);
        FILE* file = export_file_open(path);
        ps_page_begin(file, title.front(), kPageWidth, kPageHeight);
        try {
            draw_piece(file, drawn, title, options.scale);
        } catch (...) {
            std::fclose(file);
            throw;
        }
        ps_page_end(file);
        export_file_close(file, path);
        summary.paths.push_back(path);
    }
    return summary;
}
