// Small text helpers shared by the message and file-name code.
#pragma once

#include <string>

// printf-style formatting into a std::string (no fixed buffers).
std::string string_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
