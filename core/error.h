// The error of the library: a failed check on a request, a file or a
// geometry, raised as an exception that carries the exact message text and
// the name of the reporting unit.  Nothing below the command line ends the
// process or waits for a key; the command line (or the Python module) turns
// an error into its fatal report.
#pragma once

#include <stdexcept>
#include <string>

struct WedgeoptError : std::runtime_error {
    WedgeoptError(std::string source, const std::string& message)
        : std::runtime_error(message), source(std::move(source)) {}
    std::string source;  // reporting unit, e.g. "wedgeopt_tool", "optimise"
};

// Throws WedgeoptError(source, message).
[[noreturn]] inline void throw_error(const char* source, const std::string& message) {
    throw WedgeoptError(source ? source : "", message);
}
