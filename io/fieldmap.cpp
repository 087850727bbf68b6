#include "io/fieldmap.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/output_file.h"
#include "core/text.h"
#include "magnet/field_points.h"

namespace {

constexpr const char* kSource = "wedgeopt";
constexpr double kMidplaneStep = 1e-4;  // 0.1 mm between points
constexpr double kEndTolerance = 1e-9;  // a point this far beyond the end corner is still written

// The pattern with its last "%s" replaced by `letter`, as plain text: the
// pattern is built from the user's file name, which may hold '%' characters,
// so it is never used as a printf format.  A pattern without a placeholder is
// used unchanged.
std::string fill_placeholder(const std::string& pattern, const char* letter) {
    const std::size_t at = pattern.rfind("%s");
    if (at == std::string::npos) return pattern;
    std::string name = pattern;
    name.replace(at, 2, letter);
    return name;
}

}  // namespace

void Magnet_midplane_csv(const Magnet& magnet, const GoalFields* goals, const char* name_pattern,
                         const IronMoments* moments, const FieldTableOptions& options) {
    if (!goals || goals->count == 0) return;

    // Common bounding box of the goal circles.
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    for (uint32_t i = 0; i < goals->count; ++i) {
        const MultipoleGoal& goal = dynarray_at<MultipoleGoal>(*goals, i);
        const double left = goal.gfc.x - goal.gfr, right = goal.gfc.x + goal.gfr;
        const double bottom = goal.gfc.y - goal.gfr, top = goal.gfc.y + goal.gfr;
        if (i == 0 || left < xmin) xmin = left;
        if (i == 0 || right > xmax) xmax = right;
        if (i == 0 || bottom < ymin) ymin = bottom;
        if (i == 0 || top > ymax) ymax = top;
    }
    const double width = xmax - xmin, height = ymax - ymin;
    const double xc = (xmax + xmin) / 2, yc = (ymax + ymin) / 2;
    const Point step{kMidplaneStep, kMidplaneStep};

    // The line runs through the box centre along its longer side; a square
    // box gives the horizontal line.
    if (width > 0 && width >= height) {
        const std::string path = fill_placeholder(name_pattern, "h");
        Magnet_fieldmap_csv(magnet, path.c_str(), Point{xmin, yc}, Point{xmax, yc}, step, 1, moments, options);
    } else if (height > 0) {
        const std::string path = fill_placeholder(name_pattern, "v");
        Magnet_fieldmap_csv(magnet, path.c_str(), Point{xc, ymin}, Point{xc, ymax}, step, 1, moments, options);
    }
}

namespace {

// Calls visit(x, y) for every point of the table in its order, x outer and y
// inner.  The coordinates are accumulated by adding the step.  Each loop stops
// as soon as a step no longer advances its coordinate (a step that is not
// positive, or too small for the coordinate), so it always ends.
template <class Visit>
void visit_grid(Point start, Point end, Point step, Visit&& visit) {
    for (double x = start.x; x <= end.x + kEndTolerance;) {
        for (double y = start.y; y <= end.y + kEndTolerance;) {
            visit(x, y);
            const double next = y + step.y;
            if (!(next > y)) break;
            y = next;
        }
        const double next = x + step.x;
        if (!(next > x)) break;
        x = next;
    }
}

constexpr std::size_t kBatch = 8192;  // points evaluated together, then written

// One row "x,y, bx,by": the coordinates as %.9g and the field as %.15g would
// print them (std::to_chars with a precision is printf's %g in the C locale,
// without printf's parsing and locale look-ups).
void write_table_row(FILE* file, Point p, BField b) {
    char line[128];
    char* at = line;
    char* const end = line + sizeof line;
    at = std::to_chars(at, end, p.x, std::chars_format::general, 9).ptr;
    *at++ = ',';
    at = std::to_chars(at, end, p.y, std::chars_format::general, 9).ptr;
    *at++ = ',';
    *at++ = ' ';
    at = std::to_chars(at, end, b.bx, std::chars_format::general, 15).ptr;
    *at++ = ',';
    at = std::to_chars(at, end, b.by, std::chars_format::general, 15).ptr;
    *at++ = '\n';
    std::fwrite(line, 1, static_cast<std::size_t>(at - line), file);
}

}  // namespace

void Magnet_fieldmap_csv(const Magnet& magnet, const char* path, Point start, Point end, Point step, int snap,
                         const IronMoments* moments, const FieldTableOptions& options) {
    if (snap) {
        // Move the corners outward onto the step grid.
        start.x = std::floor(start.x / step.x) * step.x;
        start.y = std::floor(start.y / step.y) * step.y;
        end.x = std::ceil(end.x / step.x) * step.x;
        end.y = std::ceil(end.y / step.y) * step.y;
    }
    std::size_t total = 0;
    visit_grid(start, end, step, [&](double, double) { ++total; });

    FILE* file = output_file_open(path, "w", kSource);
    std::fputs("X (m),Y, Bx (T),By\n", file);
    // The points go in batches to the threads and are written in order; a
    // batch bounds the memory of a large map.
    std::vector<Point> points;
    std::vector<BField> fields;
    points.reserve(std::min(total, kBatch));
    std::size_t done = 0;
    const auto flush = [&] {
        fields.resize(points.size());
        try {
            Magnet_field_points(magnet, moments, points.data(), points.size(), fields.data(), options.points);
        } catch (...) {
            std::fclose(file);
            std::remove(path);
            throw;
        }
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Point p = points[i];
            const BField b = fields[i];
            if (!std::isfinite(b.bx) || !std::isfinite(b.by)) {
                // No table with inf or nan: the file goes, the run ends.
                std::fclose(file);
                std::remove(path);
                throw_error(kSource, string_printf("the field at (%.9g, %.9g) m of the table %s is not a finite "
                                                   "number: a remanence or coordinate is too large, or the point "
                                                   "lies on a block's corner",
                                                   p.x, p.y, path));
            }
            write_table_row(file, p, b);
        }
        done += points.size();
        points.clear();
        if (options.progress) options.progress(done, total);
    };
    visit_grid(start, end, step, [&](double x, double y) {
        points.push_back(Point{x, y});
        if (points.size() == kBatch) flush();
    });
    if (!points.empty()) flush();
    output_file_close(file, path, kSource);
}
