/*
 * Draws a single landscape A4 PostScript page summarising a sort. For each order in the objective
 * it shows the worst magnet's arrival-order value and the sorted, analysed value as marks over a
 * grey bar of the random 5 % to 95 % spread, on a logarithmic axis of whole decades. Orders left
 * out are labelled "kept". The page is written in sequence: values and scale, then titles, grid,
 * marks, frame with tick labels, and legend, closing the file last.
 */
#include "sorting/sort_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/output_file.h"
#include "core/text.h"
#include "io/ps_page.h"
#include "magnet/multipole_names.h"

namespace {

constexpr const char* kSource = "sort";
// The page and the plot frame on it, mm.
constexpr double kWidth = kA4LongMm;
constexpr double kHeight = kA4ShortMm;
constexpr double kLeft = 35.0;
constexpr double kRight = 282.0;
constexpr double kBottom = 45.0;
constexpr double kTop = 172.0;
// Decades shown below the top: orders the symmetry cancels (some 1e-10
// units) stay off the scale.
constexpr int kMostDecades = 6;

// Each helper emits one complete PostScript path, so callers set the colour and line width
// beforehand.
void colour(FILE* f, double r, double g, double b) { std::fprintf(f, "%.3f %.3f %.3f setrgbcolor\n", r, g, b); }

void segment(FILE* f, double x0, double y0, double x1, double y1) {
    std::fprintf(f, "newpath %.3f %.3f moveto %.3f %.3f lineto stroke\n", x0, y0, x1, y1);
}

void box(FILE* f, double x0, double y0, double x1, double y1, bool fill) {
    std::fprintf(f, "newpath %.3f %.3f moveto %.3f %.3f lineto %.3f %.3f lineto %.3f %.3f lineto closepath %s\n", x0,
                 y0, x0, y1, x1, y1, x1, y0, fill ? "fill" : "stroke");
}

void circle(FILE* f, double x, double y, double r, bool fill) {
    std::fprintf(f, "newpath %.3f %.3f %.3f 0 360 arc closepath %s\n", x, y, r, fill ? "fill" : "stroke");
}

// max over the magnets of max(|B_n|, |A_n|) of order k (from 0), units.
double worst_of_order(const SortResult& result, int orders, int k, bool after) {
    double w = 0.0;
    for (const SortedMagnet& m : result.magnets) {
        const std::vector<double>& h = after ? m.analysed : m.before;
        w = std::max({w, std::fabs(h[k]), std::fabs(h[orders + k])});
    }
    return w / result.unit;
}

// The marks of the legend and the plot: before an open red circle, after a
// filled blue one, the random spread a grey bar with a black median line.
void before_mark(FILE* f, double x, double y) {
    colour(f, 0.8, 0.1, 0.1);
    std::fputs("0.35 setlinewidth\n", f);
    circle(f, x, y, 1.3, false);
    std::fputs("0.2 setlinewidth\n", f);
}
void after_mark(FILE* f, double x, double y) {
    colour(f, 0.1, 0.3, 0.8);
    circle(f, x, y, 1.3, true);
}
void spread_bar(FILE* f, double x, double half, double low, double high, double median) {
    colour(f, 0.78, 0.78, 0.78);
    box(f, x - half, low, x + half, high, true);
    colour(f, 0.0, 0.0, 0.0);
    std::fputs("0.4 setlinewidth\n", f);
    segment(f, x - half, median, x + half, median);
    std::fputs("0.2 setlinewidth\n", f);
}

}  // namespace

