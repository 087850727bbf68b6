// libFuzzer target of the checks every small text input passes (flux
// tables, site files, sweep grids, harmonics tables, design results): the
// line and size bounds with the final line end, and the plain decimal
// number of a numeric field.  Properties: the line check accepts exactly the
// texts whose lines fit and that end in a line end (or blanks); a field
// accepted as a number is finite, holds only the characters of a plain
// decimal, and prints with 17 digits to a text that is accepted again as the
// same double.  A violation aborts, so the fuzzer reports the input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/text_file.h"

namespace {

bool plain_characters(std::string_view text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-' || c == ' ' ||
              c == '\t' || c == '\r'))
            return false;
    return true;
}

// The line check by its definition, for comparison.
bool lines_fit(std::string_view text, const TextFileLimits& limits) {
    if (text.size() > limits.max_total_bytes) return false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (line.size() > limits.max_line_bytes) return false;
        if (end == std::string_view::npos)
            return line.find_first_not_of(" \t\r") == std::string_view::npos;
        at = end + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const TextFileLimits limits{.max_total_bytes = 4096, .max_line_bytes = 64};
    bool accepted = true;
    try {
        check_text_lines(input, "fuzz.txt", limits, "fuzz");
    } catch (const WedgeoptError&) {
        accepted = false;
    }
    if (accepted != lines_fit(input, limits)) std::abort();

    // Every comma- or line-separated field as a number.
    std::size_t at = 0;
    while (at <= input.size()) {
        const std::size_t end = input.find_first_of(",\n", at);
        const std::string_view field = input.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        double value = 0.0;
        if (parse_plain_number(field, &value)) {
            if (!std::isfinite(value) || !plain_characters(field)) std::abort();
            char text[40];
            std::snprintf(text, sizeof text, "%.17g", value);
            double again = 0.0;
            if (!parse_plain_number(text, &again) || again != value) std::abort();
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return 0;
}
