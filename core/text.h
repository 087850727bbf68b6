// Small text helpers shared by the message, parsing and file-name code.
#pragma once

#include <string>
#include <string_view>

#include "core/containers.h"

// printf-style formatting into a std::string (no fixed buffers).
std::string string_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// New text list of the pieces of `text` between occurrences of `delimiter`;
// `quote` toggles a quoted state in which the delimiter does not match.
TextList split_text(const char* delimiter, const char* text, char quote);

// The text without the blanks (space, tab, carriage return) at either end:
// the one rule by which every reader and switch value drops padding.
std::string_view trim(std::string_view text);

// Every occurrence of `find` replaced, left to right without overlap.
std::string replace_all(std::string_view text, std::string_view find, std::string_view replacement);

// The path with its extension replaced (the last "." after the first character).
std::string path_with_extension(const std::string& path, const std::string& extension);
