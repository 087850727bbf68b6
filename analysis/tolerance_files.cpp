/*
 * Writes a finished tolerance study to disk in three forms. The CSV table has one row per harmonic
 * order. The JSON record holds the options, reference harmonic, per-order statistics and kept
 * trials. The one-page PostScript chart plots the rms harmonic changes on a log scale. Each writer
 * opens its file with open_for_writing, fills it and hands it to close_written, which turns a
 * stream or close error into a thrown error naming the path. Orders are reported from 1 here (n =
 * k + 1, 2n poles), while ToleranceResult indexes them from k = 0.
 */
#include "analysis/tolerance_files.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/output_file.h"
#include "core/text.h"
#include "io/json_result.h"

namespace {

constexpr const char* kSource = "tolerance_files";

// Throws with the C library's reason when fopen fails, so callers never receive a null stream.
FILE* open_for_writing(const char* path) {
    FILE* file = std::fopen(path, "w");
    if (!file) throw_error(kSource, string_printf("Cannot open %s for writing: %s", path, std::strerror(errno)));
    return file;
}

// errno is read straight after ferror, before fclose can overwrite it. The message carries
// fclose's errno when the close failed and the earlier write error otherwise, and the stream is
// closed in both cases before throwing.
void close_written(FILE* file, const char* path) {
    const bool write_failed = std::ferror(file) != 0;
    const int write_error = errno;
    const bool close_failed = std::fclose(file) != 0;
    if (write_failed || close_failed)
        throw_error(kSource,
                    string_printf("Error writing %s: %s", path, std::strerror(close_failed ? errno : write_error)));
}

// Name of the 2n-pole, n = 1 the dipole.
std::string pole_name(int n) {
    // Orders beyond the table are named by their pole count: n = 7 gives "14-pole", n = 10 gives
    // "20-pole".
    static const char* const names[] = {"dipole", "quadrupole", "sextupole", "octupole", "decapole", "dodecapole"};
    if (n >= 1 && n <= 6) return names[n - 1];
    return string_printf("%d-pole", 2 * n);
}

// Indexed by ToleranceSource, so the order must stay that of the enum: remanence, easy_axis,
// position, rotation. These names become JSON keys and parts of CSV column names.
const char* const kSourceNames[kToleranceSources] = {"remanence", "easy_axis", "position", "rotation"};

// ---- CSV -------------------------------------------------------------------

// The columns of every source together (those before the per-source estimates).
constexpr std::size_t kCombinedColumns = 14;

// Writes the header, then one row per order: n, 2n and the name, followed by the values of
// Tolerance_csv_values in %.6g. Only the first kCombinedColumns values get + 0.0, which turns a
// negative zero into a positive one; the four per-source estimates after them are printed
// unchanged. Every row has 3 + 14 + 4 = 21 fields, matching the 21 header names.
void write_csv(const ToleranceResult& result, FILE* file) {
    const std::vector<std::string> columns = Tolerance_csv_columns();
    for (std::size_t c = 0; c < columns.size(); ++c) std::fprintf(file, "%s%s", c ? "," : "", columns[c].c_str());
    std::fputc('\n', file);
    for (std::size_t k = 0; k < result.orders.size(); ++k) {
        const int n = static_cast<int>(k) + 1;
        std::fprintf(file, "%d,%d,%s", n, 2 * n, pole_name(n).c_str());
        const std::vector<double> values = Tolerance_csv_values(result.orders[k]);
        for (std::size_t c = 0; c < values.size(); ++c)
            std::fprintf(file, ",%.6g", c < kCombinedColumns ? values[c] + 0.0 : values[c]);  // + 0.0: no "-0"
        std::fputc('\n', file);
    }
}

// ---- JSON ------------------------------------------------------------------

nlohmann::ordered_json by_source(const std::array<double, kToleranceSources>& values) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    // Keys follow kSourceNames, and ordered_json keeps insertion order, so the object lists the
    // sources in ToleranceSource order.
    for (int s = 0; s < kToleranceSources; ++s) j[kSourceNames[s]] = values[s];
    return j;
}

