/*
 * Opens and closes the mechanical writers' output files, turning an open, write or close failure
 * into an error that names the path and the system's reason, and turns labels into file-name
 * pieces.
 */
#include "io/export_file.h"

#include <cerrno>
#include <cstring>

#include "core/error.h"

namespace {
constexpr const char* kSource = "export";
}

FILE* export_file_open(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) throw_error(kSource, "Cannot open " + path + " for writing: " + std::strerror(errno));
    return file;
}

void export_file_close(FILE* file, const std::string& path) {
    const bool write_failed = std::ferror(file) != 0;
    // errno is saved before fclose, which can set it anew; when the close itself fails, its reason
    // is the one reported.
    const int write_error = errno;
    const bool close_failed = std::fclose(file) != 0;
    if (write_failed || close_failed)
        throw_error(kSource, "Error writing " + path + ": " + std::strerror(close_failed ? errno : write_error));
}

std::string file_name_piece(const std::string& label) {
    std::string piece = label;
    for (char& c : piece) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_';
        if (!keep) c = '_';
    }
    return piece;
}
