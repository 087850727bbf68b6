#include "core/output_file.h"

#include <cerrno>
#include <cstring>

#include "core/error.h"
#include "core/text.h"

FILE* output_file_open(const char* path, const char* mode, const char* source) {
    FILE* file = std::fopen(path, mode);
    if (!file) {
        const int error = errno;
        const std::string message = string_printf("Cannot open %s for writing: %s", path, std::strerror(error));
        throw_error(source, message);
    }
    return file;
}

void output_file_close(FILE* file, const char* path, const char* source) {
    const bool write_failed = std::ferror(file) != 0;
    const int write_error = errno;
    const bool close_failed = std::fclose(file) != 0;
    if (write_failed || close_failed) {
        const int error = close_failed ? errno : write_error;
        const std::string message = string_printf("Error writing %s: %s", path, std::strerror(error));
        throw_error(source, message);
    }
}
