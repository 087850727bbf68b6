/*
 * Builds the tidy block table and the LaTeX harmonics fragment as text, then writes either one to
 * a file. BlockTable_tidy_text numbers rectangles first and polygons after them, one row per
 * vertex. Harmonics_latex_fragment_text scales each normal and skew harmonic by the reference.
 * Both save functions pass their text to save_text.
 */
#include "io/companion_tables.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/output_file.h"
#include "core/text.h"
#include "magnet/multipole_names.h"

namespace {

constexpr const char* kSource = "wedgeopt_tool";

// to_chars with no format writes the shortest text that reads back as the same double, which is
// well within 32 bytes.
std::string number_text(double x) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
    return std::string(buffer, result.ptr);
}

// A CSV field: quoted, with quotes doubled, when it holds a comma, a quote
// or a line end.
std::string csv_field(const std::string& text) {
    // Only labels holding these characters are quoted, so a label a"b,c is written as "a""b,c".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    return "\"" + replace_all(text, "\"", "\"\"") + "\"";
}

void add_rows(std::string& text, int block, const std::string& name, double brx, double bry, const Point* vertices,
              uint32_t count) {
    // The block number, label and remanence are repeated on every vertex row, and vertices are
    // numbered from 1.
    const std::string head = std::to_string(block) + "," + csv_field(name) + "," + number_text(brx) + "," +
                             number_text(bry) + ",";
    for (uint32_t k = 0; k < count; ++k)
        text += head + std::to_string(k + 1) + "," + number_text(vertices[k].x) + "," + number_text(vertices[k].y) +
                "\n";
}

// Units with two decimals; one that rounds to zero shows no sign.
std::string units_text(double units) {
    std::string text = string_printf("%.2f", units);
    // A value such as -0.004 prints as -0.00, which is shown as 0.00 instead.
    if (text == "-0.00") text = "0.00";
    return text;
}

// "Quadrupole", "14-pole": the names of the design's LaTeX table.
std::string row_name(int order) {
    std::string name = multipole_name(order);
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

void save_text(const std::string& text, const char* path) {
    FILE* file = output_file_open(path, "w", kSource);
    std::fwrite(text.data(), 1, text.size(), file);
    output_file_close(file, path, kSource);
}

}  // namespace

std::string BlockTable_tidy_text(const Magnet& magnet) {
    std::string text = "block,name,brx_T,bry_T,vertex,x_m,y_m\n";
    // The counter runs through both loops, so with two rectangles the first polygon is block 3.
    int block = 0;
    for (uint32_t i = 0; i < magnet.rects.count; ++i) {
        const RectBlock& b = dynarray_at<RectBlock>(magnet.rects, i);
        // With positive dx and dy these corners run up, right and then down, which is clockwise.
        const Point corners[4] = {{b.x, b.y}, {b.x, b.y + b.dy}, {b.x + b.dx, b.y + b.dy}, {b.x + b.dx, b.y}};
        add_rows(text, ++block, "Block " + std::to_string(i + 1), b.B_rx, b.B_ry, corners, 4);
    }
    for (uint32_t i = 0; i < Magnet_poly_count(magnet); ++i) {
        const PolyBlock& b = Magnet_poly(magnet, i);
        // An unnamed polygon is labelled by its place in the polygon list, counted from 1.
        const std::string name = "Poly " + (b.name ? std::string(b.name) : std::to_string(i + 1));
        add_rows(text, ++block, name, b.Bx, b.By, PolyBlock_points(b), b.vertices.count);
    }
    return text;
}

void BlockTable_tidy_save(const Magnet& magnet, const char* path) { save_text(BlockTable_tidy_text(magnet), path); }

std::string Harmonics_latex_fragment_text(const HarmonicsTable& table) {
    const double reference = HarmonicsTable_reference(table);
    // A zero reference makes 1e4 / reference infinite, so the factor is 0 and every row shows
    // 0.00. With a reference of 0.5, a harmonic of 1e-4 shows 2.00.
    const double per_tesla = std::isfinite(1e4 / reference) ? 1e4 / reference : 0.0;
    const int order = table.reference_order;
    std::string unit = "T";
    if (order == 2) unit = "T/m";
    // Order 3 gives T/m^2.
    if (order > 2) unit = string_printf("T/m^%d", order - 1);
    std::string text = string_printf(
        "%% Field harmonics at r = %g mm in units of 1e-4 of the %s%s harmonic (%g %s at the centre).\n",
        table.radius * 1000, table.reference_skew ? "skew " : "", multipole_name(order).c_str(),
        HarmonicsTable_reference_gradient(table), unit.c_str());
    text += "% Use it as \\input{...} inside a table or figure; it needs no package.\n";
    text += "\\begin{tabular}{lrr}\n\\hline\nHarmonic & Normal & Skew \\\\\n\\hline\n";
    // Row k shows order k + 1, and skew must hold at least as many entries as normal.
    for (std::size_t k = 0; k < table.normal.size(); ++k)
        text += row_name(static_cast<int>(k) + 1) + " & " + units_text(table.normal[k] * per_tesla) + " & " +
                units_text(table.skew[k] * per_tesla) + " \\\\\n";
    text += "\\hline\n\\end{tabular}\n";
    return text;
}

void Harmonics_latex_fragment_save(const HarmonicsTable& table, const char* path) {
    save_text(Harmonics_latex_fragment_text(table), path);
}
