#include "core/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/text.h"

namespace {

[[noreturn]] void cannot_open(const std::string& path, int error, const char* source) {
    throw_error(source, string_printf("Cannot open %s for writing: %s", path.c_str(), std::strerror(error)));
}

}  // namespace

FILE* output_file_open(const char* path, const char* mode, const char* source) {
    FILE* file = nullptr;
    if (mode[0] == 'w') {
        // A file written anew is never written through a link: a link in its
        // place (planted beside the targets while a set is staged) is
        // refused, not followed.
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) cannot_open(path, errno, source);
        file = ::fdopen(fd, mode);
        if (!file) {
            const int error = errno;
            ::close(fd);
            cannot_open(path, error, source);
        }
    } else {
        file = std::fopen(path, mode);
        if (!file) cannot_open(path, errno, source);
    }
    // A result file of tens of kilobytes in one or two writes rather than
    // one per 4 kB page: each write is a system call.
    std::setvbuf(file, nullptr, _IOFBF, std::size_t{64} << 10);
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

const char* file_type_phrase(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "of an unknown kind";
}

void output_target_refuse(const std::string& path, mode_t mode, const char* source) {
    if (S_ISDIR(mode)) cannot_open(path, EISDIR, source);
    throw_error(source, string_printf("%s exists and is not a regular file (%s): remove it or choose another name",
                                      path.c_str(), file_type_phrase(mode)));
}

bool output_target_check(const std::string& path, bool must_be_writable, const char* source) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        const int error = errno;
        // Absent is fine; the folder is checked on its own.  A dangling link
        // is replaced like an absent file.
        if (error == ENOENT) return false;
        cannot_open(path, error, source);
    }
    if (!S_ISREG(status.st_mode)) output_target_refuse(path, status.st_mode, source);
    // Asked of the file system rather than tried: opening the file for
    // writing would wake whoever watches it.
    if (must_be_writable && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        cannot_open(path, errno, source);
    return true;
}

void output_folder_check(const std::string& path, const char* source) {
    // Asked of the file system rather than tried: a probe folder made and
    // removed again frees a block, and a file system mounted with online
    // discard waits for the device on every freed block (some 3 ms here),
    // which a sweep would pay several times per row.  The search permission
    // is asked too: a new name in the folder needs both.
    const std::string prefix = path_folder_prefix(path);
    const std::string folder = prefix.empty() ? "." : prefix;
    struct stat status;
    if (::stat(folder.c_str(), &status) != 0) cannot_open(path, errno, source);
    if (!S_ISDIR(status.st_mode)) cannot_open(path, ENOTDIR, source);
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) cannot_open(path, errno, source);
}

std::string path_folder_prefix(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