// Builds the whole record in memory with ordered_json, so keys come out in the order written here.
// The reference order must already be resolved (not -1), as it is in ToleranceResult::options
// after a study, because it indexes nominal_normal and nominal_skew directly.
nlohmann::ordered_json study_json(const ToleranceResult& result) {
    const ToleranceOptions& o = result.options;
    const int reference = o.reference_order;
    nlohmann::ordered_json j;
    // The tool record names the command, by which its files are recognised.
    j["schema"] = kJsonSchema;
    j["tool"] = tool_json("tolerance");
    // hcj_kA_per_m is written as null when material.hcj is zero or negative, and the method text
    // switches on mur being exactly 1.
    j["study"] = {
        {"trials", result.trials_done},
        {"seed", o.seed},
        {"threads", o.threads},
        {"blocks", result.blocks},
        {"wall_time_s", result.wall_time},
        {"errors",
         {{"dbr_relative", o.dbr},
          {"dangle_deg", o.dangle},
          {"dpos_m", o.dpos},
          {"drot_deg", o.drot},
          {"distribution", "normal, independent per block, truncated at 3 sigma (variance 0.9733 sigma^2)"}}},
        {"circle", {{"gfr_m", o.gfr}, {"cx_m", o.cx}, {"cy_m", o.cy}}},
        {"material",
         {{"mur", o.material.mur},
          {"iron", IronMode_name(o.iron)},
          {"temp_C", o.material.temp},
          {"alpha_br", o.material.alpha_br},
          {"beta_hcj", o.material.beta_hcj},
          {"br_scale", Material_br_scale(o.material)},
          {"hcj_kA_per_m", o.material.hcj > 0 ? nlohmann::json(o.material.hcj) : nlohmann::json()},
          {"method", o.material.mur == 1.0
                         ? "blocks of remanence alone"
                         : "permeable solution: remanence and easy-axis errors through each block's permeable "
                           "response to a unit remanence (exact), shifts and turns through derivatives of the "
                           "permeable harmonics by central differences of full solves (first order)"}}},
        {"percentiles",
         "log-binned histogram, 128 bins per octave (width <= 0.78 % of the value) from 2^-20 to "
         "2^20 units, linear interpolation inside the bin"},
    };
    // The iron object is added only when iron is other than file, so a study with iron file has no
    // study.iron key at all.
    if (o.iron != IronMode::file)
        j["study"]["iron"] = {{"model", IronMode_name(o.iron)},
                              {"bsat_T", o.bsat},
                              {"wires", result.iron_wires},
                              {"nominal_stop", IronStop_name(result.iron_stop)},
                              {"nominal_sweeps", result.iron_iterations},
                              {"most_sweeps_in_a_trial", result.iron_sweeps_max},
                              {"trials_not_converged", result.iron_not_converged},
                              {"note", "wires magnetised anew in every trial; estimate by central differences"}};
    // Reference numbering is from 1: a reference_order of 1 gives order 2, poles 4, name
    // quadrupole.
    j["reference"] = {
        {"order", reference + 1},
        {"poles", 2 * reference + 2},
        {"name", pole_name(reference + 1)},
        {"magnitude_T", result.reference_harmonic},
        {"normal_T", result.nominal_normal[reference]},
        {"skew_T", result.nominal_skew[reference]},
        {"unit", "1e-4 of the magnitude of the nominal reference harmonic"},
    };
    j["strength"] = {{"mean_change_percent", result.strength_mean_percent},
                     {"rms_change_percent", result.strength_spread_percent}};
    // One object per order with the CSV's statistics plus the per-source estimates of the normal
    // and skew changes, which the CSV leaves out.
    nlohmann::ordered_json orders = nlohmann::ordered_json::array();
    for (std::size_t k = 0; k < result.orders.size(); ++k) {
        const ToleranceOrder& r = result.orders[k];
        const int n = static_cast<int>(k) + 1;
        orders.push_back({
            {"order", n},
            {"poles", 2 * n},
            {"name", pole_name(n)},
            {"nominal_b_T", result.nominal_normal[k]},
            {"nominal_a_T", result.nominal_skew[k]},
            {"nominal_b_units", r.nominal_normal},
            {"nominal_a_units", r.nominal_skew},
            {"mean_b_units", r.mean_normal},
            {"mean_a_units", r.mean_skew},
            {"rms_db_units", r.rms_normal},
            {"rms_da_units", r.rms_skew},
            {"rms_abs_dc_units", r.rms_magnitude},
            {"rms_abs_dc_stderr_units", r.rms_magnitude_error},
            {"p95_abs_db_units", r.p95_normal},
            {"p95_abs_da_units", r.p95_skew},
            {"p95_abs_dc_units", r.p95_magnitude},
            {"est_rms_db_units", r.estimate_normal},
            {"est_rms_da_units", r.estimate_skew},
            {"est_rms_abs_dc_units", r.estimate_magnitude},
            {"est_rms_db_by_source_units", by_source(r.estimate_normal_by_source)},
            {"est_rms_da_by_source_units", by_source(r.estimate_skew_by_source)},
            {"est_rms_abs_dc_by_source_units", by_source(r.estimate_magnitude_by_source)},
        });
    }
    j["orders"] = std::move(orders);
    // The kept trials, whose as-built tables the command line writes beside
    // the study; only when some were asked for, so a study without keeps
    // its record as it was.
    if (!result.samples.empty()) {
        nlohmann::ordered_json trials = nlohmann::ordered_json::array();
        for (std::size_t i = 0; i < result.samples.size(); ++i) {
            const ToleranceSample& sample = result.samples[i];
            // Sample and trial numbers are written from 1 while ToleranceSample::trial counts from
            // 0, so kept trial 0 appears as sample 1, trial 1. The file name keeps the literal
            // BASE placeholder that the note below explains.
            trials.push_back({{"sample", i + 1},
                              {"trial", sample.trial + 1},
                              {"seed", o.seed},
                              {"file", Tolerance_sample_name(static_cast<int>(i) + 1)},
                              {"normal_T", sample.normal},
                              {"skew_T", sample.skew}});
        }
        j["samples"] = {{"count", result.samples.size()},
                        {"index", Tolerance_samples_index_name()},
                        {"note", "BASE_tolerance stands for the study's own name; the as-built block table of "
                                 "sample k holds the blocks of trial k as drawn from the seed and the trial "
                                 "number, and normal_T, skew_T are the harmonics the study computed for it"},
                        {"trials", std::move(trials)}};
    }
    return j;
}