void Sort_plot_ps(const SortResult& result, const SortOptions& options, const char* path) {
    const int orders = options.orders;
    std::vector<double> before(orders), after(orders);
    // Only positive, finite values of objective orders set the scale; zeros cannot be placed on a
    // log axis.
    double smallest = std::numeric_limits<double>::infinity(), largest = 0.0;
    for (int k = 0; k < orders; ++k) {
        if (!result.in_objective[k]) continue;
        before[k] = worst_of_order(result, orders, k, false);
        after[k] = worst_of_order(result, orders, k, true);
        for (const double v : {before[k], after[k], result.random_order_p05[k], result.random_order_p95[k]})
            if (v > 0.0 && std::isfinite(v)) {
                smallest = std::min(smallest, v);
                largest = std::max(largest, v);
            }
    }
    // With no positive value the axis defaults to 1e-1 through 1e1.
    int high = 1, low = -1;
    if (largest > 0.0) {
        // Example: a largest value of 37 gives high = 2 and a smallest of 0.004 gives low = -3.
        // The cap max(-3, 2 - 6) leaves -3, whereas a smallest of 1e-10 would be raised to -4.
        high = static_cast<int>(std::ceil(std::log10(largest)));
        low = static_cast<int>(std::floor(std::log10(smallest)));
        // Equal bounds occur when every value lies in one decade boundary, for example all exactly
        // 10. Widening by one keeps high - low nonzero for y_of and the grid.
        if (high == low) ++high;
        low = std::max(low, high - kMostDecades);
    }
    // Values below the scale sit on its floor.
    const auto y_of = [&](double v) {
        // Zero and values below 10^low are drawn on the frame's bottom edge. Since high is a
        // ceiling, no plotted value rises above the top.
        const double e = v > 0.0 ? std::max(std::log10(v), static_cast<double>(low)) : low;
        return kBottom + (e - low) / (high - low) * (kTop - kBottom);
    };
    // Example: 20 orders give slots of 247 / 20 = 12.35 mm, with each order centred in its slot.
    const double slot = (kRight - kLeft) / orders;
    const auto x_of = [&](int k) { return kLeft + (k + 0.5) * slot; };

    FILE* f = output_file_open(path, "w", kSource);
    ps_page_begin(f, "wedgeopt sort", kWidth, kHeight);
    std::fputs("0.2 setlinewidth\n", f);
    const double middle = 0.5 * (kLeft + kRight);
    const std::string reference = string_printf("%s %s", options.reference_skew ? "skew" : "normal",
                                                multipole_name(options.reference_order).c_str());
    ps_text(f, PsFont::bold, 5.0, middle, 195.0, 0.0, 0.5,
            string_printf("Sorted blocks: the largest unwanted harmonic per order at r = %g mm%s", options.gfr * 1e3,
                          options.magnets > 1 ? string_printf(", worst of %d magnets", options.magnets).c_str() : ""));
    ps_text(f, PsFont::regular, 3.5, middle, 187.0, 0.0, 0.5,
            string_printf("max(|b_n|, |a_n|) in units of 1e-4 of the %s; worst of the objective: before %.4g, "
                          "after %.4g, random median %.4g (5 %% %.4g, 95 %% %.4g)",
                          reference.c_str(), result.before, result.after, result.random_median, result.random_p05,
                          result.random_p95));
    ps_text(f, PsFont::regular, 3.5, middle, 181.0, 0.0, 0.5,
            string_printf("mu_r = %g, seed %llu, %d random legal assignments", options.mur,
                          static_cast<unsigned long long>(options.seed), options.random_samples));

    // Decade grid and labels.
    for (int e = low; e <= high; ++e) {
        // Interior decades get a light grid line; the frame draws the outer two. Each label is a
        // "10" with the exponent beside it in a smaller size.
        const double y = kBottom + static_cast<double>(e - low) / (high - low) * (kTop - kBottom);
        colour(f, 0.85, 0.85, 0.85);
        if (e > low && e < high) segment(f, kLeft, y, kRight, y);
        colour(f, 0.0, 0.0, 0.0);
        segment(f, kLeft - 1.5, y, kLeft, y);
        ps_text(f, PsFont::regular, 3.5, kLeft - 5.0, y - 1.2, 0.0, 1.0, "10");
        ps_text(f, PsFont::regular, 2.5, kLeft - 5.0, y + 0.6, 0.0, 0.0, string_printf("%d", e));
    }

    for (int k = 0; k < orders; ++k) {
        const double x = x_of(k);
        // Excluded orders get only a vertical "kept" label and no marks, since their values were
        // never computed.
        if (!result.in_objective[k]) {
            colour(f, 0.45, 0.45, 0.45);
            ps_text(f, PsFont::regular, 3.0, x + 1.0, kBottom + 3.0, 90.0, 0.0, "kept");
            continue;
        }
        // Within a slot, the bar spans 0.36 of the slot around the centre, with the before mark
        // 0.3 slot to the left and the after mark 0.3 slot to the right.
        spread_bar(f, x, 0.18 * slot, y_of(result.random_order_p05[k]), y_of(result.random_order_p95[k]),
                   y_of(result.random_order_median[k]));
        before_mark(f, x - 0.3 * slot, y_of(before[k]));
        after_mark(f, x + 0.3 * slot, y_of(after[k]));
    }

    // Frame, order ticks and labels.
    colour(f, 0.0, 0.0, 0.0);
    box(f, kLeft, kBottom, kRight, kTop, false);
    // Up to 40 orders every tick is labelled; beyond that, only orders 5, 10, 15 and so on.
    const int step = orders <= 40 ? 1 : 5;
    for (int k = 0; k < orders; ++k) {
        segment(f, x_of(k), kBottom, x_of(k), kBottom - 1.2);
        if ((k + 1) % step == 0 || step == 1)
            ps_text(f, PsFont::regular, 3.0, x_of(k), kBottom - 5.0, 0.0, 0.5, string_printf("%d", k + 1));
    }
    ps_text(f, PsFont::regular, 3.5, middle, kBottom - 11.0, 0.0, 0.5,
            "order n (2n poles: 1 dipole, 2 quadrupole, 3 sextupole, ...)");
    ps_text(f, PsFont::regular, 3.5, kLeft - 16.0, 0.5 * (kBottom + kTop), 90.0, 0.5,
            "largest of |b_n|, |a_n| (units)");

    // Legend.
    const double ly = 17.0;
    before_mark(f, kLeft + 3.0, ly + 1.0);
    colour(f, 0.0, 0.0, 0.0);
    ps_text(f, PsFont::regular, 3.5, kLeft + 7.0, ly, 0.0, 0.0, "before: blocks in arrival order");
    after_mark(f, kLeft + 78.0, ly + 1.0);
    colour(f, 0.0, 0.0, 0.0);
    ps_text(f, PsFont::regular, 3.5, kLeft + 82.0, ly, 0.0, 0.0, "after: the sorted magnet, full analysis");
    spread_bar(f, kLeft + 160.0, 1.5, ly - 1.5, ly + 3.5, ly + 1.0);
    colour(f, 0.0, 0.0, 0.0);
    ps_text(f, PsFont::regular, 3.5, kLeft + 164.0, ly, 0.0, 0.0, "random legal assignments: 5 % to 95 %, median");

    ps_page_end(f);
    output_file_close(f, path, kSource);
}
