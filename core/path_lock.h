// An exclusive lock named by a file: processes (and threads) that lock the
// same path run their critical sections one at a time.  The lock file exists
// only while it is held, so a finished run leaves nothing behind.
#pragma once

#include <string>

class PathLock {
public:
    // Blocks until the lock of `path` is held; a lock file that cannot be made
    // or is not a regular file throws WedgeoptError from `source`.
    PathLock(std::string path, const char* source);
    // Removes the lock file, then releases the lock.
    ~PathLock();
    PathLock(const PathLock&) = delete;
    PathLock& operator=(const PathLock&) = delete;

private:
    std::string path_;
    int fd_ = -1;
};
