// The lock is an flock on the lock file.  Removing the file on release races
// with a process that has opened it and waits for its lock: that process
// would then hold a lock on a file no longer reachable by the path, while a
// third one creates a new file and locks that.  So a holder checks, once it
// has the lock, that the path still names the very file it locked (same
// device and inode) and starts again otherwise; and the holder removes the
// file before it unlocks, so every later locker sees a stale file.
#include "core/path_lock.h"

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

PathLock::PathLock(std::string path, const char* source) : path_(std::move(path)) {
    for (;;) {
        // Read-only is enough for flock, and lets a file made by another
        // user serve as well.  No link is followed and nothing blocks.
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int error = errno;
            output_target_check(path_, false, source);  // names a FIFO or a folder in its place
            throw_error(source, string_printf("Cannot open %s for writing: %s", path_.c_str(), std::strerror(error)));
        }
        struct stat held;
        if (::fstat(fd, &held) != 0) {
            const int error = errno;
            ::close(fd);
            throw_error(source, string_printf("Cannot lock %s: %s", path_.c_str(), std::strerror(error)));
        }
        if (!S_ISREG(held.st_mode)) {
            ::close(fd);
            output_target_refuse(path_, held.st_mode, source);
        }
        int locked;
        while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            const int error = errno;
            ::close(fd);
            throw_error(source, string_printf("Cannot lock %s: %s", path_.c_str(), std::strerror(error)));
        }
        struct stat now;
        if (::stat(path_.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
            fd_ = fd;
            return;
        }
        ::close(fd);  // released by its last holder: lock the file the path names now
    }
}

PathLock::~PathLock() {
    ::unlink(path_.c_str());
    ::close(fd_);
}
