// Bounded reading of the small text inputs (flux tables, site files, sweep
// grids, design results) and the one number form their numeric fields take.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct TextFileLimits {
    std::size_t max_total_bytes = std::size_t{64} << 20;  // whole file
    std::size_t max_line_bytes = std::size_t{1} << 20;    // one line, without its line end
    bool require_final_line_end = true;  // a last line without "\n" may be a file cut short
};

// The whole file at `path`.  Errors (WedgeoptError from `source`), naming the
// file and, for a line, "path:line": the file cannot be opened or is a
// directory; it is longer than the limit (only so much is read); a line is
// longer than its limit; the last line has no line end (when required).
std::string read_text_file(const std::string& path, const TextFileLimits& limits, const char* source);

// The checks of read_text_file on text already in memory.
void check_text_lines(std::string_view text, const std::string& path, const TextFileLimits& limits,
                      const char* source);

// True when the field, blanks round it allowed, is entirely one finite plain
// decimal number: an optional sign, digits with an optional point, an
// optional exponent ("1.5e-05", "-0.25", "+3").  No hexadecimal, no
// infinities or NaNs, no number beyond the range of a double.
bool parse_plain_number(std::string_view field, double* value);
