// LaTeX and CSV tables of the field harmonics of a finished magnet.  Every
// harmonic is shown in units of 1e-4 of the reference harmonic B_n, so the
// reference row reads 10000 and the others read as field errors directly.
#include "io/harmonics_tables.h"

#include <cmath>
#include <string>

#include "core/output_file.h"
#include "core/text.h"

namespace {

constexpr const char* kSource = "wedgeopt_tool";

// Name of multipole order i (0 = dipole); from order 6 on the pole count.
std::string harmonic_name(int order) {
    static const char* const names[] = {"Dipole", "Quadrupole", "Sextupole", "Octupole", "Decapole", "Dodecapole"};
    if (order >= 0 && order < 6) return names[order];
    return string_printf("%d-pole", 2 * order + 2);
}

// Makes a free text safe inside a LaTeX caption: backslashes first, so that
// the backslashes inserted before underscores are not escaped again.
std::string latex_escape(std::string_view text) {
    const std::string without_backslash = replace_all(text, "\\", "\\textbackslash ");
    return replace_all(without_backslash, "_", "\\_");
}

// B_n (or A_n) of the reference order; an order the vector does not hold
// counts as a zero harmonic rather than a read past its end.
double reference_harmonic(const double* harmonics, int reference_order) {
    return reference_order >= 0 && reference_order < vector_length(harmonics) ? harmonics[reference_order] : 0.0;
}

// Units per tesla: 1e4 / reference.  Without a usable reference there is no
// scale: 0, so that no table shows inf or nan.
double units_per_tesla(double reference) {
    const double units = 1.0 / (reference * 1e-4);
    return std::isfinite(units) ? units : 0.0;
}

}  // namespace

void matrix_fprint(const double* const* matrix, FILE* file, int by_columns, const char* number_format,
                   const char* separator) {
    const int rows = matrix_rows(matrix);
    const int cols = matrix_cols(matrix);
    if (rows > 0 && cols > 0) {
        // In column order each printed line is one column of the matrix.
        const int lines = by_columns ? cols : rows;
        const int per_line = by_columns ? rows : cols;
        for (int line = 0; line < lines; ++line) {
            for (int k = 0; k < per_line; ++k) {
                const double value = by_columns ? matrix[k][line] : matrix[line][k];
                if (k > 0) std::fputs(separator, file);
                std::fprintf(file, number_format, value);
            }
            std::fputc('\n', file);
        }
    }
    std::fputc('\n', file);
}

void Harmonics_latex(const double* normal, const double* skew, int reference_order, double radius, const char* path,
                     const char* source_name, bool reference_skew) {
    const int orders = vector_length(normal);
    const double reference = reference_harmonic(reference_skew ? skew : normal, reference_order);
    const double component = reference * std::pow(radius, -reference_order);
    const double units = units_per_tesla(reference);

    FILE* file = output_file_open(path, "w", kSource);
    std::fputs("\\documentclass{article}\n", file);
    std::fputs("\\usepackage{booktabs}\n", file);
    std::fputs("\\begin{document}\n", file);
    std::fputs("\\begin{table}[htb]\n\\caption[]{Field harmonics", file);
    if (source_name) std::fprintf(file, " from %s", latex_escape(source_name).c_str());
    std::fprintf(file, " at R=%lgmm", radius * 1000);
    std::fprintf(file, ".  The reference field component is %lg T", component);
    if (reference_order > 1)
        std::fprintf(file, "/m$^%d$", reference_order);
    else if (reference_order == 1)
        std::fputs("/m", file);
    if (reference_skew) std::fputs(" (skew)", file);
    std::fputs(".}\n", file);
    std::fputs("\\begin{tabular*}{\\columnwidth}{@{\\extracolsep{\\fill}}lcc}\n\\toprule\n", file);
    std::fputs("Field harmonic&Normal units&Skew units\\\\\n", file);
    std::fputs("\\midrule\n", file);
    for (int i = 0; i < orders; ++i)
        std::fprintf(file, "%s&%.2lf&%.2lf\\\\\n", harmonic_name(i).c_str(), normal[i] * units, skew[i] * units);
    std::fputs("\\bottomrule\n", file);
    std::fputs("\\end{tabular*}\n\\label{tab:rotatingcoil}\n\\end{table}\n", file);
    std::fputs("\\end{document}", file);
    output_file_close(file, path, kSource);
}

void Harmonics_csv(const double* normal, const double* skew, int reference_order, double radius, const char* path,
                   bool reference_skew) {
    const int orders = vector_length(normal);
    const double reference = reference_harmonic(reference_skew ? skew : normal, reference_order);
    const double component = reference * std::pow(radius, -reference_order);
    const double units = units_per_tesla(reference);

    // Row 0 holds the reference component; row i + 1 the order i in units.
    OwnedMatrix table(matrix_new(orders + 1, 2));
    table[0][0] = component;
    table[0][1] = 0.0;
    for (int i = 0; i < orders; ++i) {
        table[i + 1][0] = normal[i] * units;
        table[i + 1][1] = skew[i] * units;
    }

    FILE* file = output_file_open(path, "w", kSource);
    matrix_fprint(table.get(), file, 0, "%.16lg", ",");
    output_file_close(file, path, kSource);
}