// ---- PostScript plot -------------------------------------------------------

// The page (US letter, points) and the plot frame on it.
constexpr double kFrameLeft = 90.0;
// The frame is 470 by 270 points: its height holds high - low decades and its width one slot per
// order.
constexpr double kFrameRight = 560.0;
constexpr double kFrameBottom = 430.0;
constexpr double kFrameTop = 700.0;
// Decades shown below the top: smaller values (rounding noise of orders
// the symmetry cancels) stay off the scale.
constexpr int kMaxDecades = 7;
constexpr const char* kFont = "NimbusSans-Regular";
constexpr const char* kBoldFont = "NimbusSans-Bold";

void set_colour(FILE* file, double r, double g, double b) { std::fprintf(file, "%lf %lf %lf setrgbcolor\n", r, g, b); }

void line(FILE* file, double x0, double y0, double x1, double y1) {
    std::fprintf(file, "newpath %lf %lf moveto %lf %lf lineto stroke\n", x0, y0, x1, y1);
}

// A PostScript string literal of the text, backslash and parentheses escaped.
std::string ps_string(const std::string& text) {
    // Escaping backslash and both parentheses keeps the literal balanced: the text c_n (units)
    // becomes (c_n \(units\)).
    std::string s = "(";
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\') s += '\\';
        s += c;
    }
    return s + ")";
}

// Text at (x, y): align 0 left, 0.5 centred, 1 right of x.
void text(FILE* file, const char* font, double size, double x, double y, const std::string& t, double align) {
    // The interpreter does the alignment: it measures the string in the selected font and moves to
    // x - width * align, so align 0.5 centres the text on x without font metrics on this side.
    const std::string literal = ps_string(t);
    std::fprintf(file, "/%s %lf selectfont\n", font, size);
    std::fprintf(file, "%lf %s stringwidth pop %lf mul sub %lf moveto %s show\n", x, literal.c_str(), align, y,
                 literal.c_str());
}

// 10 with the exponent raised, right-aligned at x.
void decade_label(FILE* file, double x, double y, int exponent) {
    // Right-aligns the pair at x. The PostScript stack sums the width of the exponent at 7 pt and
    // of "10" at 10 pt, the text starts at x minus that sum, and the exponent is set 4 pt higher
    // after the base.
    const std::string power = ps_string(string_printf("%d", exponent));
    std::fprintf(file, "/%s 7 selectfont %s stringwidth pop\n", kFont, power.c_str());
    std::fprintf(file, "/%s 10 selectfont (10) stringwidth pop add\n", kFont);
    std::fprintf(file, "%lf exch sub %lf moveto (10) show\n", x, y);
    std::fprintf(file, "/%s 7 selectfont 0 4 rmoveto %s show\n", kFont, power.c_str());
}

