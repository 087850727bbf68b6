#include "core/locked_append.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/error.h"
#include "core/output_file.h"
#include "core/text.h"

namespace {

// `what` holds one %s for the file name; the system's reason follows it.
[[noreturn]] void append_failed(const char* what, const std::string& path, int error, const char* source) {
    throw_error(source, string_printf(what, path.c_str()) + ": " + std::strerror(error));
}

// Closes the descriptor on every way out, so no descriptor or lock outlives
// the call.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);  // also releases the flock
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace

void append_locked(const std::string& path, const std::string& header, const std::string& text, const char* source) {
    // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting
    // for one (it has no effect on a regular file).
    FileDescriptor file(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        const int error = errno;
        output_target_check(path, false, source);  // a FIFO, a device or a folder in the file's place
        append_failed("Cannot open %s for writing", path, error, source);
    }
    struct stat status;
    if (::fstat(file.get(), &status) != 0) append_failed("Cannot read the size of %s", path, errno, source);
    if (!S_ISREG(status.st_mode)) output_target_refuse(path, status.st_mode, source);
    while (::flock(file.get(), LOCK_EX) != 0)
        if (errno != EINTR) append_failed("Cannot lock %s", path, errno, source);

    // Under the lock an empty file is a new one: the header goes first.
    if (::fstat(file.get(), &status) != 0) append_failed("Cannot read the size of %s", path, errno, source);
    const off_t previous_length = status.st_size;
    const std::string all = previous_length == 0 ? header + text : text;

    std::size_t written = 0;
    while (written < all.size()) {
        const ssize_t n = ::write(file.get(), all.data() + written, all.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int error = n < 0 ? errno : EIO;
        if (written > 0) (void)::ftruncate(file.get(), previous_length);
        append_failed("Error writing %s", path, error, source);
    }

    ::flock(file.get(), LOCK_UN);
    if (::close(file.release()) != 0) append_failed("Error writing %s", path, errno, source);
}
