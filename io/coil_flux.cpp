#include "io/coil_flux.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "core/error.h"
#include "core/text_file.h"
#include "core/output_file.h"
#include "core/text.h"

namespace {

constexpr const char* kSource = "coil_flux";

// The whole field as a finite plain decimal number; false when it is empty,
// has other text (hexadecimal, inf, nan) or overflows a double (an
// underflow to a subnormal or zero is a number).
// An infinity or NaN written out ("nan", "-inf") reads as a NaN, for the
// caller's message that the values must be finite.
bool parse_number(const std::string& field, double* value) {
    if (parse_plain_number(field, value)) return true;
    const std::string text(trim(field));
    double word = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), word);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || std::isfinite(word)) return false;
    *value = std::nan("");
    return true;
}

}  // namespace

std::string CoilFlux_format(const CoilFlux& table) {
    std::string text = "Angle (deg),Flux (Wb/m)\n";
    for (std::size_t j = 0; j < table.angle_deg.size() && j < table.flux.size(); ++j)
        text += string_printf("%.17g,%.17g\n", table.angle_deg[j], table.flux[j]);
    return text;
}

void CoilFlux_save(const CoilFlux& table, const char* path) {
    FILE* file = output_file_open(path, "w", kSource);
    std::fputs(CoilFlux_format(table).c_str(), file);
    output_file_close(file, path, kSource);
}

CoilFlux CoilFlux_load(const char* path) {
    // 64 MB holds a million rows of two full-precision numbers.
    const std::string text = read_text_file(path, {.max_total_bytes = std::size_t{64} << 20,
                                                   .max_line_bytes = std::size_t{4} << 10},
                                            kSource);
    return CoilFlux_parse(text, path);
}

CoilFlux CoilFlux_parse(std::string_view text, const char* path) {
    CoilFlux table;
    std::string line;
    int number = 0;
    bool first = true;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        line.assign(text.substr(at, end - at));
        at = end + 1;
        ++number;
        if (trim(line).empty()) continue;
        const std::size_t comma = line.find(',');
        const std::string angle_text = line.substr(0, comma);
        double angle = 0.0;
        if (first && !parse_number(angle_text, &angle)) {  // the header
            first = false;
            continue;
        }
        first = false;
        double flux = 0.0;
        const bool two_fields = comma != std::string::npos && line.find(',', comma + 1) == std::string::npos;
        if (!two_fields || !parse_number(angle_text, &angle) || !parse_number(line.substr(comma + 1), &flux))
            throw_error(kSource, string_printf("%s:%d: expected two numbers, angle (deg) and flux (Wb/m): \"%s\"", path,
                                               number, std::string(trim(line)).c_str()));
        if (!std::isfinite(angle) || !std::isfinite(flux))
            throw_error(kSource, string_printf("%s:%d: angle and flux must be finite: \"%s\"", path, number,
                                               std::string(trim(line)).c_str()));
        table.angle_deg.push_back(angle);
        table.flux.push_back(flux);
    }
    if (table.angle_deg.empty()) throw_error(kSource, string_printf("%s: the flux table has no rows.", path));
    return table;
}