// The logarithmic axis is scaled only from the positive, finite Monte Carlo rms and estimate
// magnitudes; zero, negative and infinite values neither set the scale nor get drawn.
void write_plot(const ToleranceResult& result, FILE* file) {
    const ToleranceOptions& o = result.options;
    const int orders = static_cast<int>(result.orders.size());

    // The decades spanned by every positive bar and marker.
    double smallest = INFINITY;
    double largest = 0.0;
    for (const ToleranceOrder& r : result.orders)
        for (double v : {r.rms_magnitude, r.estimate_magnitude})
            if (v > 0.0 && std::isfinite(v)) {
                smallest = std::min(smallest, v);
                largest = std::max(largest, v);
            }
    // Without any positive value the axis spans 10^-1 to 10^1, keeping high - low nonzero. For
    // largest 350 and smallest 2e-6 units: high = ceil(2.54) = 3 and low = floor(-5.7) = -6,
    // raised to 3 - 7 = -4. Equal bounds, as when every value is exactly 100, get one decade
    // added.
    int high = 1;
    int low = -1;
    if (largest > 0.0) {
        high = static_cast<int>(std::ceil(std::log10(largest)));
        low = static_cast<int>(std::floor(std::log10(smallest)));
        if (high == low) ++high;
        low = std::max(low, high - kMaxDecades);
    }
    const auto y_of = [&](double v) {
        return kFrameBottom + (std::log10(v) - low) / (high - low) * (kFrameTop - kFrameBottom);
    };
    // Each order gets an equal slot with its bar and marker centred in it: with 20 orders a slot
    // is 23.5 pt and order k = 0 is centred at 101.75 pt.
    const double slot = (kFrameRight - kFrameLeft) / orders;
    const auto x_of = [&](int k) { return kFrameLeft + (k + 0.5) * slot; };

    // The bounding box takes in the title lines above the frame and the order labels, axis title
    // and legend below it.
    std::fputs("%!PS-Adobe-3.0\n%%BoundingBox: 20 340 592 770\n%%Pages: 1\n%%EndComments\n", file);
    std::fputs("%%Page: 1 1\n0.5 setlinewidth\n", file);

    const int reference = o.reference_order;
    text(file, kBoldFont, 13, 0.5 * (kFrameLeft + kFrameRight), 748,
         string_printf("Tolerance study: rms field errors at r = %lg mm, %lld trials", 1e3 * o.gfr,
                       static_cast<long long>(result.trials_done)),
         0.5);
    text(file, kFont, 9, 0.5 * (kFrameLeft + kFrameRight), 732,
         string_printf("rms errors per block: remanence %lg %%, easy axis %lg deg, position %lg um, rotation %lg deg "
                       "(normal, cut at 3 sigma)",
                       100.0 * o.dbr, o.dangle, 1e6 * o.dpos, o.drot),
         0.5);
    text(file, kFont, 9, 0.5 * (kFrameLeft + kFrameRight), 719,
         string_printf("units of 1e-4 of the nominal %s harmonic (%lg T); %s strength spread %.3g %% rms",
                       pole_name(reference + 1).c_str(), result.reference_harmonic, pole_name(reference + 1).c_str(),
                       result.strength_spread_percent),
         0.5);

    // Decade grid and labels.
    for (int e = low; e <= high; ++e) {
        // This is the mapping of y_of at an exact power of ten. Light grid lines are drawn only
        // strictly inside the frame, while ticks and labels mark every decade, the bottom and top
        // edges included.
        const double y = kFrameBottom + static_cast<double>(e - low) / (high - low) * (kFrameTop - kFrameBottom);
        set_colour(file, 0.85, 0.85, 0.85);
        if (e > low && e < high) line(file, kFrameLeft, y, kFrameRight, y);
        set_colour(file, 0.0, 0.0, 0.0);
        line(file, kFrameLeft - 4, y, kFrameLeft, y);
        decade_label(file, kFrameLeft - 7, y - 3.5, e);
    }

    // Monte Carlo bars.
    for (int k = 0; k < orders; ++k) {
        const double v = result.orders[k].rms_magnitude;
        // Bars at or below 10^low are dropped, and the negated test also drops NaN. A value cut
        // off by the seven-decade limit therefore leaves an empty slot instead of a bar reaching
        // below the frame.
        if (!(v > std::pow(10.0, low)) || !std::isfinite(v)) continue;
        const double top = std::min(y_of(v), kFrameTop);
        const double half = 0.3 * slot;
        set_colour(file, 0.45, 0.62, 0.85);
        std::fprintf(file, "newpath %lf %lf moveto %lf %lf lineto %lf %lf lineto %lf %lf lineto closepath fill\n",
                     x_of(k) - half, kFrameBottom, x_of(k) - half, top, x_of(k) + half, top, x_of(k) + half,
                     kFrameBottom);
        set_colour(file, 0.15, 0.3, 0.5);
        std::fprintf(file, "newpath %lf %lf moveto %lf %lf lineto %lf %lf lineto %lf %lf lineto stroke\n",
                     x_of(k) - half, kFrameBottom, x_of(k) - half, top, x_of(k) + half, top, x_of(k) + half,
                     kFrameBottom);
    }
    // First-order estimates.
    set_colour(file, 0.75, 0.1, 0.1);
    for (int k = 0; k < orders; ++k) {
        const double v = result.orders[k].estimate_magnitude;
        // Markers test with >=, so an estimate exactly at 10^low sits on the bottom edge, and one
        // that would land above the frame is left out.
        if (!(v >= std::pow(10.0, low)) || !std::isfinite(v) || y_of(v) > kFrameTop) continue;
        std::fprintf(file, "newpath %lf %lf 2.8 0 360 arc closepath fill\n", x_of(k), y_of(v));
    }

    // Frame, order ticks and labels.
    set_colour(file, 0.0, 0.0, 0.0);
    std::fprintf(file, "newpath %lf %lf moveto %lf %lf lineto %lf %lf lineto %lf %lf lineto closepath stroke\n",
                 kFrameLeft, kFrameBottom, kFrameLeft, kFrameTop, kFrameRight, kFrameTop, kFrameRight, kFrameBottom);
    // Up to 40 orders every tick is numbered. With 100 orders every tick is still drawn, but only
    // n = 5, 10, ..., 100 get numbers.
    const int label_step = orders <= 40 ? 1 : 5;
    for (int k = 0; k < orders; ++k) {
        line(file, x_of(k), kFrameBottom, x_of(k), kFrameBottom - 3);
        if ((k + 1) % label_step == 0 || label_step == 1)
            text(file, kFont, 8, x_of(k), kFrameBottom - 12, string_printf("%d", k + 1), 0.5);
    }
    text(file, kFont, 10, 0.5 * (kFrameLeft + kFrameRight), kFrameBottom - 28,
         "order n (2n poles: 1 dipole, 2 quadrupole, 3 sextupole, ...)", 0.5);
    // The axis title is drawn in a turned coordinate system: the origin moves 42 pt left of the
    // frame at mid-height and turns by 90 degrees, so centred text at (0, 0) runs upward. grestore
    // then brings back the page coordinates for the legend.
    std::fprintf(file, "gsave %lf %lf translate 90 rotate\n", kFrameLeft - 42, 0.5 * (kFrameBottom + kFrameTop));
    text(file, kFont, 10, 0.0, 0.0, "rms |change of c_n| (units)", 0.5);
    std::fputs("grestore\n", file);

    // Legend below the axis label.
    const double ly = kFrameBottom - 50;
    // The legend key repeats the bar fill colour and the 2.8 pt marker disc, 50 pt below the
    // frame.
    set_colour(file, 0.45, 0.62, 0.85);
    std::fprintf(file, "newpath %lf %lf moveto 10 0 rlineto 0 8 rlineto -10 0 rlineto closepath fill\n",
                 kFrameLeft + 60, ly - 1);
    set_colour(file, 0.0, 0.0, 0.0);
    text(file, kFont, 9, kFrameLeft + 76, ly, "Monte Carlo", 0.0);
    set_colour(file, 0.75, 0.1, 0.1);
    std::fprintf(file, "newpath %lf %lf 2.8 0 360 arc closepath fill\n", kFrameLeft + 185, ly + 3);
    set_colour(file, 0.0, 0.0, 0.0);
    text(file, kFont, 9, kFrameLeft + 196, ly, "first-order estimate", 0.0);
    std::fputs("showpage\n%%EOF\n", file);
}

}  // namespace

