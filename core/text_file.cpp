/*
 * Reads a small text file with a byte cap and checks its lines, and parses one plain decimal
 * number from a field. read_text_file stops reading one byte past the total limit, then passes the
 * text to check_text_lines, which throws for the first limit broken, naming the path and line.
 * parse_plain_number checks the form by hand before converting with from_chars, and falls back to
 * strtod only when the value is out of range.
 */
#include "core/text_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/error.h"
#include "core/text.h"

void check_text_lines(std::string_view text, const std::string& path, const TextFileLimits& limits,
                      const char* source) {
    // A file read by read_text_file holds at most max_total_bytes + 1 bytes, so a longer file
    // fails here without being read to its end.
    if (text.size() > limits.max_total_bytes)
        throw_error(source, string_printf("%s: the file is longer than %zu bytes", path.c_str(),
                                          limits.max_total_bytes));
    long line = 0;
    for (std::size_t at = 0; at < text.size();) {
        ++line;
        const std::size_t end = text.find('\n', at);
        const std::size_t length = (end == std::string_view::npos ? text.size() : end) - at;
        if (length > limits.max_line_bytes)
            throw_error(source, string_printf("%s:%ld: line longer than %zu bytes", path.c_str(), line,
                                              limits.max_line_bytes));
        if (end == std::string_view::npos) {
            // Only blanks may follow the last '\n'. Text ending in "\n" never gets here, because
            // `at` reaches the size and the loop ends.
            if (limits.require_final_line_end && !trim(text.substr(at)).empty())
                throw_error(source, string_printf("%s:%ld: the last line has no line end: the file may be truncated",
                                                  path.c_str(), line));
            break;
        }
        at = end + 1;
    }
}

std::string read_text_file(const std::string& path, const TextFileLimits& limits, const char* source) {
    std::error_code error;
    // The error_code overload does not throw, so a failed check counts as not a directory and the
    // open below reports it.
    if (std::filesystem::is_directory(path, error)) throw_error(source, "Cannot read " + path + ": it is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw_error(source, "Cannot open " + path + " for reading: " + std::strerror(errno));
    std::string text;
    // One byte past the limit tells a file at the limit from a longer one
    // (a device such as /dev/zero never ends).
    const std::size_t want = limits.max_total_bytes + 1;
    char buffer[1 << 16];
    // Each read takes at most 64 KiB and no more than is still wanted. A short read at end of file
    // is still appended, and the next read returns 0.
    while (text.size() < want && in.read(buffer, static_cast<std::streamsize>(std::min(sizeof buffer, want - text.size())))
           .gcount() > 0)
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Reaching the end sets eof and fail; only bad() means a read error.
    if (in.bad()) throw_error(source, "Error reading " + path);
    check_text_lines(text, path, limits, source);
    return text;
}

bool parse_plain_number(std::string_view field, double* value) {
    std::string_view text = trim(field);
    const bool plus = !text.empty() && text.front() == '+';
    // After a '+', the '-' check below is skipped, so "+-5" has no digits and is rejected.
    if (plus) text.remove_prefix(1);  // from_chars takes no '+'
    // The plain form, checked by hand: from_chars alone would also take
    // "inf", "nan" and "infinity".
    std::size_t i = 0;
    if (!plus && i < text.size() && text[i] == '-') ++i;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    // "." and "-" alone have no digits; ".5" and "5." pass.
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    if (i != text.size()) return false;
    double parsed = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (end != text.data() + text.size()) return false;
    // "1e-400" underflows and strtod gives zero or a subnormal. "1e400" gives infinity, which
    // isfinite rejects.
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves the value untouched out of range; strtod tells an
        // underflow (a subnormal or zero: a number) from an overflow (not one).
        const std::string copy(text);
        // strtod needs a NUL-terminated string, which the view is not.
        parsed = std::strtod(copy.c_str(), nullptr);
    } else if (error != std::errc()) {
        return false;
    }
    if (!std::isfinite(parsed)) return false;
    *value = parsed;
    return true;
}