// A write error inside write_csv surfaces only when close_written checks the stream after the
// whole table is written.
void Tolerance_csv(const ToleranceResult& result, const char* path) {
    FILE* file = open_for_writing(path);
    write_csv(result, file);
    close_written(file, path);
}

void Tolerance_json(const ToleranceResult& result, const char* path) {
    // The JSON text is serialised before the file is opened, so an exception while building or
    // dumping the record leaves the path untouched.
    const std::string text = study_json(result).dump(2) + "\n";
    FILE* file = open_for_writing(path);
    std::fputs(text.c_str(), file);
    close_written(file, path);
}

void Tolerance_plot_ps(const ToleranceResult& result, const char* path) {
    FILE* file = open_for_writing(path);
    write_plot(result, file);
    close_written(file, path);
}

// The name keeps the placeholder BASE used in the JSON record, whereas Tolerance_sample_path
// builds the actual name from a stem.
std::string Tolerance_sample_name(int sample) { return string_printf("BASE_tolerance_sample_%d.csv", sample); }

std::string Tolerance_samples_index_name() { return "BASE_tolerance_samples.csv"; }

void Tolerance_samples_csv(const ToleranceResult& result, const std::string& stem, const char* path) {
    FILE* file = open_for_writing(path);
    std::fputs("sample,trial,seed,file\n", file);
    // Drops the leading part of the stem that path_folder_prefix returns, so the index lists bare
    // names such as name_sample_3.csv rather than paths with folders.
    const std::string name = stem.substr(path_folder_prefix(stem).size());
    // Rows number samples and trials from 1, as in the JSON record, and repeat the seed that
    // reproduces each trial.
    for (std::size_t i = 0; i < result.samples.size(); ++i)
        std::fprintf(file, "%zu,%lld,%llu,%s\n", i + 1, static_cast<long long>(result.samples[i].trial + 1),
                     static_cast<unsigned long long>(result.options.seed),
                     Tolerance_sample_path(name, static_cast<int>(i) + 1).c_str());
    close_written(file, path);
}

std::string Tolerance_sample_path(const std::string& stem, int sample) {
    return string_printf("%s_sample_%d.csv", stem.c_str(), sample);
}

// Writes the three files in turn; if one fails, its error is thrown, the files after it are not
// written, and those before it stay on disk.
void Tolerance_files(const ToleranceResult& result, const std::string& base) {
    Tolerance_csv(result, (base + "_tolerance.csv").c_str());
    Tolerance_json(result, (base + "_tolerance.json").c_str());
    Tolerance_plot_ps(result, (base + "_tolerance.ps").c_str());
}

// The first three names are the fixed fields write_csv prints itself. The next 14 match the first
// kCombinedColumns entries of Tolerance_csv_values, and the loop adds one magnitude-estimate
// column per source, for 21 in all.
std::vector<std::string> Tolerance_csv_columns() {
    // b normal, a skew, c = b + i a; d: the change from nominal; units of 1e-4
    // of the nominal reference harmonic.
    std::vector<std::string> columns = {
        "order",          "poles",          "name",           "nominal_b_units",         "nominal_a_units",
        "mean_b_units",   "mean_a_units",   "rms_db_units",   "rms_da_units",            "rms_abs_dc_units",
        "rms_abs_dc_stderr_units",          "p95_abs_db_units", "p95_abs_da_units",    "p95_abs_dc_units",
        "est_rms_db_units", "est_rms_da_units", "est_rms_abs_dc_units"};
    for (const char* source : kSourceNames) columns.push_back(std::string("est_rms_abs_dc_") + source + "_units");
    return columns;
}

std::string Tolerance_order_name(int order) { return pole_name(order); }

// The values must follow the column names after order, poles and name: 14 combined values, then
// the magnitude estimate of each source in ToleranceSource order. The per-source normal and skew
// estimates are not part of the CSV.
std::vector<double> Tolerance_csv_values(const ToleranceOrder& o) {
    std::vector<double> values = {o.nominal_normal, o.nominal_skew, o.mean_normal, o.mean_skew, o.rms_normal,
                                  o.rms_skew, o.rms_magnitude, o.rms_magnitude_error, o.p95_normal, o.p95_skew,
                                  o.p95_magnitude, o.estimate_normal, o.estimate_skew, o.estimate_magnitude};
    values.insert(values.end(), o.estimate_magnitude_by_source.begin(), o.estimate_magnitude_by_source.end());
    return values;
}
